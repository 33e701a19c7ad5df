// Applying an edited net dimension: parameter naming and relinking, fold angles, rotations, positions, and length edits through the job.
import { afterEach, describe, expect, test, vi } from "vitest";
import { prepareProject } from "../document/project";
import { extrudeEdge, extrudeFeatureFrom } from "../history/extrude";
import { edgeLength } from "../history/topology";
import { newProject } from "../model/factories";
import { emptySelection } from "../model/refs";
import { crease, rect, testSheet } from "../model/testSheets";
import type { Parameter, Project } from "../model/types";
import { ParameterJobSlot, type ParameterJobRequest, type WorkerLike } from "../document/parameterJob";
import { answerParameterJob } from "../document/solveProject";
import { HOLE_EDIT_OPEN } from "../workbench/actions";
import { testWorkbench, type TestWorkbench } from "../workbench/testWorkbench";
import { netDimensionItems, type NetDimension, type EditedDimension } from "./dimensions";
import {
  ANGLE_LOCKED,
  ANGLE_RANGE,
  BAD_AXIS,
  CREASE_GONE,
  LENGTH_TOO_SMALL,
  MODEL_CHANGED,
  applyFeatureDimension,
  editNetDimension,
  isFormula,
  lengthEditProject,
  newParameterName,
} from "./editDimension";
import { appendFeature } from "../history/edits";
import { CURVED_HOLES, rightSideEdits, solvedByJob } from "../workbench/testHoledSheet";

class JobWorker implements WorkerLike {
  onmessage: ((event: MessageEvent) => unknown) | null = null;
  onerror: ((event: ErrorEvent) => unknown) | null = null;
  request: ParameterJobRequest | null = null;
  postMessage(m: unknown): void {
    this.request = m as ParameterJobRequest;
  }
  terminate(): void {}
  solve(): void {
    this.onmessage?.({
      data: answerParameterJob(structuredClone(this.request as ParameterJobRequest)),
    } as MessageEvent);
  }
}

const sheetProject = (): Project =>
  prepareProject({
    ...newProject(),
    sheets: [
      testSheet([rect(0, 0, 100, 50)], [crease("k", [0, 25], [100, 25], "valley")], { id: "s", anchor: [50, 10] }),
    ],
  });

/** A workbench with the jobs' workers kept for the test to answer. */
function bench(project = sheetProject()) {
  const wb = testWorkbench(project);
  const workers: JobWorker[] = [];
  const jobs = {
    slot: new ParameterJobSlot(),
    startWorker: () => {
      const w = new JobWorker();
      workers.push(w);
      return w;
    },
  };
  return { wb, workers, jobs };
}

function opened(wb: TestWorkbench, d: NetDimension): EditedDimension {
  return { ...d, revision: wb.latest.current.updated, selection: wb.state.selection };
}

const outlineEdge = (p: Project) =>
  netDimensionItems(p, p.sheets[0], null).find((d) => d.kind === "edge" && !d.readOnly && d.labelSide !== undefined)!;

afterEach(() => vi.useRealTimers());

describe("naming and relinking rules", () => {
  const named = (...names: string[]) => names.map((name) => ({ name }));
  test.each([
    [[], "A"],
    [["A", "B"], "C"],
    [["B"], "A"],
    [[..."ABCDEFGHIJKLMNOPQRSTUVWXYZ"], "尺寸27"],
    [[..."ABCDEFGHIJKLMNOPQRSTUVWXYZ", "尺寸27"], "尺寸28"],
  ])("with %j the new parameter is %s", (names, name) => {
    expect(newParameterName(named(...(names as string[])))).toBe(name);
  });

  test("a plain number is no formula; a reference is", () => {
    const b: Parameter = { id: "b", name: "B", expression: "12 mm", value: 12, unit: "mm" };
    expect(isFormula(b, [b])).toBe(false);
    expect(isFormula({ id: "a", name: "A", expression: "B * 2", value: 24, unit: "mm" }, [b])).toBe(true);
  });

  test("a new length parameter binds the edge locally with the lengths to keep; a plain one is rewritten; a formula refuses", () => {
    const p = sheetProject();
    const d = outlineEdge(p);
    expect(() => lengthEditProject(p, d, 0.05)).toThrow(LENGTH_TOO_SMALL);
    const { project } = lengthEditProject(p, d, 80);
    const [param] = project.parameters!;
    expect(param).toMatchObject({
      name: "A",
      unit: "mm",
      expression: "80 mm",
      value: 80,
      binding: { sheetId: "s", edgeId: d.id, mode: "local", stage: "base" },
    });
    expect(Object.keys(param.binding!.preservedLengths!).length).toBeGreaterThan(3);

    p.parameters = [{ ...param, ast: { kind: "number", value: 80, unit: "mm" } }];
    const again = lengthEditProject(p, d, 42.5).project.parameters!;
    expect(again).toHaveLength(1);
    expect(again[0].expression).toBe("42.5 mm");
    expect(again[0].ast).toBeUndefined();

    p.parameters = [
      { id: "w", name: "W", expression: "20 mm", value: 20, unit: "mm" },
      { ...param, expression: "W + 10 mm", ast: undefined },
    ];
    expect(() => lengthEditProject(p, d, 40)).toThrow("此边由公式 A 驱动，请在工程参数中修改表达式");
    p.parameters = [param, { ...param, id: "x", name: "X" }];
    expect(() => lengthEditProject(p, d, 40)).toThrow("此拉伸存在重复尺寸参数：A、X；请解除重复绑定");
  });

  test("unlinking a formula-driven extrusion side with its unchanged value only relinks", () => {
    const base = sheetProject().sheets[0];
    const s = appendFeature(
      base,
      extrudeFeatureFrom(base, extrudeEdge(base, { kind: "boundary", ring: 0, index: 0 }, 30, 0)),
    );
    const p = prepareProject({ ...newProject(), sheets: [s] });
    const side = netDimensionItems(p, p.sheets[0], null).find((d) => d.extrusionId !== undefined && !d.readOnly)!;
    p.parameters = [
      { id: "w", name: "W", expression: "15 mm", value: 15, unit: "mm" },
      {
        id: "l",
        name: "L",
        expression: "W * 2",
        value: 30,
        unit: "mm",
        binding: { sheetId: s.id, extrusionId: side.extrusionId, mode: "local" },
      },
    ];
    expect(() => lengthEditProject(p, { ...side }, 30)).toThrow("此边由公式 L 驱动，请在工程参数中修改表达式");
    const { project } = lengthEditProject(p, { ...side, linkedSides: false }, side.value);
    const feature = project.sheets[0].cad!.features.find((f) => f.id === side.extrusionId)!;
    expect(feature).toMatchObject({ independentSides: true });
    expect(project.parameters![1]).toMatchObject({ expression: "W * 2" });
    expect(project.parameters![1].binding!.extrusionId).toBeUndefined();
  });
});

describe("fold angles", () => {
  const s = sheetProject().sheets[0];
  test("a negative value makes a mountain fold of that size; the limits and locks refuse", () => {
    expect(applyFeatureDimension(s, { id: "k" }, -30).creases[0]).toMatchObject({ angle: 30, direction: "mountain" });
    expect(() => applyFeatureDimension(s, { id: "k" }, 181)).toThrow(ANGLE_RANGE);
    expect(() => applyFeatureDimension(s, { id: "x" }, 10)).toThrow(CREASE_GONE);
    expect(() => applyFeatureDimension({ ...s, folding: { lockedCreases: ["k"] } }, { id: "k" }, 10)).toThrow(
      ANGLE_LOCKED,
    );
    expect(() => applyFeatureDimension(s, { id: "k" }, NaN)).toThrow("请输入有效数值");
  });
});

describe("editNetDimension", () => {
  test("a label opened on another project state, or during a hole edit, is refused", async () => {
    const { wb, jobs } = bench();
    const d = opened(wb, outlineEdge(wb.latest.current));
    await expect(editNetDimension(wb.ctx(), jobs, { ...d, revision: "old" }, 30)).rejects.toThrow(MODEL_CHANGED);
    wb.state = { ...wb.state, holeTarget: { sheetId: "s", faceId: "f" } };
    await expect(editNetDimension(wb.ctx(), jobs, d, 30)).rejects.toThrow(HOLE_EDIT_OPEN);
  });

  test("a fold label set to -30 commits a mountain fold of 30 degrees", async () => {
    const { wb, jobs } = bench();
    const fold = netDimensionItems(wb.latest.current, wb.latest.current.sheets[0], null).find(
      (d) => d.kind === "fold",
    )!;
    expect(await editNetDimension(wb.ctx(), jobs, opened(wb, fold), -30)).toBe(true);
    expect(wb.latest.current.sheets[0].creases[0]).toMatchObject({ angle: 30, direction: "mountain" });
  });

  test("rotations and object positions commit at once; a bad axis is refused", async () => {
    const { wb, jobs } = bench();
    wb.state = { ...wb.state, selection: emptySelection("object") };
    const base = { sheetId: "s", a: [0, 0], b: [0, 0], label: "", value: 0 } as const;
    expect(
      await editNetDimension(
        wb.ctx(),
        jobs,
        opened(wb, { ...base, kind: "rotation", id: "2", unit: "°" } as NetDimension),
        45,
      ),
    ).toBe(true);
    expect(wb.latest.current.sheets[0].rotation[2]).toBe(45);
    expect(
      await editNetDimension(
        wb.ctx(),
        jobs,
        opened(wb, { ...base, kind: "position", id: "0", unit: "mm" } as NetDimension),
        120,
      ),
    ).toBe(true);
    expect(wb.latest.current.sheets[0].position[0]).toBe(120);
    await expect(
      editNetDimension(
        wb.ctx(),
        jobs,
        opened(wb, { ...base, kind: "position", id: "3", unit: "mm" } as NetDimension),
        1,
      ),
    ).rejects.toThrow(BAD_AXIS);
    // A position the project reader would refuse never enters the project.
    const before = wb.latest.current;
    expect(
      await editNetDimension(
        wb.ctx(),
        jobs,
        opened(wb, { ...base, kind: "position", id: "1", unit: "mm" } as NetDimension),
        2e7,
      ),
    ).toBe(false);
    expect(wb.latest.current).toBe(before);
  });

  test("a length edit runs the job and its answer drives the edge", async () => {
    const { wb, workers, jobs } = bench();
    const d = opened(wb, outlineEdge(wb.latest.current));
    const done = editNetDimension(wb.ctx(), jobs, d, 80);
    workers[0].solve();
    expect(await done).toBe(true);
    const p = wb.latest.current;
    expect(p.parameters!.map((x) => [x.name, x.value])).toEqual([["A", 80]]);
    expect(edgeLength(p.sheets[0], d.id)).toBeCloseTo(80, 6);
  });

  test("an answer after another commit is refused and the other commit stays; a job past 15 s is ended", async () => {
    const { wb, workers, jobs } = bench();
    const d = opened(wb, outlineEdge(wb.latest.current));
    const done = editNetDimension(wb.ctx(), jobs, d, 80);
    wb.ctx().commitProject((p) => void (p.name = "其他"));
    workers[0].solve();
    await expect(done).rejects.toThrow("计算期间模型已变化，请重新应用");
    expect(wb.latest.current.name).toBe("其他");

    vi.useFakeTimers();
    const late = editNetDimension(wb.ctx(), jobs, opened(wb, outlineEdge(wb.latest.current)), 80);
    const settled = late.catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(15000);
    expect(await settled).toBe("尺寸重算超时，请减少约束后重试");
  });
});

describe("a length edit on a sheet with a curved hole", () => {
  test.each(CURVED_HOLES)("a %s hole: the right side takes 200, then 210 after save and reopen", (_, profile) => {
    const edits = rightSideEdits(profile, (p, id, value) => {
      const d = netDimensionItems(p, p.sheets[0], null).find((x) => x.kind === "edge" && x.id === id)!;
      return solvedByJob(lengthEditProject(p, d, value).project);
    });
    expect(edits).toEqual([
      { length: expect.closeTo(200, 3), holeChange: expect.closeTo(0, 6) },
      { length: expect.closeTo(210, 3), holeChange: expect.closeTo(0, 6) },
    ]);
  });
});
