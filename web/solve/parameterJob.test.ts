// A parameter job's life: the answer with its revision, the stale check, the commit, the time limit, worker failures and the slot.
import { afterEach, describe, expect, test, vi } from "vitest";
import { newProject } from "../model/factories";
import type { Project } from "../model/types";
import { ParameterJobSlot, runParameterJob, type ParameterJobHost, type ParameterJobRequest, type WorkerLike } from "./parameterJob";

/** A worker stand-in that records what happens to it and lets the test answer. */
class FakeWorker implements WorkerLike {
  onmessage: ((event: MessageEvent) => unknown) | null = null;
  onerror: ((event: ErrorEvent) => unknown) | null = null;
  posted: ParameterJobRequest[] = [];
  terminated = 0;
  postMessage(m: unknown): void {
    this.posted.push(m as ParameterJobRequest);
  }
  terminate(): void {
    this.terminated += 1;
  }
  answer(data: unknown): void {
    this.onmessage?.({ data } as MessageEvent);
  }
  fail(message?: string): void {
    this.onerror?.({ message } as ErrorEvent);
  }
}

function host(project: Project = { ...newProject(), updated: "2026-01-01T00:00:00.000Z" }) {
  const state = { latest: project, options: [] as object[], refuse: false };
  const h: ParameterJobHost = {
    latestProject: () => state.latest,
    commitProject: (mutator, options) => {
      if (state.refuse) return false;
      const next = structuredClone(state.latest);
      mutator(next);
      state.latest = next;
      state.options.push(options);
      return true;
    },
  };
  return { h, state };
}

afterEach(() => vi.useRealTimers());

describe("runParameterJob", () => {
  test("takes only the answer of its revision and commits every key but the view", async () => {
    const { h, state } = host();
    const w = new FakeWorker();
    const job = runParameterJob(new ParameterJobSlot(), "dimension", state.latest, h, () => w);
    const revision = w.posted[0].revision;
    expect(revision).toMatch(/^[0-9a-f-]{36}$/);
    w.answer({ revision: "old", error: "stale" });
    expect(w.terminated).toBe(0);
    w.answer({ revision, project: { ...state.latest, name: "新名", view: { fold: 0, showNet: false } } });
    const outcome = await job;
    expect(outcome.status).toBe("committed");
    expect(state.latest.name).toBe("新名");
    expect(state.latest.view).toEqual({ fold: 1, showNet: true });
    expect(state.options).toEqual([{ skipCapture: true }]);
    expect(w.terminated).toBe(1);
  });

  test.each([
    ["an answer's error as it is", (w: FakeWorker) => w.answer({ revision: w.posted[0].revision, error: "尺寸约束冲突：A" }), "尺寸约束冲突：A"],
    ["a crash with a message", (w: FakeWorker) => w.fail("boom"), "孔组重建失败：boom"],
    ["a crash without one", (w: FakeWorker) => w.fail(undefined), "孔组重建失败："],
  ])("fails with %s", async (_, act, message) => {
    const { h, state } = host();
    const w = new FakeWorker();
    const job = runParameterJob(new ParameterJobSlot(), "holeBatch", state.latest, h, () => w);
    act(w);
    expect(await job).toEqual({ status: "failed", message });
    expect(w.terminated).toBe(1);
  });

  test("an answer after another commit is dropped with the caller's sentence; a refused commit is reported", async () => {
    const { h, state } = host();
    const w = new FakeWorker();
    const job = runParameterJob(new ParameterJobSlot(), "holeBatch", state.latest, h, () => w);
    state.latest = { ...state.latest, updated: "2026-01-01T00:00:01.000Z" };
    w.answer({ revision: w.posted[0].revision, project: state.latest });
    expect(await job).toEqual({ status: "failed", message: "工程已变化，请重新应用" });

    state.refuse = true;
    const w2 = new FakeWorker();
    const job2 = runParameterJob(new ParameterJobSlot(), "holeBatch", state.latest, h, () => w2);
    w2.answer({ revision: w2.posted[0].revision, project: state.latest });
    expect(await job2).toEqual({ status: "refused" });
  });

  test("the dimension limit terminates the worker at 15 s; the hole batch has none", async () => {
    vi.useFakeTimers();
    const { h, state } = host();
    const w = new FakeWorker();
    const job = runParameterJob(new ParameterJobSlot(), "dimension", state.latest, h, () => w);
    vi.advanceTimersByTime(14999);
    expect(w.terminated).toBe(0);
    vi.advanceTimersByTime(1);
    expect(await job).toEqual({ status: "failed", message: "尺寸重算超时，请减少约束后重试" });
    const open = new FakeWorker();
    void runParameterJob(new ParameterJobSlot(), "holeBatch", state.latest, h, () => open);
    vi.advanceTimersByTime(10 * 60 * 1000);
    expect(open.terminated).toBe(0);
  });

  test("a new job of the same slot, or end(), ends the running one; its late answer is ignored", async () => {
    const { h, state } = host();
    const slot = new ParameterJobSlot();
    const first = new FakeWorker();
    const job1 = runParameterJob(slot, "holeBatch", state.latest, h, () => first);
    const second = new FakeWorker();
    const job2 = runParameterJob(slot, "holeBatch", state.latest, h, () => second);
    expect(await job1).toEqual({ status: "ended" });
    expect(first.terminated).toBe(1);
    expect(slot.busy).toBe(true);
    slot.end();
    second.answer({ revision: second.posted[0].revision, project: state.latest });
    expect(await job2).toEqual({ status: "ended" });
    expect(slot.busy).toBe(false);
    expect(state.options).toEqual([]);
  });
});
