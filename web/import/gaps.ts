// Where a drawing's outline stays open: each open line end and the line, line end or junction it
// stops short of, with the way out that closes it. The drawing's index is `GapDrawing`, what one
// end stops short of `EndSearch`; here the gaps are ranked and worded.
import { nearestOnRing, pointSegmentDistance } from "../model/geometry";
import { pathBounds } from "../model/path";
import type { Point, Polygon, Ring } from "../model/types";
import { CELL, PieceIndex } from "./cellGrid";
import { classifyDraft, openPath, recognitionRole, type Classification } from "./classify";
import { crossing, MEET, ONWARD, OVERCUT_RUN } from "./crossings";
import { putNode, requireNode, type DraftIssue, type DraftSegment, type DraftState } from "./draft";
import { bezierPoint, flattenSegment, segmentNodeCopies, segmentNodes } from "./draftEdit";
import { MAX_REPAIR_TOLERANCE } from "./draftFile";
import { dist, GapDrawing, type GapOptions, type Piece } from "./gapDrawing";
import { EndSearch, type Gap } from "./gapEnds";
import {
  gapMessage,
  moreGaps,
  moreUnassigned,
  runPastMessage,
  shortOfEdgeMessage,
  toleranceTrial,
  unassignedMessage,
  type GapWay,
} from "./gapWording";
import { NEAR_END, readsStraight, repairedPlaces } from "./repair";
import { recognizeTask, type RecognitionResult } from "./recognize";
import { recordOf, type IllustratorTask, type TaskSegmentRole } from "./task";

export type { GapOptions } from "./gapDrawing";

/** Gaps listed one by one; the others are counted in one more line. */
export const LISTED_GAPS = 5;

/**
 * The gaps of the drawing, one issue each, those of the largest connected drawing (the board's
 * outline) first, its own outline's before those inside it, then the narrowest; past the first
 * few, one line counts the rest. A gap is an open end (one that meets no other end and lies on no
 * other line, as recognition joins them) and the nearest line, line end or junction within 5 mm
 * that a straight line reaches from it without crossing another line (a run past a crossing may be
 * crossed). Not a gap: a tail or a hook (the nearest place lies ahead of the end on a line its own
 * line already meets; one behind the end, a jog, is passed over), a crease tip poking through a
 * gap between two other ends, and a short stroke that crossed another (hatching). A line of the
 * drawing running on past a crossing without an end on its way on is named as a run past, with the
 * cut to make. An end inside the material found so far of a line without a role is named with the
 * line straight ahead of it (a crease drawn short, or a slit), or with the other open end of its
 * own chain (a hole drawn as arcs). Ignored segments take no part, nor do unassigned lines of a
 * layer whose name states no role while another layer's name states cut lines (dimensions,
 * artwork), unless they meet the others. The width is the distance the repair measures; a
 * tolerance is advised only when the repair at it joins the two, checked on the lines around the
 * gap; otherwise the editor's tools.
 */
export function outlineGaps(
  state: DraftState,
  material: readonly Polygon[] = [],
  options: GapOptions = {},
): DraftIssue[] {
  const drawing = new GapDrawing(state, material, options);
  if (drawing.segs.length === 0 || (drawing.open.length === 0 && drawing.within.length === 0)) return [];
  const search = new EndSearch(drawing);
  const gaps: Gap[] = [];
  for (const i of drawing.open) {
    const g = search.openEnd(i);
    if (g) gaps.push(g);
  }
  // Ends inside the board: a ring its chain nearly closes (a hole drawn as arcs), else an edge ahead.
  const short: Gap[] = [];
  for (const i of drawing.within) {
    const g = search.insideEnd(i);
    if (g) (g.short ? short : gaps).push(g);
  }
  ranked(drawing, gaps, short);
  return worded(drawing, gaps, options);
}

/**
 * The gaps in the order they are named: those of the largest connected drawing first, its own
 * outline's before those inside it (see `outlineFirst`), the narrowest first; then the ends inside
 * the board, narrowest first; and before all, the board's hairline gaps, narrowest first.
 */
function ranked(drawing: GapDrawing, gaps: Gap[], short: Gap[]): void {
  const { ends } = drawing;
  gaps.sort((x, y) => y.rank - x.rank || x.target.d - y.target.d || x.end - y.end);
  // Weighed together: the gaps whose two sides both belong to the drawing of the board.
  const board = gaps.length > 0 ? drawing.root(ends[gaps[0].end].seg) : -1;
  outlineFirst(
    drawing.state,
    drawing.segs,
    gaps,
    (g) => [ends[g.end].point, g.target.q],
    (g) =>
      !g.runPast &&
      !g.missed &&
      drawing.root(ends[g.end].seg) === board &&
      g.segs.every((o) => drawing.root(o) === board),
  );
  short.sort((x, y) => x.target.d - y.target.d || x.end - y.end);
  gaps.push(...short);
  // The board's hairline gaps first, narrowest first, on its outline or inside it: the tolerance
  // that closes them makes the drawing what it was meant to be before any line is drawn by hand
  // (a corner a rounded coordinate missed decides nothing then).
  const top = gaps.length > 0 ? gaps[0].rank : 0;
  const hairline = (g: Gap) => g.rank >= top && g.target.d <= MAX_REPAIR_TOLERANCE;
  const first = gaps.filter(hairline);
  if (first.length > 0 && first.length < gaps.length) {
    first.sort((x, y) => x.target.d - y.target.d || x.end - y.end);
    gaps.splice(0, gaps.length, ...first, ...gaps.filter((g) => !hairline(g)));
  }
}

/**
 * The first gaps as issues, with their places and ways out, the rest counted. A tolerance is named
 * only where the repair at it joins the gap's two sides (see `toleranceTrial`). The repair runs on
 * the lines around the gap alone: a node moves only onto what lies within the tolerance of it, so
 * lines farther than many steps of it away change nothing there, and a gap in a drawing of
 * thousands of lines costs no more than one in a small one.
 */
function worded(drawing: GapDrawing, gaps: readonly Gap[], options: GapOptions): DraftIssue[] {
  const { state, segs, ends, endsAt } = drawing;
  const locked = options.lockedLayers ?? [];
  const repair = options.repair ?? true;
  /** The repair at tolerance t of the lines around the place from p to q alone. */
  const repairedAround = (p: Point, q: Point, d: number, t: string): DraftState => {
    const reach = d + LOCAL_STEPS * Number(t);
    const x0 = Math.min(p[0], q[0]) - reach;
    const x1 = Math.max(p[0], q[0]) + reach;
    const y0 = Math.min(p[1], q[1]) - reach;
    const y1 = Math.max(p[1], q[1]) + reach;
    const local: DraftState = { nodes: {}, segments: [] };
    for (const seg of state.segments) {
      const b = pathBounds(segmentNodes(state, seg));
      if (b.x > x1 || b.x + b.w < x0 || b.y > y1 || b.y + b.h < y0) continue;
      local.segments.push(seg);
      for (const id of [seg.a, seg.b]) putNode(local, requireNode(state, id));
    }
    return repairedPlaces(local, Number(t), locked);
  };
  /**
   * Whether a line of the state whose id is `id`, or one of its pieces, ends at p or passes within
   * MEET of it no nearer its ends than a hair: a point a hair from a piece's end is short of that
   * end, as the repair splits no line there (see `NEAR_END`).
   */
  const onPieceOf = (moved: DraftState, id: string, p: Point): boolean =>
    moved.segments.some((seg) => {
      if (seg.id !== id && !seg.id.startsWith(`${id}/`)) return false;
      const pts = flattenSegment(moved, seg);
      const ends = [dist(pts[0], p), dist(pts[pts.length - 1], p)];
      if (ends.some((d) => d < MEET)) return true;
      if (ends.some((d) => d < NEAR_END)) return false;
      for (let k = 1; k < pts.length; k++) if (pointSegmentDistance(p, pts[k - 1], pts[k]) < MEET) return true;
      return false;
    });
  /**
   * Whether tolerance t joins the corner a line misses to that line: within it of the line, the
   * line is cut there as it passes over the corner (see `closeCrossings`), unless it lies on a
   * locked layer; or the repair at it brings the ends at the corner onto the line.
   */
  const joinsCorner = (g: Gap, t: string): boolean => {
    if (Number(t) >= g.target.d && !locked.includes(segs[ends[g.end].seg].layer)) return true;
    const corner = g.target.q;
    const moved = repairedAround(corner, corner, g.target.d, t);
    const at = g.target.vertex >= 0 ? endsAt[g.target.vertex].map((i) => ends[i].node) : [];
    return at.length > 0 && at.every((id) => onPieceOf(moved, segs[ends[g.end].seg].id, requireNode(moved, id).point));
  };
  /** Whether the repair at tolerance t brings the end onto the place it stops short of. */
  const joins = (g: Gap, t: string): boolean => {
    const e = ends[g.end].point;
    const moved = repairedAround(e, g.target.q, g.target.d, t);
    const p = requireNode(moved, ends[g.end].node).point;
    const nodes = g.target.vertex >= 0 ? endsAt[g.target.vertex].map((i) => ends[i].node) : [];
    if (!nodes.every((id) => dist(requireNode(moved, id).point, p) < MEET)) return false;
    const lines = g.segs.filter((s) => !nodes.includes(segs[s].a) && !nodes.includes(segs[s].b));
    return lines.every((s) => onPieceOf(moved, segs[s].id, p));
  };
  /**
   * Whether "连接端点" takes the two ends: each the end of one line alone, ignored lines too (an end
   * an ignored line still shares is joined by a line drawn on).
   */
  const alone = (node: string) => state.segments.filter((s) => s.a === node || s.b === node).length === 1;
  const joinable = (e: (typeof ends)[number], v: number) => alone(e.node) && alone(ends[endsAt[v][0]].node);
  const issues: DraftIssue[] = gaps.slice(0, LISTED_GAPS).map((g) => {
    const e = ends[g.end];
    const t = g.target;
    const at: Point = [(e.point[0] + t.q[0]) / 2, (e.point[1] + t.q[1]) / 2];
    const ids = [segs[e.seg].id];
    for (const s of g.segs) if (!ids.includes(segs[s].id)) ids.push(segs[s].id);
    if (g.missed) {
      const tolerance = toleranceTrial(t.d, (tried) => joinsCorner(g, tried));
      return tolerance
        ? { message: gapMessage(t.q, t.d, { tolerance }, repair), ids, at: t.q }
        : { message: runPastMessage(g.missed.x, g.missed.run), ids, at: g.missed.x };
    }
    if (g.runPast) return { message: runPastMessage(t.q, t.d, g.cut), ids, at: t.q };
    const tolerance = toleranceTrial(t.d, (tried) => joins(g, tried));
    if (g.short || g.inside) {
      const edge = g.short ? drawing.onEdge(t.q) : g.inside === "edge";
      return { message: shortOfEdgeMessage(at, t.d, edge, tolerance, repair), ids, at };
    }
    const way: GapWay = tolerance
      ? { tolerance }
      : t.corner
        ? "corner"
        : t.vertex >= 0 && endsAt[t.vertex].length === 1 && g.segs.length === 1 && joinable(e, t.vertex)
          ? "ends"
          : "line";
    return { message: gapMessage(at, t.d, way, repair), ids, at };
  });
  if (gaps.length > LISTED_GAPS) issues.push({ message: moreGaps(gaps.length - LISTED_GAPS), ids: [] });
  return issues;
}

/** Steps of the tolerance around a gap that the repair checking a tolerance for it takes in. */
const LOCAL_STEPS = 20;

/** Gaps of one drawing that are weighed together to tell the outline's own from those inside it. */
const WEIGHED_GAPS = 4 * LISTED_GAPS;

/**
 * Puts the outline's own gaps first among those of the drawing the list starts with: with every
 * one of them closed by its straight line, recognition of the drawing tells which of those lines
 * lie on the board's edge and which inside it (a crease short of a slot while the outline is still
 * open elsewhere). Followed first, an inner one would make its crease an outline line until the
 * outline closes. Only the first gaps whose both sides lie `within` the board's drawing are weighed;
 * they change places among themselves, and those inside are marked so, to be named as lines short
 * of the one ahead (as they are once the outline closes). A drawing recognition refuses keeps its
 * order.
 */
function outlineFirst<G extends { rank: number; inside?: "edge" | "line" }>(
  state: DraftState,
  segs: readonly DraftSegment[],
  gaps: G[],
  join: (g: G) => [Point, Point],
  within: (g: G) => boolean,
): void {
  const places = gaps.flatMap((g, i) => (i < WEIGHED_GAPS && g.rank === gaps[0].rank && within(g) ? [i] : []));
  if (places.length < 2) return;
  const weighed = places.map((i) => gaps[i]);
  const paths = segs.map((seg, i) => openPath(`s${i}`, segmentNodeCopies(state, seg)));
  const roles: [string, TaskSegmentRole][] = segs.map((seg, i) => [`s${i}#0`, recognitionRole(seg.role)]);
  weighed.forEach((g, k) => {
    const [p, q] = join(g);
    paths.push(openPath(`j${k}`, [{ point: [p[0], p[1]] }, { point: [q[0], q[1]] }]));
    roles.push([`j${k}#0`, "auto"]);
  });
  let closed: RecognitionResult;
  try {
    const drawing: IllustratorTask = { protocol: 1, id: "gaps", document: "", paths, segmentRoles: recordOf(roles) };
    closed = recognizeTask(drawing, 0.001, false, { withoutHistory: true });
  } catch {
    return;
  }
  const rings = closed.sheets.flatMap((sheet) => sheet.polygon);
  weighed.forEach((g, k) => {
    const own = closed.lines.filter((l) => l.segmentId === `j${k}#0`);
    if (own.length > 0 && own.every((l) => l.onBoundary)) return;
    // Inside the board once it is closed: named as a line short of the one ahead of it.
    const q = join(g)[1];
    g.inside = rings.some((ring) => nearestOnRing(q, ring).distance < MEET) ? "edge" : "line";
  });
  weighed.sort((x, y) => (x.inside ? 1 : 0) - (y.inside ? 1 : 0));
  places.forEach((i, k) => (gaps[i] = weighed[k]));
}

/**
 * The lines left 待指定 once no gap is named, one issue each, the first few (the rest counted): a
 * straight line running on from an open end past a crossing or a corner, however far, is named
 * with its run past and the cut to make; any other with its place and the roles a user can give
 * it by hand. Nothing that waits goes unnamed.
 */
export function unassignedLines(state: DraftState): DraftIssue[] {
  const waiting = state.segments.filter((s) => s.role === "unknown");
  if (waiting.length === 0) return [];
  const drawn = state.segments.filter((s) => s.role !== "ignore");
  const pieces: Piece[] = [];
  const endsOf: [Point, Point][] = [];
  drawn.forEach((seg, i) => {
    const pts = flattenSegment(state, seg);
    for (let k = 1; k < pts.length; k++) pieces.push({ seg: i, a: pts[k - 1], b: pts[k] });
    endsOf.push([pts[0], pts[pts.length - 1]]);
  });
  const index = new PieceIndex(pieces);
  const issues: DraftIssue[] = waiting.slice(0, LISTED_GAPS).map((seg) => {
    const straight = readsStraight(state, seg);
    const past = straight ? ranPast(drawn.indexOf(seg), pieces, index, endsOf) : null;
    if (past)
      return { message: runPastMessage(past.at, past.run, past.cut), ids: [seg.id, drawn[past.other].id], at: past.at };
    const [a, b] = [requireNode(state, seg.a).point, requireNode(state, seg.b).point];
    const at: Point = straight ? [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2] : bezierPoint(state, seg, 0.5);
    return { message: unassignedMessage(at), ids: [seg.id], at };
  });
  if (waiting.length > LISTED_GAPS) issues.push({ message: moreUnassigned(waiting.length - LISTED_GAPS), ids: [] });
  return issues;
}

/**
 * Where the straight line s, from an end that nothing meets, first crosses another line or passes
 * over another line's end, with the length of its run past it and that other line (the part before
 * the place longer than the run); else, when a line runs on along it from its other end and
 * another runs across there, that end (a run past cut off already); null when neither.
 */
function ranPast(
  s: number,
  pieces: readonly Piece[],
  index: PieceIndex,
  endsOf: readonly [Point, Point][],
): { at: Point; run: number; other: number; cut?: boolean } | null {
  const [a, b] = endsOf[s];
  const length = dist(a, b);
  const meets = (e: Point) => {
    let found = false;
    index.near(e, MEET, (k) => {
      if (pieces[k].seg !== s && pointSegmentDistance(e, pieces[k].a, pieces[k].b) < MEET) found = true;
    });
    return found;
  };
  /** The first crossing, or other line's end passed, along the line from e towards f, within `reach`. */
  const stopFrom = (e: Point, f: Point, reach: number) => {
    // Along the line from the end, a cell at a time: a long line looks at what lies on it, not
    // at everything around.
    const u: Point = [(e[0] - f[0]) / length, (e[1] - f[1]) / length];
    let best = null as { at: Point; run: number; other: number } | null;
    for (let at = 0; at < reach + CELL && !(best && best.run < at - CELL); at += CELL) {
      index.near([e[0] - u[0] * at, e[1] - u[1] * at], CELL, (k) => {
        const o = pieces[k];
        if (o.seg === s) return;
        const x =
          crossing(e, f, o.a, o.b) ??
          endsOf[o.seg].find(
            (c) => (dist(c, o.a) < MEET || dist(c, o.b) < MEET) && pointSegmentDistance(c, e, f) < MEET,
          );
        if (!x) return;
        const run = dist(e, x);
        if (run > MEET && run < reach && (!best || run < best.run)) best = { at: [x[0], x[1]], run, other: o.seg };
      });
    }
    return best;
  };
  for (const [e, f] of [
    [a, b],
    [b, a],
  ]) {
    if (meets(e)) continue;
    const best = stopFrom(e, f, length / 2);
    // A stroke that meets nothing at its other end either, nor crosses anything near it (a slit
    // across a crease), runs past nothing: the part past the crossing is part of it.
    if (best && !meets(f) && !stopFrom(f, e, Math.min(OVERCUT_RUN, length / 2))) continue;
    if (best) return best;
    const u: Point = [(e[0] - f[0]) / length, (e[1] - f[1]) / length];
    let onward = false;
    let across = -1;
    index.near(f, MEET, (k) => {
      const o = pieces[k];
      const [c, d] = endsOf[o.seg];
      const far = dist(c, f) < MEET ? d : dist(d, f) < MEET ? c : null;
      if (o.seg === s || !far || pointSegmentDistance(f, o.a, o.b) >= MEET) return;
      const l = dist(far, f);
      const sine = l > 0 ? Math.abs(u[0] * (far[1] - f[1]) - u[1] * (far[0] - f[0])) / l : 0;
      // Of the lines across, the first drawn: the answer keeps to the drawing, not the index's order.
      if (sine > ONWARD) {
        if (across < 0 || o.seg < across) across = o.seg;
      } else if ((far[0] - f[0]) * u[0] + (far[1] - f[1]) * u[1] < 0) onward = true;
    });
    if (onward && across >= 0) return { at: [f[0], f[1]], run: length, other: across, cut: true };
  }
  return null;
}

/**
 * The gaps recognition names: those of the classified drawing, on the board its recognition found;
 * when it names none while lines wait, those lines (see `unassignedLines`).
 */
export function classifiedGaps(
  c: Classification,
  lockedLayers: readonly string[],
  tolerance?: number,
  repair = true,
  openEnds: readonly DraftIssue[] = [],
): DraftIssue[] {
  const gaps = outlineGaps(c.state, c.material, { lockedLayers, tolerance, repair });
  if (gaps.length > 0) return gaps;
  return openEnds.length > 0 ? [...openEnds] : unassignedLines(c.state);
}

/**
 * The gaps of a draft as recognition names them, whichever job asks: its classification of a copy
 * decides the board, and the issues name this draft's segments (a line the classification cut at a
 * crossing by the line it was cut from). A draft recognition refuses (too many lines) has its gaps
 * searched on the given rings.
 */
export function drawingGaps(
  task: IllustratorTask,
  state: DraftState,
  lockedLayers: readonly string[],
  rings: readonly Ring[],
  tolerance?: number,
  repair = true,
): DraftIssue[] {
  let c: Classification;
  try {
    c = classifyDraft(task, state, lockedLayers, tolerance);
  } catch {
    return outlineGaps(
      state,
      rings.map((r) => [r]),
      { lockedLayers, tolerance, repair },
    );
  }
  const known = new Set(state.segments.map((s) => s.id));
  const own = (id: string): string => {
    let at = id;
    while (!known.has(at) && /\/[ab]$/.test(at)) at = at.slice(0, -2);
    return known.has(at) ? at : id;
  };
  return classifiedGaps(c, lockedLayers, tolerance, repair).map((issue) => ({
    ...issue,
    ids: [...new Set(issue.ids.map(own))],
  }));
}
