// An independent judge of folding motions: its own fold kinematics (every face turned about its
// crease line, breadth first from the base face), its own test of two posed faces passing through
// each other and lying flat on each other, of paper passing through a third face along a crease,
// and of faces lying flat leaving each other through the side they did not land on (the order of a
// stack, learned pose by pose from the side each face came from). It takes nothing from the forming
// analysis but the sheet's faces, so the benchmarks and tests can hold the analysis against it.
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
export interface Placement {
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

function inPolygon(p: Point, polygon: Polygon): boolean {
  let inside = false;
  for (const ring of polygon) if (inRing(p, ring)) inside = !inside;
  return inside;
}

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
  /** Where the face stands: a flat point (x, y) goes to place(x, 0, y). */
  place: Placement;
}

/**
 * Paper running across a crease: faces `a` and `b` are joined along the crease line from `from` to
 * `to` (mm from `o` along the unit direction `u`); `a` lies on the left of the line (+(−u.y, u.x)).
 */
export interface Joint {
  crease: number;
  a: number;
  b: number;
  o: Point;
  u: Point;
  from: number;
  to: number;
}

/** Positions along the line (o, u) of a ring's edges lying on it. */
function edgesOnLine(face: Polygon, o: Point, u: Point): [number, number][] {
  const out: [number, number][] = [];
  const off = (p: Point) => u[0] * (p[1] - o[1]) - u[1] * (p[0] - o[0]);
  const along = (p: Point) => u[0] * (p[0] - o[0]) + u[1] * (p[1] - o[1]);
  for (const ring of face) {
    for (let i = 0; i < ring.length; i++) {
      const p = ring[i];
      const q = ring[(i + 1) % ring.length];
      if (Math.abs(off(p)) < 1e-6 && Math.abs(off(q)) < 1e-6) {
        const s = along(p);
        const t = along(q);
        out.push(s < t ? [s, t] : [t, s]);
      }
    }
  }
  return out;
}

/**
 * Where the paper runs across each crease: every pair of faces with edges along the crease's segment
 * (a plain sheet's crease runs across the whole sheet), less the cuts lying on its line.
 */
export function joints(sheet: Sheet, faces: readonly Polygon[]): Joint[] {
  const out: Joint[] = [];
  const finite = Boolean(sheet.imported);
  sheet.creases.forEach((c, crease) => {
    const L = Math.hypot(c.b[0] - c.a[0], c.b[1] - c.a[1]);
    if (!(L > 0)) return;
    const u: Point = [(c.b[0] - c.a[0]) / L, (c.b[1] - c.a[1]) / L];
    const o = c.a;
    const cuts: [number, number][] = [];
    for (const cut of sheet.cuts ?? []) {
      const on = edgesOnLine([[cut.a, cut.b]], o, u);
      if (on.length > 0) cuts.push(on[0]);
    }
    const edges = faces.map((f) => edgesOnLine(f, o, u));
    for (let i = 0; i < faces.length; i++) {
      for (let j = i + 1; j < faces.length; j++) {
        for (const [p0, p1] of edges[i]) {
          for (const [q0, q1] of edges[j]) {
            let pieces: [number, number][] = [
              [Math.max(p0, q0, finite ? 0 : -Infinity), Math.min(p1, q1, finite ? L : Infinity)],
            ];
            for (const [c0, c1] of cuts) {
              pieces = pieces.flatMap(([x, y]): [number, number][] =>
                c1 <= x || c0 >= y
                  ? [[x, y]]
                  : [
                      [x, Math.min(y, c0)],
                      [Math.max(x, c1), y],
                    ],
              );
            }
            for (const [from, to] of pieces) {
              if (!(to - from > 1e-6)) continue;
              const m = (from + to) / 2;
              const left: Point = [o[0] + u[0] * m - u[1] * 1e-3, o[1] + u[1] * m + u[0] * 1e-3];
              const right: Point = [o[0] + u[0] * m + u[1] * 1e-3, o[1] + u[1] * m - u[0] * 1e-3];
              const iLeft = inPolygon(left, faces[i]);
              const jLeft = inPolygon(left, faces[j]);
              if (iLeft === jLeft || iLeft !== inPolygon(right, faces[j])) continue;
              const [a, b] = iLeft ? [i, j] : [j, i];
              out.push({ crease, a, b, o, u, from, to });
            }
          }
        }
      }
    }
  });
  return out;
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

  /** Faces i and j are joined by a crease, read from where the paper runs across the creases. */
  readonly joined = (i: number, j: number): boolean => {
    this.pairs ??= new Set(joints(this.sheet, this.faces).map((x) => `${Math.min(x.a, x.b)}/${Math.max(x.a, x.b)}`));
    return this.pairs.has(`${Math.min(i, j)}/${Math.max(i, j)}`);
  };

  private pairs: Set<string> | undefined;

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
      place: place[f],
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

/** Twice the signed area of the triangle pqr. */
const orient2 = (p: Point, q: Point, r: Point): number => (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);

/** r lies in the box of p and q. */
const inBoxOf = (p: Point, q: Point, r: Point): boolean =>
  Math.min(p[0], q[0]) <= r[0] &&
  r[0] <= Math.max(p[0], q[0]) &&
  Math.min(p[1], q[1]) <= r[1] &&
  r[1] <= Math.max(p[1], q[1]);

/** Closed segments ab and cd (2D) share a point. */
function segmentsMeet(a: Point, b: Point, c: Point, d: Point): boolean {
  const d1 = orient2(c, d, a);
  const d2 = orient2(c, d, b);
  const d3 = orient2(a, b, c);
  const d4 = orient2(a, b, d);
  if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
  return (
    (d1 === 0 && inBoxOf(c, d, a)) ||
    (d2 === 0 && inBoxOf(c, d, b)) ||
    (d3 === 0 && inBoxOf(a, b, c)) ||
    (d4 === 0 && inBoxOf(a, b, d))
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

export interface JudgeOptions {
  tol: number;
  angTol: number;
  /** Faces may lie flat on each other anywhere (zero thickness). */
  flatAllowed: boolean;
  /** Face pairs (indexes, either order) declared to lie on each other. */
  contacts: [number, number][];
  /** Faces joined by a crease (`Kinematics.joined`); none when not given. */
  joined?: (i: number, j: number) => boolean;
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

/** A rigid placement's inverse applied to a point: the point in the face's own frame (flat at y = 0). */
function toLocal(m: Placement, p: Vec): Vec {
  const v = sub(p, m.t);
  const r = m.r;
  return [
    r[0] * v[0] + r[3] * v[1] + r[6] * v[2],
    r[1] * v[0] + r[4] * v[1] + r[7] * v[2],
    r[2] * v[0] + r[5] * v[1] + r[8] * v[2],
  ];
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

const boxes = new WeakMap<Polygon, [number, number, number, number]>();

/** A flat face's box: min x, min y, max x, max y. */
function flatBox(face: Polygon): [number, number, number, number] {
  let box = boxes.get(face);
  if (!box) {
    box = [Infinity, Infinity, -Infinity, -Infinity];
    for (const [x, y] of face[0] ?? []) {
      box[0] = Math.min(box[0], x);
      box[1] = Math.min(box[1], y);
      box[2] = Math.max(box[2], x);
      box[3] = Math.max(box[3], y);
    }
    boxes.set(face, box);
  }
  return box;
}

/** Distance from p to the nearest edge of any ring. */
function boundaryDistance(p: Point, face: Polygon): number {
  let best = Infinity;
  for (const ring of face) {
    for (let i = 0; i < ring.length; i++) {
      const a = ring[i];
      const b = ring[(i + 1) % ring.length];
      const ex = b[0] - a[0];
      const ey = b[1] - a[1];
      const l2 = ex * ex + ey * ey;
      const s = l2 > 0 ? ((p[0] - a[0]) * ex + (p[1] - a[1]) * ey) / l2 : 0;
      const t = s < 0 ? 0 : s > 1 ? 1 : s;
      const dx = p[0] - a[0] - ex * t;
      const dy = p[1] - a[1] - ey * t;
      const d2 = dx * dx + dy * dy;
      if (d2 < best) best = d2;
    }
  }
  return Math.sqrt(best);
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

/** A pose of the motion with a colliding pair, or with paper passing through face a along crease `through`. */
export interface Finding {
  progress: number;
  a: number;
  b: number;
  through?: number;
  /**
   * Faces lying flat on each other found parted on the side they did not land on: they lay flat
   * from this progress on, and one passed through the other somewhere between then and `progress`.
   */
  since?: number;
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

/** Points of a flat face to follow: a grid over its box and points just inside each edge, all inside it. */
export function facePoints(face: Polygon, grid = 10, perEdge = 2): Point[] {
  const [x0, y0, x1, y1] = flatBox(face);
  const size = Math.max(x1 - x0, y1 - y0);
  const out: Point[] = [];
  for (let i = 0; i < grid; i++)
    for (let j = 0; j < grid; j++) {
      const p: Point = [x0 + ((x1 - x0) * (i + 0.5)) / grid, y0 + ((y1 - y0) * (j + 0.5)) / grid];
      if (inPolygon(p, face)) out.push(p);
    }
  // Just inside each edge, on whichever side the face is: the edges lead a face sliding in.
  const off = 1e-4 * size;
  for (const ring of face)
    for (let i = 0; i < ring.length; i++) {
      const a = ring[i];
      const b = ring[(i + 1) % ring.length];
      const l = Math.hypot(b[0] - a[0], b[1] - a[1]);
      if (!(l > 0)) continue;
      const nx = -(b[1] - a[1]) / l;
      const ny = (b[0] - a[0]) / l;
      for (let k = 0; k < perEdge; k++) {
        const f = (k + 0.5) / perEdge;
        const m: Point = [a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f];
        for (const s of [1, -1]) {
          const p: Point = [m[0] + s * nx * off, m[1] + s * ny * off];
          if (inPolygon(p, face)) {
            out.push(p);
            break;
          }
        }
      }
    }
  return out;
}

/** The segment pq (flat) meets an edge of a ring. */
function crossesOutline(p: Point, q: Point, face: Polygon): boolean {
  for (const ring of face)
    for (let i = 0; i < ring.length; i++) if (segmentsMeet(p, q, ring[i], ring[(i + 1) % ring.length])) return true;
  return false;
}

/**
 * Points of each face followed through each step against every other face's paper, from pose to
 * pose. A point seen past the tolerance on one side of another face's plane while over that face,
 * and later past it on the other side, without leaving it in between (the path between poses read
 * as straight), has passed through that face. Over a face is farther than tol inside its outline:
 * nearer, a point crossing the plane only touches the edge, as faces crossing each other less than
 * tol deep only touch. A point of a face lying in another's plane (normals within the angle
 * tolerance) that comes from beside it, within the tolerance of its plane, to over it has come in
 * through its edge, unless its face already lies over the other on a known side: faces that come to
 * lie flat on each other come from one side. Returns one finding per pair and step, `since` where
 * the point was last on the other side or beside. What lies flat before the first step (folded by
 * locked creases) lies in no known order.
 */
export function followPoints(sheet: Sheet, motion: Motion, options: JudgeOptions, samples = 2000): Finding[] {
  const k = new Kinematics(sheet, motion);
  const n = motion.order.length;
  const { tol } = options;
  const parallel = Math.cos((options.angTol * Math.PI) / 180);
  const points = k.faces.map((face) => facePoints(face));
  const count = k.faces.length;
  // Per ordered pair (a over b) and point of a: the side of b's plane it was last seen on past tol
  // while over b (0: none since it last left b's outline), since when, where it was (its foot on
  // b's plane and its height over it), and whether it was beside b within tol of b's plane. And,
  // to spare reading b's outline at every pose: where the foot was when last read against it,
  // whether it was inside, and how far it was from the outline at least; while the foot stays
  // within that distance of there, nothing of that has changed.
  interface Track {
    side: Int8Array;
    since: Float64Array;
    at: Float64Array;
    beside: Uint8Array;
    read: Float64Array;
    clear: Float64Array;
    within: Uint8Array;
  }
  const tracks = new Map<number, Track>();
  for (let a = 0; a < count; a++)
    for (let b = 0; b < count; b++) {
      if (a === b) continue;
      const m = points[a].length;
      tracks.set(a * count + b, {
        side: new Int8Array(m),
        since: new Float64Array(m),
        at: new Float64Array(3 * m).fill(NaN),
        beside: new Uint8Array(m),
        read: new Float64Array(2 * m),
        clear: new Float64Array(m).fill(-1),
        within: new Uint8Array(m),
      });
    }
  const found: Finding[] = [];
  const seen = new Set<string>();
  const report = (p: number, a: number, b: number, from: number, step: number) => {
    const key = `${Math.min(a, b)}/${Math.max(a, b)}/${step}`;
    if (seen.has(key)) return;
    seen.add(key);
    found.push({ progress: p, a: Math.min(a, b), b: Math.max(a, b), since: from });
  };
  const follow = (faces: PosedFace[], p: number, a: number, b: number, step: number, start: boolean) => {
    const A = faces[a];
    const B = faces[b];
    const t = tracks.get(a * count + b)!;
    const inPlane = Math.abs(dot(A.normal, B.normal)) >= parallel;
    // The side a lies on over b, as its points over b were last seen past tol (2: both).
    let order = 0;
    for (const s of t.side) if (s !== 0) order = order === 0 || order === s ? s : 2;
    // a's flat points in b's frame: b's flat coordinates and the height over its plane.
    const r = B.place.r;
    const o = toLocal(B.place, A.place.t);
    const u = toLocal({ r, t: [0, 0, 0] }, [A.place.r[0], A.place.r[3], A.place.r[6]]);
    const v = toLocal({ r, t: [0, 0, 0] }, [A.place.r[2], A.place.r[5], A.place.r[8]]);
    const [x0, y0, x1, y1] = flatBox(B.flat);
    // Over b: farther than tol inside its outline. Nearer b's edge, a point crossing b's plane only
    // touches that edge, as faces crossing each other less than tol deep only touch.
    const margin = tol;
    const over = (q: Point) =>
      q[0] > x0 && q[0] < x1 && q[1] > y0 && q[1] < y1 && inPolygon(q, B.flat) && boundaryDistance(q, B.flat) > margin;
    points[a].forEach(([x, y], i) => {
      const h = o[1] + u[1] * x + v[1] * y;
      const foot: Point = [o[0] + u[0] * x + v[0] * y, o[2] + u[2] * x + v[2] * y];
      const was: Point = [t.at[3 * i], t.at[3 * i + 1]];
      const before = t.at[3 * i + 2];
      t.at[3 * i] = foot[0];
      t.at[3 * i + 1] = foot[1];
      t.at[3 * i + 2] = h;
      // Against b's outline: read again once the foot has gone as far as the outline may be. The
      // path since the last pose then may have crossed the outline.
      const moved = Math.hypot(foot[0] - t.read[2 * i], foot[1] - t.read[2 * i + 1]);
      let crossed = false;
      if (!(moved < t.clear[i])) {
        const inBox = foot[0] >= x0 && foot[0] <= x1 && foot[1] >= y0 && foot[1] <= y1;
        t.within[i] = inBox && inPolygon(foot, B.flat) ? 1 : 0;
        t.clear[i] = inBox
          ? boundaryDistance(foot, B.flat)
          : Math.hypot(Math.max(0, x0 - foot[0], foot[0] - x1), Math.max(0, y0 - foot[1], foot[1] - y1));
        t.read[2 * i] = foot[0];
        t.read[2 * i + 1] = foot[1];
        crossed = !Number.isNaN(was[0]) && crossesOutline(was, foot, B.flat);
      }
      // Over b: from the bound while it decides, else read afresh.
      const gone = t.clear[i] - (moved < t.clear[i] ? moved : 0);
      const onPaper =
        t.within[i] === 1 && (gone > margin || (gone + 2 * moved > margin && boundaryDistance(foot, B.flat) > margin));
      // From past tol on one side to past it on the other between two poses, crossing b's plane
      // inside its outline on the way.
      if (!start && Math.abs(before) > tol && Math.abs(h) > tol && before * h < 0) {
        const f = before / (before - h);
        if (over([was[0] + (foot[0] - was[0]) * f, was[1] + (foot[1] - was[1]) * f])) report(p, a, b, p, step);
      }
      // Leaving the outline, even between two poses, loses the side.
      if (!onPaper || crossed) {
        t.side[i] = 0;
        t.since[i] = p;
      }
      if (onPaper && Math.abs(h) > tol) {
        const s = h > 0 ? 1 : -1;
        if (t.side[i] === -s && !start) report(p, a, b, t.since[i], step);
        if (t.side[i] !== s) t.since[i] = p;
        t.side[i] = s;
        t.beside[i] = 0;
        return;
      }
      const deep = Math.abs(h) <= tol && onPaper;
      if (deep && inPlane && t.beside[i] && t.side[i] === 0 && !start) {
        // Come in from beside within tol in b's plane: through b's edge, unless a lies over b on
        // one side, which it slides along.
        if (order === 0) report(p, a, b, t.since[i], step);
        else if (order === 1 || order === -1) t.side[i] = order;
      }
      t.beside[i] = !deep && Math.abs(h) <= tol ? 1 : 0;
    });
  };
  const judge = (p: number, moved: boolean[] | null, step: number) => {
    const faces = k.pose(p);
    for (let a = 0; a < count; a++)
      for (let b = 0; b < count; b++)
        if (a !== b && (moved === null || moved[a] !== moved[b])) follow(faces, p, a, b, step, moved === null);
  };
  judge(0, null, 0);
  for (let step = 0; step < n; step++) {
    const i = motion.order[step];
    if (motion.locked?.[i] || motion.angles[i] === 0) continue;
    const moved = k.movedBy(i);
    for (let j = 1; j < samples; j++) judge((step + j / (samples - 1)) / n, moved, step);
  }
  return found;
}
