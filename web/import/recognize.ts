// Dieline recognition: Bezier paths to outlines, network faces, material polygons, lines, creases and sheets.
import {
  difference,
  differenceOfApartRings,
  ringBox,
  ringsApart,
  union,
  type MultiPolygon,
  type RingBox,
} from "../model/clip";
import { messageOf } from "../model/errors";
import { foldDecomposition, type FoldDecomposition } from "../model/fold";
import { creaseHinges, splitCreasesAtFaces, straightenHinges } from "../model/hinges";
import {
  nearestOnRing,
  pointInPolygon,
  pointInRing,
  pointLineDistance,
  ringArea,
  visitRingEdges,
} from "../model/geometry";
import { flattenBezierPath } from "../model/path";
import type { Crease, CutSegment, ImportProvenance, PathNode, Point, Polygon, Ring, Sheet } from "../model/types";
import { strictlySimple, validateSheetGeometry } from "../model/validity";
import { BoxTree, FirstWithin } from "./cellGrid";
import { curveFlatness, planarGraph, type PlanarGraph } from "./noding";
import { segmentKey, segmentRoleMap, validateTask, type IllustratorTask, type TaskSegmentRole } from "./task";
import { ensureCad } from "../history/topology";
import { MAX_IMPORTED_CREASES } from "../model/limits";

export const BAD_RECOGNITION_TOLERANCE = "识别容差需为 0.001～1 mm";
export const TOO_MANY_PIECES = "展开后的线段超过 5000，请分批发送";
export const NO_OUTLINE = "未识别到闭合外轮廓，请闭合切线或选择完整刀模发送";
/** A failure of the polygon library inside recognition. */
export const GEOMETRY_FAILED = "刀模几何运算失败，请检查重叠或自交的线段";
export const TOO_MANY_CREASES = "单张纸超过 128 条折痕，请分批发送";

const FLATTEN = 0.005;
const MAX_PIECES = 5000;
const VERTEX = 1e-4;
const SLACK = 1e-7;
const MIN_LINE = 1e-6;
const MIN_AREA = 1e-6;

export type ResolvedRole = "cut" | "fold" | "unknown";

export interface RecognizedLine {
  id: string;
  segmentId: string;
  a: Point;
  b: Point;
  curved: boolean;
  role: TaskSegmentRole;
  resolved: ResolvedRole;
  onBoundary: boolean;
}

export interface RecognitionResult {
  sheets: Sheet[];
  lines: RecognizedLine[];
  errors: string[];
  warnings: string[];
}

export const selfIntersectingPath = (id: string) => `路径 ${id} 自交或退化，请修复`;
export const curvedFold = (key: string) => `曲线 ${key} 被指定为折痕；曲线切线和圆角外轮廓受支持，但曲线折痕暂不支持。`;
export const curvedUnknown = (key: string) => `曲线 ${key} 用途待确认，请指定切线或内部切口；圆角外轮廓受支持。`;
export const unconfirmedLine = (id: string) => `内部线 ${id} 未确认，请指定折痕或忽略`;
// A line outside every sheet shapes none of them, so ignoring it always clears this: in the waste
// it is most likely a mark (crease ticks); inside a hole, more likely that hole is the real outline.
export const uncoveredLine = (key: string) =>
  `线段 ${key} 位于纸样外，未被纸面覆盖：如是刀模外的标记线，可设为忽略；否则请检查缺失或被忽略的外轮廓。`;
export const lineInHole = (key: string) =>
  `线段 ${key} 位于挖孔内，未被纸面覆盖：请检查该孔是否应为外轮廓；如是孔内的标记线，可设为忽略。`;
export const danglingCrease = (id: string) => `折痕 ${id} 悬空，未分隔相邻纸面`;
export const ignoredObjects = (n: number) => `已忽略 ${n} 个图片、文字或不可用对象`;

const len = (a: Point, b: Point) => Math.hypot(b[0] - a[0], b[1] - a[1]);
const mid = (a: Point, b: Point): Point => [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2];

interface Piece {
  a: Point;
  b: Point;
  segmentId: string;
  curved: boolean;
  role: TaskSegmentRole;
  /** A curved piece's points between its ends as the graph flattens its curve, where they line up. */
  inner?: Point[];
}

/**
 * Per chord of a curve flattened coarse, the points the curve's finer flattening puts between the
 * chord's ends. Halving stops later for a finer flatness, so the coarse points are among the fine
 * ones, computed alike; a chord whose end is not found gets none.
 */
function chordInners(coarse: readonly Point[], fine: readonly Point[]): Point[][] {
  const out: Point[][] = [];
  let at = 0;
  for (let c = 1; c < coarse.length; c++) {
    const [x, y] = coarse[c];
    let k = at + 1;
    while (k < fine.length && (fine[k][0] !== x || fine[k][1] !== y)) k++;
    if (k >= fine.length) {
      out.push([]);
      continue;
    }
    out.push(fine.slice(at + 1, k));
    at = k;
  }
  return out;
}

/** p within the ring box grown by `grow`: a cheap rejection. */
const inBox = (p: Point, b: RingBox, grow: number) =>
  p[0] >= b.minX - grow && p[0] <= b.maxX + grow && p[1] >= b.minY - grow && p[1] <= b.maxY + grow;

/**
 * Whether some stretch of the line a→b lies in the polygon: its midpoint, or else the middle of a
 * stretch between two crossings with the polygon's rings (a line across a hole has its midpoint in
 * the hole and board on either side).
 */
export function lineInPolygon(a: Point, b: Point, polygon: Polygon): boolean {
  if (pointInPolygon(mid(a, b), polygon)) return true;
  const ts = lineCrossings(a, b, polygon);
  if (ts.length === 2) return false;
  for (let k = 1; k < ts.length; k++) {
    if (ts[k] - ts[k - 1] <= 1e-9) continue;
    const t = (ts[k] + ts[k - 1]) / 2;
    if (pointInPolygon([a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t], polygon)) return true;
  }
  return false;
}

/** The parameters along p→q, 0 and 1 included and sorted, where it crosses an edge of the rings. */
export function lineCrossings(p: Point, q: Point, rings: readonly Ring[]): number[] {
  const out = [0, 1];
  visitRingEdges(p, q, rings, Infinity, (_c, _d, s, u) => {
    if (s > 0 && s < 1 && u >= -1e-8 && u <= 1 + 1e-8) out.push(s);
  });
  return out.sort((a, b) => a - b);
}

/** Sum over polygons of |outer| − |holes|. */
export function netArea(result: MultiPolygon): number {
  let s = 0;
  for (const poly of result) {
    poly.forEach((ring, i) => {
      const a = Math.abs(ringArea(ring));
      s += i === 0 ? a : -a;
    });
  }
  return s;
}

/**
 * Containment among rings by area (P contains Q when |A(P)| > |A(Q)| + 1e-6 and area(Q − P) < 1e-6),
 * with exact shortcuts before the library: Q − P keeps at least area(Q) − area(box(Q) ∩ box(P)).
 * `depths` gives each ring's count of containing rings.
 */
class Nesting {
  private readonly abs: number[];
  private readonly boxes: RingBox[];
  private readonly norm: (number | undefined)[];
  private readonly simple: (boolean | undefined)[];
  constructor(private readonly rings: readonly Ring[]) {
    this.abs = rings.map((r) => Math.abs(ringArea(r)));
    this.boxes = rings.map(ringBox);
    this.norm = rings.map(() => undefined);
    this.simple = rings.map(() => undefined);
  }

  private isSimple(i: number): boolean {
    return (this.simple[i] ??= strictlySimple(this.rings[i]));
  }

  /** The ring's area as the polygon library reads it (a self-crossing ring differs from its shoelace sum). */
  private area(i: number): number {
    if (this.isSimple(i)) return this.abs[i];
    let a = this.norm[i];
    if (a === undefined) {
      a = netArea(union([this.rings[i]], GEOMETRY_FAILED));
      this.norm[i] = a;
    }
    return a;
  }

  contains(p: number, q: number): boolean {
    if (!(this.abs[p] > this.abs[q] + MIN_AREA)) return false;
    const bp = this.boxes[p];
    const bq = this.boxes[q];
    const w = Math.min(bp.maxX, bq.maxX) - Math.max(bp.minX, bq.minX);
    const h = Math.min(bp.maxY, bq.maxY) - Math.max(bp.minY, bq.minY);
    const overlap = w > 0 && h > 0 ? w * h : 0;
    if (this.area(q) - overlap >= MIN_AREA) return false;
    // Two simple rings that keep clear of each other: one lies wholly inside the other or outside it.
    if (this.isSimple(p) && this.isSimple(q) && ringsApart(this.rings[q], bq, this.rings[p], bp))
      return pointInRing(this.rings[q][0], this.rings[p]);
    return netArea(difference([this.rings[q]], [this.rings[p]], GEOMETRY_FAILED)) < MIN_AREA;
  }

  depth(q: number, among: readonly number[]): number {
    let n = 0;
    for (const p of among) if (p !== q && this.contains(p, q)) n++;
    return n;
  }
}

/** region minus the rings; rings lying apart inside a single polygon skip the library. */
export function subtract(region: MultiPolygon, rings: Polygon[]): MultiPolygon {
  if (region.length === 1) {
    const fast = differenceOfApartRings(
      region[0],
      rings.map((p) => p[0]),
    );
    if (fast) return fast;
  }
  return difference(region, rings, GEOMETRY_FAILED);
}

/** Unions runs of even depth and subtracts runs of odd depth, in the given order. */
function evenOdd(
  rings: readonly Ring[],
  order: readonly number[],
  depth: readonly number[],
  region: MultiPolygon = [],
): MultiPolygon {
  let i = 0;
  while (i < order.length) {
    const odd = depth[order[i]] % 2 === 1;
    const run: Polygon[] = [];
    while (i < order.length && (depth[order[i]] % 2 === 1) === odd) run.push([rings[order[i++]]]);
    if (odd) {
      if (region.length > 0) region = subtract(region, run);
    } else {
      region = union(region.length > 0 ? [...region, ...run] : run, GEOMETRY_FAILED);
    }
  }
  return region;
}

/** Network vertices: joined within 1e-4 to the first one made. */
class Vertices extends FirstWithin {
  constructor() {
    super(VERTEX);
  }
  point(i: number): Point {
    return [this.xs[i], this.ys[i]];
  }
  private byX: number[] | null = null;
  /** Vertex indices by x (built once the vertices are all made). */
  private sortedByX(): number[] {
    if (!this.byX || this.byX.length !== this.xs.length)
      this.byX = this.xs.map((_, i) => i).sort((p, q) => this.xs[p] - this.xs[q]);
    return this.byX;
  }
  /** Vertices on the line a→b with parameter in [lo, hi] and distance below 1e-4, by parameter (ties by index). */
  onLine(a: Point, b: Point, lo0: number, hi0: number): { i: number; t: number }[] {
    const dx = b[0] - a[0];
    const dy = b[1] - a[1];
    const ll = dx * dx + dy * dy;
    const l = Math.sqrt(ll);
    // Nothing farther than VERTEX off the line and the parameter's slack past its ends is on it.
    const margin = VERTEX + Math.max(0, -lo0, hi0 - 1) * l + 1e-6;
    const minX = Math.min(a[0], b[0]) - margin;
    const maxX = Math.max(a[0], b[0]) + margin;
    const minY = Math.min(a[1], b[1]) - margin;
    const maxY = Math.max(a[1], b[1]) + margin;
    const out: { i: number; t: number }[] = [];
    const xs = this.xs;
    const ys = this.ys;
    const byX = this.sortedByX();
    let lo = 0;
    let hi = byX.length;
    while (lo < hi) {
      const m = (lo + hi) >> 1;
      if (xs[byX[m]] < minX) lo = m + 1;
      else hi = m;
    }
    for (let k = lo; k < byX.length; k++) {
      const i = byX[k];
      const x = xs[i];
      if (x > maxX) break;
      const y = ys[i];
      if (y < minY || y > maxY) continue;
      const t = ((x - a[0]) * dx + (y - a[1]) * dy) / ll;
      if (t < lo0 || t > hi0) continue;
      if (Math.abs(dx * (y - a[1]) - dy * (x - a[0])) / l >= VERTEX) continue;
      out.push({ i, t });
    }
    out.sort((p, q) => p.t - q.t || p.i - q.i);
    return out;
  }
}

/** Lines whose directions' cross product is at most this are parallel for the inference of creases. */
const PARALLEL = 0.001;
/** Bins of direction (mod π), half as wide again as the angle of PARALLEL, a whole number of them. */
const DIRECTION_BINS = Math.floor(Math.PI / (1.5 * Math.asin(PARALLEL)));

/**
 * Lines by their direction modulo π: the lines that may be parallel to a direction within PARALLEL
 * are in its bin and the two beside it, so a drawing of many strokes at every angle pairs each
 * with its few near-parallel ones, not with all.
 */
class ByDirection {
  private readonly bins: number[][] = Array.from({ length: DIRECTION_BINS }, () => []);
  /** Lines without a direction (no length): every line looks at them, as they look at every line. */
  private readonly undirected: number[] = [];
  private readonly count: number;
  constructor(ux: readonly number[], uy: readonly number[]) {
    this.count = ux.length;
    ux.forEach((x, i) => {
      const bin = binOf(x, uy[i]);
      if (bin < 0) this.undirected.push(i);
      else this.bins[bin].push(i);
    });
  }
  /** Visits the lines in the bins of the direction, beside it and without one, in ascending order. */
  each(ux: number, uy: number, visit: (c: number) => void): void {
    const bin = binOf(ux, uy);
    if (bin < 0) {
      for (let c = 0; c < this.count; c++) visit(c);
      return;
    }
    const n = DIRECTION_BINS;
    // Four ascending lists, no line in two of them (a bin beside itself when there are few).
    const lists = [
      ...new Set([this.bins[(bin + n - 1) % n], this.bins[bin], this.bins[(bin + 1) % n], this.undirected]),
    ];
    const at = lists.map(() => 0);
    for (;;) {
      let pick = -1;
      for (let k = 0; k < lists.length; k++)
        if (at[k] < lists[k].length && (pick < 0 || lists[k][at[k]] < lists[pick][at[pick]])) pick = k;
      if (pick < 0) return;
      visit(lists[pick][at[pick]++]);
    }
  }
}

function binOf(ux: number, uy: number): number {
  let a = Math.atan2(uy, ux);
  if (!Number.isFinite(a)) return -1;
  if (a < 0) a += Math.PI;
  if (a >= Math.PI) a -= Math.PI;
  return Math.min(DIRECTION_BINS - 1, Math.floor((a / Math.PI) * DIRECTION_BINS));
}

function curvedSegment(p0: Point, p1: Point, p2: Point, p3: Point): boolean {
  return len(p0, p3) > 1e-8 && (pointLineDistance(p1, p0, p3) > 1e-5 || pointLineDistance(p2, p0, p3) > 1e-5);
}

/** A traced face: its ring, and the vertices of its walk in order. */
interface Traced {
  faces: Ring[];
  walks: number[][];
  /** Per vertex, its neighbours in ascending angle. */
  sorted: number[][];
  /** The face each directed edge (vertex, index in its sorted list) was walked in, −1 for a dropped walk. */
  faceOfEdge: (from: number, to: number) => number;
}

/** Traced faces of the network: walks turning to the neighbour just before the arrival, kept when their signed area exceeds 1e-6. */
function traceFaces(v: Vertices, neighbours: number[][]): Traced {
  const n = v.size;
  const sorted = neighbours.map((list, i) => {
    const angle = (j: number) => Math.atan2(v.ys[j] - v.ys[i], v.xs[j] - v.xs[i]);
    return list
      .map((j) => ({ j, a: angle(j) }))
      .sort((p, q) => p.a - q.a || p.j - q.j)
      .map((e) => e.j);
  });
  const position = sorted.map((list) => {
    const m = new Map<number, number>();
    list.forEach((j, k) => m.set(j, k));
    return m;
  });
  const offset: number[] = [];
  let total = 0;
  for (let i = 0; i < n; i++) {
    offset.push(total);
    total += sorted[i].length;
  }
  const used = new Uint8Array(total);
  const walkOf = new Int32Array(total).fill(-1);
  const faces: Ring[] = [];
  const walks: number[][] = [];
  for (let u = 0; u < n; u++) {
    for (let k0 = 0; k0 < sorted[u].length; k0++) {
      if (used[offset[u] + k0]) continue;
      const ring: Ring = [];
      const walk: number[] = [];
      const edges: number[] = [];
      let s = u;
      let k = k0;
      let closed = false;
      for (;;) {
        if (ring.length > 0 && s === u && k === k0) {
          closed = true;
          break;
        }
        if (used[offset[s] + k]) break;
        used[offset[s] + k] = 1;
        edges.push(offset[s] + k);
        ring.push(v.point(s));
        walk.push(s);
        const t = sorted[s][k];
        const back = position[t].get(s) as number;
        const len = sorted[t].length;
        k = (back - 1 + len) % len;
        s = t;
      }
      if (closed && ring.length >= 3 && ringArea(ring) > MIN_AREA) {
        for (const e of edges) walkOf[e] = faces.length;
        faces.push(ring);
        walks.push(walk);
      }
    }
  }
  const faceOfEdge = (from: number, to: number) => {
    const k = position[from].get(to);
    return k === undefined ? -1 : walkOf[offset[from] + k];
  };
  return { faces, walks, sorted, faceOfEdge };
}

/** Unit direction from p to q. */
const unit = (p: Point, q: Point): Point => {
  const l = len(p, q);
  return [(q[0] - p[0]) / l, (q[1] - p[1]) / l];
};
/** Sine of the angle between two unit directions: lines within it are one line. */
const SAME_DIRECTION = 0.001;
const opposite = (u: Point, w: Point) =>
  Math.abs(u[0] * w[1] - u[1] * w[0]) <= SAME_DIRECTION && u[0] * w[0] + u[1] * w[1] < 0;

/**
 * The faces that are closed rings of cut lying in the board, which creases may touch: a face every
 * edge of which has another traced face beyond it (it lies inside the network, not on its outside)
 * and whose walk, at every vertex, either meets nothing else, runs straight on past lines ending on
 * it from outside, or turns a corner where the only other lines carry one of its two sides straight
 * on (a crease running along it); with at least one free corner of its own. The faces of a panel
 * meet their creases at corners where lines cross or branch, and are never such rings.
 */
function ringFaces(v: Vertices, traced: Traced): Set<number> {
  const rings = new Set<number>();
  const point = (i: number) => v.point(i);
  traced.walks.forEach((walk, f) => {
    const m = walk.length;
    let corner = false;
    for (let i = 0; i < m; i++) {
      const at = walk[i];
      const prev = walk[(i - 1 + m) % m];
      const next = walk[(i + 1) % m];
      const beyond = traced.faceOfEdge(next, at);
      if (beyond < 0 || beyond === f || prev === next) return;
      const around = traced.sorted[at];
      const p = point(at);
      const toPrev = unit(p, point(prev));
      const toNext = unit(p, point(next));
      const straight = opposite(toPrev, toNext);
      if (around.length === 2) {
        if (!straight) corner = true;
        continue;
      }
      if (straight) continue;
      const extras = around.filter((j) => j !== prev && j !== next).map((j) => unit(p, point(j)));
      if (!extras.every((u) => opposite(u, toPrev)) && !extras.every((u) => opposite(u, toNext))) return;
    }
    if (corner) rings.add(f);
  });
  return rings;
}

/** Faces whose walk is a whole component of the network: a closed ring that nothing ends on. */
function loneRingFaces(traced: Traced): number[] {
  const out: number[] = [];
  traced.walks.forEach((walk, f) => {
    if (walk.every((i) => traced.sorted[i].length === 2) && new Set(walk).size === walk.length) out.push(f);
  });
  return out;
}

interface CreasePiece {
  id: string;
  a: Point;
  b: Point;
  /** Where pieces merged into it met, inside it. */
  joints?: Point[];
}

/**
 * Crease ends at a joint of another crease, moved onto it: pieces a hair off one line merge into a
 * straight crease that may pass their joint by a hair, and a crease ending there must still meet it.
 */
function endsOnJoints(creases: CreasePiece[]): void {
  const owner = new Map<string, number>();
  creases.forEach((c, i) => {
    for (const p of c.joints ?? []) owner.set(`${p[0]},${p[1]}`, i);
  });
  if (owner.size === 0) return;
  for (const c of creases) {
    for (const end of ["a", "b"] as const) {
      const k = owner.get(`${c[end][0]},${c[end][1]}`);
      if (k === undefined || creases[k] === c) continue;
      const { a, b } = creases[k];
      const l = len(a, b);
      const u: Point = [(b[0] - a[0]) / l, (b[1] - a[1]) / l];
      const p = c[end];
      const along = (p[0] - a[0]) * u[0] + (p[1] - a[1]) * u[1];
      c[end] = [a[0] + u[0] * along, a[1] + u[1] * along];
    }
  }
}

/**
 * The crease pieces with those drawn end to end a hair off one line joined: two pieces meeting at
 * a point where no other line ends or passes, running on from each other, the point within the
 * tolerance of the line through their far ends (a crease drawn on with a line of its own, the
 * coordinates rounded). Each joint becomes the crease from far end to far end under the later
 * piece's id, in its place; pieces exactly on one line were joined as they came.
 */
function joinedAtJoints(pieces: CreasePiece[], lines: readonly RecognizedLine[], tolerance: number): CreasePiece[] {
  if (pieces.length < 2) return pieces;
  const ends = new FirstWithin(VERTEX);
  const count: number[] = [];
  for (const line of lines) {
    if (line.role === "ignore") continue;
    for (const p of [line.a, line.b]) {
      const k = ends.findOrAdd(p[0], p[1]);
      count[k] = (count[k] ?? 0) + 1;
    }
  }
  const out: (CreasePiece | null)[] = [...pieces];
  const at = new Map<number, number[]>();
  out.forEach((c, i) => {
    for (const p of [(c as CreasePiece).a, (c as CreasePiece).b]) {
      const k = ends.find(p[0], p[1]);
      if (k < 0 || count[k] !== 2) continue;
      const list = at.get(k);
      if (list) list.push(i);
      else at.set(k, [i]);
    }
  });
  // Each piece's current place in the list, once joined into a later one.
  const moved = out.map((_, i) => i);
  const find = (i: number): number => {
    while (moved[i] !== i) i = moved[i] = moved[moved[i]];
    return i;
  };
  for (const [k, list] of at) {
    if (list.length !== 2) continue;
    const i = find(list[0]);
    const j = find(list[1]);
    if (i === j) continue;
    const [first, last] = i < j ? [i, j] : [j, i];
    const A = out[first] as CreasePiece;
    const B = out[last] as CreasePiece;
    const P: Point = [ends.xs[k], ends.ys[k]];
    const farOf = (c: CreasePiece) => (len(c.a, P) < len(c.b, P) ? c.b : c.a);
    const C = farOf(A);
    const F = farOf(B);
    const u: Point = [C[0] - P[0], C[1] - P[1]];
    const w: Point = [F[0] - P[0], F[1] - P[1]];
    if (u[0] * w[0] + u[1] * w[1] >= 0) continue;
    const span = len(C, F);
    if (!(span > 0) || Math.abs(u[0] * w[1] - u[1] * w[0]) / span > tolerance) continue;
    out[last] = { id: B.id, a: [C[0], C[1]], b: [F[0], F[1]] };
    out[first] = null;
    moved[first] = last;
  }
  return out.filter((c): c is CreasePiece => c !== null);
}

/**
 * The nodes a drawn piece passes, from its start to its end, as the graph split it; empty for a
 * piece within one node.
 */
function graphChain(graph: PlanarGraph, piece: number): number[] {
  const own = graph.lineEdges[piece];
  if (own.length === 0) return [];
  let at = graph.lineEnds[piece][0];
  const chain = [at];
  for (const e of own) {
    const { a, b } = graph.edges[e];
    if (a === b) continue;
    if (a !== at && b !== at) {
      // A stretch shorter than the tolerance left between two edges: on to the nearer end first.
      const here = graph.nodes[at];
      const d = (n: number) => Math.hypot(graph.nodes[n][0] - here[0], graph.nodes[n][1] - here[1]);
      chain.push(d(a) <= d(b) ? a : b);
      at = d(a) <= d(b) ? b : a;
    } else at = a === at ? b : a;
    chain.push(at);
  }
  return chain;
}

/**
 * Recognises a task: throws `validateTask`'s message, "识别容差需为 0.001～1 mm" (the tolerance must lie
 * in 0.001..1), "展开后的线段超过 5000，请分批发送" or a polygon failure; records every other problem in
 * `errors` and returns the sheets it could make. `skipInference` keeps network faces from bounding
 * material and infers no crease from overlapping lines.
 */
/** For callers that read only the lines and the fold graph: what each sheet's decomposition linked, and whether to skip the history. */
export interface RecognitionHooks {
  /** Called per decomposed sheet with its creases that join two faces. */
  linked?: (sheet: Sheet, creases: ReadonlySet<Crease>) => void;
  /** Leave the sheets without history records (their errors then go unrecorded). */
  withoutHistory?: boolean;
  /** The name a message gives a segment key, for callers whose paths stand for segments of their own. */
  segmentName?: (key: string) => string;
  /** Called per sheet that decomposed with its final decomposition. */
  decomposed?: (sheet: Sheet, d: FoldDecomposition) => void;
  /**
   * Within this distance of the line through their far ends crease pieces drawn end to end join
   * (the gap repair's tolerance, where it ran); the recognition tolerance when it is larger.
   */
  joints?: number;
}

export function recognizeTask(
  task: IllustratorTask,
  tolerance: number,
  skipInference = false,
  hooks: RecognitionHooks = {},
): RecognitionResult {
  validateTask(task);
  if (typeof tolerance !== "number" || !Number.isFinite(tolerance) || tolerance < 0.001 || tolerance > 1) {
    throw new Error(BAD_RECOGNITION_TOLERANCE);
  }
  const roles = segmentRoleMap(task);
  const nameOf = hooks.segmentName ?? ((key: string) => key);
  const errors: string[] = [];
  let lines: RecognizedLine[] = [];
  const candidates: Ring[] = [];
  const network: Piece[] = [];
  // Per line, the network piece it is (−1 for a piece of an outline candidate or an ignored one).
  const pieceOfLine: number[] = [];

  // Step 2: flatten, make lines, sort into outline candidates and network pieces.
  for (const path of task.paths) {
    const nodes = path.nodes as PathNode[];
    const n = nodes.length;
    const pts = flattenBezierPath(nodes, FLATTEN, path.closed, MAX_PIECES - lines.length);
    if (pts.length + lines.length > MAX_PIECES) throw new Error(TOO_MANY_PIECES);
    const pieceCount = path.closed ? pts.length : pts.length - 1;
    const info: { segmentId: string; curved: boolean; role: TaskSegmentRole; inner?: Point[] }[] = [];
    const segments = path.closed ? n : n - 1;
    for (let k = 0; k < segments; k++) {
      const s = nodes[k];
      const e = nodes[(k + 1) % n];
      const p1 = s.out ?? s.point;
      const p2 = e.in ?? e.point;
      const curved = curvedSegment(s.point, p1, p2, e.point);
      const start: PathNode = { point: s.point };
      if (s.out) start.out = s.out;
      const end: PathNode = { point: e.point };
      if (e.in) end.in = e.in;
      const coarse = flattenBezierPath([start, end], FLATTEN, false);
      const key = segmentKey(path.id, k);
      const role = roles.get(key) ?? "auto";
      // The graph reads a curve at its own flatness, finer than the lines'.
      const inners = curved
        ? chordInners(coarse, flattenBezierPath([start, end], curveFlatness(tolerance), false))
        : [];
      for (let c = 0; c < coarse.length - 1; c++) info.push({ segmentId: key, curved, role, inner: inners[c] });
    }
    const pieces: Piece[] = [];
    for (let j = 0; j < pieceCount; j++) {
      const a = pts[j];
      const b = pts[(j + 1) % pts.length];
      const meta = info[j] ?? info[info.length - 1];
      pieces.push({ a: [a[0], a[1]], b: [b[0], b[1]], ...meta });
    }
    const lineOf = (piece: Piece, j: number, resolved: ResolvedRole): RecognizedLine => ({
      id: `${path.id}:${j}`,
      segmentId: piece.segmentId,
      a: [piece.a[0], piece.a[1]],
      b: [piece.b[0], piece.b[1]],
      curved: piece.curved,
      role: piece.role,
      resolved,
      onBoundary: false,
    });
    if (pieces.every((p) => p.role === "ignore")) {
      pieces.forEach((p, j) => {
        lines.push(lineOf(p, j, "cut"));
        pieceOfLine.push(-1);
      });
      continue;
    }
    const outline = path.closed && pts.length >= 3 && !pieces.some((p) => p.role === "ignore");
    if (outline) {
      const ring: Ring = pts.map((p) => [p[0], p[1]]);
      candidates.push(ring);
      try {
        validateSheetGeometry({ polygon: [ring] } as Sheet);
      } catch {
        errors.push(selfIntersectingPath(path.id));
      }
    }
    pieces.forEach((p, j) => {
      const n = outline || p.role === "ignore" ? -1 : network.push(p) - 1;
      if (len(p.a, p.b) >= MIN_LINE) {
        lines.push(lineOf(p, j, p.role === "fold" ? "fold" : p.role === "cut" ? "cut" : "unknown"));
        pieceOfLine.push(n);
      }
    });
  }

  // Steps 3-5: the network's vertices and edges are the planar graph's at the drawing's tolerance:
  // ends within it are one node, and an end on a piece splits it there. Pieces that cross are not
  // joined where they cross: the outline closes at a crossing once the drawing is cut there.
  const graph = planarGraph(
    network.map((p) => [p.a, ...(p.inner ?? []), p.b]),
    tolerance,
  );
  const v = new Vertices();
  // Nodes lie farther apart than the tolerance, so each is a vertex of its own.
  const vertexOf = graph.nodes.map((p) => v.findOrAdd(p[0], p[1]));
  const atEnd = new Set(graph.lineEnds.flat());
  // Per network piece, the vertices it passes from its start to its end (none within one node).
  const chains = network.map((_, i) =>
    graphChain(graph, i)
      .filter((n) => atEnd.has(n))
      .map((n) => vertexOf[n]),
  );
  const neighbours: number[][] = Array.from({ length: v.size }, () => []);
  const joined = new Set<number>();
  // Edges a line given the role "fold" runs along: no ring of cut holds them.
  const foldEdges = new Set<number>();
  chains.forEach((chain, n) => {
    for (let k = 1; k < chain.length; k++) {
      const i = chain[k - 1];
      const j = chain[k];
      if (i === j) continue;
      const key = Math.min(i, j) * v.size + Math.max(i, j);
      if (network[n].role === "fold") foldEdges.add(key);
      if (joined.has(key)) continue;
      joined.add(key);
      neighbours[i].push(j);
      neighbours[j].push(i);
    }
  });

  // Step 6: faces.
  const traced = traceFaces(v, neighbours);
  const faces = traced.faces;
  const faceBoxes = faces.map(ringBox);

  // Step 7: the region the network encloses. A closed ring of cut inside it is a hole whether or not
  // creases end on it, run along it or cross it: its face is left out however deep it lies.
  const ringHoles = new Set<number>();
  if (!skipInference && faces.length > 0) {
    const nest = new Nesting(faces);
    const all = faces.map((_, i) => i);
    const abs = faces.map((f) => Math.abs(ringArea(f)));
    const order = [...all].sort((p, q) => abs[q] - abs[p] || p - q);
    const depth = all.map((i) => nest.depth(i, all));
    const folded = (f: number) =>
      traced.walks[f].some((i, k, w) => {
        const j = w[(k + 1) % w.length];
        return foldEdges.has(Math.min(i, j) * v.size + Math.max(i, j));
      });
    const touched = new Set([...ringFaces(v, traced)].filter((f) => !folded(f)));
    for (const f of touched) {
      ringHoles.add(f);
      if (depth[f] % 2 === 0) depth[f]++;
    }
    // A lone ring at even depth that the board's faces cover (a crease line crosses it without
    // ending on it, so no single face holds it) is a hole too.
    const lone = loneRingFaces(traced).filter((f) => depth[f] % 2 === 0 && !folded(f));
    const board = all.filter((f) => !touched.has(f) && traced.walks[f].some((i) => traced.sorted[i].length !== 2));
    if (lone.length > 0 && board.length > 0) {
      const cover = union(
        board.map((f) => [faces[f]]),
        GEOMETRY_FAILED,
      );
      for (const f of lone)
        if (netArea(difference([faces[f]], cover, GEOMETRY_FAILED)) < MIN_AREA) {
          ringHoles.add(f);
          depth[f]++;
        }
    }
    const region = evenOdd(faces, order, depth);
    for (const poly of region) for (const ring of poly) candidates.push(ring);
  }

  // Step 8.
  if (candidates.length === 0) errors.push(NO_OUTLINE);

  // Step 9: material.
  const kept = candidates.filter((r) => Math.abs(ringArea(r)) > MIN_AREA);
  const keptNest = new Nesting(kept);
  const keptAll = kept.map((_, i) => i);
  const keptDepth = keptAll.map((i) => keptNest.depth(i, keptAll));
  const evens = keptAll.filter((i) => keptDepth[i] % 2 === 0);
  const odds = keptAll.filter((i) => keptDepth[i] % 2 === 1);
  let material: MultiPolygon =
    evens.length > 0
      ? union(
          evens.map((i) => [kept[i]]),
          GEOMETRY_FAILED,
        )
      : [];
  if (material.length > 0 && odds.length > 0)
    material = subtract(
      material,
      odds.map((i) => [kept[i]]),
    );

  // Step 10: sheets.
  // One copy of the task serves every sheet of this result (records travel and are committed as copies).
  const source = material.length > 0 ? structuredClone(task) : null;
  const provenance = (): ImportProvenance => ({
    taskId: task.id,
    document: task.document,
    tolerance,
    finite: true,
    sources: task.paths.map((p) => p.id),
    source,
  });
  const sheets: Sheet[] = material.map((poly, i) => ({
    id: `ai-${task.id}-${i}`,
    name: `${task.document || "Illustrator 刀模"} ${i + 1}`,
    polygon: poly.map((ring) => ring.map((p) => [p[0], p[1]] as Point)),
    creases: [],
    thickness: 0.4,
    color: "#eee5d4",
    position: [0, 0, 0],
    rotation: [0, 0, 0],
    anchor: [poly[0][0][0], poly[0][0][1]],
    imported: provenance(),
    netPosition: [0, 0],
    cuts: [],
  }));

  // Step 11: the boundary test.
  const rings: { ring: Ring; box: RingBox }[] = [];
  for (const sheet of sheets) for (const ring of sheet.polygon) rings.push({ ring, box: ringBox(ring) });
  const near = (p: Point, ring: Ring, box: RingBox) =>
    inBox(p, box, VERTEX) && nearestOnRing(p, ring).distance < VERTEX;
  const onBoundary = (a: Point, b: Point): boolean => {
    const m = mid(a, b);
    return rings.some(({ ring, box }) => near(a, ring, box) && near(b, ring, box) && near(m, ring, box));
  };

  // Step 12: split lines at network vertices; a network piece where the graph splits it, its ends
  // at the graph's nodes.
  const split: RecognizedLine[] = [];
  lines.forEach((line, l) => {
    const piece = pieceOfLine[l];
    if (piece >= 0) {
      // A piece within one node is that node's.
      const chain = chains[piece].map((i) => v.point(i));
      if (chain.length === 2) split.push({ ...line, a: chain[0], b: chain[1] });
      else
        for (let k = 1; k < chain.length; k++)
          split.push({ ...line, id: `${line.id}~${k}`, a: chain[k - 1], b: chain[k] });
      return;
    }
    const ia = v.find(line.a[0], line.a[1]);
    const ib = v.find(line.b[0], line.b[1]);
    const a = ia >= 0 ? v.point(ia) : line.a;
    const b = ib >= 0 ? v.point(ib) : line.b;
    if (len(a, b) < MIN_LINE) return;
    const inner = v.onLine(a, b, SLACK, 1 - SLACK).filter((e) => e.t > SLACK && e.t < 1 - SLACK);
    if (inner.length === 0) {
      split.push({ ...line, a, b });
      return;
    }
    const chain = [a, ...inner.map((e) => v.point(e.i)), b];
    for (let k = 1; k < chain.length; k++) {
      if (len(chain[k - 1], chain[k]) > MIN_LINE)
        split.push({ ...line, id: `${line.id}~${k}`, a: chain[k - 1], b: chain[k] });
    }
  });
  lines = split;

  // Step 13.
  for (const line of lines) line.onBoundary = onBoundary(line.a, line.b);

  // Step 14: classification.
  const creases: (CreasePiece | null)[] = [];
  // Creases by the cells their boxes cover (those over many cells are looked at always), so a new
  // piece weighs only the creases near its line, not every crease so far.
  const creaseLengths = lines
    .filter((x) => x.role === "auto" || x.role === "fold")
    .map((x) => len(x.a, x.b))
    .sort((x, y) => x - y);
  const creaseCell = Math.max(0.01, creaseLengths[creaseLengths.length >> 1] ?? 0);
  const creaseCells = new Map<number, Map<number, number[]>>();
  let longCreases: number[] = [];
  const MAX_CELLS = 256;
  const cellsOf = (x0: number, y0: number, x1: number, y1: number) => {
    const c = creaseCell;
    return [Math.floor(x0 / c), Math.floor(y0 / c), Math.floor(x1 / c), Math.floor(y1 / c)];
  };
  const indexCrease = (i: number, c: CreasePiece) => {
    const [i0, j0, i1, j1] = cellsOf(
      Math.min(c.a[0], c.b[0]),
      Math.min(c.a[1], c.b[1]),
      Math.max(c.a[0], c.b[0]),
      Math.max(c.a[1], c.b[1]),
    );
    if ((i1 - i0 + 1) * (j1 - j0 + 1) > MAX_CELLS) {
      longCreases.push(i);
      return;
    }
    for (let x = i0; x <= i1; x++) {
      let column = creaseCells.get(x);
      if (!column) creaseCells.set(x, (column = new Map()));
      for (let y = j0; y <= j1; y++) {
        const list = column.get(y);
        if (list) list.push(i);
        else column.set(y, [i]);
      }
    }
  };
  /**
   * Every crease whose box meets the box from a to b grown by r, or every crease where that box is
   * large. Creases merged into others are dropped from the cells as they are met.
   */
  const creasesNear = (a: Point, b: Point, r: number, out: Set<number>): boolean => {
    const [i0, j0, i1, j1] = cellsOf(
      Math.min(a[0], b[0]) - r,
      Math.min(a[1], b[1]) - r,
      Math.max(a[0], b[0]) + r,
      Math.max(a[1], b[1]) + r,
    );
    if ((i1 - i0 + 1) * (j1 - j0 + 1) > MAX_CELLS) {
      creases.forEach((c, i) => c && out.add(i));
      return true;
    }
    longCreases = longCreases.filter((i) => creases[i] !== null);
    for (const i of longCreases) out.add(i);
    for (let x = i0; x <= i1; x++) {
      const column = creaseCells.get(x);
      if (!column) continue;
      for (let y = j0; y <= j1; y++) {
        const list = column.get(y);
        if (!list) continue;
        let kept = 0;
        for (const i of list)
          if (creases[i] !== null) {
            list[kept++] = i;
            out.add(i);
          }
        list.length = kept;
      }
    }
    return false;
  };
  const addCrease = (id: string, p: Point, q: Point) => {
    const l = len(p, q);
    if (l < 0.01 || onBoundary(p, q)) return;
    const u: Point = [(q[0] - p[0]) / l, (q[1] - p[1]) / l];
    const s = (x: Point) => (x[0] - p[0]) * u[0] + (x[1] - p[1]) * u[1];
    const off = (x: Point) => Math.abs((x[0] - p[0]) * u[1] - (x[1] - p[1]) * u[0]);
    let lo = 0;
    let hi = l;
    // The merged crease runs between the outermost ends of its pieces, not along the newest
    // piece's line carried out past them: pieces a hair off one line (rounded coordinates) would
    // leave the far ones farther off their crease than the joins allow.
    let from = p;
    let to = q;
    const merged: CreasePiece[] = [];
    // The creases that could join: near the stretch from lo to hi, which grows as they are found
    // (one crease may reach out to another), until it no longer does. Then they are weighed as if
    // every crease were, newest first.
    const near = new Set<number>();
    // A crease with both ends within VERTEX of the stretch lies in its box grown by VERTEX; twice
    // that leaves room for rounding.
    const r = 2 * VERTEX;
    for (let [qlo, qhi, grown] = [lo, hi, true]; grown;) {
      grown = false;
      const a: Point = [p[0] + u[0] * (qlo - r), p[1] + u[1] * (qlo - r)];
      const b: Point = [p[0] + u[0] * (qhi + r), p[1] + u[1] * (qhi + r)];
      if (creasesNear(a, b, r, near)) break;
      for (const i of near) {
        const c = creases[i] as CreasePiece;
        if (off(c.a) > VERTEX || off(c.b) > VERTEX) continue;
        const s0 = Math.min(s(c.a), s(c.b));
        const s1 = Math.max(s(c.a), s(c.b));
        if (s0 > qhi + VERTEX || s1 < qlo - VERTEX) continue;
        if (s0 < qlo) [qlo, grown] = [s0, true];
        if (s1 > qhi) [qhi, grown] = [s1, true];
      }
    }
    for (const i of [...near].sort((x, y) => y - x)) {
      const c = creases[i];
      if (!c || off(c.a) > VERTEX || off(c.b) > VERTEX) continue;
      const s0 = Math.min(s(c.a), s(c.b));
      const s1 = Math.max(s(c.a), s(c.b));
      if (s0 > hi + VERTEX || s1 < lo - VERTEX) continue;
      if (s0 < lo) [lo, from] = [s0, s(c.a) < s(c.b) ? c.a : c.b];
      if (s1 > hi) [hi, to] = [s1, s(c.a) < s(c.b) ? c.b : c.a];
      merged.push(c);
      creases[i] = null;
    }
    // The joints grow in the longest list so far: a crease merged from many pieces stays linear.
    const inner = (x: Point) => !(x[0] === from[0] && x[1] === from[1]) && !(x[0] === to[0] && x[1] === to[1]);
    const joints = merged.reduce<Point[]>((l, c) => (c.joints && c.joints.length > l.length ? c.joints : l), []);
    for (const x of [p, q, ...merged.flatMap((c) => [c.a, c.b, ...(c.joints === joints ? [] : (c.joints ?? []))])])
      if (inner(x)) joints.push(x);
    const made: CreasePiece = {
      id,
      a: [from[0], from[1]],
      b: [to[0], to[1]],
      ...(joints.length > 0 ? { joints } : {}),
    };
    indexCrease(creases.length, made);
    creases.push(made);
  };
  // A line across a ring that became a hole is probed in the board's faces on either side: the
  // first face holding the point, among those whose boxes hold it.
  const faceTree = new BoxTree(Float64Array.from(faceBoxes.flatMap((b) => [b.minX, b.minY, b.maxX, b.maxY])));
  const probed: number[] = [];
  const faceOf = (p: Point) => {
    probed.length = 0;
    faceTree.search(p[0], p[1], p[0], p[1], probed);
    let first = -1;
    for (const i of probed) if ((first < 0 || i < first) && !ringHoles.has(i) && pointInRing(p, faces[i])) first = i;
    return first;
  };
  const curvedReported = new Set<string>();
  const inference = lines.filter((l) => l.role === "auto" || l.role === "fold");
  const infUx = inference.map((k) => (k.b[0] - k.a[0]) / len(k.a, k.b));
  const infUy = inference.map((k) => (k.b[1] - k.a[1]) / len(k.a, k.b));
  const parallel = new ByDirection(infUx, infUy);
  for (const line of lines) {
    if (line.role === "ignore") continue;
    if (line.onBoundary) {
      line.resolved = "cut";
      continue;
    }
    if (line.role === "slit" || line.role === "cut") {
      line.resolved = "cut";
      continue;
    }
    if (line.curved) {
      if (!curvedReported.has(line.segmentId)) {
        curvedReported.add(line.segmentId);
        errors.push(line.role === "fold" ? curvedFold(nameOf(line.segmentId)) : curvedUnknown(nameOf(line.segmentId)));
      }
      continue;
    }
    const l = len(line.a, line.b);
    const ux = (line.b[0] - line.a[0]) / l;
    const uy = (line.b[1] - line.a[1]) / l;
    const m = mid(line.a, line.b);
    const f1 = faceOf([m[0] - uy * 0.001, m[1] + ux * 0.001]);
    const f2 = faceOf([m[0] + uy * 0.001, m[1] - ux * 0.001]);
    const separates = f1 >= 0 && f2 >= 0 && f1 !== f2;
    if (line.role === "fold" || (line.role === "auto" && separates)) {
      line.resolved = "fold";
      addCrease(line.id, line.a, line.b);
      continue;
    }
    if (skipInference) continue;
    parallel.each(ux, uy, (c) => {
      const k = inference[c];
      if (k === line) return;
      if (Math.abs(ux * infUy[c] - uy * infUx[c]) > PARALLEL) return;
      if (Math.abs((k.a[0] - line.a[0]) * uy - (k.a[1] - line.a[1]) * ux) > tolerance) return;
      if (Math.abs((k.b[0] - line.a[0]) * uy - (k.b[1] - line.a[1]) * ux) > tolerance) return;
      const sa = (k.a[0] - line.a[0]) * ux + (k.a[1] - line.a[1]) * uy;
      const sb = (k.b[0] - line.a[0]) * ux + (k.b[1] - line.a[1]) * uy;
      const W = Math.max(0, Math.min(sa, sb));
      const Z = Math.min(l, Math.max(sa, sb));
      if (Z - W > 0.01) {
        addCrease(line.id, [line.a[0] + ux * W, line.a[1] + uy * W], [line.a[0] + ux * Z, line.a[1] + uy * Z]);
        line.resolved = "fold";
        k.resolved = "fold";
      }
    });
  }
  const keptCreases = joinedAtJoints(
    creases.filter((c): c is CreasePiece => c !== null),
    lines,
    Math.max(tolerance, hooks.joints ?? 0),
  );
  endsOnJoints(keptCreases);

  // Step 16: line errors.
  for (const line of lines) {
    if (line.resolved === "unknown" && line.role !== "ignore" && !line.curved) {
      errors.push(unconfirmedLine(line.id));
    } else if ((line.role === "cut" || line.role === "slit" || line.role === "fold") && !line.onBoundary) {
      const m = mid(line.a, line.b);
      // A crease may cross a hole (its midpoint there); a cut is where its midpoint is.
      const covered =
        line.role === "fold"
          ? (s: Sheet) => lineInPolygon(line.a, line.b, s.polygon)
          : (s: Sheet) => pointInPolygon(m, s.polygon);
      if (!sheets.some(covered)) {
        const inHole = sheets.some((s) => pointInRing(m, s.polygon[0]));
        errors.push((inHole ? lineInHole : uncoveredLine)(nameOf(line.segmentId)));
      }
    }
  }

  // Step 17: cuts, creases and checks per sheet.
  for (const sheet of sheets) {
    const cuts: CutSegment[] = [];
    for (const line of lines) {
      if (
        (line.role === "cut" || line.role === "slit") &&
        !line.onBoundary &&
        pointInPolygon(mid(line.a, line.b), sheet.polygon)
      ) {
        cuts.push({ id: line.id, a: [line.a[0], line.a[1]], b: [line.b[0], line.b[1]] });
      }
    }
    sheet.cuts = cuts;
    const sheetCreases: Crease[] = [];
    for (const c of keptCreases) {
      if (lineInPolygon(c.a, c.b, sheet.polygon)) {
        sheetCreases.push({
          id: `${sheet.id}:fold:${c.id}`,
          a: [c.a[0], c.a[1]],
          b: [c.b[0], c.b[1]],
          angle: 0,
          direction: "valley",
          side: 1,
        });
      }
    }
    sheet.creases = sheetCreases;
    if (sheetCreases.length > MAX_IMPORTED_CREASES) {
      errors.push(TOO_MANY_CREASES);
      continue;
    }
    let linked: Set<Crease> | null = null;
    try {
      let dec = foldDecomposition(sheet);
      // A crease along several flaps folds each of them on its own: it is cut where its faces change.
      const split = splitCreasesAtFaces(sheet, dec);
      if (split && split.length > MAX_IMPORTED_CREASES) {
        errors.push(TOO_MANY_CREASES);
        continue;
      }
      if (split) {
        sheet.creases = split;
        dec = foldDecomposition(sheet);
      }
      // Pieces of one fold interrupted by a notch join the hinge of the first; only a crease that
      // joins no faces at all dangles.
      let { hingeOf, hinges } = creaseHinges(sheet, dec, hooks.joints);
      // Pieces of one fold on one line only to the drawing's tolerance fold as one straight line,
      // unless moving them onto it takes a crease off the corner it ends at (a hole's edge on the
      // fold between two pieces), which parts the faces otherwise: then they fold as drawn, each
      // within the tolerance of the line.
      const drawn = [...sheet.creases];
      if (straightenHinges(sheet.creases, hinges)) {
        const straight = foldDecomposition(sheet);
        const again = creaseHinges(sheet, straight);
        if (straight.pieces.length === dec.pieces.length && again.hingeOf.every((h, i) => h >= 0 || hingeOf[i] < 0)) {
          dec = straight;
          ({ hingeOf, hinges } = again);
        } else sheet.creases = drawn;
      }
      linked = new Set(sheet.creases.filter((_, i) => hingeOf[i] >= 0));
      sheet.creases.forEach((c, i) => {
        if (hingeOf[i] < 0) errors.push(danglingCrease(c.id));
      });
      hooks.decomposed?.(sheet, dec);
      if (!hooks.withoutHistory) ensureCad(sheet);
    } catch (e) {
      errors.push(`Error: ${messageOf(e)}`);
    }
    hooks.linked?.(sheet, linked ?? new Set());
  }

  // Step 18.
  const warnings: string[] = [];
  if (typeof task.ignored === "number" && task.ignored !== 0) warnings.push(ignoredObjects(task.ignored));
  return { sheets, lines, errors: [...new Set(errors)], warnings };
}
