// End points of a sheet's outline edge as the selection reads them.
import type { Point, Sheet } from "../model/types";

/** True when ring 0 of the sheet is drawn from a pen path (its vertices are the path nodes). */
export const hasOutlinePath = (sheet: Sheet): boolean =>
  Array.isArray(sheet.outlinePath) && sheet.outlinePath.length > 0;

/** End points (copies) of edge `index` of ring `ring`: ring 0 of a pen outline counts path nodes. Empty when there is no such edge. */
export function outlineEdgeEnds(sheet: Sheet, ring: number, index: number): Point[] {
  const pts: Point[] | undefined =
    ring === 0 && hasOutlinePath(sheet) ? sheet.outlinePath!.map((n) => n.point) : sheet.polygon[ring];
  if (!pts || pts.length === 0 || !(index >= 0 && index < pts.length)) return [];
  const a = pts[index];
  const b = pts[(index + 1) % pts.length];
  return [
    [a[0], a[1]],
    [b[0], b[1]],
  ];
}
