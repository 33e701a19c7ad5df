// Records of the editor selection shared by both views and the panels, with their tiny pure helpers.
import type { Point } from "../model/types";

export type SelectionMode = "object" | "point" | "edge" | "face";

/** Vertex `index` of ring `ring` (ring 0 of a sheet with a pen outline: path node `index`); `id` is the topology vertex id when there is one. */
export interface VertexRef {
  ring: number;
  index: number;
  id?: string;
}

/** An outline or hole edge (ring 0 of a pen outline: path segment `index`); `id` is the topology edge id when there is one. */
export interface BoundaryEdgeRef {
  kind: "boundary";
  ring: number;
  index: number;
  id?: string;
}

/** The crease with that id. */
export interface CreaseEdgeRef {
  kind: "crease";
  id: string;
}

export type EdgeRef = BoundaryEdgeRef | CreaseEdgeRef;

/** The one selection of the workbench. `face` indexes `sheetFaces` of the current sheet. */
export interface Selection {
  mode: SelectionMode;
  points: VertexRef[];
  edges: EdgeRef[];
  face: number | null;
  faceId?: string;
  /** Selected sheets in object mode; absent means the current sheet alone. */
  objects?: string[];
}

/** A single pick from either view; at most one of vertex, edge and face is set. */
export interface PickEvent {
  /** Id of the sheet that was hit. */
  id: string;
  /** Hit point in the sheet's own flat coordinates (mm). */
  point: Point;
  vertex?: VertexRef;
  edge?: EdgeRef;
  /** Screen distance in pixels from the pointer to the vertex or edge. */
  d?: number;
  face?: number;
  faceId?: string;
  shift: boolean;
}

/** A selection of `mode` (default "object") with nothing in it; carries neither `faceId` nor `objects`. */
export function emptySelection(mode: SelectionMode = "object"): Selection {
  return { mode, points: [], edges: [], face: null };
}

/**
 * True when both references carry an id and the ids are equal; when either lacks an id,
 * true when kind, ring and index are all equal. Two refs with different ids are never the same,
 * so crease refs (which have no ring or index) only match by id.
 */
export function sameRef(a: VertexRef | EdgeRef, b: VertexRef | EdgeRef): boolean {
  if (a.id !== undefined && b.id !== undefined) return a.id === b.id;
  const ka = "kind" in a ? a.kind : undefined;
  const kb = "kind" in b ? b.kind : undefined;
  const ra = "ring" in a ? a.ring : undefined;
  const rb = "ring" in b ? b.ring : undefined;
  const ia = "index" in a ? a.index : undefined;
  const ib = "index" in b ? b.index : undefined;
  return ka === kb && ra === rb && ia === ib;
}

/** Elements selected: points, edges, 1 for a selected face, or the listed objects (the current sheet alone when none are listed). */
export function selectedCount(selection: Selection): number {
  switch (selection.mode) {
    case "point":
      return selection.points.length;
    case "edge":
      return selection.edges.length;
    case "face":
      return selection.face === null || selection.face === undefined ? 0 : 1;
    default:
      return selection.objects ? selection.objects.length : 1;
  }
}

/** The point with each coordinate rounded to the nearest multiple of `step` when `snap` is on; else the same values. A new pair. */
export function snapToGrid(point: Point, snap: boolean, step: number): Point {
  if (!snap || !(step > 0)) return [point[0], point[1]];
  return [Math.round(point[0] / step) * step, Math.round(point[1] / step) * step];
}
