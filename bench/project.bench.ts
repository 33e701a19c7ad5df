// Opening a project: file validation, normalisation and preparation of 100 sheets.
//
// The 100-sheet project repeats the sample sheets: the 270 x 210 tray cross (12 points, 4 creases),
// the tray with two slot holes, the 150 x 50 board, the 170 x 110 liner with a 64-point round hole,
// and the 240 x 180 default sheet, each shifted so that no two overlap in the net. The "file" forms
// are what a save writes: normalised (histories, no features), without topology, parsed from JSON.
// The large form gives every sheet a 560-point round outline: a file of about 20 MB (two-space
// indented), the largest a project file may be, most of it outline points and their history ids.
import { normaliseProject, prepareProject, validateProject } from "../web/document/project";
import { defaultSheet } from "../web/model/factories";
import { circleRing, sampleProject } from "../web/model/samples";
import type { Project } from "../web/model/types";
import { printResults, runCase } from "./harness";

function hundredSheets(): Project {
  const kinds = ["box", "insert", "liner"];
  const project = sampleProject("box");
  project.sheets = [];
  for (let i = 0; project.sheets.length < 100; i++) {
    const sample = sampleProject(kinds[i % 3]);
    const sheets = i % 4 === 3 ? [defaultSheet()] : sample.sheets;
    for (const s of sheets) {
      if (project.sheets.length === 100) break;
      s.position = [(project.sheets.length % 10) * 400, s.position[1], Math.floor(project.sheets.length / 10) * 300];
      project.sheets.push(s);
    }
  }
  return project;
}

function fileOf(project: Project): unknown {
  const copy = normaliseProject(structuredClone(project));
  const text = JSON.stringify(
    { ...copy, sheets: copy.sheets.map(({ topology, ...rest }) => (void topology, rest)) },
    null,
    2,
  );
  return JSON.parse(text);
}

const file = fileOf(hundredSheets());
const bigFile = (() => {
  const p = hundredSheets();
  for (const s of p.sheets) {
    s.polygon = [circleRing([100, 100], 100, 560)];
    s.creases = [];
    s.anchor = [100, 100];
  }
  return fileOf(p);
})();
const prepared = prepareProject(validateProject(file));

printResults("project open (100 sheets)", [
  runCase({ name: "validateProject", run: () => validateProject(file) }),
  runCase({ name: "validateProject + normaliseProject", run: () => normaliseProject(validateProject(file)) }),
  runCase({ name: "validateProject + prepareProject", samples: 7, run: () => prepareProject(validateProject(file)) }),
  runCase({ name: "normaliseProject of a prepared project (per commit)", run: () => normaliseProject(prepared) }),
  runCase({ name: "validateProject, 20 MB file", samples: 5, run: () => validateProject(bigFile) }),
]);
