// The recovery snapshot's text: its limits, and the writer that prints only what an edit changed.
import { checkProjectBytes, validateOwnedProject, validateProjectView } from "../document/project";
import { MAX_PROJECT_BYTES } from "../model/limits";
import type { Project } from "../model/types";
import { notePassedSaveCheck, passedSaveCheck } from "./projectFiles";
import { pageStorage, writeStored, type StorageLike } from "./localStore";
import { RECOVERY_KEY } from "./snapshotKeys";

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
export function sameButView(a: Project, b: Project): boolean {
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
