// Root component of the workbench: holds the editor state, hands out the commit path and renders the frame.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { ExportDialog } from "../dialogs/ExportDialog";
import { revealPanel } from "../controls/DockPanel";
import { FieldGeneration } from "../controls/fieldGeneration";
import { exportNet } from "../export/exportNet";
import { HolePanels, HoleSessionPanels } from "../net/HolePanels";
import { NetPane } from "../net/NetPane";
import { boxSelect } from "../net/netHandlers";
import { useHoleSession } from "../net/useHoleSession";
import {
  newProjectAction,
  restoreRecoveryOffer,
  ignoreRecoveryOffer,
  unsavedCloseGuard,
  followRecoveryOffers,
  sampleAction,
} from "../workbench/projectActions";
import { buildActions, type WorkbenchActions } from "../workbench/actions";
import { errorMessage } from "../workbench/commit";
import { appendImportedSheets, saveFileBytes } from "../host/files";
import { CanvasColumn } from "./CanvasColumn";
import { ContextMenu, menuPlace } from "./ContextMenu";
import { CreationBar } from "./CreationBar";
import { GuideDialog } from "../dialogs/GuideDialog";
import { Header } from "./Header";
import { PropertiesColumn } from "./PropertiesColumn";
import { StatusBar } from "./StatusBar";
import { Toast } from "./Toast";
import { ToolRail } from "./ToolRail";
import { WorkspaceBar } from "./WorkspaceBar";
import { holdCurrentProject } from "../project/crashRecovery";
import { startRecovery, recoverySession } from "../project/recoverySession";
import { readShowAngles, readShowLengths, readSplit, SPLIT_KEY } from "../project/settings";
import { writeStored } from "../project/localStore";
import { useRecoverySnapshot } from "./useRecoverySnapshot";
import { GroupsPanel } from "../panels/GroupsPanel";
import {
  AssemblyPanel,
  CreaseListPanel,
  CreasePanel,
  CreasePropertiesPanel,
  CutPanel,
  FixedDatumPanel,
  HistorySummary,
  ObjectCoordinatesPanel,
  ObjectManagerPanel,
  PenPanel,
  SelectionPanel,
  ShapePanel,
  SheetSizePanel,
} from "../panels/ShellPanels";
import { RecoveryBanner } from "./RecoveryBanner";
import { emptySelection } from "../workbench/selection";
import { duplicateSheet } from "../workbench/sheetOps";
import {
  currentSheetOf,
  initialWorkbenchState,
  isHoleEditOpen,
  type WorkbenchContext,
  type WorkbenchHandles,
  type WorkbenchState,
} from "../workbench/state";
import { modeLabel, toolName } from "../workbench/tools";
import { createOperations, createStore } from "../workbench/workbench";
import { Viewport3D } from "../view3d/Viewport3D";
import { Panels3D } from "../view3d/Panels3D";
import { isDesktopHost } from "../host/desktop";
import { UpdateSection } from "../dialogs/UpdateSection";
import { FormingDialog, formationWorkers } from "../dialogs/FormingDialog";
import { followPageProject, parameterWorkers } from "../document/parameterJob";
import { applyFormingCandidate } from "../forming/apply";
import { SolvePanels } from "../panels/SolvePanels";
import { IllustratorBridgeMenu } from "../dialogs/IllustratorBridgeMenu";

/** The page's first moments belong to its own start; the job workers load after. */
const WARM_WORKERS_AFTER_MS = 2000;

const HOLE_EDIT_OPEN = "请先应用或取消孔位编辑";

function startState(): WorkbenchState {
  return initialWorkbenchState({
    split: readSplit(),
    showLengths: readShowLengths(),
    showAngles: readShowAngles(),
    recoveryOffer: startRecovery(),
  });
}

function noHandles(): WorkbenchHandles {
  return { scene: null, net: null, parameter: null, placement: null, spatial: null, holeSession: null };
}

/** What stays the same for the page's life: the store, the handles and the operations over them. */
function createCore() {
  const listener: { render: (s: WorkbenchState) => void } = { render: () => {} };
  const store = createStore(startState(), (s) => listener.render(s));
  const handles = noHandles();
  const ops = createOperations(store, handles, { duplicateSheet });
  return { store, handles, ops, listener };
}

/** The workbench. */
export function App() {
  const [core] = useState(createCore);
  const [state, setState] = useState(() => core.store.get());
  core.listener.render = setState;
  const { ops, handles } = core;

  const currentSheet = currentSheetOf(state);
  const holeEditOpen = isHoleEditOpen(state);
  const ctx: WorkbenchContext = {
    ...ops,
    state,
    currentSheet,
    selectedCreaseRecord: currentSheet.creases.find((c) => c.id === state.selectedCrease) ?? null,
    holeEditOpen,
    handles,
  };
  const actions: WorkbenchActions = buildActions(ctx);
  const latestActions = useRef(actions);
  latestActions.current = actions;
  const hole = useHoleSession(ctx);

  holdCurrentProject(state.project);
  useRecoverySnapshot(state.project, state.dirty, state.recoveryOffer, ops.notify);

  useEffect(
    () =>
      unsavedCloseGuard(
        () => ops.dirtyRef.current,
        () => ops.setDirty(false),
        () => ops.latestProject.current,
      ),
    [ops],
  );
  useEffect(() => followRecoveryOffers(ops), [ops]);
  useEffect(() => () => ops.dispose(), [ops]);
  // Snapshots the start could not offer are told of once.
  useEffect(() => {
    const notice = recoverySession().startNotice();
    if (notice) ops.notify(notice);
  }, [ops]);

  // Job workers start ahead of the first job, once the page has settled.
  useEffect(() => {
    const t = setTimeout(() => {
      formationWorkers.warm();
      parameterWorkers.warm();
    }, WARM_WORKERS_AFTER_MS);
    return () => {
      clearTimeout(t);
      formationWorkers.dispose();
      parameterWorkers.dispose();
    };
  }, []);

  // The waiting parameter spare is briefed on bound hole sizes before their first change.
  useEffect(() => followPageProject(() => ops.latestProject.current), [ops, state.project]);

  // One key listener for the page's life; it always reaches the latest actions.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      try {
        latestActions.current.onKey(e);
      } catch (err) {
        ops.notify(errorMessage(err));
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [ops]);

  // Errors thrown in handlers and promises never reach the crash screen; show them instead.
  useEffect(() => {
    const onError = (e: ErrorEvent) => {
      if (e.error !== undefined && e.error !== null) ops.notify(errorMessage(e.error));
    };
    const onRejection = (e: PromiseRejectionEvent) => ops.notify(errorMessage(e.reason));
    window.addEventListener("error", onError);
    window.addEventListener("unhandledrejection", onRejection);
    return () => {
      window.removeEventListener("error", onError);
      window.removeEventListener("unhandledrejection", onRejection);
    };
  }, [ops]);

  // Current sheet repair: a missing current sheet falls back to the first.
  const sheets = state.project.sheets;
  useEffect(() => {
    const s = core.store.get();
    if (s.project.sheets.some((x) => x.id === s.currentSheetId)) return;
    ops.update({
      currentSheetId: s.project.sheets[0].id,
      selection: emptySelection(s.selection.mode),
      selectedCrease: null,
    });
  }, [sheets, state.currentSheetId, core, ops]);

  // The precise-move inputs start over for another sheet or selection.
  const firstRun = useRef(true);
  useEffect(() => {
    if (firstRun.current) {
      firstRun.current = false;
      return;
    }
    const s = core.store.get();
    const zero = (v: number[]) => v.every((x) => x === 0);
    if (!zero(s.moveDelta) || !zero(s.lastMove)) ops.update({ moveDelta: [0, 0, 0], lastMove: [0, 0, 0] });
  }, [state.currentSheetId, state.selection, core, ops]);

  /** Runs a click handler; a thrown error shows its message. */
  const guarded = (fn: () => unknown) => () => {
    try {
      const r = fn();
      if (r instanceof Promise) r.catch((err: unknown) => ops.notify(errorMessage(err)));
    } catch (err) {
      ops.notify(errorMessage(err));
    }
  };

  const openConstraintMenu = (x: number, y: number, net: boolean) => {
    if (!net && holeEditOpen) return;
    ops.update({ contextMenu: menuPlace(x, y, net, window.innerWidth, window.innerHeight) });
  };

  const openExport = () => {
    if (holeEditOpen) ops.notify(HOLE_EDIT_OPEN);
    else ops.update({ exportOpen: true });
  };

  const runExport = () =>
    exportNet(
      {
        project: ops.latestProject.current,
        currentSheetId: state.currentSheetId,
        options: state.exportOptions,
        holeEditOpen,
      },
      { saveFileBytes, notify: ops.notify, closeDialog: () => ops.update({ exportOpen: false }) },
    );

  const view3d: ReactNode = (
    <Viewport3D
      ctx={ctx}
      actions={actions}
      drawn={hole.project}
      onContext={(x, y) => openConstraintMenu(x, y, false)}
      hole={hole.sceneProps}
      onBoxSelect={(id, box, shift) => boxSelect(ctx, id, box, shift)}
    />
  );
  const netView: ReactNode = (
    <NetPane ctx={ctx} actions={actions} hole={hole} onContext={(x, y) => openConstraintMenu(x, y, true)} />
  );

  return (
    <FieldGeneration.Provider value={state.loads}>
      <div className="app-shell editor-v2" data-testid="app">
        <Header
          name={state.project.name}
          dirty={state.dirty}
          onRename={(name) => ops.commitProject((p) => void (p.name = name))}
          onNew={guarded(() => newProjectAction(ctx))}
          onOpen={guarded(() => actions.open())}
          onSave={guarded(() => actions.save())}
          onExport={openExport}
          hosted={
            <>
              <FormingDialog
                sheets={state.project.sheets}
                selectedId={currentSheet.id}
                selectedFace={state.selection.mode === "face" ? state.selection.face : null}
                blocked={holeEditOpen}
                onApply={(sheet, basis) => applyFormingCandidate(ops, sheet, basis)}
              />
              <IllustratorBridgeMenu
                project={state.project}
                blocked={holeEditOpen}
                notify={ops.notify}
                onImport={(sheets) => appendImportedSheets(ops.commitProject, sheets, ops.fitSoon)}
              />
            </>
          }
        />
        <WorkspaceBar
          canUndo={state.undoStack.length > 0}
          canRedo={state.redoStack.length > 0}
          onUndo={guarded(actions.undo)}
          onRedo={guarded(actions.redo)}
          examplesOpen={state.examplesOpen}
          onToggleExamples={() => ops.update({ examplesOpen: !state.examplesOpen })}
          onSample={(kind) => guarded(() => sampleAction(ctx, kind))()}
          mode={state.selection.mode}
          onMode={(mode) => guarded(() => actions.chooseMode(mode))()}
          snap={state.snap}
          onSnap={(snap) => ops.update({ snap })}
        />
        <CreationBar
          tool={state.tool}
          parametersVisible={state.parametersVisible}
          holeEditOpen={holeEditOpen}
          drawingCount={state.drawingCount}
          onPlane={guarded(actions.addPlane)}
          onTool={(tool) => guarded(() => actions.switchTool(tool))()}
          onToggleParameters={() => {
            const shown = !state.parametersVisible;
            ops.update({ parametersVisible: shown });
            if (shown) revealPanel("ParameterPanel-1");
          }}
          onCloseOutline={guarded(actions.finishDrawing)}
          onCancelDrawing={guarded(() => handles.scene?.cancel())}
        />
        {state.recoveryOffer && (
          <RecoveryBanner
            name={state.recoveryOffer.name}
            onRestore={guarded(() => restoreRecoveryOffer(ctx))}
            onIgnore={() => ignoreRecoveryOffer(ctx)}
          />
        )}
        <div className="workspace">
          <ToolRail
            tool={state.tool}
            onTool={(tool) => guarded(() => actions.switchTool(tool))()}
            onGuide={() => ops.update({ helpOpen: true })}
          />
          <CanvasColumn
            split={state.split}
            maximizedView={state.maximizedView}
            showNet={state.project.view.showNet}
            onSplit={(split, stored) => {
              ops.update({ split });
              if (stored !== null) writeStored(SPLIT_KEY, stored);
            }}
            onActivate={(view) => {
              if (core.store.get().activeView !== view) ops.update({ activeView: view });
            }}
            view3d={view3d}
            net={netView}
          />
          <PropertiesColumn modeLabel={modeLabel(state.selection.mode)}>
            <GroupsPanel
              project={state.project}
              sheetId={currentSheet.id}
              selection={state.selection}
              lineMembers={state.lineMembers}
              blocked={holeEditOpen}
              onChange={(groups) => ops.commitProject((p) => void (p.groups = groups))}
              onHighlight={(groupMembers) => ops.update({ groupMembers })}
              onFocus={(member) => actions.focusGroupMember(member)}
              onActivate={(members) => actions.activateGroupMembers(members)}
            />
            <ObjectManagerPanel ctx={ctx} actions={actions} />
            <SolvePanels ctx={ctx} actions={actions} />
            <SelectionPanel ctx={ctx} actions={actions} />
            <HolePanels ctx={ctx} hole={hole} />
            <HistorySummary ctx={ctx} />
            <FixedDatumPanel ctx={ctx} actions={actions} />
            <HoleSessionPanels ctx={ctx} hole={hole} onTool={actions.switchTool} />
            <ShapePanel ctx={ctx} actions={actions} />
            <PenPanel ctx={ctx} actions={actions} />
            <CreasePanel ctx={ctx} actions={actions} />
            <CreasePropertiesPanel ctx={ctx} actions={actions} />
            <CutPanel ctx={ctx} actions={actions} />
            <SheetSizePanel ctx={ctx} actions={actions} />
            <ObjectCoordinatesPanel ctx={ctx} actions={actions} />
            <CreaseListPanel ctx={ctx} actions={actions} />
            <AssemblyPanel ctx={ctx} actions={actions} />
            <Panels3D ctx={ctx} actions={actions} />
          </PropertiesColumn>
        </div>
        <StatusBar
          toolName={toolName(state.tool)}
          sheetCount={state.project.sheets.length}
          triangles={state.stats.triangles}
          fps={state.stats.fps}
        />
        <GuideDialog
          open={state.helpOpen}
          onClose={() => ops.update({ helpOpen: false })}
          updateSection={isDesktopHost() ? <UpdateSection hasUnsavedWork={() => ops.dirtyRef.current} /> : undefined}
        />
        <ContextMenu
          menu={state.contextMenu}
          onClose={() => ops.update({ contextMenu: null })}
          onPlacement={() => {
            handles.placement?.start();
            document.querySelector('[data-panel="placement"]')?.scrollIntoView({ block: "nearest" });
          }}
          onDimension={guarded(actions.defineEdgeDimension)}
          onSpatial={(kind) => handles.spatial?.start(kind)}
        />
        <ExportDialog
          open={state.exportOpen}
          onClose={() => ops.update({ exportOpen: false })}
          options={state.exportOptions}
          onOptionsChange={(exportOptions) => ops.update({ exportOptions })}
          sheetCount={state.project.sheets.length}
          onExport={() => void runExport()}
        />
        <Toast text={state.toastText} onClose={() => ops.notify("")} />
      </div>
    </FieldGeneration.Provider>
  );
}
