// The hole-edit session as App holds it: one session over the workbench, its overlays, and what each view receives.
import { useEffect, useMemo, useState } from "react";
import type { Project } from "../model/types";
import type { HoleViewProps, WorkbenchContext } from "../workbench/state";
import { createHoleSession, holeOverlays, sessionProject, type HoleSession } from "./holeSession";

export interface HoleSessionHook {
  session: HoleSession;
  /** The project both views draw: the target sheet replaced by the session's base. */
  project: Project;
  /** What the net view receives (its sketches always reach the session). */
  netProps: HoleViewProps;
  /** What the 3D view receives (its sketches are ignored while the apply runs). */
  sceneProps: HoleViewProps;
}

/** Holds the session for App; registers its history steps as the hole-session handle. */
export function useHoleSession(ctx: WorkbenchContext): HoleSessionHook {
  const [session] = useState(() => createHoleSession(ctx));
  const { holeTarget, holeDraft, holeSession: hs, project } = ctx.state;

  useEffect(() => {
    session.sync();
  }, [session, holeTarget, hs.batch]);

  useEffect(() => {
    ctx.handles.holeSession = {
      undo: () => session.stepHistory(false),
      redo: () => session.stepHistory(true),
      closePenSketch: () => session.closePenSketch(),
    };
    return () => {
      ctx.handles.holeSession = null;
      session.dispose();
    };
  }, [ctx.handles, session]);

  // The 3D view closes an open pen hole sketch on Enter for both views; while it is not shown (the net
  // maximised) the session does.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Enter" || e.defaultPrevented || ctx.handles.scene) return;
      const t = e.target as Element | null;
      if (t && typeof t.closest === "function" && t.closest("input, textarea, select")) return;
      if (session.closePenSketch()) e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [session, ctx.handles]);

  const from = hs.copyDrag?.batch ?? hs.dragSnapshot;
  const overlays = useMemo(() => holeOverlays(hs.base, hs.batch, hs.ids, from), [hs.base, hs.batch, hs.ids, from]);
  const base = hs.base;
  const drawn = useMemo(() => sessionProject(project, holeTarget, base), [project, holeTarget, base]);
  const handlers = useMemo(
    () => ({
      onSketchFinish: session.addSketchToBatch,
      onHolePick: session.pickHole,
      onHoleMove: session.moveHoles,
      onHoleNode: session.editHoleNode,
      onHoleBox: session.boxSelectHoles,
      onEditHole: session.editSelectedHole,
    }),
    [session],
  );
  const records = { holeTarget, holeDraft, holeOverlays: overlays };
  return {
    session,
    project: drawn,
    netProps: { ...records, ...handlers, onSketch: session.setDraft },
    sceneProps: { ...records, ...handlers, onSketch: session.setDraftUnlessBusy },
  };
}
