// How wide a flat region is: whether it outlasts shrinking by half a width, and whether the overlap
// of two outlines holds a disk that wide, by the polygon library for small jobs and by distances.
import { difference, onFineGrid, union } from "../model/clip";
import { pointInPolygon } from "../model/geometry";
import type { Point, Polygon } from "../model/types";
import { materialArea, multiArea, narrowestWidth } from "./posedParts";

export const CLOSURE_FAILED = "尚未证明目标盒型所需的外表面完整围合";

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
  const rest = difference([region], union(band(region, r), CLOSURE_FAILED), CLOSURE_FAILED);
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

/** Depth evaluations the width search of one overlap may take. */
const WIDTH_CELLS = 4096;

/** Overlaps of at most this many pieces may still be judged by the polygon library. */
const LIBRARY_PIECES = 64;

/**
 * The overlap of two flat outlines A and B (holes count as outside), given as its convex pieces of
 * total area `area`, is wider than w: a disk of radius w / 2 (and the width rule's slack) fits in
 * it, some point of both lying that far from every edge of either. The cost grows with the two
 * outlines and the pieces, never with a boolean operation over them: shortcuts from the area and
 * the hull, then a search cell by cell (a point's depth changes by at most a cell's half diagonal
 * across it, so cells that cannot hold a deep point are dropped), deepest bound first. A search
 * that runs past its budget asks the polygon library only for a few pieces, else it answers wide:
 * lying flat, never certified.
 */
export function overlapWiderThan(A: Polygon, B: Polygon, pieces: readonly Polygon[], area: number, w: number): boolean {
  const r = w / 2 + WIDTH_SLACK;
  if (area < Math.PI * r * r) return false;
  const edgesA = edgeList(A);
  const edgesB = edgeList(B);
  let perimeter = 0;
  for (const edges of [edgesA, edgesB])
    for (let k = 0; k < edges.length; k += 4)
      perimeter += Math.hypot(edges[k + 2] - edges[k], edges[k + 3] - edges[k + 1]);
  // The band within r inside an outline holds at most r per unit of its length, and the overlap's
  // outline lies on the two faces' outlines.
  if (area > perimeter * r) return true;
  const corners = pieces.flatMap((piece) => piece[0]);
  if (narrowestWidth(corners) <= 2 * r) return false;
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const [x, y] of corners) {
    x0 = Math.min(x0, x);
    y0 = Math.min(y0, y);
    x1 = Math.max(x1, x);
    y1 = Math.max(y1, y);
  }
  // Inside both, the distance to the nearer edge; outside, at most minus the distance to the overlap.
  const found = searchDeeper([x0, y0, x1, y1], r, WIDTH_CELLS, (x, y) =>
    Math.min(signedDistance(x, y, A, edgesA), signedDistance(x, y, B, edgesB)),
  );
  if (found !== null) return found;
  if (pieces.length > LIBRARY_PIECES) return true;
  const wide = (ps: Polygon[]) => union(ps, CLOSURE_FAILED).some((region) => widerThan(region, w));
  try {
    return wide([...pieces]);
  } catch {
    // Pieces cut from neighbouring triangles meet at points a few ulps apart, which the library
    // may refuse; on a 1e-9 mm grid they meet exactly.
    try {
      return wide(onFineGrid([...pieces]));
    } catch {
      // An overlap the boolean operations cannot take counts as lying flat.
      return true;
    }
  }
}

/** A polygon's edges, four numbers each (x and y of both ends). */
export function edgeList(face: Polygon): number[] {
  const edges: number[] = [];
  for (const ring of face)
    for (let i = 0; i < ring.length; i++) {
      const q = ring[(i + 1) % ring.length];
      edges.push(ring[i][0], ring[i][1], q[0], q[1]);
    }
  return edges;
}

/** Distance from (x, y) to the nearest of the edges. */
export function edgeDistance(x: number, y: number, edges: readonly number[]): number {
  let best = Infinity;
  for (let k = 0; k < edges.length; k += 4)
    best = Math.min(best, segmentPointDistance(x, y, edges[k], edges[k + 1], edges[k + 2], edges[k + 3]));
  return best;
}

/** Distance from (x, y) to the polygon's outline, positive inside (holes are outside), negative outside. */
export function signedDistance(x: number, y: number, face: Polygon, edges: readonly number[]): number {
  const d = edgeDistance(x, y, edges);
  return pointInPolygon([x, y], face) ? d : -d;
}

/**
 * Whether a point of a flat region lies deeper than `level`, searched cell by cell over the box
 * [x0, y0, x1, y1], the largest bound first: `depth` (changing by at most the distance moved)
 * bounds from above how deep a point lies and is negative outside the region; `away`, when given,
 * says that no point within h of (x, y) belongs to the region. True when a point of the region
 * (`member`, or a depth of zero or more) is found deeper than `level`, false when no cell can hold
 * one, null when the search runs past `budget` depth evaluations.
 */
export function searchDeeper(
  box: [number, number, number, number],
  level: number,
  budget: number,
  depth: (x: number, y: number) => number,
  away?: (x: number, y: number, h: number) => boolean,
  member?: (x: number, y: number) => boolean,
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
    if (d > level && (member ? member(x, y) : true)) return true;
    if (evaluations > budget) return null;
    const h = half / 2;
    push(x - h, y - h, h);
    push(x + h, y - h, h);
    push(x - h, y + h, h);
    push(x + h, y + h, h);
  }
  return false;
}

function segmentPointDistance(x: number, y: number, ax: number, ay: number, bx: number, by: number): number {
  const dx = bx - ax;
  const dy = by - ay;
  const l2 = dx * dx + dy * dy;
  const t = l2 > 0 ? Math.max(0, Math.min(1, ((x - ax) * dx + (y - ay) * dy) / l2)) : 0;
  return Math.hypot(x - (ax + t * dx), y - (ay + t * dy));
}
