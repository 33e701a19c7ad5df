// The locks by which the pages on one storage tell each other which work lives where.

/** Locks shared by the pages of one storage, held by a page for as long as it runs. */
export interface RecoveryLocks {
  /** The locks other pages held when this page started. */
  held(): ReadonlySet<string>;
  /** Asks for the lock `name` for the rest of this page's life if no page holds it; `done` tells whether it got it. */
  hold(name: string, done: (got: boolean) => void): void;
  /** Runs `run` while holding the lock `name` when no page holds it (`free`), else with false at once. */
  whileFree(name: string, run: (free: boolean) => void): void;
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
        // Not held: a restored work then goes on under a name of its own when stored.
        .catch(() => undefined);
    },
    whileFree: (name, run) => {
      api
        .request(name, { ifAvailable: true }, (lock) => run(lock !== null))
        // Taken for held: nothing of another page's goes.
        .catch(() => run(false));
    },
  };
}
