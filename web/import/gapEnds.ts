// What one open end stops short of: the line, line end, junction or corner it is to be closed to,
// a run past a crossing to cut, or a corner it misses by a hair; nothing for a tail, a hook or a
// stroke.
import { nearestOnSegment, pointLineDistance, pointSegmentDistance } from "../model/geometry";
import type { Point } from "../model/types";
import { CELL } from "./cellGrid";
import { acrossMouth, crossing, MAX_GAP, MEET, ONWARD, onWayOn, OVERCUT_RUN, sideAt, waysMeet } from "./crossings";
import { dist, type GapDrawing, type Target } from "./gapDrawing";
import { NEAR_END } from "./repair";

/** Sine of the angle (about 3°) within which a line's foot counts as straight ahead of an end. */
const NEARLY_AHEAD = 0.05;
/** Open ends near an end weighed as the outline running on to a corner with it. */
const CORNER_CANDIDATES = 4;
/** The farthest along a line from its end a crossing tells a corner missed by a hair (mm). */
const CORNER_REACH = 10 * NEAR_END;
/** How much farther than a line off to the side a line on an end's way on may stand and still be its place. */
const WAY_ON = 3;

/** Where a line's end ran past another line: the crossing (or that line's end) and the line. */
interface Passed {
  x: Point;
  seg: number;
  /** The end of that line the crossing lies a hair from, and how far beside the line it stands. */
  corner?: Point;
  off?: number;
}

/** One open end and what closes it. */
export interface Gap {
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
  /** The length of the larger connected drawing it belongs to: the board's outline first. */
  rank: number;
}

/**
 * The search from the open ends of a drawing. Each place is named once: `paired` holds the pairs
 * of ends (and of lines crossed) named already.
 */
export class EndSearch {
  private readonly paired = new Set<string>();

  constructor(private readonly d: GapDrawing) {}

  /**
   * The gap of an open end outside the material: a run past a crossing, or the nearest line, line
   * end or junction within reach that a straight line reaches from it without crossing another
   * line; null for a tail, a hook, a crease tip poking through a gap, or a stroke.
   */
  openEnd(i: number): Gap | null {
    const d = this.d;
    const { ends, endsAt, pieces, free } = d;
    const e = ends[i];
    const p = e.point;
    const own = d.ownLine(i);
    const before = this.crossingBefore(i);
    const crossed = before?.seg ?? -1;
    const past = this.runPast(i, before);
    if (past === "stroke") return null;
    if (past) return past;
    if (this.throughGap(e.vertex)) return null;
    const closes = d.chainEnd(i);
    let pointing: Target | null | undefined;
    let onWay: Target | null | undefined;
    // The places it stops short of, nearest first: those within a cell, then the rest within reach.
    let from = -1;
    for (const r of [CELL - CELL / 6, MAX_GAP]) {
      const near: { k: number; d: number; q: Point }[] = [];
      d.index.near(p, r, (k) => {
        const piece = pieces[k];
        const n = nearestOnSegment(p, piece.a, piece.b);
        if (n.distance <= r) near.push({ k, d: n.distance, q: n.point });
      });
      const targets: Target[] = [];
      d.vertexGrid.within(p[0], p[1], Math.ceil(r / CELL), (v) => {
        if (own.vertices.has(v)) return;
        const dv = dist(d.point(v), p);
        if (dv > from && dv <= r) targets.push({ d: dv, q: d.point(v), vertex: v, seg: -1 });
      });
      const best = new Map<number, { d: number; q: Point }>();
      for (const { k, d: dk, q } of near) {
        const s = pieces[k].seg;
        if (own.segs.has(s)) continue;
        const prev = best.get(s);
        if (!prev || dk < prev.d) best.set(s, { d: dk, q });
      }
      for (const [s, { d: ds, q }] of best) {
        if (ds <= from) continue;
        if (this.byEnd(i, 2 * s, q, ds) || this.byEnd(i, 2 * s + 1, q, ds)) continue;
        targets.push({ d: ds, q, vertex: -1, seg: s });
      }
      targets.sort((x, y) => x.d - y.d || y.vertex - x.vertex || x.seg - y.seg);
      for (const found of targets) {
        // An open end straight ahead that the line runs on past, or whose line runs on past this end.
        let t = found;
        if (t.vertex >= 0 && endsAt[t.vertex].length === 1) {
          const j = endsAt[t.vertex][0];
          if (d.along(j, p) && this.passOn(j, p, t.d)) continue;
          if (d.along(i, t.q)) t = this.passOn(i, t.q, t.d) ?? t;
        }
        // Another line's open end off to the side, its way on meeting this end's at a corner (an
        // outline drawn short of its corner on both sides): the line is drawn on to that corner,
        // which keeps it.
        if (t.vertex >= 0 && endsAt[t.vertex].length === 1 && !d.along(i, t.q)) {
          const j = endsAt[t.vertex][0];
          const ui = d.outward(i);
          const uj = d.outward(j);
          const x = free[j] && ui && uj && !d.along(j, p) ? waysMeet(p, ui, t.q, uj) : null;
          // Two runs past their own corners (two tails) meet at no corner of the outline.
          // Where the ways meet a hair from an end, that end is the corner (a plain gap).
          const apart = x !== null && dist(p, x) >= NEAR_END && dist(t.q, x) >= NEAR_END;
          if (
            x &&
            apart &&
            !this.nearerOnWay(i, dist(p, x)) &&
            !this.nearerOnWay(j, dist(t.q, x)) &&
            !(this.tail(i) && this.tail(j))
          )
            t = { d: dist(p, x), q: x, vertex: -1, seg: ends[j].seg, corner: true };
        }
        // A line beside its way is no place to go while it and another line's open end, not
        // much farther, point straight at each other's end (a flap side short of its corner, the
        // corner's other side standing open): the two meet.
        if (t.vertex < 0 && !d.along(i, t.q)) {
          if (pointing === undefined) pointing = this.pointedAt(i, Math.min(MAX_GAP, 2 * t.d));
          t = pointing ?? t;
        }
        // Nor is one off to the side while a line stands on the end's way on not much farther
        // (an edge drawn short of its corner beside another edge): the line is drawn on to it.
        if (t.vertex < 0 && d.aside(i, t.q) > NEARLY_AHEAD) {
          if (onWay === undefined) {
            const hit = d.lineOnWay(i);
            onWay = hit && (d.hitOn(i, hit) ?? hit);
          }
          if (onWay && onWay.d <= WAY_ON * t.d) t = onWay;
        }
        // A line nearly straight ahead is met where the end's way on reaches it, not at its foot:
        // the line drawn on must run on along the end's own line (a crease bent there dangles).
        if (t.vertex < 0 && d.aside(i, t.q) <= NEARLY_AHEAD) t = d.hitOn(i, t) ?? t;
        if (d.inside(t.q) && !(closes >= 0 && t.vertex === ends[closes].vertex)) continue;
        const at = t.vertex >= 0 ? d.segsAt(t.vertex) : [t.seg];
        // Its own line already meets the place's lines within reach: a tail or a hook. It closes
        // the end's own opening only when it lies ahead of the end; one behind it (a jog just
        // drawn) closes nothing, and the search goes on. So does a line its own line ran across
        // just before its end: it is behind it.
        // The other open end of its own chain is no hook: joining them closes the chain's ring.
        const ring = t.vertex >= 0 && closes >= 0 && t.vertex === ends[closes].vertex;
        if (t.vertex >= 0 && this.pokesThrough(p, t.vertex)) continue;
        if (t.vertex < 0 && t.seg === crossed) continue;
        // An end a hair short of another line's end, on that line, meets it no more than it meets
        // that end (see `NEAR_END`).
        const shortOf = (o: number) => d.endPoints(o).some((c) => dist(c, p) >= MEET && dist(c, p) < NEAR_END);
        if (!ring && at.some((o) => own.segs.has(o) || (d.meetNear(e.seg, o, p) && !shortOf(o)))) {
          if (!d.ahead(i, t.q)) continue;
          return null;
        }
        // The line that would close it must not cross a drawn line on its way.
        if (d.blocked(p, t.q)) continue;
        if (t.vertex >= 0) {
          const key = e.vertex < t.vertex ? `${e.vertex},${t.vertex}` : `${t.vertex},${e.vertex}`;
          if (this.paired.has(key)) return null;
          this.paired.add(key);
        }
        let rank = d.length[d.root(e.seg)];
        for (const o of at) rank = Math.max(rank, d.length[d.root(o)]);
        return { end: i, target: t, segs: at, rank };
      }
      from = r;
    }
    return null;
  }

  /**
   * The gap of an open end inside the board of a line without a role: a run past, the other open
   * end of its own chain (a ring it nearly closes, a hole drawn as arcs), a corner it stops a hair
   * short of, or the line straight ahead (a crease drawn short, a slit); null when none.
   */
  insideEnd(i: number): Gap | null {
    const d = this.d;
    const { ends, free } = d;
    const e = ends[i];
    const past = this.runPast(i, this.crossingBefore(i));
    if (past === "stroke") return null;
    if (past) return past;
    const c = d.chainEnd(i);
    if (c >= 0 && !d.blocked(e.point, ends[c].point) && dist(e.point, ends[c].point) <= MAX_GAP) {
      const v = ends[c].vertex;
      const key = e.vertex < v ? `${e.vertex},${v}` : `${v},${e.vertex}`;
      if (this.paired.has(key)) return null;
      this.paired.add(key);
      const target = { d: dist(e.point, ends[c].point), q: ends[c].point, vertex: v, seg: -1 };
      return { end: i, target, segs: d.segsAt(v), rank: d.length[d.root(e.seg)] };
    }
    // A hair short of a corner, on or beside a line there: short of that corner.
    const corner = d.cornerNear(i);
    if (corner)
      return { end: i, short: true, target: corner, segs: d.segsAt(corner.vertex), rank: d.length[d.root(e.seg)] };
    const edge = this.edgeAhead(i);
    if (!edge) return null;
    // Two ends facing each other across a bridge are one place.
    const facing = [2 * edge.seg, 2 * edge.seg + 1].find((k) => free[k] && dist(ends[k].point, edge.q) < MEET);
    if (facing !== undefined) {
      const v = ends[facing].vertex;
      const key = e.vertex < v ? `${e.vertex},${v}` : `${v},${e.vertex}`;
      if (this.paired.has(key)) return null;
      this.paired.add(key);
    }
    return { end: i, short: true, target: edge, segs: [edge.seg], rank: d.length[d.root(e.seg)] };
  }

  /**
   * Whether the point q of a line, `dq` from the open end i, is taken by the line's end j instead:
   * a point a hair from a line's end, or by a line's open end, is that end (a corner missed a little
   * sideways), as the repair snaps to the end before it splits a line there; so is a point by a
   * junction lying no less straight ahead (a diagonal short of its corner). A junction off to the
   * side stays apart: the line drawn straight on closes the gap, one drawn to the junction would
   * cut off a corner.
   */
  private byEnd(i: number, j: number, q: Point, dq: number): boolean {
    const d = this.d;
    const c = d.ends[j].point;
    const off = dist(c, q);
    return off < NEAR_END || (off <= dq && (d.free[j] === 1 || d.aside(i, c) <= d.aside(i, q)));
  }

  /** The line ending in the open end at vertex v, when it is long enough to run past a crossing; else −1. */
  private lineOfTip(v: number): number {
    const d = this.d;
    if (d.endsAt[v].length !== 1 || !d.free[d.endsAt[v][0]]) return -1;
    const s = d.ends[d.endsAt[v][0]].seg;
    return d.ownLength[s] >= 1 ? s : -1;
  }

  /** Whether the line s crosses the join p → q within a short run of its tip at vertex v. */
  private tipAcross(s: number, v: number, p: Point, q: Point): boolean {
    const d = this.d;
    return d.piecesOf[s].some((k) => {
      const x = crossing(p, q, d.pieces[k].a, d.pieces[k].b);
      return x !== null && dist(x, d.point(v)) <= OVERCUT_RUN && d.runsPast(s, x);
    });
  }

  /**
   * Whether the open end at vertex v is the run past of a line across the way from p to another
   * open end within reach: a crease whose tip pokes through a gap of the outline. That other end is
   * the gap; the tip is no place to join.
   */
  private pokesThrough(p: Point, v: number): boolean {
    const s = this.lineOfTip(v);
    return s >= 0 && this.d.openNear(p, s).some((w) => w !== v && this.tipAcross(s, v, p, this.d.point(w)));
  }

  /** Whether the open end at vertex v is the tip of a line poking through a gap between two other open ends. */
  private throughGap(v: number): boolean {
    const s = this.lineOfTip(v);
    if (s < 0) return false;
    const near = this.d.openNear(this.d.point(v), s);
    return near.some((a, i) => near.some((b, j) => j > i && this.tipAcross(s, v, this.d.point(a), this.d.point(b))));
  }

  /**
   * For the open end i whose way on meets, at q (`dq` ahead), the open end of a single other line
   * turning off it: the junction farther on the way where a line runs on along it, which the line
   * should reach, passing q (a crease drawn short at its start, the flap side that ended on it left
   * standing); null when there is none, or when it is the next flap's corner across a slot.
   */
  private passOn(i: number, q: Point, dq: number): Target | null {
    const d = this.d;
    const { ends, endsAt } = d;
    const u = d.outward(i);
    const v = d.vertices.find(q[0], q[1]);
    if (!u || v < 0 || endsAt[v].length !== 1 || !d.free[endsAt[v][0]]) return null;
    const side = sideAt(u, q, ...(d.endPoints(ends[endsAt[v][0]].seg) as [Point, Point]));
    const beyond = side === 0 ? null : d.lineOnWay(i, dq);
    // The end on the way stands where the way passes it, as near as `onWayOn` took it.
    const w = beyond ? d.vertexNear(beyond.q, d.reachOn + 0.01 * beyond.d) : -1;
    if (!beyond || w < 0) return null;
    const at = d.point(w);
    const fars = endsAt[w].map((k) => ends[k ^ 1].point);
    const runsOn = fars.some((f) => {
      const l = dist(f, at);
      const along = (f[0] - at[0]) * u[0] + (f[1] - at[1]) * u[1];
      return along > 0 && Math.abs(u[0] * (f[1] - at[1]) - u[1] * (f[0] - at[0])) <= ONWARD * l;
    });
    if (!runsOn || acrossMouth(u, at, side, fars)) return null;
    return { d: beyond.d, q: at, vertex: w, seg: -1 };
  }

  /**
   * The nearest open end of another line within `reach` that the way on of the open end i runs
   * straight to, or whose own way on runs straight to i (and runs on past neither, see `passOn`):
   * the two lines meet at a corner there, as a place to go.
   */
  private pointedAt(i: number, reach: number): Target | null {
    const d = this.d;
    const { ends, endsAt } = d;
    const p = ends[i].point;
    let best: Target | null = null;
    d.vertexGrid.within(p[0], p[1], Math.ceil(reach / CELL), (v) => {
      if (endsAt[v].length !== 1) return;
      const j = endsAt[v][0];
      const q = d.point(v);
      const dq = dist(q, p);
      if (!d.free[j] || ends[j].seg === ends[i].seg || dq < MEET || dq > reach || (best && dq >= best.d)) return;
      const toward = (d.along(j, p) && d.ahead(j, p)) || (d.along(i, q) && d.ahead(i, q));
      if (toward && !this.passOn(j, p, dq) && !this.passOn(i, q, dq)) best = { d: dq, q, vertex: v, seg: -1 };
    });
    return best;
  }

  /** Whether the open end i is a run past: its line crossed or passed another's end just before it. */
  private tail(i: number): boolean {
    const d = this.d;
    // A short line of its own from a junction, cut there already.
    if (d.ownLength[d.ends[i].seg] <= OVERCUT_RUN) return !d.free[i ^ 1];
    const near = (x: Passed | null) => x !== null && dist(x.x, d.ends[i].point) <= OVERCUT_RUN;
    return near(this.crossingBefore(i)) || near(this.endPassed(i));
  }

  /** Whether a line stands on the way on of the end i nearer than `dq` (its way then stops there first). */
  private nearerOnWay(i: number, dq: number): boolean {
    const hit = this.d.lineOnWay(i);
    return hit !== null && hit.d < dq - MEET;
  }

  /** The first drawn line straight ahead of the end i within reach, or the place it runs on to past an open end (see `passOn`). */
  private edgeAhead(i: number): Target | null {
    const hit = this.d.lineOnWay(i);
    return (hit && this.passOn(i, hit.q, hit.d)) ?? hit;
  }

  /**
   * Whether the open end i, running on past where it met the line `except` at x, stops short of no
   * end of a line but its own and those of `except`: of the first end on its way on (see
   * `acrossMouth`), nor of an open end whose way on meets its own at a corner.
   */
  private clearAhead(i: number, except: number, x: Point): boolean {
    const d = this.d;
    const { ends, endsAt, pieces } = d;
    const u = d.outward(i);
    const p = ends[i].point;
    if (!u) return true;
    let first = -1;
    let nearest = Infinity;
    d.index.near(p, MAX_GAP, (k) => {
      const s = pieces[k].seg;
      if (s === ends[i].seg || s === except) return;
      for (const j of [2 * s, 2 * s + 1]) {
        // An end a hair away stands at this one, whichever side the last digits put it.
        const near = dist(p, ends[j].point);
        const along = near >= MEET && near < NEAR_END ? near : onWayOn(p, u, ends[j].point, d.reachOn);
        if (along !== null && along < nearest) [first, nearest] = [j, along];
      }
    });
    if (first >= 0) {
      const side = sideAt(u, x, ...(d.endPoints(except) as [Point, Point]));
      const at = endsAt[ends[first].vertex].filter((o) => ends[o].seg !== ends[i].seg);
      const fars = at.map((o) => ends[o ^ 1].point);
      if (!acrossMouth(u, ends[first].point, side, fars)) return false;
    }
    // An open end whose way on meets this one's, nothing on its way before, not itself a run past:
    // the outline runs on to the corner there. The nearest few are weighed (a dense patch of
    // strokes pairs no more than that many per end).
    const meeting: { j: number; x: Point }[] = [];
    d.vertexGrid.within(p[0], p[1], Math.ceil(MAX_GAP / CELL), (v) => {
      if (endsAt[v].length !== 1) return;
      const j = endsAt[v][0];
      const w = d.outward(j);
      if (!d.free[j] || ends[j].seg === ends[i].seg || ends[j].seg === except || !w) return;
      const c = waysMeet(p, u, ends[j].point, w);
      if (c && dist(p, c) >= NEAR_END && dist(ends[j].point, c) >= NEAR_END) meeting.push({ j, x: c });
    });
    meeting.sort((m, n) => dist(p, ends[m.j].point) - dist(p, ends[n.j].point) || m.j - n.j);
    for (const { j, x: c } of meeting.slice(0, CORNER_CANDIDATES))
      if (!this.nearerOnWay(j, dist(ends[j].point, c)) && !this.tail(j)) return false;
    return true;
  }

  /**
   * A straight line of its own running on from a crossing to the open end i (a run past cut off at
   * the crossing, longer than an overcut): a line runs on from its other end along it and another
   * line crosses or ends there. Named as a run past, to be ignored by hand.
   */
  private cutPast(i: number): Gap | null {
    const d = this.d;
    const { ends } = d;
    const s = ends[i].seg;
    if (d.piecesOf[s].length !== 1 || !(d.ownLength[s] <= MAX_GAP)) return null;
    const j = ends[i ^ 1];
    const p = ends[i].point;
    const u: Point = [(p[0] - j.point[0]) / d.ownLength[s], (p[1] - j.point[1]) / d.ownLength[s]];
    let onward = false;
    let across = -1;
    let corner: { seg: number; at: Point; off: number } | null = null;
    for (const o of d.segsAt(j.vertex)) {
      if (o === s) continue;
      const [c, e] = d.endPoints(o);
      const l = dist(c, e);
      const sine = l > 0 ? Math.abs(u[0] * (e[1] - c[1]) - u[1] * (e[0] - c[0])) / l : 1;
      const far = dist(c, j.point) < MEET ? e : dist(e, j.point) < MEET ? c : null;
      if (sine <= ONWARD && far && d.piecesOf[o].length === 1 && dist(far, p) > dist(far, j.point)) onward = true;
      else if (sine > ONWARD) {
        across = o;
        // The line across cut at the crossing, its piece ending a hair off this line near it: the
        // corner the line missed by a hair, as for the line drawn whole (see `crossingBefore`).
        const off = far && d.piecesOf[o].length === 1 ? pointLineDistance(far, p, j.point) : Infinity;
        if (far && dist(far, j.point) <= CORNER_REACH && off < NEAR_END && (!corner || off < corner.off))
          corner = { seg: o, at: far, off };
      }
    }
    if (!onward || across < 0 || !this.clearAhead(i, corner?.seg ?? across, j.point)) return null;
    if (corner) {
      const v = d.vertexNear(corner.at, MEET);
      const target = { d: corner.off, q: v >= 0 ? d.point(v) : corner.at, vertex: v, seg: -1 };
      const rank = Math.max(d.length[d.root(s)], d.length[d.root(corner.seg)]);
      return { end: i, missed: { x: j.point, run: d.ownLength[s] }, target, segs: [corner.seg], rank };
    }
    const rank = Math.max(d.length[d.root(s)], d.length[d.root(across)]);
    return {
      end: i,
      runPast: true,
      cut: true,
      target: { d: d.ownLength[s], q: j.point, vertex: -1, seg: across },
      segs: [across],
      rank,
    };
  }

  /**
   * The nearest crossing of the end i's line with another line within reach before the end, if
   * any; crossed a hair from that line's end, with that end (a corner the line misses by a hair).
   */
  private crossingBefore(i: number): Passed | null {
    const d = this.d;
    const { pieces } = d;
    const e = d.ends[i];
    const p = e.point;
    const own = d.piecesOf[e.seg].filter((j) => d.reaches(j, p));
    let cut: Passed | null = null;
    d.index.near(p, Math.min(MAX_GAP, d.ownLength[e.seg]), (k) => {
      const other = pieces[k];
      if (other.seg === e.seg) return;
      for (const j of own) {
        const x = crossing(pieces[j].a, pieces[j].b, other.a, other.b);
        if (!x || dist(x, p) > MAX_GAP || d.endPoints(other.seg).some((q) => dist(q, x) <= MEET)) continue;
        if (cut && dist(x, p) >= dist(cut.x, p)) continue;
        // The crossed line's end a hair off this line, near the crossing: a corner missed (see
        // `closeCrossings`).
        const [c, f] = d.endPoints(other.seg);
        const corner = dist(x, c) <= dist(x, f) ? c : f;
        const off = pointLineDistance(corner, pieces[j].a, pieces[j].b);
        cut =
          dist(x, p) > NEAR_END && dist(x, corner) <= CORNER_REACH && off < NEAR_END
            ? { x, seg: other.seg, corner, off }
            : { x, seg: other.seg };
      }
    });
    return cut;
  }

  /**
   * The nearest end of another line standing on the end i's own line within reach before it, that
   * line running across (a corner or a junction the line runs on past), if any.
   */
  private endPassed(i: number): Passed | null {
    const d = this.d;
    const { ends, pieces } = d;
    const e = ends[i];
    const p = e.point;
    const u = d.outward(i);
    // A run past leaves at least twice its length before it (see `runPast`): a shorter line has none.
    const reach = Math.min(MAX_GAP, d.ownLength[e.seg] / 3);
    if (!u || d.ownLength[e.seg] < 1) return null;
    const own = d.piecesOf[e.seg].filter((j) => d.reaches(j, p));
    let best: Passed | null = null;
    d.index.near(p, reach, (k) => {
      const piece = pieces[k];
      if (piece.seg === e.seg) return;
      const l = dist(piece.a, piece.b);
      if (!(l > 0) || Math.abs(u[0] * (piece.b[1] - piece.a[1]) - u[1] * (piece.b[0] - piece.a[0])) / l <= ONWARD)
        return;
      for (const end of [2 * piece.seg, 2 * piece.seg + 1]) {
        const c = ends[end].point;
        const dc = dist(c, p);
        if (dc <= MEET || dc > reach || (best && dc >= dist(best.x, p))) continue;
        if (dist(c, piece.a) >= MEET && dist(c, piece.b) >= MEET) continue;
        // Beside the line by a hair and passed, a corner it misses (see `NEAR_END`); beside the end
        // itself, a gap between two ends.
        let off = Infinity;
        for (const j of own) off = Math.min(off, pointSegmentDistance(c, pieces[j].a, pieces[j].b));
        if (off < MEET) best = { x: c, seg: piece.seg };
        else if (off < NEAR_END && dc > NEAR_END) best = { x: c, seg: piece.seg, corner: c, off };
      }
    });
    return best;
  }

  /**
   * For an end whose line crossed another line (`crossed`) within reach before it, with no other
   * line's end on its way on that it stops short of (that would make it a gap after all, see
   * `clearAhead`): the place to cut by hand, once per crossing, for a line of the drawing; "stroke"
   * for a short stroke (hatching) or a crossing named already. For an end that crossed nothing, a
   * run past cut off already, if it is one, or one running on past the end of a line across it (a
   * corner, a crease's end) with nothing at all ahead; else null.
   */
  private runPast(i: number, crossed: Passed | null): Gap | "stroke" | null {
    const d = this.d;
    const { ends, pieces } = d;
    const e = ends[i];
    const p = e.point;
    let cut = crossed;
    if (!cut) {
      const off = this.cutPast(i);
      if (off) return off;
      cut = this.endPassed(i);
      if (!cut || d.lineAhead(i, dist(cut.x, p))) return null;
    }
    const { x, seg } = cut;
    const run = dist(x, p);
    // A stroke free at its other end too and crossing nothing there (a slit across a crease) runs
    // past nothing: the part past the crossing is part of it.
    if (crossed && d.free[i ^ 1]) {
      const there = this.crossingBefore(i ^ 1);
      if (!there || dist(there.x, ends[i ^ 1].point) > OVERCUT_RUN) return null;
    }
    // A hair past the line, the end stands at it: a gap to the line's nearest point (its end
    // when the end was passed), which the tolerance closes (see `NEAR_END`).
    if (run < NEAR_END) {
      if (!crossed) return null;
      let near = { distance: Infinity, point: p };
      for (const k of d.piecesOf[seg]) {
        const n = nearestOnSegment(p, pieces[k].a, pieces[k].b);
        if (n.distance < near.distance) near = n;
      }
      // A hair from that line's end, the point is that end: the repair splits no line there.
      const end = d.endPoints(seg).find((c) => dist(c, near.point) < NEAR_END);
      if (end) near = { distance: dist(p, end), point: end };
      const v = d.vertexNear(near.point, MEET);
      const target = { d: near.distance, q: v >= 0 ? d.point(v) : near.point, vertex: v, seg: v >= 0 ? -1 : seg };
      return {
        end: i,
        target,
        segs: v >= 0 ? d.segsAt(v) : [seg],
        rank: Math.max(d.length[d.root(e.seg)], d.length[d.root(seg)]),
      };
    }
    if (d.ownLength[e.seg] < Math.max(1, 3 * run)) return crossed ? "stroke" : null;
    // With another line's end ahead that it stops short of, a gap after all.
    if (!this.clearAhead(i, seg, x)) return null;
    const key = e.seg < seg ? `x${e.seg},${seg}` : `x${seg},${e.seg}`;
    if (this.paired.has(key)) return "stroke";
    this.paired.add(key);
    const rank = Math.max(d.length[d.root(e.seg)], d.length[d.root(seg)]);
    if (cut.corner && cut.off !== undefined) {
      // A corner missed by a hair: what the tolerance joins, not a cut to make by hand.
      const v = d.vertexNear(cut.corner, MEET);
      const target = { d: cut.off, q: v >= 0 ? d.point(v) : cut.corner, vertex: v, seg: -1 };
      return { end: i, missed: { x, run }, target, segs: [seg], rank };
    }
    return { end: i, runPast: true, target: { d: run, q: x, vertex: -1, seg }, segs: [seg], rank };
  }
}
