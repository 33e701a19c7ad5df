// A stand-in for the browser's Web Locks, shared by the pages of one storage in the tests.

type Mode = "exclusive" | "shared";
interface Options {
  mode?: Mode;
  ifAvailable?: boolean;
  signal?: AbortSignal;
}
interface Request {
  name: string;
  mode: Mode;
  client: string;
  grant: () => void;
}
/** A lock as `query()` reports it. */
export interface LockInfo {
  name: string;
  mode: Mode;
  clientId: string;
}
/** The part of the browser's `LockManager` the page uses. */
export interface LockApiLike {
  request(
    name: string,
    options: Options,
    callback: (lock: { name: string; mode: Mode } | null) => unknown,
  ): Promise<unknown>;
  query(): Promise<{ held?: LockInfo[]; pending?: LockInfo[] }>;
}

/**
 * The lock manager of one origin, as the browser keeps it: a queue per name granted in order (an
 * exclusive request waits for every holder, shared requests run together unless an exclusive one
 * is held or queued before them), `ifAvailable` answered null where the request would wait, a
 * lock released only once the promise its callback returned settles (and only in a later task,
 * as the browser's lock manager hears of it later), and every answer (a grant, a refusal, a
 * query) reaching the page in a later task. With `late`, grants and refusals reach a
 * page only at `answer()` (a busy page) and never once that page ended; the lock is held meanwhile.
 */
/** A later task, without the millisecond a timer waits at least: thousands of sequences run through it. */
const laterTask: (run: () => void) => void =
  typeof setImmediate === "function" ? (run) => void setImmediate(run) : (run) => void setTimeout(run, 0);

export class LockStandIn {
  private held: (LockInfo & { id: number })[] = [];
  private queue: (Request & { id: number })[] = [];
  private pendingAnswers: { client: string; run: () => void }[] = [];
  private ended = new Set<string>();
  private nextId = 0;
  private inFlight = 0;
  constructor(readonly late = false) {}

  /** Runs `run` in a later task of `client`'s page (or at `answer()` with `late` and `lockAnswer`). */
  private deliver(client: string, run: () => void, lockAnswer = true): void {
    if (this.ended.has(client)) return;
    if (this.late && lockAnswer) {
      this.pendingAnswers.push({ client, run });
      return;
    }
    this.inFlight++;
    laterTask(() => {
      this.inFlight--;
      if (!this.ended.has(client)) run();
    });
  }

  private grantable(r: { name: string; mode: Mode }, ahead: readonly Request[]): boolean {
    const holders = this.held.filter((h) => h.name === r.name);
    const before = ahead.filter((q) => q.name === r.name);
    if (r.mode === "exclusive") return holders.length === 0 && before.length === 0;
    return holders.every((h) => h.mode === "shared") && before.every((q) => q.mode === "shared");
  }

  /** Grants, in order, the queued requests that may run now. */
  private process(): void {
    const left: (Request & { id: number })[] = [];
    for (const r of this.queue) {
      if (this.grantable(r, left)) r.grant();
      else left.push(r);
    }
    this.queue = left;
  }

  /** Released in a later task: the browser's lock manager hears of it after the page's promise settled. */
  private release(id: number): void {
    this.inFlight++;
    laterTask(() => {
      this.inFlight--;
      this.held = this.held.filter((h) => h.id !== id);
      this.process();
    });
  }

  /** The `navigator.locks` of the page `client`. */
  of(client: string): LockApiLike {
    return {
      request: (name, options, callback) =>
        new Promise((resolve, reject) => {
          const mode = options.mode ?? "exclusive";
          const id = this.nextId++;
          const run = () => {
            this.held.push({ id, name, mode, clientId: client });
            this.deliver(client, () => {
              let result: unknown;
              try {
                result = callback({ name, mode });
              } catch (e) {
                this.release(id);
                reject(e);
                return;
              }
              // Released once the callback's promise settles, not before.
              Promise.resolve(result).then(
                (value) => {
                  this.release(id);
                  resolve(value);
                },
                (e: unknown) => {
                  this.release(id);
                  reject(e);
                },
              );
            });
          };
          if (this.ended.has(client)) return;
          if (options.signal?.aborted) return reject(new DOMException("aborted", "AbortError"));
          if (this.grantable({ name, mode }, this.queue)) return run();
          if (options.ifAvailable)
            return this.deliver(client, () => {
              try {
                Promise.resolve(callback(null)).then(resolve, reject);
              } catch (e) {
                reject(e);
              }
            });
          const request = { id, name, mode, client, grant: run };
          this.queue.push(request);
          options.signal?.addEventListener("abort", () => {
            if (!this.queue.includes(request)) return;
            this.queue = this.queue.filter((q) => q !== request);
            this.process();
            reject(new DOMException("aborted", "AbortError"));
          });
        }),
      query: () =>
        new Promise((resolve) => {
          const state = {
            held: this.held.map(({ name, mode, clientId }) => ({ name, mode, clientId })),
            pending: this.queue.map(({ name, mode, client }) => ({ name, mode, clientId: client })),
          };
          this.deliver(client, () => resolve(state), false);
        }),
    };
  }

  /** The answers held back reach their pages. */
  answer(): void {
    for (const a of this.pendingAnswers.splice(0)) {
      if (this.ended.has(a.client)) continue;
      this.inFlight++;
      laterTask(() => {
        this.inFlight--;
        if (!this.ended.has(a.client)) a.run();
      });
    }
  }

  /** The page `client` went: its locks are released and its requests dropped. */
  end(client: string): void {
    this.ended.add(client);
    this.pendingAnswers = this.pendingAnswers.filter((a) => a.client !== client);
    this.held = this.held.filter((h) => h.clientId !== client);
    this.queue = this.queue.filter((q) => q.client !== client);
    this.process();
  }

  /** Resolves once no answer is on its way to a page (held-back ones aside). */
  async settle(): Promise<void> {
    for (let i = 0; i < 1000 && (i < 2 || this.inFlight > 0); i++) await new Promise<void>((ok) => laterTask(ok));
  }
}
