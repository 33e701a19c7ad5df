// Uniform cells over the plane holding numbered items (boxes or points), that take items as a
// replay lays them down and give a superset of the items near a place. Cells are found by a hash of
// their column and row: cells that share a hash share a list, which adds candidates, never loses one.

/** Cells a box may span before it is kept among the items every query visits. */
const MAX_SPAN = 64;

export class Cells {
  /**
   * The lists by hash, in an open table: per slot the list's number plus 1 (0: empty) and its hash
   * (a plain map of numbers costs more per item than the rest of adding it).
   */
  private slots = new Int32Array(64);
  private slotKeys = new Uint32Array(64);
  /** Per list, in the order they were made: its hash, and its first and last entry (-1: none). */
  private keys: number[] = [];
  private heads = new Int32Array(16);
  private tails = new Int32Array(16);
  private lists = 0;
  /**
   * The entries of every list, chained: an item and the next entry of its list (-1: none). Flat
   * lists instead of an array per cell, which the many small cells of a replay grow again and again.
   */
  private items = new Int32Array(64);
  private nexts = new Int32Array(64);
  private entries = 0;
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

  private static slotOf(key: number, mask: number): number {
    return (Math.imul(key ^ (key >>> 15), 0x2c1b3c6d) >>> 12) & mask;
  }

  /** The number of the list of that hash, or -1. */
  private listOf(key: number): number {
    const slots = this.slots;
    const mask = slots.length - 1;
    for (let s = Cells.slotOf(key, mask); ; s = (s + 1) & mask) {
      const at = slots[s];
      if (at === 0) return -1;
      if (this.slotKeys[s] === key) return at - 1;
    }
  }

  /** A new empty list under its hash (the table grows past half full); its number. */
  private newList(key: number): number {
    const l = this.lists++;
    if (l === this.heads.length) {
      this.heads = grown(this.heads, 2 * l);
      this.tails = grown(this.tails, 2 * l);
    }
    this.keys.push(key);
    this.heads[l] = -1;
    this.tails[l] = -1;
    if (2 * this.lists > this.slots.length) {
      this.slots = new Int32Array(2 * this.slots.length);
      this.slotKeys = new Uint32Array(this.slots.length);
      for (let m = 0; m < this.lists; m++) this.slot(this.keys[m], m);
    } else this.slot(key, l);
    return l;
  }

  private slot(key: number, l: number): void {
    const mask = this.slots.length - 1;
    let s = Cells.slotOf(key, mask);
    while (this.slots[s] !== 0) s = (s + 1) & mask;
    this.slots[s] = l + 1;
    this.slotKeys[s] = key;
  }

  /** Adds item k at the end of list l. */
  private append(l: number, k: number): void {
    const e = this.entries++;
    if (e === this.items.length) {
      this.items = grown(this.items, 2 * e);
      this.nexts = grown(this.nexts, 2 * e);
    }
    this.items[e] = k;
    this.nexts[e] = -1;
    const t = this.tails[l];
    if (t >= 0) this.nexts[t] = e;
    else this.heads[l] = e;
    this.tails[l] = e;
  }

  /** The list pushed to last and its hash: items laid down in a row mostly go to the same cell. */
  private lastKey = -1;
  private lastList = -1;

  private push(i: number, j: number, k: number): void {
    const key = Cells.key(i, j);
    let l = key === this.lastKey ? this.lastList : this.listOf(key);
    if (l < 0) l = this.newList(key);
    // A box spanning several cells that share a hash is listed once there.
    const t = this.tails[l];
    if (t < 0 || this.items[t] !== k) this.append(l, k);
    this.lastList = l;
    this.lastKey = key;
  }

  /** Visits the items of list l in the order they came. */
  private visitList(l: number, visit: (k: number) => void): void {
    const items = this.items;
    const nexts = this.nexts;
    for (let e = this.heads[l]; e >= 0; e = nexts[e]) visit(items[e]);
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
        const l = this.listOf(Cells.key(i, j));
        if (l >= 0) this.unlink(l, k);
      }
    }
  }

  /** Takes the first entry of item k out of list l, if there is one. */
  private unlink(l: number, k: number): void {
    let prev = -1;
    for (let e = this.heads[l]; e >= 0; prev = e, e = this.nexts[e]) {
      if (this.items[e] !== k) continue;
      const next = this.nexts[e];
      if (prev >= 0) this.nexts[prev] = next;
      else this.heads[l] = next;
      if (this.tails[l] === e) this.tails[l] = prev;
      return;
    }
  }

  /**
   * The items of the cell holding the point (ascending), or undefined where no list was made. The
   * list is this one's and is filled again by the next call: read it before asking again.
   */
  at(x: number, y: number): readonly number[] | undefined {
    const i = this.col(x);
    const j = this.row(y);
    const l = Number.isFinite(i + j) ? this.listOf(Cells.key(i, j)) : -1;
    if (l < 0) return undefined;
    const out = this.atList;
    let n = 0;
    for (let e = this.heads[l]; e >= 0; e = this.nexts[e]) out[n++] = this.items[e];
    out.length = n;
    return out;
  }

  private readonly atList: number[] = [];

  /** Visits every item listed in the cells the box covers, then the big ones (an item may come twice). */
  visitBox(minX: number, minY: number, maxX: number, maxY: number, visit: (k: number) => void): void {
    const i0 = this.col(minX);
    const i1 = this.col(maxX);
    const j0 = this.row(minY);
    const j1 = this.row(maxY);
    if (!Number.isFinite(i0 + i1 + j0 + j1)) {
      for (let l = 0; l < this.lists; l++) this.visitList(l, visit);
    } else if ((i1 - i0 + 1) * (j1 - j0 + 1) > this.lists) {
      // Fewer lists than cells in the box: the lists whose hash a cell of the box has.
      const keys = this.keys;
      for (let l = 0; l < this.lists; l++) {
        const key = keys[l];
        if (!Cells.hashIn(Math.floor(key / 65536), i0, i1) || !Cells.hashIn(key % 65536, j0, j1)) continue;
        this.visitList(l, visit);
      }
    } else {
      for (let i = i0; i <= i1; i++) {
        for (let j = j0; j <= j1; j++) {
          const l = this.listOf(Cells.key(i, j));
          if (l >= 0) this.visitList(l, visit);
        }
      }
    }
    const big = this.big;
    for (let n = 0; n < big.length; n++) visit(big[n]);
  }
}

/** A copy of the list, `size` long. */
function grown(list: Int32Array, size: number): Int32Array<ArrayBuffer> {
  const out = new Int32Array(size);
  out.set(list);
  return out;
}
