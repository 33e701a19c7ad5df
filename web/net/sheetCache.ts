// Per-sheet derived drawing and hit-test data, cached by sheet object: commits replace changed sheets, so nothing is invalidated by hand.
import { creaseClipper } from "../model/creases";
import { boundaryEdgeList, vertexRefs, type EdgeEntry, type VertexEntry } from "../model/entities";
import type { Segment } from "../model/geometry";
import { polygonBounds } from "../model/geometry";
import type { Bounds, Sheet } from "../model/types";
import { cutPathData } from "../export/svgText";

interface Entry {
  edges?: EdgeEntry[];
  vertices?: VertexEntry[];
  creasePieces?: Map<string, Segment[]>;
  cutPath?: string;
  bounds?: Bounds;
}

const entries = new WeakMap<Sheet, Entry>();

function entryOf(sheet: Sheet): Entry {
  let e = entries.get(sheet);
  if (!e) {
    e = {};
    entries.set(sheet, e);
  }
  return e;
}

/** `boundaryEdgeList` of the sheet; the list is shared, callers must not change it. */
export function edgesOf(sheet: Sheet): EdgeEntry[] {
  const e = entryOf(sheet);
  return (e.edges ??= boundaryEdgeList(sheet));
}

/** `vertexRefs` of the sheet; shared. */
export function verticesOf(sheet: Sheet): VertexEntry[] {
  const e = entryOf(sheet);
  return (e.vertices ??= vertexRefs(sheet));
}

/** The clipped pieces of each crease, by crease id; shared. */
export function creasePiecesOf(sheet: Sheet): Map<string, Segment[]> {
  const e = entryOf(sheet);
  if (!e.creasePieces) {
    const m = new Map<string, Segment[]>();
    const clip = creaseClipper(sheet);
    for (const c of sheet.creases) if (!m.has(c.id)) m.set(c.id, clip(c));
    e.creasePieces = m;
  }
  return e.creasePieces;
}

/** `cutPathData` of the sheet. */
export function cutPathOf(sheet: Sheet): string {
  const e = entryOf(sheet);
  return (e.cutPath ??= cutPathData(sheet));
}

/** `polygonBounds` of the sheet (ring 0, sheet-local). */
export function boundsOf(sheet: Sheet): Bounds {
  const e = entryOf(sheet);
  return (e.bounds ??= polygonBounds(sheet.polygon));
}
