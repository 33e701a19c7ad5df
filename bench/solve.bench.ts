// Parameters and constraint solving: formula evaluation, a length-preserving local stage, the shape
// solve, distance locks, the 3D constraint solve, and a parameter edit committed on the box sample.
// Goals: a 1,000-parameter chain evaluates in <= 5 ms; a commit with 500 locks in <= 5 ms; a parameter
// edit on the box sample commits in <= 100 ms (job included); the spatial solve far inside its 4 s; the
// shape solve, with the app's 5 s budget, solves a sheet of 20 hole features in <= 2 s and of 100 in
// <= 5 s.
import { normaliseProject, prepareProject } from "../web/document/project";
import { appliedSteps, rebuildSheet } from "../web/history/replay";
import { forgetKeptStates } from "../web/history/keptStates";
import { newProject } from "../web/model/factories";
import { flatFaces } from "../web/model/faces";
import { centroid } from "../web/model/geometry";
import { newId } from "../web/model/ids";
import { deepClone } from "../web/model/json";
import { sampleProject } from "../web/model/samples";
import { crease, rect, testSheet } from "../web/model/testSheets";
import type { Parameter, PlacementConstraint, Point, Project, Sheet, SpatialConstraint } from "../web/model/types";
import { runCommit } from "../web/workbench/commit";
import { evaluateParameters } from "../web/solve/parameters";
import { applyDistanceLocks } from "../web/solve/placement";
import { answerParameterJob, solveShapeParameters } from "../web/document/solveProject";
import { solveSpatialConstraints } from "../web/solve/spatial";
import { printResults, runCase, type BenchResult } from "./harness";
import { ensureCad } from "../web/history/topology";

const results: BenchResult[] = [];
const notes: string[] = [];

// 1. Formulas.
const chain: Parameter[] = [{ id: "p0", name: "P0", expression: "1 mm", value: 0, unit: "mm" }];
for (let i = 1; i < 1000; i++)
  chain.push({ id: `p${i}`, name: `P${i}`, expression: `P${i - 1} + 1`, value: 0, unit: "mm" });
// Evaluated from the far end, so every entry walks the whole chain below it first.
const reversed = [...chain].reverse();
const parsedChain = evaluateParameters(chain);
const long: Parameter[] = Array.from({ length: 1000 }, (_, i) => ({
  id: `q${i}`,
  name: `Q${i}`,
  // 47 long literals: 987 characters, a tree 46 levels deep (a file holds 64).
  expression: Array.from({ length: 47 }, (_, k) => `${(k % 9) + 1}.${"0".repeat(18)}`).join("+"),
  value: 0,
  unit: "scalar",
}));
results.push(
  runCase({ name: "1. evaluate a 1,000-parameter chain (parsing included)", run: () => evaluateParameters(reversed) }),
  runCase({ name: "1. evaluate a 1,000-parameter chain (trees cached)", run: () => evaluateParameters(parsedChain) }),
  runCase({ name: "1. evaluate 1,000 formulas of 1,000 characters", samples: 5, run: () => evaluateParameters(long) }),
);

// 2. A length-preserving local stage on a 40-edge rectilinear outline with 3 crease ends on its edges.
function staircase(): Sheet {
  const ring: Point[] = [[0, 0]];
  for (let k = 0; k < 10; k++) ring.push([20 * k + 20, 10 * k], [20 * k + 20, 10 * k + 10]);
  ring.push([200, 200]);
  for (let k = 9; k >= 0; k--) ring.push([20 * k, 200 + 5 * (k % 2)], [20 * k, 200]);
  const outline = ring.filter((p, i) => i === 0 || p[0] !== ring[i - 1][0] || p[1] !== ring[i - 1][1]);
  return ensureCad(
    testSheet(
      [outline],
      [
        crease("c1", [10, 0], [10, 195], "valley"),
        crease("c2", [110, 95], [110, 195], "valley"),
        crease("c3", [190, 195], [190, 180], "valley"),
      ],
      {
        anchor: [100, 150],
      },
    ),
  );
}
function localProject(bound: number): Project {
  const p = newProject();
  p.sheets = [staircase()];
  normaliseProject(p);
  const s = p.sheets[0];
  const ids = s.cad!.baseEdgeIds[0];
  p.parameters = ids.slice(0, bound).map((edgeId, i) => {
    const lengths: Record<string, number> = {};
    const probe = rebuildSheet(s);
    for (const e of probe.topology!.edges)
      if (e.id !== edgeId) lengths[e.id] = Math.hypot(e.b[0] - e.a[0], e.b[1] - e.a[1]);
    return {
      id: `L${i}`,
      name: `L${i}`,
      expression: "0",
      value: 0,
      unit: "mm",
      binding: { sheetId: s.id, edgeId, mode: "local", stage: "base", preservedLengths: lengths },
    };
  });
  for (const q of p.parameters) {
    const e = rebuildSheet(s).topology!.edges.find((x) => x.id === q.binding!.edgeId)!;
    const length = Math.hypot(e.b[0] - e.a[0], e.b[1] - e.a[1]);
    q.expression = String(length + 0.5);
  }
  return p;
}
const stair = staircase();
notes.push(`2. outline of ${stair.polygon[0].length} edges`);
for (const bound of [1, 3, 10]) {
  const p = localProject(bound);
  const job = answerParameterJob({ revision: "r", project: p });
  if ("error" in job) {
    notes.push(`2. ${bound} bound local lengths: ${job.error}`);
    continue;
  }
  const solved = job.project;
  results.push(
    runCase({
      name: `2. replay with ${bound} preserving local length(s)`,
      samples: 5,
      run: () => rebuildSheet(solved.sheets[0]),
    }),
    runCase({
      name: `2. commit (checks of ${bound} bound length(s)) after the solve`,
      samples: 5,
      run: () => runCommit(solved, (d) => void (d.name += "x"), {}, { holeEditOpen: false, now: Date.now() }),
    }),
  );
}

// 3. The shape solve: outlines of N vertices with two shape-mode bindings, 0, 20 or 100 hole features.
function polygonSheet(n: number, features: number): Sheet {
  const ring: Point[] = [];
  if (n === 4) ring.push([0, 0], [400, 0], [400, 200], [0, 200]);
  else {
    // A rectilinear comb: teeth of 20 mm along the top edge, n = 4 teeth + 2 vertices.
    const teeth = (n - 2) / 4;
    const w = 400 / teeth;
    for (let k = 0; k < teeth; k++) ring.push([k * w, 0], [k * w + w / 2, 0], [k * w + w / 2, 20], [k * w + w, 20]);
    ring.push([400, 200], [0, 200]);
  }
  const s = ensureCad(testSheet([ring], [], { anchor: [50, 100] }));
  const cad = s.cad!;
  for (let f = 0; f < features; f++) {
    // Rows of 20 holes, 18 mm apart.
    const x = 20 + (f % 20) * 18;
    cad.features.push({
      id: `h${f}`,
      kind: "hole",
      faceId: `${s.id}:face:base`,
      uv: [x / 400, 0.75 - 0.1 * Math.floor(f / 20)],
      profile: { kind: "circle", width: 4, height: 4, radius: 0 },
    });
  }
  return rebuildSheet(s);
}
// With the app's budget (5 s); every outline is new to the process (a first run).
for (const n of [4, 14, 42, 102]) {
  for (const features of [0, 20, 100]) {
    const s = polygonSheet(n, features);
    const p = newProject();
    p.sheets = [s];
    normaliseProject(p);
    const ids = s.cad!.baseEdgeIds[0];
    const last = ids[ids.length - 1];
    p.parameters = [
      // The left edge and the bottom edge: the outline grows to 440 x 230.
      {
        id: "a",
        name: "A",
        expression: "230",
        value: 0,
        unit: "mm",
        binding: { sheetId: s.id, edgeId: last, mode: "shape" },
      },
      {
        id: "b",
        name: "B",
        expression: "440",
        value: 0,
        unit: "mm",
        binding: { sheetId: s.id, edgeId: ids[ids.length - 2], mode: "shape" },
      },
    ];
    // The worker starts without kept replay states: the solve's first replay is a first run too.
    forgetKeptStates();
    const steps = appliedSteps();
    const t0 = performance.now();
    let outcome = "solved";
    try {
      solveShapeParameters(p);
    } catch (err) {
      outcome = (err as Error).message.slice(0, 24);
    }
    notes.push(
      `3. shape solve, ${n} vertices (${2 * n - 2 + features} unknowns), ${features} features: ${(performance.now() - t0).toFixed(0)} ms, ${outcome}, ${appliedSteps() - steps} feature steps replayed`,
    );
  }
}

// 4. Distance locks: 100 sheets, a chain of 99 locks and 400 more parallel ones; the commit solves them.
function lockProject(): Project {
  const p = newProject();
  p.sheets = Array.from({ length: 100 }, (_, i) =>
    testSheet([rect(0, 0, 50, 40)], [], { id: `s${i}`, name: `s${i}`, position: [i * 80, 0, 0], anchor: [25, 20] }),
  );
  normaliseProject(p);
  const locks: PlacementConstraint[] = [];
  const centre = (i: number) => ({ sheetId: `s${i}`, kind: "center" as const });
  for (let i = 1; i < 100; i++)
    locks.push({
      id: newId(),
      name: `x${i}`,
      target: centre(i),
      reference: centre(i - 1),
      mode: "x",
      distance: 80,
      enabled: true,
    });
  for (let k = 0; k < 400; k++) {
    const i = 1 + (k % 99);
    locks.push({
      id: newId(),
      name: `y${k}`,
      target: centre(i),
      reference: centre(i - 1),
      mode: "y",
      distance: 0,
      enabled: true,
    });
  }
  p.placementConstraints = locks;
  return prepareProject(p);
}
const locked = lockProject();
results.push(
  runCase({ name: "4. applyDistanceLocks, 100 sheets, 499 locks", run: () => applyDistanceLocks(locked, locked) }),
  runCase({
    name: "4. commit of a sheet rename with 499 locks",
    samples: 10,
    run: () => runCommit(locked, (d) => void (d.sheets[3].name += "x"), {}, { holeEditOpen: false, now: Date.now() }),
  }),
);

// 5. The 3D constraint solve: K box trays 2,000 mm from the origin, tied across sheets.
function spatialProject(k: number): Project {
  const p = newProject();
  p.sheets = [];
  for (let i = 0; i < k; i++) {
    const tray = sampleProject("box").sheets[0];
    tray.id = `t${i}`;
    tray.position = [2000 + i * 400, 0, 2000];
    tray.creases.forEach((c, j) => {
      c.id = `t${i}c${j}`;
      c.angle = 60 + 5 * j;
    });
    p.sheets.push(ensureCad(tray));
  }
  normaliseProject(p);
  const constraints: SpatialConstraint[] = [];
  const faces = p.sheets.map((s) => flatFaces(s));
  const base = (i: number) =>
    faces[i].find(
      (f) =>
        centroid(f.polygon)[0] > 45 &&
        centroid(f.polygon)[0] < 225 &&
        centroid(f.polygon)[1] > 45 &&
        centroid(f.polygon)[1] < 165,
    )!;
  const flaps = (i: number) => faces[i].filter((f) => f.id !== base(i).id);
  for (let i = 0; i < k; i++) {
    for (const flap of flaps(i)) {
      constraints.push({
        id: newId(),
        name: `垂直 ${i}-${flap.index}`,
        kind: "perpendicular",
        a: { sheetId: `t${i}`, kind: "face", entityId: flap.id },
        b: { sheetId: `t${i}`, kind: "face", entityId: base(i).id },
        axis: "x",
        value: 0,
        enabled: true,
      });
    }
    if (i > 0) {
      // A corner of the base: where the trays meet does not hang on a crease.
      const corner = (j: number) =>
        p.sheets[j].topology!.vertices.find((x) => x.point[0] === 45 && x.point[1] === 45)!.id;
      const v = (j: number) => ({ sheetId: `t${j}`, kind: "vertex" as const, entityId: corner(j) });
      constraints.push({
        id: newId(),
        name: `距离 ${i}`,
        kind: "distance",
        a: v(i),
        b: v(i - 1),
        axis: "x",
        value: 300,
        enabled: true,
      });
      constraints.push({
        id: newId(),
        name: `平行 ${i}`,
        kind: "parallel",
        a: { sheetId: `t${i}`, kind: "face", entityId: base(i).id },
        b: { sheetId: `t${i - 1}`, kind: "face", entityId: base(i - 1).id },
        axis: "x",
        value: 0,
        enabled: true,
      });
    }
  }
  p.spatialConstraints = constraints;
  return p;
}
for (const k of [2, 4, 8]) {
  const p = spatialProject(k);
  const t0 = performance.now();
  let outcome = "solved";
  try {
    solveSpatialConstraints(deepClone(p));
  } catch (err) {
    outcome = (err as Error).message.slice(0, 30);
  }
  const unknowns = 4 * k + 6 * (k - 1);
  notes.push(
    `5. spatial solve, ${k} trays 2,000 mm out, ${p.spatialConstraints!.length} constraints, ${unknowns} unknowns: ${(performance.now() - t0).toFixed(0)} ms, ${outcome}`,
  );
}

// A parameter edit on the box sample: the job's work (validation and the whole solve) and the commit.
const box = prepareProject(sampleProject("box"));
const tray = box.sheets[0];
const edge = tray.topology!.edges[0];
box.parameters = [
  {
    id: "w",
    name: "W",
    expression: "190",
    value: 180,
    unit: "mm",
    binding: { sheetId: tray.id, edgeId: edge.id, mode: "shape" },
  },
];
results.push(
  runCase({
    name: "parameter edit on the box sample: job answer and commit",
    samples: 10,
    run: () => {
      const answer = answerParameterJob(structuredClone({ revision: "r", project: box }));
      if ("error" in answer) throw new Error(answer.error);
      const r = runCommit(
        box,
        (d) => Object.assign(d, { ...answer.project, view: d.view }),
        { skipCapture: true },
        { holeEditOpen: false, now: Date.now() },
      );
      if (!r.ok) throw new Error(r.message);
    },
  }),
);

printResults("parameters and constraint solving", results);
for (const n of notes) console.log(`  ${n}`);
