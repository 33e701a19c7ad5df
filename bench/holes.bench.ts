// Hole batches: checks and replay of a 500-hole grid (20 x 25 circles of 4 mm, 2 mm gaps) on one face of a creased sheet.
import { polygonBounds } from "../web/model/geometry";
import { rect, testSheet } from "../web/model/testSheets";
import type { Crease, Point, Sheet } from "../web/model/types";
import { layoutHoleBatch, validateHoleBatch } from "../web/history/holeBatch";
import { applyHolePattern, newHoleBatch } from "../web/history/holeBatchEdit";
import { rebuildSheet } from "../web/history/replay";
import { sheetFaces } from "../web/model/faces";
import type { HoleBatchFeature } from "../web/history/types";
import { printResults, runCase } from "./harness";
import { ensureCad } from "../web/history/topology";

// 300 wide, 460 high: the top 300 x 300 face holds the batch, eight creases cross the strip below it.
function creasedSheet(): Sheet {
  const creases: Crease[] = Array.from({ length: 8 }, (_, k) => ({
    id: `c${k}`,
    a: [0, 300 + 20 * k],
    b: [300, 300 + 20 * k],
    angle: 90,
    direction: "valley",
    side: 1,
  }));
  return ensureCad(testSheet([rect(0, 0, 300, 460)], creases, { id: "bench", name: "孔组基准", anchor: [150, 150] }));
}

// A pattern holds at most 200 holes: three grid patterns of 10, 10 and 5 rows make the 25 rows.
function gridBatch(sheet: Sheet): HoleBatchFeature {
  const face = sheetFaces(sheet).find((f) => polygonBounds(f.polygon).h === 300);
  if (!face) throw new Error("no 300 x 300 face");
  let batch = newHoleBatch(face.id);
  [10, 10, 5].forEach((rows, k) => {
    const id = `src${k}`;
    batch.holes.push({
      id,
      uv: [20 / 300, (20 + 60 * k) / 300],
      profile: { kind: "circle", width: 4, height: 4, radius: 0 },
      rotation: 0,
      enabled: true,
    });
    const pattern = {
      id: `grid${k}`,
      sourceId: id,
      kind: "grid" as const,
      spacing: "gap" as const,
      count: 1,
      rows,
      columns: 20,
      gapX: 2,
      gapY: 2,
      members: [],
    };
    batch = applyHolePattern(batch, pattern);
  });
  return batch;
}

const sheet = creasedSheet();
const batch = gridBatch(sheet);
const withBatch = structuredClone(sheet);
withBatch.cad!.features.push(structuredClone(batch));

// How many exact pair tests the box prefilter leaves (the same grown boxes the checks use).
const laid = layoutHoleBatch(sheet, batch);
const boxes = laid.map((it) => polygonBounds(it.shape.polygon));
let near = 0;
for (let i = 0; i < boxes.length; i++) {
  for (let j = i + 1; j < boxes.length; j++) {
    const a = boxes[i];
    const b = boxes[j];
    const g = 0.002;
    if (a.x - g <= b.x + b.w && b.x - g <= a.x + a.w && a.y - g <= b.y + b.h && b.y - g <= a.y + a.h) near++;
  }
}
const errors = validateHoleBatch(sheet, batch);
console.log(
  `holes: ${batch.holes.length}; pairs: ${(boxes.length * (boxes.length - 1)) / 2}; exact pair tests after the box prefilter: ${near}; flagged: ${errors.size}`,
);

// The same 500 holes as two batches of 250: the second is checked against a face already holding 250 holes.
const halves = structuredClone(sheet);
const firstHalf = structuredClone(batch);
const secondHalf = structuredClone(batch);
firstHalf.id = "first";
firstHalf.holes = batch.holes.slice(0, 250);
firstHalf.patterns = [];
secondHalf.id = "second";
secondHalf.holes = batch.holes.slice(250);
secondHalf.patterns = [];
const faceBox = polygonBounds(sheetFaces(sheet).find((f) => f.id === batch.faceId)!.polygon);
for (const part of [firstHalf, secondHalf]) {
  for (const h of part.holes) {
    const it = laid.find((x) => x.item.id === h.id)!;
    h.uv = [(it.center[0] - faceBox.x) / faceBox.w, (it.center[1] - faceBox.y) / faceBox.h];
    delete h.offset;
    delete h.independent;
  }
}
halves.cad!.features.push(firstHalf, secondHalf);

// Copies moved by a quarter millimetre each (sheet and history base): the same work on new
// coordinates, so no boolean result of an earlier run is reused.
function moved(s: Sheet, d: number): Sheet {
  const out = structuredClone(s);
  const shift = (p: Point) => {
    p[0] += d;
    p[1] += d;
  };
  for (const g of [out, out.cad!.base]) {
    g.polygon.forEach((ring) => ring.forEach(shift));
    g.creases.forEach((c) => {
      shift(c.a);
      shift(c.b);
    });
    shift(g.anchor);
  }
  return out;
}
function fresh<T>(make: (d: number) => T): () => T {
  let k = 0;
  return () => make(0.25 * ++k);
}
const freshSheet = fresh((d) => moved(sheet, d));
const freshBatch = fresh((d) => moved(withBatch, d));
const freshHalves = fresh((d) => moved(halves, d));

const results = [
  runCase({ name: "layoutHoleBatch, 500 holes", samples: 5, run: () => layoutHoleBatch(sheet, batch) }),
  runCase({ name: "validateHoleBatch, 500 holes", samples: 5, run: () => validateHoleBatch(sheet, batch) }),
  runCase({
    name: "validateHoleBatch, 500 holes, first check on new coordinates (copy included)",
    samples: 5,
    run: () => validateHoleBatch(freshSheet(), batch),
  }),
  runCase({
    name: "rebuildSheet with the batch (checks + cuts + topology)",
    samples: 3,
    run: () => rebuildSheet(withBatch),
  }),
  runCase({
    name: "rebuildSheet with the batch, first replay on new coordinates (copy included)",
    samples: 3,
    run: () => rebuildSheet(freshBatch()),
  }),
  runCase({ name: "rebuildSheet with two batches of 250 on the face", samples: 3, run: () => rebuildSheet(halves) }),
  runCase({
    name: "rebuildSheet with two batches of 250, first replay on new coordinates (copy included)",
    samples: 3,
    run: () => rebuildSheet(freshHalves()),
  }),
];
printResults("hole batch of 500 holes", results);
