// Capture of direct edits: one vertex drag on sheets with long histories, and a rename in a 100-sheet project.
// Goal: a commit on a typical sheet of 20 features stays far below one 60 Hz frame (16.7 ms).
import { newId } from "../web/model/ids";
import { deepClone } from "../web/model/json";
import type { Project } from "../web/model/types";
import { commitSheetEdits } from "../web/document/commitSheetEdits";
import { printResults, runCase } from "./harness";
import { drag, projectOf, sheetWithHistory } from "./histories";

const typical = sheetWithHistory(20);
const medium = sheetWithHistory(60);
const long = sheetWithHistory(200);
const many = projectOf(
  Array.from({ length: 100 }, (_, i) => {
    const s = deepClone(i % 2 === 0 ? typical : medium);
    s.id = newId();
    s.name = `纸样 ${i + 1}`;
    return s;
  }),
);

const results = [
  runCase({
    name: "vertex drag capture, sheet of 20 features",
    setup: () => projectOf([typical]),
    run: (p) => drag(p as Project, 1),
  }),
  runCase({
    name: "vertex drag capture, sheet of 200 features",
    samples: 7,
    setup: () => projectOf([long]),
    run: (p) => drag(p as Project, 1),
  }),
  runCase({ name: "deep copy of the 100-sheet project (baseline)", samples: 7, run: () => deepClone(many) }),
  runCase({
    name: "rename one sheet of 100, copy + commitSheetEdits",
    samples: 7,
    run: () => {
      const n = deepClone(many);
      n.sheets[50].name = "改名";
      commitSheetEdits(many, n);
      return n;
    },
  }),
];
printResults("capture of direct edits", results);
