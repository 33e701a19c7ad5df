// Geometric tests on posed faces: piercing, coplanar overlap, allowed contact, collisions, box and
// tray side coverage, distances, and whether a face turning about a hinge stays off another's plane.
import { ShapeUtils, Vector2 } from "three";
import { difference, intersection, onFineGrid, union, type MultiPolygon } from "../model/clip";
import { pointInPolygon, pointSegmentDistance, ringArea } from "../model/geometry";
import type { Point, Polygon, Ring } from "../model/types";
import type { FormationSettings, FormationTarget } from "./records";
import type { PosedFace } from "./topology";
import { evenValues } from "./evenValues";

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
const CLOSURE_FAILED = "尚未证明目标盒型所需的外表面完整围合";

const sub = (p: V3, q: V3): V3 => [p[0] - q[0], p[1] - q[1], p[2] - q[2]];
const dot = (p: V3, q: V3): number => p[0] * q[0] + p[1] * q[1] + p[2] * q[2];
const cross = (p: V3, q: V3): V3 => [p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2], p[0] * q[1] - p[1] * q[0]];
const scaleAdd = (p: V3, d: V3, s: number): V3 => [p[0] + d[0] * s, p[1] + d[1] * s, p[2] + d[2] * s];
const len = (p: V3): number => Math.sqrt(dot(p, p));

export function makeTriangle(a: V3, b: V3, c: V3): Triangle {
  const n = cross(sub(b, a), sub(c, a));
  const l = len(n);
  const area = l / 2;
  return { a, b, c, n: area > DEGENERATE_AREA ? [n[0] / l, n[1] / l, n[2] / l] : [0, 0, 0], area };
}

// Each flat face is triangulated once; poses only move its corners.
const triangulations = new WeakMap<Polygon, number[][]>();

function triangulation(polygon: Polygon): number[][] {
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

function multiArea(m: MultiPolygon): number {
  return m.reduce((s, p) => s + materialArea(p), 0);
}

/** Sides of the polygons that stand in for the disks at a region's corners. */
const DISK_SIDES = 32;

/** Pieces covering everything within r of a region's outline: a rectangle per edge, a disk (a polygon drawn just around it) per corner. */
function band(region: Polygon, r: number, sides = DISK_SIDES): Polygon[] {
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

/** The convex hull of the points, counter-clockwise, without collinear points. */
function convexHull(points: readonly Point[]): Point[] {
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
function narrowestWidth(ring: readonly Point[]): number {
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

/**
 * Nothing of the region is left when it is shrunk by r: every point lies within r of its outline,
 * so no disk wider than 2r fits in it. The band within r of the outline is the union of a
 * rectangle along each edge and a disk (a polygon drawn just around it) at each corner.
 */
function shrinksAway(region: Polygon, r: number): boolean {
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
const WIDTH_SLACK = 1e-6;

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

const planeDistance = (t: Triangle, p: V3): number => dot(t.n, sub(p, t.a));

/** A face's plane: unit normal and a point on it. */
interface Plane {
  n: V3;
  o: V3;
}

const planes = new WeakMap<PosedPart, Plane | null>();

/** The plane of a part's outer ring (Newell's normal), null for a degenerate ring. */
function partPlane(part: PosedPart): Plane | null {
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

/** Sorted, disjoint open intervals of a line parameter. */
export type Intervals = [number, number][];

/** Crossings shorter than this along the line where two faces meet are rounding, not material. */
const CROSSING_LENGTH = 1e-9;

/**
 * Where along the line L (direction `dir`, where this part's plane meets the other plane) the part
 * reaches more than tol past the other plane on both sides: the points of L inside the part, less
 * the shadow on L (along the part's plane) of every boundary edge's stretch within tol of the other
 * plane. A vertex or edge on L lies in that band, so crossings through vertices and edges, and
 * triangulation diagonals, need no case of their own; only comparisons with the band decide.
 */
function deepIntervals(part: PosedPart, dir: V3, other: Plane, tol: number): Intervals {
  const cuts: number[] = [];
  const shadows: Intervals = [];
  for (const ring of part.rings) {
    const n = ring.length;
    const d = ring.map((p) => dot(other.n, sub(p, other.o)));
    const l = ring.map((p) => dot(dir, p));
    for (let i = 0; i < n; i++) {
      const j = (i + 1) % n;
      const dp = d[i];
      const dq = d[j];
      // One sign per vertex (zero counts below): the crossings of each ring pair up whatever rounds.
      if (dp > 0 !== dq > 0) cuts.push(l[i] + ((l[j] - l[i]) * dp) / (dp - dq));
      let t0 = 0;
      let t1 = 1;
      if (dp === dq) {
        if (Math.abs(dp) > tol) continue;
      } else {
        const ta = (-tol - dp) / (dq - dp);
        const tb = (tol - dp) / (dq - dp);
        t0 = Math.max(0, Math.min(ta, tb));
        t1 = Math.min(1, Math.max(ta, tb));
        if (t0 > t1) continue;
      }
      const a = l[i] + (l[j] - l[i]) * t0;
      const b = l[i] + (l[j] - l[i]) * t1;
      shadows.push(a < b ? [a, b] : [b, a]);
    }
  }
  return insideLessShadows(cuts, shadows);
}

/**
 * The stretches of a line inside an outline, from where it crosses the outline (`cuts`, paired in
 * order), less the `shadows` (intervals of the line near the outline), within [lo, hi].
 */
export function insideLessShadows(cuts: number[], shadows: Intervals, lo = -Infinity, hi = Infinity): Intervals {
  cuts.sort((x, y) => x - y);
  shadows.sort((x, y) => x[0] - y[0]);
  const out: Intervals = [];
  for (let k = 0; k + 1 < cuts.length; k += 2) {
    let from = Math.max(lo, cuts[k]);
    const to = Math.min(hi, cuts[k + 1]);
    for (const [a, b] of shadows) {
      if (a >= to) break;
      if (b <= from) continue;
      if (a > from) out.push([from, a]);
      from = Math.max(from, b);
      if (from >= to) break;
    }
    if (from < to) out.push([from, to]);
  }
  return out;
}

/** The far side of the other plane, as the signed distances of a part's ring points reach. */
function reachesBothSides(part: PosedPart, other: Plane, tol: number): boolean {
  let below = false;
  let above = false;
  for (const ring of part.rings) {
    for (const p of ring) {
      const d = dot(other.n, sub(p, other.o));
      if (d < -tol) below = true;
      else if (d > tol) above = true;
      if (below && above) return true;
    }
  }
  return false;
}

/**
 * Two flat faces pass through each other: somewhere on the line where their planes meet, each face
 * reaches more than tol past the other's plane on both sides. Faces meeting along an edge or at a
 * vertex, a face standing on another, faces lying on each other and crossings within tol are
 * contact, not collision. Works on the outlines (holes included), not on triangles, so a crossing
 * along a triangulation diagonal counts like any other.
 */
export function facesCross(P: PosedPart, Q: PosedPart, tol: number): boolean {
  const a = partPlane(P);
  const b = partPlane(Q);
  if (!a || !b) return false;
  if (!reachesBothSides(P, b, tol) || !reachesBothSides(Q, a, tol)) return false;
  const c = cross(a.n, b.n);
  const s = len(c);
  // Planes this close to parallel put the band around L wider than any face.
  if (s < 1e-9) return false;
  const dir: V3 = [c[0] / s, c[1] / s, c[2] / s];
  const p = deepIntervals(P, dir, b, tol);
  if (p.length === 0) return false;
  const q = deepIntervals(Q, dir, a, tol);
  for (let i = 0, j = 0; i < p.length && j < q.length;) {
    if (Math.min(p[i][1], q[j][1]) - Math.max(p[i][0], q[j][0]) > CROSSING_LENGTH) return true;
    if (p[i][1] < q[j][1]) i++;
    else j++;
  }
  return false;
}

export type P2 = [number, number];

function area2(poly: readonly P2[]): number {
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
function convexOverlap(a: readonly P2[], b: readonly P2[]): P2[] {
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

/** The two axes left when the axis of n's largest component is dropped, in increasing order. */
function projectionAxes(n: V3): { k: number; u: number; v: number } {
  const ax = Math.abs(n[0]);
  const ay = Math.abs(n[1]);
  const az = Math.abs(n[2]);
  const k = ax >= ay && ax >= az ? 0 : ay >= az ? 1 : 2;
  return { k, u: k === 0 ? 1 : 0, v: k === 2 ? 1 : 2 };
}

/** T2 lies in T1's plane and their overlap is larger than tol² (scaled by the projection). */
export function coplanarOverlap(t1: Triangle, t2: Triangle, tol: number): boolean {
  const n = t1.n;
  if (dot(n, n) < 0.1) return false;
  for (const p of [t2.a, t2.b, t2.c]) if (Math.abs(planeDistance(t1, p)) > tol) return false;
  const { k, u, v } = projectionAxes(n);
  const pa: P2[] = [t1.a, t1.b, t1.c].map((p) => [p[u], p[v]]);
  const pb: P2[] = [t2.a, t2.b, t2.c].map((p) => [p[u], p[v]]);
  return convexOverlapArea(pa, pb) > tol * tol * Math.max(0.01, Math.abs(n[k]));
}

/** The first triangle with a plane (the face's own plane for the contact tests). */
export function firstTriangle(part: PosedPart): Triangle | null {
  for (const t of part.triangles) if (t.area > DEGENERATE_AREA) return t;
  return null;
}

function allWithin(t: Triangle, part: PosedPart, tol: number): boolean {
  for (const ring of part.rings) for (const p of ring) if (Math.abs(planeDistance(t, p)) > tol) return false;
  return true;
}

export function faceId(i: number): string {
  return `p${i + 1}`;
}

/** The pair is a declared contact and face j lies in face i's plane. */
export function declaredContact(
  target: FormationTarget,
  parts: readonly PosedPart[],
  i: number,
  j: number,
  tol: number,
): boolean {
  const a = faceId(i);
  const b = faceId(j);
  if (!(target.contacts ?? []).some((c) => (c.a === a && c.b === b) || (c.a === b && c.b === a))) return false;
  const t = firstTriangle(parts[i]);
  return t !== null && allWithin(t, parts[j], tol);
}

/** Both faces have a plane and their planes are parallel within angTol (degrees). */
function parallel(P: PosedPart, Q: PosedPart, angTol: number): boolean {
  const ti = firstTriangle(P);
  const tj = firstTriangle(Q);
  if (!ti || !tj || dot(ti.n, ti.n) < 0.5 || dot(tj.n, tj.n) < 0.5) return false;
  return Math.abs(dot(ti.n, tj.n)) >= Math.cos((angTol * Math.PI) / 180);
}

/** Zero-thickness mode: the faces are parallel within angTol and face j lies in face i's plane. */
export function coplanarAllowed(
  parts: readonly PosedPart[],
  i: number,
  j: number,
  settings: FormationSettings,
): boolean {
  const ti = firstTriangle(parts[i]);
  return (
    ti !== null &&
    parallel(parts[i], parts[j], settings.angleTolerance) &&
    allWithin(ti, parts[j], settings.positionTolerance)
  );
}

/** The boxes meet within `gap`: faces in one plane may sit a rounding step apart. */
export function boxesMeet(a: Box3, b: Box3, gap: number): boolean {
  for (let k = 0; k < 3; k++) if (a.min[k] > b.max[k] + gap || b.min[k] > a.max[k] + gap) return false;
  return true;
}

/** Passing through each other, or lying flat on each other unless that is declared or allowed. */
export function partsCollide(
  parts: readonly PosedPart[],
  i: number,
  j: number,
  target: FormationTarget,
  settings: FormationSettings,
): boolean {
  const P = parts[i];
  const Q = parts[j];
  const tol = settings.positionTolerance;
  if (!boxesMeet(P.box, Q.box, tol)) return false;
  if (facesCross(P, Q, tol)) return true;
  if (
    declaredContact(target, parts, i, j, tol) ||
    (settings.allowCoplanarContact === true && coplanarAllowed(parts, i, j, settings))
  )
    return false;
  // Zero thickness lets faces lie flat on each other anywhere within the tolerances: only passing
  // through each other collides, judged for the two faces whole, whatever their triangles.
  if (settings.allowCoplanarContact === true) return false;
  // Board lies on board wherever either face comes within tol of the other over a region wider
  // than tol, parallel or not, whichever of the two is numbered first.
  return lieFlatEither(P, Q, tol);
}

/** Either face, seen along its own normal, lies flat on the other. */
export function lieFlatEither(P: PosedPart, Q: PosedPart, tol: number): boolean {
  return lieFlat(P, Q, tol) || lieFlat(Q, P, tol);
}

/** Axes (u, v) on a triangle's plane from its corner a, and a point's coordinates on them. */
function planeFrame(t: Triangle): { u: V3; v: V3; flat: (p: V3) => P2 } {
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

/**
 * Q lies flat on P: seen along P's normal they overlap by more than tol², wherever they overlap Q
 * is within tol of P's plane, and the overlap is wider than tol (it outlasts shrinking by tol / 2).
 * Faces meeting along a line overlap by nothing, or by a band the tolerance blurs it into.
 */
export function lieFlat(P: PosedPart, Q: PosedPart, tol: number): boolean {
  const tp = firstTriangle(P);
  const tq = firstTriangle(Q);
  if (!tp || !tq) return false;
  const n = tp.n;
  const along = dot(tq.n, n);
  if (Math.abs(along) < 1e-9) return false;
  const { u, v, flat } = planeFrame(tp);
  // Q's height above the point (x, y) of P's plane, along P's normal.
  const height = ([x, y]: P2): number => {
    const X = scaleAdd(scaleAdd(tp.a, u, x), v, y);
    return dot(tq.n, sub(tq.a, X)) / along;
  };
  const ps = P.triangles.filter((t) => t.area > DEGENERATE_AREA).map((t) => [t.a, t.b, t.c].map(flat));
  let area = 0;
  const pieces: Polygon[] = [];
  for (const t of Q.triangles) {
    if (t.area <= DEGENERATE_AREA) continue;
    const tq2 = [t.a, t.b, t.c].map(flat);
    for (const tp2 of ps) {
      const overlap = convexOverlap(tp2, tq2);
      const a = overlap.length >= 3 ? Math.abs(area2(overlap)) : 0;
      if (a <= DEGENERATE_AREA) continue;
      if (overlap.some((x) => Math.abs(height(x)) > tol)) return false;
      area += a;
      pieces.push([overlap]);
    }
  }
  if (area <= tol * tol) return false;
  const A = P.rings.map((ring) => ring.map(flat));
  const B = Q.rings.map((ring) => ring.map(flat));
  return overlapWiderThan(A, B, pieces, area, tol);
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
function edgeList(face: Polygon): number[] {
  const edges: number[] = [];
  for (const ring of face)
    for (let i = 0; i < ring.length; i++) {
      const q = ring[(i + 1) % ring.length];
      edges.push(ring[i][0], ring[i][1], q[0], q[1]);
    }
  return edges;
}

/** Distance from (x, y) to the nearest of the edges. */
function edgeDistance(x: number, y: number, edges: readonly number[]): number {
  let best = Infinity;
  for (let k = 0; k < edges.length; k += 4)
    best = Math.min(best, segmentPointDistance(x, y, edges[k], edges[k + 1], edges[k + 2], edges[k + 3]));
  return best;
}

/** Distance from (x, y) to the polygon's outline, positive inside (holes are outside), negative outside. */
function signedDistance(x: number, y: number, face: Polygon, edges: readonly number[]): number {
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
function searchDeeper(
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

/** Every box side (tray: all but the top) covered by the faces lying on it. */
export function checkSurfaceClosure(parts: readonly PosedPart[], target: FormationTarget, tol: number): boolean {
  if (target.kind !== "box" && target.kind !== "tray") return false;
  const B = unionBox(parts);
  for (let k = 0; k < 3; k++) if (!(B.max[k] - B.min[k] >= tol)) return false;
  const sides: [number, number][] = [];
  for (let k = 0; k < 3; k++) {
    sides.push([k, B.min[k]]);
    if (!(target.kind === "tray" && k === 1)) sides.push([k, B.max[k]]);
  }
  for (const [k, c] of sides) {
    const u = k === 0 ? 1 : 0;
    const v = k === 2 ? 1 : 2;
    const flat: Polygon[] = [];
    for (const part of parts) {
      if (!part.rings.every((ring) => ring.every((p) => Math.abs(p[k] - c) <= tol))) continue;
      flat.push(part.rings.map((ring) => ring.map((p): [number, number] => [p[u], p[v]])));
    }
    const rect: Ring = [
      [B.min[u], B.min[v]],
      [B.max[u], B.min[v]],
      [B.max[u], B.max[v]],
      [B.min[u], B.max[v]],
    ];
    const rectArea = (B.max[u] - B.min[u]) * (B.max[v] - B.min[v]);
    if (flat.length === 0) return false;
    evenValues(
      [rect as [number, number][], ...flat.flat()],
      1e-9 * (1 + Math.max(...B.min.map(Math.abs), ...B.max.map(Math.abs))),
    );
    let gaps: MultiPolygon;
    try {
      // A side whose outlines the boolean operations cannot take counts as uncovered.
      gaps = difference([rect], union(flat, CLOSURE_FAILED), CLOSURE_FAILED);
    } catch {
      return false;
    }
    const bound = Math.max(tol * tol, 1e-6 * rectArea);
    if (multiArea(gaps) <= bound) continue;
    // Faces placed within tol of the side's edges leave strips there no wider than tol, however
    // long: a board-compensated carton closes at zero thickness with its panels a fraction of a
    // millimetre short. Anything else open counts in full, so many narrow slots never add up to an
    // open side, and every region must be no wider than tol at its widest part.
    const inner: Ring = [
      [B.min[u] + tol, B.min[v] + tol],
      [B.max[u] - tol, B.min[v] + tol],
      [B.max[u] - tol, B.max[v] - tol],
      [B.min[u] + tol, B.max[v] - tol],
    ];
    const wide = B.max[u] - B.min[u] > 2 * tol && B.max[v] - B.min[v] > 2 * tol;
    let interior = 0;
    try {
      for (const g of gaps) {
        const inside = wide ? multiArea(intersection([g], [inner], CLOSURE_FAILED)) : 0;
        interior += inside;
        if (interior > bound) return false;
        // A region within tol of the side's edges is a strip along them, not a hole.
        if (inside > 1e-6 * tol * tol && !shrinksAway(g, tol / 2)) return false;
      }
    } catch {
      return false;
    }
  }
  return true;
}

const clamp01 = (v: number): number => (v < 0 ? 0 : v > 1 ? 1 : v);

/** Distance between segments p1q1 and p2q2 (two clamped passes). */
export function segmentDistance(p1: V3, q1: V3, p2: V3, q2: V3): number {
  const [x, y] = segmentClosest(p1, q1, p2, q2);
  return len(sub(x, y));
}

/** The point of triangle abc closest to p. */
function closestOnTriangle(p: V3, a: V3, b: V3, c: V3): V3 {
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

/**
 * True when M, turned about the axis (o, w) by any angle in [-s, s], stays on one side of S's
 * plane; the distance of each ring point is a sinusoid in the angle, so its extremes are exact.
 */
export function sweepSeparated(M: PosedPart, S: PosedPart, o: V3, w: V3, s: number): boolean {
  const TS = firstTriangle(S);
  const TM = firstTriangle(M);
  if (!TS || !TM) return false;
  const n = TS.n;
  const m = TM.n;
  const mw = dot(m, w);
  for (const sign of [1, -1]) {
    const x: V3 = [sign * n[0], sign * n[1], sign * n[2]];
    const xw = dot(x, w);
    if (Math.abs(mw - xw) > 1e-8) continue;
    const y = scaleAdd(m, w, -mw);
    const z = scaleAdd(x, w, -xw);
    if (dot(y, y) < 1e-16) return false;
    const phi = Math.atan2(dot(w, cross(y, z)), dot(y, z));
    if (-s + 1e-10 < phi && phi < s - 1e-10) return false;
  }
  const [lo, hi] = heightRange(M, o, w, s, n, TS.a);
  return (lo >= -1e-8 || hi <= 1e-8) && Math.max(Math.abs(lo), Math.abs(hi)) > 1e-7;
}

/**
 * M, turned against S about (o, w) by up to ±s while one of them stays on one side of the other's
 * plane, never lies flat on S: one stays farther than tol from the other's plane, or their planes
 * stay at least 45° apart, so the band where one is within tol of the other's plane, on one side
 * of it, is no wider than tol.
 */
export function separatedNeverFlat(M: PosedPart, S: PosedPart, o: V3, w: V3, s: number, tol: number): boolean {
  const TS = firstTriangle(S);
  const TM = firstTriangle(M);
  if (!TS || !TM) return false;
  // The sweep is symmetric: S turned by -θ against M is the same motion.
  for (const [a, b] of [
    [M, TS],
    [S, TM],
  ] as const) {
    const [lo, hi] = heightRange(a, o, w, s, b.n, b.a);
    if (lo > tol || hi < -tol) return true;
  }
  const closest = Math.acos(Math.min(1, mostParallel(TS, TM, w, s)));
  // One side of the plane within rounding: the band is at most (tol + 1e-7) / tan(angle) wide.
  return (tol + 1e-7) / Math.tan(closest) < tol + WIDTH_SLACK;
}

/**
 * M and S, turned against each other about w by up to ±s, never lie flat on each other: their
 * planes stay more than atan 2 (63.4°) apart, so where one lies within tol of the other's plane it
 * lies in a band at most 2·tol / tan(angle) ≤ tol wide about the line where the planes meet.
 */
export function steepNeverFlat(M: PosedPart, S: PosedPart, w: V3, s: number): boolean {
  const TS = firstTriangle(S);
  const TM = firstTriangle(M);
  if (!TS || !TM) return false;
  return mostParallel(TS, TM, w, s) < 1 / Math.sqrt(5) - 1e-9;
}

/** The largest |cos| of the angle between the planes of TS and TM while TM turns about w by up to ±s. */
function mostParallel(TS: Triangle, TM: Triangle, w: V3, s: number): number {
  const [lo, hi] = turningRate(TS.n, TM.n, w, s);
  return Math.max(Math.abs(lo), Math.abs(hi));
}

/** Depth evaluations a never-flat proof of large faces may take. */
const PROOF_CELLS = 512;
/** Faces with at most this many ring points together may be proved never flat by the polygon library. */
const LIBRARY_POINTS = 32;

/**
 * P and Q, moving against each other by at most g (points) and s (radians), never lie flat on each
 * other: the part of P within tol + g of Q's plane and within g + tol·s of Q's shadow on P's plane
 * is nowhere wider than tol. P moves rigidly, so where Q would lie on it later is a region of P as
 * wide that is in that part now: a point of Q within tol straight over P then is now within g of
 * it, and no more than tol·s + g off P's normal through it. The width is bounded from above by the
 * depth in P, in the slab near Q's plane and in the convex hull of Q's near shadow grown by that
 * reach, each a distance to edges: the cost grows with the outlines, never with a boolean
 * operation, and a search past its budget proves nothing.
 */
export function nearNeverFlat(
  P: PosedPart,
  Q: PosedPart,
  g: number,
  s: number,
  tol: number,
  axis?: { o: V3; w: V3 },
): boolean {
  const tp = firstTriangle(P);
  const tq = firstTriangle(Q);
  if (!tp || !tq) return false;
  const d = tol + g;
  const { u, v, flat } = planeFrame(tp);
  const p2: Polygon = P.rings.map((ring) => ring.map(flat));
  // Q's plane's distance over P's plane: c0 + c1 x + c2 y.
  const slab = slabOver(p2, dot(tq.n, sub(tp.a, tq.a)), dot(tq.n, u), dot(tq.n, v), d) as P2[] | null;
  if (!slab) return true;
  const shadow: Polygon = Q.rings.map((ring) => ring.map(flat));
  let hull = convexHull(shadow[0]) as P2[];
  if (hull.length < 3) return false;
  let keep: P2[] | null = null;
  let r = g;
  const along = dot(tq.n, tp.n);
  // Only the part of Q now within tol + g of P's plane can come within tol of it, and only that
  // part's own motion (its reach from the axis times s) moves where it lies over P.
  if (axis && Math.abs(along) >= 0.5) {
    // Q's height over the point (x, y) of P's plane, along P's normal: e0 + e1 x + e2 y.
    const e0 = dot(tq.n, sub(tq.a, tp.a)) / along;
    const e1 = -dot(tq.n, u) / along;
    const e2 = -dot(tq.n, v) / along;
    keep = slabOver([hull], e0, e1, e2, d) as P2[] | null;
    if (!keep) return true;
    hull = convexOverlap(hull, keep);
    if (hull.length < 3) return true;
    let reach = 0;
    for (const [x, y] of hull) {
      const X = scaleAdd(scaleAdd(scaleAdd(tp.a, u, x), v, y), tp.n, e0 + e1 * x + e2 * y);
      reach = Math.max(reach, axisReach(X, axis.o, axis.w));
    }
    r = Math.min(g, reach * s);
  }
  const rho = r + tol * s;
  const grow = (rho + 1e-9) / Math.cos(Math.PI / 8);
  const grown = convexHull(
    hull.flatMap(([x, y]) =>
      Array.from({ length: 8 }, (_, k): Point => [
        x + grow * Math.cos((k * Math.PI) / 4),
        y + grow * Math.sin((k * Math.PI) / 4),
      ]),
    ),
  ) as P2[];
  // On convex stand-ins first: P's hull, the slab and the grown hull hold the near part.
  const near = convexOverlap(convexOverlap(convexHull(p2[0]) as P2[], slab), grown);
  if (near.length < 3 || narrowestWidth(near) <= tol * (1 - 1e-9)) return true;
  let points = 0;
  for (const part of [P, Q]) for (const ring of part.rings) points += ring.length;
  if (points <= LIBRARY_POINTS) return libraryNeverFlat(P, Q, g, s, tol, axis);
  let box: [number, number, number, number] = [Infinity, Infinity, -Infinity, -Infinity];
  for (const [x, y] of near) box = [Math.min(box[0], x), Math.min(box[1], y), Math.max(box[2], x), Math.max(box[3], y)];
  const edgesP = edgeList(p2);
  const edgesSlab = edgeList([slab]);
  const edgesGrown = edgeList([grown]);
  const edgesShadow = edgeList(shadow);
  const edgesKeep = keep ? edgeList([keep]) : [];
  // No farther from Q's near shadow than the reach: from the shadow and from the slab that keeps it.
  const shadowGap = (x: number, y: number): number =>
    Math.max(
      pointInPolygon([x, y], shadow) ? 0 : edgeDistance(x, y, edgesShadow),
      !keep || pointInPolygon([x, y], [keep]) ? 0 : edgeDistance(x, y, edgesKeep),
    );
  const found = searchDeeper(
    box,
    tol / 2,
    PROOF_CELLS,
    (x, y) =>
      Math.min(
        signedDistance(x, y, p2, edgesP),
        signedDistance(x, y, [slab], edgesSlab),
        signedDistance(x, y, [grown], edgesGrown),
      ),
    (x, y, h) => shadowGap(x, y) - h > rho,
    (x, y) => shadowGap(x, y) <= rho,
  );
  return found === false;
}

/**
 * `nearNeverFlat` by the polygon library: the near part cut exactly (Q's shadow grown by bands and
 * discs) and shrunk by tol / 2. Its cost grows with the outlines' points, so it is asked of small
 * faces only.
 */
function libraryNeverFlat(
  P: PosedPart,
  Q: PosedPart,
  g: number,
  s: number,
  tol: number,
  axis?: { o: V3; w: V3 },
): boolean {
  const tp = firstTriangle(P);
  const tq = firstTriangle(Q);
  if (!tp || !tq) return false;
  const d = tol + g;
  const { u, v, flat } = planeFrame(tp);
  const p2: Polygon = P.rings.map((ring) => ring.map(flat));
  // Q's plane's distance over P's plane: c0 + c1 x + c2 y.
  const slab = slabOver(p2, dot(tq.n, sub(tp.a, tq.a)), dot(tq.n, u), dot(tq.n, v), d);
  if (!slab) return true;
  let shadow: MultiPolygon = [Q.rings.map((ring) => ring.map(flat))];
  let r = g;
  const along = dot(tq.n, tp.n);
  // Only the part of Q now within tol + g of P's plane can come within tol of it, and only that
  // part's own motion (its reach from the axis times s) moves where it lies over P.
  const narrowed = (grid: (m: MultiPolygon) => MultiPolygon): void => {
    if (!axis || Math.abs(along) < 0.5) return;
    // Q's height over the point (x, y) of P's plane, along P's normal: e0 + e1 x + e2 y.
    const e0 = dot(tq.n, sub(tq.a, tp.a)) / along;
    const e1 = -dot(tq.n, u) / along;
    const e2 = -dot(tq.n, v) / along;
    const keep = slabOver(shadow[0], e0, e1, e2, d);
    if (!keep) {
      shadow = [];
      return;
    }
    shadow = intersection(grid(shadow), grid([[keep]]), CLOSURE_FAILED);
    let reach = 0;
    for (const poly of shadow)
      for (const ring of poly)
        for (const [x, y] of ring) {
          const X = scaleAdd(scaleAdd(scaleAdd(tp.a, u, x), v, y), tp.n, e0 + e1 * x + e2 * y);
          reach = Math.max(reach, axisReach(X, axis.o, axis.w));
        }
    r = Math.min(g, reach * s);
  };
  // Shrunk by a little less than tol / 2, so the disks drawn around corners stay within it.
  const half = (tol / 2) * Math.cos(Math.PI / DISK_SIDES) * (1 - 1e-9);
  const narrow = (grid: (m: MultiPolygon) => MultiPolygon, slack: number): boolean => {
    shadow = [Q.rings.map((ring) => ring.map(flat))];
    r = g;
    narrowed(grid);
    if (shadow.length === 0) return true;
    // Corners as octagons drawn around their disks: a little more than the band, far fewer points.
    const pieces = shadow.flatMap((poly) => [poly, ...band(poly, r + tol * s + slack, 8)]);
    const nearShadow = union(grid(pieces), CLOSURE_FAILED);
    const near = intersection(intersection(grid([p2]), grid([[slab]]), CLOSURE_FAILED), nearShadow, CLOSURE_FAILED);
    return near.every((region) => shrinksAway(region, half - slack));
  };
  try {
    return narrow((m) => m, 0);
  } catch {
    // Outlines meeting at points a few ulps apart, which the library may refuse; on a 1e-9 mm grid
    // they meet exactly, and the grid's rounding is taken off the proof's margins.
    try {
      return narrow(onFineGrid, 4e-9);
    } catch {
      return false;
    }
  }
}

/**
 * The points (x, y) around a flat polygon's box (1 mm wider each way) where |c0 + c1 x + c2 y| <= d,
 * as a convex ring, or null when there are none.
 */
function slabOver(polygon: Polygon, c0: number, c1: number, c2: number, d: number): Point[] | null {
  let lo = [Infinity, Infinity];
  let hi = [-Infinity, -Infinity];
  for (const ring of polygon)
    for (const [x, y] of ring) {
      lo = [Math.min(lo[0], x), Math.min(lo[1], y)];
      hi = [Math.max(hi[0], x), Math.max(hi[1], y)];
    }
  let slab: Point[] = [
    [lo[0] - 1, lo[1] - 1],
    [hi[0] + 1, lo[1] - 1],
    [hi[0] + 1, hi[1] + 1],
    [lo[0] - 1, hi[1] + 1],
  ];
  for (const sign of [1, -1]) {
    // Keep sign · (c0 + c1 x + c2 y) <= d.
    const f = ([x, y]: Point) => sign * (c0 + c1 * x + c2 * y) - d;
    const kept: Point[] = [];
    for (let i = 0; i < slab.length; i++) {
      const a = slab[i];
      const b = slab[(i + 1) % slab.length];
      const fa = f(a);
      const fb = f(b);
      if (fa <= 0) kept.push(a);
      if (fa <= 0 !== fb <= 0) {
        const k = fa / (fa - fb);
        kept.push([a[0] + (b[0] - a[0]) * k, a[1] + (b[1] - a[1]) * k]);
      }
    }
    slab = kept;
    if (slab.length < 3) return null;
  }
  return slab;
}

/** The lowest and highest any ring point of the part gets off a plane while it turns about (o, w) by up to ±s. */
export function heightRange(part: PosedPart, o: V3, w: V3, s: number, n: V3, q: V3): [number, number] {
  let lo = Infinity;
  let hi = -Infinity;
  for (const ring of part.rings) {
    for (const p of ring) {
      const [a, b] = turningHeight(p, o, w, s, n, q);
      if (a < lo) lo = a;
      if (b > hi) hi = b;
    }
  }
  return [lo, hi];
}

/**
 * The lowest and highest the part of X that may lie over face h (seen along h's normal) gets off
 * h's plane while one turns against the other about (o, w) by up to ±s; null when no part of X
 * comes over h. X's triangles are seen on h's plane and cut to h's convex hull widened by how far
 * X's points move over the turn (a plain convex clip, which cannot fail); the corners, taken back to
 * X's plane, bound the part (heights are linear over it for any one angle).
 */
export function heightRangeOver(
  X: PosedPart,
  eh: M4,
  hFace: Polygon,
  o: V3,
  w: V3,
  s: number,
): [number, number] | null {
  const tx = firstTriangle(X);
  if (!tx) return null;
  const { n, q } = framePlane(eh);
  const along = dot(tx.n, n);
  if (Math.abs(along) < 0.1) return heightRange(X, o, w, s, n, q);
  let reach = 0;
  for (const ring of X.rings) for (const p of ring) reach = Math.max(reach, axisReach(p, o, w));
  // h's hull grown by an octagon around each corner holds every point within that reach of h.
  const wide = (reach * s + 1e-9) / Math.cos(Math.PI / 8);
  const hull = convexHull(
    hFace[0].flatMap(([x, y]) =>
      Array.from({ length: 8 }, (_, k): Point => [
        x + wide * Math.cos((k * Math.PI) / 4),
        y + wide * Math.sin((k * Math.PI) / 4),
      ]),
    ),
  ) as P2[];
  let lo = Infinity;
  let hi = -Infinity;
  for (const t of X.triangles) {
    const seen = [t.a, t.b, t.c].map((p): P2 => {
      const f = inFrame(eh, p);
      return [f[0], f[2]];
    });
    for (const [x, y] of convexOverlap(seen, hull)) {
      // Back to X's plane along h's normal.
      const P = placeFlat(eh, x, y);
      const Y = scaleAdd(P, n, -dot(tx.n, sub(P, tx.a)) / along);
      const [a, b] = turningHeight(Y, o, w, s, n, q);
      lo = Math.min(lo, a);
      hi = Math.max(hi, b);
    }
  }
  return lo <= hi ? [lo, hi] : null;
}

/** A point's distance from the axis line (o, w). */
export function axisReach(p: V3, o: V3, w: V3): number {
  const v = sub(p, o);
  const a = dot(v, w);
  return Math.sqrt(Math.max(0, dot(v, v) - a * a));
}

/**
 * True when M, turned about the axis (o, w) by any angle in [-s, s], never reaches more than
 * `depth` mm past S's plane on one of its sides: it cannot pass through S, whose crossings need a
 * reach past the plane beyond the tolerance on both sides. (It may still come to lie on S.)
 */
export function sweepWithin(M: PosedPart, S: PosedPart, o: V3, w: V3, s: number, depth: number): boolean {
  const TS = firstTriangle(S);
  if (!TS) return false;
  let lo = Infinity;
  let hi = -Infinity;
  for (const ring of M.rings) {
    for (const P of ring) {
      const [a, b] = turningHeight(P, o, w, s, TS.n, TS.a);
      if (a < lo) lo = a;
      if (b > hi) hi = b;
      if (lo < -depth && hi > depth) return false;
    }
  }
  return true;
}

/** Angles about an axis that a face covers, unwrapped (lo <= hi), and its farthest reach from the axis. */
export interface Span {
  lo: number;
  hi: number;
  reach: number;
}

/** Ring points this close to the axis lie on it: their direction is rounding. */
const ON_AXIS = 1e-6;

/**
 * The angles about the axis (o, w) that a face covers, or null when they may go all the way round
 * (the axis passes through the face or its outline winds round it). Read along the outer ring:
 * points on the axis are stepped over, whose neighbours' chord covers at least what the face near
 * them covers.
 */
export function angularSpan(part: PosedPart, o: V3, w: V3): Span | null {
  const t: V3 = Math.abs(w[0]) < 0.9 ? [1, 0, 0] : [0, 1, 0];
  const c = cross(w, t);
  const cl = len(c);
  const e1: V3 = [c[0] / cl, c[1] / cl, c[2] / cl];
  const e2 = cross(w, e1);
  let reach = 0;
  const points: [number, number][] = [];
  for (const p of part.rings[0] ?? []) {
    const v = sub(p, o);
    const x = dot(v, e1);
    const y = dot(v, e2);
    const r = Math.hypot(x, y);
    if (r <= ON_AXIS) continue;
    points.push([x, y]);
    reach = Math.max(reach, r);
  }
  if (points.length === 0) return null;
  let turned = 0;
  let lo = 0;
  let hi = 0;
  for (let k = 1; k <= points.length; k++) {
    const [px, py] = points[k - 1];
    const [x, y] = points[k % points.length];
    turned += Math.atan2(px * y - py * x, px * x + py * y);
    lo = Math.min(lo, turned);
    hi = Math.max(hi, turned);
  }
  if (Math.abs(turned) > Math.PI || hi - lo >= 2 * Math.PI - 1e-9) return null;
  const start = Math.atan2(points[0][1], points[0][0]);
  return { lo: start + lo, hi: start + hi, reach };
}

/**
 * A moving face M (span m at the middle of its turn, turning by up to ±s) and a still face S (span
 * st) never share a half-plane bounded by the axis: they lie in two wedges about it, touching at
 * most, so they cannot pass through each other. Points may overstep by `slack` mm (rounding).
 */
export function spansApart(m: Span, st: Span, s: number, slack: number): boolean {
  const a = slack / Math.max(m.reach, st.reach, 1e-12);
  const full = 2 * Math.PI;
  const room = full - (m.hi - m.lo + 2 * s) - (st.hi - st.lo);
  if (room < -2 * a) return false;
  let gap = (((st.lo - m.hi - s) % full) + full) % full;
  if (gap > full - a) gap -= full;
  return gap >= -a && gap <= room + a;
}

/** Column-major 4 × 4 matrix elements (three.js). */
export type M4 = ArrayLike<number>;

/** A flat point (x, y) placed by a face's matrix. */
export function placeFlat(e: M4, x: number, y: number): V3 {
  return [e[0] * x + e[8] * y + e[12], e[1] * x + e[9] * y + e[13], e[2] * x + e[10] * y + e[14]];
}

/** A flat direction turned by a face's matrix. */
export function turnFlat(e: M4, x: number, y: number): V3 {
  return [e[0] * x + e[8] * y, e[1] * x + e[9] * y, e[2] * x + e[10] * y];
}

/** A point in a face's own frame: flat x, height off the face's plane, flat y. */
export function inFrame(e: M4, p: V3): V3 {
  const v: V3 = [p[0] - e[12], p[1] - e[13], p[2] - e[14]];
  return [
    e[0] * v[0] + e[1] * v[1] + e[2] * v[2],
    e[4] * v[0] + e[5] * v[1] + e[6] * v[2],
    e[8] * v[0] + e[9] * v[1] + e[10] * v[2],
  ];
}

/** A face's unit normal (its frame's second axis). */
export function frameNormal(e: M4): V3 {
  return [e[4], e[5], e[6]];
}

/** The range of c + a·cos θ + b·sin θ over θ in [−s, s]: its ends and the turning points inside. */
function sinusoidRange(c: number, a: number, b: number, s: number): [number, number] {
  const cs = a * Math.cos(s);
  const sn = b * Math.sin(s);
  let lo = Math.min(c + cs - sn, c + cs + sn);
  let hi = Math.max(c + cs - sn, c + cs + sn);
  // The peak sits at atan2(b, a), the trough half a turn away.
  const theta0 = Math.atan2(b, a);
  const r = Math.hypot(a, b);
  for (let j = -2; j <= 2; j++) {
    const theta = theta0 + j * Math.PI;
    if (theta > -s && theta < s) {
      if (j % 2 === 0) hi = Math.max(hi, c + r);
      else lo = Math.min(lo, c - r);
    }
  }
  return [lo, hi];
}

/** The range of n · d while the direction d turns about the unit axis w by up to ±s. */
export function turningRate(n: V3, d: V3, w: V3, s: number): [number, number] {
  const along = dot(d, w);
  const radial = scaleAdd(d, w, -along);
  return sinusoidRange(along * dot(n, w), dot(n, radial), dot(n, cross(w, radial)), s);
}

/** The range of a point's signed distance from a plane (unit normal n through q) while it turns about (o, w) by up to ±s. */
export function turningHeight(p: V3, o: V3, w: V3, s: number, n: V3, q: V3): [number, number] {
  const vx = p[0] - o[0];
  const vy = p[1] - o[1];
  const vz = p[2] - o[2];
  const along = vx * w[0] + vy * w[1] + vz * w[2];
  // The point's foot on the axis, and its arm from there.
  const rx = vx - w[0] * along;
  const ry = vy - w[1] * along;
  const rz = vz - w[2] * along;
  const foot =
    n[0] * (o[0] + w[0] * along - q[0]) + n[1] * (o[1] + w[1] * along - q[1]) + n[2] * (o[2] + w[2] * along - q[2]);
  const dc = n[0] * rx + n[1] * ry + n[2] * rz;
  const ds = n[0] * (w[1] * rz - w[2] * ry) + n[1] * (w[2] * rx - w[0] * rz) + n[2] * (w[0] * ry - w[1] * rx);
  return sinusoidRange(foot, dc, ds, s);
}

/** The box around a segment. */
export function segmentBox(a: V3, b: V3): Box3 {
  return {
    min: [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.min(a[2], b[2])],
    max: [Math.max(a[0], b[0]), Math.max(a[1], b[1]), Math.max(a[2], b[2])],
  };
}

/** Smallest distance between the segment ab and a triangle (0 when the segment passes through it). */
function segmentTriangleDistance(a: V3, b: V3, t: Triangle): number {
  let best = Math.min(
    len(sub(a, closestOnTriangle(a, t.a, t.b, t.c))),
    len(sub(b, closestOnTriangle(b, t.a, t.b, t.c))),
  );
  const c = [t.a, t.b, t.c];
  for (let i = 0; i < 3; i++) best = Math.min(best, segmentDistance(a, b, c[i], c[(i + 1) % 3]));
  if (t.area > DEGENERATE_AREA) {
    // Through the plane: where it crosses is the nearest point unless an edge or end is nearer.
    const da = planeDistance(t, a);
    const db = planeDistance(t, b);
    if (da !== db && ((da <= 0 && db >= 0) || (da >= 0 && db <= 0))) {
      const x = scaleAdd(a, sub(b, a), da / (da - db));
      best = Math.min(best, len(sub(x, closestOnTriangle(x, t.a, t.b, t.c))));
    }
  }
  return best;
}

/** The segment ab stays farther than `gap` from every triangle of the part. */
export function segmentClear(a: V3, b: V3, part: PosedPart, gap: number): boolean {
  if (boxGap(segmentBox(a, b), part.box) > gap) return true;
  for (const t of part.triangles) if (segmentTriangleDistance(a, b, t) <= gap) return false;
  return true;
}

/** A face's plane from its matrix: unit normal and a point on it. */
export function framePlane(e: M4): { n: V3; q: V3 } {
  return { n: frameNormal(e), q: [e[12], e[13], e[14]] };
}

/** The gap between two flat outlines (0 when they meet or one holds a point of the other). */
function outlineGap(P: Polygon, Q: readonly (readonly number[])[][]): number {
  const q0 = Q[0]?.[0];
  const p0 = P[0]?.[0];
  if (!q0 || !p0) return Infinity;
  if (pointInPolygon([q0[0], q0[1]], P)) return 0;
  if (
    pointInPolygon(
      [p0[0], p0[1]],
      Q.map((r) => r.map((p): Point => [p[0], p[1]])),
    )
  )
    return 0;
  let best = Infinity;
  for (const r of P) {
    for (let i = 0; i < r.length; i++) {
      const a: V3 = [r[i][0], r[i][1], 0];
      const b: V3 = [r[(i + 1) % r.length][0], r[(i + 1) % r.length][1], 0];
      for (const s of Q) {
        for (let j = 0; j < s.length; j++) {
          const c: V3 = [s[j][0], s[j][1], 0];
          const d: V3 = [s[(j + 1) % s.length][0], s[(j + 1) % s.length][1], 0];
          best = Math.min(best, segmentsApart(a, b, c, d));
          if (best === 0) return 0;
        }
      }
    }
  }
  return best;
}

/** 2D segments (z = 0): 0 when they cross, else their distance. */
function segmentsApart(a: V3, b: V3, c: V3, d: V3): number {
  const o = (p: V3, q: V3, r: V3) => (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
  const d1 = o(c, d, a);
  const d2 = o(c, d, b);
  const d3 = o(a, b, c);
  const d4 = o(a, b, d);
  // Only a strict crossing is taken on signs: collinear or touching pairs (orientations zero, or
  // rounding noise on a turned sheet) are measured, so axis-drawn and turned sheets agree.
  if (d1 * d2 < 0 && d3 * d4 < 0) return 0;
  return segmentDistance(a, b, c, d);
}

/** Points read along each edge of a face (its corner first) for a point over the other face. */
const EDGE_SAMPLES = 8;

/** The point, seen on a face's plane, lies inside the face by more than `margin`. */
function staysOver(f: V3, face: Polygon, margin: number): boolean {
  const p: Point = [f[0], f[2]];
  if (!pointInPolygon(p, face)) return false;
  for (const ring of face)
    for (let i = 0; i < ring.length; i++)
      if (pointSegmentDistance(p, ring[i], ring[(i + 1) % ring.length]) <= margin) return false;
  return true;
}

/**
 * Faces a and b, one turning against the other about (o, w) by up to ±s, never lie flat on each
 * other (b within tol of a's plane, overlapping, at any angle): some point of b's outline stays over
 * a and farther than tol from a's plane, or b's outline seen on a's plane stays apart from a's by more
 * than b's reach from the axis times s (all b can move there), or they overlap by too little.
 */
export function neverFlat(B: PosedPart, ea: M4, aFace: Polygon, o: V3, w: V3, s: number, tol: number): boolean {
  const n = frameNormal(ea);
  const q: V3 = [ea[12], ea[13], ea[14]];
  let reach = 0;
  for (const ring of B.rings) {
    for (let i = 0; i < ring.length; i++) {
      reach = Math.max(reach, axisReach(ring[i], o, w));
      // A point of b farther than tol from a's plane over a is a point of their overlap that is
      // not within tol; one beside a says nothing. Corners, and points along the edges: where b
      // reaches over a may be mid-edge (a panel's edge under a tab lying back over it).
      const d = sub(ring[(i + 1) % ring.length], ring[i]);
      for (let k = 0; k < EDGE_SAMPLES; k++) {
        const p = scaleAdd(ring[i], d, k / EDGE_SAMPLES);
        const [l, h] = turningHeight(p, o, w, s, n, q);
        if ((l > tol || h < -tol) && staysOver(inFrame(ea, p), aFace, axisReach(p, o, w) * s)) return true;
      }
    }
  }
  const seen = B.rings.map((ring) =>
    ring.map((p) => {
      const f = inFrame(ea, p);
      return [f[0], f[2]];
    }),
  );
  const r = reach * s;
  if (outlineGap(aFace, seen) > r) return true;
  // Or they overlap so little that b moving by r cannot make it more than tol²: the band of width
  // r around b's outline adds at most 2r per mm of outline and a disk at each corner.
  let perimeter = 0;
  let corners = 0;
  for (const ring of seen) {
    corners += ring.length;
    for (let i = 0; i < ring.length; i++) {
      const q = ring[(i + 1) % ring.length];
      perimeter += Math.hypot(q[0] - ring[i][0], q[1] - ring[i][1]);
    }
  }
  const flatA = aFace.flat();
  let overlap = 0;
  for (const [i, j, k] of triangulation(aFace)) {
    const ta: P2[] = [flatA[i], flatA[j], flatA[k]].map((p): P2 => [p[0], p[1]]);
    for (const t of B.triangles) {
      const tb = [t.a, t.b, t.c].map((p): P2 => {
        const f = inFrame(ea, p);
        return [f[0], f[2]];
      });
      overlap += convexOverlapArea(ta, tb);
    }
  }
  return overlap + 2 * r * perimeter + corners * Math.PI * r * r <= tol * tol;
}

/**
 * Faces a and b, one turning against the other about (o, w) by up to ±s, never have a lie flat on
 * b seen along b's own normal: some point of b's outline, farther than tol from a's plane, sees a straight
 * along b's normal (with room for the motion), which puts that point of a farther than tol from b
 * over their overlap.
 */
export function neverFlatSeenFrom(B: PosedPart, ea: M4, aFace: Polygon, o: V3, w: V3, s: number, tol: number): boolean {
  const tb = firstTriangle(B);
  if (!tb) return false;
  const n = frameNormal(ea);
  const q: V3 = [ea[12], ea[13], ea[14]];
  const [lo, hi] = turningRate(n, tb.n, w, s);
  const cos = lo > 0 ? lo : hi < 0 ? -hi : 0;
  // Planes far from parallel leave too little of a under b's normal to be worth a proof.
  if (cos < 0.5) return false;
  const tan = Math.sqrt(Math.max(0, 1 - cos * cos)) / cos;
  const along = dot(n, tb.n);
  // Corners, and points along the edges: where b reaches over a may be mid-edge.
  const points: V3[] = [];
  for (const ring of B.rings) {
    for (let i = 0; i < ring.length; i++) {
      const a = ring[i];
      const d = sub(ring[(i + 1) % ring.length], a);
      for (let k = 0; k < EDGE_SAMPLES; k++) points.push(scaleAdd(a, d, k / EDGE_SAMPLES));
    }
  }
  for (const p of points) {
    const [l, h] = turningHeight(p, o, w, s, n, q);
    if (!(l > tol || h < -tol)) continue;
    // Where b's normal through the point meets a's plane now; over the turn the point moves by
    // r·s, its height by r·s (carried off along b's normal by at most tan), and the offset per mm
    // of height, tan of the angle, by at most 2s / cos² (b's normal turns by s).
    const hit = scaleAdd(p, tb.n, -dot(n, sub(p, q)) / along);
    const r = axisReach(p, o, w) * s;
    const margin = r * (1 + tan) + (2 * Math.max(Math.abs(l), Math.abs(h)) * s) / (cos * cos);
    if (staysOver(inFrame(ea, hit), aFace, margin)) return true;
  }
  return false;
}

/** The closest points of segments p1q1 and p2q2: two clamped passes. */
function segmentClosest(p1: V3, q1: V3, p2: V3, q2: V3): [V3, V3] {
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

/** A nearest pair of points of two parts (from their triangles' corners and edges), or null when they meet. */
function nearestPoints(P: PosedPart, Q: PosedPart): [V3, V3] | null {
  let best = Infinity;
  let pair: [V3, V3] | null = null;
  const take = (x: V3, y: V3) => {
    const d = len(sub(x, y));
    if (d < best) {
      best = d;
      pair = [x, y];
    }
  };
  for (const t of P.triangles) {
    for (const u of Q.triangles) {
      const c1 = [t.a, t.b, t.c];
      const c2 = [u.a, u.b, u.c];
      for (const p of c1) take(p, closestOnTriangle(p, u.a, u.b, u.c));
      for (const p of c2) take(closestOnTriangle(p, t.a, t.b, t.c), p);
      for (let i = 0; i < 3; i++)
        for (let j = 0; j < 3; j++) take(...segmentClosest(c1[i], c1[(i + 1) % 3], c2[j], c2[(j + 1) % 3]));
    }
  }
  return best > 1e-9 ? pair : null;
}

/**
 * The moving part M (turning about (o, w) by up to ±s) and the still part S stay on the two sides
 * of one fixed plane, the one halfway between their nearest points, overstepping it by `slack` at
 * most: they never meet.
 */
export function planeSeparates(M: PosedPart, S: PosedPart, o: V3, w: V3, s: number, slack: number): boolean {
  const near = nearestPoints(S, M);
  if (!near) return false;
  const [x, y] = near;
  const d = sub(y, x);
  const l = len(d);
  const n: V3 = [d[0] / l, d[1] / l, d[2] / l];
  const m: V3 = [(x[0] + y[0]) / 2, (x[1] + y[1]) / 2, (x[2] + y[2]) / 2];
  for (const ring of S.rings) for (const p of ring) if (dot(n, sub(p, m)) > slack) return false;
  for (const ring of M.rings) for (const p of ring) if (turningHeight(p, o, w, s, n, m)[0] < -slack) return false;
  return true;
}
