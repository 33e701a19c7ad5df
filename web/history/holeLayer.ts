// The hole rings of a replay's working sheet, kept from one hole step to the next while every ring
// stands apart (none comes near another or the outline, no coordinate within the boolean's snapping
// range of another ring's): cutting one more hole then only adds its ring, in its normal form, in
// sweep order, as the boolean pass over the whole polygon gives it; and the holes near a place are
// found by cells instead of by a pass over every ring.
import {
  RING_CLEARANCE,
  apartRingForm,
  boxesMeet,
  differenceOfApartRings,
  loneRingForm,
  plainRing,
  plainRingForm,
  ringBox,
  ringsApart,
  sweepBefore,
  sweepFirst,
  type OwnedValues,
  type RingBox,
} from "../model/clip";
import { ordinaryFaceId } from "../model/faces";
import { heldOutline, type HeldOutline } from "../model/fold";
import { hasImported, pointInRing, ringArea } from "../model/geometry";
import type { Crease, Point, Polygon, Ring, Sheet } from "../model/types";
import { shortcutsOn } from "../model/shortcuts";
import { Cells } from "./cells";

/** Values closer than this (relative) may be snapped onto each other by the boolean library. */
const SNAP_RANGE = 1e-12;

const near = (u: number, v: number): boolean => v - u <= SNAP_RANGE * (1 + Math.abs(u) + Math.abs(v));

/**
 * One axis's coordinates of rings, sorted, with their rings' numbers (0: the 0 the library seeds
 * its rounding with). A run of values, each near the next, that holds two different values must
 * come from one ring, else the library's rounding would decide values. Values of other rings (an
 * outline's, its cut's) are kept beside and read with these by `holdsAround`, so a new outline
 * is judged on the runs its values join instead of every value being merged again.
 */
export class Axis {
  private vals = new Float64Array(0);
  private owners = new Int32Array(0);
  private n = 0;
  /** The three above as one of the lists the run tests read (of the same shape as the others). */
  private readonly view: Values = { vals: this.vals, owner: this.owners, n: 0 };
  /** What `holds` found, kept while only accepted values are added (a subset of values that hold holds). */
  private held: boolean | undefined;

  static of(values: number[], owners: number[]): Axis {
    const a = new Axis();
    const order = values.map((_, i) => i).sort((p, q) => values[p] - values[q]);
    a.vals = Float64Array.from(order, (i) => values[i]);
    a.owners = Int32Array.from(order, (i) => owners[i]);
    a.n = values.length;
    a.seen();
    return a;
  }

  /**
   * True when one ring's values (sorted) may join these and `others`: every run they join stays
   * within one ring or holds one value only.
   */
  accepts(add: Float64Array, owner: number, others: readonly Values[], k = add.length): boolean {
    for (let i = 0; i < k; i++) if (!Number.isFinite(add[i])) return false;
    const own = ownScratch;
    own.vals = add;
    own.owner = owner;
    own.n = k;
    const holds = this.holdsAmong(add, k, others, own);
    own.vals = NO_VALUES.vals;
    return holds;
  }

  /**
   * True when every run of values, each near the next, of these values and `others` (sorted lists)
   * that holds one of `probes` (ascending) stays within one owner or holds one value only. With this axis's own
   * runs holding, that is `holds` of them all merged: a run without a probe is one of this axis's.
   */
  holdsAround(probes: Float64Array, others: readonly Values[], k = probes.length): boolean {
    return this.holdsAmong(probes, k, others);
  }

  private holdsAmong(probes: Float64Array, k: number, others: readonly Values[], last?: Values): boolean {
    // Lists made per call: no call nests in another, so one array serves them all. It keeps its
    // length (setting it to 0 would give up its store each time); `n` says how many are in use.
    const lists = listScratch;
    let n = 0;
    lists[n++] = this.view;
    for (let i = 0; i < others.length; i++) lists[n++] = others[i];
    if (last) lists[n++] = last;
    if (this.recent) lists[n++] = this.recent.view;
    const holds = this.holdsAroundIn(probes, k, lists, n);
    // The scratch keeps no values alive.
    for (let i = 0; i < n; i++) lists[i] = NO_VALUES;
    return holds;
  }

  private holdsAroundIn(probes: Float64Array, probeCount: number, lists: readonly Values[], count: number): boolean {
    let doneTo = -Infinity;
    // The probes ascend: each list's search for the next one starts where the last one ended.
    if (cursors.length < count) cursors = new Int32Array(2 * count);
    cursors.fill(0, 0, count);
    for (let k = 0; k < probeCount; k++) {
      const v = probes[k];
      if (v <= doneTo) continue;
      // Most values have no near neighbour: their run is the values equal to them.
      const lone = loneRun(lists, count, v, cursors);
      if (lone !== undefined) {
        if (!lone) return false;
        doneTo = v;
        continue;
      }
      let lo = v;
      let hi = v;
      for (;;) {
        // The largest value below lo.
        let below = -Infinity;
        for (let li = 0; li < count; li++) {
          const l = lists[li];
          const at = firstNotBelow(l, lo) - 1;
          if (at >= 0 && l.vals[at] > below) below = l.vals[at];
        }
        if (below === -Infinity || !near(below, lo)) break;
        lo = below;
      }
      for (;;) {
        let above = Infinity;
        for (let li = 0; li < count; li++) {
          const l = lists[li];
          const at = firstAbove(l, hi);
          if (at < l.n && l.vals[at] < above) above = l.vals[at];
        }
        if (above === Infinity || !near(hi, above)) break;
        hi = above;
      }
      if (!runHolds(lists, count, lo, hi)) return false;
      doneTo = hi;
    }
    return true;
  }

  /**
   * True when every run of values, each near the next, that holds two different values comes from
   * one owner: `coordinatesApart` over the same values and owners.
   */
  holds(): boolean {
    if (this.held !== undefined) return this.held;
    this.flush();
    this.held = this.runsApart();
    return this.held;
  }

  private runsApart(): boolean {
    const vals = this.vals;
    for (let lo = 0; lo < this.n;) {
      let hi = lo;
      while (hi + 1 < this.n && near(vals[hi], vals[hi + 1])) hi++;
      let distinct = false;
      let mixed = false;
      for (let m = lo + 1; m <= hi; m++) {
        if (!Object.is(vals[m], vals[lo])) distinct = true;
        if (this.owners[m] !== this.owners[lo]) mixed = true;
      }
      if (distinct && mixed) return false;
      lo = hi + 1;
    }
    return true;
  }

  /**
   * Values added lately, kept apart while few: each hole adds its values to a short list instead of
   * moving every value of the long one.
   */
  private recent: Axis | undefined;

  /** Adds one ring's values (sorted). */
  add(add: Float64Array, owner: number, k = add.length): void {
    if (this.n < RECENT_FROM) {
      this.merge(add, owner, k);
      return;
    }
    const recent = (this.recent ??= new Axis());
    recent.merge(add, owner, k);
    if (recent.n * recent.n > 16 * this.n) this.flush();
  }

  /** Merges the recent values into the long list. */
  private flush(): void {
    const r = this.recent;
    if (!r || r.n === 0) return;
    this.recent = undefined;
    this.merge(r.vals, r.owners, r.n);
  }

  /** Merges k values (sorted) in place from the back, of one owner or each of its own. */
  private merge(add: ArrayLike<number>, owner: number | Int32Array, k: number): void {
    if (this.n + k > this.vals.length) {
      const size = Math.max(2 * this.vals.length, this.n + k, 64);
      const vals = new Float64Array(size);
      vals.set(this.vals.subarray(0, this.n));
      const owners = new Int32Array(size);
      owners.set(this.owners.subarray(0, this.n));
      this.vals = vals;
      this.owners = owners;
    }
    let i = this.n - 1;
    let j = k - 1;
    for (let at = this.n + k - 1; j >= 0; at--) {
      if (i >= 0 && this.vals[i] > add[j]) {
        this.vals[at] = this.vals[i];
        this.owners[at] = this.owners[i--];
      } else {
        this.owners[at] = typeof owner === "number" ? owner : owner[j];
        this.vals[at] = add[j--];
      }
    }
    this.n += k;
    this.seen();
  }

  /** Shows the values as they are now through the view. */
  private seen(): void {
    this.view.vals = this.vals;
    this.view.owner = this.owners;
    this.view.n = this.n;
  }
}

/** A sorted list of values with their owners (or one owner for all). */
interface Values {
  vals: Float64Array;
  owner: Int32Array | number;
  n: number;
}

/** First position of the list holding a value not below v (searched within lo..hi, when given). */
function firstNotBelow(l: Values, v: number, lo = 0, hi = l.n): number {
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (l.vals[mid] < v) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** First position of the list holding a value above v. */
function firstAbove(l: Values, v: number): number {
  let lo = 0;
  let hi = l.n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (l.vals[mid] <= v) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** The lists `holdsAround` reads (scratch, its unused places holding no values). */
const listScratch: Values[] = [];
const NO_VALUES: Values = { vals: new Float64Array(0), owner: 0, n: 0 };
/** The values `accepts` adds (scratch, emptied after each call). */
const ownScratch: Values = { vals: NO_VALUES.vals, owner: 0, n: 0 };

/** Per list, where `loneRun` found the last probe (scratch for `holdsAround`). */
let cursors = new Int32Array(8);

/**
 * Whether the run of v holds, when no value other than those equal to v lies near it (one search
 * per list, from its cursor, which it moves to v's place); undefined when one does.
 */
function loneRun(lists: readonly Values[], count: number, v: number, at: Int32Array): boolean | undefined {
  let owner: number | undefined;
  let distinct = false;
  let mixed = false;
  // The search and `near` written out: calls from here took their numbers boxed. Each list is
  // searched from its cursor, before which every value is below v: ahead in growing steps, then by
  // halving.
  for (let li = 0; li < count; li++) {
    const l = lists[li];
    const vals = l.vals;
    const n = l.n;
    let lo = at[li];
    let hi = lo;
    let step = 1;
    while (hi < n && vals[hi] < v) {
      lo = hi + 1;
      hi += step;
      step *= 2;
    }
    if (hi > n) hi = n;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (vals[mid] < v) lo = mid + 1;
      else hi = mid;
    }
    let i = lo;
    at[li] = i;
    if (i > 0) {
      const u = vals[i - 1];
      if (v - u <= SNAP_RANGE * (1 + Math.abs(u) + Math.abs(v))) return undefined;
    }
    if (v !== 0) {
      // Values equal to v are one value (only 0 and -0 differ while equal): their owners do not
      // matter, so the run is passed over in growing steps like the search above.
      let to = i;
      step = 1;
      while (to < n && vals[to] === v) {
        i = to + 1;
        to += step;
        step *= 2;
      }
      if (to > n) to = n;
      while (i < to) {
        const mid = (i + to) >> 1;
        if (vals[mid] === v) i = mid + 1;
        else to = mid;
      }
    }
    for (; i < n && vals[i] === v; i++) {
      // `!Object.is(vals[i], v)` among equal values: 0 and -0 (which it took boxed).
      if (1 / vals[i] !== 1 / v) distinct = true;
      const o = typeof l.owner === "number" ? l.owner : l.owner[i];
      if (owner === undefined) owner = o;
      else if (o !== owner) mixed = true;
    }
    if (i < n) {
      const w = vals[i];
      if (w - v <= SNAP_RANGE * (1 + Math.abs(v) + Math.abs(w))) return undefined;
    }
  }
  return !(distinct && mixed);
}

/** True when the values in [lo, hi] of every list are one value or of one owner. */
function runHolds(lists: readonly Values[], count: number, lo: number, hi: number): boolean {
  let first: number | undefined;
  let owner: number | undefined;
  let distinct = false;
  let mixed = false;
  for (let li = 0; li < count; li++) {
    const l = lists[li];
    for (let i = firstNotBelow(l, lo); i < l.n && l.vals[i] <= hi; i++) {
      const v = l.vals[i];
      const o = typeof l.owner === "number" ? l.owner : l.owner[i];
      if (first === undefined) {
        first = v;
        owner = o;
        continue;
      }
      if (!Object.is(v, first)) distinct = true;
      if (o !== owner) mixed = true;
    }
  }
  return !(distinct && mixed);
}

/** Lists shorter than this take new values directly. */
const RECENT_FROM = 256;

/** A crease line as the far-hole test reads it. */
export interface CreaseLine {
  a: Point;
  dx: number;
  dy: number;
  len: number;
}

/** The crease lines, or undefined when a crease is too short for the test (every hole is then near). */
export function creaseLines(creases: readonly { a: Point; b: Point }[]): CreaseLine[] | undefined {
  const lines: CreaseLine[] = [];
  for (const c of creases) {
    const dx = c.b[0] - c.a[0];
    const dy = c.b[1] - c.a[1];
    const len = Math.hypot(dx, dy);
    // A very short crease widens the on-line test (taken on the unnormalised cross product).
    if (!(len >= 1e-3) || !Number.isFinite(len)) return undefined;
    lines.push({ a: c.a, dx, dy, len });
  }
  return lines;
}

/**
 * True when a hole ring's box (`b`) comes near a crease line, so that the part's creases may
 * depend on it; undefined for a box that is not finite.
 */
export function nearCreaseLine(b: RingBox, lines: readonly CreaseLine[]): boolean | undefined {
  const w = b.maxX - b.minX;
  const h = b.maxY - b.minY;
  // Without lines only a box whose diagonal is not finite answers otherwise: sides this short have a finite one.
  if (lines.length === 0 && Math.abs(w) < 1e300 && Math.abs(h) < 1e300) return false;
  const diag = Math.hypot(w, h);
  if (!Number.isFinite(diag)) return undefined;
  const margin = 1e-4 + 1e-5 * diag;
  for (const l of lines) {
    const room = margin + 1e-6 / l.len;
    const ax = l.a[0];
    const ay = l.a[1];
    const d0 = (l.dx * (b.minY - ay) - l.dy * (b.minX - ax)) / l.len;
    const d1 = (l.dx * (b.minY - ay) - l.dy * (b.maxX - ax)) / l.len;
    const d2 = (l.dx * (b.maxY - ay) - l.dy * (b.maxX - ax)) / l.len;
    const d3 = (l.dx * (b.maxY - ay) - l.dy * (b.minX - ax)) / l.len;
    const above = d0 > room && d1 > room && d2 > room && d3 > room;
    const below = d0 < -room && d1 < -room && d2 < -room && d3 < -room;
    if (!above && !below) return true;
  }
  return false;
}

/** True when the box holds the point (edges included). */
export function boxHolds(b: RingBox, p: Point): boolean {
  return p[0] >= b.minX && p[0] <= b.maxX && p[1] >= b.minY && p[1] <= b.maxY;
}

interface Hole {
  ring: Ring;
  box: RingBox;
  /** The ring's first point in sweep order, which orders the holes. */
  first: Point;
  number: number;
  /** The last search that found it (holes pass from layer to layer: the stamps are counted for all). */
  seen: number;
}

let stamps = 0;

/**
 * True when b holds a's points in a's cyclic order, from some first point and either way round,
 * maybe with points of its own between them (a is the outline's normal form, which leaves out
 * points on a straight run): every coordinate of a is then one of b's.
 */
function pointsAmong(a: Ring, b: Ring): boolean {
  const n = a.length;
  const m = b.length;
  if (n === 0 || n > m) return false;
  const same = (p: Point, q: Point) => Object.is(p[0], q[0]) && Object.is(p[1], q[1]);
  const follows = (k: number, step: number): boolean => {
    let j = k;
    for (let i = 1; i < n; i++) {
      let moved = 0;
      do {
        j = (j + step + m) % m;
        moved++;
      } while (!same(a[i], b[j]) && moved < m);
      if (moved >= m || j === k) return false;
    }
    return true;
  };
  for (let k = 0; k < m; k++) if (same(a[0], b[k]) && (follows(k, 1) || follows(k, -1))) return true;
  return false;
}

/** The holes of one polygon whose rings all stand apart, in the order the boolean gives them. */
export class HoleLayer {
  private readonly holes: Hole[];
  /** Holes by number (numbers are given in turn: a list serves). */
  private readonly byNumber: (Hole | undefined)[];
  private readonly cells: Cells;
  /** Per axis the holes' values and the 0 the library seeds; the outline's (owner 1) apart, sorted. */
  private readonly xs: Axis;
  private readonly ys: Axis;
  /** Per axis, the outline's values as the run tests read them beside the holes' (owner 1). */
  private readonly outlineValues: [Values[], Values[]];
  private numbers = 2;
  /** Whether the outline's form holds more than 1e-4 mm² (the cut keeps it), once asked. */
  private outlineArea: boolean | undefined;
  /** At least the length of every ring the polygon holds (the most points a limit check would find). */
  private longest: number;
  /** Its holes and values went to the layer of the next outline: it describes nothing since. */
  private retired = false;
  /** Holes near a crease line, for the creases they were judged against. */
  private lined:
    { creases: readonly Crease[]; lines: CreaseLine[] | undefined; near: Set<number> | undefined } | undefined;
  /** The faces these holes lie in, for one set of creases (null: they do not meet the rules). */
  private faces: { outline: Ring; creases: readonly Crease[]; faces: Faces | null } | undefined;
  /**
   * The last faces whose cut's values are known to keep apart from the holes' values as they are
   * now (every hole cut since was admitted): the next faces test only the values that cut lacks.
   */
  private valuesHeld: Faces | undefined;
  /** The list the first cut of a run made, which later cuts of that run add to. */
  private runList: { run: object; list: Polygon } | undefined;

  private constructor(
    /** The polygon described. */
    private polygon: Polygon,
    private outlineBox: RingBox,
    /** The outline as the next cut gives it: the outline itself, or its points turned to the normal form. */
    private outlineForm: Ring,
    /**
     * The layer of the polygon before, when this one holds the same hole rings (only the outline
     * moved), with the outline's values sorted: its holes, cells and values are taken over as
     * they are, and it is retired.
     */
    from?: { layer: HoleLayer; xs: Float64Array; ys: Float64Array },
  ) {
    const outline = polygon[0];
    if (from) {
      const before = from.layer;
      this.holes = before.holes;
      this.byNumber = before.byNumber;
      this.cells = before.cells;
      this.numbers = before.numbers;
      this.longest = Math.max(before.longest, outline.length, outlineForm.length);
      // Which holes come near a crease line does not depend on the outline.
      this.lined = before.lined;
      this.valuesHeld = before.valuesHeld;
      this.xs = before.xs;
      this.ys = before.ys;
      this.outlineValues = outlineValuesOf(from.xs, from.ys);
      before.retired = true;
      return;
    }
    this.holes = polygon
      .slice(1)
      .map((ring) => ({ ring, box: ringBox(ring), first: sweepFirst(ring), number: this.numbers++, seen: 0 }));
    this.byNumber = [];
    // The cells only find candidates: a later outline, in another place, may go on using them.
    const size = Math.max(outlineBox.maxX - outlineBox.minX, outlineBox.maxY - outlineBox.minY) / 64;
    this.cells = new Cells(size, outlineBox.minX, outlineBox.minY);
    for (const h of this.holes) this.place(h);
    const [xs, ys, owners] = valuesOf(this.holes);
    this.xs = Axis.of(xs, owners);
    this.ys = Axis.of(ys, owners);
    this.outlineValues = outlineValuesOf(sortedAxis(outline, 0), sortedAxis(outline, 1));
    this.longest = outlineForm.length;
    for (const ring of polygon) this.longest = Math.max(this.longest, ring.length);
  }

  /** True when the polygon's holes are this layer's, the same rings in the same order. */
  private holdsHolesOf(polygon: Polygon): boolean {
    if (polygon.length !== this.holes.length + 1) return false;
    for (let r = 1; r < polygon.length; r++) if (polygon[r] !== this.holes[r - 1].ring) return false;
    return true;
  }

  private place(h: Hole): void {
    const g = RING_CLEARANCE;
    this.byNumber[h.number] = h;
    this.cells.addBox(h.number, h.box.minX - g, h.box.minY - g, h.box.maxX + g, h.box.maxY + g);
  }

  /**
   * The layer of a polygon whose rings already stand apart in their normal forms and sweep order
   * (the boolean over it would give it back ring for ring), else undefined.
   */
  static of(polygon: Polygon, before?: HoleLayer): HoleLayer | undefined {
    if (before?.holdsHolesOf(polygon)) return HoleLayer.around(polygon, before);
    if (!polygon.every(plainRing)) return undefined;
    const again = differenceOfApartRings(polygon, [], true);
    if (!again || again.length !== 1 || again[0].length !== polygon.length) return undefined;
    for (let r = 1; r < polygon.length; r++) if (again[0][r] !== polygon[r]) return undefined;
    // An outline an edit or extrusion made comes out of the next cut in its normal form: from another
    // first point, maybe the other way round, without the points inside straight runs. The checks
    // of the first cut read the outline as it is; later ones read the values kept from it, which
    // hold the normal form's (a check on more values refuses more, never less).
    const outer = again[0][0];
    if (outer !== polygon[0] && !pointsAmong(outer, polygon[0])) return undefined;
    return new HoleLayer(polygon, ringBox(polygon[0]), outer);
  }

  /**
   * `of` for a polygon whose holes are those of the layer before, with another outline (an edit):
   * the holes stand apart from each other, in their normal forms and sweep order already, so only
   * what the boolean pass would read of the new outline is checked (each hole inside it and apart
   * from it, its normal form, every coordinate apart; the values kept hold every hole's).
   */
  private static around(polygon: Polygon, before: HoleLayer): HoleLayer | undefined {
    const outline = polygon[0];
    if (before.retired) return undefined;
    if (!plainRing(outline)) return undefined;
    const ob = ringBox(outline);
    for (const h of before.holes) {
      const b = h.box;
      if (b.minX <= ob.minX || b.maxX >= ob.maxX || b.minY <= ob.minY || b.maxY >= ob.maxY) return undefined;
      if (!pointInRing(h.ring[0], outline) || !ringsApart(h.ring, b, outline, ob)) return undefined;
    }
    const outer = plainRingForm(outline, false) ?? apartRingForm(outline, 1, false, true);
    if (!outer || !(outer.ring.length >= 3 && Math.abs(ringArea(outer.ring)) > 1e-4)) return undefined;
    if (outer.ring !== outline && !pointsAmong(outer.ring, outline)) return undefined;
    // Every run of values holds when the holes' runs do and those the outline's values join do.
    const xs = sortedAxis(outline, 0);
    const ys = sortedAxis(outline, 1);
    const holds = (axis: Axis, vals: Float64Array) =>
      axis.holds() && axis.holdsAround(vals, [{ vals, owner: 1, n: vals.length }]);
    if (!holds(before.xs, xs) || !holds(before.ys, ys)) return undefined;
    return new HoleLayer(polygon, ob, outer.ring, { layer: before, xs, ys });
  }

  /** True when no ring of the polygon described holds more than `points` points. */
  ringsWithin(points: number): boolean {
    return this.longest <= points;
  }

  /** True when this layer describes that polygon. */
  describes(polygon: Polygon): boolean {
    return !this.retired && polygon === this.polygon;
  }

  /** The holes whose boxes come within `gap` of the box, in the polygon's order. */
  private nearHoles(box: RingBox, gap: number): Hole[] {
    return this.inOrder(this.collect(box, gap));
  }

  /** The first n holes `collect` found, in the polygon's order (a new list). */
  private inOrder(n: number): Hole[] {
    const found = this.found;
    if (n < 2) return n === 0 ? [] : [found[0]];
    const list = found.slice(0, n);
    const at = list.map((h) => this.order(h));
    return at
      .map((_, i) => i)
      .sort((p, q) => at[p] - at[q])
      .map((i) => list[i]);
  }

  /** Puts the holes whose boxes come within `gap` of the box at the front of `found`, in no order; their count. */
  private collect(box: RingBox, gap: number): number {
    this.foundCount = 0;
    this.query = box;
    this.queryGap = gap;
    this.stamp = ++stamps;
    this.cells.visitBox(box.minX - gap, box.minY - gap, box.maxX + gap, box.maxY + gap, this.visit);
    return this.foundCount;
  }

  /**
   * What `collect` is collecting: the holes met so far (the first `foundCount`; the list keeps its
   * store from one search to the next), the box and gap asked about, and its stamp.
   */
  private readonly found: Hole[] = [];
  private foundCount = 0;
  private query: RingBox = { minX: 0, minY: 0, maxX: 0, maxY: 0 };
  private queryGap = 0;
  private stamp = 0;

  private readonly visit = (k: number): void => {
    const h = this.byNumber[k];
    if (!h || h.seen === this.stamp || !boxesMeet(h.box, this.query, this.queryGap)) return;
    h.seen = this.stamp;
    this.found[this.foundCount++] = h;
  };

  /** The box of a point, for searches around the anchor (scratch). */
  private readonly pointBox: RingBox = { minX: 0, minY: 0, maxX: 0, maxY: 0 };
  /** The outline alone, as `withoutFarHoles` last gave it. */
  private outlineAlone: Polygon | undefined;

  /** Where a first point goes among the holes, which stand in sweep order of their first points: after those before it. */
  private placeOf(first: Point): number {
    let lo = 0;
    let hi = this.holes.length;
    const x = first[0];
    const y = first[1];
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      const q = this.holes[mid].first;
      // `sweepBefore(first, q)`.
      if (x < q[0] || (x === q[0] && y < q[1])) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  }

  /** A hole's place among the holes: they stand in sweep order of their first points. */
  private order(h: Hole): number {
    let lo = 0;
    let hi = this.holes.length - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (sweepBefore(this.holes[mid].first, h.first)) lo = mid + 1;
      else hi = mid;
    }
    while (lo < this.holes.length && this.holes[lo] !== h) lo++;
    return lo;
  }

  /**
   * The holes whose boxes come within `gap` of the box, in the polygon's order (a superset of
   * those a test with that gap keeps).
   */
  holesNear(box: RingBox, gap: number): Ring[] {
    return this.nearHoles(box, gap).map((h) => h.ring);
  }

  /**
   * The polygon `differenceOfApartRings(polygon, [ring], true)` gives when cutting the ring still
   * leaves every ring apart: the same rings, the new one in its normal form at its place in sweep
   * order; undefined when that cannot be shown (the layer then no longer describes the sheet).
   * The layer goes on describing the new polygon. Cuts of one `run` (steps whose sheets only hand
   * the list on to the next cut) add their rings to the list the run's first cut made.
   * `crossFree`: the caller found the ring crossing itself nowhere.
   */
  cut(ring: Ring, run?: object, crossFree = false): Polygon | undefined {
    if (this.retired) return undefined;
    const outline = this.polygon[0];
    const ob = this.outlineBox;
    if (!plainRing(ring)) return undefined;
    const b = ringBox(ring);
    if (b.minX <= ob.minX || b.maxX >= ob.maxX || b.minY <= ob.minY || b.maxY >= ob.maxY) return undefined;
    if (!pointInRing(ring[0], outline) || !ringsApart(ring, b, outline, ob)) return undefined;
    // Each near hole is tested alone: in any order.
    const found = this.found;
    for (let i = 0, n = this.collect(b, RING_CLEARANCE); i < n; i++) {
      const h = found[i];
      if (pointInRing(h.ring[0], ring) || pointInRing(ring[0], h.ring)) return undefined;
      if (!ringsApart(h.ring, h.box, ring, b)) return undefined;
    }
    // The sorted values serve the form's test and the axes below.
    const xs = sortedScratch(ring, 0);
    const ys = sortedScratch(ring, 1);
    const known = loneKnown;
    known.sorted[0] = xs;
    known.sorted[1] = ys;
    known.crossFree = crossFree;
    const lone = loneRingForm(ring, true, known);
    // A ring's repeated values judge no run otherwise than one of them: the axes take each once
    // (moved to the front of the sorted values, which the checks below read whole).
    const nx = distinctToFront(xs);
    const ny = distinctToFront(ys);
    const form = lone ?? apartRingForm(ring, 1, true, true);
    if (!form) return undefined;
    // The next boolean must give the new ring back as it is, as it does the others.
    if (!lone) {
      const again = form.ring === ring ? form : apartRingForm(form.ring, 1, true, true);
      if (!again || again.ring !== form.ring) return undefined;
    }
    if (!(this.outlineArea ??= Math.abs(ringArea(this.outlineForm)) > 1e-4)) return undefined;

    const number = this.numbers++;
    if (!this.xs.accepts(xs, number, this.outlineValues[0], nx)) return undefined;
    if (!this.ys.accepts(ys, number, this.outlineValues[1], ny)) return undefined;
    this.xs.add(xs, number, nx);
    this.ys.add(ys, number, ny);

    // A lone ring's form holds its points (no -0 among them) in another order: the same box.
    const box = form.ring === ring || lone ? b : ringBox(form.ring);
    // A lone ring's form starts at its sweep-first point (its points are distinct).
    const first = lone ? form.ring[0] : sweepFirst(form.ring);
    const hole: Hole = { ring: form.ring, box, first, number, seen: 0 };
    const at = this.placeOf(form.first);
    this.holes.splice(at, 0, hole);
    this.place(hole);
    let polygon: Polygon;
    if (run && this.runList?.run === run && this.runList.list === this.polygon) {
      polygon = this.polygon;
      polygon.splice(at + 1, 0, hole.ring);
    } else {
      // Made at its size: a sheet near its hole limit would grow the list again and again per hole.
      const holes = this.holes;
      polygon = new Array<Ring>(holes.length + 1);
      polygon[0] = this.outlineForm;
      for (let k = 0; k < holes.length; k++) polygon[k + 1] = holes[k].ring;
      this.runList = run ? { run, list: polygon } : undefined;
    }
    this.polygon = polygon;
    if (outline !== this.outlineForm) this.outlineBox = ringBox(this.outlineForm);
    this.longest = Math.max(this.longest, hole.ring.length);
    if (this.lined?.near) {
      const lines = this.lined.lines;
      const near = lines ? nearCreaseLine(hole.box, lines) : true;
      if (near !== false) this.lined.near.add(number);
    }
    const faces = this.faces?.faces;
    let admitted = false;
    if (faces && outline === this.outlineForm) {
      admitted = faces.admits(hole, xs, ys, nx, ny);
      if (!admitted) this.faces!.faces = null;
    }
    const held = this.valuesHeld;
    if (held && !(admitted && faces === held) && !held.valuesAdmit(xs, ys, nx, ny)) this.valuesHeld = undefined;
    return polygon;
  }

  /**
   * What `withoutFarHoles` leaves of the polygon for these creases and anchor: the outline with the
   * holes near a crease line, or the whole polygon when a hole far from them holds the anchor.
   */
  withoutFarHoles(creases: readonly Crease[], anchor: Point): Polygon {
    const polygon = this.polygon;
    if (polygon.length < 2) return polygon;
    if (!this.lined || !sameList(this.lined.creases, creases)) {
      const lines = creaseLines(creases);
      let near: Set<number> | undefined;
      if (lines) {
        near = new Set();
        for (const h of this.holes) if (nearCreaseLine(h.box, lines) !== false) near.add(h.number);
      }
      this.lined = { creases: creases.slice(), lines, near };
    }
    const near = this.lined.near;
    if (!near) return polygon;
    const at = this.pointBox;
    at.minX = at.maxX = anchor[0];
    at.minY = at.maxY = anchor[1];
    const found = this.found;
    for (let i = 0, n = this.collect(at, 0); i < n; i++) {
      const h = found[i];
      if (!near.has(h.number) && boxHolds(h.box, anchor) && pointInRing(anchor, h.ring)) return polygon;
    }
    if (near.size === this.holes.length) return polygon;
    // The list is only read (the sheet takes the whole polygon): the same one serves every cut.
    if (near.size === 0) {
      const alone = this.outlineAlone;
      return alone?.[0] === polygon[0] ? alone : (this.outlineAlone = [polygon[0]]);
    }
    const kept: Polygon = [polygon[0]];
    for (const h of this.holes) if (near.has(h.number)) kept.push(h.ring);
    return kept;
  }

  /** The faces of the sheet (an ordinary one, with creases) while its holes meet nothing in them. */
  facesOf(sheet: Sheet): Faces | undefined {
    const outline = this.polygon[0];
    if (!this.faces || this.faces.outline !== outline || !sameList(this.faces.creases, sheet.creases)) {
      const faces = Faces.of(sheet, outline, this.holes, this.xs, this.ys, this.valuesHeld);
      this.faces = { outline, creases: sheet.creases.slice(), faces };
      if (faces) this.valuesHeld = faces;
    }
    return this.faces.faces ?? undefined;
  }

  /** The face polygon as the placement checks read it around a box: the piece's outline and its holes near. */
  facePolygon(faces: Faces, piece: number, box: RingBox, gap: number, outline = faces.outlineOf(piece)): Polygon {
    return this.around(outline, box, gap, faces, piece);
  }

  /**
   * The outline and the holes near the box, in the polygon's order (with `faces`, only those of
   * the piece): `[outline, ...holesNear(box, gap)]` made in one go.
   */
  around(outline: Ring, box: RingBox, gap: number, faces?: Faces, piece = -1): Polygon {
    const n = this.collect(box, gap);
    if (n === 0) return [outline];
    const out: Polygon = [outline];
    for (const h of this.inOrder(n)) if (!faces || faces.pieceOfHole(h.number) === piece) out.push(h.ring);
    return out;
  }
}

/** The outline's sorted values per axis, each as the one list beside the holes' (owner 1). */
function outlineValuesOf(xs: Float64Array, ys: Float64Array): [Values[], Values[]] {
  return [[{ vals: xs, owner: 1, n: xs.length }], [{ vals: ys, owner: 1, n: ys.length }]];
}

/** True when both lists hold the same items (by identity) in the same order. */
export function sameList<T>(a: readonly T[], b: readonly T[]): boolean {
  // A loop: asked once per cut, a callback would be made each time.
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** Moves the sorted values without repeats (-0 and 0 both stay) to the front; their count. */
function distinctToFront(sorted: Float64Array): number {
  let n = 0;
  for (let i = 0; i < sorted.length; i++) {
    const v = sorted[i];
    const u = n > 0 ? sorted[n - 1] : NaN;
    // `n === 0 || !Object.is(v, u)`, without the call (which takes its numbers boxed).
    const differ = v === u ? v === 0 && 1 / v !== 1 / u : v === v || u === u;
    if (n === 0 || differ) sorted[n++] = v;
  }
  return n;
}

// What a cut hands `loneRingForm`, and per axis lists of a ring's values by its length: a cut reads
// its ring's sorted values only while it runs (the axes take copies), and no cut runs inside another.
const loneKnown = {
  sorted: [new Float64Array(0), new Float64Array(0)] as [Float64Array, Float64Array],
  crossFree: false,
};
const SCRATCH_LENGTHS = 64;
const scratchAxes: (Float64Array | undefined)[][] = [new Array(SCRATCH_LENGTHS), new Array(SCRATCH_LENGTHS)];

/** `sortedAxis`, into a list kept for rings of its length (valid until the next call for that axis). */
function sortedScratch(ring: Ring, axis: 0 | 1): Float64Array {
  const n = ring.length;
  const kept = scratchAxes[axis];
  let out = n < SCRATCH_LENGTHS ? kept[n] : undefined;
  if (!out) {
    out = new Float64Array(n);
    if (n < SCRATCH_LENGTHS) kept[n] = out;
  }
  return sortedInto(ring, axis, out);
}

/** One axis of a ring's coordinates, sorted. */
function sortedAxis(ring: Ring, axis: 0 | 1): Float64Array {
  return sortedInto(ring, axis, new Float64Array(ring.length));
}

/** One axis of a ring's coordinates, sorted, in `out` (as long as the ring). */
function sortedInto(ring: Ring, axis: 0 | 1, out: Float64Array): Float64Array {
  for (let i = 0; i < ring.length; i++) out[i] = ring[i][axis];
  return out.sort();
}

// An outline's cut is kept while its values recur (the outline of an edit undone, say), and with it
// what the faces read of it: its values sorted, and the piece each hole ring went to.
const sortedCuts = new WeakMap<OwnedValues, [Float64Array, Float64Array] | null>();
// Per cut a plain map: filling a weak one for every hole of every new cut costs more than the test.
const holePieces = new WeakMap<OwnedValues, Map<Ring, number>>();

/**
 * The distinct values per axis sorted (-0 apart from 0), or null when one is not finite: the runs
 * read which values there are, not how often each comes (the pieces repeat most of them).
 */
function sortedValues(values: OwnedValues): [Float64Array, Float64Array] | null {
  let out = sortedCuts.get(values);
  if (out === undefined) {
    const finite = allFinite(values.xs) && allFinite(values.ys);
    out = finite ? [distinct(new Float64Array(values.xs).sort()), distinct(new Float64Array(values.ys).sort())] : null;
    sortedCuts.set(values, out);
  }
  return out;
}

/** True when every value is finite (a loop: a callback per value costs more than the test). */
function allFinite(values: Float64Array): boolean {
  for (let i = 0; i < values.length; i++) if (!Number.isFinite(values[i])) return false;
  return true;
}

/** The values of `a` that `b` lacks (both distinct and sorted as a typed sort leaves them, -0 before 0). */
function valuesNotIn(a: Float64Array, b: Float64Array): Float64Array {
  const out = new Float64Array(a.length);
  let n = 0;
  let j = 0;
  for (let i = 0; i < a.length; i++) {
    const v = a[i];
    while (j < b.length && before(b[j], v)) j++;
    if (j < b.length && Object.is(b[j], v)) continue;
    out[n++] = v;
  }
  return out.subarray(0, n);
}

/** The order of a typed sort: by value, -0 before 0. */
function before(u: number, v: number): boolean {
  return u < v || (u === v && Object.is(u, -0) && !Object.is(v, -0));
}

/** The sorted values without repeats (a typed sort puts -0 before 0, so both stay). */
function distinct(sorted: Float64Array): Float64Array {
  let n = 0;
  for (let i = 0; i < sorted.length; i++) if (n === 0 || !Object.is(sorted[i], sorted[n - 1])) sorted[n++] = sorted[i];
  return sorted.slice(0, n);
}

/** `held.pieceOf` for a hole: the cut's values stand for its outline and crease lines, and the hole's box for its ring. */
function pieceOfHole(held: HeldOutline, h: Hole): number {
  let known = holePieces.get(held.values);
  if (!known) holePieces.set(held.values, (known = new Map()));
  let at = known.get(h.ring);
  if (at === undefined) known.set(h.ring, (at = held.pieceOf(h.ring, h.box)));
  return at;
}

/** Per axis, the coordinates of the rings with their numbers (0 first, for the 0 the library seeds). */
function valuesOf(rings: readonly { ring: Ring; number: number }[]): [number[], number[], number[]] {
  const xs = [0];
  const ys = [0];
  const owners = [0];
  for (const { ring, number } of rings) {
    for (const p of ring) {
      xs.push(p[0]);
      ys.push(p[1]);
      owners.push(number);
    }
  }
  return [xs, ys, owners];
}

/** A sheet's identifier and its creases' identifiers and ends: all a face identifier reads besides the face. */
interface CreaseLines {
  sheetId: string;
  ids: unknown[];
  ends: number[];
}

let lastLines: CreaseLines | undefined;

/** The sheet's crease lines, as the same object while they recur (outline cuts come once per edit). */
function creaseLinesOf(sheet: Sheet): CreaseLines {
  const creases = sheet.creases;
  const last = lastLines;
  const same =
    last !== undefined &&
    last.sheetId === sheet.id &&
    last.ids.length === creases.length &&
    creases.every(
      (c, i) =>
        c.id === last.ids[i] &&
        Object.is(c.a[0], last.ends[4 * i]) &&
        Object.is(c.a[1], last.ends[4 * i + 1]) &&
        Object.is(c.b[0], last.ends[4 * i + 2]) &&
        Object.is(c.b[1], last.ends[4 * i + 3]),
    );
  if (same) return last;
  const made: CreaseLines = { sheetId: sheet.id, ids: creases.map((c) => c.id), ends: [] };
  for (const c of creases) made.ends.push(c.a[0], c.a[1], c.b[0], c.b[1]);
  lastLines = made;
  return made;
}

// Face identifiers of pieces an outline cut kept from the cut before (the same piece objects),
// while the crease lines are the same: an edit's next cut names only the pieces it changed.
const faceIds = new WeakMap<Polygon, { lines: CreaseLines; id: string }>();

function faceIdOf(sheet: Sheet, piece: Polygon, lines: CreaseLines): string {
  const known = faceIds.get(piece);
  if (known && known.lines === lines) return known.id;
  const id = ordinaryFaceId(sheet, piece);
  faceIds.set(piece, { lines, id });
  return id;
}

/**
 * The faces of an ordinary sheet with creases while its holes meet nothing in the decomposition's
 * booleans: the outline's pieces (cut alone), their identifiers, and the piece each hole lies in.
 */
export class Faces {
  private constructor(
    private readonly held: HeldOutline,
    /** Face identifiers by piece. */
    readonly ids: readonly string[],
    private readonly owner: Map<number, number>,
    /** The layer's values (the seeded 0 and its holes'), which its cuts go on adding to. */
    private readonly xs: Axis,
    private readonly ys: Axis,
    /** The outline's cut values per axis, distinct and sorted: values of no ring beside the holes'. */
    private readonly cutValues: [Values[], Values[]],
    private readonly sorted: [Float64Array, Float64Array],
  ) {}

  /**
   * `layerXs`, `layerYs`: the values a layer keeps of the seeded 0 and its holes;
   * `known`: faces
   * whose cut's values keep apart from those (only the values this cut adds are tested).
   */
  static of(
    sheet: Sheet,
    outline: Ring,
    holes: readonly Hole[],
    layerXs: Axis,
    layerYs: Axis,
    known?: Faces,
  ): Faces | null {
    if (hasImported(sheet)) return null;
    const held = heldOutline(outline, sheet.creases);
    if (!held) return null;
    const owner = new Map<number, number>();
    for (const h of holes) {
      const at = pieceOfHole(held, h);
      if (at === -1) return null;
      owner.set(h.number, at);
    }
    // The outline's cut values join the holes' as values of no ring (`coordinatesApart` over them).
    const sorted = sortedValues(held.values);
    if (!sorted) return null;
    const cutValues: [Values[], Values[]] = [
      [{ vals: sorted[0], owner: 0, n: sorted[0].length }],
      [{ vals: sorted[1], owner: 0, n: sorted[1].length }],
    ];
    // A run without a value the held cut lacks lies within one of that cut's runs, which hold.
    const over = known && known.xs === layerXs && known.ys === layerYs ? known : undefined;
    const fresh = (axis: 0 | 1) => (over ? valuesNotIn(sorted[axis], over.sorted[axis]) : sorted[axis]);
    if (!layerXs.holds() || !layerXs.holdsAround(fresh(0), cutValues[0])) return null;
    if (!layerYs.holds() || !layerYs.holdsAround(fresh(1), cutValues[1])) return null;
    // The faces of the outline alone are its cut's pieces (the decomposition cuts it the same way,
    // and the held cut failed where that would throw); they keep their identifiers with the holes in.
    const alone = { ...sheet, polygon: [outline] };
    const lines = creaseLinesOf(sheet);
    const ids = held.pieces.map((piece) => faceIdOf(alone, piece, lines));
    return new Faces(held, ids, owner, layerXs, layerYs, cutValues, sorted);
  }

  /** The first piece with that face identifier, or -1. */
  pieceOf(id: string): number {
    return this.ids.indexOf(id);
  }

  pieceOfHole(number: number): number {
    return this.owner.get(number) ?? -1;
  }

  /** Piece i's outline, as a copy (the decomposition hands out copies). */
  outlineOf(piece: number): Ring {
    return this.held.pieces[piece][0].map((p) => [p[0], p[1]] as Point);
  }

  /**
   * Takes in a new hole, whose values (the first `nx` of `xs`, `ny` of `ys`, sorted) the layer
   * has just added, when it too meets nothing; false when it does not (the faces no longer hold).
   */
  admits(h: Hole, xs: Float64Array, ys: Float64Array, nx = xs.length, ny = ys.length): boolean {
    const at = pieceOfHole(this.held, h);
    if (at === -1) return false;
    if (!this.valuesAdmit(xs, ys, nx, ny)) return false;
    this.owner.set(h.number, at);
    return true;
  }

  /** True when a new hole's values (sorted, the first `nx` and `ny`), which the layer has just added, keep apart from the cut's. */
  valuesAdmit(xs: Float64Array, ys: Float64Array, nx = xs.length, ny = ys.length): boolean {
    return this.xs.holdsAround(xs, this.cutValues[0], nx) && this.ys.holdsAround(ys, this.cutValues[1], ny);
  }
}

const layers = new WeakMap<object, HoleLayer>();
const refused = new WeakSet<Polygon>();

/**
 * The layer a replay keeps (`key`: its history) for the polygon, made when the polygon's rings
 * stand apart; undefined otherwise (or with the replay's shortcuts off).
 */
export function holeLayerFor(key: object, polygon: Polygon): HoleLayer | undefined {
  if (!shortcutsOn()) return undefined;
  const known = layers.get(key);
  if (known?.describes(polygon)) return known;
  if (refused.has(polygon)) return undefined;
  const made = HoleLayer.of(polygon, known);
  if (made) layers.set(key, made);
  else refused.add(polygon);
  return made;
}
