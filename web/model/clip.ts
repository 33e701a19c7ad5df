// The one adapter over the polygon libraries: every polygon boolean of the kernel goes through here.
// A fast sweep answers first; where it gives up on near-coincident edges, the robust overlay answers.
import polygonClipping from "polygon-clipping";
import type { Point, Polygon, Ring, Sheet } from "./types";
import { pointInRing, pointSegmentDistance, ringArea } from "./geometry";
import { BoxGrid, boxGridOf, edgeBoxes, someEdgePair } from "./grids";
import { OverlayFailed, robustOverlay, sweepForm, type OverlayKind } from "./overlay";
import { shortcutsOn } from "./shortcuts";

/** A list of polygons, as boolean results come. */
export type MultiPolygon = Polygon[];
/** What a boolean accepts: one polygon or a list of them; rings open or closed. */
export type Geom = Polygon | MultiPolygon;

/** Relative sine below which a vertex counts as collinear with its neighbours. */
const COLLINEAR = 1e-10;

function isMulti(g: Geom): g is MultiPolygon {
  const first = (g as unknown[])[0];
  if (!Array.isArray(first)) return false;
  const inner = first[0];
  return Array.isArray(inner) && Array.isArray(inner[0]);
}

// No library can place infinite or missing coordinates; refuse them up front.
function assertFinite(g: Geom, message: string): void {
  if (!Array.isArray(g)) throw new BooleanRefused(message);
  const polys = isMulti(g) ? g : [g as Polygon];
  for (const poly of polys) {
    if (!Array.isArray(poly)) throw new BooleanRefused(message);
    for (const ring of poly) {
      if (!Array.isArray(ring)) throw new BooleanRefused(message);
      for (const p of ring) {
        if (!Array.isArray(p) || !Number.isFinite(p[0]) || !Number.isFinite(p[1])) throw new BooleanRefused(message);
      }
    }
  }
}

function cross(o: Point, a: Point, b: Point): number {
  return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

function collinear(prev: Point, cur: Point, next: Point): boolean {
  const l1 = Math.hypot(cur[0] - prev[0], cur[1] - prev[1]);
  const l2 = Math.hypot(next[0] - cur[0], next[1] - cur[1]);
  if (l1 === 0 || l2 === 0) return true;
  return Math.abs(cross(prev, cur, next)) <= COLLINEAR * l1 * l2;
}

/** Open ring without repeated or collinear vertices (a stack pass, then the wrap-around). */
function tidyRing(closed: Ring): Ring {
  let pts = closed.slice();
  if (pts.length > 1) {
    const a = pts[0];
    const b = pts[pts.length - 1];
    if (a[0] === b[0] && a[1] === b[1]) pts.pop();
  }
  const st: Point[] = [];
  for (const p of pts) {
    while (st.length >= 2 && collinear(st[st.length - 2], st[st.length - 1], p)) st.pop();
    if (st.length === 1 && st[0][0] === p[0] && st[0][1] === p[1]) continue;
    st.push(p);
  }
  pts = st;
  // Across the seam: the last and the first vertices have neighbours on both ends.
  let changed = true;
  while (changed && pts.length >= 3) {
    changed = false;
    const n = pts.length;
    if (collinear(pts[n - 2], pts[n - 1], pts[0])) {
      pts.pop();
      changed = true;
    } else if (collinear(pts[n - 1], pts[0], pts[1])) {
      pts.shift();
      changed = true;
    }
  }
  return pts.map((p) => [p[0], p[1]] as Point);
}

function smallestVertex(ring: Ring): Point {
  let best = ring[0];
  for (const p of ring) if (p[0] < best[0] || (p[0] === best[0] && p[1] < best[1])) best = p;
  return best;
}

function tidyResult(result: MultiPolygon): MultiPolygon {
  const out: { poly: Polygon; key: Point; area: number }[] = [];
  for (const poly of result) {
    const outline = tidyRing(poly[0] ?? []);
    if (outline.length < 3) continue;
    const rings: Polygon = [outline];
    for (let r = 1; r < poly.length; r++) {
      const hole = tidyRing(poly[r]);
      if (hole.length >= 3) rings.push(hole);
    }
    out.push({ poly: rings, key: smallestVertex(outline), area: Math.abs(ringArea(outline)) });
  }
  // Stored cut features name parts by index and pieces are numbered in this order.
  out.sort((p, q) => p.key[0] - q.key[0] || p.key[1] - q.key[1] || q.area - p.area);
  return out.map((e) => e.poly);
}

/**
 * A boolean refused for its input (a coordinate that is not a finite number, or no polygon at all):
 * the calling operation's own message.
 */
export class BooleanRefused extends Error {}

/**
 * A boolean whose result neither library could build: the calling operation's own message and the
 * place where the overlay stopped.
 */
export class BooleanDegenerate extends Error {
  constructor(
    message: string,
    readonly place: Point | null,
  ) {
    super(place ? `${message}（在 (${placeText(place[0])}, ${placeText(place[1])}) 处）` : message);
  }
}

/** True for either way a boolean can fail: callers that take a failed boolean as "cannot tell". */
export function booleanFailed(err: unknown): boolean {
  return err instanceof BooleanRefused || err instanceof BooleanDegenerate;
}

const placeText = (v: number): string => String(Math.round(v * 1000) / 1000);

const KIND = new Map<unknown, OverlayKind>([
  [polygonClipping.intersection, "intersection"],
  [polygonClipping.difference, "difference"],
  [polygonClipping.union, "union"],
]);

/** The place named in the sweep's own failure text ("... at [x, y] ..."), if any. */
function sweepPlace(err: unknown): Point | null {
  const m = err instanceof Error ? /\[(-?[\d.e+-]+), (-?[\d.e+-]+)\]/.exec(err.message) : null;
  return m ? [Number(m[1]), Number(m[2])] : null;
}

/**
 * The boolean through the robust overlay, on the inputs as given and then on the fine grid; last,
 * the sweep on the fine grid, for what the overlay cannot read (a ring crossing itself).
 */
function robustRun(
  op: (g: Geom, ...gs: Geom[]) => MultiPolygon,
  geoms: readonly Geom[],
  message: string,
  sweepErr: unknown,
): MultiPolygon {
  const kind = KIND.get(op);
  if (!kind) throw sweepErr;
  const lists = geoms.map((g) => (isMulti(g) ? g : [g as Polygon]));
  let place = sweepPlace(sweepErr);
  for (const grid of [(m: MultiPolygon) => m, onFineGrid]) {
    try {
      return robustOverlay(kind, lists.map(grid));
    } catch (err) {
      if (!(err instanceof OverlayFailed)) throw err;
      place = err.place ?? place;
    }
  }
  try {
    const [first, ...rest] = lists.map(onFineGrid);
    return sweepForm(op(first, ...rest));
  } catch {
    throw new BooleanDegenerate(message, place);
  }
}

function run(
  op: (g: Geom, ...gs: Geom[]) => MultiPolygon,
  geoms: readonly Geom[],
  message: string,
  keep = true,
): MultiPolygon {
  for (const g of geoms) assertFinite(g, message);
  const key = keep ? inputKey(op, geoms) : null;
  const known = key ? recall(key) : undefined;
  if (known !== undefined) return unpack(known);
  let raw: MultiPolygon;
  try {
    const [first, ...rest] = geoms;
    raw = op(first as never, ...(rest as never[]));
  } catch (err) {
    // The sweep gives up on edges whose ends differ in their last bits; the overlay does not.
    raw = robustRun(op, geoms, message, err);
  }
  const result = tidyResult(raw);
  if (key) remember(key, pack(result));
  return result;
}

// ---------------------------------------------------------------------------
// Results of recent booleans. Both libraries are deterministic (the sweep's only state, the rounding
// trees, is reset on every call and its segment counter only orders segments of one call; the
// overlay keeps no state between calls, and is asked only where the sweep fails), so a call whose
// inputs equal an earlier one's value for value gets a copy of that result. Replaying a history
// runs the same booleans on every rebuild.

/** Numbers kept, inputs and results together. */
const MEMO_BUDGET = 4_000_000;
const MEMO_MAX_ENTRY = MEMO_BUDGET / 16;
const OPS = new Map<unknown, number>([
  [polygonClipping.intersection, 1],
  [polygonClipping.difference, 2],
  [polygonClipping.union, 3],
]);

interface MemoEntry {
  key: Float64Array;
  /** The packed result. */
  result: Float64Array;
}

const memo = new Map<number, MemoEntry[]>();
let memoSize = 0;
const hashScratch = new Float64Array(1);
const hashWords = new Uint32Array(hashScratch.buffer);

/** A hash `h` taken on over the bits of one more value. */
export function hashOn(h: number, v: number): number {
  hashScratch[0] = v;
  return Math.imul(Math.imul(h ^ hashWords[0], 16777619) ^ hashWords[1], 16777619);
}

function hashOf(v: Float64Array): number {
  let h = 2166136261 ^ v.length;
  for (let i = 0; i < v.length; i++) h = hashOn(h, v[i]);
  return h >>> 0;
}

/**
 * Values kept by a hash of what they were made from, at most `max` in weight (each value 1 unless
 * `add` is told its weight); all are dropped when full.
 */
export class HashBuckets<T> {
  private readonly lists = new Map<number, T[]>();
  private count = 0;

  constructor(private readonly max: number) {}

  find(key: number, match: (value: T) => boolean): T | undefined {
    return this.lists.get(key)?.find(match);
  }

  /** True when a value of this weight can be added without dropping the others. */
  fits(weight = 1): boolean {
    return this.count + weight <= this.max;
  }

  add(key: number, value: T, weight = 1): void {
    if (!this.fits(weight)) {
      this.lists.clear();
      this.count = 0;
    }
    const list = this.lists.get(key);
    if (list) list.push(value);
    else this.lists.set(key, [value]);
    this.count += weight;
  }
}

function sameBits(a: Float64Array, b: Float64Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (!Object.is(a[i], b[i])) return false;
  return true;
}

/**
 * The operation and every ring's points, value for value, or null for inputs the library might
 * read otherwise (empty polygons or rings), which are never remembered.
 */
function inputKey(op: unknown, geoms: readonly Geom[]): Float64Array | null {
  const code = OPS.get(op);
  if (code === undefined) return null;
  let n = 2;
  const lists: Polygon[][] = [];
  for (const g of geoms) {
    const polys = isMulti(g) ? g : [g as Polygon];
    if (polys.length === 0) return null;
    n += 1;
    for (const poly of polys) {
      if (!Array.isArray(poly) || poly.length === 0) return null;
      n += 1;
      for (const ring of poly) {
        if (!Array.isArray(ring) || ring.length === 0) return null;
        n += 1 + 2 * ring.length;
      }
    }
    lists.push(polys);
  }
  if (n > MEMO_MAX_ENTRY) return null;
  const key = new Float64Array(n);
  let k = 0;
  key[k++] = code;
  key[k++] = lists.length;
  for (const polys of lists) {
    key[k++] = polys.length;
    for (const poly of polys) {
      key[k++] = poly.length;
      for (const ring of poly) {
        key[k++] = ring.length;
        for (const p of ring) {
          key[k++] = p[0];
          key[k++] = p[1];
        }
      }
    }
  }
  return key;
}

function pack(result: MultiPolygon): Float64Array {
  let n = 1;
  for (const poly of result) {
    n += 1;
    for (const ring of poly) n += 1 + 2 * ring.length;
  }
  const out = new Float64Array(n);
  let k = 0;
  out[k++] = result.length;
  for (const poly of result) {
    out[k++] = poly.length;
    for (const ring of poly) {
      out[k++] = ring.length;
      for (const p of ring) {
        out[k++] = p[0];
        out[k++] = p[1];
      }
    }
  }
  return out;
}

function unpack(v: Float64Array): MultiPolygon {
  let k = 0;
  const polys: MultiPolygon = new Array(v[k++]);
  for (let i = 0; i < polys.length; i++) {
    const poly: Polygon = new Array(v[k++]);
    for (let r = 0; r < poly.length; r++) {
      const ring: Ring = new Array(v[k++]);
      for (let j = 0; j < ring.length; j++) {
        ring[j] = [v[k], v[k + 1]];
        k += 2;
      }
      poly[r] = ring;
    }
    polys[i] = poly;
  }
  return polys;
}

/** The packed result of an equal earlier call, or undefined. */
function recall(key: Float64Array): Float64Array | undefined {
  const h = hashOf(key);
  const list = memo.get(h);
  const hit = list?.find((e) => sameBits(e.key, key));
  if (!hit || !list) return undefined;
  // Most recently used last.
  memo.delete(h);
  memo.set(h, list);
  return hit.result;
}

function remember(key: Float64Array, result: Float64Array): void {
  const size = key.length + result.length;
  if (size > MEMO_MAX_ENTRY) return;
  const h = hashOf(key);
  const list = memo.get(h);
  if (list) {
    memo.delete(h);
    list.push({ key, result });
    memo.set(h, list);
  } else {
    memo.set(h, [{ key, result }]);
  }
  memoSize += size;
  for (const [k, l] of memo) {
    if (memoSize <= MEMO_BUDGET) break;
    memo.delete(k);
    for (const e of l) memoSize -= e.key.length + e.result.length;
  }
}

/**
 * subject ∩ clip. Result polygons have open rings without collinear vertices and come sorted by
 * their outline's smallest vertex (x, then y; ties: larger area first). A coordinate that is not
 * a finite number throws `BooleanRefused` with `message` (the calling operation's own text); a
 * result neither library can build throws `BooleanDegenerate` with `message` and the place.
 */
export function intersection(subject: Geom, clip: Geom, message: string): MultiPolygon {
  return run(polygonClipping.intersection, [subject, clip], message);
}

/**
 * Every point rounded to the nearest multiple of 2^-30 (about 1e-9 mm). The library can loop or
 * fail on edges whose ends differ by a few units in the last place; on the grid they coincide.
 */
export function onFineGrid(polys: MultiPolygon): MultiPolygon {
  const round = (v: number) => Math.round(v * FINE_GRID) / FINE_GRID;
  return polys.map((poly) => poly.map((ring) => ring.map((p): Point => [round(p[0]), round(p[1])])));
}

const FINE_GRID = 2 ** 30;

/** subject minus clip; result form and failures as `intersection`. */
export function difference(subject: Geom, clip: Geom, message: string): MultiPolygon {
  return run(polygonClipping.difference, [subject, clip], message);
}

/**
 * The union of a geometry's own rings and polygons (`union(g, message)`), or of two geometries
 * (`union(g, clip, message)`); result form and failures as `intersection`.
 */
export function union(subject: Geom, message: string): MultiPolygon;
export function union(subject: Geom, clip: Geom, message: string): MultiPolygon;
export function union(subject: Geom, clipOrMessage: Geom | string, message?: string): MultiPolygon {
  if (typeof clipOrMessage === "string" || clipOrMessage === undefined) {
    return run(polygonClipping.union, [subject], typeof clipOrMessage === "string" ? clipOrMessage : (message ?? ""));
  }
  return run(polygonClipping.union, [subject, clipOrMessage], message ?? "");
}

// A ring clear of itself through the library alone: each coordinate is snapped onto a near one seen
// before it (as the library rounds its input), nothing is split, and the ring comes back
// counter-clockwise from its first point in sweep order with the points dropped that the library's
// exact cross-product test finds on a line.

/** Rings above this size take the library: the clearance test below visits every vertex-edge pair. */
const MAX_CLEAR_RING = 32;
/** Number.EPSILON: the library's tolerance for equal values and zero cross products. */
const LIBRARY_EPSILON = 2 ** -52;

/** The library's test for two values it takes as one. */
function sameForLibrary(a: number, b: number): boolean {
  if (-LIBRARY_EPSILON < a && a < LIBRARY_EPSILON && -LIBRARY_EPSILON < b && b < LIBRARY_EPSILON) return true;
  const ab = a - b;
  return ab * ab < LIBRARY_EPSILON * LIBRARY_EPSILON * a * b;
}

/**
 * The value the library's rounding gives v, given the values it kept so far (ascending, seeded
 * with 0), which it updates; NaN where its tree would drop a kept value.
 */
function snapped(kept: number[], v: number): number {
  let lo = 0;
  let hi = kept.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (kept[mid] < v) lo = mid + 1;
    else hi = mid;
  }
  const present = lo < kept.length && kept[lo] === v;
  const prev = lo > 0 ? kept[lo - 1] : undefined;
  const next = present ? kept[lo + 1] : kept[lo];
  if (prev !== undefined && sameForLibrary(v, prev)) return present ? NaN : prev;
  if (next !== undefined && sameForLibrary(v, next)) return present ? NaN : next;
  if (!present) {
    kept.push(v);
    for (let i = kept.length - 1; i > lo; i--) kept[i] = kept[i - 1];
    kept[lo] = v;
  }
  return v;
}

/**
 * `union([ring], message)` without the library, for a ring of at most 32 finite points whose every
 * vertex keeps RING_CLEARANCE (more far from the origin) from every edge not its own once rounded as
 * the library rounds it; null otherwise.
 */
export function unionOfClearRing(ring: Ring): MultiPolygon | null {
  const n = ring.length;
  if (n < 3 || n > MAX_CLEAR_RING) return null;
  const keptX = [0];
  const keptY = [0];
  const r: Point[] = [];
  for (const p of ring) {
    if (!Array.isArray(p) || typeof p[0] !== "number" || typeof p[1] !== "number") return null;
    // -0 sits in the rounding tree as 0 but would come out as itself.
    if (!Number.isFinite(p[0]) || !Number.isFinite(p[1]) || Object.is(p[0], -0) || Object.is(p[1], -0)) return null;
    const x = snapped(keptX, p[0]);
    const y = snapped(keptY, p[1]);
    if (Number.isNaN(x) || Number.isNaN(y)) return null;
    r.push(x === p[0] && y === p[1] ? p : [x, y]);
  }
  // Crossings, touchings, repeated points and edges folding back all bring a vertex near an edge;
  // the library's own tolerances grow with the coordinates.
  let scale = 0;
  for (const p of r) scale = Math.max(scale, Math.abs(p[0]), Math.abs(p[1]));
  const gap = RING_CLEARANCE + 1e-9 * scale;
  for (let j = 0; j < n; j++) {
    const a = r[j];
    const b = r[(j + 1) % n];
    for (let i = 0; i < n; i++) {
      if (i === j || i === (j + 1) % n) continue;
      if (!(pointSegmentDistance(r[i], a, b) > gap)) return null;
    }
  }
  if (ringCrossesItself(r)) return null;
  const area = ringArea(r);
  if (!(area !== 0)) return null;
  let first = 0;
  for (let i = 1; i < n; i++) if (sweepBefore(r[i], r[first])) first = i;
  const step = area > 0 ? 1 : n - 1;
  const walk: Point[] = [];
  for (let k = 0, i = first; k < n; k++, i = (i + step) % n) walk.push(r[i]);
  const onLine = (base: Point, u: Point, v: Point): boolean =>
    sameForLibrary((u[0] - base[0]) * (v[1] - base[1]) - (u[1] - base[1]) * (v[0] - base[0]), 0);
  let prev = walk[0];
  const out: Point[] = [prev];
  for (let i = 1; i < n; i++) {
    const pt = walk[i];
    if (onLine(pt, prev, walk[(i + 1) % n])) continue;
    out.push(pt);
    prev = pt;
  }
  if (out.length < 3) return null;
  if (onLine(out[0], prev, out[1])) out.shift();
  out.push(out[0]);
  // What `tidyResult` makes of one polygon without holes.
  const outline = tidyRing(out);
  return outline.length >= 3 ? [[outline]] : [];
}

/**
 * A boolean result turned into open, usable polygons: a ring's last point is dropped when it lies
 * within 1e-6 of its first; polygons whose ring 0 keeps at least 3 points and an |area| above 1e-4
 * are kept. Returns new arrays.
 */
export function cleanClipResult(result: MultiPolygon): MultiPolygon {
  const out: MultiPolygon = [];
  for (const poly of result) {
    const rings = poly.map((ring) => {
      const r = ring.slice();
      if (r.length > 1) {
        const a = r[0];
        const b = r[r.length - 1];
        if (Math.hypot(a[0] - b[0], a[1] - b[1]) <= 1e-6) r.pop();
      }
      return r;
    });
    if (rings.length > 0 && rings[0].length >= 3 && Math.abs(ringArea(rings[0])) > 1e-4) out.push(rings);
  }
  return out;
}

/** The sheet's polygon minus one ring, as usable parts; failures throw `message` as `difference` does. */
export function subtractRing(sheet: Pick<Sheet, "polygon">, ring: Ring, message = "孔洞导致纸样分件"): MultiPolygon {
  return cleanClipResult(difference(sheet.polygon, [ring], message));
}

// ---------------------------------------------------------------------------
// Rings that meet nothing. In a boolean, a ring that no other ring comes near, and none of whose
// coordinates lies within the library's snapping range of another ring's, comes out in its normal
// form only: started at its first point in sweep order, turned one fixed way, without repeated or
// collinear points; and the holes of a result polygon come in sweep order of those first points.
// Callers use this to skip the library for such rings, and fall back to it whenever it cannot be shown.

/** Distance kept between rings that are treated as meeting nothing (far above any snapping). */
export const RING_CLEARANCE = 1e-5;
/** Values closer than this (relative) may be snapped onto each other by the library. */
const SNAP_RANGE = 1e-12;

export interface RingBox {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

export function ringBox(ring: Ring): RingBox {
  return fillRingBox(ring, { minX: 0, minY: 0, maxX: 0, maxY: 0 });
}

/** `ringBox` written into a record of the caller's (one that holds more than the box). */
export function fillRingBox<T extends RingBox>(ring: Ring, box: T): T {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const p of ring) {
    if (p[0] < minX) minX = p[0];
    if (p[0] > maxX) maxX = p[0];
    if (p[1] < minY) minY = p[1];
    if (p[1] > maxY) maxY = p[1];
  }
  box.minX = minX;
  box.minY = minY;
  box.maxX = maxX;
  box.maxY = maxY;
  return box;
}

/** True when the boxes overlap once each is grown by `gap`. */
export function boxesMeet(a: RingBox, b: RingBox, gap: number): boolean {
  return a.minX - gap <= b.maxX && b.minX - gap <= a.maxX && a.minY - gap <= b.maxY && b.minY - gap <= a.maxY;
}

/**
 * `pointSegmentDistance(p, a, b) <= gap`, decided on the squared distance when it lies clearly on
 * one side (no square root, and `Math.hypot` allocates); at the border, and for gaps whose square
 * would lose precision, by `pointSegmentDistance` itself, so the answer is always the same.
 */
export function segmentWithin(p: Point, a: Point, b: Point, gap: number): boolean {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const ll = dx * dx + dy * dy;
  let t = ll > 0 ? ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / ll : 0;
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  const ex = p[0] - a[0] - t * dx;
  const ey = p[1] - a[1] - t * dy;
  if (gap >= 1e-100 && gap <= 1e100) {
    const d2 = ex * ex + ey * ey;
    const g2 = gap * gap;
    if (d2 < g2 * (1 - 1e-9)) return true;
    if (d2 > g2 * (1 + 1e-9)) return false;
  }
  return pointSegmentDistance(p, a, b) <= gap;
}

/** `Math.hypot(dx, dy) > length`, decided as `segmentWithin` decides. */
export function longerThan(dx: number, dy: number, length: number): boolean {
  if (length >= 1e-100 && length <= 1e100) {
    const d2 = dx * dx + dy * dy;
    const l2 = length * length;
    if (d2 > l2 * (1 + 1e-9)) return true;
    if (d2 < l2 * (1 - 1e-9)) return false;
  }
  return Math.hypot(dx, dy) > length;
}

function side(a: Point, b: Point, p: Point): number {
  const v = cross(a, b, p);
  return v > 0 ? 1 : v < 0 ? -1 : 0;
}

/** True when the segments p-q and a-b cross, touch or come within `gap`. */
export function segmentsNear(p: Point, q: Point, a: Point, b: Point, gap: number): boolean {
  if (side(a, b, p) * side(a, b, q) <= 0 && side(p, q, a) * side(p, q, b) <= 0) return true;
  return (
    Math.min(
      pointSegmentDistance(p, a, b),
      pointSegmentDistance(q, a, b),
      pointSegmentDistance(a, p, q),
      pointSegmentDistance(b, p, q),
    ) <= gap
  );
}

/**
 * `ringsApart` over some edges of `b`: those at `ids`, their boxes in `boxes`. Each edge of `a`
 * meets all of them, or those `grid` (made of those boxes grown by `gap`) holds near it; a pair
 * is tested only where its boxes meet each other and the other ring's box, as in a plain scan.
 */
function edgesApart(
  a: Ring,
  boxA: RingBox,
  b: Ring,
  boxB: RingBox,
  ids: ArrayLike<number>,
  boxes: ArrayLike<number>,
  grid: BoxGrid | null,
  gap: number,
): boolean {
  // The test of one pair reads its state from module slots and a typed array: a closure over the
  // changing edge would be made, and its numbers boxed, on every call.
  near.b = b;
  near.ids = ids;
  near.boxes = boxes;
  const v = near.values;
  v[0] = gap;
  v[1] = boxA.minX;
  v[2] = boxA.minY;
  v[3] = boxA.maxX;
  v[4] = boxA.maxY;
  for (let i = 0; i < a.length; i++) {
    const p = a[i];
    const q = a[(i + 1) % a.length];
    const minX = Math.min(p[0], q[0]);
    const minY = Math.min(p[1], q[1]);
    const maxX = Math.max(p[0], q[0]);
    const maxY = Math.max(p[1], q[1]);
    if (!(minX - gap <= boxB.maxX && boxB.minX - gap <= maxX && minY - gap <= boxB.maxY && boxB.minY - gap <= maxY))
      continue;
    near.p = p;
    near.q = q;
    v[5] = minX;
    v[6] = minY;
    v[7] = maxX;
    v[8] = maxY;
    if (grid) {
      // Boxes that meet once one is grown by `gap` share a cell once both are grown by it.
      if (grid.someNear(minX - gap, minY - gap, maxX + gap, maxY + gap, nearPair)) return false;
    } else {
      for (let k = 0; k < ids.length; k++) if (nearPair(k)) return false;
    }
  }
  return true;
}

/** What `nearPair` reads: ring b, its edges' ids and boxes, the edge p-q of a, and gap, a's box, the edge's box. */
const near = {
  b: [] as Ring,
  ids: [] as ArrayLike<number>,
  boxes: [] as ArrayLike<number>,
  p: [0, 0] as Point,
  q: [0, 0] as Point,
  values: new Float64Array(9),
};

/** True when the edge `near.p`-`near.q` comes within the gap of b's edge at entry k, boxes first. */
function nearPair(k: number): boolean {
  const { b, ids, boxes, values: v } = near;
  const gap = v[0];
  const j = ids[k];
  const k4 = 4 * k;
  return (
    boxes[k4] - gap <= v[3] &&
    v[1] - gap <= boxes[k4 + 2] &&
    boxes[k4 + 1] - gap <= v[4] &&
    v[2] - gap <= boxes[k4 + 3] &&
    v[5] - gap <= boxes[k4 + 2] &&
    boxes[k4] - gap <= v[7] &&
    v[6] - gap <= boxes[k4 + 3] &&
    boxes[k4 + 1] - gap <= v[8] &&
    segmentsNear(near.p, near.q, b[j], b[j + 1 < b.length ? j + 1 : 0], gap)
  );
}

/** The boxes grown by `gap` on every side. */
function grownBoxes(boxes: ArrayLike<number>, gap: number): Float64Array {
  const out = new Float64Array(boxes.length);
  for (let k = 0; k < boxes.length; k += 4) {
    out[k] = boxes[k] - gap;
    out[k + 1] = boxes[k + 1] - gap;
    out[k + 2] = boxes[k + 2] + gap;
    out[k + 3] = boxes[k + 3] + gap;
  }
  return out;
}

/** Edge pairs up to this many are tried one by one: a grid costs more than it saves there. */
const FEW_PAIRS = 8192;

/** True when no edge of one ring comes within `gap` of an edge of the other (boxes from `ringBox`). */
export function ringsApart(a: Ring, boxA: RingBox, b: Ring, boxB: RingBox, gap = RING_CLEARANCE): boolean {
  if (!boxesMeet(boxA, boxB, gap)) return true;
  // The edges of b near a's box, and their boxes.
  const ids: number[] = [];
  const near: number[] = [];
  for (let j = 0; j < b.length; j++) {
    const p = b[j];
    const q = b[j + 1 < b.length ? j + 1 : 0];
    const minX = Math.min(p[0], q[0]);
    const minY = Math.min(p[1], q[1]);
    const maxX = Math.max(p[0], q[0]);
    const maxY = Math.max(p[1], q[1]);
    if (minX - gap <= boxA.maxX && boxA.minX - gap <= maxX && minY - gap <= boxA.maxY && boxA.minY - gap <= maxY) {
      ids.push(j);
      near.push(minX, minY, maxX, maxY);
    }
  }
  if (ids.length === 0) return true;
  const grid = ids.length * a.length > FEW_PAIRS ? boxGridOf(grownBoxes(near, gap)) : null;
  return edgesApart(a, boxA, b, boxB, ids, near, grid, gap);
}

/**
 * A ring's edges in a grid, for testing many rings against it: `apart(a, boxA)` answers
 * `ringsApart(a, boxA, ring, box, gap)` at the cost of the edges near each edge of `a`.
 */
export class RingEdges {
  private readonly boxes: Float64Array;
  private readonly ids: Int32Array;
  private readonly grid: BoxGrid;

  constructor(
    readonly ring: Ring,
    readonly gap = RING_CLEARANCE,
    readonly box: RingBox = ringBox(ring),
  ) {
    this.boxes = edgeBoxes(ring);
    this.ids = Int32Array.from({ length: ring.length }, (_, j) => j);
    this.grid = boxGridOf(grownBoxes(this.boxes, gap));
  }

  apart(a: Ring, boxA: RingBox): boolean {
    if (!boxesMeet(boxA, this.box, this.gap)) return true;
    return edgesApart(a, boxA, this.ring, this.box, this.ids, this.boxes, this.grid, this.gap);
  }
}

/** True when no two of the rings come within `gap` of each other or lie one inside the other. */
export function holesApart(holes: readonly Ring[], boxes: readonly RingBox[], gap = RING_CLEARANCE): boolean {
  // Boxes that meet once one is grown by `gap` share a cell once both are grown by it.
  const grown = new Float64Array(4 * holes.length);
  boxes.forEach((b, h) => grown.set([b.minX - gap, b.minY - gap, b.maxX + gap, b.maxY + gap], 4 * h));
  const meet = (p: number, q: number): boolean =>
    boxesMeet(boxes[p], boxes[q], gap) &&
    (pointInRing(holes[p][0], holes[q]) ||
      pointInRing(holes[q][0], holes[p]) ||
      !ringsApart(holes[p], boxes[p], holes[q], boxes[q], gap));
  return !boxGridOf(grown).somePair(meet);
}

/** Coordinates of one owner, or of several when `owner` is 0 (everything that is not a ring of its own). */
export interface OwnedValues {
  xs: Float64Array;
  ys: Float64Array;
}

export function ringValuesOf(rings: readonly Ring[]): OwnedValues {
  let n = 0;
  for (const r of rings) n += r.length;
  const xs = new Float64Array(n);
  const ys = new Float64Array(n);
  let k = 0;
  for (const r of rings) {
    for (const p of r) {
      xs[k] = p[0];
      ys[k] = p[1];
      k++;
    }
  }
  return { xs, ys };
}

function axisApart(values: Float64Array, owners: Int32Array): boolean {
  const sorted = new Float64Array(values);
  sorted.sort();
  const near = (u: number, v: number): boolean => v - u <= SNAP_RANGE * (1 + Math.abs(u) + Math.abs(v));
  // Runs of near values holding more than one distinct value.
  const ranges: number[] = [];
  let start = 0;
  for (let i = 1; i <= sorted.length; i++) {
    if (i < sorted.length && near(sorted[i - 1], sorted[i])) continue;
    for (let k = start + 1; k < i; k++) {
      if (!Object.is(sorted[k], sorted[start])) {
        ranges.push(sorted[start], sorted[i - 1]);
        break;
      }
    }
    start = i;
  }
  if (ranges.length === 0) return true;
  const owner = new Int32Array(ranges.length / 2).fill(-1);
  for (let k = 0; k < values.length; k++) {
    const v = values[k];
    let lo = 0;
    let hi = ranges.length / 2 - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (v < ranges[2 * mid]) hi = mid - 1;
      else if (v > ranges[2 * mid + 1]) lo = mid + 1;
      else {
        if (owner[mid] === -1) owner[mid] = owners[k];
        else if (owner[mid] !== owners[k]) return false;
        break;
      }
    }
  }
  return true;
}

/**
 * True when, per axis, no coordinate of a ring lies within snapping range of a different value
 * owned by another ring or by `shared` (which always holds the 0 the library seeds its rounding
 * with). The library snaps each new coordinate onto a near one seen before, so otherwise the order
 * of input would decide values; near values within one ring are snapped alike when it is alone.
 */
export function coordinatesApart(rings: readonly Ring[], shared?: OwnedValues): boolean {
  const base = shared?.xs.length ?? 0;
  let n = base + 1;
  for (const r of rings) n += r.length;
  const xs = new Float64Array(n);
  const ys = new Float64Array(n);
  const owners = new Int32Array(n);
  if (shared) {
    xs.set(shared.xs, 1);
    ys.set(shared.ys, 1);
  }
  let k = base + 1;
  rings.forEach((r, i) => {
    for (const p of r) {
      xs[k] = p[0];
      ys[k] = p[1];
      owners[k] = i + 1;
      k++;
    }
  });
  return axisApart(xs, owners) && axisApart(ys, owners);
}

/**
 * `coordinatesApart([ring], ringValuesOf([other]))` for a short `other` (a half-plane's corners)
 * without sorting: no value of the ring lies within snapping range of a different value of
 * `other` or of the seeded 0. A run of near values mixing both owners and holding two values has
 * two neighbours of different owners that differ, so this finds every run that one refuses.
 */
export function ringApartFrom(ring: Ring, other: Ring): boolean {
  const near = (u: number, v: number): boolean =>
    !Object.is(u, v) && Math.abs(u - v) <= SNAP_RANGE * (1 + Math.abs(u) + Math.abs(v));
  for (let axis = 0; axis < 2; axis++) {
    for (let k = -1; k < other.length; k++) {
      const v = k < 0 ? 0 : other[k][axis];
      for (const p of ring) if (near(p[axis], v)) return false;
    }
  }
  return true;
}

/**
 * True when the values are finite and, sorted (in place), no two are equal or within snapping
 * range of each other.
 */
export function valuesSpread(values: Float64Array): boolean {
  for (let i = 0; i < values.length; i++) if (!Number.isFinite(values[i])) return false;
  values.sort();
  for (let i = 1; i < values.length; i++) {
    const u = values[i - 1];
    const v = values[i];
    if (v - u <= SNAP_RANGE * (1 + Math.abs(u) + Math.abs(v))) return false;
  }
  return true;
}

/**
 * True when two edges of the ring that are not neighbours cross at a point inside both (touching
 * at an end point, or lying along each other, does not count): the boolean would compute that point.
 */
export function ringCrossesItself(ring: Ring): boolean {
  const n = ring.length;
  const meet = (a: Point, b: Point, c: Point, d: Point): boolean =>
    side(a, b, c) * side(a, b, d) < 0 && side(c, d, a) * side(c, d, b) < 0;
  if (n > MAX_CLEAR_RING)
    return someEdgePair(ring, (i, j) => meet(ring[i], ring[(i + 1) % n], ring[j], ring[(j + 1) % n]));
  // Short rings (a sheet's faces, checked on every drag frame) test the same pairs with the same
  // box test without an array of edge boxes.
  for (let i = 0; i < n; i++) {
    const a = ring[i];
    const b = ring[i + 1 < n ? i + 1 : 0];
    const minX = Math.min(a[0], b[0]);
    const maxX = Math.max(a[0], b[0]);
    const minY = Math.min(a[1], b[1]);
    const maxY = Math.max(a[1], b[1]);
    for (let j = i + 2; j < n; j++) {
      if (i === 0 && j === n - 1) continue;
      const c = ring[j];
      const d = ring[j + 1 < n ? j + 1 : 0];
      if (
        minX <= Math.max(c[0], d[0]) &&
        Math.min(c[0], d[0]) <= maxX &&
        minY <= Math.max(c[1], d[1]) &&
        Math.min(c[1], d[1]) <= maxY &&
        meet(a, b, c, d)
      )
        return true;
    }
  }
  return false;
}

// Normal forms, cached by the ring's exact values.

interface RingForm {
  input: Float64Array;
  hole: boolean;
  /** The ring after the boolean, x and y in turn; null when it does not come out as one ring. */
  output: Float64Array | null;
  /** The output equals the input: further booleans leave it as it is. */
  fixed: boolean;
}

const forms = new HashBuckets<RingForm>(4096);

function flatValues(ring: Ring): Float64Array {
  const out = new Float64Array(2 * ring.length);
  for (let i = 0; i < ring.length; i++) {
    out[2 * i] = ring[i][0];
    out[2 * i + 1] = ring[i][1];
  }
  return out;
}

function ringOf(values: Float64Array): Ring {
  const ring: Ring = new Array(values.length / 2);
  for (let i = 0; i < ring.length; i++) ring[i] = [values[2 * i], values[2 * i + 1]];
  return ring;
}

/** Equal bit for bit (-0 and 0 differ). */
export function sameValues(a: Float64Array, b: Float64Array): boolean {
  return sameBits(a, b);
}

function squareAround(ring: Ring, k: number): Ring {
  const b = ringBox(ring);
  const m = k * Math.max(b.maxX - b.minX, b.maxY - b.minY, 1);
  return [
    [b.minX - m, b.minY - m],
    [b.maxX + m, b.minY - m],
    [b.maxX + m, b.maxY + m],
    [b.minX - m, b.maxY + m],
  ];
}

/** One boolean on the ring alone, far inside (a hole) or far around (an outline) squares of its own. */
function formAlone(ring: Ring, hole: boolean): Ring | null {
  try {
    const subject: Polygon = hole ? [squareAround(ring, 1), ring] : [ring];
    const out = cleanClipResult(run(polygonClipping.intersection, [subject, [squareAround(ring, 2)]], "", false));
    const want = hole ? 2 : 1;
    return out.length === 1 && out[0].length === want ? out[0][want - 1] : null;
  } catch {
    return null;
  }
}

function formOf(ring: Ring, values: Float64Array, hole: boolean): RingForm {
  const key = 2 * hashOf(values) + (hole ? 1 : 0);
  const hit = forms.find(key, (f) => sameBits(f.input, values));
  if (hit) return hit;
  const ringOut = formAlone(ring, hole);
  const output = ringOut ? flatValues(ringOut) : null;
  const form: RingForm = { input: values, hole, output, fixed: output !== null && sameBits(output, values) };
  forms.add(key, form);
  return form;
}

// The form last found for a ring object: a ring kept from one boolean to the next (a replay cuts
// hole after hole) is compared value by value with it instead of being flattened and hashed again.
const ringForms = new WeakMap<Ring, RingForm>();

function sameRingValues(ring: Ring, values: Float64Array): boolean {
  if (values.length !== 2 * ring.length) return false;
  for (let i = 0; i < ring.length; i++) {
    const p = ring[i];
    if (!Object.is(Number(p[0]), values[2 * i]) || !Object.is(Number(p[1]), values[2 * i + 1])) return false;
  }
  return true;
}

function formOfRing(ring: Ring, hole: boolean): RingForm {
  if (!shortcutsOn()) return formOf(ring, flatValues(ring), hole);
  const known = ringForms.get(ring);
  if (known && known.hole === hole && sameRingValues(ring, known.input)) return known;
  const form = formOf(ring, flatValues(ring), hole);
  ringForms.set(ring, form);
  return form;
}

/** Whether p comes before q in sweep order (smaller x, then smaller y). */
export const sweepBefore = (p: Point, q: Point): boolean => p[0] < q[0] || (p[0] === q[0] && p[1] < q[1]);

/** The ring's first point in sweep order (smallest x, then smallest y). */
export function sweepFirst(ring: Ring): Point {
  let best = ring[0];
  for (const p of ring) if (sweepBefore(p, best)) best = p;
  return best;
}

/**
 * What `passes` booleans (at least one) make of a ring that meets nothing in them, as the hole of
 * a result polygon (else as its outline), after `cleanClipResult`: a new ring and the sweep-order
 * first point of the ring the last boolean was given (which orders the holes); null when the ring
 * alone does not come out as one ring.
 */
export function apartRingForm(
  ring: Ring,
  passes: number,
  hole = true,
  share = false,
): { ring: Ring; first: Point } | null {
  let cur = ring;
  let last = ring;
  let form: RingForm | undefined;
  for (let i = 0; i < passes; i++) {
    form = form ? formOf(cur, form.output!, hole) : formOfRing(ring, hole);
    if (!form.output) return null;
    last = cur;
    if (form.fixed) {
      // A ring the booleans leave as it is comes back itself when the caller gives it up.
      const kept =
        share &&
        shortcutsOn() &&
        cur === ring &&
        ring.every((p) => p.length === 2 && typeof p[0] === "number" && typeof p[1] === "number");
      return { ring: kept ? ring : ringOf(form.input), first: sweepFirst(last) };
    }
    cur = ringOf(form.output);
  }
  return { ring: form ? cur : ringOf(flatValues(ring)), first: sweepFirst(last) };
}

/**
 * `cleanClipResult(difference(polygon, rings.map((r) => [r]), message))` when every hole ring of
 * the polygon and every cut ring lies inside its outline and meets nothing, else null (the caller
 * runs the boolean). The result is then one polygon: the outline and all holes in normal form.
 * With `share` (the caller gives up the polygon and rings), rings already in normal form come back
 * themselves instead of as copies.
 */
export function differenceOfApartRings(polygon: Polygon, rings: readonly Ring[], share = false): MultiPolygon | null {
  const outline = polygon[0];
  const holes = [...polygon.slice(1), ...rings];
  const all = [outline, ...holes];
  for (const ring of all) {
    if (!Array.isArray(ring) || ring.length < 3) return null;
    for (const p of ring) if (!Array.isArray(p) || !Number.isFinite(p[0]) || !Number.isFinite(p[1])) return null;
  }
  const outlineBox = ringBox(outline);
  const boxes = holes.map(ringBox);
  for (let h = 0; h < holes.length; h++) {
    const b = boxes[h];
    if (
      b.minX <= outlineBox.minX ||
      b.maxX >= outlineBox.maxX ||
      b.minY <= outlineBox.minY ||
      b.maxY >= outlineBox.maxY
    )
      return null;
    if (!pointInRing(holes[h][0], outline) || !ringsApart(holes[h], b, outline, outlineBox)) return null;
  }
  if (!holesApart(holes, boxes) || !coordinatesApart(all)) return null;
  const outer = apartRingForm(outline, 1, false, share);
  if (!outer || !(outer.ring.length >= 3 && Math.abs(ringArea(outer.ring)) > 1e-4)) return null;
  const inner: { ring: Ring; first: Point }[] = [];
  for (const h of holes) {
    const form = apartRingForm(h, 1, true, share);
    if (!form) return null;
    inner.push(form);
  }
  inner.sort((p, q) => p.first[0] - q.first[0] || p.first[1] - q.first[1]);
  return [[outer.ring, ...inner.map((x) => x.ring)]];
}

// ---------------------------------------------------------------------------
// The normal form of a lone ring without the library. A ring that meets nothing comes out of a
// boolean started at its first point in sweep order (smallest x, then y), outlines turned to a
// positive area and holes to a negative one, with its collinear points removed. A ring none of
// whose points are collinear with their neighbours, far from touching itself and with no two of
// its coordinates near but unequal (the library would snap them), comes out as exactly its points.

/** Coordinates nearer 0 than this are rounded to 0 by the library. */
const NEAR_ZERO = 1e-14;

let axisScratch = new Float64Array(64);

/**
 * True when both edges (u then v) have length and turn by more than a relative sine of 1e-9 (and a
 * cross product of 1e-12): `|cross| > max(1e-9 * |u| * |v|, 1e-12)`, decided on squared lengths
 * unless the answer lies at the border (then by the lengths themselves, so it is always the same).
 */
function turns(ux: number, uy: number, vx: number, vy: number): boolean {
  const cross = ux * vy - uy * vx;
  if (!(Math.abs(cross) > 1e-12)) return false;
  const uu = ux * ux + uy * uy;
  const vv = vx * vx + vy * vy;
  const lengths = uu * vv;
  if (uu > 1e-150 && vv > 1e-150 && lengths < 1e200) {
    const bound = 1e-18 * lengths;
    const square = cross * cross;
    if (square > bound * (1 + 1e-6)) return true;
    if (square < bound * (1 - 1e-6)) return false;
  }
  const l1 = Math.hypot(ux, uy);
  const l2 = Math.hypot(vx, vy);
  return l1 > 0 && l2 > 0 && Math.abs(cross) > Math.max(1e-9 * l1 * l2, 1e-12);
}

/** What a caller already knows of a ring before asking `loneRingForm`. */
export interface LoneRingKnown {
  /** The ring's x and y values, each sorted ascending (as `Float64Array.prototype.sort` orders them). */
  sorted?: readonly [Float64Array, Float64Array];
  /** `ringCrossesItself(ring)` was found false. */
  crossFree?: boolean;
}

/**
 * The ring as a boolean on it alone gives it (`apartRingForm(ring, 1, hole, true)`), when its
 * points show that without the library: the ring itself when already in that form; undefined when
 * the ring is not plain enough to be sure.
 */
export function loneRingForm(
  ring: Ring,
  hole: boolean,
  known?: LoneRingKnown,
): { ring: Ring; first: Point } | undefined {
  const n = ring.length;
  if (n < 3 || !plainRing(ring)) return undefined;
  let far = 0;
  let s = 0;
  for (let i = 0; i < n; i++) {
    const p = ring[i];
    for (let axis = 0; axis < 2; axis++) {
      const v = p[axis];
      if (Object.is(v, -0) || (v !== 0 && Math.abs(v) < NEAR_ZERO)) return undefined;
      far = Math.max(far, Math.abs(v));
    }
    if (p[0] < ring[s][0] || (p[0] === ring[s][0] && p[1] < ring[s][1])) s = i;
  }
  // Finite values without -0: a plain numeric sort orders them as a sort by difference does.
  if (axisScratch.length < n) axisScratch = new Float64Array(2 * n);
  const scratch = known?.sorted ? undefined : axisScratch.subarray(0, n);
  for (let axis = 0; axis < 2; axis++) {
    let vals = known?.sorted?.[axis];
    if (!vals) {
      vals = scratch!;
      for (let i = 0; i < n; i++) vals[i] = ring[i][axis];
      vals.sort();
    }
    for (let i = 1; i < n; i++)
      if (vals[i] !== vals[i - 1] && vals[i] - vals[i - 1] <= 1e-10 * (1 + Math.abs(vals[i]))) return undefined;
  }
  for (let i = 0; i < n; i++) {
    const a = ring[(i + n - 1) % n];
    const b = ring[i];
    const c = ring[(i + 1) % n];
    if (!turns(b[0] - a[0], b[1] - a[1], c[0] - b[0], c[1] - b[1])) return undefined;
  }
  const area = ringArea(ring);
  // An outline at or below 1e-4 mm² is dropped from a boolean's result.
  if (
    !(Math.abs(area) > (hole ? 1e-6 : 2e-4)) ||
    (!known?.crossFree && ringCrossesItself(ring)) ||
    !keepsClear(ring, 1e-9 * (1 + far))
  )
    return undefined;
  const forward = hole ? area < 0 : area > 0;
  const first = ring[s];
  if (forward && s === 0) return { ring, first };
  const out: Ring = new Array(n);
  for (let k = 0; k < n; k++) {
    const p = ring[forward ? (s + k) % n : (s - k + n) % n];
    out[k] = [p[0], p[1]];
  }
  return { ring: out, first };
}

/** Rings up to this many points are tested for keeping clear point by point. */
const LONE_POINTS = 256;

/** True when every vertex lies farther than `gap` from every edge it does not end (small rings only). */
function keepsClear(ring: Ring, gap: number): boolean {
  const n = ring.length;
  if (n > LONE_POINTS) return false;
  for (let i = 0; i < n; i++) {
    const p = ring[i];
    const q = ring[(i + 1) % n];
    const minX = Math.min(p[0], q[0]) - gap;
    const maxX = Math.max(p[0], q[0]) + gap;
    const minY = Math.min(p[1], q[1]) - gap;
    const maxY = Math.max(p[1], q[1]) + gap;
    for (let k = 0; k < n; k++) {
      if (k === i || k === (i + 1) % n) continue;
      const v = ring[k];
      if (v[0] < minX || v[0] > maxX || v[1] < minY || v[1] > maxY) continue;
      if (pointSegmentDistance(v, p, q) <= gap) return false;
    }
  }
  return true;
}

/** A ring of at least 3 finite points, each a pair of numbers. */
export function plainRing(ring: Ring): boolean {
  if (!Array.isArray(ring) || ring.length < 3) return false;
  for (const p of ring) {
    if (!Array.isArray(p) || p.length !== 2 || typeof p[0] !== "number" || typeof p[1] !== "number") return false;
    if (!Number.isFinite(p[0]) || !Number.isFinite(p[1])) return false;
  }
  return true;
}

/**
 * The ring without the points that lie exactly on an axis-parallel run between their neighbours,
 * which the boolean drops (the same ring when there are none).
 */
export function withoutStraightPoints(ring: Ring): Ring {
  const straight = (p: Point, q: Point, r: Point): boolean =>
    (p[0] === q[0] && q[0] === r[0] && (p[1] < q[1] ? q[1] < r[1] : q[1] > r[1])) ||
    (p[1] === q[1] && q[1] === r[1] && (p[0] < q[0] ? q[0] < r[0] : q[0] > r[0]));
  const n = ring.length;
  let out: Ring | undefined;
  for (let i = 0; i < n; i++) {
    if (!straight(ring[(i + n - 1) % n], ring[i], ring[(i + 1) % n])) continue;
    out = [];
    break;
  }
  if (!out) return ring;
  // Every point of a run has both neighbours on it, so dropping all of them at once leaves its ends.
  for (let i = 0; i < n; i++) if (!straight(ring[(i + n - 1) % n], ring[i], ring[(i + 1) % n])) out.push(ring[i]);
  return out;
}

/**
 * `loneRingForm` of a ring that may hold points on axis-parallel straight runs, which the boolean
 * drops: the form of the ring without them, when none of the ring's values (with the seeded 0)
 * lies near another it does not equal, so that the dropped points round nothing.
 */
export function plainRingForm(ring: Ring, hole: boolean): { ring: Ring; first: Point } | undefined {
  if (!plainRing(ring)) return undefined;
  const reduced = withoutStraightPoints(ring);
  if (reduced === ring) return loneRingForm(ring, hole);
  return valuesApart([ring]) ? loneRingForm(reduced, hole) : undefined;
}

/** True when, per axis, no two values of the rings (with the seeded 0) lie near each other unless equal. */
export function valuesApart(rings: readonly (readonly Point[])[]): boolean {
  let n = 1;
  for (const r of rings) n += r.length;
  const vals = new Float64Array(n);
  for (let axis = 0; axis < 2; axis++) {
    let k = 1;
    for (const r of rings) for (const p of r) vals[k++] = p[axis];
    vals[0] = 0;
    vals.sort();
    for (let i = 1; i < n; i++) {
      const u = vals[i - 1];
      const v = vals[i];
      if (!Object.is(u, v) && v - u <= SNAP_RANGE * (1 + Math.abs(u) + Math.abs(v))) return false;
    }
  }
  return true;
}
