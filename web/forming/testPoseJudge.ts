// The first independent judge: faces and stacks pose by pose. Its own test of two posed faces
// passing through each other and lying flat on each other, of paper passing through a third face
// along a crease, and of faces lying flat leaving each other through the side they did not land on
// (the order of a stack, learned pose by pose from the side each face came from).
import polygonClipping from "polygon-clipping";
import type { Point, Polygon, Sheet } from "../model/types";
import {
  type Vec,
  sub,
  dot,
  cross,
  norm,
  apply,
  inPolygon,
  type Motion,
  type PosedFace,
  type Joint,
  joints,
  Kinematics,
  type JudgeOptions,
  type Finding,
  toLocal,
  flatBox,
  boundaryDistance,
  segmentsMeet,
} from "./testKinematics";
/**
 * One face seen across the line where its plane meets another's: coordinates (l along that line,
 * v across it), the line at v = v0 and the band |v - v0| <= h in which the other plane lies within tol.
 */
interface Section {
  rings: Point[][];
  v0: number;
  h: number;
}

function section(
  rings: readonly Vec[][],
  n: Vec,
  other: Vec,
  otherPoint: Vec,
  dir: Vec,
  s: number,
  tol: number,
): Section {
  const across = cross(n, dir);
  // Signed distance from the other plane grows by (other · across) per unit of v.
  const rate = dot(other, across);
  const p0 = rings[0][0];
  const v0 = dot(across, p0) - dot(other, sub(p0, otherPoint)) / rate;
  return { rings: rings.map((r) => r.map((p): Point => [dot(dir, p), dot(across, p)])), v0, h: tol / s };
}

/** The band's cross segment at l lies inside the face: the face reaches tol past the other plane both ways there. */
function deepAt(f: Section, l: number): boolean {
  const lo: Point = [l, f.v0 - f.h];
  const hi: Point = [l, f.v0 + f.h];
  if (!inPolygon([l, f.v0], f.rings)) return false;
  for (const ring of f.rings)
    for (let i = 0; i < ring.length; i++) if (segmentsMeet(lo, hi, ring[i], ring[(i + 1) % ring.length])) return false;
  return true;
}

/** Where along l the answer of `deepAt` can change: vertices inside the band, edges crossing its borders. */
function events(f: Section, out: number[]): void {
  for (const ring of f.rings) {
    for (let i = 0; i < ring.length; i++) {
      const p = ring[i];
      const q = ring[(i + 1) % ring.length];
      if (Math.abs(p[1] - f.v0) <= f.h) out.push(p[0]);
      for (const v of [f.v0 - f.h, f.v0 + f.h]) {
        if ((p[1] - v) * (q[1] - v) < 0) out.push(p[0] + ((q[0] - p[0]) * (v - p[1])) / (q[1] - p[1]));
      }
    }
  }
}

/**
 * Two flat faces (3D rings, unit normals) pass through each other: somewhere on the line where
 * their planes meet, each face reaches more than tol beyond the other's plane on both sides.
 * Touching, resting on each other and crossings shallower than tol are contact.
 */
export function facesInterpenetrate(a: readonly Vec[][], na: Vec, b: readonly Vec[][], nb: Vec, tol: number): boolean {
  const d = cross(na, nb);
  const s = norm(d);
  if (s < 1e-9) return false;
  const dir: Vec = [d[0] / s, d[1] / s, d[2] / s];
  const A = section(a, na, nb, b[0][0], dir, s, tol);
  const B = section(b, nb, na, a[0][0], dir, s, tol);
  const ls: number[] = [];
  events(A, ls);
  events(B, ls);
  ls.sort((x, y) => x - y);
  for (let i = 0; i + 1 < ls.length; i++) {
    if (ls[i + 1] - ls[i] <= 1e-9) continue;
    const l = (ls[i] + ls[i + 1]) / 2;
    if (deepAt(A, l) && deepAt(B, l)) return true;
  }
  return false;
}

/** A flat face's area: its outline less its holes. */
function flatArea(face: Polygon): number {
  return face.reduce((sum, ring, k) => {
    let s2 = 0;
    for (let i = 0; i < ring.length; i++) {
      const p = ring[i];
      const q = ring[(i + 1) % ring.length];
      s2 += p[0] * q[1] - q[0] * p[1];
    }
    return sum + (k === 0 ? 1 : -1) * Math.abs(s2 / 2);
  }, 0);
}

/** Every coordinate on a 2^-30 mm grid: edges that differ by a few ulps can send the polygon library into an endless sweep. */
const onGrid = (polygon: Polygon): Polygon =>
  polygon.map((ring) =>
    ring.map((p): Point => [Math.round(p[0] * 2 ** 30) / 2 ** 30, Math.round(p[1] * 2 ** 30) / 2 ** 30]),
  );

function multiArea(m: Polygon[]): number {
  return m.reduce((sum, poly) => sum + flatArea(poly), 0);
}

/**
 * Where b covers a, both seen along a's normal: the overlap on a's plane (coordinates along u and v
 * from o), and b's height over a's plane there as a function of those coordinates (null when b
 * stands square to a). Null when the polygon library cannot take them.
 */
function flatOverlap(a: PosedFace, b: PosedFace): { overlap: Polygon[]; height: ((p: Point) => number) | null } | null {
  const o = a.rings[0][0];
  const e1 = sub(a.rings[0][1], o);
  const l = norm(e1);
  const u: Vec = [e1[0] / l, e1[1] / l, e1[2] / l];
  const v = cross(a.normal, u);
  const flat = (f: PosedFace) =>
    onGrid(f.rings.map((ring) => ring.map((p): Point => [dot(u, sub(p, o)), dot(v, sub(p, o))])));
  const b0 = b.rings[0][0];
  const along = dot(b.normal, a.normal);
  const height = ([x, y]: Point): number => {
    const X: Vec = [o[0] + u[0] * x + v[0] * y, o[1] + u[1] * x + v[1] * y, o[2] + u[2] * x + v[2] * y];
    return dot(b.normal, sub(b0, X)) / along;
  };
  try {
    return { overlap: polygonClipping.intersection(flat(a), flat(b)), height: Math.abs(along) < 1e-12 ? null : height };
  } catch {
    return null;
  }
}

/** The smallest and largest coordinate k over a face's ring points. */
function extent(f: PosedFace, k: number): [number, number] {
  let lo = Infinity;
  let hi = -Infinity;
  for (const ring of f.rings) {
    for (const p of ring) {
      lo = Math.min(lo, p[k]);
      hi = Math.max(hi, p[k]);
    }
  }
  return [lo, hi];
}

function boxesApart(a: PosedFace, b: PosedFace, gap: number): boolean {
  for (let k = 0; k < 3; k++) {
    const [aLo, aHi] = extent(a, k);
    const [bLo, bHi] = extent(b, k);
    if (aLo > bHi + gap || bLo > aHi + gap) return true;
  }
  return false;
}

/** Faces i and j may lie flat on each other: zero thickness, or a declared contact. */
const mayLieFlat = (o: JudgeOptions, i: number, j: number): boolean =>
  o.flatAllowed || o.contacts.some(([x, y]) => (x === i && y === j) || (x === j && y === i));

/** Faces i and j lie flat on each other, seen along either's normal. */
function flatPair(faces: PosedFace[], i: number, j: number, o: JudgeOptions): boolean {
  const joined = o.joined?.(i, j) ?? false;
  return liesOn(faces[i], faces[j], o.tol, joined) || liesOn(faces[j], faces[i], o.tol, joined);
}

/**
 * The radius of the widest disk found inside a flat region (holes count as outside): a grid over
 * the region's box, then a climb from its best points. A lower bound, close for the regions met
 * here; the search stops at the first disk wider than `enough`.
 */
export function widestDisk(region: Polygon, enough = Infinity): number {
  const ring = region[0] ?? [];
  if (ring.length < 3) return 0;
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const [x, y] of ring) {
    x0 = Math.min(x0, x);
    y0 = Math.min(y0, y);
    x1 = Math.max(x1, x);
    y1 = Math.max(y1, y);
  }
  const depth = (p: Point): number => (inPolygon(p, region) ? boundaryDistance(p, region) : 0);
  const n = 40;
  const seeds: [number, Point][] = [];
  for (let i = 0; i <= n; i++) {
    for (let j = 0; j <= n; j++) {
      const p: Point = [x0 + ((x1 - x0) * (i + 0.5)) / (n + 1), y0 + ((y1 - y0) * (j + 0.5)) / (n + 1)];
      const d = depth(p);
      if (d > enough) return d;
      if (d > 0) seeds.push([d, p]);
    }
  }
  seeds.sort((a, b) => b[0] - a[0]);
  let best = seeds[0]?.[0] ?? 0;
  for (const [d0, p0] of seeds.slice(0, 6)) {
    let d = d0;
    let p = p0;
    let step = Math.max(x1 - x0, y1 - y0) / n;
    while (step > 1e-7 * (1 + Math.max(x1 - x0, y1 - y0))) {
      let moved = false;
      for (const [dx, dy] of [
        [1, 0],
        [-1, 0],
        [0, 1],
        [0, -1],
        [1, 1],
        [1, -1],
        [-1, 1],
        [-1, -1],
      ]) {
        const q: Point = [p[0] + dx * step, p[1] + dy * step];
        const e = depth(q);
        if (e > d) {
          d = e;
          p = q;
          moved = true;
          if (d > enough) return d;
        }
      }
      if (!moved) step /= 2;
    }
    best = Math.max(best, d);
  }
  return best;
}

/**
 * b lies flat on a, seen along a's normal: where they overlap, b comes within tol of a's plane over
 * more than tol² of area holding a disk wider than tol. Faces joined by a crease (`joined`) are
 * within tol of each other along it at any angle: they lie flat only when all of their overlap is.
 */
function liesOn(a: PosedFace, b: PosedFace, tol: number, joined: boolean): boolean {
  // Cheap answers first: b wholly beyond tol on one side of a's plane, or b's shadow on a's plane
  // no larger than tol².
  const o0 = a.rings[0][0];
  let lo = Infinity;
  let hi = -Infinity;
  for (const ring of b.rings)
    for (const p of ring) {
      const d = dot(a.normal, sub(p, o0));
      lo = Math.min(lo, d);
      hi = Math.max(hi, d);
    }
  if (lo > tol || hi < -tol) return false;
  const c = Math.abs(dot(a.normal, b.normal));
  if (c * flatArea(b.flat) <= tol * tol) return false;
  // b's heights within tol, [max(lo, -tol), min(hi, tol)], lie on a band of a's plane whose width
  // is their spread over the slope of b's plane.
  const slope = Math.sqrt(Math.max(0, 1 - c * c)) / c;
  if ((Math.min(hi, tol) - Math.max(lo, -tol)) / slope <= tol) return false;
  const found = flatOverlap(a, b);
  if (!found || !found.height) return false;
  const { overlap, height } = found;
  let region = overlap;
  if (joined) {
    if (overlap.some((poly) => poly.some((ring) => ring.some((p) => Math.abs(height(p)) > tol)))) return false;
  } else {
    // The strip of a's plane where b's plane is within tol: its two lines, over the overlap's box.
    const pts = overlap.flat(2);
    if (pts.length === 0) return false;
    const xs = pts.map((p) => p[0]);
    const ys = pts.map((p) => p[1]);
    const box: Point[] = [
      [Math.min(...xs) - 1, Math.min(...ys) - 1],
      [Math.max(...xs) + 1, Math.min(...ys) - 1],
      [Math.max(...xs) + 1, Math.max(...ys) + 1],
      [Math.min(...xs) - 1, Math.max(...ys) + 1],
    ];
    const strip: Point[] = [];
    for (const limit of [tol, -tol]) {
      // Clip the box to height <= tol, then to height >= -tol (the box in the first pass).
      const source = limit > 0 ? box : strip.splice(0);
      for (let k = 0; k < source.length; k++) {
        const p = source[k];
        const q = source[(k + 1) % source.length];
        const fp = limit > 0 ? limit - height(p) : height(p) - limit;
        const fq = limit > 0 ? limit - height(q) : height(q) - limit;
        if (fp >= 0) strip.push(p);
        if (fp >= 0 !== fq >= 0)
          strip.push([p[0] + ((q[0] - p[0]) * fp) / (fp - fq), p[1] + ((q[1] - p[1]) * fp) / (fp - fq)]);
      }
    }
    if (strip.length < 3) return false;
    try {
      region = polygonClipping.intersection(overlap, onGrid([strip]));
    } catch {
      return false;
    }
  }
  if (!(multiArea(region) > tol * tol)) return false;
  // A band no wider than tol is where the faces meet along a line, blurred by the tolerance; a
  // little room for the rounding of the check's own width rule.
  const r = (tol / 2) * (1 + 1e-6) + 1e-6;
  return region.some((poly) => widestDisk(poly, r) > r);
}

/**
 * Which side of a's plane b lies on where it is over a (+1 along a's normal), read past the
 * tolerance: the sign of b's height at the corner of their overlap farthest from the plane; 0 when
 * that corner is no farther than tol, null when they do not overlap.
 */
function sideOver(a: PosedFace, b: PosedFace, tol: number): number | null {
  const found = flatOverlap(a, b);
  if (!found?.height || found.overlap.length === 0) return null;
  let best = 0;
  for (const poly of found.overlap)
    for (const ring of poly)
      for (const p of ring) {
        const h = found.height(p);
        if (Math.abs(h) > Math.abs(best)) best = h;
      }
  return Math.abs(best) > tol ? Math.sign(best) : 0;
}

/**
 * Faces i and j collide in this pose: they pass through each other, or, unless the pair is a
 * declared contact or zero thickness allows it, either lies flat on the other seen along its own
 * normal, parallel or not.
 */
export function pairCollides(faces: PosedFace[], i: number, j: number, o: JudgeOptions): boolean {
  const a = faces[i];
  const b = faces[j];
  if (boxesApart(a, b, o.tol)) return false;
  if (facesInterpenetrate(a.rings, a.normal, b.rings, b.normal, o.tol)) return true;
  return !mayLieFlat(o, i, j) && flatPair(faces, i, j, o);
}

/** How far a flat face reaches from p on its boundary along the unit direction d before leaving it. */
function reachFrom(face: Polygon, p: Point, d: Point): number {
  let best = Infinity;
  for (const ring of face) {
    for (let i = 0; i < ring.length; i++) {
      const q = ring[i];
      const e: Point = [ring[(i + 1) % ring.length][0] - q[0], ring[(i + 1) % ring.length][1] - q[1]];
      const den = d[0] * e[1] - d[1] * e[0];
      if (Math.abs(den) < 1e-15) continue;
      const w: Point = [q[0] - p[0], q[1] - p[1]];
      const t = (w[0] * e[1] - w[1] * e[0]) / den;
      const s = (w[0] * d[1] - w[1] * d[0]) / den;
      if (t > 1e-9 && s >= 0 && s <= 1 && t < best) best = t;
    }
  }
  return Number.isFinite(best) ? best : 0;
}

/**
 * The paper passes through face h along a joint: at some point of the crease lying within tol of
 * h's plane and farther than tol inside h's outline, one of the joint's faces reaches more than tol
 * above h's plane (straight off the crease, before leaving its outline) and the other more than tol
 * below. Each face alone only touches h there, so the pair test cannot see it. Read at `samples`
 * points of the stretch within tol of the plane.
 */
export function jointCrosses(faces: readonly PosedFace[], j: Joint, h: number, tol: number, samples = 48): boolean {
  if (h === j.a || h === j.b) return false;
  const H = faces[h];
  const A = faces[j.a];
  const B = faces[j.b];
  const [ox, oy] = j.o;
  const [ux, uy] = j.u;
  const p0 = toLocal(H.place, apply(A.place, [ox + ux * j.from, 0, oy + uy * j.from]));
  const p1 = toLocal(H.place, apply(A.place, [ox + ux * j.to, 0, oy + uy * j.to]));
  let lo = 0;
  let hi = 1;
  if (p0[1] === p1[1]) {
    if (Math.abs(p0[1]) > tol) return false;
  } else {
    const ta = (-tol - p0[1]) / (p1[1] - p0[1]);
    const tb = (tol - p0[1]) / (p1[1] - p0[1]);
    lo = Math.max(0, Math.min(ta, tb));
    hi = Math.min(1, Math.max(ta, tb));
    if (!(lo < hi)) return false;
  }
  // The stretch seen from above h must come more than tol inside h's box.
  const [x0, y0, x1, y1] = flatBox(H.flat);
  const qa = [p0[0] + (p1[0] - p0[0]) * lo, p0[2] + (p1[2] - p0[2]) * lo];
  const qb = [p0[0] + (p1[0] - p0[0]) * hi, p0[2] + (p1[2] - p0[2]) * hi];
  if (
    Math.max(qa[0], qb[0]) <= x0 + tol ||
    Math.min(qa[0], qb[0]) >= x1 - tol ||
    Math.max(qa[1], qb[1]) <= y0 + tol ||
    Math.min(qa[1], qb[1]) >= y1 - tol
  )
    return false;
  const left: Point = [-uy, ux];
  const right: Point = [uy, -ux];
  // How fast each face climbs off h's plane per mm straight off the crease.
  const ra = A.place.r;
  const rb = B.place.r;
  const riseA = dot(H.normal, [
    ra[0] * left[0] + ra[2] * left[1],
    ra[3] * left[0] + ra[5] * left[1],
    ra[6] * left[0] + ra[8] * left[1],
  ]);
  const riseB = dot(H.normal, [
    rb[0] * right[0] + rb[2] * right[1],
    rb[3] * right[0] + rb[5] * right[1],
    rb[6] * right[0] + rb[8] * right[1],
  ]);
  const dirA = toLocal({ r: H.place.r, t: [0, 0, 0] }, [
    ra[0] * left[0] + ra[2] * left[1],
    ra[3] * left[0] + ra[5] * left[1],
    ra[6] * left[0] + ra[8] * left[1],
  ]);
  const dirB = toLocal({ r: H.place.r, t: [0, 0, 0] }, [
    rb[0] * right[0] + rb[2] * right[1],
    rb[3] * right[0] + rb[5] * right[1],
    rb[6] * right[0] + rb[8] * right[1],
  ]);
  // How far along the direction d (in h's frame) the point q of h stays over h.
  const overH = (d: Vec, q: Point): number => {
    const flat = Math.hypot(d[0], d[2]);
    return flat > 1e-12 ? reachFrom(H.flat, q, [d[0] / flat, d[2] / flat]) / flat : Infinity;
  };
  for (let k = 0; k < samples; k++) {
    const f = lo + ((hi - lo) * (k + 0.5)) / samples;
    const l = j.from + (j.to - j.from) * f;
    const height = p0[1] + (p1[1] - p0[1]) * f;
    const q: Point = [p0[0] + (p1[0] - p0[0]) * f, p0[2] + (p1[2] - p0[2]) * f];
    if (!inPolygon(q, H.flat) || boundaryDistance(q, H.flat) <= tol) continue;
    const at: Point = [ox + ux * l, oy + uy * l];
    // Only what lies over h (seen along its normal) can pass through it.
    const a = height + riseA * Math.min(reachFrom(A.flat, at, left), overH(dirA, q));
    const b = height + riseB * Math.min(reachFrom(B.flat, at, right), overH(dirB, q));
    if ((a > tol && b < -tol) || (a < -tol && b > tol)) return true;
  }
  return false;
}

/**
 * The first collision in a pose among the given pairs of faces and (joint, face) triples: faces
 * meeting each other first, then paper through a face along a crease.
 */
export function poseCollision(
  faces: PosedFace[],
  o: JudgeOptions,
  pairs: readonly [number, number][],
  triples: readonly [Joint, number][],
): Omit<Finding, "progress"> | null {
  for (const [i, j] of pairs) if (pairCollides(faces, i, j, o)) return { a: i, b: j };
  for (const [j, h] of triples) if (jointCrosses(faces, j, h, o.tol)) return { a: h, b: j.b, through: j.crease };
  return null;
}

/** Every pair of faces, and every joint with every face but its own two. */
export function allPairsAndTriples(
  faces: readonly Polygon[],
  all: readonly Joint[],
): {
  pairs: [number, number][];
  triples: [Joint, number][];
} {
  const pairs: [number, number][] = [];
  for (let i = 0; i < faces.length; i++) for (let j = i + 1; j < faces.length; j++) pairs.push([i, j]);
  const triples: [Joint, number][] = [];
  for (const j of all) for (let h = 0; h < faces.length; h++) if (h !== j.a && h !== j.b) triples.push([j, h]);
  return { pairs, triples };
}

/**
 * Every fold step judged at `samples` evenly spaced poses, both ends included: pairs (and joints
 * with a third face) that move together or stand still together keep their relation through a step
 * and are judged at its start only. Pairs that may lie flat on each other are also followed from
 * pose to pose: when they come to lie flat, they keep the side of each other they were on just
 * before; when they part, a face found past the tolerance on the other side has passed through its
 * neighbour. Returns
 * every colliding pose found (with its first collision); the final state is the end of the last step.
 */
export function sampleMotion(sheet: Sheet, motion: Motion, options: JudgeOptions, samples = 2000): Finding[] {
  const k = new Kinematics(sheet, motion);
  const o: JudgeOptions = { ...options, joined: options.joined ?? k.joined };
  const n = motion.order.length;
  const found: Finding[] = [];
  const { pairs, triples } = allPairsAndTriples(k.faces, joints(sheet, k.faces));
  // Per pair that may lie flat (i < j), in the last pose judged: lying flat (and since when), the
  // side of i's plane j lies on (0 when not known), and passing through each other. The side they
  // part to is read past the tolerance, as the check reads it: a face still within it only touches
  // its neighbour (one that goes on through it later, over it, is the point judge's to see).
  const stacks = new Map<string, { flat: boolean; since: number; side: number; crossed: boolean }>();
  let last: PosedFace[] | null = null;
  const layers = (faces: PosedFace[], p: number, some: [number, number][]) => {
    for (const [a, b] of some) {
      if (!mayLieFlat(o, a, b)) continue;
      const key = `${a}/${b}`;
      const was = stacks.get(key) ?? { flat: false, since: p, side: 0, crossed: false };
      if (boxesApart(faces[a], faces[b], o.tol)) {
        stacks.set(key, { flat: false, since: p, side: 0, crossed: false });
        continue;
      }
      // Faces passing through each other are on both sides of each other: a collision of its own,
      // which leaves no order to keep.
      if (facesInterpenetrate(faces[a].rings, faces[a].normal, faces[b].rings, faces[b].normal, o.tol)) {
        stacks.set(key, { flat: false, since: p, side: 0, crossed: true });
        continue;
      }
      const flat = flatPair(faces, a, b, o);
      if (flat && !was.flat) {
        // Landing: on the side it came from, as it stood in the pose before.
        const side = last && !was.crossed ? (sideOver(last[a], last[b], 1e-9) ?? 0) : 0;
        stacks.set(key, { flat, since: p, side, crossed: false });
      } else if (!flat && was.flat) {
        // Parting: a face found past the tolerance on the other side has passed through its neighbour.
        if (was.side !== 0 && sideOver(faces[a], faces[b], o.tol) === -was.side)
          found.push({ progress: p, a, b, since: was.since });
        stacks.set(key, { flat, since: p, side: 0, crossed: false });
      } else if (flat && was.side !== 0 && sideOver(faces[a], faces[b], o.tol) === -was.side) {
        // Still lying flat where they meet, but over the other side past the tolerance elsewhere:
        // it has turned through its neighbour there.
        found.push({ progress: p, a, b, since: was.since });
        stacks.set(key, { ...was, side: 0, crossed: false });
      } else stacks.set(key, { ...was, crossed: false });
    }
  };
  const judge = (p: number, some: [number, number][], through: [Joint, number][]) => {
    const faces = k.pose(p);
    const hit = poseCollision(faces, o, some, through);
    if (hit) found.push({ progress: p, ...hit });
    layers(faces, p, some);
    last = faces;
  };
  for (let step = 0; step < n; step++) {
    const i = motion.order[step];
    judge(step / n, pairs, triples);
    if (motion.locked?.[i] || motion.angles[i] === 0) continue;
    const moved = k.movedBy(i);
    const crossing = pairs.filter(([a, b]) => moved[a] !== moved[b]);
    const turning = triples.filter(([j, h]) => moved[j.a] !== moved[h] || moved[j.b] !== moved[h]);
    for (let j = 1; j < samples; j++) judge((step + j / (samples - 1)) / n, crossing, turning);
  }
  judge(1, pairs, triples);
  return found;
}
