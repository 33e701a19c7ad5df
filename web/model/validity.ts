// The geometry test every sheet must pass before a change is accepted.
import { union } from "./clip";
import { ringArea } from "./geometry";
import type { Point, Polygon, Ring, Sheet } from "./types";

const ZERO_AREA = "纸样不能折叠成零面积";
const OUT_OF_RANGE = "坐标超出范围";
const COINCIDENT = "移动导致顶点重叠";
const SELF_INTERSECTING = "轮廓发生自交，请减少移动距离";

const MAX_COORD = 1e5;
const MIN_EDGE = 1e-7;

function isRing(value: unknown): value is unknown[] {
  return Array.isArray(value);
}

function isPointShape(p: unknown): p is Point {
  return Array.isArray(p) && p.length >= 2 && typeof p[0] === "number" && typeof p[1] === "number";
}

/**
 * Returns nothing when the sheet's polygon is usable, else throws one of the user texts:
 * "纸样不能折叠成零面积" (outline below 0.1 mm²), "坐标超出范围" (a coordinate not finite or beyond
 * 1e5 mm), "移动导致顶点重叠" (neighbouring vertices closer than 1e-7 mm), "轮廓发生自交，请减少移动距离"
 * (the union of the rings is not one polygon with the outline's area, or the boolean library fails).
 * The sheet is not changed.
 */
export function validateSheetGeometry(sheet: Sheet): void {
  const polygon: unknown[] = Array.isArray(sheet.polygon) ? sheet.polygon : [];
  // Malformed rings or points cannot be measured; report them before any arithmetic touches them.
  for (const ring of polygon) {
    if (!isRing(ring) || !ring.every(isPointShape)) throw new Error(OUT_OF_RANGE);
  }
  const rings = polygon as Polygon;
  const outline: Ring = rings.length > 0 ? rings[0] : [];

  const outlineArea = outline.length >= 3 ? Math.abs(ringArea(outline)) : 0;
  if (outlineArea < 0.1) throw new Error(ZERO_AREA);

  for (const ring of rings) {
    for (const p of ring) {
      if (!Number.isFinite(p[0]) || !Number.isFinite(p[1]) || Math.abs(p[0]) > MAX_COORD || Math.abs(p[1]) > MAX_COORD) {
        throw new Error(OUT_OF_RANGE);
      }
    }
    for (let i = 0; i < ring.length; i++) {
      const p = ring[i];
      const q = ring[(i + 1) % ring.length];
      if (Math.hypot(q[0] - p[0], q[1] - p[1]) < MIN_EDGE) throw new Error(COINCIDENT);
    }
  }

  let result: Polygon[];
  try {
    result = union(rings, SELF_INTERSECTING);
  } catch {
    throw new Error(SELF_INTERSECTING);
  }
  if (result.length !== 1 || result[0].length === 0) throw new Error(SELF_INTERSECTING);
  if (Math.abs(Math.abs(ringArea(result[0][0])) - outlineArea) > 0.01) throw new Error(SELF_INTERSECTING);
}
