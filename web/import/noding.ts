// The drawing's topology at a tolerance, decided once: the drawn lines noded into a planar graph.
// Every end, crossing and near-touch within the tolerance is one node; each line is split at the
// nodes on it; pieces drawn over each other are one edge; a piece shorter than the tolerance
// belongs to its node. Nothing moves: a node stands where one of the lines put it.
import RobustLineIntersector from "jsts/org/locationtech/jts/algorithm/RobustLineIntersector.js";
import Coordinate from "jsts/org/locationtech/jts/geom/Coordinate.js";
import IntersectionAdder from "jsts/org/locationtech/jts/noding/IntersectionAdder.js";
import MCIndexNoder from "jsts/org/locationtech/jts/noding/MCIndexNoder.js";
import NodedSegmentString from "jsts/org/locationtech/jts/noding/NodedSegmentString.js";
import ArrayList from "jsts/java/util/ArrayList.js";
import type { Point } from "../model/types";
import { BoxTree } from "./cellGrid";

/** One stretch of a drawn line between two nodes: positions along the line (mm from its start). */
export interface Stretch {
  line: number;
  from: number;
  to: number;
}

export interface GraphEdge {
  a: number;
  b: number;
  /** Length of its first stretch (mm). */
  length: number;
  /** The drawn stretches it is, the first one first (a line drawn twice gives two). */
  stretches: Stretch[];
}

export interface PlanarGraph {
  /** Each node's place: the drawn end, or the crossing, it was made from. */
  nodes: Point[];
  edges: GraphEdge[];
  /** Per drawn line, its edges from its start to its end (none for a line within one node). */
  lineEdges: number[][];
  /** Per drawn line, the nodes at its start and its end. */
  lineEnds: [number, number][];
  /** Per node, how many edge ends meet there (a loop counts twice). */
  degree: number[];
}

const dist = (p: Point, q: Point) => Math.hypot(p[0] - q[0], p[1] - q[1]);

/**
 * How far a curve's chords may stand off it in the graph at tolerance t: a quarter of t (0.00025 mm
 * at the finest, 0.005 at the coarsest), so where a curve meets a line near another is the
 * drawing's, not its flattening's.
 */
export const curveFlatness = (t: number) => Math.min(0.005, Math.max(t / 4, 0.00025));

/** A place on a line that makes a node: a drawn end, a crossing, or the foot of a node nearby. */
interface Mark {
  point: Point;
  line: number;
  at: number;
  end: boolean;
}

class Sets {
  private readonly up: number[] = [];
  add(): number {
    this.up.push(this.up.length);
    return this.up.length - 1;
  }
  find(i: number): number {
    let r = i;
    while (this.up[r] !== r) r = this.up[r];
    while (this.up[i] !== r) [this.up[i], i] = [r, this.up[i]];
    return r;
  }
  join(i: number, j: number): void {
    const a = this.find(i);
    const b = this.find(j);
    if (a !== b) this.up[Math.max(a, b)] = Math.min(a, b);
  }
}

export interface Polyline {
  points: Point[];
  /** Length along the line at each point. */
  along: number[];
}

export function polyline(points: readonly Point[]): Polyline {
  const kept: Point[] = [];
  for (const p of points) if (kept.length === 0 || dist(kept[kept.length - 1], p) > 0) kept.push([p[0], p[1]]);
  if (kept.length === 1) kept.push([kept[0][0], kept[0][1]]);
  const along = [0];
  for (let k = 1; k < kept.length; k++) along.push(along[k - 1] + dist(kept[k - 1], kept[k]));
  return { points: kept, along };
}

/** The point at a position along a line. */
export function pointAt(line: Polyline, at: number): Point {
  const { points, along } = line;
  const k = Math.max(1, firstFrom(along, at, points.length - 1));
  const span = along[k] - along[k - 1];
  const f = span > 0 ? Math.min(1, Math.max(0, (at - along[k - 1]) / span)) : 0;
  const [p, q] = [points[k - 1], points[k]];
  return [p[0] + f * (q[0] - p[0]), p[1] + f * (q[1] - p[1])];
}

/** The first k below `limit` with along[k] ≥ at (`limit` when none): a search, not a walk along the line. */
function firstFrom(along: readonly number[], at: number, limit: number): number {
  let [lo, hi] = [0, limit];
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (along[mid] < at) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** Foot of p on the piece k of a line: its position along the line and its distance. */
function footOn(line: Polyline, k: number, p: Point): { at: number; d: number } {
  const a = line.points[k];
  const b = line.points[k + 1];
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const ll = dx * dx + dy * dy;
  const v = ll > 0 ? Math.min(1, Math.max(0, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / ll)) : 0;
  const foot: Point = [a[0] + v * dx, a[1] + v * dy];
  return { at: line.along[k] + v * Math.sqrt(ll), d: dist(foot, p) };
}

interface Piece {
  line: number;
  k: number;
}

/**
 * The planar graph of the drawn lines (polylines, in mm) at tolerance t. Crossings are found
 * exactly (a robust noder over a monotone-chain index); near-touches through a spatial index, so a
 * look near a point costs what lies near it, never the area around it. The graph does not depend
 * on the order of the lines, their direction, or lines drawn twice or in pieces. The graph may be
 * the one an earlier call gave for the same lines: read it, never change it.
 */
export function planarGraph(drawn: readonly (readonly Point[])[], t: number): PlanarGraph {
  const last = lastGraph?.deref();
  if (last && last.t === t && sameLines(last.drawn, drawn)) return last.graph;
  const graph = nodedGraph(drawn, t);
  lastGraph = new WeakRef({ drawn: drawn.map((line) => line.map((p): Point => [p[0], p[1]])), t, graph });
  return graph;
}

/**
 * The last graph made, with what it was made from. The repair and the classification ask again for
 * the graph of lines no step changed in between; the same lines at the same tolerance are the same
 * graph, so it is made once. Held weakly: it lasts the run that made it, not the worker's life.
 */
let lastGraph: WeakRef<{ drawn: Point[][]; t: number; graph: PlanarGraph }> | undefined;

function sameLines(p: readonly (readonly Point[])[], q: readonly (readonly Point[])[]): boolean {
  if (p.length !== q.length) return false;
  for (let i = 0; i < p.length; i++) {
    const [a, b] = [p[i], q[i]];
    if (a.length !== b.length) return false;
    for (let k = 0; k < a.length; k++) if (!Object.is(a[k][0], b[k][0]) || !Object.is(a[k][1], b[k][1])) return false;
  }
  return true;
}

function nodedGraph(drawn: readonly (readonly Point[])[], t: number): PlanarGraph {
  const lines = drawn.map(polyline);
  const marks: Mark[] = [];
  lines.forEach((line, i) => {
    marks.push({ point: line.points[0], line: i, at: 0, end: true });
    const last = line.points.length - 1;
    marks.push({ point: line.points[last], line: i, at: line.along[last], end: true });
  });
  // Crossings and overlaps, exactly.
  const strings = new ArrayList(0);
  lines.forEach((line, i) => {
    if (line.along[line.along.length - 1] > 0)
      strings.add(
        new NodedSegmentString(
          line.points.map((p) => new Coordinate(p[0], p[1])),
          i,
        ),
      );
  });
  const noder = new MCIndexNoder(new IntersectionAdder(new RobustLineIntersector()));
  noder.computeNodes(strings);
  for (const ss of strings.toArray() as NodedSegmentString[]) {
    const i = ss.getData() as number;
    const line = lines[i];
    for (const it = ss.getNodeList().iterator(); it.hasNext();) {
      const node = it.next() as { coord: Coordinate; segmentIndex: number };
      const p: Point = [node.coord.x, node.coord.y];
      const k = Math.min(node.segmentIndex, line.points.length - 2);
      marks.push({ point: p, line: i, at: line.along[k] + dist(line.points[k], p), end: false });
    }
  }
  // Pieces of the lines, for the near-touches, each indexed in its parts between the crossings on
  // it: a long slanted piece's box would hold every place of a dense patch, its parts' boxes hold
  // what lies near them, so a look costs what the graph holds there. The parts only narrow the
  // look; each hit is measured on its whole piece.
  const crossingsOn: number[][] = lines.map(() => []);
  for (const m of marks) if (!m.end) crossingsOn[m.line].push(m.at);
  const partBoxes: number[] = [];
  const partPieces: Piece[] = [];
  const part = (a: Point, b: Point, piece: Piece) => {
    partBoxes.push(
      Math.min(a[0], b[0]) - PART_SLACK,
      Math.min(a[1], b[1]) - PART_SLACK,
      Math.max(a[0], b[0]) + PART_SLACK,
      Math.max(a[1], b[1]) + PART_SLACK,
    );
    partPieces.push(piece);
  };
  lines.forEach((line, i) => {
    const cuts = crossingsOn[i].sort((p, q) => p - q);
    let c = 0;
    for (let k = 0; k + 1 < line.points.length; k++) {
      const [a, b] = [line.points[k], line.points[k + 1]];
      const [from, to] = [line.along[k], line.along[k + 1]];
      const piece: Piece = { line: i, k };
      while (c < cuts.length && cuts[c] <= from) c++;
      let start = a;
      for (; c < cuts.length && cuts[c] < to; c++) {
        const f = (cuts[c] - from) / (to - from);
        const cut: Point = [a[0] + f * (b[0] - a[0]), a[1] + f * (b[1] - a[1])];
        part(start, cut, piece);
        start = cut;
      }
      part(start, b, piece);
    }
  });
  const pieces = new BoxTree(Float64Array.from(partBoxes));
  const found: number[] = [];
  const near = (p: Point): Piece[] => {
    found.length = 0;
    pieces.search(p[0] - t, p[1] - t, p[0] + t, p[1] + t, found);
    return found.map((k) => partPieces[k]);
  };
  // Marks at one place are one spot: thousands of ends at one point are looked at once.
  const spotOf = new Map<number, Map<number, number>>();
  const spots: Point[] = [];
  const spotOfMark: number[] = [];
  const spotEnds: boolean[] = [];
  const mark = (m: Mark) => {
    let column = spotOf.get(m.point[0]);
    if (column === undefined) spotOf.set(m.point[0], (column = new Map()));
    let spot = column.get(m.point[1]);
    if (spot === undefined) {
      spot = spots.length;
      column.set(m.point[1], spot);
      spots.push(m.point);
      spotEnds.push(false);
    }
    if (m.end) spotEnds[spot] = true;
    spotOfMark.push(spot);
  };
  marks.forEach(mark);
  // A drawn end or a crossing within t of another line, not at that line's own ends, is on it there.
  const linesAt = spots.map((): number[] => []);
  marks.forEach((m, i) => linesAt[spotOfMark[i]].push(m.line));
  for (let spot = 0, n = spots.length; spot < n; spot++) {
    const p = spots[spot];
    const best = new Map<number, { at: number; d: number }>();
    // Thousands of ends at one place are looked up in a set, not a list.
    const own = linesAt[spot].length > 16 ? new Set(linesAt[spot]) : linesAt[spot];
    for (const piece of near(p)) {
      if (own instanceof Set ? own.has(piece.line) : own.includes(piece.line)) continue;
      const line = lines[piece.line];
      if (dist(line.points[0], p) <= t || dist(line.points[line.points.length - 1], p) <= t) continue;
      const f = footOn(line, piece.k, p);
      const seen = best.get(piece.line);
      if (f.d <= t && (!seen || f.d < seen.d || (f.d === seen.d && f.at < seen.at))) best.set(piece.line, f);
    }
    // In the lines' order, whatever order the index found them in.
    for (const [line, f] of [...best].sort((x, y) => x[0] - y[0])) {
      const m: Mark = { point: p, line, at: f.at, end: false };
      marks.push(m);
      mark(m);
    }
  }
  // What joins two spots into one node: standing within t of each other, or following each other
  // along a line by less than t (a piece shorter than t belongs to its node).
  const links: Link[] = [];
  const index = new BoxTree(Float64Array.from(spots.flatMap((p) => [p[0], p[1], p[0], p[1]])));
  const within = (p: Point): number[] => {
    found.length = 0;
    index.search(p[0] - t, p[1] - t, p[0] + t, p[1] + t, found);
    return found;
  };
  spots.forEach((p, i) => {
    for (const j of within(p)) {
      const d = j > i ? dist(spots[j], p) : Infinity;
      if (d <= t) links.push({ i, j, d });
    }
  });
  const alongLines: Along[][] = lines.map(() => []);
  marks.forEach((m, i) => alongLines[m.line].push({ at: m.at, spot: spotOfMark[i], mark: i }));
  for (const list of alongLines) {
    list.sort((p, q) => p.at - q.at);
    for (let k = 0; k + 1 < list.length; k++) {
      const [p, q] = [list[k], list[k + 1]];
      if (p.spot !== q.spot && q.at - p.at < t) links.push({ i: p.spot, j: q.spot, d: q.at - p.at });
    }
  }
  return build(lines, marks, alongLines, spots, spotEnds, nodeSets(spots, links, NODE_SPREAD * t), t);
}

/** How far a part's box reaches past its ends, mm: a cut point is rounded, the part must still hold it. */
const PART_SLACK = 1e-7;

/** A mark at its place along its line, and its spot. */
interface Along {
  at: number;
  spot: number;
  mark: number;
}

/** How far apart two drawn places of one node may stand, in tolerances. */
export const NODE_SPREAD = 2;

interface Link {
  i: number;
  j: number;
  d: number;
}

/**
 * The spots' nodes: the spots joined by the links, each node spread over at most `spread` (every
 * two of its spots). Where a chain of near spots would spread wider it is joined from its shortest
 * links up, and a link that would spread its node too wide is left: the chain parts at its longest
 * links, so a node never stands farther than `spread` from a place drawn into it.
 */
function nodeSets(spots: Point[], links: Link[], spread: number): Sets {
  const sets = new Sets();
  spots.forEach(() => sets.add());
  for (const { i, j } of links) sets.join(i, j);
  // Spread of each joined group by its box; only groups wider than `spread` are looked at again.
  const box = new Float64Array(4 * spots.length);
  spots.forEach((p, i) => {
    const r = 4 * sets.find(i);
    if (r === 4 * i) box.set([p[0], p[1], p[0], p[1]], r);
  });
  spots.forEach((p, i) => {
    const r = 4 * sets.find(i);
    box[r] = Math.min(box[r], p[0]);
    box[r + 1] = Math.min(box[r + 1], p[1]);
    box[r + 2] = Math.max(box[r + 2], p[0]);
    box[r + 3] = Math.max(box[r + 3], p[1]);
  });
  const wide = new Set<number>();
  spots.forEach((_, i) => {
    const r = 4 * i;
    if (sets.find(i) === i && Math.hypot(box[r + 2] - box[r], box[r + 3] - box[r + 1]) > spread) wide.add(i);
  });
  if (wide.size === 0) return sets;
  const bounded = new Sets();
  spots.forEach(() => bounded.add());
  const members = new Map<number, number[]>();
  spots.forEach((_, i) => {
    if (!wide.has(sets.find(i))) return;
    members.set(i, [i]);
  });
  const ordered = links.filter((l) => wide.has(sets.find(l.i))).sort((p, q) => p.d - q.d || order(spots, p, q));
  for (const { i, j } of links) if (!wide.has(sets.find(i))) bounded.join(i, j);
  // Two groups too wide together stay so as either grows: each such pair is measured once.
  const apart = new Set<string>();
  for (const { i, j } of ordered) {
    const [a, b] = [bounded.find(i), bounded.find(j)];
    if (a === b || apart.has(`${Math.min(a, b)},${Math.max(a, b)}`)) continue;
    const [p, q] = [members.get(a) as number[], members.get(b) as number[]];
    if (p.some((x) => q.some((y) => dist(spots[x], spots[y]) > spread))) {
      apart.add(`${Math.min(a, b)},${Math.max(a, b)}`);
      continue;
    }
    bounded.join(a, b);
    const root = bounded.find(a);
    // The smaller group joins the larger one's list: a group's places are copied a logarithm of times.
    const [big, small] = p.length >= q.length ? [p, q] : [q, p];
    for (const x of small) big.push(x);
    members.set(root, big);
    members.delete(root === a ? b : a);
  }
  return bounded;
}

/** Links of one length in an order of their places, not of how the lines were written. */
function order(spots: Point[], p: Link, q: Link): number {
  const key = (l: Link): Point[] => [spots[l.i], spots[l.j]].sort((x, y) => (before(x, y) ? -1 : before(y, x) ? 1 : 0));
  const [x, y] = [key(p), key(q)];
  for (let k = 0; k < 2; k++) {
    if (before(x[k], y[k])) return -1;
    if (before(y[k], x[k])) return 1;
  }
  return 0;
}

function build(
  lines: Polyline[],
  marks: Mark[],
  alongLines: Along[][],
  spots: Point[],
  spotEnds: boolean[],
  sets: Sets,
  t: number,
): PlanarGraph {
  // Nodes in the order of their first spot; each at the drawn end nearest the middle of its spots.
  const nodeOf = new Map<number, number>();
  const members: number[][] = [];
  spots.forEach((_, i) => {
    const root = sets.find(i);
    let n = nodeOf.get(root);
    if (n === undefined) {
      n = members.length;
      nodeOf.set(root, n);
      members.push([]);
    }
    members[n].push(i);
  });
  const nodes = members.map((list) => placeOf(list.map((i) => ({ point: spots[i], end: spotEnds[i] }))));
  const nodeOfSpot = spots.map((_, i) => nodeOf.get(sets.find(i)) as number);
  const edges: GraphEdge[] = [];
  const lineEdges: number[][] = [];
  const lineEnds: [number, number][] = [];
  // Edges by their two nodes, to find the ones drawn over each other.
  const byPair = new Map<number, number[]>();
  lines.forEach((line, i) => {
    // Each line's marks in order along it; runs of one node are that node.
    const list = alongLines[i].map((s) => ({ at: s.at, node: nodeOfSpot[s.spot], mark: s.mark }));
    const stops: { at: number; node: number; mark: number }[] = [];
    for (const s of list) {
      const last = stops[stops.length - 1];
      if (last && last.node === s.node) continue;
      stops.push(s);
    }
    // A line drawn within one node keeps that node at both ends.
    const first = list.find((s) => s.at === 0 && marks[s.mark].end) ?? list[0];
    const end = list[list.length - 1];
    lineEnds.push([first.node, end.node]);
    const own: number[] = [];
    for (let k = 0; k + 1 < stops.length; k++) {
      const [p, q] = [stops[k], stops[k + 1]];
      // Shorter than t only where a node would have spread too wide.
      const length = q.at - p.at;
      const stretch: Stretch = { line: i, from: p.at, to: q.at };
      const key = Math.min(p.node, q.node) * nodes.length + Math.max(p.node, q.node);
      const middle = pointAt(line, (p.at + q.at) / 2);
      const same = (byPair.get(key) ?? []).find((e) => {
        const s = edges[e].stretches[0];
        return distanceToStretch(lines[s.line], s, middle) <= t;
      });
      if (same !== undefined) {
        edges[same].stretches.push(stretch);
        own.push(same);
        continue;
      }
      const e = edges.length;
      edges.push({ a: p.node, b: q.node, length, stretches: [stretch] });
      const listed = byPair.get(key);
      if (listed) listed.push(e);
      else byPair.set(key, [e]);
      own.push(e);
    }
    lineEdges.push(own);
  });
  const degree = nodes.map(() => 0);
  for (const e of edges) {
    degree[e.a]++;
    degree[e.b]++;
  }
  return { nodes, edges, lineEdges, lineEnds, degree };
}

/** The distance of p from a stretch of a line. */
function distanceToStretch(line: Polyline, s: Stretch, p: Point): number {
  let best = Infinity;
  const first = Math.max(0, firstFrom(line.along, s.from, line.points.length - 1) - 1);
  for (let k = first; k + 1 < line.points.length; k++) {
    if (line.along[k] > s.to) break;
    if (line.along[k + 1] < s.from) continue;
    best = Math.min(best, footOn(line, k, p).d);
  }
  return best;
}

/**
 * Where a node stands: at one of its drawn ends (a crossing when it has none), the one nearest the
 * others, so the place does not depend on the order the lines were written in.
 */
function placeOf(marks: { point: Point; end: boolean }[]): Point {
  const ends = marks.filter((m) => m.end);
  const from = ends.length > 0 ? ends : marks;
  if (from.length > 32) return from.reduce((p, m) => (before(m.point, p) ? m.point : p), from[0].point);
  let best = from[0].point;
  let bestSum = Infinity;
  for (const m of from) {
    let sum = 0;
    for (const o of marks.length > 256 ? marks.slice(0, 256) : marks) sum += dist(m.point, o.point);
    if (sum < bestSum - 1e-12 || (Math.abs(sum - bestSum) <= 1e-12 && before(m.point, best))) {
      best = m.point;
      bestSum = sum;
    }
  }
  return [best[0], best[1]];
}

const before = (p: Point, q: Point) => p[0] < q[0] || (p[0] === q[0] && p[1] < q[1]);
