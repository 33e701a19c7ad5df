// Tiny dieline fixtures for the tests: paths, tasks and drafts.
import type { PathNode, Point } from "../model/types";
import { draftFromTask, type DraftRole, type DraftState } from "./draft";
import type { IdSource } from "./draftEdit";
import type { IllustratorPath, IllustratorTask } from "./task";

export function openLine(id: string, a: Point, b: Point, extra: Partial<IllustratorPath> = {}): IllustratorPath {
  return { id, closed: false, name: "", layer: "", stroke: "none", nodes: [{ point: a }, { point: b }], ...extra };
}

export function closedPath(id: string, points: Point[], extra: Partial<IllustratorPath> = {}): IllustratorPath {
  return {
    id,
    closed: true,
    name: "",
    layer: "",
    stroke: "none",
    nodes: points.map((p): PathNode => ({ point: p })),
    ...extra,
  };
}

export function rectPoints(x: number, y: number, w: number, h: number): Point[] {
  return [
    [x, y],
    [x + w, y],
    [x + w, y + h],
    [x, y + h],
  ];
}

/** Four open lines around a rectangle, ids prefix + 0..3. */
export function rectLines(prefix: string, x: number, y: number, w: number, h: number): IllustratorPath[] {
  const p = rectPoints(x, y, w, h);
  return p.map((a, i) => openLine(`${prefix}${i}`, a, p[(i + 1) % 4]));
}

export function task(paths: IllustratorPath[], extra: Partial<IllustratorTask> = {}): IllustratorTask {
  return { protocol: 1, id: "t1", document: "doc.ai", paths, ...extra };
}

/** A closed 100 × 50 rectangle "r" with a middle line "m" from top to bottom. */
export function rectWithMiddle(): IllustratorTask {
  return task([closedPath("r", rectPoints(0, 0, 100, 50)), openLine("m", [50, 0], [50, 50])]);
}

/** The task's draft with roles given per segment id (others stay unknown). */
export function draftWithRoles(t: IllustratorTask, roles: Record<string, DraftRole>, fallback?: DraftRole): DraftState {
  const state = draftFromTask(t);
  for (const seg of state.segments) {
    const role = roles[seg.id] ?? fallback;
    if (role) {
      seg.role = role;
      seg.assignment = "manual";
      seg.reason = "人工指定";
    }
  }
  return state;
}

/** Ids "id-1", "id-2", … in call order. */
export function seqIds(prefix = "id"): IdSource {
  let n = 0;
  return () => `${prefix}-${++n}`;
}

/**
 * A tray drawn by hand as open lines: a lid flap A (0..80 × 0..30), the base B (0..100 × 30..90),
 * a side flap C (100..130 × 30..90) and a dust flap D above C whose diagonals meet at (115, 10).
 * Creases: c1 between A and B (ending on the left side's middle), c2 between B and C (ending on the
 * bottom line's joint at (100, 90)), c3 between C and D. Four faces, three hinges.
 */
export function trayLines(): Record<string, [Point, Point]> {
  return {
    o1: [
      [0, 0],
      [80, 0],
    ],
    o2: [
      [80, 0],
      [80, 30],
    ],
    o3: [
      [80, 30],
      [100, 30],
    ],
    d1: [
      [100, 30],
      [115, 10],
    ],
    d2: [
      [115, 10],
      [130, 30],
    ],
    o4: [
      [130, 30],
      [130, 90],
    ],
    o5a: [
      [130, 90],
      [100, 90],
    ],
    o5b: [
      [100, 90],
      [0, 90],
    ],
    o6: [
      [0, 90],
      [0, 0],
    ],
    c1: [
      [0, 30],
      [80, 30],
    ],
    c2: [
      [100, 30],
      [100, 90],
    ],
    c3: [
      [100, 30],
      [130, 30],
    ],
  };
}

/**
 * The tray's lines as a task, the creases ("c…") on a layer of their own: "CREASE" and the rest
 * "CUT" when `named`, else "图层 2" and "图层 1".
 */
export function trayTask(lines = trayLines(), named = false, extra: IllustratorPath[] = []): IllustratorTask {
  const paths = Object.entries(lines).map(([id, [a, b]]) => {
    const crease = id.startsWith("c");
    return openLine(id, a, b, { layer: named ? (crease ? "CREASE" : "CUT") : crease ? "图层 2" : "图层 1" });
  });
  return task([...paths, ...extra]);
}

/** n short strokes (0.3-0.6 mm, every direction) in a square patch of side `size` from `from`, seeded: hatching. */
export function hatching(n: number, from: Point, size: number): IllustratorPath[] {
  let seed = 12345;
  const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const out: IllustratorPath[] = [];
  for (let i = 0; i < n; i++) {
    const x = from[0] + rnd() * size;
    const y = from[1] + rnd() * size;
    const a = rnd() * Math.PI;
    const l = 0.3 + 0.3 * rnd();
    out.push(openLine(`h${i}`, [x, y], [x + l * Math.cos(a), y + l * Math.sin(a)]));
  }
  return out;
}
