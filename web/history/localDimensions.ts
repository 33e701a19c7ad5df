// Local dimensions: edge lengths imposed at one stage of a sheet's history, and the extrusion-side helpers.
import { deepClone } from "../model/json";
import { leastSquaresQR } from "../model/leastSquares";
import type { Point, Project, Sheet } from "../model/types";
import type { EdgeSegment, ExtrudeFeature, FeatureEdge, LocalDimension, TopologyEdge } from "../model/cadTypes";
import type { ParameterBinding } from "../model/solveTypes";

const LEGACY_CONFLICT = "旧工程的拉伸两侧存在冲突尺寸，请在旧版解除重复绑定后再打开";
export const LENGTH_TOO_SMALL = "局部边长必须大于等于 0.1 mm";
export const DRIVEN_EDGE_GONE = "局部驱动边已分裂或消失，请重新选择";
export const DRIVEN_EDGE_CURVED = "局部联动暂不支持曲线弧长";
export const KEPT_LENGTHS_CONFLICT = "其他边长的保持条件冲突，请重新编辑尺寸";
export const KEPT_EDGE_GONE = "保持边引用已失效，请重新定义尺寸";
export const DRIVEN_EDGE_DEGENERATE = "局部驱动边退化";
export const DATUM_CONFLICT = "局部尺寸与固定基准冲突";
export const DRIVEN_CONFLICT = "连接边的局部尺寸相互冲突，请调整驱动尺寸";
export const CREASE_END_IN_CURVE = "该局部折痕端点位于曲线路径内部，请先增加路径节点";
export const PRESERVED_DATUM_CONFLICT = "尺寸与固定基准冲突";
export const CANNOT_KEEP_LENGTHS = "无法只修改此边并保持其他边长，请调整尺寸或解除冲突约束；其他边未改动";
export const EDGE_BENT = "边已弯折或分裂，请重新选择独立直边";
export const EDGE_BROKEN = "边已断开，请重新选择";
export const CURVES_NEARBY = "相邻曲线暂不支持保持弧长，请使用图形宽高或曲线参数编辑";
export const EDGE_SPLIT_LENGTHS = "目标包含已分裂的边，请先选择独立直边";
export const EXTRUSION_GONE = "拉伸特征已不存在";
export const WHOLE_SIDE_NEEDED = "请选择完整的拉伸侧边";
export const SIDES_DOUBLY_DRIVEN = "两侧有多个驱动尺寸，请先解除多余尺寸绑定，再切换两侧联动";
export const SIDE_CUT = "拉伸侧边已切断，请重新选择完整侧边";

/** Two points closer than this are one point. */
const SAME_POINT = 1e-7;
const LOCAL_SEGMENT = ":local-segment:";
/** One wall-clock budget for the three tries of a stage solved with preserved lengths. */
const PRESERVING_BUDGET = 4000;

// ---------------------------------------------------------------------------
// Points.

/**
 * A list of distinct points: looking a point up answers the first entry within 1e-7 mm of it. The
 * same lookup serves the solve's point table and the mapping of points after the solve, so twin
 * points that round to different grid cells are still one point.
 */
export class PointTable {
  readonly points: Point[] = [];
  private readonly cells = new Map<number, Map<number, number[]>>();

  private cell(v: number): number {
    return Math.floor(v / SAME_POINT);
  }

  /** The index of the first entry within 1e-7 mm, or -1. */
  find(p: Point): number {
    const cx = this.cell(p[0]);
    const cy = this.cell(p[1]);
    let best = -1;
    for (let i = cx - 1; i <= cx + 1; i++) {
      const column = this.cells.get(i);
      if (!column) continue;
      for (let j = cy - 1; j <= cy + 1; j++) {
        for (const k of column.get(j) ?? []) {
          const q = this.points[k];
          if ((best === -1 || k < best) && Math.hypot(q[0] - p[0], q[1] - p[1]) <= SAME_POINT) best = k;
        }
      }
    }
    return best;
  }

  /** The index of the point's entry, appending a copy when there is none. */
  lookup(p: Point): number {
    const found = this.find(p);
    if (found !== -1) return found;
    const k = this.points.length;
    this.points.push([p[0], p[1]]);
    const cx = this.cell(p[0]);
    const cy = this.cell(p[1]);
    let column = this.cells.get(cx);
    if (!column) this.cells.set(cx, (column = new Map()));
    const list = column.get(cy);
    if (list) list.push(k);
    else column.set(cy, [k]);
    return k;
  }
}

/** The parameter of q along a-b when q lies strictly inside the segment (see the point rules), else null. */
function insideAt(q: Point, a: Point, b: Point): number | null {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const len2 = dx * dx + dy * dy;
  if (!(Math.sqrt(len2) >= 1e-8)) return null;
  const t = ((q[0] - a[0]) * dx + (q[1] - a[1]) * dy) / len2;
  if (!(t > 1e-7 && t < 1 - 1e-7)) return null;
  const off = Math.abs(dx * (q[1] - a[1]) - dy * (q[0] - a[0])) / Math.sqrt(len2);
  return off <= SAME_POINT ? t : null;
}

/** Points in a coarse grid, to find those near a segment quickly; answers are in list order. */
class PointIndex {
  private readonly cells = new Map<string, number[]>();
  private readonly size: number;

  constructor(private readonly points: readonly Point[]) {
    let extent = 1;
    for (const p of points) extent = Math.max(extent, Math.abs(p[0]), Math.abs(p[1]));
    this.size = Math.max(1e-3, extent / 256);
    points.forEach((p, i) => {
      const key = `${Math.floor(p[0] / this.size)},${Math.floor(p[1] / this.size)}`;
      const list = this.cells.get(key);
      if (list) list.push(i);
      else this.cells.set(key, [i]);
    });
  }

  /** Indices of the points strictly inside a-b with their parameters, ordered along the segment. */
  inside(a: Point, b: Point): { index: number; t: number }[] {
    const out: { index: number; t: number }[] = [];
    const pad = 2 * SAME_POINT;
    const x0 = Math.floor((Math.min(a[0], b[0]) - pad) / this.size);
    const x1 = Math.floor((Math.max(a[0], b[0]) + pad) / this.size);
    const y0 = Math.floor((Math.min(a[1], b[1]) - pad) / this.size);
    const y1 = Math.floor((Math.max(a[1], b[1]) + pad) / this.size);
    const visit = (i: number) => {
      const t = insideAt(this.points[i], a, b);
      if (t !== null) out.push({ index: i, t });
    };
    if ((x1 - x0 + 1) * (y1 - y0 + 1) > this.cells.size) {
      for (let i = 0; i < this.points.length; i++) visit(i);
    } else {
      for (let x = x0; x <= x1; x++)
        for (let y = y0; y <= y1; y++) for (const i of this.cells.get(`${x},${y}`) ?? []) visit(i);
    }
    out.sort((u, v) => u.t - v.t || u.index - v.index);
    return out;
  }
}

// ---------------------------------------------------------------------------
// Edges by identifier.

function creaseSegment(sheet: Sheet, id: string): EdgeSegment | undefined {
  const c = (sheet.creases ?? []).find((k) => k.id === id);
  return c ? { id: c.id, ring: -1, index: 0, a: [c.a[0], c.a[1]], b: [c.b[0], c.b[1]] } : undefined;
}

function segmentOf(e: TopologyEdge | FeatureEdge): EdgeSegment {
  const out: EdgeSegment = { id: e.id, ring: e.ring, index: e.index, a: [e.a[0], e.a[1]], b: [e.b[0], e.b[1]] };
  if (e.curved !== undefined) out.curved = e.curved;
  if (e.featureId !== undefined) out.featureId = e.featureId;
  return out;
}

/**
 * One straight segment for an edge id: the crease with that id, else its topology edge, pieces
 * joined when they lie on one line without gaps. Nothing when the id names neither. Throws
 * "边已弯折或分裂，请重新选择独立直边" for pieces off the first piece's line and "边已断开，请重新选择" for a gap.
 */
export function mergedEdge(sheet: Sheet, id: string): EdgeSegment | undefined {
  const crease = creaseSegment(sheet, id);
  if (crease) return crease;
  const pieces = (sheet.topology?.edges ?? []).filter((e) => e.id === id);
  if (pieces.length === 0) return undefined;
  if (pieces.length === 1) return segmentOf(pieces[0]);
  const ref = pieces.find((p) => Math.hypot(p.b[0] - p.a[0], p.b[1] - p.a[1]) > 1e-12) ?? pieces[0];
  const len = Math.hypot(ref.b[0] - ref.a[0], ref.b[1] - ref.a[1]);
  const ux = len > 0 ? (ref.b[0] - ref.a[0]) / len : 1;
  const uy = len > 0 ? (ref.b[1] - ref.a[1]) / len : 0;
  const o = ref.a;
  const along = (p: Point) => (p[0] - o[0]) * ux + (p[1] - o[1]) * uy;
  let lo = pieces[0].a;
  let hi = pieces[0].a;
  const spans: [number, number][] = [];
  for (const p of pieces) {
    for (const q of [p.a, p.b]) {
      if (!(Math.abs((q[0] - o[0]) * uy - (q[1] - o[1]) * ux) <= 1e-5)) throw new Error(EDGE_BENT);
      if (along(q) < along(lo)) lo = q;
      if (along(q) > along(hi)) hi = q;
    }
    const s0 = along(p.a);
    const s1 = along(p.b);
    spans.push(s0 <= s1 ? [s0, s1] : [s1, s0]);
  }
  spans.sort((u, v) => u[0] - v[0]);
  let reach = spans[0][1];
  for (let k = 1; k < spans.length; k++) {
    if (spans[k][0] > reach + 1e-5) throw new Error(EDGE_BROKEN);
    reach = Math.max(reach, spans[k][1]);
  }
  const out = segmentOf(pieces[0]);
  out.a = [lo[0], lo[1]];
  out.b = [hi[0], hi[1]];
  return out;
}

function setOwn(o: Record<string, number>, k: string, v: number): void {
  // An id "__proto__" must become an own key, not the prototype.
  Object.defineProperty(o, k, { value: v, writable: true, enumerable: true, configurable: true });
}

/**
 * The lengths of every straight edge and crease of the sheet other than the driven one, by id: what
 * a local binding keeps while its edge changes. Refused on a sheet whose outline has curves.
 */
export function preservedLengthsFor(sheet: Sheet, drivenId: string): Record<string, number> {
  if ((sheet.outlinePath ?? []).some((n) => n.in || n.out)) throw new Error(CURVES_NEARBY);
  const out: Record<string, number> = {};
  const edges = sheet.topology?.edges ?? [];
  const creases = sheet.creases ?? [];
  const creaseIds = new Set(creases.map((c) => c.id));
  // The pieces of a curved hole share one id and lie on no line: skipped before they could be merged.
  const curved = new Set<string>();
  for (const e of edges) if (e.curved && !creaseIds.has(e.id)) curved.add(e.id);
  const ids = [...edges.map((e) => e.id), ...creases.map((c) => c.id)];
  const seen = new Map<string, number>();
  for (const id of ids) {
    if (curved.has(id)) continue;
    const e = mergedEdge(sheet, id);
    if (!e || id === drivenId || e.curved) continue;
    const length = Math.hypot(e.b[0] - e.a[0], e.b[1] - e.a[1]);
    const before = seen.get(id);
    if (before !== undefined) {
      if (Math.abs(before - length) > 0.001) throw new Error(EDGE_SPLIT_LENGTHS);
      continue;
    }
    seen.set(id, length);
    setOwn(out, id, length);
  }
  return out;
}

// ---------------------------------------------------------------------------
// The two solvers.

/** A length row: |b - a| must be `length`. Indices into the point list. */
export interface LengthRow {
  a: number;
  b: number;
  length: number;
}

/** A point-on-line row: p must lie on the line through a and b. */
export interface OnLineRow {
  a: number;
  b: number;
  p: number;
}

/**
 * New coordinates for every point so that every length row holds and every point-on-line row puts
 * its point on its line, moving only points linked to the driven points and never the datum:
 * damped least squares from three starts within one 4,000 ms budget. Throws
 * "尺寸与固定基准冲突" when nothing can move and a row fails, and
 * "无法只修改此边并保持其他边长，请调整尺寸或解除冲突约束；其他边未改动" when no start reaches 5e-4.
 */
export function solveLengthsPreserving(
  points: readonly Point[],
  lengthRows: readonly LengthRow[],
  lineRows: readonly OnLineRow[],
  driven: readonly number[],
  datum: Point,
  now: () => number = Date.now,
): Point[] {
  const deadline = now() + PRESERVING_BUDGET;
  // Links and the moving set.
  const links: number[][] = points.map(() => []);
  const link = (i: number, j: number) => {
    links[i].push(j);
    links[j].push(i);
  };
  for (const r of lengthRows) link(r.a, r.b);
  for (const r of lineRows) {
    link(r.a, r.p);
    link(r.b, r.p);
  }
  const moving = new Array<boolean>(points.length).fill(false);
  const queue = driven.filter((i) => i >= 0 && i < points.length);
  for (const i of queue) moving[i] = true;
  for (let q = 0; q < queue.length; q++) {
    for (const j of links[queue[q]]) {
      if (!moving[j]) {
        moving[j] = true;
        queue.push(j);
      }
    }
  }
  // Unknown index of each point's x (y follows), or -1.
  const column = new Array<number>(points.length).fill(-1);
  let n = 0;
  points.forEach((p, i) => {
    if (moving[i] && Math.hypot(p[0] - datum[0], p[1] - datum[1]) > SAME_POINT) {
      column[i] = n;
      n += 2;
    }
  });
  const touches = (...ids: number[]) => ids.some((i) => column[i] !== -1);
  const lengths = lengthRows.filter((r) => touches(r.a, r.b));
  const lines = lineRows.filter((r) => touches(r.a, r.b, r.p));
  const start = new Array<number>(n);
  points.forEach((p, i) => {
    if (column[i] !== -1) {
      start[column[i]] = p[0];
      start[column[i] + 1] = p[1];
    }
  });
  const at = (x: readonly number[], i: number): Point =>
    column[i] === -1 ? points[i] : [x[column[i]], x[column[i] + 1]];

  interface Evaluation {
    r: number[];
    J: number[][];
    degenerate: boolean;
  }
  const evaluate = (
    x: readonly number[],
    rowsL: readonly LengthRow[],
    rowsP: readonly OnLineRow[],
    withJacobian: boolean,
  ): Evaluation => {
    const r: number[] = [];
    const J: number[][] = [];
    const put = (row: number[], i: number, gx: number, gy: number) => {
      if (column[i] === -1) return;
      row[column[i]] += gx;
      row[column[i] + 1] += gy;
    };
    for (const row of rowsL) {
      const a = at(x, row.a);
      const b = at(x, row.b);
      const dx = b[0] - a[0];
      const dy = b[1] - a[1];
      const L = Math.hypot(dx, dy);
      if (L < 1e-9) return { r: [1e10], J: [], degenerate: true };
      r.push(L - row.length);
      if (withJacobian) {
        const g = new Array<number>(n).fill(0);
        put(g, row.a, -dx / L, -dy / L);
        put(g, row.b, dx / L, dy / L);
        J.push(g);
      }
    }
    for (const row of rowsP) {
      const a = at(x, row.a);
      const b = at(x, row.b);
      const p = at(x, row.p);
      const ex = b[0] - a[0];
      const ey = b[1] - a[1];
      const L = Math.hypot(ex, ey);
      if (L < 1e-9) return { r: [1e10], J: [], degenerate: true };
      const px = p[0] - a[0];
      const py = p[1] - a[1];
      const C = ex * py - ey * px;
      r.push(C / L);
      if (withJacobian) {
        const g = new Array<number>(n).fill(0);
        // d(C/L) = dC/L - C dL / L^2, with dL = (e . de) / L.
        const L2 = L * L;
        // de/db = +I, de/da = -I; dC/de = (py, -px); dC/dp = (-ey, ex); d(p - a)/da = -I.
        const cbx = py / L - (C * ex) / (L2 * L);
        const cby = -px / L - (C * ey) / (L2 * L);
        put(g, row.b, cbx, cby);
        put(g, row.p, -ey / L, ex / L);
        put(g, row.a, -cbx + ey / L, -cby - ex / L);
        J.push(g);
      }
    }
    return { r, J, degenerate: false };
  };
  const largest = (r: readonly number[]) => r.reduce((m, v) => Math.max(m, Math.abs(v)), 0);

  if (n === 0) {
    const e = evaluate([], lengthRows, lineRows, false);
    if (largest(e.r) > 0.001) throw new Error(PRESERVED_DATUM_CONFLICT);
    return points.map((p) => [p[0], p[1]]);
  }

  const merit = (e: Evaluation, x: readonly number[]) => {
    let m = 0;
    for (const v of e.r) m += v * v;
    let drift = 0;
    for (let i = 0; i < n; i++) drift += (x[i] - start[i]) ** 2;
    return m + 1e-10 * drift;
  };

  let best = Infinity;
  let bestX = start.slice();
  for (const s of [0, 0.01, -0.01]) {
    if (best < 1e-7) break;
    let x = start.map((v, i) => v + s * Math.sin(1.7 * i));
    let lambda = 0.01;
    let e = evaluate(x, lengths, lines, true);
    for (let iteration = 0; iteration < 140 && now() <= deadline; iteration++) {
      const worst = e.degenerate ? 1e10 : largest(e.r);
      if (worst < best) {
        best = worst;
        bestX = x.slice();
      }
      if (worst < 1e-7 || e.degenerate) break;
      const A: number[][] = e.J.slice();
      const b = e.r.map((v) => -v);
      const damping = Math.sqrt(lambda);
      for (let i = 0; i < n; i++) {
        const row = new Array<number>(n).fill(0);
        row[i] = damping;
        A.push(row);
        b.push(0);
        const pull = new Array<number>(n).fill(0);
        pull[i] = 1e-5;
        A.push(pull);
        b.push(1e-5 * (start[i] - x[i]));
      }
      const step = leastSquaresQR(A, b);
      const candidate = x.map((v, i) => v + Math.max(-25, Math.min(25, step[i])));
      const c = evaluate(candidate, lengths, lines, true);
      if (merit(c, candidate) < merit(e, x)) {
        x = candidate;
        e = c;
        lambda = Math.max(1e-9, 0.4 * lambda);
      } else {
        lambda = Math.min(1e8, 8 * lambda);
        if (lambda >= 1e8) break;
      }
    }
  }
  if (best > 5e-4) throw new Error(CANNOT_KEEP_LENGTHS);
  return points.map((p, i) => (column[i] === -1 ? [p[0], p[1]] : [bestX[column[i]], bestX[column[i] + 1]]));
}

// ---------------------------------------------------------------------------
// One stage.

/** Feature-edge id and piece number of a local-segment id, or null. */
function localSegmentOf(id: string): { edgeId: string; k: number } | null {
  const at = id.lastIndexOf(LOCAL_SEGMENT);
  if (at < 0) return null;
  const k = Number(id.slice(at + LOCAL_SEGMENT.length));
  return Number.isInteger(k) ? { edgeId: id.slice(0, at), k } : null;
}

/** The chain of a segment: its a, the points strictly inside it in order along it, its b. */
function chainOf(a: Point, b: Point, index: PointIndex, points: readonly Point[]): Point[] {
  return [a, ...index.inside(a, b).map((h) => points[h.index]), b];
}

/**
 * Solves one stage's local dimensions on the sheet, in place (outline or outline path, creases and
 * cuts), and returns the new feature-edge list; no dimensions: `edges` unchanged. Without preserved
 * lengths only the driven edges' end points move (Gauss-Newton); with them the connected points move
 * while every other edge keeps its length. Crease and feature-edge ends lying on the outline become
 * outline vertices; feature edges cut by such points come back in pieces.
 */
export function applyLocalDimensions(
  sheet: Sheet,
  dimensions: readonly LocalDimension[],
  edges: FeatureEdge[],
): FeatureEdge[] {
  if (dimensions.length === 0) return edges;
  const topologyEdges = sheet.topology?.edges ?? [];
  const datum: Point = sheet.cad?.fixed ? [sheet.cad.fixed[0], sheet.cad.fixed[1]] : [NaN, NaN];

  // 1. Split points: distinct ends of creases and feature edges.
  const splitTable = new PointTable();
  for (const c of sheet.creases) {
    splitTable.lookup(c.a);
    splitTable.lookup(c.b);
  }
  for (const e of edges) {
    splitTable.lookup(e.a);
    splitTable.lookup(e.b);
  }
  const splitPoints = splitTable.points;
  const splitIndex = new PointIndex(splitPoints);
  const featureEdgeById = new Map<string, FeatureEdge>();
  for (const e of edges) if (!featureEdgeById.has(e.id)) featureEdgeById.set(e.id, e);
  /** Piece k of a local-segment id's feature edge, or undefined. */
  const localPiece = (id: string): EdgeSegment | undefined => {
    const ref = localSegmentOf(id);
    const fe = ref ? featureEdgeById.get(ref.edgeId) : undefined;
    if (!ref || !fe) return undefined;
    const chain = chainOf(fe.a, fe.b, splitIndex, splitPoints);
    if (ref.k < 0 || ref.k >= chain.length - 1) return undefined;
    const out = segmentOf(fe);
    out.id = id;
    out.a = [chain[ref.k][0], chain[ref.k][1]];
    out.b = [chain[ref.k + 1][0], chain[ref.k + 1][1]];
    return out;
  };

  // 2-3. The point table and the driven rows.
  const table = new PointTable();
  const driven: LengthRow[] = [];
  for (const d of dimensions) {
    if (!(Number.isFinite(d.length) && d.length >= 0.1)) throw new Error(LENGTH_TOO_SMALL);
    let pieces: EdgeSegment[] = topologyEdges.filter((e) => e.id === d.edgeId).map(segmentOf);
    const crease = creaseSegment(sheet, d.edgeId);
    if (pieces.length === 0 && d.edgeId.includes(LOCAL_SEGMENT)) {
      const piece = localPiece(d.edgeId);
      if (piece) pieces = [piece];
    }
    if (pieces.length > 1 && d.preservedLengths !== undefined) {
      const merged = mergedEdge(sheet, d.edgeId);
      if (merged) pieces = [merged];
    }
    if (pieces.length !== 1 && !crease) throw new Error(DRIVEN_EDGE_GONE);
    if (pieces.some((p) => p.curved)) throw new Error(DRIVEN_EDGE_CURVED);
    const segment = crease ?? pieces[0];
    driven.push({ a: table.lookup(segment.a), b: table.lookup(segment.b), length: d.length });
  }

  // 4. Preserving mode.
  const preserving = dimensions.some((d) => d.preservedLengths !== undefined);
  let solved: Point[] | null = null;
  if (preserving) {
    const drivenIds = new Set(dimensions.map((d) => d.edgeId));
    const keep = new Map<string, number>();
    for (const d of dimensions) {
      const lengths = d.preservedLengths ?? {};
      for (const id of Object.keys(lengths)) {
        if (drivenIds.has(id)) continue;
        const linked = linkedExtrusionOfSide(sheet, id);
        const length = linked ? linked.length : lengths[id];
        const before = keep.get(id);
        if (before !== undefined && Math.abs(before - length) > 0.001) throw new Error(KEPT_LENGTHS_CONFLICT);
        if (before === undefined) keep.set(id, length);
      }
    }
    const kept: LengthRow[] = [];
    const lines: OnLineRow[] = [];
    const addLines = (a: Point, b: Point, ia: number, ib: number) => {
      for (const h of splitIndex.inside(a, b)) lines.push({ a: ia, b: ib, p: table.lookup(splitPoints[h.index]) });
    };
    for (const [id, length] of keep) {
      const segment = mergedEdge(sheet, id) ?? (id.includes(LOCAL_SEGMENT) ? localPiece(id) : undefined);
      if (!segment) throw new Error(KEPT_EDGE_GONE);
      const ia = table.lookup(segment.a);
      const ib = table.lookup(segment.b);
      kept.push({ a: ia, b: ib, length });
      addLines(segment.a, segment.b, ia, ib);
    }
    for (const e of edges) {
      if (e.curved) continue;
      const inside = splitIndex.inside(e.a, e.b);
      if (inside.length === 0) continue;
      addLines(e.a, e.b, table.lookup(e.a), table.lookup(e.b));
    }
    const drivenPoints = driven.flatMap((r) => [r.a, r.b]);
    solved = solveLengthsPreserving(table.points, [...driven, ...kept], lines, drivenPoints, datum);
  }

  // 5-6. Unknowns and the plain solve.
  const points = table.points;
  const column = points.map(() => -1);
  let n = 0;
  points.forEach((p, i) => {
    if (!(Math.hypot(p[0] - datum[0], p[1] - datum[1]) <= SAME_POINT)) {
      column[i] = n;
      n += 2;
    }
  });
  const x0: number[] = new Array<number>(n);
  points.forEach((p, i) => {
    if (column[i] !== -1) {
      x0[column[i]] = p[0];
      x0[column[i] + 1] = p[1];
    }
  });
  const x = x0.slice();
  if (solved) {
    const result = solved;
    points.forEach((_, i) => {
      if (column[i] !== -1) {
        x[column[i]] = result[i][0];
        x[column[i] + 1] = result[i][1];
      }
    });
  }
  const at = (i: number): Point => (column[i] === -1 ? points[i] : [x[column[i]], x[column[i] + 1]]);
  const measure = (row: LengthRow) => {
    const a = at(row.a);
    const b = at(row.b);
    return Math.hypot(b[0] - a[0], b[1] - a[1]);
  };
  if (!solved) {
    for (let iteration = 0; iteration < 60; iteration++) {
      const r: number[] = [];
      const J: number[][] = [];
      for (const row of driven) {
        const a = at(row.a);
        const b = at(row.b);
        const dx = b[0] - a[0];
        const dy = b[1] - a[1];
        const L = Math.hypot(dx, dy);
        if (L < 1e-8) throw new Error(DRIVEN_EDGE_DEGENERATE);
        r.push(L - row.length);
        const g = new Array<number>(n).fill(0);
        if (column[row.a] !== -1) {
          g[column[row.a]] -= dx / L;
          g[column[row.a] + 1] -= dy / L;
        }
        if (column[row.b] !== -1) {
          g[column[row.b]] += dx / L;
          g[column[row.b] + 1] += dy / L;
        }
        J.push(g);
      }
      if (r.reduce((m, v) => Math.max(m, Math.abs(v)), 0) < 1e-7) break;
      if (n === 0) throw new Error(DATUM_CONFLICT);
      const A = J.slice();
      const b = r.map((v) => -v);
      for (let i = 0; i < n; i++) {
        const row = new Array<number>(n).fill(0);
        row[i] = 1e-5;
        A.push(row);
        b.push(1e-5 * (x0[i] - x[i]));
      }
      const step = leastSquaresQR(A, b);
      for (let i = 0; i < n; i++) x[i] += step[i];
    }
  }
  // 7-8.
  for (let i = 0; i < n; i++) if (Math.abs(x[i] - x0[i]) <= 1e-8) x[i] = x0[i];
  for (const row of driven) if (!(Math.abs(measure(row) - row.length) <= 0.001)) throw new Error(DRIVEN_CONFLICT);

  // 9. The point map.
  const moved = points.map((_, i) => at(i));
  const map = (p: Point): Point => {
    const k = table.find(p);
    return k === -1 ? [p[0], p[1]] : [moved[k][0], moved[k][1]];
  };

  // 10. Chain points (positions before the solve).
  const chainTable = new PointTable();
  for (const p of points) chainTable.lookup(p);
  for (const c of sheet.creases) {
    chainTable.lookup(c.a);
    chainTable.lookup(c.b);
  }
  for (const e of edges) {
    chainTable.lookup(e.a);
    chainTable.lookup(e.b);
  }
  const chainPoints = chainTable.points;
  const chainIndex = new PointIndex(chainPoints);

  // 11. The outline.
  const path = Array.isArray(sheet.outlinePath) && sheet.outlinePath.length > 0 ? sheet.outlinePath : null;
  if (path) {
    for (const node of path) {
      const to = map(node.point);
      const dx = to[0] - node.point[0];
      const dy = to[1] - node.point[1];
      node.point = to;
      if (node.in) node.in = [node.in[0] + dx, node.in[1] + dy];
      if (node.out) node.out = [node.out[0] + dx, node.out[1] + dy];
    }
    for (const p of moved) {
      if (!path.some((node) => Math.hypot(node.point[0] - p[0], node.point[1] - p[1]) <= SAME_POINT))
        throw new Error(CREASE_END_IN_CURVE);
    }
  } else {
    sheet.polygon = sheet.polygon.map((ring) => {
      const out: Point[] = [];
      ring.forEach((v, k) => {
        const next = ring[(k + 1) % ring.length];
        out.push(map(v));
        for (const h of chainIndex.inside(v, next)) out.push(map(chainPoints[h.index]));
      });
      return out;
    });
  }

  // 12. Creases and cuts.
  sheet.creases = sheet.creases.map((c) => ({ ...c, a: map(c.a), b: map(c.b) }));
  if (Array.isArray(sheet.cuts)) sheet.cuts = sheet.cuts.map((c) => ({ ...c, a: map(c.a), b: map(c.b) }));

  // 13. Feature edges, in pieces where points cut them.
  const named = (id: string) =>
    dimensions.some(
      (d) =>
        d.edgeId.startsWith(id + LOCAL_SEGMENT) ||
        Object.keys(d.preservedLengths ?? {}).some((k) => k.startsWith(id + LOCAL_SEGMENT)),
    );
  const result: FeatureEdge[] = [];
  for (const e of edges) {
    const chain = chainOf(e.a, e.b, chainIndex, chainPoints);
    const pieces = chain.length > 2 && (!preserving || named(e.id));
    for (let k = 0; k + 1 < chain.length; k++) {
      const piece: FeatureEdge = { ...e, a: map(chain[k]), b: map(chain[k + 1]) };
      if (pieces) piece.id = `${e.id}${LOCAL_SEGMENT}${k}`;
      result.push(piece);
    }
  }
  return result;
}

function features(sheet: Sheet): unknown[] {
  const list = sheet.cad?.features;
  return Array.isArray(list) ? list : [];
}

/** The "extrude" feature whose side edge ("<id>:side0" or "<id>:side1") this is; undefined for an empty id. */
export function extrusionOfSide(sheet: Sheet, edgeId: string | undefined): ExtrudeFeature | undefined {
  if (!edgeId) return undefined;
  for (const f of features(sheet) as ExtrudeFeature[]) {
    if (f && f.kind === "extrude" && (edgeId === `${f.id}:side0` || edgeId === `${f.id}:side1`)) return f;
  }
  return undefined;
}

function linkedExtrusionOfSide(sheet: Sheet, edgeId: unknown): ExtrudeFeature | undefined {
  if (typeof edgeId !== "string") return undefined;
  const f = extrusionOfSide(sheet, edgeId);
  return f && f.independentSides !== true ? f : undefined;
}

/**
 * A copy of the binding; when its "edgeId" is a side of an extrusion with linked sides, the copy
 * also carries that extrusion's id as "extrusionId" and has no "preservedLengths".
 */
export function bindToExtrusion(sheet: Sheet, binding: ParameterBinding): ParameterBinding {
  const copy = deepClone(binding);
  const f = linkedExtrusionOfSide(sheet, binding.edgeId);
  if (f) {
    copy.extrusionId = f.id;
    delete copy.preservedLengths;
  }
  return copy;
}

/**
 * Turns local dimensions of older files that sit on linked extrusion sides into extrusion lengths
 * and rebinds the sheet's parameters with `bindToExtrusion`; changes the project in place. Throws
 * "旧工程的拉伸两侧存在冲突尺寸，请在旧版解除重复绑定后再打开" when two such dimensions of one extrusion
 * differ by more than 0.001 mm. Sheets are expected to carry their history already.
 */
export function migrateLegacyExtrusionDims(project: Project): Project {
  const parameters = Array.isArray(project.parameters) ? project.parameters : [];
  for (const sheet of project.sheets) {
    const cad = sheet.cad;
    const dims = cad && Array.isArray(cad.localDimensions) ? cad.localDimensions : [];
    if (dims.length > 0) {
      const seen = new Map<ExtrudeFeature, { length: number; min: number; max: number }>();
      const kept: LocalDimension[] = [];
      for (const d of dims) {
        const f = linkedExtrusionOfSide(sheet, d.edgeId);
        if (!f) {
          kept.push(d);
          continue;
        }
        const s = seen.get(f) ?? { length: d.length, min: d.length, max: d.length };
        s.length = d.length;
        s.min = Math.min(s.min, d.length);
        s.max = Math.max(s.max, d.length);
        if (s.max - s.min > 0.001) throw new Error(LEGACY_CONFLICT);
        seen.set(f, s);
      }
      if (seen.size > 0 && cad) {
        for (const [f, s] of seen) f.length = s.length;
        cad.localDimensions = kept;
      }
    }
    for (const p of parameters) {
      const b = p.binding;
      if (!b || b.sheetId !== sheet.id) continue;
      const f = linkedExtrusionOfSide(sheet, b.edgeId);
      // Replacing an already migrated binding by its equal copy would change nothing; skip the copy.
      if (f && (b.extrusionId !== f.id || b.preservedLengths !== undefined)) p.binding = bindToExtrusion(sheet, b);
    }
  }
  return project;
}

/** The id of the sheet's last history feature, else "base": the stage a binding made now is measured at. */
export function lastStageOf(sheet: Sheet | undefined): string {
  const list = sheet?.cad?.features ?? [];
  return list.length > 0 ? list[list.length - 1].id : "base";
}

/**
 * Switches one extrusion between linked sides (one length for both, driven through the extrusion
 * length) and independent sides, rebinding the parameter that drives it; changes the project in
 * place. `sideId` is the side the user chose ("<id>:side0" or "<id>:side1").
 */
export function setExtrusionSidesLinked(
  project: Project,
  sheetId: string,
  extrusionId: string,
  linked: boolean,
  sideId: string,
): void {
  const sheet = project.sheets.find((s) => s.id === sheetId);
  const feature = sheet
    ? (features(sheet) as ExtrudeFeature[]).find((f) => f && f.id === extrusionId && f.kind === "extrude")
    : undefined;
  if (!sheet || !feature) throw new Error(EXTRUSION_GONE);
  if (linked === (feature.independentSides !== true)) return;
  const sides = [`${feature.id}:side0`, `${feature.id}:side1`];
  if (!sides.includes(sideId)) throw new Error(WHOLE_SIDE_NEEDED);
  const bound = (project.parameters ?? []).filter((p) => {
    const b = p.binding;
    return (
      !!b &&
      b.sheetId === sheetId &&
      (b.extrusionId === feature.id || (b.edgeId !== undefined && sides.includes(b.edgeId)))
    );
  });
  if (bound.length > 1) throw new Error(SIDES_DOUBLY_DRIVEN);
  const side = mergedEdge(sheet, sideId);
  if (!side) throw new Error(SIDE_CUT);

  const stage = lastStageOf(sheet);
  const rebound = bound.map((p) => {
    const own = p.binding as ParameterBinding;
    const edgeId = linked ? sideId : (own.edgeId ?? sideId);
    const binding: ParameterBinding = { sheetId, edgeId, mode: "local", stage };
    if (linked) binding.extrusionId = feature.id;
    else binding.preservedLengths = preservedLengthsFor(sheet, edgeId);
    return { p, binding };
  });
  feature.independentSides = !linked;
  for (const { p, binding } of rebound) p.binding = binding;
  const cad = sheet.cad;
  if (cad && Array.isArray(cad.localDimensions))
    cad.localDimensions = cad.localDimensions.filter((d) => !sides.includes(d.edgeId));
  if (linked)
    feature.length = bound.length > 0 ? bound[0].value : Math.hypot(side.b[0] - side.a[0], side.b[1] - side.a[1]);
}
