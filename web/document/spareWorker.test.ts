import { afterEach, describe, expect, it, vi } from "vitest";
import { SpareWorker } from "./spareWorker";

afterEach(() => vi.useRealTimers());

function workers() {
  const made: { n: number; ended: boolean; terminate(): void }[] = [];
  const start = () => {
    const w = { n: made.length, ended: false, terminate: () => void (w.ended = true) };
    made.push(w);
    return w;
  };
  return { made, start };
}

describe("SpareWorker", () => {
  it("hands each job a worker no job has used, the warmed one first, and warms the next later", () => {
    vi.useFakeTimers();
    const { made, start } = workers();
    const spare = new SpareWorker(start, () => true, 1000);
    spare.warm();
    spare.warm();
    expect(made.length).toBe(1);
    const first = spare.take();
    expect(first).toBe(made[0]);
    // Taken before the next spare started: a new worker, never the one handed out.
    const second = spare.take();
    expect(second).toBe(made[1]);
    vi.advanceTimersByTime(1000);
    expect(made.length).toBe(3);
    expect(spare.take()).toBe(made[2]);
    spare.dispose();
    vi.advanceTimersByTime(1000);
    expect(made.length).toBe(3);
  });

  it("ends a waiting spare on dispose, and starts nothing where workers are not available", () => {
    const { made, start } = workers();
    const spare = new SpareWorker(start, () => true);
    spare.warm();
    spare.dispose();
    expect(made[0].ended).toBe(true);
    const none = new SpareWorker(start, () => false);
    none.warm();
    expect(made.length).toBe(1);
  });
});
