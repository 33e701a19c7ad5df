// The recovery snapshots of this page: each piece of work on screen, the offers waiting for an answer and where each piece of work goes.
import { messageOf } from "../model/errors";
import { NEWEST_PROJECT_VERSION, checkProjectBytes, validateOwnedProject } from "../document/project";
import type { Project } from "../model/types";
import { passedSaveCheck } from "./projectFiles";
import {
  answersLater,
  readHeld,
  readStored,
  removeStored,
  settled,
  storedKeys,
  writeStored,
  type StorageLike,
} from "./localStore";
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
import { lockLive, pageLocks, workLockName, type LockShare, type RecoveryLocks } from "./recoveryLocks";

/**
 * One piece of work put on screen (the start's, a new one, an opened file, a sample, a restored
 * snapshot) with its undo and redo steps: its snapshot key and the lock that tells other pages it
 * lives here.
 */
export interface RecoveryWork {
  /** The last part of its snapshot keys, and the name of its lock; no two pages share one. */
  id: string;
  /** Where its snapshot is stored, or null while none is. */
  key: string | null;
  /**
   * What its file holds (or, for a new project or a sample, what it was when put on screen): it
   * needs a snapshot only while it differs. Null for restored work until it is saved, as it comes
   * unsaved; undefined until its first project is known. A save moves it to the state saved.
   */
  first?: Project | null;
  /** The state its stored snapshot holds (for restored work, first the offered one), if any. */
  kept?: Project | null;
  /**
   * The offered snapshot restored work came from, with the text offered, until the work's own
   * snapshot is written or it is saved. Where the storage refused its own copy, that snapshot is
   * its copy while this page shares the lock of the work it was offered for (`shared`).
   */
  from?: { key: string; text: string } | null;
  /** This page's share of the lock of the work `from` was offered for: while held, no page removes that snapshot or writes over it. */
  shared?: LockShare | null;
  /** True while this page asks whether it alone shares that lock (see `takeOver`). */
  asking?: boolean;
  /** The latest snapshot of this work the storage refused while `from` is its copy, written over `from` once no other page shares it. */
  refused?: { text: string; project: Project | null } | null;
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

/**
 * Without locks, each page tells the others which work lives in it by a lease in the storage: this,
 * the work's name, a dot and the page's own name; the text is the moment it runs out. A page
 * renews its leases well within that time, also while hidden (a hidden page's timers may wait a
 * minute), and removes them when it goes.
 */
export const LEASE_PREFIX = "pliantora.recovery.lease.";
export const LEASE_MS = 150_000;
export const LEASE_RENEW_MS = 15_000;

export const SNAPSHOT_FROM_NEWER = "恢复快照由较新版本保存，请用新版本打开";
export const SNAPSHOT_DAMAGED = "恢复快照已损坏，无法恢复，将被清除";

/**
 * The recovery snapshots of one run of the page. Every piece of work (see `RecoveryWork`) has a
 * key of its own, written in one write, complete, so a cut between two writes never leaves a
 * half-made state. A snapshot of work written last stays where it is; one of other work goes under
 * a key newer than all, and the older key goes after: a start that finds two keys of one work
 * offers the newer. A start only reads: it offers each stored piece of work once, newest first,
 * leaving out those of pages still running (their locks are held). Restored work is stored as
 * offered at once, under a name of its own, so no two pages' copies share one. A snapshot is
 * removed only when its work is saved, once its offer was answered (at once for 忽略, else once
 * the restored work is stored) and it still holds the text offered while no page holds its work or
 * waits for it, when a newer one of its work or another key holds it, or when it is damaged and
 * the start said so. A newer version's snapshot stays untouched. Where the storage refuses the
 * work, the answered and superseded snapshots go first, oldest first; an unanswered one never does.
 */
export class RecoverySession implements SnapshotTarget {
  private offers: { key: string; id: string; text: string; project: Project }[] = [];
  /** Snapshots that go once work is stored, with the text they held: superseded or damaged ones. */
  private released = new Map<string, string>();
  private newer = 0;
  private damaged = 0;
  /** The order of the key this run made last. */
  private lastIssued = -1;
  /** The locks this page holds. */
  private readonly own = new Set<string>();
  /** The project `store` is writing. */
  private storing: Project | null = null;
  /** Without locks: the works this page leases (see `LEASE_PREFIX`). */
  private readonly leased = new Set<string>();
  private readonly tag = newWorkId();
  /** The work `put` stores: the one on screen. */
  current: RecoveryWork | null = null;
  room = 0;

  constructor(
    readonly storage: StorageLike | null,
    private readonly locks: RecoveryLocks | null = null,
    private readonly now: () => number = Date.now,
    /** Without locks: whether this page leases its work (see `LEASE_PREFIX`); the page does. */
    private readonly leases = false,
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
      if (this.locks ? lockLive(held, workLockName(id)) : this.leasedElsewhere(id)) continue;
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

  /** A new piece of work under a name of its own, its lock asked for. */
  newWork(): RecoveryWork {
    const work: RecoveryWork = { id: newWorkId(), key: null };
    this.hold(workLockName(work.id));
    return work;
  }

  /** Holds the lock `name` for the rest of the page's life, if no page holds it. */
  private hold(name: string): void {
    this.locks?.hold(name, (held) => void (held && this.own.add(name)));
  }

  /** The piece of work `project` is a step of; a new one, made now, for a project not seen before. */
  workOf(project: Project): RecoveryWork {
    let work = works.get(project);
    if (!work) {
      work = this.newWork();
      attachWork(project, work);
    }
    return work;
  }

  /**
   * The work of `offer` (the waiting offer unless given) once restored: a new piece of work, stored
   * as offered at once under a key of its own, so that neither another page's answer nor its copy
   * of the same offer reaches it; the offered snapshot then goes unless another page holds it.
   * Where the storage refuses that copy (`key` stays null: say so), the offered snapshot stays its
   * copy: this page shares the lock of the work it was offered for, and while it does no page
   * removes that snapshot or writes over it.
   */
  restoredWork(offer: Project | null = this.offer()): RecoveryWork {
    const offered = this.offers.find((o) => o.project === offer);
    const work = Object.assign(this.newWork(), { first: null });
    if (offered) work.from = { key: offered.key, text: offered.text };
    const text = offered?.text ?? (offer ? JSON.stringify(offer) : null);
    if (text !== null && !this.putWork(text, work) && offered) {
      if (this.locks) work.shared = this.locks.share(workLockName(offered.id));
      else this.lease(offered.id);
    }
    return work;
  }

  /**
   * True while the snapshot restored work came from is its copy: it holds the text offered as the
   * storage took it, and this page shares its work's lock (without locks, no page can tell).
   */
  private fromKept(work: RecoveryWork): boolean {
    return !!work.from && (!this.locks || !!work.shared) && readHeld(work.from.key, this.storage) === work.from.text;
  }

  /**
   * Restored work whose own copy the storage refused writes its latest snapshot over the offered
   * one it shares, once no other page shares it or waits for it (a lone page on a full storage);
   * it then holds that work's lock for good, so no start and no answer elsewhere reaches it. Its
   * share is held throughout, so the offered snapshot is never left unguarded.
   */
  private takeOver(work: RecoveryWork): void {
    const from = work.from;
    const share = work.shared;
    const locks = this.locks;
    if (!from || !share || !locks || work.asking) return;
    work.asking = true;
    const name = workLockName(snapshotWorkId(from.key) ?? "");
    locks.whileFree(
      name,
      (free) => {
        work.asking = false;
        const next = work.refused;
        if (
          !free ||
          work.from !== from ||
          work.shared !== share ||
          work.key !== null ||
          !next ||
          readStored(from.key, this.storage) !== from.text ||
          !writeStored(from.key, next.text, this.storage)
        )
          return false;
        work.key = from.key;
        work.from = null;
        work.refused = null;
        work.shared = null;
        if (next.project) work.kept = next.project;
        this.own.add(name);
        this.room++;
        // The work's own lock guards it now.
        share.end();
        return true;
      },
      share,
    );
  }

  /** Without locks: leases the work `id` for this page (renewed by `renewLeases`). */
  private lease(id: string): void {
    // Asked again at the next write where a full storage refused it.
    if (this.leases && !this.locks && this.storage && !this.leased.has(id) && this.writeLease(id)) this.leased.add(id);
  }

  private writeLease(id: string): boolean {
    // A text of one length, so a renewal never needs room a full storage lacks.
    const until = String(this.now() + LEASE_MS).padStart(16, "0");
    return writeStored(`${LEASE_PREFIX}${id}.${this.tag}`, until, this.storage);
  }

  /** Without locks: true when another page's lease on the work `id` has not run out. */
  private leasedElsewhere(id: string): boolean {
    if (!this.leases) return false;
    const prefix = `${LEASE_PREFIX}${id}.`;
    const mine = `${prefix}${this.tag}`;
    const now = this.now();
    return storedKeys(this.storage).some(
      (k) => k.startsWith(prefix) && k !== mine && Number(readStored(k, this.storage)) > now,
    );
  }

  /** Without locks: renews this page's leases, and removes leases that ran out (of pages that went). */
  renewLeases(): void {
    if (this.locks || !this.leases) return;
    for (const id of this.leased) this.writeLease(id);
    const now = this.now();
    for (const k of storedKeys(this.storage))
      if (k.startsWith(LEASE_PREFIX) && !(Number(readStored(k, this.storage)) > now)) removeStored(k, this.storage);
  }

  /** The page goes: its leases go with it (taken again by `renewLeases` should it come back). */
  endLeases(): void {
    for (const id of this.leased) removeStored(`${LEASE_PREFIX}${id}.${this.tag}`, this.storage);
  }

  /**
   * Removes the snapshot `key` while it holds `text`, unless another page holds its work's lock or
   * waits for it: that page's work (or copy of it) lives there.
   */
  private dropUnlessLive(key: string, text: string, share: LockShare | null = null): void {
    const name = workLockName(snapshotWorkId(key) ?? "");
    const drop = () => {
      if (readStored(key, this.storage) !== text) return;
      removeStored(key, this.storage);
      this.room++;
    };
    if (!this.locks) {
      if (!this.leasedElsewhere(snapshotWorkId(key) ?? "")) drop();
    } else if (this.own.has(name)) {
      drop();
      share?.end();
    } else
      // This page's own share ends only once decided, so the snapshot is never unguarded.
      this.locks.whileFree(
        name,
        (free) => {
          if (free) drop();
          share?.end();
        },
        share,
      );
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
   * Stores `text` as the snapshot of the work on screen (`current`, set by `store` and
   * `keepForReload`); false when there is none, or when the storage refuses it (see `putWork`).
   */
  put(text: string): boolean {
    return this.current !== null && this.putWork(text, this.current);
  }

  /**
   * Stores the snapshot of `work` in one write, then removes the snapshots it replaces. Where the
   * storage refuses, the superseded ones go, oldest first, until it fits; false when it still does
   * not (what is stored stays). With `rekey`, under a key newer than all.
   */
  private putWork(text: string, work: RecoveryWork, rekey = false): boolean {
    let key = work.key;
    // In place only while it is the newest key: the order of the keys is the order work was stored in.
    if (key === null || rekey || orderOf(key) !== newestOrder(this.storage)) {
      this.lastIssued = nextOrder(this.storage, this.now(), this.lastIssued);
      key = snapshotKeyAt(this.lastIssued, work.id);
    }
    const spare = [...this.released.keys()].sort((x, y) => orderOf(x) - orderOf(y));
    // Leased before it is stored, so no page without locks takes it for a page that went.
    this.lease(work.id);
    while (!writeStored(key, text, this.storage)) {
      const next = spare.shift();
      if (next !== undefined) {
        if (this.drop(next)) this.room++;
        continue;
      }
      if (work.key !== null || !work.from) return false;
      // Restored work whose copy is the offered snapshot: written over it, if no other page shares it.
      work.refused = { text, project: this.storing };
      this.takeOver(work);
      return work.key !== null && readStored(work.key, this.storage) === text;
    }
    this.lease(work.id);
    const old = work.key;
    work.key = key;
    if (this.storing) work.kept = this.storing;
    if (old !== null && old !== key) removeStored(old, this.storage);
    this.releaseFrom(work);
    for (const k of [...this.released.keys()]) this.drop(k);
    return true;
  }

  /**
   * Restored work has a copy of its own now (or needs none): the snapshot it came from goes, unless
   * another page holds that work (one that restored it and could not store its own copy).
   */
  private releaseFrom(work: RecoveryWork): void {
    const from = work.from;
    const key = work.key;
    const share = work.shared ?? null;
    work.from = null;
    work.refused = null;
    work.shared = null;
    if (!from || from.key === key) return void share?.end();
    const drop = () => this.dropUnlessLive(from.key, from.text, share);
    // The desktop host's database may refuse the copy after taking it: the offered snapshot goes
    // once the copy is held.
    if (key === null || !answersLater(this.storage)) drop();
    else
      void settled(this.storage).then(() => {
        const text = readStored(key, this.storage);
        if (text !== null && readHeld(key, this.storage) === text) drop();
        // Refused, and no later state written there: the offered snapshot stays its copy.
        else if (work.key === key && work.from === null && text === from.text) {
          work.from = from;
          work.shared = share ?? this.locks?.share(workLockName(snapshotWorkId(from.key) ?? "")) ?? null;
        } else share?.end();
      });
  }

  /**
   * The waiting offer was answered; returns the next offer, or null. An ignored snapshot goes now,
   * only while it holds the text offered and no other page holds its work or waits for it (one
   * whose restore could not store its own copy). A `restored` one went with the restored work's
   * own copy (see `restoredWork`).
   */
  answer(restored: boolean): Project | null {
    const answered = this.offers.shift();
    if (!answered) return null;
    if (!restored) this.dropUnlessLive(answered.key, answered.text);
    return this.offer();
  }

  /**
   * Drops the offers answered in another page (a snapshot that no longer holds the text offered was
   * restored, saved or ignored there); returns the waiting offer. Call on every storage change of
   * another page.
   */
  dropAnsweredOffers(): Project | null {
    // Another page changed the storage: it may have made room, so a write refused before is tried again.
    this.room++;
    this.offers = this.offers.filter((o) => readStored(o.key, this.storage) === o.text);
    return this.offer();
  }

  /**
   * True when nothing of `project` would be lost with the page: it holds nothing of the user's
   * beside what its file holds, or a stored snapshot holds it (its view aside) as the storage took
   * it. Only asks: a project no work knows is one as it came on screen.
   */
  keeps(project: Project): boolean {
    const work = works.get(project);
    if (!work || !differsFromFirst(project, work)) return true;
    if (!work.kept || !sameButView(project, work.kept)) return false;
    if (work.key === null) return this.fromKept(work);
    const text = readStored(work.key, this.storage);
    if (text !== null && readHeld(work.key, this.storage) === text) return true;
    // The desktop database refused restored work's copy: the offered snapshot still holds it.
    return text !== null && text === work.from?.text && this.fromKept(work);
  }

  /** True when `project` holds something of the user's that no file holds (it needs a snapshot to be kept). Only asks. */
  unsaved(project: Project): boolean {
    const work = works.get(project);
    return !!work && differsFromFirst(project, work);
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
   * holds another state, stays as a snapshot of its own, offered next. Work that holds nothing of
   * the user's needs none. Resolves once the storage has it, to null, or to why the project on
   * screen could not be kept (a full storage, a project too large, one our reader would refuse):
   * the older snapshot then stays.
   */
  keepForReload(project: Project | null): Promise<string | null> {
    const storage = this.storage;
    if (!project) return settled(storage).then(() => null);
    const work = (this.current = this.workOf(project));
    if (!differsFromFirst(project, work)) {
      this.store(project, snapshotWriter());
      return settled(storage).then(() => null);
    }
    let key: string | null = null;
    let text = "";
    try {
      const checked = passedSaveCheck(project);
      if (!checked) checkProjectBytes(project);
      text = JSON.stringify(project);
      if (snapshotTooLong(text)) throw new Error(SNAPSHOT_TOO_LARGE);
      if (!checked) validateOwnedProject(JSON.parse(text));
      const previous = work.key === null ? null : readStored(work.key, storage);
      // The same state in another text (restored work as its offer held it) is not kept twice.
      const another = previous !== null && previous !== text && !(work.kept && sameButView(project, work.kept));
      // The copy first: a cut after it leaves the same text twice, offered once.
      const copy = snapshotKeyAt(orderOf(work.key as string));
      const copied = another && writeStored(copy, previous, storage);
      this.storing = project;
      const put = this.putWork(text, work, copied);
      this.storing = null;
      if (!put) {
        // Not needed beside the text it copies, which stays.
        if (copied) removeStored(copy, storage);
        throw new Error(SNAPSHOT_NO_SPACE);
      }
      key = work.key;
    } catch (e) {
      this.storing = null;
      return Promise.resolve(messageOf(e));
    }
    // Kept once the storage holds it (the desktop host's database may refuse it after taking it).
    return settled(storage).then(() => (readHeld(key as string, storage) === text ? null : SNAPSHOT_NO_SPACE));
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
 * page would take the timer with it, or before other work replaces it); resolves once the storage
 * has answered every write (the desktop host's database answers later), so that `keeps` then says
 * what it took.
 */
export async function writePendingSnapshot(): Promise<void> {
  const write = pendingSnapshot;
  pendingSnapshot = null;
  write?.();
  await settled(recoverySession().storage);
}

let session: RecoverySession | null = null;

/** The recovery snapshots of this page (not started: no offers, until `startRecovery`). */
export function recoverySession(): RecoverySession {
  return (session ??= pageSession(recoveryStorage()));
}

/** Reads the recovery snapshots when the workbench starts; the first offer, or null. */
export function startRecovery(storage: StorageLike | null = recoveryStorage()): Project | null {
  stopLeases?.();
  const started = (session = pageSession(storage));
  stopLeases = keepLeases(started);
  return started.start();
}

let stopLeases: (() => void) | null = null;

/** The page's session: leases only in a browser page without locks (the desktop host runs one window). */
function pageSession(storage: StorageLike | null): RecoverySession {
  return new RecoverySession(storage, pageLocks(), Date.now, !answersLater(storage));
}

/** In a page without locks: renews the session's leases while the page runs, and removes them when it goes. */
function keepLeases(recovery: RecoverySession): (() => void) | null {
  if (typeof window === "undefined" || pageLocks() !== null || !recovery.storage) return null;
  const timer = window.setInterval(() => recovery.renewLeases(), LEASE_RENEW_MS);
  const gone = () => recovery.endLeases();
  // Back from the back-forward cache: the leases are taken again.
  const back = () => recovery.renewLeases();
  window.addEventListener("pagehide", gone);
  window.addEventListener("pageshow", back);
  return () => {
    window.clearInterval(timer);
    window.removeEventListener("pagehide", gone);
    window.removeEventListener("pageshow", back);
  };
}
