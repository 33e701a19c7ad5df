// History replay at production size, timed on the paths the workbench runs and on inputs the process
// has not seen (first runs: each replay gets a history moved by its own offset, and no kept state).
// Goals (processor time): a full replay of 20 features <= 16 ms and of 200 (380 holes) <= 250 ms, a
// growth exponent <= 1.2 over 10..200 features; an edit of the last of 200 features <= 16 ms; a
// hole-size parameter on a 200-feature sheet <= 50 ms from the change to the committed project; the
// kept states of a 200-feature sheet <= 3x the sheet's own size.
import { setFlagsFromString } from "node:v8";
import { runInNewContext } from "node:vm";
import { Worker } from "node:worker_threads";
import { flattenBezierPath } from "../web/model/path";
import { rect as rectRing, testSheet } from "../web/model/testSheets";
import type { PathNode, Point, Project, Sheet } from "../web/model/types";
import { forgetKeptStates } from "../web/history/keptStates";
import { rebuildSheet } from "../web/history/replay";
import { baseFeatureEdges, computeTopology, outlineFeatureEdges, ensureCad } from "../web/history/topology";
import type { FeatureEdge, HoleFeature } from "../web/history/types";
import { normaliseProject } from "../web/document/project";
import { projectFileText, readProjectText } from "../web/project/projectFiles";
import {
  ParameterJobSlot,
  runParameterJob,
  spareBrief,
  type ParameterBrief,
  type ParameterJobHost,
  type WorkerLike,
} from "../web/document/parameterJob";
import { WARM_UP } from "../web/model/workerWarmUp";
import { jobProject } from "../web/panels/parameterPanelModel";
import { newProject } from "../web/model/factories";
import { deepClone } from "../web/model/json";
import { commitSteps, runCommit, type CommitSteps } from "../web/workbench/commit";
import { mainThreadMs, printResults, runCase, type BenchResult } from "./harness";
import { replayBenchSheet } from "./histories";

setFlagsFromString("--expose-gc");
const gc = runInNewContext("gc") as () => void;

const KAPPA = 0.5522847498307936;

/** A copy of the sheet whose base lies `d` mm further along both axes: a history no replay has seen. */
function moved(sheet: Sheet, d: number): Sheet {
  const s = structuredClone(sheet);
  const base = s.cad!.base;
  const shift = (p: Point) => {
    p[0] += d;
    p[1] += d;
  };
  base.polygon.forEach((ring) => ring.forEach(shift));
  base.creases.forEach((c) => {
    shift(c.a);
    shift(c.b);
  });
  shift(base.anchor);
  s.cad!.fixed = [s.cad!.fixed[0] + d, s.cad!.fixed[1] + d];
  return s;
}

/** Processor time of the main thread in the last `cpu` call, in ms. */
let lastMain = NaN;

/** Processor time of `run` in ms (every thread of the process). */
function cpu(run: () => void): number {
  const m0 = mainThreadMs();
  const c0 = process.cpuUsage();
  run();
  const c = process.cpuUsage(c0);
  lastMain = mainThreadMs() - m0;
  return (c.user + c.system) / 1000;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/**
 * Processor times of `runs` full replays of the sheet, each moved to a place no replay has seen,
 * those of the main thread alone, and the last result.
 */
function firstRuns(sheet: Sheet, runs: number): { times: number[]; main: number[]; out: Sheet } {
  const times: number[] = [];
  const main: number[] = [];
  let out: Sheet | undefined;
  for (let r = 0; r < runs; r++) {
    const copy = moved(sheet, (offset += 0.25));
    forgetKeptStates();
    times.push(cpu(() => void (out = rebuildSheet(copy))));
    main.push(lastMain);
  }
  return { times, main, out: out! };
}

// 1. Full replays, first runs. A warm-up replay of another history lets the code compile first.
const sizes = (process.env.HISTORY_BENCH_SIZES ?? "10,20,50,100,200")
  .split(",")
  .map(Number)
  .filter((n) => n > 0);
let offset = 0;
rebuildSheet(moved(replayBenchSheet(20), (offset += 0.25)));
console.log(
  "\nfull replay of one sheet, first runs (processor ms, median of the runs; each on a history not seen before)",
);
console.log(
  "  (main thread: the replay's own thread; the rest is the engine compiling and collecting on its other threads)",
);
const points: [number, number][] = [];
for (const n of sizes) {
  const sheet = replayBenchSheet(n);
  const runs = n >= 100 ? 3 : 5;
  const { times, main, out } = firstRuns(sheet, runs);
  const holes = out.polygon.length - 1;
  const creases = out.creases.length;
  const m = median(times);
  points.push([n, m]);
  const goal = n === 20 ? " (goal 16 ms)" : n === 200 ? " (goal 250 ms)" : "";
  console.log(
    `  ${String(n).padStart(4)} features (${holes} holes, ${creases} creases): ${m.toFixed(1).padStart(8)} ms${goal}; main thread ${median(main).toFixed(1)} ms`,
  );
}
/** Least-squares slope of log time against log size. */
function exponent(pts: [number, number][]): number {
  const xs = pts.map(([n]) => Math.log(n));
  const ys = pts.map(([, t]) => Math.log(Math.max(t, 1e-3)));
  const mx = xs.reduce((a, b) => a + b, 0) / xs.length;
  const my = ys.reduce((a, b) => a + b, 0) / ys.length;
  let num = 0;
  let den = 0;
  for (let i = 0; i < xs.length; i++) {
    num += (xs[i] - mx) * (ys[i] - my);
    den += (xs[i] - mx) ** 2;
  }
  return num / den;
}
if (points.length >= 2)
  console.log(`  growth exponent over ${sizes.join("/")} features: ${exponent(points).toFixed(2)} (goal <= 1.2)`);

// 2. An edit of the last of 200 features, replayed from the state kept before it: each edit a new value.
{
  const sheet = moved(replayBenchSheet(200), (offset += 0.25));
  forgetKeptStates();
  const replayed = rebuildSheet(sheet);
  const last = replayed.cad!.features.length - 1;
  const times: number[] = [];
  for (let r = 0; r < 9; r++) {
    const copy = deepClone(replayed);
    const f = copy.cad!.features[last];
    if (f.kind === "edit") f.moves = f.moves.map((m) => ({ ...m, delta: [m.delta[0] + 0.001 * (r + 1), m.delta[1]] }));
    else if (f.kind === "hole") f.profile = { ...f.profile, width: f.profile.width + 0.01 * (r + 1) };
    times.push(cpu(() => void rebuildSheet(copy)));
  }
  console.log(
    `\nan edit of the last of 200 features (${replayed.cad!.features[last].kind}), replayed from the kept state before it: ${median(times).toFixed(1)} ms (goal 16 ms)`,
  );
}

// 3. A hole-size parameter on a 200-feature sheet, from the change to the committed project: the
// panel's copy, the job as `runParameterJob` runs it in a parameter worker (a thread of its own), the
// answer committed on this thread. The page gives every job a fresh worker that has warmed up on a
// sample and been briefed on the page's project while it waited (the resize taken on its bound
// sheets with the sizes as they stand, the brief's own time printed): after a job, and when a
// project with a bound hole size opens (timed on projects read from their file text). The unbriefed
// figure is a change made before the brief was done. A worker kept between jobs (its kept states
// warm) is printed beside them, labelled.
/** The worker's own times of the last job (ms): validate and solve, then posting the answer. */
let workerTimes = { solved: 0, posted: 0 };

/** A parameter worker thread as the page's spare: its warm-up (and the brief, with `brief`) done before the job takes it. */
async function parameterThread(
  keep: boolean,
  brief: ParameterBrief | null,
): Promise<{ worker: WorkerLike; end: () => Promise<number>; briefed: number }> {
  const thread = new Worker(new URL("./parameterWorkerThread.mjs", import.meta.url));
  await new Promise((resolve) => {
    thread.once("message", resolve);
    thread.postMessage(WARM_UP);
  });
  let briefed = 0;
  if (brief) {
    briefed = await new Promise<number>((resolve) => {
      thread.once("message", (m: { briefed: number }) => resolve(m.briefed));
      thread.postMessage(brief);
    });
  }
  const worker: WorkerLike = {
    onmessage: null,
    onerror: null,
    postMessage: (m) => thread.postMessage(m),
    terminate: () => {
      if (!keep) void thread.terminate();
    },
  };
  thread.on("message", (data) => {
    if (data && typeof data === "object" && "solved" in data) workerTimes = data;
    else worker.onmessage?.({ data } as MessageEvent);
  });
  return { worker, end: () => thread.terminate(), briefed };
}

/** A project of one 200-feature sheet not seen before, its last hole's width bound by a parameter. */
function boundHoleProject(): { p: Project; hole: HoleFeature; at: number } {
  const sheet = moved(replayBenchSheet(200), (offset += 0.25));
  const p = newProject();
  p.sheets = [rebuildSheet(sheet)];
  normaliseProject(p);
  const cad = p.sheets[0].cad!;
  const hole = [...cad.features].reverse().find((f): f is HoleFeature => f.kind === "hole")!;
  p.parameters = [
    {
      id: "w",
      name: "W",
      expression: String(hole.profile.width),
      value: hole.profile.width,
      unit: "mm",
      binding: { sheetId: p.sheets[0].id, featureId: hole.id, property: "width" },
    },
  ];
  return { p, hole, at: cad.features.indexOf(hole) };
}

/**
 * With `opened`, only the first change after a project opened (run after the memory figure, which
 * the replays of opening would otherwise move); without, the rest.
 */
async function holeParameter(opened = false): Promise<void> {
  const { p, hole, at } = boundHoleProject();
  const cad = p.sheets[0].cad!;
  let current: Project = p;
  let committing = 0;
  let answered = 0;
  // The commit's sheet check and the reader's checks, timed inside it.
  let checking = [0, 0];
  const steps: CommitSteps = {
    ...commitSteps,
    validateSheetGeometry: (sheet) => {
      const t = performance.now();
      commitSteps.validateSheetGeometry(sheet);
      checking[0] += performance.now() - t;
    },
    validateProject: (value) => {
      const t = performance.now();
      const r = commitSteps.validateProject(value);
      checking[1] += performance.now() - t;
      return r;
    },
  };
  const host: ParameterJobHost = {
    latestProject: () => {
      // The second read is the stale check on the answer's arrival.
      answered = performance.now();
      return current;
    },
    commitProject: (mutator, options) => {
      const t0 = performance.now();
      checking = [0, 0];
      const r = runCommit(current, mutator, options, { holeEditOpen: false, now: Date.now(), steps });
      committing = performance.now() - t0;
      if (!r.ok) throw new Error(r.message);
      current = r.project;
      return true;
    },
  };
  const slot = new ParameterJobSlot();
  let step = 0;
  /** Per job: the panel's copy and the request, the worker's solve and its posting, the commit. */
  const parts: number[][] = [];
  /** One job on `worker`: the change of the width to the committed project, wall ms. */
  const apply = async (worker: WorkerLike): Promise<number> => {
    const value = hole.profile.width + 0.05 * ++step;
    const t0 = performance.now();
    let posted = 0;
    const post = worker.postMessage;
    worker.postMessage = (m) => {
      posted = performance.now();
      post(m);
    };
    // A new formula drops the parsed tree, as the panel's editor does.
    const changed = current.parameters!.map(({ ast, ...q }) => (void ast, { ...q, expression: String(value), value }));
    const outcome = await runParameterJob(
      slot,
      "parameters",
      jobProject(current, changed, undefined, {}),
      host,
      () => worker,
    );
    if (outcome.status !== "committed") throw new Error(outcome.status === "failed" ? outcome.message : outcome.status);
    const t = performance.now() - t0;
    worker.postMessage = post;
    await new Promise((resolve) => setTimeout(resolve, 5));
    // Page before posting; worker solving; the rest of the way there and back (copies); the
    // answer's topology and the commit.
    const transit = answered - posted - workerTimes.solved;
    parts.push([posted - t0, workerTimes.solved, transit, t0 + t - answered - committing, committing, ...checking]);
    const now = current.sheets[0].cad!.features[at];
    if (now.kind !== "hole" || now.profile.width !== value) throw new Error("the job did not resize the hole");
    return t;
  };
  const runs = (list: number[]) => list.map((x) => x.toFixed(0)).join(", ");
  const partsOf = (list: number[][]) => {
    const part = (k: number) => median(list.map((x) => x[k])).toFixed(1);
    return `panel copy and request ${part(0)}, worker validate and solve ${part(1)}, copies there and back ${part(2)}, answer taken in ${part(3)}, commit ${part(4)} (its sheet check ${part(5)}, the reader's checks ${part(6)})`;
  };
  // The first change after a project opens: the page briefs the waiting spare on it when it opens
  // (the change coming after the brief is done), each project read from its file text first.
  if (opened) {
    const times: number[] = [];
    for (let r = 0; r < 5; r++) {
      current = readProjectText(projectFileText(boundHoleProject().p));
      const t = await parameterThread(false, spareBrief(current));
      times.push(await apply(t.worker));
      await t.end();
    }
    console.log(
      `  the first change after the project opened, the spare briefed by the page on opening: ${median(times).toFixed(0)} ms wall (runs ${runs(times)})`,
    );
    console.log(`    its parts (medians, ms): ${partsOf(parts)}`);
    return;
  }
  // Unbriefed and briefed spares interleaved, each a new thread.
  const first: number[] = [];
  const fresh: number[] = [];
  const briefs: number[] = [];
  const firstParts: number[][] = [];
  for (let r = 0; r < 5; r++) {
    for (const briefed of [false, true]) {
      const t = await parameterThread(false, briefed ? spareBrief(current) : null);
      (briefed ? fresh : first).push(await apply(t.worker));
      if (briefed) briefs.push(t.briefed);
      else firstParts.push(parts.pop()!);
      await t.end();
    }
  }
  const freshParts = parts.splice(0);
  const kept = await parameterThread(true, null);
  await apply(kept.worker);
  const warm: number[] = [];
  for (let r = 0; r < 7; r++) warm.push(await apply(kept.worker));
  await kept.end();
  console.log(
    `a hole-size parameter on a 200-feature sheet (hole step ${at + 1} of ${cad.features.length}), change to committed project, a fresh worker per job as the page runs it (goal 50 ms):`,
  );
  console.log(
    `  spare warmed up and briefed on the project while it waited (every change after a job): ${median(fresh).toFixed(0)} ms wall (runs ${runs(fresh)}); the brief took the waiting spare ${median(briefs).toFixed(0)} ms`,
  );
  console.log(`    its parts (medians, ms): ${partsOf(freshParts)}`);
  console.log(
    `  spare warmed up only (a change made before the spare's brief was done): ${median(first).toFixed(0)} ms wall (runs ${runs(first)})`,
  );
  console.log(`    its parts (medians, ms): ${partsOf(firstParts)}`);
  console.log(
    `  the same with one worker kept between jobs (warm: its kept states; not the page's path): ${median(warm).toFixed(1)} ms wall`,
  );
}
await holeParameter();

// 4. Memory of the kept states of a 200-feature sheet against the rebuilt sheet's own size. Each is
// what the heap gives back when it is let go: a difference taken across the rebuild would also
// count what the module's caches of cuts and booleans took in or dropped meanwhile.
{
  const sheet = moved(replayBenchSheet(200), (offset += 0.25));
  forgetKeptStates();
  let own: Sheet | undefined = rebuildSheet(sheet);
  const holes = own.polygon.length - 1;
  gc();
  const h1 = process.memoryUsage().heapUsed;
  forgetKeptStates();
  gc();
  const h2 = process.memoryUsage().heapUsed;
  own = undefined;
  gc();
  const h3 = process.memoryUsage().heapUsed;
  const kept = h1 - h2;
  const size = h2 - h3;
  console.log(
    `kept states of a 200-feature sheet (${holes} holes): ${(kept / 1e6).toFixed(1)} MB, ${(kept / size).toFixed(1)}x the rebuilt sheet's own ${(size / 1e6).toFixed(1)} MB (goal <= 3x)`,
  );
}

// 3 (continued). The first change after a hole-size project opened.
console.log("a hole-size parameter on a 200-feature sheet, as above, on projects read from their file text:");
await holeParameter(true);

// 5. computeTopology right after a batch replay: 500 circular hole rings and their outline pieces.
function holeSheet(): { sheet: Sheet; edges: FeatureEdge[] } {
  const sheet = ensureCad(
    testSheet([rectRing(0, 0, 600, 600)], [], { id: "bench-sheet", name: "bench", anchor: [300, 300] }),
  );
  const edges = baseFeatureEdges(sheet, sheet.cad!);
  for (let i = 0; i < 500; i++) {
    const cx = 15 + (i % 25) * 23.5;
    const cy = 15 + Math.floor(i / 25) * 29;
    const r = 8;
    const k = KAPPA * r;
    const nodes: PathNode[] = [
      { point: [cx + r, cy], in: [cx + r, cy - k], out: [cx + r, cy + k] },
      { point: [cx, cy + r], in: [cx + k, cy + r], out: [cx - k, cy + r] },
      { point: [cx - r, cy], in: [cx - r, cy + k], out: [cx - r, cy - k] },
      { point: [cx, cy - r], in: [cx - k, cy - r], out: [cx + k, cy - r] },
    ];
    const ring = flattenBezierPath(nodes);
    sheet.polygon.push(ring);
    for (const fe of outlineFeatureEdges({ polygon: [ring], outlinePath: nodes }, `hole-${i}`)) edges.push(fe);
  }
  return { sheet, edges };
}
const holes = holeSheet();
const holePoints = holes.sheet.polygon.slice(1).reduce((s, r) => s + r.length, 0);
const results: BenchResult[] = [
  runCase({
    name: `computeTopology, 500 hole rings (${holePoints} hole points, ${holes.edges.length} feature edges), warm`,
    samples: 5,
    run: () => computeTopology(holes.sheet, holes.edges),
  }),
];
printResults("naming", results);

// 6. Full replays as in 1, once the code is compiled: most of what the engine's compiler threads add
// to those figures is left out here (a warm figure, labelled so; the histories are still new). Last,
// so that it warms none of the figures above.
{
  const warmUp = [replayBenchSheet(20), replayBenchSheet(200)];
  for (let i = 0; i < 30; i++) {
    forgetKeptStates();
    rebuildSheet(moved(warmUp[i % 6 === 5 ? 1 : 0], (offset += 0.25)));
  }
  const parts = warmUp.map((sheet, k) => {
    const { times, main } = firstRuns(sheet, k === 0 ? 9 : 5);
    return `${k === 0 ? 20 : 200} features ${median(times).toFixed(1)} ms (main thread ${median(main).toFixed(1)} ms)`;
  });
  console.log(
    `\nfull replay of one sheet, warm code (after 30 replays of other histories), new histories: ${parts.join(", ")}`,
  );
}
