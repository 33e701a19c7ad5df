// An independent judge of folding motions: its own fold kinematics (every face turned about its
// crease line, breadth first from the base face) and its own test of two posed faces passing
// through each other. It takes nothing from the forming analysis but the sheet's faces, so the
// benchmarks and tests can hold the analysis against it.
import polygonClipping from "polygon-clipping";
import { foldDecomposition } from "../model/fold";
import type { Point, Polygon, Sheet } from "../model/types";

export type Vec = [number, number, number];

const sub = (p: Vec, q: Vec): Vec => [p[0] - q[0], p[1] - q[1], p[2] - q[2]];
const dot = (p: Vec, q: Vec): number => p[0] * q[0] + p[1] * q[1] + p[2] * q[2];
const cross = (p: Vec, q: Vec): Vec => [
  p[1] * q[2] - p[2] * q[1],
  p[2] * q[0] - p[0] * q[2],
  p[0] * q[1] - p[1] * q[0],
];
const norm = (p: Vec): number => Math.sqrt(dot(p, p));

/** A rigid placement: rotation (rows) and translation; a flat point (x, y) stands at (x, 0, y) first. */
interface Placement {
  r: number[];
  t: Vec;
}

const IDENTITY: Placement = { r: [1, 0, 0, 0, 1, 0, 0, 0, 1], t: [0, 0, 0] };

function apply(m: Placement, p: Vec): Vec {
  const r = m.r;
  return [
    r[0] * p[0] + r[1] * p[1] + r[2] * p[2] + m.t[0],
    r[3] * p[0] + r[4] * p[1] + r[5] * p[2] + m.t[1],
    r[6] * p[0] + r[7] * p[1] + r[8] * p[2] + m.t[2],
  ];
}

function compose(m: Placement, n: Placement): Placement {
  const a = m.r;
  const b = n.r;
  const r = new Array<number>(9);
  for (let i = 0; i < 3; i++)
    for (let j = 0; j < 3; j++) r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
  return { r, t: apply(m, n.t) };
}

/** Turning by `angle` radians about the line through o with unit direction u (right hand). */
function turn(o: Vec, u: Vec, angle: number): Placement {
  const c = Math.cos(angle);
  const s = Math.sin(angle);
  const k = 1 - c;
  const [x, y, z] = u;
  const r = [
    c + x * x * k,
    x * y * k - z * s,
    x * z * k + y * s,
    y * x * k + z * s,
    c + y * y * k,
    y * z * k - x * s,
    z * x * k - y * s,
    z * y * k + x * s,
    c + z * z * k,
  ];
  const ro = [
    r[0] * o[0] + r[1] * o[1] + r[2] * o[2],
    r[3] * o[0] + r[4] * o[1] + r[5] * o[2],
    r[6] * o[0] + r[7] * o[1] + r[8] * o[2],
  ];
  return { r, t: [o[0] - ro[0], o[1] - ro[1], o[2] - ro[2]] };
}

function inRing(p: Point, ring: readonly Point[]): boolean {
  let inside = false;
  for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
    const [xi, yi] = ring[i];
    const [xj, yj] = ring[j];
    if (yi > p[1] !== yj > p[1] && p[0] < ((xj - xi) * (p[1] - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

const inPolygon = (p: Point, polygon: Polygon): boolean =>
  polygon.reduce((n, ring) => n + (inRing(p, ring) ? 1 : 0), 0) % 2 === 1;

/**
 * +1 when the face lies to the left of the crease (a → b), else -1: read just off the middle of the
 * longest edge the face has on the crease line, or from its vertex mean when it has none.
 */
function sideOf(face: Polygon, a: Point, b: Point): 1 | -1 {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const len = Math.hypot(dx, dy);
  const off = (p: Point) => (dx * (p[1] - a[1]) - dy * (p[0] - a[0])) / len;
  let best: [Point, Point] | null = null;
  let bestLength = 0;
  for (const ring of face) {
    for (let i = 0; i < ring.length; i++) {
      const p = ring[i];
      const q = ring[(i + 1) % ring.length];
      const l = Math.hypot(q[0] - p[0], q[1] - p[1]);
      if (Math.abs(off(p)) < 1e-6 && Math.abs(off(q)) < 1e-6 && l > bestLength) {
        best = [p, q];
        bestLength = l;
      }
    }
  }
  if (best) {
    const m: Point = [(best[0][0] + best[1][0]) / 2, (best[0][1] + best[1][1]) / 2];
    const probe: Point = [m[0] - (dy / len) * 1e-3, m[1] + (dx / len) * 1e-3];
    return inPolygon(probe, face) ? 1 : -1;
  }
  const ring = face[0];
  const mean: Point = [
    ring.reduce((s, p) => s + p[0], 0) / ring.length,
    ring.reduce((s, p) => s + p[1], 0) / ring.length,
  ];
  return off(mean) >= 0 ? 1 : -1;
}

/** What the judge needs of a candidate: signed angles by crease, the fold order and the base face. */
export interface Motion {
  angles: number[];
  /** Crease indexes in fold order. */
  order: number[];
  base: number;
  /** Creases that stand at their own angle whatever the progress. */
  locked?: boolean[];
}

export interface PosedFace {
  flat: Polygon;
  rings: Vec[][];
  normal: Vec;
}

/** The sheet's faces posed along a motion, one crease turning at a time. */
export class Kinematics {
  readonly faces: Polygon[];
  private parent: number[];
  private hinge: number[];
  private side: (1 | -1)[];
  private visit: number[];

  constructor(
    private sheet: Sheet,
    private motion: Motion,
  ) {
    const d = foldDecomposition(sheet);
    this.faces = d.pieces;
    const n = d.pieces.length;
    this.parent = new Array<number>(n).fill(-1);
    this.hinge = new Array<number>(n).fill(-1);
    this.side = new Array<1 | -1>(n).fill(1);
    const index = new Map(sheet.creases.map((c, i) => [c, i]));
    const seen = new Uint8Array(n);
    this.visit = [motion.base];
    seen[motion.base] = 1;
    for (let h = 0; h < this.visit.length; h++) {
      const g = this.visit[h];
      for (const link of d.graph[g]) {
        if (seen[link.to]) continue;
        seen[link.to] = 1;
        const i = index.get(link.c) as number;
        this.parent[link.to] = g;
        this.hinge[link.to] = i;
        this.side[link.to] = sideOf(d.pieces[link.to], sheet.creases[i].a, sheet.creases[i].b);
        this.visit.push(link.to);
      }
    }
  }

  /** Signed degrees of every crease at progress p. */
  anglesAt(p: number): number[] {
    const n = this.motion.order.length;
    const s = n * Math.min(1, Math.max(0, p));
    const out = [...this.motion.angles];
    this.motion.order.forEach((i, k) => {
      if (!this.motion.locked?.[i]) out[i] = this.motion.angles[i] * Math.min(1, Math.max(0, s - k));
    });
    return out;
  }

  /** Per face whether it turns while crease i does. */
  movedBy(i: number): boolean[] {
    return this.faces.map((_, f) => {
      for (let x = f; x !== this.motion.base && x >= 0; x = this.parent[x]) if (this.hinge[x] === i) return true;
      return false;
    });
  }

  pose(p: number): PosedFace[] {
    const angles = this.anglesAt(p);
    const place: Placement[] = this.faces.map(() => IDENTITY);
    for (const f of this.visit) {
      if (f === this.motion.base) continue;
      const c = this.sheet.creases[this.hinge[f]];
      const u: Vec = [c.b[0] - c.a[0], 0, c.b[1] - c.a[1]];
      const l = norm(u);
      const angle = (-this.side[f] * angles[this.hinge[f]] * Math.PI) / 180;
      place[f] = compose(place[this.parent[f]], turn([c.a[0], 0, c.a[1]], [u[0] / l, u[1] / l, u[2] / l], angle));
    }
    return this.faces.map((flat, f) => ({
      flat,
      rings: flat.map((ring) => ring.map(([x, y]) => apply(place[f], [x, 0, y]))),
      normal: [place[f].r[1], place[f].r[4], place[f].r[7]],
    }));
  }
}

/** Newell's normal of the outer ring, unit length (zero for a degenerate ring). */
export function ringNormal(ring: readonly Vec[]): Vec {
  const n: Vec = [0, 0, 0];
  for (let i = 0; i < ring.length; i++) {
    const p = ring[i];
    const q = ring[(i + 1) % ring.length];
    n[0] += (p[1] - q[1]) * (p[2] + q[2]);
    n[1] += (p[2] - q[2]) * (p[0] + q[0]);
    n[2] += (p[0] - q[0]) * (p[1] + q[1]);
  }
  const l = norm(n);
  return l > 0 ? [n[0] / l, n[1] / l, n[2] / l] : [0, 0, 0];
}

/** Closed segments ab and cd (2D) share a point. */
function segmentsMeet(a: Point, b: Point, c: Point, d: Point): boolean {
  const o = (p: Point, q: Point, r: Point) => (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
  const d1 = o(c, d, a);
  const d2 = o(c, d, b);
  const d3 = o(a, b, c);
  const d4 = o(a, b, d);
  if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
  const on = (p: Point, q: Point, r: Point) =>
    Math.min(p[0], q[0]) <= r[0] &&
    r[0] <= Math.max(p[0], q[0]) &&
    Math.min(p[1], q[1]) <= r[1] &&
    r[1] <= Math.max(p[1], q[1]);
  return (
    (d1 === 0 && on(c, d, a)) || (d2 === 0 && on(c, d, b)) || (d3 === 0 && on(a, b, c)) || (d4 === 0 && on(a, b, d))
  );
}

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

/** Every ring point of b lies within tol of a's plane. */
function withinPlane(a: PosedFace, b: PosedFace, tol: number): boolean {
  const o = a.rings[0][0];
  for (const ring of b.rings) for (const p of ring) if (Math.abs(dot(a.normal, sub(p, o))) > tol) return false;
  return true;
}

/** Area (mm²) where b, lying within tol of a's plane, covers a, both seen in a's plane. */
function flatOverlap(a: PosedFace, b: PosedFace): number {
  const o = a.rings[0][0];
  const e1 = sub(a.rings[0][1], o);
  const l = norm(e1);
  const u: Vec = [e1[0] / l, e1[1] / l, e1[2] / l];
  const v = cross(a.normal, u);
  const flat = (f: PosedFace) =>
    f.rings.map((ring) => ring.map((p): [number, number] => [dot(u, sub(p, o)), dot(v, sub(p, o))]));
  let area = 0;
  try {
    for (const poly of polygonClipping.intersection(flat(a), flat(b))) {
      poly.forEach((ring, k) => {
        let s = 0;
        for (let i = 0; i < ring.length; i++) {
          const p = ring[i];
          const q = ring[(i + 1) % ring.length];
          s += p[0] * q[1] - q[0] * p[1];
        }
        area += (k === 0 ? 1 : -1) * Math.abs(s / 2);
      });
    }
  } catch {
    return 0;
  }
  return area;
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

export interface JudgeOptions {
  tol: number;
  angTol: number;
  /** Faces may lie flat on each other anywhere (zero thickness). */
  flatAllowed: boolean;
  /** Face pairs (indexes, either order) declared to lie on each other. */
  contacts: [number, number][];
}

/**
 * Faces i and j collide in this pose: they pass through each other, or they lie flat on each other
 * (parallel within angTol, j within tol of i's plane, overlapping by more than tol²) unless the pair
 * is a declared contact or zero thickness allows it.
 */
export function pairCollides(faces: PosedFace[], i: number, j: number, o: JudgeOptions): boolean {
  const a = faces[i];
  const b = faces[j];
  if (boxesApart(a, b, o.tol)) return false;
  if (facesInterpenetrate(a.rings, a.normal, b.rings, b.normal, o.tol)) return true;
  if (o.flatAllowed || o.contacts.some(([x, y]) => (x === i && y === j) || (x === j && y === i))) return false;
  if (Math.abs(dot(a.normal, b.normal)) < Math.cos((o.angTol * Math.PI) / 180)) return false;
  return withinPlane(a, b, o.tol) && flatOverlap(a, b) > o.tol * o.tol;
}

/** A pose of the motion with a colliding pair. */
export interface Finding {
  progress: number;
  a: number;
  b: number;
}

/**
 * Every fold step judged at `samples` evenly spaced poses, both ends included: pairs that move
 * together or stand still together keep their relation through a step and are judged at its start
 * only. Returns every colliding pose found (with its first colliding pair); the final state is the
 * end of the last step.
 */
export function sampleMotion(sheet: Sheet, motion: Motion, o: JudgeOptions, samples = 2000): Finding[] {
  const k = new Kinematics(sheet, motion);
  const n = motion.order.length;
  const found: Finding[] = [];
  const all: [number, number][] = [];
  for (let i = 0; i < k.faces.length; i++) for (let j = i + 1; j < k.faces.length; j++) all.push([i, j]);
  const judge = (p: number, pairs: [number, number][]) => {
    const faces = k.pose(p);
    const pair = pairs.find(([i, j]) => pairCollides(faces, i, j, o));
    if (pair) found.push({ progress: p, a: pair[0], b: pair[1] });
  };
  for (let step = 0; step < n; step++) {
    const i = motion.order[step];
    judge(step / n, all);
    if (motion.locked?.[i] || motion.angles[i] === 0) continue;
    const moved = k.movedBy(i);
    const crossing = all.filter(([a, b]) => moved[a] !== moved[b]);
    for (let j = 1; j < samples; j++) judge((step + j / (samples - 1)) / n, crossing);
  }
  judge(1, all);
  return found;
}
