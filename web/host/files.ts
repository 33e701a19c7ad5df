// File names, file writing (host dialog or browser download) and the placing of imported sheets.
import { deepClone } from "../model/json";
import type { Project, Sheet } from "../model/types";
import { netBounds, netPositionOf } from "../solve/placement";
import { isDesktopHost, saveDialog, writeFile } from "./desktop";

const MAX_NAME = 80;
/** How long a download's object URL stays valid. */
export const DOWNLOAD_URL_LIFETIME_MS = 3000;
/** Gap between the existing net and imported sheets, mm. */
const IMPORT_GAP = 40;

/**
 * A usable file name: each of < > : " / \ | ? * and each control character U+0000 to U+001F
 * becomes "_", the result is cut to its first 80 UTF-16 code units, and an empty result becomes
 * "Pliantora". A cut that would split a surrogate pair drops the lone half, so the name stays
 * valid Unicode (79 units then).
 */
export function sanitizeFileName(text: string): string {
  let name = String(text)
    // eslint-disable-next-line no-control-regex -- control characters are what this finds
    .replace(/[<>:"/\\|?*\u0000-\u001f]/g, "_")
    .slice(0, MAX_NAME);
  const last = name.charCodeAt(name.length - 1);
  if (name.length === MAX_NAME && last >= 0xd800 && last <= 0xdbff) name = name.slice(0, -1);
  return name === "" ? "Pliantora" : name;
}

/**
 * Writes a file the user names. In the desktop host: the host's save dialog (default path the
 * sanitised name, one filter named by the extension in capitals) and the host's file write to the
 * chosen path exactly as returned; false when the dialog was cancelled. In a browser: a download of
 * the bytes under the sanitised name, its object URL revoked 3 s later; always true. Dialog and
 * write failures reject unchanged.
 */
export async function saveFileBytes(
  suggestedName: string,
  bytes: Uint8Array,
  mimeType: string,
  extension: string,
): Promise<boolean> {
  if (isDesktopHost()) {
    const path = await saveDialog({
      defaultPath: sanitizeFileName(suggestedName),
      filters: [{ name: extension.toUpperCase(), extensions: [extension] }],
    });
    if (path === null || path === undefined) return false;
    await writeFile(path, bytes);
    return true;
  }
  downloadBytes(sanitizeFileName(suggestedName), bytes, mimeType);
  return true;
}

function downloadBytes(name: string, bytes: Uint8Array, mimeType: string): void {
  const blob = new Blob([bytes as BlobPart], { type: mimeType });
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.rel = "noopener";
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_LIFETIME_MS);
}

/** Rewrites every text (value or key) that is `from` or starts with `from` + ":" to start with `to`. */
function renameIds(value: unknown, from: string, to: string): unknown {
  const swap = (s: string) => (s === from ? to : s.startsWith(from + ":") ? to + s.slice(from.length) : s);
  if (typeof value === "string") return swap(value);
  if (Array.isArray(value)) return value.map((v) => renameIds(v, from, to));
  if (value !== null && typeof value === "object") {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[swap(k)] = renameIds(v, from, to);
    return out;
  }
  return value;
}

/**
 * Copies of the incoming sheets whose ids are unique in the project and among themselves: a
 * colliding id (the same dieline imported twice) gets "-2", "-3", ... appended, and every id
 * derived from it (creases, faces, history references) follows; the derived topology is dropped
 * so the commit rebuilds it from the renamed history.
 */
function withUniqueIds(project: Project, sheets: readonly Sheet[]): Sheet[] {
  const taken = new Set(project.sheets.map((s) => s.id));
  return sheets.map((incoming) => {
    let sheet = deepClone(incoming);
    if (taken.has(sheet.id)) {
      let k = 2;
      while (taken.has(`${sheet.id}-${k}`)) k++;
      const fresh = `${sheet.id}-${k}`;
      const { topology, ...rest } = sheet;
      void topology;
      sheet = renameIds(rest, sheet.id, fresh) as Sheet;
    }
    taken.add(sheet.id);
    return sheet;
  });
}

/**
 * The mutator of an import commit: appends copies of the sheets 40 mm to the right of the existing
 * net (net x and 3D x shifted alike; a missing net position is taken from the 3D x and z), sets
 * "version" 9 (the commit's normalisation settles it), "view.fold" 1 and "view.showNet" true.
 * The caller's records are never changed, so a refused commit leaves them as they came.
 */
export function importSheetsMutator(sheets: readonly Sheet[]): (project: Project) => void {
  return (project) => {
    const incoming = withUniqueIds(project, sheets);
    const existing = netBounds(project.sheets);
    const arriving = netBounds(incoming);
    const dx = existing.x + existing.w + IMPORT_GAP - arriving.x;
    for (const sheet of incoming) {
      const [nx, ny] = netPositionOf(sheet);
      sheet.netPosition = [nx + dx, ny];
      sheet.position = [sheet.position[0] + dx, sheet.position[1], sheet.position[2]];
      project.sheets.push(sheet);
    }
    project.version = 9;
    project.view.fold = 1;
    project.view.showNet = true;
  };
}

/**
 * `onImport` of the bridge menu: one default commit of `importSheetsMutator`; the commit's result
 * (false when refused, its message then shown by the commit). A committed import asks for the 3D
 * fit (`fitSoon`).
 */
export function appendImportedSheets(
  commitProject: (mutator: (project: Project) => void) => boolean,
  sheets: readonly Sheet[],
  fitSoon?: () => void,
): boolean {
  const ok = commitProject(importSheetsMutator(sheets));
  // Added sheets are framed in the 3D view, as after any added sheet.
  if (ok) fitSoon?.();
  return ok;
}
