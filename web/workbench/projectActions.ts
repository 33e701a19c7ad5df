// The workbench's file actions: load, new, open, save, the recovery offer's answers and the guard of unsaved work on close.
import { deepClone } from "../model/json";
import { newProject } from "../model/factories";
import { preparationNotice } from "../document/project";
import type { Project } from "../model/types";
import { ask, getCurrentWindow, isDesktopHost } from "../host/desktop";
import type { WorkbenchContext } from "./state";
import { openProjectFile, prepareSaveableProject, saveProjectFile } from "../project/projectFiles";
import { recoverySession, writePendingSnapshot, type RecoveryWork } from "../project/recoverySession";

export const HOLE_EDIT_OPEN = "请先应用或取消孔位编辑";
export const HOLE_EDIT_OPEN_SAVE = "请先应用或取消孔位编辑，再保存工程";
export const PROJECT_SAVED = "工程已保存";
export const PROJECT_OPENED = "工程已打开";
export const SAVE_FAILED = "保存失败：";
export const OPEN_FAILED = "打开失败：";
export const CLOSE_QUESTION = "当前工程尚未保存。是否退出？本地恢复快照会保留。";

/** What the file actions use of App's context. */
export type FileActionContext = Pick<
  WorkbenchContext,
  | "state"
  | "holeEditOpen"
  | "latestProject"
  | "dirtyRef"
  | "notify"
  | "setDirty"
  | "installLoadedProject"
  | "update"
  | "flushCamera"
>;

/**
 * The text form of a failure: an error raised in the page reads "Error: " and its message; a text
 * answered by the host or a desktop command stays as it came.
 */
export function errorText(error: unknown): string {
  return String(error);
}

/**
 * Replaces the project as one undoable step (new, sample, open, recovery). Refused with
 * "请先应用或取消孔位编辑" while a hole-edit session is open (false). Otherwise prepares a copy of
 * the project (`prepareSaveableProject`; skipped with `prepared`, for a project `openProjectFile`
 * has just prepared) and hands
 * it to App's load; a preparation failure is thrown with nothing changed. The argument is never
 * changed.
 */
export function loadProject(
  ctx: FileActionContext,
  project: Project,
  options: { prepared?: boolean; work?: () => RecoveryWork } = {},
): boolean {
  if (ctx.holeEditOpen) {
    ctx.notify(HOLE_EDIT_OPEN);
    return false;
  }
  const prepared = options.prepared ? project : prepareSaveableProject(deepClone(project));
  ctx.installLoadedProject(prepared, options.work?.());
  const notice = preparationNotice(prepared);
  if (notice) ctx.notify(notice);
  return true;
}

/** "新建": loads a new project without asking; the previous one stays reachable through undo. */
export function newProjectAction(ctx: FileActionContext): boolean {
  return loadProject(ctx, newProject());
}

/**
 * The action `save`: refused during a hole edit; saves `latestProject` as it is now; on success the
 * unsaved mark is cleared only when that very project is still current, and "工程已保存" shows; a
 * cancelled dialog shows nothing; a failure shows "保存失败：" and its text form. True when written.
 */
export async function saveProjectAction(ctx: FileActionContext): Promise<boolean> {
  if (ctx.holeEditOpen) {
    ctx.notify(HOLE_EDIT_OPEN_SAVE);
    return false;
  }
  // The file keeps the camera the net shows, also in the moment after a wheel step.
  ctx.flushCamera();
  const project = ctx.latestProject.current;
  try {
    if (!(await saveProjectFile(project))) return false;
  } catch (e) {
    ctx.notify(SAVE_FAILED + errorText(e));
    return false;
  }
  if (ctx.latestProject.current === project) {
    ctx.setDirty(false);
    recoverySession().saved(project);
  }
  ctx.notify(PROJECT_SAVED);
  return true;
}

/**
 * The action `open`: refused during a hole edit; asks for a file, loads it as one undoable step and
 * shows "工程已打开". The unsaved mark is cleared only when the replaced project had no unsaved
 * changes: work that now lives only in the undo history keeps the close guard armed. Nothing chosen:
 * nothing happens. Any failure shows "打开失败：" and its text form and keeps the current project.
 */
export async function openProjectAction(ctx: FileActionContext): Promise<boolean> {
  if (ctx.holeEditOpen) {
    ctx.notify(HOLE_EDIT_OPEN);
    return false;
  }
  try {
    const project = await openProjectFile();
    if (!project) return false;
    const replacedUnsaved = ctx.dirtyRef.current;
    if (!loadProject(ctx, project, { prepared: true })) return false;
    if (!replacedUnsaved) {
      ctx.setDirty(false);
      recoverySession().saved(ctx.latestProject.current);
    }
    ctx.notify(preparationNotice(project) ?? PROJECT_OPENED);
    return true;
  } catch (e) {
    ctx.notify(OPEN_FAILED + errorText(e));
    return false;
  }
}

/**
 * The recovery banner's "恢复工程": loads the offered project and then takes the next offer, if any.
 * When the load is refused (hole edit) or the snapshot fails preparation, the offer stays, so the
 * stored snapshot is kept until the user restores or ignores it; a preparation failure shows
 * "打开失败：" and its text form.
 */
export function restoreRecoveryOffer(ctx: FileActionContext): boolean {
  const offer = ctx.state.recoveryOffer;
  if (!offer) return false;
  try {
    // The restored work goes on in the offered snapshot's work.
    if (!loadProject(ctx, offer, { work: () => recoverySession().restoredWork() })) return false;
  } catch (e) {
    ctx.notify(OPEN_FAILED + errorText(e));
    return false;
  }
  ctx.update({ recoveryOffer: recoverySession().answer(true) });
  return true;
}

/** The recovery banner's "忽略": takes the next offer, if any; the ignored snapshot goes. */
export function ignoreRecoveryOffer(ctx: Pick<FileActionContext, "update">): void {
  ctx.update({ recoveryOffer: recoverySession().answer(false) });
}

/**
 * Guards unsaved work; call once when App mounts and call the result when it unmounts. While
 * `isDirty()` the leave-page warning is armed. In the desktop host a close request with unsaved
 * work is held and "当前工程尚未保存。是否退出？本地恢复快照会保留。" asked; Yes writes the
 * snapshot still waiting for its quiet time, clears the mark (`clearDirty`) and destroys the
 * window, No keeps it. Without unsaved work the window closes. Asked by the system to end, the
 * program asks nothing: the waiting snapshot is written and the window closes.
 */
export function unsavedCloseGuard(isDirty: () => boolean, clearDirty: () => void): () => void {
  const onBeforeUnload = (event: BeforeUnloadEvent) => {
    if (!isDirty()) return;
    event.preventDefault();
    event.returnValue = "";
  };
  window.addEventListener("beforeunload", onBeforeUnload);

  let disposed = false;
  let stopListening: (() => void) | null = null;
  if (isDesktopHost()) {
    const win = getCurrentWindow();
    win
      .onCloseRequested(async (event) => {
        if (event.ending) {
          await writePendingSnapshot();
          return;
        }
        if (!isDirty()) return;
        event.preventDefault();
        if (await ask(CLOSE_QUESTION, { title: "Pliantora", kind: "warning" })) {
          // Before the mark goes, which stops the snapshot's timer.
          await writePendingSnapshot();
          clearDirty();
          await win.destroy();
        }
      })
      .then(
        (stop) => {
          // Unmounted before the host answered: stop at once.
          if (disposed) stop();
          else stopListening = stop;
        },
        () => undefined,
      );
  }
  return () => {
    disposed = true;
    window.removeEventListener("beforeunload", onBeforeUnload);
    stopListening?.();
  };
}
