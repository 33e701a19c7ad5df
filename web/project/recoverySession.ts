// The recovery snapshots of this page: each piece of work on screen, the offers waiting for an answer and where each piece of work goes.
import { messageOf } from "../model/errors";
import { NEWEST_PROJECT_VERSION, checkProjectBytes, validateOwnedProject } from "../document/project";
import type { Project } from "../model/types";
import { passedSaveCheck } from "./projectFiles";
import { readStored, removeStored, settled, writeStored, type StorageLike } from "./localStore";
import {
  SNAPSHOT_NO_SPACE,
  SNAPSHOT_TOO_LARGE,
  sameButView,
  snapshotTooLong,
  snapshotWriter,
  type SnapshotTarget,
  type SnapshotWriter,
} from "./snapshotWriter";
import {
  keyInfo,
  newWorkId,
  newestOrder,
  nextOrder,
  orderOf,
  recoveryStorage,
  snapshotKeyAt,
  snapshotKeys,
  snapshotWorkId,
  type KeyInfo,
} from "./snapshotKeys";
import { pageLocks, workLockName, type RecoveryLocks } from "./recoveryLocks";

/**
 * One piece of work put on screen (the start's, a new one, an opened file, a sample, a restored
 * snapshot) with its undo and redo steps: its snapshot key and the lock that tells other pages it
 * lives here.
 */
export interface RecoveryWork {
  /** The last part of its snapshot keys, and the name of its lock. */
  id: string;
  /** Where its snapshot is stored, or null while none is. */
  key: string | null;
  /** "taken" (the id of a restored snapshot) until this page holds its lock. */
  lock: "taken" | "asked" | "held";
  /**
   * What its file holds (or, for a new project or a sample, what it was when put on screen): it
   * needs a snapshot only while it differs. Null for restored work until it is saved, as it comes
   * unsaved; undefined until its first project is known. A save moves it to the state saved.
   */
  first?: Project | null;
  /** The state its stored snapshot holds (for restored work, first the offered one), if any. */
  kept?: Project | null;
  /**
   * The offered snapshot restored work came from, with the text offered: that work's stored copy
   * until its own snapshot is written or it is saved.
   */
  from?: { key: string; text: string } | null;
}

/** The piece of work of each project object that was on screen; undo and redo carry it. */
const works = new WeakMap<Project, RecoveryWork>();

/** Marks `project` as a step of `work`. */
export function attachWork(project: Project, work: RecoveryWork): void {
  works.set(project, work);
  if (work.first === undefined) work.first = project;
  // Restored work comes as its offered snapshot (or the copy made of it) holds it.
  if (work.first === null && work.kept === undefined) work.kept = project;
}

/**
 * True when `project` holds something of the user's unsaved beside what its work was when put on
 * screen: a change other than of the view, or restored work. Work whose changes were all undone
 * has the very values it came with.
 */
export function differsFromFirst(project: Project, work: RecoveryWork): boolean {
  const first = work.first;
  return first === null || first === undefined || !sameButView(project, first);
}

/** `to`, a step made from `from`, belongs to the same work unless it has one already. */
export function carryWork(to: Project, from: Project, recovery: RecoverySession = recoverySession()): void {
  const work = recovery.workOf(from);
  if (!works.has(to)) works.set(to, work);
}

export const SNAPSHOT_FROM_NEWER = "恢复快照由较新版本保存，请用新版本打开";
export const SNAPSHOT_DAMAGED = "恢复快照已损坏，无法恢复，将被清除";

/**
 * The recovery snapshots of one run of the page. Every piece of work (see `RecoveryWork`) has a
 * key of its own, written in one write, complete, so a cut between two writes never leaves a
 * half-made state. A snapshot of work written last stays where it is; one of other work goes under
 * a key newer than all, and the older key goes after: a start that finds two keys of one work
 * offers the newer. A start only reads: it offers each stored piece of work once, newest first,
 * leaving out those of pages still running (their locks are held). A snapshot is removed only when
 * its work is saved, once its offer was answered (at once without unsaved work on screen, else
 * once that work is stored) and it still holds the text offered, when a newer one of its work or
 * another key holds it, or when it is damaged and the start said so. A newer version's snapshot
 * stays untouched. Where the storage refuses the work, the answered and superseded snapshots go
 * first, oldest first; an unanswered one never does.
 */
export class RecoverySession implements SnapshotTarget {
  private offers: { key: string; id: string; text: string; project: Project }[] = [];
  /** Snapshots that go once work is stored, with the text they held: answered, superseded or damaged ones. */
  private released = new Map<string, string>();
  private newer = 0;
  private damaged = 0;
  /** The order of the key this run made last. */
  private lastIssued = -1;
  /** The locks this page holds. */
  private readonly own = new Set<string>();
  /** The project `store` is writing. */
  private storing: Project | null = null;
  /** The work `put` stores: the one on screen. */
  current: RecoveryWork | null = null;
  room = 0;

  constructor(
    readonly storage: StorageLike | null,
    private readonly locks: RecoveryLocks | null = null,
    private readonly now: () => number = Date.now,
  ) {}

  /**
   * Reads the stored snapshots at start and returns the first offer: the newest that parses and
   * validates, or null. Writes nothing, so running it again, or after a start cut short, offers
   * the same.
   */
  start(): Project | null {
    this.offers = [];
    this.released.clear();
    this.newer = 0;
    this.damaged = 0;
    const held = this.locks?.held() ?? new Set<string>();
    const ids = new Set<string>();
    const texts = new Set<string>();
    for (const key of snapshotKeys(this.storage)) {
      const id = (keyInfo(key) as KeyInfo).id;
      // The work of a page still running is that page's.
      if (held.has(workLockName(id))) continue;
      const text = readStored(key, this.storage);
      if (text === null) continue;
      // A text longer than any snapshot we write is set aside unread (not even compared with others).
      const read = snapshotTooLong(text) && !ids.has(id) ? null : undefined;
      if (read === undefined && (ids.has(id) || texts.has(text))) {
        this.released.set(key, text);
        continue;
      }
      ids.add(id);
      if (read === null) {
        this.damaged++;
        this.released.set(key, text);
        continue;
      }
      texts.add(text);
      const snapshot = readSnapshot(text);
      if (snapshot === "newer") this.newer++;
      else if (snapshot === null) {
        this.damaged++;
        this.released.set(key, text);
      } else this.offers.push({ key, id, text, project: snapshot });
    }
    return this.offer();
  }

  /** What the start has to say once: snapshots of a newer version kept, damaged ones to go. */
  startNotice(): string | null {
    const said = [this.newer > 0 ? SNAPSHOT_FROM_NEWER : "", this.damaged > 0 ? SNAPSHOT_DAMAGED : ""];
    return said.filter(Boolean).join("；") || null;
  }

  /** The offer waiting for an answer, or null. */
  offer(): Project | null {
    return this.offers[0]?.project ?? null;
  }

  /** The key where the work on screen is stored, or null. */
  workKey(): string | null {
    return this.current?.key ?? null;
  }

  /** A new piece of work, its lock asked for. */
  newWork(id = newWorkId()): RecoveryWork {
    const work: RecoveryWork = { id, key: null, lock: "asked" };
    this.lock(work);
    return work;
  }

  /** The piece of work `project` is a step of; a new one for a project not seen before. */
  workOf(project: Project): RecoveryWork {
    let work = works.get(project);
    if (!work) {
      work = this.newWork();
      attachWork(project, work);
    }
    return work;
  }

  /**
   * The work of the waiting offer once restored: it goes on in the offer's work, unless another
   * page took that work first, and is stored as offered under a key of its own as soon as that is
   * known (see `keepOwnCopy`). The offered snapshot stays its stored copy until then.
   */
  restoredWork(): RecoveryWork {
    const offered = this.offers[0];
    if (!offered) return Object.assign(this.newWork(), { first: null });
    const from = { key: offered.key, text: offered.text };
    if (!this.locks) {
      const work = Object.assign(this.newWork(), { first: null, from });
      this.keepOwnCopy(work);
      return work;
    }
    const work: RecoveryWork = { id: offered.id, key: null, lock: "taken", first: null, from };
    this.lock(work);
    return work;
  }

  private lock(work: RecoveryWork): void {
    const id = work.id;
    const name = workLockName(id);
    this.locks?.hold(name, (got) => {
      if (got) this.own.add(name);
      if (work.id !== id) return;
      if (got) work.lock = "held";
      else this.leave(work);
      this.keepOwnCopy(work);
    });
  }

  /** True while the snapshot restored work came from still holds the text offered. */
  private fromStored(work: RecoveryWork): boolean {
    return !!work.from && readStored(work.from.key, this.storage) === work.from.text;
  }

  /**
   * Restored work not stored yet is stored as offered under a key of its own, once it is known
   * whose work it is: the offered snapshot then goes, so that other pages see it answered, and
   * neither their answers nor their restores reach this page's copy. Where the storage refuses,
   * the offered snapshot stays its copy.
   */
  private keepOwnCopy(work: RecoveryWork): void {
    if (work.key === null && work.from) this.put(work.from.text, true, work);
  }

  /**
   * Removes the snapshot `key` while it holds `text`, unless another page holds its work's lock:
   * that page's work lives there.
   */
  private dropUnlessLive(key: string, text: string): void {
    const name = workLockName(snapshotWorkId(key) ?? "");
    const drop = () => {
      if (readStored(key, this.storage) !== text) return;
      removeStored(key, this.storage);
      this.room++;
    };
    if (!this.locks || this.own.has(name)) drop();
    else this.locks.whileFree(name, (free) => free && drop());
  }

  /** A restored work whose lock another page holds, or is not held yet when stored, goes on under a name of its own. */
  private leave(work: RecoveryWork): void {
    work.id = newWorkId();
    work.lock = "asked";
    this.lock(work);
  }

  /** Removes a released snapshot if it still holds the text it held; true when it went. */
  private drop(key: string): boolean {
    const text = this.released.get(key);
    this.released.delete(key);
    if (text === undefined || readStored(key, this.storage) !== text) return false;
    removeStored(key, this.storage);
    return true;
  }

  /**
   * Stores the snapshot of the current work in one write, then removes the snapshots it replaces.
   * Where the storage refuses, the answered and superseded ones go, oldest first, until it fits;
   * false when it still does not (what is stored stays).
   */
  put(text: string, rekey = false, work: RecoveryWork = (this.current ??= this.newWork())): boolean {
    if (work.lock === "taken") this.leave(work);
    const from = work.from ?? null;
    // Restored work this page holds the lock of goes on under the key it was offered from.
    const offeredKey =
      from &&
      work.lock === "held" &&
      snapshotWorkId(from.key) === work.id &&
      readStored(from.key, this.storage) === from.text
        ? from.key
        : null;
    let key = work.key ?? offeredKey;
    // In place only while it is the newest key: the order of the keys is the order work was stored in.
    if (key === null || rekey || orderOf(key) !== newestOrder(this.storage)) {
      this.lastIssued = nextOrder(this.storage, this.now(), this.lastIssued);
      key = snapshotKeyAt(this.lastIssued, work.id);
    }
    const spare = [...this.released.keys()].sort((x, y) => orderOf(x) - orderOf(y));
    while (!writeStored(key, text, this.storage)) {
      const next = spare.shift();
      if (next === undefined) return false;
      if (this.drop(next)) this.room++;
    }
    const old = work.key;
    work.key = key;
    if (this.storing) work.kept = this.storing;
    if (old !== null && old !== key) removeStored(old, this.storage);
    this.releaseFrom(work);
    for (const k of [...this.released.keys()]) this.drop(k);
    return true;
  }

  /**
   * Restored work has a copy of its own now (or needs none): the snapshot it came from may go, if
   * this page holds that work's lock (else it is another page's copy of the same work).
   */
  private releaseFrom(work: RecoveryWork): void {
    const from = work.from;
    work.from = null;
    if (!from || from.key === work.key) return;
    if (!this.locks || this.own.has(workLockName(snapshotWorkId(from.key) ?? "")))
      this.released.set(from.key, from.text);
  }

  /**
   * The waiting offer was answered; returns the next offer, or null. An ignored snapshot goes now,
   * only while it holds the text offered and no other page holds its work (one that restored it).
   * A `restored` one stays the restored work's copy (see `restoredWork`) until that work's own
   * copy is written.
   */
  answer(restored: boolean): Project | null {
    const answered = this.offers.shift();
    if (!answered) return null;
    if (!restored) this.dropUnlessLive(answered.key, answered.text);
    return this.offer();
  }

  /**
   * The waiting offer, once those answered in another page are dropped: a snapshot that no longer
   * holds the text offered was restored, saved or ignored there.
   */
  stillOffered(): Project | null {
    this.offers = this.offers.filter((o) => readStored(o.key, this.storage) === o.text);
    return this.offer();
  }

  /**
   * True when nothing of `project` would be lost with the page: it holds nothing of the user's
   * beside what its file holds, or a stored snapshot holds it (its view aside).
   */
  keeps(project: Project): boolean {
    const work = this.workOf(project);
    if (!differsFromFirst(project, work)) return true;
    if (!work.kept || !sameButView(project, work.kept)) return false;
    return work.key !== null ? readStored(work.key, this.storage) !== null : this.fromStored(work);
  }

  /** The project on screen has nothing unsaved (it was saved, or opened): its work's snapshot goes. */
  saved(project?: Project): void {
    const work = project ? this.workOf(project) : this.current;
    if (project) this.fileHolds(project);
    if (work) this.unneeded(work);
    for (const k of [...this.released.keys()]) this.drop(k);
    this.room++;
  }

  /** A file now holds `project`: its work is unsaved again only where it differs from it, also when undone past it. */
  fileHolds(project: Project): void {
    this.workOf(project).first = project;
  }

  /** `work` holds nothing unsaved of the user's (saved, or its changes all undone): its snapshot goes. */
  private unneeded(work: RecoveryWork): void {
    if (work.key) removeStored(work.key, this.storage);
    work.key = null;
    this.releaseFrom(work);
  }

  /**
   * The snapshot timer of `project`, the one on screen or the one leaving it: written by `write`
   * under its work's key when it differs from what its work was when put on screen; otherwise
   * nothing is written and a snapshot the work had goes (its changes were all undone). Throws what
   * `write` throws.
   */
  store(project: Project, write: SnapshotWriter): void {
    const work = (this.current = this.workOf(project));
    if (differsFromFirst(project, work)) {
      this.storing = project;
      try {
        write(project, this);
      } finally {
        this.storing = null;
      }
    } else if (work.key !== null || work.from) {
      this.unneeded(work);
      for (const k of [...this.released.keys()]) this.drop(k);
    }
  }

  /**
   * Before the crash screen reloads the page: the project on screen is stored as its work's newest
   * snapshot, so the next start offers it first; the text stored for that work before, when it
   * differs, stays as a snapshot of its own, offered next. Work that holds nothing of the user's
   * needs none. Resolves once the storage has it, to null, or to why the project on screen could
   * not be kept (a full storage, a project too large, one our reader would refuse): the older
   * snapshot then stays.
   */
  keepForReload(project: Project | null): Promise<string | null> {
    const storage = this.storage;
    if (!project) return settled(storage).then(() => null);
    const work = (this.current = this.workOf(project));
    if (!differsFromFirst(project, work)) {
      this.store(project, snapshotWriter());
      return settled(storage).then(() => null);
    }
    try {
      const checked = passedSaveCheck(project);
      if (!checked) checkProjectBytes(project);
      const text = JSON.stringify(project);
      if (snapshotTooLong(text)) throw new Error(SNAPSHOT_TOO_LARGE);
      if (!checked) validateOwnedProject(JSON.parse(text));
      const previous = work.key === null ? null : readStored(work.key, storage);
      // The copy first: a cut after it leaves the same text twice, offered once.
      const copy = snapshotKeyAt(orderOf(work.key as string));
      const copied = previous !== null && previous !== text && writeStored(copy, previous, storage);
      this.storing = project;
      const put = this.put(text, copied);
      this.storing = null;
      if (!put) {
        // Not needed beside the text it copies, which stays.
        if (copied) removeStored(copy, storage);
        throw new Error(SNAPSHOT_NO_SPACE);
      }
    } catch (e) {
      return Promise.resolve(messageOf(e));
    }
    return settled(storage).then((kept) => (kept === false ? SNAPSHOT_NO_SPACE : null));
  }
}

/**
 * What a stored snapshot text holds: the project, "newer" for one a newer version wrote, or null
 * when it is damaged. A text longer than any snapshot we write is not parsed.
 */
function readSnapshot(text: string): Project | "newer" | null {
  if (snapshotTooLong(text)) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  const version = (value as { version?: unknown } | null)?.version;
  if (typeof version === "number" && Number.isInteger(version) && version > NEWEST_PROJECT_VERSION) return "newer";
  try {
    return validateOwnedProject(value);
  } catch {
    return null;
  }
}

let pendingSnapshot: (() => void) | null = null;

/** Set by the snapshot timer's owner while a snapshot waits for its quiet time: `write` writes it now. */
export function notePendingSnapshot(write: (() => void) | null): void {
  pendingSnapshot = write;
}

/**
 * Writes the snapshot waiting for its quiet time now, if any (before the window closes, whose
 * page would take the timer with it); resolves once the storage has it, to false when the storage
 * refused it after taking it (the desktop host's database).
 */
export async function writePendingSnapshot(): Promise<boolean> {
  const write = pendingSnapshot;
  pendingSnapshot = null;
  write?.();
  return (await settled(recoverySession().storage)) !== false;
}

/**
 * Writes the snapshot still waiting, then tells whether nothing of `project` would be lost with
 * the page: it holds nothing unsaved beside its file, or a stored snapshot holds it.
 */
export async function keptInSnapshot(project: Project): Promise<boolean> {
  return (await writePendingSnapshot()) && recoverySession().keeps(project);
}

let session: RecoverySession | null = null;

/** The recovery snapshots of this page (not started: no offers, until `startRecovery`). */
export function recoverySession(): RecoverySession {
  return (session ??= new RecoverySession(recoveryStorage(), pageLocks()));
}

/** Reads the recovery snapshots when the workbench starts; the first offer, or null. */
export function startRecovery(storage: StorageLike | null = recoveryStorage()): Project | null {
  session = new RecoverySession(storage, pageLocks());
  return session.start();
}
