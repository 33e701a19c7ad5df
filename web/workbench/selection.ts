// Records of the editor selection shared by both views and the panels, with their tiny pure helpers.
import type { Point } from "../model/types";

import { emptySelection, type EdgeRef, type Selection, type VertexRef } from "../model/refs";

export { emptySelection };
export type {
  BoundaryEdgeRef,
  CreaseEdgeRef,
  EdgeRef,
  NetLineRef,
  Selection,
  SelectionMode,
  VertexRef,
} from "../model/refs";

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
