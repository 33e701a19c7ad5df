// References to parts of a sheet shared by the selection, the history, the solvers and both views.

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

/** A crease or cut line picked in the net (line-edit mode, deletion). */
export interface NetLineRef {
  sheetId: string;
  kind: "crease" | "cut";
  id: string;
}

/** A selection of `mode` (default "object") with nothing in it; carries neither `faceId` nor `objects`. */
export function emptySelection(mode: SelectionMode = "object"): Selection {
  return { mode, points: [], edges: [], face: null };
}
