// Hole shapes, the rules that keep a hole inside its face and apart from other holes, and the replay of single hole features.
import {
  boxesMeet,
  cleanClipResult,
  difference,
  differenceOfApartRings,
  fillRingBox,
  intersection,
  ringBox,
  ringCrossesItself,
  ringsApart,
  subtractRing,
  type RingBox,
} from "../model/clip";
import { keepOnlyPart } from "../model/cuts";
import { messageOf } from "../model/errors";
import { deepClone } from "../model/json";
import { hasImported, nearestOnRing, pointInRing, polygonBounds, ringArea } from "../model/geometry";
import { flattenBezierPath } from "../model/path";
import { shortcutsOn } from "../model/shortcuts";
import type { Bounds, PathNode, Point, Polygon, Ring, Sheet } from "../model/types";
import { checkSheetLimits, validateSheetGeometry } from "../model/validity";
import { basicShapeNodes, outlineRing, PEN_SHAPE_NAME, sheetFromOutline } from "./shapes";
import { boxHolds, creaseLines, holeLayerFor, nearCreaseLine, sameList, type Faces, type HoleLayer } from "./holeLayer";
import { faceById, faceIdIsShared, outlineFeatureEdges, replayFaceById } from "./topology";
import type { FeatureEdge, HoleFeature, HoleProfile, ReplayContext, ReplayStepResult } from "./types";
import { MAX_OUTLINE_NODES, MAX_RING_POINTS, MAX_RINGS } from "../model/limits";

export const HOLE_TOO_SMALL = "孔尺寸需大于 0.1 mm";
export const PEN_NOT_CLOSED = "钢笔轮廓尚未闭合";
export const PEN_NODES_INVALID = "钢笔轮廓节点无效";
export const PEN_TOO_MANY_POINTS = "钢笔孔轮廓过于复杂（超过 9999 个点），请减少节点或缩短控制柄";
export const ROUNDED_RADIUS = "圆角半径必须介于 0 和短边的一半之间";
export const NO_FACE_OVERLAP = "切孔图形与目标纸面没有有效重叠，请移动图形";
export const CROSSES_FACE = "孔越过折痕或已有孔，请调整轮廓；允许超出纸张外边缘";
export const TOUCHES_HOLE = "孔不能接触已有孔，请保留间距";
export const CLIP_FAILED = "轮廓无法进行相交检查，请修正节点";
export const SKETCH_NOT_CLOSED = "请先闭合钢笔轮廓";
export const FACE_AMBIGUOUS = "所选面与其他面标识相同，孔无法可靠定位，请选择其他面或先切断为独立部件";
export const HOLE_SPLITS_SHEET = "孔洞导致纸样分件";

/** What the placement checks read of a hole's shape. */
type Shape = Pick<Sheet, "polygon">;

/** The parts of a hole sketch these checks read (the session's sketch carries more). */
export interface HoleSketchLike {
  faceId: string;
  center: Point;
  closed: boolean;
  profile: HoleProfile;
}

function isPair(p: unknown): p is Point {
  return Array.isArray(p) && p.length === 2 && Number.isFinite(p[0]) && Number.isFinite(p[1]);
}

function validNode(n: unknown): n is PathNode {
  if (!n || typeof n !== "object") return false;
  const node = n as PathNode;
  return (
    isPair(node.point) && (node.in === undefined || isPair(node.in)) && (node.out === undefined || isPair(node.out))
  );
}

function shifted(p: Point, c: Point): Point {
  return [p[0] + c[0], p[1] + c[1]];
}

/**
 * The shape record (a sheet whose single ring and outline path are the hole's outline in sheet
 * coordinates) of a profile centred at `c`. Throws "孔尺寸需大于 0.1 mm", "钢笔轮廓尚未闭合",
 * "圆角半径必须介于 0 和短边的一半之间", or for pen outlines whose nodes are malformed or whose
 * outline would flatten to more than 9,999 points, a message saying so.
 */
export function holeShape(profile: HoleProfile, c: Point): Sheet {
  const { nodes, name } = holeNodes(profile, c);
  return sheetFromOutline(nodes, name);
}

/** What a replay step reads of a hole's shape: `holeShape`'s ring and outline path, without a sheet record. */
export interface HoleOutline {
  polygon: Ring[];
  outlinePath: PathNode[];
}

/** What a replay step reads of a placed hole: `placeHoleShape`'s ring and outline path, and maybe the feature edges it lays down. */
export interface PlacedHole extends HoleOutline {
  /** `outlineFeatureEdges` of the shape with the id it was placed for, when they were made with the ring. */
  edges?: FeatureEdge[];
}

/**
 * `placeHoleShape`'s ring and outline path without a shape record. Unturned, the feature edges
 * "<id>:e<n>" come with them: each edge starts at a point of the ring, in order (both flatten the
 * same segments), so the ring is read off the edges instead of flattening the outline again.
 * Throws as `placeHoleShape`.
 */
export function placeHoleOutline(profile: HoleProfile, c: Point, id: string, degrees = 0): PlacedHole {
  const { nodes } = holeNodes(profile, c);
  if (degrees !== 0) {
    const theta = (degrees * Math.PI) / 180;
    const cos = Math.cos(theta);
    const sin = Math.sin(theta);
    const ring = outlineRing(nodes).map((p) => turn(p, c, cos, sin));
    return { polygon: [ring], outlinePath: turnedNodes(nodes, c, cos, sin) };
  }
  // Outlines `outlineRing` refuses are refused by it, with its message.
  if (!plainNodes(nodes)) return { polygon: [outlineRing(nodes)], outlinePath: nodes };
  if (straightNodes(nodes)) return straightOutline(nodes, id);
  const edges = outlineFeatureEdges({ polygon: [], outlinePath: nodes }, id);
  if (edges.length > MAX_RING_POINTS) return { polygon: [outlineRing(nodes)], outlinePath: nodes };
  const ring: Ring = new Array<Point>(edges.length);
  for (let i = 0; i < edges.length; i++) {
    const a = edges[i].a;
    ring[i] = [a[0], a[1]];
  }
  return { polygon: [ring], outlinePath: nodes, edges };
}

function straightNodes(nodes: readonly PathNode[]): boolean {
  for (const n of nodes) if (n.in || n.out) return false;
  return true;
}

/**
 * `placeHoleOutline` of nodes without handles (fresh ones, given up by the caller): the ring is
 * their points, and the feature edges are `outlineFeatureEdges`' records, one per node, each
 * edge's end the next one's start (one copy of each point instead of two).
 */
function straightOutline(nodes: PathNode[], id: string): PlacedHole {
  const n = nodes.length;
  const ring: Ring = new Array<Point>(n);
  const edges: FeatureEdge[] = new Array<FeatureEdge>(n);
  const p0 = nodes[0].point;
  const first: Point = [p0[0], p0[1]];
  let a = first;
  for (let i = 0; i < n; i++) {
    ring[i] = nodes[i].point;
    let b = first;
    if (i + 1 < n) {
      const q = nodes[i + 1].point;
      b = [q[0], q[1]];
    }
    edges[i] = { id: id + edgeSuffix(i), ring: 0, index: i, a, b, curved: false, featureId: id };
    a = b;
  }
  return { polygon: [ring], outlinePath: nodes, edges };
}

// ":e<n>" of the first edges, made once (the id then takes one join instead of two).
const EDGE_SUFFIXES = Array.from({ length: 16 }, (_, i) => `:e${i}`);

function edgeSuffix(i: number): string {
  return i < EDGE_SUFFIXES.length ? EDGE_SUFFIXES[i] : `:e${i}`;
}

const finite = (p: Point | undefined): boolean =>
  Array.isArray(p) && p.length === 2 && Number.isFinite(p[0]) && Number.isFinite(p[1]);

/** Nodes `outlineRing` takes: 3 to 512 of them, every point and handle a pair of finite numbers. */
function plainNodes(nodes: readonly PathNode[]): boolean {
  if (nodes.length < 3 || nodes.length > MAX_OUTLINE_NODES) return false;
  for (const n of nodes) {
    if (!n || !finite(n.point) || (n.in !== undefined && !finite(n.in)) || (n.out !== undefined && !finite(n.out)))
      return false;
  }
  return true;
}

/** The outline nodes (new objects) of a profile centred at `c`, and the name of its shape record. */
function holeNodes(profile: HoleProfile, c: Point): { nodes: PathNode[]; name: string } {
  const w = profile?.width;
  const h = profile?.height;
  const r = profile?.radius;
  if (typeof w !== "number" || typeof h !== "number" || typeof r !== "number") throw new Error(HOLE_TOO_SMALL);
  if (w < 0.1 || h < 0.1 || !Number.isFinite(w + h + r)) throw new Error(HOLE_TOO_SMALL);
  if (profile.kind === "pen") {
    const nodes = profile.nodes;
    if (!Array.isArray(nodes) || nodes.length < 3) throw new Error(PEN_NOT_CLOSED);
    if (!nodes.every(validNode)) throw new Error(PEN_NODES_INVALID);
    const moved = nodes.map((n) => {
      const m: PathNode = { ...n, point: shifted(n.point, c) };
      if (n.in) m.in = shifted(n.in, c);
      if (n.out) m.out = shifted(n.out, c);
      return m;
    });
    // Extreme handles flatten into millions of points; stop as soon as the ring is too long to store.
    if (flattenBezierPath(moved, 0.04, true, MAX_RING_POINTS).length > MAX_RING_POINTS) {
      throw new Error(PEN_TOO_MANY_POINTS);
    }
    return { nodes: moved, name: PEN_SHAPE_NAME };
  }
  if (profile.kind === "rounded" && (r < 0 || r > Math.min(w, h) / 2)) throw new Error(ROUNDED_RADIUS);
  const kind = profile.kind === "circle" ? "ellipse" : profile.kind;
  const H = profile.kind === "circle" ? w : h;
  return basicShapeNodes(kind, [c[0] - w / 2, c[1] - H / 2], [c[0] + w / 2, c[1] + H / 2], r, 0.1);
}

/**
 * A copy of the profile with one measure set: the key takes the value; a circle keeps its height
 * equal to its width; a pen outline scales its node points and handles along that axis by new / old.
 */
export function resizeProfile(profile: HoleProfile, key: "width" | "height" | "radius", value: number): HoleProfile {
  const out = deepClone(profile);
  const factor = value / profile[key];
  out[key] = value;
  if (out.kind === "circle") out.height = out.width;
  if (out.kind === "pen" && Array.isArray(out.nodes) && key !== "radius" && Number.isFinite(factor)) {
    const axis = key === "width" ? 0 : 1;
    for (const n of out.nodes) {
      for (const p of [n.point, n.in, n.out]) if (p) p[axis] *= factor;
    }
  }
  return out;
}

function turn(p: Point, c: Point, cos: number, sin: number): Point {
  const dx = p[0] - c[0];
  const dy = p[1] - c[1];
  return [c[0] + dx * cos - dy * sin, c[1] + dx * sin + dy * cos];
}

/**
 * `holeShape` turned by `degrees` about the centre (positive turns clockwise on screen, y down):
 * every polygon point and every outline node's point and handles. Throws as `holeShape`.
 */
export function placeHoleShape(profile: HoleProfile, c: Point, degrees = 0): Sheet {
  const shape = holeShape(profile, c);
  // No turn keeps the points bit for bit, so a converted hole feature cuts exactly the same ring.
  if (degrees === 0) return shape;
  const theta = (degrees * Math.PI) / 180;
  const cos = Math.cos(theta);
  const sin = Math.sin(theta);
  shape.polygon = shape.polygon.map((ring) => ring.map((p) => turn(p, c, cos, sin)));
  if (Array.isArray(shape.outlinePath)) shape.outlinePath = turnedNodes(shape.outlinePath, c, cos, sin);
  return shape;
}

/** Every node's point and handles turned about `c` (new nodes). */
function turnedNodes(nodes: readonly PathNode[], c: Point, cos: number, sin: number): PathNode[] {
  return nodes.map((n) => {
    const m: PathNode = { ...n, point: turn(n.point, c, cos, sin) };
    if (n.in) m.in = turn(n.in, c, cos, sin);
    if (n.out) m.out = turn(n.out, c, cos, sin);
    return m;
  });
}

function someOutlineAbove(polys: Polygon[], above: number): boolean {
  return polys.some((p) => p.length > 0 && Math.abs(ringArea(p[0])) > above);
}

/**
 * The placement rules after the shape's own geometry check, on an already resolved face polygon
 * (its hole rings are the holes already in that face). The batch code resolves the face once.
 * True when the quick test decided, which found the shape's one ring crossing itself nowhere.
 */
export function checkHoleOnFace(sheet: Sheet, allOfFace: Polygon, shape: Shape): boolean {
  if (shortcutsOn() && holeClearlyInFace(sheet, allOfFace, shape)) return true;
  checkHoleOnFaceByBooleans(sheet, allOfFace, shape);
  return false;
}

/**
 * True when the shape is one simple ring of some area lying inside the face's outline and the
 * sheet's, more than the clearance from both and from every hole of the face: every rule of
 * `checkHoleOnFaceByBooleans` then passes (the overlap is the shape itself, nothing of it lies
 * outside the face, no vertex comes near a hole), so the booleans need not run.
 */
export function holeClearlyInFace(sheet: Sheet, allOfFace: Polygon, shape: Shape): boolean {
  if (!Array.isArray(shape.polygon) || shape.polygon.length !== 1) return false;
  const ring = shape.polygon[0];
  if (!Array.isArray(ring) || ring.length < 3) return false;
  for (const p of ring) if (!Array.isArray(p) || !Number.isFinite(p[0]) || !Number.isFinite(p[1])) return false;
  if (!(Math.abs(ringArea(ring)) > 1e-4) || ringCrossesItself(ring)) return false;
  const own = boxedRing(ring);
  if (!clearlyWithin(own, allOfFace[0])) return false;
  if (sheet.polygon[0] !== allOfFace[0] && !clearlyWithin(own, sheet.polygon[0])) return false;
  for (let r = 1; r < allOfFace.length; r++) {
    const hole = boxedRing(allOfFace[r]);
    if (!boxesNear(hole, own)) continue;
    if (pointInRing(ring[0], hole.ring) || pointInRing(hole.ring[0], ring) || !ringsClear(own, hole)) return false;
  }
  return true;
}

/** True when the ring lies strictly inside the outline's box and the outline, clear of its edges. */
function clearlyWithin(own: BoxedRing, outline: Ring | undefined): boolean {
  if (!Array.isArray(outline) || outline.length < 3) return false;
  const b = boxedRing(outline);
  return (
    own.minX > b.minX &&
    own.maxX < b.maxX &&
    own.minY > b.minY &&
    own.maxY < b.maxY &&
    pointInRing(own.ring[0], outline) &&
    ringsClear(own, b)
  );
}

/** The placement rules, each decided by the polygon booleans. */
export function checkHoleOnFaceByBooleans(sheet: Sheet, allOfFace: Polygon, shape: Shape): void {
  // Holes of the face far from the shape change none of the areas or distances below.
  const near = ringBox(shape.polygon[0]);
  const facePolygon = [allOfFace[0], ...allOfFace.slice(1).filter((r) => boxesNear(ringBox(r), near))];
  const overlap = intersection(shape.polygon, facePolygon, CLIP_FAILED);
  if (!someOutlineAbove(overlap, 1e-6)) throw new Error(NO_FACE_OVERLAP);
  const inside = intersection(shape.polygon, [sheet.polygon[0]], CLIP_FAILED);
  if (inside.length > 0) {
    const outside = difference(inside, facePolygon, CLIP_FAILED);
    let spill = 0;
    for (const p of outside) if (p.length > 0) spill += Math.abs(ringArea(p[0]));
    if (spill > 1e-6) throw new Error(CROSSES_FACE);
  }
  for (let r = 1; r < facePolygon.length; r++) {
    const hole = facePolygon[r];
    for (const ring of shape.polygon) {
      for (const p of ring) if (nearestOnRing(p, hole).distance <= 0.001) throw new Error(TOUCHES_HOLE);
    }
  }
}

/**
 * Throws when the shape may not be cut into the face `faceId` (fold 0) of the sheet: the shape's own
 * geometry check, "目标面已变化，请重新选择面", "切孔图形与目标纸面没有有效重叠，请移动图形",
 * "孔越过折痕或已有孔，请调整轮廓；允许超出纸张外边缘", "孔不能接触已有孔，请保留间距". A hole may
 * reach beyond the sheet's outer edge. Nothing is changed.
 */
export function validateHolePlacement(sheet: Sheet, faceId: string, shape: Sheet): void {
  validateSheetGeometry(shape);
  checkHoleOnFace(sheet, faceById(sheet, faceId).polygon, shape);
}

/**
 * The message that keeps a hole sketch from being accepted, or undefined: "请先闭合钢笔轮廓" for an
 * open sketch, a refusal of a face whose identifier several faces share (the hole could not be
 * found again on rebuild), else any failure of `holeShape` or `validateHolePlacement`.
 */
export function holeSketchError(sheet: Sheet, sketch: HoleSketchLike): string | undefined {
  if (!sketch.closed) return SKETCH_NOT_CLOSED;
  try {
    if (faceIdIsShared(sheet, sketch.faceId)) return FACE_AMBIGUOUS;
    validateHolePlacement(sheet, sketch.faceId, holeShape(sketch.profile, sketch.center));
  } catch (err) {
    return messageOf(err);
  }
  return undefined;
}

/** Centre of a hole at fractions (u, v) of the bounding box of a face polygon. */
export function faceUvPoint(facePolygon: Polygon, uv: Point): Point {
  const b = polygonBounds(facePolygon);
  return [b.x + uv[0] * b.w, b.y + uv[1] * b.h];
}

/**
 * The sheet with its polygon replaced by the single part, as `splitSheet` gives it, sharing the
 * working sheet's values: the replay gives up each working sheet for the next, restores the history
 * and recomputes the topology (its key stays in place, so the rebuilt sheet keeps its key order).
 */
function keepPart(w: Sheet, part: Polygon): Sheet {
  const reduced = withoutFarHoles(part, w.creases, w.anchor);
  const next = keepOnlyPart(w, reduced);
  // The part is a fresh result of the cut: nothing else holds it.
  if (reduced !== part) next.polygon = part;
  if ("topology" in next) next.topology = undefined;
  return next;
}

/**
 * The part without the hole rings that are far from every crease line and do not hold the anchor.
 * `splitSheet` reads holes only to clip creases (a ring far from a line gives it no crossing, and
 * its probes, 1e-5 mm off the line, fall outside that ring) and to test the anchor, so both
 * polygons give it the same creases, locks and anchor. The same part when nothing can be left out.
 */
function withoutFarHoles(part: Polygon, creases: readonly { a: Point; b: Point }[], anchor: Point): Polygon {
  if (part.length < 2) return part;
  const lines = creaseLines(creases);
  if (!lines) return part;
  const kept: Ring[] = [part[0]];
  for (let r = 1; r < part.length; r++) {
    const ring = part[r];
    const b = ringBox(ring);
    const near = nearCreaseLine(b, lines);
    if (near === undefined) return part;
    if (near) kept.push(ring);
    else if (boxHolds(b, anchor) && pointInRing(anchor, ring)) return part;
  }
  return kept.length === part.length ? part : kept;
}

// Clearance that keeps every boolean pass from touching, merging or re-cutting another ring.
const CLEARANCE = 0.001;

interface BoxedRing extends RingBox {
  ring: Ring;
}

function boxedRing(ring: Ring): BoxedRing {
  // One record instead of a box and a copy of it.
  return fillRingBox(ring, { ring, minX: 0, minY: 0, maxX: 0, maxY: 0 });
}

function boxesNear(a: RingBox, b: RingBox): boolean {
  return boxesMeet(a, b, CLEARANCE);
}

/** True when no edge of one ring comes within the clearance of an edge of the other (crossing included). */
function ringsClear(a: BoxedRing, b: BoxedRing): boolean {
  return ringsApart(a.ring, a, b.ring, b, CLEARANCE);
}

function shortEdge(ring: Ring): boolean {
  for (let i = 0; i < ring.length; i++) {
    const p = ring[i];
    const q = ring[(i + 1) % ring.length];
    if (Math.hypot(q[0] - p[0], q[1] - p[1]) <= 1e-6) return true;
  }
  return false;
}

/**
 * True when every new ring lies strictly inside the outline, outside every other ring, and at more
 * than 0.001 mm from all of them, and no ring has an edge of 1e-6 mm or less. Each hole then only
 * adds its own ring, so cutting them one by one and all at once give the same polygon, creases and
 * anchor: the boolean pass keeps disjoint rings as they are and orders them by its sweep alone.
 */
function holesStandApart(w: Sheet, rings: Ring[]): boolean {
  const outline = boxedRing(w.polygon[0]);
  if (w.polygon.some(shortEdge) || rings.some(shortEdge)) return false;
  const old = w.polygon.slice(1).map(boxedRing);
  const fresh = rings.map(boxedRing);
  for (const r of fresh) {
    if (!pointInRing(r.ring[0], outline.ring) || !ringsClear(r, outline)) return false;
  }
  // Pairs of rings whose grown boxes meet, at least one of them new: a sweep along x.
  const all = [...old.map((b) => ({ b, fresh: false })), ...fresh.map((b) => ({ b, fresh: true }))];
  all.sort((p, q) => p.b.minX - q.b.minX);
  for (let i = 0; i < all.length; i++) {
    const p = all[i];
    for (let j = i + 1; j < all.length; j++) {
      const q = all[j];
      if (q.b.minX - CLEARANCE > p.b.maxX) break;
      if (!(p.fresh || q.fresh) || !boxesNear(p.b, q.b)) continue;
      if (pointInRing(p.b.ring[0], q.b.ring) || pointInRing(q.b.ring[0], p.b.ring) || !ringsClear(p.b, q.b))
        return false;
    }
  }
  return true;
}

/**
 * Cuts holes out of the working sheet in the given order, as one `subtractRing` and `splitSheet` per
 * ring would: `splitMessage` unless exactly one part remains after each. The caller gives up the
 * sheet and the rings: the result may share their values. When the holes stand apart
 * from each other and from every ring of the sheet (the usual batch), they are cut in one boolean
 * pass, which gives the same sheet; otherwise, or when that pass does not leave one part, one by one.
 * The result carries the sheet's history and no outline path; the caller recomputes the topology.
 * A sheet a project file could not hold (more than 512 rings, a ring over 9,999 points) is refused
 * with the limit it met.
 */
export function cutHoleRings(w: Sheet, rings: Ring[], splitMessage: string, together = true): Sheet {
  const next = cutInOrder(w, rings, splitMessage, together);
  checkSheetLimits(next);
  return next;
}

function cutInOrder(w: Sheet, rings: Ring[], splitMessage: string, together: boolean): Sheet {
  if (together && rings.length > 1 && holesStandApart(w, rings)) {
    try {
      const parts =
        differenceOfApartRings(w.polygon, rings, true) ??
        cleanClipResult(
          difference(
            w.polygon,
            rings.map((r) => [r]),
            splitMessage,
          ),
        );
      if (parts.length === 1) return keepPart(w, parts[0]);
    } catch {
      // Fall through: the ring-by-ring cut reports the failure where it happens.
    }
  }
  let next = w;
  for (const ring of rings) {
    // Rings that meet nothing skip the library; the result is the same. The replay gives up the
    // working sheet, so rings the cut leaves as they are stay the same objects.
    const parts = differenceOfApartRings(next.polygon, [ring], true) ?? subtractRing(next, ring, splitMessage);
    if (parts.length !== 1) throw new Error(splitMessage);
    next = keepPart(next, parts[0]);
  }
  return next;
}

/**
 * Replay of a "hole" feature: the hole (no rotation) centred at its "uv" of the face's bounding
 * box is checked, cut ("孔洞导致纸样分件" unless one part remains) and its outline pieces
 * "<hole id>:e<n>" are appended to the feature edges.
 */
export function applyHoleFeature(
  sheet: Sheet,
  feature: HoleFeature,
  edges: FeatureEdge[],
  context: ReplayContext,
): ReplayStepResult {
  const quick = applyHoleThroughLayer(sheet, feature, edges, context);
  if (quick) return quick;
  const face = replayFaceById(sheet, feature.faceId, context);
  const shape = holeShape(feature.profile, faceUvPoint(face.polygon, feature.uv));
  validateSheetGeometry(shape);
  checkHoleOnFace(sheet, face.polygon, shape);
  const next = cutHoleRings(sheet, [shape.polygon[0]], HOLE_SPLITS_SHEET);
  for (const e of outlineFeatureEdges(shape, feature.id)) edges.push(e);
  return { sheet: next, edges };
}

/**
 * `applyHoleFeature` when the sheet's kept layer finds the face, reading neither the topology nor
 * the naming; undefined (nothing changed) otherwise. Throws as `applyHoleFeature`. Steps of one
 * `run` whose sheets only hand their ring list on to the next step share it (`HoleLayer.cut`).
 */
export function applyHoleThroughLayer(
  sheet: Sheet,
  feature: HoleFeature,
  edges: FeatureEdge[],
  context: ReplayContext,
  run?: object,
): ReplayStepResult | undefined {
  const layer = ordinaryLayer(sheet, context);
  return layer ? holeThroughLayer(sheet, feature, edges, layer, run) : undefined;
}

// ---------------------------------------------------------------------------
// Holes on an ordinary sheet while its rings stand apart: the face is the sheet's polygon (no
// creases) or one of its outline's pieces with the holes it holds, the checks read only the holes
// near the new one, and the cut adds one ring (./holeLayer).

/** The kept layer of an ordinary sheet without outline path. */
function ordinaryLayer(sheet: Sheet, context: ReplayContext): HoleLayer | undefined {
  if (hasImported(sheet) || Array.isArray(sheet.outlinePath)) return undefined;
  return holeLayerFor(context.history, sheet.polygon);
}

/** The face holes go to through the layer, as the checks read it around a shape. */
export class LayerFace {
  private box: Bounds | undefined;

  constructor(
    /** The face's outline, whose box places the holes (the face's holes lie inside it). */
    readonly outline: Ring,
    private readonly layer: HoleLayer,
    /** The faces and the face's piece among them, on a sheet with creases (else the sheet's one face). */
    private readonly faces?: Faces,
    private readonly piece = -1,
  ) {}

  /** `faceUvPoint([outline], uv)`, the outline's bounds taken once. */
  uvPoint(uv: Point): Point {
    const b = (this.box ??= polygonBounds([this.outline]));
    return [b.x + uv[0] * b.w, b.y + uv[1] * b.h];
  }

  /** The face polygon with the holes near the shape, for `checkHoleOnFace`. */
  around(shape: Shape): Polygon {
    const ring = shape.polygon[0];
    if (!Array.isArray(ring) || ring.length === 0) return [this.outline];
    const box = ringBox(ring);
    return this.layer.around(this.outline, box, CLEARANCE, this.faces, this.piece);
  }
}

// The face of the last steps, kept while they go to it: its outline copy and bounds serve them all.
// By layer (a sheet without creases: the face stands for its outline) or by faces (per piece).
const baseFaces = new WeakMap<HoleLayer, LayerFace>();
const pieceFaces = new WeakMap<Faces, Map<number, LayerFace>>();

/** True when the identifier is "<sheet id>:face:base". */
function isBaseFace(faceId: string, sheetId: string): boolean {
  if (typeof sheetId !== "string") return faceId === `${sheetId}:face:base`;
  return (
    typeof faceId === "string" &&
    faceId.length === sheetId.length + 10 &&
    faceId.endsWith(":face:base") &&
    faceId.startsWith(sheetId)
  );
}

function layerFace(sheet: Sheet, faceId: string, layer: HoleLayer): LayerFace | undefined {
  // The one face of a sheet without creases is its polygon.
  if (sheet.creases.length === 0) {
    if (!isBaseFace(faceId, sheet.id)) return undefined;
    const outline = sheet.polygon[0];
    const known = baseFaces.get(layer);
    if (known?.outline === outline) return known;
    const made = new LayerFace(outline, layer);
    baseFaces.set(layer, made);
    return made;
  }
  const faces = layer.facesOf(sheet);
  const piece = faces ? faces.pieceOf(faceId) : -1;
  if (!faces || piece < 0) return undefined;
  let byPiece = pieceFaces.get(faces);
  if (!byPiece) pieceFaces.set(faces, (byPiece = new Map()));
  let face = byPiece.get(piece);
  if (!face) byPiece.set(piece, (face = new LayerFace(faces.outlineOf(piece), layer, faces, piece)));
  return face;
}

/**
 * The face a replay step's holes go to, taken from the layer kept for the sheet; undefined when the
 * plain lookup must decide (the face is not found there, or the sheet has no layer).
 */
export function replayLayerFace(sheet: Sheet, faceId: string, context: ReplayContext): LayerFace | undefined {
  const layer = ordinaryLayer(sheet, context);
  return layer ? layerFace(sheet, faceId, layer) : undefined;
}

/**
 * `cutHoleRings(sheet, rings, message)` through the layer kept for the sheet, when every ring in
 * turn leaves every ring apart: the cut of all at once gives the same rings then, each in its
 * normal form at its place in sweep order. Undefined when the layer cannot show it (the plain cut
 * then runs; the layer, no longer describing the sheet, is made again when next asked for).
 * `crossFree` holds rings already found crossing themselves nowhere.
 */
export function cutRingsWithLayer(
  sheet: Sheet,
  rings: readonly Ring[],
  context: ReplayContext,
  crossFree?: ReadonlySet<Ring>,
): Sheet | undefined {
  const layer = ordinaryLayer(sheet, context);
  if (!layer || rings.length === 0) return undefined;
  let part: Polygon | undefined;
  // The lists between the rings are not handed out: the cuts add their rings to the first one's.
  const run = {};
  for (const ring of rings) {
    part = layer.cut(ring, run, crossFree?.has(ring));
    if (!part) return undefined;
  }
  return cutResult(sheet, part!, layer);
}

/** `applyHoleFeature` through the layer: the same checks, cut and edges, reading only what lies near; undefined when the face is not found there. */
function holeThroughLayer(
  sheet: Sheet,
  feature: HoleFeature,
  edges: FeatureEdge[],
  layer: HoleLayer,
  run?: object,
): ReplayStepResult | undefined {
  const face = layerFace(sheet, feature.faceId, layer);
  if (!face) return undefined;
  const shape = placeHoleOutline(feature.profile, face.uvPoint(feature.uv), feature.id);
  validateSheetGeometry(shape);
  const ring = shape.polygon[0];
  const crossFree = checkHoleOnFace(sheet, face.around(shape), shape);
  const next = cutWithLayer(sheet, ring, layer, run, crossFree) ?? cutHoleRings(sheet, [ring], HOLE_SPLITS_SHEET);
  for (const e of shape.edges ?? outlineFeatureEdges(shape, feature.id)) edges.push(e);
  return { sheet: next, edges };
}

/**
 * `cutHoleRings(w, [ring], …)` through the layer, when the ring leaves every ring apart; undefined
 * when the layer cannot show it (the plain cut then runs).
 */
function cutWithLayer(w: Sheet, ring: Ring, layer: HoleLayer, run?: object, crossFree = false): Sheet | undefined {
  // A ring past the limit fails in the plain cut, before a run's shared list takes it.
  if (w.polygon.length >= MAX_RINGS) return undefined;
  const part = layer.cut(ring, run, crossFree);
  return part ? cutResult(w, part, layer, run) : undefined;
}

/** Per run of steps, the sheet its last cut gave and the rings that cut kept the part for. */
const runCuts = new WeakMap<object, { sheet: Sheet; reduced: Polygon | undefined }>();

/**
 * The sheet the cut gives: `keepPart(w, part)` with the far holes left out as the layer knows them.
 * Within a `run`, a sheet its last cut gave whose part is kept for the same rings again is that
 * sheet: its creases, locks and anchor already are what keeping the part for them gives.
 */
function cutResult(w: Sheet, part: Polygon, layer: HoleLayer, run?: object): Sheet {
  const reduced = layer.withoutFarHoles(w.creases, w.anchor);
  const last = run ? runCuts.get(run) : undefined;
  let next: Sheet;
  if (last?.sheet === w && w.polygon === part && last.reduced && sameList(reduced, last.reduced)) next = w;
  else {
    next = keepOnlyPart(w, reduced);
    if (reduced !== part) next.polygon = part;
    if ("topology" in next) next.topology = undefined;
  }
  // The whole polygon grows with the run's next cut: it is not compared.
  if (run) runCuts.set(run, { sheet: next, reduced: reduced !== part ? reduced : undefined });
  // The layer knows the longest ring: the polygon is read again only when a limit may be met.
  if (part.length > MAX_RINGS || !layer.ringsWithin(MAX_RING_POINTS)) checkSheetLimits(next);
  return next;
}
