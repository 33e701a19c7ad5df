// Flat selection geometry shared by the views and the shell panels: the points of a selection, its centre, and point maps over a sheet.
import { cachedSheetFaces } from "../model/faces";
import { centroid, nearestOnRing, pointInPolygon } from "../model/geometry";
import { deepClone } from "../model/json";
import { flattenBezierPath } from "../model/path";
import type { Point, Polygon, Sheet } from "../model/types";
import { vertexRefs } from "../model/entities";
import { validateSheetGeometry } from "../model/validity";
import { hasOutlinePath, outlineEdgeEnds } from "../view3d/kernel/edges";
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
