// Lobes: loops of the drawing's graph hanging outside the outline from a crossing. Two edges
// running on past the place they cross and joined again beyond it (an ear whose edges run past its
// outer edge to tips, arcs coming back) enclose a lobe that meets the board only at that crossing
// point: no sheet can hold it, so it is scrap.
import { pointInRing, pointSegmentDistance, ringArea } from "../model/geometry";
import type { Point } from "../model/types";
import { requireNode, type DraftSegment, type DraftState } from "./draft";
import { closestBezierT, splitSegment } from "./draftEdit";
import { MAX_GAP, ONWARD } from "./crossings";
import { pointAt, polyline, type PlanarGraph, type Polyline, type Stretch } from "./noding";

const dist = (p: Point, q: Point) => Math.hypot(p[0] - q[0], p[1] - q[1]);

/** The points of a line from one position to another, in that direction. */
function pointsBetween(line: Polyline, from: number, to: number): Point[] {
  const [lo, hi] = from <= to ? [from, to] : [to, from];
  const out: Point[] = [pointAt(line, lo)];
  for (let k = firstAfter(line, lo); k < line.along.length && line.along[k] < hi; k++) out.push(line.points[k]);
  out.push(pointAt(line, hi));
  return from <= to ? out : out.reverse();
}

/** The index of the first point of a line lying beyond a position along it. */
function firstAfter({ along }: Polyline, at: number): number {
  let [lo, hi] = [0, along.length];
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (along[mid] > at) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/** An edge walked one way: from its end a (forward) or from its end b. */
interface Step {
  edge: number;
  forward: boolean;
}

/** The graph's faces as walks: at each node, the next edge is the one just before the arrival, counter-clockwise. */
class Walker {
  private readonly around: Step[][];
  constructor(
    private readonly graph: PlanarGraph,
    private readonly lines: readonly Polyline[],
  ) {
    const angled: { step: Step; angle: number }[][] = graph.nodes.map(() => []);
    graph.edges.forEach((e, k) => {
      for (const forward of [true, false]) {
        const from = forward ? e.a : e.b;
        const [p, q] = this.leaving({ edge: k, forward });
        angled[from].push({ step: { edge: k, forward }, angle: Math.atan2(q[1] - p[1], q[0] - p[0]) });
      }
    });
    this.around = angled.map((list) => list.sort((x, y) => x.angle - y.angle).map((x) => x.step));
  }

  /** Where a step leaves its node, and the first drawn point after. */
  leaving(step: Step): [Point, Point] {
    const s = this.graph.edges[step.edge].stretches[0];
    const line = this.lines[s.line];
    const [from, to] = step.forward ? [s.from, s.to] : [s.to, s.from];
    let k = firstAfter(line, from);
    if (from > to) k--;
    while (k >= 0 && k < line.along.length && line.along[k] === from) k += from < to ? 1 : -1;
    const next = k >= 0 && k < line.along.length && (from < to ? line.along[k] < to : line.along[k] > to);
    return [pointAt(line, from), next ? line.points[k] : pointAt(line, to)];
  }

  from(step: Step): number {
    const e = this.graph.edges[step.edge];
    return step.forward ? e.a : e.b;
  }

  to(step: Step): number {
    const e = this.graph.edges[step.edge];
    return step.forward ? e.b : e.a;
  }

  /** The rings of the faces that have an inside (positive area): each walk once. */
  bounded(): Point[][] {
    const done = new Set<string>();
    const out: Point[][] = [];
    this.graph.edges.forEach((_, edge) => {
      for (const forward of [true, false]) {
        if (done.has(`${edge},${forward}`)) continue;
        const f = this.face({ edge, forward });
        for (const s of f.steps) done.add(`${s.edge},${s.forward}`);
        if (f.area > 0) out.push(f.ring);
      }
    });
    return out;
  }

  /** The steps leaving node n. */
  at(n: number): Step[] {
    return this.around[n];
  }

  /** The face walked from a step on: its steps, its ring and its signed area. */
  face(start: Step): { steps: Step[]; ring: Point[]; area: number } {
    const steps: Step[] = [];
    const ring: Point[] = [];
    let step = start;
    for (let guard = 0; guard <= 2 * this.graph.edges.length; guard++) {
      steps.push(step);
      const s = this.graph.edges[step.edge].stretches[0];
      const pts = pointsBetween(this.lines[s.line], step.forward ? s.from : s.to, step.forward ? s.to : s.from);
      ring.push(...pts.slice(0, -1));
      const n = this.to(step);
      const list = this.around[n];
      const back = list.findIndex((o) => o.edge === step.edge && o.forward !== step.forward);
      step = list[(back - 1 + list.length) % list.length];
      if (step.edge === start.edge && step.forward === start.forward) break;
    }
    return { steps, ring, area: ringArea(ring) };
  }
}

/** The same walk, started elsewhere. */
function sameRing(p: Point[], q: Point[]): boolean {
  if (p.length !== q.length) return false;
  const k = q.findIndex((x) => x[0] === p[0][0] && x[1] === p[0][1]);
  return k >= 0 && p.every((x, i) => x[0] === q[(k + i) % q.length][0] && x[1] === q[(k + i) % q.length][1]);
}

/** Two lines cross at node n: of its four ways out, each runs straight on into the one opposite. */
function crossing(walker: Walker, n: number): boolean {
  const ways = walker.at(n).map((step) => {
    const [p, q] = walker.leaving(step);
    const l = dist(p, q);
    return [(q[0] - p[0]) / l, (q[1] - p[1]) / l];
  });
  return [0, 1].every((k) => {
    const [u, w] = [ways[k], ways[k + 2]];
    return u[0] * w[0] + u[1] * w[1] < 0 && Math.abs(u[0] * w[1] - u[1] * w[0]) <= ONWARD;
  });
}

/**
 * The lobes of the graph of the given lines: each a loop of edges through nodes where nothing else
 * meets, leaving and coming back to one node where two drawn lines cross (each runs straight on
 * through it), the loop's inside a face of its own and its outside the face around the whole
 * drawing, enclosing less than half of what that face encloses, with no open end within a gap's
 * reach of it. Returned as stretches of the lines.
 */
export function graphLobes(graph: PlanarGraph, polylines: readonly (readonly Point[])[]): Stretch[][] {
  const lines = polylines.map(polyline);
  const steps: Step[][] = graph.nodes.map(() => []);
  graph.edges.forEach((e, edge) => {
    steps[e.a].push({ edge, forward: true });
    steps[e.b].push({ edge, forward: false });
  });
  const to = (step: Step) => (step.forward ? graph.edges[step.edge].b : graph.edges[step.edge].a);
  // The angles around every node are sorted only once a loop is found.
  let walker: Walker | null = null;
  const out: Stretch[][] = [];
  const seen = new Set<number>();
  let bounded: Point[][] | null = null;
  graph.nodes.forEach((_, x) => {
    if (graph.degree[x] !== 4) return;
    for (const first of steps[x]) {
      if (seen.has(first.edge)) continue;
      // Along the loop through nodes where only it passes.
      const loop: Step[] = [first];
      let step = first;
      while (to(step) !== x && graph.degree[to(step)] === 2) {
        const next = steps[to(step)].find((o) => !(o.edge === step.edge && o.forward !== step.forward));
        if (!next || loop.length > graph.edges.length) break;
        step = next;
        loop.push(step);
      }
      if (to(step) !== x) continue;
      for (const s of loop) seen.add(s.edge);
      walker ??= new Walker(graph, lines);
      if (!crossing(walker, x)) continue;
      const inside = walker.face(first);
      const reverse = loop.map((s) => ({ edge: s.edge, forward: !s.forward })).reverse();
      const outside = walker.face(reverse[0]);
      const own = new Set(loop.map((s) => s.edge));
      const [lobe, around] = inside.steps.every((s) => own.has(s.edge)) ? [inside, outside] : [outside, inside];
      if (!lobe.steps.every((s) => own.has(s.edge)) || around.steps.every((s) => own.has(s.edge))) continue;
      if (!(lobe.area > 0 && around.area < 0 && 2 * lobe.area < -around.area)) continue;
      // An open end near it may close it onto the board (a flap whose edges stop a hair short):
      // only a lobe with no gap around it is decided.
      if (
        graph.nodes.some(
          (p, n) =>
            graph.degree[n] === 1 &&
            lobe.ring.some((q, k) => pointSegmentDistance(p, q, lobe.ring[(k + 1) % lobe.ring.length]) <= MAX_GAP),
        )
      )
        continue;
      // Outside every other line too: no face of another part of the drawing holds it.
      bounded ??= walker.bounded();
      const s = graph.edges[first.edge].stretches[0];
      const on = pointAt(lines[s.line], (s.from + s.to) / 2);
      if (bounded.some((ring) => ring !== lobe.ring && !sameRing(ring, lobe.ring) && pointInRing(on, ring))) continue;
      out.push(loop.flatMap((s) => graph.edges[s.edge].stretches.map((r) => ({ ...r }))));
    }
  });
  return out;
}

/**
 * Cuts the lines where they pass from a lobe of their graph (`graphLobes`) into the board, and
 * returns the pieces lying in a lobe. `segs` are the segments the graph was built over at
 * tolerance t, `polys` their polylines; a place within t of a line's end is that end. The given
 * state is changed.
 */
export function cutLobes(
  state: DraftState,
  segs: readonly DraftSegment[],
  polys: readonly (readonly Point[])[],
  graph: PlanarGraph,
  t: number,
): DraftSegment[] {
  const lobes = graphLobes(graph, polys);
  if (lobes.length === 0) return [];
  const lines = polys.map(polyline);
  // Per line, the stretches in a lobe.
  const inLobe = new Map<number, { from: number; to: number }[]>();
  for (const lobe of lobes)
    for (const s of lobe) {
      const [from, to] = s.from <= s.to ? [s.from, s.to] : [s.to, s.from];
      const list = inLobe.get(s.line);
      if (list) list.push({ from, to });
      else inLobe.set(s.line, [{ from, to }]);
    }
  const scrap: DraftSegment[] = [];
  for (const [i, stretches] of inLobe) {
    const line = lines[i];
    const length = line.along[line.along.length - 1];
    // The places it passes from a lobe into the board, along it.
    const cuts = [...new Set(stretches.flatMap((s) => [s.from, s.to]))]
      .filter((at) => at > t && at < length - t)
      .filter((at) => !stretches.some((s) => s.from < at && s.to > at))
      .filter((at) => {
        const param = closestBezierT(state, segs[i], pointAt(line, at));
        return param >= 0.00001 && param <= 0.99999;
      })
      .sort((p, q) => p - q);
    const bounds = [0, ...cuts, length];
    const pieces: DraftSegment[] = [];
    let seg = segs[i];
    // From the far end back: each cut falls in the first piece, which keeps the segment's place.
    const index = state.segments.indexOf(seg);
    const tail: DraftSegment[] = [];
    for (let k = cuts.length - 1; k >= 0; k--) {
      const p = pointAt(line, cuts[k]);
      const param = closestBezierT(state, seg, p);
      if (!(param >= 0.00001 && param <= 0.99999)) break;
      const { node } = splitSegment(state, seg.id, param, undefined, state.segments.indexOf(seg));
      const cut = requireNode(state, node);
      cut.point = [p[0], p[1]];
      seg = state.segments[index];
      tail.unshift(state.segments[index + 1]);
    }
    if (tail.length !== cuts.length) continue;
    pieces.push(seg, ...tail);
    pieces.forEach((piece, k) => {
      const middle = (bounds[k] + bounds[k + 1]) / 2;
      if (stretches.some((s) => s.from <= middle && s.to >= middle)) scrap.push(piece);
    });
  }
  return scrap;
}
