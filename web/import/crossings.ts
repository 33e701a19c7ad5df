// Lines that cross instead of meeting: a corner drawn as an X, a flap side running on past its
// crease, a crease starting just outside the outline. The outline closes at the crossing and the
// short run past it is an overcut.
import { newId } from "../model/ids";
import { orient } from "../model/geometry";
import type { Point } from "../model/types";
import { DenseEnds, FirstWithin, PieceIndex, segmentsThrough } from "./cellGrid";
import { requireNode, type DraftSegment, type DraftState } from "./draft";
import { closestBezierT, flattenSegment, splitSegment, type IdSource } from "./draftEdit";
import { NEAR_END, readsStraight } from "./repair";

/** The longest run past a crossing that is taken for an overcut (mm). */
export const OVERCUT_RUN = 2;
/** The widest miss taken for a gap (a whole short edge left out of the outline), mm. */
export const MAX_GAP = 5;
/** A line is cut at a crossing only where the part before it is this long (mm) and twice the run. */
const MAIN_MIN = 1;
/** Ends and lines closer than this meet (recognition joins them into one vertex). */
export const MEET = 1e-4;
/** The farthest along a line from its end a crossing is still told by that end, in hairs (`NEAR_END`). */
const MAX_JOIN = 10;
/** Open ends near a line's end weighed as the outline running on to a corner with it. */
const CORNER_CANDIDATES = 4;
/** Pieces of one drawn line followed, at most, to find where it ends (see `Lines.lineOnward`). */
const MAX_PIECES_ON = 256;
/** Sine of the angle within which two lines run on one line. */
const SAME_LINE = 0.001;
/**
 * Sine of the angle within which a line runs on from another: looser, since the repair may have
 * moved the far end of a line cut at a crossing by up to its tolerance.
 */
export const ONWARD = 0.02;

export const OVERCUT_REASON = "越过交线的短尾（过切），按忽略处理";

const dist = (p: Point, q: Point) => Math.hypot(p[0] - q[0], p[1] - q[1]);

/** Where the open segments ab and cd cross, each strictly between its ends; null when they do not. */
export function crossing(a: Point, b: Point, c: Point, d: Point): Point | null {
  const o1 = orient(a, b, c);
  const o2 = orient(a, b, d);
  if (!((o1 < 0 && o2 > 0) || (o1 > 0 && o2 < 0))) return null;
  const o3 = orient(c, d, a);
  const o4 = orient(c, d, b);
  if (!((o3 < 0 && o4 > 0) || (o3 > 0 && o4 < 0))) return null;
  const f = o1 / (o1 - o2);
  return [c[0] + (d[0] - c[0]) * f, c[1] + (d[1] - c[1]) * f];
}

/**
 * Where the line ab stands across the way from p along the unit direction u within `reach`: the
 * distance along the way and the point, or null. A line with an end on the way (as `onWayOn`
 * tells, `join` wide) stands there, where the way passes that end; so does one running along the
 * way, at its nearer end: where two lines nearly along each other cross says nothing of the
 * drawing. A line drawn on to the place runs straight on along the way.
 */
export function hitAhead(
  p: Point,
  u: Point,
  reach: number,
  a: Point,
  b: Point,
  join = MEET,
): { d: number; q: Point } | null {
  const far: Point = [p[0] + u[0] * reach, p[1] + u[1] * reach];
  const l = dist(a, b);
  const along = l > 0 && Math.abs(u[0] * (b[1] - a[1]) - u[1] * (b[0] - a[0])) / l <= ONWARD;
  const x = along ? null : crossing(p, far, a, b);
  if (x) {
    const d = (x[0] - p[0]) * u[0] + (x[1] - p[1]) * u[1];
    return d > MEET && d <= reach ? { d, q: x } : null;
  }
  const da = onWayOn(p, u, a, join);
  const db = onWayOn(p, u, b, join);
  const d = da !== null && (db === null || da <= db) ? da : db;
  return d !== null && d <= reach ? { d, q: [p[0] + u[0] * d, p[1] + u[1] * d] } : null;
}

/**
 * How far ahead the point q lies on the way on of the end e of a line running out along the unit
 * direction u, within the reach of a gap; null when it lies off that way (by more than `join`, see
 * `joinDistance`, and a hundredth of the way).
 */
export function onWayOn(e: Point, u: Point, q: Point, join = MEET): number | null {
  const along = (q[0] - e[0]) * u[0] + (q[1] - e[1]) * u[1];
  const off = Math.abs((q[0] - e[0]) * u[1] - (q[1] - e[1]) * u[0]);
  return along > MEET && along <= MAX_GAP && off <= join + 0.01 * along ? along : null;
}

/**
 * The corner where the ways on of two ends meet: from p along the unit u and from q along the unit
 * w, each reaching it no farther than a gap's reach and at an angle (the two ends of an outline
 * drawn short of its corner); null when the ways do not meet so.
 */
export function waysMeet(p: Point, u: Point, q: Point, w: Point): Point | null {
  const det = u[0] * w[1] - u[1] * w[0];
  if (Math.abs(det) <= ONWARD) return null;
  const dx = q[0] - p[0];
  const dy = q[1] - p[1];
  const s = (dx * w[1] - dy * w[0]) / det;
  const t = (dx * u[1] - dy * u[0]) / det;
  if (!(s > MEET && s <= MAX_GAP && t > MEET && t <= MAX_GAP)) return null;
  return [p[0] + u[0] * s, p[1] + u[1] * s];
}

/** The side of a line along the unit direction u that the way from `at` to `far` turns to: 1 or −1, 0 along it. */
function sideOf(u: Point, at: Point, far: Point): number {
  const l = dist(at, far);
  const sine = l > 0 ? (u[0] * (far[1] - at[1]) - u[1] * (far[0] - at[0])) / l : 0;
  return Math.abs(sine) <= ONWARD ? 0 : Math.sign(sine);
}

/**
 * The side of a line along the unit direction u that the line c–d, crossed or met at x, lies on:
 * that of its far end when it ends at x or runs on past it by no more than an overcut (a corner,
 * a junction, an X); 0 when it runs on to both sides.
 */
export function sideAt(u: Point, x: Point, c: Point, d: Point): number {
  const [near, far] = dist(c, x) <= dist(d, x) ? [c, d] : [d, c];
  return dist(near, x) <= OVERCUT_RUN ? sideOf(u, x, far) : 0;
}

/**
 * Whether the end q of other lines, on the way on of a line's end running out along u past a
 * junction whose line lies to `side`, is the corner of the next flap across a slot: that flap's
 * edge runs on along the way and every other line ending there turns to the same side (`fars`,
 * their other ends), so the way between is the slot's mouth. Otherwise the end stops short of q
 * (an edge drawn short of its corner, a slot's bottom short of its side): that is a gap.
 */
export function acrossMouth(u: Point, q: Point, side: number, fars: readonly Point[]): boolean {
  if (side === 0) return false;
  const turns = fars.map((f) => sideOf(u, q, f)).filter((t) => t !== 0);
  // The next flap's edge runs on along the way from its corner; where no line runs on, the
  // outline turns there, and the end stops short of that corner.
  const runsOn = fars.some((f) => sideOf(u, q, f) === 0 && (f[0] - q[0]) * u[0] + (f[1] - q[1]) * u[1] > 0);
  return runsOn && turns.length > 0 && turns.every((t) => t === side);
}

interface Piece {
  seg: number;
  a: Point;
  b: Point;
}

/**
 * Within this distance points are one for the crossings: the repair's tolerance where it ran (it
 * has made the ends within it one), else the distance within which recognition joins them.
 */
export function joinDistance(tolerance?: number): number {
  return Math.max(MEET, tolerance ?? 0);
}

/** The drawn lines of a draft, with what meets where: the index both the cut and the verdict read. */
class Lines {
  readonly pieces: Piece[] = [];
  readonly index: PieceIndex;
  private readonly ends = new FirstWithin(MEET);
  private readonly count: number[] = [];
  readonly straight: boolean[];
  readonly endPoints: [Point, Point][];

  constructor(
    state: DraftState,
    readonly segs: readonly DraftSegment[],
    /** Within this distance points are one (see `joinDistance`). */
    readonly join = MEET,
  ) {
    this.straight = segs.map((seg) => readsStraight(state, seg));
    this.endPoints = segs.map((seg) => [requireNode(state, seg.a).point, requireNode(state, seg.b).point]);
    segs.forEach((seg, i) => {
      const pts = this.straight[i] ? this.endPoints[i] : flattenSegment(state, seg);
      for (let k = 1; k < pts.length; k++) this.pieces.push({ seg: i, a: pts[k - 1], b: pts[k] });
      for (const p of this.endPoints[i]) {
        const v = this.ends.findOrAdd(p[0], p[1]);
        this.count[v] = (this.count[v] ?? 0) + 1;
      }
    });
    this.index = new PieceIndex(this.pieces);
    // Only free ends crowd a patch: a curve written as chords is one line, not hatching.
    this.crowd = new DenseEnds(this.endPoints.flat().filter((p) => this.count[this.ends.find(p[0], p[1])] === 1));
  }

  /** Where ends crowd (hatching): no line there is cut or taken for an overcut. */
  readonly crowd: DenseEnds;

  /** The segments other than `seg` whose lines come within MEET of p. */
  through(p: Point, seg: number): number[] {
    return segmentsThrough(this.index, this.pieces, p, seg, MEET);
  }

  /**
   * Whether the end e of the line `seg`, running out along the unit direction u past a junction
   * whose line lies to `side`, stops short of no end of another line but those of `except`: of the
   * first end on its way on (see `acrossMouth`).
   */
  clearAhead(e: Point, u: Point, seg: number, except: readonly number[], side: number): boolean {
    let first: Point | null = null;
    let firstSeg = -1;
    let nearest = Infinity;
    // Open ends whose way on meets this one's at a corner, nearest first.
    const meeting: { s: number; q: Point; from: Point; w: Point; x: Point }[] = [];
    const seen = new Set<number>();
    this.index.near(e, MAX_GAP, (k) => {
      const piece = this.pieces[k];
      if (piece.seg === seg || except.includes(piece.seg) || seen.has(piece.seg)) return;
      seen.add(piece.seg);
      const [a, b] = this.endPoints[piece.seg];
      for (const [q, from] of [
        [a, b],
        [b, a],
      ]) {
        // An end a hair away stands at this one, whichever side the last digits put it.
        const near = dist(e, q);
        const along = near >= MEET && near < NEAR_END ? near : onWayOn(e, u, q, this.join);
        if (along !== null && along < nearest) [first, firstSeg, nearest] = [q, piece.seg, along];
        const l = dist(q, from);
        if (!this.straight[piece.seg] || !(l > 0)) continue;
        const w: Point = [(q[0] - from[0]) / l, (q[1] - from[1]) / l];
        const x = waysMeet(e, u, q, w);
        if (x && dist(e, x) >= NEAR_END && dist(q, x) >= NEAR_END) meeting.push({ s: piece.seg, q, from, w, x });
      }
    });
    // Such an open end with nothing on its way before the corner, not itself a run past a
    // crossing: the outline runs on to the corner there. Only the nearest few are weighed, so a
    // dense patch of strokes pairs no more than that many per end.
    // An open end ahead that another line's open end has on its way on is that line's corner (its
    // side drawn short of it): closed so, both ends are taken and this run past is left over,
    // where closing this end to it would leave the other open.
    const closing = first !== null && this.free(first, firstSeg) ? this.closingAt(first, u, [seg, ...except]) : [];
    const fars = first === null ? [] : [...this.farEnds(first, seg), ...closing.map((c) => c.from)];
    if (first !== null && !acrossMouth(u, first, side, fars)) return false;
    meeting.sort((m, n) => dist(e, m.q) - dist(e, n.q));
    let weighed = 0;
    for (const m of meeting) {
      if (!this.free(m.q, m.s) || closing.some((c) => c.s === m.s)) continue;
      if (++weighed > CORNER_CANDIDATES) break;
      const l = dist(m.q, m.from);
      const tail = l <= OVERCUT_RUN ? !this.free(m.from, m.s) : !!firstStop(this, m.s, m.q, m.from, l / 3);
      if (!tail && this.firstOnWay(m.q, m.w, [m.s, seg], dist(m.q, m.x)) >= dist(m.q, m.x) - MEET) return false;
    }
    return true;
  }

  /**
   * The straight lines other than `except`'s, creases by hand aside, whose open end has the open
   * end q on its way on, meeting the way along the unit u at an angle there: each closes to q, a
   * corner (its far end `from`).
   */
  closingAt(q: Point, u: Point, except: readonly number[]): { s: number; from: Point }[] {
    const out: { s: number; from: Point }[] = [];
    const seen = new Set<number>();
    this.index.near(q, MAX_GAP, (k) => {
      const s = this.pieces[k].seg;
      if (except.includes(s) || seen.has(s) || !this.straight[s] || this.segs[s].role === "fold") return;
      seen.add(s);
      const [a, b] = this.endPoints[s];
      for (const [r, from] of [
        [a, b],
        [b, a],
      ]) {
        const l = dist(r, from);
        if (!(l > 0) || sideOf(u, q, from) === 0 || !this.free(r, s)) continue;
        if (onWayOn(r, [(r[0] - from[0]) / l, (r[1] - from[1]) / l], q, this.join) !== null) out.push({ s, from });
      }
    });
    return out;
  }

  /** How far ahead the first end of a line other than `except`'s stands on the way from q along w (Infinity: none). */
  firstOnWay(q: Point, w: Point, except: readonly number[], reach = MAX_GAP): number {
    let nearest = Infinity;
    this.index.near(q, reach, (k) => {
      const s = this.pieces[k].seg;
      if (except.includes(s)) return;
      for (const c of this.endPoints[s]) {
        const along = onWayOn(q, w, c, this.join);
        if (along !== null && along < nearest) nearest = along;
      }
    });
    return nearest;
  }

  /** The far ends of the lines other than `seg` that end at q. */
  farEnds(q: Point, seg: number): Point[] {
    const out: Point[] = [];
    const seen = new Set<number>();
    this.index.near(q, MEET, (k) => {
      const s = this.pieces[k].seg;
      if (s === seg || seen.has(s)) return;
      const [c, d] = this.endPoints[s];
      const far = dist(c, q) < MEET ? d : dist(d, q) < MEET ? c : null;
      if (!far) return;
      seen.add(s);
      out.push(far);
    });
    return out;
  }

  /** The nearest end of a line other than `seg` within r of p, if any. */
  endNear(p: Point, r: number, seg: number): Point | null {
    let best: Point | null = null;
    let bestD = r;
    this.index.near(p, r, (k) => {
      const s = this.pieces[k].seg;
      if (s === seg) return;
      for (const c of this.endPoints[s]) {
        const d = dist(c, p);
        if (d <= bestD) [best, bestD] = [c, d];
      }
    });
    return best;
  }

  /**
   * The far end of the drawn line the straight segment `seg` is a piece of, going from e past its
   * other end f: on through each node where a straight piece ends that goes on along it (a line
   * cut where another crosses it, or drawn in pieces), with the last piece. A line reads the same
   * whether it was cut at a crossing already or not.
   */
  lineOnward(seg: number, e: Point, f: Point): { seg: number; end: Point } {
    const seen = new Set([seg]);
    let [i, from, to] = [seg, e, f];
    // A line of more pieces than this is read as ending where the walk stops: no drawing cut at so
    // many crossings along one line makes a carton, and the walk stays bounded per end.
    for (let step = 0; step < MAX_PIECES_ON; step++) {
      const l = dist(from, to);
      if (!(l > 0)) return { seg: i, end: to };
      const u: Point = [(to[0] - from[0]) / l, (to[1] - from[1]) / l];
      let next: { seg: number; end: Point } | null = null;
      for (const o of this.through(to, i)) {
        if (seen.has(o) || !this.straight[o]) continue;
        const [c, d] = this.endPoints[o];
        const far = dist(c, to) < MEET ? d : dist(d, to) < MEET ? c : null;
        const lo = far && dist(far, to);
        if (!far || !lo) continue;
        const w: Point = [(far[0] - to[0]) / lo, (far[1] - to[1]) / lo];
        if (Math.abs(u[0] * w[1] - u[1] * w[0]) <= SAME_LINE && u[0] * w[0] + u[1] * w[1] > 0) {
          next = { seg: o, end: far };
          break;
        }
      }
      if (!next) return { seg: i, end: to };
      seen.add(next.seg);
      [i, from, to] = [next.seg, to, next.end];
    }
    return { seg: i, end: to };
  }

  /** An end that nothing else meets: no other end within MEET, no other line passing by. */
  free(p: Point, seg: number): boolean {
    return this.count[this.ends.find(p[0], p[1])] === 1 && this.through(p, seg).length === 0;
  }
}

/** `Stop.crossed` of a crossing a hair from the end of the line crossed: no cut there. */
const MISSED = -2;

/** A place where a line stops at a crossing: the point, how far past it the line runs, and the line it crosses. */
interface Stop {
  at: Point;
  run: number;
  /**
   * The segment crossed in its middle (cut there too), −1 when the line passes another's end, or
   * MISSED when it crosses another a hair from that one's end.
   */
  crossed: number;
  /** The segment crossed, or whose end the line passes. */
  other: number;
}

/**
 * Where a straight line, from its free end e towards its other end f, first meets another line
 * (crosses it, or passes over its end) no farther than `reach` from e; null when it meets none.
 */
function firstStop(lines: Lines, i: number, e: Point, f: Point, reach: number): Stop | null {
  const len = dist(e, f);
  const u: Point = [(f[0] - e[0]) / len, (f[1] - e[1]) / len];
  const along = (p: Point) => (p[0] - e[0]) * u[0] + (p[1] - e[1]) * u[1];
  const across = (p: Point) => Math.abs((p[0] - e[0]) * u[1] - (p[1] - e[1]) * u[0]);
  let best: Stop | null = null;
  // Whether the best place is a crossing in the middle of the other line (another line's end
  // there is looked for once, for it alone).
  let middle = false;
  const consider = (at: Point, crossed: number, other: number, inMiddle = false) => {
    const run = along(at);
    if (run > MEET && run <= reach && (!best || run < best.run)) {
      best = { at, run, crossed, other };
      middle = inMiddle;
    }
  };
  lines.index.near(e, reach, (k) => {
    const piece = lines.pieces[k];
    if (piece.seg === i) return;
    const dx = piece.b[0] - piece.a[0];
    const dy = piece.b[1] - piece.a[1];
    const l = Math.hypot(dx, dy);
    // A line along this one (a crease drawn over the outline) is no crossing.
    if (l > 0 && Math.abs(u[0] * dy - u[1] * dx) / l <= SAME_LINE) return;
    const x = crossing(e, f, piece.a, piece.b);
    if (x) {
      // Where two lines cross is known to the join distance over the sine of their angle: each
      // may lie off where it was drawn by that much, and lines crossing at a shallow angle move
      // their crossing far along. So the other line's end near the crossing is told by how far
      // it stands off this line: within the join distance, this line passes over that end; within
      // a hair, it misses the corner (no cut would leave a piece beyond a line of the drawing; the
      // gap is the tolerance's to close). Near another line's end, the two cross there.
      const [c, d] = lines.endPoints[piece.seg];
      const end = dist(x, c) <= dist(x, d) ? c : d;
      const off = across(end);
      if (dist(x, end) <= MAX_JOIN * NEAR_END && off < lines.join) consider(end, -1, piece.seg);
      else if (dist(x, end) <= MAX_JOIN * NEAR_END && off < NEAR_END) consider(x, MISSED, piece.seg);
      else consider(x, piece.seg, piece.seg, true);
      return;
    }
    for (const end of lines.endPoints[piece.seg]) {
      if (dist(end, piece.a) >= MEET && dist(end, piece.b) >= MEET) continue;
      const off = across(end);
      if (off < lines.join) consider(end, -1, piece.seg);
      else if (off < NEAR_END) consider(end, MISSED, piece.seg);
    }
  });
  const found = best as Stop | null;
  if (found && middle) found.at = lines.endNear(found.at, lines.join, i) ?? found.at;
  return found;
}

/**
 * Cuts the draft's lines where one crosses another within a short run of its free end (up to
 * OVERCUT_RUN), both lines at the crossing, as a user would with 剪断: the outline then closes there
 * and the run past it is a line of its own. Only straight lines, neither ignored nor on a locked
 * layer, and only where the part before the crossing is long enough to be a line of the drawing
 * (not hatching); at most `room` cuts, each of which adds a segment. Then returns the overcuts of
 * the draft: a short straight line (up to OVERCUT_RUN) with one end free, whose other end is where
 * a line running on its line ends and another line crosses or ends, among the segments `open`
 * tells. The given state is changed.
 */
export function closeCrossings(
  state: DraftState,
  lockedLayers: readonly string[],
  room: number,
  open: (seg: DraftSegment) => boolean,
  join = MEET,
  ids: IdSource = newId,
): Set<DraftSegment> {
  const locked = new Set(lockedLayers);
  let segs = state.segments.filter((s) => s.role !== "ignore");
  let lines = new Lines(state, segs, join);
  if (cutAt(state, lines, (i) => !locked.has(segs[i].layer), room, ids) > 0) {
    segs = state.segments.filter((s) => s.role !== "ignore");
    lines = new Lines(state, segs, join);
  }
  return overcuts(lines, open);
}

function cutAt(state: DraftState, lines: Lines, cuttable: (i: number) => boolean, room: number, ids: IdSource): number {
  const segs = lines.segs;
  const cuts = new Map<number, Point[]>();
  let planned = 0;
  const add = (i: number, p: Point) => {
    const list = cuts.get(i);
    if (!list) cuts.set(i, [p]);
    else if (list.every((q) => dist(p, q) >= MEET)) list.push(p);
  };
  segs.forEach((_, i) => {
    if (!lines.straight[i] || !cuttable(i)) return;
    const [a, b] = lines.endPoints[i];
    // The part before the crossing is at least MAIN_MIN and twice the run: a shorter line has none.
    const len = dist(a, b);
    const reach = Math.min(OVERCUT_RUN, len - MAIN_MIN, len / 3);
    if (!(reach > MEET)) return;
    for (const [e, f] of [
      [a, b],
      [b, a],
    ]) {
      if (lines.crowd.dense(e) || !lines.free(e, i)) continue;
      const stop = firstStop(lines, i, e, f, reach);
      // A hair past the place, the end stands there: a gap for the tolerance, not a run past.
      if (!stop || stop.crossed === MISSED || stop.run < NEAR_END) continue;
      // A line free at its other end too, and crossing nothing there, is a stroke of its own (a
      // slit across a crease): the part past the crossing is part of it, not a tail.
      const line = lines.lineOnward(i, e, f);
      const [c, d] = lines.endPoints[line.seg];
      const back = dist(c, line.end) < dist(d, line.end) ? d : c;
      if (lines.free(line.end, line.seg) && !firstStop(lines, line.seg, line.end, back, reach)) continue;
      if (stop.crossed >= 0 && (!lines.straight[stop.crossed] || !cuttable(stop.crossed))) continue;
      // An end with another line ahead stops short of it: that is a gap, not a run past.
      const u: Point = [(e[0] - f[0]) / len, (e[1] - f[1]) / len];
      const side = sideAt(u, stop.at, ...lines.endPoints[stop.other]);
      if (!lines.clearAhead(e, u, i, [stop.crossed], side)) continue;
      // Each cut adds a line; none is made past what one classification takes.
      const more = stop.crossed >= 0 ? 2 : 1;
      if (planned + more > room) continue;
      planned += more;
      add(i, stop.at);
      if (stop.crossed >= 0) add(stop.crossed, stop.at);
    }
  });
  let made = 0;
  // From the last segment of the draft back, so that the places of those still to cut stay put.
  const place = new Map(state.segments.map((seg, k) => [seg, k]));
  const order = [...cuts.keys()].sort((x, y) => (place.get(segs[y]) as number) - (place.get(segs[x]) as number));
  for (const i of order) {
    const at = place.get(segs[i]) as number;
    const [a] = lines.endPoints[i];
    // From the far end back: each cut falls in the first half, which keeps the segment's place.
    const points = (cuts.get(i) as Point[]).sort((p, q) => dist(q, a) - dist(p, a));
    for (const p of points) {
      const piece = state.segments[at];
      const t = closestBezierT(state, piece, p);
      if (!(t >= 0.00001 && t <= 0.99999)) continue;
      const { node } = splitSegment(state, piece.id, t, ids, at);
      // Cut where the lines cross, the pieces are the chords on either side: no handle of the cut
      // bends them by the hair the crossing lies off the line's last digits.
      const cut = requireNode(state, node);
      cut.point = [p[0], p[1]];
      delete cut.in;
      delete cut.out;
      made++;
    }
  }
  return made;
}

/** The overcuts among the lines `open` tells (see `closeCrossings`). */
function overcuts(lines: Lines, open: (seg: DraftSegment) => boolean): Set<DraftSegment> {
  const out = new Set<DraftSegment>();
  lines.segs.forEach((seg, i) => {
    if (!open(seg) || !lines.straight[i]) return;
    const [a, b] = lines.endPoints[i];
    const len = dist(a, b);
    if (len > OVERCUT_RUN) return;
    // In a dense patch of strokes no end is looked at.
    if (lines.crowd.dense(a) && lines.crowd.dense(b)) return;
    // One end free, the other where lines meet.
    const free = lines.free(a, i);
    if (free === lines.free(b, i)) return;
    const [e, j] = free ? [a, b] : [b, a];
    if (lines.crowd.dense(e)) return;
    // An end a hair off another line stands on it as the tolerance sees it: a gap, not a tail.
    if (segmentsThrough(lines.index, lines.pieces, e, i, NEAR_END).length > 0) return;
    const u: Point = [(b[0] - a[0]) / len, (b[1] - a[1]) / len];
    // At the other end: a line running on from it, and a line across.
    const outward: Point = free ? [-u[0], -u[1]] : u;
    let onward = false;
    let across = false;
    const sides: number[] = [];
    for (const o of lines.through(j, i)) {
      const [c, d] = lines.endPoints[o];
      const ol = dist(c, d);
      const sine = ol > 0 ? Math.abs(u[0] * (d[1] - c[1]) - u[1] * (d[0] - c[0])) / ol : 1;
      const far = dist(c, j) < MEET ? d : dist(d, j) < MEET ? c : null;
      if (sine <= ONWARD && far && dist(far, e) > dist(far, j)) onward = true;
      else if (sine > ONWARD) {
        // The line across cut at the crossing, its piece ending a hair off this line near it: the
        // corner this line misses, as for the lines drawn whole (see `firstStop`), a gap.
        const off = far ? Math.abs((far[0] - e[0]) * u[1] - (far[1] - e[1]) * u[0]) : 0;
        if (far && dist(far, j) <= MAX_JOIN * NEAR_END && off >= lines.join && off < NEAR_END) return;
        across = true;
        // The other run past of an X lies to the other side: the line across lies where it goes on.
        if (!(ol <= OVERCUT_RUN && far && lines.free(far, o))) sides.push(sideAt(outward, j, c, d));
      }
    }
    // Nothing just ahead of the free end: it runs out into nothing, not short of a line.
    const side = sides.length > 0 && sides.every((t) => t === sides[0]) ? sides[0] : 0;
    if (onward && across && lines.clearAhead(e, outward, i, [], side)) out.add(seg);
  });
  return out;
}

/**
 * For each chosen segment, the line it runs on from: the one other line ending where it starts,
 * with nothing else there (a line drawn on from an open end); else the same at its other end.
 * Segments that run on from no single line are left out.
 */
export function continuedLines(
  state: DraftState,
  chosen: (seg: DraftSegment) => boolean,
): [DraftSegment, DraftSegment][] {
  const picked = state.segments.filter(chosen);
  if (picked.length === 0) return [];
  const segs = state.segments.filter((s) => s.role !== "ignore");
  const lines = new Lines(state, segs);
  const index = new Map(segs.map((seg, i) => [seg, i]));
  const out: [DraftSegment, DraftSegment][] = [];
  for (const seg of picked) {
    const i = index.get(seg);
    if (i === undefined) continue;
    for (const end of lines.endPoints[i]) {
      const at = lines.through(end, i);
      if (at.length !== 1) continue;
      const [c, d] = lines.endPoints[at[0]];
      if (dist(c, end) < MEET || dist(d, end) < MEET) {
        out.push([seg, segs[at[0]]]);
        break;
      }
    }
  }
  return out;
}
