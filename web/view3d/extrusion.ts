// Committing an extrusion, extruding the selected edge, and editing the extrusion just made.
import { extrudeEdge, extrudeFeatureFrom, extrusionOuterEdge, type ExtrudeResult } from "../history/extrude";
import { rebuildSheet } from "../history/replay";
import { deepClone } from "../model/json";
import type { Point, Sheet } from "../model/types";
import { errorText, NO_SUCH_SHEET } from "../workbench/commit";
import { emptySelection } from "../workbench/selection";
import type { WorkbenchContext } from "../workbench/state";
import { appendFeature } from "../history/edits";

export const ONE_EDGE_TO_EXTRUDE = "请一次选择一条外轮廓直边拉伸";

/** What a Ctrl extrusion drag reports while it runs. */
export interface ExtrusionProgress {
  length: number;
  angle: number;
}

type ExtrusionContext = Pick<WorkbenchContext, "commitProject" | "update" | "notify" | "latestProject" | "state">;

/**
 * Commits an extrusion: the sheet's last feature is replaced when it is the extrusion of the same
 * hinge, else the extrusion is appended. A non-zero angle sets the fold fraction to 1 in the same
 * commit. Then the new outer edge alone is selected and becomes `lastExtrusion`.
 */
export function commitExtrusion(ctx: ExtrusionContext, result: ExtrudeResult): boolean {
  let committed: Sheet | null = null;
  const ok = ctx.commitProject((project) => {
    const at = project.sheets.findIndex((s) => s.id === result.sheet.id);
    if (at < 0) throw new Error(NO_SUCH_SHEET);
    const sheet = project.sheets[at];
    const features = sheet.cad?.features ?? [];
    const last = features[features.length - 1];
    let next: Sheet;
    if (last && last.kind === "extrude" && last.hingeId === result.hingeId) {
      const copy = deepClone(sheet);
      const f = copy.cad!.features[copy.cad!.features.length - 1];
      if (f.kind === "extrude") {
        f.length = result.length;
        f.angle = result.angle;
        f.direction = [result.direction[0], result.direction[1]];
      }
      next = rebuildSheet(copy);
    } else {
      next = appendFeature(sheet, extrudeFeatureFrom(sheet, result));
    }
    extrusionOuterEdge(next, result.hingeId);
    project.sheets[at] = next;
    if (result.angle !== 0) project.view = { ...project.view, fold: 1 };
  });
  if (!ok) return false;
  committed = ctx.latestProject.current.sheets.find((s) => s.id === result.sheet.id) ?? null;
  if (!committed) return true;
  let edge: ExtrudeResult["edge"];
  try {
    edge = extrusionOuterEdge(committed, result.hingeId);
  } catch {
    edge = result.edge;
  }
  ctx.update({
    currentSheetId: committed.id,
    selection: { ...emptySelection("edge"), edges: [edge] },
    selectedCrease: null,
    extrusionLength: result.length,
    extrudeAngle: result.angle,
    lastExtrusion: { ...result, sheet: committed, edge } as unknown as Record<string, unknown>,
    extrusionProgress: null,
  });
  return true;
}

function currentOf(ctx: ExtrusionContext): Sheet {
  const sheets = ctx.latestProject.current.sheets;
  return sheets.find((s) => s.id === ctx.state.currentSheetId) ?? sheets[0];
}

/** Extrudes the one selected edge of the current sheet by `length` at the panel's angle. Errors show their text form. */
export function extrudeSelectedEdge(ctx: ExtrusionContext, length: number = ctx.state.extrusionLength): boolean {
  try {
    const sel = ctx.state.selection;
    if (sel.mode !== "edge" || sel.edges.length !== 1) throw new Error(ONE_EDGE_TO_EXTRUDE);
    return commitExtrusion(ctx, extrudeEdge(currentOf(ctx), sel.edges[0], length, ctx.state.extrudeAngle));
  } catch (err) {
    ctx.notify(errorText(err));
    return false;
  }
}

/** Re-runs the extrusion just made with new values (same hinge, so the same feature changes); without one only the panel values change. */
export function editLastExtrusion(ctx: ExtrusionContext, length: number, angle: number): boolean {
  const last = ctx.state.lastExtrusion as unknown as ExtrudeResult | null;
  if (!last) {
    ctx.update({ extrusionLength: length, extrudeAngle: angle });
    return false;
  }
  try {
    const direction: Point = [last.direction[0], last.direction[1]];
    return commitExtrusion(ctx, extrudeEdge(last.base, last.source, length, angle, direction, last.hingeId));
  } catch (err) {
    ctx.notify(errorText(err));
    return false;
  }
}
