// Polygon booleans on large rings (the sweep library and the robust overlay alone, and through the kernel adapter both as first-time answers and as memo hits) and the face arrangement of an imported sheet.
import polygonClipping from "polygon-clipping";
import { printResults, runCase } from "./harness";
import { difference, holesApart, intersection, ringBox, ringCrossesItself, ringsApart, union } from "../web/model/clip";
import { strictlySimple } from "../web/model/validity";
import { combs, zigzagStrip } from "../web/model/testRings";
import { faceArrangement } from "../web/model/faceArrangement";
import { robustOverlay } from "../web/model/overlay";
import type { Crease, CutSegment, Point, Polygon } from "../web/model/types";

function circle(cx: number, cy: number, r: number, n: number): [number, number][] {
  return Array.from({ length: n }, (_, k) => [
    cx + r * Math.cos((2 * Math.PI * k) / n),
    cy + r * Math.sin((2 * Math.PI * k) / n),
  ]);
}

const results = [1000, 9999].map((n) =>
  runCase({
    name: `polygon-clipping intersection, two ${n}-point circles`,
    samples: n > 5000 ? 5 : 15,
    setup: () => [[circle(0, 0, 100, n)], [circle(50, 0, 100, n)]],
    run: (s) => {
      const [a, b] = s as [[number, number][][], [number, number][][]];
      return polygonClipping.intersection(a, b);
    },
  }),
);
printResults("polygon library", results);

// The robust overlay alone: what a boolean costs where the sweep gives up and the adapter turns to it.
const robust = [1000, 9999].map((n) =>
  runCase({
    name: `robust overlay intersection, two ${n}-point circles`,
    samples: n > 5000 ? 5 : 15,
    setup: () => [[[circle(0, 0, 100, n)]], [[circle(50, 0, 100, n)]]],
    run: (s) => robustOverlay("intersection", s as Polygon[][]),
  }),
);
printResults("robust overlay (the adapter's fallback)", robust);

const ops = { intersection, difference, union } as const;
type OpName = keyof typeof ops;
const opNames = Object.keys(ops) as OpName[];

/**
 * The polygon turned by `turn` radians about the origin and moved by (d, d / 3). The adapter
 * remembers results by the exact input values, so every call on a new copy is a first-time answer.
 */
function turned(poly: Polygon, turn: number, d: number): Polygon {
  const c = Math.cos(turn);
  const s = Math.sin(turn);
  return poly.map((ring) => ring.map(([x, y]) => [c * x - s * y + d, s * x + c * y + d / 3] as Point));
}

const circles = (n: number): [Polygon, Polygon] => [[circle(0, 0, 100, n)], [circle(50, 0, 100, n)]];

// Real work: a turned and moved copy of both circles per call (the copy is timed too; it is a few
// per cent of one boolean).
const firstTime = [1000, 9999].flatMap((n) =>
  opNames.map((op) =>
    runCase({
      name: `adapter ${op}, two ${n}-point circles, a new turned copy per call`,
      samples: n > 5000 ? 5 : 9,
      setup: () => ({ pair: circles(n), k: 0 }),
      run: (st) => {
        const state = st as { pair: [Polygon, Polygon]; k: number };
        const k = ++state.k;
        const turn = k * 0.0007853981;
        return ops[op](turned(state.pair[0], turn, k * 0.031), turned(state.pair[1], turn, k * 0.031), "bench");
      },
    }),
  ),
);
printResults("kernel boolean adapter, first-time answers (nothing remembered)", firstTime);

// The adapter's memory: the same inputs again, answered from the remembered result.
const memoHits = [1000, 9999].flatMap((n) =>
  opNames.map((op) =>
    runCase({
      name: `adapter ${op}, two ${n}-point circles, the same inputs again`,
      setup: () => {
        const [a, b] = circles(n);
        ops[op](a, b, "bench");
        return [a, b];
      },
      run: (s) => {
        const [a, b] = s as [Polygon, Polygon];
        return ops[op](a, b, "bench");
      },
    }),
  ),
);
printResults("kernel boolean adapter, memo hits (remembered answers, not boolean work)", memoHits);

/**
 * An imported-style sheet: a 1000 × 800 outline of 2,000 points, a 17 × 17 panel grid of 128
 * finite creases (each grid line in four pieces) and 1,000 slits, half of them starting on a crease.
 */
function importedSheet() {
  const W = 1000;
  const H = 800;
  const ring: Point[] = [];
  const side = 500;
  for (let i = 0; i < side; i++) ring.push([(W * i) / side, 0]);
  for (let i = 0; i < side; i++) ring.push([W, (H * i) / side]);
  for (let i = 0; i < side; i++) ring.push([W - (W * i) / side, H]);
  for (let i = 0; i < side; i++) ring.push([0, H - (H * i) / side]);
  const creases: Crease[] = [];
  const add = (a: Point, b: Point) =>
    creases.push({ id: `k${creases.length}`, a, b, angle: 90, direction: "valley", side: 1 });
  for (let k = 1; k <= 16; k++) {
    const x = (W * k) / 17;
    const y = (H * k) / 17;
    for (let q = 0; q < 4; q++) {
      add([x, (H * q) / 4], [x, (H * (q + 1)) / 4]);
      add([(W * q) / 4, y], [(W * (q + 1)) / 4, y]);
    }
  }
  const cuts: CutSegment[] = [];
  const cw = W / 17;
  const ch = H / 17;
  for (let i = 0; i < 1000; i++) {
    const cx = i % 17;
    const cy = Math.floor(i / 17) % 17;
    const k = Math.floor(i / 289);
    const x0 = cx * cw;
    const y0 = cy * ch;
    // Half start on the cell's left crease; the rest float inside the cell.
    const a: Point =
      i % 2 === 0 && cx > 0 ? [x0, y0 + ch * (0.2 + 0.15 * k)] : [x0 + cw * (0.3 + 0.1 * k), y0 + ch * 0.5];
    cuts.push({ id: `c${i}`, a, b: [a[0] + cw * 0.15, a[1] + ch * 0.05] });
  }
  return { polygon: [ring], creases, cuts, imported: { finite: true } };
}

/** The sheet moved by (d, d / 3): the same arrangement on coordinates never seen before. */
function movedSheet(sheet: ReturnType<typeof importedSheet>, d: number): ReturnType<typeof importedSheet> {
  const at = (p: Point): Point => [p[0] + d, p[1] + d / 3];
  return {
    ...sheet,
    polygon: sheet.polygon.map((ring) => ring.map(at)),
    creases: sheet.creases.map((c) => ({ ...c, a: at(c.a), b: at(c.b) })),
    cuts: sheet.cuts.map((c) => ({ ...c, a: at(c.a), b: at(c.b) })),
  };
}

const arrangementBase = importedSheet();
let arrangementRuns = 0;
printResults("face arrangement", [
  runCase({
    name: "faceArrangement, 2,000-point outline, 128 creases, 1,000 cuts, a moved copy per call",
    samples: 5,
    run: () => faceArrangement(movedSheet(arrangementBase, ++arrangementRuns * 0.2503141592)),
  }),
  runCase({
    name: "faceArrangement, the same sheet again (memo hits)",
    samples: 5,
    setup: () => {
      faceArrangement(arrangementBase);
      return arrangementBase;
    },
    run: (s) => faceArrangement(s as ReturnType<typeof importedSheet>),
  }),
]);
console.log(`  faces: ${faceArrangement(importedSheet()).length}`);

// ---------------------------------------------------------------------------
// Crossing and clearance tests on rings whose edges overlap in x (a plain sweep over x meets every
// pair there). None of these functions remembers anything: every call is real work.

/** n-point circle. */
const ringCircle = (n: number, r = 500): Point[] => circle(0, 0, r, n) as Point[];

/** n squares of 1 mm stacked in one column 0.5 mm apart. */
const holeColumn = (n: number): Point[][] =>
  Array.from({ length: n }, (_, k) => [
    [10, 10 + 1.5 * k],
    [11, 10 + 1.5 * k],
    [11, 11 + 1.5 * k],
    [10, 11 + 1.5 * k],
  ]);

// A tall zigzag strip: every edge of one side overlaps every other in x.
const zig = zigzagStrip(4998);
const round = ringCircle(9999);
const [combA, combB] = combs(1000);
const column = holeColumn(511);
const columnBoxes = column.map(ringBox);
const outline9999 = ringCircle(9999, 2000);
const smallHole: Point[] = circle(1990, 0, 3, 16) as Point[];
printResults("crossing and clearance tests (first runs: nothing is remembered)", [
  runCase({
    name: `strictlySimple, tall zigzag strip of ${zig.length} points`,
    samples: 5,
    run: () => strictlySimple(zig),
  }),
  runCase({ name: `strictlySimple, ${round.length}-point circle`, run: () => strictlySimple(round) }),
  runCase({
    name: `ringCrossesItself, tall zigzag strip of ${zig.length} points`,
    samples: 5,
    run: () => ringCrossesItself(zig),
  }),
  runCase({ name: `ringCrossesItself, ${round.length}-point circle`, run: () => ringCrossesItself(round) }),
  runCase({
    name: `ringsApart, two interleaved combs of ${combA.length} points`,
    samples: 5,
    run: () => ringsApart(combA, ringBox(combA), combB, ringBox(combB)),
  }),
  runCase({
    name: `ringsApart, a 16-point hole beside a ${outline9999.length}-point outline`,
    run: () => ringsApart(smallHole, ringBox(smallHole), outline9999, ringBox(outline9999)),
  }),
  runCase({ name: `holesApart, ${column.length} holes in one column`, run: () => holesApart(column, columnBoxes) }),
]);
