// Faces turning about a hinge over a step: staying on one side of another's plane, reach and angular
// spans about the axis, heights while turning, and a plane that keeps two faces apart.
import type { Point, Polygon } from "../model/types";
import {
  type Box3,
  boxGap,
  closestOnTriangle,
  convexHull,
  convexOverlap,
  cross,
  DEGENERATE_AREA,
  dot,
  firstTriangle,
  len,
  type P2,
  planeDistance,
  type PosedPart,
  scaleAdd,
  segmentClosest,
  segmentDistance,
  sub,
  type Triangle,
  type V3,
} from "./posedParts";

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
  /** The directions covered, as disjoint arcs [lo, hi] with lo in [0, 2π): a face may cover two apart. */
  arcs?: [number, number][];
}

/** Ring points this close to the axis lie on it: their direction is rounding. */
const ON_AXIS = 1e-6;

/**
 * The angles about the axis (o, w) that a face covers, or null when they may go all the way round
 * (the axis passes through the face). Every point of a face whose outline does not go round the
 * axis lies, seen along the axis, in a direction its outline covers: the union of what each edge
 * covers (the shorter arc between its ends; only its two ends when it passes through the axis, as
 * an edge meeting the axis where a face's hinge crosses it does). Points on the axis are stepped
 * over.
 */
export function angularSpan(part: PosedPart, o: V3, w: V3): Span | null {
  const t: V3 = Math.abs(w[0]) < 0.9 ? [1, 0, 0] : [0, 1, 0];
  const c = cross(w, t);
  const cl = len(c);
  const e1: V3 = [c[0] / cl, c[1] / cl, c[2] / cl];
  const e2 = cross(w, e1);
  const full = 2 * Math.PI;
  const ring = (part.rings[0] ?? []).map((p): [number, number] => {
    const v = sub(p, o);
    return [dot(v, e1), dot(v, e2)];
  });
  let reach = 0;
  const arcs: [number, number][] = [];
  const angle = ([x, y]: [number, number]) => (Math.atan2(y, x) + full) % full;
  for (let k = 0; k < ring.length; k++) {
    const p = ring[k];
    const q = ring[(k + 1) % ring.length];
    const rp = Math.hypot(p[0], p[1]);
    const rq = Math.hypot(q[0], q[1]);
    reach = Math.max(reach, rp);
    if (rp <= ON_AXIS && rq <= ON_AXIS) continue;
    if (rp <= ON_AXIS || rq <= ON_AXIS) {
      const a = angle(rp <= ON_AXIS ? q : p);
      arcs.push([a, a]);
      continue;
    }
    // The edge's nearest approach to the axis.
    const dx = q[0] - p[0];
    const dy = q[1] - p[1];
    const l2 = dx * dx + dy * dy;
    const u = l2 > 0 ? Math.min(1, Math.max(0, -(p[0] * dx + p[1] * dy) / l2)) : 0;
    const a = angle(p);
    if (Math.hypot(p[0] + u * dx, p[1] + u * dy) <= ON_AXIS) {
      const b = angle(q);
      arcs.push([a, a], [b, b]);
      continue;
    }
    const turn = Math.atan2(p[0] * q[1] - p[1] * q[0], p[0] * q[0] + p[1] * q[1]);
    const lo = turn >= 0 ? a : (a + turn + full) % full;
    const hi = lo + Math.abs(turn);
    if (hi <= full) arcs.push([lo, hi]);
    else arcs.push([lo, full], [0, hi - full]);
  }
  if (arcs.length === 0) return null;
  // The widest direction no edge covers; the span is the rest of the circle.
  arcs.sort((x, y) => x[0] - y[0]);
  const union: [number, number][] = [];
  for (const [lo, hi] of arcs) {
    const last = union[union.length - 1];
    if (last && lo <= last[1]) last[1] = Math.max(last[1], hi);
    else union.push([lo, hi]);
  }
  let end = union[0][1];
  let gap = 0;
  let after = union[0][0];
  for (let k = 1; k < union.length; k++) {
    const [lo, hi] = union[k];
    if (lo - end > gap) {
      gap = lo - end;
      after = lo;
    }
    end = Math.max(end, hi);
  }
  if (union[0][0] + full - end > gap) {
    gap = union[0][0] + full - end;
    after = union[0][0];
  }
  if (gap <= 1e-9) return null;
  return { lo: after, hi: after + full - gap, reach, arcs: union };
}

/**
 * A moving face M (span m at the middle of its turn, turning by up to ±s) and a still face S (span
 * st) never share a half-plane bounded by the axis: they lie in two wedges about it, touching at
 * most, so they cannot pass through each other. Points may overstep by `slack` mm (rounding).
 */
export function spansApart(m: Span, st: Span, s: number, slack: number): boolean {
  const a = slack / Math.max(m.reach, st.reach, 1e-12);
  const full = 2 * Math.PI;
  if (m.arcs && st.arcs) {
    // Arc by arc: each moving arc, widened by the turn, meets no still arc but at its ends.
    for (const [ml, mh] of m.arcs) {
      if (mh - ml + 2 * s >= full - a) return false;
      for (const [sl, sh] of st.arcs)
        for (const shift of [-full, 0, full]) if (sh + shift > ml - s + a && sl + shift < mh + s - a) return false;
    }
    return true;
  }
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
