import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { sheetFaces } from "../model/faces";
import { newProject } from "../model/factories";
import { sampleProject } from "../model/samples";
import { rect, testSheet } from "../model/testSheets";
import type { Parameter, Project } from "../model/types";
import { rebuildSheet } from "../history/replay";
import { ensureCad } from "../history/topology";
import { prepareProject } from "./project";
import { WARM_UP } from "../model/workerWarmUp";
import {
  followPageProject,
  jobRequest,
  ParameterJobSlot,
  primeSpare,
  runParameterJob,
  spareBrief,
  type ParameterJobHost,
  type ParameterJobRequest,
  type WorkerLike,
} from "./parameterJob";
import { answerParameterJob, takeBrief } from "./solveProject";
import { REWARM_DELAY_MS, SpareWorker } from "./spareWorker";

/** A worker that records its request and answers only when told. */
class FakeWorker implements WorkerLike {
  onmessage: ((event: MessageEvent) => unknown) | null = null;
  onerror: ((event: ErrorEvent) => unknown) | null = null;
  request: ParameterJobRequest | null = null;
  terminated = false;
  postMessage(message: unknown): void {
    this.request = message as ParameterJobRequest;
  }
  terminate(): void {
    this.terminated = true;
  }
  answer(data: unknown): void {
    this.onmessage?.({ data } as MessageEvent);
  }
  /** Answers the way the real worker does. */
  solve(): void {
    this.answer(answerParameterJob(structuredClone(this.request as ParameterJobRequest)));
  }
}

function host(project: Project) {
  const state = { latest: project, commits: [] as { options: object }[], refuse: false };
  const h: ParameterJobHost = {
    latestProject: () => state.latest,
    commitProject: (mutator, options) => {
      if (state.refuse) return false;
      const next = structuredClone(state.latest);
      mutator(next);
      next.updated = new Date(Date.parse(state.latest.updated as string) + 1).toISOString();
      state.latest = next;
      state.commits.push({ options });
      return true;
    },
  };
  return { h, state };
}

function boxWithParameter(expression: string): Project {
  const p = prepareProject(sampleProject("box"));
  p.parameters = [{ id: "a", name: "A", expression, value: 0, unit: "mm" }];
  return p;
}

describe("runParameterJob", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("posts a random revision, and commits every key of the answer except the view", async () => {
    const project = boxWithParameter("B");
    project.parameters!.push({ id: "b", name: "B", expression: "12", value: 0, unit: "mm" });
    const { h, state } = host(project);
    const worker = new FakeWorker();
    const job = runParameterJob(new ParameterJobSlot(), "parameters", project, h, () => worker);
    expect(worker.request!.revision).toMatch(/^[0-9a-f-]{36}$/);
    expect(worker.request!.mode).toBeUndefined();
    state.latest = { ...state.latest, view: { fold: 0.25, showNet: false } };
    worker.solve();
    const outcome = await job;
    expect(outcome.status).toBe("committed");
    expect(worker.terminated).toBe(true);
    expect(state.commits).toEqual([{ options: { skipCapture: true } }]);
    expect(state.latest.parameters!.map((p) => p.value)).toEqual([12, 12]);
    expect(state.latest.view).toEqual({ fold: 0.25, showNet: false });
  });

  it("posts the sheets without their topology, leaves the caller's project whole, and gets the same answer", () => {
    const project = boxWithParameter("40");
    expect(project.sheets.every((s) => s.topology !== undefined)).toBe(true);
    const { h } = host(project);
    const worker = new FakeWorker();
    void runParameterJob(new ParameterJobSlot(), "parameters", project, h, () => worker);
    const posted = worker.request!;
    expect(posted.project.sheets.some((s) => "topology" in s)).toBe(false);
    expect(project.sheets.every((s) => s.topology !== undefined)).toBe(true);
    const whole = answerParameterJob(structuredClone({ revision: posted.revision, project }));
    expect(answerParameterJob(structuredClone(posted))).toEqual(whole);
    expect(jobRequest("r", project, "spatial")).toMatchObject({ revision: "r", mode: "spatial" });
  });

  it("takes only the answer carrying its revision, and shows an answer's error as it is", async () => {
    const project = boxWithParameter("B");
    const { h, state } = host(project);
    const worker = new FakeWorker();
    const job = runParameterJob(new ParameterJobSlot(), "dimension", project, h, () => worker);
    worker.answer({ revision: "other", error: "x" });
    worker.solve();
    expect(await job).toEqual({ status: "failed", message: "未知参数：B" });
    expect(state.commits).toEqual([]);
  });

  it.each([
    ["spatial", "工程已变化，请重新应用约束"],
    ["parameters", "模型已变化，请重新应用公式"],
    ["dimension", "计算期间模型已变化，请重新应用"],
    ["holeBatch", "工程已变化，请重新应用"],
  ] as const)("%s drops an answer after the project changed", async (caller, sentence) => {
    const project = boxWithParameter("5");
    const { h, state } = host(project);
    const worker = new FakeWorker();
    const job = runParameterJob(new ParameterJobSlot(), caller, project, h, () => worker);
    if (caller === "spatial") {
      expect(worker.request).toMatchObject({ revision: project.updated, mode: "spatial" });
    }
    state.latest = { ...state.latest, updated: "2100-01-01T00:00:00.000Z" };
    worker.solve();
    expect(await job).toEqual({ status: "failed", message: sentence });
    expect(state.commits).toEqual([]);
  });

  it.each([
    ["spatial", 12000, "求解超时，工程未改变"],
    ["dimension", 15000, "尺寸重算超时，请减少约束后重试"],
  ] as const)("%s terminates the worker after its time limit", async (caller, limit, sentence) => {
    const project = boxWithParameter("5");
    const { h } = host(project);
    const worker = new FakeWorker();
    const job = runParameterJob(new ParameterJobSlot(), caller, project, h, () => worker);
    vi.advanceTimersByTime(limit - 1);
    expect(worker.terminated).toBe(false);
    vi.advanceTimersByTime(1);
    expect(await job).toEqual({ status: "failed", message: sentence });
    expect(worker.terminated).toBe(true);
    worker.solve();
  });

  it("leaves the parameter panel's and the hole batch's jobs without a limit", async () => {
    const project = boxWithParameter("5");
    const { h } = host(project);
    const worker = new FakeWorker();
    const job = runParameterJob(new ParameterJobSlot(), "holeBatch", project, h, () => worker);
    vi.advanceTimersByTime(10 * 60 * 1000);
    expect(worker.terminated).toBe(false);
    worker.solve();
    expect((await job).status).toBe("committed");
  });

  it.each([
    ["spatial", "boom", "约束计算失败，工程未改变"],
    ["parameters", "boom", "求解失败：boom"],
    ["dimension", "boom", "boom"],
    ["dimension", "", "尺寸重算失败"],
    ["holeBatch", "boom", "孔组重建失败：boom"],
  ] as const)("%s reports a worker failure (%s)", async (caller, message, sentence) => {
    const project = boxWithParameter("5");
    const { h } = host(project);
    const worker = new FakeWorker();
    const job = runParameterJob(new ParameterJobSlot(), caller, project, h, () => worker);
    worker.onerror?.({ message } as ErrorEvent);
    expect(await job).toEqual({ status: "failed", message: sentence });
    expect(worker.terminated).toBe(true);
  });

  it("ends the caller's previous worker when a new job starts, and on end()", async () => {
    const project = boxWithParameter("5");
    const { h, state } = host(project);
    const slot = new ParameterJobSlot();
    const first = new FakeWorker();
    const second = new FakeWorker();
    const one = runParameterJob(slot, "parameters", project, h, () => first);
    const two = runParameterJob(slot, "parameters", project, h, () => second);
    expect(first.terminated).toBe(true);
    expect(await one).toEqual({ status: "ended" });
    first.solve();
    expect(slot.busy).toBe(true);
    slot.end();
    expect(await two).toEqual({ status: "ended" });
    expect(second.terminated).toBe(true);
    expect(slot.busy).toBe(false);
    expect(state.commits).toEqual([]);
  });

  it("passes the commit's refusal on", async () => {
    const project = boxWithParameter("5");
    const { h, state } = host(project);
    state.refuse = true;
    const worker = new FakeWorker();
    const job = runParameterJob(new ParameterJobSlot(), "holeBatch", project, h, () => worker);
    worker.solve();
    expect(await job).toEqual({ status: "refused" });
  });
});

describe("a hole-size job on a sheet the page holds replayed", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  /** 200 x 100 with a crease at x = 100, round holes at (30, 35), (30, 65) and (80, 50), and a vertex drag after them. */
  function holeProject(): Project {
    let sheet = ensureCad(testSheet([rect(0, 0, 200, 100)], [], { anchor: [150, 50] }));
    sheet.cad!.features.push({
      id: "c1",
      kind: "crease",
      a: { uv: [0.5, 0] },
      b: { uv: [0.5, 1] },
      crease: { id: "c1", a: [100, 0], b: [100, 100], angle: 90, direction: "valley", side: 1 },
    });
    sheet = rebuildSheet(sheet);
    const left = sheetFaces(sheet).find((f) => f.polygon[0].every((q) => q[0] <= 100))!.id;
    for (const [id, uv] of [
      ["a", [0.3, 0.35]],
      ["b", [0.3, 0.65]],
      ["c", [0.8, 0.5]],
    ] as const) {
      const profile = { kind: "circle" as const, width: 10, height: 10, radius: 0 };
      sheet.cad!.features.push({ id, kind: "hole", faceId: left, uv: [uv[0], uv[1]], profile });
    }
    const corner = sheet.topology!.vertices.find((v) => v.ring === 0 && v.point[0] === 200 && v.point[1] === 100)!;
    sheet.cad!.features.push({
      id: "e1",
      kind: "edit",
      creaseEdits: [],
      moves: [{ id: corner.id, delta: [0.5, 0] }],
      handles: [],
      creases: [],
    });
    const p = newProject();
    p.sheets = [rebuildSheet(sheet)];
    return prepareProject(p);
  }

  const bind = (p: Project, width: number, more: Parameter[] = []): Project => {
    const bound: Parameter = {
      id: "w",
      name: "W",
      expression: String(width),
      value: width,
      unit: "mm",
      binding: { sheetId: p.sheets[0].id, featureId: "b", property: "width" },
    };
    return { ...p, parameters: [bound, ...more] };
  };

  /** The committed project (its stamp aside) and the answer's ring names, with or without the page's hints. */
  async function run(p: Project, hints: boolean) {
    const { h, state } = host(p);
    const w = new FakeWorker();
    const job = runParameterJob(new ParameterJobSlot(), "parameters", p, h, () => w);
    if (!hints) delete w.request!.holes;
    const answer = answerParameterJob(structuredClone(w.request!));
    w.answer(structuredClone(answer));
    expect(await job).toEqual({ status: "committed" });
    const { updated, ...rest } = state.latest;
    void updated;
    return { text: JSON.stringify(rest), rings: "rings" in answer ? answer.rings : undefined };
  }

  it.each([
    ["a size that keeps its place", 12],
    ["a size that passes the hole beside it in sweep order", 11],
    ["a size whose cut the replay refuses", 52],
  ])("commits what the full replay gives, for %s", async (_name, width) => {
    const p = holeProject();
    if (width === 52) {
      const { h } = host(bind(p, width));
      const w = new FakeWorker();
      const job = runParameterJob(new ParameterJobSlot(), "parameters", bind(p, width), h, () => w);
      expect(w.request!.holes).toHaveLength(1);
      w.solve();
      expect(await job).toMatchObject({ status: "failed" });
      return;
    }
    const taken = await run(bind(p, width), true);
    expect(taken.rings).toHaveLength(1);
    expect(taken.text).toBe((await run(bind(p, width), false)).text);
  });

  it("replays in full a sheet that another binding measures on a replay of its own, or that a lock places", async () => {
    const p = holeProject();
    const staged: Parameter = {
      id: "s",
      name: "S",
      expression: "10",
      value: 10,
      unit: "mm",
      binding: { sheetId: p.sheets[0].id, featureId: "a", property: "width", stage: "a" },
    };
    const measured = bind(p, 12, [staged]);
    expect((await run(measured, true)).rings).toBeUndefined();
    const locked = bind(p, 12);
    locked.placementConstraints = [
      { enabled: true } as unknown as NonNullable<Project["placementConstraints"]>[number],
    ];
    const w = new FakeWorker();
    void runParameterJob(new ParameterJobSlot(), "parameters", locked, host(locked).h, () => w);
    expect("rings" in answerParameterJob(structuredClone(w.request!))).toBe(false);
  });

  it("briefs the next spare on the last job's project: its sheets with a bound hole size, as a job posts them", async () => {
    const p = bind(holeProject(), 12);
    p.sheets.push(ensureCad(testSheet([rect(0, 0, 50, 50)], [], { id: "plain" })));
    const { h, state } = host(p);
    const w = new FakeWorker();
    const job = runParameterJob(new ParameterJobSlot(), "parameters", p, h, () => w);
    w.solve();
    await job;
    const posted: unknown[] = [];
    primeSpare({ postMessage: (m) => posted.push(m) });
    const bound = { ...state.latest, sheets: [state.latest.sheets[0]] };
    expect(posted).toEqual([WARM_UP, { brief: jobRequest("", bound) }]);
    expect((posted[1] as { brief: ParameterJobRequest }).brief.holes).toHaveLength(1);
    // Nothing to brief on without a bound hole size; a brief that cannot be posted leaves the warm-up.
    expect(spareBrief({ ...p, parameters: [] })).toBeNull();
    const warmed: unknown[] = [];
    const refusing = {
      postMessage: (m: unknown) => {
        if (m !== WARM_UP) throw new Error("DataCloneError");
        warmed.push(m);
      },
    };
    expect(() => primeSpare(refusing)).not.toThrow();
    expect(warmed).toEqual([WARM_UP]);
  });

  it("briefs the waiting spare on the page's project once per set of bound sheets, and later spares too", () => {
    const posted: unknown[][] = [];
    const spares = new SpareWorker<WorkerLike>(
      () => {
        const w = new FakeWorker();
        const mine: unknown[] = [];
        posted.push(mine);
        w.postMessage = (m) => void mine.push(m);
        return w;
      },
      { available: () => true, prime: primeSpare },
    );
    const unbound = holeProject();
    let page = unbound;
    const follow = (next: Project) => followPageProject(() => (page = next), spares);
    follow(unbound);
    spares.warm();
    expect(posted).toEqual([[WARM_UP]]);
    const bound = bind(unbound, 12);
    const brief = spareBrief(bound);
    // Opened or bound; then commits that kept or edited the bound sheet (no brief queues behind the
    // first); then another project opened, its bound sheet another.
    const other = { ...bound, name: "renamed" };
    const edited = { ...bound, sheets: [{ ...bound.sheets[0], name: "edited" }] };
    const opened = bind({ ...bound, sheets: [{ ...bound.sheets[0], id: "opened" }] }, 12);
    for (const [next, briefs] of [
      [bound, [brief]],
      [other, [brief]],
      [edited, [brief]],
      [opened, [brief, spareBrief(opened)]],
    ] as const) {
      follow(next);
      expect(posted[0]).toEqual([WARM_UP, ...briefs]);
    }
    expect(page).toBe(opened);
    // The next spare starts briefed on the page's project as it is then, before any job ran.
    follow(edited);
    spares.take();
    vi.advanceTimersByTime(REWARM_DELAY_MS);
    expect(posted[1]).toEqual([WARM_UP, spareBrief(edited)]);
    follow(edited);
    expect(posted[1]).toHaveLength(2);
    spares.dispose();
  });

  it("answers as the full replay after a brief on these sizes, on another outline or a malformed one", async () => {
    const p = bind(holeProject(), 12);
    const expected = (await run(p, false)).text;
    const own = spareBrief(p)!;
    const moved = structuredClone(own);
    moved.brief.polygons![0].values[4] += 0.25;
    for (const brief of [own, moved, { brief: { revision: "", project: 3 } }, { brief: null }]) {
      expect(takeBrief(structuredClone(brief))).toBe(true);
      const taken = await run(p, true);
      expect(taken.rings).toHaveLength(1);
      expect(taken.text).toBe(expected);
    }
    // A request, whatever else it carries, or a warm-up is no brief.
    const request = { ...jobRequest("r", p), brief: own.brief };
    expect([WARM_UP, request, null, 5].map(takeBrief)).toEqual([false, false, false, false]);
  });

  it("takes nothing from an answer whose ring names it cannot place", async () => {
    const p = bind(holeProject(), 12);
    const { h, state } = host(p);
    const w = new FakeWorker();
    const job = runParameterJob(new ParameterJobSlot(), "parameters", p, h, () => w);
    const answer = answerParameterJob(structuredClone(w.request!));
    if (!("rings" in answer) || !answer.rings) throw new Error("the job took no ring names");
    answer.rings[0].sheetId = "gone";
    w.answer(answer);
    expect(await job).toEqual({ status: "failed", message: "求解失败：" });
    expect(state.commits).toHaveLength(0);
  });
});
