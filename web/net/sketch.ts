// Sketch records shared by both views (new sheets drawn in the net, holes sketched on a face) and the box tests of box selections.
import { flattenBezierPath } from "../model/path";
import type { HoleProfileKind } from "../model/cadTypes";
import type { PathNode, Point } from "../model/types";
import type { HoleSketch } from "../workbench/state";

function bounds(points: readonly Point[]): { w: number; h: number } {
  if (points.length === 0) return { w: 0, h: 0 };
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const [x, y] of points) {
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  }
  return { w: maxX - minX, h: maxY - minY };
}

const shift = (p: Point, by: Point, sign: 1 | -1): Point => [p[0] + sign * by[0], p[1] + sign * by[1]];

function movedNode(node: PathNode, by: Point, sign: 1 | -1): PathNode {
  const out: PathNode = { point: shift(node.point, by, sign) };
  if (node.in) out.in = shift(node.in, by, sign);
  if (node.out) out.out = shift(node.out, by, sign);
  return out;
}

/**
 * A closed shape sketch dragged from `start` to `current`: a circle is centred on the start and the
 * drag is its radius; the other kinds span the box between the two points.
 */
export function shapeSketch(
  sheetId: string,
  faceId: string,
  kind: HoleProfileKind,
  start: Point,
  current: Point,
  radius: number,
): HoleSketch {
  if (kind === "circle") {
    const d = 2 * Math.hypot(current[0] - start[0], current[1] - start[1]);
    return {
      sheetId,
      faceId,
      center: [start[0], start[1]],
      closed: true,
      profile: { kind, width: d, height: d, radius },
    };
  }
  return {
    sheetId,
    faceId,
    center: [(start[0] + current[0]) / 2, (start[1] + current[1]) / 2],
    closed: true,
    profile: { kind, width: Math.abs(current[0] - start[0]), height: Math.abs(current[1] - start[1]), radius },
  };
}

/** The sketch's pen nodes in absolute coordinates (the centre added to every point and handle); [] without a sketch or nodes. */
export function sketchNodes(sketch: HoleSketch | null | undefined): PathNode[] {
  const nodes = sketch?.profile.nodes;
  if (!sketch || !Array.isArray(nodes)) return [];
  return nodes.map((n) => movedNode(n, sketch.center, 1));
}

/**
 * A pen sketch through nodes given in absolute coordinates: centred on the mean of the anchors
 * ([0, 0] without nodes), sized by the box of the path flattened at 0.04 mm (at least 0.1 mm each
 * way), its nodes stored relative to the centre.
 */
export function penSketch(sheetId: string, faceId: string, nodes: readonly PathNode[], closed = false): HoleSketch {
  const n = nodes.length;
  const center: Point =
    n === 0 ? [0, 0] : [nodes.reduce((s, x) => s + x.point[0], 0) / n, nodes.reduce((s, x) => s + x.point[1], 0) / n];
  const box = bounds(n === 0 ? [] : flattenBezierPath(nodes, 0.04, closed));
  return {
    sheetId,
    faceId,
    center,
    closed,
    profile: {
      kind: "pen",
      width: Math.max(0.1, box.w),
      height: Math.max(0.1, box.h),
      radius: 0,
      nodes: nodes.map((x) => movedNode(x, center, -1)),
    },
  };
}

/** True when p lies in the box spanned by a and b, bounds included. */
export function pointInBox(p: Point, a: Point, b: Point): boolean {
  return (
    p[0] >= Math.min(a[0], b[0]) &&
    p[0] <= Math.max(a[0], b[0]) &&
    p[1] >= Math.min(a[1], b[1]) &&
    p[1] <= Math.max(a[1], b[1])
  );
}

/**
 * Whether the segment pq counts for a box pressed at a and released at b: dragged left to right
 * (b.x >= a.x) it must lie wholly inside; right to left it need only touch the box. Non-finite
 * coordinates never count.
 */
export function segmentInBox(p: Point, q: Point, a: Point, b: Point): boolean {
  if (![p, q, a, b].every((v) => Number.isFinite(v[0]) && Number.isFinite(v[1]))) return false;
  if (b[0] >= a[0]) return pointInBox(p, a, b) && pointInBox(q, a, b);
  let lo = 0;
  let hi = 1;
  for (const axis of [0, 1]) {
    const d = q[axis] - p[axis];
    const min = Math.min(a[axis], b[axis]);
    const max = Math.max(a[axis], b[axis]);
    if (Math.abs(d) < 1e-12) {
      if (p[axis] < min || p[axis] > max) return false;
      continue;
    }
    const t0 = (min - p[axis]) / d;
    const t1 = (max - p[axis]) / d;
    lo = Math.max(lo, Math.min(t0, t1));
    hi = Math.min(hi, Math.max(t0, t1));
    if (lo > hi) return false;
  }
  return true;
}
