// Reading and writing ".pliantora" project files: the file text, the save and open paths in the desktop host and in a browser.
import { MAX_TEXT_LENGTH, deepClone, faithfulPrint, type KeyNotes } from "../model/json";
import {
  TOO_LARGE_TO_SAVE,
  normaliseProject,
  prepareProject,
  sheetWithoutTopology,
  validateOwnedProject,
  validateRecordKeeping,
} from "../document/project";
import { SHEET_KEYS } from "../history/replay";
import type { Project, Sheet } from "../model/types";
import { invoke, isDesktopHost, openDialog, readTextFile, saveDialog } from "../host/desktop";
import { sanitizeFileName, saveFileBytes } from "../host/files";

/** Largest project file the browser opens, in bytes. */
export const MAX_PROJECT_BYTES = 20_000_000;
export const PROJECT_TOO_LARGE = "工程文件不能超过 20 MB";
export const PROJECT_NOT_UTF8 = "工程文件不是有效的 UTF-8 文本";
export const PROJECT_EXTENSION = "pliantora";
/** The one filter of both host dialogs. */
export const PROJECT_FILTER = { name: "Pliantora 工程", extensions: [PROJECT_EXTENSION] };

/**
 * The text of a project file: a normalised deep copy of the project without any sheet's derived
 * "topology", "updated" set to `now` as ISO text, written as JSON indented by two blanks with no
 * final line break. The project is left unchanged.
 */
export function projectFileText(project: Project, now: Date = new Date()): string {
  return JSON.stringify(fileRecord(project, now, false).record, null, 2);
}

/**
 * The record `projectFileText` writes out; `faithful` when it certainly prints as a text the page
 * can build that parses back into a record no reader can tell from it (`printsFaithfully`). With
 * `share`, the record holds as they are the sheets in `shared`, which normalising leaves as they
 * are: the record stands for itself with their "topology" left out. It must then not be printed.
 */
function fileRecord(
  project: Project,
  now: Date,
  share: boolean,
  notes?: KeyNotes,
): { record: Project; faithful: boolean; shared: Set<object>; problem?: "text" } {
  const shared = new Set<object>();
  if (project.sheets.every((s) => s.cad && s.topology)) {
    // Normalising sheets that all have their history and topology sets only the project's own
    // keys, net positions, extrusion lengths, the histories' local-dimension lists and parameter
    // bindings: those records are copied and the rest is shared, only read. A record that is not
    // plain data is deep-copied instead, as the copy may refuse or change what is not.
    const record: Project = {
      ...project,
      parameters: Array.isArray(project.parameters) ? project.parameters.map((p) => ({ ...p })) : project.parameters,
      sheets: project.sheets.map((s) => {
        // Copying a sheet costs time in proportion to its keys, which a file may hold by the
        // thousand; one that normalising does not write to needs no copy.
        if (share && untouchedByNormalising(s)) {
          shared.add(s);
          return s;
        }
        return {
          ...s,
          cad: {
            ...s.cad!,
            features: Array.isArray(s.cad!.features)
              ? s.cad!.features.map((f) => (f?.kind === "extrude" ? { ...f } : f))
              : s.cad!.features,
          },
        };
      }),
    };
    finishRecord(record, now, shared);
    const { faithful, problem } = faithfulPrint(record, MAX_TEXT_LENGTH, { key: "topology", of: shared }, notes);
    if (faithful) return { record, faithful, shared, problem };
    shared.clear();
  }
  // The derived topology is never written, so it is not copied either: the copy borrows each
  // sheet's own while normalising (which computes only a missing one), then drops it.
  const shallow = { ...project, sheets: project.sheets.map(sheetWithoutTopology) };
  const record = deepClone(shallow);
  record.sheets.forEach((sheet, i) => {
    const topology = project.sheets[i].topology;
    if (topology) sheet.topology = topology;
  });
  finishRecord(record, now, shared);
  return { record, faithful: false, shared };
}

/**
 * A sheet with its history, topology and net position and no local dimensions: normalising the
 * project names no sheet that has a topology, places only sheets without a net position and
 * migrates only local dimensions, so it writes nothing into this one.
 */
function untouchedByNormalising(s: Sheet): boolean {
  const dims = s.cad?.localDimensions;
  return !!s.cad && !!s.topology && s.netPosition !== undefined && !(Array.isArray(dims) && dims.length > 0);
}

function finishRecord(record: Project, now: Date, shared: ReadonlySet<object>): void {
  normaliseProject(record);
  for (const sheet of record.sheets) if (!shared.has(sheet)) delete sheet.topology;
  record.updated = now.toISOString();
}

/** The UTF-8 bytes (no byte-order mark) of `projectFileText`. No validation. */
export function serializeProject(project: Project, now: Date = new Date()): Uint8Array {
  return new TextEncoder().encode(projectFileText(project, now));
}

/**
 * Throws the reader's message when our own open path would refuse the text, so that nothing is
 * ever written that cannot be opened again.
 */
export function checkProjectText(text: string): void {
  validateOwnedProject(JSON.parse(text));
}

/**
 * Prepares a validated project for the workbench, in place, and returns it. A project whose saved
 * text our own reader would refuse (its history replays into creases or sheets the file check
 * does not take) is refused with that reader's message: what opens can be saved and opened again.
 */
export function prepareSaveableProject(project: Project, notes?: KeyNotes): Project {
  prepareProject(project, notes);
  checkSaveable(project, notes);
  return project;
}

/**
 * Throws our reader's message when the project's file text would be refused, and
 * "工程内容过大，无法写成工程文件" when that text is longer than the page can build. `notes`: what
 * the validation of the same reading noted of its sheets, given only within that reading.
 */
export function checkSaveable(project: Project, notes?: KeyNotes): void {
  let record: Project;
  let shared: Set<object>;
  let problem: "text" | undefined;
  let text: string | undefined;
  try {
    let faithful: boolean;
    ({ record, faithful, shared, problem } = fileRecord(project, new Date(), true, notes));
    // A record that prints and parses back as itself is what the reader would get: it is checked
    // as it is, without building and parsing a text that may run to hundreds of megabytes.
    if (!faithful) text = JSON.stringify(record, null, 2);
  } catch (err) {
    if (err instanceof RangeError) throw new Error(TOO_LARGE_TO_SAVE);
    throw err;
  }
  // The walk that found the record prints faithfully also found what keeps it from being portable.
  if (text === undefined) validateRecordKeeping(record, shared, { found: problem });
  else checkProjectText(text);
}

/**
 * Notes for one reading of a file. Sheets may hold keys by the thousand: the validation's walk
 * lists them and measures those of no sheet record once, and the replay and the save check take
 * its notes. Between the three, nothing but a sheet's record keys and their values changes: the
 * other keys are only carried along.
 */
export function sheetKeyNotes(): KeyNotes {
  return { of: new Set(), fields: SHEET_KEYS, keys: new Map(), others: new Map() };
}

/**
 * A project file's text turned into a project ready for the workbench: parsed as JSON, validated
 * and prepared (`prepareSaveableProject`). Throws the parser's, the validation's or the
 * preparation's error unchanged.
 */
export function readProjectText(text: string): Project {
  const notes = sheetKeyNotes();
  return prepareSaveableProject(validateOwnedProject(JSON.parse(text), notes), notes);
}

/**
 * The text of a project file's bytes. Bytes that are not UTF-8 are refused with
 * "工程文件不是有效的 UTF-8 文本" rather than replaced, as the desktop reader refuses them: a
 * replaced character would be saved as something the file never held.
 */
export function decodeProjectBytes(bytes: Uint8Array): string {
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    throw new Error(PROJECT_NOT_UTF8);
  }
}

/** Throws "工程文件不能超过 20 MB" for more than 20,000,000 bytes. */
export function checkProjectFileSize(bytes: number): void {
  if (bytes > MAX_PROJECT_BYTES) throw new Error(PROJECT_TOO_LARGE);
}

/**
 * Saves a project as a file. Desktop host: the save dialog (suggested name `sanitizeFileName` of
 * the project name plus ".pliantora", the project filter), ".pliantora" appended to a chosen path
 * that does not end in it, then `save_project_atomic` with the path and the text. Browser: a
 * download through `saveFileBytes`. The text is checked against our own reader first. True when
 * written, false when the dialog was cancelled; any failure rejects (host failures as their text).
 */
export async function saveProjectFile(project: Project): Promise<boolean> {
  const bytes = serializeProject(project);
  const text = new TextDecoder().decode(bytes);
  checkProjectText(text);
  if (isDesktopHost()) {
    let path = await saveDialog({
      defaultPath: `${sanitizeFileName(project.name)}.${PROJECT_EXTENSION}`,
      filters: [PROJECT_FILTER],
    });
    if (path === null || path === undefined) return false;
    if (!path.endsWith(`.${PROJECT_EXTENSION}`)) path += `.${PROJECT_EXTENSION}`;
    await invoke("save_project_atomic", { path, contents: text });
    return true;
  }
  return saveFileBytes(`${project.name}.${PROJECT_EXTENSION}`, bytes, "application/json", PROJECT_EXTENSION);
}

/** Asks the browser for one file through a detached file input; null when none was chosen. */
function pickBrowserFile(accept: string): Promise<File | null> {
  return new Promise((resolve) => {
    const input = document.createElement("input");
    input.type = "file";
    input.accept = accept;
    input.addEventListener("change", () => resolve(input.files?.[0] ?? null), { once: true });
    // Newer engines report a dismissed picker; older ones simply never answer, which is harmless.
    input.addEventListener("cancel", () => resolve(null), { once: true });
    input.click();
  });
}

/**
 * Asks for a project file and returns it validated and prepared, or null when nothing was chosen.
 * Desktop host: the open dialog with the project filter and the host's text read. Browser: a file
 * input accepting ".pliantora"; a file over 20,000,000 bytes is refused with
 * "工程文件不能超过 20 MB". Every read, parse, validation and preparation error rejects.
 */
export async function openProjectFile(): Promise<Project | null> {
  let text: string;
  if (isDesktopHost()) {
    const path = await openDialog({ filters: [PROJECT_FILTER] });
    if (path === null || path === undefined) return null;
    text = await readTextFile(path);
  } else {
    const file = await pickBrowserFile(`.${PROJECT_EXTENSION}`);
    if (!file) return null;
    checkProjectFileSize(file.size);
    text = decodeProjectBytes(new Uint8Array(await file.arrayBuffer()));
  }
  return readProjectText(text);
}
