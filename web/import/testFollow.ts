// A user who follows the editor's messages one at a time: recognise, do what the first message
// says, recognise again, and "检查并生成" once no line waits. The oracle of the import tests: it reads
// only what the editor shows (the message, its place and the lines it selects).
import { pointSegmentDistance } from "../model/geometry";
import type { Point, Sheet } from "../model/types";
import { draftFromTask, requireNode, type DraftIssue, type DraftSegment, type DraftState } from "./draft";
import {
  addRepairLine,
  bezierPoint,
  closestBezierT,
  flattenSegment,
  joinOpenEndpoints,
  splitSegment,
} from "./draftEdit";
import { dielineJobHandler, type DielineJobRequest, type DielineJobResponse } from "./job";
import type { IllustratorTask } from "./task";

type Recognized = Extract<DielineJobResponse, { classified: number }>;
type Generated = Extract<DielineJobResponse, { result: unknown; state: DraftState }>;

export interface Followed {
  /** The messages followed, in order. */
  steps: string[];
  /**
   * Why the road ended short of a sheet: lines waiting with nothing said, a message not followed,
   * or one whose following changed nothing ("no way on").
   */
  stuck: string | null;
  sheets: Sheet[];
  state: DraftState;
  warnings: string[];
  /** What the editor listed last: recognition's gaps, or the issues of "检查并生成". */
  issues: DraftIssue[];
}

const dist = (p: Point, q: Point) => Math.hypot(p[0] - q[0], p[1] - q[1]);

/**
 * The nodes where exactly one segment ends, and no other segment ends or passes: the ends a user
 * sees standing open.
 */
function openNodes(state: DraftState): string[] {
  const ends = new Map<string, number>();
  const lines = state.segments.filter((s) => s.role !== "ignore");
  for (const s of lines) for (const id of [s.a, s.b]) ends.set(id, (ends.get(id) ?? 0) + 1);
  const single = [...ends].filter(([, n]) => n === 1).map(([id]) => id);
  return single.filter((id) => {
    const p = requireNode(state, id).point;
    if ([...ends.keys()].some((o) => o !== id && dist(requireNode(state, o).point, p) < 1e-4)) return false;
    return !lines.some((s) => {
      if (s.a === id || s.b === id) return false;
      const pts = flattenSegment(state, s);
      return pts.some((q, k) => k > 0 && pointSegmentDistance(p, pts[k - 1], q) < 1e-4);
    });
  });
}

/** The open end of the issue's lines nearest its place: where the user starts the line tool. */
function endNear(state: DraftState, issue: DraftIssue, except?: string): string | null {
  const at = issue.at as Point;
  const named = new Set(issue.ids);
  let best: string | null = null;
  for (const id of openNodes(state)) {
    if (id === except) continue;
    if (!state.segments.some((s) => named.has(s.id) && (s.a === id || s.b === id))) continue;
    if (!best || dist(requireNode(state, id).point, at) < dist(requireNode(state, best).point, at)) best = id;
  }
  return best;
}

/** The place of the node standing at p, as the editor's snapping finds it, if any. */
function nodeAt(state: DraftState, p: Point): Point | undefined {
  return Object.values(state.nodes).find((n) => dist(n.point, p) < 1e-6)?.point;
}

/** The open ends nearest the place, nearest first. */
function endsNearest(state: DraftState, at: Point): string[] {
  const place = (id: string) => dist(requireNode(state, id).point, at);
  return openNodes(state).sort((x, y) => place(x) - place(y));
}

/** The point of the segment's polyline nearest p. */
function nearestOn(state: DraftState, seg: DraftSegment, p: Point): Point {
  const pts = flattenSegment(state, seg);
  let best = pts[0];
  for (let k = 1; k < pts.length; k++) {
    const [a, b] = [pts[k - 1], pts[k]];
    const d: Point = [b[0] - a[0], b[1] - a[1]];
    const l2 = d[0] * d[0] + d[1] * d[1];
    const t = l2 > 0 ? Math.max(0, Math.min(1, ((p[0] - a[0]) * d[0] + (p[1] - a[1]) * d[1]) / l2)) : 0;
    const q: Point = [a[0] + t * d[0], a[1] + t * d[1]];
    if (dist(q, p) < dist(best, p)) best = q;
  }
  return best;
}

/** The line through a node's segment, pointing out of the node: the way the line goes on. */
function onward(state: DraftState, end: string): Point | null {
  const seg = state.segments.find((s) => s.role !== "ignore" && (s.a === end || s.b === end));
  if (!seg) return null;
  const pts = flattenSegment(state, seg);
  const [p, q] = seg.a === end ? [pts[0], pts[1]] : [pts[pts.length - 1], pts[pts.length - 2]];
  const l = dist(p, q);
  return l > 0 ? [(p[0] - q[0]) / l, (p[1] - q[1]) / l] : null;
}

/**
 * The careful user's "补直线": to the corner, both lines drawn on until they meet; else from the
 * open end nearest the place to the nearest point of the other line named (or of the nearest
 * line), as the line tool draws it.
 */
function drawOn(state: DraftState, issue: DraftIssue): boolean {
  const at = issue.at as Point;
  if (issue.message.includes("延长到两线相交的拐角")) {
    const [e1, e2] = endsNearest(state, at);
    const [d1, d2] = [e1 && onward(state, e1), e2 && onward(state, e2)];
    if (!d1 || !d2) return false;
    const [p, q] = [requireNode(state, e1).point, requireNode(state, e2).point];
    const cross = d1[0] * d2[1] - d1[1] * d2[0];
    if (Math.abs(cross) < 1e-9) return false;
    const s = ((q[0] - p[0]) * d2[1] - (q[1] - p[1]) * d2[0]) / cross;
    const corner: Point = [p[0] + s * d1[0], p[1] + s * d1[1]];
    for (const e of [p, q]) if (dist(e, corner) > 1e-6) addRepairLine(state, e, corner);
    return true;
  }
  const [end] = endsNearest(state, at);
  if (!end) return false;
  const e = requireNode(state, end).point;
  const others = state.segments.filter((s) => s.role !== "ignore" && s.a !== end && s.b !== end);
  const named = others.filter((s) => issue.ids.includes(s.id));
  let best: Point | null = null;
  for (const s of named.length > 0 ? named : others) {
    const q = nearestOn(state, s, e);
    if (!best || dist(q, e) < dist(best, e)) best = q;
  }
  if (!best || dist(best, e) < 1e-6) return false;
  addRepairLine(state, e, best);
  return true;
}

/** Does what one message says; false when it says nothing a user could do. */
function follow(state: DraftState, issue: DraftIssue, setTolerance: (t: number) => void, careful: boolean): boolean {
  const m = issue.message;
  const tolerance = /容差设为不小于 ([0-9.]+) mm/.exec(m);
  if (tolerance) {
    setTolerance(Number(tolerance[1]));
    return true;
  }
  if (careful && issue.at && m.includes("“连接端点”")) {
    const [first, second] = endsNearest(state, issue.at);
    if (!first || !second) return false;
    joinOpenEndpoints(state, first, second);
    return true;
  }
  if (careful && issue.at && m.includes("“补直线”")) return drawOn(state, issue);
  if (careful && m.includes("由所列线段围成")) {
    for (const s of state.segments)
      if (issue.ids.includes(s.id)) Object.assign(s, { role: "ignore", assignment: "manual", reason: "人工指定" });
    return issue.ids.length > 0;
  }
  if (m.includes("“连接端点”") && issue.at) {
    const first = endNear(state, issue);
    const second = first && endNear(state, issue, first);
    if (!first || !second) return false;
    joinOpenEndpoints(state, first, second);
    return true;
  }
  if (m.includes("“补直线”") && issue.at) {
    // From the open end through the place named to as far again: the line the message asks for,
    // drawn as the line tool draws it, between two new nodes where it snapped.
    const end = endNear(state, issue);
    if (!end) return false;
    const e = requireNode(state, end).point;
    const q: Point = [2 * issue.at[0] - e[0], 2 * issue.at[1] - e[1]];
    addRepairLine(state, e, nodeAt(state, q) ?? q);
    return true;
  }
  if (m.includes("越过交线") && issue.at) {
    // Both lines cut at the crossing (unless they are cut there already), then the pieces running
    // on from it to an open end ignored.
    const x = issue.at;
    const run = Number(/越过交线 ([0-9.]+) mm/.exec(m)?.[1] ?? 0);
    for (const id of m.includes("“剪断”") ? issue.ids : []) {
      const seg = state.segments.find(
        (s) =>
          (s.id === id || s.id.startsWith(`${id}/`)) &&
          dist(bezierPoint(state, s, closestBezierT(state, s, x)), x) < 1e-4,
      );
      const t = seg ? closestBezierT(state, seg, x) : 0;
      if (seg && t > 0.00001 && t < 0.99999) splitSegment(state, seg.id, t);
    }
    // The pieces sticking out: from the crossing to an open end, as long as the message says.
    const open = new Set(openNodes(state));
    const tails = state.segments.filter(
      (s) =>
        issue.ids.some((id) => s.id === id || s.id.startsWith(`${id}/`)) &&
        (open.has(s.a) || open.has(s.b)) &&
        [s.a, s.b].some((n) => dist(requireNode(state, n).point, x) < 1e-4) &&
        dist(requireNode(state, s.a).point, requireNode(state, s.b).point) <= run + 0.001,
    );
    for (const tail of tails) Object.assign(tail, { role: "ignore", assignment: "manual", reason: "人工指定" });
    return tails.length > 0;
  }
  if (m.includes("可设为忽略") || m.includes("忽略该部分")) {
    for (const s of state.segments)
      if (issue.ids.includes(s.id)) Object.assign(s, { role: "ignore", assignment: "manual", reason: "人工指定" });
    return issue.ids.length > 0;
  }
  return false;
}

/**
 * Opens the task in the editor (a recognition with the repair on) and follows the first message
 * each time: the gaps recognition lists, then the issues of "检查并生成", until the sheets come
 * without an issue, a message cannot be followed, or lines wait with nothing said. `watch` sees
 * every job asked and its answer. The `careful` user joins and draws on as a careful hand would:
 * the two open ends nearest the place, a line on to the nearest point of the other line, both
 * lines on to their corner, a sliver's lines ignored, and the largest tolerance asked for kept.
 */
export function followMessages(
  task: IllustratorTask,
  maxSteps = 40,
  start?: DraftState,
  watch?: (request: DielineJobRequest, answer: DielineJobResponse) => void,
  careful = false,
): Followed {
  let state = start ?? draftFromTask(task);
  let tolerance = 0.001;
  const steps: string[] = [];
  // The careful user keeps the largest tolerance asked for, up to what the editor takes.
  const setTolerance = (t: number) => (tolerance = careful ? Math.min(0.05, Math.max(tolerance, t)) : t);
  let issues: DraftIssue[] = [];
  const done = (stuck: string | null, g?: Generated): Followed => ({
    steps,
    stuck,
    sheets: g?.result?.sheets ?? [],
    state,
    warnings: g?.result?.warnings ?? [],
    issues: g?.issues ?? issues,
  });
  for (let step = 0; step <= maxSteps; step++) {
    const job = (mode: string) => {
      const request: DielineJobRequest = { revision: 1, task, state, mode, repair: true, tolerance };
      const answer = dielineJobHandler(request);
      watch?.(request, answer);
      return answer as Recognized & Generated;
    };
    const r = job("recognize") as Recognized;
    if ("error" in r) return done(`recognition failed: ${String((r as { error: string }).error)}`);
    state = structuredClone(r.state);
    issues = r.gaps ?? [];
    const gap = r.gaps?.[0];
    if (gap) {
      // The same message again: following it did not close the place.
      if (steps[steps.length - 1] === gap.message) return done(`no way on: ${gap.message}`);
      steps.push(gap.message);
      if (!follow(state, gap, setTolerance, careful)) return done(`not followed: ${gap.message}`);
      continue;
    }
    const g = job("generate") as Generated;
    state = structuredClone(g.state);
    if (g.issues.length === 0 && (g.result?.sheets.length ?? 0) > 0) return done(null, g);
    if (r.unknown > 0)
      return done(`${r.unknown} lines wait with nothing said: ${g.issues.map((i) => i.message).join(" | ")}`, g);
    const issue = g.issues[0];
    steps.push(issue.message);
    if (!follow(state, issue, setTolerance, careful)) return done(`not followed: ${issue.message}`, g);
  }
  return done("too many steps");
}
