// Projects and sheets with histories made the way the workbench makes them, shared by the capture and shell benchmarks.
import { commitSheetEdits } from "../web/document/commitSheetEdits";
import { extrudeEdge, extrudeFeatureFrom } from "../web/history/extrude";
import { addCrease } from "../web/history/lines";
import { deepClone } from "../web/model/json";
import { newProject } from "../web/model/factories";
import { normaliseProject } from "../web/document/project";
import type { Project, Sheet } from "../web/model/types";
import { ensureCad } from "../web/history/topology";
import { appendFeature } from "../web/history/edits";

/** A normalised new project holding `sheets`. */
export function projectOf(sheets: Sheet[]): Project {
  const p = newProject();
  p.sheets = sheets;
  return normaliseProject(p);
}

/** Moves vertex 2 of ring 0 by (dx, 0) on a copy of the project's first sheet and captures it. */
export function drag(p: Project, dx: number): Project {
  const n = deepClone(p);
  const ring = n.sheets[0].polygon[0];
  ring[2] = [ring[2][0] + dx, ring[2][1]];
  commitSheetEdits(p, n);
  return n;
}

/**
 * A 300 x 200 sheet whose history holds `count` features: every tenth an extrusion of the current
 * first outline edge, every tenth a drawn crease (both stop at the 24-crease limit), the rest
 * captured vertex drags.
 */
export function sheetWithHistory(count: number): Sheet {
  const base: Sheet = {
    ...newProject().sheets[0],
    polygon: [
      [
        [0, 0],
        [300, 0],
        [300, 200],
        [0, 200],
      ],
    ],
    anchor: [150, 100],
  };
  let p = projectOf([ensureCad(base)]);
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
