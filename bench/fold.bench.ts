// Fold decomposition, pose, posed mesh, posed points and face identifiers on small and large sheets.
import { foldDecomposition, foldPose, foldedMesh, foldedPoint } from "../web/model/fold";
import { cachedSheetFaces, sheetFaces } from "../web/model/faces";
import { testSheet } from "../web/model/testSheets";
import { crossSheet } from "../web/forming/testFixtures";
import type { Crease, CutSegment, Point, Polygon, Sheet } from "../web/model/types";
import { printResults, runCase, type BenchCase } from "./harness";

function crease(id: string, a: Point, b: Point, angle = 90): Crease {
  return { id, a, b, side: 1, angle, direction: id.length % 2 ? "valley" : "mountain" };
}

function sheet(polygon: Polygon, creases: Crease[], extra: Partial<Sheet> = {}): Sheet {
  return testSheet(polygon, creases, {
    id: "bench",
    name: "bench",
    position: [10, 0, 20],
    rotation: [0, 30, 0],
    ...extra,
  });
}

const rect = (w: number, h: number): Polygon => [
  [
    [0, 0],
    [w, 0],
    [w, h],
    [0, h],
  ],
];

/** The decomposition, or the error that refuses it (the refusal cases time the refusal). */
function decompositionOrRefusal(s: Sheet): unknown {
  try {
    return foldDecomposition(s);
  } catch (e) {
    return e;
  }
}

/** The box sample's cross, its four creases mountain folds. */
function boxSheet(): Sheet {
  const cross = crossSheet();
  return sheet(
    cross.polygon,
    cross.creases.map((c) => crease(c.id, c.a, c.b)),
    { anchor: cross.anchor },
  );
}

/** 24 parallel creases across a 500 x 200 sheet: a chain of 25 pieces. */
function parallelSheet(): Sheet {
  const creases = Array.from({ length: 24 }, (_, i) => crease(`p${i}`, [20 * (i + 1), 0], [20 * (i + 1), 200], 30));
  return sheet(rect(500, 200), creases, { anchor: [250, 100] });
}

/** n vertical and n horizontal creases crossing: (n + 1)^2 pieces. */
function gridSheet(n: number): Sheet {
  const step = 10;
  const size = step * (n + 1);
  const creases = [
    ...Array.from({ length: n }, (_, i) => crease(`v${i}`, [step * (i + 1), 0], [step * (i + 1), size], 20)),
    ...Array.from({ length: n }, (_, i) => crease(`h${i}`, [0, step * (i + 1)], [size, step * (i + 1)], 20)),
  ];
  return sheet(rect(size, size), creases, { anchor: [size / 2 + 1, size / 2 + 1] });
}

/** 24 lines in general position: past 256 pieces. */
function fanSheet(): Sheet {
  const creases = Array.from({ length: 24 }, (_, i) => {
    const ang = (i * Math.PI) / 24 + 0.013;
    const off = (i % 2 ? 1 : -1) * i * 3;
    const c: Point = [500 + off * Math.sin(ang), 500 - off * Math.cos(ang)];
    return crease(
      `f${i}`,
      [c[0] - Math.cos(ang) * 100, c[1] - Math.sin(ang) * 100],
      [c[0] + Math.cos(ang) * 100, c[1] + Math.sin(ang) * 100],
    );
  });
  return sheet(rect(1000, 1000), creases);
}

/**
 * A dieline-style sheet: a 1,000 mm square outline of 2,000 points, 21 + 21 grid lines made of
 * 128 finite crease segments (484 faces), 1,000 short slits inside the faces, and a topology whose
 * edge identifiers name the outline edges.
 */
function importedSheet(): Sheet {
  const size = 1000;
  const per = 500;
  const ring: Point[] = [];
  for (let i = 0; i < per; i++) ring.push([(size * i) / per, 0]);
  for (let i = 0; i < per; i++) ring.push([size, (size * i) / per]);
  for (let i = 0; i < per; i++) ring.push([size - (size * i) / per, size]);
  for (let i = 0; i < per; i++) ring.push([0, size - (size * i) / per]);
  const lines = 21;
  const step = size / (lines + 1);
  const creases: Crease[] = [];
  // Each line is split at grid crossings (4 pieces for the first two lines, 3 for the others).
  for (let l = 0; l < 2 * lines; l++) {
    const cutsAt = l < 2 ? [0, 5, 11, 16, 22] : [0, 7, 15, 22];
    const at = step * ((l % lines) + 1);
    for (let k = 0; k + 1 < cutsAt.length; k++) {
      const s0 = step * cutsAt[k];
      const s1 = step * cutsAt[k + 1];
      const a: Point = l < lines ? [at, s0] : [s0, at];
      const b: Point = l < lines ? [at, s1] : [s1, at];
      creases.push(crease(`i${l}-${k}`, a, b, 45));
    }
  }
  const cuts: CutSegment[] = [];
  for (let k = 0; k < 1000; k++) {
    const i = k % (lines + 1);
    const j = Math.floor(k / (lines + 1)) % (lines + 1);
    const x = step * (i + 0.3) + (k % 3);
    const y = step * (j + 0.5);
    cuts.push({ id: `k${k}`, a: [x, y], b: [x + 2, y + 1] });
  }
  const edges = ring.map((p, i) => ({
    id: `e${Math.floor(i / 10)}`,
    ring: 0,
    index: i,
    a: p,
    b: ring[(i + 1) % ring.length],
  }));
  return sheet([ring], creases, {
    cuts,
    imported: { finite: true },
    topology: { edges, vertices: [] },
    anchor: [size / 2 + 1, size / 2 + 1],
  });
}

/** 24 creases and 5,000 cuts, for the posed-point cache. */
function manyCutsSheet(): Sheet {
  const s = gridSheet(12);
  s.cuts = Array.from({ length: 5000 }, (_, k) => ({
    id: `k${k}`,
    a: [(k % 130) + 0.2, 0.3 + (k % 7)],
    b: [(k % 130) + 0.6, 0.5 + (k % 7)],
  }));
  return s;
}

/**
 * A 9,999-point round outline of radius 1,000 mm, cut by two creases through its middle, and 511
 * holes of 4 mm in columns of 64 in one quarter: the clearance tests of every hole against the
 * outline, its piece and the other holes.
 */
function holeColumnsSheet(): Sheet {
  const ring: Point[] = Array.from({ length: 9999 }, (_, k) => [
    1000 * Math.cos((2 * Math.PI * k) / 9999),
    1000 * Math.sin((2 * Math.PI * k) / 9999),
  ]);
  const holes: Point[][] = Array.from({ length: 511 }, (_, k) => {
    const x = 100 + 7.3 * Math.floor(k / 64);
    const y = 100 + 6.1 * (k % 64);
    return [
      [x, y],
      [x + 4, y],
      [x + 4, y + 4],
      [x, y + 4],
    ];
  });
  return sheet([ring, ...holes], [crease("v", [0, -1000], [0, 1000]), crease("h", [-1000, 0], [1000, 0])], {
    anchor: [-500, -500],
  });
}

/** Alternates between two fold fractions so every call poses anew (the decomposition stays cached). */
function alternating(): () => number {
  let flip = false;
  return () => {
    flip = !flip;
    return flip ? 0.4 : 0.6;
  };
}

const meshCase = (name: string, make: () => Sheet): BenchCase => ({
  name,
  setup: () => ({ s: make(), t: alternating() }),
  run: (st) => {
    const { s, t } = st as { s: Sheet; t: () => number };
    return foldedMesh(s, t());
  },
});

/** n points spread over the 130 mm grid sheet. */
const points = (n: number): Point[] =>
  Array.from({ length: n }, (_, k) => [((k * 37) % 130) + 0.5, ((k * 53) % 130) + 0.5] as Point);

const imported = importedSheet();
const importedDecomposition = foldDecomposition(imported);
console.log(
  `imported sheet: ${importedDecomposition.pieces.length} faces, ${imported.creases.length} creases, ${imported.cuts?.length} cuts`,
);

printResults("fold pose (foldedMesh per call, fold fraction alternating)", [
  runCase(meshCase("box sample (5 pieces)", boxSheet)),
  runCase(meshCase("24 parallel creases (25 pieces)", parallelSheet)),
  runCase(meshCase("12 x 12 crease grid (169 pieces)", () => gridSheet(12))),
  runCase(meshCase(`imported, ${importedDecomposition.pieces.length} faces`, () => imported)),
  runCase({
    name: "box sample, a new copy of the sheet per call",
    setup: () => ({ s: boxSheet(), t: alternating() }),
    run: (st) => {
      const { s, t } = st as { s: Sheet; t: () => number };
      return foldedMesh(structuredClone(s), t());
    },
  }),
  runCase({
    name: "12 x 12 grid, a new copy of the sheet per call",
    setup: () => ({ s: gridSheet(12), t: alternating() }),
    run: (st) => {
      const { s, t } = st as { s: Sheet; t: () => number };
      return foldedMesh(structuredClone(s), t());
    },
  }),
  runCase({
    name: `foldPose only, given the decomposition, ${importedDecomposition.pieces.length} faces`,
    run: () => foldPose(imported, 0.5, importedDecomposition),
  }),
]);

/**
 * A copy moved by (d, d / 3): the same decomposition on new coordinates. The boolean results of
 * earlier calls are remembered by value, so repeating one sheet measures those lookups; moved copies
 * measure a decomposition made for the first time. The step is no fraction of the sheets' spacing,
 * so no piece of one copy lands where a piece of another copy was.
 */
function moved(s: Sheet, d: number): Sheet {
  const out = structuredClone(s);
  const shift = (p: Point) => {
    p[0] += d;
    p[1] += d / 3;
  };
  out.polygon.forEach((ring) => ring.forEach(shift));
  for (const c of [...out.creases, ...(out.cuts ?? []), ...(out.topology?.edges ?? [])]) {
    shift(c.a);
    shift(c.b);
  }
  shift(out.anchor);
  return out;
}

/** Runs on a new moved copy per call (the copy is made outside the timing where it fits in the batch). */
function firstTime(make: () => Sheet, run: (s: Sheet) => unknown): BenchCase["run"] {
  const base = make();
  let k = 0;
  return () => run(moved(base, 0.2503141592 * ++k));
}

printResults("fold decomposition, one sheet repeated (boolean memo hits after the first call)", [
  runCase({ name: "24 parallel creases", setup: parallelSheet, run: (s) => foldDecomposition(s as Sheet), samples: 7 }),
  runCase({
    name: "12 x 12 crease grid (169 pieces) + foldPose(0.5)",
    setup: () => gridSheet(12),
    samples: 5,
    run: (s) => {
      const sh = s as Sheet;
      return foldPose(sh, 0.5, foldDecomposition(sh));
    },
  }),
  runCase({
    name: "256-piece refusal (24 lines in general position)",
    setup: fanSheet,
    samples: 5,
    run: (s) => decompositionOrRefusal(s as Sheet),
  }),
  runCase({
    name: "imported: 2,000-point outline, 128 finite creases, 1,000 cuts",
    run: () => foldDecomposition(imported),
    samples: 3,
  }),
  runCase({ name: "imported: sheetFaces (decomposition + FNV ids)", run: () => sheetFaces(imported), samples: 3 }),
  runCase({
    name: "9,999-point outline, 2 creases, 511 holes in columns (clearance tests run every call)",
    setup: holeColumnsSheet,
    samples: 7,
    run: (s) => foldDecomposition(s as Sheet),
  }),
]);

printResults("fold decomposition, uncached: a moved copy each call (nothing remembered; copy included)", [
  runCase({ name: "24 parallel creases", samples: 7, run: firstTime(parallelSheet, (s) => foldDecomposition(s)) }),
  runCase({
    name: "12 x 12 crease grid (169 pieces) + foldPose(0.5)",
    samples: 5,
    run: firstTime(
      () => gridSheet(12),
      (s) => foldPose(s, 0.5, foldDecomposition(s)),
    ),
  }),
  runCase({
    name: "256-piece refusal (24 lines in general position)",
    samples: 5,
    run: firstTime(fanSheet, decompositionOrRefusal),
  }),
  runCase({
    name: "imported: 2,000-point outline, 128 finite creases, 1,000 cuts",
    samples: 3,
    run: firstTime(importedSheet, (s) => foldDecomposition(s)),
  }),
  runCase({
    name: "9,999-point outline, 2 creases, 511 holes in columns",
    samples: 5,
    run: firstTime(holeColumnsSheet, (s) => foldDecomposition(s)),
  }),
]);

const pointSheet = manyCutsSheet();
const pts = points(1000);
printResults("foldedPoint, 24 creases and 5,000 cuts (1,000 points per run)", [
  runCase({
    name: "same fold fraction (cache hits)",
    run: () => {
      let y = 0;
      for (const p of pts) y += foldedPoint(pointSheet, p, 0.7).y;
      return y;
    },
  }),
  runCase({
    name: "two fold fractions alternating per point",
    samples: 5,
    run: () => {
      let y = 0;
      pts.forEach((p, i) => (y += foldedPoint(pointSheet, p, i % 2 ? 0.3 : 0.8).y));
      return y;
    },
  }),
]);

printResults("cachedSheetFaces", [
  runCase({ name: "imported sheet, repeated lookup", run: () => cachedSheetFaces(imported) }),
  runCase({ name: "box sample copy (first lookup of a new object)", run: () => cachedSheetFaces(boxSheet()) }),
]);
