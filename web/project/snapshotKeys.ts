// Where recovery snapshots are stored: their keys, newest work first, and the keys of earlier versions.
import { pageStorage, readStored, storedKeys, type StorageLike } from "./localStore";
import { durableRecoveryStorage, type Move } from "./durableStorage";

/** Where an earlier version kept its one snapshot; read at start, never written. */
export const RECOVERY_KEY = "pliantora.recovery.v1";
/** Where an earlier version kept the work done while an offer waited; read at start, never written. */
export const RECOVERY_CURRENT_KEY = "pliantora.recovery.current";
/** Where an earlier version kept an offer left unanswered twice; read at start, never written. */
export const RECOVERY_OLDER_KEY = "pliantora.recovery.older";
/**
 * Each recovery snapshot has a key of its own: this, then its place among the others (a larger
 * number is newer work), a dot and a random name, so that stores merged later never collide.
 */
export const SNAPSHOT_KEY_PREFIX = "pliantora.recovery.v1.";
export const BEFORE_CRASH_KEY = "pliantora.recovery.beforeCrash";

/** Where the recovery snapshots live: the desktop host's database when open, else local storage. */
export function recoveryStorage(): StorageLike | null {
  return durableRecoveryStorage() ?? pageStorage();
}

const SNAPSHOT_KEY = /^pliantora\.recovery\.v1\.(\d+)\.([0-9a-z]+)$/;
/**
 * The keys an earlier version wrote, newest work first; below every snapshot of ours. The copy an
 * earlier crash screen kept is offered like the others.
 */
export const EARLIER_SNAPSHOT_KEYS = [
  RECOVERY_CURRENT_KEY,
  RECOVERY_KEY,
  RECOVERY_OLDER_KEY,
  BEFORE_CRASH_KEY,
] as const;

/** A snapshot key's place among the others, the piece of work it holds, and whether its number is one we write. */
export interface KeyInfo {
  order: number;
  id: string;
  understood: boolean;
}

export function keyInfo(key: string): KeyInfo | null {
  const m = SNAPSHOT_KEY.exec(key);
  if (m) {
    const n = Number(m[1]);
    // A number we never write (17 digits, past 2^53) sorts below ours and is never counted up from.
    const understood = m[1].length <= 16 && Number.isSafeInteger(n);
    return { order: understood ? n : -0.5, id: m[2], understood };
  }
  const earlier = (EARLIER_SNAPSHOT_KEYS as readonly string[]).indexOf(key);
  return earlier < 0 ? null : { order: -1 - earlier, id: `l${earlier}`, understood: true };
}

/** A snapshot key's place among the others (larger is newer), or null for a key of no snapshot. */
export function snapshotOrder(key: string): number | null {
  return keyInfo(key)?.order ?? null;
}

export function orderOf(key: string): number {
  return snapshotOrder(key) ?? -Infinity;
}

/** The piece of work a snapshot key holds, or null for a key of no snapshot. */
export function snapshotWorkId(key: string): string | null {
  return keyInfo(key)?.id ?? null;
}

/** The keys of the recovery snapshots `storage` holds, newest work first. */
export function snapshotKeys(storage: StorageLike | null): string[] {
  const keys = storedKeys(storage).filter((k) => snapshotOrder(k) !== null);
  // A storage that cannot list its keys still shows those of an earlier version.
  for (const k of EARLIER_SNAPSHOT_KEYS) if (!keys.includes(k) && readStored(k, storage) !== null) keys.push(k);
  return keys.sort((x, y) => orderOf(y) - orderOf(x) || (x < y ? -1 : x > y ? 1 : 0));
}

/** A new name for a piece of work. */
export function newWorkId(): string {
  return Math.floor(Math.random() * 36 ** 8)
    .toString(36)
    .padStart(8, "0");
}

export function snapshotKeyAt(order: number, id = newWorkId()): string {
  return `${SNAPSHOT_KEY_PREFIX}${order}.${id}`;
}

/** The largest order of the snapshot keys `storage` holds that we could have written, or 0. */
export function newestOrder(storage: StorageLike | null): number {
  let newest = 0;
  for (const k of snapshotKeys(storage)) {
    const info = keyInfo(k);
    if (info?.understood) newest = Math.max(newest, info.order);
  }
  return newest;
}

/** The order of a new snapshot key: the clock, or newer than every one stored and `after`. */
export function nextOrder(storage: StorageLike | null, now: number, after = 0): number {
  const order = Math.max(Math.floor(now), newestOrder(storage) + 1, after + 1);
  return Number.isSafeInteger(order) ? order : Math.floor(now);
}

/** A new snapshot key, newer than every one `storage` holds. */
export function newSnapshotKey(storage: StorageLike | null, now = Date.now()): string {
  return snapshotKeyAt(nextOrder(storage, now));
}

/**
 * The snapshots of local storage the desktop host's database takes over, and their keys there: a
 * snapshot of ours keeps its key; one of an earlier version gets a key of its own below every
 * snapshot of ours, as the database may hold others under the earlier keys.
 */
export function snapshotMoves(storage: StorageLike | null): Move[] {
  return snapshotKeys(storage).map((from) => {
    const earlier = (EARLIER_SNAPSHOT_KEYS as readonly string[]).indexOf(from);
    return { from, to: earlier < 0 ? from : snapshotKeyAt(EARLIER_SNAPSHOT_KEYS.length - 1 - earlier) };
  });
}

/** The text of the newest stored snapshot, unchecked, or null. */
export function newestSnapshotText(storage: StorageLike | null): string | null {
  for (const key of snapshotKeys(storage)) {
    const text = readStored(key, storage);
    if (text !== null) return text;
  }
  return null;
}
