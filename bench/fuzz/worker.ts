// One fuzz worker thread: judges the seeds the runner hands it, one at a time, and says when it
// starts one, so the runner can tell a hang from a slow input and end the thread.
import { parentPort } from "node:worker_threads";
import { Breach } from "../../web/model/testFuzz";
import { READERS } from "./readers";

export interface Task {
  reader: string;
  seed: number;
}

export type Report =
  { kind: "start"; seed: number } | { kind: "done"; seed: number; verdict: string; detail?: string; ms: number };

const port = parentPort;
if (!port) throw new Error("worker.ts runs as a worker thread");

port.on("message", async ({ reader, seed }: Task) => {
  port.postMessage({ kind: "start", seed } satisfies Report);
  const t0 = performance.now();
  let verdict: string;
  let detail: string | undefined;
  try {
    const r = READERS[reader];
    verdict = await r.judge(r.input(seed));
  } catch (err) {
    // A breach says what broke; anything else escaped the reader's own handling and is a crash.
    verdict = err instanceof Breach ? err.kind : "crash";
    detail = err instanceof Error ? `${err.name}: ${err.message}` : String(err);
  }
  port.postMessage({ kind: "done", seed, verdict, detail, ms: performance.now() - t0 } satisfies Report);
});
