// What the crash screen uses: the project last on screen, the crash record, the reload's snapshot and the recovery copy.
import { deepClone } from "../model/json";
import type { Project } from "../model/types";
import { saveProjectFile } from "./projectFiles";
import { saveFileBytes } from "../host/files";
import { pageStorage, writeStored, type StorageLike } from "./localStore";
import { newestSnapshotText, recoveryStorage } from "./snapshotKeys";
import { recoverySession, type RecoverySession } from "./recoverySession";

export const CRASH_KEY = "pliantora.error.v1";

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
