// Posed faces: each face placed, triangulated and boxed, with the plane, area, hull, convex clip and
// distance helpers every test on posed faces shares.
import { ShapeUtils, Vector2 } from "three";
import type { MultiPolygon } from "../model/clip";
import { ringArea } from "../model/geometry";
import type { Point, Polygon } from "../model/types";
import type { PosedFace } from "./topology";

export type V3 = [number, number, number];

export interface Box3 {
  min: V3;
  max: V3;
}

/** A triangle with its unit normal (zero when degenerate) and area. */
export interface Triangle {
  a: V3;
  b: V3;
  c: V3;
  n: V3;
  area: number;
}

export interface PosedPart {
  rings: V3[][];
  triangles: Triangle[];
  box: Box3;
}

/** Triangles thinner than this (mm²) have no plane: they neither pierce nor are pierced. */
export const DEGENERATE_AREA = 1e-12;

export const sub = (p: V3, q: V3): V3 => [p[0] - q[0], p[1] - q[1], p[2] - q[2]];

export const dot = (p: V3, q: V3): number => p[0] * q[0] + p[1] * q[1] + p[2] * q[2];

export const cross = (p: V3, q: V3): V3 => [
  p[1] * q[2] - p[2] * q[1],
  p[2] * q[0] - p[0] * q[2],
  p[0] * q[1] - p[1] * q[0],
];

export const scaleAdd = (p: V3, d: V3, s: number): V3 => [p[0] + d[0] * s, p[1] + d[1] * s, p[2] + d[2] * s];

export const len = (p: V3): number => Math.sqrt(dot(p, p));

export function makeTriangle(a: V3, b: V3, c: V3): Triangle {
  const n = cross(sub(b, a), sub(c, a));
  const l = len(n);
  const area = l / 2;
  return { a, b, c, n: area > DEGENERATE_AREA ? [n[0] / l, n[1] / l, n[2] / l] : [0, 0, 0], area };
}

// Each flat face is triangulated once; poses only move its corners.
const triangulations = new WeakMap<Polygon, number[][]>();

export function triangulation(polygon: Polygon): number[][] {
  let t = triangulations.get(polygon);
  if (!t) {
    const rings = polygon.map((r) => r.map(([x, y]) => new Vector2(x, y)));
    t = rings.length > 0 && rings[0].length >= 3 ? ShapeUtils.triangulateShape(rings[0], rings.slice(1)) : [];
    triangulations.set(polygon, t);
  }
  return t;
}

function emptyBox(): Box3 {
  return { min: [Infinity, Infinity, Infinity], max: [-Infinity, -Infinity, -Infinity] };
}

function grow(box: Box3, p: V3): void {
  for (let k = 0; k < 3; k++) {
    if (p[k] < box.min[k]) box.min[k] = p[k];
    if (p[k] > box.max[k]) box.max[k] = p[k];
  }
}

/** Every face of the pose lifted to (x, 0, y), placed by its matrix, triangulated and boxed. */
export function panelGeometry(pose: readonly PosedFace[]): PosedPart[] {
  return pose.map(({ polygon, matrix }) => {
    const e = matrix.elements;
    const box = emptyBox();
    const flat: V3[] = [];
    const rings = polygon.map((ring) =>
      ring.map(([x, y]) => {
        const p: V3 = [e[0] * x + e[8] * y + e[12], e[1] * x + e[9] * y + e[13], e[2] * x + e[10] * y + e[14]];
        grow(box, p);
        flat.push(p);
        return p;
      }),
    );
    const triangles = triangulation(polygon).map(([i, j, k]) => makeTriangle(flat[i], flat[j], flat[k]));
    return { rings, triangles, box };
  });
}

/** The box holding every part's box. */
export function unionBox(parts: readonly PosedPart[]): Box3 {
  const box = emptyBox();
  for (const p of parts) {
    grow(box, p.box.min);
    grow(box, p.box.max);
  }
  return box;
}

/** |outer ring| minus the holes. */
export function materialArea(polygon: Polygon): number {
  if (polygon.length === 0) return 0;
  let a = Math.abs(ringArea(polygon[0]));
  for (let r = 1; r < polygon.length; r++) a -= Math.abs(ringArea(polygon[r]));
  return a;
}

export function multiArea(m: MultiPolygon): number {
  return m.reduce((s, p) => s + materialArea(p), 0);
}

/** The convex hull of the points, counter-clockwise, without collinear points. */
export function convexHull(points: readonly Point[]): Point[] {
  const pts = [...points].sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  if (pts.length < 3) return [];
  const half = (list: Point[]): Point[] => {
    const h: Point[] = [];
    for (const p of list) {
      while (h.length >= 2 && turn(h[h.length - 2], h[h.length - 1], p) <= 0) h.pop();
      h.push(p);
    }
    h.pop();
    return h;
  };
  return [...half(pts), ...half([...pts].reverse())];
}

const turn = (o: Point, a: Point, b: Point) => (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);

/**
 * The least width of a ring across any direction (its convex hull's, found across each hull edge),
 * never less than the true width.
 */
export function narrowestWidth(ring: readonly Point[]): number {
  const hull = convexHull(ring);
  if (hull.length < 3) return 0;
  let best = Infinity;
  for (let i = 0; i < hull.length; i++) {
    const a = hull[i];
    const b = hull[(i + 1) % hull.length];
    const l = Math.hypot(b[0] - a[0], b[1] - a[1]);
    if (!(l > 0)) continue;
    let far = 0;
    for (const p of hull) far = Math.max(far, Math.abs(turn(a, b, p)) / l);
    best = Math.min(best, far);
  }
  return best;
}

export const planeDistance = (t: Triangle, p: V3): number => dot(t.n, sub(p, t.a));

/** A face's plane: unit normal and a point on it. */
export interface Plane {
  n: V3;
  o: V3;
}

const planes = new WeakMap<PosedPart, Plane | null>();

/** The plane of a part's outer ring (Newell's normal), null for a degenerate ring. */
export function partPlane(part: PosedPart): Plane | null {
  let plane = planes.get(part);
  if (plane === undefined) {
    const ring = part.rings[0] ?? [];
    const n: V3 = [0, 0, 0];
    for (let i = 0; i < ring.length; i++) {
      const p = ring[i];
      const q = ring[(i + 1) % ring.length];
      n[0] += (p[1] - q[1]) * (p[2] + q[2]);
      n[1] += (p[2] - q[2]) * (p[0] + q[0]);
      n[2] += (p[0] - q[0]) * (p[1] + q[1]);
    }
    const l = len(n);
    plane = l > DEGENERATE_AREA ? { n: [n[0] / l, n[1] / l, n[2] / l], o: ring[0] } : null;
    planes.set(part, plane);
  }
  return plane;
}

export type P2 = [number, number];

export function area2(poly: readonly P2[]): number {
  let s = 0;
  for (let i = 0; i < poly.length; i++) {
    const p = poly[i];
    const q = poly[(i + 1) % poly.length];
    s += p[0] * q[1] - q[0] * p[1];
  }
  return s / 2;
}

/** Area of the intersection of two triangles: an exact convex clip that cannot fail. */
export function convexOverlapArea(a: readonly P2[], b: readonly P2[]): number {
  const subject = convexOverlap(a, b);
  return subject.length >= 3 ? Math.abs(area2(subject)) : 0;
}

/** The intersection of two convex polygons (Sutherland–Hodgman). */
export function convexOverlap(a: readonly P2[], b: readonly P2[]): P2[] {
  let subject: P2[] = area2(a) < 0 ? [...a].reverse() : [...a];
  const clip: P2[] = area2(b) < 0 ? [...b].reverse() : [...b];
  for (let i = 0; i < clip.length && subject.length > 0; i++) {
    const p = clip[i];
    const q = clip[(i + 1) % clip.length];
    const side = (x: P2) => (q[0] - p[0]) * (x[1] - p[1]) - (q[1] - p[1]) * (x[0] - p[0]);
    const out: P2[] = [];
    for (let k = 0; k < subject.length; k++) {
      const s = subject[k];
      const e = subject[(k + 1) % subject.length];
      const ss = side(s);
      const se = side(e);
      if (ss >= 0) out.push(s);
      if (ss >= 0 !== se >= 0) {
        const f = ss / (ss - se);
        out.push([s[0] + (e[0] - s[0]) * f, s[1] + (e[1] - s[1]) * f]);
      }
    }
    subject = out;
  }
  return subject;
}

/** The part of a convex polygon where a·x + b·y + c >= 0. */
export function clipToHalfPlane(poly: readonly P2[], a: number, b: number, c: number): P2[] {
  const out: P2[] = [];
  for (let k = 0; k < poly.length; k++) {
    const s = poly[k];
    const e = poly[(k + 1) % poly.length];
    const fs = a * s[0] + b * s[1] + c;
    const fe = a * e[0] + b * e[1] + c;
    if (fs >= 0) out.push(s);
    if (fs >= 0 !== fe >= 0) {
      const f = fs / (fs - fe);
      out.push([s[0] + (e[0] - s[0]) * f, s[1] + (e[1] - s[1]) * f]);
    }
  }
  return out;
}

/** The first triangle with a plane (the face's own plane for the contact tests). */
export function firstTriangle(part: PosedPart): Triangle | null {
  for (const t of part.triangles) if (t.area > DEGENERATE_AREA) return t;
  return null;
}

export function faceId(i: number): string {
  return `p${i + 1}`;
}

/** The boxes meet within `gap`: faces in one plane may sit a rounding step apart. */
export function boxesMeet(a: Box3, b: Box3, gap: number): boolean {
  for (let k = 0; k < 3; k++) if (a.min[k] > b.max[k] + gap || b.min[k] > a.max[k] + gap) return false;
  return true;
}

/** Axes (u, v) on a triangle's plane from its corner a, and a point's coordinates on them. */
export function planeFrame(t: Triangle): { u: V3; v: V3; flat: (p: V3) => P2 } {
  const e1 = sub(t.b, t.a);
  const l1 = len(e1);
  const u: V3 = [e1[0] / l1, e1[1] / l1, e1[2] / l1];
  const v = cross(t.n, u);
  return {
    u,
    v,
    flat: (p) => {
      const d = sub(p, t.a);
      return [dot(d, u), dot(d, v)];
    },
  };
}

const clamp01 = (v: number): number => (v < 0 ? 0 : v > 1 ? 1 : v);

/** Distance between segments p1q1 and p2q2 (two clamped passes). */
export function segmentDistance(p1: V3, q1: V3, p2: V3, q2: V3): number {
  const [x, y] = segmentClosest(p1, q1, p2, q2);
  return len(sub(x, y));
}

/** The point of triangle abc closest to p. */
export function closestOnTriangle(p: V3, a: V3, b: V3, c: V3): V3 {
  const ab = sub(b, a);
  const ac = sub(c, a);
  const ap = sub(p, a);
  const d1 = dot(ab, ap);
  const d2 = dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return a;
  const bp = sub(p, b);
  const d3 = dot(ab, bp);
  const d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return b;
  const vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return scaleAdd(a, ab, d1 / (d1 - d3));
  const cp = sub(p, c);
  const d5 = dot(ab, cp);
  const d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return c;
  const vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return scaleAdd(a, ac, d2 / (d2 - d6));
  const va = d3 * d6 - d5 * d4;
  if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) return scaleAdd(b, sub(c, b), (d4 - d3) / (d4 - d3 + (d5 - d6)));
  const den = va + vb + vc;
  if (!(Math.abs(den) > 0)) return a;
  const v = vb / den;
  const w = vc / den;
  return [a[0] + ab[0] * v + ac[0] * w, a[1] + ab[1] * v + ac[1] * w, a[2] + ab[2] * v + ac[2] * w];
}

/** Smallest distance between two triangles: corners to the other triangle and the nine edge pairs. */
export function triangleDistance(t1: Triangle, t2: Triangle): number {
  let best = Infinity;
  const c1 = [t1.a, t1.b, t1.c];
  const c2 = [t2.a, t2.b, t2.c];
  for (const p of c1) best = Math.min(best, len(sub(p, closestOnTriangle(p, t2.a, t2.b, t2.c))));
  for (const p of c2) best = Math.min(best, len(sub(p, closestOnTriangle(p, t1.a, t1.b, t1.c))));
  for (let i = 0; i < 3; i++) {
    for (let j = 0; j < 3; j++) best = Math.min(best, segmentDistance(c1[i], c1[(i + 1) % 3], c2[j], c2[(j + 1) % 3]));
  }
  return best;
}

/** The gap between two boxes (0 when they meet). */
export function boxGap(a: Box3, b: Box3): number {
  let s = 0;
  for (let k = 0; k < 3; k++) {
    const g = Math.max(0, a.min[k] - b.max[k], b.min[k] - a.max[k]);
    s += g * g;
  }
  return Math.sqrt(s);
}

/** The closest points of segments p1q1 and p2q2: two clamped passes. */
export function segmentClosest(p1: V3, q1: V3, p2: V3, q2: V3): [V3, V3] {
  const d1 = sub(q1, p1);
  const d2 = sub(q2, p2);
  const r = sub(p1, p2);
  const a = dot(d1, d1);
  const b = dot(d1, d2);
  const e = dot(d2, d2);
  const c = dot(d1, r);
  const f = dot(d2, r);
  const den = a * e - b * b;
  let s = den <= 1e-16 ? 0 : clamp01((b * f - e * c) / den);
  let t = e <= 1e-16 ? 0 : clamp01((b * s + f) / e);
  s = a <= 1e-16 ? 0 : clamp01((b * t - c) / a);
  t = e <= 1e-16 ? 0 : clamp01((b * s + f) / e);
  return [scaleAdd(p1, d1, s), scaleAdd(p2, d2, t)];
}
