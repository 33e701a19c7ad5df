// Turning a pick from either view into a selection change or a step of the assemble, crease or cut tool; sheet and mode choice; locating a parameter's driven edge.
import { assembleAttachments } from "../model/attachments";
import { boundaryEdgeList } from "../model/entities";
import { sheetFaces } from "../model/faces";
import { pointInPolygon, pointSegmentDistance } from "../model/geometry";
import { newId } from "../model/ids";
import type { Point, Sheet } from "../model/types";
import type { ParameterBinding } from "../solve/parameters";
import { addCrease } from "../history/lines";
import {
  emptySelection,
  sameRef,
  snapToGrid,
  type EdgeRef,
  type PickEvent,
  type Selection,
  type SelectionMode,
} from "./selection";
import type { WorkbenchContext, WorkbenchPatch } from "./state";
import { cutSheetFeature } from "../history/edits";

export const HOLE_SKETCH_OPEN = "请先确定或取消当前绘孔草图";
export const PICK_INSIDE_PAPER = "请选择纸面内部定位点";
export const PICK_SECOND_POINT = "选择另一个对象上的定位点";
export const TARGET_ALREADY_ATTACHED = "目标已有装配关系";
export const ATTACHMENT_LOOP_REFUSED = "装配不能形成循环依赖";
export const DRIVER_GONE = "驱动对象不存在，请重新绑定";
export const DRIVEN_EDGE_GONE = "当前结果中无法定位该驱动边，请检查后续切割或重新绑定";

/** What the picking functions use of App's context. */
export type PickContext = Pick<
  WorkbenchContext,
  | "state"
  | "currentSheet"
  | "holeEditOpen"
  | "update"
  | "commitProject"
  | "updateSheet"
  | "replaceSheetWithPieces"
  | "notify"
  | "handles"
>;

/** The edge of the sheet nearest to the point among its outline, hole and crease pieces; the first of equals wins. */
function nearestEdge(sheet: Sheet, point: Point): EdgeRef | undefined {
  let best: EdgeRef | undefined;
  let bestDistance = Infinity;
  for (const entry of boundaryEdgeList(sheet)) {
    const d = pointSegmentDistance(point, entry.a, entry.b);
    if (d < bestDistance) {
      bestDistance = d;
      best = entry.ref;
    }
  }
  return best;
}

function toggled<T>(list: readonly T[], item: T, same: (a: T, b: T) => boolean): T[] {
  return list.some((x) => same(x, item)) ? list.filter((x) => !same(x, item)) : [...list, item];
}

/**
 * The views' `onPick`. The first step that applies wins: the spatial and then the placement
 * panel's pick hooks; the parameter panel's edge pick (the nearest edge is added to an edge-less
 * event); then `lastExtrusion` is forgotten, an unknown sheet ends the pick, a hit on another sheet
 * makes it current (clearing the selected crease and the draft), the point is snapped, and the
 * assemble, crease or cut tool takes its step; every other tool updates the selection (Shift
 * toggles, an edge forces edge mode, face mode takes the face, an empty click clears).
 */
export function pickEntity(ctx: PickContext, event: PickEvent): void {
  const { state, handles } = ctx;
  if (handles.spatial?.pick(event)) return;
  if (handles.placement?.pick(event)) return;

  const project = state.project;
  const sheet = project.sheets.find((s) => s.id === event.id);
  let pick = event;
  if (sheet && !pick.edge && handles.parameter?.isPicking()) {
    const edge = nearestEdge(sheet, pick.point);
    if (edge) pick = { ...pick, edge };
  }
  if (sheet && pick.edge && handles.parameter?.isPicking() && handles.parameter.pickEdge(sheet.id, pick.edge)) return;

  const patch: WorkbenchPatch = { lastExtrusion: null };
  if (!sheet) {
    ctx.update(patch);
    return;
  }
  const previousCurrent = ctx.currentSheet;
  const changed = sheet.id !== previousCurrent.id;
  let draft = state.draft;
  if (changed) {
    patch.currentSheetId = sheet.id;
    patch.selectedCrease = null;
    patch.draft = draft = [];
  }
  // Changes of this pick go out before any commit, so the commit re-maps onto the new current sheet.
  ctx.update(patch);
  const point = snapToGrid(pick.point, state.snap, state.snapStep);

  if (state.tool === "assemble") {
    assembleStep(ctx, sheet, point, pick.point);
    return;
  }
  if (state.tool === "crease") {
    creaseStep(ctx, sheet, draft, point);
    return;
  }
  if (state.tool === "cut") {
    cutStep(ctx, changed ? [point] : [...draft, point]);
    return;
  }
  ctx.update(selectionAfterPick(state.selection, previousCurrent.id, sheet, changed, pick));
}

function assembleStep(ctx: PickContext, sheet: Sheet, snapped: Point, raw: Point): void {
  // The target keeps the point as picked, so that point must lie on the paper too.
  const source = ctx.state.assemblySource;
  const rawCounts = source !== null && source.id !== sheet.id;
  if (!pointInPolygon(snapped, sheet.polygon) || (rawCounts && !pointInPolygon(raw, sheet.polygon))) {
    ctx.notify(PICK_INSIDE_PAPER);
    return;
  }
  if (source === null) {
    ctx.update({ assemblySource: { id: sheet.id, point: snapped } });
    ctx.notify(PICK_SECOND_POINT);
    return;
  }
  if (source.id === sheet.id) return;
  const kind = ctx.state.assemblyKind;
  ctx.commitProject((project) => {
    if (project.attachments.some((a) => a.b === sheet.id)) throw new Error(TARGET_ALREADY_ATTACHED);
    project.attachments.push({
      id: newId(),
      kind,
      a: source.id,
      b: sheet.id,
      pointA: [source.point[0], source.point[1]],
      pointB: [raw[0], raw[1]],
      offset: [0, 1, 0],
    });
    if (assembleAttachments(project).warnings.some((w) => w.includes("循环"))) throw new Error(ATTACHMENT_LOOP_REFUSED);
  });
  ctx.update({ assemblySource: null });
}

function creaseStep(ctx: PickContext, sheet: Sheet, draft: readonly Point[], point: Point): void {
  if (draft.length === 0) {
    ctx.update({ draft: [point] });
    return;
  }
  const start = draft[0];
  let made = "";
  const ok = ctx.updateSheet((copy) => {
    made = addCrease(copy, start, point).id;
  }, sheet.id);
  if (!ok) return;
  ctx.update({
    selectedCrease: made,
    selection: { ...emptySelection("edge"), edges: [{ kind: "crease", id: made }] },
    tool: "fold",
    draft: [],
  });
}

function cutStep(ctx: PickContext, draft: Point[]): void {
  if (ctx.state.cutMode !== "line" || draft.length !== 2) {
    ctx.update({ draft });
    return;
  }
  const ok = ctx.replaceSheetWithPieces((copy) => cutSheetFeature(copy, draft));
  ctx.update(ok ? { draft: [], selection: emptySelection("edge") } : { draft });
}

/** The selected crease and selection after a pick by a tool that selects. */
export function selectionAfterPick(
  old: Selection,
  oldCurrentId: string,
  sheet: Sheet,
  changed: boolean,
  pick: PickEvent,
): { selectedCrease: string | null; selection: Selection } {
  const selectedCrease = pick.edge?.kind === "crease" ? pick.edge.id : null;
  const base: Selection = changed ? emptySelection(old.mode) : structuredClone(old);
  let next = base;
  if (base.mode === "object") {
    // Object mode spans sheets: Shift edits the list held before this pick.
    const before = old.objects ?? [oldCurrentId];
    next.objects = pick.shift ? toggled(before, sheet.id, (a, b) => a === b) : [sheet.id];
  } else if (pick.vertex && base.mode === "point") {
    next.points = pick.shift ? toggled(base.points, pick.vertex, sameRef) : [pick.vertex];
  } else if (pick.edge) {
    if (base.mode !== "edge") next = emptySelection("edge");
    next.edges = pick.shift ? toggled(next.edges, pick.edge, sameRef) : [pick.edge];
  } else if (base.mode === "face") {
    next.face = pick.face ?? 0;
    const faceId = pick.faceId ?? sheetFaces(sheet)[next.face]?.id;
    if (faceId === undefined) delete next.faceId;
    else next.faceId = faceId;
  } else if (base.mode === "point") {
    next.points = [];
  } else {
    next.edges = [];
  }
  return { selectedCrease, selection: next };
}

/** Makes the sheet current with an empty selection of the current mode; refused while a hole sketch is open. */
export function selectSheet(
  ctx: Pick<PickContext, "state" | "holeEditOpen" | "update" | "notify">,
  sheetId: string,
): void {
  if (ctx.holeEditOpen) {
    ctx.notify(HOLE_SKETCH_OPEN);
    return;
  }
  ctx.update({
    lastExtrusion: null,
    currentSheetId: sheetId,
    selection: emptySelection(ctx.state.selection.mode),
    selectedCrease: null,
    draft: [],
  });
}

/** Switches the selection mode with an empty selection; the selected crease survives only a switch to "edge". */
export function chooseMode(ctx: Pick<PickContext, "holeEditOpen" | "update" | "notify">, mode: SelectionMode): void {
  if (ctx.holeEditOpen) {
    ctx.notify(HOLE_SKETCH_OPEN);
    return;
  }
  const patch: WorkbenchPatch = { lastExtrusion: null, selection: emptySelection(mode), draft: [] };
  if (mode !== "edge") patch.selectedCrease = null;
  ctx.update(patch);
}

/**
 * The parameter panel's `onLocate`: makes the binding's sheet current with the tool "move" and
 * selects its driven edge (an extrusion's ":side0" edge, the edge with the binding's "edgeId", else
 * the first edge laid down by its hole or feature), or the crease its "edgeId" names.
 */
export function locateBinding(
  ctx: Pick<PickContext, "state" | "holeEditOpen" | "update" | "notify">,
  binding: ParameterBinding,
): void {
  if (ctx.holeEditOpen) {
    ctx.notify(HOLE_SKETCH_OPEN);
    return;
  }
  const sheet = ctx.state.project.sheets.find((s) => s.id === binding.sheetId);
  if (!sheet) {
    ctx.notify(DRIVER_GONE);
    return;
  }
  const edges = sheet.topology?.edges ?? [];
  const owner = binding.holeId ?? binding.featureId;
  const edge =
    binding.extrusionId !== undefined
      ? edges.find((e) => e.id === `${binding.extrusionId}:side0`)
      : binding.edgeId !== undefined
        ? edges.find((e) => e.id === binding.edgeId)
        : owner !== undefined
          ? edges.find((e) => e.featureId === owner)
          : undefined;
  if (edge) {
    ctx.update({
      currentSheetId: sheet.id,
      tool: "move",
      holeTarget: null,
      selectedCrease: null,
      selection: {
        ...emptySelection("edge"),
        edges: [{ kind: "boundary", ring: edge.ring, index: edge.index, id: edge.id }],
      },
    });
    return;
  }
  if (binding.edgeId !== undefined && sheet.creases.some((c) => c.id === binding.edgeId)) {
    ctx.update({
      currentSheetId: sheet.id,
      tool: "move",
      selection: { ...emptySelection("edge"), edges: [{ kind: "crease", id: binding.edgeId }] },
    });
    return;
  }
  ctx.notify(DRIVEN_EDGE_GONE);
}
