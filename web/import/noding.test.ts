import { readdirSync, readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { Point } from "../model/types";
import { draftFromTask } from "./draft";
import { flattenSegment, graphLine, graphLines } from "./draftEdit";
import { NODE_SPREAD, planarGraph, type PlanarGraph } from "./noding";
import type { IllustratorTask } from "./task";
import { CORPUS_WRITINGS } from "./testWritings";

type Lines = Point[][];

const dist = (p: Point, q: Point) => Math.hypot(p[0] - q[0], p[1] - q[1]);

/**
 * What a graph is up to its writing and subdivision: the nodes where other than two edges meet, by
 * degree, and the chains between them by their lengths (to 0.01 mm unless told).
 */
function shape(g: PlanarGraph, digits = 2): string {
  const at = g.nodes.map((): number[] => []);
  g.edges.forEach((e, i) => {
    at[e.a].push(i);
    at[e.b].push(i);
  });
  const used = new Set<number>();
  const chains: string[] = [];
  const walk = (from: number, first: number) => {
    let [node, edge, length] = [from, first, 0];
    for (;;) {
      used.add(edge);
      const e = g.edges[edge];
      length += e.length;
      node = e.a === node ? e.b : e.a;
      if (g.degree[node] !== 2) break;
      const next = at[node].find((x) => !used.has(x));
      if (next === undefined) break;
      edge = next;
    }
    chains.push(length.toFixed(digits));
  };
  g.nodes.forEach((_, n) => {
    if (g.degree[n] !== 2) for (const e of at[n]) if (!used.has(e)) walk(n, e);
  });
  const degrees = g.degree.filter((d) => d !== 2).sort((a, b) => a - b);
  return `nodes [${degrees.join(",")}] · chains [${chains.sort().join(",")}]`;
}

/** A cubic flattened to n chords, as exporters write curves. */
const cubic = (p0: Point, p1: Point, p2: Point, p3: Point, n: number): Point[] =>
  Array.from({ length: n + 1 }, (_, k) => {
    const s = k / n;
    const r = 1 - s;
    const w = [r * r * r, 3 * r * r * s, 3 * r * s * s, s * s * s];
    return [0, 1].map((i) => w[0] * p0[i] + w[1] * p1[i] + w[2] * p2[i] + w[3] * p3[i]) as Point;
  });

// A panel with a flap below it: the crease runs (30, 80)-(130, 80); each flap corner is an arc
// starting 2 µm along the crease, joined to the crease's end by a 2 µm cut on its line; a slot
// side ends 0.0005 mm short of the crease; two outline lines cross as an X at (130, 20).
const drawing: Lines = [
  [
    [30, 80],
    [130, 80],
  ],
  [
    [130, 80],
    [129.998, 80],
  ],
  cubic([129.998, 80], [128.618, 80], [127.5, 81.12], [127.5, 82.5], 16),
  [
    [127.5, 82.5],
    [127.5, 110],
  ],
  [
    [80, 110],
    [80, 80.0005],
  ],
  [
    [130, 80],
    [130, 19.3],
  ],
  [
    [131.2, 20],
    [30, 20],
  ],
];

const turn =
  (deg: number) =>
  (p: Point): Point => {
    const a = (deg * Math.PI) / 180;
    return [p[0] * Math.cos(a) - p[1] * Math.sin(a), p[0] * Math.sin(a) + p[1] * Math.cos(a)];
  };
const round =
  (q: number) =>
  (p: Point): Point => [Math.round(p[0] / q) * q, Math.round(p[1] / q) * q];
const each = (f: (p: Point) => Point) => (lines: Lines) => lines.map((l) => l.map(f));

describe("the drawing's planar graph", () => {
  const t = 0.001;
  const exact = shape(planarGraph(drawing, t));

  it("nodes every end, crossing and near-touch, and keeps the 2 µm piece on the crease's line", () => {
    // Crease split where the arc and the slot side meet it; the 2 µm piece drawn twice is one edge.
    const g = planarGraph(drawing, t);
    const twoMicron = g.edges.filter((e) => e.length < 0.01);
    expect(twoMicron).toHaveLength(1);
    expect(twoMicron[0].stretches.map((s) => s.line).sort()).toEqual([0, 1]);
    expect(g.lineEdges[0]).toHaveLength(3);
    expect(g.lineEdges[2]).toHaveLength(1);
    expect(g.degree.filter((d) => d === 1)).toHaveLength(6);
  });

  it.each<[string, (lines: Lines) => Lines]>([
    ["turned by 17°", each(turn(17))],
    ["mirrored", each((p) => [-p[0], p[1]])],
    ["moved 100,000 mm", each((p) => [p[0] + 100_000, p[1] - 100_000])],
    ["lines in another order and reversed", (lines) => [...lines].reverse().map((l) => [...l].reverse())],
    ["every line drawn twice", (lines) => [...lines, ...lines.map((l) => [...l].reverse())]],
    [
      "straight lines in pieces",
      (lines) =>
        lines.flatMap((l) => {
          if (l.length > 2) return [l];
          const [a, b] = l;
          const at = (s: number): Point => [a[0] + s * (b[0] - a[0]), a[1] + s * (b[1] - a[1])];
          return [
            [a, at(0.3)],
            [at(0.3), at(0.7)],
            [at(0.7), b],
          ];
        }),
    ],
  ])("is the same graph %s", (_how, write) => {
    expect(shape(planarGraph(write(drawing), t))).toBe(exact);
  });

  it.each([0.001, 0.01])("is the same graph turned and rounded to %f mm, at a tolerance above the rounding", (q) => {
    // Within 0.02 mm the 2 µm piece and the slot side's gap are part of their nodes, either way.
    const wide = shape(planarGraph(drawing, 0.02), 0);
    expect(shape(planarGraph(each((p) => round(q)(turn(17)(p)))(drawing), 0.02), 0)).toBe(wide);
  });

  it("makes a piece shorter than the tolerance part of its node", () => {
    const g = planarGraph(
      [
        [
          [0, 0],
          [10, 0],
        ],
        [
          [10, 0],
          [10.0008, 0],
        ],
        [
          [10.0008, 0],
          [10.0008, 10],
        ],
      ],
      0.001,
    );
    expect(g.edges).toHaveLength(2);
    expect(g.lineEdges[1]).toEqual([]);
  });

  // A dust flap's corner: the chamfer crosses the crease 0.0207 mm from its end, and the 0.25 mm
  // corner arc 0.0011 mm from there, within t of the crease: one node where five pieces meet.
  const corner: Lines = [
    [
      [50, 50],
      [50, 150],
    ],
    [
      [53.5, 47],
      [48.9, 50.97],
    ],
    cubic([50.25, 50.25], [50.1119, 50.25], [50, 50.1381], [50, 50], 512),
    [
      [50, 49.75],
      [50, 50],
    ],
  ];
  const nodesNear = (g: PlanarGraph, p: Point, r: number) =>
    g.nodes.flatMap((q, n) => (Math.hypot(q[0] - p[0], q[1] - p[1]) <= r ? [g.degree[n]] : []));

  it("makes a crossing within t of another line one node with the crossings on that line", () => {
    expect(nodesNear(planarGraph(corner, t), [50, 50.02], 0.01)).toEqual([5]);
    expect(nodesNear(planarGraph(each(turn(17))(corner), t), turn(17)([50, 50.02]), 0.01)).toEqual([5]);
  });

  it("flattens curves for the graph finely enough that the crossings are the drawing's", () => {
    const task = JSON.parse(
      readFileSync(new URL("./fixtures/dielines/C1-relief-short-of-chamfer.json", import.meta.url), "utf8"),
    ) as IllustratorTask;
    const state = draftFromTask(task);
    // At the import's own 0.005 mm the arc's chords cross the chamfer 0.0019 mm off the crease.
    const coarse = planarGraph(
      state.segments.map((seg) => flattenSegment(state, seg)),
      t,
    );
    expect(nodesNear(coarse, [50, 50.02], 0.01)).toHaveLength(2);
    const fine = planarGraph(
      state.segments.map((seg) => graphLine(state, seg, t)),
      t,
    );
    expect(nodesNear(fine, [50, 50.02], 0.01)).toEqual([5]);
  });

  it("parts a chain of near ends so that no node spreads wider than its bound", () => {
    // 40 strokes side by side, each 0.9 t from the next: each end is near the next one, not the row.
    const strokes: Lines = Array.from({ length: 40 }, (_, k) => [
      [0.9 * t * k, 0],
      [0.9 * t * k + 0.3, 1],
    ]);
    const g = planarGraph(strokes, t);
    strokes.forEach((line, i) => {
      const [a, b] = g.lineEnds[i];
      for (const [n, p] of [
        [a, line[0]],
        [b, line[1]],
      ] as const)
        expect(Math.hypot(g.nodes[n][0] - p[0], g.nodes[n][1] - p[1])).toBeLessThanOrEqual(NODE_SPREAD * t);
    });
    expect(new Set(g.lineEnds.map((e) => e[0])).size).toBeGreaterThanOrEqual(40 / 3);
    // Where the chain parts does not depend on the order the strokes were written in.
    const places = (h: PlanarGraph, order: number[]) => order.map((i) => h.nodes[h.lineEnds[i][0]].join(","));
    const order = strokes.map((_, i) => i);
    const back = planarGraph([...strokes].reverse(), t);
    expect(places(back, [...order].reverse())).toEqual(places(g, order));
  });

  // Drawings of the corpus with curves: arcs alone, arcs drawn twice, flattened, on holes and creases.
  const curved = ["C1", "F0", "F1", "D0", "D1", "H1", "H2", "R0", "R1"];
  it.each(curved.flatMap((name) => CORPUS_WRITINGS.map((w) => [name, w.name, w] as const)))(
    "cuts curves finely only near other lines, with the graph of fine chords everywhere: %s %s",
    (name, _how, writing) => {
      const file = readdirSync(new URL("./fixtures/dielines/", import.meta.url)).find(
        (f) => f.startsWith(`${name}-`) && f.endsWith(".json"),
      ) as string;
      const task = JSON.parse(
        readFileSync(new URL(`./fixtures/dielines/${file}`, import.meta.url), "utf8"),
      ) as IllustratorTask;
      const state = draftFromTask(writing.write(task));
      for (const tol of [0.001, 0.006]) {
        const everywhere = planarGraph(
          state.segments.map((seg) => graphLine(state, seg, tol)),
          tol,
        );
        const near = planarGraph(graphLines(state, state.segments, tol), tol);
        expect(near.nodes).toEqual(everywhere.nodes);
        expect(near.lineEnds).toEqual(everywhere.lineEnds);
        expect(near.lineEdges).toEqual(everywhere.lineEdges);
        expect(near.edges.map((e) => [e.a, e.b, e.stretches.map((x) => x.line)])).toEqual(
          everywhere.edges.map((e) => [e.a, e.b, e.stretches.map((x) => x.line)]),
        );
        // Lengths along a coarse piece fall short by no more than the coarse chords of that line do.
        const length = (line: Point[]) => line.reduce((sum, p, k) => (k > 0 ? sum + dist(line[k - 1], p) : 0), 0);
        const short = state.segments.map(
          (seg) => length(graphLine(state, seg, tol)) - length(flattenSegment(state, seg)) + 1e-9,
        );
        near.edges.forEach((e, i) =>
          expect(Math.abs(e.length - everywhere.edges[i].length)).toBeLessThanOrEqual(short[e.stretches[0].line]),
        );
      }
    },
  );
});
