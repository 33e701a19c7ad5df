// The ways other programs write one drawing: rounded, turned, mirrored, moved, every line drawn
// twice, straight lines in collinear pieces, curves as polylines, paths in another order. Each is a
// new task; what it changes in the drawing itself (rounding, chords) is reported for the checks.
import { seededRandom } from "../model/testFuzz";
import type { PathNode, Point } from "../model/types";
import type { IllustratorPath, IllustratorTask } from "./task";
import { movedBy, written } from "./testCartons";

export interface CorpusWriting {
  name: string;
  write: (task: IllustratorTask) => IllustratorTask;
  /** The grid the coordinates were rounded to (mm), if any. */
  rounded?: number;
  /** Curves were replaced by their chords. */
  flattened?: boolean;
  /** Where a place of the drawing lands in this writing (before any rounding). */
  place?: (p: Point) => Point;
}

/** Where `written` puts a point, before rounding. */
const turnedAndMoved =
  (turn: number, [dx, dy]: Point = [0, 0]) =>
  (p: Point): Point => {
    const a = (turn * Math.PI) / 180;
    return [p[0] * Math.cos(a) - p[1] * Math.sin(a) + dx, p[0] * Math.sin(a) + p[1] * Math.cos(a) + dy];
  };

type Cubic = [Point, Point, Point, Point];

const lerp = (p: Point, q: Point, t: number): Point => [p[0] + (q[0] - p[0]) * t, p[1] + (q[1] - p[1]) * t];

function cubicAt([p0, p1, p2, p3]: Cubic, t: number): Point {
  const u = 1 - t;
  const w = [u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t];
  return [
    w[0] * p0[0] + w[1] * p1[0] + w[2] * p2[0] + w[3] * p3[0],
    w[0] * p0[1] + w[1] * p1[1] + w[2] * p2[1] + w[3] * p3[1],
  ];
}

/** The segments of a path as cubics, as the task format defines them. */
export function pathCubics(path: IllustratorPath): Cubic[] {
  const n = path.nodes;
  const count = path.closed ? n.length : n.length - 1;
  return Array.from({ length: count }, (_, k) => {
    const a = n[k];
    const b = n[(k + 1) % n.length];
    return [a.point, a.out ?? a.point, b.in ?? b.point, b.point];
  });
}

/** Both handles lie on the chord: a straight line. */
export function isStraight([p0, p1, p2, p3]: Cubic): boolean {
  const d: Point = [p3[0] - p0[0], p3[1] - p0[1]];
  const len = Math.hypot(d[0], d[1]);
  if (len < 1e-9) return false;
  return [p1, p2].every((h) => {
    const v: Point = [h[0] - p0[0], h[1] - p0[1]];
    const along = (v[0] * d[0] + v[1] * d[1]) / (len * len);
    return Math.abs(v[0] * d[1] - v[1] * d[0]) / len < 1e-9 && along > -1e-9 && along < 1 + 1e-9;
  });
}

/**
 * Each cubic's segment rewritten by `pieces` (the points after its start), keeping the others as
 * they were. Open paths come apart at every new anchor when `apart`, each piece its own path.
 */
function rewrite(task: IllustratorTask, pieces: (c: Cubic) => Point[] | null, apart: boolean): IllustratorTask {
  const paths: IllustratorPath[] = [];
  for (const path of task.paths) {
    const cubics = pathCubics(path);
    const nodes: PathNode[] = [{ ...path.nodes[0] }];
    const breaks: number[] = [];
    cubics.forEach((c, k) => {
      const next = path.nodes[(k + 1) % path.nodes.length];
      const points = pieces(c);
      if (!points) {
        nodes.push({ ...next });
        return;
      }
      delete nodes[nodes.length - 1].out;
      for (const p of points.slice(0, -1)) {
        nodes.push({ point: p });
        breaks.push(nodes.length - 1);
      }
      const { in: _in, ...end } = next;
      nodes.push(end);
    });
    if (path.closed) {
      // The last anchor pushed is anchor 0 again: its handles go back onto the first.
      const last = nodes.pop() as PathNode;
      nodes[0] = { ...nodes[0], ...(last.in ? { in: last.in } : {}) };
      if (!("in" in last)) delete nodes[0].in;
      paths.push({ ...path, nodes });
    } else if (apart && breaks.length > 0) {
      const cuts = [0, ...breaks, nodes.length - 1];
      for (let i = 0; i + 1 < cuts.length; i++)
        paths.push({ ...path, id: `${path.id}~${i}`, nodes: nodes.slice(cuts[i], cuts[i + 1] + 1) });
    } else paths.push({ ...path, nodes });
  }
  return { ...task, paths };
}

/** Every straight line in three collinear pieces (30 % and 70 %), drawn end to end. */
export const splitStraight = (task: IllustratorTask) =>
  rewrite(task, (c) => (isStraight(c) ? [lerp(c[0], c[3], 0.3), lerp(c[0], c[3], 0.7), c[3]] : null), true);

/** Every curve as `n` straight chords, as exporters write arcs. */
export const flattenCurves = (task: IllustratorTask, n = 16) =>
  rewrite(task, (c) => (isStraight(c) ? null : Array.from({ length: n }, (_, i) => cubicAt(c, (i + 1) / n))), false);

/** The area between each curve and its `n` chords, summed: what flattening changes of an area at most. */
export function chordArea(task: IllustratorTask, n = 16): number {
  let total = 0;
  for (const path of task.paths)
    for (const c of pathCubics(path)) {
      if (isStraight(c)) continue;
      for (let i = 0; i < n; i++) {
        // The curve from chord end to chord end, closed by the chord: its shoelace.
        const fine = Array.from({ length: 33 }, (_, j) => cubicAt(c, (i + j / 32) / n));
        let s = 0;
        for (let j = 0; j < fine.length; j++) {
          const p = fine[j];
          const q = fine[(j + 1) % fine.length];
          s += p[0] * q[1] - q[0] * p[1];
        }
        total += Math.abs(s) / 2;
      }
    }
  return total;
}

/** The drawn length of every line, chords of 64 pieces for a curve. */
export function drawnLength(task: IllustratorTask): number {
  let total = 0;
  for (const path of task.paths)
    for (const c of pathCubics(path))
      for (let i = 0; i < 64; i++) {
        const p = cubicAt(c, i / 64);
        const q = cubicAt(c, (i + 1) / 64);
        total += Math.hypot(q[0] - p[0], q[1] - p[1]);
      }
  return total;
}

const reversed = (path: IllustratorPath): IllustratorPath => {
  const nodes = path.nodes.map(({ in: i, out: o, ...rest }): PathNode => ({
    ...rest,
    ...(o ? { in: o } : {}),
    ...(i ? { out: i } : {}),
  }));
  nodes.reverse();
  // A closed path keeps its first anchor first.
  if (path.closed) nodes.unshift(nodes.pop() as PathNode);
  return { ...path, nodes };
};

/** Every path drawn again after the drawing, the same way or backwards. */
export const drawnTwice = (task: IllustratorTask, backwards: boolean): IllustratorTask => ({
  ...task,
  paths: [
    ...task.paths,
    ...task.paths.map((p) => ({ ...(backwards ? reversed(p) : structuredClone(p)), id: `${p.id}~again` })),
  ],
});

/** The paths in a seeded order. */
export function shuffled(task: IllustratorTask, seed = 7): IllustratorTask {
  const random = seededRandom(seed);
  const paths = [...task.paths];
  for (let i = paths.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [paths[i], paths[j]] = [paths[j], paths[i]];
  }
  return { ...task, paths };
}

const flip = (p: Point): Point => [-p[0], p[1]];

const mirrored = (task: IllustratorTask) => movedBy(task, flip);

/** The writings every drawing of the corpus must come through. */
export const CORPUS_WRITINGS: CorpusWriting[] = [
  { name: "exact", write: (t) => t },
  { name: "rounded 0.001", write: (t) => written(t, { digits: 3 }), rounded: 0.001 },
  { name: "rounded 0.01", write: (t) => written(t, { digits: 2 }), rounded: 0.01 },
  ...[17, 233.7].flatMap((turn) =>
    [3, 2].map((digits): CorpusWriting => ({
      name: `turned ${turn}° rounded ${10 ** -digits}`,
      write: (t) => written(t, { turn, digits }),
      rounded: 10 ** -digits,
      place: turnedAndMoved(turn),
    })),
  ),
  { name: "mirrored", write: mirrored, place: flip },
  {
    name: "moved 10000",
    write: (t) => written(t, { shift: [10000, 10000] }),
    place: turnedAndMoved(0, [10000, 10000]),
  },
  { name: "drawn twice", write: (t) => drawnTwice(t, false) },
  { name: "drawn twice backwards", write: (t) => drawnTwice(t, true) },
  { name: "split 30/70", write: splitStraight },
  { name: "flattened 16", write: (t) => flattenCurves(t), flattened: true },
  { name: "shuffled", write: (t) => shuffled(t) },
];
