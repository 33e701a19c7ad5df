// Polygon booleans on large rings (the library alone and through the kernel adapter) and the face arrangement of an imported sheet.
import polygonClipping from "polygon-clipping";
import { printResults, runCase } from "./harness";
import { difference, intersection, union } from "../web/model/clip";
import { faceArrangement } from "../web/model/faceArrangement";
import type { Crease, CutSegment, Point, Polygon } from "../web/model/types";

function circle(cx: number, cy: number, r: number, n: number): [number, number][] {
  return Array.from({ length: n }, (_, k) => [cx + r * Math.cos((2 * Math.PI * k) / n), cy + r * Math.sin((2 * Math.PI * k) / n)]);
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

const ops = { intersection, difference, union } as const;
const adapter = [1000, 9999].flatMap((n) =>
  (Object.keys(ops) as (keyof typeof ops)[]).map((op) =>
    runCase({
      name: `adapter ${op}, two ${n}-point circles`,
      samples: n > 5000 ? 5 : 15,
      setup: () => [[circle(0, 0, 100, n)], [circle(50, 0, 100, n)]],
      run: (s) => {
        const [a, b] = s as [Polygon, Polygon];
        return ops[op](a, b, "bench");
      },
    }),
  ),
);
printResults("kernel boolean adapter", adapter);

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
  const add = (a: Point, b: Point) => creases.push({ id: `k${creases.length}`, a, b, angle: 90, direction: "valley", side: 1 });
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
    const a: Point = i % 2 === 0 && cx > 0 ? [x0, y0 + ch * (0.2 + 0.15 * k)] : [x0 + cw * (0.3 + 0.1 * k), y0 + ch * 0.5];
    cuts.push({ id: `c${i}`, a, b: [a[0] + cw * 0.15, a[1] + ch * 0.05] });
  }
  return { polygon: [ring], creases, cuts, imported: { finite: true } };
}

const faces = runCase({
  name: "faceArrangement, 2,000-point outline, 128 creases, 1,000 cuts",
  samples: 5,
  setup: importedSheet,
  run: (s) => faceArrangement(s as ReturnType<typeof importedSheet>),
});
printResults("face arrangement", [faces]);
console.log(`  faces: ${faceArrangement(importedSheet()).length}`);
