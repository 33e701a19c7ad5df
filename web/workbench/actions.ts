// The workbench's actions built from App's context: the action table, tool changes, keyboard shortcuts, sheet operations and the panels' edits.
import { resolveGroupMember, groupSelection, memberSelection, vertexRefs } from "../model/entities";
import { messageOf } from "../model/errors";
import { cachedSheetFaces } from "../model/faces";
import { deepClone } from "../model/json";
import { defaultSheet } from "../model/factories";
import type { AttachmentKind, CreaseDirection, GroupMember, Point, Sheet } from "../model/types";
import { basicShapeSheet } from "../history/shapes";
import { addCrease } from "../history/lines";
import { resolveEdgeRef } from "../history/topology";
import { openProjectAction, saveProjectAction } from "./projectActions";
import { chooseMode, pickEntity, selectSheet } from "./picking";
import { handleKey, type KeyEventLike, type KeyHandlers, type KeyOutcome } from "./keys";
import { emptySelection, sameRef, type Selection, type SelectionMode } from "./selection";
import { transformSelection2D } from "./selectionGeometry";
import {
  besideSheet,
  creaseLineFromSelection,
  duplicateSources,
  numberedSheetName,
  offsetCopies,
  removeSheets,
  resizeSheet,
  setFixedVertexOn,
  swapCreaseSide as swapSide,
} from "./sheetOps";
import { CREASE_LOCKED, type CutMode, type NetLineRef, type WorkbenchContext } from "./state";
import { isDrawingTool, isShapeTool, type ToolId } from "./tools";
import { cutSheetFeature, deleteSheetLines } from "../history/edits";

export const HOLE_EDIT_TOOLS_ONLY = "孔位编辑中只能绘图或选择孔，请先应用或取消";
export const PICK_FACE_FIRST = "先选择一个纸面，再选择图形绘孔";
export const SKETCH_OPEN = "请先确定或取消当前绘孔草图";
export const HOLE_EDIT_OPEN = "请先应用或取消孔位编辑";
export const REMOVE_PARTS_REFUSED = "组件删除会破坏纸面；请用切割或开孔改变轮廓";
export const PICK_STRAIGHT_EDGE = "请先选中一条直边";
export const EDGE_SOURCE_LOST = "该边来源已失效，请解除引用并重新选边";
export const CURVED_EDGE = "曲线请使用孔直径或宽高参数";
export const NO_VALID_MEMBERS = "没有有效成员可供编辑";
export const ONE_SHEET_ONLY = "请先筛选一个编辑对象";
export const MIXED_MEMBERS = "请按类型筛选点或边；多个面请从成员列表选择当前面";

// Still exported here, as before the helper moved to the model.
export { messageOf };

/** The text form of a thrown value: "Error: " and the message for errors. */
export function errorText(err: unknown): string {
  return err instanceof Error ? `Error: ${err.message}` : String(err);
}

/** Stand-ins for the project-file actions behind save and open, for tests; App passes none. */
export interface ActionPeers {
  saveProject?: (ctx: WorkbenchContext) => Promise<unknown>;
  openProject?: (ctx: WorkbenchContext) => Promise<unknown>;
}

/** The actions the keyboard handler calls, by name. Rebuilt on every render. */
export interface ActionTable {
  save(): Promise<void>;
  open(): Promise<void>;
  undo(): void;
  redo(): void;
  switchTool(tool: ToolId): void;
  chooseMode(mode: SelectionMode): void;
  remove(): void;
  duplicate(): void;
  defineEdgeDimension(): void;
}

/** Everything the shell's buttons, panels and keys call. */
export interface WorkbenchActions extends ActionTable {
  addSheet(sheet: Sheet): boolean;
  addPlane(): void;
  createShapeBySize(): void;
  creaseFromSelection(): void;
  deleteLinesFromProject(lines: NetLineRef[]): boolean;
  /** Escape: clears sketches, drafts, pickings, menus and dialogs. */
  escape(): void;
  openGuide(): void;
  fitActiveView(): void;
  toggleSnap(): void;
  /** The window's key listener. */
  onKey(event: KeyEventLike): KeyOutcome;
  moveControlPoint(axis: 0 | 1, value: number): void;
  resizeSheetToSize(axis: 0 | 1, value: number): void;
  setFixedVertex(): void;
  swapCreaseSide(): void;
  deleteAttachment(id: string): void;
  setCreaseDirection(direction: CreaseDirection): void;
  /** "装配定位": forgets the source and picks the assembly tool. */
  startAssembly(): void;
  /** A click in the crease list. */
  selectCrease(id: string): void;
  /** An object-manager row. */
  clickSheetRow(id: string, shift: boolean): void;
  renameSheet(name: string): void;
  setSheetThickness(value: number): void;
  setSheetColor(color: string): void;
  setSheetPosition(axis: 0 | 1 | 2, value: number): void;
  setSheetRotation(axis: 0 | 1 | 2, value: number): void;
  setCutMode(mode: CutMode): void;
  finishPolylineCut(): void;
  /** "闭合为纸面": closes the outline drawn in the active view. */
  finishDrawing(): void;
  setAssemblyKind(kind: AttachmentKind): void;
  focusGroupMember(member: GroupMember): void;
  activateGroupMembers(members: GroupMember[]): void;
}

const creaseSelection = (id: string): Selection => ({ ...emptySelection("edge"), edges: [{ kind: "crease", id }] });

/**
 * Builds the actions from the rendered context. Reads `latestProject` for what a commit builds on;
 * every action shows a thrown error's message instead of letting it escape.
 */
export function buildActions(ctx: WorkbenchContext, peers: ActionPeers = {}): WorkbenchActions {
  const { state, handles } = ctx;
  const notify = ctx.notify;
  const saveProject = peers.saveProject ?? saveProjectAction;
  const openProject = peers.openProject ?? openProjectAction;

  const guard =
    <A extends unknown[], R>(fn: (...args: A) => R, fallback: R) =>
    (...args: A): R => {
      try {
        return fn(...args);
      } catch (err) {
        notify(messageOf(err));
        return fallback;
      }
    };

  /** The current sheet as last committed. */
  const latestCurrent = (): Sheet => {
    const sheets = ctx.latestProject.current.sheets;
    return sheets.find((s) => s.id === state.currentSheetId) ?? sheets[0];
  };

  const switchTool = (tool: ToolId): void => {
    if (ctx.holeEditOpen && !state.holeDraft) {
      if (isDrawingTool(tool) || tool === "select" || tool === "move") ctx.update({ tool });
      else notify(HOLE_EDIT_TOOLS_ONLY);
      return;
    }
    let next: ToolId = tool;
    if (tool === "hole") {
      if (state.selection.mode !== "face" || state.selection.face === null) {
        chooseMode(ctx, "face");
        notify(PICK_FACE_FIRST);
        return;
      }
      next = "circle";
    }
    if (state.holeDraft) {
      notify(SKETCH_OPEN);
      return;
    }
    handles.scene?.cancel();
    const sel = state.selection;
    let holeTarget = null;
    // The session is opened by the hole-edit subsystem; without it a target would lock every edit.
    if (isDrawingTool(next) && sel.mode === "face" && sel.face !== null && handles.holeSession) {
      const face = cachedSheetFaces(ctx.currentSheet)[sel.face];
      if (face) holeTarget = { sheetId: ctx.currentSheet.id, faceId: face.id };
    }
    ctx.update({
      tool: next,
      holeTarget,
      draft: [],
      drawingCount: 0,
      ...(next === "extend" ? { selection: { ...sel, mode: "edge" as const } } : {}),
    });
  };

  const deleteLinesFromProject = (lines: NetLineRef[]): boolean => {
    if (ctx.holeEditOpen) {
      notify(HOLE_EDIT_OPEN);
      return false;
    }
    const ok = ctx.commitProject((p) => {
      p.sheets = p.sheets.map((s) => (lines.some((l) => l.sheetId === s.id) ? deleteSheetLines(s, lines) : s));
    });
    if (ok) {
      ctx.update({ selectedCrease: null, selection: emptySelection("edge") });
      notify(`已删除 ${lines.length} 条线，可撤销`);
    }
    return ok;
  };

  const remove = (): void => {
    if (state.activeView === "net" && handles.net?.deleteLines()) return;
    const sel = state.selection;
    if (state.selectedCrease) {
      deleteLinesFromProject([{ sheetId: ctx.currentSheet.id, kind: "crease", id: state.selectedCrease }]);
      return;
    }
    if (sel.mode !== "object" && (sel.points.length > 0 || sel.edges.length > 0 || sel.face !== null)) {
      notify(REMOVE_PARTS_REFUSED);
      return;
    }
    const ids = sel.mode === "object" && sel.objects ? sel.objects : [latestCurrent().id];
    ctx.commitProject((p) => removeSheets(p, ids));
  };

  const addSheet = (sheet: Sheet): boolean => {
    const named = deepClone(sheet);
    named.name = numberedSheetName(sheet.name, ctx.latestProject.current.sheets.length + 1);
    const ok = ctx.commitProject((p) => {
      p.sheets.push(named);
    });
    if (ok) {
      ctx.update({
        currentSheetId: named.id,
        selection: emptySelection("edge"),
        selectedCrease: null,
        tool: "move",
        drawingCount: 0,
      });
      ctx.fitSoon(100);
    }
    return ok;
  };

  const placedBeside = (sheet: Sheet): Sheet => {
    sheet.position = besideSheet(latestCurrent());
    return sheet;
  };

  const defineEdgeDimension = (): void => {
    try {
      if (ctx.holeEditOpen) throw new Error(HOLE_EDIT_OPEN);
      const first = state.selection.edges[0];
      if (!first) throw new Error(PICK_STRAIGHT_EDGE);
      // Resolving computes a missing history in place; keep that off the rendered project.
      const sheet = deepClone(ctx.currentSheet);
      const edge = resolveEdgeRef(sheet, first);
      ctx.update({ tool: "move" });
      if (edge.id.includes(":unresolved:")) throw new Error(EDGE_SOURCE_LOST);
      if (edge.curved) throw new Error(CURVED_EDGE);
      const features = sheet.cad?.features ?? [];
      const stage = features.length > 0 ? features[features.length - 1].id : "base";
      handles.parameter?.define({ sheetId: sheet.id, edgeId: edge.id, stage });
    } catch (err) {
      notify(errorText(err));
    }
  };

  const creaseFromSelection = (): void => {
    let made: string | null = null;
    const sel = state.selection;
    const ok = ctx.updateSheet((sheet) => {
      const [a, b] = creaseLineFromSelection(sheet, sel, state.creaseOffset, state.creaseOrientation);
      made = addCrease(sheet, a, b).id;
    });
    if (ok && made) ctx.update({ selectedCrease: made, selection: creaseSelection(made), tool: "fold", draft: [] });
  };

  const escape = (): void => {
    handles.parameter?.cancel();
    handles.placement?.cancel();
    handles.spatial?.cancel();
    ctx.update({
      holeDraft: null,
      contextMenu: null,
      lastExtrusion: null,
      draft: [],
      assemblySource: null,
      exportOpen: false,
      helpOpen: false,
    });
  };

  const activateGroupMembers = (members: GroupMember[]): void => {
    const project = state.project;
    const live = members.filter((m) => resolveGroupMember(project, m) !== null);
    if (live.length === 0) throw new Error(NO_VALID_MEMBERS);
    const sheetId = live[0].sheetId;
    if (live.some((m) => m.sheetId !== sheetId)) throw new Error(ONE_SHEET_ONLY);
    ctx.update({ currentSheetId: sheetId });
    if (live.every((m) => m.kind === "cut")) {
      ctx.update({ activeView: "net" });
      ctx.setView({ showNet: true });
      handles.net?.selectLines(live.map((m) => ({ sheetId, kind: "cut" as const, id: m.id })));
      return;
    }
    const sel = groupSelection(project, live);
    const single = live.length === 1 && live[0].kind === "crease" ? live[0].id : null;
    if (!sel) throw new Error(MIXED_MEMBERS);
    ctx.update({ selection: sel, selectedCrease: single });
  };

  const actions: WorkbenchActions = {
    async save() {
      await saveProject(ctx);
    },
    async open() {
      await openProject(ctx);
    },

    undo: guard(() => ctx.undo(), undefined),
    redo: guard(() => ctx.redo(), undefined),
    switchTool: guard(switchTool, undefined),
    chooseMode: guard((mode: SelectionMode) => chooseMode(ctx, mode), undefined),
    remove: guard(remove, undefined),

    duplicate: guard(() => {
      const current = latestCurrent();
      const sources = duplicateSources(ctx.latestProject.current, current, state.selection);
      ctx.commitSheets(offsetCopies(sources, current), true);
    }, undefined),

    defineEdgeDimension,
    addSheet: guard(addSheet, false),
    addPlane: guard(() => {
      addSheet(placedBeside(defaultSheet()));
    }, undefined),

    createShapeBySize: guard(() => {
      const tool = state.tool;
      if (!isShapeTool(tool)) return;
      const w = state.shapeWidth;
      const h = tool === "circle" ? w : state.shapeHeight;
      addSheet(placedBeside(basicShapeSheet(tool === "circle" ? "ellipse" : tool, [0, 0], [w, h], state.radius)));
    }, undefined),

    creaseFromSelection: guard(creaseFromSelection, undefined),
    deleteLinesFromProject: guard(deleteLinesFromProject, false),
    escape: guard(escape, undefined),
    openGuide: () => ctx.update({ helpOpen: true }),
    fitActiveView: guard(() => (state.activeView === "net" ? handles.net?.fit() : handles.scene?.fit()), undefined),
    toggleSnap: () => ctx.update((s) => ({ snap: !s.snap })),

    onKey(event: KeyEventLike): KeyOutcome {
      return handleKey(event, keyHandlers(actions, ctx));
    },

    moveControlPoint: guard((axis: 0 | 1, value: number) => {
      const sel = state.selection;
      if (sel.mode !== "point" || sel.points.length !== 1) return;
      const p = vertexRefs(ctx.currentSheet).find((v) => sameRef(v.ref, sel.points[0]))?.point;
      if (!p) return;
      const offset: Point = axis === 0 ? [value - p[0], 0] : [0, value - p[1]];
      ctx.updateSheet((sheet) => {
        Object.assign(sheet, transformSelection2D(sheet, sel, offset));
      });
    }, undefined),

    resizeSheetToSize: guard((axis: 0 | 1, value: number) => {
      ctx.replaceSheet(resizeSheet(latestCurrent(), axis, value));
    }, undefined),

    setFixedVertex: guard(() => {
      const id = state.selection.points[0]?.id;
      const sheetId = ctx.currentSheet.id;
      ctx.commitProject((p) => {
        const sheet = p.sheets.find((s) => s.id === sheetId);
        if (sheet) setFixedVertexOn(sheet, id);
      });
    }, undefined),

    swapCreaseSide: guard(() => {
      const id = state.selectedCrease;
      if (id) ctx.updateSheet((sheet) => swapSide(sheet, id));
    }, undefined),

    deleteAttachment: guard((id: string) => {
      ctx.commitProject((p) => {
        p.attachments = p.attachments.filter((a) => a.id !== id);
      });
    }, undefined),

    setCreaseDirection: guard((direction: CreaseDirection) => {
      const id = state.selectedCrease;
      if (!id) return;
      // Flipping the direction turns a locked crease's signed angle, so the lock holds here too.
      if (ctx.currentSheet.folding?.lockedCreases?.includes(id)) {
        notify(CREASE_LOCKED);
        return;
      }
      ctx.updateSheet((sheet) => {
        const crease = sheet.creases.find((c) => c.id === id);
        if (crease) crease.direction = direction;
      });
    }, undefined),

    startAssembly: guard(() => {
      ctx.update({ assemblySource: null });
      switchTool("assemble");
    }, undefined),

    selectCrease: (id: string) => ctx.update({ selectedCrease: id, selection: creaseSelection(id), tool: "fold" }),

    clickSheetRow: guard((id: string, shift: boolean) => {
      if (state.selection.mode === "object" && !ctx.holeEditOpen) pickEntity(ctx, { id, point: [0, 0], shift });
      else selectSheet(ctx, id);
    }, undefined),

    renameSheet: guard((name: string) => {
      ctx.updateSheet((sheet) => {
        sheet.name = name;
      });
    }, undefined),
    setSheetThickness: guard((value: number) => {
      ctx.updateSheet((sheet) => {
        sheet.thickness = value;
      });
    }, undefined),
    setSheetColor: guard((color: string) => {
      ctx.updateSheet((sheet) => {
        sheet.color = color;
      });
    }, undefined),
    setSheetPosition: guard((axis: 0 | 1 | 2, value: number) => {
      ctx.updateSheet((sheet) => {
        sheet.position = sheet.position.map((v, i) => (i === axis ? value : v)) as Sheet["position"];
      });
    }, undefined),
    setSheetRotation: guard((axis: 0 | 1 | 2, value: number) => {
      ctx.updateSheet((sheet) => {
        sheet.rotation = sheet.rotation.map((v, i) => (i === axis ? value : v)) as Sheet["rotation"];
      });
    }, undefined),

    setCutMode: (mode: CutMode) => ctx.update({ cutMode: mode, draft: [] }),
    finishPolylineCut: guard(() => {
      const points = state.draft;
      if (points.length < 2) return;
      if (ctx.replaceSheetWithPieces((sheet) => cutSheetFeature(sheet, points))) ctx.update({ draft: [] });
    }, undefined),
    finishDrawing: guard(
      () => (state.activeView === "net" ? handles.net?.finishDrawing() : handles.scene?.finishDrawing()),
      undefined,
    ),
    setAssemblyKind: (kind: AttachmentKind) => ctx.update({ assemblyKind: kind }),

    focusGroupMember: guard((member: GroupMember) => {
      if (state.project.sheets.some((s) => s.id === member.sheetId)) ctx.update({ currentSheetId: member.sheetId });
      const sel = memberSelection(state.project, member);
      if (!sel) {
        activateGroupMembers([member]);
        return;
      }
      ctx.update({ selection: sel, selectedCrease: member.kind === "crease" ? member.id : null });
    }, undefined),
    activateGroupMembers: guard(activateGroupMembers, undefined),
  };
  return actions;
}

/** The keyboard's view of the actions and the context. */
export function keyHandlers(actions: WorkbenchActions, ctx: WorkbenchContext): KeyHandlers {
  return {
    save: () => actions.save(),
    open: () => actions.open(),
    undo: actions.undo,
    redo: actions.redo,
    duplicate: actions.duplicate,
    chooseMode: actions.chooseMode,
    remove: actions.remove,
    openGuide: actions.openGuide,
    fitActiveView: actions.fitActiveView,
    defineEdgeDimension: actions.defineEdgeDimension,
    toggleSnap: actions.toggleSnap,
    escape: actions.escape,
    switchTool: actions.switchTool,
    isDragging: () => ctx.handles.scene?.isDragging() ?? false,
  };
}
