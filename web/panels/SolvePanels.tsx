// The placement, spatial-constraint and parameter panels as the root component hosts them.
import { useMemo } from "react";
import { resolveEdgeRef } from "../history/topology";
import { cachedSheetFaces } from "../model/faces";
import { deepClone } from "../model/json";
import type { ParameterBinding, SpatialEntityRef } from "../model/types";
import type { WorkbenchActions } from "../workbench/actions";
import { locateBinding } from "../workbench/picking";
import { emptySelection, type Selection } from "../workbench/selection";
import type { WorkbenchContext } from "../workbench/state";
import { lastStageOf } from "./panelModel";
import { ParameterPanel } from "./ParameterPanel";
import type { ParameterJobHost } from "../document/parameterJob";
import { PlacementPanel } from "./PlacementPanel";
import { SpatialConstraintPanel } from "./SpatialConstraintPanel";

const ENTITY_GONE = "约束对象已删除，请先解除引用";
const HOLE_SKETCH_OPEN = "请先确定或取消当前绘孔草图";

/** The one selected straight edge of the current sheet in edge mode, as a binding target. */
function selectedBindingOf(
  currentSheet: WorkbenchContext["currentSheet"],
  sel: WorkbenchContext["state"]["selection"],
): ParameterBinding | undefined {
  if (sel.mode !== "edge" || sel.edges.length !== 1) return undefined;
  try {
    const sheet = deepClone(currentSheet);
    const edge = resolveEdgeRef(sheet, sel.edges[0]);
    if (edge.curved || edge.id.includes(":unresolved:")) return undefined;
    return { sheetId: sheet.id, edgeId: edge.id, stage: lastStageOf(sheet) };
  } catch {
    return undefined;
  }
}

/** Makes a spatial entity's sheet current and selects the entity in the mode of its kind. */
function locateEntity(ctx: WorkbenchContext, ref: SpatialEntityRef): void {
  if (ctx.holeEditOpen) {
    ctx.notify(HOLE_SKETCH_OPEN);
    return;
  }
  const sheet = ctx.state.project.sheets.find((s) => s.id === ref.sheetId);
  if (!sheet) {
    ctx.notify(ENTITY_GONE);
    return;
  }
  let selection: Selection | null = null;
  if (ref.kind === "edge") {
    if (sheet.creases.some((c) => c.id === ref.entityId))
      selection = { ...emptySelection("edge"), edges: [{ kind: "crease", id: ref.entityId }] };
    const e = sheet.topology?.edges.find((x) => x.id === ref.entityId);
    if (!selection && e)
      selection = { ...emptySelection("edge"), edges: [{ kind: "boundary", ring: e.ring, index: e.index, id: e.id }] };
  } else if (ref.kind === "vertex") {
    const v = sheet.topology?.vertices.find((x) => x.id === ref.entityId);
    if (v) selection = { ...emptySelection("point"), points: [{ ring: v.ring, index: v.index, id: v.id }] };
  } else {
    const f = cachedSheetFaces(sheet).find((x) => x.id === ref.entityId);
    if (f) selection = { ...emptySelection("face"), face: f.index, faceId: f.id };
  }
  ctx.update({ currentSheetId: sheet.id, selectedCrease: null, ...(selection ? { selection } : {}) });
}

/** The three panels, in the column's order: placement, spatial constraints, parameters. */
export function SolvePanels({ ctx, actions }: { ctx: WorkbenchContext; actions: WorkbenchActions }) {
  const { state, handles, latestProject, commitProject, currentSheet } = ctx;
  const jobs: ParameterJobHost = useMemo(
    () => ({
      latestProject: () => latestProject.current,
      commitProject: (mutator, options) => commitProject(mutator, options),
    }),
    // The latest project and the commit path are the same for the page's life.
    [latestProject, commitProject],
  );
  const selectedBinding = useMemo(
    () => selectedBindingOf(currentSheet, state.selection),
    [currentSheet, state.selection],
  );
  return (
    <>
      <PlacementPanel
        project={state.project}
        selected={ctx.currentSheet}
        selection={state.selection}
        blocked={ctx.holeEditOpen}
        onCommit={(mutator) => ctx.commitProject(mutator)}
        onMode={(mode) => actions.chooseMode(mode)}
        onHandle={(h) => (handles.placement = h)}
      />
      <SpatialConstraintPanel
        project={state.project}
        sheet={ctx.currentSheet}
        selection={state.selection}
        blocked={ctx.holeEditOpen}
        onMode={(mode) => actions.chooseMode(mode)}
        onLocate={(ref) => locateEntity(ctx, ref)}
        jobs={jobs}
        onHandle={(h) => (handles.spatial = h)}
      />
      <ParameterPanel
        project={state.project}
        selectedSheetId={ctx.currentSheet.id}
        visible={state.parametersVisible && !ctx.holeEditOpen}
        onVisible={(parametersVisible) => ctx.update({ parametersVisible })}
        selectedBinding={selectedBinding}
        onLocate={(binding) => locateBinding(ctx, binding)}
        jobs={jobs}
        notify={ctx.notify}
        onHandle={(h) => (handles.parameter = h)}
      />
    </>
  );
}
