// Where an open end of the outline hangs from a knot of nodes a hair apart (an X corner a rounded
// coordinate missed: a crossing beside a crossing beside a line's end), read from the drawing's
// graph: the tolerances that would make the knot one node.
import type { Point } from "../model/types";
import { requireNode, type DraftState } from "./draft";
import { graphLines } from "./draftEdit";
import { gapWidthText } from "./gapWording";
import { MAX_REPAIR_TOLERANCE } from "./draftFile";
import { planarGraph } from "./noding";

/** The knot an open end hangs from: its first junction and how far apart the nodes a hair from it stand. */
export interface Knot {
  at: Point;
  /** The distances that join the knot's nodes to it, nearest first (each within the largest tolerance). */
  widths: number[];
}

const dist = (p: Point, q: Point) => Math.hypot(p[0] - q[0], p[1] - q[1]);

/**
 * The knot the open end `end` of segment `id` hangs from at tolerance t: walking the graph from the
 * end along its own line to the first node where other lines meet it (or, `atEnd`, the end's own
 * node: a crease ending a hair from a corner), and the nodes standing within the largest tolerance
 * of that node. Null when the end is no end of the line, the line meets nothing, or no node stands
 * a hair from the junction.
 */
export function knotOf(state: DraftState, id: string, end: Point, t: number, atEnd = false): Knot | null {
  const lines = state.segments.filter((s) => s.role !== "ignore");
  const own = lines.findIndex((s) => s.id === id);
  if (own < 0) return null;
  const graph = planarGraph(graphLines(state, lines, t), t);
  const [a, b] = [requireNode(state, lines[own].a).point, requireNode(state, lines[own].b).point];
  const fromEnd = dist(a, end) <= dist(b, end);
  if (Math.min(dist(a, end), dist(b, end)) > t) return null;
  // The line's own edges from the open end on: the first node met that more than its line reaches.
  const edges = fromEnd ? graph.lineEdges[own] : [...graph.lineEdges[own]].reverse();
  let node = graph.lineEnds[own][fromEnd ? 0 : 1];
  let junction = atEnd ? node : -1;
  for (const e of atEnd ? [] : edges) {
    const { a: p, b: q } = graph.edges[e];
    node = p === node ? q : p;
    if (graph.degree[node] > 2) {
      junction = node;
      break;
    }
  }
  if (junction < 0) return null;
  const at = graph.nodes[junction];
  const widths: number[] = [];
  // The graph's nodes within the largest tolerance: a handful at a knot, scanned once per asked end.
  for (const p of graph.nodes) {
    const d = dist(p, at);
    if (d > 0 && d <= MAX_REPAIR_TOLERANCE) widths.push(d);
  }
  if (widths.length === 0) return null;
  widths.sort((x, y) => x - y);
  return { at: [at[0], at[1]], widths };
}

/** The tolerances above `above` that would join one more of the knot's nodes, each with its width, smallest first. */
export function knotTolerances(knot: Knot, above: number): [tolerance: string, width: number][] {
  const steps = new Map<string, number>();
  for (const w of knot.widths) {
    const t = gapWidthText(w);
    if (Number(t) > above && !steps.has(t)) steps.set(t, w);
  }
  return [...steps];
}

/** The ends of segment `id` that nothing else meets in the drawing's graph at tolerance t: where it dangles. */
export function looseEnds(state: DraftState, id: string, t: number): Point[] {
  const lines = state.segments.filter((s) => s.role !== "ignore");
  const own = lines.findIndex((s) => s.id === id);
  if (own < 0) return [];
  const graph = planarGraph(graphLines(state, lines, t), t);
  const [a, b] = graph.lineEnds[own];
  if (graph.lineEdges[own].length === 0) return [];
  return [...new Set([a, b])].filter((n) => graph.degree[n] === 1).map((n) => [graph.nodes[n][0], graph.nodes[n][1]]);
}
