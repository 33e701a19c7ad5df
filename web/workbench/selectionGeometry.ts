// Flat selection geometry shared by the views and the shell panels: the points of a selection, its centre, and point maps over a sheet.
import { Euler, Matrix4, Quaternion, Vector3 } from "three";
import { cachedSheetFaces } from "../model/faces";
import { cachedFoldPose, foldedPoint } from "../model/fold";
import { centroid, nearestOnRing, pointInPolygon } from "../model/geometry";
import { deepClone } from "../model/json";
import { flattenBezierPath } from "../model/path";
import type { Point, Polygon, Sheet, Vec3 } from "../model/types";
import { vertexRefs } from "../model/entities";
import { validateSheetGeometry } from "../model/validity";
import { hasOutlinePath, outlineEdgeEnds } from "../linkage/edges";
import { BAD_OFFSET, movePoints3D, rotatePoints3D, type FoldFitResult } from "../linkage/linkage";

export const BAD_ROTATION_DEGREES = "旋转角度必须为有效数字";
const DEG = Math.PI / 180;
import { sameRef, type Selection } from "./selection";

/** Where a mapped point sits: ring and index of a polygon vertex or outline node. */
export interface PointPlace {
  ring: number;
  index: number;
}

export type PointMap = (p: Point) => Point;
/** Decides whether a point is mapped; `place` is given for polygon vertices and outline nodes only. */
export type PointTest = (p: Point, place?: PointPlace) => boolean;

const hasPath = hasOutlinePath;
const copy = (p: Point): Point => [p[0], p[1]];

/** The polygon of face `index` at fold 0, if that face exists. */
function facePolygon(sheet: Sheet, index: number | null): Polygon | undefined {
  if (index === null || !Number.isInteger(index)) return undefined;
  return cachedSheetFaces(sheet)[index]?.polygon;
}

/**
 * The flat points a selection stands for: point mode the matching vertices, edge mode the end
 * points of each selected edge in order (a crease that no longer exists gives none), face mode with
 * a face its outer ring at fold 0, otherwise every vertex of the sheet. Point and edge mode with
 * nothing selected give an empty list.
 */
export function selectionPoints(sheet: Sheet, selection: Selection): Point[] {
  if (selection.mode === "point") {
    return vertexRefs(sheet)
      .filter((v) => selection.points.some((p) => sameRef(v.ref, p)))
      .map((v) => copy(v.point));
  }
  if (selection.mode === "edge") {
    const out: Point[] = [];
    for (const ref of selection.edges) {
      if (ref.kind === "crease") {
        const c = sheet.creases.find((k) => k.id === ref.id);
        if (c) out.push(copy(c.a), copy(c.b));
      } else {
        out.push(...outlineEdgeEnds(sheet, ref.ring, ref.index));
      }
    }
    return out;
  }
  if (selection.mode === "face" && selection.face !== null) {
    const poly = facePolygon(sheet, selection.face);
    return poly?.[0] ? poly[0].map(copy) : [];
  }
  return vertexRefs(sheet).map((v) => copy(v.point));
}

/** The mean of `selectionPoints`, or the area centroid of the sheet's polygon when there are none. */
export function selectionCenter(sheet: Sheet, selection: Selection): Point {
  const pts = selectionPoints(sheet, selection);
  if (pts.length === 0) return centroid(sheet.polygon);
  let x = 0;
  let y = 0;
  for (const p of pts) {
    x += p[0];
    y += p[1];
  }
  return [x / pts.length, y / pts.length];
}

/**
 * A deep copy of the sheet with `map` applied to every polygon vertex and outline node (with its
 * handles) that passes `test`, then ring 0 flattened again from the path; to crease and cut ends
 * and to the anchor that pass `test`.
 */
export function mapSheetPoints(sheet: Sheet, map: PointMap, test: PointTest = () => true): Sheet {
  const out = deepClone(sheet);
  out.polygon = out.polygon.map((ring, r) => ring.map((p, i) => (test(p, { ring: r, index: i }) ? map(p) : p)));
  if (hasPath(out)) {
    out.outlinePath = out.outlinePath!.map((node, i) => {
      if (!test(node.point, { ring: 0, index: i })) return node;
      const moved = { ...node, point: map(node.point) };
      if (node.in) moved.in = map(node.in);
      if (node.out) moved.out = map(node.out);
      return moved;
    });
    out.polygon[0] = flattenBezierPath(out.outlinePath);
  }
  out.creases = out.creases.map((c) => ({ ...c, a: test(c.a) ? map(c.a) : c.a, b: test(c.b) ? map(c.b) : c.b }));
  if (Array.isArray(out.cuts)) {
    out.cuts = out.cuts.map((c) => ({ ...c, a: test(c.a) ? map(c.a) : c.a, b: test(c.b) ? map(c.b) : c.b }));
  }
  if (test(out.anchor)) out.anchor = map(out.anchor);
  return out;
}

const NEAR = 1e-5;

function nearAny(p: Point, points: readonly Point[]): boolean {
  return points.some((q) => Math.hypot(p[0] - q[0], p[1] - q[1]) <= NEAR);
}

function onFace(p: Point, face: Polygon): boolean {
  return pointInPolygon(p, face) || face.some((ring) => nearestOnRing(p, ring).distance <= NEAR);
}

/**
 * A new sheet whose selected points p become c + R(degrees)((p - c) * scale) + offset, with c the
 * selection centre. Affected: every point in object mode; in face mode the points on the face
 * (every point when the face is gone); in point mode the vertices and outline nodes at the selected
 * places, and crease ends, cut ends and the anchor at a selected point; otherwise the points at one
 * of the selection points. Throws the sheet check's message when the result is not a valid sheet.
 */
export function transformSelection2D(
  sheet: Sheet,
  selection: Selection,
  offset: Point = [0, 0],
  scale: Point = [1, 1],
  degrees = 0,
): Sheet {
  const c = selectionCenter(sheet, selection);
  const rad = (degrees * Math.PI) / 180;
  const cos = Math.cos(rad);
  const sin = Math.sin(rad);
  const map: PointMap = (p) => {
    const dx = (p[0] - c[0]) * scale[0];
    const dy = (p[1] - c[1]) * scale[1];
    return [c[0] + cos * dx - sin * dy + offset[0], c[1] + sin * dx + cos * dy + offset[1]];
  };

  let test: PointTest;
  if (selection.mode === "object") {
    test = () => true;
  } else if (selection.mode === "face") {
    const face = facePolygon(sheet, selection.face);
    test = face ? (p) => onFace(p, face) : () => true;
  } else {
    const pts = selectionPoints(sheet, selection);
    if (selection.mode === "point") {
      test = (p, place) =>
        place ? selection.points.some((s) => s.ring === place.ring && s.index === place.index) : nearAny(p, pts);
    } else {
      test = (p) => nearAny(p, pts);
    }
  }
  const out = mapSheetPoints(sheet, map, test);
  validateSheetGeometry(out);
  return out;
}

/** The rotation of a sheet (XYZ Euler degrees) as a quaternion. */
export function sheetQuaternion(sheet: Sheet): Quaternion {
  const [rx, ry, rz] = sheet.rotation;
  return new Quaternion().setFromEuler(new Euler(rx * DEG, ry * DEG, rz * DEG, "XYZ"));
}

/**
 * The frame of a selection at fold fraction `fold`: origin at the posed selection centre, axes those of
 * the flat sheet carried by the piece holding the centre (x along the sheet's x, y the paper's
 * normal, z along the sheet's y). No scale.
 */
export function selectionFrame(sheet: Sheet, selection: Selection, fold: number): Matrix4 {
  const c = selectionCenter(sheet, selection);
  let piece = new Matrix4();
  try {
    const panel = cachedFoldPose(sheet, fold).panels.find(
      (p) =>
        pointInPolygon(c, p.polygon) || (p.polygon[0]?.length > 0 && nearestOnRing(c, p.polygon[0]).distance <= NEAR),
    );
    if (panel) piece = panel.matrix.clone();
  } catch {
    // A sheet that cannot be decomposed is framed as lying flat.
  }
  const frame = new Matrix4().makeRotationFromQuaternion(sheetQuaternion(sheet)).multiply(piece);
  const origin = foldedPoint(sheet, c, fold);
  frame.setPosition(origin);
  return frame;
}

const rotationOf = (m: Matrix4): Quaternion => {
  const q = new Quaternion();
  m.decompose(new Vector3(), q, new Vector3());
  return q;
};

const finite3 = (v: readonly number[]): boolean =>
  Array.isArray(v) && v.length === 3 && v.every((x) => typeof x === "number" && Number.isFinite(x));

/** Moves the selection by an offset given in its frame, through crease angles alone; `actual` comes back in the frame. */
export function moveSelectionLocal(
  sheet: Sheet,
  selection: Selection,
  offset: readonly number[],
  fold: number,
): FoldFitResult {
  if (!finite3(offset)) throw new Error(BAD_OFFSET);
  const q = rotationOf(selectionFrame(sheet, selection, fold));
  const world = new Vector3(offset[0], offset[1], offset[2]).applyQuaternion(q);
  const result = movePoints3D(sheet, selectionPoints(sheet, selection), [world.x, world.y, world.z], fold);
  const back = new Vector3(...result.actual).applyQuaternion(q.clone().invert());
  return { ...result, actual: [back.x, back.y, back.z] };
}

/** Object mode adds the world offset to the sheet's position; other modes move through the fold linkage. */
export function moveSelection3D(sheet: Sheet, selection: Selection, offset: readonly number[], fold: number): Sheet {
  if (!finite3(offset)) throw new Error(BAD_OFFSET);
  if (selection.mode === "object") {
    const out = deepClone(sheet);
    out.position = [sheet.position[0] + offset[0], sheet.position[1] + offset[1], sheet.position[2] + offset[2]];
    return out;
  }
  return moveSelectionLocal(sheet, selection, offset, fold).sheet;
}

/** Euler angles (XYZ, degrees) of a quaternion. */
export function eulerDegrees(q: Quaternion): Vec3 {
  const e = new Euler().setFromQuaternion(q, "XYZ");
  return [e.x / DEG, e.y / DEG, e.z / DEG];
}

/**
 * Turns the selection by XYZ Euler degrees about `pivot` (default: the posed selection centre). Object
 * mode turns the whole sheet; other modes turn crease angles through the fold linkage.
 */
export function rotateSelection3D(
  sheet: Sheet,
  selection: Selection,
  degrees: readonly number[],
  fold: number,
  pivot?: Vector3,
): FoldFitResult {
  if (!finite3(degrees)) throw new Error(BAD_ROTATION_DEGREES);
  const c = pivot ?? foldedPoint(sheet, selectionCenter(sheet, selection), fold);
  const q = new Quaternion().setFromEuler(new Euler(degrees[0] * DEG, degrees[1] * DEG, degrees[2] * DEG, "XYZ"));
  if (selection.mode === "object") {
    const out = deepClone(sheet);
    out.rotation = eulerDegrees(q.clone().multiply(sheetQuaternion(sheet)));
    const p = new Vector3(...sheet.position).sub(c).applyQuaternion(q).add(c);
    out.position = [p.x, p.y, p.z];
    return { sheet: out, actual: [0, 0, 0], remaining: 0, limited: false };
  }
  return rotatePoints3D(sheet, selectionPoints(sheet, selection), q, c, fold);
}
