// Proofs that two faces turning against each other over a step never come to lie flat on each other.
import { pointInPolygon, pointSegmentDistance } from "../model/geometry";
import type { Point, Polygon } from "../model/types";
import {
  area2,
  clipToHalfPlane,
  convexHull,
  convexOverlap,
  convexOverlapArea,
  cross,
  DEGENERATE_AREA,
  dot,
  firstTriangle,
  len,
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
import { boxOf, holdsDisk, WIDTH_SLACK } from "./width";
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

/** Depth evaluations a never-flat proof may take. */
const PROOF_CELLS = 16384;

/** How often a triangle of the moving face is halved where its corners' bounds are too loose. */
const SPLITS = 3;

/** Past this many pieces near each other the faces are too close for a proof at this step length. */
const MOST_PIECES = 2048;

/** Where a point may be over the turn, in a plane's frame: x, y and height, each as [lo, hi], and where it is now. */
interface Swept {
  x: [number, number];
  y: [number, number];
  h: [number, number];
  now: V3;
}

/**
 * Q, turning against P about (o, w) by up to ±s (or, without an axis, each of its points moving by
 * at most g), never lies flat on P seen along P's normal: at no moment does the part of their
 * overlap where Q is within tol of P's plane hold a disk of radius tol / 2. Worked on the outlines
 * and triangles themselves: each triangle of Q, swept over the turn, is bounded by the hull of where
 * its corners may go (a point's place in P's frame is a sinusoid in the angle, so its range is
 * exact), cut to each triangle of P and to the band of P's plane where that triangle may come within
 * tol; a triangle whose bounds are loose for its size is halved and bounded again. Pieces of no
 * area, too little area or groups too narrow for the disk end the proof. Otherwise a search over
 * those pieces: a disk there would lie in P, in the band, and (its centre moved back by the turn) at
 * least tol / 2 less Q's largest movement inside Q's shadow now. The cost grows with the triangles,
 * never with a boolean operation, and a search past its budget proves nothing.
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
  const n = tp.n;
  // Axes on P's plane along the turning axis and across it, where it has a direction there: a point
  // turning keeps its place along the axis, so bounds along it stay tight.
  const along = axis ? scaleAdd(axis.w, n, -dot(axis.w, n)) : null;
  const { u, v, flat } = along && len(along) > 1e-6 ? axisFrame(tp.a, n, along) : planeFrame(tp);
  const sweep = (p: V3): Swept => {
    const d = sub(p, tp.a);
    const now: V3 = [dot(d, u), dot(d, v), dot(d, n)];
    const range = (k: number, along: V3): [number, number] =>
      axis ? turningHeight(p, axis.o, axis.w, s, along, tp.a) : [now[k] - g, now[k] + g];
    return { x: range(0, u), y: range(1, v), h: range(2, n), now };
  };
  // How far the height of a point swept can move from now, and its shadow on P's plane.
  const drop = (q: Swept) => Math.max(q.now[2] - q.h[0], q.h[1] - q.now[2]);
  const shift = (q: Swept) =>
    Math.hypot(Math.max(q.now[0] - q.x[0], q.x[1] - q.now[0]), Math.max(q.now[1] - q.y[0], q.y[1] - q.now[1]));
  const swept = new Map<V3, Swept>();
  let lowest = Infinity;
  let highest = -Infinity;
  let most = 0;
  let moved = 0;
  for (const ring of Q.rings) {
    for (const p of ring) {
      const q = sweep(p);
      swept.set(p, q);
      lowest = Math.min(lowest, q.h[0]);
      highest = Math.max(highest, q.h[1]);
      most = Math.max(most, drop(q));
      moved = Math.max(moved, shift(q));
    }
  }
  // Q never comes within tol of P's plane.
  if (lowest > tol || highest < -tol) return true;
  // Where on P's plane part of Q may come within tol: Q's height over (x, y) now, along P's normal,
  // is e0 + e1·x + e2·y; a point of Q over (x, y) later was over a point at most its shift away
  // now, and its height has moved by at most its drop.
  const facing = dot(tq.n, n);
  const p2: Polygon = P.rings.map((ring) => ring.map(flat));
  const e =
    Math.abs(facing) > 1e-9
      ? [dot(tq.n, sub(tq.a, tp.a)) / facing, -dot(tq.n, u) / facing, -dot(tq.n, v) / facing]
      : null;
  const grad = e ? Math.hypot(e[1], e[2]) : 0;
  // The band as two half-planes; null when Q's plane, parallel to P's, lies farther than d all over.
  const band = (d: number): [number, number, number][] | null =>
    e && grad > 1e-12
      ? [
          [-e[1] / grad, -e[2] / grad, (d - e[0]) / grad],
          [e[1] / grad, e[2] / grad, (d + e[0]) / grad],
        ]
      : e && Math.abs(e[0]) > d
        ? null
        : [];
  const cornersOf = (q: Swept): P2[] => [
    [q.x[0], q.y[0]],
    [q.x[1], q.y[0]],
    [q.x[1], q.y[1]],
    [q.x[0], q.y[1]],
  ];
  // On convex stand-ins first: P's hull, the band and the hull of everywhere Q may go hold the near part.
  let near = convexOverlap(convexHull(p2[0]) as P2[], convexHull([...swept.values()].flatMap(cornersOf)) as P2[]);
  if (e) {
    const slab = slabOver(p2, e[0], e[1], e[2], tol + most + grad * moved);
    if (!slab) return true;
    near = convexOverlap(near, slab as P2[]);
  }
  if (near.length < 3 || narrowestWidth(near) <= tol * (1 - 1e-9)) return true;
  const ps = P.triangles
    .filter((t) => t.area > DEGENERATE_AREA)
    .map((t) => {
      const flatT = [t.a, t.b, t.c].map(flat);
      return { t: flatT, box: boxOf(flatT) };
    });
  // A disk of radius r wherever Q lies within tol of P later is one of radius r less Q's largest
  // movement in P and Q now: the two as they stand must hold that.
  const r = tol / 2 + WIDTH_SLACK;
  const lines = band(tol + most + grad * moved);
  if (!lines) return true;
  if (moved < r) {
    const now: P2[][] = [];
    let nowArea = 0;
    for (const t of Q.triangles) {
      if (t.area <= DEGENERATE_AREA) continue;
      const tq2 = [t.a, t.b, t.c].map(flat);
      const tb = boxOf(tq2);
      for (const { t: tp2, box } of ps) {
        if (box[0] > tb[2] || tb[0] > box[2] || box[1] > tb[3] || tb[1] > box[3]) continue;
        let piece = convexOverlap(tp2, tq2);
        for (const [a, b, c] of lines) if (piece.length >= 3) piece = clipToHalfPlane(piece, a, b, c);
        const a = piece.length >= 3 ? Math.abs(area2(piece)) : 0;
        if (a <= DEGENERATE_AREA) continue;
        nowArea += a;
        now.push(piece);
      }
    }
    const outlines = [p2, Q.rings.map((ring) => ring.map(flat))].map((face) => ({ face, margin: 0 }));
    if (holdsDisk({ outlines, lines, pieces: now, area: nowArea }, r - moved, PROOF_CELLS) === false) return true;
  }
  const pieces: P2[][] = [];
  let area = 0;
  const visit = (corners: V3[], q: Swept[], depth: number): void => {
    if (pieces.length > MOST_PIECES) return;
    if (q.every((c) => c.h[0] > tol) || q.every((c) => c.h[1] < -tol)) return;
    const hull = convexHull(q.flatMap(cornersOf)) as P2[];
    if (hull.length < 3) return;
    const hb = boxOf(hull);
    const near = ps.filter(({ box }) => !(box[0] > hb[2] || hb[0] > box[2] || box[1] > hb[3] || hb[1] > box[3]));
    // The part of P the triangle may come within tol over, had it moved as little as its corners do.
    const over = (loose: number): P2[][] => {
      const lines = band(tol + loose);
      const found: P2[][] = [];
      if (!lines) return found;
      for (const { t: tp2 } of near) {
        let piece = convexOverlap(tp2, hull);
        for (const [a, b, c] of lines) if (piece.length >= 3) piece = clipToHalfPlane(piece, a, b, c);
        if (piece.length >= 3 && Math.abs(area2(piece)) > DEGENERATE_AREA) found.push(piece);
      }
      return found;
    };
    const found = over(Math.max(...q.map(drop)) + grad * Math.max(...q.map(shift)));
    if (found.length === 0) return;
    // Halving helps only where the corners move by different amounts: a part moving as little as
    // the least of them must stay clear of P.
    if (depth < SPLITS && over(Math.min(...q.map(drop)) + grad * Math.min(...q.map(shift))).length === 0) {
      // Halved at the middles of its sides: each quarter's corners move less than the whole's.
      const mid = (a: V3, b: V3): V3 => [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2];
      const [a, b, c] = corners;
      const [ab, bc, ca] = [mid(a, b), mid(b, c), mid(c, a)];
      const [qab, qbc, qca] = [sweep(ab), sweep(bc), sweep(ca)];
      visit([a, ab, ca], [q[0], qab, qca], depth + 1);
      visit([ab, b, bc], [qab, q[1], qbc], depth + 1);
      visit([ca, bc, c], [qca, qbc, q[2]], depth + 1);
      visit([ab, bc, ca], [qab, qbc, qca], depth + 1);
      return;
    }
    for (const piece of found) {
      area += Math.abs(area2(piece));
      pieces.push(piece);
    }
  };
  for (const t of Q.triangles) {
    if (t.area <= DEGENERATE_AREA) continue;
    const corners = [t.a, t.b, t.c];
    visit(
      corners,
      corners.map((p) => swept.get(p) ?? sweep(p)),
      0,
    );
  }
  if (pieces.length > MOST_PIECES) return false;
  if (area <= tol * tol) return true;
  const region = {
    outlines: [
      { face: p2, margin: 0 },
      { face: Q.rings.map((ring) => ring.map(flat)), margin: moved },
    ],
    lines,
    pieces,
    area,
  };
  return holdsDisk(region, r, PROOF_CELLS) === false;
}

/** Axes on a plane (unit normal n through o) from a direction on it, and a point's coordinates on them. */
function axisFrame(o: V3, n: V3, d: V3): { u: V3; v: V3; flat: (p: V3) => P2 } {
  const l = len(d);
  const u: V3 = [d[0] / l, d[1] / l, d[2] / l];
  const v = cross(n, u);
  return {
    u,
    v,
    flat: (p) => {
      const q = sub(p, o);
      return [dot(q, u), dot(q, v)];
    },
  };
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
 * Faces a and b joined by a crease, one turning against the other about (o, w) by up to ±s, never
 * lie flat on each other (which such faces do only when all of their overlap comes within tol):
 * some point of b's outline stays over a and farther than tol from a's plane, or b's outline seen
 * on a's plane stays apart from a's by more than b's reach from the axis times s (all b can move
 * there), or they overlap by too little.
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
 * Faces a and b joined by a crease, one turning against the other about (o, w) by up to ±s, never
 * have a lie flat on b seen along b's own normal: some point of b's outline, farther than tol from
 * a's plane, sees a straight along b's normal (with room for the motion), which puts that point of a
 * farther than tol from b over their overlap.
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
