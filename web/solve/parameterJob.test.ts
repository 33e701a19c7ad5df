// A parameter job's life: the answer with its revision, the time limit, worker failures and cancels, the worker always ended.
import { afterEach, describe, expect, test, vi } from "vitest";
import { newProject } from "../model/factories";
import { runParameterJob, type ParameterJobRequest, type ParameterWorker } from "./parameterJob";

/** A worker stand-in that records what happens to it and lets the test answer. */
function fakeWorker() {
  const posted: ParameterJobRequest[] = [];
  const w = {
    terminated: 0,
    posted,
    onmessage: null,
    onerror: null,
    postMessage: (m: ParameterJobRequest) => void posted.push(m),
    terminate() {
      w.terminated += 1;
    },
    answer(data: unknown) {
      w.onmessage?.({ data });
    },
    fail(message?: string) {
      w.onerror?.({ message });
    },
  } as ParameterWorker & { terminated: number; posted: ParameterJobRequest[]; answer(d: unknown): void; fail(m?: string): void };
  return w;
}

const request = (): ParameterJobRequest => ({ revision: "r1", project: newProject() });

afterEach(() => vi.useRealTimers());

describe("runParameterJob", () => {
  test("posts the request once and settles with the answer of its revision, ignoring others", async () => {
    const w = fakeWorker();
    const job = runParameterJob(request(), { spawn: () => w });
    expect(w.posted.map((m) => m.revision)).toEqual(["r1"]);
    w.answer({ revision: "old", error: "stale" });
    w.answer(null);
    expect(w.terminated).toBe(0);
    w.answer({ revision: "r1", error: "参数求解超时，请减少同时驱动的尺寸" });
    expect(await job.outcome).toEqual({ kind: "answer", response: { revision: "r1", error: "参数求解超时，请减少同时驱动的尺寸" } });
    expect(w.terminated).toBe(1);
    // Later events change nothing.
    w.fail("late");
    job.cancel();
    expect(w.terminated).toBe(1);
  });

  test("the time limit terminates the worker; without a limit nothing times out", async () => {
    vi.useFakeTimers();
    const w = fakeWorker();
    const job = runParameterJob(request(), { spawn: () => w, limitMs: 15000 });
    vi.advanceTimersByTime(14999);
    expect(w.terminated).toBe(0);
    vi.advanceTimersByTime(1);
    expect(await job.outcome).toEqual({ kind: "timeout" });
    expect(w.terminated).toBe(1);

    const open = fakeWorker();
    runParameterJob(request(), { spawn: () => open });
    vi.advanceTimersByTime(10 * 60 * 1000);
    expect(open.terminated).toBe(0);
  });

  test.each([
    ["with a message", "boom", "boom"],
    ["without one", undefined, ""],
  ])("a worker failure %s settles as failed", async (_, message, expected) => {
    const w = fakeWorker();
    const job = runParameterJob(request(), { spawn: () => w, limitMs: 1000 });
    w.fail(message);
    expect(await job.outcome).toEqual({ kind: "failed", message: expected });
    expect(w.terminated).toBe(1);
  });

  test("cancel terminates the worker and a later answer is ignored", async () => {
    const w = fakeWorker();
    const job = runParameterJob(request(), { spawn: () => w });
    job.cancel();
    w.answer({ revision: "r1", project: newProject() });
    expect(await job.outcome).toEqual({ kind: "cancelled" });
    expect(w.terminated).toBe(1);
  });
});
