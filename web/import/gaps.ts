// Where a drawing's outline stays open: each open line end and the line, line end or junction it
// stops short of, with the way out that closes it.
import {
  nearestOnRing,
  nearestOnSegment,
  pointInPolygon,
  pointLineDistance,
  pointSegmentDistance,
} from "../model/geometry";
import { pathBounds } from "../model/path";
import type { Point, Polygon, Ring } from "../model/types";
import { CELL, CellGrid, DenseEnds, FirstWithin, PieceIndex } from "./cellGrid";
import { classifyDraft, openPath, recognitionRole, type Classification } from "./classify";
import {
  acrossMouth,
  crossing,
  hitAhead,
  joinDistance,
  MAX_GAP,
  MEET,
  ONWARD,
  onWayOn,
  OVERCUT_RUN,
  sideAt,
  waysMeet,
} from "./crossings";
import { putNode, REPAIR_LAYER, requireNode, type DraftIssue, type DraftSegment, type DraftState } from "./draft";
import { bezierPoint, flattenSegment, segmentNodeCopies, segmentNodes } from "./draftEdit";
import { namedRole } from "./keywords";
import { MAX_REPAIR_TOLERANCE } from "./draftFile";
import { NEAR_END, readsStraight, repairedPlaces } from "./repair";
import { recognizeTask, type RecognitionResult } from "./recognize";
import { recordOf, type IllustratorTask, type TaskSegmentRole } from "./task";

/** Sine of the angle (about 3°) within which a line's foot counts as straight ahead of an end. */
const NEARLY_AHEAD = 0.05;
/** Open ends near an end weighed as the outline running on to a corner with it. */
const CORNER_CANDIDATES = 4;
/** The farthest along a line from its end a crossing tells a corner missed by a hair (mm). */
const CORNER_REACH = 10 * NEAR_END;
/** How much farther than a line off to the side a line on an end's way on may stand and still be its place. */
const WAY_ON = 3;
/** Gaps listed one by one; the others are counted in one more line. */
export const LISTED_GAPS = 5;

/** A width rounded up to the next 0.001 mm (a width drawn as 0.3 and measured a hair above stays 0.3). */
export function gapWidthText(width: number): string {
  return String(Math.max(1, Math.ceil(width * 1000 - 1e-6)) / 1000);
}

const coordinate = (v: number) => String(Math.round(v * 1000) / 1000 || 0);

/**
 * The way out of a gap: a repair tolerance that joins it, a line to draw, two open ends to join, or
 * two lines to draw on to the corner where their ways meet.
 */
export type GapWay = { tolerance: string } | "line" | "ends" | "corner";

/**
 * The way a tolerance closes a gap: the tolerance to set, and with the repair off, to switch it on
 * (the repair that closes it does not run otherwise).
 */
export function toleranceWay(tolerance: string, repair = true): string {
  return repair
    ? `将微小间隙容差设为不小于 ${tolerance} mm 后重新识别`
    : `请勾选“识别 / 生成前修复微小间隙”，将微小间隙容差设为不小于 ${tolerance} mm 后重新识别`;
}

/** The issue of one gap: where it is, how wide, and what closes it (`repair`: whether the gap repair runs). */
export function gapMessage(at: Point, width: number, way: GapWay, repair = true): string {
  const text =
    typeof way === "object"
      ? toleranceWay(way.tolerance, repair)
      : way === "line"
        ? "请用“补直线”从端点补到相邻线段后重新识别"
        : way === "corner"
          ? "请用“补直线”将两条线段分别延长到两线相交的拐角后重新识别"
          : "请用“连接端点”连接这两个端点，或用“补直线”补齐后重新识别";
  return `外轮廓在 (${coordinate(at[0])}, ${coordinate(at[1])}) 处未闭合，缺口 ${gapWidthText(width)} mm，${text}`;
}

/**
 * The issue of a line whose end stops short of the board's edge, or of another line, inside the
 * board: a crease drawn short, or a slit.
 */
export function shortOfEdgeMessage(
  at: Point,
  width: number,
  edge: boolean,
  tolerance: string | null = null,
  repair = true,
): string {
  const to = edge ? "边缘" : "相邻线段";
  const way = tolerance
    ? toleranceWay(tolerance, repair)
    : `如为折痕，请用“补直线”补到${to}后重新识别；如为内部开缝，请设为开缝`;
  return `线段在 (${coordinate(at[0])}, ${coordinate(at[1])}) 处距${to} ${gapWidthText(width)} mm，未相接：${way}`;
}

/**
 * The issue of a line that runs on past a crossing farther than an overcut: where, by how much, and
 * the cut to make; where the lines are cut there already (`cut`), the run past to ignore.
 */
export function runPastMessage(at: Point, run: number, cut = false): string {
  const way = cut
    ? "请将交点外伸出的线段设为忽略后重新识别"
    : "请用“剪断”在交点剪断相交的线，并将交点外伸出的线段设为忽略后重新识别";
  return `线段在 (${coordinate(at[0])}, ${coordinate(at[1])}) 处越过交线 ${gapWidthText(run)} mm，未与其相接：${way}`;
}

/** What closes a crease that stops short of the board's edge or of another line: where, by how much, and the line to draw. */
export function creaseShortMessage(
  at: Point,
  width: number,
  edge: boolean,
  tolerance: string | null = null,
  repair = true,
): string {
  const to = edge ? "边缘" : "相邻线段";
  const way = tolerance ? toleranceWay(tolerance, repair) : `请用“补直线”补到${to}后重新识别`;
  return `在 (${coordinate(at[0])}, ${coordinate(at[1])}) 处距${to} ${gapWidthText(width)} mm，${way}`;
}

/** The line after the first gaps: how many more there are. */
export const moreGaps = (n: number) => `还有 ${n} 处缺口未列出，请先闭合以上缺口后重新识别`;

/** The issue of a line recognition leaves 待指定 with no place named that closes it: where it is, and the roles to give it by hand. */
export function unassignedMessage(at: Point): string {
  return `线段在 (${coordinate(at[0])}, ${coordinate(at[1])}) 处用途未能识别：请按实际用途设为切线、折线、开缝或忽略后重新识别`;
}

/** The line after the first lines named as 待指定: how many more there are. */
export const moreUnassigned = (n: number) => `还有 ${n} 条待指定线段未列出，请先指定以上线段后重新识别`;

interface Piece {
  seg: number;
  a: Point;
  b: Point;
}

interface End {
  seg: number;
  node: string;
  point: Point;
  vertex: number;
}

const dist = (p: Point, q: Point) => Math.hypot(p[0] - q[0], p[1] - q[1]);

/** Whether the segments ab and cd come within MEET of each other. */
function meet(a: Point, b: Point, c: Point, d: Point): boolean {
  return (
    crossing(a, b, c, d) !== null ||
    pointSegmentDistance(a, c, d) < MEET ||
    pointSegmentDistance(b, c, d) < MEET ||
    pointSegmentDistance(c, a, b) < MEET ||
    pointSegmentDistance(d, a, b) < MEET
  );
}

/** What an open end stops short of: a point of a line, or a vertex (a line's end or a junction). */
interface Target {
  d: number;
  q: Point;
  /** The vertex, or −1 for a point inside a line. */
  vertex: number;
  /** The line, for a point inside one. */
  seg: number;
  /** The corner where this end's way on and that of the line's open end meet (the point is no line's). */
  corner?: boolean;
}

/** Where a line's end ran past another line: the crossing (or that line's end) and the line. */
interface Passed {
  x: Point;
  seg: number;
  /** The end of that line the crossing lies a hair from, and how far beside the line it stands. */
  corner?: Point;
  off?: number;
}

interface Gap {
  end: number;
  /** An end inside the board stopping short of an edge ahead of it (a crease drawn short). */
  short?: boolean;
  /** An end running on past a crossing (the target), not cut there. */
  runPast?: boolean;
  /** A run past cut off at the crossing already: only to be ignored. */
  cut?: boolean;
  /**
   * An end running on past a corner it misses by a hair (the target, the width its distance from
   * the line): the crossing beside it where it would be cut by hand, and the run past that.
   */
  missed?: { x: Point; run: number };
  /** Inside the board once its outline is closed: short of its edge, or of another line. */
  inside?: "edge" | "line";
  target: Target;
  /** The segments at the target. */
  segs: number[];
  rank: number;
}

/**
 * The segments whose lines may shape the outline: every layer's, unless a layer's name states cut
 * lines; then the lines no one has given a role on layers whose names state nothing (dimensions,
 * artwork, notes) stay out, unless they meet the lines that are in (an outline edge left on the
 * unnamed layer), directly or through other such lines.
 */
function drawnSegments(state: DraftState): DraftSegment[] {
  const segs = state.segments.filter((s) => s.role !== "ignore");
  const named = new Map<string, boolean>();
  let cutLayer = false;
  for (const seg of segs) {
    if (named.has(seg.layer)) continue;
    const role = namedRole(typeof seg.layer === "string" ? seg.layer : "");
    named.set(seg.layer, role !== null);
    if (role === "cut") cutLayer = true;
  }
  if (!cutLayer) return segs;
  const isIn = segs.map((seg) => seg.role !== "unknown" || seg.layer === REPAIR_LAYER || named.get(seg.layer) === true);
  if (isIn.every(Boolean)) return segs;
  // Drawings joined where an end meets another end or lies on another line.
  const parent = segs.map((_, i) => i);
  const root = (i: number): number => {
    while (parent[i] !== i) i = parent[i] = parent[parent[i]];
    return i;
  };
  const ends = new FirstWithin(MEET);
  const firstAt: number[] = [];
  const pieces: { seg: number; a: Point; b: Point }[] = [];
  const points = segs.map((seg, i) => {
    const pts = flattenSegment(state, seg);
    for (let k = 1; k < pts.length; k++) pieces.push({ seg: i, a: pts[k - 1], b: pts[k] });
    return [pts[0], pts[pts.length - 1]];
  });
  points.forEach((pair, i) => {
    for (const p of pair) {
      const v = ends.findOrAdd(p[0], p[1]);
      if (firstAt[v] === undefined) firstAt[v] = i;
      else parent[root(i)] = root(firstAt[v]);
    }
  });
  const index = new PieceIndex(pieces);
  points.forEach((pair, i) => {
    for (const p of pair)
      index.near(p, MEET, (k) => {
        if (pieces[k].seg !== i && nearestOnSegment(p, pieces[k].a, pieces[k].b).distance < MEET)
          parent[root(i)] = root(pieces[k].seg);
      });
  });
  const reached = new Set(segs.flatMap((_, i) => (isIn[i] ? [root(i)] : [])));
  return segs.filter((_, i) => isIn[i] || reached.has(root(i)));
}

export interface GapOptions {
  /** The layers the repair leaves alone, for checking what a tolerance would join. */
  lockedLayers?: readonly string[];
  /** The repair's tolerance, when it ran: within it a line's end stands on the way of another. */
  tolerance?: number;
  /** Whether the gap repair runs before recognition (a tolerance closes nothing otherwise); on when not given. */
  repair?: boolean;
}

/**
 * Whether the line a-b runs along the way from p, along the unit u for l, for more than MEET: a
 * line drawn there would lie on it (drawn again along a line already there), not close anything.
 */
function along(p: Point, u: Point, l: number, a: Point, b: Point): boolean {
  if (Math.abs((a[0] - p[0]) * u[1] - (a[1] - p[1]) * u[0]) > MEET) return false;
  if (Math.abs((b[0] - p[0]) * u[1] - (b[1] - p[1]) * u[0]) > MEET) return false;
  const sa = (a[0] - p[0]) * u[0] + (a[1] - p[1]) * u[1];
  const sb = (b[0] - p[0]) * u[0] + (b[1] - p[1]) * u[1];
  return Math.min(l, Math.max(sa, sb)) - Math.max(0, Math.min(sa, sb)) > MEET;
}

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
  const segs = drawnSegments(state);
  if (segs.length === 0) return [];
  const reachOn = joinDistance(options.tolerance);
  const vertices = new FirstWithin(MEET);
  const ends: End[] = [];
  const pieces: Piece[] = [];
  const piecesOf: number[][] = [];
  segs.forEach((seg, i) => {
    const pts = flattenSegment(state, seg);
    const own: number[] = [];
    for (let k = 1; k < pts.length; k++) {
      own.push(pieces.length);
      pieces.push({ seg: i, a: pts[k - 1], b: pts[k] });
    }
    piecesOf.push(own);
    for (const node of [seg.a, seg.b]) {
      const p = requireNode(state, node).point;
      ends.push({ seg: i, node, point: p, vertex: vertices.findOrAdd(p[0], p[1]) });
    }
  });
  const point = (v: number): Point => [vertices.xs[v], vertices.ys[v]];
  const endsAt: number[][] = Array.from({ length: vertices.size }, () => []);
  ends.forEach((e, i) => endsAt[e.vertex].push(i));
  const index = new PieceIndex(pieces);
  const vertexGrid = new CellGrid<number>(CELL);
  for (let v = 0; v < vertices.size; v++) vertexGrid.add(vertices.xs[v], vertices.ys[v], v);

  // Connected drawings, to put the board's outline first.
  const parent = segs.map((_, i) => i);
  const root = (i: number): number => {
    while (parent[i] !== i) i = parent[i] = parent[parent[i]];
    return i;
  };
  const join = (i: number, j: number) => {
    parent[root(i)] = root(j);
  };
  for (const list of endsAt) for (let k = 1; k < list.length; k++) join(ends[list[0]].seg, ends[list[k]].seg);

  /** The segments whose lines pass within MEET of p, other than `except`. */
  const through = (p: Point, except: number): number[] => {
    const out: number[] = [];
    index.near(p, MEET, (k) => {
      const piece = pieces[k];
      if (piece.seg !== except && !out.includes(piece.seg) && nearestOnSegment(p, piece.a, piece.b).distance < MEET)
        out.push(piece.seg);
    });
    return out;
  };
  const boxes = material.map((poly) => {
    let x0 = Infinity;
    let y0 = Infinity;
    let x1 = -Infinity;
    let y1 = -Infinity;
    for (const [x, y] of poly[0] ?? []) {
      x0 = Math.min(x0, x);
      y0 = Math.min(y0, y);
      x1 = Math.max(x1, x);
      y1 = Math.max(y1, y);
    }
    return { x0, y0, x1, y1 };
  });
  const onEdge = (p: Point) => material.some((poly) => poly.some((ring) => nearestOnRing(p, ring).distance < MEET));
  const inside = (p: Point) =>
    material.some(
      (poly, i) =>
        p[0] >= boxes[i].x0 &&
        p[0] <= boxes[i].x1 &&
        p[1] >= boxes[i].y0 &&
        p[1] <= boxes[i].y1 &&
        pointInPolygon(p, poly) &&
        poly.every((ring) => nearestOnRing(p, ring).distance > MEET),
    );

  const endPointsOf = (s: number): Point[] => [ends[2 * s].point, ends[2 * s + 1].point];
  const crowd = new DenseEnds(ends.map((e) => e.point));
  const open: number[] = [];
  // Ends inside the board of lines no one has given a role: a slit, or a crease drawn short.
  const within: number[] = [];
  const free = new Uint8Array(ends.length);
  ends.forEach((e, i) => {
    if (endsAt[e.vertex].length !== 1) return;
    // On a line a hair from that line's end, it is short of that end (see `NEAR_END`).
    const on = through(e.point, e.seg).filter((s) => endPointsOf(s).every((c) => dist(c, e.point) >= NEAR_END));
    if (on.length > 0) {
      for (const s of on) join(e.seg, s);
      return;
    }
    free[i] = 1;
    // A stroke of a dense patch (hatching) is no line of the outline: no gap of its own.
    if (crowd.dense(e.point)) return;
    if (!inside(e.point)) open.push(i);
    else if (segs[e.seg].role === "unknown") within.push(i);
  });
  if (open.length === 0 && within.length === 0) return [];
  const length = new Float64Array(segs.length);
  pieces.forEach((p) => (length[root(p.seg)] += dist(p.a, p.b)));
  const segsAtCache = new Map<number, number[]>();
  const segsAt = (v: number): number[] => {
    let list = segsAtCache.get(v);
    if (!list) {
      list = [...new Set(endsAt[v].map((i) => ends[i].seg))];
      for (const s of through(point(v), -1)) if (!list.includes(s)) list.push(s);
      segsAtCache.set(v, list);
    }
    return list;
  };
  const endPoints = (s: number): Point[] => [ends[2 * s].point, ends[2 * s + 1].point];

  const ownLength = new Float64Array(segs.length);
  pieces.forEach((p) => (ownLength[p.seg] += dist(p.a, p.b)));
  const reaches = (k: number, p: Point) => nearestOnSegment(p, pieces[k].a, pieces[k].b).distance <= MAX_GAP;
  /** Whether the lines s and o touch or cross within MAX_GAP of p. */
  const meetNear = (s: number, o: number, p: Point) =>
    piecesOf[s].some(
      (j) =>
        reaches(j, p) &&
        piecesOf[o].some((k) => reaches(k, p) && meet(pieces[j].a, pieces[j].b, pieces[k].a, pieces[k].b)),
    );

  /** The direction the end i's line runs out to (unit), or null for a line of no length. */
  const ways = new Map<number, Point | null>();
  const outward = (i: number): Point | null => {
    let u = ways.get(i);
    if (u !== undefined) return u;
    const own = piecesOf[ends[i].seg];
    u = null;
    if (own.length > 0) {
      const [from, to] =
        i % 2 === 0
          ? [pieces[own[0]].b, pieces[own[0]].a]
          : [pieces[own[own.length - 1]].a, pieces[own[own.length - 1]].b];
      const l = dist(from, to);
      if (l > 0) u = [(to[0] - from[0]) / l, (to[1] - from[1]) / l];
    }
    ways.set(i, u);
    return u;
  };
  /** How far off the way on of the end i the place q lies: the sine of the angle, 0 when straight ahead. */
  const aside = (i: number, q: Point): number => {
    const u = outward(i);
    const p = ends[i].point;
    const l = dist(p, q);
    return u && l > 0 ? Math.abs(u[0] * (q[1] - p[1]) - u[1] * (q[0] - p[0])) / l : 0;
  };
  /**
   * Whether the point q of a line, d from the open end i, is taken by the line's end j instead: a
   * point by a line's open end is that end (a corner missed a little sideways), as the repair snaps
   * to the end before it splits a line there; so is a point by a junction lying no less straight
   * ahead (a diagonal short of its corner). A junction off to the side stays apart: the line drawn
   * straight on closes the gap, one drawn to the junction would cut off a corner.
   */
  const byEnd = (i: number, j: number, q: Point, d: number): boolean => {
    const c = ends[j].point;
    const off = dist(c, q);
    return off < NEAR_END || (off <= d && (free[j] === 1 || aside(i, c) <= aside(i, q)));
  };
  /** Whether q lies ahead of the end i: on the side its line runs out to. */
  const ahead = (i: number, q: Point): boolean => {
    const u = outward(i);
    const p = ends[i].point;
    return !u || u[0] * (q[0] - p[0]) + u[1] * (q[1] - p[1]) > 0;
  };
  /**
   * The other end of the chain of lines from the open end i (through points where just two lines
   * meet), when it is open too: joining them closes the chain into a ring (a hole drawn as arcs).
   */
  const chainEnd = (i: number): number => {
    let at = i;
    for (let steps = 0; steps < segs.length; steps++) {
      const far = at ^ 1;
      const list = endsAt[ends[far].vertex];
      if (list.length === 1) return free[far] && far !== i ? far : -1;
      if (list.length !== 2 || segsAt(ends[far].vertex).length !== 2) return -1;
      at = list[0] === far ? list[1] : list[0];
      if (at === i) return -1;
    }
    return -1;
  };
  /** Whether the straight join p → q crosses a drawn line on its way. */
  const blocked = (p: Point, q: Point): boolean => {
    let hit = false;
    const l = dist(p, q);
    const u: Point = l > 0 ? [(q[0] - p[0]) / l, (q[1] - p[1]) / l] : [0, 0];
    index.near(p, l, (k) => {
      if (hit) return;
      const { a, b } = pieces[k];
      const x = crossing(p, q, a, b);
      if (x !== null) hit = dist(x, p) > MEET && dist(x, q) > MEET && !runsPast(pieces[k].seg, x);
      else hit = l > 0 && along(p, u, l, a, b);
    });
    return hit;
  };
  /**
   * Whether the line s runs on past x by a short run to an open end: an overcut, which the join
   * may cross (recognition then cuts it at the crossing).
   */
  const runsPast = (s: number, x: Point): boolean =>
    [2 * s, 2 * s + 1].some((j) => {
      const run = dist(ends[j].point, x);
      return free[j] === 1 && run <= OVERCUT_RUN && ownLength[s] >= Math.max(1, 3 * run);
    });
  /** The open ends within reach of p, nearest first, at most TIP_PAIRS, other than those of the line s. */
  const openNear = (p: Point, s: number): number[] => {
    const found: { v: number; d: number }[] = [];
    vertexGrid.within(p[0], p[1], Math.ceil(MAX_GAP / CELL), (w) => {
      if (endsAt[w].length !== 1 || !free[endsAt[w][0]] || ends[endsAt[w][0]].seg === s) return;
      const d = dist(point(w), p);
      if (d >= MEET && d <= MAX_GAP) found.push({ v: w, d });
    });
    return found
      .sort((x, y) => x.d - y.d || x.v - y.v)
      .slice(0, TIP_PAIRS)
      .map((f) => f.v);
  };
  /** The line ending in the open end at vertex v, when it is long enough to run past a crossing; else −1. */
  const lineOfTip = (v: number): number => {
    if (endsAt[v].length !== 1 || !free[endsAt[v][0]]) return -1;
    const s = ends[endsAt[v][0]].seg;
    return ownLength[s] >= 1 ? s : -1;
  };
  /** Whether the line s crosses the join p → q within a short run of its tip at vertex v. */
  const tipAcross = (s: number, v: number, p: Point, q: Point): boolean =>
    piecesOf[s].some((k) => {
      const x = crossing(p, q, pieces[k].a, pieces[k].b);
      return x !== null && dist(x, point(v)) <= OVERCUT_RUN && runsPast(s, x);
    });
  /**
   * Whether the open end at vertex v is the run past of a line across the way from p to another
   * open end within reach: a crease whose tip pokes through a gap of the outline. That other end is
   * the gap; the tip is no place to join.
   */
  const pokesThrough = (p: Point, v: number): boolean => {
    const s = lineOfTip(v);
    return s >= 0 && openNear(p, s).some((w) => w !== v && tipAcross(s, v, p, point(w)));
  };
  /** Whether the open end at vertex v is the tip of a line poking through a gap between two other open ends. */
  const throughGap = (v: number): boolean => {
    const s = lineOfTip(v);
    if (s < 0) return false;
    const near = openNear(point(v), s);
    return near.some((a, i) => near.some((b, j) => j > i && tipAcross(s, v, point(a), point(b))));
  };
  /** The first drawn line straight ahead of the end i within reach farther than `from`, other than its own. */
  const lineOnWay = (i: number, from = 0): Target | null => {
    const u = outward(i);
    if (!u) return null;
    const p = ends[i].point;
    let best = null as Target | null;
    // Along the way a cell at a time, from where the search starts, until a line is found behind.
    for (let at = from; at < MAX_GAP + CELL && !(best && best.d < at - CELL); at += CELL)
      index.near([p[0] + u[0] * at, p[1] + u[1] * at], CELL, (k) => {
        const piece = pieces[k];
        if (piece.seg === ends[i].seg) return;
        const hit = hitAhead(p, u, MAX_GAP, piece.a, piece.b, reachOn);
        if (hit && hit.d > from + MEET && (!best || hit.d < best.d)) best = { ...hit, vertex: -1, seg: piece.seg };
      });
    return best;
  };
  /** Where the way on of the open end i meets the line of the target t, within reach. */
  const hitOn = (i: number, t: Target): Target | null => {
    const u = outward(i);
    if (!u) return null;
    let best: Target | null = null;
    for (const k of piecesOf[t.seg]) {
      const hit = hitAhead(ends[i].point, u, MAX_GAP, pieces[k].a, pieces[k].b, reachOn);
      if (hit && (!best || hit.d < best.d)) best = { ...hit, vertex: -1, seg: t.seg };
    }
    // At a line's end, the end itself: the place a corner stands.
    const v = best ? vertexNear(best.q, MEET) : -1;
    return best && v >= 0 ? { ...best, q: point(v), vertex: v, seg: -1 } : best;
  };
  /** The nearest vertex other than its own line's a hair from the end i (see `NEAR_END`), if any. */
  const cornerNear = (i: number): Target | null => {
    const p = ends[i].point;
    let best: Target | null = null;
    vertexGrid.within(p[0], p[1], Math.ceil(NEAR_END / CELL), (v) => {
      if (v === ends[i].vertex || v === ends[i ^ 1].vertex) return;
      const d = dist(point(v), p);
      if (d >= MEET && d < NEAR_END && (!best || d < best.d)) best = { d, q: point(v), vertex: v, seg: -1 };
    });
    return best;
  };
  /** The vertex nearest q within r (a line's end or a junction), else −1. */
  const vertexNear = (q: Point, r: number): number => {
    let best = vertices.find(q[0], q[1]);
    if (best >= 0 || r <= MEET) return best;
    let bestD = r;
    vertexGrid.within(q[0], q[1], Math.ceil(r / CELL), (w) => {
      const d = dist(point(w), q);
      if (d <= bestD) [best, bestD] = [w, d];
    });
    return best;
  };
  /**
   * For the open end i whose way on meets, at q (`d` ahead), the open end of a single other line
   * turning off it: the junction farther on the way where a line runs on along it, which the line
   * should reach, passing q (a crease drawn short at its start, the flap side that ended on it left
   * standing); null when there is none, or when it is the next flap's corner across a slot.
   */
  const passOn = (i: number, q: Point, d: number): Target | null => {
    const u = outward(i);
    const v = vertices.find(q[0], q[1]);
    if (!u || v < 0 || endsAt[v].length !== 1 || !free[endsAt[v][0]]) return null;
    const side = sideAt(u, q, ...(endPoints(ends[endsAt[v][0]].seg) as [Point, Point]));
    const beyond = side === 0 ? null : lineOnWay(i, d);
    const w = beyond ? vertices.find(beyond.q[0], beyond.q[1]) : -1;
    if (!beyond || w < 0) return null;
    const at = point(w);
    const fars = endsAt[w].map((k) => ends[k ^ 1].point);
    const runsOn = fars.some((f) => {
      const l = dist(f, at);
      const along = (f[0] - at[0]) * u[0] + (f[1] - at[1]) * u[1];
      return along > 0 && Math.abs(u[0] * (f[1] - at[1]) - u[1] * (f[0] - at[0])) <= ONWARD * l;
    });
    if (!runsOn || acrossMouth(u, at, side, fars)) return null;
    return { d: beyond.d, q: at, vertex: w, seg: -1 };
  };
  /**
   * The nearest open end of another line within `reach` that the way on of the open end i runs
   * straight to, or whose own way on runs straight to i (and runs on past neither, see `passOn`):
   * the two lines meet at a corner there, as a place to go.
   */
  const pointedAt = (i: number, reach: number): Target | null => {
    const p = ends[i].point;
    let best: Target | null = null;
    vertexGrid.within(p[0], p[1], Math.ceil(reach / CELL), (v) => {
      if (endsAt[v].length !== 1) return;
      const j = endsAt[v][0];
      const q = point(v);
      const d = dist(q, p);
      if (!free[j] || ends[j].seg === ends[i].seg || d < MEET || d > reach || (best && d >= best.d)) return;
      const toward = (aside(j, p) <= ONWARD && ahead(j, p)) || (aside(i, q) <= ONWARD && ahead(i, q));
      if (toward && !passOn(j, p, d) && !passOn(i, q, d)) best = { d, q, vertex: v, seg: -1 };
    });
    return best;
  };
  /** Whether the open end i is a run past: its line crossed or passed another's end just before it. */
  const tail = (i: number): boolean => {
    // A short line of its own from a junction, cut there already.
    if (ownLength[ends[i].seg] <= OVERCUT_RUN) return !free[i ^ 1];
    const near = (x: Passed | null) => x !== null && dist(x.x, ends[i].point) <= OVERCUT_RUN;
    return near(crossingBefore(i)) || near(endPassed(i));
  };
  /** Whether a line stands on the way on of the end i nearer than `d` (its way then stops there first). */
  const nearerOnWay = (i: number, d: number): boolean => {
    const hit = lineOnWay(i);
    return hit !== null && hit.d < d - MEET;
  };
  /** The first drawn line straight ahead of the end i within reach, or the place it runs on to past an open end (see `passOn`). */
  const edgeAhead = (i: number): Target | null => {
    const hit = lineOnWay(i);
    return (hit && passOn(i, hit.q, hit.d)) ?? hit;
  };

  const gaps: Gap[] = [];
  const paired = new Set<string>();
  /**
   * Whether the open end i, running on past where it met the line `except` at x, stops short of no
   * end of a line but its own and those of `except`: of the first end on its way on (see
   * `acrossMouth`).
   */
  const clearAhead = (i: number, except: number, x: Point): boolean => {
    const u = outward(i);
    const p = ends[i].point;
    if (!u) return true;
    let first = -1;
    let nearest = Infinity;
    index.near(p, MAX_GAP, (k) => {
      const s = pieces[k].seg;
      if (s === ends[i].seg || s === except) return;
      for (const j of [2 * s, 2 * s + 1]) {
        const along = onWayOn(p, u, ends[j].point, reachOn);
        if (along !== null && along < nearest) [first, nearest] = [j, along];
      }
    });
    if (first >= 0) {
      const side = sideAt(u, x, ...(endPoints(except) as [Point, Point]));
      const at = endsAt[ends[first].vertex].filter((o) => ends[o].seg !== ends[i].seg);
      const fars = at.map((o) => ends[o ^ 1].point);
      if (!acrossMouth(u, ends[first].point, side, fars)) return false;
    }
    // An open end whose way on meets this one's, nothing on its way before, not itself a run past:
    // the outline runs on to the corner there. The nearest few are weighed (a dense patch of
    // strokes pairs no more than that many per end).
    const meeting: { j: number; x: Point }[] = [];
    vertexGrid.within(p[0], p[1], Math.ceil(MAX_GAP / CELL), (v) => {
      if (endsAt[v].length !== 1) return;
      const j = endsAt[v][0];
      const w = outward(j);
      if (!free[j] || ends[j].seg === ends[i].seg || ends[j].seg === except || !w) return;
      const c = waysMeet(p, u, ends[j].point, w);
      if (c && dist(p, c) >= NEAR_END && dist(ends[j].point, c) >= NEAR_END) meeting.push({ j, x: c });
    });
    meeting.sort((m, n) => dist(p, ends[m.j].point) - dist(p, ends[n.j].point) || m.j - n.j);
    for (const { j, x: c } of meeting.slice(0, CORNER_CANDIDATES))
      if (!nearerOnWay(j, dist(ends[j].point, c)) && !tail(j)) return false;
    return true;
  };
  /**
   * A straight line of its own running on from a crossing to the open end i (a run past cut off at
   * the crossing, longer than an overcut): a line runs on from its other end along it and another
   * line crosses or ends there. Named as a run past, to be ignored by hand.
   */
  const cutPast = (i: number): Gap | null => {
    const s = ends[i].seg;
    if (piecesOf[s].length !== 1 || !(ownLength[s] <= MAX_GAP)) return null;
    const j = ends[i ^ 1];
    const p = ends[i].point;
    const u: Point = [(p[0] - j.point[0]) / ownLength[s], (p[1] - j.point[1]) / ownLength[s]];
    let onward = false;
    let across = -1;
    for (const o of segsAt(j.vertex)) {
      if (o === s) continue;
      const [c, d] = endPoints(o);
      const l = dist(c, d);
      const sine = l > 0 ? Math.abs(u[0] * (d[1] - c[1]) - u[1] * (d[0] - c[0])) / l : 1;
      const far = dist(c, j.point) < MEET ? d : dist(d, j.point) < MEET ? c : null;
      if (sine <= ONWARD && far && piecesOf[o].length === 1 && dist(far, p) > dist(far, j.point)) onward = true;
      else if (sine > ONWARD) across = o;
    }
    if (!onward || across < 0 || !clearAhead(i, across, j.point)) return null;
    const rank = Math.max(length[root(s)], length[root(across)]);
    return {
      end: i,
      runPast: true,
      cut: true,
      target: { d: ownLength[s], q: j.point, vertex: -1, seg: across },
      segs: [across],
      rank,
    };
  };
  /**
   * The nearest crossing of the end i's line with another line within reach before the end, if
   * any; crossed a hair from that line's end, with that end (a corner the line misses by a hair).
   */
  const crossingBefore = (i: number): Passed | null => {
    const e = ends[i];
    const p = e.point;
    const own = piecesOf[e.seg].filter((j) => reaches(j, p));
    let cut: Passed | null = null;
    index.near(p, Math.min(MAX_GAP, ownLength[e.seg]), (k) => {
      const other = pieces[k];
      if (other.seg === e.seg) return;
      for (const j of own) {
        const x = crossing(pieces[j].a, pieces[j].b, other.a, other.b);
        if (!x || dist(x, p) > MAX_GAP || endPoints(other.seg).some((q) => dist(q, x) <= MEET)) continue;
        if (cut && dist(x, p) >= dist(cut.x, p)) continue;
        // The crossed line's end a hair off this line, near the crossing: a corner missed (see
        // `closeCrossings`).
        const [c, d] = endPoints(other.seg);
        const corner = dist(x, c) <= dist(x, d) ? c : d;
        const off = pointLineDistance(corner, pieces[j].a, pieces[j].b);
        cut =
          dist(x, p) > NEAR_END && dist(x, corner) <= CORNER_REACH && off < NEAR_END
            ? { x, seg: other.seg, corner, off }
            : { x, seg: other.seg };
      }
    });
    return cut;
  };
  /**
   * The nearest end of another line standing on the end i's own line within reach before it, that
   * line running across (a corner or a junction the line runs on past), if any.
   */
  const endPassed = (i: number): Passed | null => {
    const e = ends[i];
    const p = e.point;
    const u = outward(i);
    // A run past leaves at least twice its length before it (see `runPast`): a shorter line has none.
    const reach = Math.min(MAX_GAP, ownLength[e.seg] / 3);
    if (!u || ownLength[e.seg] < 1) return null;
    const own = piecesOf[e.seg].filter((j) => reaches(j, p));
    let best: Passed | null = null;
    index.near(p, reach, (k) => {
      const piece = pieces[k];
      if (piece.seg === e.seg) return;
      const l = dist(piece.a, piece.b);
      if (!(l > 0) || Math.abs(u[0] * (piece.b[1] - piece.a[1]) - u[1] * (piece.b[0] - piece.a[0])) / l <= ONWARD)
        return;
      for (const end of [2 * piece.seg, 2 * piece.seg + 1]) {
        const c = ends[end].point;
        const d = dist(c, p);
        if (d <= MEET || d > reach || (best && d >= dist(best.x, p))) continue;
        if (dist(c, piece.a) >= MEET && dist(c, piece.b) >= MEET) continue;
        // Beside the line by a hair and passed, a corner it misses (see `NEAR_END`); beside the end
        // itself, a gap between two ends.
        let off = Infinity;
        for (const j of own) off = Math.min(off, pointSegmentDistance(c, pieces[j].a, pieces[j].b));
        if (off < MEET) best = { x: c, seg: piece.seg };
        else if (off < NEAR_END && d > NEAR_END) best = { x: c, seg: piece.seg, corner: c, off };
      }
    });
    return best;
  };
  /** Whether a line stands straight ahead of the open end i nearer than `run`. */
  const lineAhead = (i: number, run: number): boolean => {
    const u = outward(i);
    const p = ends[i].point;
    let hit = false;
    if (u)
      index.near(p, run, (k) => {
        const piece = pieces[k];
        if (!hit && piece.seg !== ends[i].seg) hit = hitAhead(p, u, run, piece.a, piece.b, reachOn) !== null;
      });
    return hit;
  };
  /**
   * For an end whose line crossed another line (`cut`) within reach before it, with no other line's
   * end on its way on that it stops short of (that would make it a gap after all, see
   * `clearAhead`): the place to cut by hand, once per crossing, for a line of the drawing; "stroke"
   * for a short stroke (hatching) or a crossing named already. For an end that crossed nothing, a
   * run past cut off already, if it is one, or one running on past the end of a line across it (a
   * corner, a crease's end) with nothing at all ahead; else null.
   */
  const runPast = (i: number, crossed: Passed | null): Gap | "stroke" | null => {
    const e = ends[i];
    const p = e.point;
    let cut = crossed;
    if (!cut) {
      const off = cutPast(i);
      if (off) return off;
      cut = endPassed(i);
      if (!cut || lineAhead(i, dist(cut.x, p))) return null;
    }
    const { x, seg } = cut;
    const run = dist(x, p);
    // A stroke free at its other end too and crossing nothing there (a slit across a crease) runs
    // past nothing: the part past the crossing is part of it.
    if (crossed && free[i ^ 1]) {
      const there = crossingBefore(i ^ 1);
      if (!there || dist(there.x, ends[i ^ 1].point) > OVERCUT_RUN) return null;
    }
    // A hair past the line, the end stands at it: a gap to the line's nearest point (its end
    // when the end was passed), which the tolerance closes (see `NEAR_END`).
    if (run < NEAR_END) {
      if (!crossed) return null;
      let near = { distance: Infinity, point: p };
      for (const k of piecesOf[seg]) {
        const n = nearestOnSegment(p, pieces[k].a, pieces[k].b);
        if (n.distance < near.distance) near = n;
      }
      const v = vertexNear(near.point, MEET);
      const target = { d: near.distance, q: v >= 0 ? point(v) : near.point, vertex: v, seg: v >= 0 ? -1 : seg };
      return {
        end: i,
        target,
        segs: v >= 0 ? segsAt(v) : [seg],
        rank: Math.max(length[root(e.seg)], length[root(seg)]),
      };
    }
    if (ownLength[e.seg] < Math.max(1, 3 * run)) return crossed ? "stroke" : null;
    // With another line's end ahead that it stops short of, a gap after all.
    if (!clearAhead(i, seg, x)) return null;
    const key = e.seg < seg ? `x${e.seg},${seg}` : `x${seg},${e.seg}`;
    if (paired.has(key)) return "stroke";
    paired.add(key);
    const rank = Math.max(length[root(e.seg)], length[root(seg)]);
    if (cut.corner && cut.off !== undefined) {
      // A corner missed by a hair: what the tolerance joins, not a cut to make by hand.
      const v = vertexNear(cut.corner, MEET);
      const target = { d: cut.off, q: v >= 0 ? point(v) : cut.corner, vertex: v, seg: -1 };
      return { end: i, missed: { x, run }, target, segs: [seg], rank };
    }
    return { end: i, runPast: true, target: { d: run, q: x, vertex: -1, seg }, segs: [seg], rank };
  };
  for (const i of open) {
    const e = ends[i];
    const p = e.point;
    const otherEnd = ends[e.seg * 2 + (ends[e.seg * 2] === e ? 1 : 0)].vertex;
    const before = crossingBefore(i);
    const crossed = before?.seg ?? -1;
    const past = runPast(i, before);
    if (past === "stroke") continue;
    if (past) {
      gaps.push(past);
      continue;
    }
    if (throughGap(e.vertex)) continue;
    const closes = chainEnd(i);
    let pointing: Target | null | undefined;
    let onWay: Target | null | undefined;
    // The places it stops short of, nearest first: those within a cell, then the rest within reach.
    let from = -1;
    let settled = false;
    for (const r of [CELL - CELL / 6, MAX_GAP]) {
      const near: { k: number; d: number; q: Point }[] = [];
      index.near(p, r, (k) => {
        const piece = pieces[k];
        const n = nearestOnSegment(p, piece.a, piece.b);
        if (n.distance <= r) near.push({ k, d: n.distance, q: n.point });
      });
      const targets: Target[] = [];
      vertexGrid.within(p[0], p[1], Math.ceil(r / CELL), (v) => {
        if (v === e.vertex || v === otherEnd) return;
        const d = dist(point(v), p);
        if (d > from && d <= r) targets.push({ d, q: point(v), vertex: v, seg: -1 });
      });
      const best = new Map<number, { d: number; q: Point }>();
      for (const { k, d, q } of near) {
        const s = pieces[k].seg;
        if (s === e.seg) continue;
        const prev = best.get(s);
        if (!prev || d < prev.d) best.set(s, { d, q });
      }
      for (const [s, { d, q }] of best) {
        if (d <= from) continue;
        if (byEnd(i, 2 * s, q, d) || byEnd(i, 2 * s + 1, q, d)) continue;
        targets.push({ d, q, vertex: -1, seg: s });
      }
      targets.sort((x, y) => x.d - y.d || y.vertex - x.vertex || x.seg - y.seg);
      for (const found of targets) {
        // An open end straight ahead that the line runs on past, or whose line runs on past this end.
        let t = found;
        if (t.vertex >= 0 && endsAt[t.vertex].length === 1) {
          const j = endsAt[t.vertex][0];
          if (aside(j, p) <= ONWARD && passOn(j, p, t.d)) continue;
          if (aside(i, t.q) <= ONWARD) t = passOn(i, t.q, t.d) ?? t;
        }
        // Another line's open end off to the side, its way on meeting this end's at a corner (an
        // outline drawn short of its corner on both sides): the line is drawn on to that corner,
        // which keeps it.
        if (t.vertex >= 0 && endsAt[t.vertex].length === 1 && aside(i, t.q) > ONWARD) {
          const j = endsAt[t.vertex][0];
          const ui = outward(i);
          const uj = outward(j);
          const x = free[j] && ui && uj && aside(j, p) > ONWARD ? waysMeet(p, ui, t.q, uj) : null;
          // Two runs past their own corners (two tails) meet at no corner of the outline.
          // Where the ways meet a hair from an end, that end is the corner (a plain gap).
          const apart = x !== null && dist(p, x) >= NEAR_END && dist(t.q, x) >= NEAR_END;
          if (x && apart && !nearerOnWay(i, dist(p, x)) && !nearerOnWay(j, dist(t.q, x)) && !(tail(i) && tail(j)))
            t = { d: dist(p, x), q: x, vertex: -1, seg: ends[j].seg, corner: true };
        }
        // A line beside its way is no place to go while it and another line's open end, not
        // much farther, point straight at each other's end (a flap side short of its corner, the
        // corner's other side standing open): the two meet.
        if (t.vertex < 0 && aside(i, t.q) > ONWARD) {
          if (pointing === undefined) pointing = pointedAt(i, Math.min(MAX_GAP, 2 * t.d));
          t = pointing ?? t;
        }
        // Nor is one off to the side while a line stands on the end's way on not much farther
        // (an edge drawn short of its corner beside another edge): the line is drawn on to it.
        if (t.vertex < 0 && aside(i, t.q) > NEARLY_AHEAD) {
          if (onWay === undefined) {
            const hit = lineOnWay(i);
            onWay = hit && (hitOn(i, hit) ?? hit);
          }
          if (onWay && onWay.d <= WAY_ON * t.d) t = onWay;
        }
        // A line nearly straight ahead is met where the end's way on reaches it, not at its foot:
        // the line drawn on must run on along the end's own line (a crease bent there dangles).
        if (t.vertex < 0 && aside(i, t.q) <= NEARLY_AHEAD) t = hitOn(i, t) ?? t;
        if (inside(t.q) && !(closes >= 0 && t.vertex === ends[closes].vertex)) continue;
        const at = t.vertex >= 0 ? segsAt(t.vertex) : [t.seg];
        // Its own line already meets the place's lines within reach: a tail or a hook. It closes
        // the end's own opening only when it lies ahead of the end; one behind it (a jog just
        // drawn) closes nothing, and the search goes on. So does a line its own line ran across
        // just before its end: it is behind it.
        // The other open end of its own chain is no hook: joining them closes the chain's ring.
        const ring = t.vertex >= 0 && closes >= 0 && t.vertex === ends[closes].vertex;
        if (t.vertex >= 0 && pokesThrough(p, t.vertex)) continue;
        if (t.vertex < 0 && t.seg === crossed) continue;
        // An end a hair short of another line's end, on that line, meets it no more than it meets
        // that end (see `NEAR_END`).
        const shortOf = (o: number) => endPointsOf(o).some((c) => dist(c, p) >= MEET && dist(c, p) < NEAR_END);
        if (!ring && at.some((o) => o === e.seg || (meetNear(e.seg, o, p) && !shortOf(o)))) {
          if (!ahead(i, t.q)) continue;
          settled = true;
          break;
        }
        // The line that would close it must not cross a drawn line on its way.
        if (blocked(p, t.q)) continue;
        settled = true;
        if (t.vertex >= 0) {
          const key = e.vertex < t.vertex ? `${e.vertex},${t.vertex}` : `${t.vertex},${e.vertex}`;
          if (paired.has(key)) break;
          paired.add(key);
        }
        let rank = length[root(e.seg)];
        for (const o of at) rank = Math.max(rank, length[root(o)]);
        gaps.push({ end: i, target: t, segs: at, rank });
        break;
      }
      if (settled) break;
      from = r;
    }
  }
  // Ends inside the board: a ring its chain nearly closes (a hole drawn as arcs), else an edge ahead.
  const short: Gap[] = [];
  for (const i of within) {
    const e = ends[i];
    const past = runPast(i, crossingBefore(i));
    if (past === "stroke") continue;
    if (past) {
      gaps.push(past);
      continue;
    }
    const c = chainEnd(i);
    if (c >= 0 && !blocked(e.point, ends[c].point) && dist(e.point, ends[c].point) <= MAX_GAP) {
      const v = ends[c].vertex;
      const key = e.vertex < v ? `${e.vertex},${v}` : `${v},${e.vertex}`;
      if (paired.has(key)) continue;
      paired.add(key);
      const target = { d: dist(e.point, ends[c].point), q: ends[c].point, vertex: v, seg: -1 };
      gaps.push({ end: i, target, segs: segsAt(v), rank: length[root(e.seg)] });
      continue;
    }
    // A hair short of a corner, on or beside a line there: short of that corner.
    const corner = cornerNear(i);
    if (corner) {
      short.push({ end: i, short: true, target: corner, segs: segsAt(corner.vertex), rank: length[root(e.seg)] });
      continue;
    }
    const edge = edgeAhead(i);
    if (!edge) continue;
    // Two ends facing each other across a bridge are one place.
    const facing = [2 * edge.seg, 2 * edge.seg + 1].find((k) => free[k] && dist(ends[k].point, edge.q) < MEET);
    if (facing !== undefined) {
      const v = ends[facing].vertex;
      const key = e.vertex < v ? `${e.vertex},${v}` : `${v},${e.vertex}`;
      if (paired.has(key)) continue;
      paired.add(key);
    }
    short.push({ end: i, short: true, target: edge, segs: [edge.seg], rank: length[root(e.seg)] });
  }
  gaps.sort((x, y) => y.rank - x.rank || x.target.d - y.target.d || x.end - y.end);
  // Weighed together: the gaps whose two sides both belong to the drawing of the board.
  const board = gaps.length > 0 ? root(ends[gaps[0].end].seg) : -1;
  outlineFirst(
    state,
    segs,
    gaps,
    (g) => [ends[g.end].point, g.target.q],
    (g) => !g.runPast && !g.missed && root(ends[g.end].seg) === board && g.segs.every((o) => root(o) === board),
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

  const locked = options.lockedLayers ?? [];
  const repair = options.repair ?? true;
  /**
   * Whether the repair at tolerance t brings the end onto the place it stops short of. The repair
   * runs on the lines around the gap alone: a node moves only onto what lies within t of it, so
   * lines farther than many steps of t away change nothing there, and a gap in a drawing of
   * thousands of lines costs no more than one in a small one.
   */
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
  /** Whether a line of the state whose id is `id`, or one of its pieces, passes within MEET of p. */
  const onPieceOf = (moved: DraftState, id: string, p: Point): boolean =>
    moved.segments.some((seg) => {
      if (seg.id !== id && !seg.id.startsWith(`${id}/`)) return false;
      const pts = flattenSegment(moved, seg);
      for (let k = 1; k < pts.length; k++) if (nearestOnSegment(p, pts[k - 1], pts[k]).distance < MEET) return true;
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
  const joins = (g: Gap, t: string): boolean => {
    const e = ends[g.end].point;
    const moved = repairedAround(e, g.target.q, g.target.d, t);
    const p = requireNode(moved, ends[g.end].node).point;
    const nodes = g.target.vertex >= 0 ? endsAt[g.target.vertex].map((i) => ends[i].node) : [];
    if (!nodes.every((id) => dist(requireNode(moved, id).point, p) < MEET)) return false;
    const lines = g.segs.filter((s) => !nodes.includes(segs[s].a) && !nodes.includes(segs[s].b));
    return lines.every((s) => onPieceOf(moved, segs[s].id, p));
  };
  const issues: DraftIssue[] = gaps.slice(0, LISTED_GAPS).map((g) => {
    const e = ends[g.end];
    const t = g.target;
    const at: Point = [(e.point[0] + t.q[0]) / 2, (e.point[1] + t.q[1]) / 2];
    const ids = [segs[e.seg].id];
    for (const s of g.segs) if (!ids.includes(segs[s].id)) ids.push(segs[s].id);
    if (g.missed) {
      const w = gapWidthText(t.d);
      const tolerance = [w, String((Math.round(Number(w) * 1000) + 1) / 1000)].find(
        (tried) => Number(tried) <= MAX_REPAIR_TOLERANCE && joinsCorner(g, tried),
      );
      return tolerance
        ? { message: gapMessage(t.q, t.d, { tolerance }, repair), ids, at: t.q }
        : { message: runPastMessage(g.missed.x, g.missed.run), ids, at: g.missed.x };
    }
    if (g.runPast) return { message: runPastMessage(t.q, t.d, g.cut), ids, at: t.q };
    let tolerance: string | null = null;
    const w = gapWidthText(t.d);
    // A width is named by its 0.001 mm step (a drawn 0.3 measured as 0.30000000000000004 is 0.3);
    // the repair, measuring between the nodes at the place, may need the next one.
    const tries = [w, String((Math.round(Number(w) * 1000) + 1) / 1000)];
    for (const tried of tries) {
      if (Number(tried) > MAX_REPAIR_TOLERANCE) break;
      if (joins(g, tried)) {
        tolerance = tried;
        break;
      }
    }
    if (g.short || g.inside) {
      const edge = g.short ? onEdge(t.q) : g.inside === "edge";
      return { message: shortOfEdgeMessage(at, t.d, edge, tolerance, repair), ids, at };
    }
    const way: GapWay = tolerance
      ? { tolerance }
      : t.corner
        ? "corner"
        : t.vertex >= 0 && endsAt[t.vertex].length === 1 && g.segs.length === 1
          ? "ends"
          : "line";
    return { message: gapMessage(at, t.d, way, repair), ids, at };
  });
  if (gaps.length > LISTED_GAPS) issues.push({ message: moreGaps(gaps.length - LISTED_GAPS), ids: [] });
  return issues;
}

/** Steps of the tolerance around a gap that the repair checking a tolerance for it takes in. */
const LOCAL_STEPS = 20;

/** Open ends near a tip that are paired to see whether the tip pokes through a gap between them. */
const TIP_PAIRS = 16;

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
      if (sine > ONWARD) across = o.seg;
      else if ((far[0] - f[0]) * u[0] + (far[1] - f[1]) * u[1] < 0) onward = true;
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
): DraftIssue[] {
  const gaps = outlineGaps(c.state, c.material, { lockedLayers, tolerance, repair });
  return gaps.length > 0 ? gaps : unassignedLines(c.state);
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
