// A workbench context without React for the action and panel tests: the real commit path over plain state.
import { prepareProject } from "../document/project";
import { newProject } from "../model/factories";
import type { Project, ProjectView, Sheet } from "../model/types";
import { buildActions, type ActionPeers, type WorkbenchActions } from "./actions";
import {
  carrySelection,
  insertOrReplaceMutator,
  objectSelection,
  piecesMutator,
  pushUndo,
  replaceSheetMutator,
  runCommit,
  sheetMutator,
  sheetsToCommit,
} from "./commit";
import { duplicateSheet } from "./sheetOps";
import {
  currentSheetOf,
  initialWorkbenchState,
  type CommitOptions,
  type WorkbenchContext,
  type WorkbenchHandles,
  type WorkbenchPatch,
  type WorkbenchState,
} from "./state";

export interface TestWorkbench {
  state: WorkbenchState;
  latest: { current: Project };
  dirty: { current: boolean };
  toasts: string[];
  fits: number;
  handles: WorkbenchHandles;
  /** The context as App would render it now. */
  ctx(): WorkbenchContext;
  /** Actions built from the context as rendered now. */
  actions(peers?: ActionPeers): WorkbenchActions;
  /** Last toast, or "". */
  lastToast(): string;
}

/** A workbench over `project` (default: a new prepared project) with the state patched. */
export function testWorkbench(
  project: Project = prepareProject(newProject()),
  patch: WorkbenchPatch = {},
): TestWorkbench {
  const wb: TestWorkbench = {
    state: { ...initialWorkbenchState(), project, currentSheetId: project.sheets[0].id, ...patch },
    latest: { current: project },
    dirty: { current: false },
    toasts: [],
    fits: 0,
    handles: { scene: null, net: null, parameter: null, placement: null, spatial: null, holeSession: null },
    ctx,
    actions: (peers = {}) => buildActions(ctx(), peers),
    lastToast: () => wb.toasts[wb.toasts.length - 1] ?? "",
  };

  const update = (p: WorkbenchPatch | ((s: WorkbenchState) => WorkbenchPatch)) => {
    wb.state = { ...wb.state, ...(typeof p === "function" ? p(wb.state) : p) };
  };
  const notify = (text: string) => {
    wb.toasts.push(text);
  };
  const commitProject = (mutator: (p: Project) => void, options: CommitOptions = {}): boolean => {
    const out = runCommit(wb.latest.current, mutator, options, {
      holeEditOpen: wb.state.holeTarget !== null,
      now: Date.now(),
    });
    if (!out.ok) {
      notify(out.message);
      return false;
    }
    const previous = wb.latest.current;
    wb.latest.current = out.project;
    wb.dirty.current = true;
    wb.state = {
      ...wb.state,
      project: out.project,
      undoStack: pushUndo(wb.state.undoStack, previous),
      redoStack: [],
      lastExtrusion: null,
      dirty: true,
      selection: carrySelection(out.project, wb.state.currentSheetId, wb.state.selection),
    };
    return true;
  };

  function ctx(): WorkbenchContext {
    const current = currentSheetOf(wb.state);
    return {
      state: wb.state,
      currentSheet: current,
      selectedCreaseRecord: current.creases.find((c) => c.id === wb.state.selectedCrease) ?? null,
      holeEditOpen: wb.state.holeTarget !== null,
      latestProject: wb.latest,
      latestState: () => wb.state,
      dirtyRef: wb.dirty,
      update,
      commitProject,
      updateSheet: (m, id = current.id) => commitProject(sheetMutator(id, m)),
      replaceSheet: (s: Sheet, id?: string) => commitProject(replaceSheetMutator(s, id)),
      replaceSheetWithPieces: (producer) => commitProject(piecesMutator(current.id, producer)),
      commitSheets: (sheets, duplicate = false) => {
        const list = sheetsToCommit(wb.latest.current, sheets, duplicate, duplicateSheet);
        const ok = commitProject(insertOrReplaceMutator(list), {
          keepNetPosition: wb.state.tool === "rotate" && !duplicate,
        });
        if (ok) update({ currentSheetId: list[0].id, selection: objectSelection(list.map((s) => s.id)) });
        return ok;
      },
      setView: (keys: Partial<ProjectView>) => {
        const p = { ...wb.latest.current, view: { ...wb.latest.current.view, ...keys } };
        wb.latest.current = p;
        wb.state = { ...wb.state, project: p };
      },
      holdCamera: () => undefined,
      flushCamera: () => undefined,
      notify,
      undo: () => undefined,
      redo: () => undefined,
      setCreaseAngle: () => undefined,
      previewCreaseAngle: () => undefined,
      finishCreaseAngleDrag: () => undefined,
      installLoadedProject: () => undefined,
      setDirty: (d: boolean) => {
        wb.dirty.current = d;
        wb.state = { ...wb.state, dirty: d };
      },
      fitSoon: () => {
        wb.fits += 1;
      },
      handles: wb.handles,
    };
  }
  return wb;
}
