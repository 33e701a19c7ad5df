// Square cells keyed by their pair of integer indices (kept apart: indices reach 1e12 at fine tolerances).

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
