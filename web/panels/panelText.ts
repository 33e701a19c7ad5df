// Texts and lookups of the shell property panels, kept apart from the components so they can be tested plainly.
import { deepClone } from "../model/json";
import type { Sheet } from "../model/types";
import { vertexRefs } from "../model/entities";
import { edgeLabel, resolveEdgeRef } from "../history/topology";
import type { EdgeSegment } from "../history/types";
import { sameRef, selectedCount, type Selection } from "../workbench/selection";

/** A position or count as two digits ("01"; three and more digits stay as they are). */
export function twoDigits(n: number): string {
  return String(n).padStart(2, "0");
}

/** The "当前选择" line for the selection. */
export function selectionLine(selection: Selection): string {
  const n = selectedCount(selection);
  switch (selection.mode) {
    case "point":
      return `已选 ${n} 个控制点`;
    case "edge":
      return `已选 ${n} 条边`;
    case "face":
      return selection.face === null || selection.face === undefined ? "未选择纸面" : `纸面 ${selection.face + 1}`;
    default:
      return `已选 ${n} 个对象`;
  }
}

/** True when a sheet row of the object manager counts as selected. */
export function rowSelected(selection: Selection, sheetId: string, currentId: string): boolean {
  if (selection.mode === "object" && selection.objects) return selection.objects.includes(sheetId);
  return sheetId === currentId;
}

/**
 * The first selected edge resolved on the sheet, or undefined when there is none or it does not
 * resolve. A sheet lacking its history is resolved on a copy, so the rendered project never changes.
 */
export function firstEdgeOf(sheet: Sheet, selection: Selection): EdgeSegment | undefined {
  const ref = selection.edges[0];
  if (!ref) return undefined;
  try {
    return resolveEdgeRef(sheet.cad && sheet.topology ? sheet : deepClone(sheet), ref);
  } catch {
    return undefined;
  }
}

/** "<sheet> / <edge label> / <length> mm" or ".../ 曲线" for a resolved edge. */
export function edgeLine(sheet: Sheet, edge: EdgeSegment): string {
  const measure = edge.curved ? "曲线" : `${Math.hypot(edge.b[0] - edge.a[0], edge.b[1] - edge.a[1]).toFixed(3)} mm`;
  return `${sheet.name} / ${edgeLabel(sheet, edge.id)} / ${measure}`;
}

/** The position of the single selected point in point mode, if it is found. */
export function singlePoint(sheet: Sheet, selection: Selection): [number, number] | undefined {
  if (selection.mode !== "point" || selection.points.length !== 1) return undefined;
  return vertexRefs(sheet).find((v) => sameRef(v.ref, selection.points[0]))?.point;
}
