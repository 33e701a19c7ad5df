// The workbench's state store and the operations App hands out: commits and their wrappers, view changes, status messages, undo and redo, the crease slider and loads.
import type { NetCamera, Project, ProjectView, Sheet } from "../model/types";
import {
  carrySelection,
  finishCreaseProject,
  HOLE_SKETCH_OPEN,
  insertOrReplaceMutator,
  objectSelection,
  piecesMutator,
  previewCreaseProject,
  projectWithView,
  pushUndo,
  redoStep,
  replaceSheetMutator,
  runCommit,
  sheetMutator,
  sheetsToCommit,
  undoStep,
  errorMessage,
  type CommitSteps,
} from "./commit";
import { emptySelection } from "./selection";
import { attachWork, carryWork, recoverySession, type RecoveryWork } from "../project/recoverySession";
import {
  CREASE_LOCKED,
  currentSheetOf,
  isHoleEditOpen,
  restingHoleSession,
  type CommitOptions,
  type ProjectMutator,
  type SheetMutator,
  type WorkbenchContext,
  type WorkbenchHandles,
  type WorkbenchPatch,
  type WorkbenchState,
} from "./state";

export const TOAST_MS = 5000;
export const FIT_DELAY_MS = 100;
export const CREASE_LOCKED_SLIDER = "该折痕角度已锁定，请先解除锁定";
/** Net camera centres stay inside what a project file may hold. */
const CAMERA_LIMIT = 1e7 - 1;

/** The single holder of the editor state; `set` replaces it at once and asks for a render. */
export interface WorkbenchStore {
  get(): WorkbenchState;
  set(next: WorkbenchState): void;
}

/** A store over a plain variable; `onChange` is told every new state (App re-renders from it). */
export function createStore(initial: WorkbenchState, onChange: (s: WorkbenchState) => void = () => {}): WorkbenchStore {
  let state = initial;
  return {
    get: () => state,
    set: (next) => {
      state = next;
      onChange(next);
    },
  };
}

/** Time and timers, injectable for tests. */
export interface Clock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const realClock: Clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

/** The operations of the context; everything but the rendered values. */
export type WorkbenchOperations = Omit<
  WorkbenchContext,
  "state" | "currentSheet" | "selectedCreaseRecord" | "holeEditOpen" | "handles"
> & {
  /** Stops the pending toast and fit timers (App unmounting). */
  dispose(): void;
};

export interface OperationDeps {
  /** Fresh-id copy of a sheet for duplicates. */
  duplicateSheet(sheet: Sheet): Sheet;
  clock?: Clock;
  steps?: CommitSteps;
}

/** Keeps a view change readable by the project reader: the net camera's centre stays within range. */
function readableView(keys: Partial<ProjectView>): Partial<ProjectView> {
  const camera = keys.netCamera;
  if (!camera || !Array.isArray(camera.center)) return keys;
  const clamp = (v: number) => (Number.isFinite(v) ? Math.max(-CAMERA_LIMIT, Math.min(CAMERA_LIMIT, v)) : 0);
  return { ...keys, netCamera: { ...camera, center: [clamp(camera.center[0]), clamp(camera.center[1])] } };
}

/**
 * Builds the operations over a store. Every operation reads the store's latest state, and every
 * project change replaces the store's project at once, so two commits in a row build on each other.
 */
export function createOperations(
  store: WorkbenchStore,
  handles: WorkbenchHandles,
  deps: OperationDeps,
): WorkbenchOperations {
  const clock = deps.clock ?? realClock;
  const patch = (p: WorkbenchPatch & Partial<Pick<WorkbenchState, "project" | "undoStack" | "redoStack">>) => {
    const s = store.get();
    // A project made from the one on screen is a step of the same work (a load brings its own).
    if (p.project && p.project !== s.project) carryWork(p.project, s.project);
    store.set({ ...s, ...p });
  };
  let toastTimer: unknown = null;
  const fitTimers = new Set<unknown>();
  let preDrag: Project | null = null;

  const notify = (text: string): void => {
    const s = store.get();
    if (text === s.toastText) return;
    if (toastTimer !== null) clock.clearTimeout(toastTimer);
    toastTimer = null;
    patch({ toastText: text });
    if (text === "") return;
    toastTimer = clock.setTimeout(() => {
      toastTimer = null;
      if (store.get().toastText === text) patch({ toastText: "" });
    }, TOAST_MS);
  };

  const commitProject = (mutator: ProjectMutator, options: CommitOptions = {}): boolean => {
    const before = store.get();
    const previous = before.project;
    const outcome = runCommit(previous, mutator, options, {
      holeEditOpen: isHoleEditOpen(before),
      now: clock.now(),
      steps: deps.steps,
    });
    if (!outcome.ok) {
      notify(outcome.message);
      return false;
    }
    const s = store.get();
    patch({
      project: outcome.project,
      lastExtrusion: null,
      undoStack: pushUndo(s.undoStack, previous),
      redoStack: [],
      selection: carrySelection(outcome.project, s.currentSheetId, s.selection),
      dirty: true,
    });
    return true;
  };

  const currentId = (): string => currentSheetOf(store.get()).id;

  const updateSheet = (mutator: SheetMutator, sheetId?: string): boolean =>
    commitProject(sheetMutator(sheetId ?? currentId(), mutator));

  const replaceSheet = (sheet: Sheet, id?: string): boolean =>
    commitProject(replaceSheetMutator(sheet, id ?? sheet.id));

  const replaceSheetWithPieces = (producer: (sheet: Sheet) => Sheet[]): boolean =>
    commitProject(piecesMutator(currentId(), producer));

  const commitSheets = (sheets: Sheet[], duplicate = false): boolean => {
    const s = store.get();
    let list: Sheet[];
    try {
      list = sheetsToCommit(s.project, sheets, duplicate, deps.duplicateSheet);
    } catch (error) {
      notify(errorMessage(error));
      return false;
    }
    if (list.length === 0) return false;
    if (!commitProject(insertOrReplaceMutator(list), { keepNetPosition: s.tool === "rotate" && !duplicate }))
      return false;
    patch({ currentSheetId: list[0].id, selection: objectSelection(list.map((x) => x.id)) });
    return true;
  };

  // The net camera of a wheel or pan under way: the net shows it at once, the project takes it when
  // the gesture rests, so a step does not re-render the whole workbench.
  let heldCamera: NetCamera | null = null;

  const setView = (keys: Partial<ProjectView>): void => {
    const held = heldCamera;
    heldCamera = null;
    const all = held && !("netCamera" in keys) ? { netCamera: held, ...keys } : keys;
    const s = store.get();
    patch({ project: projectWithView(s.project, { ...s.project.view, ...readableView(all) }) });
  };

  const holdCamera = (camera: NetCamera): void => {
    heldCamera = camera;
  };

  const flushCamera = (): void => {
    if (heldCamera) setView({});
  };

  const fitSoon = (delayMs = FIT_DELAY_MS): void => {
    const h = clock.setTimeout(() => {
      fitTimers.delete(h);
      handles.scene?.fit();
    }, delayMs);
    fitTimers.add(h);
  };

  /** Undo and redo differ only in the step taken and in undo also clearing the drawing draft. */
  const historyMove = (direction: "undo" | "redo"): void => {
    // Undo keeps the current view, the camera just shown included.
    flushCamera();
    const s = store.get();
    if (s.holeTarget) {
      if (!s.holeSession.busy) handles.holeSession?.[direction]();
      return;
    }
    if (s.holeDraft) {
      notify(HOLE_SKETCH_OPEN);
      return;
    }
    const step = (direction === "undo" ? undoStep : redoStep)(s.project, s.undoStack, s.redoStack);
    if (!step) {
      patch({ lastExtrusion: null });
      return;
    }
    // Back to earlier work (before a new project, say) goes on with that work's snapshot.
    carryWork(step.project, direction === "undo" ? s.undoStack[s.undoStack.length - 1] : s.redoStack[0]);
    const undoOnly = direction === "undo" ? { holeDraft: null, holeTarget: null, draft: [] } : {};
    patch({
      ...step,
      ...undoOnly,
      lastExtrusion: null,
      selection: emptySelection(s.selection.mode),
      selectedCrease: null,
      dirty: true,
    });
  };
  const undo = (): void => historyMove("undo");
  const redo = (): void => historyMove("redo");

  /** The selected crease on the latest current sheet, with whether it is locked. */
  const selectedCrease = () => {
    const s = store.get();
    const sheet = currentSheetOf(s);
    const id = s.selectedCrease;
    if (!id || !sheet.creases.some((c) => c.id === id)) return null;
    return { sheet, id, locked: (sheet.folding?.lockedCreases ?? []).includes(id) };
  };

  const setCreaseAngle = (angle: number): void => {
    const c = selectedCrease();
    if (!c) return;
    if (c.locked) {
      notify(CREASE_LOCKED);
      return;
    }
    updateSheet((sheet) => {
      const crease = sheet.creases.find((x) => x.id === c.id);
      if (crease) crease.angle = angle;
    }, c.sheet.id);
  };

  const previewCreaseAngle = (angle: number): void => {
    const s = store.get();
    // The drag would end in an edit the session cannot hold.
    if (isHoleEditOpen(s)) {
      notify(HOLE_SKETCH_OPEN);
      return;
    }
    const c = selectedCrease();
    if (!c) return;
    if (c.locked) {
      notify(CREASE_LOCKED_SLIDER);
      return;
    }
    const next = previewCreaseProject(s.project, c.sheet.id, c.id, angle, clock.now(), deps.steps);
    if (!next) return;
    preDrag ??= s.project;
    patch({ project: next });
  };

  const finishCreaseAngleDrag = (): void => {
    const pre = preDrag;
    if (!pre) return;
    preDrag = null;
    const s = store.get();
    let next: Project;
    try {
      next = finishCreaseProject(pre, s.project, clock.now(), deps.steps);
    } catch (error) {
      // The angle could not enter the history: go back to where the drag started.
      patch({ project: pre });
      notify(errorMessage(error));
      return;
    }
    patch({ project: next, undoStack: pushUndo(s.undoStack, pre), redoStack: [], dirty: true });
  };

  const installLoadedProject = (prepared: Project, work?: RecoveryWork): void => {
    // Another piece of work, with a snapshot of its own.
    attachWork(prepared, work ?? recoverySession().newWork());
    handles.parameter?.cancel();
    handles.net?.closeEditor();
    handles.placement?.close();
    handles.spatial?.close();
    preDrag = null;
    // A camera taken on the project that goes does not belong to the one that comes.
    heldCamera = null;
    const s = store.get();
    patch({
      holeDraft: null,
      holeTarget: null,
      holeSession: restingHoleSession(),
      lastExtrusion: null,
      undoStack: pushUndo(s.undoStack, s.project),
      redoStack: [],
      project: prepared,
      currentSheetId: prepared.sheets[0]?.id ?? "",
      selection: emptySelection("edge"),
      selectedCrease: null,
      draft: [],
      tool: "move",
      dirty: true,
      loads: s.loads + 1,
      examplesOpen: false,
      contextMenu: null,
    });
    fitSoon(FIT_DELAY_MS);
  };

  const update = (p: WorkbenchPatch | ((state: WorkbenchState) => WorkbenchPatch)): void => {
    const s = store.get();
    const changes = typeof p === "function" ? p(s) : p;
    store.set({ ...s, ...changes });
  };

  return {
    latestState: () => store.get(),
    latestProject: {
      get current() {
        return store.get().project;
      },
    },
    dirtyRef: {
      get current() {
        return store.get().dirty;
      },
    },
    update,
    commitProject,
    updateSheet,
    replaceSheet,
    replaceSheetWithPieces,
    commitSheets,
    setView,
    holdCamera,
    flushCamera,
    notify,
    undo,
    redo,
    setCreaseAngle,
    previewCreaseAngle,
    finishCreaseAngleDrag,
    installLoadedProject,
    setDirty: (dirty: boolean) => patch({ dirty }),
    fitSoon,
    dispose: () => {
      if (toastTimer !== null) clock.clearTimeout(toastTimer);
      for (const h of fitTimers) clock.clearTimeout(h);
      fitTimers.clear();
    },
  };
}
