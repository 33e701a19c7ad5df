import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { sampleProject } from "../model/samples";
import type { Project } from "../model/types";
import { prepareProject } from "./project";
import {
  jobRequest,
  ParameterJobSlot,
  runParameterJob,
  type ParameterJobHost,
  type ParameterJobRequest,
  type WorkerLike,
} from "./parameterJob";
import { answerParameterJob } from "./solveProject";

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
