// Opening generated worst-case project files of up to 20 MB: many unknown keys, deep but legal
// nesting, lists at their limits. Each file goes the app's whole open path (`readProjectText`:
// parse, validation with the size bound of what opening adds, preparation, the check of what the
// preparation wrote); the goal is at most 2 s per file. Every run
// opens a file of its own (sheet ids and coordinates moved): first runs, no kept state or memo hit.
// "saved MB" is what saving the opened project writes (the format's limit is 20 MB).
//
// Cases:
// - the 1.2 MB file of 200 hole features plus 100,000 unknown keys on one sheet (every feature
//   step used to copy the keys), with each half alone for reference;
// - 100 sheets, each with 20 hole features and 12,000 unknown keys (about 20 MB);
// - 127 levels of nesting, the most a file may hold, repeated to about 19 MB under one sheet;
// - 10 and 100 sheets whose outlines hold 9,999 points each (the ring limit; about 1.7 and 17 MB);
// - 511 hole steps on one sheet (the most holes a sheet keeps), 10 and 100 such sheets;
// - one batch of 500 holes (the batch limit);
// - 2,000 feature steps (the history limit), edits that move nothing;
// - 500 groups of 600 members (about 20 MB).
// Then what the workbench does after opening the 100 x 511 file: its recovery snapshot 800 ms later,
// and after each edit the edit's commit and the snapshot again.
import { newProject } from "../web/model/factories";
import { circleRing } from "../web/model/samples";
import type { Sheet } from "../web/model/types";
import { normaliseProject } from "../web/document/project";
import { projectFileText, readProjectText, type OpenStep } from "../web/project/projectFiles";
import { mainThreadMs } from "./harness";
import { SNAPSHOT_NO_SPACE, snapshotWriter } from "../web/project/snapshotWriter";
import type { StorageLike } from "../web/project/localStore";
import { runCommit, sheetMutator } from "../web/workbench/commit";
import type { Project } from "../web/model/types";

const GOAL_MS = 2000;
const RUNS = 3;

type Rec = Record<string, unknown>;

/** The run being timed: each run's file has sheet ids and coordinates of its own (a first run). */
let run = 0;

/** Moves a sheet's rings, anchor and base by `d` mm along both axes. */
function shift(s: Sheet, d: number): void {
  const move = (p: number[]) => {
    p[0] += d;
    p[1] += d;
  };
  for (const shape of [s, s.cad?.base]) {
    if (!shape) continue;
    shape.polygon.forEach((ring) => ring.forEach(move));
    move(shape.anchor);
  }
}

/** A new project's file record with `sheets` copies of its sheet (fresh ids), histories included. */
function fileWith(sheets: number, shape?: (s: Sheet, i: number) => void): Rec {
  const p = normaliseProject(newProject());
  const one = JSON.parse(JSON.stringify(p.sheets[0])) as Sheet;
  delete one.topology;
  p.sheets = Array.from({ length: sheets }, (_, i) => {
    const s = structuredClone(one);
    s.id = `sheet-${run}-${i}`;
    s.position = [(i % 10) * 300, 0, Math.floor(i / 10) * 300];
    s.netPosition = [(i % 10) * 300, Math.floor(i / 10) * 300];
    shape?.(s, i);
    shift(s, 0.25 * run);
    return s;
  });
  return JSON.parse(JSON.stringify(p)) as Rec;
}

function holes(s: Sheet, n: number): void {
  for (let i = 0; i < n; i++) {
    const uv = [((i % 20) + 0.5) / 20, (Math.floor(i / 20) + 0.5) / Math.ceil(n / 20)];
    (s.cad!.features as unknown[]).push({
      id: `${s.id}-h${i}`,
      kind: "hole",
      faceId: `${s.id}:face:base`,
      uv,
      profile: { kind: "rectangle", width: 2, height: 2, radius: 0 },
    });
  }
}

/** An outline of 9,999 points (the ring limit) without history: opening gives it one. */
function longOutline(s: Sheet): void {
  s.polygon = [
    circleRing([100, 100], 100, 9999).map(([x, y]) => [Math.round(x * 1000) / 1000, Math.round(y * 1000) / 1000]),
  ];
  s.anchor = [100, 100];
  delete s.cad;
}

function unknownKeys(s: Sheet, n: number): void {
  for (let k = 0; k < n; k++) (s as Rec)[`x${k}`] = k;
}

function nested(levels: number): unknown {
  let v: unknown = 0;
  for (let i = 0; i < levels; i++) v = i % 2 ? [v] : { n: v };
  return v;
}

const cases: [string, () => string][] = [
  ["reference: 200 holes alone", () => JSON.stringify(fileWith(1, (s) => holes(s, 200)))],
  ["reference: 100,000 unknown keys alone", () => JSON.stringify(fileWith(1, (s) => unknownKeys(s, 100_000)))],
  [
    "200 holes + 100,000 unknown keys on one sheet",
    () => JSON.stringify(fileWith(1, (s) => (holes(s, 200), unknownKeys(s, 100_000)))),
  ],
  [
    "100 sheets x (20 holes + 12,000 unknown keys)",
    () => JSON.stringify(fileWith(100, (s) => (holes(s, 20), unknownKeys(s, 12_000)))),
  ],
  // Root, sheets, sheet, the list: 4 levels, then 123 more.
  [
    "127 levels of nesting, repeated to 19 MB",
    () => JSON.stringify(fileWith(1, (s) => ((s as Rec).deep = Array.from({ length: 21_000 }, () => nested(123))))),
  ],
  ["10 sheets x 9,999-point outlines", () => JSON.stringify(fileWith(10, longOutline))],
  ["100 sheets x 9,999-point outlines", () => JSON.stringify(fileWith(100, longOutline))],
  // A sheet keeps at most 511 holes; a file may hold 100 such sheets, each replayed step by step
  // (the full file is timed once: it takes minutes).
  ["511 hole steps on one sheet (the hole limit)", () => JSON.stringify(fileWith(1, (s) => holes(s, 511)))],
  ["10 sheets x 511 hole steps", () => JSON.stringify(fileWith(10, (s) => holes(s, 511)))],
  ["100 sheets x 511 hole steps (timed once)", () => JSON.stringify(fileWith(100, (s) => holes(s, 511)))],
  [
    "one batch of 500 holes",
    () =>
      JSON.stringify(
        fileWith(1, (s) => {
          const list = Array.from({ length: 500 }, (_, i) => ({
            id: `b${i}`,
            uv: [((i % 25) + 0.5) / 25, (Math.floor(i / 25) + 0.5) / 20],
            profile: { kind: "circle", width: 2, height: 2, radius: 0 },
            rotation: 0,
            enabled: true,
          }));
          (s.cad!.features as unknown[]).push({
            id: "batch",
            kind: "holeBatch",
            faceId: `${s.id}:face:base`,
            holes: list,
            patterns: [],
          });
        }),
      ),
  ],
  [
    "2,000 feature steps",
    () =>
      JSON.stringify(
        fileWith(1, (s) =>
          (s.cad!.features as unknown[]).push(
            ...Array.from({ length: 2000 }, (_, i) => ({ id: `e${i}`, kind: "edit", moves: [], creases: [] })),
          ),
        ),
      ),
  ],
  [
    "500 groups x 600 members",
    () => {
      const f = fileWith(1);
      f.groups = Array.from({ length: 500 }, (_, g) => ({
        id: `g${g}`,
        name: `组 ${g}`,
        members: Array.from({ length: 600 }, (_, m) => ({ sheetId: "sheet-0", kind: "point", id: `v${g}-${m}` })),
      }));
      return JSON.stringify(f);
    },
  ],
];

console.log(`\nopening worst-case files (median of ${RUNS}; goal ${GOAL_MS} ms each)`);
console.log(
  "  phases in wall ms; cpu ms is this process's processor time, main ms its main thread's (the rest is the engine compiling and collecting on other threads); x parse is the total over JSON.parse of the same text, a yardstick that a loaded machine slows alike",
);
console.log(
  `  ${"case".padEnd(48)}  ${"MB".padStart(6)}  ${"parse".padStart(7)}  ${"valid.".padStart(7)}  ${"prepare".padStart(7)}  ${"saves?".padStart(7)}  ${"total ms".padStart(9)}  ${"cpu ms".padStart(7)}  ${"main ms".padStart(7)}  ${"x parse".padStart(7)}  ${"saved MB".padStart(8)}  verdict`,
);
// OPEN_WORST=<text> runs only the cases whose name holds that text.
const only = process.env.OPEN_WORST;
for (const [name, make] of cases) {
  if (only && !name.includes(only)) continue;
  const rows: number[][] = [];
  let outcome = "opens";
  let mb = "";
  let saved = "";
  const runs = name.includes("timed once") ? 1 : RUNS;
  for (let r = 0; r < runs; r++) {
    run++;
    const text = make();
    mb = (new TextEncoder().encode(text).length / 1e6).toFixed(2);
    // The app's own open path, its steps marked as they end.
    const ends: Partial<Record<OpenStep, number>> = {};
    const m0 = mainThreadMs();
    const c0 = process.cpuUsage();
    const t0 = performance.now();
    let t4 = t0;
    let cpu = c0;
    let main = NaN;
    try {
      const ready = readProjectText(text, (step) => (ends[step] = performance.now()));
      t4 = performance.now();
      cpu = process.cpuUsage(c0);
      main = mainThreadMs() - m0;
      // What saving the opened project writes (not timed).
      saved = (new TextEncoder().encode(projectFileText(ready)).length / 1e6).toFixed(2);
    } catch (err) {
      t4 = performance.now();
      cpu = process.cpuUsage(c0);
      main = mainThreadMs() - m0;
      outcome = `refused: ${(err as Error).message}`;
    }
    // A step not reached takes no time; the one that refused ends with the refusal.
    const t1 = ends.parse ?? t4;
    const t2 = ends.validate ?? t4;
    const t3 = ends.prepare ?? t4;
    rows.push([t1 - t0, t2 - t1, t3 - t2, t4 - t3, t4 - t0, (cpu.user + cpu.system) / 1000, main]);
  }
  rows.sort((a, b) => a[4] - b[4]);
  const m = rows[Math.floor(rows.length / 2)];
  const cols = m.slice(0, 4).map((v) => v.toFixed(0).padStart(7));
  const verdict = `${m[4] <= GOAL_MS ? "within" : "OVER"} 2 s, ${outcome}`;
  console.log(
    `  ${name.padEnd(48)}  ${mb.padStart(6)}  ${cols.join("  ")}  ${m[4].toFixed(0).padStart(9)}  ${m[5].toFixed(0).padStart(7)}  ${m[6].toFixed(0).padStart(7)}  ${(m[4] / m[0]).toFixed(1).padStart(7)}  ${saved.padStart(8)}  ${verdict}`,
  );
}

// The recovery snapshot of the opened 100 x 511 project (its text holds the derived topology, about
// 70 MB), written to a storage that refuses a text that long as the page's local storage does, and
// after each of five edits (another sheet renamed in each) the commit and the snapshot again.
if (!only || "recovery snapshot".includes(only)) {
  run++;
  const opened = readProjectText(JSON.stringify(fileWith(100, (s) => holes(s, 511))));
  const storage: StorageLike = {
    getItem: () => null,
    setItem: (_key, value) => {
      // Reading a character makes the engine join the text into one, as handing it to storage does.
      if (value.charCodeAt(value.length - 1) >= 0 && value.length > 10_000_000) throw new Error("QuotaExceededError");
    },
  };
  const write = snapshotWriter();
  /** Wall ms of one snapshot write; its refusal is what the page shows. */
  const timedWrite = (p: Project) => {
    const t0 = performance.now();
    try {
      write(p, storage);
    } catch (err) {
      if ((err as Error).message !== SNAPSHOT_NO_SPACE) throw err;
    }
    return performance.now() - t0;
  };
  let project: Project = opened;
  const first = timedWrite(project);
  const commits: number[] = [];
  const writes: number[] = [];
  for (let i = 0; i < 5; i++) {
    const t0 = performance.now();
    const out = runCommit(
      project,
      sheetMutator(project.sheets[i].id, (s) => (s.name = `纸张 ${i}`)),
      {},
      { holeEditOpen: false, now: Date.now() },
    );
    commits.push(performance.now() - t0);
    if (!out.ok) throw new Error(out.message);
    project = out.project;
    writes.push(timedWrite(project));
  }
  const med = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)].toFixed(0);
  console.log(
    "\nthe recovery snapshot of the opened 100 sheets x 511 hole steps (wall ms; the storage refuses the text)",
  );
  console.log(`  first write after opening: ${first.toFixed(0)} ms`);
  console.log(
    `  an edit (a sheet renamed): commit ${med(commits)} ms, then the snapshot ${med(writes)} ms (medians of 5)`,
  );
}
