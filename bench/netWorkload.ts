// W(N): N sheets of 240 x 180 with 12 creases, 20 internal cuts, 4 extrusions and a 10 x 10 hole batch, 10 bound parameters and 5 distance locks; shared by the net benchmarks and their page.
import { prepareProject } from "../web/document/project";
import { extrudeEdge, extrudeFeatureFrom } from "../web/history/extrude";
import { applyHolePattern, newHoleBatch } from "../web/history/holeBatchEdit";
import { sheetFaces } from "../web/model/faces";
import { newProject } from "../web/model/factories";
import { polygonBounds } from "../web/model/geometry";
import { newId } from "../web/model/ids";
import { deepClone } from "../web/model/json";
import { rect, testSheet } from "../web/model/testSheets";
import type { HoleBatchFeature } from "../web/model/cadTypes";
import type { Crease, CutSegment, Parameter, PlacementConstraint, Project, Sheet } from "../web/model/types";
import { duplicateSheet } from "../web/workbench/sheetOps";
import { ensureCad } from "../web/history/topology";
import { appendFeature } from "../web/history/edits";

/** The template sheet: creases on the right, cuts in a strip, the hole batch on the wide left face, flaps on the top edge. */
export function workloadSheet(): Sheet {
  const creases: Crease[] = Array.from({ length: 12 }, (_, k) => ({
    id: newId(),
    a: [150 + 7 * k, 0],
    b: [150 + 7 * k, 180],
    angle: 90,
    direction: k % 2 ? "mountain" : "valley",
    side: 1,
  }));
  const cuts: CutSegment[] = Array.from({ length: 20 }, (_, k) => ({
    id: newId(),
    a: [10 + 6 * k, 168],
    b: [13 + 6 * k, 174],
  }));
  let sheet = ensureCad(
    testSheet([rect(0, 0, 240, 180)], creases, { id: newId(), name: "纸样", anchor: [60, 60], cuts }),
  );
  const face = sheetFaces(sheet).find((f) => polygonBounds(f.polygon).w > 140);
  if (!face) throw new Error("no wide face");
  let batch = newHoleBatch(face.id);
  const source = newId();
  batch.holes.push({
    id: source,
    uv: [12 / 150, 14 / 180],
    profile: { kind: "rectangle", width: 5, height: 5, radius: 0 },
    rotation: 0,
    enabled: true,
  });
  batch = applyHolePattern(batch, {
    id: newId(),
    sourceId: source,
    kind: "grid",
    spacing: "gap",
    count: 1,
    rows: 10,
    columns: 10,
    gapX: 7,
    gapY: 8,
    members: [],
  });
  sheet = appendFeature(sheet, batch);
  for (let k = 0; k < 4; k++) {
    const r = extrudeEdge(sheet, { kind: "boundary", ring: 0, index: 0 }, 10 + k, 0);
    sheet = appendFeature(sheet, extrudeFeatureFrom(sheet, r));
  }
  return sheet;
}

/** W(n): n copies of the template side by side in rows of ten, with bound parameters and locks. */
export function workload(n: number): Project {
  const template = workloadSheet();
  const sheets = Array.from({ length: n }, (_, i) => {
    const s = i === 0 ? deepClone(template) : duplicateSheet(template);
    s.name = `纸样 ${i + 1}`;
    s.netPosition = [(i % 10) * 300, Math.floor(i / 10) * 280];
    s.position = [s.netPosition[0], 0, s.netPosition[1]];
    return s;
  });
  const parameters: Parameter[] = sheets.slice(0, 10).map((s, i) => {
    const edge = s.topology!.edges.find((e) => !e.curved && e.ring === 0)!;
    const length = Math.hypot(edge.b[0] - edge.a[0], edge.b[1] - edge.a[1]);
    return {
      id: `p${i}`,
      name: `P${i}`,
      expression: `${length} mm`,
      value: length,
      unit: "mm",
      binding: { sheetId: s.id, edgeId: edge.id, mode: "shape" },
    };
  });
  const locks: PlacementConstraint[] = sheets.slice(1, 6).map((s, i) => ({
    id: `l${i}`,
    name: `锁定 ${i + 1}`,
    target: { sheetId: s.id, kind: "center" },
    reference: { sheetId: sheets[0].id, kind: "center" },
    mode: "y",
    distance: Math.floor((i + 1) / 10) * 280,
    enabled: true,
  }));
  return prepareProject({
    ...newProject(),
    sheets,
    parameters: n >= 10 ? parameters : [],
    placementConstraints: locks.filter((l) => n > 5 || sheets.some((s) => s.id === l.target.sheetId)),
  });
}

/** A batch of 500 holes (three grids of 25 columns) on the widest face of the project's first sheet. */
export function batchOf500(project: Project): HoleBatchFeature {
  const face = sheetFaces(project.sheets[0]).find((f) => polygonBounds(f.polygon).w > 140);
  if (!face) throw new Error("no wide face");
  let batch = newHoleBatch(face.id);
  [8, 8, 4].forEach((rows, k) => {
    const id = newId();
    batch.holes.push({
      id,
      uv: [6 / 150, (8 + 40 * k) / 180],
      profile: { kind: "rectangle", width: 3, height: 3, radius: 0 },
      rotation: 0,
      enabled: true,
    });
    batch = applyHolePattern(batch, {
      id: newId(),
      sourceId: id,
      kind: "grid",
      spacing: "gap",
      count: 1,
      rows,
      columns: 25,
      gapX: 2.4,
      gapY: 2,
      members: [],
    });
  });
  return batch;
}
