// 3D spatial constraints between entities of the folded sheets: their records and their solve.
import { writeCreaseFields } from "../history/capture";
import { resolveEdgeRef } from "../history/topology";
import { checkNamedRecords, isNumber, isObject, isTriple } from "../model/checks";
import { vertexRefs } from "../model/entities";
import { messageOf } from "../model/errors";
import { flatFaces } from "../model/faces";
import {
  foldDecomposition,
  foldTree,
  sheetMatrix,
  treeMatrices,
  type FoldDecomposition,
  type FoldLink,
  type FoldTree,
} from "../model/fold";
import { centroid, hasImported, nearestOnRing, pointInPolygon } from "../model/geometry";
import { deepClone } from "../model/json";
import { leastSquaresQR } from "../model/leastSquares";
import type { Selection } from "../model/refs";
import type { SpatialConstraint, SpatialEntityRef, SpatialKind } from "../model/solveTypes";
import type { Point, Project, Sheet, Vec3 } from "../model/types";
import type { Matrix4 } from "three";
import { setSignedFoldAngle, signedFoldAngle } from "../model/foldAngle";
import { MAX_ACTIVE_CONSTRAINTS, MAX_FIXED_POINTS, MAX_NAME_LENGTH, MAX_SPATIAL_CONSTRAINTS } from "../model/limits";

export type { SpatialKind, SpatialEntityRef, SpatialConstraint } from "../model/solveTypes";

const LIST_INVALID = "三维约束列表无效";
const ENTRY_INVALID = "三维约束数据无效";
const TOO_MANY_ACTIVE = "最多支持 128 个活动三维约束";
const NO_SECOND = "固定和世界轴约束不需要第二个参考实体";
const POINT_HAS_NO_DIRECTION = "点没有方向；请改用重合、居中或距离约束";
const NEEDS_REFERENCE = "请选择参考点、边或面";
const SAME_ENTITY = "目标与参考不能是同一实体";
const ANGLE_KINDS = "夹角请选择两条直边或两个面；线面可使用平行或垂直";
const COPLANAR_FACES = "共面和面间距需要两个面";
const BAD_VALUE = "约束数值无效";
const ANGLE_RANGE = "夹角范围为 0–180°";
const NEGATIVE_DISTANCE = "中心距离不能为负数";
const FACE_GONE = "引用面已分裂或消失，请重新拾取";
const CURVED_EDGE = "方向约束需要直边；曲线请使用其中心或直线参考";
const VERTEX_GONE = "引用点已消失，请重新拾取";
const PIECE_GONE = "引用已失效，请重新拾取";
export const ENTITY_SHEET_GONE = "约束对象已删除，请先解除引用";
const TOO_MANY_UNKNOWNS = "约束求解自由度超过 96，请分组约束或锁定部分折痕";
const FIXED_TOPOLOGY_CHANGED = "固定实体的拓扑已变化，请解除并重新固定";
const TIMEOUT = "三维约束求解超时；请减少活动约束或锁定部分折痕，模型未改变";
const CLOSURE = "纸面连接闭合";

const MAX_UNKNOWNS = 96;
const BUDGET = 4000;
const GROUP_TOLERANCE = 1e-5;
const CLOSURE_TOLERANCE = 1e-6;
const DEG = Math.PI / 180;

const KINDS = new Set<string>([
  "fixed",
  "parallel",
  "perpendicular",
  "angle",
  "coincident",
  "center",
  "distance",
  "axisDistance",
  "axisParallel",
  "coplanar",
]);
const ENTITY_KINDS = new Set(["vertex", "edge", "face"]);
const AXES = new Set(["x", "y", "z"]);

function validRef(r: unknown): boolean {
  return (
    isObject(r) &&
    typeof r.sheetId === "string" &&
    typeof r.entityId === "string" &&
    typeof r.kind === "string" &&
    ENTITY_KINDS.has(r.kind)
  );
}

function validFixedPoints(v: unknown): boolean {
  if (v === undefined) return true;
  if (!Array.isArray(v) || v.length > MAX_FIXED_POINTS) return false;
  return v.every(isTriple);
}

/**
 * The file checks of a project's "spatialConstraints" value: absent, or a list of at most 256
 * entries ("三维约束列表无效"), each with a distinct text id, a name of at most 100 characters, a known
 * kind, entity references "a" and optional "b", an axis, a finite value below 10,000,000 in
 * magnitude, a boolean "enabled" and optional "fixedPoints" of at most 10,000 triples
 * ("三维约束数据无效"). The per-kind rules are the solver's.
 */
export function validateSpatialRecords(value: unknown): void {
  checkNamedRecords(
    value,
    MAX_SPATIAL_CONSTRAINTS,
    MAX_NAME_LENGTH,
    LIST_INVALID,
    ENTRY_INVALID,
    (c) =>
      typeof c.kind === "string" &&
      KINDS.has(c.kind) &&
      validRef(c.a) &&
      (c.b === undefined || validRef(c.b)) &&
      typeof c.axis === "string" &&
      AXES.has(c.axis) &&
      isNumber(c.value) &&
      typeof c.enabled === "boolean" &&
      validFixedPoints(c.fixedPoints),
  );
}

/** The kinds with their labels, in the order of the kind menus. */
export const spatialKindLabels: readonly (readonly [SpatialKind, string])[] = [
  ["fixed", "固定 / 锁定"],
  ["parallel", "平行"],
  ["perpendicular", "垂直"],
  ["angle", "夹角"],
  ["coincident", "重合 / 共线"],
  ["center", "轴向居中"],
  ["distance", "中心距离"],
  ["axisDistance", "轴向距离"],
  ["axisParallel", "沿世界轴"],
  ["coplanar", "共面 / 面间距"],
];

const DIRECTION_KINDS = new Set<SpatialKind>(["parallel", "perpendicular", "angle", "axisParallel"]);

/** The per-kind checks of one constraint, in order; throws the first failing sentence. */
export function validateSpatialConstraint(c: SpatialConstraint): void {
  const a = c.a;
  const b = c.b;
  if ((c.kind === "fixed" || c.kind === "axisParallel") && b) throw new Error(NO_SECOND);
  if (DIRECTION_KINDS.has(c.kind) && (a.kind === "vertex" || (c.kind !== "axisParallel" && b?.kind === "vertex"))) {
    throw new Error(POINT_HAS_NO_DIRECTION);
  }
  if (c.kind !== "fixed" && c.kind !== "axisParallel" && !b) throw new Error(NEEDS_REFERENCE);
  if (b && b.sheetId === a.sheetId && b.kind === a.kind && b.entityId === a.entityId) throw new Error(SAME_ENTITY);
  if (c.kind === "angle" && b && a.kind !== b.kind) throw new Error(ANGLE_KINDS);
  if (c.kind === "coplanar" && !(a.kind === "face" && b?.kind === "face")) throw new Error(COPLANAR_FACES);
  if (!Number.isFinite(c.value) || Math.abs(c.value) > 100000) throw new Error(BAD_VALUE);
  if (c.kind === "angle" && (c.value < 0 || c.value > 180)) throw new Error(ANGLE_RANGE);
  if (c.kind === "distance" && c.value < 0) throw new Error(NEGATIVE_DISTANCE);
}

/** An entity found on the flat sheet: its points, centre and the piece of the decomposition that carries it. */
export interface ResolvedEntity {
  kind: SpatialEntityRef["kind"];
  piece: number;
  points: Point[];
  centre: Point;
}

/** Finds the entity on the flat sheet and the piece of the decomposition carrying it. */
export function resolveSpatialEntity(
  sheet: Sheet,
  ref: SpatialEntityRef,
  decomposition: FoldDecomposition,
): ResolvedEntity {
  if (ref.kind === "face") {
    const face = flatFaces(sheet).find((f) => f.id === ref.entityId);
    if (!face) throw new Error(FACE_GONE);
    return {
      kind: "face",
      piece: face.index,
      points: face.polygon[0].map((p) => [p[0], p[1]] as Point),
      centre: centroid(face.polygon),
    };
  }
  let points: Point[];
  if (ref.kind === "edge") {
    const id = String(ref.entityId);
    const crease = sheet.creases.find((c) => c.id === id);
    const e = crease
      ? { a: crease.a, b: crease.b, curved: false }
      : resolveEdgeRef(sheet, { kind: "boundary", ring: -1, index: -1, id });
    if (e.curved) throw new Error(CURVED_EDGE);
    points = [
      [e.a[0], e.a[1]],
      [e.b[0], e.b[1]],
    ];
  } else {
    const v = vertexRefs(sheet).find((x) => x.ref.id === ref.entityId);
    if (!v) throw new Error(VERTEX_GONE);
    points = [[v.point[0], v.point[1]]];
  }
  const centre: Point = [
    points.reduce((s, p) => s + p[0], 0) / points.length,
    points.reduce((s, p) => s + p[1], 0) / points.length,
  ];
  const piece = decomposition.pieces.findIndex(
    (polygon) =>
      pointInPolygon(centre, polygon) || polygon.some((ring) => nearestOnRing(centre, ring).distance <= 1e-5),
  );
  if (piece < 0) throw new Error(PIECE_GONE);
  return { kind: ref.kind, piece, points, centre };
}

/** An entity on the posed sheet in world coordinates; `direction` is a unit vector (none for a vertex). */
export interface WorldEntity {
  kind: SpatialEntityRef["kind"];
  points: Vec3[];
  centre: Vec3;
  direction: Vec3 | null;
}

function apply(m: ArrayLike<number>, p: Point): Vec3 {
  return [m[0] * p[0] + m[8] * p[1] + m[12], m[1] * p[0] + m[9] * p[1] + m[13], m[2] * p[0] + m[10] * p[1] + m[14]];
}

function unit(v: Vec3): Vec3 {
  const l = Math.hypot(v[0], v[1], v[2]);
  return l > 0 ? [v[0] / l, v[1] / l, v[2] / l] : [0, 0, 0];
}

/** The world entity: the sheet matrix times the piece's pose matrix applied to the flat points (x, 0, y). */
export function spatialEntityWorld(sheet: Sheet, entity: ResolvedEntity, pieces: readonly Matrix4[]): WorldEntity {
  const m = sheetMatrix(sheet).multiply(pieces[entity.piece]).elements;
  return worldOf(entity, m);
}

function worldOf(entity: ResolvedEntity, m: ArrayLike<number>): WorldEntity {
  const points = entity.points.map((p) => apply(m, p));
  const centre = apply(m, entity.centre);
  let direction: Vec3 | null = null;
  if (entity.kind === "face") direction = unit([m[4], m[5], m[6]]);
  else if (entity.kind === "edge")
    direction = unit([points[1][0] - points[0][0], points[1][1] - points[0][1], points[1][2] - points[0][2]]);
  return { kind: entity.kind, points, centre, direction };
}

/** The world points of a reference on its sheet, fully folded; used to capture a fixed constraint. */
export function entityWorldPoints(project: Project, ref: SpatialEntityRef): Vec3[] {
  const sheet = project.sheets.find((s) => s.id === ref.sheetId);
  if (!sheet) throw new Error(ENTITY_SHEET_GONE);
  const d = foldDecomposition(sheet);
  const pieces = treeMatrices(foldTree(d, hasImported(sheet)), 1);
  return spatialEntityWorld(sheet, resolveSpatialEntity(sheet, ref, d), pieces).points;
}

const sub = (a: Vec3, b: Vec3): Vec3 => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const dot3 = (a: Vec3, b: Vec3) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross3 = (a: Vec3, b: Vec3): Vec3 => [
  a[1] * b[2] - a[2] * b[1],
  a[2] * b[0] - a[0] * b[2],
  a[0] * b[1] - a[1] * b[0],
];
const scale = (a: Vec3, k: number): number[] => [a[0] * k, a[1] * k, a[2] * k];
const AXES_UNIT: Record<string, Vec3> = { x: [1, 0, 0], y: [0, 1, 0], z: [0, 0, 1] };

/** The residual values of one constraint from the world entities of its "a" and "b". */
export function spatialResidual(c: SpatialConstraint, A: WorldEntity, B?: WorldEntity | null): number[] {
  const r = AXES_UNIT[c.axis] ?? AXES_UNIT.x;
  const cdir = A.direction ?? [0, 0, 0];
  if (c.kind === "fixed") {
    const fixed = c.fixedPoints;
    if (!Array.isArray(fixed) || fixed.length !== A.points.length) throw new Error(FIXED_TOPOLOGY_CHANGED);
    return A.points.flatMap((p, i) => sub(p, fixed[i]));
  }
  if (c.kind === "axisParallel") return scale(cross3(cdir, r), 100);
  if (!B) return [];
  const h = sub(A.centre, B.centre);
  const m = B.direction ?? [0, 0, 0];
  const mixed = A.kind !== B.kind;
  switch (c.kind) {
    case "center":
      return [dot3(h, r)];
    case "axisDistance":
      return [dot3(h, r) - c.value];
    case "distance":
      return [Math.hypot(h[0], h[1], h[2]) - c.value];
    case "parallel":
      return mixed ? [dot3(cdir, m) * 100] : scale(cross3(cdir, m), 100);
    case "perpendicular":
      return mixed ? scale(cross3(cdir, m), 100) : [dot3(cdir, m) * 100];
    case "angle":
      return [(dot3(cdir, m) - Math.cos(c.value * DEG)) * 100];
    case "coplanar":
      return [...scale(cross3(cdir, m), 100), dot3(h, m) - c.value];
    case "coincident": {
      const kinds = [A.kind, B.kind].sort().join("+");
      const faceOf = A.kind === "face" ? A : B;
      const edgeOf = A.kind === "edge" ? A : B;
      switch (kinds) {
        case "vertex+vertex":
          return [...h];
        case "face+vertex":
          return [dot3(h, faceOf.direction ?? [0, 0, 0])];
        case "edge+vertex":
          return [...cross3(h, edgeOf.direction ?? [0, 0, 0])];
        case "face+face":
          return [...scale(cross3(cdir, m), 100), dot3(h, m)];
        case "edge+face": {
          const n = faceOf.direction ?? [0, 0, 0];
          return [dot3(n, edgeOf.direction ?? [0, 0, 0]) * 100, dot3(h, n)];
        }
        default:
          return [...scale(cross3(cdir, m), 100), ...cross3(h, m)];
      }
    }
    default:
      return [];
  }
}

// ---------------------------------------------------------------------------
// The solve.

interface Registered {
  index: number;
  work: Sheet;
  decomposition: FoldDecomposition;
  tree: FoldTree;
  /** Links that close a loop of creases (lower piece, link): the only ones whose closure can be off. */
  loops: [number, FoldLink][];
  /** Creases whose angles are unknowns, in crease order. */
  creases: number[];
  moving: boolean;
  rotating: boolean;
}

/** One sheet's posed pieces (world matrices) and the closure values of its hinge links. */
interface Pose {
  world: Float64Array[];
  closure: number[];
}

type Unknown =
  { sheet: number; kind: "crease"; crease: number } | { sheet: number; kind: "position" | "rotation"; axis: 0 | 1 | 2 };

function signedAngle(c: { angle: number; direction: string }): number {
  return signedFoldAngle(c) * DEG;
}

function conflictMessage(names: readonly string[]): string {
  return `三维约束冲突或当前折痕无法达到：${names.join("、")}；请更换固定面、解除角度锁定或停用冲突约束。已保留原模型`;
}

/**
 * Solves the enabled constraints on the fully folded pose and returns the same project with the
 * changed sheets written back: crease angles into the history records that make them, positions and
 * rotations into the sheets. A project without enabled constraints is returned untouched; nothing is
 * written when the solve fails.
 */
export function solveSpatialConstraints(project: Project): Project {
  const list = Array.isArray(project.spatialConstraints) ? project.spatialConstraints : [];
  const enabled = list.filter((c) => c.enabled);
  if (enabled.length === 0) return project;
  if (enabled.length > MAX_ACTIVE_CONSTRAINTS) throw new Error(TOO_MANY_ACTIVE);
  const started = Date.now();

  const attached = new Set<string>();
  for (const a of project.attachments ?? []) {
    attached.add(a.a);
    attached.add(a.b);
  }
  const registered = new Map<string, Registered>();
  const register = (c: SpatialConstraint, id: string) => {
    if (registered.has(id)) return;
    const index = project.sheets.findIndex((s) => s.id === id);
    if (index < 0) throw new Error(`${c.name}：引用对象已删除，请先解除约束`);
    if (attached.has(id)) throw new Error(`${c.name}：请先解除该对象的旧粘接/插接装配，再使用三维约束`);
    const work = deepClone(project.sheets[index]);
    const decomposition = foldDecomposition(work);
    const tree = foldTree(decomposition, hasImported(work));
    // Closure is measured on every link, once from its lower piece; a link of the pose's own tree
    // closes by construction (its crease ends lie on its hinge), so only the others are kept.
    const treeLinks = new Set(tree.steps.map((step) => step.link));
    const loops: [number, FoldLink][] = [];
    decomposition.graph.forEach((links, g) => {
      for (const link of links) {
        if (link.to <= g) continue;
        const back = decomposition.graph[link.to]?.find((l) => l.to === g && l.c === link.c);
        if (treeLinks.has(link) || (back && treeLinks.has(back))) continue;
        loops.push([g, link]);
      }
    });
    registered.set(id, { index, work, decomposition, tree, loops, creases: [], moving: false, rotating: false });
  };
  for (const c of enabled) {
    try {
      validateSpatialConstraint(c);
    } catch (err) {
      throw new Error(`${c.name}：${messageOf(err)}`);
    }
    register(c, c.a.sheetId);
    if (c.b) register(c, c.b.sheetId);
  }
  const entities = new Map<string, ResolvedEntity>();
  const keyOf = (r: SpatialEntityRef) => JSON.stringify([r.sheetId, r.kind, r.entityId]);
  for (const c of enabled) {
    for (const ref of c.b ? [c.a, c.b] : [c.a]) {
      const key = keyOf(ref);
      if (entities.has(key)) continue;
      const reg = registered.get(ref.sheetId) as Registered;
      try {
        entities.set(key, resolveSpatialEntity(reg.work, ref, reg.decomposition));
      } catch (err) {
        throw new Error(`${c.name}：${messageOf(err)}`);
      }
    }
  }

  // Targets: fold sheets, moving sheets, rotating sheets.
  const fold = new Set<string>();
  for (const c of enabled) {
    const reg = registered.get(c.a.sheetId) as Registered;
    const other = c.b && c.b.sheetId !== c.a.sheetId;
    if (!other) fold.add(c.a.sheetId);
    if (other || (c.kind === "axisParallel" && reg.work.creases.length === 0)) reg.moving = true;
    const noVertex = c.a.kind !== "vertex" && c.b?.kind !== "vertex";
    if (
      ["parallel", "perpendicular", "angle", "coplanar", "axisParallel"].includes(c.kind) ||
      (c.kind === "coincident" && noVertex)
    ) {
      reg.rotating = true;
    }
  }
  const unknowns: Unknown[] = [];
  const start: number[] = [];
  const order = [...registered.values()];
  order.forEach((reg, k) => {
    const id = reg.work.id;
    const isTarget = enabled.some((c) => c.a.sheetId === id);
    if (!isTarget) return;
    if (fold.has(id)) {
      const locked = new Set(reg.work.folding?.lockedCreases ?? []);
      reg.work.creases.forEach((c, i) => {
        if (locked.has(c.id)) return;
        reg.creases.push(i);
        unknowns.push({ sheet: k, kind: "crease", crease: i });
        start.push(signedAngle(c));
      });
    }
    if (reg.moving) {
      for (const axis of [0, 1, 2] as const) {
        unknowns.push({ sheet: k, kind: "position", axis });
        start.push(reg.work.position[axis]);
        if (reg.rotating) {
          unknowns.push({ sheet: k, kind: "rotation", axis });
          start.push(reg.work.rotation[axis] * DEG);
        }
      }
    }
  });
  if (unknowns.length > MAX_UNKNOWNS) throw new Error(TOO_MANY_UNKNOWNS);
  const n = unknowns.length;
  const isAngle = (u: Unknown) => u.kind !== "position";

  /** Writes the unknowns of one sheet into its working copy. */
  const write = (k: number, x: readonly number[]) => {
    const reg = order[k];
    unknowns.forEach((u, i) => {
      if (u.sheet !== k) return;
      if (u.kind === "crease") {
        const c = reg.work.creases[u.crease];
        setSignedFoldAngle(c, x[i] / DEG);
      } else if (u.kind === "position") reg.work.position[u.axis] = x[i];
      else reg.work.rotation[u.axis] = x[i] / DEG;
    });
  };
  /** World matrices of every piece of one sheet, and the closure values of its links. */
  const poseSheet = (k: number): Pose => {
    const reg = order[k];
    const pieces = treeMatrices(reg.tree, 1);
    const sm = sheetMatrix(reg.work);
    const world = pieces.map((p) => Float64Array.from(sm.clone().multiply(p).elements));
    const closure: number[] = [];
    for (const [g, link] of reg.loops) {
      const mg = pieces[g].elements;
      const mt = pieces[link.to].elements;
      for (const end of [link.c.a, link.c.b]) closure.push(...sub(apply(mg, end), apply(mt, end)));
    }
    return { world, closure };
  };
  const indexOfSheet = new Map(order.map((reg, k) => [reg.work.id, k] as const));
  // The constraints each sheet takes part in, so that a difference step recomputes only those.
  const involved: number[][] = order.map(() => []);
  enabled.forEach((c, i) => {
    const ka = indexOfSheet.get(c.a.sheetId) as number;
    involved[ka].push(i);
    const kb = c.b ? (indexOfSheet.get(c.b.sheetId) as number) : ka;
    if (kb !== ka) involved[kb].push(i);
  });
  const group = (i: number, poses: readonly Pose[]): number[] => {
    const c = enabled[i];
    const world = (ref: SpatialEntityRef) => {
      const e = entities.get(keyOf(ref)) as ResolvedEntity;
      return worldOf(e, poses[indexOfSheet.get(ref.sheetId) as number].world[e.piece]);
    };
    return spatialResidual(c, world(c.a), c.b ? world(c.b) : null);
  };

  interface State {
    x: number[];
    poses: Pose[];
    groups: number[][];
    r: number[];
    merit: number;
    satisfied: boolean;
  }
  // Offsets of every group and every sheet's closure values in the residual vector (fixed by the first evaluation).
  const groupAt: number[] = [];
  const closureAt: number[] = [];
  let driftAt = 0;
  const assemble = (x: number[], poses: Pose[], groups: number[][]): State => {
    const r: number[] = [];
    let satisfied = true;
    groups.forEach((g, i) => {
      groupAt[i] = r.length;
      for (const v of g) {
        r.push(v);
        if (!(Math.abs(v) < GROUP_TOLERANCE)) satisfied = false;
      }
    });
    poses.forEach((p, k) => {
      closureAt[k] = r.length;
      for (const v of p.closure) {
        r.push(v * 100);
        if (!(Math.abs(v) < CLOSURE_TOLERANCE)) satisfied = false;
      }
    });
    driftAt = r.length;
    for (let i = 0; i < n; i++) r.push((x[i] - start[i]) * 1e-6);
    let merit = 0;
    for (const v of r) merit += v * v;
    return { x, poses, groups, r, merit, satisfied };
  };
  const evaluate = (x: number[]): State => {
    order.forEach((_, k) => write(k, x));
    const poses = order.map((_, k) => poseSheet(k));
    return assemble(
      x,
      poses,
      enabled.map((_, i) => group(i, poses)),
    );
  };
  const better = (a: State, b: State) => (a.satisfied !== b.satisfied ? a.satisfied : a.merit < b.merit);

  let best = evaluate(start.slice());
  const deadline = started + BUDGET;
  for (const shift of [0, 0.05, -0.05]) {
    if (best.satisfied || n === 0) break;
    let state = shift === 0 ? best : evaluate(start.map((v, i) => (isAngle(unknowns[i]) ? v + shift : v)));
    if (better(state, best)) best = state;
    let lambda = 0.01;
    for (let iteration = 0; iteration < 90; iteration++) {
      if (best.satisfied) break;
      if (Date.now() > deadline) throw new Error(TIMEOUT);
      // Forward differences. An unknown moves only its own sheet's pose, so only the groups of that
      // sheet's constraints and its closure values change; every other entry of its column is zero.
      const J: number[][] = state.r.map(() => new Array<number>(n).fill(0));
      for (let j = 0; j < n; j++) {
        const u = unknowns[j];
        const h = isAngle(u) ? 1e-5 : 0.001;
        const x = state.x.slice();
        x[j] += h;
        write(u.sheet, x);
        const poses = state.poses.slice();
        const moved = poseSheet(u.sheet);
        poses[u.sheet] = moved;
        for (const i of involved[u.sheet]) {
          const g = group(i, poses);
          const at = groupAt[i];
          for (let k = 0; k < g.length; k++) J[at + k][j] = (g[k] - state.r[at + k]) / h;
        }
        const at = closureAt[u.sheet];
        moved.closure.forEach((v, k) => (J[at + k][j] = (v * 100 - state.r[at + k]) / h));
        J[driftAt + j][j] = ((x[j] - start[j]) * 1e-6 - state.r[driftAt + j]) / h;
      }
      order.forEach((_, k) => write(k, state.x));
      const A = J.slice();
      const b = state.r.map((v) => -v);
      // Damping scaled by each unknown's column: millimetres and radians with lever arms of metres
      // make plain damping favour the turning unknowns and stall short of a solution that exists.
      const damping = Math.sqrt(lambda);
      for (let j = 0; j < n; j++) {
        const row = new Array<number>(n).fill(0);
        let norm = 0;
        for (const r of J) norm += r[j] * r[j];
        row[j] = damping * Math.max(1, Math.sqrt(norm));
        A.push(row);
        b.push(0);
      }
      const step = leastSquaresQR(A, b);
      const candidate = state.x.map((v, j) => {
        const u = unknowns[j];
        const limit = isAngle(u) ? 0.3 : 100;
        let next = v + Math.max(-limit, Math.min(limit, step[j]));
        if (u.kind === "crease") next = Math.max(-Math.PI, Math.min(Math.PI, next));
        return next;
      });
      const c = evaluate(candidate);
      if (c.merit < state.merit) {
        state = c;
        lambda = Math.max(1e-9, 0.4 * lambda);
      } else {
        lambda = Math.min(1e9, 8 * lambda);
        order.forEach((_, k) => write(k, state.x));
      }
      if (better(state, best)) best = state;
      if (lambda >= 1e9) break;
    }
  }

  best = evaluate(best.x);
  if (!best.satisfied) {
    const names = enabled
      .filter((_, i) => best.groups[i].some((v) => Math.abs(v) >= GROUP_TOLERANCE))
      .map((c) => c.name);
    throw new Error(conflictMessage(names.length > 0 ? names : [CLOSURE]));
  }

  // Write back the sheets that moved or folded.
  for (const reg of order) {
    const original = project.sheets[reg.index];
    const changed =
      reg.work.position.some((v, i) => v !== original.position[i]) ||
      reg.work.rotation.some((v, i) => v !== original.rotation[i]) ||
      reg.work.creases.some(
        (c, i) => c.angle !== original.creases[i].angle || c.direction !== original.creases[i].direction,
      );
    if (!changed) continue;
    const sheet = deepClone(original);
    sheet.position = [...reg.work.position] as Vec3;
    sheet.rotation = [...reg.work.rotation] as Vec3;
    sheet.creases = deepClone(reg.work.creases);
    if (sheet.cad) for (const c of sheet.creases) writeCreaseFields(sheet.cad, c);
    project.sheets[reg.index] = sheet;
  }
  return project;
}

// ---------------------------------------------------------------------------
// The panel's helpers.

/** A choice of the entity lists: the reference and its label. */
export interface SpatialEntityChoice {
  ref: SpatialEntityRef;
  label: string;
}

/** The pickable entities of a sheet: vertices, straight edges, creases and faces, each with its label. */
export function spatialEntityChoices(sheet: Sheet): SpatialEntityChoice[] {
  const out: SpatialEntityChoice[] = [];
  let n = 0;
  for (const v of vertexRefs(sheet)) {
    if (v.ref.id === undefined) continue;
    out.push({ ref: { sheetId: sheet.id, kind: "vertex", entityId: v.ref.id }, label: `点 P${++n}` });
  }
  const seen = new Set<string>();
  n = 0;
  for (const e of sheet.topology?.edges ?? []) {
    if (e.curved || seen.has(e.id)) continue;
    seen.add(e.id);
    out.push({ ref: { sheetId: sheet.id, kind: "edge", entityId: e.id }, label: `边 E${++n}` });
  }
  sheet.creases.forEach((c, i) =>
    out.push({ ref: { sheetId: sheet.id, kind: "edge", entityId: c.id }, label: `折痕 C${i + 1}` }),
  );
  let faces: { id: string; index: number }[] = [];
  try {
    faces = flatFaces(sheet);
  } catch {
    faces = [];
  }
  for (const f of faces)
    out.push({ ref: { sheetId: sheet.id, kind: "face", entityId: f.id }, label: `面 F${f.index + 1}` });
  return out;
}

/** The entity of the current selection: the first selected edge, point with an id, or the selected face. */
export function selectionToSpatialRef(sheet: Sheet, selection: Selection): SpatialEntityRef | undefined {
  if (selection.mode === "edge") {
    const e = selection.edges[0];
    if (!e) return undefined;
    if (e.kind === "crease") return { sheetId: sheet.id, kind: "edge", entityId: e.id };
    const id = e.id ?? (sheet.topology?.edges ?? []).find((t) => t.ring === e.ring && t.index === e.index)?.id;
    return id ? { sheetId: sheet.id, kind: "edge", entityId: id } : undefined;
  }
  if (selection.mode === "point") {
    const v = selection.points.find((p) => p.id !== undefined);
    return v ? { sheetId: sheet.id, kind: "vertex", entityId: v.id as string } : undefined;
  }
  if (selection.mode === "face" && selection.face !== null) {
    let id = selection.faceId;
    if (id === undefined) {
      try {
        id = flatFaces(sheet)[selection.face]?.id;
      } catch {
        id = undefined;
      }
    }
    return id ? { sheetId: sheet.id, kind: "face", entityId: id } : undefined;
  }
  return undefined;
}
