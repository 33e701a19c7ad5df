// What the page keeps in local storage: the recovery snapshots and their offers (in the desktop host's database), the crash record, the view split and net toggles, and the current-project holder the crash screen reads.
import { deepClone } from "../model/json";
import { messageOf } from "../model/errors";
import {
  NEWEST_PROJECT_VERSION,
  checkProjectBytes,
  validateOwnedProject,
  validateProjectView,
} from "../document/project";
import { MAX_PROJECT_BYTES } from "../model/limits";
import type { Project } from "../model/types";
import { notePassedSaveCheck, passedSaveCheck, saveProjectFile } from "./projectFiles";
import { saveFileBytes } from "../host/files";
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
export const CRASH_KEY = "pliantora.error.v1";
export const SPLIT_KEY = "pliantora.split";
export const NET_LENGTHS_KEY = "pliantora.net.lengths";
export const NET_ANGLES_KEY = "pliantora.net.angles";

/** Quiet time after the last project change before the snapshot is written. */
export const SNAPSHOT_DELAY_MS = 800;
export const SNAPSHOT_NO_SPACE = "恢复快照未能保存：浏览器存储空间不足，请尽快保存工程";

/**
 * The longest snapshot text, in characters: the writer writes none longer and the start reads none
 * longer, so every snapshot written is one the start reads. A snapshot holds each sheet's topology
 * besides its file's content, about 2.3 times the characters of the file's bytes on long outlines:
 * three times the largest file a project may have leaves room for every project the program opens.
 */
export const MAX_SNAPSHOT_CHARS = 3 * MAX_PROJECT_BYTES;
export const SNAPSHOT_TOO_LARGE = "恢复快照未能保存：工程过大，超出恢复快照的上限，请尽快保存工程";

/** True for a snapshot text past `MAX_SNAPSHOT_CHARS`: never written, and set aside unread at start. */
export function snapshotTooLong(text: string): boolean {
  return text.length > MAX_SNAPSHOT_CHARS;
}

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

/** The stored share of the canvas column given to the 3D view: 0.7 when missing, empty, zero or not a number, clamped to [0.2, 0.8]. */
export function readSplit(storage: StorageLike | null = pageStorage()): number {
  const text = readStored(SPLIT_KEY, storage);
  const value = text === null || text.trim() === "" ? NaN : Number(text);
  const split = Number.isFinite(value) && value !== 0 ? value : 0.7;
  return Math.min(0.8, Math.max(0.2, split));
}

/** Net edge lengths are shown unless the stored text is exactly "false". */
export function readShowLengths(storage: StorageLike | null = pageStorage()): boolean {
  return readStored(NET_LENGTHS_KEY, storage) !== "false";
}

/** Net angles are shown only when the stored text is exactly "true". */
export function readShowAngles(storage: StorageLike | null = pageStorage()): boolean {
  return readStored(NET_ANGLES_KEY, storage) === "true";
}

/**
 * Writes the compact JSON of the project as the recovery snapshot under "pliantora.recovery.v1"
 * (tests and benchmarks; the workbench writes through its `RecoverySession`). A project our own
 * reader would refuse, or one whose file would pass 20 MB, is not written (the older snapshot
 * stays) and the message is thrown; a refused storage write throws `SNAPSHOT_NO_SPACE`.
 */
export function writeRecoverySnapshot(project: Project, storage: StorageLike | null = pageStorage()): void {
  snapshotWriter()(project, storage);
}

/**
 * Where a snapshot writer puts its text. `room` grows whenever room may have been made, so that a
 * text as long as one refused before is handed over again.
 */
export interface SnapshotTarget {
  put(text: string): boolean;
  readonly room: number;
}

/** The compact JSON texts of objects already written, by object. */
type JsonPieces = WeakMap<object, string>;

/** The compact JSON of a value; undefined where JSON.stringify leaves the key out. */
function pieceText(value: unknown, pieces: JsonPieces, kept: JsonPieces): string | undefined {
  if (typeof value !== "object" || value === null) return JSON.stringify(value) as string | undefined;
  let text = kept.get(value) ?? pieces.get(value);
  if (text === undefined) text = JSON.stringify(value);
  if (text !== undefined) kept.set(value, text);
  return text;
}

/** True for an array JSON.stringify prints element by element, reading no method of its own. */
function plainArray(value: unknown): value is unknown[] {
  return (
    Array.isArray(value) &&
    Object.getPrototypeOf(value) === Array.prototype &&
    !Object.prototype.hasOwnProperty.call(value, "toJSON")
  );
}

/** What a sheet held when its text was printed, by sheet. */
type SheetMarks = WeakMap<object, unknown[]>;

/** Members a solve may write into a sheet's own arrays. */
const PLACEMENT = new Set(["position", "rotation", "netPosition"]);

/** A sheet's members (objects by identity) and the numbers of its placement arrays. */
function sheetMark(sheet: object): unknown[] {
  const mark: unknown[] = [];
  for (const [key, value] of Object.entries(sheet)) {
    mark.push(key, value);
    if (PLACEMENT.has(key) && Array.isArray(value)) mark.push(value.length, ...(value as unknown[]));
  }
  return mark;
}

function sameMark(a: readonly unknown[] | undefined, b: readonly unknown[]): boolean {
  return a !== undefined && a.length === b.length && a.every((v, i) => Object.is(v, b[i]));
}

/**
 * The compact JSON of the project's sheets, from the text of each sheet: an edit changes a few
 * sheets of a new list, and the others' texts are taken as they were, unless the sheet holds other
 * members or placement than when its text was printed (then `stale.found` is set).
 */
function sheetsText(
  sheets: unknown[],
  pieces: JsonPieces,
  kept: JsonPieces,
  marks: SheetMarks,
  stale: { found: boolean },
): string {
  let text = "[";
  for (let i = 0; i < sheets.length; i++) {
    const sheet = sheets[i];
    if (typeof sheet === "object" && sheet !== null) {
      const mark = sheetMark(sheet);
      if (!sameMark(marks.get(sheet), mark)) {
        if (pieces.has(sheet) || kept.has(sheet)) stale.found = true;
        pieces.delete(sheet);
        kept.delete(sheet);
        marks.set(sheet, mark);
      }
    }
    text += `${i === 0 ? "" : ","}${pieceText(sheet, pieces, kept) ?? "null"}`;
  }
  return `${text}]`;
}

/**
 * The project's compact JSON, the same text as JSON.stringify, from the texts of its top-level
 * values and of its sheets, taken from `pieces` where written before; `kept` gets the texts of the
 * values this project holds. Joined with +, so the engine copies the big texts once, when the
 * storage takes them.
 */
function projectText(
  project: Project,
  pieces: JsonPieces,
  kept: JsonPieces,
  marks: SheetMarks,
  stale: { found: boolean },
): string {
  let text = "";
  for (const [key, value] of Object.entries(project)) {
    const piece =
      key === "sheets" && plainArray(value)
        ? sheetsText(value, pieces, kept, marks, stale)
        : pieceText(value, pieces, kept);
    if (piece !== undefined) text += `${text === "" ? "{" : ","}${JSON.stringify(key)}:${piece}`;
  }
  return text === "" ? "{}" : `${text}}`;
}

/** True when the two projects hold the same keys and the same values under each, the view left aside. */
function sameButView(a: Project, b: Project): boolean {
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every(
    (k) =>
      k === "view" || (Object.prototype.hasOwnProperty.call(b, k) && a[k as keyof Project] === b[k as keyof Project]),
  );
}

/**
 * Writes the recovery snapshot of a project to `target`: a snapshot target, or a storage and its
 * key ("pliantora.recovery.v1" unless given); see `snapshotWriter`.
 */
export interface SnapshotWriter {
  (project: Project, target?: SnapshotTarget | StorageLike | null, key?: string): void;
  /**
   * Prints the values and sheets of the project not printed yet, until `ms` milliseconds have
   * passed (at least one); true when none is left, so that writing it prints nothing more.
   */
  warm(project: Project, ms: number): boolean;
}

/**
 * A recovery snapshot writer that remembers the texts of the values and sheets it last wrote or
 * warmed. Projects are never changed in place (every change makes a new object), so a project
 * differing from the last one accepted only in its view (a camera move, a panel toggle) has only its
 * name and view tested by the reader, and one that passed the reader's checks already (just opened,
 * or committed from one that had) is not read back: on a big project the full text and test take
 * seconds, and a zoom sets a new view at every wheel step. Only the texts of unchanged values and
 * sheets are reused, so an edit prints only what it changed. The text written is the same as a
 * full write's. A text at least as long as one the target refused is refused without handing it
 * over again, until the target has made room: the storage copies the whole text before it says no.
 * Of several refused writes in a row, only the first throws; so does a project whose file would
 * pass 20 MB (it is not written).
 */
export function snapshotWriter(): SnapshotWriter {
  let pieces: JsonPieces = new WeakMap();
  const marks: SheetMarks = new WeakMap();
  let accepted: Project | null = null;
  // The shortest text the target refused since it last took one.
  let refused: { target: SnapshotTarget | StorageLike | null; room: number; length: number } | null = null;
  let overLimitTold = false;
  let noSpaceTold = false;
  const write = (project: Project, target: SnapshotTarget | StorageLike | null = pageStorage(), key = RECOVERY_KEY) => {
    const viewOnly = accepted !== null && sameButView(project, accepted);
    // A project past the file size limit (one opened so) is kept no more than it is saved; that is
    // said once, not after every camera move, until a snapshot is written again.
    if (!viewOnly && !passedSaveCheck(project)) {
      try {
        checkProjectBytes(project);
      } catch (err) {
        if (overLimitTold) return;
        overLimitTold = true;
        throw err;
      }
    }
    // Only the texts of the values this project holds are kept.
    const kept: JsonPieces = new WeakMap();
    // A sheet changed in place since it was printed was not checked as it stands now either.
    const stale = { found: false };
    const text = projectText(project, pieces, kept, marks, stale);
    pieces = kept;
    if (snapshotTooLong(text)) {
      if (overLimitTold) return;
      overLimitTold = true;
      throw new Error(SNAPSHOT_TOO_LARGE);
    }
    if (viewOnly && !stale.found) {
      validateProjectView(project.name, JSON.parse(pieceText(project.view, pieces, kept) ?? "null"));
      // The reader checks the view apart from the rest, which passed in the project accepted.
      notePassedSaveCheck(project);
    } else if (stale.found || !passedSaveCheck(project)) {
      accepted = null;
      // A fresh parse is checked in place: nothing else holds it.
      validateOwnedProject(JSON.parse(text));
      notePassedSaveCheck(project);
    }
    accepted = project;
    const aimed = target !== null && "put" in target ? target : null;
    const room = () => aimed?.room ?? 0;
    const bound = refused?.target === target && refused.room === room() ? refused.length : Infinity;
    if (text.length >= bound || !(aimed ? aimed.put(text) : writeStored(key, text, target as StorageLike | null))) {
      // Read after the attempt: the target may have made room while it tried.
      refused = { target, room: room(), length: Math.min(bound, text.length) };
      if (noSpaceTold) return;
      noSpaceTold = true;
      throw new Error(SNAPSHOT_NO_SPACE);
    }
    refused = null;
    overLimitTold = false;
    noSpaceTold = false;
  };
  const warm = (project: Project, ms: number) => {
    const end = performance.now() + ms;
    let printed = false;
    const print = (value: unknown, mark?: unknown[]) => {
      if (typeof value !== "object" || value === null || pieces.has(value)) return true;
      if (printed && performance.now() >= end) return false;
      const text = JSON.stringify(value) as string | undefined;
      if (text !== undefined) pieces.set(value, text);
      if (mark) marks.set(value, mark);
      printed = true;
      return true;
    };
    for (const [key, value] of Object.entries(project)) {
      if (key === "sheets" && plainArray(value)) {
        for (const sheet of value) {
          if (typeof sheet !== "object" || sheet === null) continue;
          const mark = sheetMark(sheet);
          // Printed in another state: printed again.
          if (!sameMark(marks.get(sheet), mark)) pieces.delete(sheet);
          if (!print(sheet, mark)) return false;
        }
      } else if (!print(value)) return false;
    }
    return true;
  };
  return Object.assign(write, { warm });
}

// ---------------------------------------------------------------------------
// The recovery snapshots of this page: the offers waiting for an answer and where each piece of work goes.

/** Where the recovery snapshots live: the desktop host's database when open, else local storage. */
export function recoveryStorage(): StorageLike | null {
  return durableRecoveryStorage() ?? pageStorage();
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
interface KeyInfo {
  order: number;
  id: string;
  understood: boolean;
}

function keyInfo(key: string): KeyInfo | null {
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

function orderOf(key: string): number {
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

function snapshotKeyAt(order: number, id = newWorkId()): string {
  return `${SNAPSHOT_KEY_PREFIX}${order}.${id}`;
}

/** The largest order of the snapshot keys `storage` holds that we could have written, or 0. */
function newestOrder(storage: StorageLike | null): number {
  let newest = 0;
  for (const k of snapshotKeys(storage)) {
    const info = keyInfo(k);
    if (info?.understood) newest = Math.max(newest, info.order);
  }
  return newest;
}

/** The order of a new snapshot key: the clock, or newer than every one stored and `after`. */
function nextOrder(storage: StorageLike | null, now: number, after = 0): number {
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
   * What it was when put on screen, where that holds nothing of the user's unsaved (a new project,
   * a sample, an opened file): it needs a snapshot only while it differs. Null for restored work,
   * which is unsaved as it comes; undefined until its first project is known.
   */
  first?: Project | null;
  /**
   * The offered snapshot restored work came from, with the text offered: that work's stored copy
   * until its own snapshot is written or it is saved.
   */
  from?: { key: string; text: string } | null;
}

/** Locks shared by the pages of one storage, held by a page for as long as it runs. */
export interface RecoveryLocks {
  /** The locks other pages held when this page started. */
  held(): ReadonlySet<string>;
  /** Asks for the lock `name` for the rest of this page's life if no page holds it; `done` tells whether it got it. */
  hold(name: string, done: (got: boolean) => void): void;
}

/** The lock of a piece of work. */
export function workLockName(id: string): string {
  return `pliantora.recovery.${id}`;
}

/** The piece of work of each project object that was on screen; undo and redo carry it. */
const works = new WeakMap<Project, RecoveryWork>();

/** Marks `project` as a step of `work`. */
export function attachWork(project: Project, work: RecoveryWork): void {
  works.set(project, work);
  if (work.first === undefined) work.first = project;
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
   * The work of the waiting offer once restored: it goes on in the offer's work, whose newer
   * snapshot then replaces the offered one, unless another page took that work first. The offered
   * snapshot stays its stored copy until its own is written.
   */
  restoredWork(): RecoveryWork {
    const offered = this.offers[0];
    let work: RecoveryWork;
    if (!offered || !this.locks) work = this.newWork();
    else {
      work = { id: offered.id, key: null, lock: "taken" };
      this.lock(work);
    }
    work.first = null;
    if (offered) work.from = { key: offered.key, text: offered.text };
    return work;
  }

  private lock(work: RecoveryWork): void {
    const id = work.id;
    this.locks?.hold(workLockName(id), (got) => {
      if (work.id !== id) return;
      if (got) work.lock = "held";
      else this.leave(work);
    });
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
  put(text: string, rekey = false): boolean {
    const work = (this.current ??= this.newWork());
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
    if (old !== null && old !== key) removeStored(old, this.storage);
    this.releaseFrom(work);
    for (const k of [...this.released.keys()]) this.drop(k);
    return true;
  }

  /** Restored work has a copy of its own now (or needs none): the snapshot it came from may go. */
  private releaseFrom(work: RecoveryWork): void {
    const from = work.from;
    work.from = null;
    if (from && from.key !== work.key) this.released.set(from.key, from.text);
  }

  /**
   * The waiting offer was answered; returns the next offer, or null. An ignored snapshot goes now,
   * only while it holds the text offered. A `restored` one stays the restored work's copy (see
   * `restoredWork`) until that work's own snapshot is written.
   */
  answer(restored: boolean): Project | null {
    const answered = this.offers.shift();
    if (!answered) return null;
    if (!restored) {
      this.released.set(answered.key, answered.text);
      this.drop(answered.key);
      this.room++;
    }
    return this.offer();
  }

  /** The project on screen has nothing unsaved (it was saved, or opened): its work's snapshot goes. */
  saved(project?: Project): void {
    const work = project ? this.workOf(project) : this.current;
    if (work) this.unneeded(work);
    for (const k of [...this.released.keys()]) this.drop(k);
    this.room++;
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
    if (differsFromFirst(project, work)) write(project, this);
    else if (work.key !== null || work.from) {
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
      if (!this.put(text, copied)) {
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

/** The text of the newest stored snapshot, unchecked, or null. */
export function newestSnapshotText(storage: StorageLike | null): string | null {
  for (const key of snapshotKeys(storage)) {
    const text = readStored(key, storage);
    if (text !== null) return text;
  }
  return null;
}

/**
 * Resolves once what was written to `storage` is kept (at once for local storage); to false when
 * the storage refused it after taking it (the desktop host's database).
 */
function settled(storage: StorageLike | null): Promise<boolean | void> {
  const pending = (storage as { settled?: () => Promise<boolean | void> } | null)?.settled;
  return pending ? pending.call(storage) : Promise.resolve();
}

let pendingSnapshot: (() => void) | null = null;

/** Set by the snapshot timer's owner while a snapshot waits for its quiet time: `write` writes it now. */
export function notePendingSnapshot(write: (() => void) | null): void {
  pendingSnapshot = write;
}

/**
 * Writes the snapshot waiting for its quiet time now, if any (before the window closes, whose
 * page would take the timer with it); resolves once the storage has it.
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
  return (session ??= new RecoverySession(recoveryStorage(), pageLocks()));
}

/** Reads the recovery snapshots when the workbench starts; the first offer, or null. */
export function startRecovery(storage: StorageLike | null = recoveryStorage()): Project | null {
  session = new RecoverySession(storage, pageLocks());
  return session.start();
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
function pageLocks(): RecoveryLocks | null {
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
  };
}

// ---------------------------------------------------------------------------
// The project on screen, for the crash screen (which cannot reach App's state once rendering failed).

let heldProject: Project | null = null;

/** Called by App on every render with the project it renders. */
export function holdCurrentProject(project: Project): void {
  heldProject = project;
}

/** The project last rendered by App, or null before the first render. */
export function currentProject(): Project | null {
  return heldProject;
}

// ---------------------------------------------------------------------------
// Crash data.

/** The record stored under "pliantora.error.v1" when rendering fails. */
export interface CrashRecord {
  version: "0.9.0";
  time: string;
  message: string;
  stack: string;
  componentStack: string;
}

/** The crash record of an error caught at `now`. */
export function crashRecord(
  error: unknown,
  componentStack: string | null | undefined,
  now: Date = new Date(),
): CrashRecord {
  const e = error instanceof Error ? error : null;
  return {
    version: "0.9.0",
    time: now.toISOString(),
    message: e ? e.message : String(error),
    stack: e?.stack ?? "",
    componentStack: componentStack ?? "",
  };
}

/** Stores the crash record; a failing write is ignored. */
export function storeCrashRecord(record: CrashRecord, storage: StorageLike | null = pageStorage()): void {
  writeStored(CRASH_KEY, JSON.stringify(record), storage);
}

/** Before the crash screen reloads the page; see `RecoverySession.keepForReload`. */
export function keepSnapshotForReload(
  project: Project | null,
  recovery: RecoverySession = recoverySession(),
): Promise<string | null> {
  return recovery.keepForReload(project);
}

export const RECOVERY_COPY_SAVED = "恢复副本已保存。";
export const NOTHING_TO_EXPORT = "没有可导出的工程记录";

/**
 * The crash screen's recovery copy. With a project on screen: a copy named with "_恢复副本"
 * appended goes through the project save; resolves to "恢复副本已保存。" when written, "" when the
 * dialog was cancelled. Without one: the newest stored snapshot's text, unchanged, as
 * "Pliantora_恢复副本.pliantora" (resolves to ""), or the error "没有可导出的工程记录" when there is
 * none. Failures reject.
 */
export async function saveRecoveryCopy(
  project: Project | null,
  storage: StorageLike | null = recoveryStorage(),
): Promise<string> {
  if (project) {
    const copy = deepClone(project);
    copy.name = `${copy.name}_恢复副本`;
    return (await saveProjectFile(copy)) ? RECOVERY_COPY_SAVED : "";
  }
  const text = newestSnapshotText(storage);
  if (text === null) throw new Error(NOTHING_TO_EXPORT);
  await saveFileBytes("Pliantora_恢复副本.pliantora", new TextEncoder().encode(text), "application/json", "pliantora");
  return "";
}
