// Dieline import at its limits: recognition, classification, generation, gap repair and the page's
// checks. Every run shifts its drawing a little, so the boolean adapter's memory of earlier results
// never answers for it.
import { printResults, runCase, type BenchCase, type BenchResult } from "./harness";
import { classifyDraft } from "../web/import/classify";
import { draftFromTask, type DraftRole, type DraftState, type RepairSummary } from "../web/import/draft";
import { MAX_DRAFT_SEGMENTS } from "../web/import/draftFile";
import { dielineJobHandler } from "../web/import/job";
import { draftSegmentChecks, generateFromDraft, traceRoleRings } from "../web/import/generate";
import { outlineGaps, unassignedLines } from "../web/import/gaps";
import { recognizeTask } from "../web/import/recognize";
import { reverseTuckEnd, written, xCornered } from "../web/import/testCartons";
import { hatching, trayLines, trayTask } from "../web/import/testDielines";
import { repairGaps } from "../web/import/repair";
import { graphLine, graphLines } from "../web/import/draftEdit";
import { planarGraph } from "../web/import/noding";
import type { IllustratorPath, IllustratorTask } from "../web/import/task";
import type { PathNode, Point } from "../web/model/types";

let shift = 0;
const next = () => (shift += 0.0137) % 50;

const line = (id: string, a: Point, b: Point): IllustratorPath => ({
  id,
  closed: false,
  name: "",
  layer: "",
  stroke: "none",
  nodes: [{ point: a }, { point: b }],
});
const closed = (id: string, nodes: PathNode[]): IllustratorPath => ({
  id,
  closed: true,
  name: "",
  layer: "",
  stroke: "none",
  nodes,
});
const task = (paths: IllustratorPath[]): IllustratorTask => ({ protocol: 1, id: "bench", document: "bench.ai", paths });

/** An outer 1000 × 700 rectangle, an n × n grid of 20 × 20 windows and k straight folds, all open segments. */
function gridDieline(n: number, k: number, s: number): IllustratorTask {
  const paths: IllustratorPath[] = [];
  const rect = (p: string, x: number, y: number, w: number, h: number) => {
    const c: Point[] = [
      [x, y],
      [x + w, y],
      [x + w, y + h],
      [x, y + h],
    ];
    c.forEach((a, i) => paths.push(line(`${p}${i}`, a, c[(i + 1) % 4])));
  };
  rect("o", s, 0, 1000, 700);
  const pitch = Math.min(950 / n, 650 / n);
  for (let i = 0; i < n; i++)
    for (let j = 0; j < n; j++)
      rect(`w${i}-${j}-`, s + 20 + i * pitch, 20 + j * pitch, Math.min(20, pitch * 0.6), Math.min(20, pitch * 0.6));
  for (let f = 0; f < k; f++) paths.push(line(`f${f}`, [s + 5 + f * 0.5, 690], [s + 5 + f * 0.5, 695]));
  return task(paths);
}

/** A cells × cells grid of varied sizes drawn as single open segments (every cell a face). */
function variedGrid(cells: number, s: number): IllustratorTask {
  const xs = [s];
  const ys = [0];
  for (let i = 0; i < cells; i++) {
    xs.push(xs[i] + 10 + ((i * 7) % 11) * 0.37);
    ys.push(ys[i] + 10 + ((i * 5) % 13) * 0.29);
  }
  const paths: IllustratorPath[] = [];
  for (let j = 0; j <= cells; j++)
    for (let i = 0; i < cells; i++) paths.push(line(`h${j}-${i}`, [xs[i], ys[j]], [xs[i + 1], ys[j]]));
  for (let i = 0; i <= cells; i++)
    for (let j = 0; j < cells; j++) paths.push(line(`v${i}-${j}`, [xs[i], ys[j]], [xs[i], ys[j + 1]]));
  return task(paths);
}

/** A 1000 × 1000 board with n creases drawn as 5 mm dashes 5 mm apart, in rows 10 mm apart. */
function creaseDashes(n: number, s: number): IllustratorTask {
  const paths: IllustratorPath[] = [
    line("top", [s, 0], [s + 1000, 0]),
    line("right", [s + 1000, 0], [s + 1000, 1000]),
    line("bottom", [s + 1000, 1000], [s, 1000]),
    line("left", [s, 1000], [s, 0]),
  ];
  const segmentRoles: Record<string, "fold"> = {};
  for (let i = 0; i < n; i++) {
    const [row, k] = [Math.floor(i / 99), i % 99];
    paths.push(line(`d${i}`, [s + 5 + k * 10, 5 + row * 10], [s + 10 + k * 10, 5 + row * 10]));
    segmentRoles[`d${i}#0`] = "fold";
  }
  return { ...task(paths), segmentRoles };
}

const K = 0.5522847498;
function circle(id: string, cx: number, cy: number, r: number): IllustratorPath {
  const pts: [Point, Point, Point][] = [
    [
      [cx + r, cy],
      [cx + r, cy - r * K],
      [cx + r, cy + r * K],
    ],
    [
      [cx, cy + r],
      [cx + r * K, cy + r],
      [cx - r * K, cy + r],
    ],
    [
      [cx - r, cy],
      [cx - r, cy + r * K],
      [cx - r, cy - r * K],
    ],
    [
      [cx, cy - r],
      [cx - r * K, cy - r],
      [cx + r * K, cy - r],
    ],
  ];
  return closed(
    id,
    pts.map(([point, inH, outH]) => ({ point, in: inH, out: outH })),
  );
}

/** 150 closed circles of radius 0.5 mm (32 pieces each) inside an outline, plus 50 cuts: 4,854 pieces. */
function circles(s: number): IllustratorTask {
  const paths: IllustratorPath[] = [
    closed(
      "outline",
      [
        [s, 0],
        [s + 2000, 0],
        [s + 2000, 1000],
        [s, 1000],
      ].map((p) => ({ point: p as Point })),
    ),
  ];
  for (let i = 0; i < 150; i++) paths.push(circle(`c${i}`, s + 40 + (i % 30) * 64, 40 + Math.floor(i / 30) * 95, 0.5));
  for (let i = 0; i < 50; i++) paths.push(line(`cut${i}`, [s + 20 + i * 39, 980], [s + 20 + i * 39, 990]));
  return { ...task(paths), segmentRoles: Object.fromEntries(paths.slice(151).map((p) => [`${p.id}#0`, "cut"])) };
}

/** A carton-like blank (body, flaps, glue tab, a window) repeated in a cols × rows layout. */
function cartons(cols: number, rows: number, s: number): IllustratorTask {
  const paths: IllustratorPath[] = [];
  let n = 0;
  const seg = (a: Point, b: Point) => paths.push(line(`p${n++}`, a, b));
  for (let r = 0; r < rows; r++) {
    for (let c = 0; c < cols; c++) {
      const x0 = s + c * 400;
      const y0 = r * 400;
      const xs = [0, 15, 95, 165, 245, 315].map((v) => x0 + v);
      const y = [60, 300].map((v) => y0 + v);
      // Outline with flaps, segment by segment (every edge split where a fold meets it).
      const outline: Point[] = [
        [xs[0], y[0] + 10],
        [xs[1], y[0]],
        [xs[1], y0 + 5],
        [xs[2], y0 + 5],
        [xs[2], y[0]],
        [xs[3], y[0]],
        [xs[3], y0 + 10],
        [xs[4], y0 + 10],
        [xs[4], y[0]],
        [xs[5], y[0]],
        [xs[5], y[1]],
        [xs[4], y[1]],
        [xs[4], y[1] + 60],
        [xs[3], y[1] + 60],
        [xs[3], y[1]],
        [xs[2], y[1]],
        [xs[2], y[1] + 55],
        [xs[1], y[1] + 55],
        [xs[1], y[1]],
        [xs[0], y[1] - 10],
      ];
      // The outline and the window as closed paths of many anchors, the folds as open lines.
      const anchors: Point[] = [];
      for (let i = 0; i < outline.length; i++) {
        const a = outline[i];
        const b = outline[(i + 1) % outline.length];
        for (let k = 0; k < 5; k++) anchors.push([a[0] + ((b[0] - a[0]) * k) / 5, a[1] + ((b[1] - a[1]) * k) / 5]);
      }
      paths.push(
        closed(
          `o${n++}`,
          anchors.map((point) => ({ point })),
        ),
      );
      for (const x of xs.slice(1, 5)) seg([x, y[0]], [x, y[1]]);
      seg([xs[1], y[0]], [xs[2], y[0]]);
      seg([xs[3], y[0]], [xs[4], y[0]]);
      seg([xs[1], y[1]], [xs[2], y[1]]);
      seg([xs[3], y[1]], [xs[4], y[1]]);
      const w: Point[] = [
        [xs[1] + 20, y[0] + 60],
        [xs[2] - 20, y[0] + 60],
        [xs[2] - 20, y[0] + 160],
        [xs[1] + 20, y[0] + 160],
      ];
      const wa: Point[] = [];
      for (let i = 0; i < 4; i++)
        for (let k = 0; k < 10; k++)
          wa.push([
            w[i][0] + ((w[(i + 1) % 4][0] - w[i][0]) * k) / 10,
            w[i][1] + ((w[(i + 1) % 4][1] - w[i][1]) * k) / 10,
          ]);
      paths.push(
        closed(
          `w${n++}`,
          wa.map((point) => ({ point })),
        ),
      );
    }
  }
  return task(paths);
}

/** A draft of 20,000 straight "cut" segments laid out by `make`. */
function straightDraft(make: (push: (a: Point, b: Point) => void) => void): DraftState {
  const state: DraftState = { nodes: {}, segments: [] };
  let n = 0;
  make((a, b) => {
    const id = `s${n++}`;
    state.nodes[`${id}@0`] = { id: `${id}@0`, point: a };
    state.nodes[`${id}@1`] = { id: `${id}@1`, point: b };
    state.segments.push({ id: `${id}#0`, pathId: id, layer: "L", a: `${id}@0`, b: `${id}@1`, role: "cut" });
  });
  return state;
}

const chains = (s: number) =>
  straightDraft((push) => {
    for (let c = 0; c < 2000; c++) for (let k = 0; k < 10; k++) push([s + k, c * 3], [s + k + 1, c * 3]);
  });

/** `lines` horizontal lines, each with 9 verticals stopping `gap` short of it (near T-junctions): 10 segments a line. */
const nearT = (s: number, gap: number, lines: number) =>
  straightDraft((push) => {
    for (let c = 0; c < lines; c++) {
      const y = c * 20;
      push([s, y], [s + 100, y]);
      for (let k = 1; k <= 9; k++) push([s + k * 10, y + gap], [s + k * 10, y + 10]);
    }
  });

const jitter = (s: number) =>
  straightDraft((push) => {
    let seed = 1;
    const rnd = () => ((seed = (seed * 16807) % 2147483647) / 2147483647 - 0.5) * 0.0016;
    for (let i = 0; i < 5000; i++) push([s + i, 0], [s + i + 1 + rnd(), rnd()]);
    for (let c = 0; c < 3750; c++)
      for (let k = 0; k < 4; k++)
        push([s + k * 7 + rnd(), 10 + c * 5 + rnd()], [s + (k + 1) * 7 + rnd(), 10 + c * 5 + 3 + rnd()]);
  });

/**
 * A 1,300 mm sheet drawn at 0.1 mm: its outline, ten creases across it and holes written as chords
 * of 0.1 mm (500 to a hole), as many whole holes as keep it within `pieces` segments; each crease
 * crosses a row of holes.
 */
const detailedSheet = (s: number, pieces: number) =>
  straightDraft((push) => {
    const holes = Math.floor((pieces - 14) / 500);
    const per = Math.ceil(Math.sqrt(holes));
    const pitch = 1300 / (per + 1);
    const r = (500 * 0.1) / (2 * Math.PI);
    const corners: Point[] = [
      [s, 0],
      [s + 1300, 0],
      [s + 1300, 1300],
      [s, 1300],
    ];
    corners.forEach((a, i) => push(a, corners[(i + 1) % 4]));
    for (let h = 0; h < holes; h++) {
      const cx = s + pitch * (1 + (h % per));
      const cy = pitch * (1 + Math.floor(h / per));
      const at = (k: number): Point => [
        cx + r * Math.cos((2 * Math.PI * k) / 500),
        cy + r * Math.sin((2 * Math.PI * k) / 500),
      ];
      for (let k = 0; k < 500; k++) push(at(k), at(k + 1));
    }
    for (let c = 0; c < 10; c++) {
      const y = pitch * (1 + (c % per)) + r / 2;
      push([s, y], [s + 1300, y]);
    }
  });

function roled(t: IllustratorTask): DraftState {
  const c = classifyDraft(t, draftFromTask(t));
  for (const s of c.state.segments) if (s.role === "unknown") s.role = "slit" as DraftRole;
  return c.state;
}

/** The hand-drawn tray, its base's bottom edge 1 mm short of the crease's foot, and a dense patch of hatching in the base. */
function densePatch(s: number): IllustratorTask {
  const lines = trayLines();
  lines.o5b[0] = [99, 90];
  const shifted = Object.fromEntries(
    Object.entries(lines).map(([id, [a, b]]) => [
      id,
      [
        [a[0] + s, a[1]],
        [b[0] + s, b[1]],
      ],
    ]),
  ) as typeof lines;
  return trayTask(shifted, false, hatching(4900, [25 + s, 35], 50));
}

const heavy = (name: string, run: () => unknown, samples = 2): BenchCase => ({ name, samples, run });

/** A recognition as the editor asks for it: keywords, the gap repair at 0.001 mm, classification. */
const recognizeJob = (t: IllustratorTask) =>
  dielineJobHandler({
    revision: 1,
    task: t,
    state: draftFromTask(t),
    mode: "recognize",
    repair: true,
    tolerance: 0.001,
  });

/** 40 × 30 boxes of 30 × 40 mm, each drawn as four lines that cross at its corners and run on 0.3 mm. */
function crossedBoxes(s: number): { task: IllustratorTask; state: DraftState } {
  const paths: IllustratorPath[] = [];
  for (let i = 0; i < 40; i++)
    for (let j = 0; j < 30; j++) {
      const x = s + i * 32.5;
      const y = j * 43;
      paths.push(line(`a${i}-${j}`, [x - 0.3, y], [x + 30.3, y]));
      paths.push(line(`b${i}-${j}`, [x + 30, y - 0.3], [x + 30, y + 40.3]));
      paths.push(line(`c${i}-${j}`, [x + 30.3, y + 40], [x - 0.3, y + 40]));
      paths.push(line(`d${i}-${j}`, [x, y + 40.3], [x, y - 0.3]));
    }
  const t = task(paths);
  return { task: t, state: draftFromTask(t) };
}

/** One closed path of 9,999 anchors on a circle: more segments than recognition takes. */
function ringTask(): { t: IllustratorTask; state: DraftState } {
  const nodes = Array.from({ length: 9999 }, (_, i): PathNode => {
    const a = (2 * Math.PI * i) / 9999;
    return { point: [100 * Math.cos(a), 100 * Math.sin(a)] };
  });
  const t = task([closed("c", nodes)]);
  return { t, state: draftFromTask(t) };
}

const recognition = [
  {
    name: "recognize job with repair, one 9,999-anchor path (repaired, then refused)",
    samples: 5,
    setup: ringTask,
    run: (s: unknown) => {
      const { t, state } = s as ReturnType<typeof ringTask>;
      return dielineJobHandler({ revision: 1, task: t, state, mode: "recognize", repair: true, tolerance: 0.001 });
    },
  },
  ...[5, 15, 30].map((n) =>
    heavy(`classifyDraft, grid of ${n} × ${n} windows (${4 + 4 * n * n + 20} segments)`, () => {
      const t = gridDieline(n, 20, next());
      return classifyDraft(t, draftFromTask(t));
    }),
  ),
  heavy("classifyDraft, 4,990-segment grid (35 × 35 windows + 86 folds)", () => {
    const t = gridDieline(35, 86, next());
    return classifyDraft(t, draftFromTask(t));
  }),
  heavy("generateFromDraft, grid of 30 × 30 windows after classification", () => {
    const t = gridDieline(30, 0, next());
    return generateFromDraft(t, roled(t));
  }),
  heavy("recognizeTask, 49 × 49 varied cells as 4,900 open segments", () =>
    recognizeTask(variedGrid(49, next()), 0.001),
  ),
  heavy("recognizeTask, 4,990 creases drawn as 5 mm dashes in rows on a 1 m board", () =>
    recognizeTask(creaseDashes(4990, next()), 0.001),
  ),
  heavy("recognizeTask, 150 circles and 50 cuts in an outline (4,854 pieces)", () =>
    recognizeTask(circles(next()), 0.001),
  ),
  heavy("recognizeTask, 50 quarter-circle segments of radius 50 mm (4,700 pieces)", () => {
    const s = next();
    return recognizeTask(
      task(
        Array.from({ length: 50 }, (_, i): IllustratorPath => ({
          ...line(`q${i}`, [s + i * 60, 0], [s + i * 60 + 50, 50]),
          nodes: [
            { point: [s + i * 60, 0], out: [s + i * 60 + 50 * K, 0] },
            { point: [s + i * 60 + 50, 50], in: [s + i * 60 + 50, 50 - 50 * K] },
          ],
        })),
      ),
      0.001,
    );
  }),
  heavy("classifyDraft, 4,990-segment cartons (6 × 6 layout)", () => {
    const t = cartons(6, 6, next());
    const d = draftFromTask(t);
    d.segments = d.segments.slice(0, 4990);
    return classifyDraft(t, d);
  }),
  heavy("recognize job (keywords, repair, classification), 2,000-segment cartons", () => {
    const t = cartons(4, 4, next());
    const state = draftFromTask(t);
    state.segments = state.segments.slice(0, 2000);
    return dielineJobHandler({ revision: 1, task: t, state, mode: "recognize", repair: true, tolerance: 0.001 });
  }),
  heavy("recognize job, 1,200 boxes of 4 lines crossing at every corner over 1,300 mm (4,800 lines)", () =>
    dielineJobHandler({ revision: 1, ...crossedBoxes(next()), mode: "recognize", repair: true, tolerance: 0.001 }),
  ),
  heavy("recognize job, a tray with a 1 mm gap and 4,900 hatching strokes in a 50 mm patch (gaps listed)", () =>
    recognizeJob(densePatch(next())),
  ),
  {
    name: "outlineGaps alone, the same tray and patch (6,000 open ends)",
    samples: 5,
    setup: () => draftFromTask(densePatch(next())),
    run: (s: unknown) => outlineGaps(s as DraftState),
  },
  {
    name: "unassignedLines, 2,400 waiting lines of 1,300 mm 0.1 mm apart crossed by 20 past their middles (runs past looked for along them)",
    samples: 5,
    setup: () => {
      const s = next();
      const paths: IllustratorPath[] = [];
      for (let i = 0; i < 2400; i++) paths.push(line(`h${i}`, [s - 3, i * 0.1], [s + 1300, i * 0.1]));
      for (let j = 0; j < 20; j++) paths.push(line(`v${j}`, [s + 660 + j * 30, -1], [s + 660 + j * 30, 241]));
      return draftFromTask(task(paths));
    },
    run: (s: unknown) => unassignedLines(s as DraftState),
  },
];
printResults("dieline recognition and classification", recognition.map(runCase));

/** A 100 × 100 board with a crease across and n strokes of 1-3 mm in every direction in a 10 mm patch, seeded. */
function strokePatch(n: number, s: number): IllustratorTask {
  let seed = 12345;
  const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const paths: IllustratorPath[] = [
    line("top", [s, 0], [s + 100, 0]),
    line("right", [s + 100, 0], [s + 100, 100]),
    line("bottom", [s + 100, 100], [s, 100]),
    line("left", [s, 100], [s, 0]),
    line("crease", [s, 50], [s + 100, 50]),
  ];
  for (let i = 0; i < n; i++) {
    const x = s + 40 + rnd() * 10;
    const y = 20 + rnd() * 10;
    const a = rnd() * Math.PI;
    const l = 1 + 2 * rnd();
    paths.push(line(`h${i}`, [x, y], [x + l * Math.cos(a), y + l * Math.sin(a)]));
  }
  return task(paths);
}

// Dense drawings stay near-linear: four times the strokes in one patch cost at most six times as much.
// Five samples each: the collector's pauses make any one of them uncertain by half.
const patch = [500, 2000].map((n) =>
  runCase(
    heavy(
      `recognize job, ${n} strokes of 1-3 mm in a 10 mm patch inside a board`,
      () => recognizeJob(strokePatch(n, next())),
      5,
    ),
  ),
);
printResults("dieline recognition of a dense patch of strokes", patch);
const ratio = patch[1].medianMs / patch[0].medianMs;
console.log(`  four times the strokes: ${ratio.toFixed(2)} times the time (goal: at most 6)`);

const count = (n: number) => n.toLocaleString("en-US");

/** `n` quarter arcs of radius 5 mm in waves of 100, each arc meeting the next at its end, rows 7 mm apart. */
function arcWaves(n: number, s: number): DraftState {
  const paths: IllustratorPath[] = [];
  for (let row = 0; row * 100 < n; row++) {
    const arcs = Math.min(100, n - row * 100);
    const nodes = Array.from({ length: arcs + 1 }, (_, i): PathNode => {
      const [x, y] = [s + i * 5, row * 7 + (i % 2) * 5];
      return i % 2 === 0
        ? { point: [x, y], in: [x, y + 5 * K], out: [x + 5 * K, y] }
        : { point: [x, y], in: [x - 5 * K, y], out: [x, y - 5 * K] };
    });
    paths.push({ id: `w${row}`, closed: false, name: "", layer: "", stroke: "none", nodes });
  }
  return draftFromTask(task(paths));
}

// A curve is cut finely for the graph only where other lines come near it.
const curveGraphs = [5000, 19800].map((n) =>
  runCase(
    heavy(`the drawing's graph at t=0.001, ${count(n)} quarter arcs of radius 5 mm meeting end to end`, () => {
      const state = arcWaves(n, next());
      return planarGraph(graphLines(state, state.segments, 0.001), 0.001);
    }),
  ),
);
printResults("dieline graph of curves", curveGraphs);
for (const n of [5000, 19800]) {
  const state = arcWaves(n, 0);
  const pieces = (lines: Point[][]) => count(lines.reduce((sum, l) => sum + l.length - 1, 0));
  const fine = pieces(state.segments.map((seg) => graphLine(state, seg, 0.001)));
  console.log(
    `  ${count(n)} arcs: ${pieces(graphLines(state, state.segments, 0.001))} pieces (fine chords everywhere: ${fine})`,
  );
}

/** Each repair case's last summary: printed under the figures, so they show what the repair did. */
const repairDone = new Map<string, RepairSummary>();
const repairCase = (name: string, draft: () => DraftState, t: number): BenchCase =>
  heavy(name, () => {
    const r = repairGaps(draft(), t);
    repairDone.set(name, r.summary);
    return r;
  });
function printRepairs(group: string, results: BenchResult[]): void {
  printResults(group, results);
  for (const { name } of results) {
    const s = repairDone.get(name) as RepairSummary;
    console.log(
      `  ${name}: ${count(s.junctions)} junctions made, ${count(s.merged)} merged, ${count(s.aligned)} ends aligned`,
    );
  }
}

// A junction adds a segment and none is made past what a draft file holds, so the near T-junctions
// are all made only while each line's 10 segments and 9 splits fit: at the limit none is made.
const fitLines = Math.floor(MAX_DRAFT_SEGMENTS / 19);
const fullLines = MAX_DRAFT_SEGMENTS / 10;
const nearTs = (lines: number) => `${count(lines * 10)} segments with ${count(lines * 9)} near T-junctions`;
const repair = [
  repairCase(
    "repairGaps t=0.001, a closed path of 5,001 points at one place",
    () => {
      const p: Point = [next(), 5];
      return draftFromTask(
        task([
          closed(
            "ring",
            Array.from({ length: 5001 }, () => ({ point: p })),
          ),
        ]),
      );
    },
    0.001,
  ),
  repairCase("repairGaps t=0.001, 2,000 chains of 10 collinear pieces (18,000 merges)", () => chains(next()), 0.001),
  repairCase(
    `repairGaps t=0.001, ${nearTs(fitLines)} (the most whose splits fit a draft)`,
    () => nearT(next(), 0.0005, fitLines),
    0.001,
  ),
  repairCase(
    `repairGaps t=0.05, ${nearTs(fitLines)} (the most whose splits fit a draft)`,
    () => nearT(next(), 0.03, fitLines),
    0.05,
  ),
  repairCase(
    `repairGaps t=0.001, ${nearTs(fullLines)}, a draft's limit (looked for, none made)`,
    () => nearT(next(), 0.0005, fullLines),
    0.001,
  ),
  repairCase("repairGaps t=0.001, 20,000 jittered segments with one line in 5,000 pieces", () => jitter(next()), 0.001),
];
const repaired = repair.map(runCase);
printRepairs("dieline gap repair", repaired);

// The largest drawing the repair takes, a sheet drawn at fine detail: what its graph pairs per piece
// stays bounded, so four times the pieces cost some four to six times the time (the index's logarithm,
// the collector).
const sheetPieces = [5000, 20000].map((n) => [n, detailedSheet(0, n).segments.length]);
const detail = sheetPieces.map(([n, pieces]) =>
  runCase(
    repairCase(
      `repairGaps t=0.001, a 1,300 mm sheet drawn at 0.1 mm, ${count(pieces)} segments`,
      () => detailedSheet(next(), n),
      0.001,
    ),
  ),
);
printRepairs("dieline gap repair of a sheet drawn at fine detail", detail);
console.log(
  `  ${(sheetPieces[1][1] / sheetPieces[0][1]).toFixed(1)} times the pieces: ${(detail[1].medianMs / detail[0].medianMs).toFixed(2)} times the time`,
);

const page = [
  {
    name: "draftSegmentChecks + traceRoleRings(hole), 20,000 segments (5,000 hole rings)",
    samples: 5,
    run: () => {
      const s = next();
      const state = straightDraft((push) => {
        for (let i = 0; i < 5000; i++) {
          const x = s + (i % 100) * 3;
          const y = Math.floor(i / 100) * 3;
          push([x, y], [x + 1, y]);
          push([x + 1, y], [x + 1, y + 1]);
          push([x + 1, y + 1], [x, y + 1]);
          push([x, y + 1], [x, y]);
        }
      });
      for (const seg of state.segments) seg.role = "hole";
      return [draftSegmentChecks(state), traceRoleRings(state, "hole")];
    },
  },
];
printResults("dieline checks on the page thread (Node stand-in)", page.map(runCase));

/** 识别 then 检查并生成 on its answer, as the editor runs them. */
function recognizeThenGenerate(t: IllustratorTask, repair: boolean): unknown {
  const r = dielineJobHandler({
    revision: 1,
    task: t,
    state: draftFromTask(t),
    mode: "recognize",
    repair,
    tolerance: 0.001,
  });
  if (!("state" in r)) return r;
  return dielineJobHandler({ revision: 1, task: t, state: r.state, mode: "generate", repair, tolerance: 0.001 });
}

/** 16 reverse tuck ends drawn with X corners, spread evenly over `size` mm. */
function cartonLayout(size: number): IllustratorTask {
  const one = xCornered(reverseTuckEnd(60, 40, 100, 15, 15, 30), 1);
  const pitch = (size - 250) / 3;
  const paths: IllustratorPath[] = [];
  for (let i = 0; i < 4; i++)
    for (let j = 0; j < 4; j++)
      for (const p of written(one, { shift: [next() + i * pitch, j * pitch] }).paths)
        paths.push({ ...p, id: `${p.id}-${i}-${j}` });
  return task(paths);
}

/** A board `size` across: 40 rails from edge to edge and 60 rungs ending on each pair of them (2,381 lines). */
function ladder(size: number): IllustratorTask {
  const s = next();
  const h = size / 80;
  const paths: IllustratorPath[] = [
    closed(
      "o",
      [
        [s, 0],
        [s + size, 0],
        [s + size, 41 * h],
        [s, 41 * h],
      ].map((p) => ({ point: p as Point })),
    ),
  ];
  for (let i = 1; i <= 40; i++) paths.push(line(`r${i}`, [s, i * h], [s + size, i * h]));
  for (let i = 1; i < 40; i++)
    for (let k = 1; k <= 60; k++) {
      const x = s + (k * size) / 61;
      paths.push(line(`v${i}-${k}`, [x, i * h], [x, (i + 1) * h]));
    }
  return task(paths);
}

/** A closed ring through `corners`, each side one line, every line given the role cut by hand. */
function cutRing(corners: Point[]): { t: IllustratorTask; state: DraftState } {
  const paths: IllustratorPath[] = [];
  corners.forEach((a, i) => {
    paths.push(line(`e${i}`, a, corners[(i + 1) % corners.length]));
  });
  const t = task(paths);
  const state = draftFromTask(t);
  for (const seg of state.segments) Object.assign(seg, { role: "cut", assignment: "manual" });
  return { t, state };
}

const generateRing = (corners: Point[]) => {
  const { t, state } = cutRing(corners);
  return dielineJobHandler({ revision: 1, task: t, state, mode: "generate", repair: false });
};
const bowTie = (size: number) => () => {
  const s = next();
  return generateRing([
    [s, 0],
    [s + size, size / 2],
    [s + size, 0],
    [s, size / 2],
  ]);
};
const farCorner = (x: number) => () => {
  const s = next();
  return generateRing([
    [s, 0],
    [s + 500, 0],
    [x - s, 300],
    [s, 300],
  ]);
};

// A search near a point costs what lies near it: the same drawing 10 m across takes at most twice
// its time 1 m across, and an outline's far corner costs what a near one does.
const bySize: [string, () => unknown, () => unknown, number][] = [
  [
    "识别 + 检查并生成, 16 reverse tuck ends with X corners spread over 1 m / 10 m",
    () => recognizeThenGenerate(cartonLayout(1000), true),
    () => recognizeThenGenerate(cartonLayout(10000), true),
    2,
  ],
  [
    "识别 + 检查并生成 with the repair off, a ladder of 2,381 lines 1 m / 10 m across",
    () => recognizeThenGenerate(ladder(1000), false),
    () => recognizeThenGenerate(ladder(10000), false),
    2,
  ],
  ["检查并生成, a bow-tie cut ring of 4 lines 1 m / 10 m wide", bowTie(1000), bowTie(10000), 2],
  [
    "检查并生成, a board of 4 cut lines with its far corner at x = 1,000 / 100,500 mm (past the range)",
    farCorner(1000),
    farCorner(100500),
    2,
  ],
];
const sized = bySize.map(([name, small, big]) => [
  runCase(heavy(`${name}: the small one`, small, 3)),
  runCase(heavy(`${name}: the large one`, big, 3)),
]);
printResults("dieline import at every size", sized.flat());
bySize.forEach(([name, , , goal], k) => {
  const [small, big] = sized[k];
  console.log(`  ${name}: ${(big.medianMs / small.medianMs).toFixed(2)} times the time (goal: at most ${goal})`);
});
