// Roles for undecided draft segments: keywords first, then what recognition of the whole drawing says.
import { boxesMeet, ringBox } from "../model/clip";
import { foldDecomposition } from "../model/fold";
import { creaseHinges } from "../model/hinges";
import { nearestOnRing } from "../model/geometry";
import type { PathNode, Point, Polygon } from "../model/types";
import {
  KEYWORD_REASON,
  REPAIR_LAYER,
  cloneDraft,
  isHeld,
  requireNode,
  type DraftRole,
  type DraftSegment,
  type DraftState,
} from "./draft";
import { closeCrossings, continuedLines, joinDistance, MAX_GAP, OVERCUT_REASON, OVERCUT_RUN } from "./crossings";
import { cutLobes } from "./lobes";
import { planarGraph, type PlanarGraph } from "./noding";
import { flattenSegment, graphLines, segmentNodeCopies } from "./draftEdit";
import { isStraightSegment } from "./repair";
import { keywordRole, pathsById } from "./keywords";
import { recognizeTask, type RecognizedLine } from "./recognize";
import { recordOf, taskHead, type IllustratorPath, type IllustratorTask, type TaskSegmentRole } from "./task";

export const TOO_MANY_SEGMENTS = "自动识别最多支持 5000 条原始线段，请分批读取";
/** Segments one classification takes. */
export const MAX_CLASSIFIED_SEGMENTS = 5000;
export const FOLD_REASON = "几何网络中分隔两侧纸面的直线";
export const CUT_REASON = "闭合材料外边界";
export const HOLE_REASON = "闭合内部轮廓，预判为孔，请核对";
export const UNKNOWN_REASON = "几何关系不足或同一线段用途冲突，请手动指定";
export const CONTINUED_REASON = "补线沿用所接续线段的用途";
export const NODE_PIECE_REASON = "长度为零的线段属于其端点处的节点，按忽略处理";

const REASONS: Record<"fold" | "cut" | "hole", string> = { fold: FOLD_REASON, cut: CUT_REASON, hole: HOLE_REASON };
const NEAR = 1e-4;
/** The tolerance classification runs recognition with (mm). */
const RECOGNITION = 0.001;

export interface Classification {
  state: DraftState;
  classified: number;
  unknown: number;
  /** The polygons of the sheets recognition found (none when no closed outline was found). */
  material: Polygon[];
}

/** The recognition role of a draft role: unknown → auto, hole → cut, the rest as they are. */
export function recognitionRole(role: DraftRole): TaskSegmentRole {
  return role === "unknown" ? "auto" : role === "hole" ? "cut" : role;
}

/** An open two-anchor path of a synthetic task. */
export function openPath(id: string, nodes: [PathNode, PathNode]): IllustratorPath {
  return { id, closed: false, name: "", layer: "", stroke: "", nodes };
}

const mid = (a: Point, b: Point): Point => [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2];

/**
 * Classifies a copy of the draft (at most 5,000 segments, else "自动识别最多支持 5000 条原始线段，请分批读取"):
 * keyword and geometry roles outside locked layers are cleared and decided again, held segments keep
 * theirs and steer the recognition. Returns the copy, the segments given a role in this run and the
 * segments still "unknown" (held ones included). Throws what recognition throws.
 */
/**
 * The runs past among the segments `segs` of the drawing's graph built over them: a straight line that is one dangling edge,
 * no longer than an overcut runs, going on straight from an edge beyond a node where another edge
 * goes on too (an X corner its lines are cut at already; a crease poking through the outline). A
 * short slit from the middle of an edge turns there, and stays; an end with another line's loose end
 * within a gap's width (one that is no run past itself, as the next X corner's tail is), or a node
 * nearer than the run is long, is a gap to close, not a run past.
 * With them, the segments the graph holds within a node where other lines end: a piece shorter than
 * t belongs to that node, and the lines it joins end there.
 */
function runsPast(
  state: DraftState,
  segs: readonly DraftSegment[],
  graph: PlanarGraph,
): { runs: DraftSegment[]; inNode: DraftSegment[] } {
  const at = graph.nodes.map((): number[] => []);
  graph.edges.forEach((e, k) => {
    at[e.a].push(k);
    if (e.b !== e.a) at[e.b].push(k);
  });
  // Dangling ends, with the node their edge hangs from and that edge.
  const hangs = new Map<number, [number, number]>();
  graph.edges.forEach((e, k) => {
    if (graph.degree[e.a] === 1) hangs.set(e.a, [e.b, k]);
    if (graph.degree[e.b] === 1) hangs.set(e.b, [e.a, k]);
  });
  // Each line's drawn segment, and the drawn segments it holds (those the repair merged into it).
  const rootOf = (id: string) => id.slice(0, id.indexOf("/") < 0 ? id.length : id.indexOf("/"));
  const drawnAs = segs.map((seg) => rootOf(seg.id));
  const roots = segs.map((seg, i) => new Set([drawnAs[i], ...(seg.sourceIds ?? []).map(rootOf)]));
  const byRoot = new Map<string, number[]>();
  roots.forEach((set, i) => {
    for (const r of set) {
      const list = byRoot.get(r);
      if (list) list.push(i);
      else byRoot.set(r, [i]);
    }
  });
  /** The end, farthest from p, of the straight drawn segments `own` as their pieces stand now. */
  const farEnd = (own: readonly string[], p: Point): Point | null => {
    let best: Point | null = null;
    let bestD = 0;
    for (const root of own)
      for (const i of byRoot.get(root) ?? []) {
        if (!isStraightSegment(state, segs[i])) return null;
        for (const id of [segs[i].a, segs[i].b]) {
          const q = requireNode(state, id).point;
          const d = Math.hypot(q[0] - p[0], q[1] - p[1]);
          if (d > bestD) [best, bestD] = [q, d];
        }
      }
    return best;
  };
  /** The place a straight edge leaves node n towards. */
  const away = (k: number, n: number): Point =>
    graph.nodes[graph.edges[k].a === n ? graph.edges[k].b : graph.edges[k].a];
  /**
   * Whether edge k, straight and no longer than an overcut runs, goes on from node `on` to `free`
   * straight from an edge beyond `on` where other edges meet too: the shape of a run past.
   */
  const runsOn = (k: number, free: number, on: number) => {
    const e = graph.edges[k];
    if (e.length > OVERCUT_RUN || e.a === e.b || graph.degree[on] < 3) return false;
    if (!e.stretches.every((x) => isStraightSegment(state, segs[x.line]))) return false;
    const o = graph.nodes[on];
    const f = graph.nodes[free];
    const u: Point = [f[0] - o[0], f[1] - o[1]];
    const lu = Math.hypot(u[0], u[1]);
    const onward = (q: Point) => {
      const w: Point = [q[0] - o[0], q[1] - o[1]];
      const lw = Math.hypot(w[0], w[1]);
      return lw > 0 && (u[0] * w[0] + u[1] * w[1]) / (lu * lw) < -ONWARD_COSINE;
    };
    if (at[on].some((j) => j !== k && onward(away(j, on)))) return true;
    // The line the run is a piece of, as drawn: cut where it crosses another, then turned a hair by
    // a junction beyond the cut, it still goes on from the run to its far end.
    const own = e.stretches.map((x) => drawnAs[x.line]);
    const goesOn = at[on].some(
      (j) => j !== k && graph.edges[j].stretches.some((x) => own.some((root) => roots[x.line].has(root))),
    );
    const far = goesOn ? farEnd(own, o) : null;
    return far !== null && onward(far);
  };
  /**
   * Whether the free end is a gap's: another dangling end not hanging from the same node lies
   * within a gap's width (unless that end is a run past itself, which closes nothing), any node
   * beyond the edges at `on` lies nearer than the run is long, or `on` is a corner of a face whose
   * sides are all shorter than the run.
   */
  const gapAt = (free: number, on: number, run: number) => {
    const p = graph.nodes[free];
    const beside = new Set(at[on].flatMap((k) => [graph.edges[k].a, graph.edges[k].b]));
    // Two nodes beside it joined by an edge, all three edges shorter than the run: lines meeting
    // in a knot the tolerance did not tie (a corner missed by a hair), not at one corner.
    const other = (k: number, n: number) => (graph.edges[k].a === n ? graph.edges[k].b : graph.edges[k].a);
    const near = new Set(at[on].flatMap((k) => (graph.edges[k].length < run ? [other(k, on)] : [])));
    near.delete(free);
    near.delete(on);
    for (const n of near) if (at[n].some((k) => graph.edges[k].length < run && near.has(other(k, n)))) return true;
    return graph.nodes.some((q, n) => {
      if (n === free || n === on) return false;
      const d = Math.hypot(q[0] - p[0], q[1] - p[1]);
      const hang = hangs.get(n);
      if (hang && hang[0] !== on && d <= MAX_GAP && !runsOn(hang[1], n, hang[0])) return true;
      return !beside.has(n) && d < run;
    });
  };
  // The paths each line was drawn as: its own, and those of the pieces the repair merged into it
  // (a line drawn in collinear pieces, each its own path).
  const paths = segs.map(
    (seg) => new Set([seg.pathId, ...(seg.sourceIds ?? []).map((id) => id.slice(0, Math.max(0, id.lastIndexOf("#"))))]),
  );
  /** Whether no edge at node n but e carries a line drawn as a path of line i. */
  const stopsAt = (i: number, n: number, e: number) =>
    at[n].every((k) => k === e || graph.edges[k].stretches.every((x) => !paths[x.line].has(segs[i].pathId)));
  /**
   * Whether line i ends loose at node n: nothing else meets it there, or it is drawn over another
   * line that goes on through n where its own path does not (a run past along a crease), and of
   * the lines drawn there only it stops.
   */
  const loose = (i: number, n: number): boolean => {
    if (graph.degree[n] === 1) return true;
    const own = graph.lineEdges[i];
    if (graph.degree[n] !== 2 || own.length !== 1) return false;
    const over = graph.edges[own[0]].stretches.filter((x) => x.line !== i).map((x) => x.line);
    return over.length > 0 && stopsAt(i, n, own[0]) && over.every((j) => !stopsAt(j, n, own[0]));
  };
  const inNode = segs.filter((_, i) => graph.lineEdges[i].length === 0 && graph.degree[graph.lineEnds[i][0]] > 0);
  const runs = segs.filter((seg, i) => {
    const own = graph.lineEdges[i];
    if (own.length !== 1 || !isStraightSegment(state, seg)) return false;
    const e = graph.edges[own[0]];
    if (e.length > OVERCUT_RUN || e.a === e.b) return false;
    const [free, on] = loose(i, e.a) ? [e.a, e.b] : [e.b, e.a];
    return loose(i, free) && runsOn(own[0], free, on) && !gapAt(free, on, e.length);
  });
  return { runs, inNode };
}

/** A run past goes on from its line within about a degree. */
const ONWARD_COSINE = 0.9998;

export function classifyDraft(
  task: IllustratorTask,
  state: DraftState,
  lockedLayers: readonly string[] = [],
  tolerance?: number,
): Classification {
  if (state.segments.length > MAX_CLASSIFIED_SEGMENTS) throw new Error(TOO_MANY_SEGMENTS);
  return classifyOwnDraft(task, cloneDraft(state), lockedLayers, tolerance);
}

/**
 * `classifyDraft` on a draft the caller owns and gives up: it is classified where it lies, no copy
 * made. `tolerance` is the gap repair's, when it ran on the draft: within it points are one.
 */
export function classifyOwnDraft(
  task: IllustratorTask,
  copy: DraftState,
  lockedLayers: readonly string[] = [],
  tolerance?: number,
): Classification {
  if (copy.segments.length > MAX_CLASSIFIED_SEGMENTS) throw new Error(TOO_MANY_SEGMENTS);
  const locked = new Set(lockedLayers);
  for (const seg of copy.segments) {
    if (!locked.has(seg.layer) && (seg.assignment === "geometry" || seg.assignment === "metadata")) {
      seg.role = "unknown";
      delete seg.assignment;
    }
  }
  // Lines that cross within a short run of their free ends are cut there, as by hand with 剪断; the
  // runs past are overcuts, whatever their names say. Each cut adds a piece to the recognition
  // below, which takes fewer than 5,000.
  let pieces = 0;
  for (const seg of copy.segments) pieces += isStraightSegment(copy, seg) ? 1 : flattenSegment(copy, seg).length - 1;
  const tails = closeCrossings(
    copy,
    lockedLayers,
    MAX_CLASSIFIED_SEGMENTS - 1 - pieces,
    (seg) => !isHeld(seg, locked),
    joinDistance(tolerance),
  );
  const open = copy.segments.filter((seg) => seg.role !== "ignore" && !isHeld(seg, locked) && !tails.has(seg));
  const t = tolerance ?? RECOGNITION;
  const polys = graphLines(copy, open, t);
  const graph = planarGraph(polys, t);
  const { runs, inNode } = runsPast(copy, open, graph);
  for (const seg of runs) tails.add(seg);
  const pieceOfNode = new Set(inNode);
  for (const seg of tails) Object.assign(seg, { role: "ignore", assignment: "geometry", reason: OVERCUT_REASON });
  // Loops hanging outside the outline from a crossing are scrap, as the runs past are.
  for (const seg of cutLobes(copy, open, polys, graph, t)) {
    Object.assign(seg, { role: "ignore", assignment: "geometry", reason: OVERCUT_REASON });
    tails.add(seg);
  }
  const held = copy.segments.map((seg) => isHeld(seg, locked) || tails.has(seg));
  const names = pathsById(task);
  const paths: IllustratorPath[] = [];
  const roles: [string, TaskSegmentRole][] = [];
  copy.segments.forEach((seg, c) => {
    if (!held[c]) {
      const role = keywordRole(task, seg, names);
      if (role) {
        seg.role = role;
        seg.assignment = "metadata";
        seg.reason = KEYWORD_REASON;
      }
    }
    paths.push(openPath(`r${c}`, segmentNodeCopies(copy, seg)));
    roles.push([`r${c}#0`, recognitionRole(seg.role)]);
  });
  // Pieces the graph holds within one node, drawn over each other between the same two ends, are
  // one piece of that node: where one of them keeps the outline closed (a cut or a hole), the others
  // are that node's whatever their layers say, so a crease's layer makes no fold of no length there.
  const edgeOf = (seg: DraftSegment) => {
    const [p, q] = [seg.a, seg.b].map((id) => copy.nodes[id].point.join(","));
    return p < q ? `${p} ${q}` : `${q} ${p}`;
  };
  const outlineInNode = new Set(inNode.filter((seg) => seg.role === "cut" || seg.role === "hole").map(edgeOf));
  copy.segments.forEach((seg, c) => {
    if (held[c] || !pieceOfNode.has(seg) || seg.role === "cut" || seg.role === "hole") return;
    if (!outlineInNode.has(edgeOf(seg))) return;
    Object.assign(seg, { role: "ignore", assignment: "geometry", reason: NODE_PIECE_REASON });
    roles[c][1] = "ignore";
    tails.add(seg);
    held[c] = true;
  });
  // Recognition's own decomposition of each sheet tells the joining creases (the pieces of a notched
  // fold among them); a sheet it did not decompose (too many creases) is decomposed here.
  const decomposed = new Map<unknown, ReadonlySet<unknown>>();
  const joints = Math.max(RECOGNITION, tolerance ?? 0);
  const result = recognizeTask({ ...taskHead(task), paths, segmentRoles: recordOf(roles) }, RECOGNITION, false, {
    linked: (sheet, creases) => decomposed.set(sheet, creases),
    withoutHistory: true,
    joints,
  });

  const joining: [Point, Point][] = [];
  for (const sheet of result.sheets) {
    let linked = decomposed.get(sheet);
    if (!linked) {
      try {
        const { hingeOf } = creaseHinges(sheet, foldDecomposition(sheet));
        linked = new Set(sheet.creases.filter((_, i) => hingeOf[i] >= 0));
      } catch {
        // A sheet that cannot be decomposed offers no joining creases.
        linked = new Set();
      }
    }
    for (const c of sheet.creases) if (linked.has(c)) joining.push([c.a, c.b]);
  }
  const holeRings = result.sheets.flatMap((s) => s.polygon.slice(1)).map((ring) => ({ ring, box: ringBox(ring) }));
  const nearHole = (m: Point) =>
    holeRings.some(
      ({ ring, box }) =>
        boxesMeet(box, { minX: m[0], minY: m[1], maxX: m[0], maxY: m[1] }, NEAR) &&
        nearestOnRing(m, ring).distance < NEAR,
    );
  // Pieces of a crease drawn a hair off one line are joined within the recognition tolerance.
  const onJoining = (line: RecognizedLine) => {
    const m = mid(line.a, line.b);
    return joining.some((c) => [line.a, line.b, m].every((p) => nearestOnRing(p, c).distance < joints));
  };
  const byPath = new Map<string, RecognizedLine[]>();
  for (const line of result.lines) {
    const list = byPath.get(line.segmentId);
    if (list) list.push(line);
    else byPath.set(line.segmentId, [line]);
  }

  let classified = 0;
  copy.segments.forEach((seg, c) => {
    if (tails.has(seg)) classified++;
    if (held[c]) return;
    if (seg.assignment === "metadata") {
      classified++;
      return;
    }
    const lines = byPath.get(`r${c}#0`) ?? [];
    // A piece too short for recognition to see, in a node where other lines end, is that node's (one
    // standing alone stays undecided).
    if (lines.length === 0 && pieceOfNode.has(seg)) {
      Object.assign(seg, { role: "ignore", assignment: "geometry", reason: NODE_PIECE_REASON });
      classified++;
      return;
    }
    const votes = lines.map((line): DraftRole => {
      if (line.resolved === "fold" && !line.curved && onJoining(line)) return "fold";
      if (line.resolved === "cut" && line.onBoundary) {
        const m = mid(line.a, line.b);
        return nearHole(m) ? "hole" : "cut";
      }
      return "unknown";
    });
    const role = votes.length > 0 && votes.every((v) => v === votes[0]) ? votes[0] : "unknown";
    seg.role = role;
    if (role === "unknown") {
      delete seg.assignment;
      seg.reason = UNKNOWN_REASON;
    } else {
      seg.assignment = "geometry";
      seg.reason = REASONS[role as "fold" | "cut" | "hole"];
      classified++;
    }
  });
  // A line drawn by hand to close a gap takes the role of the line it runs on from: a crease drawn
  // on to the edge folds with it, an edge drawn on to the corner cuts.
  for (const [seg, from] of continuedLines(
    copy,
    (s) => s.layer === REPAIR_LAYER && !isHeld(s, locked) && !tails.has(s),
  )) {
    if (from.role !== "fold" && from.role !== "cut") continue;
    if (seg.role !== from.role && seg.assignment !== "geometry") classified++;
    seg.role = from.role;
    seg.assignment = "geometry";
    seg.reason = CONTINUED_REASON;
  }
  const unknown = copy.segments.filter((s) => s.role === "unknown").length;
  return { state: copy, classified, unknown, material: result.sheets.map((s) => s.polygon) };
}
