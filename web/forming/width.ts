// How wide a flat region is: whether it outlasts shrinking by half a width, and whether a region
// bounded by outlines and lines holds a disk that wide, by distances to what bounds it and, for a
// few pieces, by the polygon library.
import { booleanFailed, difference, onFineGrid, union } from "../model/clip";
import { pointInPolygon, pointSegmentDistance } from "../model/geometry";
import type { Point, Polygon } from "../model/types";
import { materialArea, multiArea, narrowestWidth } from "./posedParts";

export const NOT_CLOSED = "尚未证明目标盒型所需的外表面完整围合";

/** Sides of the polygons that stand in for the disks at a region's corners. */
export const DISK_SIDES = 32;

/** Pieces covering everything within r of a region's outline: a rectangle per edge, a disk (a polygon drawn just around it) per corner. */
export function band(region: Polygon, r: number, sides = DISK_SIDES): Polygon[] {
  const out: Polygon[] = [];
  const R = r / Math.cos(Math.PI / sides);
  for (const ring of region) {
    for (let i = 0; i < ring.length; i++) {
      const p = ring[i];
      const q = ring[(i + 1) % ring.length];
      const l = Math.hypot(q[0] - p[0], q[1] - p[1]);
      if (l > 0) {
        const nx = (-(q[1] - p[1]) / l) * r;
        const ny = ((q[0] - p[0]) / l) * r;
        out.push([
          [
            [p[0] + nx, p[1] + ny],
            [q[0] + nx, q[1] + ny],
            [q[0] - nx, q[1] - ny],
            [p[0] - nx, p[1] - ny],
          ],
        ]);
      }
      out.push([
        Array.from({ length: sides }, (_, k): Point => {
          const a = (2 * Math.PI * k) / sides;
          return [p[0] + R * Math.cos(a), p[1] + R * Math.sin(a)];
        }),
      ]);
    }
  }
  return out;
}

/**
 * Nothing of the region is left when it is shrunk by r: every point lies within r of its outline,
 * so no disk wider than 2r fits in it. The band within r of the outline is the union of a
 * rectangle along each edge and a disk (a polygon drawn just around it) at each corner.
 */
export function shrinksAway(region: Polygon, r: number): boolean {
  const area = materialArea(region);
  let perimeter = 0;
  for (const ring of region)
    for (let i = 0; i < ring.length; i++) {
      const q = ring[(i + 1) % ring.length];
      perimeter += Math.hypot(q[0] - ring[i][0], q[1] - ring[i][1]);
    }
  // The band within r inside an outline holds at most r per unit of its length.
  if (area > perimeter * r) return false;
  // A disk of radius r holds π r² of area.
  if (area < Math.PI * r * r) return true;
  // A region no wider than 2r across some direction lies within r of its outline: the line across
  // it through any of its points leaves it within r on one side.
  if (narrowestWidth(region[0]) <= 2 * r) return true;
  const rest = difference([region], union(band(region, r), NOT_CLOSED), NOT_CLOSED);
  return multiArea(rest) <= 1e-6 * r * r;
}

/** Rounding allowed on a width, mm: a band tol wide at 45° to a face reads as no wider than tol. */
export const WIDTH_SLACK = 1e-6;

/**
 * No part of the flat face is wider than w (its convex hull is no wider across some direction), so
 * nothing seen on its own plane lies flat over a region wider than w: the face lying on another
 * seen along its own normal is ruled out at any pose. Rounding of the posed face is within the
 * width test's slack.
 */
export function noWiderThan(face: Polygon, w: number): boolean {
  return face.length > 0 && narrowestWidth(face[0]) <= w;
}

/** The region is wider than w: something of it is left when it is shrunk by w / 2. */
export function widerThan(region: Polygon, w: number): boolean {
  return !shrinksAway(region, w / 2 + WIDTH_SLACK);
}

/** A segment of an outline. */
export type Edge = readonly [Point, Point];

/** A polygon's edges. */
export function edgeList(face: Polygon): Edge[] {
  const edges: Edge[] = [];
  for (const ring of face) for (let i = 0; i < ring.length; i++) edges.push([ring[i], ring[(i + 1) % ring.length]]);
  return edges;
}

/** Distance from p to the nearest of the edges. */
export function edgeDistance(p: Point, edges: readonly Edge[]): number {
  let best = Infinity;
  for (const [a, b] of edges) best = Math.min(best, pointSegmentDistance(p, a, b));
  return best;
}

/** Distance from p to the polygon's outline, positive inside (holes are outside), negative outside. */
export function signedDistance(p: Point, face: Polygon, edges: readonly Edge[]): number {
  const d = edgeDistance(p, edges);
  return pointInPolygon(p, face) ? d : -d;
}

/**
 * A flat region known by what bounds it: the points lying inside every outline (grown by its
 * margin) and on the inner side of every line, as far as its convex pieces, which cover it, reach.
 * Its depth at a point, the least of the signed distances to what bounds it, changes by at most the
 * distance moved; where the margins are zero it is the distance to the region's own outline.
 */
export interface BoundedRegion {
  /** Outlines with the margin by which each is grown (holes count as outside). */
  outlines: { face: Polygon; margin: number }[];
  /** Half-planes a·x + b·y + c >= 0, (a, b) of unit length. */
  lines: [number, number, number][];
  /** Convex pieces whose union holds the region. */
  pieces: Point[][];
  /** Their total area. */
  area: number;
}

/** The box around flat points: min x, min y, max x, max y. */
export type Box2 = [number, number, number, number];

export function boxOf(points: Iterable<Point>): Box2 {
  const b: Box2 = [Infinity, Infinity, -Infinity, -Infinity];
  for (const [x, y] of points) {
    if (x < b[0]) b[0] = x;
    if (y < b[1]) b[1] = y;
    if (x > b[2]) b[2] = x;
    if (y > b[3]) b[3] = y;
  }
  return b;
}

/** A disk of radius r fits in none of the groups of touching pieces: each group's hull is narrower than 2r. */
export function piecesNarrow(pieces: readonly Point[][], r: number): boolean {
  const n = pieces.length;
  const boxes = pieces.map(boxOf);
  // Pieces whose boxes come within a hair of each other are one group: a disk in the union of the
  // pieces lies in one group, and so in its hull.
  const gap = 1e-6 * r;
  const parent = Array.from({ length: n }, (_, i) => i);
  const find = (i: number): number => (parent[i] === i ? i : (parent[i] = find(parent[i])));
  const order = Array.from({ length: n }, (_, i) => i).sort((a, b) => boxes[a][0] - boxes[b][0]);
  for (let k = 0; k < n; k++) {
    const a = boxes[order[k]];
    for (let m = k + 1; m < n && boxes[order[m]][0] <= a[2] + gap; m++) {
      const b = boxes[order[m]];
      if (b[1] <= a[3] + gap && a[1] <= b[3] + gap) parent[find(order[m])] = find(order[k]);
    }
  }
  const groups = new Map<number, Point[]>();
  for (let i = 0; i < n; i++) {
    const root = find(i);
    const corners = groups.get(root) ?? [];
    for (const p of pieces[i]) corners.push(p);
    groups.set(root, corners);
  }
  for (const corners of groups.values()) if (narrowestWidth(corners) > 2 * r * (1 - 1e-9) - gap) return false;
  return true;
}

/** The distance from p to a convex polygon (0 inside it). */
function convexDistance(p: Point, poly: readonly Point[]): number {
  let inside = true;
  let best = Infinity;
  for (let i = 0; i < poly.length; i++) {
    const a = poly[i];
    const b = poly[(i + 1) % poly.length];
    if ((b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]) < 0) inside = false;
    best = Math.min(best, pointSegmentDistance(p, a, b));
  }
  // Either winding: inside means on the same side of every edge.
  if (inside) return 0;
  let reversed = true;
  for (let i = 0; i < poly.length && reversed; i++) {
    const a = poly[i];
    const b = poly[(i + 1) % poly.length];
    if ((b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]) > 0) reversed = false;
  }
  return reversed ? 0 : best;
}

/**
 * The region holds a disk of radius `r`: shortcuts from its area and its groups of pieces, then a
 * search cell by cell over each piece in turn, for a point of it that lies that deep in the region
 * (a point's depth changes by at most a cell's half diagonal across it, so cells that cannot hold
 * one, or lie off the piece, are dropped), deepest bound first. Only the edges near a piece are
 * read for it: one farther away cannot bring a point of it within r of the outline. Null when the
 * searches run past `budget` depth evaluations in all. The cost grows with the outlines and the
 * pieces, never with a boolean operation over them.
 */
export function holdsDisk(region: BoundedRegion, r: number, budget: number): boolean | null {
  const { outlines, lines, pieces, area } = region;
  if (pieces.length === 0 || area < Math.PI * r * r) return false;
  if (outlines.every((o) => o.margin === 0)) {
    // The band within r inside an outline holds at most r per unit of its length, and the region's
    // outline lies on its outlines and lines (each no longer inside it than its pieces' box).
    const box = boxOf(pieces.flat());
    let perimeter = lines.length * Math.hypot(box[2] - box[0], box[3] - box[1]);
    for (const { face } of outlines)
      for (const [a, b] of edgeList(face)) perimeter += Math.hypot(b[0] - a[0], b[1] - a[1]);
    if (area > perimeter * r) return true;
  }
  if (piecesNarrow(pieces, r)) return false;
  const edges = outlines.map((o) => edgeList(o.face).map((e) => ({ e, box: boxOf(e) })));
  let left = budget;
  for (const piece of pieces) {
    const box = boxOf(piece);
    // Edges within reach of the piece's box: past `reach` an edge leaves every point of the box
    // deeper than r, which the cap below keeps.
    const reach = r + Math.max(0, ...outlines.map((o) => o.margin)) + Math.hypot(box[2] - box[0], box[3] - box[1]);
    const near = edges.map((list) =>
      list
        .filter(
          ({ box: b }) =>
            b[0] <= box[2] + reach && b[2] >= box[0] - reach && b[1] <= box[3] + reach && b[3] >= box[1] - reach,
        )
        .map(({ e }) => e),
    );
    // Every point of the piece lies within r of the outlines and lines near it: the least of two
    // distances is at most their mean, which, like each distance, is greatest at a corner.
    const at = [
      ...lines.map(([a, b, c]) => piece.map(([x, y]) => a * x + b * y + c)),
      ...near.flatMap((list, k) =>
        list.map(([a, b]) => piece.map((p) => pointSegmentDistance(p, a, b) + outlines[k].margin)),
      ),
    ];
    let shallow = false;
    for (let i = 0; i < at.length && !shallow; i++)
      for (let j = i; j < at.length && !shallow; j++) shallow = at[i].every((v, m) => (v + at[j][m]) / 2 < r);
    if (shallow) continue;
    const depth = (x: number, y: number): number => {
      const p: Point = [x, y];
      let d = Infinity;
      for (const [a, b, c] of lines) d = Math.min(d, a * x + b * y + c);
      // Unsigned first: enough to drop a cell; a point that seems deep is told inside or out.
      const own = outlines.map((o, k) => Math.min(reach, edgeDistance(p, near[k])) + o.margin);
      for (const v of own) d = Math.min(d, v);
      if (d <= r) return d;
      for (let k = 0; k < outlines.length; k++)
        if (!pointInPolygon(p, outlines[k].face)) d = Math.min(d, 2 * outlines[k].margin - own[k]);
      return d;
    };
    let used = 0;
    const found = searchDeeper(
      box,
      r,
      left,
      (x, y) => {
        used++;
        return depth(x, y);
      },
      (x, y, h) => convexDistance([x, y], piece) > h,
    );
    if (found !== false) return found;
    left -= used;
  }
  return false;
}

/** Depth evaluations the width search of one overlap may take. */
const WIDTH_CELLS = 32768;

/** Overlaps of at most this many pieces may still be judged by the polygon library. */
const LIBRARY_PIECES = 64;

/**
 * The region, whose pieces are exactly it (no margins), is wider than w: a disk of radius w / 2 (and
 * the width rule's slack) fits in it. A search that runs past its budget asks the polygon library
 * only for a few pieces; past that, or when the library refuses them, the answer is null: unknown,
 * never taken for either answer.
 */
export function regionWiderThan(region: BoundedRegion, w: number, budget = WIDTH_CELLS): boolean | null {
  const found = holdsDisk(region, w / 2 + WIDTH_SLACK, budget);
  if (found !== null || region.pieces.length > LIBRARY_PIECES) return found;
  const wide = (ps: Polygon[]) => union(ps, NOT_CLOSED).some((part) => widerThan(part, w));
  const pieces = region.pieces.map((piece): Polygon => [piece]);
  for (const grid of [(m: Polygon[]) => m, onFineGrid]) {
    try {
      return wide(grid(pieces));
    } catch (err) {
      // Pieces cut from neighbouring triangles meet at points a few ulps apart, which the library
      // may refuse; on a 1e-9 mm grid they meet exactly.
      if (!booleanFailed(err)) throw err;
    }
  }
  return null;
}

/**
 * Whether a point of a flat region lies deeper than `level`, searched cell by cell over the box
 * [x0, y0, x1, y1], the largest bound first: `depth` (changing by at most the distance moved)
 * bounds from above how deep a point lies and is negative outside the region; `away`, when given,
 * says that no point within h of (x, y) belongs to the region. True when a point is found deeper
 * than `level`, false when no cell can hold one, null when the search runs past `budget` depth
 * evaluations.
 */
export function searchDeeper(
  box: Box2,
  level: number,
  budget: number,
  depth: (x: number, y: number) => number,
  away?: (x: number, y: number, h: number) => boolean,
): boolean | null {
  const [x0, y0, x1, y1] = box;
  // Cells as [bound, depth at the centre, x, y, half side], the largest bound first.
  const heap: number[][] = [];
  let evaluations = 0;
  const push = (x: number, y: number, half: number): void => {
    evaluations++;
    const h = half * Math.SQRT2;
    if (away?.(x, y, h)) return;
    const d = depth(x, y);
    if (d + h <= level) return;
    heap.push([d + h, d, x, y, half]);
    for (let i = heap.length - 1; i > 0;) {
      const up = (i - 1) >> 1;
      if (heap[up][0] >= heap[i][0]) break;
      [heap[up], heap[i]] = [heap[i], heap[up]];
      i = up;
    }
  };
  const pop = (): number[] => {
    const top = heap[0];
    const last = heap.pop()!;
    if (heap.length > 0) {
      heap[0] = last;
      for (let i = 0; ;) {
        const a = 2 * i + 1;
        const b = a + 1;
        let m = i;
        if (a < heap.length && heap[a][0] > heap[m][0]) m = a;
        if (b < heap.length && heap[b][0] > heap[m][0]) m = b;
        if (m === i) break;
        [heap[m], heap[i]] = [heap[i], heap[m]];
        i = m;
      }
    }
    return top;
  };
  push((x0 + x1) / 2, (y0 + y1) / 2, Math.max(x1 - x0, y1 - y0) / 2);
  while (heap.length > 0) {
    const [, d, x, y, half] = pop();
    if (d > level) return true;
    if (evaluations > budget) return null;
    const h = half / 2;
    push(x - h, y - h, h);
    push(x + h, y - h, h);
    push(x - h, y + h, h);
    push(x + h, y + h, h);
  }
  return false;
}
