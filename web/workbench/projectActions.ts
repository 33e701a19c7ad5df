// The workbench's file actions: load, new, open, save, the recovery offer's answers and the guard of unsaved work on close.
import { deepClone } from "../model/json";
import { newProject } from "../model/factories";
import { preparationNotice } from "../document/project";
import type { Project } from "../model/types";
import { ask, confirm, getCurrentWindow, isDesktopHost } from "../host/desktop";
import type { WorkbenchContext } from "./state";
import { openProjectFile, prepareSaveableProject, saveProjectFile } from "../project/projectFiles";
import { recoverySession, writePendingSnapshot, type RecoveryWork } from "../project/recoverySession";
import { SNAPSHOT_NO_SPACE } from "../project/snapshotWriter";
import { sampleProject } from "../model/samples";

export const HOLE_EDIT_OPEN = "请先应用或取消孔位编辑";
export const HOLE_EDIT_OPEN_SAVE = "请先应用或取消孔位编辑，再保存工程";
export const PROJECT_SAVED = "工程已保存";
export const PROJECT_OPENED = "工程已打开";
export const SAVE_FAILED = "保存失败：";
export const OPEN_FAILED = "打开失败：";
export const CLOSE_QUESTION = "当前工程尚未保存。是否退出？本地恢复快照会保留。";
/** The close question where no stored snapshot holds the changes on screen (too large, storage full). */
export const CLOSE_QUESTION_LOST = "当前工程尚未保存，最近的修改未能存入本地恢复快照。是否退出？退出后这些修改将丢失。";
/** The close question where the work on screen holds nothing a snapshot would keep (as it came, or as its file holds it). */
export const CLOSE_QUESTION_NOTHING = "当前工程没有需要保留的修改。是否退出？";
/** Asked before other work replaces unsaved changes that no stored snapshot holds. */
export const REPLACE_QUESTION = "当前工程最近的修改未能存入本地恢复快照，替换后关闭程序将无法恢复。是否继续？";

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

/**
 * Before other work replaces the project on screen: writes the snapshot still waiting, then gives
 * true at once when the project has nothing unsaved or a stored snapshot holds it; otherwise the
 * user is asked, since the replaced changes would then live in the undo history only.
 */
export async function mayReplace(ctx: FileActionContext): Promise<boolean> {
  if (!ctx.dirtyRef.current) return true;
  await writePendingSnapshot();
  if (recoverySession().keeps(ctx.latestProject.current)) return true;
  return confirm(REPLACE_QUESTION);
}

/** "新建": loads a new project; the previous one stays reachable through undo. */
export async function newProjectAction(ctx: FileActionContext): Promise<boolean> {
  return (await mayReplace(ctx)) && loadProject(ctx, newProject());
}

/** A sample from "示例结构", loaded as "新建" is. */
export async function sampleAction(ctx: FileActionContext, kind: string): Promise<boolean> {
  return (await mayReplace(ctx)) && loadProject(ctx, sampleProject(kind));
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
  } else recoverySession().fileHolds(project);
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
    if (!project || !(await mayReplace(ctx))) return false;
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
 * The recovery banner's "恢复工程": loads the offered project, stored as offered at once under a
 * key of its own, and then takes the next offer, if any. Where the storage refuses that copy, it
 * says so at once. When the load is refused (hole edit) or the snapshot fails preparation, the
 * offer stays, so the stored snapshot is kept until the user restores or ignores it; a preparation
 * failure shows "打开失败：" and its text form.
 */
export async function restoreRecoveryOffer(ctx: FileActionContext): Promise<boolean> {
  const offer = ctx.state.recoveryOffer;
  if (!offer) return false;
  // Asked first where the changes on screen are in no snapshot; the offer may go meanwhile.
  if (ctx.dirtyRef.current && (!(await mayReplace(ctx)) || recoverySession().offer() !== offer)) return false;
  let restored: RecoveryWork | null = null;
  try {
    if (!loadProject(ctx, offer, { work: () => (restored = recoverySession().restoredWork(offer)) })) return false;
  } catch (e) {
    ctx.notify(OPEN_FAILED + errorText(e));
    return false;
  }
  ctx.update({ recoveryOffer: recoverySession().answer(true) });
  if ((restored as RecoveryWork | null)?.key === null) ctx.notify(SNAPSHOT_NO_SPACE);
  return true;
}

/** The recovery banner's "忽略": takes the next offer, if any; the ignored snapshot goes. */
export function ignoreRecoveryOffer(ctx: Pick<FileActionContext, "update">): void {
  ctx.update({ recoveryOffer: recoverySession().answer(false) });
}

/**
 * Follows the recovery offers of the other tabs on this storage: an offer that another tab
 * restored, saved or ignored goes from this tab's banner too (the next one, if any, shows). Call
 * once when App mounts and call the result when it unmounts.
 */
export function followRecoveryOffers(ctx: Pick<WorkbenchContext, "latestState" | "update">): () => void {
  const onStorage = () => {
    const offer = recoverySession().dropAnsweredOffers();
    if (offer !== ctx.latestState().recoveryOffer) ctx.update({ recoveryOffer: offer });
  };
  window.addEventListener("storage", onStorage);
  return () => window.removeEventListener("storage", onStorage);
}

/**
 * The close question for `project`, once the snapshot still waiting is written: it promises the
 * snapshot only where one holds the changes on screen, and says so where nothing needs one.
 */
export function closeQuestion(project: Project): string {
  const recovery = recoverySession();
  if (!recovery.unsaved(project)) return CLOSE_QUESTION_NOTHING;
  return recovery.keeps(project) ? CLOSE_QUESTION : CLOSE_QUESTION_LOST;
}

/**
 * Guards unsaved work; call once when App mounts and call the result when it unmounts. While
 * `isDirty()` the leave-page warning is armed. In the desktop host a close request with unsaved
 * work is held, the snapshot still waiting is written and `closeQuestion` asked; Yes writes the
 * snapshot of a change made meanwhile, clears the mark (`clearDirty`) and destroys the window, No
 * keeps it. Without unsaved work the window closes. Asked by the system to end, the program asks
 * nothing: the waiting snapshot is written and the window closes.
 */
export function unsavedCloseGuard(isDirty: () => boolean, clearDirty: () => void, onScreen: () => Project): () => void {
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
        // The snapshot still waiting is written first, so the question says what is kept.
        await writePendingSnapshot();
        if (await ask(closeQuestion(onScreen()), { title: "Pliantora", kind: "warning" })) {
          // Before the mark goes, which stops the snapshot's timer: a change made while asked.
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
