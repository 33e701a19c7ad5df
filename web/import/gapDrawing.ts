// The drawing as the gap search reads it: its lines flattened into pieces, their ends merged into
// vertices as recognition joins them, which ends stand open, the connected drawings, and the
// questions asked of the drawing around one end.
import { nearestOnRing, pointInPolygon, pointSegmentDistance } from "../model/geometry";
import type { Point, Polygon } from "../model/types";
import { CELL, CellGrid, DenseEnds, FirstWithin, PieceIndex, segmentsThrough } from "./cellGrid";
import { crossing, hitAhead, joinDistance, MAX_GAP, MEET, ONWARD, OVERCUT_RUN } from "./crossings";
import { REPAIR_LAYER, requireNode, type DraftSegment, type DraftState } from "./draft";
import { flattenSegment } from "./draftEdit";
import { namedRole } from "./keywords";
import { NEAR_END } from "./repair";

export interface Piece {
  seg: number;
  a: Point;
  b: Point;
}

/** A line's end: its segment (2 × seg for its a, + 1 for its b), node, place and vertex. */
export interface End {
  seg: number;
  node: string;
  point: Point;
  vertex: number;
}

/** What an open end stops short of: a point of a line, or a vertex (a line's end or a junction). */
export interface Target {
  d: number;
  q: Point;
  /** The vertex, or −1 for a point inside a line. */
  vertex: number;
  /** The line, for a point inside one. */
  seg: number;
  /** The corner where this end's way on and that of the line's open end meet (the point is no line's). */
  corner?: boolean;
}

export interface GapOptions {
  /** The layers the repair leaves alone, for checking what a tolerance would join. */
  lockedLayers?: readonly string[];
  /** The repair's tolerance, when it ran: within it a line's end stands on the way of another. */
  tolerance?: number;
  /** Whether the gap repair runs before recognition (a tolerance closes nothing otherwise); on when not given. */
  repair?: boolean;
}

export const dist = (p: Point, q: Point) => Math.hypot(p[0] - q[0], p[1] - q[1]);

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

/** Open ends near a tip that are paired to see whether the tip pokes through a gap between them. */
const TIP_PAIRS = 16;
/** Cosine of the largest turn (30°) between two lines that run on as one (a curve written as chords). */
const SMOOTH = Math.cos(Math.PI / 6);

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
        if (pieces[k].seg !== i && pointSegmentDistance(p, pieces[k].a, pieces[k].b) < MEET)
          parent[root(i)] = root(pieces[k].seg);
      });
  });
  const reached = new Set(segs.flatMap((_, i) => (isIn[i] ? [root(i)] : [])));
  return segs.filter((_, i) => isIn[i] || reached.has(root(i)));
}

/**
 * The drawing's index of ends and pieces: the drawn segments (see `drawnSegments`) flattened, their
 * ends merged into vertices within MEET as recognition merges them, the connected drawings, the
 * open ends (meeting no other end and lying on no other line, as recognition joins them, outside
 * dense patches of strokes) outside the material found and, of lines without a role, inside it.
 */
export class GapDrawing {
  readonly segs: DraftSegment[];
  /** Within this distance of an end's way on a line's end stands on it (see `joinDistance`). */
  readonly reachOn: number;
  readonly vertices = new FirstWithin(MEET);
  readonly ends: End[] = [];
  readonly pieces: Piece[] = [];
  readonly piecesOf: number[][] = [];
  readonly endsAt: number[][];
  readonly index: PieceIndex;
  readonly vertexGrid = new CellGrid<number>(CELL);
  /** 1 for an open end. */
  readonly free: Uint8Array;
  /** Open ends outside the material found so far. */
  readonly open: number[] = [];
  /** Open ends inside it of lines no one has given a role: a slit, or a crease drawn short. */
  readonly within: number[] = [];
  /** Each connected drawing's length, by its root segment. */
  readonly length: Float64Array;
  /** Each segment's own length. */
  readonly ownLength: Float64Array;
  private readonly parent: number[];
  private readonly boxes: { x0: number; y0: number; x1: number; y1: number }[];
  private readonly ways = new Map<number, Point | null>();
  private readonly segsAtCache = new Map<number, number[]>();

  constructor(
    readonly state: DraftState,
    readonly material: readonly Polygon[],
    options: GapOptions,
  ) {
    const { vertices, ends, pieces, piecesOf } = this;
    this.segs = drawnSegments(state);
    this.reachOn = joinDistance(options.tolerance);
    this.segs.forEach((seg, i) => {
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
    this.endsAt = Array.from({ length: vertices.size }, () => []);
    ends.forEach((e, i) => this.endsAt[e.vertex].push(i));
    this.index = new PieceIndex(pieces);
    for (let v = 0; v < vertices.size; v++) this.vertexGrid.add(vertices.xs[v], vertices.ys[v], v);

    // Connected drawings, to put the board's outline first.
    this.parent = this.segs.map((_, i) => i);
    for (const list of this.endsAt)
      for (let k = 1; k < list.length; k++) this.join(ends[list[0]].seg, ends[list[k]].seg);

    this.boxes = material.map((poly) => {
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

    // Hatching is strokes standing free: ends joined to another line (the vertices of a curve
    // written as chords) crowd no patch.
    const crowd = new DenseEnds(ends.filter((e) => this.endsAt[e.vertex].length === 1).map((e) => e.point));
    this.free = new Uint8Array(ends.length);
    ends.forEach((e, i) => {
      if (this.endsAt[e.vertex].length !== 1) return;
      // On a line a hair from that line's end, it is short of that end (see `NEAR_END`).
      const on = this.through(e.point, e.seg).filter((s) =>
        this.endPoints(s).every((c) => dist(c, e.point) >= NEAR_END),
      );
      if (on.length > 0) {
        for (const s of on) this.join(e.seg, s);
        return;
      }
      this.free[i] = 1;
      // A stroke of a dense patch (hatching) is no line of the outline: no gap of its own.
      if (crowd.dense(e.point)) return;
      if (!this.inside(e.point)) this.open.push(i);
      else if (this.segs[e.seg].role === "unknown") this.within.push(i);
    });
    this.length = new Float64Array(this.segs.length);
    pieces.forEach((p) => (this.length[this.root(p.seg)] += dist(p.a, p.b)));
    this.ownLength = new Float64Array(this.segs.length);
    pieces.forEach((p) => (this.ownLength[p.seg] += dist(p.a, p.b)));
  }

  point(v: number): Point {
    return [this.vertices.xs[v], this.vertices.ys[v]];
  }

  /** The connected drawing of the segment, as its root segment. */
  root(i: number): number {
    const parent = this.parent;
    while (parent[i] !== i) i = parent[i] = parent[parent[i]];
    return i;
  }

  private join(i: number, j: number): void {
    this.parent[this.root(i)] = this.root(j);
  }

  /** The segments whose lines pass within MEET of p, other than `except`. */
  through(p: Point, except: number): number[] {
    return segmentsThrough(this.index, this.pieces, p, except, MEET);
  }

  /** Whether p lies on an edge of the material found. */
  onEdge(p: Point): boolean {
    return this.material.some((poly) => poly.some((ring) => nearestOnRing(p, ring).distance < MEET));
  }

  /** Whether p lies inside the material found, off its edges. */
  inside(p: Point): boolean {
    return this.material.some(
      (poly, i) =>
        p[0] >= this.boxes[i].x0 &&
        p[0] <= this.boxes[i].x1 &&
        p[1] >= this.boxes[i].y0 &&
        p[1] <= this.boxes[i].y1 &&
        pointInPolygon(p, poly) &&
        poly.every((ring) => nearestOnRing(p, ring).distance > MEET),
    );
  }

  /** The segments ending at the vertex or passing it. */
  segsAt(v: number): number[] {
    let list = this.segsAtCache.get(v);
    if (!list) {
      list = [...new Set(this.endsAt[v].map((i) => this.ends[i].seg))];
      for (const s of this.through(this.point(v), -1)) if (!list.includes(s)) list.push(s);
      this.segsAtCache.set(v, list);
    }
    return list;
  }

  endPoints(s: number): Point[] {
    return [this.ends[2 * s].point, this.ends[2 * s + 1].point];
  }

  /** Whether the piece k passes within a gap's reach of p. */
  reaches(k: number, p: Point): boolean {
    return pointSegmentDistance(p, this.pieces[k].a, this.pieces[k].b) <= MAX_GAP;
  }

  /** Whether the lines s and o touch or cross within MAX_GAP of p. */
  meetNear(s: number, o: number, p: Point): boolean {
    const { pieces, piecesOf } = this;
    return piecesOf[s].some(
      (j) =>
        this.reaches(j, p) &&
        piecesOf[o].some((k) => this.reaches(k, p) && meet(pieces[j].a, pieces[j].b, pieces[k].a, pieces[k].b)),
    );
  }

  /** The direction the end i's line runs out to (unit), or null for a line of no length. */
  outward(i: number): Point | null {
    let u = this.ways.get(i);
    if (u !== undefined) return u;
    const { pieces } = this;
    const own = this.piecesOf[this.ends[i].seg];
    u = null;
    if (own.length > 0) {
      const [from, to] =
        i % 2 === 0
          ? [pieces[own[0]].b, pieces[own[0]].a]
          : [pieces[own[own.length - 1]].a, pieces[own[own.length - 1]].b];
      const l = dist(from, to);
      if (l > 0) u = [(to[0] - from[0]) / l, (to[1] - from[1]) / l];
    }
    this.ways.set(i, u);
    return u;
  }

  /** How far off the way on of the end i the place q lies: the sine of the angle, 0 when straight ahead. */
  aside(i: number, q: Point): number {
    const u = this.outward(i);
    const p = this.ends[i].point;
    const l = dist(p, q);
    return u && l > 0 ? Math.abs(u[0] * (q[1] - p[1]) - u[1] * (q[0] - p[0])) / l : 0;
  }

  /**
   * Whether q lies along the line of the end i: within ONWARD of its direction, or beside it by
   * less than a hair (see `NEAR_END`), which a near point's last digits put to either side.
   */
  along(i: number, q: Point): boolean {
    const sine = this.aside(i, q);
    return sine <= ONWARD || sine * dist(this.ends[i].point, q) < NEAR_END;
  }

  /** Whether q lies ahead of the end i: on the side its line runs out to. */
  ahead(i: number, q: Point): boolean {
    const u = this.outward(i);
    const p = this.ends[i].point;
    return !u || u[0] * (q[0] - p[0]) + u[1] * (q[1] - p[1]) > 0;
  }

  /**
   * The other end of the chain of lines from the open end i (through points where just two lines
   * meet), when it is open too: joining them closes the chain into a ring (a hole drawn as arcs).
   */
  chainEnd(i: number): number {
    const { ends, endsAt } = this;
    let at = i;
    for (let steps = 0; steps < this.segs.length; steps++) {
      const far = at ^ 1;
      const list = endsAt[ends[far].vertex];
      if (list.length === 1) return this.free[far] && far !== i ? far : -1;
      if (list.length !== 2 || this.segsAt(ends[far].vertex).length !== 2) return -1;
      at = list[0] === far ? list[1] : list[0];
      if (at === i) return -1;
    }
    return -1;
  }

  /**
   * The lines of the end i's own line and the points where they join: its segment and those running
   * on smoothly from it through points where just two lines meet (a curve written as chords is one
   * line).
   */
  ownLine(i: number): { segs: Set<number>; vertices: Set<number> } {
    const { ends, endsAt } = this;
    const segs = new Set([ends[i].seg]);
    const vertices = new Set([ends[i].vertex, ends[i ^ 1].vertex]);
    let at = i;
    for (let steps = 0; steps < this.segs.length; steps++) {
      const far = at ^ 1;
      const list = endsAt[ends[far].vertex];
      if (list.length !== 2 || this.segsAt(ends[far].vertex).length !== 2) break;
      const next = list[0] === far ? list[1] : list[0];
      const u = this.outward(far);
      const w = this.outward(next);
      if (!u || !w || u[0] * w[0] + u[1] * w[1] > -SMOOTH || segs.has(ends[next].seg)) break;
      at = next;
      segs.add(ends[at].seg);
      vertices.add(ends[at ^ 1].vertex);
    }
    return { segs, vertices };
  }

  /** Whether the straight join p → q crosses a drawn line on its way. */
  blocked(p: Point, q: Point): boolean {
    let hit = false;
    const l = dist(p, q);
    const u: Point = l > 0 ? [(q[0] - p[0]) / l, (q[1] - p[1]) / l] : [0, 0];
    this.index.near(p, l, (k) => {
      if (hit) return;
      const { a, b } = this.pieces[k];
      const x = crossing(p, q, a, b);
      if (x !== null) hit = dist(x, p) > MEET && dist(x, q) > MEET && !this.runsPast(this.pieces[k].seg, x);
      else hit = l > 0 && along(p, u, l, a, b);
    });
    return hit;
  }

  /**
   * Whether the line s runs on past x by a short run to an open end: an overcut, which the join
   * may cross (recognition then cuts it at the crossing).
   */
  runsPast(s: number, x: Point): boolean {
    return [2 * s, 2 * s + 1].some((j) => {
      const run = dist(this.ends[j].point, x);
      return this.free[j] === 1 && run <= OVERCUT_RUN && this.ownLength[s] >= Math.max(1, 3 * run);
    });
  }

  /** The open ends within reach of p, nearest first, at most TIP_PAIRS, other than those of the line s. */
  openNear(p: Point, s: number): number[] {
    const { endsAt, ends } = this;
    const found: { v: number; d: number }[] = [];
    this.vertexGrid.within(p[0], p[1], Math.ceil(MAX_GAP / CELL), (w) => {
      if (endsAt[w].length !== 1 || !this.free[endsAt[w][0]] || ends[endsAt[w][0]].seg === s) return;
      const d = dist(this.point(w), p);
      if (d >= MEET && d <= MAX_GAP) found.push({ v: w, d });
    });
    return found
      .sort((x, y) => x.d - y.d || x.v - y.v)
      .slice(0, TIP_PAIRS)
      .map((f) => f.v);
  }

  /** The first drawn line straight ahead of the end i within reach farther than `from`, other than its own. */
  lineOnWay(i: number, from = 0): Target | null {
    const u = this.outward(i);
    if (!u) return null;
    const p = this.ends[i].point;
    let best = null as Target | null;
    // Along the way a cell at a time, from where the search starts, until a line is found behind.
    for (let at = from; at < MAX_GAP + CELL && !(best && best.d < at - CELL); at += CELL)
      this.index.near([p[0] + u[0] * at, p[1] + u[1] * at], CELL, (k) => {
        const piece = this.pieces[k];
        if (piece.seg === this.ends[i].seg) return;
        const hit = hitAhead(p, u, MAX_GAP, piece.a, piece.b, this.reachOn);
        if (hit && hit.d > from + MEET && (!best || hit.d < best.d)) best = { ...hit, vertex: -1, seg: piece.seg };
      });
    return best;
  }

  /** Where the way on of the open end i meets the line of the target t, within reach. */
  hitOn(i: number, t: Target): Target | null {
    const u = this.outward(i);
    if (!u) return null;
    let best: Target | null = null;
    for (const k of this.piecesOf[t.seg]) {
      const piece = this.pieces[k];
      const hit = hitAhead(this.ends[i].point, u, MAX_GAP, piece.a, piece.b, this.reachOn);
      if (hit && (!best || hit.d < best.d)) best = { ...hit, vertex: -1, seg: t.seg };
    }
    // At a line's end, the end itself: the place a corner stands.
    const v = best ? this.vertexNear(best.q, MEET) : -1;
    return best && v >= 0 ? { ...best, q: this.point(v), vertex: v, seg: -1 } : best;
  }

  /** The nearest vertex other than its own line's a hair from the end i (see `NEAR_END`), if any. */
  cornerNear(i: number): Target | null {
    const p = this.ends[i].point;
    let best: Target | null = null;
    this.vertexGrid.within(p[0], p[1], Math.ceil(NEAR_END / CELL), (v) => {
      if (v === this.ends[i].vertex || v === this.ends[i ^ 1].vertex) return;
      const d = dist(this.point(v), p);
      if (d >= MEET && d < NEAR_END && (!best || d < best.d)) best = { d, q: this.point(v), vertex: v, seg: -1 };
    });
    return best;
  }

  /** The vertex nearest q within r (a line's end or a junction), else −1. */
  vertexNear(q: Point, r: number): number {
    let best = this.vertices.find(q[0], q[1]);
    if (best >= 0 || r <= MEET) return best;
    let bestD = r;
    this.vertexGrid.within(q[0], q[1], Math.ceil(r / CELL), (w) => {
      const d = dist(this.point(w), q);
      if (d <= bestD) [best, bestD] = [w, d];
    });
    return best;
  }

  /** Whether a line stands straight ahead of the open end i nearer than `run`. */
  lineAhead(i: number, run: number): boolean {
    const u = this.outward(i);
    const p = this.ends[i].point;
    let hit = false;
    if (u)
      this.index.near(p, run, (k) => {
        const piece = this.pieces[k];
        if (!hit && piece.seg !== this.ends[i].seg) hit = hitAhead(p, u, run, piece.a, piece.b, this.reachOn) !== null;
      });
    return hit;
  }
}
