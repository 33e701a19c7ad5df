// Tiny benchmark harness: each case runs a warm-up, then timed batches; we report the median.
import { readFileSync } from "node:fs";

/**
 * Processor time of this process's main thread so far, in ms (Linux's scheduler figures); NaN where
 * the system does not give them. Beside the whole process's time it shows what the engine's
 * compiler and collector threads add.
 */
export function mainThreadMs(): number {
  try {
    return Number(readFileSync(`/proc/self/task/${process.pid}/schedstat`, "utf8").split(" ")[0]) / 1e6;
  } catch {
    return NaN;
  }
}

export interface BenchCase {
  name: string;
  /** Runs once before timing; its result is passed to `run`. */
  setup?: () => unknown;
  run: (state: unknown) => unknown;
  /** Timed samples (default 15). */
  samples?: number;
}

export interface BenchResult {
  name: string;
  medianMs: number;
  p95Ms: number;
  opsPerSec: number;
}

let sink: unknown;

function timeOnce(run: (s: unknown) => unknown, state: unknown, minMs: number): number {
  // Batch fast operations so timer resolution does not dominate.
  let n = 0;
  const t0 = performance.now();
  let t = t0;
  do {
    sink = run(state);
    n++;
    t = performance.now();
  } while (t - t0 < minMs);
  return (t - t0) / n;
}

export function runCase(c: BenchCase): BenchResult {
  const state = c.setup ? c.setup() : undefined;
  const samples = c.samples ?? 15;
  timeOnce(c.run, state, 20);
  const times: number[] = [];
  for (let i = 0; i < samples; i++) times.push(timeOnce(c.run, state, 5));
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  const p95 = times[Math.min(times.length - 1, Math.floor(times.length * 0.95))];
  void sink;
  return { name: c.name, medianMs: median, p95Ms: p95, opsPerSec: 1000 / median };
}

export function printResults(group: string, results: BenchResult[]): void {
  console.log(`\n${group}`);
  const w = Math.max(...results.map((r) => r.name.length), 10);
  console.log(`  ${"case".padEnd(w)}  ${"median ms".padStart(12)}  ${"p95 ms".padStart(12)}  ${"ops/s".padStart(12)}`);
  for (const r of results) {
    console.log(
      `  ${r.name.padEnd(w)}  ${r.medianMs.toFixed(4).padStart(12)}  ${r.p95Ms.toFixed(4).padStart(12)}  ${r.opsPerSec.toFixed(1).padStart(12)}`,
    );
  }
}
