// The geometry test every sheet must pass before a change is accepted.
import { holesApart, RING_CLEARANCE, RingEdges, ringBox, union } from "./clip";
import { pointInRing, ringArea } from "./geometry";
import { boxGridOf, edgeBoxes, someEdgePair } from "./grids";
import type { Point, Polygon, Ring, Sheet } from "./types";
import { MAX_RINGS, MAX_RING_POINTS } from "./limits";
import { shortcutsOn } from "./shortcuts";

const ZERO_AREA = "纸样不能折叠成零面积";
export const OUT_OF_RANGE = "坐标超出范围";
const COINCIDENT = "移动导致顶点重叠";
const SELF_INTERSECTING = "轮廓发生自交，请减少移动距离";

/** The largest coordinate magnitude a sheet may hold (mm). */
export const MAX_COORD = 1e5;
const MIN_EDGE = 1e-7;

export const TOO_MANY_RINGS = "纸样最多保留 511 个孔，请减少孔数";
export const RING_TOO_LONG = "纸样轮廓最多 9999 个点，请简化轮廓或减少孔数";

/**
 * Refuses a sheet that an operation or a replay step has built but a project file could not hold,
 * saying which limit it met: "纸样最多保留 511 个孔，请减少孔数" or "纸样轮廓最多 9999 个点，请简化轮廓或减少孔数".
 * (A file that arrives over a limit gets the reader's own text.)
 */
export function checkSheetLimits(sheet: Pick<Sheet, "polygon">): void {
  if (sheet.polygon.length > MAX_RINGS) throw new Error(TOO_MANY_RINGS);
  if (sheet.polygon.some((r) => r.length > MAX_RING_POINTS)) throw new Error(RING_TOO_LONG);
}

function isRing(value: unknown): value is unknown[] {
  return Array.isArray(value);
}

function isPointShape(p: unknown): p is Point {
  return Array.isArray(p) && p.length >= 2 && typeof p[0] === "number" && typeof p[1] === "number";
}

/** `ring.every(isPointShape)` as a plain loop (a callback per point costs more); empty slots pass, as there. */
function allPoints(ring: unknown[]): boolean {
  const n = ring.length;
  for (let i = 0; i < n; i++) {
    const p = ring[i];
    if (!isPointShape(p) && (p !== undefined || i in ring)) return false;
  }
  return true;
}

/**
 * Returns nothing when the sheet's polygon is usable, else throws one of the user texts:
 * "纸样不能折叠成零面积" (outline below 0.1 mm²), "坐标超出范围" (a coordinate not finite or beyond
 * 1e5 mm), "移动导致顶点重叠" (neighbouring vertices closer than 1e-7 mm), "轮廓发生自交，请减少移动距离"
 * (the union of the rings is not one polygon with the outline's area, or the boolean library fails).
 * The sheet is not changed.
 */
export function validateSheetGeometry(sheet: Pick<Sheet, "polygon">): void {
  const polygon: unknown[] = Array.isArray(sheet.polygon) ? sheet.polygon : [];
  // Malformed rings or points cannot be measured; report them before any arithmetic touches them.
  for (const ring of polygon) {
    if (!isRing(ring) || !allPoints(ring)) throw new Error(OUT_OF_RANGE);
  }
  const rings = polygon as Polygon;
  const outline: Ring = rings.length > 0 ? rings[0] : [];

  const outlineArea = outline.length >= 3 ? Math.abs(ringArea(outline)) : 0;
  if (outlineArea < 0.1) throw new Error(ZERO_AREA);

  for (const ring of rings) {
    for (const p of ring) {
      if (
        !Number.isFinite(p[0]) ||
        !Number.isFinite(p[1]) ||
        Math.abs(p[0]) > MAX_COORD ||
        Math.abs(p[1]) > MAX_COORD
      ) {
        throw new Error(OUT_OF_RANGE);
      }
    }
    for (let i = 0; i < ring.length; i++) {
      const p = ring[i];
      const q = ring[(i + 1) % ring.length];
      const dx = q[0] - p[0];
      const dy = q[1] - p[1];
      // The distance is at least either offset: far apart on one axis needs no square root.
      if (Math.abs(dx) < 2 * MIN_EDGE && Math.abs(dy) < 2 * MIN_EDGE && Math.hypot(dx, dy) < MIN_EDGE)
        throw new Error(COINCIDENT);
    }
  }

  // A single ring whose edges meet nowhere but at their shared ends is its own union.
  if (rings.length === 1 && strictlySimple(outline)) return;
  if (shortcutsOn() && clearHoles(rings)) return;
  let result: Polygon[];
  try {
    result = union(rings, SELF_INTERSECTING);
  } catch {
    throw new Error(SELF_INTERSECTING);
  }
  if (result.length !== 1 || result[0].length === 0) throw new Error(SELF_INTERSECTING);
  if (Math.abs(Math.abs(ringArea(result[0][0])) - outlineArea) > 0.01) throw new Error(SELF_INTERSECTING);
}

/**
 * True when the outline and every hole are simple, each hole lies inside the outline and inside no
 * other hole, and no two rings come near each other: the union is then the outline with its holes.
 * False when unsure, for the library to decide.
 */
function clearHoles(rings: Polygon): boolean {
  if (rings.length < 2 || !strictlySimple(rings[0])) return false;
  const holes = rings.slice(1);
  if (!holes.every(strictlySimple)) return false;
  const gap = RING_CLEARANCE;
  const edges = edgeBoxes(rings[0]);
  const grid = boxGridOf(edges);
  let outline: RingEdges | null = null;
  const boxes = holes.map(ringBox);
  // Apart from the outline, a hole lies wholly on one side of it: its first point tells which.
  for (let h = 0; h < holes.length; h++) {
    const b = boxes[h];
    // Edges are compared only for holes whose box comes near an outline edge's box.
    const near = grid.someNear(
      b.minX - gap,
      b.minY - gap,
      b.maxX + gap,
      b.maxY + gap,
      (k) =>
        edges[4 * k] - gap <= b.maxX &&
        b.minX - gap <= edges[4 * k + 2] &&
        edges[4 * k + 1] - gap <= b.maxY &&
        b.minY - gap <= edges[4 * k + 3],
    );
    if (near && !(outline ??= new RingEdges(rings[0], gap)).apart(holes[h], b)) return false;
    if (!pointInRing(holes[h][0], rings[0])) return false;
  }
  return holesApart(holes, boxes, gap);
}

function orientSign(a: Point, b: Point, c: Point): number {
  const v = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
  return v > 0 ? 1 : v < 0 ? -1 : 0;
}

/** Whether c lies in the box of a-b. */
function within(a: Point, b: Point, c: Point): boolean {
  return (
    Math.min(a[0], b[0]) <= c[0] &&
    c[0] <= Math.max(a[0], b[0]) &&
    Math.min(a[1], b[1]) <= c[1] &&
    c[1] <= Math.max(a[1], b[1])
  );
}

/** Whether segments p-q and r-s share any point (touching and overlapping included). */
export function segmentsMeet(p: Point, q: Point, r: Point, s: Point): boolean {
  const d1 = orientSign(p, q, r);
  const d2 = orientSign(p, q, s);
  const d3 = orientSign(r, s, p);
  const d4 = orientSign(r, s, q);
  if (d1 * d2 < 0 && d3 * d4 < 0) return true;
  return (
    (d1 === 0 && within(p, q, r)) ||
    (d2 === 0 && within(p, q, s)) ||
    (d3 === 0 && within(r, s, p)) ||
    (d4 === 0 && within(r, s, q))
  );
}

/**
 * True when no two edges of the ring share a point, except neighbouring edges at their common
 * vertex, and no neighbouring pair folds back onto itself: the ring bounds one region of its own area.
 */
export function strictlySimple(ring: Ring): boolean {
  const n = ring.length;
  if (n < 3) return false;
  for (let i = 0; i < n; i++) {
    const a = ring[(i + n - 1) % n];
    const b = ring[i];
    const c = ring[(i + 1) % n];
    // Neighbours folding back along one line overlap.
    if (orientSign(a, b, c) === 0 && (c[0] - b[0]) * (a[0] - b[0]) + (c[1] - b[1]) * (a[1] - b[1]) > 0) return false;
  }
  // Edges share a point only where their boxes meet.
  if (n > FEW_EDGES)
    return !someEdgePair(ring, (i, j) => segmentsMeet(ring[i], ring[(i + 1) % n], ring[j], ring[(j + 1) % n]));
  // Every hole a replay cuts comes here: small rings compare every two edges in place, with their
  // boxes in a kept array (`someEdgePair` makes a new one and a closure per ring).
  if (boxes.length < 4 * n) boxes = new Float64Array(8 * n);
  const b = edgeBoxes(ring, boxes);
  for (let i = 0; i < n; i++) {
    for (let j = i + 2; j < n; j++) {
      if (i === 0 && j === n - 1) continue;
      if (
        b[4 * i] <= b[4 * j + 2] &&
        b[4 * j] <= b[4 * i + 2] &&
        b[4 * i + 1] <= b[4 * j + 3] &&
        b[4 * j + 1] <= b[4 * i + 3] &&
        segmentsMeet(ring[i], ring[(i + 1) % n], ring[j], ring[(j + 1) % n])
      )
        return false;
    }
  }
  return true;
}

/** Rings up to this many edges compare every two edges in `strictlySimple`. */
const FEW_EDGES = 128;
let boxes = new Float64Array(4 * 64);
