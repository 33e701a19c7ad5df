// Square cells keyed by their pair of integer indices (kept apart: indices reach 1e12 at fine tolerances),
// and the indexes built on them.
import { pointSegmentDistance } from "../model/geometry";
import type { Point } from "../model/types";

export class CellGrid<T> {
  private readonly columns = new Map<number, Map<number, T[]>>();
  constructor(private readonly size: number) {}

  add(x: number, y: number, value: T): void {
    const ix = Math.floor(x / this.size);
    const iy = Math.floor(y / this.size);
    let column = this.columns.get(ix);
    if (!column) this.columns.set(ix, (column = new Map()));
    const list = column.get(iy);
    if (list) list.push(value);
    else column.set(iy, [value]);
  }

  /** The list of the one cell holding (x, y), in insertion order (not to be changed), if any. */
  listAt(x: number, y: number): readonly T[] | undefined {
    return this.columns.get(Math.floor(x / this.size))?.get(Math.floor(y / this.size));
  }

  /** Values of the nine cells around (x, y): column offsets outer, row offsets inner, then insertion order. */
  around(x: number, y: number, visit: (value: T) => void): void {
    const n = this.listsAround(x, y);
    for (let k = 0; k < n; k++) for (const v of this.found[k]) visit(v);
  }

  /** The nine cells' lists in `around`'s order, the first n of `found` (valid until the next call): no callback per value. */
  listsAround(x: number, y: number): number {
    const ix = Math.floor(x / this.size);
    const iy = Math.floor(y / this.size);
    let n = 0;
    for (let dx = -1; dx <= 1; dx++) {
      const column = this.columns.get(ix + dx);
      if (!column) continue;
      for (let dy = -1; dy <= 1; dy++) {
        const list = column.get(iy + dy);
        if (list) this.found[n++] = list;
      }
    }
    return n;
  }

  readonly found: T[][] = [];

  /** Values of the cells the square of half side r around (x, y) overlaps, columns outer, rows inner. */
  square(x: number, y: number, r: number, visit: (value: T) => void): void {
    const x1 = Math.floor((x + r) / this.size);
    const y0 = Math.floor((y - r) / this.size);
    const y1 = Math.floor((y + r) / this.size);
    for (let ix = Math.floor((x - r) / this.size); ix <= x1; ix++) {
      const column = this.columns.get(ix);
      if (!column) continue;
      for (let iy = y0; iy <= y1; iy++) {
        const list = column.get(iy);
        if (list) for (const v of list) visit(v);
      }
    }
  }

  /** Values of the (2k + 1)² cells around (x, y), column offsets outer, row offsets inner. */
  within(x: number, y: number, k: number, visit: (value: T) => void): void {
    const ix = Math.floor(x / this.size);
    const iy = Math.floor(y / this.size);
    for (let dx = -k; dx <= k; dx++) {
      const column = this.columns.get(ix + dx);
      if (!column) continue;
      for (let dy = -k; dy <= k; dy++) {
        const list = column.get(iy + dy);
        if (list) for (const v of list) visit(v);
      }
    }
  }
}

/** Points merged into the first one made within `reach` (strictly closer); answers the lowest index. */
export class FirstWithin {
  readonly xs: number[] = [];
  readonly ys: number[] = [];
  private readonly grid: CellGrid<number>;
  constructor(private readonly reach: number) {
    this.grid = new CellGrid<number>(reach);
  }

  find(x: number, y: number): number {
    let best = -1;
    const n = this.grid.listsAround(x, y);
    for (let k = 0; k < n; k++) {
      for (const i of this.grid.found[k]) {
        if ((best < 0 || i < best) && Math.hypot(this.xs[i] - x, this.ys[i] - y) < this.reach) best = i;
      }
    }
    return best;
  }

  findOrAdd(x: number, y: number): number {
    const found = this.find(x, y);
    if (found >= 0) return found;
    const i = this.xs.length;
    this.xs.push(x);
    this.ys.push(y);
    this.grid.add(x, y, i);
    return i;
  }

  get size(): number {
    return this.xs.length;
  }
}

/** Piece samples a piece index keeps in its grid; the longest pieces past them are looked at always. */
const SAMPLE_BUDGET = 400_000;

const dist = (p: Point, q: Point) => Math.hypot(p[0] - q[0], p[1] - q[1]);

/** Side of the search grids' cells: the narrow searches (joins, near targets) look at nine cells. */
export const CELL = 1.5;

/** Points of a piece a piece index registers per sample its budget counts (CELL / 3 apart). */
const SPLIT = 4;
/** How far apart along a piece the index registers it. */
const REGISTERED_APART = CELL / 3 / SPLIT;

/**
 * The pieces near a point: square cells of CELL, each piece registered at points at most
 * REGISTERED_APART apart along it, so that the cells the square of half side r + REGISTERED_APART / 2
 * around a point overlaps hold every piece within r of it (mostly one for a search of a point's
 * lines). The work stays near-linear however far the drawing spreads: past a budget of samples a
 * third of a cell apart, the longest pieces are kept apart and tested by their boxes.
 */
export class PieceIndex {
  private readonly grid = new CellGrid<number>(CELL);
  private readonly apart: { k: number; x0: number; y0: number; x1: number; y1: number }[] = [];
  private readonly mark: Int32Array;
  private stamp = 0;

  constructor(pieces: readonly { a: Point; b: Point }[]) {
    this.mark = new Int32Array(pieces.length);
    const step = CELL / 3;
    const steps = pieces.map((p) => Math.ceil(dist(p.a, p.b) / step));
    let total = 0;
    for (const s of steps) total += s + 1;
    const order = pieces.map((_, k) => k);
    if (total > SAMPLE_BUDGET) order.sort((i, j) => steps[i] - steps[j] || i - j);
    let used = 0;
    for (const k of order) {
      const n = steps[k];
      const { a, b } = pieces[k];
      if (!(used + n + 1 <= SAMPLE_BUDGET)) {
        const [x0, x1] = a[0] < b[0] ? [a[0], b[0]] : [b[0], a[0]];
        const [y0, y1] = a[1] < b[1] ? [a[1], b[1]] : [b[1], a[1]];
        this.apart.push({ k, x0, y0, x1, y1 });
        continue;
      }
      used += n + 1;
      let lastX = NaN;
      let lastY = NaN;
      // Registered at points SPLIT times closer than the budget counts: a cell holds the pieces
      // that pass it, and a search looks little past its own reach.
      const m = n * SPLIT;
      for (let s = 0; s <= m; s++) {
        const t = m === 0 ? 0 : s / m;
        const x = a[0] + (b[0] - a[0]) * t;
        const y = a[1] + (b[1] - a[1]) * t;
        const cx = Math.floor(x / CELL);
        const cy = Math.floor(y / CELL);
        if (cx === lastX && cy === lastY) continue;
        lastX = cx;
        lastY = cy;
        this.grid.add(x, y, k);
      }
    }
  }

  /** Visits each piece that may pass within r of p once (and others besides). */
  near(p: Point, r: number, visit: (k: number) => void): void {
    const stamp = ++this.stamp;
    this.grid.square(p[0], p[1], r + REGISTERED_APART / 2, (k) => {
      if (this.mark[k] === stamp) return;
      this.mark[k] = stamp;
      visit(k);
    });
    for (const b of this.apart)
      if (p[0] >= b.x0 - r && p[0] <= b.x1 + r && p[1] >= b.y0 - r && p[1] <= b.y1 + r) visit(b.k);
  }
}

/** The segments other than `except` whose pieces pass within r of p (strictly), in the index's order. */
export function segmentsThrough(
  index: PieceIndex,
  pieces: readonly { seg: number; a: Point; b: Point }[],
  p: Point,
  except: number,
  r: number,
): number[] {
  const out: number[] = [];
  index.near(p, r, (k) => {
    const piece = pieces[k];
    if (piece.seg !== except && !out.includes(piece.seg) && pointSegmentDistance(p, piece.a, piece.b) < r)
      out.push(piece.seg);
  });
  return out;
}

/** Side of the cells a patch's density is counted in (mm). */
const DENSE_CELL = 1;
/** Line ends within the nine cells around a point past which the point lies in a dense patch. */
const DENSE_ENDS = 24;

/**
 * Where line ends crowd: hatching, text turned to outlines, a patch of strokes. No outline is drawn
 * that densely (a corner holds a handful of ends), so the crossings and the gap search leave the
 * strokes there alone, and their work stays linear however many a patch holds.
 */
export class DenseEnds {
  private readonly counts = new Map<string, number>();

  constructor(points: Iterable<Point>) {
    for (const [x, y] of points) {
      const key = `${Math.floor(x / DENSE_CELL)},${Math.floor(y / DENSE_CELL)}`;
      this.counts.set(key, (this.counts.get(key) ?? 0) + 1);
    }
  }

  /** Whether the point lies in a dense patch of line ends. */
  dense(p: Point): boolean {
    const ix = Math.floor(p[0] / DENSE_CELL);
    const iy = Math.floor(p[1] / DENSE_CELL);
    let n = 0;
    for (let dx = -1; dx <= 1; dx++)
      for (let dy = -1; dy <= 1; dy++) n += this.counts.get(`${ix + dx},${iy + dy}`) ?? 0;
    return n > DENSE_ENDS;
  }
}
