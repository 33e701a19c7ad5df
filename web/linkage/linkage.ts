// Fold linkage: the unlocked crease angles that bring dragged points of a folded sheet to 3D targets
// while every closed loop of creases stays closed. Paper stays rigid; only crease angles change.
import { Matrix4, Quaternion, Vector3 } from "three";
import {
  foldDecomposition,
  foldPose,
  foldedPoint,
  hingeSide,
  PIECE_ROOM,
  pieceBoxes,
  sheetMatrix,
  type FoldDecomposition,
  type FoldPanel,
  type PieceBoxes,
} from "../model/fold";
import { hasImported, nearestOnRing, pointInPolygon } from "../model/geometry";
import { deepClone } from "../model/json";
import { leastSquaresColumns } from "../model/leastSquares";
import type { Selection } from "../model/refs";
import type { Crease, Point, Polygon, Sheet, Vec3 } from "../model/types";
import { outlineEdgeEnds } from "./edges";
import { setSignedFoldAngle, signedFoldAngle } from "../model/foldAngle";

export const LINKAGE_NEEDS_FULL_FOLD = "折纸联动前请将底部折叠进度设为 100%";
export const NO_CREASES = "这张纸没有折痕；请先加折痕，或切换对象模式移动整张纸";
export const NOTHING_TO_DRAG = "请先选择需要移动的边、点或面";
export const ALL_LOCKED = "所有折痕角度均已锁定，请先解除需要联动的折痕锁定";
export const NO_VARIABLES = "选区属于固定面，或连接的折痕已锁定；请更换固定面或解除锁定";
export const STALE_SELECTION = "选择引用已失效，请重新选边";
export const LOOP_OPEN = "当前闭环折痕没有闭合，请先修复连接关系再拖动";
export const BAD_TARGETS = "折叠目标无效";
export const UNREACHABLE_DIRECTION = "该方向已到达纸张可移动范围，或选区属于固定面；请换方向、固定面或解除折痕锁定";
export const STALE_POINT = "选择引用失效";
export const BAD_OFFSET = "位移必须是有效数字";
export const BAD_ROTATION = "旋转参数无效";
export const ONE_POINT_ROTATION = "请选边或面旋转；单个点没有旋转方向";
export const PIVOT_NEEDS_FULL_FOLD = "请先将折叠进度设为 100%";
export const PIVOT_SELECTION = "多轴折叠请选择一条边或一个面；整对象旋转请按 R";
export const PIVOT_NO_FACE = "这条边没有可折叠的连接面，请先加折痕";
export const PIVOT_ON_ROOT = "当前选区属于固定面，请选活动面或更换固定面";
export const PIVOT_NO_HINGE = "纸面没有有效连接折痕";

const DEG = Math.PI / 180;
const NEAR = 1e-5;
const FD_STEP = 1e-5;
const CLOSURE_WEIGHT = 100;
const REGULARISATION = 0.001;
const START_SHIFT = 0.025;
const STEP_CLAMP = 0.3;
/** A pose whose loop closure values all stay below this (mm) may become the best. */
const CLOSED = 1e-5;

export interface FoldFitResult {
  /** Deep copy of the working sheet with the solved angles. */
  sheet: Sheet;
  /** Mean world displacement of the dragged points from their start (mm). */
  actual: Vec3;
  /** Root mean square distance between reached points and targets (mm). */
  remaining: number;
  limited: boolean;
}

export interface FitOptions {
  preview?: boolean;
}

export interface FoldLinkageSolver {
  /** The dragged sheet-local points. */
  readonly points: readonly Point[];
  /** World positions of the dragged points at the start angles. */
  readonly startSamples: readonly Vec3[];
  /** Ids of the creases whose angles the solve may change. */
  readonly variables: readonly string[];
  fit(targets: readonly (readonly number[])[], options?: FitOptions): FoldFitResult;
  /** The pieces of the working copy posed at fold 1 (matrices are copies). */
  pose(): FoldPanel[];
  /** World position of sheet point p on the working copy; "选择引用失效" when p lies on no piece. */
  point(p: Point): Vector3;
  move(offset: readonly number[], options?: FitOptions): FoldFitResult;
  rotate(q: Quaternion, pivot: Vector3 | readonly number[], options?: FitOptions): FoldFitResult;
}

export interface FoldPivotInfo {
  points: Point[];
  pivot: Vector3;
  creaseId: string;
  activeFace: number;
  fixedFace: number;
}

const isFiniteNumber = (x: unknown): x is number => typeof x === "number" && Number.isFinite(x);
const clamp = (x: number, lo: number, hi: number): number => (x < lo ? lo : x > hi ? hi : x);
const now = (): number => performance.now();

/** The breadth-first tree of `foldPose`: parent piece and link crease of every reached piece, in visiting order. */
export interface SpanningTree {
  order: number[];
  parent: Int32Array;
  /** The crease of the link a piece was first reached by (null for the root and unreached pieces). */
  crease: (Crease | null)[];
  /** The span of that link (for the hinge side of imported sheets). */
  span: (readonly [number, number] | null)[];
  reached: Uint8Array;
  root: number;
}

export function spanningTree(d: FoldDecomposition): SpanningTree {
  const n = d.pieces.length;
  const parent = new Int32Array(n).fill(-1);
  const crease: (Crease | null)[] = new Array(n).fill(null);
  const span: (readonly [number, number] | null)[] = new Array(n).fill(null);
  const reached = new Uint8Array(n);
  const root = d.root >= 0 && d.root < n ? d.root : 0;
  const order: number[] = [];
  if (n === 0) return { order, parent, crease, span, reached, root };
  order.push(root);
  reached[root] = 1;
  for (let head = 0; head < order.length; head++) {
    const g = order[head];
    for (const link of d.graph[g] ?? []) {
      const x = link.to;
      if (!(x >= 0 && x < n) || reached[x]) continue;
      reached[x] = 1;
      parent[x] = g;
      crease[x] = link.c;
      span[x] = link.span ?? null;
      order.push(x);
    }
  }
  return { order, parent, crease, span, reached, root };
}

/** The first piece, in piece order, that holds p or has a ring within 1e-5 mm of it; -1 when none does. */
function pieceOf(pieces: readonly Polygon[], at: PieceBoxes, p: Point): number {
  const m = PIECE_ROOM;
  const b = at.boxes;
  return at.grid.first(p, (i) => {
    if (p[0] < b[4 * i] - m || p[1] < b[4 * i + 1] - m || p[0] > b[4 * i + 2] + m || p[1] > b[4 * i + 3] + m)
      return false;
    const piece = pieces[i];
    return pointInPolygon(p, piece) || piece.some((ring) => ring.length > 0 && nearestOnRing(p, ring).distance <= NEAR);
  });
}

/** The ids of the sheet's locked creases (none when the record holds no list). */
export function lockedSet(sheet: Sheet): Set<string> {
  const list = sheet.folding?.lockedCreases;
  return new Set(Array.isArray(list) ? list : []);
}

/** Signed radians of a crease: valley positive, mountain negative. */
const signedAngle = (c: Crease): number => signedFoldAngle(c) * DEG;

function writeAngle(c: Crease, theta: number): void {
  setSignedFoldAngle(c, theta / DEG);
}

const rot = new Matrix4();

/**
 * Poses a piece from its parent through the hinge it was reached by: parent × T(a) × R(axis, angle) × T(−a),
 * the product the kernel's pose forms with three full matrix products. Here only the entries that
 * are not fixed are formed, each with the same terms in the same order (the skipped terms are exact
 * products with 0 or 1), so poses agree with the kernel's bit for bit; the axis of every hinge and
 * its rotation at the last angle are kept per piece.
 */
function hingePoser(tree: SpanningTree, side: readonly (1 | -1)[]): (out: Matrix4, parent: Matrix4, x: number) => void {
  const n = tree.parent.length;
  const axes: (Vector3 | null)[] = new Array(n).fill(null);
  const lastAngle = new Float64Array(n).fill(NaN);
  const rotations = new Float64Array(9 * n);
  return (out, parent, x) => {
    const c = tree.crease[x]!;
    const angle = signedFoldAngle(c) * 1 * DEG * -side[x];
    const [ax, ay] = c.a;
    let axis = axes[x];
    if (!axis) {
      axis = new Vector3(c.b[0] - ax, 0, c.b[1] - ay);
      if (axis.lengthSq() > 0) axis.normalize();
      axes[x] = axis;
    }
    const R = rotations;
    const q = 9 * x;
    if (!Object.is(lastAngle[x], angle)) {
      const e = rot.makeRotationAxis(axis, axis.lengthSq() > 0 ? angle : 0).elements;
      R[q] = e[0];
      R[q + 1] = e[1];
      R[q + 2] = e[2];
      R[q + 3] = e[4];
      R[q + 4] = e[5];
      R[q + 5] = e[6];
      R[q + 6] = e[8];
      R[q + 7] = e[9];
      R[q + 8] = e[10];
      lastAngle[x] = angle;
    }
    const p = parent.elements;
    const o = out.elements;
    for (let i = 0; i < 3; i++) {
      // Row i of parent × T(a): the parent's rotation row, and its translation moved by a.
      const x1 = p[i];
      const x2 = p[i + 4];
      const x3 = p[i + 8];
      const x4 = x1 * ax + x3 * ay + p[i + 12];
      // × R (no translation), then × T(−a).
      const y1 = x1 * R[q] + x2 * R[q + 1] + x3 * R[q + 2];
      const y2 = x1 * R[q + 3] + x2 * R[q + 4] + x3 * R[q + 5];
      const y3 = x1 * R[q + 6] + x2 * R[q + 7] + x3 * R[q + 8];
      o[i] = y1;
      o[i + 4] = y2;
      o[i + 8] = y3;
      o[i + 12] = y1 * -ax + y3 * -ay + x4;
    }
    o[3] = 0;
    o[7] = 0;
    o[11] = 0;
    o[15] = 1;
  };
}

/** A link that closes a loop: its crease's two end points, posed by both pieces, must meet. */
export interface LoopLink {
  a: number;
  b: number;
  ends: [Point, Point];
}

const v1 = new Vector3();
const v2 = new Vector3();

/** What every fit of one solver works on: the working copy, the pose tree, the loops and the variables. */
export interface LinkageModel {
  readonly work: Sheet;
  readonly tree: SpanningTree;
  readonly side: readonly (1 | -1)[];
  readonly loops: readonly LoopLink[];
  readonly points: readonly Point[];
  readonly pointPiece: readonly number[];
  /** Indices into work.creases of the creases the fit may turn. */
  readonly vars: readonly number[];
  readonly theta0: readonly number[];
  readonly frame: Matrix4;
  /** Residual rows: 3 per dragged point, 6 per loop link (two crease ends), 1 per variable. */
  readonly rows: number;
  /** Writes signed angles into the working creases. */
  writeAll(theta: readonly number[]): void;
  /** Poses piece x from its parent's matrix through its tree hinge at the angle its crease holds. */
  hinge(out: Matrix4, parent: Matrix4, x: number): void;
  /** Poses every reached piece from the angles the working creases hold. */
  poseInto(out: Matrix4[]): void;
  /** Rows 3i..3i+2: world position of point i on a piece posed by `m`, minus its target; returns the position in v1. */
  sampleRows(i: number, m: Matrix4, target: readonly number[], out: Float64Array, at: number): void;
  /** Six rows of loop link l from the poses of its two pieces: closure gaps × 100; raw gaps into `raw` when given. */
  closureRows(l: number, ma: Matrix4, mb: Matrix4, out: Float64Array, at: number, raw?: Float64Array): void;
}

/** Forward-difference Jacobian of the residual at θ, column-major (rows × variables); `base` holds θ's pose, `r0` its residual. */
export type LinkageJacobian = (
  theta: number[],
  targets: readonly (readonly number[])[],
  r0: Float64Array,
  base: readonly Matrix4[],
  out: Float64Array,
) => void;

/** How a fit steps: its Jacobian (made once per solver) and the damped least-squares step from it. */
export interface LinkageStep {
  jacobian(model: LinkageModel): LinkageJacobian;
  /** δ minimising |J δ + r|² + λ |δ|², into `out`. */
  solve(J: Float64Array, m: number, n: number, r: Float64Array, lambda: number, out: Float64Array): Float64Array;
}

function linkageModel(
  sheet: Sheet,
  points: readonly Point[],
  fold: number,
): LinkageModel & { d: FoldDecomposition; boxes: PieceBoxes } {
  if (!(Math.abs(fold - 1) <= 1e-6)) throw new Error(LINKAGE_NEEDS_FULL_FOLD);
  if (!sheet.creases || sheet.creases.length === 0) throw new Error(NO_CREASES);
  if (!points || points.length === 0) throw new Error(NOTHING_TO_DRAG);

  const work = deepClone(sheet);
  const d = foldDecomposition(work);
  const locked = lockedSet(work);
  if (work.creases.every((c) => locked.has(c.id))) throw new Error(ALL_LOCKED);

  const n = d.pieces.length;
  const tree = spanningTree(d);
  const imported = hasImported(work);
  const boxes = pieceBoxes(d.pieces);
  const side: (1 | -1)[] = d.pieces.map((piece, x) =>
    tree.crease[x] ? hingeSide(piece, tree.crease[x]!, imported ? tree.span[x] : null) : 1,
  );

  // Links among reached pieces that the tree does not use close loops; unreached pieces hold no loop.
  const loops: LoopLink[] = [];
  for (let a = 0; a < n; a++) {
    for (const link of d.graph[a] ?? []) {
      const b = link.to;
      if (!(b > a && b < n) || !tree.reached[a] || !tree.reached[b]) continue;
      const isTree =
        (tree.parent[b] === a && tree.crease[b] === link.c) || (tree.parent[a] === b && tree.crease[a] === link.c);
      if (!isTree) loops.push({ a, b, ends: [link.c.a, link.c.b] });
    }
  }
  const hasLoop = loops.length > 0;

  const pointPiece = points.map((p) => pieceOf(d.pieces, boxes, p));
  const onPath = new Set<Crease>();
  for (const start of pointPiece) {
    if (start < 0 || !tree.reached[start]) continue;
    for (let x = start; tree.parent[x] >= 0; x = tree.parent[x]) onPath.add(tree.crease[x]!);
  }
  // A point on a piece that no hinge reaches cannot be dragged (and has no path to the root).
  if (pointPiece.some((k) => k >= 0 && !tree.reached[k])) throw new Error(STALE_SELECTION);
  const vars: number[] = [];
  work.creases.forEach((c, i) => {
    if (!locked.has(c.id) && (hasLoop || onPath.has(c))) vars.push(i);
  });
  if (vars.length === 0) throw new Error(NO_VARIABLES);
  if (pointPiece.some((k) => k < 0)) throw new Error(STALE_SELECTION);

  const frame = sheetMatrix(work);
  const hinge = hingePoser(tree, side);
  return {
    work,
    d,
    boxes,
    tree,
    side,
    loops,
    points,
    pointPiece,
    vars,
    theta0: vars.map((i) => signedAngle(work.creases[i])),
    frame,
    rows: 3 * points.length + 6 * loops.length + vars.length,
    writeAll(theta) {
      for (let k = 0; k < vars.length; k++) writeAngle(work.creases[vars[k]], theta[k]);
    },
    hinge,
    poseInto(out) {
      for (const x of tree.order) {
        const p = tree.parent[x];
        if (p < 0) out[x].identity();
        else hinge(out[x], out[p], x);
      }
    },
    sampleRows(i, m, t, out, at) {
      const p = points[i];
      v1.set(p[0], 0, p[1]).applyMatrix4(m).applyMatrix4(frame);
      out[at] = v1.x - t[0];
      out[at + 1] = v1.y - t[1];
      out[at + 2] = v1.z - t[2];
    },
    closureRows(l, ma, mb, out, at, raw) {
      let r = at;
      let c = 6 * l;
      for (const e of loops[l].ends) {
        v1.set(e[0], 0, e[1]).applyMatrix4(ma);
        v2.set(e[0], 0, e[1]).applyMatrix4(mb);
        const dx = v1.x - v2.x;
        const dy = v1.y - v2.y;
        const dz = v1.z - v2.z;
        if (raw) {
          raw[c++] = dx;
          raw[c++] = dy;
          raw[c++] = dz;
        }
        out[r++] = dx * CLOSURE_WEIGHT;
        out[r++] = dy * CLOSURE_WEIGHT;
        out[r++] = dz * CLOSURE_WEIGHT;
      }
    },
  };
}

/** The whole residual of a pose (rows as in `LinkageModel.rows`); `samples` gets the points' world positions, `closure` the raw gaps. */
export function linkageResidual(
  model: LinkageModel,
  m: readonly Matrix4[],
  theta: readonly number[],
  targets: readonly (readonly number[])[],
  out: Float64Array,
  samples?: Float64Array,
  closure?: Float64Array,
): void {
  const np = model.points.length;
  for (let i = 0; i < np; i++) {
    model.sampleRows(i, m[model.pointPiece[i]], targets[i], out, 3 * i);
    if (samples) {
      samples[3 * i] = v1.x;
      samples[3 * i + 1] = v1.y;
      samples[3 * i + 2] = v1.z;
    }
  }
  for (let l = 0; l < model.loops.length; l++) {
    const link = model.loops[l];
    model.closureRows(l, m[link.a], m[link.b], out, 3 * np + 6 * l, closure);
  }
  const reg = 3 * np + 6 * model.loops.length;
  for (let k = 0; k < model.vars.length; k++) out[reg + k] = (theta[k] - model.theta0[k]) * REGULARISATION;
}

/**
 * The Jacobian of the solver: per variable only the pieces below its crease are re-posed, and only
 * the rows that read one of them are evaluated; every other row would repeat its value exactly, so
 * its difference is 0.
 */
function packedJacobian(model: LinkageModel): LinkageJacobian {
  const { work, tree, vars, theta0, loops, pointPiece, rows } = model;
  const n = tree.parent.length;
  const nv = vars.length;
  const np = pointPiece.length;
  const creaseIndex = new Map<Crease, number>();
  work.creases.forEach((c, i) => creaseIndex.set(c, i));
  // Which pieces move when variable k changes (those below a tree link of its crease, in visiting
  // order), and which points and loop links read one of them.
  const affected: Int32Array[] = [];
  const pointsOf: Int32Array[] = [];
  const loopsOf: Int32Array[] = [];
  for (const ci of vars) {
    const flag = new Uint8Array(n);
    const list: number[] = [];
    for (const x of tree.order) {
      const p = tree.parent[x];
      if (p < 0) continue;
      if (flag[p] || creaseIndex.get(tree.crease[x]!) === ci) {
        flag[x] = 1;
        list.push(x);
      }
    }
    affected.push(Int32Array.from(list));
    pointsOf.push(Int32Array.from(pointPiece.flatMap((x, i) => (flag[x] ? [i] : []))));
    loopsOf.push(Int32Array.from(loops.flatMap((link, l) => (flag[link.a] || flag[link.b] ? [l] : []))));
  }
  const scratch: Matrix4[] = Array.from({ length: n }, () => new Matrix4());
  const moved = new Uint8Array(n);
  const rk = new Float64Array(rows);
  const reg = 3 * np + 6 * loops.length;
  return (theta, targets, r0, base, out) => {
    model.writeAll(theta);
    out.fill(0);
    const at = (x: number): Matrix4 => (moved[x] ? scratch[x] : base[x]);
    for (let k = 0; k < nv; k++) {
      const c = work.creases[vars[k]];
      const keep = theta[k];
      theta[k] = keep + FD_STEP;
      writeAngle(c, theta[k]);
      for (const x of affected[k]) {
        model.hinge(scratch[x], at(tree.parent[x]), x);
        moved[x] = 1;
      }
      const col = k * rows;
      for (const i of pointsOf[k]) {
        model.sampleRows(i, scratch[pointPiece[i]], targets[i], rk, 3 * i);
        for (let r = 3 * i; r < 3 * i + 3; r++) out[col + r] = (rk[r] - r0[r]) / FD_STEP;
      }
      for (const l of loopsOf[k]) {
        const link = loops[l];
        const r6 = 3 * np + 6 * l;
        model.closureRows(l, at(link.a), at(link.b), rk, r6);
        for (let r = r6; r < r6 + 6; r++) out[col + r] = (rk[r] - r0[r]) / FD_STEP;
      }
      out[col + reg + k] = ((theta[k] - theta0[k]) * REGULARISATION - r0[reg + k]) / FD_STEP;
      for (const x of affected[k]) moved[x] = 0;
      theta[k] = keep;
      writeAngle(c, keep);
    }
  };
}

// Scratch of the packed system, kept between steps: a fresh buffer per step makes the collector run.
let packed = new Float64Array(0);
let packedB = new Float64Array(0);

/**
 * The damped step δ minimising |J δ + r|² + λ |δ|², solved by one Householder QR of a packed system
 * with the same minimiser as J stacked over √λ I: rows of J that are all zero are left out (they
 * only add a constant); every row with a single entry (the regularisation rows) is folded with the
 * damping row of its column into one diagonal row (a plane rotation changes no minimiser); the
 * diagonal rows come first and the columns are taken sparsest first, so the reflections of loosely
 * coupled hinges stay short.
 */
export function dampedStep(
  J: Float64Array,
  m: number,
  n: number,
  r: Float64Array,
  lambda: number,
  out: Float64Array,
): Float64Array {
  // Per row the number of entries and the column of its last one (column by column, in memory order).
  const count = new Int32Array(m);
  const last = new Int32Array(m);
  for (let k = 0; k < n; k++) {
    const col = k * m;
    for (let i = 0; i < m; i++) {
      if (J[col + i] !== 0) {
        count[i]++;
        last[i] = k;
      }
    }
  }
  const diag2 = new Float64Array(n).fill(lambda);
  const diagB = new Float64Array(n);
  const kept: number[] = [];
  for (let i = 0; i < m; i++) {
    if (count[i] === 1) {
      const k = last[i];
      const j = J[k * m + i];
      diag2[k] += j * j;
      diagB[k] -= j * r[i];
    } else if (count[i] > 1) {
      kept.push(i);
    }
  }
  const nonzero = new Int32Array(n);
  for (let k = 0; k < n; k++) {
    const col = k * m;
    for (const i of kept) if (J[col + i] !== 0) nonzero[k]++;
  }
  const order = Array.from({ length: n }, (_, k) => k).sort((x, y) => nonzero[x] - nonzero[y] || x - y);
  const rowsA = n + kept.length;
  if (packed.length < rowsA * n) packed = new Float64Array(2 * rowsA * n);
  if (packedB.length < rowsA) packedB = new Float64Array(2 * rowsA);
  const A = packed;
  const b = packedB;
  A.fill(0, 0, rowsA * n);
  for (let c = 0; c < n; c++) {
    const k = order[c];
    const rho = Math.sqrt(diag2[k]);
    A[c * rowsA + c] = rho;
    b[c] = rho > 0 ? diagB[k] / rho : 0;
    const from = k * m;
    const to = c * rowsA + n;
    for (let q = 0; q < kept.length; q++) A[to + q] = J[from + kept[q]];
  }
  for (let q = 0; q < kept.length; q++) b[n + q] = -r[kept[q]];
  const x = leastSquaresColumns(A, rowsA, n, b);
  for (let c = 0; c < n; c++) out[order[c]] = x[c];
  return out;
}

/** The step `foldLinkage` takes. */
export const packedStep: LinkageStep = { jacobian: packedJacobian, solve: dampedStep };

/**
 * Builds the linkage solver of a sheet for dragged sheet-local points at fold fraction `fold`
 * (which must be 1). Works on a deep copy; the sheet is not changed.
 */
export function foldLinkage(sheet: Sheet, points: readonly Point[], fold: number): FoldLinkageSolver {
  return linkageSolver(sheet, points, fold, packedStep);
}

/** `foldLinkage` with the given way of stepping. */
export function linkageSolver(
  sheet: Sheet,
  points: readonly Point[],
  fold: number,
  step: LinkageStep,
): FoldLinkageSolver {
  const model = linkageModel(sheet, points, fold);
  const { work, d, boxes, vars, theta0, frame, rows } = model;
  const nv = vars.length;
  const np = points.length;
  const jacobian = step.jacobian(model);

  let base: Matrix4[] = d.pieces.map(() => new Matrix4());
  let spare: Matrix4[] = d.pieces.map(() => new Matrix4());
  const sampleBuf = new Float64Array(3 * np);
  const closureBuf = new Float64Array(6 * model.loops.length);
  const closed = (): boolean => {
    for (let i = 0; i < closureBuf.length; i++) if (!(Math.abs(closureBuf[i]) < CLOSED)) return false;
    return true;
  };
  const costOf = (r: Float64Array): number => {
    let s = 0;
    for (let i = 0; i < r.length; i++) s += r[i] * r[i];
    return s;
  };

  /** Poses θ into `into` (base or spare), fills `out` and the sample and closure buffers; returns the cost. */
  const evaluate = (
    theta: readonly number[],
    targets: readonly (readonly number[])[],
    into: Matrix4[],
    out: Float64Array,
  ): number => {
    model.writeAll(theta);
    model.poseInto(into);
    linkageResidual(model, into, theta, targets, out, sampleBuf, closureBuf);
    return costOf(out);
  };

  // Start: the pose at θ0 gives the start samples; an open loop refuses the drag.
  const startR = new Float64Array(rows);
  const noTargets = points.map(() => [0, 0, 0]);
  evaluate(theta0, noTargets, base, startR);
  const startSamples: Vec3[] = points.map((_, i) => [sampleBuf[3 * i], sampleBuf[3 * i + 1], sampleBuf[3 * i + 2]]);
  for (let i = 0; i < closureBuf.length; i++) if (Math.abs(closureBuf[i]) > 0.001) throw new Error(LOOP_OPEN);

  let warm = theta0.slice();
  const J = new Float64Array(rows * nv);
  const delta = new Float64Array(nv);
  const r = new Float64Array(rows);
  const trial = new Float64Array(rows);

  const fit = (targets: readonly (readonly number[])[], options: FitOptions = {}): FoldFitResult => {
    if (
      !Array.isArray(targets) ||
      targets.length !== np ||
      targets.some((t) => !Array.isArray(t) || t.length !== 3 || !t.every(isFiniteNumber))
    ) {
      throw new Error(BAD_TARGETS);
    }
    const preview = options.preview === true;
    const deadline = now() + (preview ? 8 : 1000);
    const cap = preview ? 12 : 55;

    let bestTheta = theta0.slice();
    let bestCost = evaluate(bestTheta, targets, base, r);
    const starts = [
      warm.slice(),
      theta0.slice(),
      theta0.map((x) => clamp(x + START_SHIFT, -Math.PI, Math.PI)),
      theta0.map((x) => clamp(x - START_SHIFT, -Math.PI, Math.PI)),
    ];
    let stepped = false;
    for (const start of starts) {
      let theta = start.slice();
      let cost = evaluate(theta, targets, base, r);
      let lambda = 0.1;
      if (cost < bestCost && closed()) {
        bestCost = cost;
        bestTheta = theta.slice();
      }
      // The deadline is tested before each iteration, but the first start always takes one step, so a
      // preview moves on even when one iteration alone outlasts the frame budget.
      for (let it = 0; it < cap && (now() <= deadline || !stepped); it++) {
        stepped = true;
        jacobian(theta, targets, r, base, J);
        step.solve(J, rows, nv, r, lambda, delta);
        const next = theta.map((x, k) => clamp(x + clamp(delta[k], -STEP_CLAMP, STEP_CLAMP), -Math.PI, Math.PI));
        const nextCost = evaluate(next, targets, spare, trial);
        const nextClosed = closed();
        if (nextCost < cost - 1e-12) {
          theta = next;
          cost = nextCost;
          r.set(trial);
          [base, spare] = [spare, base];
          lambda = Math.max(1e-7, 0.4 * lambda);
          if (cost < bestCost && nextClosed) {
            bestCost = cost;
            bestTheta = theta.slice();
          }
        } else {
          lambda = Math.min(1e8, 8 * lambda);
        }
        let norm = 0;
        for (const x of delta) norm += x * x;
        if (Math.sqrt(norm) < 1e-7 || lambda >= 1e8) break;
      }
      if (bestCost < 1e-7) break;
    }

    evaluate(bestTheta, targets, base, r);
    warm = bestTheta.slice();
    const actual: Vec3 = [0, 0, 0];
    let sum = 0;
    let allStill = true;
    let anyFar = false;
    for (let i = 0; i < np; i++) {
      const t = targets[i];
      const s0 = startSamples[i];
      const sx = sampleBuf[3 * i];
      const sy = sampleBuf[3 * i + 1];
      const sz = sampleBuf[3 * i + 2];
      actual[0] += (sx - s0[0]) / np;
      actual[1] += (sy - s0[1]) / np;
      actual[2] += (sz - s0[2]) / np;
      sum += (sx - t[0]) ** 2 + (sy - t[1]) ** 2 + (sz - t[2]) ** 2;
      if (Math.hypot(sx - s0[0], sy - s0[1], sz - s0[2]) > 1e-6) allStill = false;
      if (Math.hypot(t[0] - s0[0], t[1] - s0[1], t[2] - s0[2]) > 0.001) anyFar = true;
    }
    if (allStill && anyFar) throw new Error(UNREACHABLE_DIRECTION);
    const remaining = Math.sqrt(sum / np);
    return { sheet: deepClone(work), actual, remaining, limited: remaining > 0.05 };
  };

  const pose = (): FoldPanel[] => d.pieces.map((polygon, i) => ({ polygon, matrix: base[i].clone() }));

  const point = (p: Point): Vector3 => {
    const k = pieceOf(d.pieces, boxes, p);
    if (k < 0) throw new Error(STALE_POINT);
    return new Vector3(p[0], 0, p[1]).applyMatrix4(base[k]).applyMatrix4(frame);
  };

  const move = (offset: readonly number[], options?: FitOptions): FoldFitResult =>
    fit(
      startSamples.map((s) => [s[0] + offset[0], s[1] + offset[1], s[2] + offset[2]]),
      options,
    );

  const rotate = (q: Quaternion, pivot: Vector3 | readonly number[], options?: FitOptions): FoldFitResult => {
    const c = pivot instanceof Vector3 ? pivot : new Vector3(pivot[0], pivot[1], pivot[2]);
    return fit(
      startSamples.map((s) => {
        const v = new Vector3(s[0], s[1], s[2]).sub(c).applyQuaternion(q).add(c);
        return [v.x, v.y, v.z];
      }),
      options,
    );
  };

  return {
    points: points.map((p) => [p[0], p[1]] as Point),
    startSamples,
    variables: vars.map((i) => work.creases[i].id),
    fit,
    pose,
    point,
    move,
    rotate,
  };
}

/** Moves the points by a world offset through crease angles alone: one solver, one final fit. */
export function movePoints3D(
  sheet: Sheet,
  points: readonly Point[],
  offset: readonly number[],
  fold: number,
): FoldFitResult {
  if (!Array.isArray(offset) || offset.length !== 3 || !offset.every(isFiniteNumber)) throw new Error(BAD_OFFSET);
  const solver = foldLinkage(sheet, points, fold);
  const targets = points.map((p) => {
    const v = foldedPoint(sheet, p, fold);
    return [v.x + offset[0], v.y + offset[1], v.z + offset[2]];
  });
  return solver.fit(targets, { preview: false });
}

/** Turns the points by q about a world pivot through crease angles alone: one solver, one final fit. */
export function rotatePoints3D(
  sheet: Sheet,
  points: readonly Point[],
  q: Quaternion,
  pivot: Vector3 | readonly number[],
  fold: number,
): FoldFitResult {
  const c = pivot instanceof Vector3 ? [pivot.x, pivot.y, pivot.z] : Array.from(pivot);
  if (!q || ![q.x, q.y, q.z, q.w].every(isFiniteNumber) || c.length !== 3 || !c.every(isFiniteNumber))
    throw new Error(BAD_ROTATION);
  if (points.length < 2) throw new Error(ONE_POINT_ROTATION);
  const solver = foldLinkage(sheet, points, fold);
  const centre = new Vector3(c[0], c[1], c[2]);
  const targets = points.map((p) => {
    const v = foldedPoint(sheet, p, fold).sub(centre).applyQuaternion(q).add(centre);
    return [v.x, v.y, v.z];
  });
  return solver.fit(targets, { preview: false });
}

/** The face, hinge crease and pivot of multi-axis folding for a selection. */
export function foldPivot(sheet: Sheet, selection: Selection, fold: number): FoldPivotInfo {
  if (!(Math.abs(fold - 1) <= 1e-6)) throw new Error(PIVOT_NEEDS_FULL_FOLD);
  const d = foldDecomposition(sheet);
  const tree = spanningTree(d);
  const n = d.pieces.length;
  let m = -1;
  let hinge: Crease | null = null;
  if (selection.mode === "face" && selection.face !== null && selection.face !== undefined) {
    m = selection.face;
  } else if (selection.mode === "edge" && selection.edges.length === 1) {
    const ref = selection.edges[0];
    if (ref.kind === "crease") {
      hinge = sheet.creases.find((c) => c.id === ref.id) ?? null;
      m = tree.order.find((x) => tree.crease[x] !== null && tree.crease[x]!.id === ref.id) ?? -1;
    } else {
      const ends = outlineEdgeEnds(sheet, ref.ring, ref.index);
      if (ends.length === 2)
        m = pieceOf(d.pieces, pieceBoxes(d.pieces), [(ends[0][0] + ends[1][0]) / 2, (ends[0][1] + ends[1][1]) / 2]);
    }
  } else {
    throw new Error(PIVOT_SELECTION);
  }
  if (!(m >= 0 && m < n)) throw new Error(PIVOT_NO_FACE);
  if (m === tree.root) throw new Error(PIVOT_ON_ROOT);
  const id = hinge?.id ?? tree.crease[m]?.id;
  const crease = id === undefined ? undefined : sheet.creases.find((c) => c.id === id);
  if (!crease) throw new Error(PIVOT_NO_HINGE);
  const pose = foldPose(sheet, fold, d);
  const pivot = new Vector3((crease.a[0] + crease.b[0]) / 2, 0, (crease.a[1] + crease.b[1]) / 2)
    .applyMatrix4(pose.panels[m].matrix)
    .applyMatrix4(sheetMatrix(sheet));
  return {
    points: (d.pieces[m][0] ?? []).map((p) => [p[0], p[1]] as Point),
    pivot,
    creaseId: crease.id,
    activeFace: m,
    fixedFace: tree.root,
  };
}
