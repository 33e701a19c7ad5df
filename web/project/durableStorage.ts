// Where the recovery snapshots live in the desktop host: the engine's indexed database, whose writes
// reach the disk as each one completes. The engine's local storage reaches the disk in batches, five
// seconds after a change at the soonest and then about once a minute (far less often after large
// writes), so a killed program lost the edits of the last minute or more. In a browser the
// snapshots stay in local storage. At every start the snapshots local storage holds (an earlier
// version's, or a run's that found the database too slow to open) move to the database: each is
// removed from local storage once the database has it.
import { isDesktopHost } from "../host/desktop";

const DATABASE = "pliantora";
const STORE = "recovery";
/** An earlier version's mark of its one take-over of local storage; no snapshot. */
const TAKEN_OVER = "takenOver";
/** How long the page waits for the database at start before it keeps its snapshots in local storage. */
const OPEN_LIMIT_MS = 3000;

/** A text of local storage to move to the database, and the key it gets there. */
export interface Move {
  from: string;
  to: string;
}

function request<T>(r: IDBRequest<T>): Promise<T> {
  return new Promise((ok, fail) => {
    r.onsuccess = () => ok(r.result);
    r.onerror = () => fail(r.error);
  });
}

function completion(tx: IDBTransaction): Promise<void> {
  return new Promise((ok, fail) => {
    tx.oncomplete = () => ok();
    tx.onabort = () => fail(tx.error ?? new Error("aborted"));
  });
}

/** What of the database the store writes through: its transactions. */
export type RecoveryDatabase = Pick<IDBDatabase, "transaction">;

/**
 * Texts by key, read whole at start and then served from memory, so the page reads and writes them
 * at once as it does local storage; the changes are written to the database in the order made.
 * What the database took is known apart (`held`): a write it refused stays in memory, for the page
 * goes on from what it wrote, but is not counted as kept.
 */
export class DurableStorage {
  private last: Promise<void> = Promise.resolve();
  /** The changes of this turn, written together once it ends. */
  private batch: [string, string | null][] | null = null;
  private batchDone: Promise<void> = Promise.resolve();
  /** Called when the database refused a write (a full disk, say); once, until it takes one again. */
  onRefused: (() => void) | null = null;
  /** Refused since the last write it took: told once. */
  private refused = false;
  /** The texts the database holds, as far as its answers tell. */
  private readonly taken: Map<string, string>;
  /** Keys whose text in memory the database does not hold (a write of it was refused). */
  private readonly unheld = new Set<string>();

  constructor(
    private readonly db: RecoveryDatabase,
    private readonly data: Map<string, string>,
  ) {
    this.taken = new Map(data);
  }

  /**
   * Opens the database and reads its texts. Then the texts `moves` name in `legacy` (local
   * storage) are written to the database, ahead of any other change, each removed from `legacy`
   * once the database has it. Gives up, closing the database, when
   * `abandoned()` is true once it is open.
   */
  static async open(
    moves: readonly Move[],
    legacy: Pick<Storage, "getItem" | "removeItem"> | null,
    abandoned: () => boolean,
  ): Promise<DurableStorage> {
    const opening = indexedDB.open(DATABASE, 1);
    opening.onupgradeneeded = () => opening.result.createObjectStore(STORE);
    const db = await request(opening);
    const tx = db.transaction(STORE, "readonly");
    const [names, values] = await Promise.all([
      request(tx.objectStore(STORE).getAllKeys()),
      request(tx.objectStore(STORE).getAll()),
    ]);
    if (abandoned()) {
      db.close();
      throw new Error("abandoned");
    }
    const data = new Map<string, string>();
    names.forEach((k, i) => {
      if (typeof k === "string" && typeof values[i] === "string") data.set(k, values[i] as string);
    });
    data.delete(TAKEN_OVER);
    const storage = new DurableStorage(db, data);
    for (const { from, to } of moves) {
      let text: string | null = null;
      try {
        text = legacy?.getItem(from) ?? null;
      } catch {
        // an unreadable local storage has nothing to give
      }
      if (text === null) continue;
      storage.data.set(to, text);
      void storage.write(to, text).then(
        () => {
          try {
            legacy?.removeItem(from);
          } catch {
            // left for the next start, which finds the same text in both and offers it once
          }
        },
        () => undefined,
      );
    }
    return storage;
  }

  get length(): number {
    return this.data.size;
  }

  key(index: number): string | null {
    return [...this.data.keys()][index] ?? null;
  }

  getItem(key: string): string | null {
    return this.data.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    this.data.set(key, value);
    void this.write(key, value).catch(() => undefined);
  }

  removeItem(key: string): void {
    if (this.data.delete(key)) void this.write(key, null).catch(() => undefined);
  }

  /** The text the database holds under `key` (null for none), as far as its answers tell. */
  held(key: string): string | null {
    return this.taken.get(key) ?? null;
  }

  /**
   * Resolves once every change made so far is answered: true when the database holds every text
   * as the page wrote it, false while a write it refused was not made good by a later one.
   */
  settled(): Promise<boolean> {
    return this.last.then(() => this.unheld.size === 0);
  }

  /**
   * Resolves once the database has the change; rejects when it refused it. The changes made in one
   * turn of the page go in one transaction: a snapshot and the removals it allows are kept together
   * or not at all.
   */
  private write(key: string, value: string | null): Promise<void> {
    if (!this.batch) {
      const batch: [string, string | null][] = [];
      this.batch = batch;
      this.batchDone = Promise.resolve().then(() => {
        this.batch = null;
        const tx = this.db.transaction(STORE, "readwrite");
        for (const [k, v] of batch) {
          if (v === null) tx.objectStore(STORE).delete(k);
          else tx.objectStore(STORE).put(v, k);
        }
        return completion(tx);
      });
      // Transactions on one store complete in the order they were made: the last one settles all.
      const answered = (took: boolean) => {
        if (took)
          for (const [k, v] of batch) {
            if (v === null) this.taken.delete(k);
            else this.taken.set(k, v);
          }
        // A key counts as held once the database has the text memory has, whichever write brought it.
        for (const [k] of batch)
          if ((this.data.get(k) ?? null) === (this.taken.get(k) ?? null)) this.unheld.delete(k);
          else this.unheld.add(k);
      };
      this.last = this.batchDone.then(
        () => {
          answered(true);
          this.refused = false;
        },
        () => {
          answered(false);
          if (!this.refused) this.onRefused?.();
          this.refused = true;
        },
      );
    }
    this.batch.push([key, value]);
    return this.batchDone;
  }
}

let durable: DurableStorage | null = null;

/**
 * In the desktop host, opens the database the recovery snapshots are kept in, moving there the
 * texts of local storage `movesOf` names; call before the workbench starts. Where it
 * cannot be opened the snapshots stay in local storage.
 */
export async function openRecoveryStorage(movesOf: (legacy: Storage) => readonly Move[]): Promise<void> {
  if (durable || !isDesktopHost() || typeof indexedDB === "undefined") return;
  let legacy: Storage | null = null;
  try {
    legacy = globalThis.localStorage ?? null;
  } catch {
    legacy = null;
  }
  let late = false;
  try {
    durable = await Promise.race([
      DurableStorage.open(legacy ? movesOf(legacy) : [], legacy, () => late),
      new Promise<never>((_, fail) => setTimeout(() => fail(new Error("timed out")), OPEN_LIMIT_MS)),
    ]);
  } catch {
    late = true;
    durable = null;
  }
}

/** The opened database of the recovery snapshots, or null (a browser, or it could not be opened). */
export function durableRecoveryStorage(): DurableStorage | null {
  return durable;
}
