// Crease insertion by two points, the cut of a sheet and the cut feature's replay.
import { clipCreaseToPolygon } from "../model/creases";
import { CUT_MISSES_SHEET, CUT_NO_VALID_PARTS, polylineCut, splitSheet } from "../model/cuts";
import { pointLineDistance } from "../model/geometry";
import { newId } from "../model/ids";
import { deepClone } from "../model/json";
import type { Crease, Point, Sheet } from "../model/types";

export type { NetLineRef } from "../model/refs";
import { resolveFeaturePoint } from "./featurePoints";
import type { CutFeature, FeatureApplier, FeatureEdge } from "./types";
import { MAX_CREASES } from "../model/limits";

export const CREASE_MISSES_SHEET = "折痕需穿过纸张，长度至少为 1 mm";
export const TOO_MANY_CREASES = "每张纸最多支持 24 条折痕";
export const CREASE_EXISTS = "该位置已有折痕";
export const CUT_DOES_NOT_DIVIDE = "切线没有将纸样分开";
export const CUT_TOPOLOGY_CHANGED = "切割拓扑变化，无法保持分件引用";
export const CREASE_LOCKED = "所选折痕已锁定，请先解除锁定";

const finite = (p: unknown): p is Point => Array.isArray(p) && Number.isFinite(p[0]) && Number.isFinite(p[1]);

/**
 * Adds a crease through a and b (angle 0, "valley", side 1, new id) to the given sheet itself and
 * returns it. Throws, leaving the sheet untouched: "折痕需穿过纸张，长度至少为 1 mm" (shorter than 1 mm
 * or its line misses the material), "每张纸最多支持 24 条折痕", "该位置已有折痕" (both ends of an
 * existing crease within 0.01 mm of the new line).
 */
export function addCrease(sheet: Sheet, a: Point, b: Point): Crease {
  if (!finite(a) || !finite(b) || !(Math.hypot(b[0] - a[0], b[1] - a[1]) >= 1)) throw new Error(CREASE_MISSES_SHEET);
  if (clipCreaseToPolygon(sheet.polygon, { a, b }).length === 0) throw new Error(CREASE_MISSES_SHEET);
  if (sheet.creases.length >= MAX_CREASES) throw new Error(TOO_MANY_CREASES);
  for (const c of sheet.creases) {
    if (pointLineDistance(c.a, a, b) <= 0.01 && pointLineDistance(c.b, a, b) <= 0.01) throw new Error(CREASE_EXISTS);
  }
  const crease: Crease = { id: newId(), a: [a[0], a[1]], b: [b[0], b[1]], angle: 0, direction: "valley", side: 1 };
  sheet.creases.push(crease);
  return crease;
}

/**
 * `splitSheet` without copying the history and topology into every part: a replay resets both after
 * each step, and copying a long history per cut or extrusion made replays quadratic. With `copy`
 * each part gets its own deep copy (for results handed to callers); otherwise parts share them.
 */
export function splitSharingHistory(sheet: Sheet, polygons: Parameters<typeof splitSheet>[1], copy: boolean): Sheet[] {
  const light: Sheet = { ...sheet };
  // Undefined values keep both keys in their place in every part.
  if ("cad" in sheet) light.cad = undefined;
  if ("topology" in sheet) light.topology = undefined;
  return splitSheet(light, polygons).map((part) => {
    if ("cad" in sheet) part.cad = copy ? deepClone(sheet.cad) : sheet.cad;
    if ("topology" in sheet) part.topology = copy ? deepClone(sheet.topology) : sheet.topology;
    return part;
  });
}

/** A two-point cut that leaves the sheet whole reads as such to the user. */
export function commandParts(sheet: Sheet, points: readonly Point[]) {
  try {
    return polylineCut(sheet, points);
  } catch (err) {
    if (err instanceof Error && err.message === CUT_MISSES_SHEET) throw new Error(CUT_DOES_NOT_DIVIDE);
    throw err;
  }
}

/**
 * Replays a cut: the feature points are found again, the sheet is cut along them and keeps part
 * "part" (id, name, crossing creases and an inside anchor kept); one edge "<id>:cut<n>" is laid per
 * pair of consecutive points. When the cut no longer divides the sheet, or the part is gone:
 * "切割拓扑变化，无法保持分件引用".
 */
export const applyCutFeature: FeatureApplier<CutFeature> = (sheet, feature, edges) => {
  const points = feature.points.map((fp) => resolveFeaturePoint(sheet, fp));
  let parts;
  try {
    parts = polylineCut(sheet, points);
  } catch (err) {
    const m = err instanceof Error ? err.message : "";
    if (m === CUT_MISSES_SHEET || m === CUT_NO_VALID_PARTS) throw new Error(CUT_TOPOLOGY_CHANGED);
    throw err;
  }
  const part = Number.isInteger(feature.part) && feature.part >= 0 ? parts[feature.part] : undefined;
  if (parts.length < 2 || !part) throw new Error(CUT_TOPOLOGY_CHANGED);
  const next = splitSharingHistory(sheet, [part], false)[0];
  for (let n = 0; n + 1 < points.length; n++) {
    const e: FeatureEdge = {
      id: `${feature.id}:cut${n}`,
      ring: 0,
      index: 0,
      a: [points[n][0], points[n][1]],
      b: [points[n + 1][0], points[n + 1][1]],
      featureId: feature.id,
    };
    edges.push(e);
  }
  return { sheet: next, edges };
};
