// Turning a commit's direct geometry edits into history, over a whole project.
import { deepClone, sameJson } from "../model/json";
import type { Project, Sheet } from "../model/types";
import { baseSnapshot } from "../history/cad";
import { normaliseProject } from "./project";
import { ensureCad } from "../history/topology";
import { captureSheet } from "../history/edits";

/**
 * Completes the new project version in place: normalises it and turns the direct geometry edits of
 * `sheets` (those of `next` to look at, all by default; each against the sheet of the same id in
 * `previous`) into history: new creases on an unchanged
 * outline become crease features, angle, side and anchor changes are written into the records that
 * make them, creases removed directly are recorded as deleted, and moved vertices, handles and
 * crease ends become one edit feature. Sheets whose history changed, or whose geometry did not,
 * are left alone. A captured sheet keeps its geometry and gets the rebuilt history and topology;
 * the rebuild must reproduce it. Throws "该操作必须通过建模特征执行，不能覆盖参数化纸样" for a change
 * the history cannot hold, or a rebuild's step message; `next` is then partly completed and must be
 * discarded. `previous` only receives `ensureCad` on its sheets.
 */
export function commitSheetEdits(previous: Project, next: Project, sheets: readonly Sheet[] = next.sheets): void {
  const before = new Map<string, Sheet>();
  for (const s of previous.sheets) if (!before.has(s.id)) before.set(s.id, s);

  // A sheet whose history is untouched may lack its derived topology; computing a fresh one from
  // the base alone would add labels and make the history look changed, so it borrows the old one.
  for (const l of sheets) {
    const s = before.get(l.id);
    if (!s || !l.cad || l.topology) continue;
    ensureCad(s);
    if (sameJson(l.cad, s.cad)) l.topology = deepClone(s.topology);
  }

  normaliseProject(next);
  for (const l of sheets) {
    const s = before.get(l.id);
    if (!s) {
      ensureCad(l);
      continue;
    }
    ensureCad(s);
    if (sameJson(baseSnapshot(l), baseSnapshot(s)) || !sameJson(l.cad, s.cad)) continue;
    captureSheet(s, l);
  }
}
