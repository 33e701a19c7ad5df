// Edge extrusion: a flap grown from a straight outline edge with a hinge crease, its feature record and its replay.
import { union } from "../model/clip";
import { clipCreaseToPolygon } from "../model/creases";
import { midpoint, nearestOnRing, ringArea } from "../model/geometry";
import { newId } from "../model/ids";
import { deepClone } from "../model/json";
import type { Crease, Point, Polygon, Sheet } from "../model/types";
import { checkSheetLimits, validateSheetGeometry } from "../model/validity";
import type { BoundaryEdgeRef, EdgeRef } from "../model/refs";
import { splitSharingHistory } from "./lines";
import { EDGE_SPLIT, edgeById, edgePieces, resolveEdgeRef, ensureCad } from "./topology";
import type { ExtrudeFeature, FeatureApplier, FeatureEdge } from "./types";
import { setSignedFoldAngle } from "../model/foldAngle";
import { MAX_CREASES } from "../model/limits";

export const NEEDS_OUTLINE_EDGE = "Ctrl 拉伸需要选择一条外轮廓直边";
export const EDGE_GONE = "选中边已失效，请重新选择";
export const CURVED_EDGE = "曲线边不能直接拉伸，请选择直边";
export const EDGE_TOO_SHORT = "选中边过短";
export const LENGTH_RANGE = "拉伸长度需为 0.1～10000 mm";
export const ANGLE_RANGE = "折起角度需为 -180°～180°";
export const TOO_MANY_CREASES = "每张纸最多支持 24 条折痕";
export const BAD_DIRECTION = "请选择纸面向外方向或 Y 法向轴";
export const PARALLEL_DIRECTION = "该轴与边平行；请选择纸面向外的轴或绿色 Y 法向轴";
export const INWARD_DIRECTION = "请向纸张外侧拖动；向内拖动不会新增纸面";
export const LINE_CROSSES_MATERIAL = "该边延长线穿过其他纸面，请先切断为独立部件再拉伸";
export const NOT_CONNECTED = "拉伸必须生成与原纸面相连的区域";
export const OVERLAPS_MATERIAL = "新增纸面与已有纸样重叠，请缩短长度或调整方向";
export const OUTER_EDGE_LOST = "新边无法保留，请调整拉伸方向";
export const CREASE_NOT_EXTRUDABLE = "内部折痕不能拉伸";
export const EXTRUSION_GONE = "拉伸步骤已失效，无法定位末端边";
export const OUTER_EDGE_SPLIT = "拉伸末端边已分裂或失效，请重新选择";

/** A straight outline edge ready to be extruded. */
export interface ExtrudableEdge {
  a: Point;
  b: Point;
  /** Unit normal pointing away from the material. */
  outward: Point;
  length: number;
}

/** What `extrudeEdge` hands to the preview and to `extrudeFeatureFrom`. */
export interface ExtrudeResult {
  /** The sheet before the extrusion (deep copy). */
  base: Sheet;
  /** The edge reference that was extruded (deep copy). */
  source: EdgeRef;
  /** The sheet after the extrusion, not rebuilt from a history. */
  sheet: Sheet;
  /** The new outer edge in `sheet`. */
  edge: BoundaryEdgeRef;
  length: number;
  /** Degrees, negative = mountain. */
  angle: number;
  /** The unit direction actually used. */
  direction: Point;
  hingeId: string;
}

const copyPoint = (p: Point): Point => [p[0], p[1]];

function netArea(polygon: Polygon): number {
  let s = Math.abs(ringArea(polygon[0] ?? []));
  for (let r = 1; r < polygon.length; r++) s -= Math.abs(ringArea(polygon[r]));
  return s;
}

function outwardOf(sheet: Sheet, a: Point, b: Point, length: number): Point {
  const c = ringArea(sheet.polygon[0] ?? []) > 0 ? 1 : -1;
  return [(c * (b[1] - a[1])) / length, (-c * (b[0] - a[0])) / length];
}

/** The edge a reference points at, with the checks shared by creation and replay. */
function outlineEdge(sheet: Sheet, ref: EdgeRef): ExtrudableEdge {
  if (!ref || ref.kind !== "boundary" || ref.ring !== 0) throw new Error(NEEDS_OUTLINE_EDGE);
  const nodes = Array.isArray(sheet.outlinePath) && sheet.outlinePath.length > 0 ? sheet.outlinePath : undefined;
  const points: Point[] = nodes ? nodes.map((n) => n.point) : (sheet.polygon[0] ?? []);
  const i = ref.index;
  const n = points.length;
  const a = Number.isInteger(i) && i >= 0 ? points[i] : undefined;
  const b = a ? points[(i + 1) % n] : undefined;
  if (!a || !b) throw new Error(EDGE_GONE);
  if (nodes && (nodes[i].out || nodes[(i + 1) % n].in)) throw new Error(CURVED_EDGE);
  const length = Math.hypot(b[0] - a[0], b[1] - a[1]);
  if (!(length >= 0.001)) throw new Error(EDGE_TOO_SHORT);
  return { a: copyPoint(a), b: copyPoint(b), outward: outwardOf(sheet, a, b, length), length };
}

/**
 * The straight outline edge a reference points at: {a, b, outward unit normal, length}. Throws
 * "Ctrl 拉伸需要选择一条外轮廓直边" (not a ring-0 boundary edge), "选中边已失效，请重新选择",
 * "曲线边不能直接拉伸，请选择直边" (a curved segment, also a flattened piece of a curve that lost its
 * pen outline), "目标边已分裂，请重新选边" (its identifier is carried by several ring edges, which a
 * replay would join), "选中边过短" (below 0.001 mm).
 */
export function extrudableEdge(sheet: Sheet, ref: EdgeRef): ExtrudableEdge {
  const edge = outlineEdge(sheet, ref);
  // A replay finds the edge again by identifier: a flattened curve piece would come back as the
  // curve's first piece, and several pieces as their joined segment, so neither is offered.
  const t = sheet.topology?.edges.find((e) => e.ring === 0 && e.index === (ref as BoundaryEdgeRef).index);
  if (t) {
    if (t.curved) throw new Error(CURVED_EDGE);
    if (edgePieces(sheet, t.id).length > 1) throw new Error(EDGE_SPLIT);
  }
  return edge;
}

function checkAmounts(sheet: Sheet, length: number, angle: number): void {
  if (!(Number.isFinite(length) && length >= 0.1 && length <= 10000)) throw new Error(LENGTH_RANGE);
  if (!(Number.isFinite(angle) && Math.abs(angle) <= 180)) throw new Error(ANGLE_RANGE);
  if (sheet.creases.length >= MAX_CREASES) throw new Error(TOO_MANY_CREASES);
}

interface Grown {
  sheet: Sheet;
  index: number;
  u: Point;
}

/** Checks 5 to 12 of an extrusion of the segment a..b and the grown sheet. */
function grow(
  sheet: Sheet,
  edge: ExtrudableEdge,
  length: number,
  angle: number,
  direction: Point | undefined,
  hingeId: string,
  copyHistory: boolean,
): Grown {
  const { a, b, outward } = edge;
  const v = direction ?? outward;
  const vl = Array.isArray(v) ? Math.hypot(v[0], v[1]) : NaN;
  if (!(Number.isFinite(vl) && vl >= 1e-8)) throw new Error(BAD_DIRECTION);
  const u: Point = [v[0] / vl, v[1] / vl];
  const k = u[0] * outward[0] + u[1] * outward[1];
  if (Math.abs(k) < 0.001) throw new Error(PARALLEL_DIRECTION);
  if (k <= 0) throw new Error(INWARD_DIRECTION);

  if (clipCreaseToPolygon(sheet.polygon, { a, b }).length > 0) throw new Error(LINE_CROSSES_MATERIAL);

  const E: Point = [b[0] + u[0] * length, b[1] + u[1] * length];
  const S: Point = [a[0] + u[0] * length, a[1] + u[1] * length];
  const joined = union(sheet.polygon, [[copyPoint(a), copyPoint(b), E, S]], NOT_CONNECTED);
  const parts = splitSharingHistory(sheet, joined, copyHistory);
  if (parts.length !== 1) throw new Error(NOT_CONNECTED);
  const d = parts[0];
  checkSheetLimits(d);

  const e = edge.length;
  const added = netArea(d.polygon) - netArea(sheet.polygon);
  if (!(Math.abs(added - e * length * k) <= Math.max(0.01, e * length * 1e-6))) throw new Error(OVERLAPS_MATERIAL);

  const hinge: Crease = {
    id: hingeId,
    a: copyPoint(a),
    b: copyPoint(b),
    angle: 0,
    direction: "valley",
    side: 1,
  };
  setSignedFoldAngle(hinge, angle);
  d.creases.push(hinge);

  const near = nearestOnRing(midpoint(E, S), d.polygon[0]);
  if (!(near.distance <= 0.001)) throw new Error(OUTER_EDGE_LOST);
  validateSheetGeometry(d);
  return { sheet: d, index: near.index, u };
}

/**
 * Grows a flap of `length` mm from a straight outline edge along `direction` (default: the edge's
 * outward normal) and lays a hinge crease on the old edge ("mountain" for a negative angle, side 1).
 * The sheet is not changed; the result's sheet keeps the id, name and history, loses its pen outline.
 * Throws, in this order: "拉伸长度需为 0.1～10000 mm", "折起角度需为 -180°～180°", "每张纸最多支持 24 条折痕",
 * the texts of `extrudableEdge`, "请选择纸面向外方向或 Y 法向轴", "该轴与边平行；请选择纸面向外的轴或绿色 Y 法向轴",
 * "请向纸张外侧拖动；向内拖动不会新增纸面", "该边延长线穿过其他纸面，请先切断为独立部件再拉伸",
 * "拉伸必须生成与原纸面相连的区域", the limit texts of `checkSheetLimits`, "新增纸面与已有纸样重叠，请缩短长度或调整方向",
 * "新边无法保留，请调整拉伸方向", then the texts of `validateSheetGeometry`.
 */
export function extrudeEdge(
  sheet: Sheet,
  ref: EdgeRef,
  length: number,
  angle: number,
  direction?: Point,
  hingeId: string = newId(),
): ExtrudeResult {
  checkAmounts(sheet, length, angle);
  const edge = extrudableEdge(sheet, ref);
  const grown = grow(sheet, edge, length, angle, direction, hingeId, true);
  return {
    base: deepClone(sheet),
    source: deepClone(ref),
    sheet: grown.sheet,
    edge: { kind: "boundary", ring: 0, index: grown.index },
    length,
    angle,
    direction: grown.u,
    hingeId,
  };
}

/**
 * A new extrusion feature for a result made on `sheet`: {id (new), kind, edgeId (the source edge's
 * stable identifier, `resolveEdgeRef`), length, angle, direction, hingeId}. Throws the lookup's text
 * when the source edge cannot be found. The sheet is not changed.
 */
export function extrudeFeatureFrom(sheet: Sheet, result: ExtrudeResult): ExtrudeFeature {
  const s = sheet.cad && sheet.topology ? sheet : ensureCad(deepClone(sheet));
  const edge = resolveEdgeRef(s, result.source);
  return {
    id: newId(),
    kind: "extrude",
    edgeId: edge.id,
    length: result.length,
    angle: result.angle,
    direction: copyPoint(result.direction),
    hingeId: result.hingeId,
  };
}

/**
 * The reference of the outer edge of the extrusion that laid the hinge `hingeId`, in the sheet's
 * current topology. Throws "拉伸步骤已失效，无法定位末端边" when no extrusion has that hinge, and
 * "拉伸末端边已分裂或失效，请重新选择" unless exactly one ring-0 edge carries "<feature id>:outer".
 */
export function extrusionOuterEdge(sheet: Sheet, hingeId: string): BoundaryEdgeRef {
  const feature = (sheet.cad?.features ?? []).find((f) => f.kind === "extrude" && f.hingeId === hingeId);
  if (!feature) throw new Error(EXTRUSION_GONE);
  const topology = sheet.topology ?? ensureCad(deepClone(sheet)).topology;
  const id = `${feature.id}:outer`;
  const pieces = (topology?.edges ?? []).filter((e) => e.id === id);
  if (pieces.length !== 1 || pieces[0].ring !== 0) throw new Error(OUTER_EDGE_SPLIT);
  return { kind: "boundary", ring: pieces[0].ring, index: pieces[0].index, id };
}

/**
 * Replays an extrusion: the source edge is found by identifier and extruded as the segment the
 * lookup gives (several straight pieces joined), so the flap and its edges ":outer", ":side0",
 * ":side1" sit on the same segment. A crease identifier fails with "内部折痕不能拉伸".
 */
export const applyExtrudeFeature: FeatureApplier<ExtrudeFeature> = (sheet, feature, edges) => {
  const e = edgeById(sheet, feature.edgeId);
  if (e.ring === -1) throw new Error(CREASE_NOT_EXTRUDABLE);
  checkAmounts(sheet, feature.length, feature.angle);
  let edge = outlineEdge(sheet, { kind: "boundary", ring: e.ring, index: e.index });
  if (e.a[0] !== edge.a[0] || e.a[1] !== edge.a[1] || e.b[0] !== edge.b[0] || e.b[1] !== edge.b[1]) {
    const length = Math.hypot(e.b[0] - e.a[0], e.b[1] - e.a[1]);
    if (!(length >= 0.001)) throw new Error(EDGE_TOO_SHORT);
    edge = { a: copyPoint(e.a), b: copyPoint(e.b), outward: outwardOf(sheet, e.a, e.b, length), length };
  }
  const grown = grow(sheet, edge, feature.length, feature.angle, feature.direction, feature.hingeId, false);
  if (feature.side === -1) grown.sheet.creases[grown.sheet.creases.length - 1].side = -1;

  // The edges follow the flap as grown, along the stored direction made unit: a stored direction a
  // little off unit length (files allow 1e-5) would lay ":outer" beside the flap and lose its name.
  const [dx, dy] = [grown.u[0] * feature.length, grown.u[1] * feature.length];
  const { a, b } = edge;
  const lay = (suffix: string, p: Point, q: Point): FeatureEdge => ({
    id: `${feature.id}:${suffix}`,
    ring: 0,
    index: 0,
    a: p,
    b: q,
    featureId: feature.id,
  });
  edges.push(
    lay("outer", [a[0] + dx, a[1] + dy], [b[0] + dx, b[1] + dy]),
    lay("side0", copyPoint(a), [a[0] + dx, a[1] + dy]),
    lay("side1", copyPoint(b), [b[0] + dx, b[1] + dy]),
  );
  return { sheet: grown.sheet, edges };
};
