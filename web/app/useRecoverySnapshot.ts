// The recovery snapshot kept while the workbench runs.
import { useEffect, useRef, useState } from "react";
import { messageOf } from "../model/errors";
import type { Project } from "../model/types";
import { SNAPSHOT_DELAY_MS, snapshotWriter } from "../project/persistence";

/** The longest slice of printing the snapshot's text between two turns of the page. */
const SNAPSHOT_SLICE_MS = 30;

/**
 * Keeps the recovery snapshot: 800 ms after the project object last changed (or after the offer
 * went away) it is written, unless a recovery offer is pending; a failed write is shown through
 * `notify` and retried at the next change. The sheets not printed before are printed first, in
 * slices; a camera move or an edit then writes the same snapshot without printing the unchanged
 * sheets again or reading the whole text back (see `snapshotWriter`).
 */
export function useRecoverySnapshot(project: Project, offerPending: boolean, notify: (text: string) => void): void {
  const notifyRef = useRef(notify);
  notifyRef.current = notify;
  const [write] = useState(snapshotWriter);
  useEffect(() => {
    if (offerPending) return undefined;
    let timer = setTimeout(function step() {
      try {
        // A big project's sheets are printed a slice at a time, so that the page answers meanwhile.
        if (!write.warm(project, SNAPSHOT_SLICE_MS)) {
          timer = setTimeout(step, 0);
          return;
        }
        write(project);
      } catch (e) {
        notifyRef.current(messageOf(e));
      }
    }, SNAPSHOT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [project, offerPending, write]);
}
