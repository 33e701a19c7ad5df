// The locks by which the pages on one storage tell each other which work lives where.

/** Locks shared by the pages of one storage, held by a page for as long as it runs. */
export interface RecoveryLocks {
  /** The locks other pages held when this page started. */
  held(): ReadonlySet<string>;
  /** Asks for the lock `name` for the rest of this page's life if no page holds it; `done` tells whether it got it. */
  hold(name: string, done: (got: boolean) => void): void;
  /**
   * Holds the lock `name` beside the other pages that share it (waiting while one holds it alone)
   * until the function returned is called.
   */
  share(name: string): () => void;
  /**
   * Runs `run` once: while holding the lock `name` alone when no other page holds it or waits for
   * it (`free`), else with false. Where `run` gives true, the lock stays held for the page's life.
   */
  whileFree(name: string, run: (free: boolean) => boolean | void): void;
}

/** The lock of a piece of work. */
export function workLockName(id: string): string {
  return `pliantora.recovery.${id}`;
}

type LockApi = Pick<LockManager, "query" | "request">;

function lockApi(): LockApi | null {
  try {
    return (globalThis.navigator as Navigator | undefined)?.locks ?? null;
  } catch {
    return null;
  }
}

let heldAtStart: ReadonlySet<string> = new Set();

/**
 * Notes the recovery locks other pages hold, for the start that follows; call before the
 * workbench starts. Without locks (an insecure page, an old browser) every page's work is offered,
 * and an answer still removes only the text it offered.
 */
export async function readRecoveryLocks(): Promise<void> {
  const api = lockApi();
  if (!api) return;
  try {
    const state = await api.query();
    heldAtStart = new Set(
      (state.held ?? []).map((l) => l.name ?? "").filter((n) => n.startsWith("pliantora.recovery.")),
    );
  } catch {
    heldAtStart = new Set();
  }
}

/** The page's recovery locks, or null where the browser has none. */
export function pageLocks(): RecoveryLocks | null {
  const api = lockApi();
  if (!api) return null;
  return {
    held: () => heldAtStart,
    hold: (name, done) => {
      api
        .request(name, { ifAvailable: true }, (lock) => {
          done(lock !== null);
          // Held until the page goes.
          return lock ? new Promise<void>(() => undefined) : undefined;
        })
        // Not held: taken for another page's.
        .catch(() => undefined);
    },
    share: (name) => {
      let release = () => {};
      const released = new Promise<void>((ok) => (release = ok));
      api.request(name, { mode: "shared" }, () => released).catch(() => undefined);
      return release;
    },
    whileFree: (name, run) => {
      let ran = false;
      const once = (free: boolean) => {
        if (ran) return false;
        ran = true;
        return run(free) === true;
      };
      api
        .request(name, { ifAvailable: true }, async (lock) => {
          if (!lock) return void once(false);
          // A page waiting for it (one whose restore asked for it meanwhile) has it next.
          const waiting = await api.query().then(
            (state) => (state.pending ?? []).some((l) => l.name === name),
            () => true,
          );
          // Kept for the page's life where `run` asks for it.
          if (once(!waiting)) await new Promise<void>(() => undefined);
        })
        // Taken for held: nothing of another page's goes. Never a second run, even where `run` threw.
        .catch(() => void once(false));
    },
  };
}
