// Points tied to a sheet's topology (on a straight edge, or as fractions of the outline's bounding box) and their resolution.
import { polygonBounds } from "../model/geometry";
import type { Point, Sheet } from "../model/types";
import { edgeById } from "./topology";
import type { FeaturePoint } from "./types";

/** Fraction of an extent; a degenerate extent counts as 0 so no NaN reaches a stored record. */
const fraction = (v: number, from: number, size: number): number => (size === 0 ? 0 : (v - from) / size);

/**
 * Ties a point to the sheet: the first straight topology edge (list order) passing within 1e-4 mm
 * gives {edgeId, t (unclamped), uv}; otherwise {uv}. uv are fractions of ring 0's bounding box.
 */
export function featurePointOf(sheet: Sheet, point: Point): FeaturePoint {
  const box = polygonBounds(sheet.polygon);
  const uv: Point = [fraction(point[0], box.x, box.w), fraction(point[1], box.y, box.h)];
  for (const e of sheet.topology?.edges ?? []) {
    if (e.curved) continue;
    const dx = e.b[0] - e.a[0];
    const dy = e.b[1] - e.a[1];
    const len2 = dx * dx + dy * dy;
    // A zero-length piece has no parameter; the edges around it cover the same point.
    if (!(len2 > 1e-24)) continue;
    const t = ((point[0] - e.a[0]) * dx + (point[1] - e.a[1]) * dy) / len2;
    const s = Math.min(1, Math.max(0, t));
    const d = Math.hypot(e.a[0] + s * dx - point[0], e.a[1] + s * dy - point[1]);
    if (d <= 1e-4) return { edgeId: e.id, t, uv };
  }
  return { uv };
}

/**
 * Finds a feature point again: on its edge (`edgeById`, which fails when the edge is gone or split)
 * at a + t (b - a), t defaulting to 0; without an edge, at its fractions of ring 0's current bounding box.
 */
export function resolveFeaturePoint(sheet: Sheet, fp: FeaturePoint): Point {
  if (fp.edgeId !== undefined) {
    const e = edgeById(sheet, fp.edgeId);
    const t = fp.t ?? 0;
    return [e.a[0] + t * (e.b[0] - e.a[0]), e.a[1] + t * (e.b[1] - e.a[1])];
  }
  const box = polygonBounds(sheet.polygon);
  return [box.x + fp.uv[0] * box.w, box.y + fp.uv[1] * box.h];
}
