// The locks by which the pages on one storage tell each other which work lives where.

/** A page's share of the lock of a piece of work another page left: its own lock, beside that work's. */
export interface LockShare {
  /** The name of the lock this page holds for its share. */
  readonly name: string;
  /** Ends the share. */
  end(): void;
}

/** Locks shared by the pages of one storage, held by a page for as long as it runs. */
export interface RecoveryLocks {
  /** The locks other pages held or waited for when this page started (see `lockLive`). */
  held(): ReadonlySet<string>;
  /** Asks for the lock `name` for the rest of this page's life if no page holds it; `done` tells whether it got it. */
  hold(name: string, done: (got: boolean) => void): void;
  /**
   * Holds a share of the lock `name` until it is ended: while it is held, `whileFree` of `name`
   * in any page other than through this share answers false, and a start leaves that work out.
   */
  share(name: string): LockShare;
  /**
   * Runs `run` once: while holding the lock `name` alone when no page holds it, shares it (but
   * through `own`) or waits for it (`free`), else with false. Where `run` gives true, the lock
   * stays held for the page's life.
   */
  whileFree(name: string, run: (free: boolean) => boolean | void, own?: LockShare | null): void;
}

/** The lock of a piece of work. */
export function workLockName(id: string): string {
  return `pliantora.recovery.${id}`;
}

/** True when `names` (locks held or waited for) hold the lock `name` or a share of it. */
export function lockLive(names: Iterable<string>, name: string): boolean {
  for (const n of names) if (n === name || n.startsWith(`${name}~`)) return true;
  return false;
}

interface LockInfo {
  name?: string;
}
/** The part of the browser's `LockManager` the page uses. */
export interface LockApi {
  request(
    name: string,
    options: { mode?: "exclusive" | "shared"; ifAvailable?: boolean },
    callback: (lock: unknown) => unknown,
  ): Promise<unknown>;
  query(): Promise<{ held?: LockInfo[]; pending?: LockInfo[] }>;
}

function lockApi(): LockApi | null {
  try {
    return ((globalThis.navigator as Navigator | undefined)?.locks as LockApi | undefined) ?? null;
  } catch {
    return null;
  }
}

/** The recovery locks held or waited for now, by any page. */
export async function recoveryLocksNow(api: LockApi): Promise<ReadonlySet<string>> {
  try {
    const state = await api.query();
    return new Set(
      [...(state.held ?? []), ...(state.pending ?? [])]
        .map((l) => l.name ?? "")
        .filter((n) => n.startsWith("pliantora.recovery.")),
    );
  } catch {
    return new Set();
  }
}

let heldAtStart: ReadonlySet<string> = new Set();

/**
 * Notes the recovery locks other pages hold, for the start that follows; call before the
 * workbench starts. Without locks (an insecure page, an old browser) the pages tell each other by
 * leases in the storage instead.
 */
export async function readRecoveryLocks(): Promise<void> {
  const api = lockApi();
  if (api) heldAtStart = await recoveryLocksNow(api);
}

let shares = 0;
const pageTag = Math.random().toString(36).slice(2, 10);

/** The page's recovery locks over `api` (the browser's unless given), or null where there is none. */
export function pageLocks(
  api: LockApi | null = lockApi(),
  held: () => ReadonlySet<string> = () => heldAtStart,
): RecoveryLocks | null {
  if (!api) return null;
  const forever = () => new Promise<void>(() => undefined);
  return {
    held,
    hold: (name, done) => {
      api
        .request(name, { ifAvailable: true }, (lock) => {
          done(lock !== null);
          // Held until the page goes.
          return lock ? forever() : undefined;
        })
        // Not held: taken for another page's.
        .catch(() => undefined);
    },
    share: (name) => {
      // A lock of its own, named after the work's: granted at once, and never in the way of
      // another share or of this page asking for the work's lock itself.
      const own = `${name}~${pageTag}.${++shares}`;
      let end = () => {};
      const ended = new Promise<void>((ok) => (end = ok));
      api.request(own, {}, () => ended).catch(() => undefined);
      return { name: own, end };
    },
    whileFree: (name, run, own) => {
      let ran = false;
      const once = (free: boolean) => {
        if (ran) return false;
        ran = true;
        return run(free) === true;
      };
      api
        .request(name, { ifAvailable: true }, async (lock) => {
          if (!lock) return void once(false);
          // A page sharing it, or waiting for it (one whose restore asked for it meanwhile), keeps it.
          const live = await api.query().then(
            (state) =>
              (state.pending ?? []).some((l) => l.name === name) ||
              lockLive(
                [...(state.held ?? []), ...(state.pending ?? [])]
                  .map((l) => l.name ?? "")
                  .filter((n) => n !== name && n !== own?.name),
                name,
              ),
            () => true,
          );
          // Kept for the page's life where `run` asks for it.
          if (once(!live)) await forever();
        })
        // Taken for held: nothing of another page's goes. Never a second run, even where `run` threw.
        .catch(() => void once(false));
    },
  };
}
