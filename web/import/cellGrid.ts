// Square cells keyed by their pair of integer indices (kept apart: indices reach 1e12 at fine tolerances),
// and the indexes built on them.
import { pointSegmentDistance } from "../model/geometry";
import type { Point } from "../model/types";

/** The keys of a map in ascending order, kept until a key is added. */
class Keyed<V> {
  readonly map = new Map<number, V>();
  private sorted: number[] | null = null;

  set(key: number, value: V): void {
    if (!this.map.has(key)) this.sorted = null;
    this.map.set(key, value);
  }

  /**
   * Visits the values of the keys from lo to hi in ascending order: by counting through the range
   * when it is narrower than the keys held, else through the held keys that fall in it, so a wide
   * range costs what it holds.
   */
  range(lo: number, hi: number, visit: (value: V) => void): void {
    if (hi - lo < this.map.size) {
      for (let k = lo; k <= hi; k++) {
        const v = this.map.get(k);
        if (v !== undefined) visit(v);
      }
      return;
    }
    const keys = (this.sorted ??= [...this.map.keys()].sort((a, b) => a - b));
    let i = 0;
    let j = keys.length;
    while (i < j) {
      const m = (i + j) >> 1;
      if (keys[m] < lo) i = m + 1;
      else j = m;
    }
    for (; i < keys.length && keys[i] <= hi; i++) visit(this.map.get(keys[i]) as V);
  }
}

export class CellGrid<T> {
  private readonly columns = new Keyed<Keyed<T[]>>();
  constructor(private readonly size: number) {}

  add(x: number, y: number, value: T): void {
    const ix = Math.floor(x / this.size);
    const iy = Math.floor(y / this.size);
    let column = this.columns.map.get(ix);
    if (!column) this.columns.set(ix, (column = new Keyed()));
    const list = column.map.get(iy);
    if (list) list.push(value);
    else column.set(iy, [value]);
  }

  /** The list of the one cell holding (x, y), in insertion order (not to be changed), if any. */
  listAt(x: number, y: number): readonly T[] | undefined {
    return this.columns.map.get(Math.floor(x / this.size))?.map.get(Math.floor(y / this.size));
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
      const column = this.columns.map.get(ix + dx);
      if (!column) continue;
      for (let dy = -1; dy <= 1; dy++) {
        const list = column.map.get(iy + dy);
        if (list) this.found[n++] = list;
      }
    }
    return n;
  }

  readonly found: T[][] = [];

  /**
   * Values of the cells from column x0 to x1 and row y0 to y1, columns outer, rows inner; the work
   * is bounded by the cells held, not by the span.
   */
  private cells(x0: number, y0: number, x1: number, y1: number, visit: (value: T) => void): void {
    this.columns.range(x0, x1, (column) =>
      column.range(y0, y1, (list) => {
        for (const v of list) visit(v);
      }),
    );
  }

  /** Values of the (2k + 1)² cells around (x, y), column offsets outer, row offsets inner. */
  within(x: number, y: number, k: number, visit: (value: T) => void): void {
    const ix = Math.floor(x / this.size);
    const iy = Math.floor(y / this.size);
    this.cells(ix - k, iy - k, ix + k, iy + k, visit);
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

/** Side of the search grids' cells: the narrow searches (joins, near targets) look at nine cells. */
export const CELL = 1.5;

/** Children per node of a box tree. */
const FANOUT = 16;

/**
 * A static tree of boxes packed by sort-tile-recursive order: a search costs the boxes it meets and
 * the depth, whatever the area it spans or how far the drawing spreads.
 */
export class BoxTree {
  /** Per level from the leaves up: four numbers (x0, y0, x1, y1) per node. */
  private readonly levels: Float64Array[] = [];
  /** The item of each leaf. */
  private readonly items: Int32Array;

  constructor(boxes: Float64Array) {
    const n = boxes.length / 4;
    const cx = (i: number) => boxes[4 * i] + boxes[4 * i + 2];
    const cy = (i: number) => boxes[4 * i + 1] + boxes[4 * i + 3];
    const order = Array.from({ length: n }, (_, i) => i).sort((i, j) => cx(i) - cx(j) || i - j);
    // Vertical slices of about √(leaves) leaves each, every slice sorted along y.
    const slice = FANOUT * Math.ceil(Math.sqrt(Math.ceil(n / FANOUT)));
    for (let s = 0; s < n; s += slice) {
      const part = order.slice(s, s + slice).sort((i, j) => cy(i) - cy(j) || i - j);
      for (let k = 0; k < part.length; k++) order[s + k] = part[k];
    }
    this.items = Int32Array.from(order);
    let level = new Float64Array(4 * n);
    order.forEach((i, k) => level.set(boxes.subarray(4 * i, 4 * i + 4), 4 * k));
    this.levels.push(level);
    while (level.length > 4) {
      const count = level.length / 4;
      const up = new Float64Array(4 * Math.ceil(count / FANOUT));
      for (let j = 0; 4 * j < up.length; j++) {
        let [x0, y0, x1, y1] = [Infinity, Infinity, -Infinity, -Infinity];
        for (let c = j * FANOUT; c < Math.min(count, (j + 1) * FANOUT); c++) {
          x0 = Math.min(x0, level[4 * c]);
          y0 = Math.min(y0, level[4 * c + 1]);
          x1 = Math.max(x1, level[4 * c + 2]);
          y1 = Math.max(y1, level[4 * c + 3]);
        }
        up.set([x0, y0, x1, y1], 4 * j);
      }
      this.levels.push((level = up));
    }
  }

  /** The items whose boxes meet the box (x0, y0)-(x1, y1), appended to `out` in no set order. */
  search(x0: number, y0: number, x1: number, y1: number, out: number[]): void {
    if (this.items.length === 0) return;
    const stack = [this.levels.length - 1, 0];
    while (stack.length > 0) {
      const j = stack.pop() as number;
      const l = stack.pop() as number;
      const level = this.levels[l];
      if (level[4 * j] > x1 || level[4 * j + 1] > y1 || level[4 * j + 2] < x0 || level[4 * j + 3] < y0) continue;
      if (l === 0) {
        out.push(this.items[j]);
        continue;
      }
      const below = this.levels[l - 1].length / 4;
      for (let c = j * FANOUT; c < Math.min(below, (j + 1) * FANOUT); c++) stack.push(l - 1, c);
    }
  }
}

/**
 * The pieces near a point: a box tree of the pieces' boxes. A search costs the pieces whose boxes
 * meet its square, never the area of the square, so a far corner or a drawing metres across costs
 * what one a metre across does. Hits come in the pieces' own order, so that no tie is decided by
 * where the drawing lies.
 */
export class PieceIndex {
  private readonly tree: BoxTree;
  private readonly found: number[] = [];

  constructor(pieces: readonly { a: Point; b: Point }[]) {
    const boxes = new Float64Array(4 * pieces.length);
    pieces.forEach(({ a, b }, k) =>
      boxes.set([Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[0], b[0]), Math.max(a[1], b[1])], 4 * k),
    );
    this.tree = new BoxTree(boxes);
  }

  /** Visits each piece that may pass within r of p once (and others besides), in piece order. */
  near(p: Point, r: number, visit: (k: number) => void): void {
    const found = this.found;
    found.length = 0;
    this.tree.search(p[0] - r, p[1] - r, p[0] + r, p[1] + r, found);
    // Copied: a visit may search again.
    const hits = Int32Array.from(found).sort();
    for (const k of hits) visit(k);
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
