// App's answers to the net's gestures: picking, box selection (shared with the 3D view) and sheet drags.
import { cachedSheetFaces } from "../model/faces";
import { nearestOnRing, pointInPolygon } from "../model/geometry";
import { deepClone } from "../model/json";
import type { EdgeRef, Selection, VertexRef } from "../model/refs";
import type { Point } from "../model/types";
import { netPositionOf } from "../solve/placement";
import { pickEntity, type PickContext } from "../workbench/picking";
import { sameRef } from "../workbench/selection";
import { currentSheetOf, type WorkbenchContext } from "../workbench/state";
import { nearestEdge, nearestVertex } from "./hitTest";

const NO_EDGE_TOOLS = new Set(["crease", "hole", "cut", "assemble"]);

/**
 * The net's onPick: a vertex within the tolerance in point mode; else an edge piece (outside point
 * and object mode unless the tool places creases, holes, cuts or attachments, and always for the
 * fold and extend tools); else the face under the point when it lies on the sheet or near its outline.
 */
export function pickInNet(ctx: PickContext, sheetId: string, k: Point, shift: boolean, tolerance: number): void {
  const sheet = ctx.state.project.sheets.find((s) => s.id === sheetId);
  if (!sheet) return;
  const mode = ctx.state.selection.mode;
  const tool = ctx.state.tool;
  if (mode === "point") {
    const v = nearestVertex(sheet, k);
    if (v && v.distance < tolerance) {
      pickEntity(ctx, { id: sheetId, point: [v.entry.point[0], v.entry.point[1]], vertex: v.entry.ref, shift });
      return;
    }
  }
  if ((mode !== "point" && mode !== "object" && !NO_EDGE_TOOLS.has(tool)) || tool === "fold" || tool === "extend") {
    const e = nearestEdge(sheet, k);
    if (e && e.distance < tolerance) {
      pickEntity(ctx, { id: sheetId, point: k, edge: e.entry.ref, shift });
      return;
    }
  }
  const near = sheet.polygon.length > 0 && nearestOnRing(k, sheet.polygon[0]).distance < tolerance;
  if (pointInPolygon(k, sheet.polygon) || near) {
    const face = cachedSheetFaces(sheet).findIndex((f) => pointInPolygon(k, f.polygon));
    pickEntity(ctx, { id: sheetId, point: k, face: face < 0 ? 0 : face, shift });
  }
}

function unique<T extends VertexRef | EdgeRef>(list: readonly T[]): T[] {
  const out: T[] = [];
  for (const r of list) if (!out.some((x) => sameRef(x, r))) out.push(r);
  return out;
}

/**
 * The box selection of both views: nothing during a hole edit or while a panel picks; clears the
 * selected crease; in object mode selects the boxed sheets (Shift adds them, the first becomes
 * current); in the other modes, on the current sheet only, selects the boxed points (point mode) or
 * edges (edge mode), Shift adding them.
 */
export function boxSelect(
  ctx: Pick<WorkbenchContext, "state" | "update" | "handles">,
  sheetId: string,
  box: { objects: string[]; points: VertexRef[]; edges: EdgeRef[] },
  shift: boolean,
): void {
  const { state, handles } = ctx;
  if (state.holeTarget) return;
  if (handles.parameter?.isPicking() || handles.placement?.isPicking() || handles.spatial?.isPicking()) return;
  const points = unique(box.points);
  const edges = unique(box.edges);
  const sel = state.selection;
  const current = currentSheetOf(state);
  if (sel.mode === "object") {
    const list = shift ? [...(sel.objects ?? [current.id])] : [];
    for (const id of box.objects) if (!list.includes(id)) list.push(id);
    const next: Selection = { mode: "object", points: [], edges: [], face: null, objects: list };
    ctx.update(
      list.length > 0
        ? { selectedCrease: null, selection: next, currentSheetId: list[0] }
        : { selectedCrease: null, selection: next },
    );
    return;
  }
  ctx.update({ selectedCrease: null });
  if (sheetId !== current.id) return;
  const merge = <T extends VertexRef | EdgeRef>(old: readonly T[], boxed: T[]): T[] =>
    shift ? unique([...old, ...boxed]) : boxed;
  ctx.update({
    selection: {
      ...sel,
      points: sel.mode === "point" ? merge(sel.points, points) : [],
      edges: sel.mode === "edge" ? merge(sel.edges, edges) : [],
    },
  });
}

/**
 * The net's sheet drag: moves (or with `copy` duplicates) the selected objects when the dragged sheet
 * is among them, else that sheet alone, by the offset in the net and the same offset in 3D x and z.
 */
export function dragSheets(
  ctx: Pick<WorkbenchContext, "state" | "latestProject" | "commitSheets">,
  sheetId: string,
  d: Point,
  copy: boolean,
): boolean {
  const sel = ctx.state.selection;
  const sheets = ctx.latestProject.current.sheets;
  const current = currentSheetOf({ project: ctx.latestProject.current, currentSheetId: ctx.state.currentSheetId });
  const selected = sel.mode === "object" ? (sel.objects ?? [current.id]) : [current.id];
  const ids = sel.mode === "object" && selected.includes(sheetId) ? selected : [sheetId];
  const moved = sheets
    .filter((s) => ids.includes(s.id))
    .map((s) => {
      const copyOf = deepClone(s);
      const n = netPositionOf(s);
      copyOf.netPosition = [n[0] + d[0], n[1] + d[1]];
      copyOf.position = [s.position[0] + d[0], s.position[1], s.position[2] + d[1]];
      return copyOf;
    });
  if (moved.length === 0) return false;
  return ctx.commitSheets(moved, copy);
}
