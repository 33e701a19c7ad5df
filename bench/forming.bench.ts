// Automatic forming: the box sample's analysis (in Node and in a module worker of headless Chromium),
// a 24-crease strip, a tuck-end carton by phase, a regular slotted container's fold order, a
// 64-crease accordion's collision passes and check, a loop subdivided to its limits, the coplanar
// overlap by convex clip against the polygon library, panels with a tab cut out of them, regular
// slotted containers from a small box to the largest sheet, and a tab cut from a tab cut from a panel.
// Every figure is a first run (on a fresh sheet, so no cache of ours holds it) unless it says warm.
import { Matrix4 } from "three";
import { intersection } from "../web/model/clip";
import { sampleProject } from "../web/model/samples";
import { checkCandidate } from "../web/forming/check";
import {
  convexOverlapArea,
  materialArea,
  panelGeometry,
  type PosedPart,
  type Triangle,
  type V3,
} from "../web/forming/posedParts";
import { coplanarOverlap, facesCross, partsCollide } from "../web/forming/pairs";
import { sweepSeparated } from "../web/forming/sweep";
import {
  accordionSheet,
  candidateOf,
  cartonSheet,
  cutTabSheet,
  fold,
  loopSheet,
  slottedContainer,
  slottedContainerSheet,
} from "../web/forming/testFixtures";
import { formationJobHandler, repairCandidate } from "../web/forming/job";
import { layeredSequence } from "../web/forming/order";
import {
  defaultFormationSettings,
  defaultFormationTarget,
  type FormationSettings,
  type FormationTarget,
} from "../web/forming/records";
import { closureResidual } from "../web/forming/residual";
import { depthSequence, generateCandidates, solveHinges } from "../web/forming/solve";
import { formationTopology, spanningTree } from "../web/forming/topology";
import { ringArea } from "../web/model/geometry";
import type { Point, Sheet } from "../web/model/types";
// @ts-expect-error -- the browser harness is plain JavaScript
import { openFixture, openPage } from "../e2e/harness.mjs";

const settings = defaultFormationSettings();
const ms = (t0: number) => performance.now() - t0;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function timed<T>(fn: () => T): [T, number] {
  const t0 = performance.now();
  const value = fn();
  return [value, ms(t0)];
}

/** The first run's time, then the median of `more` further runs (warm: code compiled, caches filled). */
function firstAndWarm<T>(fn: () => T, more: number): [T, string] {
  const [value, first] = timed(fn);
  const warm: number[] = [];
  for (let i = 0; i < more; i++) warm.push(timed(fn)[1]);
  return [value, `first run ${first.toFixed(1)} ms, warm median ${median(warm).toFixed(1)} ms`];
}

// B1: the box sample as a tray, the whole generate job.
{
  const target: FormationTarget = { ...defaultFormationTarget(), kind: "tray" };
  const [results, figures] = firstAndWarm(
    () => generateCandidates(sampleProject("box").sheets[0], target, settings),
    9,
  );
  console.log("\nB1 box sample, tray, generate (Node)");
  console.log(
    `  ${results.length} candidates, first ${results[0].candidate.name} ${results[0].report.status}, ${results[0].report.process.evaluations} evaluations`,
  );
  console.log(`  ${figures} (goal 250 ms in the worker)`);
}

// The same job in a module worker of headless Chromium: worker start, request, reply.
{
  const browser = await openFixture("forming-probe");
  try {
    const { page } = await openPage(browser.context, new URL("forming-probe.html", browser.url).href);
    await page.waitForFunction(() => document.title === "ready", null, { timeout: 30000 });
    type Probe = {
      __forming: {
        run(
          mode?: string,
        ): Promise<{ ms: number; reply: { results?: { report: { status: string } }[]; error?: string } }>;
      };
    };
    const run = async (mode?: string) =>
      await page.evaluate((m: string | undefined) => (window as unknown as Probe).__forming.run(m), mode);
    // A request the job refuses at once: the worker's start and one message each way. The first of
    // each kind loads the worker's modules; the later ones find them in the browser's cache (warm).
    const firstStart = (await run("check")).ms;
    const starts: number[] = [];
    for (let i = 0; i < 7; i++) starts.push((await run("check")).ms);
    const first = await run();
    const runs: number[] = [];
    let status = "";
    for (let i = 0; i < 7; i++) {
      const r = await run();
      runs.push(r.ms);
      status =
        r.reply.error ?? r.reply.results?.map((x: { report: { status: string } }) => x.report.status).join(", ") ?? "";
    }
    console.log("B1 in a module worker (headless Chromium, worker start to reply)");
    console.log(
      `  ${status}; first job ${first.ms.toFixed(1)} ms, warm median ${median(runs).toFixed(1)} ms; ` +
        `the worker's start alone: first ${firstStart.toFixed(1)} ms, warm median ${median(starts).toFixed(1)} ms`,
    );
    console.log(
      `  the analysis inside the worker: about ${(median(runs) - median(starts)).toFixed(1)} ms warm (goal 250 ms)`,
    );
  } finally {
    await browser.close();
  }
}

// A 24-crease strip analysed (generate, kind other).
{
  const sheet = accordionSheet(24);
  const [results, t] = timed(() => generateCandidates(sheet, { ...defaultFormationTarget(), kind: "other" }, settings));
  console.log("\n24-crease strip, generate");
  console.log(
    `  ${results.length} candidates (${results.map((r) => `${r.report.status}/${r.report.process.status}`).join(", ")}); first run ${t.toFixed(0)} ms (goal 2000 ms)`,
  );
}

// B2: a tuck-end carton, box target with two edge pairs (the glue flap onto the last side), by phase;
// each phase on a fresh sheet so that it decomposes the carton again.
{
  const target: FormationTarget = {
    ...defaultFormationTarget("p2"),
    edgePairs: [
      { a: "e40", b: "e20" },
      { a: "e1", b: "e19" },
    ],
  };
  console.log("\nB2 tuck-end carton (13 faces, 12 creases), box + 2 edge pairs");
  const [all, total] = timed(() => generateCandidates(cartonSheet(), target, settings));
  for (const { candidate } of all) {
    const start = { ...candidate, hinges: candidate.hinges.map((h) => ({ ...h })) };
    const [solved, tSolve] = timed(() => solveHinges(cartonSheet(), start, target, settings));
    const [report, tCheck] = timed(() =>
      checkCandidate(cartonSheet(), solved.candidate, target, settings, solved.iterations),
    );
    console.log(
      `  ${candidate.name}: solve ${solved.iterations} iterations ${tSolve.toFixed(0)} ms; check ${tCheck.toFixed(0)} ms, ` +
        `${report.status}, process ${report.process.status} ${report.process.evaluations} evaluations`,
    );
  }
  console.log(`  generate in total ${total.toFixed(0)} ms, first run (goal 10000 ms)`);
  const zero = { ...settings, allowCoplanarContact: true };
  const [upright, tUpright] = timed(() =>
    checkCandidate(cartonSheet(), candidateOf(Array(12).fill(90)), defaultFormationTarget(), zero),
  );
  console.log(
    `  all creases at 90°, zero thickness: ${upright.status}, process ${upright.process.status} ` +
      `(${upright.process.evaluations} evaluations, ${upright.process.unresolved} unresolved), ${tUpright.toFixed(0)} ms`,
  );
}

// A regular slotted container closed on its largest face at zero thickness: generate, where folding
// by depth fails and the order its folded state suggests is checked as well; repair from the order
// by depth; the order itself read from the folded state, and on the 64-crease accordion stacked flat.
{
  console.log("\nRegular slotted container (13 faces, 12 creases), box on the largest face, zero thickness");
  const base = slottedContainerSheet();
  const areas = formationTopology(base).pieces.map((piece) => Math.abs(ringArea(piece[0])));
  const target = defaultFormationTarget(`p${areas.indexOf(Math.max(...areas)) + 1}`);
  for (const tol of [0.1, 2]) {
    const zero = { ...settings, allowCoplanarContact: true, positionTolerance: tol };
    const [all, tGenerate] = timed(() => generateCandidates(slottedContainerSheet(), target, zero));
    const closed = all.find((r) => r.candidate.name === "正向围合");
    const given = candidateOf(Array(12).fill(90), undefined, target.base);
    given.sequence = depthSequence(base, given);
    const [repaired, tRepair] = timed(() => repairCandidate(slottedContainerSheet(), given, target, zero));
    console.log(
      `  tol ${tol} mm: generate ${tGenerate.toFixed(0)} ms, closed candidate process ${closed?.report.process.status} ` +
        `(${closed?.report.process.evaluations} evaluations); repair from the order by depth ${tRepair.toFixed(0)} ms, ` +
        `process ${repaired.report.process.status}`,
    );
  }
  const given = candidateOf(Array(12).fill(90), undefined, target.base);
  const [, tOrder] = timed(() => layeredSequence(slottedContainerSheet(), given, 0.1));
  const stacked = candidateOf(Array.from({ length: 64 }, (_, k) => (k % 2 ? -180 : 180)));
  const [, tStacked] = timed(() => layeredSequence(accordionSheet(64), stacked, 0.1));
  console.log(
    `  order read from the folded state: ${tOrder.toFixed(1)} ms; 64-crease accordion stacked flat (65 faces) ${tStacked.toFixed(1)} ms, first runs`,
  );
}

/** Every pair of parts tested once, as the final check and each step end do. */
function collisionPass(parts: PosedPart[], target: FormationTarget, s: FormationSettings): number {
  let found = 0;
  for (let i = 0; i < parts.length; i++)
    for (let j = i + 1; j < parts.length; j++) if (partsCollide(parts, i, j, target, s)) found++;
  return found;
}

// B3: a 64-crease accordion folded ±170° and all 90°.
{
  const target: FormationTarget = { ...defaultFormationTarget(), kind: "other" };
  console.log("\nB3 accordion, 64 creases, 65 faces");
  for (const [name, angles] of [
    ["±170°", Array.from({ length: 64 }, (_, k) => (k % 2 ? -170 : 170))],
    ["all 90°", Array.from({ length: 64 }, () => 90)],
  ] as const) {
    const c = candidateOf([...angles]);
    const [report, t] = timed(() => checkCandidate(accordionSheet(64), c, target, settings));
    const sheet = accordionSheet(64);
    const tree = spanningTree(sheet, c);
    const passAt = (p: number) => {
      const [hits, figures] = firstAndWarm(
        () => collisionPass(panelGeometry(closureResidual(sheet, c, tree, p).pose), target, settings),
        4,
      );
      return `${figures} (${hits} pairs colliding; posing included)`;
    };
    console.log(`  ${name}: collision pass at progress 0 ${passAt(0)}, at 1 ${passAt(1)}`);
    console.log(
      `    check ${t.toFixed(0)} ms, first run: ${report.status}, process ${report.process.status}, ${report.process.evaluations} evaluations, ${report.process.certified} certified, ${report.process.unresolved} unresolved`,
    );
  }
}

// B4: a loop of four faces folded 90 / 0 (180 / 0 lies flat and fails before the process check):
// every interval of the turning step splits down to the limits.
{
  const sheet = loopSheet();
  const [report, t] = timed(() =>
    checkCandidate(sheet, candidateOf([90, 0]), { ...defaultFormationTarget(), kind: "other" }, settings),
  );
  console.log("\nB4 loop of four faces, 90° / 0°");
  console.log(
    `  ${t.toFixed(0)} ms, first run: ${report.status}, process ${report.process.status}, ${report.process.evaluations} evaluations, ${report.process.certified} certified, ${report.process.unresolved} unresolved`,
  );
}

// B5: two coplanar faces with a 64-point circular hole each (the liner), every triangle pair.
{
  const liner = sampleProject("liner").sheets[1] as Sheet;
  const parts = panelGeometry([
    { polygon: liner.polygon, matrix: new Matrix4() },
    { polygon: liner.polygon, matrix: new Matrix4().makeTranslation(40, 0, 0) },
  ]);
  const [P, Q] = parts;
  const tol = settings.positionTolerance;
  const flat = (t: Triangle): Point[] => [t.a, t.b, t.c].map((p: V3) => [p[0], p[2]] as Point);
  const byLibrary = () => {
    let n = 0;
    for (const a of P.triangles) {
      for (const b of Q.triangles) {
        try {
          if (intersection([flat(a)], [flat(b)], "x").reduce((s, p) => s + materialArea(p), 0) > tol * tol) n++;
        } catch {
          // counted as no overlap
        }
      }
    }
    return n;
  };
  const byConvex = () => {
    let n = 0;
    for (const a of P.triangles) for (const b of Q.triangles) if (coplanarOverlap(a, b, tol)) n++;
    return n;
  };
  const [nLib, tLib] = timed(byLibrary);
  const [nConvex, tConvex] = timed(byConvex);
  const pairs = P.triangles.length * Q.triangles.length;
  const [, tCollide] = timed(() => partsCollide(parts, 0, 1, { ...defaultFormationTarget(), kind: "other" }, settings));
  const o: V3 = [0, 0, 0];
  const w: V3 = [1, 0, 0];
  const sweepRuns: number[] = [];
  for (let i = 0; i < 200; i++) sweepRuns.push(timed(() => sweepSeparated(P, Q, o, w, 0.1))[1]);
  const [, tCross] = timed(() => facesCross(P, Q, tol));
  void convexOverlapArea;
  console.log(`\nB5 coplanar overlap, liner faces (${P.triangles.length} triangles each, ${pairs} pairs)`);
  console.log(
    `  polygon library ${tLib.toFixed(1)} ms (${nLib} overlapping), convex clip ${tConvex.toFixed(1)} ms (${nConvex} overlapping), first runs`,
  );
  console.log(
    `  partsCollide (stops at the first overlap) ${tCollide.toFixed(2)} ms, first run; facesCross ${tCross.toFixed(3)} ms, first run; ` +
      `sweepSeparated ${median(sweepRuns).toFixed(3)} ms per part, warm median of 200`,
  );
}

// B6: panels with a tab cut out of them on three sides, the dialog's generate job with board (the
// default) and in zero-thickness mode: each candidate's check within the interactive range of the
// samples, not at its deadline. A small tab, and a wide window flap hinged near the panel's top.
for (const [name, sheet] of [
  ["50 × 20 tab", cutTabSheet()],
  ["80 × 50 window flap", cutTabSheet(80, 50, 45)],
] as [string, Sheet][]) {
  console.log(`\nB6 panel with a ${name} cut out, generate`);
  for (const zero of [false, true]) {
    const s = { ...settings, allowCoplanarContact: zero };
    const [results, t] = timed(() =>
      generateCandidates(structuredClone(sheet), { ...defaultFormationTarget(), kind: "other" }, s),
    );
    console.log(
      `  ${zero ? "zero thickness" : "board"}: ${t.toFixed(0)} ms, first run; ${results
        .map((r) => `${r.candidate.name} ${r.report.status} (${r.report.process.evaluations} evaluations)`)
        .join(", ")}`,
    );
  }
}

// B7: regular slotted containers as drawn for corrugated board (flap creases staggered by the 5 mm
// caliper, 10 mm slots, flap corners rounded by arcs of 24 points), from a small box to the largest
// the sheet's coordinates take, boxed on the largest face: the dialog's generate job with board at
// 0.1 and 2 mm and in zero thickness, each on a fresh sheet. Every job must answer within its
// deadlines (a solve of 4 s and a check of 6 s per candidate).
{
  console.log("\nB7 regular slotted containers, the dialog's generate job (box on the largest face)");
  const sizes: [number, number, number][] = [
    [130, 120, 50],
    [200, 150, 100],
    [350, 190, 230],
    [600, 400, 400],
    [24000, 24000, 48000],
  ];
  for (const [length, width, depth] of sizes) {
    const make = () => slottedContainer({ length, width, depth, caliper: 5, corner: 10 });
    const areas = formationTopology(make()).pieces.map((piece) => Math.abs(ringArea(piece[0])));
    const target = defaultFormationTarget(`p${areas.indexOf(Math.max(...areas)) + 1}`);
    const line: string[] = [];
    for (const [name, patch] of [
      ["0.1 mm board", { positionTolerance: 0.1 }],
      ["2 mm board", { positionTolerance: 2 }],
      ["0.1 mm zero thickness", { positionTolerance: 0.1, allowCoplanarContact: true }],
    ] as [string, Partial<FormationSettings>][]) {
      const [reply, t] = timed(() =>
        formationJobHandler({
          revision: 1,
          mode: "generate",
          sheet: make(),
          target,
          settings: { ...settings, ...patch },
        }),
      );
      const verdicts = "results" in reply ? reply.results.map((r) => r.report.process.status).join("/") : "error";
      line.push(`${name} ${t.toFixed(0)} ms (${verdicts})`);
    }
    console.log(`  ${length} × ${width} × ${depth} mm: ${line.join("; ")}`);
  }
}

// B8: a tab cut from a tab cut from a panel, with board at 0.1 mm: the first check in a fresh
// process (code not yet compiled) against the same check run again.
{
  const nested = () => {
    const sheet = cutTabSheet(50, 60, 20);
    sheet.creases.push(fold("c3", [40, 95], [60, 95]));
    sheet.cuts = [
      ...(sheet.cuts ?? []),
      { id: "k4", a: [40, 95], b: [40, 125] },
      { id: "k5", a: [40, 125], b: [60, 125] },
      { id: "k6", a: [60, 125], b: [60, 95] },
    ];
    return sheet;
  };
  const c = candidateOf([30, -105, -60]);
  const [first, tFirst] = timed(() =>
    checkCandidate(nested(), c, { ...defaultFormationTarget(), kind: "other" }, settings),
  );
  const [, tAgain] = timed(() => checkCandidate(nested(), c, { ...defaultFormationTarget(), kind: "other" }, settings));
  console.log(
    `\nB8 a tab cut from a tab cut from a panel (30°, -105°, -60°), check with board: ${first.process.status} ` +
      `(${first.process.evaluations} evaluations); ${tFirst.toFixed(0)} ms first in this process, ${tAgain.toFixed(0)} ms again`,
  );
}

// The batch answer of the job equals the local check (cheap guard that the bench runs the real job).
{
  const sheet = sampleProject("box").sheets[0];
  const reply = formationJobHandler({
    revision: 1,
    mode: "batch",
    sheet,
    target: { ...defaultFormationTarget(), kind: "tray" },
    settings,
    candidates: [candidateOf([90, 90, 90, 90])],
  });
  if (!("results" in reply) || reply.results[0].report.status !== "satisfied")
    throw new Error("forming job answered wrongly");
}
