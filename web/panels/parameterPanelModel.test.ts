import { describe, expect, it } from "vitest";
import { ensureCad } from "../history/topology";
import { newProject } from "../model/factories";
import { curvedSquareNodes, pathSheet, rect, testSheet } from "../model/testSheets";
import type { Parameter, Project, Sheet } from "../model/types";
import { parseFormula } from "../solve/parameters";
import { CURVED_HOLES, rightSideEdits, solvedByJob } from "../workbench/testHoledSheet";
import { lastStageOf } from "./panelModel";
import {
  CURVED,
  EMPTY,
  REFUSED,
  TOO_MANY,
  afterJob,
  appliedList,
  bound,
  definition,
  edgePick,
  editorView,
  jobProject,
  toggledPicking,
  withoutBinding,
  type ParameterPanelState,
} from "./parameterPanelModel";

/** A 100 × 60 sheet; its boundary edges run 100, 60, 100, 60 mm. */
function sheet(id = "s1"): Sheet {
  return ensureCad(testSheet([rect(0, 0, 100, 60)], [], { id, name: `纸 ${id}`, anchor: [50, 30] }));
}

function project(sheets: Sheet[], parameters: Parameter[] = []): Project {
  return { ...newProject(), sheets, parameters };
}

const edgeIds = (s: Sheet) => s.cad!.baseEdgeIds[0];
const param = (id: string, name: string, extra: Partial<Parameter> = {}): Parameter => ({
  id,
  name,
  expression: "10",
  value: 10,
  unit: "mm",
  ...extra,
});
const state = (extra: Partial<ParameterPanelState>): ParameterPanelState => ({ ...EMPTY, ...extra });

describe("definition", () => {
  it("opens the parameter driving the target, else a new one holding the target's measure", () => {
    const s = sheet();
    const [e0, e1] = edgeIds(s);
    const driving = param("d", "A", { binding: { sheetId: "s1", edgeId: e0, mode: "local" } });
    const p = project([s], [driving]);

    const opened = definition(p, { sheetId: "s1", edgeId: e0 });
    expect(opened).toEqual({ working: driving });
    expect("working" in opened && opened.working).not.toBe(driving);

    const fresh = definition(p, { sheetId: "s1", edgeId: e1 });
    expect(fresh).toMatchObject({
      working: { name: "B", expression: "60", value: 60, unit: "mm", binding: { edgeId: e1, mode: "local" } },
    });

    const free = definition(p);
    expect(free).toMatchObject({ working: { name: "B", expression: "10", value: 10 } });
    expect("working" in free && free.working.binding).toBeUndefined();
  });

  it("gives the message of a target on a sheet that is gone", () => {
    expect(definition(project([sheet()]), { sheetId: "gone", edgeId: "e" })).toEqual({ alert: "参数对象已删除" });
  });
});

describe("bound", () => {
  const s = sheet();
  const [e0, e1] = edgeIds(s);
  const stored = param("a", "A", { binding: { sheetId: "s1", edgeId: e0, mode: "local" } });
  const pending = param("c", "C", { binding: { sheetId: "s1", edgeId: e1, mode: "local" } });
  const p = project([s], [stored]);

  it("refuses an edge a stored or pending parameter drives, naming it", () => {
    const working = param("w", "W");
    expect(bound(p, { working, pending: [] }, { sheetId: "s1", edgeId: e0 })).toEqual({
      alert: "该边已由 A 驱动，请选择另一条边或编辑 A",
    });
    expect(bound(p, { working, pending: [pending] }, { sheetId: "s1", edgeId: e1 })).toMatchObject({
      alert: "该边已由 C 驱动，请选择另一条边或编辑 C",
    });
  });

  it("rebinds a parameter to its own edge, in millimetres, with the note naming the edge", () => {
    const r = bound(p, { working: { ...stored, unit: "scalar" }, pending: [] }, { sheetId: "s1", edgeId: e0 });
    expect(r).toMatchObject({ working: { id: "a", unit: "mm", binding: { edgeId: e0, mode: "local" } } });
    expect("note" in r && r.note).toMatch(/^已选择驱动边：纸 s1 \/ .+；点击应用参数后更新模型$/);
  });
});

describe("edgePick", () => {
  const s = sheet();
  const p = project([s], [param("a", "A")]);
  const boundary = (index: number) => ({ kind: "boundary" as const, ring: 0, index });
  const working = param("w", "W", { expression: "0", ast: parseFormula("0", [], "W") });

  it("leaves picks alone while nothing is open or picked, or on an unknown sheet", () => {
    expect(edgePick(p, state({ picking: "reference" }), "s1", boundary(0))).toBeNull();
    expect(edgePick(p, state({ working }), "s1", boundary(0))).toBeNull();
    expect(edgePick(p, state({ working, picking: "reference" }), "gone", boundary(0))).toBeNull();
  });

  it("binds a picked target edge with the sheet's last stage", () => {
    const step = edgePick(p, state({ working, picking: "target" }), "s1", boundary(1));
    expect(step).toEqual({ bind: { sheetId: "s1", edgeId: edgeIds(s)[1], mode: "local", stage: lastStageOf(s) } });
  });

  it("names a picked reference in the formula, making a pending parameter for a new edge once", () => {
    const first = edgePick(p, state({ working, picking: "reference" }), "s1", boundary(1));
    expect(first).toMatchObject({
      working: { expression: " B" },
      pending: [{ name: "B", expression: "60", value: 60, binding: { edgeId: edgeIds(s)[1] } }],
      created: { name: "B" },
    });
    if (!first || !("created" in first)) throw new Error("no reference");
    expect(first.working).not.toHaveProperty("ast");
    const again = edgePick(
      p,
      state({ working: { ...first.working, expression: " B+" }, pending: first.pending, picking: "reference" }),
      "s1",
      boundary(1),
    );
    expect(again).toMatchObject({ working: { expression: " B+B" }, created: null });
    if (again && "pending" in again) expect(again.pending).toBe(first.pending);
  });

  it("refuses a curved edge with its message", () => {
    const round = ensureCad(pathSheet(curvedSquareNodes(), rect(0, 0, 100, 100), "r"));
    const step = edgePick(project([round]), state({ working, picking: "target" }), "r", boundary(1));
    expect(step).toEqual({ alert: `Error: ${CURVED}` });
  });
});

describe("jobProject", () => {
  it("stamps a local edge binding with the lengths it keeps and carries each sheet's angle choice", () => {
    const s = sheet();
    const [e0] = edgeIds(s);
    const now = project([s, sheet("s2")]);
    const w = param("w", "W", { binding: { sheetId: "s1", edgeId: e0 } });
    const copy = jobProject(now, [w], "w", { s2: false });
    const b = copy.parameters![0].binding!;
    expect(b.mode).toBe("local");
    expect(Object.keys(b.preservedLengths ?? {}).length).toBeGreaterThan(0);
    expect(copy.sheets[1].cad!.preserveAngles).toBe(false);
    expect(now.sheets[1].cad!.preserveAngles).not.toBe(false);
    expect(w.binding).toEqual({ sheetId: "s1", edgeId: e0 });
    expect(jobProject(now, [w], undefined, {}).parameters![0].binding!.preservedLengths).toBeUndefined();
    // A sheet without a choice is the project's own, topology and all; the other a copy.
    expect(copy.sheets[0]).toBe(now.sheets[0]);
    expect(copy.sheets[1]).not.toBe(now.sheets[1]);
    expect(copy.sheets[1].topology).toBe(now.sheets[1].topology);
  });

  it("refuses a working binding on a sheet that is gone", () => {
    const w = param("w", "W", { binding: { sheetId: "gone", edgeId: "e", mode: "local" } });
    expect(() => jobProject(project([sheet()]), [w], "w", {})).toThrow("参数对象已删除");
  });
});

describe("appliedList", () => {
  const s = sheet();
  const [e0] = edgeIds(s);

  it.each([
    ["bound", param("w", "W", { binding: { sheetId: "s1", edgeId: e0 } }), [], "W 已驱动模型更新"],
    [
      "driving a bound one through a formula",
      param("w", "W"),
      [param("b", "B", { expression: "W", binding: { sheetId: "s1", edgeId: e0 } })],
      "W 已通过公式联动更新模型",
    ],
    ["only computed", param("w", "W"), [], "W 已保存为用户参数，仅计算数值，不改变几何"],
  ])("tells a parameter %s", (_, working, stored, status) => {
    const others = stored.map((q) => ({ ...q, ast: parseFormula(q.expression, [working], q.name) }));
    expect(appliedList(others, [], working).status).toBe(status);
  });

  it("refuses a list past 1000 parameters", () => {
    const stored = Array.from({ length: 1000 }, (_, i) => param(`p${i}`, `P${i}`));
    expect(appliedList(stored.slice(1), [], param("w", "W")).list).toHaveLength(1000);
    expect(() => appliedList(stored, [], param("w", "W"))).toThrow(TOO_MANY);
  });
});

describe("state steps", () => {
  it("drops one parameter's binding, leaving the others", () => {
    const b = { sheetId: "s1", edgeId: "e" };
    const out = withoutBinding([param("a", "A", { binding: b }), param("c", "C", { binding: b })], "a");
    expect(out[0]).not.toHaveProperty("binding");
    expect(out[1].binding).toBe(b);
  });

  it.each([
    [{ status: "committed" as const }, EMPTY],
    [{ status: "refused" as const }, { busy: false, alert: REFUSED }],
    [
      { status: "failed" as const, message: "超时" },
      { busy: false, alert: "超时" },
    ],
  ])("after the job %j: %j", (outcome, next) => {
    expect(afterJob(outcome)).toEqual(next);
  });

  it("starts a reference pick on an empty formula and ends a pick picked again", () => {
    const working = param("w", "W", { expression: "A*2", ast: parseFormula("A*2", [param("a", "A")], "W") });
    const picking = toggledPicking(state({ working }), "reference");
    expect(picking).toMatchObject({ picking: "reference", working: { expression: "" } });
    expect(picking.working).not.toHaveProperty("ast");
    expect(toggledPicking(state({ working, picking: "reference" }), "reference")).toEqual({ picking: null });
    expect(toggledPicking(state({ working, picking: "reference" }), "target")).toEqual({ picking: "target" });
  });
});

describe("editorView", () => {
  const s = sheet();
  const [e0] = edgeIds(s);
  const p = project([s, sheet("s2")]);

  it("keeps angles by the panel's choice, else the sheet's, else by default", () => {
    const w = param("w", "W", { binding: { sheetId: "s1", edgeId: e0, mode: "shape" } });
    expect(editorView(p, state({}), w, "s2")).toMatchObject({ keepAngles: true, edgeBinding: true });
    expect(editorView(p, state({ overrides: { s1: false } }), w, "s2").keepAngles).toBe(false);
    const strict = project([{ ...s, cad: { ...s.cad!, preserveAngles: false } }]);
    expect(editorView(strict, state({}), w, "s1").keepAngles).toBe(false);
    expect(editorView(p, state({}), param("u", "U"), "s2").shapeSheet?.id).toBe("s2");
  });

  it("notes what the parameter drives and the pending references", () => {
    const free = param("w", "W");
    expect(editorView(p, state({}), free, "s1").note).toBe(
      "仅计算数值，不会改变展开图或三维。要修改尺寸，请先绑定到边。",
    );
    const pending = [param("b", "B"), param("c", "C")];
    expect(editorView(p, state({ pending }), free, "s1").note).toMatch(/ · 待新增基准：B、C$/);
    const bound = param("w", "W", { binding: { sheetId: "s1", edgeId: e0 } });
    expect(editorView(p, state({}), bound, "s1").note).toMatch(/^驱动尺寸：纸 s1 \/ /);
  });
});

describe("binding an edge of a sheet with a curved hole", () => {
  it.each(CURVED_HOLES)(
    "a %s hole: the right side bound at 200 applies, and at 210 after save and reopen",
    (_, profile) => {
      let working: Parameter | undefined;
      const edits = rightSideEdits(profile, (p, id, value) => {
        if (!working) {
          const opened = definition(p, { sheetId: p.sheets[0].id, edgeId: id });
          if (!("working" in opened)) throw new Error(opened.alert);
          working = opened.working;
        }
        working = { ...working, expression: String(value), value };
        delete working.ast;
        const { list } = appliedList(p.parameters ?? [], [], working);
        return solvedByJob(jobProject(p, list, working.id, {}));
      });
      expect(edits).toEqual([
        { length: expect.closeTo(200, 3), holeChange: expect.closeTo(0, 6) },
        { length: expect.closeTo(210, 3), holeChange: expect.closeTo(0, 6) },
      ]);
    },
  );
});
