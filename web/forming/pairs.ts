// Two posed faces at one pose: passing through each other, lying flat on each other (with board, by
// the width rule; a declared contact or zero thickness allows it), and whether they collide.
import type { FormationSettings, FormationTarget } from "./records";
import {
  area2,
  boxesMeet,
  clipToHalfPlane,
  convexOverlap,
  convexOverlapArea,
  cross,
  DEGENERATE_AREA,
  dot,
  faceId,
  firstTriangle,
  len,
  type P2,
  partPlane,
  type Plane,
  planeDistance,
  planeFrame,
  type PosedPart,
  sub,
  type Triangle,
  type V3,
} from "./posedParts";
import { regionWiderThan, WIDTH_SLACK } from "./width";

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

function allWithin(t: Triangle, part: PosedPart, tol: number): boolean {
  for (const ring of part.rings) for (const p of ring) if (Math.abs(planeDistance(t, p)) > tol) return false;
  return true;
}

/**
 * The pair is one of the target's contacts: faces the user lets lie flat on each other, wherever
 * they do (a face folded back near a crease or cut lies on what lies along it).
 */
export function declaredContact(target: FormationTarget, i: number, j: number): boolean {
  const a = faceId(i);
  const b = faceId(j);
  return (target.contacts ?? []).some((c) => (c.a === a && c.b === b) || (c.a === b && c.b === a));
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

/**
 * Passing through each other, or lying flat on each other unless that is declared or allowed; null
 * when whether they lie flat could not be decided within its budget. `joined`: the faces meet
 * along a crease of theirs.
 */
export function partsCollide(
  parts: readonly PosedPart[],
  i: number,
  j: number,
  target: FormationTarget,
  settings: FormationSettings,
  joined = false,
): boolean | null {
  const P = parts[i];
  const Q = parts[j];
  const tol = settings.positionTolerance;
  if (!boxesMeet(P.box, Q.box, tol)) return false;
  if (facesCross(P, Q, tol)) return true;
  // Zero thickness lets faces lie flat on each other anywhere within the tolerances, as does a
  // declared contact: only passing through each other collides, judged for the two faces whole,
  // whatever their triangles.
  if (settings.allowCoplanarContact === true || declaredContact(target, i, j)) return false;
  return lieFlatEither(P, Q, tol, joined);
}

/** Either face, seen along its own normal, lies flat on the other; null when that could not be decided. */
export function lieFlatEither(P: PosedPart, Q: PosedPart, tol: number, joined = false): boolean | null {
  const a = lieFlat(P, Q, tol, joined);
  if (a === true) return true;
  const b = lieFlat(Q, P, tol, joined);
  return b === true ? true : a === null || b === null ? null : false;
}

/** Q lies flat on P, seen along P's normal (`flatContact`); null when that could not be decided. */
export function lieFlat(P: PosedPart, Q: PosedPart, tol: number, joined = false): boolean | null {
  const contact = flatContact(P, Q, tol, joined);
  return contact === null ? null : contact !== false;
}

/** Where Q lies flat on P: convex pieces on P's plane, at o + x·u + y·v. */
export interface FlatContact {
  pieces: P2[][];
  o: V3;
  u: V3;
  v: V3;
}

/**
 * Q lies flat on P, seen along P's normal: where they overlap, Q comes within tol of P's plane over
 * a region wider than tol (a disk of radius tol / 2 fits in it), whichever way the two are turned.
 * Faces meeting along a line are within tol of each other on a band along it, which is no wider
 * than tol unless they meet at less than 45° (63.4° where they cross). Faces joined by a crease
 * (`joined`) are within tol of each other along it at any angle short of flat, where the paper
 * bends: they lie flat only when all of their overlap is within tol, as when folded flat. The
 * pieces of that region, false when Q does not lie flat on P, null when the width could not be
 * decided within its budget.
 */
export function flatContact(P: PosedPart, Q: PosedPart, tol: number, joined = false): FlatContact | false | null {
  const tp = firstTriangle(P);
  const tq = firstTriangle(Q);
  if (!tp || !tq) return false;
  const n = tp.n;
  const along = dot(tq.n, n);
  if (Math.abs(along) < 1e-9) return false;
  // Planes this steep to each other are within tol on a band along their common line no wider than tol.
  if ((2 * tol * Math.abs(along)) / Math.sqrt(Math.max(0, 1 - along * along)) <= tol + 2 * WIDTH_SLACK) return false;
  let lo = Infinity;
  let hi = -Infinity;
  for (const ring of Q.rings)
    for (const p of ring) {
      const h = planeDistance(tp, p);
      lo = Math.min(lo, h);
      hi = Math.max(hi, h);
    }
  if (lo > tol || hi < -tol) return false;
  const { u, v, flat } = planeFrame(tp);
  // Q's height over the point (x, y) of P's plane, along P's normal: h0 + hx·x + hy·y.
  const h0 = dot(tq.n, sub(tq.a, tp.a)) / along;
  const hx = -dot(tq.n, u) / along;
  const hy = -dot(tq.n, v) / along;
  const g = Math.hypot(hx, hy);
  // Within tol of P's plane: between two lines (as signed distances), or everywhere.
  const lines: [number, number, number][] =
    g > 1e-12 && !joined
      ? [
          [-hx / g, -hy / g, (tol - h0) / g],
          [hx / g, hy / g, (tol + h0) / g],
        ]
      : [];
  const ps = P.triangles.filter((t) => t.area > DEGENERATE_AREA).map((t) => [t.a, t.b, t.c].map(flat));
  let area = 0;
  const pieces: P2[][] = [];
  for (const t of Q.triangles) {
    if (t.area <= DEGENERATE_AREA) continue;
    const tq2 = [t.a, t.b, t.c].map(flat);
    for (const tp2 of ps) {
      let overlap = convexOverlap(tp2, tq2);
      if (overlap.length < 3) continue;
      if (joined) {
        if (
          overlap.some(([x, y]) => Math.abs(h0 + hx * x + hy * y) > tol) &&
          Math.abs(area2(overlap)) > DEGENERATE_AREA
        )
          return false;
      } else {
        for (const [a, b, c] of lines) overlap = clipToHalfPlane(overlap, a, b, c);
        if (g <= 1e-12 && Math.abs(h0) > tol) overlap = [];
      }
      const a = overlap.length >= 3 ? Math.abs(area2(overlap)) : 0;
      if (a <= DEGENERATE_AREA) continue;
      area += a;
      pieces.push(overlap);
    }
  }
  if (area <= tol * tol) return false;
  const outlines = [P, Q].map((part) => ({ face: part.rings.map((ring) => ring.map(flat)), margin: 0 }));
  const wide = regionWiderThan({ outlines, lines, pieces, area }, tol);
  return wide === null ? null : wide && { pieces, o: tp.a, u, v };
}
