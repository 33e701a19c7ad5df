// Geometry of one draft segment and the edits of a draft; the edits change the state they are given.
import { flattenBezierPath, flattenCurveLeaves, flattenLeaf, outlinePathData } from "../model/path";
import { newId } from "../model/ids";
import type { PathNode, Point } from "../model/types";
import {
  REPAIR_LAYER,
  cloneDraft,
  copyPoint,
  nodeOf,
  putNode,
  requireNode,
  type DraftNode,
  type DraftSegment,
  type DraftState,
  type RepairSummary,
} from "./draft";
import { BoxTree } from "./cellGrid";
import { curveFlatness } from "./noding";

/** Where new node and segment ids come from (random UUIDs; tests pass a seeded source). */
export type IdSource = () => string;

export const SPLIT_AT_END = "请在线段内部剪断";
export const ZERO_LINE = "补线长度不能为零";
export const NOT_OPEN_ENDS = "请选择两个不同的开放端点";
export const JOIN_CONFLICT = "端点连接方向冲突，请先拆分路径";

/** Flattening tolerance of every draft segment, mm. */
export const SEGMENT_TOLERANCE = 0.005;

/**
 * The segment as an open two-node path: a's point with a's "out", then b's point with b's "in".
 * The arrays are the nodes' own, not copies: callers that keep them copy them.
 */
export function segmentNodes(state: DraftState, seg: DraftSegment): [PathNode, PathNode] {
  const a = requireNode(state, seg.a);
  const b = requireNode(state, seg.b);
  const first: PathNode = { point: a.point };
  if (a.out) first.out = a.out;
  const second: PathNode = { point: b.point };
  if (b.in) second.in = b.in;
  return [first, second];
}

/** Copies of the two path nodes, fit to keep in another record. */
export function segmentNodeCopies(state: DraftState, seg: DraftSegment): [PathNode, PathNode] {
  const [a, b] = segmentNodes(state, seg);
  const first: PathNode = { point: copyPoint(a.point) };
  if (a.out) first.out = copyPoint(a.out);
  const second: PathNode = { point: copyPoint(b.point) };
  if (b.in) second.in = copyPoint(b.in);
  return [first, second];
}

/** "M x y" and " C …" or " L x y" of the segment (open path text, round6 numbers). */
export function segmentPathData(state: DraftState, seg: DraftSegment): string {
  return outlinePathData(segmentNodes(state, seg), false);
}

/** The segment's polyline at 0.005 mm, from a's point to b's point. */
export function flattenSegment(state: DraftState, seg: DraftSegment): Point[] {
  return flattenBezierPath(segmentNodes(state, seg), SEGMENT_TOLERANCE, false);
}

/** The segment's polyline for the drawing's graph at tolerance t (`curveFlatness`). */
export function graphLine(state: DraftState, seg: DraftSegment, t: number): Point[] {
  return flattenBezierPath(segmentNodes(state, seg), curveFlatness(t), false);
}

/**
 * The segments' polylines for the drawing's graph at t, fine only where it matters: a curve is cut
 * at 0.005 mm, and each of its pieces whose control points come within t of another segment's (or a
 * far piece of its own) is cut on to `graphLine`'s chords there. A node is where lines meet within t,
 * and each piece lies inside its control points' box, so a piece far from everything makes no node
 * and the graph's nodes and edges are `graphLine`'s; only the lengths along a coarse piece differ,
 * by less than the chords' own error. Far from everything, a curve costs a fifth to a tenth of the
 * pieces.
 */
export function graphLines(state: DraftState, segs: readonly DraftSegment[], t: number): Point[][] {
  const fine = curveFlatness(t);
  const ends = segs.map((seg) => segmentNodes(state, seg));
  const curved = ends.map(([a, b]) => a.out !== undefined || b.in !== undefined);
  if (fine >= SEGMENT_TOLERANCE || !curved.includes(true))
    return ends.map((nodes) => flattenBezierPath(nodes, fine, false));
  const coarse = ends.map(([a, b], i): { points: Point[]; leaves: number[] } => {
    const points: Point[] = [[a.point[0], a.point[1]]];
    const leaves: number[] = [];
    if (curved[i]) flattenCurveLeaves(a, b, SEGMENT_TOLERANCE, points, leaves);
    else points.push([b.point[0], b.point[1]]);
    return { points, leaves };
  });
  // Every piece by the box of its control points (a straight segment's by its ends), and every
  // segment by the box of its pieces.
  const boxes = coarse.map(({ points, leaves }, i) => {
    if (!curved[i]) {
      const [p, q] = points;
      return [Math.min(p[0], q[0]), Math.max(p[0], q[0]), Math.min(p[1], q[1]), Math.max(p[1], q[1])];
    }
    const box: number[] = [];
    for (let k = 0; k < leaves.length; k += 9) {
      const [x, y] = [[0, 2, 4, 6].map((c) => leaves[k + c]), [1, 3, 5, 7].map((c) => leaves[k + c])];
      box.push(Math.min(...x), Math.max(...x), Math.min(...y), Math.max(...y));
    }
    return box;
  });
  const whole = boxes.map((box) => {
    const w = [Infinity, -Infinity, Infinity, -Infinity];
    for (let k = 0; k < box.length; k += 4)
      for (let c = 0; c < 4; c++) w[c] = (c % 2 === 0 ? Math.min : Math.max)(w[c], box[k + c]);
    return w;
  });
  // Boxes within t, and a hair more so that no rounding of the boxes decides.
  const reach = t * (1 + 1e-9) + 1e-9;
  const near = (p: number[], k: number, q: number[], h: number) =>
    p[k] - reach <= q[h + 1] &&
    q[h] <= p[k + 1] + reach &&
    p[k + 2] - reach <= q[h + 3] &&
    q[h + 2] <= p[k + 3] + reach;
  const index = new BoxTree(Float64Array.from(whole.flatMap(([x0, x1, y0, y1]) => [x0, y0, x1, y1])));
  const found: number[] = [];
  return coarse.map(({ points, leaves }, i) => {
    if (!curved[i]) return points;
    const box = boxes[i];
    const fineAt = new Uint8Array(box.length / 4);
    // Its own pieces that are not neighbours, then the pieces of the segments near it.
    for (let k = 0; k < box.length; k += 4)
      for (let h = k + 8; h < box.length; h += 4) if (near(box, k, box, h)) fineAt[k / 4] = fineAt[h / 4] = 1;
    const [x0, x1, y0, y1] = whole[i];
    found.length = 0;
    index.search(x0 - reach, y0 - reach, x1 + reach, y1 + reach, found);
    for (const j of found) {
      if (j === i) continue;
      const other = boxes[j];
      for (let k = 0; k < box.length; k += 4) {
        if (fineAt[k / 4] || !near(box, k, whole[j], 0)) continue;
        for (let h = 0; h < other.length && !fineAt[k / 4]; h += 4) if (near(box, k, other, h)) fineAt[k / 4] = 1;
      }
    }
    const out: Point[] = [points[0]];
    fineAt.forEach((f, k) => (f ? flattenLeaf(leaves, k, fine, out) : out.push(points[k + 1])));
    return out;
  });
}

/** The four control points; a missing handle is its anchor. */
export function controlPoints(state: DraftState, seg: DraftSegment): [Point, Point, Point, Point] {
  const a = requireNode(state, seg.a);
  const b = requireNode(state, seg.b);
  return [a.point, a.out ?? a.point, b.in ?? b.point, b.point];
}

/** Moves a node to the point; each handle it has moves by the same offset. */
export function moveNode(state: DraftState, id: string, point: Point): void {
  shiftNode(requireNode(state, id), point);
}

/** Moves the node record itself (new arrays, never changed in place); its handles follow. */
export function shiftNode(node: PathNode, point: Point): void {
  const dx = point[0] - node.point[0];
  const dy = point[1] - node.point[1];
  node.point = [point[0], point[1]];
  if (node.in) node.in = [node.in[0] + dx, node.in[1] + dy];
  if (node.out) node.out = [node.out[0] + dx, node.out[1] + dy];
}

/** p + (q − p) × t. */
export function lerpPoint(p: Point, q: Point, t: number): Point {
  return [p[0] + (q[0] - p[0]) * t, p[1] + (q[1] - p[1]) * t];
}

function cubicAt(c: readonly Point[], t: number): Point {
  const s = 1 - t;
  const b0 = s * s * s;
  const b1 = 3 * s * s * t;
  const b2 = 3 * s * t * t;
  const b3 = t * t * t;
  return [
    b0 * c[0][0] + b1 * c[1][0] + b2 * c[2][0] + b3 * c[3][0],
    b0 * c[0][1] + b1 * c[1][1] + b2 * c[2][1] + b3 * c[3][1],
  ];
}

/** The point of the segment's cubic at parameter t. */
export function bezierPoint(state: DraftState, seg: DraftSegment, t: number): Point {
  return cubicAt(controlPoints(state, seg), t);
}

/**
 * The parameter of the curve point nearest to p: the first best of 101 even samples, then 60
 * ternary steps within ±0.01 of it (clamped to 0..1); the middle of the last interval.
 */
export function closestBezierT(state: DraftState, seg: DraftSegment, p: Point): number {
  const c = controlPoints(state, seg);
  const dist = (t: number) => {
    const q = cubicAt(c, t);
    return Math.hypot(q[0] - p[0], q[1] - p[1]);
  };
  let best = 0;
  let bestD = Infinity;
  for (let k = 0; k <= 100; k++) {
    const t = k / 100;
    const d = dist(t);
    if (d < bestD) {
      bestD = d;
      best = t;
    }
  }
  let lo = Math.max(0, best - 0.01);
  let hi = Math.min(1, best + 0.01);
  for (let i = 0; i < 60; i++) {
    const m1 = lo + (hi - lo) / 3;
    const m2 = hi - (hi - lo) / 3;
    if (dist(m1) < dist(m2)) hi = m2;
    else lo = m1;
  }
  return (lo + hi) / 2;
}

function segmentIndex(state: DraftState, id: string): number {
  const i = state.segments.findIndex((s) => s.id === id);
  if (i < 0) throw new Error(`线段 ${id} 不存在`);
  return i;
}

/**
 * Cuts the segment at t (refused outside 0.00001..0.99999 with "请在线段内部剪断") by de Casteljau:
 * a new node (fresh id) with "in" and "out" on the curve's tangent, a's "out" and b's "in" set
 * (also on straight segments), and the segment replaced in place by id + "/a" and id + "/b".
 * Returns the new node's id and the place of the first half. `at`, when given, is where the
 * caller knows the segment to stand (checked).
 */
export function splitSegment(
  state: DraftState,
  id: string,
  t: number,
  ids: IdSource = newId,
  at?: number,
): { node: string; index: number } {
  if (!(t >= 0.00001 && t <= 0.99999)) throw new Error(SPLIT_AT_END);
  const index = at !== undefined && state.segments[at]?.id === id ? at : segmentIndex(state, id);
  const seg = state.segments[index];
  const [A, B, C, D] = controlPoints(state, seg);
  const AB = lerpPoint(A, B, t);
  const BC = lerpPoint(B, C, t);
  const CD = lerpPoint(C, D, t);
  const ABC = lerpPoint(AB, BC, t);
  const BCD = lerpPoint(BC, CD, t);
  const P = lerpPoint(ABC, BCD, t);
  const node: DraftNode = { id: ids(), point: P, in: ABC, out: BCD };
  requireNode(state, seg.a).out = AB;
  requireNode(state, seg.b).in = CD;
  putNode(state, node);
  const first: DraftSegment = { ...structuredClone(seg), id: `${seg.id}/a`, b: node.id };
  const second: DraftSegment = { ...structuredClone(seg), id: `${seg.id}/b`, a: node.id };
  state.segments.splice(index, 1, first, second);
  return { node: node.id, index };
}

/**
 * Appends a straight line p → q on the layer "修复线" with role "unknown" and returns its id
 * (also its path id). Given end node ids are used as they are; missing ends get new nodes
 * id + "@0" / id + "@1". Refused with "补线长度不能为零" below 0.000001 mm.
 */
export function addRepairLine(
  state: DraftState,
  p: Point,
  q: Point,
  startId?: string,
  endId?: string,
  ids: IdSource = newId,
): string {
  if (Math.hypot(q[0] - p[0], q[1] - p[1]) < 0.000001) throw new Error(ZERO_LINE);
  const id = ids();
  const a = startId ?? `${id}@0`;
  const b = endId ?? `${id}@1`;
  if (startId === undefined) putNode(state, { point: copyPoint(p), id: a });
  if (endId === undefined) putNode(state, { point: copyPoint(q), id: b });
  state.segments.push({ id, pathId: id, layer: REPAIR_LAYER, a, b, role: "unknown" });
  return id;
}

/**
 * Walks the chain from the start node (the first unvisited segment at each node, in list order)
 * and turns every segment it passes to run away from (away) or towards the start. A reversed
 * segment swaps its handles so each curve keeps its shape.
 */
export function orientPathChain(state: DraftState, startId: string, away: boolean): void {
  const before = cloneDraft(state);
  const visited = new Set<number>();
  let current = startId;
  for (;;) {
    const i = before.segments.findIndex((s, k) => !visited.has(k) && (s.a === current || s.b === current));
    if (i < 0) return;
    visited.add(i);
    const old = before.segments[i];
    const other = old.a === current ? old.b : old.a;
    const seg = state.segments[i];
    const [na, nb] = away ? [current, other] : [other, current];
    seg.a = na;
    seg.b = nb;
    const oldA = requireNode(before, old.a);
    const oldB = requireNode(before, old.b);
    const reversed = na !== old.a;
    const outSrc = reversed ? oldB.in : oldA.out;
    const inSrc = reversed ? oldA.out : oldB.in;
    const startNode = requireNode(state, na);
    const endNode = requireNode(state, nb);
    if (outSrc) startNode.out = copyPoint(outSrc);
    else delete startNode.out;
    if (inSrc) endNode.in = copyPoint(inSrc);
    else delete endNode.in;
    current = other;
  }
}

function endCount(state: DraftState, id: string): number {
  let n = 0;
  for (const s of state.segments) {
    if (s.a === id) n++;
    if (s.b === id) n++;
  }
  return n;
}

/**
 * Joins two open end nodes (each the end of exactly one segment): the first becomes the end of its
 * chain and the second the start of its own; then either a straight repair line first → second
 * (merge false) or the second moved onto the first and merged into it (merge true). All segments
 * of the paths involved take the first one's path id. Throws "请选择两个不同的开放端点",
 * "端点连接方向冲突，请先拆分路径" or "补线长度不能为零".
 */
export function joinOpenEndpoints(
  state: DraftState,
  first: string,
  second: string,
  merge = false,
  ids: IdSource = newId,
): void {
  if (
    first === second ||
    !nodeOf(state, first) ||
    !nodeOf(state, second) ||
    endCount(state, first) !== 1 ||
    endCount(state, second) !== 1
  ) {
    throw new Error(NOT_OPEN_ENDS);
  }
  orientPathChain(state, first, false);
  const atSecond = state.segments.find((s) => s.a === second || s.b === second);
  if (atSecond && atSecond.a !== second) orientPathChain(state, second, true);
  if (state.segments.some((s) => s.a === first || s.b === second)) throw new Error(JOIN_CONFLICT);
  const touching = state.segments.filter((s) => s.a === first || s.b === first || s.a === second || s.b === second);
  const joined = touching[0].pathId;
  const pathIds = new Set(touching.map((s) => s.pathId));
  const a = requireNode(state, first);
  const b = requireNode(state, second);
  if (!merge) {
    delete a.out;
    delete b.in;
    addRepairLine(state, a.point, b.point, first, second, ids);
    state.segments[state.segments.length - 1].pathId = joined;
  } else {
    moveNode(state, second, a.point);
    if (b.out) a.out = b.out;
    else delete a.out;
    for (const s of state.segments) if (s.a === second) s.a = first;
    delete state.nodes[second];
  }
  for (const s of state.segments) if (pathIds.has(s.pathId)) s.pathId = joined;
}

/** "对齐 A 个端点 · 连接 J 处接点 · 合并 M 条共线段 · 最大移动 X.XXXXXX mm". */
export function repairSummaryText(summary: RepairSummary): string {
  return `对齐 ${summary.aligned} 个端点 · 连接 ${summary.junctions} 处接点 · 合并 ${summary.merged} 条共线段 · 最大移动 ${summary.maxMove.toFixed(6)} mm`;
}
