// The page's local storage, every read and write guarded: a failing storage behaves as if the key were absent.

/** The storage the page uses, or null where the platform refuses it. */
export type StorageLike = Pick<Storage, "getItem" | "setItem"> &
  Partial<Pick<Storage, "removeItem" | "key" | "length">>;

/** The page's local storage, or null when touching it throws (privacy modes, sandboxed frames). */
export function pageStorage(): StorageLike | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The stored text, or null when absent or when storage fails. */
export function readStored(key: string, storage: StorageLike | null = pageStorage()): string | null {
  try {
    return storage ? storage.getItem(key) : null;
  } catch {
    return null;
  }
}

/** Removes a key; storage errors are ignored. */
export function removeStored(key: string, storage: StorageLike | null = pageStorage()): void {
  try {
    storage?.removeItem?.(key);
  } catch {
    // nothing stored, or nothing to do
  }
}

/** Stores a text; false when storage is missing or refuses (full, disabled). */
export function writeStored(key: string, value: string, storage: StorageLike | null = pageStorage()): boolean {
  try {
    if (!storage) return false;
    storage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

/** The keys a storage holds, or none where it cannot list them or fails. */
export function storedKeys(storage: StorageLike | null): string[] {
  const keys: string[] = [];
  try {
    const count = storage?.length ?? 0;
    for (let i = 0; i < count; i++) {
      const key = storage?.key?.(i);
      if (typeof key === "string") keys.push(key);
    }
  } catch {
    // what was listed is what there is
  }
  return keys;
}

/**
 * Resolves once what was written to `storage` is answered (at once for local storage); to false
 * while a write the storage refused after taking it (the desktop host's database) is not made good.
 */
export function settled(storage: StorageLike | null): Promise<boolean | void> {
  const pending = (storage as { settled?: () => Promise<boolean | void> } | null)?.settled;
  return pending ? pending.call(storage) : Promise.resolve();
}

/** True for a storage that may refuse a write after taking it (the desktop host's database). */
export function answersLater(storage: StorageLike | null): boolean {
  return typeof (storage as { held?: unknown } | null)?.held === "function";
}

/**
 * The text `storage` keeps under `key`: what the desktop host's database took (a write it refused
 * later is not there), else what the storage gives; null when absent or when storage fails.
 */
export function readHeld(key: string, storage: StorageLike | null = pageStorage()): string | null {
  const held = (storage as { held?: (key: string) => string | null } | null)?.held;
  return held ? held.call(storage, key) : readStored(key, storage);
}
