// Export: the unified SVG and the PDF of a 100-sheet project, and one hostile sheet.
//
// The 100-sheet project: each sheet a 2,000-point round outline of radius 100 mm with 24 creases
// (12 mountain across, 12 valley down, each clipped to the material) and 50 short internal cuts,
// laid out on a 10 x 10 grid in the net. The hostile sheet has a 9,999-point outline, ten
// 9,999-point holes and 5,000 internal cuts, with its 24 creases crossing the holes.
//
// The plain baseline writes the same path data (outline, cuts and the crease pieces, found once
// beforehand) with the same number writer and joins it; for the PDF it also deflates each page's
// text with the deflate jsPDF uses. The goal: every export within 2 x of its baseline. What the
// user waits for is the file's bytes: the SVG export and its baseline are both timed up to the
// UTF-8 bytes. The baseline encodes its joined text; the export encodes its pieces one by one and
// never makes the joined text, so it skips a join the baseline pays for. Both texts alone, each
// joined, are timed too: the stricter comparison, shown for reference.
import { loadavg } from "node:os";
import { zlibSync } from "fflate";
import { buildPdf } from "../web/export/pdf";
import { buildSheetSvg, buildSheetSvgBytes } from "../web/export/sheetSvg";
import { cutPathData, num6 } from "../web/export/svgText";
import { buildUnifiedSvg, buildUnifiedSvgBytes } from "../web/export/unifiedSvg";
import { clipCreaseFinite, creaseClipper } from "../web/model/creases";
import { crease, cut, projectOf, sheetOf } from "../web/export/testFixtures";
import { circleRing } from "../web/model/samples";
import type { Crease, CutSegment, Point, Project, Sheet } from "../web/model/types";
import { printResults, runCase } from "./harness";

function roundSheet(i: number): Sheet {
  const creases: Crease[] = [];
  for (let k = 0; k < 12; k++) {
    const t = 20 + k * 13;
    creases.push(crease(`m${k}`, [0, t], [200, t], "mountain"), crease(`v${k}`, [t, 0], [t, 200], "valley"));
  }
  const cuts: CutSegment[] = [];
  for (let k = 0; k < 50; k++)
    cuts.push(
      cut(
        `c${k}`,
        [60 + (k % 10) * 8, 60 + Math.floor(k / 10) * 16],
        [64 + (k % 10) * 8, 66 + Math.floor(k / 10) * 16],
      ),
    );
  return sheetOf(`sheet-${i}`, `纸样 ${i}`, [circleRing([100, 100], 100, 2000)], {
    creases,
    cuts,
    netPosition: [(i % 10) * 240, Math.floor(i / 10) * 240],
  });
}

function hostileSheet(): Sheet {
  const polygon = [circleRing([500, 500], 480, 9999)];
  for (let k = 0; k < 10; k++) polygon.push(circleRing([140 + k * 80, 500], 30, 9999));
  const creases: Crease[] = [];
  for (let k = 0; k < 24; k++)
    creases.push(crease(`k${k}`, [0, 470 + k * 2.5], [1000, 470 + k * 2.5], k % 2 ? "valley" : "mountain"));
  const cuts: CutSegment[] = [];
  for (let k = 0; k < 5000; k++)
    cuts.push(
      cut(
        `c${k}`,
        [200 + (k % 100) * 6, 100 + Math.floor(k / 100) * 6],
        [203 + (k % 100) * 6, 103 + Math.floor(k / 100) * 6],
      ),
    );
  return sheetOf("hostile", `<&>\u0001${"名".repeat(10000)}`, polygon, { creases, cuts });
}

const project: Project = projectOf(
  "百张纸样",
  Array.from({ length: 100 }, (_, i) => roundSheet(i)),
);
const hostile = projectOf("hostile", [hostileSheet()]);

const mb = (n: number) => `${(n / 1e6).toFixed(2)} MB`;
function heapAfter(build: () => { length: number }): string {
  global.gc?.();
  const before = process.memoryUsage().heapUsed;
  const out = build();
  const grown = process.memoryUsage().heapUsed - before;
  return `output ${mb(out.length)}, heap grew ${mb(grown)}`;
}

/** The machine's load over the last 1, 5 and 15 minutes: the figures below mean little on a busy machine. */
const load = () =>
  loadavg()
    .map((l) => l.toFixed(2))
    .join(", ");
console.log(`load average at the start: ${load()}`);
console.log(`unified SVG, 100 sheets: ${heapAfter(() => buildUnifiedSvg(project, true))}`);
console.log(`PDF, 100 sheets: ${heapAfter(() => buildPdf(project, true))}`);
console.log(`hostile sheet SVG: ${heapAfter(() => buildSheetSvg(hostile.sheets[0], true))}`);
console.log(`hostile sheet PDF: ${heapAfter(() => buildPdf(hostile, true))}`);

/** Every crease piece of every sheet, found once: what the baseline writes without finding it. */
const pieces = project.sheets.map((sheet) => sheet.creases.flatMap((c) => clipCreaseFinite(sheet, c)));
const pair = (p: Point) => `${num6(p[0])} ${num6(p[1])}`;
/** Per sheet: its cut path text and its crease pieces, in the order a file holds them. */
function plainPages(): string[] {
  return project.sheets.map((sheet, i) => {
    const parts = [cutPathData(sheet)];
    for (const [a, b] of pieces[i]) parts.push(`M ${pair(a)} L ${pair(b)}`);
    return parts.join(" ");
  });
}
const plainJoin = () => plainPages().join("");
const plainJoinBytes = () => new TextEncoder().encode(plainJoin());
/**
 * The same join with each sheet's name in front: one character outside Latin-1 makes the whole
 * text two bytes a character, as the names of the unified SVG do. Shown for reference only.
 */
const namedJoin = () =>
  plainPages()
    .flatMap((page, i) => [project.sheets[i].name, page])
    .join("");
const plainJoinDeflated = () => plainPages().map((page) => zlibSync(new TextEncoder().encode(page)));

const svgBytes = runCase({
  name: "unified SVG, 100 sheets, UTF-8 bytes (what is saved)",
  samples: 7,
  run: () => buildUnifiedSvgBytes(project, true),
});
const joinBytes = runCase({ name: "plain join of the same path data, UTF-8 bytes", samples: 7, run: plainJoinBytes });
const svg = runCase({
  name: "unified SVG, 100 sheets, text only",
  samples: 7,
  run: () => buildUnifiedSvg(project, true),
});
const join = runCase({ name: "plain join of the same path data, text only", samples: 7, run: plainJoin });
const pdf = runCase({ name: "PDF, 100 sheets (compressed)", samples: 5, run: () => buildPdf(project, true) });
const joinDeflate = runCase({ name: "plain join + the same deflate per page", samples: 5, run: plainJoinDeflated });
printResults("export", [
  svgBytes,
  joinBytes,
  svg,
  join,
  pdf,
  joinDeflate,
  runCase({
    name: "sheet SVG, 9,999-point rings + 5,000 cuts, UTF-8 bytes",
    samples: 5,
    run: () => buildSheetSvgBytes(hostile.sheets[0], true),
  }),
  runCase({ name: "PDF, 9,999-point rings + 5,000 cuts", samples: 5, run: () => buildPdf(hostile, true) }),
]);
/**
 * The cost of `a` over `b` from runs taken in turn, so a shared machine's changing load falls on
 * both alike: the median of the per-round ratios, and the ratio of the fastest runs.
 */
function pairedRatio(a: () => unknown, b: () => unknown, rounds: number): string {
  const ta: number[] = [];
  const tb: number[] = [];
  const ratios: number[] = [];
  for (let i = -1; i < rounds; i++) {
    let t = performance.now();
    a();
    const da = performance.now() - t;
    t = performance.now();
    b();
    const db = performance.now() - t;
    if (i < 0) continue; // warm-up round
    ta.push(da);
    tb.push(db);
    ratios.push(da / db);
  }
  ratios.sort((x, y) => x - y);
  return `${ratios[Math.floor(rounds / 2)].toFixed(2)} x (fastest runs: ${(Math.min(...ta) / Math.min(...tb)).toFixed(2)} x)`;
}
console.log("\nexport against its plain baseline, runs taken in turn (goal: within 2 x)");
console.log(
  `  unified SVG / plain join, both up to the UTF-8 bytes  ${pairedRatio(() => buildUnifiedSvgBytes(project, true), plainJoinBytes, 15)}`,
);
console.log(
  `  unified SVG / plain join, text only (reference)      ${pairedRatio(() => buildUnifiedSvg(project, true), plainJoin, 15)}`,
);
console.log(`  PDF / plain join + deflate        ${pairedRatio(() => buildPdf(project, true), plainJoinDeflated, 7)}`);
console.log(`  plain join with the sheet names / plain join ${pairedRatio(namedJoin, plainJoin, 15)}`);
console.log(`  load average now: ${load()}`);

const clipEach = (clip: (sheet: Sheet) => (c: Crease) => unknown) => () => {
  let n = 0;
  for (const sheet of project.sheets) {
    const one = clip(sheet);
    for (const c of sheet.creases) n += (one(c) as unknown[]).length;
  }
  return n;
};
const hostileSheetOnly = hostile.sheets[0];
printResults("crease clipping, 2,400 creases on 2,000-point outlines (24 on 9,999-point rings for the hostile sheet)", [
  runCase({
    name: "one crease at a time (every edge, linear inside test)",
    samples: 7,
    run: clipEach((sheet) => (c) => clipCreaseFinite(sheet, c)),
  }),
  runCase({
    name: "per sheet, edges in boxes (what the exports use)",
    samples: 7,
    run: clipEach((sheet) => creaseClipper(sheet)),
  }),
  runCase({
    name: "hostile sheet, one crease at a time",
    samples: 5,
    run: () => hostileSheetOnly.creases.map((c) => clipCreaseFinite(hostileSheetOnly, c)),
  }),
  runCase({
    name: "hostile sheet, edges in boxes",
    samples: 5,
    run: () => {
      const clip = creaseClipper(hostileSheetOnly);
      return hostileSheetOnly.creases.map((c) => clip(c));
    },
  }),
]);
