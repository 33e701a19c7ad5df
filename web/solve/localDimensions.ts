// Local dimensions: edge lengths imposed at one stage of a sheet's history, and the extrusion-side helpers.
import { deepClone } from "../model/json";
import type { Project, Sheet } from "../model/types";
import type { ExtrudeFeature, FeatureEdge, LocalDimension } from "../model/cadTypes";
import type { ParameterBinding } from "../model/solveTypes";

const LEGACY_CONFLICT = "旧工程的拉伸两侧存在冲突尺寸，请在旧版解除重复绑定后再打开";
const NOT_AVAILABLE = "局部尺寸求解暂不可用";

/**
 * Solves one stage's local dimensions on the sheet (in place) and returns the new feature-edge list.
 * An empty list returns `edges` unchanged. The solver itself is not part of this build yet: any
 * dimension is refused with "局部尺寸求解暂不可用" rather than replaying a sheet to lengths it was
 * not saved with.
 */
export function applyLocalDimensions(
  sheet: Sheet,
  dimensions: readonly LocalDimension[],
  edges: FeatureEdge[],
): FeatureEdge[] {
  void sheet;
  if (dimensions.length === 0) return edges;
  throw new Error(NOT_AVAILABLE);
}

function features(sheet: Sheet): unknown[] {
  const list = sheet.cad?.features;
  return Array.isArray(list) ? list : [];
}

/** The "extrude" feature whose side edge ("<id>:side0" or "<id>:side1") this is; undefined for an empty id. */
export function extrusionOfSide(sheet: Sheet, edgeId: string | undefined): ExtrudeFeature | undefined {
  if (!edgeId) return undefined;
  for (const f of features(sheet) as ExtrudeFeature[]) {
    if (f && f.kind === "extrude" && (edgeId === `${f.id}:side0` || edgeId === `${f.id}:side1`)) return f;
  }
  return undefined;
}

function linkedExtrusionOfSide(sheet: Sheet, edgeId: unknown): ExtrudeFeature | undefined {
  if (typeof edgeId !== "string") return undefined;
  const f = extrusionOfSide(sheet, edgeId);
  return f && f.independentSides !== true ? f : undefined;
}

/**
 * A copy of the binding; when its "edgeId" is a side of an extrusion with linked sides, the copy
 * also carries that extrusion's id as "extrusionId" and has no "preservedLengths".
 */
export function bindToExtrusion(sheet: Sheet, binding: ParameterBinding): ParameterBinding {
  const copy = deepClone(binding);
  const f = linkedExtrusionOfSide(sheet, binding.edgeId);
  if (f) {
    copy.extrusionId = f.id;
    delete copy.preservedLengths;
  }
  return copy;
}

/**
 * Turns local dimensions of older files that sit on linked extrusion sides into extrusion lengths
 * and rebinds the sheet's parameters with `bindToExtrusion`; changes the project in place. Throws
 * "旧工程的拉伸两侧存在冲突尺寸，请在旧版解除重复绑定后再打开" when two such dimensions of one extrusion
 * differ by more than 0.001 mm. Sheets are expected to carry their history already.
 */
export function migrateLegacyExtrusionDims(project: Project): Project {
  const parameters = Array.isArray(project.parameters) ? project.parameters : [];
  for (const sheet of project.sheets) {
    const cad = sheet.cad;
    const dims = cad && Array.isArray(cad.localDimensions) ? cad.localDimensions : [];
    if (dims.length > 0) {
      const seen = new Map<ExtrudeFeature, { length: number; min: number; max: number }>();
      const kept: LocalDimension[] = [];
      for (const d of dims) {
        const f = linkedExtrusionOfSide(sheet, d.edgeId);
        if (!f) {
          kept.push(d);
          continue;
        }
        const s = seen.get(f) ?? { length: d.length, min: d.length, max: d.length };
        s.length = d.length;
        s.min = Math.min(s.min, d.length);
        s.max = Math.max(s.max, d.length);
        if (s.max - s.min > 0.001) throw new Error(LEGACY_CONFLICT);
        seen.set(f, s);
      }
      if (seen.size > 0 && cad) {
        for (const [f, s] of seen) f.length = s.length;
        cad.localDimensions = kept;
      }
    }
    for (const p of parameters) {
      const b = p.binding;
      if (!b || b.sheetId !== sheet.id) continue;
      const f = linkedExtrusionOfSide(sheet, b.edgeId);
      // Replacing an already migrated binding by its equal copy would change nothing; skip the copy.
      if (f && (b.extrusionId !== f.id || b.preservedLengths !== undefined)) p.binding = bindToExtrusion(sheet, b);
    }
  }
  return project;
}
