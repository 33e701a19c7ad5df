// Paper passing through a face along a crease: where two faces meet across a crease line, and
// whether such a stretch, lying in a third face's plane and inside it, has its faces leave that
// plane to opposite sides, at rest or while faces turn about a hinge. Each face alone only touches
// the third there, so the pair tests cannot see it.
import { centroid, pointInPolygon, pointSegmentDistance } from "../model/geometry";
import type { Point, Polygon } from "../model/types";
import { frameNormal, inFrame, placeFlat, turnFlat, turningHeight, type M4 } from "./sweep";
import { insideLessShadows } from "./pairs";
import { convexHull, type P2, type V3 } from "./posedParts";

const sub = (p: V3, q: V3): V3 => [p[0] - q[0], p[1] - q[1], p[2] - q[2]];
const dot = (p: V3, q: V3): number => p[0] * q[0] + p[1] * q[1] + p[2] * q[2];

/**
 * Paper joined across a crease: faces f (on the left of the line, looking along u) and g (on the
 * right) meet along the crease line from `from` to `to` mm past `o`. How far each face reaches
 * straight off the line is piecewise linear: between breakpoints `at[k]` and `at[k + 1]` it runs
 * from `reachF[2k]` to `reachF[2k + 1]` (g likewise).
 */
export interface CreaseStrip {
  f: number;
  g: number;
  o: P2;
  u: P2;
  from: number;
  to: number;
  at: number[];
  reachF: number[];
  reachG: number[];
  /** The farthest either face reaches off the line. */
  reach: number;
}

/** Crossings of a crease through a face shorter than this along the crease are rounding. */
const STRIP_LENGTH = 1e-9;

/** How far a flat face reaches from p (on its boundary) along the unit direction d before leaving it. */
function flatReach(face: Polygon, p: P2, d: P2): number {
  let best = Infinity;
  for (const ring of face) {
    for (let i = 0; i < ring.length; i++) {
      const a = ring[i];
      const b = ring[(i + 1) % ring.length];
      const ex = b[0] - a[0];
      const ey = b[1] - a[1];
      const den = d[0] * ey - d[1] * ex;
      if (den === 0) continue;
      const wx = a[0] - p[0];
      const wy = a[1] - p[1];
      const t = (wx * ey - wy * ex) / den;
      const s = (wx * d[1] - wy * d[0]) / den;
      if (t > 1e-9 && s >= -1e-12 && s <= 1 + 1e-12 && t < best) best = t;
    }
  }
  return Number.isFinite(best) ? best : 0;
}

/** Positions along the line (o, u) of a face's edges lying on it (within `near` mm). */
function onLine(face: Polygon, o: P2, u: P2, near: number): [number, number][] {
  const out: [number, number][] = [];
  const off = (p: readonly number[]) => u[0] * (p[1] - o[1]) - u[1] * (p[0] - o[0]);
  const along = (p: readonly number[]) => u[0] * (p[0] - o[0]) + u[1] * (p[1] - o[1]);
  for (const ring of face) {
    for (let i = 0; i < ring.length; i++) {
      const p = ring[i];
      const q = ring[(i + 1) % ring.length];
      if (Math.abs(off(p)) <= near && Math.abs(off(q)) <= near) {
        const s = along(p);
        const t = along(q);
        if (s !== t) out.push(s < t ? [s, t] : [t, s]);
      }
    }
  }
  return out;
}

const strips = new WeakMap<readonly Polygon[], { key: string; value: CreaseStrip[] }>();

/**
 * Every stretch of a crease line along which two faces meet, read from the faces' edges on the line,
 * less the cuts lying on the line: no paper joins faces there. The crease's own ends are not taken
 * off, so it holds every joint of the paper and perhaps a little more, which can only make a
 * crossing likelier to be seen. Cached per list of faces, crease lines and cuts.
 */
export function creaseStrips(
  faces: readonly Polygon[],
  creases: readonly { a: P2; b: P2 }[],
  cuts: readonly { a: P2; b: P2 }[] = [],
): CreaseStrip[] {
  const key = JSON.stringify([creases.map((c) => [c.a, c.b]), cuts.map((c) => [c.a, c.b])]);
  const hit = strips.get(faces);
  if (hit && hit.key === key) return hit.value;
  const out: CreaseStrip[] = [];
  const lines: { o: P2; u: P2; near: number }[] = [];
  for (const c of creases) {
    const L = Math.hypot(c.b[0] - c.a[0], c.b[1] - c.a[1]);
    if (!(L > 0)) continue;
    const u: P2 = [(c.b[0] - c.a[0]) / L, (c.b[1] - c.a[1]) / L];
    const o: P2 = [c.a[0], c.a[1]];
    const near = Math.max(1e-6, 1e-3 / L);
    // Creases on one line meet the same edges: the line is read once.
    const off = (l: { o: P2; u: P2 }, p: P2) => Math.abs(l.u[0] * (p[1] - l.o[1]) - l.u[1] * (p[0] - l.o[0]));
    if (
      lines.some(
        (l) => off(l, o) <= Math.max(near, l.near) && off(l, [o[0] + u[0], o[1] + u[1]]) <= Math.max(near, l.near),
      )
    )
      continue;
    lines.push({ o, u, near });
    const edges = faces.map((f) => onLine(f, o, u, near));
    const cut = onLine(
      cuts.map((c) => [c.a, c.b]),
      o,
      u,
      near,
    );
    for (let i = 0; i < faces.length; i++) {
      if (edges[i].length === 0) continue;
      for (let j = i + 1; j < faces.length; j++) {
        const shared: [number, number][] = [];
        for (const [p0, p1] of edges[i]) {
          for (const [q0, q1] of edges[j]) {
            const from = Math.max(p0, q0);
            const to = Math.min(p1, q1);
            if (to - from > STRIP_LENGTH) shared.push([from, to]);
          }
        }
        shared.sort((x, y) => x[0] - y[0]);
        const merged: [number, number][] = [];
        for (const s of shared) {
          const last = merged[merged.length - 1];
          if (last && s[0] <= last[1]) last[1] = Math.max(last[1], s[1]);
          else merged.push([s[0], s[1]]);
        }
        for (const [from, to] of withoutCuts(merged, cut)) {
          // Which face lies on the left: probed just off the middle, else from the area centroids.
          const m = (from + to) / 2;
          const off = Math.max(1e-4, 4 * near);
          const left: Point = [o[0] + u[0] * m - u[1] * off, o[1] + u[1] * m + u[0] * off];
          const right: Point = [o[0] + u[0] * m + u[1] * off, o[1] + u[1] * m - u[0] * off];
          let iLeft = pointInPolygon(left, faces[i]) && !pointInPolygon(right, faces[i]);
          if (!iLeft && !(pointInPolygon(right, faces[i]) && !pointInPolygon(left, faces[i]))) {
            const ci = centroid(faces[i]);
            iLeft = u[0] * (ci[1] - o[1]) - u[1] * (ci[0] - o[0]) > 0;
          }
          const [f, g] = iLeft ? [i, j] : [j, i];
          out.push(stripOf(f, g, faces, o, u, from, to));
        }
      }
    }
  }
  strips.set(faces, { key, value: out });
  return out;
}

/** The stretches less every cut stretch, those shorter than a strip's least length dropped. */
function withoutCuts(stretches: [number, number][], cuts: readonly [number, number][]): [number, number][] {
  let out = stretches;
  for (const [c0, c1] of cuts)
    out = out.flatMap(([x, y]): [number, number][] =>
      c1 <= x || c0 >= y
        ? [[x, y]]
        : [
            [x, Math.min(y, c0)],
            [Math.max(x, c1), y],
          ],
    );
  return out.filter(([x, y]) => y - x > STRIP_LENGTH);
}

function stripOf(f: number, g: number, faces: readonly Polygon[], o: P2, u: P2, from: number, to: number): CreaseStrip {
  const cuts = new Set<number>([from, to]);
  for (const face of [faces[f], faces[g]]) {
    for (const ring of face) {
      for (const p of ring) {
        const l = u[0] * (p[0] - o[0]) + u[1] * (p[1] - o[1]);
        if (l > from && l < to) cuts.add(l);
      }
    }
  }
  const at = [...cuts].sort((x, y) => x - y);
  const reachF: number[] = [];
  const reachG: number[] = [];
  let reach = 0;
  const leftOf: P2 = [-u[1], u[0]];
  const rightOf: P2 = [u[1], -u[0]];
  for (let k = 0; k + 1 < at.length; k++) {
    const p = at[k];
    const q = at[k + 1];
    // Linear between breakpoints: read at two inner points and carried to both ends.
    const x1 = p + (q - p) / 3;
    const x2 = p + (2 * (q - p)) / 3;
    for (const [face, d, out] of [
      [faces[f], leftOf, reachF],
      [faces[g], rightOf, reachG],
    ] as const) {
      const r1 = flatReach(face, [o[0] + u[0] * x1, o[1] + u[1] * x1], d);
      const r2 = flatReach(face, [o[0] + u[0] * x2, o[1] + u[1] * x2], d);
      const slope = (r2 - r1) / (x2 - x1);
      const a = Math.max(0, r1 - slope * (x1 - p));
      const b = Math.max(0, r2 + slope * (q - x2));
      out.push(a, b);
      reach = Math.max(reach, a, b);
    }
  }
  return { f, g, o, u, from, to, at, reachF, reachG, reach };
}

type Interval = [number, number];

/** Where on [p, q] the linear function (v0 at p, v1 at q) exceeds c (sign +1) or falls below it (−1). */
function linearBeyond(p: number, q: number, v0: number, v1: number, c: number, sign: 1 | -1): Interval | null {
  const a = sign * (v0 - c);
  const b = sign * (v1 - c);
  if (a <= 0 && b <= 0) return null;
  if (a > 0 && b > 0) return [p, q];
  const x = p + ((q - p) * a) / (a - b);
  return a > 0 ? [p, x] : [x, q];
}

function intersect(a: Interval[], b: Interval[]): Interval[] {
  const out: Interval[] = [];
  for (let i = 0, j = 0; i < a.length && j < b.length;) {
    const lo = Math.max(a[i][0], b[j][0]);
    const hi = Math.min(a[i][1], b[j][1]);
    if (hi > lo) out.push([lo, hi]);
    if (a[i][1] < b[j][1]) i++;
    else j++;
  }
  return out;
}

const lengthOf = (xs: Interval[]) => xs.reduce((s, [a, b]) => s + (b - a), 0);

/** Where the line q0 + l·v comes within r of the segment ab: one interval (a capsule is convex), or null. */
function capsuleShadow(q0: P2, v: P2, a: P2, b: P2, r: number): Interval | null {
  let lo = Infinity;
  let hi = -Infinity;
  const vv = v[0] * v[0] + v[1] * v[1];
  for (const c of [a, b]) {
    const dx = q0[0] - c[0];
    const dy = q0[1] - c[1];
    const B = 2 * (v[0] * dx + v[1] * dy);
    const C = dx * dx + dy * dy - r * r;
    const disc = B * B - 4 * vv * C;
    if (disc < 0) continue;
    const root = Math.sqrt(disc);
    lo = Math.min(lo, (-B - root) / (2 * vv));
    hi = Math.max(hi, (-B + root) / (2 * vv));
  }
  const ex = b[0] - a[0];
  const ey = b[1] - a[1];
  const L = Math.hypot(ex, ey);
  if (L > 0) {
    const ux = ex / L;
    const uy = ey / L;
    // Across the edge within r and along it within [0, L]: two linear conditions in l.
    const n0 = ux * (q0[1] - a[1]) - uy * (q0[0] - a[0]);
    const n1 = ux * v[1] - uy * v[0];
    const t0 = ux * (q0[0] - a[0]) + uy * (q0[1] - a[1]);
    const t1 = ux * v[0] + uy * v[1];
    let from = -Infinity;
    let to = Infinity;
    for (const [c0, c1, min, max] of [
      [n0, n1, -r, r],
      [t0, t1, 0, L],
    ]) {
      if (c1 === 0) {
        if (c0 < min || c0 > max) from = Infinity;
        continue;
      }
      const x = (min - c0) / c1;
      const y = (max - c0) / c1;
      from = Math.max(from, Math.min(x, y));
      to = Math.min(to, Math.max(x, y));
    }
    if (from <= to) {
      lo = Math.min(lo, from);
      hi = Math.max(hi, to);
    }
  }
  return lo <= hi ? [lo, hi] : null;
}

/**
 * Where on [lo, hi] the line q0 + l·v (flat, v of unit length or shorter) lies inside the face by
 * more than r: inside its outline and farther than r from every edge.
 */
function deepInside(face: Polygon, q0: P2, v: P2, lo: number, hi: number, r: number): Interval[] {
  const vv = v[0] * v[0] + v[1] * v[1];
  if (vv < 1e-24) {
    // The stretch stands across the face's plane: one point of it, inside or not.
    const p: Point = [q0[0] + v[0] * lo, q0[1] + v[1] * lo];
    if (!pointInPolygon(p, face)) return [];
    for (const ring of face)
      for (let i = 0; i < ring.length; i++)
        if (pointSegmentDistance(p, ring[i], ring[(i + 1) % ring.length]) <= r) return [];
    return [[lo, hi]];
  }
  const cuts: number[] = [];
  const shadows: Interval[] = [];
  for (const ring of face) {
    const n = ring.length;
    const side = ring.map((p) => v[0] * (p[1] - q0[1]) - v[1] * (p[0] - q0[0]) > 0);
    for (let i = 0; i < n; i++) {
      const a = ring[i];
      const b = ring[(i + 1) % n];
      if (side[i] !== side[(i + 1) % n]) {
        // The line meets the edge: solve q0 + l·v = a + s·(b − a) for l.
        const ex = b[0] - a[0];
        const ey = b[1] - a[1];
        const den = v[0] * ey - v[1] * ex;
        if (den !== 0) cuts.push(((a[0] - q0[0]) * ey - (a[1] - q0[1]) * ex) / den);
      }
      const s = capsuleShadow(q0, v, a, b, r);
      if (s) shadows.push(s);
    }
  }
  return insideLessShadows(cuts, shadows, lo, hi);
}

/** A crease strip placed in a pose and seen from a third face's frame. */
export interface StripView {
  /** The line's point at l = 0 in the face's frame (flat x, height, flat y), and its step per mm. */
  p0: V3;
  v: V3;
  /** The line's two ends placed in the pose. */
  a: V3;
  b: V3;
  /** Unit directions straight off the line into f and into g, placed. */
  dF: V3;
  dG: V3;
}

/** The strip placed by the matrices of its faces (`ef` places the line) and seen from face h (`eh`). */
export function viewStrip(strip: CreaseStrip, ef: M4, eg: M4, eh: M4): StripView {
  const { o, u } = strip;
  const origin = placeFlat(ef, o[0], o[1]);
  const p0 = inFrame(eh, origin);
  const p1 = inFrame(eh, placeFlat(ef, o[0] + u[0], o[1] + u[1]));
  const [a, b] = stripSegment(strip, ef);
  return {
    p0,
    v: sub(p1, p0),
    a,
    b,
    dF: turnFlat(ef, -u[1], u[0]),
    dG: turnFlat(eg, u[1], -u[0]),
  };
}

/** The climb per mm off the third face's plane of each face of a placed strip. */
export function stripRates(view: StripView, eh: M4): [number, number] {
  const n = frameNormal(eh);
  return [dot(n, view.dF), dot(n, view.dG)];
}

/**
 * The stretches of the strip's crease lying within tol of h's plane and more than tol inside h's
 * outline, or null when they are too short to carry paper through h.
 */
function stretchOverFace(strip: CreaseStrip, view: StripView, hFace: Polygon, tol: number): Interval[] | null {
  const { p0, v } = view;
  let lo = strip.from;
  let hi = strip.to;
  if (v[1] === 0) {
    if (Math.abs(p0[1]) > tol) return null;
  } else {
    const x = (-tol - p0[1]) / v[1];
    const y = (tol - p0[1]) / v[1];
    lo = Math.max(lo, Math.min(x, y));
    hi = Math.min(hi, Math.max(x, y));
    if (!(hi - lo > STRIP_LENGTH)) return null;
  }
  const deep = deepInside(hFace, [p0[0], p0[2]], [v[0], v[2]], lo, hi, tol);
  return lengthOf(deep) > STRIP_LENGTH ? deep : null;
}

/**
 * Whether the paper may pass through face h along the strip: somewhere on the crease lying within
 * tol of h's plane and more than tol inside h's outline, one face may climb more than tol above the
 * plane and the other sink more than tol below it, straight off the crease before leaving their
 * outlines. The faces' climb per mm is given as a range (a point for a pose at rest, the range over
 * a turn for a face turning about the crease). With the crease still relative to h this is exact:
 * false proves that no pose with climbs in those ranges has the paper pass through h.
 */
export function stripMayCross(
  strip: CreaseStrip,
  view: StripView,
  hFace: Polygon,
  tol: number,
  rateF: readonly [number, number],
  rateG: readonly [number, number],
): boolean {
  const deep = stretchOverFace(strip, view, hFace, tol);
  if (!deep) return false;
  const { p0, v } = view;
  const hFrom = p0[1] + v[1] * strip.from;
  const hTo = p0[1] + v[1] * strip.to;
  return stripMayClimb(strip, [hFrom, hFrom], [hTo, hTo], rateF, rateG, tol, deep);
}

/**
 * Where the paper passes through face h along the strip in this pose, read at `samples` points of
 * its stretch lying within tol of h's plane and more than tol inside h: one face climbs more than
 * tol above the plane and the other sinks more than tol below it while still over h (seen along
 * h's normal). A face that lies on h and leaves the plane only past h's outline does not pass
 * through h. Every crossing reported is one at a point read; a crossing narrower than the spacing
 * may go unseen here, which the proofs over an interval, bounding each face's whole reach, still see.
 */
export function stripCrossesOver(
  strip: CreaseStrip,
  view: StripView,
  eh: M4,
  hFace: Polygon,
  tol: number,
  samples = 96,
): boolean {
  const deep = stretchOverFace(strip, view, hFace, tol);
  if (!deep) return false;
  const { p0, v } = view;
  const local = (d: V3): V3 => [
    eh[0] * d[0] + eh[1] * d[1] + eh[2] * d[2],
    eh[4] * d[0] + eh[5] * d[1] + eh[6] * d[2],
    eh[8] * d[0] + eh[9] * d[1] + eh[10] * d[2],
  ];
  const dF = local(view.dF);
  const dG = local(view.dG);
  const reachAt = (values: number[], l: number): number => {
    const { at } = strip;
    for (let k = 0; k + 1 < at.length; k++) {
      if (l <= at[k + 1] || k + 2 === at.length) {
        const f = at[k + 1] > at[k] ? (l - at[k]) / (at[k + 1] - at[k]) : 0;
        return values[2 * k] + (values[2 * k + 1] - values[2 * k]) * Math.min(1, Math.max(0, f));
      }
    }
    return 0;
  };
  // The height a face reaches straight off the crease at the flat point q, over h only.
  const climb = (q: P2, height: number, d: V3, reach: number): number => {
    const flat = Math.hypot(d[0], d[2]);
    const over = flat > 1e-12 ? flatReach(hFace, q, [d[0] / flat, d[2] / flat]) / flat : Infinity;
    return height + d[1] * Math.min(reach, over);
  };
  for (const [a, b] of deep) {
    for (let k = 0; k < samples; k++) {
      const l = a + ((b - a) * (k + 0.5)) / samples;
      const height = p0[1] + v[1] * l;
      const q: P2 = [p0[0] + v[0] * l, p0[2] + v[2] * l];
      const up = climb(q, height, dF, reachAt(strip.reachF, l));
      const down = climb(q, height, dG, reachAt(strip.reachG, l));
      if ((up > tol && down < -tol) || (up < -tol && down > tol)) return true;
    }
  }
  return false;
}

/**
 * Whether, somewhere on the strip where its height off h's plane may lie within tol (`within`, if
 * given, narrows that further), one face may climb more than tol above the plane and the other sink
 * more than tol below it. The strip's height is bounded at its ends (`atFrom`, `atTo`: lowest and
 * highest; for any one pose it is linear along the strip, so the lines through those bound it) and
 * the faces' climbs per mm by ranges.
 */
export function stripMayClimb(
  strip: CreaseStrip,
  atFrom: readonly [number, number],
  atTo: readonly [number, number],
  rateF: readonly [number, number],
  rateG: readonly [number, number],
  tol: number,
  within: Interval[] | null = null,
): boolean {
  const { at, reachF, reachG, from, to } = strip;
  const line = (ends: 0 | 1, l: number) => atFrom[ends] + ((atTo[ends] - atFrom[ends]) * (l - from)) / (to - from);
  for (let k = 0; k + 1 < at.length; k++) {
    const p = at[k];
    const q = at[k + 1];
    const r = (values: number[], f: 0 | 1) => values[2 * k + f];
    const [loP, loQ, hiP, hiQ] = [line(0, p), line(0, q), line(1, p), line(1, q)];
    const near = [linearBeyond(p, q, loP, loQ, tol, -1), linearBeyond(p, q, hiP, hiQ, -tol, 1)];
    if (!near[0] || !near[1]) continue;
    let eligible = intersect([near[0]], [near[1]]);
    if (within) eligible = intersect(eligible, within);
    if (!(lengthOf(eligible) > STRIP_LENGTH)) continue;
    // Highest and lowest each face can reach at l: the strip's highest (lowest) height plus its
    // reach times its largest (smallest) climb.
    const up = (rate: number, values: number[]) =>
      linearBeyond(p, q, hiP + Math.max(0, rate) * r(values, 0), hiQ + Math.max(0, rate) * r(values, 1), tol, 1);
    const down = (rate: number, values: number[]) =>
      linearBeyond(p, q, loP + Math.min(0, rate) * r(values, 0), loQ + Math.min(0, rate) * r(values, 1), -tol, -1);
    for (const [x, y] of [
      [up(rateF[1], reachF), down(rateG[0], reachG)],
      [down(rateF[0], reachF), up(rateG[1], reachG)],
    ]) {
      if (x && y && lengthOf(intersect(intersect([x], [y]), eligible)) > STRIP_LENGTH) return true;
    }
  }
  return false;
}

/**
 * The strip with the given face's reach off the crease cut to how far it can go, straight off the
 * crease, while still over h's convex hull from any point of the stretches where it may pass through
 * h: only what lies over h passes through it. For a face still relative to h (its direction `d`,
 * placed, fixed over the turn); each hull edge facing d bounds that distance linearly along the
 * crease, so the bound is the largest over the stretch of the least of those lines.
 */
export function reachOverFace(
  strip: CreaseStrip,
  view: StripView,
  eh: M4,
  hFace: Polygon,
  tol: number,
  face: "f" | "g",
): CreaseStrip {
  const deep = stretchOverFace(strip, view, hFace, tol);
  if (!deep) return strip;
  const d = face === "f" ? view.dF : view.dG;
  const local: V3 = [
    eh[0] * d[0] + eh[1] * d[1] + eh[2] * d[2],
    eh[4] * d[0] + eh[5] * d[1] + eh[6] * d[2],
    eh[8] * d[0] + eh[9] * d[1] + eh[10] * d[2],
  ];
  const flat = Math.hypot(local[0], local[2]);
  if (!(flat > 1e-9)) return strip;
  const dx = local[0] / flat;
  const dy = local[2] / flat;
  const hull = convexHull(hFace[0] ?? []) as P2[];
  if (hull.length < 3) return strip;
  let area = 0;
  for (let k = 0; k < hull.length; k++) {
    const [ax, ay] = hull[k];
    const [bx, by] = hull[(k + 1) % hull.length];
    area += ax * by - ay * bx;
  }
  const turn = area > 0 ? 1 : -1;
  const { p0, v } = view;
  // Exit distance along d from the crease point at l, per hull edge facing d: alpha + beta l.
  const lines: [number, number][] = [];
  for (let k = 0; k < hull.length; k++) {
    const [ax, ay] = hull[k];
    const [bx, by] = hull[(k + 1) % hull.length];
    const nx = turn * (by - ay);
    const ny = -turn * (bx - ax);
    const facing = nx * dx + ny * dy;
    if (!(facing > 1e-12)) continue;
    const c = nx * ax + ny * ay;
    lines.push([(c - nx * p0[0] - ny * p0[2]) / facing, -(nx * v[0] + ny * v[2]) / facing]);
  }
  if (lines.length === 0) return strip;
  const least = (l: number) => Math.min(...lines.map(([a, b]) => a + b * l));
  let most = 0;
  for (const [a, b] of deep) {
    const at = [a, b];
    for (let i = 0; i < lines.length; i++) {
      for (let j = i + 1; j < lines.length; j++) {
        const den = lines[i][1] - lines[j][1];
        if (den === 0) continue;
        const l = (lines[j][0] - lines[i][0]) / den;
        if (l > a && l < b) at.push(l);
      }
    }
    for (const l of at) most = Math.max(most, least(l));
  }
  // Rounding of the hull and the slack of a proof.
  const bound = (most + 1e-9) / flat;
  const cut = (values: number[]) => values.map((r) => Math.min(r, bound));
  return face === "f" ? { ...strip, reachF: cut(strip.reachF) } : { ...strip, reachG: cut(strip.reachG) };
}

/** The strip's two ends placed by the matrix of its face f. */
export function stripSegment(strip: CreaseStrip, ef: M4): [V3, V3] {
  const { o, u } = strip;
  return [
    placeFlat(ef, o[0] + u[0] * strip.from, o[1] + u[1] * strip.from),
    placeFlat(ef, o[0] + u[0] * strip.to, o[1] + u[1] * strip.to),
  ];
}

/** Where on [0, 1] the linear function (v0 at 0, v1 at 1) is at most c, as one interval or none. */
function linearAtMost(v0: number, v1: number, c: number): Interval[] {
  if (v0 <= c && v1 <= c) return [[0, 1]];
  if (v0 > c && v1 > c) return [];
  const x = (c - v0) / (v1 - v0);
  return v0 <= c ? [[0, x]] : [[x, 1]];
}

function linearAtLeast(v0: number, v1: number, c: number): Interval[] {
  return linearAtMost(-v0, -v1, -c);
}

/** Whether the segment ab meets the box [x0, x1] × [y0, y1] (clipped against its four sides). */
function segmentMeetsBox(
  a: readonly number[],
  b: readonly number[],
  x0: number,
  y0: number,
  x1: number,
  y1: number,
): boolean {
  let t0 = 0;
  let t1 = 1;
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  for (const [p, q] of [
    [-dx, a[0] - x0],
    [dx, x1 - a[0]],
    [-dy, a[1] - y0],
    [dy, y1 - a[1]],
  ]) {
    if (p === 0) {
      if (q < 0) return false;
    } else if (p < 0) {
      t0 = Math.max(t0, q / p);
    } else {
      t1 = Math.min(t1, q / p);
    }
  }
  return t0 <= t1;
}

/** No point of the flat box [x0, x1] × [y0, y1] lies more than tol inside the face. */
function boxShallow(face: Polygon, x0: number, y0: number, x1: number, y1: number, tol: number): boolean {
  const ring = face[0] ?? [];
  let fx0 = Infinity;
  let fy0 = Infinity;
  let fx1 = -Infinity;
  let fy1 = -Infinity;
  for (const [x, y] of ring) {
    fx0 = Math.min(fx0, x);
    fy0 = Math.min(fy0, y);
    fx1 = Math.max(fx1, x);
    fy1 = Math.max(fy1, y);
  }
  // Outside the face's box shrunk by tol.
  if (x1 <= fx0 + tol || x0 >= fx1 - tol || y1 <= fy0 + tol || y0 >= fy1 - tol) return true;
  const corners: Point[] = [
    [x0, y0],
    [x1, y0],
    [x1, y1],
    [x0, y1],
  ];
  // Within tol of one edge: a capsule is convex, so holding the corners it holds the box.
  for (const r of face) {
    for (let i = 0; i < r.length; i++) {
      const a = r[i];
      const b = r[(i + 1) % r.length];
      if (corners.every((p) => pointSegmentDistance(p, a, b) <= tol)) return true;
    }
  }
  // Apart from the face: no edge meets the box and the box lies outside.
  for (const r of face) {
    for (let i = 0; i < r.length; i++) if (segmentMeetsBox(r[i], r[(i + 1) % r.length], x0, y0, x1, y1)) return false;
  }
  return !pointInPolygon([(x0 + x1) / 2, (y0 + y1) / 2], face);
}

/**
 * The segment ab, turning about the axis (o, w) by up to ±s against face h (frame `eh`), never comes
 * within tol of h's plane more than tol inside h's outline. Read piece by piece: a piece's place in
 * h's frame over the turn lies in the box of its two ends' arcs (each coordinate is linear along the
 * piece for any one angle), and a piece whose box cannot be told apart is halved.
 */
export function segmentStaysShallow(
  a: V3,
  b: V3,
  o: V3,
  w: V3,
  s: number,
  eh: M4,
  hFace: Polygon,
  tol: number,
): boolean {
  const X: V3 = [eh[0], eh[1], eh[2]];
  const N: V3 = [eh[4], eh[5], eh[6]];
  const Y: V3 = [eh[8], eh[9], eh[10]];
  const q: V3 = [eh[12], eh[13], eh[14]];
  // Boxes are taken in h's own axes and along the segment as h sees it: a segment lying along h's
  // edge gets a thin box in one of them wherever the sheet was drawn turned in its plane.
  const ab = sub(b, a);
  const dx = dot(ab, X);
  const dy = dot(ab, Y);
  const L = Math.hypot(dx, dy);
  const frames: { u: V3; v: V3; face: Polygon }[] = [{ u: X, v: Y, face: hFace }];
  if (L > 0 && dx !== 0 && dy !== 0) {
    const [c, sn] = [dx / L, dy / L];
    frames.push({
      u: [c * X[0] + sn * Y[0], c * X[1] + sn * Y[1], c * X[2] + sn * Y[2]],
      v: [c * Y[0] - sn * X[0], c * Y[1] - sn * X[1], c * Y[2] - sn * X[2]],
      face: hFace.map((ring) => ring.map((p): Point => [c * p[0] + sn * p[1], c * p[1] - sn * p[0]])),
    });
  }
  const range = (p: V3, n: V3) => turningHeight(p, o, w, s, n, q);
  const at = (p: V3, r: V3, f: number): V3 => [
    p[0] + (r[0] - p[0]) * f,
    p[1] + (r[1] - p[1]) * f,
    p[2] + (r[2] - p[2]) * f,
  ];
  const shallow = (p: V3, r: V3, { u, v, face }: (typeof frames)[number]) => {
    const [px, rx, py, ry] = [range(p, u), range(r, u), range(p, v), range(r, v)];
    return boxShallow(
      face,
      Math.min(px[0], rx[0]),
      Math.min(py[0], ry[0]),
      Math.max(px[1], rx[1]),
      Math.max(py[1], ry[1]),
      tol,
    );
  };
  const pending: [V3, V3, number][] = [[a, b, 0]];
  while (pending.length > 0) {
    const [p0, r0, depth] = pending.pop()!;
    // Only the part that may come within tol of the plane matters: for any one angle the height
    // is linear along the piece, so it lies between the lines through its ends' lowest and highest.
    const h0 = range(p0, N);
    const h1 = range(r0, N);
    const near = intersect(intersect([[0, 1]], linearAtMost(h0[0], h1[0], tol)), linearAtLeast(h0[1], h1[1], -tol));
    if (near.length === 0) continue;
    const p = at(p0, r0, near[0][0]);
    const r = at(p0, r0, near[0][1]);
    if (frames.some((f) => shallow(p, r, f))) continue;
    if (depth >= 5) return false;
    const m = at(p, r, 0.5);
    pending.push([p, m, depth + 1], [m, r, depth + 1]);
  }
  return true;
}
