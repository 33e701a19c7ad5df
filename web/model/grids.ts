// Uniform grids over points, boxes and segments, and a table of cells keyed by a pair of numbers.
// They only narrow the candidates; every test and every tie-break (first in list order) made
// through them is the same as a plain scan's.
import type { Point } from "./primitives";

/** A segment from a to b. */
export interface Segment2 {
  a: Point;
  b: Point;
}

/** Cells a few typical items wide, at most 2,048 across. */
export function cellSize(w: number, h: number, typical: number): number {
  return Math.max(Number.isFinite(typical) ? 4 * typical : 0, Math.max(w, h) / 2048, 1e-6);
}

/**
 * Index lists per cell, each in the order added (ascending indices here), in one flat array with
 * offsets per cell, filled in two passes: `count` every entry, then `add` them again. Grids with
 * far more cells than entries number the cells they use (in the order first counted) through a
 * hash table and keep offsets for those alone.
 */
export class CellLists {
  private readonly dense: boolean;
  private offsets: Int32Array = new Int32Array(0);
  private ends: Int32Array = new Int32Array(0);
  private items: Int32Array = new Int32Array(0);
  // Sparse layout: cell key and its number per table slot (-1: free), and the count per number.
  private tableKeys: Int32Array = new Int32Array(0);
  private tableSlots: Int32Array = new Int32Array(0);
  private counts: number[] = [];
  private counting = true;
  /** Cells holding at least one index. */
  filled = 0;

  constructor(cells: number, entries: number) {
    this.dense = cells <= Math.max(65536, 4 * entries);
    if (this.dense) this.offsets = new Int32Array(cells + 1);
    else this.grow(entries);
  }

  private grow(entries: number): void {
    let size = 64;
    while (size < 2 * entries) size *= 2;
    const keys = this.tableKeys;
    const slots = this.tableSlots;
    this.tableKeys = new Int32Array(size).fill(-1);
    this.tableSlots = new Int32Array(size);
    for (let at = 0; at < keys.length; at++) if (keys[at] !== -1) this.place(keys[at], slots[at]);
  }

  /** The table position of the key: where it is, or the free one where it goes. */
  private position(key: number): number {
    const mask = this.tableKeys.length - 1;
    let at = (Math.imul(key, 0x9e3779b1) >>> 7) & mask;
    while (this.tableKeys[at] !== -1 && this.tableKeys[at] !== key) at = (at + 1) & mask;
    return at;
  }

  private place(key: number, slot: number): void {
    const at = this.position(key);
    this.tableKeys[at] = key;
    this.tableSlots[at] = slot;
  }

  /** The number of the cell (its own key in the flat layout), or -1 for a cell never counted. */
  private slot(key: number): number {
    if (this.dense) return key;
    const at = this.position(key);
    return this.tableKeys[at] === -1 ? -1 : this.tableSlots[at];
  }

  /** First pass. */
  count(key: number): void {
    if (this.dense) {
      this.offsets[key + 1]++;
      return;
    }
    const at = this.position(key);
    if (this.tableKeys[at] !== -1) {
      this.counts[this.tableSlots[at]]++;
      return;
    }
    this.tableKeys[at] = key;
    this.tableSlots[at] = this.counts.length;
    this.counts.push(1);
    if (2 * this.counts.length > this.tableKeys.length) this.grow(this.counts.length);
  }

  private startFilling(): void {
    this.counting = false;
    if (!this.dense) {
      const n = this.counts.length;
      this.offsets = new Int32Array(n + 1);
      for (let k = 0; k < n; k++) this.offsets[k + 1] = this.counts[k];
    }
    const o = this.offsets;
    const cells = o.length - 1;
    for (let k = 0; k < cells; k++) o[k + 1] += o[k];
    this.ends = o.slice(0, cells);
    this.items = new Int32Array(o[cells]);
  }

  /** The last index added to the cell, or -1. */
  last(key: number): number {
    if (this.counting) this.startFilling();
    const k = this.slot(key);
    if (k === -1) return -1;
    const e = this.ends[k];
    return e > this.offsets[k] ? this.items[e - 1] : -1;
  }

  /** Second pass: the cell must have been counted for this entry. */
  add(key: number, i: number): void {
    if (this.counting) this.startFilling();
    const k = this.slot(key);
    const e = this.ends[k];
    if (e === this.offsets[k]) this.filled++;
    this.items[e] = i;
    this.ends[k] = e + 1;
  }

  /** Start (inclusive) and end (exclusive) in the array `open` returned. */
  from = 0;
  to = 0;

  /** The array holding the cell's indices, in order, between `from` and `to`. */
  open(key: number): ArrayLike<number> {
    if (this.counting) this.startFilling();
    const k = this.slot(key);
    if (k === -1) {
      this.from = 0;
      this.to = 0;
      return EMPTY;
    }
    this.from = this.offsets[k];
    this.to = this.ends[k];
    return this.items;
  }

  /** Every index of every cell (each once per cell it was added to). */
  scanAll(visit: (i: number) => void): void {
    if (this.counting) this.startFilling();
    for (let k = 0; k < this.ends.length; k++) {
      const end = this.ends[k];
      for (let j = this.offsets[k]; j < end; j++) visit(this.items[j]);
    }
  }
}

const EMPTY: readonly number[] = [];

/**
 * Uniform grid of boxes (minX, minY, maxX, maxY per box). A box lies in every cell it meets, so
 * boxes that meet share a cell and a box holding a point lies in the point's cell; a box that is
 * not finite or meets too many cells is "oversized" and counted as meeting everything.
 */
export class BoxGrid {
  private cells: CellLists | null = null;
  private big: number[] = [];
  // Cell ranges per box (first and last column, first and last row); -1 first: oversized.
  private readonly range: Int32Array;
  private x0 = 0;
  private y0 = 0;
  private size = 1;
  private nx = 1;
  private ny = 1;
  /** The boxes held: those of the first `count` edges of the list. */
  readonly count: number;
  /** Edge tests made on edges after those, one by one. */
  scans = 0;

  constructor(boxes: Float64Array, typical: number) {
    const n = boxes.length / 4;
    this.count = n;
    const range = new Int32Array(4 * n).fill(-1);
    this.range = range;
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    for (let i = 0; i < n; i++) {
      if (boxes[4 * i] < minX) minX = boxes[4 * i];
      if (boxes[4 * i + 1] < minY) minY = boxes[4 * i + 1];
      if (boxes[4 * i + 2] > maxX) maxX = boxes[4 * i + 2];
      if (boxes[4 * i + 3] > maxY) maxY = boxes[4 * i + 3];
    }
    if (!(maxX >= minX && maxY >= minY) || !Number.isFinite(maxX - minX) || !Number.isFinite(maxY - minY)) {
      for (let i = 0; i < n; i++) this.big.push(i);
      return;
    }
    this.size = cellSize(maxX - minX, maxY - minY, typical);
    this.x0 = minX;
    this.y0 = minY;
    this.nx = Math.floor((maxX - minX) / this.size) + 1;
    this.ny = Math.floor((maxY - minY) / this.size) + 1;
    const cells = new CellLists(this.nx * this.ny, n);
    this.cells = cells;
    for (let i = 0; i < n; i++) {
      const b0 = boxes[4 * i];
      const b1 = boxes[4 * i + 1];
      const b2 = boxes[4 * i + 2];
      const b3 = boxes[4 * i + 3];
      if (!Number.isFinite(b0) || !Number.isFinite(b1) || !Number.isFinite(b2) || !Number.isFinite(b3)) continue;
      const i0 = this.cellX(b0);
      const i1 = this.cellX(b2);
      const j0 = this.cellY(b1);
      const j1 = this.cellY(b3);
      // A box whose minimum lies past its maximum is oversized too.
      if (i1 < i0 || j1 < j0 || (i1 - i0 + 1) * (j1 - j0 + 1) > 64) continue;
      range[4 * i] = i0;
      range[4 * i + 1] = i1;
      range[4 * i + 2] = j0;
      range[4 * i + 3] = j1;
      for (let x = i0; x <= i1; x++) for (let y = j0; y <= j1; y++) cells.count(x * this.ny + y);
    }
    for (let i = 0; i < n; i++) {
      if (range[4 * i] === -1) {
        this.big.push(i);
        continue;
      }
      for (let x = range[4 * i]; x <= range[4 * i + 1]; x++) {
        for (let y = range[4 * i + 2]; y <= range[4 * i + 3]; y++) cells.add(x * this.ny + y, i);
      }
    }
  }

  private cellX(x: number): number {
    return Math.min(this.nx - 1, Math.max(0, Math.floor((x - this.x0) / this.size)));
  }

  private cellY(y: number): number {
    return Math.min(this.ny - 1, Math.max(0, Math.floor((y - this.y0) / this.size)));
  }

  /** The cells of the point's cell (ascending) are `cells.open(key)` for the key returned; -1: none. */
  cellKey(p: Point): number {
    if (!this.cells || !Number.isFinite(p[0]) || !Number.isFinite(p[1])) return -1;
    return this.cellX(p[0]) * this.ny + this.cellY(p[1]);
  }

  get lists(): CellLists | null {
    return this.cells;
  }

  /** Boxes too large or not finite for the cells, checked for every point (ascending). */
  get oversized(): readonly number[] {
    return this.big;
  }

  /**
   * The first box in list order that passes `test`, among those in the point's cell and the
   * oversized ones; -1 when none does. Every box that holds p is among them, so with a test that
   * only passes such boxes the answer is that of a scan of every box.
   */
  first(p: Point, test: (i: number) => boolean): number {
    let best = -1;
    const key = this.cellKey(p);
    const cells = this.cells;
    if (key !== -1 && cells) {
      const items = cells.open(key);
      for (let k = cells.from, to = cells.to; k < to; k++) {
        if (test(items[k])) {
          best = items[k];
          break;
        }
      }
    }
    // Both lists ascend, so each scan stops at its first match.
    for (const i of this.big) {
      if (best !== -1 && i >= best) break;
      if (test(i)) return i;
    }
    return best;
  }

  /**
   * Calls visit(i) once for every box sharing a cell with the box minX..maxX × minY..maxY and for
   * every oversized one (every box meeting it is among them), in no particular order; stops at the
   * first call that returns true and returns true then.
   */
  someNear(minX: number, minY: number, maxX: number, maxY: number, visit: (i: number) => boolean): boolean {
    const cells = this.cells;
    const range = this.range;
    if (cells) {
      const i0 = this.cellX(minX);
      const i1 = this.cellX(maxX);
      const j0 = this.cellY(minY);
      const j1 = this.cellY(maxY);
      // False for NaN or crossed bounds too: then every box is visited.
      if (i1 >= i0 && j1 >= j0 && (i1 - i0 + 1) * (j1 - j0 + 1) <= this.count) {
        for (let x = i0; x <= i1; x++) {
          for (let y = j0; y <= j1; y++) {
            const items = cells.open(x * this.ny + y);
            for (let k = cells.from, to = cells.to; k < to; k++) {
              const i = items[k];
              // Visited in the first cell the two share.
              if (Math.max(i0, range[4 * i]) === x && Math.max(j0, range[4 * i + 2]) === y && visit(i)) return true;
            }
          }
        }
        const big = this.big;
        for (let b = 0; b < big.length; b++) if (visit(big[b])) return true;
        return false;
      }
    }
    for (let i = 0; i < this.count; i++) if (visit(i)) return true;
    return false;
  }

  /** The boxes `someNear` visits for the box minX..maxX × minY..maxY, ascending. */
  near(minX: number, minY: number, maxX: number, maxY: number): number[] {
    const out: number[] = [];
    this.someNear(minX, minY, maxX, maxY, (i) => {
      out.push(i);
      return false;
    });
    return out.sort((p, q) => p - q);
  }

  /**
   * Calls visit(i, j), i < j, once for every two boxes that share a cell or of which one is
   * oversized (every two boxes that meet are among them), in no particular order; stops at the
   * first call that returns true and returns true then.
   */
  somePair(visit: (i: number, j: number) => boolean): boolean {
    const cells = this.cells;
    const range = this.range;
    if (cells) {
      for (let i = 0; i < this.count; i++) {
        const x0 = range[4 * i];
        if (x0 === -1) continue;
        const y0 = range[4 * i + 2];
        for (let x = x0; x <= range[4 * i + 1]; x++) {
          for (let y = y0; y <= range[4 * i + 3]; y++) {
            const items = cells.open(x * this.ny + y);
            // Ascending: the boxes after i sit at the end.
            for (let k = cells.to - 1, from = cells.from; k >= from && items[k] > i; k--) {
              const j = items[k];
              if (Math.max(x0, range[4 * j]) === x && Math.max(y0, range[4 * j + 2]) === y && visit(i, j)) return true;
            }
          }
        }
      }
    }
    for (const o of this.big) {
      for (let j = 0; j < this.count; j++) {
        // Two oversized boxes meet once, from the first of them.
        if (j === o || (j < o && range[4 * j] === -1)) continue;
        if (j < o ? visit(j, o) : visit(o, j)) return true;
      }
    }
    return false;
  }
}

/**
 * A grid of the boxes with cells about as wide as the boxes are on average, but no more cells than
 * a table of all of them holds (numbering the cells in use through a hash costs more than it saves).
 */
export function boxGridOf(boxes: Float64Array): BoxGrid {
  let sum = 0;
  let n = 0;
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (let k = 0; k < boxes.length; k += 4) {
    const side = Math.max(boxes[k + 2] - boxes[k], boxes[k + 3] - boxes[k + 1]);
    if (!(Number.isFinite(side) && side >= 0)) continue;
    sum += side;
    n++;
    minX = Math.min(minX, boxes[k]);
    minY = Math.min(minY, boxes[k + 1]);
    maxX = Math.max(maxX, boxes[k + 2]);
    maxY = Math.max(maxY, boxes[k + 3]);
  }
  const area = (maxX - minX) * (maxY - minY);
  const fill = area > 0 && Number.isFinite(area) ? Math.sqrt(area / Math.max(65536, boxes.length / 4)) : 0;
  return new BoxGrid(boxes, Math.max(n > 0 ? sum / n : 0, fill) / 4);
}

/** Points in a uniform grid (consecutive repeats of one point kept once). */
export class PointGrid {
  private cells: CellLists | null = null;
  private x0 = 0;
  private y0 = 0;
  private size = 1;
  private nx = 1;
  private ny = 1;

  constructor(xs: Float64Array, ys: Float64Array, typical: number) {
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    for (let i = 0; i < xs.length; i++) {
      if (!Number.isFinite(xs[i]) || !Number.isFinite(ys[i])) continue;
      if (xs[i] < minX) minX = xs[i];
      if (xs[i] > maxX) maxX = xs[i];
      if (ys[i] < minY) minY = ys[i];
      if (ys[i] > maxY) maxY = ys[i];
    }
    if (!(maxX >= minX) || !Number.isFinite(maxX - minX) || !Number.isFinite(maxY - minY)) return;
    this.size = cellSize(maxX - minX, maxY - minY, typical);
    this.x0 = minX;
    this.y0 = minY;
    this.nx = Math.floor((maxX - minX) / this.size) + 1;
    this.ny = Math.floor((maxY - minY) / this.size) + 1;
    const cells = new CellLists(this.nx * this.ny, xs.length);
    this.cells = cells;
    const keys = new Int32Array(xs.length);
    for (let i = 0; i < xs.length; i++) {
      if (!Number.isFinite(xs[i]) || !Number.isFinite(ys[i])) {
        keys[i] = -1;
        continue;
      }
      keys[i] = this.cx(xs[i]) * this.ny + this.cy(ys[i]);
      cells.count(keys[i]);
    }
    for (let i = 0; i < xs.length; i++) {
      const key = keys[i];
      if (key === -1) continue;
      // Consecutive pieces share an end point; the copy would give the same parameter and be skipped.
      const last = cells.last(key);
      if (last === -1 || xs[last] !== xs[i] || ys[last] !== ys[i]) cells.add(key, i);
    }
  }

  private cx(x: number): number {
    return Math.min(this.nx - 1, Math.max(0, Math.floor((x - this.x0) / this.size)));
  }

  private cy(y: number): number {
    return Math.min(this.ny - 1, Math.max(0, Math.floor((y - this.y0) / this.size)));
  }

  /** Calls visit(i) for every point that may lie in the box (a superset, in no particular order). */
  forEachIn(lo: number, hi: number, ylo: number, yhi: number, visit: (i: number) => void): void {
    const cells = this.cells;
    if (!cells) return;
    if (hi < this.x0 || yhi < this.y0 || lo > this.x0 + this.nx * this.size || ylo > this.y0 + this.ny * this.size)
      return;
    const i0 = this.cx(lo);
    const i1 = this.cx(hi);
    const j0 = this.cy(ylo);
    const j1 = this.cy(yhi);
    if ((i1 - i0 + 1) * (j1 - j0 + 1) > cells.filled) {
      cells.scanAll(visit);
      return;
    }
    for (let x = i0; x <= i1; x++) {
      for (let y = j0; y <= j1; y++) {
        const items = cells.open(x * this.ny + y);
        for (let k = cells.from; k < cells.to; k++) visit(items[k]);
      }
    }
  }
}

/** Finds the segment end points that lie inside an edge (strictly, within 1e-6 of its line). */
export class EdgeSplitter {
  private readonly xs: Float64Array;
  private readonly ys: Float64Array;
  private readonly grid: PointGrid;
  /** The edges the grid holds: the first `count` of the list. */
  readonly count: number;
  /** Point tests made on edges after those, one by one. */
  scans = 0;
  // End points inside the current edge, as (index in F order, z) pairs.
  private hits: { i: number; z: number }[] = [];
  private mx = 0;
  private my = 0;
  private dx = 0;
  private dy = 0;
  private len2 = 0;
  private len = 0;
  private readonly test = (i: number) => this.testPoint(i, this.xs[i], this.ys[i]);

  private testPoint(i: number, x: number, y: number): void {
    const rx = x - this.mx;
    const ry = y - this.my;
    const z = (rx * this.dx + ry * this.dy) / this.len2;
    if (!(z > 1e-7 && z < 1 - 1e-7)) return;
    if (!(Math.abs(this.dx * ry - this.dy * rx) / this.len < 1e-6)) return;
    this.hits.push({ i, z });
  }

  constructor(edges: readonly Segment2[], typical: number) {
    const xs = new Float64Array(edges.length * 2);
    const ys = new Float64Array(edges.length * 2);
    edges.forEach((e, i) => {
      xs[2 * i] = e.a[0];
      ys[2 * i] = e.a[1];
      xs[2 * i + 1] = e.b[0];
      ys[2 * i + 1] = e.b[1];
    });
    this.xs = xs;
    this.ys = ys;
    this.grid = new PointGrid(xs, ys, typical);
    this.count = edges.length;
  }

  /**
   * The points to insert after m on the edge m-y, in order along it; undefined when none. `edges`
   * is the list the splitter was made from, or that list with more edges appended (tested one by one).
   */
  inside(m: Point, y: Point, edges: readonly Segment2[]): Point[] | undefined {
    const mx = m[0];
    const my = m[1];
    const dx = y[0] - mx;
    const dy = y[1] - my;
    const len2 = dx * dx + dy * dy;
    if (!(len2 >= 1e-16)) return undefined;
    const len = Math.sqrt(len2);
    this.mx = mx;
    this.my = my;
    this.dx = dx;
    this.dy = dy;
    this.len2 = len2;
    this.len = len;
    const pad = splitPad(mx, my, len);
    if (this.hits.length > 0) this.hits = [];
    this.grid.forEachIn(
      Math.min(mx, y[0]) - pad,
      Math.max(mx, y[0]) + pad,
      Math.min(my, y[1]) - pad,
      Math.max(my, y[1]) + pad,
      this.test,
    );
    for (let e = this.count; e < edges.length; e++) {
      const f = edges[e];
      this.testPoint(2 * e, f.a[0], f.a[1]);
      this.testPoint(2 * e + 1, f.b[0], f.b[1]);
    }
    this.scans += edges.length - this.count;
    if (this.hits.length === 0) return undefined;
    // Taken in F order, each skipped when within 1e-7 of one already taken (0 first).
    this.hits.sort((u, v) => u.i - v.i);
    const zs: number[] = [0];
    for (const h of this.hits) if (!zs.some((w) => Math.abs(w - h.z) <= 1e-7)) zs.push(h.z);
    if (zs.length === 1) return undefined;
    zs.sort((u, v) => u - v);
    const out: Point[] = [];
    for (let j = 1; j < zs.length; j++) out.push([mx + zs[j] * dx, my + zs[j] * dy]);
    return out;
  }
}

/** Points within 1e-6 of the line of an edge from (mx, my) of length len, with 0 < z < 1, lie inside its box grown by this. */
export function splitPad(mx: number, my: number, len: number): number {
  return 1e-6 + 1e-9 * (Math.abs(mx) + Math.abs(my) + len);
}

/**
 * An index made over the list as it was earlier, while the edges appended since are
 * few and their one-by-one tests cost less than a new index: the same answers either way.
 */
export function freshEnough<T extends { count: number; scans: number }>(
  index: T | undefined,
  edges: { readonly length: number },
): T | undefined {
  if (!index || index.count > edges.length) return undefined;
  const later = edges.length - index.count;
  return later <= Math.max(64, index.count / 4) && index.scans <= 8 * edges.length ? index : undefined;
}

const cellScratch = new Float64Array(2);
const cellWords = new Uint32Array(cellScratch.buffer);

/**
 * Entries by a pair of numbers (two keys are the same cell when both numbers are equal, 0 and -0
 * alike), in an open-addressed table: each cell's entries chained in the order added.
 */
export class CellTable {
  private readonly keyX: Float64Array;
  private readonly keyY: Float64Array;
  private readonly head: Int32Array;
  private readonly tail: Int32Array;
  private readonly mask: number;
  readonly next: Int32Array;

  constructor(entries: number) {
    let size = 16;
    while (size < 2 * entries) size *= 2;
    this.mask = size - 1;
    this.keyX = new Float64Array(size);
    this.keyY = new Float64Array(size);
    this.head = new Int32Array(size).fill(-1);
    this.tail = new Int32Array(size);
    this.next = new Int32Array(entries).fill(-1);
  }

  private slot(x: number, y: number): number {
    // 0 and -0 hash alike (x + 0 turns -0 into 0).
    cellScratch[0] = x + 0;
    cellScratch[1] = y + 0;
    let h = 2166136261;
    for (let i = 0; i < 4; i++) h = Math.imul(h ^ cellWords[i], 16777619);
    let at = (h ^ (h >>> 15)) & this.mask;
    while (this.head[at] !== -1 && !(this.keyX[at] === x && this.keyY[at] === y)) at = (at + 1) & this.mask;
    return at;
  }

  add(x: number, y: number, k: number): void {
    const at = this.slot(x, y);
    if (this.head[at] === -1) {
      this.head[at] = k;
      this.keyX[at] = x;
      this.keyY[at] = y;
    } else this.next[this.tail[at]] = k;
    this.tail[at] = k;
  }

  /** The first entry of the cell, or -1. */
  first(x: number, y: number): number {
    return this.head[this.slot(x, y)];
  }
}

/**
 * A box (minX, minY, maxX, maxY) holding every point p within `d` of the line through a along
 * (dx, dy), when that line runs along an axis; null when it runs along neither. Within counts as
 * computed: |dx (p.y − a.y) − dy (p.x − a.x)| at most d |(dx, dy)|, or divided by |(dx, dy)| at most d.
 */
export function lineBand(a: Point, dx: number, dy: number, d: number): Float64Array | null {
  const [ax, ay] = a;
  if (!(Number.isFinite(ax) && Number.isFinite(ay) && Number.isFinite(d) && d >= 0)) return null;
  // Twice as far keeps the product past the limit however the subtractions and products round.
  if (dx === 0 && dy !== 0 && Number.isFinite(dy)) {
    const w = 2 * d + 1e-12 * Math.abs(ax);
    return Float64Array.of(ax - w, -Infinity, ax + w, Infinity);
  }
  if (dy === 0 && dx !== 0 && Number.isFinite(dx)) {
    const w = 2 * d + 1e-12 * Math.abs(ay);
    return Float64Array.of(-Infinity, ay - w, Infinity, ay + w);
  }
  return null;
}

/**
 * Boxes of the ring's edges: edge i runs from point i to the next (the last back to the first).
 * Written into `into` when it has room.
 */
export function edgeBoxes(ring: readonly Point[], into?: Float64Array): Float64Array {
  const n = ring.length;
  const out = into && into.length >= 4 * n ? into : new Float64Array(4 * n);
  for (let i = 0; i < n; i++) {
    const p = ring[i];
    const q = ring[i + 1 < n ? i + 1 : 0];
    out[4 * i] = Math.min(p[0], q[0]);
    out[4 * i + 1] = Math.min(p[1], q[1]);
    out[4 * i + 2] = Math.max(p[0], q[0]);
    out[4 * i + 3] = Math.max(p[1], q[1]);
  }
  return out;
}

/** Rings up to this many edges compare every two edges: a grid costs more than it saves there. */
const FEW_EDGES = 128;

/**
 * True when `meet(i, j)` holds for two edges i < j of the ring (as `edgeBoxes` numbers them) that
 * are not neighbours and whose boxes meet, borders included. Which pairs are tried first is open,
 * so `meet` must depend on its pair alone.
 */
export function someEdgePair(ring: readonly Point[], meet: (i: number, j: number) => boolean): boolean {
  const n = ring.length;
  const b = edgeBoxes(ring);
  const visit = (i: number, j: number): boolean =>
    j !== i + 1 &&
    !(i === 0 && j === n - 1) &&
    b[4 * i] <= b[4 * j + 2] &&
    b[4 * j] <= b[4 * i + 2] &&
    b[4 * i + 1] <= b[4 * j + 3] &&
    b[4 * j + 1] <= b[4 * i + 3] &&
    meet(i, j);
  if (n <= FEW_EDGES) {
    for (let i = 0; i < n; i++) for (let j = i + 2; j < n; j++) if (visit(i, j)) return true;
    return false;
  }
  return boxGridOf(b).somePair(visit);
}
