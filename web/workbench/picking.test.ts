import { describe, expect, it, vi } from "vitest";
import { commitSheetEdits } from "../document/commitSheetEdits";
import { sheetFaces } from "../model/faces";
import { defaultSheet, newProject } from "../model/factories";
import { prepareProject } from "../document/project";
import type { Project, Sheet } from "../model/types";
import { chooseMode, locateBinding, pickEntity, selectSheet, type PickContext } from "./picking";
import { emptySelection, type EdgeRef, type PickEvent, type Selection } from "./selection";
import { initialWorkbenchState, type WorkbenchHandles, type WorkbenchPatch, type WorkbenchState } from "./state";

/** Two 100 x 100 sheets, "A" (current) and "B", with a crease "A:c" across A. */
function twoSheets(): Project {
  const p = newProject();
  const a = defaultSheet(100, 100, "A");
  a.id = "A";
  a.creases = [{ id: "A:c", a: [50, 0], b: [50, 100], angle: 90, direction: "valley", side: 1 }];
  const b = defaultSheet(100, 100, "B");
  b.id = "B";
  b.position = [200, 0, 0];
  p.sheets = [a, b];
  return prepareProject(p);
}

const BASE = twoSheets();
const edgeOf = (sheet: Sheet, index: number): EdgeRef => {
  const e = sheet.topology!.edges.find((x) => x.ring === 0 && x.index === index)!;
  return { kind: "boundary", ring: 0, index, id: e.id };
};
const A_TOP = edgeOf(BASE.sheets[0], 0);
const A_RIGHT = edgeOf(BASE.sheets[0], 1);
const CREASE: EdgeRef = { kind: "crease", id: "A:c" };

interface Run {
  state: WorkbenchState;
  toasts: string[];
  updates: WorkbenchPatch[];
  commits: number;
  pickEdge: ReturnType<typeof vi.fn<(sheetId: string, edge: EdgeRef) => boolean>>;
}

/**
 * Runs picks over a small state with a commit that behaves like the workbench's (mutator on a copy,
 * captured edits, refusal shown) and patches applied at once, as the next render would.
 */
function run(
  events: PickEvent[],
  over: Partial<WorkbenchState> = {},
  hooks: { spatial?: boolean; placement?: boolean; parameter?: boolean; declines?: boolean } = {},
): Run {
  const state: WorkbenchState = {
    ...initialWorkbenchState(),
    project: structuredClone(BASE),
    currentSheetId: "A",
    ...over,
  };
  const r: Run = {
    state,
    toasts: [],
    updates: [],
    commits: 0,
    pickEdge: vi.fn((_sheetId: string, _edge: EdgeRef) => !hooks.declines),
  };
  const handles: WorkbenchHandles = {
    scene: null,
    net: null,
    holeSession: null,
    spatial: hooks.spatial ? { start() {}, cancel() {}, close() {}, isPicking: () => true, pick: () => true } : null,
    placement: hooks.placement
      ? { start() {}, cancel() {}, close() {}, isPicking: () => true, pick: () => true }
      : null,
    parameter: hooks.parameter ? { define() {}, cancel() {}, isPicking: () => true, pickEdge: r.pickEdge } : null,
  };
  const commitProject = (mutator: (p: Project) => void) => {
    const copy = structuredClone(state.project);
    try {
      mutator(copy);
      commitSheetEdits(state.project, copy);
    } catch (e) {
      r.toasts.push((e as Error).message);
      return false;
    }
    r.commits++;
    state.project = copy;
    return true;
  };
  const current = () => state.project.sheets.find((s) => s.id === state.currentSheetId) ?? state.project.sheets[0];
  for (const event of events) {
    const ctx: PickContext = {
      state: { ...state },
      currentSheet: current(),
      holeEditOpen: false,
      handles,
      notify: (t) => void r.toasts.push(t),
      update: (patch) => {
        const p = typeof patch === "function" ? patch(state) : patch;
        r.updates.push(p);
        Object.assign(state, p);
      },
      commitProject,
      updateSheet: (mutator, id) =>
        commitProject((p) =>
          mutator(
            p.sheets.find((s) => s.id === (id ?? current().id))!,
            p,
          ),
        ),
      replaceSheetWithPieces: (producer) =>
        commitProject((p) => {
          const i = p.sheets.findIndex((s) => s.id === current().id);
          p.sheets.splice(i, 1, ...producer(p.sheets[i]));
        }),
    };
    pickEntity(ctx, event);
  }
  return r;
}

const at = (id: string, x: number, y: number, extra: Partial<PickEvent> = {}): PickEvent => ({
  id,
  point: [x, y],
  shift: false,
  ...extra,
});
const sel = (mode: Selection["mode"], extra: Partial<Selection> = {}): Selection => ({
  ...emptySelection(mode),
  ...extra,
});

describe("pickEntity: the first step that applies wins", () => {
  it.each([
    ["the spatial panel's hook", { spatial: true, placement: true, parameter: true }],
    ["the placement panel's hook", { placement: true, parameter: true }],
  ])("%s takes the pick: nothing else happens", (_name, hooks) => {
    const r = run([at("A", 10, 10, { edge: A_TOP })], { lastExtrusion: { id: "x" } }, hooks);
    expect(r.updates).toEqual([]);
    expect(r.pickEdge).not.toHaveBeenCalled();
  });

  it("a picking parameter panel gets the edge nearest to an edge-less pick", () => {
    const r = run([at("A", 99, 40)], { lastExtrusion: { id: "x" } }, { parameter: true });
    expect(r.pickEdge).toHaveBeenCalledWith("A", A_RIGHT);
    expect(r.updates).toEqual([]);
  });

  it("a parameter panel that declines lets the pick go on, carrying the nearest edge", () => {
    const r = run([at("A", 30, 1)], { selection: sel("point") }, { parameter: true, declines: true });
    expect(r.pickEdge).toHaveBeenCalledWith("A", A_TOP);
    expect(r.state.selection).toEqual(sel("edge", { edges: [A_TOP] }));
  });

  it("an unknown sheet only forgets the extrusion", () => {
    const r = run([at("gone", 1, 1)], { lastExtrusion: { id: "x" }, selection: sel("edge", { edges: [A_TOP] }) });
    expect(r.updates).toEqual([{ lastExtrusion: null }]);
  });
});

describe("pickEntity: selection update", () => {
  const cases: [string, Partial<WorkbenchState>, PickEvent[], Partial<WorkbenchState>][] = [
    [
      "edge mode: a click selects only that edge",
      { selection: sel("edge", { edges: [A_RIGHT] }) },
      [at("A", 50, 0, { edge: A_TOP })],
      { selection: sel("edge", { edges: [A_TOP] }), selectedCrease: null },
    ],
    [
      "edge mode: Shift adds, Shift again removes",
      { selection: sel("edge", { edges: [A_RIGHT] }) },
      [at("A", 50, 0, { edge: A_TOP, shift: true }), at("A", 100, 50, { edge: A_RIGHT, shift: true })],
      { selection: sel("edge", { edges: [A_TOP] }) },
    ],
    [
      "edge mode: empty paper clears",
      { selection: sel("edge", { edges: [A_TOP] }) },
      [at("A", 20, 20)],
      { selection: sel("edge") },
    ],
    [
      "point mode: empty paper clears",
      { selection: sel("point", { points: [{ ring: 0, index: 1 }] }) },
      [at("A", 20, 20)],
      { selection: sel("point") },
    ],
    [
      "face mode: an edge switches to edge mode with only that edge",
      { selection: sel("face", { face: 1, faceId: "f" }) },
      [at("A", 50, 0, { edge: A_TOP })],
      { selection: sel("edge", { edges: [A_TOP] }) },
    ],
    [
      "a crease edge becomes the selected crease",
      { selection: sel("edge"), selectedCrease: "old" },
      [at("A", 50, 50, { edge: CREASE })],
      { selection: sel("edge", { edges: [CREASE] }), selectedCrease: "A:c" },
    ],
    [
      "point mode on another sheet: it becomes current, then the vertex is selected",
      { selection: sel("point", { points: [{ ring: 0, index: 2 }] }), draft: [[1, 1]], selectedCrease: "A:c" },
      [at("B", 0, 0, { vertex: { ring: 0, index: 0 } })],
      {
        currentSheetId: "B",
        selection: sel("point", { points: [{ ring: 0, index: 0 }] }),
        draft: [],
        selectedCrease: null,
      },
    ],
    [
      "point mode: Shift toggles a vertex by reference",
      { selection: sel("point", { points: [{ ring: 0, index: 0, id: "v" }] }) },
      [at("A", 0, 0, { vertex: { ring: 0, index: 0 }, shift: true })],
      { selection: sel("point") },
    ],
    [
      "object mode: a click selects exactly that sheet",
      { selection: sel("object", { objects: ["A", "B"] }) },
      [at("B", 5, 5)],
      { currentSheetId: "B", selection: sel("object", { objects: ["B"] }) },
    ],
    [
      "object mode: Shift on another sheet adds it to the current sheet",
      { selection: sel("object") },
      [at("B", 5, 5, { shift: true })],
      { currentSheetId: "B", selection: sel("object", { objects: ["A", "B"] }) },
    ],
    [
      "object mode: Shift on a listed sheet removes it",
      { selection: sel("object", { objects: ["A", "B"] }) },
      [at("A", 5, 5, { shift: true })],
      { selection: sel("object", { objects: ["B"] }) },
    ],
    [
      "face mode: the face index and its id",
      { selection: sel("face") },
      [at("A", 75, 50, { face: 1, faceId: "given" })],
      { selection: sel("face", { face: 1, faceId: "given" }) },
    ],
    [
      "face mode: a face without id takes the decomposition's id",
      { selection: sel("face") },
      [at("A", 75, 50, { face: 1 })],
      { selection: sel("face", { face: 1, faceId: sheetFaces(BASE.sheets[0])[1].id }) },
    ],
    [
      "face mode: no face given means face 0",
      { selection: sel("face") },
      [at("A", 75, 50)],
      { selection: sel("face", { face: 0, faceId: sheetFaces(BASE.sheets[0])[0].id }) },
    ],
  ];
  it.each(cases)("%s", (_name, over, events, expected) => {
    const r = run(events, { lastExtrusion: { id: "x" }, ...over });
    expect(r.state).toMatchObject({ ...expected, lastExtrusion: null });
    expect(r.commits).toBe(0);
  });
});

describe("pickEntity: tools", () => {
  it("snaps the tools' points: with step 5, (12.4, 7.6) becomes (10, 10)", () => {
    expect(run([at("A", 12.4, 7.6)], { tool: "crease" }).state.draft).toEqual([[10, 10]]);
    expect(run([at("A", 12.4, 7.6)], { tool: "cut", snap: false }).state.draft).toEqual([[12.4, 7.6]]);
  });

  it("crease: the second click makes a crease, selects it and switches to fold", () => {
    const r = run([at("A", 20, 1), at("A", 20, 99)], { tool: "crease" });
    expect(r.commits).toBe(1);
    const made = r.state.project.sheets[0].creases.find((c) => c.id !== "A:c")!;
    expect([made.a, made.b]).toEqual([
      [20, 0],
      [20, 100],
    ]);
    expect(r.state).toMatchObject({
      tool: "fold",
      draft: [],
      selectedCrease: made.id,
      selection: sel("edge", { edges: [{ kind: "crease", id: made.id }] }),
    });
  });

  it("crease: a second click on another sheet starts over there; a refused crease keeps the first point", () => {
    const over = run([at("A", 20, 0), at("B", 30, 0)], { tool: "crease" });
    expect(over.commits).toBe(0);
    expect(over.state).toMatchObject({ currentSheetId: "B", draft: [[30, 0]] });
    const refused = run([at("A", 20, 0), at("A", 20, 0.4)], { tool: "crease" });
    expect(refused.toasts).toEqual(["折痕需穿过纸张，长度至少为 1 mm"]);
    expect(refused.state.draft).toEqual([[20, 0]]);
  });

  it("cut: two points across the sheet split it and clear the selection; a cut that divides nothing keeps them", () => {
    const r = run([at("A", 25, -10), at("A", 25, 110)], { tool: "cut", selection: sel("edge", { edges: [A_TOP] }) });
    expect(r.commits).toBe(1);
    expect(r.state.project.sheets).toHaveLength(3);
    expect(r.state).toMatchObject({ draft: [], selection: sel("edge") });
    const kept = run([at("A", 10, -10), at("A", 20, -10)], { tool: "cut" });
    expect(kept.commits).toBe(0);
    expect(kept.toasts).toEqual(["切线没有将纸样分开"]);
    expect(kept.state.draft).toEqual([
      [10, -10],
      [20, -10],
    ]);
  });

  it("cut: polyline mode only collects points", () => {
    const r = run([at("A", 25, -10), at("A", 25, 110), at("A", 60, 110)], { tool: "cut", cutMode: "polyline" });
    expect(r.commits).toBe(0);
    expect(r.state.draft).toHaveLength(3);
  });
});

describe("pickEntity: assemble", () => {
  const tool = { tool: "assemble" as const, assemblyKind: "insert" as const };

  it("takes a point on paper, then one on another sheet, and commits the attachment", () => {
    const r = run([at("A", 12.4, 7.6), at("B", 31, 42)], tool);
    expect(r.toasts).toEqual(["选择另一个对象上的定位点"]);
    expect(r.state.project.attachments).toEqual([
      { id: expect.any(String), kind: "insert", a: "A", b: "B", pointA: [10, 10], pointB: [31, 42], offset: [0, 1, 0] },
    ]);
    expect(r.state.assemblySource).toBeNull();
  });

  it.each([
    ["a point off the paper", [at("A", 150, 10)], ["请选择纸面内部定位点"]],
    [
      "a target picked just off the paper whose snapped point is on it",
      [at("A", 10, 10), at("B", 101, 40)],
      ["选择另一个对象上的定位点", "请选择纸面内部定位点"],
    ],
  ])("refuses %s and keeps the source", (_name, events, toasts) => {
    const r = run(events, tool);
    expect(r.toasts).toEqual(toasts);
    expect(r.state.project.attachments).toEqual([]);
  });

  it("does nothing for a second point on the same sheet", () => {
    const r = run([at("A", 10, 10), at("A", 40, 40)], tool);
    expect(r.state.assemblySource).toEqual({ id: "A", point: [10, 10] });
    expect(r.commits).toBe(0);
  });

  it.each([
    [
      "a target that is already placed",
      [{ id: "x", kind: "glue", a: "A", b: "B", pointA: [5, 5], pointB: [5, 5], offset: [0, 1, 0] }],
      "目标已有装配关系",
    ],
    [
      "a loop",
      [{ id: "x", kind: "glue", a: "B", b: "A", pointA: [5, 5], pointB: [5, 5], offset: [0, 1, 0] }],
      "装配不能形成循环依赖",
    ],
  ])("refuses %s and forgets the source", (_name, attachments, message) => {
    const project = structuredClone(BASE);
    project.attachments = attachments as Project["attachments"];
    const r = run([at("A", 10, 10), at("B", 40, 40)], { ...tool, project });
    expect(r.toasts).toEqual(["选择另一个对象上的定位点", message]);
    expect(r.state.project.attachments).toEqual(attachments);
    expect(r.state.assemblySource).toBeNull();
  });
});

describe("selectSheet and chooseMode", () => {
  function ctx(over: Partial<WorkbenchState> = {}, holeEditOpen = false) {
    const state: WorkbenchState = { ...initialWorkbenchState(), ...over };
    const toasts: string[] = [];
    return {
      state,
      toasts,
      ctx: {
        state,
        holeEditOpen,
        notify: (t: string) => void toasts.push(t),
        update: (p: unknown) => void Object.assign(state, p),
      },
    };
  }

  it("selectSheet makes the sheet current with an empty selection of the mode", () => {
    const c = ctx({
      selection: sel("point", { points: [{ ring: 0, index: 0 }] }),
      selectedCrease: "c",
      draft: [[1, 2]],
      lastExtrusion: { id: "x" },
    });
    selectSheet(c.ctx, "B");
    expect(c.state).toMatchObject({
      currentSheetId: "B",
      selection: sel("point"),
      selectedCrease: null,
      draft: [],
      lastExtrusion: null,
    });
  });

  it.each([
    ["edge", "c"],
    ["face", null],
  ] as const)("chooseMode %s empties the selection; the crease survives only edge mode", (mode, crease) => {
    const c = ctx({ selection: sel("edge", { edges: [CREASE] }), selectedCrease: "c", draft: [[1, 2]] });
    chooseMode(c.ctx, mode);
    expect(c.state).toMatchObject({ selection: sel(mode), selectedCrease: crease, draft: [] });
  });

  it("both are refused while a hole sketch is open", () => {
    const c = ctx({ currentSheetId: "A" }, true);
    selectSheet(c.ctx, "B");
    chooseMode(c.ctx, "face");
    expect(c.toasts).toEqual(["请先确定或取消当前绘孔草图", "请先确定或取消当前绘孔草图"]);
    expect(c.state.currentSheetId).toBe("A");
  });
});

describe("locateBinding", () => {
  function ctx() {
    const state: WorkbenchState = {
      ...initialWorkbenchState(),
      project: structuredClone(BASE),
      tool: "crease",
      selectedCrease: "A:c",
    };
    const toasts: string[] = [];
    return {
      state,
      toasts,
      ctx: {
        state,
        holeEditOpen: false,
        notify: (t: string) => void toasts.push(t),
        update: (p: unknown) => void Object.assign(state, p),
      },
    };
  }

  it("selects the driven edge on its sheet with the move tool", () => {
    const c = ctx();
    locateBinding(c.ctx, { sheetId: "B", edgeId: edgeOf(BASE.sheets[1], 2).id });
    expect(c.state).toMatchObject({
      currentSheetId: "B",
      tool: "move",
      selectedCrease: null,
      selection: sel("edge", { edges: [edgeOf(BASE.sheets[1], 2)] }),
    });
  });

  it("falls back to the crease the edge id names", () => {
    const c = ctx();
    locateBinding(c.ctx, { sheetId: "A", edgeId: "A:c" });
    expect(c.state).toMatchObject({ currentSheetId: "A", tool: "move", selection: sel("edge", { edges: [CREASE] }) });
  });

  it.each([
    [{ sheetId: "gone", edgeId: "e" }, "驱动对象不存在，请重新绑定"],
    [{ sheetId: "A", edgeId: "nothing" }, "当前结果中无法定位该驱动边，请检查后续切割或重新绑定"],
    [{ sheetId: "A", extrusionId: "x1" }, "当前结果中无法定位该驱动边，请检查后续切割或重新绑定"],
  ])("refuses %j", (binding, message) => {
    const c = ctx();
    locateBinding(c.ctx, binding);
    expect(c.toasts).toEqual([message]);
    expect(c.state.tool).toBe("crease");
  });
});
