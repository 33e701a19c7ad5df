// The hole-edit session: a batch of holes sketched, arranged and moved on one face, with its own history, applied as one project step.
import {
  BATCH_STEP_GONE,
  layoutHoleBatch,
  validateHoleBatch,
  type HoleBatchErrors,
  type HoleLayoutItem,
} from "../history/holeBatch";
import {
  BATCH_HOLE_LIMIT,
  batchHoleFromSketch,
  duplicateBatchHoles,
  newHoleBatch,
  toHoleBatch,
} from "../history/holeBatchEdit";
import { faceById } from "../history/topology";
import { type Feature, type HoleBatchFeature } from "../model/cadTypes";
import { messageOf } from "../model/errors";
import { polygonBounds } from "../model/geometry";
import { deepClone, sameJson } from "../model/json";
import { flattenBezierPath } from "../model/path";
import { emptySelection, type Selection } from "../model/refs";
import type { PathNode, Point, Project, Sheet } from "../model/types";
import { ParameterJobSlot, runParameterJob, type WorkerLike } from "../document/parameterJob";
import {
  currentSheetOf,
  restingHoleSession,
  type HoleNodeSide,
  type HoleOverlay,
  type HoleSessionState,
  type HoleSketch,
  type HoleTarget,
  type WorkbenchContext,
  type WorkbenchPatch,
} from "../workbench/state";
import { penSketch, pointInBox, sketchNodes } from "./sketch";
import { rebuildBeforeFeature } from "../history/edits";
import { MAX_BATCH_HOLES } from "../model/limits";

export const OTHER_SESSION_OPEN = "请先应用或取消当前孔组";
export const CLOSE_SKETCH_FIRST = "请先闭合并加入当前绘制轮廓，或按 Esc 取消该轮廓";
export const FIX_FLAGGED_HOLES = "请修复标红孔后应用";
export const BATCH_UPDATED = "孔组已更新，可从孔组列表再次编辑";

/** What the session needs of App. */
export type HoleSessionContext = Pick<
  WorkbenchContext,
  "latestState" | "update" | "notify" | "commitProject" | "latestProject" | "handles"
>;

export interface HoleSessionOptions {
  /** Starts the apply job's worker (the page's parameter worker by default). */
  startWorker?: () => WorkerLike;
  /** Runs a function in the next turn of the event loop. */
  defer?: (fn: () => void) => void;
}

/** The project with the session's target sheet replaced by its base (the project itself without a session). */
export function sessionProject(project: Project, target: HoleTarget | null, base: Sheet | null): Project {
  if (!target || !base) return project;
  return { ...project, sheets: project.sheets.map((s) => (s.id === target.sheetId ? base : s)) };
}

function rotate(p: Point, degrees: number): Point {
  const t = (degrees * Math.PI) / 180;
  const c = Math.cos(t);
  const s = Math.sin(t);
  return [p[0] * c - p[1] * s, p[0] * s + p[1] * c];
}

/** A batch laid out on its base with its checks, as both views and the panel show it. */
export interface SessionLayout {
  items: HoleLayoutItem[];
  errors: HoleBatchErrors;
}

const layouts = new WeakMap<HoleBatchFeature, { base: Sheet; layout: SessionLayout }>();

function translatedPoint(p: Point, d: Point): Point {
  return [p[0] + d[0], p[1] + d[1]];
}

function translatedShape(shape: Sheet, d: Point): Sheet {
  const out: Sheet = { ...shape, polygon: shape.polygon.map((ring) => ring.map((p) => translatedPoint(p, d))) };
  if (Array.isArray(shape.outlinePath)) {
    out.outlinePath = shape.outlinePath.map((n) => {
      const m: PathNode = { ...n, point: translatedPoint(n.point, d) };
      if (n.in) m.in = translatedPoint(n.in, d);
      if (n.out) m.out = translatedPoint(n.out, d);
      return m;
    });
  }
  return out;
}

/**
 * The layout of `batch` derived from the layout of `from` when the two differ only by moves (the
 * "uv" of free holes and pattern sources, the "offset" of pattern members): every moved hole's shape
 * is its old shape carried along, which is exactly what a new layout gives. Null otherwise. The
 * checks stay those of `from` until the batch is laid out afresh.
 */
function movedLayout(
  base: Sheet,
  from: HoleBatchFeature,
  previous: SessionLayout,
  batch: HoleBatchFeature,
): SessionLayout | null {
  if (from.holes.length !== batch.holes.length || previous.items.length !== batch.holes.length) return null;
  if (from.faceId !== batch.faceId || (from.patterns !== batch.patterns && !sameJson(from.patterns, batch.patterns)))
    return null;
  const box = polygonBounds(faceById(base, batch.faceId).polygon);
  const sourceOf = new Map<string, string>();
  for (const p of batch.patterns ?? [])
    for (const m of p.members ?? []) if (m !== p.sourceId && !sourceOf.has(m)) sourceOf.set(m, p.sourceId);
  const own = new Map<string, Point>();
  for (let i = 0; i < batch.holes.length; i++) {
    const a = from.holes[i];
    const b = batch.holes[i];
    if (a === b) {
      own.set(b.id, [0, 0]);
      continue;
    }
    if (a.id !== b.id || a.rotation !== b.rotation || a.enabled !== b.enabled || a.independent !== b.independent)
      return null;
    if (a.profile !== b.profile && !sameJson(a.profile, b.profile)) return null;
    const member = sourceOf.has(b.id);
    if (member && (a.uv[0] !== b.uv[0] || a.uv[1] !== b.uv[1])) return null;
    const ao = a.offset ?? [0, 0];
    const bo = b.offset ?? [0, 0];
    own.set(
      b.id,
      member
        ? [bo[0] - ao[0], bo[1] - ao[1]]
        : [(b.uv[0] - a.uv[0]) * box.w + bo[0] - ao[0], (b.uv[1] - a.uv[1]) * box.h + bo[1] - ao[1]],
    );
  }
  const items = previous.items.map((it, i) => {
    const id = batch.holes[i].id;
    const d = own.get(id) as Point;
    const src = sourceOf.get(id);
    const s = src !== undefined ? (own.get(src) ?? [0, 0]) : [0, 0];
    const shift: Point = [d[0] + s[0], d[1] + s[1]];
    const item = { ...it, item: batch.holes[i] };
    if (shift[0] === 0 && shift[1] === 0) return item;
    return { ...item, center: translatedPoint(it.center, shift), shape: translatedShape(it.shape, shift) };
  });
  return { items, errors: previous.errors };
}

/**
 * The layout and checks of the session's batch, cached per batch. During a drag (`from` the batch the
 * drag started from) moved holes are carried along instead of laid out again, so a move of hundreds of
 * holes stays within a frame; the release lays the batch out afresh.
 */
export function sessionLayout(
  base: Sheet,
  batch: HoleBatchFeature,
  from: HoleBatchFeature | null = null,
): SessionLayout {
  const cached = layouts.get(batch);
  if (cached && cached.base === base) return cached.layout;
  const start = from && from !== batch ? (sessionLayout(base, from), layouts.get(from)) : undefined;
  const layout = (start && start.base === base
    ? movedLayout(base, from as HoleBatchFeature, start.layout, batch)
    : null) ?? {
    items: layoutHoleBatch(base, batch, true),
    errors: validateHoleBatch(base, batch),
  };
  layouts.set(batch, { base, layout });
  return layout;
}

/** Lets a copy of a batch (a drag's snapshot) use the layout already made for the batch. */
function shareLayout(copy: HoleBatchFeature, of: HoleBatchFeature): void {
  const cached = layouts.get(of);
  if (cached) layouts.set(copy, cached);
}

/** The overlays of a batch laid out on its base, in batch order; none when the layout fails. */
export function holeOverlays(
  base: Sheet | null,
  batch: HoleBatchFeature | null,
  ids: readonly string[],
  from: HoleBatchFeature | null = null,
): HoleOverlay[] {
  if (!base || !batch) return [];
  try {
    const { items, errors } = sessionLayout(base, batch, from);
    const chosen = new Set(ids);
    return items.map((it) => {
      const o: HoleOverlay = {
        id: it.item.id,
        shape: it.shape,
        center: it.center,
        number: it.number,
        selected: chosen.has(it.item.id),
        enabled: it.item.enabled,
        error: errors.get(it.item.id) ?? null,
      };
      if (it.profile.kind === "pen" && Array.isArray(it.profile.nodes)) {
        const at = (p: Point): Point => {
          const r = rotate(p, it.rotation);
          return [it.center[0] + r[0], it.center[1] + r[1]];
        };
        o.nodes = it.profile.nodes.map((n) => {
          const m: PathNode = { point: at(n.point) };
          if (n.in) m.in = at(n.in);
          if (n.out) m.out = at(n.out);
          return m;
        });
      }
      return o;
    });
  } catch {
    return [];
  }
}

/**
 * The hole feature the selection's first outline or hole edge belongs to: the "holeBatch" feature
 * holding that hole, else the "hole" feature of that id; with the hole's id.
 */
export function holeOfSelection(sheet: Sheet, selection: Selection): { feature: Feature; holeId: string } | null {
  const ref = selection.edges[0];
  if (!ref || ref.kind !== "boundary") return null;
  const edges = sheet.topology?.edges ?? [];
  const edge = edges.find((e) =>
    ref.id !== undefined ? e.id === ref.id : e.ring === ref.ring && e.index === ref.index,
  );
  const holeId = edge?.featureId;
  if (holeId === undefined) return null;
  const features = sheet.cad?.features ?? [];
  const batch = features.find((f) => f.kind === "holeBatch" && f.holes.some((h) => h.id === holeId));
  if (batch) return { feature: batch, holeId };
  const single = features.find((f) => f.kind === "hole" && f.id === holeId);
  return single ? { feature: single, holeId } : null;
}

/** The session's operations over App's state; one per workbench. */
export interface HoleSession {
  /** Starts a new batch once a target is set without one, and clears what is left after a target went. */
  sync(): void;
  setDraft(sketch: HoleSketch | null): void;
  /** The 3D view's sketches are ignored while the apply runs. */
  setDraftUnlessBusy(sketch: HoleSketch | null): void;
  addSketchToBatch(sketch?: HoleSketch | null): void;
  pickHole(id: string, shift: boolean): void;
  moveHoles(delta: Point, final: boolean, copy?: boolean, cancel?: boolean): void;
  editHoleNode(holeId: string, index: number, side: HoleNodeSide, point: Point, final?: boolean): void;
  boxSelectHoles(a: Point, b: Point, shift: boolean): void;
  editHoleFeature(featureId: string): void;
  /** Double click in either view: edits the hole feature of the selected edge. */
  editSelectedHole(): void;
  changeHoleBatch(batch: HoleBatchFeature): void;
  selectHoles(ids: string[]): void;
  stepHistory(redo: boolean): void;
  applyHoleBatch(): void;
  /** The panel's formula buttons: apply, then open the parameter panel on that hole's measure. */
  applyForParameter(holeId: string, property: "width" | "height" | "radius"): void;
  endHoleSession(): void;
  cancelHoleSketch(): void;
  /** Closes an open pen sketch of at least three nodes and adds it; false when there was none. */
  closePenSketch(): boolean;
  /** Ends the apply job (App going away). */
  dispose(): void;
}

/** Builds the session over App's context. */
export function createHoleSession(ctx: HoleSessionContext, options: HoleSessionOptions = {}): HoleSession {
  const slot = new ParameterJobSlot();
  const defer = options.defer ?? ((fn: () => void) => void setTimeout(fn, 0));
  const state = () => ctx.latestState();
  const session = () => state().holeSession;
  const patchSession = (p: Partial<HoleSessionState>, more: WorkbenchPatch = {}) =>
    ctx.update((s) => ({ ...more, holeSession: { ...s.holeSession, ...p } }));
  const setError = (error: string) => patchSession({ error });

  const sync = (): void => {
    const s = state();
    const target = s.holeTarget;
    const hs = s.holeSession;
    if (target && !hs.batch) {
      const sheet = ctx.latestProject.current.sheets.find((x) => x.id === target.sheetId);
      if (!sheet) {
        ctx.update({ holeTarget: null, holeDraft: null });
        return;
      }
      // Crease edits are refused during the session, so the crease panel closes with it.
      ctx.update({
        selectedCrease: null,
        holeSession: { ...restingHoleSession(), base: deepClone(sheet), batch: newHoleBatch(target.faceId) },
      });
      return;
    }
    if (!target && (hs.batch || hs.base || hs.worker || hs.busy)) {
      slot.end();
      ctx.update({ holeSession: restingHoleSession(), holeDraft: null });
    }
  };

  const changeHoleBatch = (batch: HoleBatchFeature): void => {
    const hs = session();
    const undoStack = hs.batch ? [...hs.undoStack, deepClone(hs.batch)] : hs.undoStack;
    const ids = hs.ids.filter((id) => batch.holes.some((h) => h.id === id));
    patchSession({ undoStack, redoStack: [], batch, ids, error: "" });
  };

  const addSketchToBatch = (sketch: HoleSketch | null = state().holeDraft): void => {
    const hs = session();
    if (hs.busy || !sketch || !sketch.closed || !hs.base || !hs.batch) return;
    try {
      if (hs.batch.holes.length >= MAX_BATCH_HOLES) throw new Error(BATCH_HOLE_LIMIT);
      const hole = batchHoleFromSketch(hs.base, sketch);
      changeHoleBatch({ ...hs.batch, holes: [...hs.batch.holes, hole] });
      patchSession({ ids: [hole.id] }, { holeDraft: null });
    } catch (err) {
      setError(messageOf(err));
    }
  };

  const moveHoles = (delta: Point, final: boolean, copy = false, cancel = false): void => {
    const hs = session();
    if (hs.busy || !hs.batch || !hs.base) return;
    let S = hs.dragSnapshot;
    if (!S) {
      S = deepClone(hs.batch);
      shareLayout(S, hs.batch);
    }
    if (cancel) {
      patchSession({
        batch: S,
        ids: hs.copyDrag ? hs.copyDrag.originalIds : hs.ids,
        dragSnapshot: null,
        copyDrag: null,
      });
      return;
    }
    let copyDrag = hs.copyDrag;
    let ids = hs.ids;
    if (copy && !copyDrag) {
      try {
        const r = duplicateBatchHoles(hs.base, S, ids);
        copyDrag = { batch: r.batch, ids: r.ids, originalIds: ids };
        ids = r.ids;
      } catch (err) {
        ctx.notify(messageOf(err));
        patchSession({ dragSnapshot: null });
        return;
      }
    }
    const moving = new Set(copyDrag ? copyDrag.ids : ids);
    const from = copyDrag ? copyDrag.batch : S;
    let box;
    try {
      box = polygonBounds(faceById(hs.base, from.faceId).polygon);
    } catch (err) {
      ctx.notify(messageOf(err));
      return;
    }
    // Holes that do not move are shared with the batch the drag started from; no batch is ever changed in place.
    const sourceOf = new Map<string, string>();
    for (const p of from.patterns ?? [])
      for (const m of p.members ?? []) if (m !== p.sourceId && !sourceOf.has(m)) sourceOf.set(m, p.sourceId);
    const M: HoleBatchFeature = {
      ...from,
      holes: from.holes.map((hole) => {
        if (!moving.has(hole.id)) return hole;
        const source = sourceOf.get(hole.id);
        if (source !== undefined) {
          if (moving.has(source)) return hole;
          const o = hole.offset ?? [0, 0];
          return { ...hole, offset: [o[0] + delta[0], o[1] + delta[1]] };
        }
        return { ...hole, uv: [hole.uv[0] + delta[0] / box.w, hole.uv[1] + delta[1] / box.h] };
      }),
    };
    if (final) {
      patchSession({
        batch: M,
        ids,
        undoStack: [...hs.undoStack, S],
        redoStack: [],
        dragSnapshot: null,
        copyDrag: null,
      });
    } else {
      patchSession({ batch: M, ids, dragSnapshot: S, copyDrag });
    }
  };

  const editHoleNode = (holeId: string, index: number, side: HoleNodeSide, P: Point, final = false): void => {
    const hs = session();
    if (hs.busy || !hs.batch || !hs.base) return;
    const S = hs.dragSnapshot ?? deepClone(hs.batch);
    const M = deepClone(S);
    let L;
    try {
      L = layoutHoleBatch(hs.base, S, true).find((it) => it.item.id === holeId);
    } catch {
      return;
    }
    const hole = M.holes.find((h) => h.id === holeId);
    if (!L || !hole) return;
    const local = rotate([P[0] - L.center[0], P[1] - L.center[1]], -L.rotation);
    hole.profile = deepClone(L.profile);
    hole.rotation = L.rotation;
    // A reshaped hole keeps its own outline from now on, inside a pattern or not.
    hole.independent = true;
    const nodes = hole.profile.nodes;
    const node = Array.isArray(nodes) ? nodes[index] : undefined;
    if (!nodes || !node) return;
    if (side === "point") {
      const dx = local[0] - node.point[0];
      const dy = local[1] - node.point[1];
      if (node.in) node.in = [node.in[0] + dx, node.in[1] + dy];
      if (node.out) node.out = [node.out[0] + dx, node.out[1] + dy];
      node.point = local;
    } else {
      node[side] = local;
    }
    const b = polygonBounds([flattenBezierPath(nodes)]);
    hole.profile.width = Math.max(0.1, b.w);
    hole.profile.height = Math.max(0.1, b.h);
    if (final) patchSession({ batch: M, undoStack: [...hs.undoStack, S], redoStack: [], dragSnapshot: null });
    else patchSession({ batch: M, dragSnapshot: S });
  };

  const editHoleFeature = (featureId: string): void => {
    const s = state();
    if (s.holeTarget) {
      ctx.notify(OTHER_SESSION_OPEN);
      return;
    }
    const sheet = currentSheetOf({ project: ctx.latestProject.current, currentSheetId: s.currentSheetId });
    let batch: HoleBatchFeature;
    let base: Sheet;
    try {
      const feature = (sheet.cad?.features ?? []).find((f) => f.id === featureId);
      batch = toHoleBatch(feature as Feature);
      base = rebuildBeforeFeature(sheet, featureId);
    } catch (err) {
      ctx.notify(messageOf(err));
      return;
    }
    ctx.update({
      holeTarget: { sheetId: sheet.id, faceId: batch.faceId },
      holeDraft: null,
      holeSession: {
        ...restingHoleSession(),
        batch,
        base,
        editing: featureId,
        ids: batch.holes.length > 0 ? [batch.holes[0].id] : [],
      },
      tool: "select",
      selection: emptySelection("face"),
      selectedCrease: null,
    });
  };

  const endHoleSession = (): void => {
    slot.end();
    ctx.update({
      holeTarget: null,
      holeDraft: null,
      holeSession: restingHoleSession(),
      tool: "move",
      selection: emptySelection("edge"),
    });
    ctx.handles.scene?.cancel();
  };

  const applyHoleBatch = (): void => {
    const s = state();
    const hs = s.holeSession;
    const target = s.holeTarget;
    if (!hs.batch || !hs.base || !target || hs.busy) return;
    if (s.holeDraft) {
      setError(CLOSE_SKETCH_FIRST);
      return;
    }
    if (validateHoleBatch(hs.base, hs.batch).size > 0) {
      setError(FIX_FLAGGED_HOLES);
      return;
    }
    const P = deepClone(ctx.latestProject.current);
    const sheet = P.sheets.find((x) => x.id === target.sheetId);
    if (!sheet || !sheet.cad) {
      setError(BATCH_STEP_GONE);
      return;
    }
    const batch = deepClone(hs.batch);
    if (hs.editing !== null) sheet.cad.features = sheet.cad.features.map((f) => (f.id === hs.editing ? batch : f));
    else sheet.cad.features.push(batch);
    patchSession({ busy: true, error: "", worker: { cancel: () => slot.end() } });
    void runParameterJob(
      slot,
      "holeBatch",
      P,
      { latestProject: () => ctx.latestProject.current, commitProject: ctx.commitProject },
      options.startWorker,
    ).then((outcome) => {
      if (outcome.status === "ended") return;
      if (outcome.status !== "committed") {
        patchSession({ busy: false, worker: null, ...(outcome.status === "failed" ? { error: outcome.message } : {}) });
        return;
      }
      const pending = session().pendingParameter;
      endHoleSession();
      ctx.notify(BATCH_UPDATED);
      if (pending) {
        defer(() =>
          ctx.handles.parameter?.define({
            sheetId: target.sheetId,
            featureId: batch.id,
            holeId: pending.holeId,
            property: pending.property as "width" | "height" | "radius",
            stage: batch.id,
          }),
        );
      }
    });
  };

  const closePenSketch = (): boolean => {
    const s = state();
    const draft = s.holeDraft;
    if (!s.holeTarget || !draft || draft.closed || draft.profile.kind !== "pen") return false;
    const nodes = sketchNodes(draft);
    if (nodes.length < 3) return false;
    const closed = penSketch(draft.sheetId, draft.faceId, nodes, true);
    ctx.update({ holeDraft: closed });
    addSketchToBatch(closed);
    return true;
  };

  return {
    sync,
    setDraft: (sketch) => ctx.update({ holeDraft: sketch }),
    setDraftUnlessBusy: (sketch) => {
      if (!session().busy) ctx.update({ holeDraft: sketch });
    },
    addSketchToBatch,
    pickHole: (id, shift) => {
      const ids = session().ids;
      if (shift) patchSession({ ids: ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id] });
      else if (!ids.includes(id)) patchSession({ ids: [id] });
    },
    moveHoles,
    editHoleNode,
    boxSelectHoles: (a, b, shift) => {
      const hs = session();
      const boxed = holeOverlays(hs.base, hs.batch, [])
        .filter((o) => pointInBox(o.center, a, b))
        .map((o) => o.id);
      const ids = shift ? [...hs.ids, ...boxed.filter((id) => !hs.ids.includes(id))] : boxed;
      patchSession({ ids });
    },
    editHoleFeature,
    editSelectedHole: () => {
      const s = state();
      const sheet = currentSheetOf({ project: ctx.latestProject.current, currentSheetId: s.currentSheetId });
      const hit = holeOfSelection(sheet, s.selection);
      if (hit) editHoleFeature(hit.feature.id);
    },
    changeHoleBatch,
    selectHoles: (ids) => patchSession({ ids }),
    stepHistory: (redo) => {
      const hs = session();
      const source = redo ? hs.redoStack : hs.undoStack;
      if (hs.busy || source.length === 0 || !hs.batch) return;
      const taken = source[source.length - 1];
      const rest = source.slice(0, -1);
      const other = [...(redo ? hs.undoStack : hs.redoStack), hs.batch];
      patchSession(
        redo
          ? { batch: taken, redoStack: rest, undoStack: other, ids: [] }
          : { batch: taken, undoStack: rest, redoStack: other, ids: [] },
        { holeDraft: null },
      );
    },
    applyHoleBatch,
    applyForParameter: (holeId, property) => {
      patchSession({ pendingParameter: { holeId, property } });
      applyHoleBatch();
      // A refused apply keeps the session; its formula request must not fire on a later apply.
      if (!session().busy) patchSession({ pendingParameter: null });
    },
    endHoleSession,
    cancelHoleSketch: () => {
      ctx.handles.scene?.cancel();
      ctx.update({ holeDraft: null });
    },
    closePenSketch,
    dispose: () => slot.end(),
  };
}
