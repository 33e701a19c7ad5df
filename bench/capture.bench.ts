// Capture of direct edits: one vertex drag on sheets with long histories, and a rename in a 100-sheet project.
// Goal: a commit on a typical sheet of 20 features stays far below one 60 Hz frame (16.7 ms).
import { newId } from "../web/model/ids";
import { deepClone } from "../web/model/json";
import { newProject, normaliseProject } from "../web/model/project";
import type { Project, Sheet } from "../web/model/types";
import { ensureCad } from "../web/history/cad";
import { appendFeature, commitSheetEdits } from "../web/history/capture";
import { extrudeEdge, extrudeFeatureFrom } from "../web/history/extrude";
import { addCrease } from "../web/history/lines";
import { printResults, runCase } from "./harness";

function projectOf(sheets: Sheet[]): Project {
  const p = newProject();
  p.sheets = sheets;
  return normaliseProject(p);
}

/** Moves vertex 2 of ring 0 by (dx, 0) on a copy of the project's first sheet and captures it. */
function drag(p: Project, dx: number): Project {
  const n = deepClone(p);
  const ring = n.sheets[0].polygon[0];
  ring[2] = [ring[2][0] + dx, ring[2][1]];
  commitSheetEdits(p, n);
  return n;
}

/**
 * A 300 x 200 sheet whose history holds `count` features made the way the workbench makes them:
 * every tenth an extrusion of the current first outline edge, every tenth a drawn crease (both
 * stop at the 24-crease limit), the rest captured vertex drags.
 */
function sheetWithHistory(count: number): Sheet {
  let p = projectOf([ensureCad({ ...newProject().sheets[0], polygon: [[[0, 0], [300, 0], [300, 200], [0, 200]]], anchor: [150, 100] })]);
  let k = 0;
  while (p.sheets[0].cad!.features.length < count) {
    const s = p.sheets[0];
    if (k % 10 === 3 && s.creases.length < 20) {
      const r = extrudeEdge(s, { kind: "boundary", ring: 0, index: 0 }, 10, 30);
      p = projectOf([appendFeature(s, extrudeFeatureFrom(s, r))]);
    } else if (k % 10 === 7 && s.creases.length < 20) {
      const n = deepClone(p);
      addCrease(n.sheets[0], [20 + k, -500], [20 + k, 500]);
      commitSheetEdits(p, n);
      p = n;
    } else {
      p = drag(p, k % 2 === 0 ? 0.5 : -0.25);
    }
    k++;
  }
  return p.sheets[0];
}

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
  runCase({ name: "vertex drag capture, sheet of 20 features", setup: () => projectOf([typical]), run: (p) => drag(p as Project, 1) }),
  runCase({ name: "vertex drag capture, sheet of 200 features", samples: 7, setup: () => projectOf([long]), run: (p) => drag(p as Project, 1) }),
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
