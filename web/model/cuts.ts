// Cutting a sheet along a straight line or a polyline, and splitting it into several sheets.
import type { Point, Polygon, Ring, Sheet } from "./types";
import {
  RING_CLEARANCE,
  cleanClipResult,
  intersection,
  loneRingForm,
  plainRing,
  valuesApart,
  withoutStraightPoints,
  type MultiPolygon,
} from "./clip";
import { clipCreaseToPolygon } from "./creases";
import { centroid, nearestOnRing, pointInPolygon, polygonBounds, ringArea } from "./geometry";
import { deepClone } from "./json";
import { newId } from "./ids";
import { shortcutsOn } from "./shortcuts";

/** Messages of the cut operations, for callers that map or test them. */
export const POINTS_TOO_CLOSE = "两点间距太小";
export const TOO_FEW_CUT_POINTS = "至少需要两个切割点";
export const CUT_MISSES_SHEET = "切线必须穿过纸张";
export const CUT_ENDS_NOT_ON_EDGES = "折线切割的首尾须落在不同的外边缘上（2 mm 吸附）";
export const CUT_MIDDLE_OUTSIDE = "中间切割点须位于纸张内";
export const CUT_NO_VALID_PARTS = "切割路径交叉或未形成有效分件";

/**
 * A quadrilateral covering side `side` (+1: where `orient` is positive) of the line a→b, reaching
 * 10 times the polygon's size (and its distance from a, and 1) beyond it along and across the line.
 */
export function halfPlaneQuad(a: Point, b: Point, side: 1 | -1, polygon: Polygon): Ring {
  const len = Math.hypot(b[0] - a[0], b[1] - a[1]);
  return quadOf(a, quadReach(a, polygon), (b[0] - a[0]) / len, (b[1] - a[1]) / len, side);
}

/** `halfPlaneQuad` of both sides ([+1, -1]), the polygon's bounds taken once. */
export function halfPlaneQuads(a: Point, b: Point, polygon: Polygon): [Ring, Ring] {
  const h = quadReach(a, polygon);
  const len = Math.hypot(b[0] - a[0], b[1] - a[1]);
  const ux = (b[0] - a[0]) / len;
  const uy = (b[1] - a[1]) / len;
  return [quadOf(a, h, ux, uy, 1), quadOf(a, h, ux, uy, -1)];
}

function quadReach(a: Point, polygon: Polygon): number {
  const B = polygonBounds(polygon);
  return (
    10 * Math.max(B.w, B.h, Math.hypot(a[0] - B.x, a[1] - B.y), Math.hypot(a[0] - (B.x + B.w), a[1] - (B.y + B.h)), 1)
  );
}

function quadOf(a: Point, h: number, ux: number, uy: number, side: 1 | -1): Ring {
  const nx = -uy * side;
  const ny = ux * side;
  return [
    [a[0] - h * ux, a[1] - h * uy],
    [a[0] + h * ux, a[1] + h * uy],
    [a[0] + h * ux + 2 * h * nx, a[1] + h * uy + 2 * h * ny],
    [a[0] - h * ux + 2 * h * nx, a[1] - h * uy + 2 * h * ny],
  ];
}

/**
 * [parts on the positive side, parts on the negative side] of the line through a and b; a line
 * that misses the polygon leaves one side empty. Throws "两点间距太小" below 0.01 mm, and
 * `message` when the polygon library fails.
 */
export function straightCut(
  polygon: Polygon,
  a: Point,
  b: Point,
  message = CUT_MISSES_SHEET,
): [MultiPolygon, MultiPolygon] {
  if (!(Math.hypot(b[0] - a[0], b[1] - a[1]) >= 0.01)) throw new Error(POINTS_TOO_CLOSE);
  const quick = shortcutsOn() ? axisSplit(polygon, a, b) : null;
  if (quick) return quick;
  return [
    cleanClipResult(intersection(polygon, [halfPlaneQuad(a, b, 1, polygon)], message)),
    cleanClipResult(intersection(polygon, [halfPlaneQuad(a, b, -1, polygon)], message)),
  ];
}

// ---------------------------------------------------------------------------
// A ring without holes split by a line along an axis, without the library, where its two booleans
// can be shown to give: the line crosses the ring twice, at vertices on it or inside edges, and
// every other vertex lies far from it; each crossing inside an edge is computed as the library
// computes it (from the crossed edge's left end, the line's value exact);
// no value either boolean rounds lies near another; and each side's ring is in the normal form a
// lone ring takes. Null otherwise: the booleans decide.

/** The crossing of the edge p-q with the line where coordinate `axis` equals c, as the library computes it. */
function crossingOf(p: Point, q: Point, axis: 0 | 1, c: number): Point {
  const [l, r] = p[0] < q[0] || (p[0] === q[0] && p[1] < q[1]) ? [p, q] : [q, p];
  const vx = r[0] - l[0];
  const vy = r[1] - l[1];
  return axis === 0 ? [c, l[1] + (vy / vx) * (c - l[0])] : [l[0] + (vx / vy) * (c - l[1]), c];
}

/**
 * `straightCut` of a polygon without holes along a line that runs along an axis, without the
 * library, where that can be shown; null otherwise. `quads`: its `halfPlaneQuads`, when made.
 */
export function axisSplit(
  polygon: Polygon,
  a: Point,
  b: Point,
  quads?: readonly [Ring, Ring],
): [MultiPolygon, MultiPolygon] | null {
  if (polygon.length !== 1 || !plainRing(polygon[0])) return null;
  const ring = polygon[0];
  const n = ring.length;
  const axis: 0 | 1 | -1 = a[0] === b[0] ? 0 : a[1] === b[1] ? 1 : -1;
  if (axis === -1) return null;
  const c = a[axis];
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  // The side the half-plane of sign +1 holds: where (b - a) x (p - a) is positive.
  const sign = axis === 0 ? -Math.sign(dy) : Math.sign(dx);
  const sides = new Int8Array(n);
  for (let i = 0; i < n; i++) {
    const d = ring[i][axis] - c;
    // A vertex on the line is where the ring crosses it (checked below); one merely near it is not shown.
    if (d === 0) continue;
    if (!(Math.abs(d) > RING_CLEARANCE)) return null;
    sides[i] = d > 0 ? sign : -sign;
  }
  // Per edge the crossing computed on it; a vertex on the line crosses it as it is.
  const after: (Point | undefined)[] = new Array(n);
  const crossings: Point[] = [];
  let through = 0;
  for (let i = 0; i < n; i++) {
    const j = i + 1 < n ? i + 1 : 0;
    if (sides[i] === 0) {
      const h = i > 0 ? i - 1 : n - 1;
      if (sides[h] === 0 || sides[h] !== -sides[j]) return null;
      through++;
    } else if (sides[j] !== 0 && sides[i] !== sides[j]) {
      after[i] = crossingOf(ring[i], ring[j], axis, c);
      crossings.push(after[i]!);
    }
  }
  if (crossings.length + through !== 2) return null;
  const parts: Ring[] = [];
  const [posQuad, negQuad] = quads ?? halfPlaneQuads(a, b, polygon);
  for (const side of [1, -1]) {
    const part: Ring = [];
    for (let i = 0; i < n; i++) {
      if (sides[i] === side || sides[i] === 0) part.push([ring[i][0], ring[i][1]]);
      const x = after[i];
      if (x) part.push([x[0], x[1]]);
    }
    if (!valuesApart([ring, side === 1 ? posQuad : negQuad, crossings])) return null;
    const form = loneRingForm(withoutStraightPoints(part), false);
    if (!form) return null;
    const out = form.ring;
    const first = out[0];
    const last = out[out.length - 1];
    // The cleaning after the boolean drops a last point this near the first.
    if (!(Math.hypot(first[0] - last[0], first[1] - last[1]) > 1e-6)) return null;
    parts.push(out);
  }
  return [[[parts[0]]], [[parts[1]]]];
}

function netArea(polygon: Polygon): number {
  let s = Math.abs(ringArea(polygon[0] ?? []));
  for (let r = 1; r < polygon.length; r++) s -= Math.abs(ringArea(polygon[r]));
  return s;
}

/**
 * The parts of a sheet cut along two or more points. Two points cut along their whole line;
 * more points form a path whose ends snap (2 mm) to two different outline edges and whose middle
 * points lie in the material. The parts must cover the sheet's net area within 0.01 mm².
 */
export function polylineCut(sheet: Pick<Sheet, "polygon">, points: readonly Point[]): MultiPolygon {
  const polygon = sheet.polygon;
  if (points.length < 2) throw new Error(TOO_FEW_CUT_POINTS);
  let parts: MultiPolygon;
  if (points.length === 2) {
    const [pos, neg] = straightCut(polygon, points[0], points[1], CUT_NO_VALID_PARTS);
    parts = [...pos, ...neg];
    if (parts.length < 2) throw new Error(CUT_MISSES_SHEET);
  } else {
    const ring = polygon[0] ?? [];
    const start = nearestOnRing(points[0], ring);
    const end = nearestOnRing(points[points.length - 1], ring);
    if (!(start.distance <= 2) || !(end.distance <= 2) || start.index === end.index) {
      throw new Error(CUT_ENDS_NOT_ON_EDGES);
    }
    const middle = points.slice(1, -1);
    for (const p of middle) if (!pointInPolygon(p, polygon)) throw new Error(CUT_MIDDLE_OUTSIDE);
    const n = ring.length;
    // From a point on edge i along the outline to a point on edge j: s, vertices i+1 .. j, e.
    const walk = (s: Point, i: number, e: Point, j: number): Point[] => {
      const out: Point[] = [s];
      for (let k = (i + 1) % n; ; k = (k + 1) % n) {
        out.push(ring[k]);
        if (k === j) break;
      }
      out.push(e);
      return out;
    };
    const region1 = [...walk(start.point, start.index, end.point, end.index), ...middle.slice().reverse()];
    const region2 = [...walk(end.point, end.index, start.point, start.index), ...middle];
    parts = [
      ...cleanClipResult(intersection(polygon, [region1], CUT_NO_VALID_PARTS)),
      ...cleanClipResult(intersection(polygon, [region2], CUT_NO_VALID_PARTS)),
    ];
  }
  const total = parts.reduce((s, p) => s + netArea(p), 0);
  if (parts.length < 2 || !(Math.abs(total - netArea(polygon)) <= 0.01)) throw new Error(CUT_NO_VALID_PARTS);
  return parts;
}

/**
 * One sheet per polygon: deep copies of the sheet with that polygon and no `outlinePath`. Part 0
 * keeps the id, name and crease ids; part k ≥ 1 gets a new id, the name + " · 分件 " + (k + 1) and
 * new crease ids. Only creases whose line still crosses the part are kept, and locks follow them
 * (renamed with them; dropped with them). The anchor stays when inside, else it moves to the centroid.
 */
export function splitSheet(sheet: Sheet, polygons: readonly Polygon[]): Sheet[] {
  return polygons.map((polygon, k) => {
    const part = deepClone(sheet);
    if (k > 0) {
      part.id = newId();
      part.name = `${sheet.name} · 分件 ${k + 1}`;
    }
    return shapePart(part, sheet, deepClone(polygon as Polygon), k > 0);
  });
}

/**
 * Part 0 of `splitSheet` (sheet, [polygon]) for a sheet and polygon the caller gives up: the part
 * takes the polygon itself and shares the sheet's other values instead of copying them; only its
 * crease list and folding record are new. The sheet itself is not changed.
 */
export function keepOnlyPart(sheet: Sheet, polygon: Polygon): Sheet {
  const part: Sheet = { ...sheet };
  if (part.folding) part.folding = { ...part.folding };
  return shapePart(part, sheet, polygon, false);
}

function shapePart(part: Sheet, sheet: Sheet, polygon: Polygon, fresh: boolean): Sheet {
  part.polygon = polygon;
  delete part.outlinePath;
  const renamed = new Map<string, string>();
  part.creases = part.creases.filter((c) => clipCreaseToPolygon(part.polygon, c).length > 0);
  for (const c of part.creases) {
    const id = fresh ? newId() : c.id;
    renamed.set(c.id, id);
    // Only a fresh part's creases are its own copies.
    if (fresh) c.id = id;
  }
  // A lock on a crease that moved or left with another part would make the part unreadable.
  const folding = part.folding;
  if (folding && Array.isArray(folding.lockedCreases)) {
    const original = new Set(sheet.creases.map((c) => c.id));
    folding.lockedCreases = folding.lockedCreases.flatMap((id) =>
      renamed.has(id) ? [renamed.get(id) as string] : original.has(id) ? [] : [id],
    );
  }
  part.anchor = pointInPolygon(sheet.anchor, polygon) ? [sheet.anchor[0], sheet.anchor[1]] : centroid(polygon);
  return part;
}
