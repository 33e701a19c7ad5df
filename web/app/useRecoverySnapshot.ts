// The recovery snapshot kept while the workbench runs.
import { useEffect, useRef, useState } from "react";
import { messageOf } from "../model/errors";
import type { Project } from "../model/types";
import { SNAPSHOT_DELAY_MS, SNAPSHOT_NO_SPACE, snapshotWriter } from "../project/snapshotWriter";
import { differsFromFirst, notePendingSnapshot, recoverySession } from "../project/recoverySession";
import { durableRecoveryStorage } from "../project/durableStorage";

/** The longest slice of printing the snapshot's text between two turns of the page. */
const SNAPSHOT_SLICE_MS = 30;

/**
 * Keeps the recovery snapshot of unsaved work: 800 ms after the project object last changed (or
 * after the offer changed) it is written through the recovery session, under the key of the project's own piece of work;
 * a project with nothing unsaved is not written, nor one that is what its work was when put on
 * screen (whose snapshot, if any, goes: see `RecoverySession.store`). Meanwhile `writePendingSnapshot` writes it at once.
 * A failed write is shown through `notify` (a full storage once, until a write succeeds) and
 * retried at the next change. The sheets not printed before are printed first,
 * in slices; a camera move or an edit then writes the same snapshot without printing the unchanged
 * sheets again or reading the whole text back (see `snapshotWriter`).
 */
export function useRecoverySnapshot(
  project: Project,
  unsaved: boolean,
  offer: Project | null,
  notify: (text: string) => void,
): void {
  const notifyRef = useRef(notify);
  notifyRef.current = notify;
  const [write] = useState(snapshotWriter);
  // The desktop host's database refuses a write only after it took it.
  useEffect(() => {
    const durable = durableRecoveryStorage();
    if (!durable) return undefined;
    durable.onRefused = () => notifyRef.current(SNAPSHOT_NO_SPACE);
    return () => {
      durable.onRefused = null;
    };
  }, []);
  // The project whose snapshot waits for its quiet time.
  const waiting = useRef<Project | null>(null);
  useEffect(() => {
    const store = (p: Project) => {
      if (waiting.current === p) waiting.current = null;
      try {
        recoverySession().store(p, write);
      } catch (e) {
        notifyRef.current(messageOf(e));
      }
    };
    const leaving = waiting.current;
    waiting.current = null;
    if (!unsaved) return undefined;
    // Other work put on screen: the last change of the work that leaves is stored first.
    if (leaving && leaving !== project && recoverySession().workOf(leaving) !== recoverySession().workOf(project))
      store(leaving);
    waiting.current = project;
    const now = () => store(project);
    // Work as it was put on screen is not written: nothing to print.
    const printed = !differsFromFirst(project, recoverySession().workOf(project));
    let timer = setTimeout(function step() {
      // A big project's sheets are printed a slice at a time, so that the page answers meanwhile.
      if (!printed && !write.warm(project, SNAPSHOT_SLICE_MS)) {
        timer = setTimeout(step, 0);
        return;
      }
      notePendingSnapshot(null);
      now();
    }, SNAPSHOT_DELAY_MS);
    notePendingSnapshot(now);
    return () => {
      clearTimeout(timer);
      notePendingSnapshot(null);
    };
  }, [project, unsaved, offer, write]);
}
