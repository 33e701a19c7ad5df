// The independent judges' own fold kinematics: every face turned about its crease line, breadth
// first from the base face, and the flat helpers both judges read faces with. It takes nothing from
// the forming analysis but the sheet's faces.
import { foldDecomposition } from "../model/fold";
import type { Point, Polygon, Sheet } from "../model/types";

export type Vec = [number, number, number];

export const sub = (p: Vec, q: Vec): Vec => [p[0] - q[0], p[1] - q[1], p[2] - q[2]];
export const dot = (p: Vec, q: Vec): number => p[0] * q[0] + p[1] * q[1] + p[2] * q[2];
export const cross = (p: Vec, q: Vec): Vec => [
  p[1] * q[2] - p[2] * q[1],
  p[2] * q[0] - p[0] * q[2],
  p[0] * q[1] - p[1] * q[0],
];
export const norm = (p: Vec): number => Math.sqrt(dot(p, p));

/** A rigid placement: rotation (rows) and translation; a flat point (x, y) stands at (x, 0, y) first. */
export interface Placement {
  r: number[];
  t: Vec;
}

const IDENTITY: Placement = { r: [1, 0, 0, 0, 1, 0, 0, 0, 1], t: [0, 0, 0] };

export function apply(m: Placement, p: Vec): Vec {
  const r = m.r;
  return [
    r[0] * p[0] + r[1] * p[1] + r[2] * p[2] + m.t[0],
    r[3] * p[0] + r[4] * p[1] + r[5] * p[2] + m.t[1],
    r[6] * p[0] + r[7] * p[1] + r[8] * p[2] + m.t[2],
  ];
}

export function compose(m: Placement, n: Placement): Placement {
  const a = m.r;
  const b = n.r;
  const r = new Array<number>(9);
  for (let i = 0; i < 3; i++)
    for (let j = 0; j < 3; j++) r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
  return { r, t: apply(m, n.t) };
}

/** Turning by `angle` radians about the line through o with unit direction u (right hand). */
export function turn(o: Vec, u: Vec, angle: number): Placement {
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

export function inRing(p: Point, ring: readonly Point[]): boolean {
  let inside = false;
  for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
    const [xi, yi] = ring[i];
    const [xj, yj] = ring[j];
    if (yi > p[1] !== yj > p[1] && p[0] < ((xj - xi) * (p[1] - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

export function inPolygon(p: Point, polygon: Polygon): boolean {
  let inside = false;
  for (const ring of polygon) if (inRing(p, ring)) inside = !inside;
  return inside;
}

/**
 * +1 when the face lies to the left of the crease (a → b), else -1: read just off the middle of the
 * longest edge the face has on the crease line, or from its vertex mean when it has none.
 */
export function sideOf(face: Polygon, a: Point, b: Point): 1 | -1 {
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

/** A rigid placement's inverse applied to a point: the point in the face's own frame (flat at y = 0). */
export function toLocal(m: Placement, p: Vec): Vec {
  const v = sub(p, m.t);
  const r = m.r;
  return [
    r[0] * v[0] + r[3] * v[1] + r[6] * v[2],
    r[1] * v[0] + r[4] * v[1] + r[7] * v[2],
    r[2] * v[0] + r[5] * v[1] + r[8] * v[2],
  ];
}

const boxes = new WeakMap<Polygon, [number, number, number, number]>();

/** A flat face's box: min x, min y, max x, max y. */
export function flatBox(face: Polygon): [number, number, number, number] {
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
export function boundaryDistance(p: Point, face: Polygon): number {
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

/** Twice the signed area of the triangle pqr. */
const orient2 = (p: Point, q: Point, r: Point): number => (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);

/** r lies in the box of p and q. */
const inBoxOf = (p: Point, q: Point, r: Point): boolean =>
  Math.min(p[0], q[0]) <= r[0] &&
  r[0] <= Math.max(p[0], q[0]) &&
  Math.min(p[1], q[1]) <= r[1] &&
  r[1] <= Math.max(p[1], q[1]);

/** Closed segments ab and cd (2D) share a point. */
export function segmentsMeet(a: Point, b: Point, c: Point, d: Point): boolean {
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
