// Proofs that two faces turning against each other over a step never come to lie flat on each other.
import { intersection, type MultiPolygon, onFineGrid, union } from "../model/clip";
import { pointInPolygon, pointSegmentDistance } from "../model/geometry";
import type { Point, Polygon } from "../model/types";
import {
  convexHull,
  convexOverlap,
  convexOverlapArea,
  dot,
  firstTriangle,
  narrowestWidth,
  type P2,
  planeFrame,
  type PosedPart,
  scaleAdd,
  segmentDistance,
  sub,
  type Triangle,
  triangulation,
  type V3,
} from "./posedParts";
import {
  band,
  CLOSURE_FAILED,
  DISK_SIDES,
  edgeDistance,
  edgeList,
  searchDeeper,
  shrinksAway,
  signedDistance,
  WIDTH_SLACK,
} from "./width";
import { axisReach, frameNormal, heightRange, inFrame, type M4, turningHeight, turningRate } from "./sweep";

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
  if (points <= LIBRARY_POINTS) return libraryNeverFlat(Q, g, s, tol, axis, { tp, tq, d, u, v, flat, p2, slab });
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

/** P's plane, Q's triangle, the distance kept and the slab of P's plane that near Q's plane. */
interface NearPlane {
  tp: Triangle;
  tq: Triangle;
  d: number;
  u: V3;
  v: V3;
  flat: (p: V3) => P2;
  p2: Polygon;
  slab: Point[];
}

/**
 * `nearNeverFlat` by the polygon library: the near part cut exactly (Q's shadow grown by bands and
 * discs) and shrunk by tol / 2. Its cost grows with the outlines' points, so it is asked of small
 * faces only.
 */
function libraryNeverFlat(
  Q: PosedPart,
  g: number,
  s: number,
  tol: number,
  axis: { o: V3; w: V3 } | undefined,
  near: NearPlane,
): boolean {
  const { tp, tq, d, u, v, flat, p2, slab } = near;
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
