// Geometric hit tests of the net in millimetres: the sheet under the pointer, nearest edges and vertices, holes, and what a box holds.
import type { EdgeEntry, VertexEntry } from "../model/entities";
import { nearestOnRing, pointInPolygon, pointSegmentDistance } from "../model/geometry";
import type { EdgeRef, SelectionMode, VertexRef } from "../model/refs";
import type { Point, Project, Sheet } from "../model/types";
import { netPositionOf } from "../solve/placement";
import type { HoleOverlay } from "../workbench/state";
import { boundsOf, edgesOf, verticesOf } from "./sheetCache";
import { pointInBox, segmentInBox } from "./sketch";

/** Screen pixels of every hit test. */
export const HIT_PX = 8;
/** Screen pixels within which a pen click closes the outline on its first node. */
export const CLOSE_PX = 10;
/** Screen travel that turns a sheet or line press into a drag. */
export const DRAG_PX = 4;
/** Pixels (times the scale, in mm) that turn a hole press into a drag. */
export const HOLE_DRAG_PX = 2;

/** A net point in the sheet's own coordinates. */
export function toSheet(sheet: Sheet, p: Point): Point {
  const o = netPositionOf(sheet);
  return [p[0] - o[0], p[1] - o[1]];
}

/** A sheet-local point in net coordinates. */
export function toNet(sheet: Sheet, p: Point): Point {
  const o = netPositionOf(sheet);
  return [p[0] + o[0], p[1] + o[1]];
}

/** A point local to sheet `from` carried into the coordinates of sheet `to` through the net. */
export function between(from: Sheet, to: Sheet, p: Point): Point {
  const a = netPositionOf(from);
  const b = netPositionOf(to);
  return [p[0] + a[0] - b[0], p[1] + a[1] - b[1]];
}

/** True when the sheet-local point lies within `grow` mm of the sheet's outline box. */
function nearBox(sheet: Sheet, p: Point, grow: number): boolean {
  const b = boundsOf(sheet);
  return p[0] >= b.x - grow && p[0] <= b.x + b.w + grow && p[1] >= b.y - grow && p[1] <= b.y + b.h + grow;
}

export interface Nearest<T> {
  entry: T;
  distance: number;
}

/** The piece of `boundaryEdgeList` nearest to a sheet-local point; the first of equals wins. */
export function nearestEdge(sheet: Sheet, p: Point): Nearest<EdgeEntry> | null {
  let best: Nearest<EdgeEntry> | null = null;
  for (const e of edgesOf(sheet)) {
    const d = pointSegmentDistance(p, e.a, e.b);
    if (!best || d < best.distance) best = { entry: e, distance: d };
  }
  return best;
}

/** The vertex of `vertexRefs` nearest to a sheet-local point; the first of equals wins. */
export function nearestVertex(sheet: Sheet, p: Point): Nearest<VertexEntry> | null {
  let best: Nearest<VertexEntry> | null = null;
  for (const v of verticesOf(sheet)) {
    const d = Math.hypot(p[0] - v.point[0], p[1] - v.point[1]);
    if (!best || d < best.distance) best = { entry: v, distance: d };
  }
  return best;
}

/** Distance to the nearest edge piece, Infinity for a sheet farther than `limit` from its box (it cannot be within `limit`). */
function edgeDistanceWithin(sheet: Sheet, p: Point, limit: number): number {
  if (!nearBox(sheet, p, limit)) return Infinity;
  return nearestEdge(sheet, p)?.distance ?? Infinity;
}

function vertexDistanceWithin(sheet: Sheet, p: Point, limit: number): number {
  if (!nearBox(sheet, p, limit)) return Infinity;
  return nearestVertex(sheet, p)?.distance ?? Infinity;
}

/**
 * The sheet under a net point. Candidates: the current sheet, then the others from the last to the
 * first. In edge or point mode the candidate nearest by edge (vertex) distance wins when within the
 * tolerance (the earlier on a tie); else the first whose polygon holds the point; else the nearest by
 * edge distance within the tolerance; else none.
 */
export function sheetAtPointer(
  project: Project,
  current: Sheet,
  mode: SelectionMode,
  p: Point,
  tolerance: number,
): Sheet | null {
  const candidates = [current, ...project.sheets.filter((s) => s !== current && s.id !== current.id).reverse()];
  const nearestBy = (distance: (s: Sheet, q: Point) => number): Sheet | null => {
    let best: Sheet | null = null;
    let bestD = Infinity;
    for (const s of candidates) {
      const d = distance(s, toSheet(s, p));
      if (d < bestD) {
        bestD = d;
        best = s;
      }
    }
    return bestD < tolerance ? best : null;
  };
  if (mode === "edge" || mode === "point") {
    const hit = nearestBy((s, q) =>
      mode === "edge" ? edgeDistanceWithin(s, q, tolerance) : vertexDistanceWithin(s, q, tolerance),
    );
    if (hit) return hit;
  }
  for (const s of candidates) {
    const q = toSheet(s, p);
    if (nearBox(s, q, 0) && pointInPolygon(q, s.polygon)) return s;
  }
  return nearestBy((s, q) => edgeDistanceWithin(s, q, tolerance));
}

/** True when the sheet-local point lies inside the sheet's polygon and farther than the tolerance from every edge piece. */
export function isInterior(sheet: Sheet, p: Point, tolerance: number): boolean {
  if (!pointInPolygon(p, sheet.polygon)) return false;
  return edgeDistanceWithin(sheet, p, tolerance) > tolerance;
}

/** The last overlay whose shape holds the point or whose outline passes within the tolerance. */
export function overlayAt(overlays: readonly HoleOverlay[], p: Point, tolerance: number): HoleOverlay | null {
  for (let i = overlays.length - 1; i >= 0; i--) {
    const o = overlays[i];
    const polygon = o.shape.polygon;
    if (polygon.length === 0) continue;
    if (pointInPolygon(p, polygon) || nearestOnRing(p, polygon[0]).distance < tolerance) return o;
  }
  return null;
}

/** The edge under a net point over every sheet, within the tolerance: its sheet and piece. */
export function hoverEdge(project: Project, p: Point, tolerance: number): { sheetId: string; id: string } | null {
  let best: { sheetId: string; id: string } | null = null;
  let bestD = Infinity;
  for (const s of project.sheets) {
    const q = toSheet(s, p);
    if (!nearBox(s, q, tolerance)) continue;
    const n = nearestEdge(s, q);
    if (n && n.distance < bestD) {
      bestD = n.distance;
      best = { sheetId: s.id, id: n.entry.ref.id ?? "" };
    }
  }
  return bestD < tolerance ? best : null;
}

/** What a box from `a` to `b` (points local to the current sheet) holds. */
export interface BoxContents {
  objects: string[];
  points: VertexRef[];
  edges: EdgeRef[];
}

/**
 * The sheets, vertices and edge pieces of a box on the net, its corners local to the current sheet.
 * Sheets: left to right every ring point inside; right to left an edge piece touching the box, or
 * the release point (b) inside the sheet. Points and edges are the current sheet's.
 */
export function boxContents(project: Project, current: Sheet, a: Point, b: Point): BoxContents {
  const leftToRight = b[0] >= a[0];
  const objects: string[] = [];
  for (const s of project.sheets) {
    const la = between(current, s, a);
    const lb = between(current, s, b);
    const hit = leftToRight
      ? s.polygon.every((ring) => ring.every((pt) => pointInBox(pt, la, lb)))
      : edgesOf(s).some((e) => segmentInBox(e.a, e.b, la, lb)) || pointInPolygon(lb, s.polygon);
    if (hit) objects.push(s.id);
  }
  const points = verticesOf(current)
    .filter((v) => pointInBox(v.point, a, b))
    .map((v) => v.ref);
  const edges = edgesOf(current)
    .filter((e) => segmentInBox(e.a, e.b, a, b))
    .map((e) => e.ref);
  return { objects, points, edges };
}
