// What a change of the 3D view's properties asks of it: cancel, rebuild, redraw the hover line or the
// hole session, or only show again. Everything else (callbacks, a fresh props object) asks nothing.
import type { SceneViewProps } from "./sceneTypes";

export interface SceneChanges {
  /** Interactions end (which rebuilds as well). */
  cancel: boolean;
  /** The scene is built again from the properties. */
  rebuild: boolean;
  /** The hovered edge is drawn again. */
  hover: boolean;
  /** The hole session's overlays and sketch are drawn again. */
  holes: boolean;
  /** The view was hidden and is shown again: draw once even if nothing else changed. */
  shown: boolean;
}

/** Compares by identity: the workbench hands out a new record only when it changed. */
export function sceneChanges(prev: SceneViewProps, next: SceneViewProps): SceneChanges {
  const pp = prev.project;
  const np = next.project;
  const sheets = pp.sheets !== np.sheets || pp.view.fold !== np.view.fold || pp.attachments !== np.attachments;
  const cancel =
    prev.tool !== next.tool ||
    prev.linkedFold !== next.linkedFold ||
    prev.selected !== next.selected ||
    prev.selection !== next.selection ||
    pp.updated !== np.updated;
  const rebuild =
    sheets ||
    prev.selected !== next.selected ||
    prev.groupMembers !== next.groupMembers ||
    prev.selection !== next.selection ||
    prev.selectedCrease !== next.selectedCrease ||
    prev.tool !== next.tool ||
    prev.linkedFold !== next.linkedFold ||
    prev.transparent !== next.transparent ||
    prev.displayMode !== next.displayMode ||
    prev.snap !== next.snap ||
    prev.snapStep !== next.snapStep ||
    prev.draft !== next.draft;
  return {
    cancel,
    rebuild,
    hover: sheets || prev.hover !== next.hover,
    holes:
      sheets ||
      prev.holeDraft !== next.holeDraft ||
      prev.holeOverlays !== next.holeOverlays ||
      prev.holeTarget !== next.holeTarget,
    shown: prev.visible === false && next.visible !== false,
  };
}
