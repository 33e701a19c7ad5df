// The workbench's editor state, its start values, and what App hands to actions, panels and file functions.
import { normaliseProject } from "../document/project";
import { newProject } from "../model/factories";
import type { HoleBatchFeature, HoleProfile } from "../model/cadTypes";
import type {
  AttachmentKind,
  Crease,
  GroupMember,
  NetCamera,
  ParameterBinding,
  PathNode,
  Point,
  Project,
  ProjectView,
  Sheet,
  Vec3,
} from "../model/types";
import { emptySelection, type EdgeRef, type NetLineRef, type PickEvent, type Selection } from "./selection";

export type { NetLineRef } from "./selection";
import type { ToolId } from "./tools";
import type { RecoveryWork } from "../project/recoverySession";

/** Refusal of an angle or direction change of a locked crease, from the panel and the slider alike. */
export const CREASE_LOCKED = "该折痕角度已锁定，请先在折纸联动面板解除锁定";

export type ViewName = "3d" | "net";
export type DisplayMode = "edges" | "solid" | "wire";
export type CutMode = "line" | "polyline";
export type CreaseOrientation = "horizontal" | "vertical";

/** First point picked with the assemble tool. */
export interface AssemblySource {
  id: string;
  point: Point;
}

/** The element under the pointer, shared by both views. */
export interface HoverRef {
  sheetId: string;
  id: string;
  kind: "edge";
  [extra: string]: unknown;
}

/** The sheet and stable face id a hole-edit session draws on; a session is open exactly while one is set. */
export interface HoleTarget {
  sheetId: string;
  faceId: string;
  [extra: string]: unknown;
}

/**
 * The hole being sketched (sheet-local mm). Shape sketches are always closed; a pen sketch is closed
 * once its outline was closed on its first node or by Enter. Pen nodes are relative to the centre.
 * The net also uses this shape, with empty ids and net coordinates, for a new sheet being drawn.
 */
export interface HoleSketch {
  sheetId: string;
  faceId: string;
  center: Point;
  closed: boolean;
  profile: HoleProfile;
  [extra: string]: unknown;
}

/** One hole drawn over the target face during a session, sheet-local. */
export interface HoleOverlay {
  id: string;
  /** The laid-out shape record: its polygon and, for pen holes, its outline path. */
  shape: Sheet;
  center: Point;
  /** 1-based position in the batch. */
  number: number;
  selected: boolean;
  enabled: boolean;
  error: string | null;
  /** Pen holes: the profile's nodes turned by the hole's rotation and moved to its centre. */
  nodes?: PathNode[];
}

/** Which part of a pen node a drag moves. */
export type HoleNodeSide = "point" | "in" | "out";

/** An Alt move under way: the batch with the copies, the copies' ids, the ids selected before. */
export interface HoleCopyDrag {
  batch: HoleBatchFeature;
  ids: string[];
  originalIds: string[];
}

/** The apply job a session keeps while it runs; cancelling ends its worker. */
export interface HoleApplyJob {
  cancel(): void;
}

/** The rest of a hole-edit session besides its target and sketch. */
export interface HoleSessionState {
  /** The batch being edited. */
  batch: HoleBatchFeature | null;
  /** The target sheet without this batch. */
  base: Sheet | null;
  /** Selected hole ids. */
  ids: string[];
  /** Id of the existing feature being edited; null for a new batch. */
  editing: string | null;
  /** The apply job runs. */
  busy: boolean;
  /** The session's message, shown in the hole-batch panel. */
  error: string;
  /** Earlier batches (deep copies), oldest first. */
  undoStack: HoleBatchFeature[];
  redoStack: HoleBatchFeature[];
  worker: HoleApplyJob | null;
  /** A formula definition to open after a successful apply. */
  pendingParameter: { holeId: string; property: string } | null;
  /** The batch at the start of a hole move or node drag. */
  dragSnapshot: HoleBatchFeature | null;
  copyDrag: HoleCopyDrag | null;
  [extra: string]: unknown;
}

/**
 * What both views call during a hole-edit session (and, for onEditHole, to open one). Moves send
 * the total offset from the drag's start; a cancelled move sends [0, 0] with final and cancel set.
 */
export interface HoleSessionHandlers {
  /** Sets the hole being sketched (null clears it). */
  onSketch(sketch: HoleSketch | null): void;
  /** Adds a closed sketch (default: the current one) to the batch. */
  onSketchFinish(sketch?: HoleSketch): void;
  onHolePick(id: string, shift: boolean): void;
  onHoleMove(delta: Point, final: boolean, copy?: boolean, cancel?: boolean): void;
  onHoleNode(holeId: string, index: number, side: HoleNodeSide, point: Point, final?: boolean): void;
  onHoleBox(a: Point, b: Point, shift: boolean): void;
  /** Double click: edits the hole feature of the first selected outline or hole edge. */
  onEditHole(): void;
}

/** What a view receives of the session: its records and the handlers. */
export interface HoleViewProps extends HoleSessionHandlers {
  holeTarget: HoleTarget | null;
  holeDraft: HoleSketch | null;
  holeOverlays: HoleOverlay[];
}

/** The export dialog's settings, kept for the page's life and never stored. */
export interface ExportOptions {
  format: "svg" | "pdf";
  allSheets: boolean;
  withDimensions: boolean;
}

/** The open constraint menu; `net` marks one opened from the net view. */
export interface ContextMenuState {
  x: number;
  y: number;
  net: boolean;
}

/** The extrusion just committed or being dragged; typed loosely until the 3D view lands. */
export type ExtrusionRecord = Record<string, unknown>;

/** All editor state held by App. Nothing of it is stored except what web/project keeps in storage (settings and recovery snapshots). */
export interface WorkbenchState {
  project: Project;
  currentSheetId: string;
  selection: Selection;
  selectedCrease: string | null;
  tool: ToolId;
  /** Earlier projects, oldest first; at most 80. */
  undoStack: Project[];
  /** Undone projects, most recent first. */
  redoStack: Project[];
  dirty: boolean;
  /** How many projects were loaded (new, sample, open, recovery): the fields' project changes with it. */
  loads: number;
  toastText: string;
  /** Points clicked so far by the crease and cut tools. */
  draft: Point[];
  drawingCount: number;
  snap: boolean;
  snapStep: number;
  radius: number;
  shapeWidth: number;
  shapeHeight: number;
  cutMode: CutMode;
  creaseOffset: number;
  creaseOrientation: CreaseOrientation;
  assemblySource: AssemblySource | null;
  assemblyKind: AttachmentKind;
  moveDelta: Vec3;
  lastMove: Vec3;
  rotateDelta: Vec3;
  lastExtrusion: ExtrusionRecord | null;
  extrusionProgress: ExtrusionRecord | null;
  extrusionLength: number;
  extrudeAngle: number;
  linkedFold: boolean;
  displayMode: DisplayMode;
  transparent: boolean;
  activeView: ViewName;
  maximizedView: ViewName | null;
  /** Share of the canvas column's height given to the 3D view. */
  split: number;
  hover: HoverRef | null;
  warnings: string[];
  stats: { fps: number; triangles: number };
  groupMembers: GroupMember[];
  lineMembers: GroupMember[];
  showLengths: boolean;
  showAngles: boolean;
  /** Set: a hole-edit session is open. */
  holeTarget: HoleTarget | null;
  holeDraft: HoleSketch | null;
  holeSession: HoleSessionState;
  parametersVisible: boolean;
  helpOpen: boolean;
  examplesOpen: boolean;
  exportOpen: boolean;
  exportOptions: ExportOptions;
  contextMenu: ContextMenuState | null;
  recoveryOffer: Project | null;
}

/** A hole-edit session with nothing in it. */
export function restingHoleSession(): HoleSessionState {
  return {
    batch: null,
    base: null,
    ids: [],
    editing: null,
    busy: false,
    error: "",
    undoStack: [],
    redoStack: [],
    worker: null,
    pendingParameter: null,
    dragSnapshot: null,
    copyDrag: null,
  };
}

/** What App reads from local storage at start (web/project/settings supplies them). */
export interface StoredStart {
  split?: number;
  showLengths?: boolean;
  showAngles?: boolean;
  recoveryOffer?: Project | null;
}

/** The state App starts with: a new normalised project and every field at its start value. */
export function initialWorkbenchState(stored: StoredStart = {}): WorkbenchState {
  return {
    project: normaliseProject(newProject()),
    currentSheetId: "",
    selection: emptySelection("edge"),
    selectedCrease: null,
    tool: "move",
    undoStack: [],
    redoStack: [],
    dirty: false,
    loads: 0,
    toastText: "",
    draft: [],
    drawingCount: 0,
    snap: true,
    snapStep: 5,
    radius: 12,
    shapeWidth: 160,
    shapeHeight: 100,
    cutMode: "line",
    creaseOffset: 30,
    creaseOrientation: "horizontal",
    assemblySource: null,
    assemblyKind: "glue",
    moveDelta: [0, 0, 0],
    lastMove: [0, 0, 0],
    rotateDelta: [0, 0, 0],
    lastExtrusion: null,
    extrusionProgress: null,
    extrusionLength: 30,
    extrudeAngle: 0,
    linkedFold: true,
    displayMode: "edges",
    transparent: false,
    activeView: "3d",
    maximizedView: null,
    split: stored.split ?? 0.7,
    hover: null,
    warnings: [],
    stats: { fps: 0, triangles: 0 },
    groupMembers: [],
    lineMembers: [],
    showLengths: stored.showLengths ?? true,
    showAngles: stored.showAngles ?? false,
    holeTarget: null,
    holeDraft: null,
    holeSession: restingHoleSession(),
    parametersVisible: false,
    helpOpen: false,
    examplesOpen: false,
    exportOpen: false,
    exportOptions: { format: "svg", allSheets: true, withDimensions: false },
    contextMenu: null,
    recoveryOffer: stored.recoveryOffer ?? null,
  };
}

/** The current sheet: the one whose id is `currentSheetId`, else the first. */
export function currentSheetOf(state: Pick<WorkbenchState, "project" | "currentSheetId">): Sheet {
  const sheets = state.project.sheets;
  return sheets.find((s) => s.id === state.currentSheetId) ?? sheets[0];
}

/** True while a hole-edit session is open. */
export function isHoleEditOpen(state: Pick<WorkbenchState, "holeTarget">): boolean {
  return state.holeTarget !== null && state.holeTarget !== undefined;
}

// ---------------------------------------------------------------------------
// What App hands out.

/** Options of one commit. */
export interface CommitOptions {
  /** Allowed while a hole-edit session is open (the session's own apply). */
  allowDraft?: boolean;
  /** Do not carry 3D moves into the net. */
  keepNetPosition?: boolean;
  /** The copy already holds complete histories: no capture of direct edits and no parameter check. */
  skipCapture?: boolean;
}

/** Changes the private copy of the project in place; its return value is ignored. */
export type ProjectMutator = (project: Project) => void;
/** Changes the private copy of one sheet in place; also receives the copy of the project. */
export type SheetMutator = (sheet: Sheet, project: Project) => void;

/** A state change through App's setter. Project and stacks are not in it: they change only through the commit functions. */
export type WorkbenchPatch = Partial<Omit<WorkbenchState, "project" | "undoStack" | "redoStack">>;

/** A reference that App keeps current without rendering. */
export interface LiveRef<T> {
  readonly current: T;
}

/** The 3D view's imperative handle. */
export interface SceneViewHandle {
  isDragging(): boolean;
  fit(): void;
  view?(direction: string): void;
  cancel(): void;
  finishDrawing(): void;
}

/** The net view's imperative handle. */
export interface NetViewHandle {
  fit(): void;
  focus(): void;
  selectLines(lines: NetLineRef[]): void;
  deleteLines(): boolean;
  finishDrawing(): void;
  /** Closes the dimension editor, whatever it shows: it belongs to the project it was opened on. */
  closeEditor(): void;
}

/** The placement and spatial panels' handle. */
export interface PickPanelHandle {
  start(kind?: string): void;
  pick(event: PickEvent): boolean;
  isPicking(): boolean;
  cancel(): void;
  /** Ends the panel's job and drops the constraint it is defining: both belong to the project they began on. */
  close(): void;
}

/**
 * What the parameter panel is asked to define at a history stage: a straight edge ("edgeId"), or a
 * measure ("property") of a hole feature ("featureId"), or of one hole ("holeId") of a hole batch.
 */
export interface DimensionTarget {
  sheetId: string;
  edgeId?: string;
  featureId?: string;
  holeId?: string;
  property?: "width" | "height" | "radius";
  stage: string;
}

/** The parameter panel's handle. */
export interface ParameterPanelHandle {
  define(target?: DimensionTarget | ParameterBinding): void;
  isPicking(): boolean;
  pickEdge(sheetId: string, edge: EdgeRef): boolean;
  cancel(): void;
}

/** The hole-edit session's own sketch history, stepped by undo and redo while a session is open. */
export interface HoleSessionHandle {
  undo(): void;
  redo(): void;
  /** Closes an open pen hole sketch of at least three nodes and adds it (Enter, "闭合轮廓"); false when there was none. */
  closePenSketch?(): boolean;
}

/** Imperative handles of hosted components; each is null until its component has mounted. One object for the page's life. */
export interface WorkbenchHandles {
  scene: SceneViewHandle | null;
  net: NetViewHandle | null;
  parameter: ParameterPanelHandle | null;
  placement: PickPanelHandle | null;
  spatial: PickPanelHandle | null;
  holeSession: HoleSessionHandle | null;
}

/**
 * Everything App hands to actions, panels and file functions. Rebuilt on every render: `state` and
 * the derived values are the rendered ones; the refs and functions always act on the latest state.
 */
export interface WorkbenchContext {
  /** The rendered state. */
  state: WorkbenchState;
  /** The rendered current sheet. */
  currentSheet: Sheet;
  /** The current sheet's crease with id `selectedCrease`, if any. */
  selectedCreaseRecord: Crease | null;
  /** A hole-edit session is open (rendered state). */
  holeEditOpen: boolean;
  /** The last committed project; commits, undo, redo and loads replace it before the re-render. */
  latestProject: LiveRef<Project>;
  /** The latest state (what the next render will show); for handlers that act on what earlier handlers just changed. */
  latestState(): WorkbenchState;
  /** The latest unsaved mark. */
  dirtyRef: LiveRef<boolean>;
  /** Merges fields into the state (functional form receives the latest state). */
  update(patch: WorkbenchPatch | ((state: WorkbenchState) => WorkbenchPatch)): void;
  /** The single commit path; true when the copy became the project, false when refused (the message was shown). */
  commitProject(mutator: ProjectMutator, options?: CommitOptions): boolean;
  /** `commitProject` of a mutator that receives the copy's sheet with that id (default: the current sheet). */
  updateSheet(mutator: SheetMutator, sheetId?: string): boolean;
  /** Puts `sheet` at the index of the sheet with `id` (default `sheet.id`); "对象不存在" when there is none. */
  replaceSheet(sheet: Sheet, id?: string): boolean;
  /** Replaces the current sheet, at its index, by the sheets the producer returns for its copy. */
  replaceSheetWithPieces(producer: (sheet: Sheet) => Sheet[]): boolean;
  /** Inserts or replaces sheets in one commit (duplicates get fresh ids) and selects them as objects. */
  commitSheets(sheets: Sheet[], duplicate?: boolean): boolean;
  /** Merges keys into the project's view: no undo entry, no unsaved mark, no check, no stamp. */
  setView(keys: Partial<ProjectView>): void;
  /** Keeps the net camera of a gesture under way; the next `setView` or `flushCamera` writes it, a load drops it. */
  holdCamera(camera: NetCamera): void;
  /** Writes a held net camera into the project's view (nothing when none is held). */
  flushCamera(): void;
  /** Shows a status message for 5 s. */
  notify(text: string): void;
  undo(): void;
  redo(): void;
  /** The selected crease's angle through `updateSheet`; refused for a locked crease. */
  setCreaseAngle(angle: number): void;
  /** The crease slider's live preview: no check, no undo entry, no unsaved mark. */
  previewCreaseAngle(angle: number): void;
  /** Ends a slider drag: one undo step for the whole drag. */
  finishCreaseAngleDrag(): void;
  /**
   * The state side of a load (new, sample, open, recovery), after the project was prepared: clears the
   * hole session, cancels the parameter panel, closes the net's dimension editor, the placement and spatial panels' forms and the constraint menu, pushes the current project on the undo stack, makes
   * `prepared` the project with its first sheet current, resets selection and tool, sets the unsaved
   * mark, closes the sample list and fits the 3D view 100 ms later. `prepared` is a piece of work of
   * its own (`work`, or a new one) with its own recovery snapshot.
   */
  installLoadedProject(prepared: Project, work?: RecoveryWork): void;
  /** Sets the unsaved mark (state and ref). */
  setDirty(dirty: boolean): void;
  /** Fits the 3D view after `delayMs` (default 100). */
  fitSoon(delayMs?: number): void;
  handles: WorkbenchHandles;
}
