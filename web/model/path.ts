// Cubic Bezier paths: flattening to polylines, SVG path text and exact bounds.
import type { Bounds, PathNode, Point } from "./types";
import { round6 } from "./number";

const MAX_DEPTH = 12;

/**
 * The polyline of a path: the first anchor, then per segment (n when closed, n - 1 when open)
 * its end anchor, or the ends of a de Casteljau halving that stops when both inner control
 * points lie within `tolerance` of the chord line or 12 halvings deep. A closed path drops the
 * final point, which repeats the first. Returns new points.
 *
 * `limit` lets callers fail fast on hostile paths: once the finished polyline is certain to
 * hold more than `limit` points, flattening stops and limit + 1 points are returned, so
 * `result.length > limit` tells that the limit was passed. Without it the result is exact.
 */
export function flattenBezierPath(
  nodes: readonly PathNode[],
  tolerance = 0.04,
  closed = true,
  limit?: number,
): Point[] {
  const out: Point[] = [];
  if (nodes.length === 0) return out;
  // A closed path loses its last point at the end, so it may grow one further before it is over.
  const cap = limit === undefined ? Infinity : Math.max(0, Math.floor(limit)) + (closed ? 2 : 1);
  const full = () => out.length >= cap;
  const first = nodes[0].point;
  out.push([first[0], first[1]]);
  const n = nodes.length;
  const segments = closed ? n : n - 1;

  for (let i = 0; i < segments && !full(); i++) flattenSegment(nodes[i], nodes[(i + 1) % n], tolerance, out, cap);
  if (full()) return out.slice(0, cap - (closed ? 1 : 0));
  if (closed) out.pop();
  return out;
}

/**
 * The points after `s` of the polyline of the segment from s to e (as `flattenBezierPath` makes
 * them), added to `out`: new points, one per piece; a curve stops adding once `out` holds `cap`.
 */
export function flattenSegment(s: PathNode, e: PathNode, tolerance: number, out: Point[], cap = Infinity): void {
  if (!s.out && !e.in) {
    out.push([e.point[0], e.point[1]]);
    return;
  }
  const [x0, y0] = s.point;
  const [x1, y1] = s.out ?? s.point;
  const [x2, y2] = e.in ?? e.point;
  const [x3, y3] = e.point;
  halve(x0, y0, x1, y1, x2, y2, x3, y3, 0, tolerance, out, cap);
}

/**
 * `flattenSegment` of a curved segment that also gives its halving's leaves: per piece its cubic's
 * eight numbers and its depth, nine numbers a piece, in `leaves`. A leaf flattened again at a finer
 * tolerance (`flattenLeaf`) gives the points the finer flattening has there, as it halves on.
 */
export function flattenCurveLeaves(s: PathNode, e: PathNode, tolerance: number, out: Point[], leaves: number[]): void {
  const [x0, y0] = s.point;
  const [x1, y1] = s.out ?? s.point;
  const [x2, y2] = e.in ?? e.point;
  const [x3, y3] = e.point;
  halve(x0, y0, x1, y1, x2, y2, x3, y3, 0, tolerance, out, Infinity, leaves);
}

/** The points after the start of leaf `k` (of `flattenCurveLeaves`) at a finer tolerance, added to `out`. */
export function flattenLeaf(leaves: readonly number[], k: number, tolerance: number, out: Point[]): void {
  const [x0, y0, x1, y1, x2, y2, x3, y3, depth] = leaves.slice(9 * k, 9 * k + 9);
  halve(x0, y0, x1, y1, x2, y2, x3, y3, depth, tolerance, out, Infinity);
}

/**
 * One de Casteljau halving step of a cubic (x0,y0 .. x3,y3), adding piece ends to `out` while it
 * holds fewer than `cap`. Plain numbers, not points: flattening runs for every hole a replay cuts,
 * and the arithmetic (with `pointLineDistance`'s, written out) is the same, so are the points.
 */
function halve(
  x0: number,
  y0: number,
  x1: number,
  y1: number,
  x2: number,
  y2: number,
  x3: number,
  y3: number,
  depth: number,
  tolerance: number,
  out: Point[],
  cap: number,
  leaves?: number[],
): void {
  if (out.length >= cap) return;
  if (
    depth >= MAX_DEPTH ||
    (chordDistance(x1, y1, x0, y0, x3, y3) <= tolerance && chordDistance(x2, y2, x0, y0, x3, y3) <= tolerance)
  ) {
    out.push([x3, y3]);
    leaves?.push(x0, y0, x1, y1, x2, y2, x3, y3, depth);
    return;
  }
  const x01 = (x0 + x1) / 2;
  const y01 = (y0 + y1) / 2;
  const x12 = (x1 + x2) / 2;
  const y12 = (y1 + y2) / 2;
  const x23 = (x2 + x3) / 2;
  const y23 = (y2 + y3) / 2;
  const x012 = (x01 + x12) / 2;
  const y012 = (y01 + y12) / 2;
  const x123 = (x12 + x23) / 2;
  const y123 = (y12 + y23) / 2;
  const xm = (x012 + x123) / 2;
  const ym = (y012 + y123) / 2;
  halve(x0, y0, x01, y01, x012, y012, xm, ym, depth + 1, tolerance, out, cap, leaves);
  halve(xm, ym, x123, y123, x23, y23, x3, y3, depth + 1, tolerance, out, cap, leaves);
}

/** `pointLineDistance(p, a, b)` on plain numbers, operation for operation. */
function chordDistance(px: number, py: number, ax: number, ay: number, bx: number, by: number): number {
  const dx = bx - ax;
  const dy = by - ay;
  const len = Math.hypot(dx, dy);
  if (len < 1e-9) return Math.hypot(px - ax, py - ay);
  return Math.abs(dx * (py - ay) - dy * (px - ax)) / len;
}

/**
 * SVG path text: "M x y", then per segment " C" with both control points and the end when a
 * handle exists, else " L" and the end; a closed path writes its closing segment too and ends
 * with " Z" (the square reads "M 0 0 L 10 0 L 10 10 L 0 10 L 0 0 Z"). Numbers go through round6.
 * An empty list gives "".
 */
export function outlinePathData(nodes: readonly PathNode[], closed = true): string {
  if (nodes.length === 0) return "";
  const pt = (p: Point) => `${String(round6(p[0]))} ${String(round6(p[1]))}`;
  let d = `M ${pt(nodes[0].point)}`;
  const n = nodes.length;
  const segments = closed ? n : n - 1;
  for (let i = 0; i < segments; i++) {
    const s = nodes[i];
    const e = nodes[(i + 1) % n];
    if (s.out || e.in) d += ` C ${pt(s.out ?? s.point)} ${pt(e.in ?? e.point)} ${pt(e.point)}`;
    else d += ` L ${pt(e.point)}`;
  }
  return closed ? `${d} Z` : d;
}

/**
 * Exact box of the closed path: every anchor plus, per segment and axis, the curve points at
 * the parameters strictly inside (0, 1) where the derivative vanishes. Handles alone never
 * widen it. An empty list gives the zero box.
 */
export function pathBounds(nodes: readonly PathNode[]): Bounds {
  if (nodes.length === 0) return { x: 0, y: 0, w: 0, h: 0 };
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  const add = (x: number, y: number) => {
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  };
  for (const node of nodes) add(node.point[0], node.point[1]);
  const n = nodes.length;
  for (let i = 0; i < n; i++) {
    const s = nodes[i];
    const e = nodes[(i + 1) % n];
    const P0 = s.point;
    const P1 = s.out ?? s.point;
    const P2 = e.in ?? e.point;
    const P3 = e.point;
    for (let axis = 0; axis < 2; axis++) {
      const p0 = P0[axis];
      const p1 = P1[axis];
      const p2 = P2[axis];
      const p3 = P3[axis];
      const A = -p0 + 3 * p1 - 3 * p2 + p3;
      const B = 2 * (p0 - 2 * p1 + p2);
      const C = p1 - p0;
      const roots: number[] = [];
      if (Math.abs(A) < 1e-12) {
        if (Math.abs(B) > 1e-12) roots.push(-C / B);
      } else {
        const disc = B * B - 4 * A * C;
        if (disc >= 0) {
          // The cancellation-free form: far from the origin A can be rounding noise beside B.
          const q = -(B + (B < 0 ? -1 : 1) * Math.sqrt(disc)) / 2;
          roots.push(q / A);
          if (q !== 0) roots.push(C / q);
        }
      }
      for (const t of roots) {
        if (!(t > 0 && t < 1)) continue;
        const u = 1 - t;
        const b0 = u * u * u;
        const b1 = 3 * u * u * t;
        const b2 = 3 * u * t * t;
        const b3 = t * t * t;
        add(b0 * P0[0] + b1 * P1[0] + b2 * P2[0] + b3 * P3[0], b0 * P0[1] + b1 * P1[1] + b2 * P2[1] + b3 * P3[1]);
      }
    }
  }
  return { x: minX, y: minY, w: maxX - minX, h: maxY - minY };
}
