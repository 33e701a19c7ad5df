// The recovery snapshot kept while the workbench runs.
import { useEffect, useRef, useState } from "react";
import { messageOf } from "../model/errors";
import type { Project } from "../model/types";
import { SNAPSHOT_DELAY_MS, snapshotWriter } from "../project/persistence";

/**
 * Keeps the recovery snapshot: 800 ms after the project object last changed (or after the offer
 * went away) it is written, unless a recovery offer is pending; a failed write is shown through
 * `notify` and retried at the next change. A camera move or an edit writes the same snapshot
 * without printing the unchanged sheets again or reading the whole text back (see `snapshotWriter`).
 */
export function useRecoverySnapshot(project: Project, offerPending: boolean, notify: (text: string) => void): void {
  const notifyRef = useRef(notify);
  notifyRef.current = notify;
  const [write] = useState(snapshotWriter);
  useEffect(() => {
    if (offerPending) return undefined;
    const timer = setTimeout(() => {
      try {
        write(project);
      } catch (e) {
        notifyRef.current(messageOf(e));
      }
    }, SNAPSHOT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [project, offerPending, write]);
}
