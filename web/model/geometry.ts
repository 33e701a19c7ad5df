// Flat predicates and measures on points, rings and polygons, and the "imported" test.
import type { Bounds, Point, Polygon, Ring } from "./types";

/** A pair of points [p, q]. */
export type Segment = [Point, Point];

/** The nearest point of a ring: edge `index` (from vertex index to the next), the point and its distance. */
export interface Nearest {
  index: number;
  point: Point;
  distance: number;
}

/**
 * True when the sheet carries a non-empty `imported` value. undefined, null, false, 0, "",
 * an object without keys and an empty array count as empty. The single test for every rule
 * that imported sheets change (crease limits, format version, decomposition, face ids).
 */
export function hasImported(sheet: { imported?: unknown } | null | undefined): boolean {
  const v = sheet?.imported;
  if (!v) return false;
  if (Array.isArray(v)) return v.length > 0;
  if (typeof v === "object") return Object.keys(v as object).length > 0;
  return true;
}

/** Cross product of b - a and p - a (not divided by any length); positive on the right of a→b with y down. */
export function orient(a: Point, b: Point, p: Point): number {
  return (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]);
}

/** Signed shoelace area of an open ring (the closing edge counts). */
export function ringArea(ring: Ring): number {
  const n = ring.length;
  if (n < 3) return 0;
  // Summed about the first point: the same sum, without the cancellation of large coordinates.
  const ox = ring[0][0];
  const oy = ring[0][1];
  let s = 0;
  for (let i = 1; i < n - 1; i++) {
    const x1 = ring[i][0] - ox;
    const y1 = ring[i][1] - oy;
    const x2 = ring[i + 1][0] - ox;
    const y2 = ring[i + 1][1] - oy;
    s += x1 * y2 - x2 * y1;
  }
  return s / 2;
}

/** The middle of p and q. */
export function midpoint(p: Point, q: Point): Point {
  return [(p[0] + q[0]) / 2, (p[1] + q[1]) / 2];
}

/** Distance of p from the infinite line through a and b; from a when a and b are less than 1e-9 apart. */
export function pointLineDistance(p: Point, a: Point, b: Point): number {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const len = Math.hypot(dx, dy);
  if (len < 1e-9) return Math.hypot(p[0] - a[0], p[1] - a[1]);
  return Math.abs(dx * (p[1] - a[1]) - dy * (p[0] - a[0])) / len;
}

/** Distance of p from the segment ab (from a when a and b coincide). */
export function pointSegmentDistance(p: Point, a: Point, b: Point): number {
  const t = footParameter(p, a, b);
  if (t === 0) return Math.hypot(p[0] - a[0], p[1] - a[1]);
  if (t === 1) return Math.hypot(p[0] - b[0], p[1] - b[1]);
  return Math.hypot(p[0] - (a[0] + t * (b[0] - a[0])), p[1] - (a[1] + t * (b[1] - a[1])));
}

/** The parameter (0..1) along a→b of the segment's point nearest to p; 0 when a and b coincide. */
function footParameter(p: Point, a: Point, b: Point): number {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const ll = dx * dx + dy * dy;
  const t = ll > 0 ? ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / ll : 0;
  return t < 0 ? 0 : t > 1 ? 1 : t;
}

/** Even-odd ray test; points on the boundary may fall either way. */
export function pointInRing(p: Point, ring: Ring): boolean {
  const x = p[0];
  const y = p[1];
  let inside = false;
  for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
    const xi = ring[i][0];
    const yi = ring[i][1];
    const xj = ring[j][0];
    const yj = ring[j][1];
    if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

/** Inside ring 0 and inside no other ring. */
export function pointInPolygon(p: Point, polygon: Polygon): boolean {
  if (polygon.length === 0 || !pointInRing(p, polygon[0])) return false;
  for (let r = 1; r < polygon.length; r++) if (pointInRing(p, polygon[r])) return false;
  return true;
}

/** Area centroid of ring 0; ring 0's first point when the doubled area is below 1e-6. */
export function centroid(polygon: Polygon): Point {
  const ring = polygon[0] ?? [];
  if (ring.length === 0) return [0, 0];
  const ox = ring[0][0];
  const oy = ring[0][1];
  let s = 0;
  let cx = 0;
  let cy = 0;
  // About the first point, then shifted back: same centroid, better precision far from the origin.
  for (let i = 0; i < ring.length; i++) {
    const x1 = ring[i][0] - ox;
    const y1 = ring[i][1] - oy;
    const q = ring[(i + 1) % ring.length];
    const x2 = q[0] - ox;
    const y2 = q[1] - oy;
    const f = x1 * y2 - x2 * y1;
    s += f;
    cx += (x1 + x2) * f;
    cy += (y1 + y2) * f;
  }
  if (Math.abs(s) < 1e-6) return [ring[0][0], ring[0][1]];
  return [ox + cx / (3 * s), oy + cy / (3 * s)];
}

/** Bounding box of ring 0 (holes ignored); an empty polygon gives the zero box. */
export function polygonBounds(polygon: Polygon): Bounds {
  const ring = polygon[0] ?? [];
  if (ring.length === 0) return { x: 0, y: 0, w: 0, h: 0 };
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  // Indexed: unpacking each point through the array iterator costs more than the comparisons.
  for (let i = 0; i < ring.length; i++) {
    const x = ring[i][0];
    const y = ring[i][1];
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  }
  return { x: minX, y: minY, w: maxX - minX, h: maxY - minY };
}

/**
 * Nearest point of a closed ring (the last vertex joins the first). The first edge with the
 * strictly smallest distance wins; a zero-length edge never wins. No usable edge: index -1,
 * distance Infinity.
 */
export function nearestOnRing(p: Point, ring: Ring): Nearest {
  let best: Nearest = { index: -1, point: [p[0], p[1]], distance: Infinity };
  const n = ring.length;
  for (let i = 0; i < n; i++) {
    const a = ring[i];
    const b = ring[(i + 1) % n];
    const dx = b[0] - a[0];
    const dy = b[1] - a[1];
    if (!(dx * dx + dy * dy > 0)) continue;
    const near = nearestOnSegment(p, a, b);
    if (near.distance < best.distance) best = { index: i, point: near.point, distance: near.distance };
  }
  return best;
}

/**
 * The point of the segment ab nearest to p (a itself when the foot falls before a or the two
 * coincide, b itself past b), its distance from p and its parameter along a→b (0..1).
 */
export function nearestOnSegment(p: Point, a: Point, b: Point): { point: Point; distance: number; t: number } {
  const t = footParameter(p, a, b);
  const q: Point =
    t === 0 ? [a[0], a[1]] : t === 1 ? [b[0], b[1]] : [a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])];
  return { point: q, distance: Math.hypot(p[0] - q[0], p[1] - q[1]), t };
}

/**
 * The edges of the rings met by the segment p→q: each edge c→d whose box meets the segment's box
 * grown by `margin` (every edge when it is Infinity) is visited with the parameters of the point
 * where the two lines cross, s along p→q and u along c→d (both NaN when the two are parallel,
 * their cross product below 1e-12). A visit that answers true ends the scan, and so answers true.
 */
export function visitRingEdges(
  p: Point,
  q: Point,
  rings: readonly Ring[],
  margin: number,
  visit: (c: Point, d: Point, s: number, u: number) => boolean | void,
): boolean {
  const dx = q[0] - p[0];
  const dy = q[1] - p[1];
  const minX = Math.min(p[0], q[0]) - margin;
  const maxX = Math.max(p[0], q[0]) + margin;
  const minY = Math.min(p[1], q[1]) - margin;
  const maxY = Math.max(p[1], q[1]) + margin;
  for (const ring of rings) {
    for (let i = 0; i < ring.length; i++) {
      const c = ring[i];
      const d = ring[(i + 1) % ring.length];
      if (Math.max(c[0], d[0]) < minX || Math.min(c[0], d[0]) > maxX) continue;
      if (Math.max(c[1], d[1]) < minY || Math.min(c[1], d[1]) > maxY) continue;
      const ex = d[0] - c[0];
      const ey = d[1] - c[1];
      const den = dx * ey - dy * ex;
      let s = NaN;
      let u = NaN;
      if (!(Math.abs(den) < 1e-12)) {
        s = ((c[0] - p[0]) * ey - (c[1] - p[1]) * ex) / den;
        u = ((c[0] - p[0]) * dy - (c[1] - p[1]) * dx) / den;
      }
      if (visit(c, d, s, u) === true) return true;
    }
  }
  return false;
}
