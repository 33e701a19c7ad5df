// Uniform cells over the plane holding numbered items (boxes or points), that take items as a
// replay lays them down and give a superset of the items near a place. Cells are found by a hash of
// their column and row: cells that share a hash share a list, which adds candidates, never loses one.

/** Cells a box may span before it is kept among the items every query visits. */
const MAX_SPAN = 64;

export class Cells {
  /**
   * The lists by hash, in an open table: per slot the list's place in `all` plus 1 (0: empty) and
   * its hash (a plain map of numbers costs more per item than the rest of adding it).
   */
  private slots = new Int32Array(64);
  private slotKeys = new Uint32Array(64);
  /** The lists' hashes and the lists, in the order they were made. */
  private readonly keys: number[] = [];
  private readonly all: number[][] = [];
  /** Boxes spanning too many cells, or not finite: every query visits them (ascending). */
  readonly big: number[] = [];

  constructor(
    private readonly size: number,
    private readonly x0: number,
    private readonly y0: number,
  ) {}

  /**
   * Cells for items over a box (minX, minY, maxX, maxY) of the first ones: a 128th of its extent
   * wide, or four typical items where those are smaller, so that the many small items a replay
   * lays down later (holes) spread over cells.
   */
  static over(box: readonly number[], typical: number): Cells {
    const extent = Math.max(box[2] - box[0], box[3] - box[1]);
    let size = Number.isFinite(extent) && extent > 0 ? extent / 128 : 0;
    if (Number.isFinite(typical) && typical > 0) size = size > 0 ? Math.min(size, 4 * typical) : 4 * typical;
    size = Math.max(size, 1e-6);
    return new Cells(size, Number.isFinite(box[0]) ? box[0] : 0, Number.isFinite(box[1]) ? box[1] : 0);
  }

  private col(x: number): number {
    return Math.floor((x - this.x0) / this.size);
  }

  private row(y: number): number {
    return Math.floor((y - this.y0) / this.size);
  }

  private static key(i: number, j: number): number {
    return (i & 0xffff) * 65536 + (j & 0xffff);
  }

  /** True when some column (or row) from lo to hi hashes to h. */
  private static hashIn(h: number, lo: number, hi: number): boolean {
    return ((h - (lo & 0xffff)) & 0xffff) <= hi - lo;
  }

  /** The list of that hash, or undefined. */
  private list(key: number): number[] | undefined {
    const slots = this.slots;
    const mask = slots.length - 1;
    for (let s = Cells.slotOf(key, mask); ; s = (s + 1) & mask) {
      const at = slots[s];
      if (at === 0) return undefined;
      if (this.slotKeys[s] === key) return this.all[at - 1];
    }
  }

  private static slotOf(key: number, mask: number): number {
    return (Math.imul(key ^ (key >>> 15), 0x2c1b3c6d) >>> 12) & mask;
  }

  /** Lists a new list under its hash, growing the table past half full. */
  private listed(key: number, list: number[]): void {
    this.keys.push(key);
    this.all.push(list);
    if (2 * this.all.length > this.slots.length) {
      this.slots = new Int32Array(2 * this.slots.length);
      this.slotKeys = new Uint32Array(this.slots.length);
      for (let l = 0; l < this.all.length; l++) this.slot(this.keys[l], l);
    } else this.slot(key, this.all.length - 1);
  }

  private slot(key: number, at: number): void {
    const mask = this.slots.length - 1;
    let s = Cells.slotOf(key, mask);
    while (this.slots[s] !== 0) s = (s + 1) & mask;
    this.slots[s] = at + 1;
    this.slotKeys[s] = key;
  }

  /** The list pushed to last and its hash: items laid down in a row mostly go to the same cell. */
  private lastKey = -1;
  private lastList: number[] = [];

  private push(i: number, j: number, k: number): void {
    const key = Cells.key(i, j);
    const list = key === this.lastKey ? this.lastList : this.list(key);
    if (list) {
      // A box spanning several cells that share a hash is listed once there.
      if (list[list.length - 1] !== k) list.push(k);
      this.lastList = list;
    } else {
      const made = [k];
      this.listed(key, made);
      this.lastList = made;
    }
    this.lastKey = key;
  }

  /** Adds item k over a box; items are expected in ascending order. */
  addBox(k: number, minX: number, minY: number, maxX: number, maxY: number): void {
    const i0 = this.col(minX);
    const i1 = this.col(maxX);
    const j0 = this.row(minY);
    const j1 = this.row(maxY);
    if (!Number.isFinite(i0 + i1 + j0 + j1) || (i1 - i0 + 1) * (j1 - j0 + 1) > MAX_SPAN) {
      this.big.push(k);
      return;
    }
    for (let i = i0; i <= i1; i++) for (let j = j0; j <= j1; j++) this.push(i, j, k);
  }

  /** Adds item k at a point; items are expected in ascending order. Points not finite are left out. */
  addPoint(k: number, x: number, y: number): void {
    const i = this.col(x);
    const j = this.row(y);
    if (Number.isFinite(i + j)) this.push(i, j, k);
  }

  /** Removes item k wherever it is listed over the box it was added with. */
  removeBox(k: number, minX: number, minY: number, maxX: number, maxY: number): void {
    const at = this.big.indexOf(k);
    if (at >= 0) {
      this.big.splice(at, 1);
      return;
    }
    const i0 = this.col(minX);
    const i1 = this.col(maxX);
    const j0 = this.row(minY);
    const j1 = this.row(maxY);
    if (!Number.isFinite(i0 + i1 + j0 + j1)) return;
    for (let i = i0; i <= i1; i++) {
      for (let j = j0; j <= j1; j++) {
        const list = this.list(Cells.key(i, j));
        const p = list ? list.indexOf(k) : -1;
        if (p >= 0) list!.splice(p, 1);
      }
    }
  }

  /** The list of the cell holding the point (ascending), or undefined. */
  at(x: number, y: number): readonly number[] | undefined {
    const i = this.col(x);
    const j = this.row(y);
    return Number.isFinite(i + j) ? this.list(Cells.key(i, j)) : undefined;
  }

  /** Visits every item listed in the cells the box covers, then the big ones (an item may come twice). */
  visitBox(minX: number, minY: number, maxX: number, maxY: number, visit: (k: number) => void): void {
    const i0 = this.col(minX);
    const i1 = this.col(maxX);
    const j0 = this.row(minY);
    const j1 = this.row(maxY);
    if (!Number.isFinite(i0 + i1 + j0 + j1)) {
      for (const list of this.all) for (let n = 0; n < list.length; n++) visit(list[n]);
    } else if ((i1 - i0 + 1) * (j1 - j0 + 1) > this.all.length) {
      // Fewer lists than cells in the box: the lists whose hash a cell of the box has.
      const keys = this.keys;
      for (let l = 0; l < keys.length; l++) {
        const key = keys[l];
        if (!Cells.hashIn(Math.floor(key / 65536), i0, i1) || !Cells.hashIn(key % 65536, j0, j1)) continue;
        const list = this.all[l];
        for (let n = 0; n < list.length; n++) visit(list[n]);
      }
    } else {
      for (let i = i0; i <= i1; i++) {
        for (let j = j0; j <= j1; j++) {
          const list = this.list(Cells.key(i, j));
          if (list) for (let n = 0; n < list.length; n++) visit(list[n]);
        }
      }
    }
    const big = this.big;
    for (let n = 0; n < big.length; n++) visit(big[n]);
  }
}
