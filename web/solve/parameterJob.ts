// One parameter job run off the interface thread: a fresh worker per request, one answer per job, and the caller's time limit.
import type { Project } from "../model/types";

/** Posted once to a new worker. */
export interface ParameterJobRequest {
  /** The caller's mark for this job (a random UUID, or the project's "updated" stamp). */
  revision: string;
  /** A deep copy made by the caller, with its changes already applied. */
  project: Project;
  /** "spatial": validate, then solve the 3D constraints only; absent: the whole solve. */
  mode?: "spatial";
}

/** Posted exactly once per request: the solved project, or the message of what failed. */
export type ParameterJobResponse = { revision: string; project: Project; error?: undefined } | { revision: string; error: string; project?: undefined };

/** What a job needs of its worker (a module web worker in the page, a stand-in in tests). */
export interface ParameterWorker {
  postMessage(message: ParameterJobRequest): void;
  terminate(): void;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: { message?: string; preventDefault?: () => void }) => void) | null;
}

/** How a job ended, for the caller to word. */
export type ParameterJobOutcome =
  | { kind: "answer"; response: ParameterJobResponse }
  /** The caller's time limit passed; the worker was terminated. */
  | { kind: "timeout" }
  /** The worker failed to load or crashed; `message` is the event's text, "" when it had none. */
  | { kind: "failed"; message: string }
  /** The caller cancelled the job. */
  | { kind: "cancelled" };

export interface ParameterJob {
  readonly revision: string;
  /** Settles once: the first of the answer with this revision, the time limit, a worker failure or a cancel. */
  readonly outcome: Promise<ParameterJobOutcome>;
  /** Terminates the worker; the outcome becomes "cancelled" unless it was settled already. */
  cancel(): void;
}

export interface ParameterJobOptions {
  /** Milliseconds before the worker is terminated; none by default. */
  limitMs?: number;
  /** Makes the worker; the page's parameter worker by default. */
  spawn?: () => ParameterWorker;
}

function spawnParameterWorker(): ParameterWorker {
  return new Worker(new URL("./parameter.worker.ts", import.meta.url), { type: "module" }) as unknown as ParameterWorker;
}

function isResponse(data: unknown, revision: string): data is ParameterJobResponse {
  return typeof data === "object" && data !== null && (data as { revision?: unknown }).revision === revision;
}

/**
 * Starts one job in a fresh worker and posts the request. The worker is terminated as soon as the
 * job settles, whichever way; answers carrying another revision are ignored.
 */
export function runParameterJob(request: ParameterJobRequest, options: ParameterJobOptions = {}): ParameterJob {
  const worker = (options.spawn ?? spawnParameterWorker)();
  let settle: (outcome: ParameterJobOutcome) => void = () => {};
  let timer: ReturnType<typeof setTimeout> | null = null;
  let done = false;
  const outcome = new Promise<ParameterJobOutcome>((resolve) => {
    settle = (o) => {
      if (done) return;
      done = true;
      if (timer !== null) clearTimeout(timer);
      worker.onmessage = null;
      worker.onerror = null;
      worker.terminate();
      resolve(o);
    };
  });
  worker.onmessage = (e) => {
    if (isResponse(e.data, request.revision)) settle({ kind: "answer", response: e.data });
  };
  worker.onerror = (e) => {
    e.preventDefault?.();
    settle({ kind: "failed", message: typeof e.message === "string" ? e.message : "" });
  };
  if (options.limitMs !== undefined) timer = setTimeout(() => settle({ kind: "timeout" }), options.limitMs);
  worker.postMessage(request);
  return { revision: request.revision, outcome, cancel: () => settle({ kind: "cancelled" }) };
}
