// The operations over the workbench store: commits and refusals, status messages, undo and redo, the crease slider, loads and view changes.
import { describe, expect, it } from "vitest";
import { addCrease } from "../history/lines";
import { deepClone } from "../model/json";
import { prepareProject } from "../document/project";
import { sampleProject } from "../model/samples";
import type { NetCamera, ProjectView, Sheet } from "../model/types";
import { HOLE_SKETCH_OPEN, NO_SHEETS } from "./commit";
import { emptySelection } from "./selection";
import { initialWorkbenchState, type WorkbenchHandles, type WorkbenchState, CREASE_LOCKED } from "./state";
import { CREASE_LOCKED_SLIDER, createOperations, createStore, TOAST_MS, type Clock } from "./workbench";
import { recoverySession, type RecoveryWork } from "../project/recoverySession";

/** A clock whose time and timers move only when told. */
function fakeClock(start = Date.parse("2030-01-01T00:00:00.000Z")) {
  let now = start;
  let seq = 0;
  const timers = new Map<number, { at: number; fn: () => void }>();
  const clock: Clock = {
    now: () => now,
    setTimeout: (fn, ms) => {
      timers.set(++seq, { at: now + ms, fn });
      return seq;
    },
    clearTimeout: (h) => void timers.delete(h as number),
  };
  const advance = (ms: number) => {
    now += ms;
    for (const [h, t] of [...timers].sort((a, b) => a[1].at - b[1].at)) {
      if (t.at <= now && timers.has(h)) {
        timers.delete(h);
        t.fn();
      }
    }
  };
  return { clock, advance };
}

function setup(state: Partial<WorkbenchState> = {}) {
  const { clock, advance } = fakeClock();
  const start = { ...initialWorkbenchState(), ...state };
  start.currentSheetId = start.project.sheets[0].id;
  const store = createStore(start);
  const fits: string[] = [];
  const handles: WorkbenchHandles = {
    scene: { isDragging: () => false, fit: () => void fits.push("fit"), cancel: () => {}, finishDrawing: () => {} },
    net: null,
    parameter: null,
    placement: null,
    spatial: null,
    holeSession: null,
  };
  const ops = createOperations(store, handles, {
    duplicateSheet: (s: Sheet) => ({ ...deepClone(s), id: `${s.id}-d` }),
    clock,
  });
  return { store, ops, advance, fits, handles };
}

describe("commits through the store", () => {
  it("replaces the latest project at once, so a second commit builds on the first", () => {
    const { store, ops } = setup();
    expect(ops.commitProject((p) => void (p.name = "一"))).toBe(true);
    expect(ops.latestProject.current.name).toBe("一");
    expect(ops.commitProject((p) => void (p.name += "二"))).toBe(true);
    const s = store.get();
    expect(s.project.name).toBe("一二");
    expect(s.undoStack).toHaveLength(2);
    expect(s.dirty).toBe(true);
  });

  it("leaves the whole state as it was on a refusal, except the message", () => {
    const { store, ops } = setup({ lastExtrusion: { id: "x" }, selection: emptySelection("object") });
    ops.commitProject((p) => void (p.name = "a"));
    const before = store.get();
    expect(ops.commitProject((p) => void (p.sheets = []))).toBe(false);
    const after = store.get();
    expect(after.toastText).toBe(NO_SHEETS);
    expect({ ...after, toastText: "" }).toEqual({ ...before, toastText: "" });
    expect(after.project).toBe(before.project);
    expect(after.undoStack).toBe(before.undoStack);
  });

  it("refuses edits during a hole-edit session unless allowed", () => {
    const { store, ops } = setup({ holeTarget: { sheetId: "s", faceId: "f" } });
    expect(ops.commitProject((p) => void (p.name = "x"))).toBe(false);
    expect(store.get().toastText).toBe(HOLE_SKETCH_OPEN);
    expect(ops.commitProject((p) => void (p.name = "x"), { allowDraft: true })).toBe(true);
  });

  it("keeps 80 undo steps after 81 commits, and a commit after undo empties redo", () => {
    const { store, ops } = setup();
    for (let i = 0; i < 81; i++) ops.commitProject((p) => void (p.name = String(i)));
    expect(store.get().undoStack).toHaveLength(80);
    ops.undo();
    expect(store.get().redoStack).toHaveLength(1);
    ops.commitProject((p) => void (p.name = "new"));
    expect(store.get().redoStack).toEqual([]);
  });

  it("commits sheets as objects and selects them", () => {
    const { store, ops } = setup();
    const src = store.get().project.sheets[0];
    expect(ops.commitSheets([src], true)).toBe(true);
    const s = store.get();
    expect(s.project.sheets.map((x) => x.id)).toEqual([src.id, `${src.id}-d`]);
    expect(s.currentSheetId).toBe(`${src.id}-d`);
    expect(s.selection).toEqual({ mode: "object", points: [], edges: [], face: null, objects: [`${src.id}-d`] });
  });
});

describe("undo and redo", () => {
  it("restore geometry only: the fold fraction stays, the selection resets to its mode", () => {
    const { store, ops } = setup({ selection: emptySelection("point") });
    ops.commitProject((p) => void (p.name = "改"));
    ops.setView({ fold: 0.3 });
    ops.update({ selectedCrease: "c", draft: [[1, 2]] });
    ops.undo();
    let s = store.get();
    expect(s.project.name).toBe("未命名纸结构");
    expect(s.project.view.fold).toBe(0.3);
    expect(s.selection).toEqual(emptySelection("point"));
    expect(s.selectedCrease).toBeNull();
    expect(s.draft).toEqual([]);
    ops.update({ draft: [[3, 4]] });
    ops.redo();
    s = store.get();
    expect(s.project.name).toBe("改");
    expect(s.project.view.fold).toBe(0.3);
    expect(s.draft).toEqual([[3, 4]]);
    expect(s.undoStack).toHaveLength(1);
  });

  it("step the hole session's own history while a session is open, and nothing while it is busy", () => {
    const { store, ops } = setup({ holeTarget: { sheetId: "s", faceId: "f" } });
    const steps: string[] = [];
    const handles: WorkbenchHandles = {
      scene: null,
      net: null,
      parameter: null,
      placement: null,
      spatial: null,
      holeSession: { undo: () => void steps.push("undo"), redo: () => void steps.push("redo") },
    };
    const withSession = createOperations(store, handles, { duplicateSheet: (s) => s });
    withSession.undo();
    withSession.redo();
    store.set({ ...store.get(), holeSession: { ...store.get().holeSession, busy: true } });
    withSession.undo();
    expect(steps).toEqual(["undo", "redo"]);
    void ops;
  });
});

describe("view changes", () => {
  it("touch neither history, unsaved mark nor stamp, and keep the camera readable", () => {
    const { store, ops } = setup();
    const before = store.get().project;
    ops.setView({ showNet: false, netCamera: { center: [5e9, -3], scale: 2, manual: true } });
    const s = store.get();
    expect(s.undoStack).toEqual([]);
    expect(s.dirty).toBe(false);
    expect(s.project.updated).toBe(before.updated);
    expect(s.project.sheets).toBe(before.sheets);
    expect(s.project.view.netCamera?.center).toEqual([1e7 - 1, -3]);
  });

  const held: NetCamera = { center: [40, 2], scale: 0.25, manual: true };

  it("hold a gesture's camera without a new project until flushed, then write it once", () => {
    const { store, ops } = setup();
    const before = store.get();
    ops.holdCamera({ ...held, scale: 0.5 });
    ops.holdCamera(held);
    expect(store.get()).toBe(before);
    ops.flushCamera();
    expect(store.get().project.view.netCamera).toEqual(held);
    expect(store.get().dirty).toBe(false);
    const after = store.get();
    ops.flushCamera();
    expect(store.get()).toBe(after);
  });

  const fitted: NetCamera = { center: [0, 0], scale: 3, manual: false };
  it.each<[string, Partial<ProjectView>, NetCamera]>([
    ["another view key carries it along", { fold: 0.4 }, held],
    ["a camera set from elsewhere (fit) replaces it", { netCamera: fitted }, fitted],
  ])("%s", (_name, keys, expected) => {
    const { store, ops } = setup();
    ops.holdCamera(held);
    ops.setView(keys);
    expect(store.get().project.view.netCamera).toEqual(expected);
    // Nothing stays held.
    const after = store.get();
    ops.flushCamera();
    expect(store.get()).toBe(after);
  });

  it("keep a held camera across a commit, and across undo and redo as the shown camera", () => {
    const { store, ops } = setup();
    ops.commitProject((p) => void (p.name = "改"));
    ops.holdCamera(held);
    ops.commitProject((p) => void (p.name = "再改"));
    ops.flushCamera();
    expect(store.get().project.name).toBe("再改");
    expect(store.get().project.view.netCamera).toEqual(held);
    const moved: NetCamera = { ...held, center: [7, 7] };
    ops.holdCamera(moved);
    ops.undo();
    expect(store.get().project.name).toBe("改");
    expect(store.get().project.view.netCamera).toEqual(moved);
    ops.holdCamera(held);
    ops.redo();
    expect(store.get().project.view.netCamera).toEqual(held);
  });

  it("drop a held camera when another project is loaded: it never lands in that project", () => {
    const { store, ops } = setup();
    ops.holdCamera(held);
    const loaded = prepareProject(sampleProject("box"));
    ops.installLoadedProject(loaded);
    ops.flushCamera();
    ops.setView({ fold: 0.2 });
    expect(store.get().project.view.netCamera).toEqual(loaded.view.netCamera);
    expect(store.get().project.sheets).toBe(loaded.sheets);
  });
});

describe("status messages", () => {
  it("clear after 5 s; a different text restarts the time, the same text does not", () => {
    const { store, ops, advance } = setup();
    ops.notify("一");
    advance(3000);
    ops.notify("一");
    advance(2000);
    expect(store.get().toastText).toBe("");
    ops.notify("二");
    advance(3000);
    ops.notify("三");
    advance(3000);
    expect(store.get().toastText).toBe("三");
    advance(TOAST_MS - 3000);
    expect(store.get().toastText).toBe("");
  });
});

describe("crease slider", () => {
  function withCrease(locked = false) {
    const t = setup({ project: prepareProject(sampleProject("box")) });
    const sheet = t.store.get().project.sheets[0];
    const id = sheet.creases[0].id;
    t.ops.update({ currentSheetId: sheet.id, selectedCrease: id });
    t.ops.setCreaseAngle(30);
    if (locked) t.ops.updateSheet((s) => void (s.folding = { lockedCreases: [id] }));
    return { ...t, id };
  }
  const angle = (s: WorkbenchState, id: string) => s.project.sheets[0].creases.find((c) => c.id === id)!.angle;

  it("a drag from 30° to 90° is one undo step, and undo returns to 30°", () => {
    const { store, ops, id } = withCrease();
    const steps = store.get().undoStack.length;
    for (const a of [40, 60, 90]) ops.previewCreaseAngle(a);
    expect(store.get().undoStack).toHaveLength(steps);
    expect(angle(store.get(), id)).toBe(90);
    ops.finishCreaseAngleDrag();
    expect(store.get().undoStack).toHaveLength(steps + 1);
    expect(store.get().dirty).toBe(true);
    ops.finishCreaseAngleDrag();
    expect(store.get().undoStack).toHaveLength(steps + 1);
    ops.undo();
    expect(angle(store.get(), id)).toBe(30);
  });

  it("refuses a locked crease with each control's own message", () => {
    const { store, ops, id } = withCrease(true);
    ops.previewCreaseAngle(80);
    expect(store.get().toastText).toBe(CREASE_LOCKED_SLIDER);
    ops.setCreaseAngle(80);
    expect(store.get().toastText).toBe(CREASE_LOCKED);
    expect(angle(store.get(), id)).toBe(30);
  });

  it("returns to the pre-drag project when the history cannot hold the drag", () => {
    const { store, ops, id } = withCrease();
    const pre = store.get().project;
    ops.previewCreaseAngle(70);
    // Something outside the history changed meanwhile, which capture refuses.
    const s = store.get();
    const broken = deepClone(s.project.sheets[0]);
    broken.polygon[0][0] = [broken.polygon[0][0][0] + 3, broken.polygon[0][0][1] + 7];
    addCrease(broken, [0, 1], [300, 2]);
    store.set({ ...s, project: { ...s.project, sheets: [broken, ...s.project.sheets.slice(1)] } });
    ops.finishCreaseAngleDrag();
    expect(store.get().project).toBe(pre);
    expect(store.get().toastText).not.toBe("");
    expect(angle(store.get(), id)).toBe(30);
  });
});

describe("loads", () => {
  it("push the previous project, reset the editor and fit the view 100 ms later", () => {
    const { store, ops, advance, fits, handles } = setup({
      examplesOpen: true,
      tool: "cut",
      selectedCrease: "c",
      contextMenu: { x: 10, y: 10, net: true },
    });
    const closed: string[] = [];
    handles.net = {
      fit: () => {},
      focus: () => {},
      selectLines: () => {},
      deleteLines: () => false,
      finishDrawing: () => {},
      closeEditor: () => void closed.push("editor"),
    };
    const panel = (name: string) => ({
      start: () => {},
      pick: () => false,
      isPicking: () => false,
      cancel: () => {},
      close: () => void closed.push(name),
    });
    handles.placement = panel("placement");
    handles.spatial = panel("spatial");
    const old = store.get().project;
    const loaded = prepareProject(sampleProject("insert"));
    ops.installLoadedProject(loaded);
    expect(closed).toEqual(["editor", "placement", "spatial"]);
    const s = store.get();
    expect(s.project).toBe(loaded);
    expect(s.undoStack.at(-1)).toBe(old);
    expect(s.currentSheetId).toBe(loaded.sheets[0].id);
    expect(s).toMatchObject({
      tool: "move",
      dirty: true,
      examplesOpen: false,
      selectedCrease: null,
      selection: emptySelection("edge"),
      contextMenu: null,
    });
    advance(99);
    expect(fits).toEqual([]);
    advance(1);
    expect(fits).toEqual(["fit"]);
    ops.undo();
    expect(store.get().project.sheets).toBe(old.sheets);
  });
});

describe("pieces of work for the recovery snapshots", () => {
  it("a load is a piece of work of its own; edits, view changes, undo and redo keep each step with its work", () => {
    const { store, ops } = setup();
    const recovery = recoverySession();
    const work = () => recovery.workOf(store.get().project);
    ops.commitProject((p) => void (p.name = "甲"));
    const first = work();
    ops.setView({ fold: 0.5 });
    expect(work()).toBe(first);
    ops.installLoadedProject(prepareProject(sampleProject("box")));
    const second = work();
    expect(second).not.toBe(first);
    ops.commitProject((p) => void (p.name = "乙"));
    expect(work()).toBe(second);
    // Back over the load to the earlier work, and forward again.
    const table: [() => void, RecoveryWork][] = [
      [ops.undo, second],
      [ops.undo, first],
      [ops.undo, first],
      [ops.redo, first],
      [ops.redo, second],
    ];
    for (const [step, expected] of table) {
      step();
      expect(work()).toBe(expected);
    }
  });
});
