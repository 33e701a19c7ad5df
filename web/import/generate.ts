// Checks of a classified draft and the sheets made from it.
import {
  boxesMeet,
  difference,
  intersection,
  ringBox,
  ringsApart,
  union,
  type MultiPolygon,
  type RingBox,
} from "../model/clip";
import { foldComponents, type FoldDecomposition } from "../model/fold";
import { nearestOnRing, pointInPolygon, pointSegmentDistance, ringArea } from "../model/geometry";
import type { PathNode, Point, Polygon, Ring, Sheet } from "../model/types";
import { MAX_COORD, OUT_OF_RANGE, strictlySimple, validateSheetGeometry } from "../model/validity";
import {
  copyPoint,
  draftRoleLabels,
  namedForUser,
  requireNode,
  type DraftIssue,
  type DraftRole,
  type DraftSegment,
  type DraftState,
  REPAIR_LAYER,
} from "./draft";
import { bezierPoint, flattenSegment, segmentNodeCopies } from "./draftEdit";
import { FirstWithin, PieceIndex } from "./cellGrid";
import { openPath } from "./classify";
import { drawingGaps } from "./gaps";
import { creaseShortMessage, toleranceTrial } from "./gapWording";
import { readsStraight, repairedPlaces } from "./repair";
import { continuedLines, crossing, hitAhead, MAX_GAP, MEET } from "./crossings";
import { GEOMETRY_FAILED, lineCrossings, recognizeTask, subtract, type RecognitionResult } from "./recognize";
import {
  recordOf,
  segmentKey,
  taskHead,
  type IllustratorPath,
  type IllustratorTask,
  type TaskSegmentRole,
} from "./task";

export const ZERO_SEGMENT = "零长度线段";
export const CURVED_FOLD = "曲线折叠暂不支持，请改为直线折线";
export const OPEN_END = "端点未连接（轮廓未闭合），请修复微小间隙；内部开放线请设为开缝";
export const RING_UNCLOSED = "轮廓未闭合";
export const RING_BAD = "轮廓自交或退化";
const placeText = (v: number) => String(Math.round(v * 1000) / 1000 || 0);
/** Where a closed outline crosses itself, and the way out. */
export const selfCrossing = (at: Point) =>
  `：在 (${placeText(at[0])}, ${placeText(at[1])}) 处交叉，请用“剪断”在交点剪断相交的线，并将交点外伸出的部分设为忽略后重新识别`;
const CUT_RING_LABEL = `${draftRoleLabels.cut}轮廓`;
/** A ring reaching past the sheets' range: where it reaches farthest out. */
export const outOfRange = (at: Point) =>
  `${OUT_OF_RANGE}：在 (${placeText(at[0])}, ${placeText(at[1])}) 处超过 ±${MAX_COORD} mm，请将刀模移近原点后重新识别`;
export const NESTED_OPEN_CUTS = "嵌套切线形成内部闭合环，请明确指定为挖孔或独立纸样";
export const DANGLING_CUT = "切线含有材料外的悬空部分，请修剪、忽略该部分或补齐真实外轮廓";
export const NO_CUT_OUTLINE = "缺少闭合切线外轮廓";
/** No cut outline, but closed hole rings that no other ring holds: one of them is likely the outline. */
export const OUTLINE_AS_HOLE = `${NO_CUT_OUTLINE}：所列闭合轮廓被指定为挖孔，外侧没有切线轮廓，可能是外轮廓；请将其指定为切线，或再次“自动识别线条”`;
export const NESTED_CUT_RINGS = "嵌套切线用途不明确，请将内部轮廓指定为挖孔或拆分纸样";
export const HOLE_OUTSIDE = "挖孔必须完全位于材料内部";
export const HOLES_OVERLAP = "孔不能重叠或嵌套，请拆分处理";
export const FOLD_ON_EDGE = "折线位于材料边界，无法连接两侧纸面";
export const branches = (label: string, n: number) => `${label}接点有 ${n} 条分支，请检查重叠线或用途分类`;
export const unassigned = (n: number) => `还有 ${n} 条线待指定`;
export const retainedCuts = (n: number) => `已保留 ${n} 条内部切线，允许开放切口，不要求闭合。`;
export const loosePiece = (area: number) =>
  `纸面存在未连接区域：约 ${Math.round(area * 100) / 100} mm² 的一块只由切线与其余纸面分开，没有折痕相连；请删除多余的切线（如横跨槽口的外轮廓线），或将相连处改为折线`;
export const scrapLobe = (at: Point, area: number) =>
  `切线在 (${placeText(at[0])}, ${placeText(at[1])}) 处交叉，围出约 ${Math.round(area * 100) / 100} mm² 的区域成为单独纸样：如为废料，请用“剪断”在交点剪断相交的线，并将伸出的部分设为忽略后重新识别`;
export const sliverFace = (area: number) =>
  `纸面存在约 ${Math.round(area * 1000) / 1000} mm² 的细小区域，由所列线段围成：多为相交线段伸出的短尾或多余的短线，请将其设为忽略或删除后重新识别`;
export const severedFold = (id: string) =>
  `折线 ${id} 被切线完全切断，不能作为折叠连接；请保留连接段或将切开部分作为独立纸片。`;

const TRACE = 0.000001;

/** Zero-length segments and curved folds, for every segment with a role other than "unknown" and "ignore". */
export function draftSegmentChecks(state: DraftState): DraftIssue[] {
  const issues: DraftIssue[] = [];
  for (const seg of state.segments) {
    if (seg.role === "unknown" || seg.role === "ignore") continue;
    const a = requireNode(state, seg.a);
    const b = requireNode(state, seg.b);
    // Without handles the polyline is the chord: no curve, and zero length when the ends meet.
    if (!a.out && !b.in) {
      if (Math.hypot(b.point[0] - a.point[0], b.point[1] - a.point[1]) < TRACE)
        issues.push({ message: ZERO_SEGMENT, ids: [seg.id] });
      continue;
    }
    const pts = flattenSegment(state, seg);
    const p0 = pts[0];
    if (pts.length < 2 || pts.every((p) => Math.hypot(p[0] - p0[0], p[1] - p0[1]) < TRACE))
      issues.push({ message: ZERO_SEGMENT, ids: [seg.id] });
    if (seg.role === "fold" && pts.length > 2) issues.push({ message: CURVED_FOLD, ids: [seg.id] });
  }
  return issues;
}

/** The first place (in ring order) where two edges of the ring cross or touch away from their shared corner, if any. */
function ringCrossing(ring: Ring): Point | null {
  const n = ring.length;
  const edges = ring.map((a, k) => ({ a, b: ring[(k + 1) % n] }));
  const index = new PieceIndex(edges);
  for (let k = 0; k < n; k++) {
    const { a, b } = edges[k];
    let found: Point | null = null;
    index.near(a, Math.hypot(b[0] - a[0], b[1] - a[1]), (j) => {
      if (found || j === k || j === (k + 1) % n || k === (j + 1) % n) return;
      found = crossing(a, b, edges[j].a, edges[j].b);
    });
    if (found) return found;
  }
  return null;
}

/** The point of the ring farthest past the sheets' range (the first of equals), if any. */
function farthestOut(ring: Ring): Point | null {
  let best: Point | null = null;
  let most = MAX_COORD;
  for (const p of ring) {
    const out = Number.isFinite(p[0]) && Number.isFinite(p[1]) ? Math.max(Math.abs(p[0]), Math.abs(p[1])) : Infinity;
    if (out > most) [best, most] = [p, out];
  }
  return best;
}

export interface TracedRings {
  rings: Ring[];
  /** The segment ids of each ring, in ring order. */
  ringIds: string[][];
  issues: DraftIssue[];
}

function ringIsValid(ring: Ring): boolean {
  try {
    validateSheetGeometry({ polygon: [ring] } as Sheet);
  } catch {
    return false;
  }
  return Math.abs(ringArea(ring)) >= 0.000001;
}

/**
 * Chains the segments of one role into closed rings. A vertex (ends merged within 1e-6 mm) without
 * exactly two segment ends gives an open-end or branch issue and then no rings; a ring failing the
 * sheet geometry check gives label + "轮廓自交或退化", or, reaching past the sheets' range, the range
 * message with the place farthest out.
 */
export function traceRoleRings(state: DraftState, role: DraftRole): TracedRings {
  const label = draftRoleLabels[role];
  const segs = state.segments.filter((s) => s.role === role);
  const v = new FirstWithin(TRACE);
  // Ends as vertex numbers (segment i: 2i for a, 2i + 1 for b), and per vertex the ends there in
  // segment order, a before b, packed in one array: no small records per end.
  const ends = new Int32Array(segs.length * 2);
  segs.forEach((seg, i) => {
    const pa = requireNode(state, seg.a).point;
    const pb = requireNode(state, seg.b).point;
    ends[2 * i] = v.findOrAdd(pa[0], pa[1]);
    ends[2 * i + 1] = v.findOrAdd(pb[0], pb[1]);
  });
  const first = new Int32Array(v.size + 1);
  for (const vertex of ends) first[vertex + 1]++;
  for (let k = 0; k < v.size; k++) first[k + 1] += first[k];
  const filled = first.slice(0, v.size);
  const at = new Int32Array(ends.length);
  ends.forEach((vertex, end) => (at[filled[vertex]++] = end));
  const issues: DraftIssue[] = [];
  for (let k = 0; k < v.size; k++) {
    const count = first[k + 1] - first[k];
    if (count === 2) continue;
    const ends = at.subarray(first[k], first[k + 1]);
    const ids = [...new Set(Array.from(ends, (end) => segs[end >> 1].id))];
    // The place of the vertex, so the editor can show where the line stops or branches.
    const seg = segs[ends[0] >> 1];
    const p = requireNode(state, (ends[0] & 1) === 0 ? seg.a : seg.b).point;
    issues.push({ message: count === 1 ? label + OPEN_END : branches(label, count), ids, at: [p[0], p[1]] });
  }
  if (issues.length > 0) return { rings: [], ringIds: [], issues };
  const used = new Uint8Array(segs.length);
  const rings: Ring[] = [];
  const ringIds: string[][] = [];
  for (let s0 = 0; s0 < segs.length; s0++) {
    if (used[s0]) continue;
    const start = ends[2 * s0];
    const ring: Ring = [];
    const chain: string[] = [];
    // The end the walk enters a segment by (2i: from a to b, 2i + 1: from b to a), or −1 when done.
    let entry = 2 * s0;
    let vertex = start;
    while (entry >= 0) {
      const i = entry >> 1;
      const fromB = (entry & 1) === 1;
      used[i] = 1;
      const seg = segs[i];
      chain.push(seg.id);
      const a = requireNode(state, seg.a);
      const b = requireNode(state, seg.b);
      if (!a.out && !b.in) {
        // A chord's polyline is its two ends: the ring takes the one it is entered from.
        const p = fromB ? b.point : a.point;
        ring.push([p[0], p[1]]);
      } else {
        const pts = flattenSegment(state, seg);
        if (fromB) pts.reverse();
        for (let k = 0; k < pts.length - 1; k++) ring.push(pts[k]);
      }
      vertex = ends[entry ^ 1];
      entry = -1;
      for (let k = first[vertex]; k < first[vertex + 1]; k++) {
        if (!used[at[k] >> 1]) {
          entry = at[k];
          break;
        }
      }
    }
    if (vertex !== start) {
      issues.push({ message: RING_UNCLOSED, ids: chain });
      continue;
    }
    if (ringIsValid(ring)) {
      rings.push(ring);
      ringIds.push(chain);
    } else {
      const far = farthestOut(ring);
      if (far) {
        issues.push({ message: `${label}轮廓${outOfRange(far)}`, ids: chain, at: far });
        continue;
      }
      // Crossing itself, the ring is named with the place: the lines are to be cut there.
      const at = ringCrossing(ring);
      issues.push(
        at
          ? { message: label + RING_BAD + selfCrossing(at), ids: chain, at }
          : { message: label + RING_BAD, ids: chain },
      );
    }
  }
  return { rings, ringIds, issues };
}

export interface CutBoundary {
  rings: Ring[];
  issues: DraftIssue[];
  internalIds: Set<string>;
}

/**
 * The material outline from the cut segments: the traced rings when they close (or fail as rings);
 * otherwise the outline that recognition of the cut lines alone infers, with open cut segments that
 * lie inside kept as internal cuts and those reaching outside reported.
 */
export function cutBoundary(task: IllustratorTask, state: DraftState): CutBoundary {
  const trace = traceRoleRings(state, "cut");
  const traced = (): CutBoundary => ({ rings: trace.rings, issues: trace.issues, internalIds: new Set() });
  if (trace.issues.length === 0 || trace.issues.some((i) => i.message.includes("自交") || i.message.includes("退化")))
    return traced();
  const cuts = state.segments.filter((s) => s.role === "cut");
  const paths = cuts.map((seg, i) => openPath(`boundary-source-${i}`, segmentNodeCopies(state, seg)));
  const roles = paths.map((p) => [`${p.id}#0`, "cut"] as [string, TaskSegmentRole]);
  const result = recognizeTask({ ...taskHead(task), paths, segmentRoles: recordOf(roles) }, 0.001, false);
  if (result.sheets.length === 0) return traced();
  if (result.sheets.some((s) => s.polygon.length > 1)) {
    return { rings: [], issues: [{ message: NESTED_OPEN_CUTS, ids: cuts.map((s) => s.id) }], internalIds: new Set() };
  }
  const rings = result.sheets.map((s) => s.polygon[0]);
  const issues: DraftIssue[] = [];
  for (const ring of rings) {
    const far = farthestOut(ring);
    if (far) issues.push({ message: CUT_RING_LABEL + outOfRange(far), ids: cuts.map((s) => s.id), at: far });
  }
  const internalIds = new Set<string>();
  for (const seg of cuts) {
    const pts = flattenSegment(state, seg);
    let outside = false;
    let inside = false;
    let outsideAt: Point | undefined;
    for (let k = 1; k < pts.length; k++) {
      const p = pts[k - 1];
      const q = pts[k];
      const ts = lineCrossings(p, q, rings);
      for (let j = 1; j < ts.length; j++) {
        if (ts[j] - ts[j - 1] <= 1e-10) continue;
        const t = (ts[j] + ts[j - 1]) / 2;
        const m: Point = [p[0] + (q[0] - p[0]) * t, p[1] + (q[1] - p[1]) * t];
        if (rings.some((r) => nearestOnRing(m, r).distance <= 0.00001)) continue;
        if (result.sheets.some((s) => pointInPolygon(m, s.polygon))) inside = true;
        else {
          outside = true;
          outsideAt ??= m;
        }
      }
    }
    if (outside) issues.push({ message: DANGLING_CUT, ids: [seg.id], ...(outsideAt ? { at: outsideAt } : {}) });
    else if (inside) internalIds.add(seg.id);
  }
  return { rings, issues, internalIds };
}

/**
 * The cut lines' open ends where generation finds no outline, and where it finds one, the cut lines
 * it leaves hanging outside: recognition lists the drawing's gaps then too, so a drawing it leaves
 * with nothing to do is one generation builds.
 */
export function openCutOutline(task: IllustratorTask, state: DraftState): DraftIssue[] {
  const boundary = cutBoundary(task, state);
  if (boundary.rings.length > 0) return boundary.issues.filter((i) => i.message === DANGLING_CUT);
  return boundary.issues.filter((i) => i.message.endsWith(OPEN_END));
}

function onMaterialEdge(p: Point, material: MultiPolygon): boolean {
  for (const poly of material) {
    for (const ring of poly) {
      for (let i = 0; i < ring.length; i++) {
        const a = ring[i];
        const b = ring[(i + 1) % ring.length];
        if (Math.hypot(b[0] - a[0], b[1] - a[1]) < TRACE) continue;
        if (pointSegmentDistance(p, a, b) <= TRACE) return true;
      }
    }
  }
  return false;
}

/** Within this distance (mm) fold pieces lie on one line and touch end to end. */
const SAME_LINE = 1e-4;

/**
 * The fold segments that lie wholly on the material's edge and belong to no crease line folding
 * anywhere: a fold drawn along the panel's edge where a flap is cut narrower (the repair splits it
 * at the shoulders) runs its ends on the outline, and those ends are outline, not a refusal. A crease
 * line is a chain of collinear fold segments touching end to end; it folds where one of them runs
 * through the material.
 */
function foldsOnEdge(state: DraftState, folds: readonly DraftSegment[], material: MultiPolygon): DraftSegment[] {
  const lines = folds.map((seg) => {
    const pts = flattenSegment(state, seg);
    const onEdge = [...pts, bezierPoint(state, seg, 0.5)].every((p) => onMaterialEdge(p, material));
    const a = pts[0];
    const b = pts[pts.length - 1];
    const m: Point = [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2];
    const inside = !onEdge && !onMaterialEdge(m, material) && material.some((poly) => pointInPolygon(m, poly));
    return { seg, a, b, straight: pts.length === 2, onEdge, inside };
  });
  if (!lines.some((l) => l.onEdge)) return [];
  return lines
    .filter((e) => {
      if (!e.onEdge) return false;
      if (!e.straight) return true;
      const dx = e.b[0] - e.a[0];
      const dy = e.b[1] - e.a[1];
      const len = Math.hypot(dx, dy);
      if (!(len > 0)) return true;
      const off = (p: Point) => Math.abs(dx * (p[1] - e.a[1]) - dy * (p[0] - e.a[0])) / len;
      const along = (p: Point) => ((p[0] - e.a[0]) * dx + (p[1] - e.a[1]) * dy) / len;
      // The collinear pieces as spans along this one, joined while they touch: the chain holding it.
      const spans = lines
        .filter((l) => l.straight && off(l.a) <= SAME_LINE && off(l.b) <= SAME_LINE)
        .map((l) => ({ lo: Math.min(along(l.a), along(l.b)), hi: Math.max(along(l.a), along(l.b)), l }))
        .sort((p, q) => p.lo - q.lo);
      let chain: typeof spans = [];
      let hi = -Infinity;
      for (const s of spans) {
        if (s.lo > hi + SAME_LINE) {
          if (chain.some((x) => x.l === e)) break;
          chain = [];
        }
        chain.push(s);
        hi = Math.max(hi, s.hi);
      }
      return !chain.some((x) => x.l.inside);
    })
    .map((e) => e.seg);
}

/** Rewrites a dangling-crease error when internal cuts sever that crease along its whole length. */
function severed(error: string, sheets: readonly Sheet[]): string {
  if (!error.includes("悬空")) return error;
  for (const sheet of sheets) {
    for (const c of sheet.creases) {
      if (!error.includes(c.id)) continue;
      const L = Math.hypot(c.b[0] - c.a[0], c.b[1] - c.a[1]);
      if (L === 0) continue;
      const ux = (c.b[0] - c.a[0]) / L;
      const uy = (c.b[1] - c.a[1]) / L;
      const off = (p: Point) => Math.abs((p[0] - c.a[0]) * uy - (p[1] - c.a[1]) * ux);
      const s = (p: Point) => (p[0] - c.a[0]) * ux + (p[1] - c.a[1]) * uy;
      const spans = (sheet.cuts ?? [])
        .filter((cut) => off(cut.a) <= 1e-4 && off(cut.b) <= 1e-4)
        .map((cut) => [Math.min(s(cut.a), s(cut.b)), Math.max(s(cut.a), s(cut.b))] as const)
        .sort((p, q) => p[0] - q[0]);
      let covered = 0;
      for (const [lo, hi] of spans) {
        if (lo > covered + 1e-4) break;
        covered = Math.max(covered, hi);
      }
      if (covered >= L - 1e-4) return severedFold(c.id);
    }
  }
  return error;
}

/**
 * A dangling crease that stops short of the line ahead of one of its ends (the board's edge, a cut
 * or another crease, within the reach of the gap search): its error with where and by how much,
 * and the way that closes it. The nearer end is named; null when neither stops short.
 */
function shortCrease(
  error: string,
  sheets: readonly Sheet[],
  state: DraftState,
  lockedLayers: readonly string[],
  repair: boolean,
): { message: string; at: Point } | null {
  if (!error.includes("悬空")) return null;
  for (const sheet of sheets) {
    for (const c of sheet.creases) {
      if (!error.includes(c.id)) continue;
      const lines: [Point, Point][] = [];
      for (const ring of sheet.polygon) ring.forEach((p, k) => lines.push([p, ring[(k + 1) % ring.length]]));
      for (const cut of sheet.cuts ?? []) lines.push([cut.a, cut.b]);
      for (const other of sheet.creases) if (other !== c) lines.push([other.a, other.b]);
      const edges = lines.length - (sheet.cuts ?? []).length - sheet.creases.length + 1;
      let best: { d: number; q: Point; e: Point; edge: boolean; line: [Point, Point] } | null = null;
      for (const [e, f] of [
        [c.a, c.b],
        [c.b, c.a],
      ]) {
        const l = Math.hypot(e[0] - f[0], e[1] - f[1]);
        if (!(l > 0) || lines.some(([a, b]) => pointSegmentDistance(e, a, b) < 1e-4)) continue;
        const u: Point = [(e[0] - f[0]) / l, (e[1] - f[1]) / l];
        lines.forEach(([a, b], k) => {
          const hit = hitAhead(e, u, MAX_GAP, a, b);
          if (hit && (!best || hit.d < best.d)) best = { ...hit, e, edge: k < edges, line: [a, b] };
        });
      }
      if (!best) continue;
      const { d, q, e, edge, line } = best;
      const at: Point = [(e[0] + q[0]) / 2, (e[1] + q[1]) / 2];
      // A line drawn that short makes no crease: within the repair's reach, its tolerance closes it.
      const node = state.segments
        .filter((s) => s.role === "fold" && error.includes(s.id))
        .flatMap((s) => [s.a, s.b])
        .find(
          (id) => Math.hypot(requireNode(state, id).point[0] - e[0], requireNode(state, id).point[1] - e[1]) < 1e-4,
        );
      const fit = toleranceTrial(d, (t) => {
        if (!node || Number(t) < d) return false;
        const moved = requireNode(repairedPlaces(state, Number(t), lockedLayers), node).point;
        return pointSegmentDistance(moved, line[0], line[1]) < 1e-4;
      });
      return { message: `${error}：${creaseShortMessage(at, d, edge, fit, repair)}`, at };
    }
  }
  return null;
}

/**
 * The issue of a draft without a cut outline. When the roles changed after recognition (a bleed
 * box on the cut layer ignored, say), the true outline may still stand as a hole ring: the
 * outermost hole rings are then named, so the list points at what to look at.
 */
function noOutline(cutIds: string[], holes: TracedRings): DraftIssue {
  const outer = holes.rings.flatMap((ring, i) =>
    holes.rings.some((other, j) => j !== i && pointInPolygon(ring[0], [other])) ? [] : [holes.ringIds[i]],
  );
  if (outer.length === 0) return { message: NO_CUT_OUTLINE, ids: cutIds };
  return { message: OUTLINE_AS_HOLE, ids: [...cutIds, ...outer.flat()] };
}

/** Within this distance (mm) of a loose piece's edge a drawn line is one of the lines around it. */
const AROUND = 1e-4;

/** Below this area (mm²) a face is a sliver: no panel or flap is that small. */
export const SLIVER_AREA = 1;

/** Of the segments given, those running along an edge of the rings, in their order. */
function segmentsAround(state: DraftState, rings: readonly Ring[], segs: readonly DraftSegment[]): string[] {
  const lines = segs.map((seg) => {
    const pts = flattenSegment(state, seg);
    return { seg, pts, box: ringBox(pts) };
  });
  const ids = new Set<string>();
  for (const ring of rings) {
    for (let k = 0; k < ring.length; k++) {
      const a = ring[k];
      const b = ring[(k + 1) % ring.length];
      const m: Point = [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2];
      const point = { minX: m[0], minY: m[1], maxX: m[0], maxY: m[1] };
      for (const c of lines) {
        if (ids.has(c.seg.id) || !boxesMeet(c.box, point, AROUND)) continue;
        for (let j = 1; j < c.pts.length; j++) {
          if (pointSegmentDistance(m, c.pts[j - 1], c.pts[j]) < AROUND) {
            ids.add(c.seg.id);
            break;
          }
        }
      }
    }
  }
  return segs.filter((s) => ids.has(s.id)).map((s) => s.id);
}

/**
 * Faces no panel or flap could be, one issue each: smaller than SLIVER_AREA, or narrower than the
 * repair's tolerance (twice the area over the outline's length), with their area and the lines
 * around them. Runs past a crossing and stray short lines make them; a sheet never keeps one
 * without a word.
 */
function slivers(state: DraftState, d: FoldDecomposition, tolerance: number): DraftIssue[] {
  const drawn = state.segments.filter((s) => s.role !== "ignore" && s.role !== "unknown");
  const issues: DraftIssue[] = [];
  for (const piece of d.pieces) {
    const area = piece.reduce((s, ring, k) => s + (k === 0 ? 1 : -1) * Math.abs(ringArea(ring)), 0);
    let length = 0;
    for (const ring of piece) ring.forEach((p, k) => (length += Math.hypot(...sub(ring[(k + 1) % ring.length], p))));
    if (area >= SLIVER_AREA && !(length > 0 && (2 * area) / length < tolerance)) continue;
    issues.push({ message: sliverFace(area), ids: segmentsAround(state, piece, drawn) });
  }
  return issues;
}

const sub = (p: Point, q: Point): [number, number] => [p[0] - q[0], p[1] - q[1]];

/**
 * Sheets that touch a larger one only at a point, one issue each: a lobe that cut lines crossing
 * away from their ends enclose outside the board (scrap), with the place, its area and the lines
 * around it. A second carton drawn apart touches nothing.
 */
function lobes(state: DraftState, sheets: readonly Sheet[]): DraftIssue[] {
  if (sheets.length < 2) return [];
  const drawn = state.segments.filter((s) => s.role !== "ignore" && s.role !== "unknown");
  const info = sheets.map((sheet) => ({
    sheet,
    area: Math.abs(ringArea(sheet.polygon[0])),
    box: ringBox(sheet.polygon[0]),
  }));
  const issues: DraftIssue[] = [];
  for (const small of info) {
    for (const large of info) {
      if (large === small || large.area < small.area || !boxesMeet(small.box, large.box, AROUND)) continue;
      const at = small.sheet.polygon[0].find((p) =>
        large.sheet.polygon.some((ring) => nearestOnRing(p, ring).distance < AROUND),
      );
      if (!at) continue;
      issues.push({ message: scrapLobe(at, small.area), ids: segmentsAround(state, small.sheet.polygon, drawn), at });
      break;
    }
  }
  return issues;
}

/**
 * A piece of board that cut lines alone part from the rest of its sheet, one issue each: every
 * group of faces no crease joins to the largest group (by area), with its area and the draft's
 * cut, slit and hole segments that run along its edges. Forming refuses such a sheet as well.
 */
function loosePieces(state: DraftState, d: FoldDecomposition): DraftIssue[] {
  const groups = foldComponents(d);
  if (groups.length < 2) return [];
  const areaOf = (group: number[]) =>
    group.reduce(
      (sum, i) => sum + d.pieces[i].reduce((s, ring, k) => s + (k === 0 ? 1 : -1) * Math.abs(ringArea(ring)), 0),
      0,
    );
  const areas = groups.map(areaOf);
  const main = areas.indexOf(Math.max(...areas));
  const cuts = state.segments.filter((s) => s.role === "cut" || s.role === "slit" || s.role === "hole");
  const issues: DraftIssue[] = [];
  groups.forEach((group, g) => {
    if (g === main) return;
    const rings = group.flatMap((i) => d.pieces[i]);
    issues.push({ message: loosePiece(areas[g]), ids: segmentsAround(state, rings, cuts) });
  });
  return issues;
}

export interface Generation {
  issues: DraftIssue[];
  result: RecognitionResult | null;
}

/** A copy of the task as a sheet keeps it: a null handle means none, and a project stores none by leaving it out. */
function storedTask(task: IllustratorTask): IllustratorTask {
  const copy = structuredClone(task);
  for (const path of copy.paths) {
    for (const node of path.nodes as unknown as Record<string, unknown>[]) {
      if (node.in === null) delete node.in;
      if (node.out === null) delete node.out;
    }
  }
  return copy;
}

/**
 * The joints of creases drawn on with a repair line, moved onto the straight line through the
 * crease's far ends, by node id. The repair snaps a drawn end onto a corner up to its tolerance
 * away, and a tolerance moves a crease's far end as much: the crease then bends by a hair at the
 * joint and each piece dangles. A joint within the tolerance of that line is one crease with it.
 */
function straightenedJoints(state: DraftState, tolerance: number): Map<string, Point> {
  const moved = new Map<string, Point>();
  if (!(tolerance > 0)) return moved;
  const at = (id: string) => requireNode(state, id).point;
  const near = (p: Point, q: Point) => Math.hypot(p[0] - q[0], p[1] - q[1]) < MEET;
  for (const [seg, from] of continuedLines(state, (s) => s.layer === REPAIR_LAYER && s.role === "fold")) {
    if (from.role !== "fold" || !readsStraight(state, seg) || !readsStraight(state, from)) continue;
    const joint = [seg.a, seg.b].find((id) => near(at(id), at(from.a)) || near(at(id), at(from.b)));
    if (joint === undefined) continue;
    const j = at(joint);
    const g = at(joint === seg.a ? seg.b : seg.a);
    const own = near(at(from.a), j) ? from.a : from.b;
    const f = at(own === from.a ? from.b : from.a);
    const dx = g[0] - f[0];
    const dy = g[1] - f[1];
    const ll = dx * dx + dy * dy;
    const t = ((j[0] - f[0]) * dx + (j[1] - f[1]) * dy) / ll;
    const q: Point = [f[0] + t * dx, f[1] + t * dy];
    const off = Math.hypot(j[0] - q[0], j[1] - q[1]);
    if (!(t > 0 && t < 1) || off === 0 || off > tolerance) continue;
    moved.set(joint, q);
    moved.set(own, q);
  }
  return moved;
}

/** The segment's two nodes, a joint moved to its place given and then without handles. */
function nodesMoved(state: DraftState, seg: DraftSegment, moved: ReadonlyMap<string, Point>): [PathNode, PathNode] {
  const nodes = segmentNodeCopies(state, seg);
  if (!moved.has(seg.a) && !moved.has(seg.b)) return nodes;
  return nodes.map((n, k) => ({ point: copyPoint(moved.get(k === 0 ? seg.a : seg.b) ?? n.point) })) as [
    PathNode,
    PathNode,
  ];
}

/**
 * Checks the draft and, when nothing is wrong, makes its sheets: the closed cut rings less the holes
 * as outlines, folds as creases, slits and retained open cuts as internal cuts. Every finding is an
 * issue; result is null when the checks before recognition found any. Throws what recognition of
 * the built task throws. `lockedLayers` are those the repair leaves alone, for the advice on gaps;
 * `tolerance` is the repair's, within which a crease drawn on with a repair line is one with it.
 */
export function generateFromDraft(
  task: IllustratorTask,
  state: DraftState,
  lockedLayers: readonly string[] = [],
  tolerance = 0,
): Generation {
  const issues = draftSegmentChecks(state);
  const ofRole = (role: DraftRole) => state.segments.filter((s) => s.role === role);
  const idsOf = (segs: readonly DraftSegment[]) => segs.map((s) => s.id);
  const unknown = ofRole("unknown");
  if (unknown.length > 0) issues.push({ message: unassigned(unknown.length), ids: idsOf(unknown) });
  const boundary = cutBoundary(task, state);
  const holes = traceRoleRings(state, "hole");
  issues.push(...boundary.issues, ...holes.issues);
  const cutIds = idsOf(ofRole("cut"));
  const holeIds = idsOf(ofRole("hole"));
  if (boundary.rings.length === 0) issues.push(noOutline(cutIds, holes));
  // While lines stay unknown or no outline closes, each gap of the drawing says where it is: the
  // gaps recognition names, on the board it finds, so both jobs give one answer.
  if (unknown.length > 0 || boundary.rings.length === 0)
    issues.push(
      ...drawingGaps(task, state, lockedLayers, boundary.rings, tolerance > 0 ? tolerance : undefined, tolerance > 0),
    );
  let material: MultiPolygon =
    boundary.rings.length > 0
      ? union(
          boundary.rings.map((r) => [r]),
          GEOMETRY_FAILED,
        )
      : [];
  const rings = boundary.rings;
  for (let i = 0; i < rings.length; i++) {
    for (let j = i + 1; j < rings.length; j++) {
      if (pointInPolygon(rings[i][0], [rings[j]]) || pointInPolygon(rings[j][0], [rings[i]]))
        issues.push({ message: NESTED_CUT_RINGS, ids: cutIds });
    }
  }
  const materialRings = material.flatMap((poly) =>
    poly.map((ring) => ({ ring, box: ringBox(ring), simple: strictlySimple(ring) })),
  );
  const holeBoxes: RingBox[] = holes.rings.map(ringBox);
  holes.rings.forEach((hole, k) => {
    const box = holeBoxes[k];
    // A hole that reaches an edge of the material, if only at a point (the repair snaps a corner
    // near an edge onto it), would leave the sheet pinched there: it is not wholly inside.
    const apart = materialRings.every((m) => ringsApart(hole, box, m.ring, m.box));
    // A simple hole clear of every material ring with a point inside the material lies wholly inside it.
    const clearInside =
      apart &&
      strictlySimple(hole) &&
      materialRings.every((m) => m.simple) &&
      material.some((poly) => pointInPolygon(hole[0], poly));
    const outside =
      material.length === 0 || !apart || (!clearInside && difference([hole], material, GEOMETRY_FAILED).length > 0);
    if (outside || hole.some((p) => !material.some((poly) => pointInPolygon(p, poly))))
      issues.push({ message: HOLE_OUTSIDE, ids: holeIds });
    for (let e = 0; e < k; e++) {
      // Boxes apart: nothing in common.
      if (!boxesMeet(box, holeBoxes[e], 0)) continue;
      if (intersection([hole], [holes.rings[e]], GEOMETRY_FAILED).length > 0)
        issues.push({ message: HOLES_OVERLAP, ids: holeIds });
    }
  });
  if (holes.rings.length > 0 && material.length > 0)
    material = subtract(
      material,
      holes.rings.map((r) => [r]),
    );
  if (material.length > 0) {
    for (const seg of foldsOnEdge(state, ofRole("fold"), material))
      issues.push({ message: FOLD_ON_EDGE, ids: [seg.id] });
  }
  if (issues.length > 0) return { issues, result: null };

  const paths: IllustratorPath[] = [];
  const roles: [string, TaskSegmentRole][] = [];
  let n = 0;
  for (const poly of material) {
    for (const ring of poly as Polygon) {
      const id = `boundary${n++}`;
      paths.push({
        id,
        closed: true,
        name: "",
        layer: "",
        stroke: "",
        nodes: ring.map((p): PathNode => ({ point: [p[0], p[1]] })),
      });
      for (let k = 0; k < ring.length; k++) roles.push([`${id}#${k}`, "cut"]);
    }
  }
  // Each draft segment travels as a one-segment path; messages name the segment, not its key.
  const draftIds = new Map<string, string>();
  const joints = straightenedJoints(state, tolerance);
  for (const seg of state.segments) {
    if (seg.role !== "fold" && seg.role !== "slit" && !boundary.internalIds.has(seg.id)) continue;
    paths.push(openPath(seg.id, seg.role === "fold" ? nodesMoved(state, seg, joints) : segmentNodeCopies(state, seg)));
    const key = segmentKey(seg.id, 0);
    roles.push([key, seg.role === "fold" ? "fold" : "slit"]);
    draftIds.set(key, seg.id);
  }
  const decompositions = new Map<Sheet, FoldDecomposition>();
  const result = recognizeTask({ ...taskHead(task), paths, segmentRoles: recordOf(roles) }, 0.001, true, {
    segmentName: (key) => draftIds.get(key) ?? key,
    decomposed: (sheet, d) => decompositions.set(sheet, d),
    joints: tolerance,
  });
  if (boundary.internalIds.size > 0) result.warnings.push(retainedCuts(boundary.internalIds.size));
  result.errors = result.errors.map((e) => severed(e, result.sheets));
  // Issue ids are the segments whose id occurs anywhere in the error text.
  for (const error of result.errors) {
    const ids = state.segments.filter((s) => error.includes(s.id)).map((s) => s.id);
    const short = shortCrease(error, result.sheets, state, lockedLayers, tolerance > 0);
    // Lines drawn by hand are named as the editor shows them, not by their random ids.
    const message = namedForUser(state, short?.message ?? error);
    issues.push(short ? { message, ids, at: short.at } : { message, ids });
  }
  for (const sheet of result.sheets) {
    const d = decompositions.get(sheet);
    if (d) issues.push(...slivers(state, d, tolerance), ...loosePieces(state, d));
  }
  issues.push(...lobes(state, result.sheets));
  const source = {
    ...storedTask(task),
    manualDraft: {
      format: "pliantora-dieline",
      version: 1,
      original: storedTask(task),
      state: structuredClone(state),
      history: [],
      future: [],
    },
  };
  // One record serves every sheet: it travels as JSON, and the commit copies each sheet.
  for (const sheet of result.sheets) if (sheet.imported) sheet.imported.source = source;
  return { issues, result };
}
