// Indexes over a replay's feature-edge list that grow with it: the two questions a naming asks of
// the list (the first feature edge a ring edge lies on; the end points that split a ring edge) are
// answered from the cells around the edge instead of from the whole list, with the answers a scan
// of the list gives. A list that an edit made from the rings (ring by ring) is indexed by ring.
import { BoxGrid, splitPad } from "../model/grids";
import type { Point } from "../model/types";
import { Cells } from "./cells";
import { featureBox, meanLength, segmentOnEdge } from "./topology";
import type { FeatureEdge } from "./types";

/** Boxes of ring chunks and, for long chunks, their own indexes. */
interface Chunk {
  edges: readonly FeatureEdge[];
  offset: number;
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
  /** Index over the chunk's own edges, made when first asked (long chunks only). */
  own?: FeatureIndex;
}

const SHORT_CHUNK = 24;

/** The box of a chunk's edges, kept per chunk: later edits share the chunks of rings they leave. */
const chunkBoxes = new WeakMap<readonly FeatureEdge[], { minX: number; minY: number; maxX: number; maxY: number }>();

function chunkBox(edges: readonly FeatureEdge[]): { minX: number; minY: number; maxX: number; maxY: number } {
  const known = chunkBoxes.get(edges);
  if (known) return known;
  const box = new Float64Array(4);
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const e of edges) {
    featureBox(e, box, 0);
    if (!(box[0] >= minX)) minX = Math.min(minX, box[0]);
    if (!(box[1] >= minY)) minY = Math.min(minY, box[1]);
    if (!(box[2] <= maxX)) maxX = Math.max(maxX, box[2]);
    if (!(box[3] <= maxY)) maxY = Math.max(maxY, box[3]);
    // A box that is not finite reaches everything.
    if (!Number.isFinite(box[0] + box[1] + box[2] + box[3])) {
      minX = minY = -Infinity;
      maxX = maxY = Infinity;
    }
  }
  const out = { minX, minY, maxX, maxY };
  chunkBoxes.set(edges, out);
  return out;
}

/**
 * The own index of a long chunk, kept per chunk like its box: the index of each later edit that
 * shares the chunk reads it instead of making it again. It holds no chunks, so no search through
 * it nests in another through it.
 */
const chunkIndexes = new WeakMap<readonly FeatureEdge[], FeatureIndex>();

/**
 * The index of a feature-edge list: optionally a first part made of ring chunks (the edges of one
 * ring each, in list order), then edges indexed one by one; the list may grow after it is made.
 */
export class FeatureIndex {
  private readonly chunks: Chunk[] = [];
  private chunkGrid: BoxGrid | undefined;
  private boxes: Cells | undefined;
  private points: Cells | undefined;
  /** Entries indexed one by one: [from, count). */
  count: number;
  private readonly scratch = new Float64Array(4);
  /** What `chunksAt` found (a chunk's own index has no chunks, so no call nests in another). */
  private found = new Int32Array(8);

  constructor(
    private readonly list: readonly FeatureEdge[],
    chunks?: readonly (readonly FeatureEdge[])[],
  ) {
    let at = 0;
    for (const edges of chunks ?? []) {
      this.chunks.push({ edges, offset: at, ...chunkBox(edges) });
      at += edges.length;
    }
    if (this.chunks.length > 0) {
      const boxes = new Float64Array(4 * this.chunks.length);
      const extents: number[] = [];
      this.chunks.forEach((c, i) => {
        boxes.set([c.minX, c.minY, c.maxX, c.maxY], 4 * i);
        const extent = Math.max(c.maxX - c.minX, c.maxY - c.minY);
        if (Number.isFinite(extent)) extents.push(extent);
      });
      // Cells about as wide as a typical chunk (the grid takes four times the typical size given):
      // a small ring's chunk meets a few cells, and a query a few chunks.
      extents.sort((p, q) => p - q);
      const typical = extents.length > 0 ? extents[Math.floor(extents.length / 2)] / 4 : 0;
      this.chunkGrid = new BoxGrid(boxes, typical);
    }
    this.count = at;
    this.grow();
  }

  /** True when this index serves the list (the one it was made for, grown or not). */
  serves(list: readonly FeatureEdge[]): boolean {
    return list === this.list && list.length >= this.count;
  }

  /** Takes in the entries appended to the list since. */
  grow(): void {
    const list = this.list;
    if (this.count >= list.length) return;
    if (!this.boxes || !this.points) {
      const first = list.slice(this.count);
      const box = [Infinity, Infinity, -Infinity, -Infinity];
      for (const e of first) {
        for (let end = 0; end < 2; end++) {
          const p = end === 0 ? e.a : e.b;
          if (!Number.isFinite(p[0]) || !Number.isFinite(p[1])) continue;
          box[0] = Math.min(box[0], p[0]);
          box[1] = Math.min(box[1], p[1]);
          box[2] = Math.max(box[2], p[0]);
          box[3] = Math.max(box[3], p[1]);
        }
      }
      const typical = meanLength(first);
      this.boxes = Cells.over(box, typical);
      this.points = Cells.over(box, typical);
    }
    const box = this.scratch;
    for (let i = this.count; i < list.length; i++) {
      const e = list[i];
      featureBox(e, box, 0);
      this.boxes.addBox(i, box[0], box[1], box[2], box[3]);
      this.points.addPoint(2 * i, e.a[0], e.a[1]);
      this.points.addPoint(2 * i + 1, e.b[0], e.b[1]);
    }
    this.count = list.length;
  }

  private chunkOwn(c: Chunk): FeatureIndex {
    if (c.own) return c.own;
    let own = chunkIndexes.get(c.edges);
    if (!own) {
      own = new FeatureIndex(c.edges);
      chunkIndexes.set(c.edges, own);
    }
    c.own = own;
    return own;
  }

  /** Index of the first feature edge (list order) on which the segment p-q lies, or -1. */
  firstUnder(p: Point, q: Point): number {
    this.grow();
    const list = this.list;
    if (this.chunkGrid) {
      // Chunks in list order: the first one holding a match holds the first match.
      const count = this.chunksAt(p);
      const found = this.found;
      for (let f = 0; f < count; f++) {
        const c = this.chunks[found[f]];
        if (c.edges.length > SHORT_CHUNK) {
          const k = this.chunkOwn(c).firstUnder(p, q);
          if (k >= 0) return c.offset + k;
          continue;
        }
        for (let k = 0; k < c.edges.length; k++) if (segmentOnEdge(p, q, c.edges[k])) return c.offset + k;
      }
    }
    let best = -1;
    const cell = this.boxes?.at(p[0], p[1]);
    if (cell) {
      for (const k of cell) {
        if (segmentOnEdge(p, q, list[k])) {
          best = k;
          break;
        }
      }
    }
    for (const k of this.boxes?.big ?? []) {
      if (best !== -1 && k >= best) break;
      if (segmentOnEdge(p, q, list[k])) {
        best = k;
        break;
      }
    }
    return best;
  }

  /** The chunks whose box holds the point, ascending, into `found` (its count returned). */
  private chunksAt(p: Point): number {
    const grid = this.chunkGrid!;
    let n = 0;
    const key = grid.cellKey(p);
    const cells = grid.lists;
    const items = key !== -1 && cells ? cells.open(key) : undefined;
    const from = items ? cells!.from : 0;
    const to = items ? cells!.to : 0;
    const need = grid.oversized.length + to - from;
    if (this.found.length < need) this.found = new Int32Array(2 * need);
    const found = this.found;
    if (items) {
      for (let k = from; k < to; k++) {
        const c = this.chunks[items[k]];
        if (p[0] >= c.minX && p[0] <= c.maxX && p[1] >= c.minY && p[1] <= c.maxY) found[n++] = items[k];
      }
    }
    const cellCount = n;
    for (const ci of grid.oversized) found[n++] = ci;
    // Both runs ascend: merge the oversized ones in place.
    for (let k = cellCount; k < n; k++) {
      const v = found[k];
      let at = k;
      while (at > 0 && found[at - 1] > v) {
        found[at] = found[at - 1];
        at--;
      }
      found[at] = v;
    }
    return n;
  }

  /**
   * The points to insert after m on the edge m-y: the end points of feature edges strictly inside
   * it (parameter in (1e-7, 1 - 1e-7), within 1e-6 of its line), taken in list order and each
   * skipped when within 1e-7 of one taken before (0 first), sorted along the edge; undefined when none.
   */
  inside(m: Point, y: Point): Point[] | undefined {
    const dx = y[0] - m[0];
    const dy = y[1] - m[1];
    const len2 = dx * dx + dy * dy;
    if (!(len2 >= 1e-16)) return undefined;
    // Most edges hold no end point: the hits go to scratch lists, nothing is made for them.
    hitCount = 0;
    this.collect(m, y, 0);
    if (hitCount === 0) return undefined;
    const order = Array.from({ length: hitCount }, (_, k) => k).sort((u, v) => hitIndex[u] - hitIndex[v]);
    const zs: number[] = [0];
    let last = -1;
    for (const k of order) {
      // A point found in two cells of one hash is one point.
      if (hitIndex[k] === last) continue;
      last = hitIndex[k];
      const z = hitZ[k];
      if (!zs.some((w) => Math.abs(w - z) <= 1e-7)) zs.push(z);
    }
    if (zs.length === 1) return undefined;
    zs.sort((u, v) => u - v);
    const out: Point[] = [];
    for (let j = 1; j < zs.length; j++) out.push([m[0] + zs[j] * dx, m[1] + zs[j] * dy]);
    return out;
  }

  /**
   * The edge `collect` asks about, in a typed array (a closure over changing numbers would box
   * them on every call): m, m→y, its squared length and length, the box searched, the offset.
   */
  private readonly probe = new Float64Array(11);

  /** Adds the end points inside the edge m-y (index 2 × entry + end, shifted by 2 × `offset`) to the hits. */
  private collect(m: Point, y: Point, offset: number): void {
    this.grow();
    const mx = m[0];
    const my = m[1];
    const dx = y[0] - mx;
    const dy = y[1] - my;
    const len2 = dx * dx + dy * dy;
    const len = Math.sqrt(len2);
    const pad = splitPad(mx, my, len);
    const minX = Math.min(mx, y[0]) - pad;
    const maxX = Math.max(mx, y[0]) + pad;
    const minY = Math.min(my, y[1]) - pad;
    const maxY = Math.max(my, y[1]) + pad;
    const q = this.probe;
    q[0] = mx;
    q[1] = my;
    q[2] = dx;
    q[3] = dy;
    q[4] = len2;
    q[5] = len;
    q[6] = minX;
    q[7] = minY;
    q[8] = maxX;
    q[9] = maxY;
    q[10] = offset;
    this.edgeAt = m;
    this.edgeTo = y;
    // The chunks near the edge, from their cells (an edit's list holds a chunk per ring); the hits
    // are put in list order after.
    this.chunkGrid?.someNear(minX, minY, maxX, maxY, this.visitChunk);
    this.points?.visitBox(minX, minY, maxX, maxY, this.visitPoint);
  }

  private edgeAt: Point = [0, 0];
  private edgeTo: Point = [0, 0];

  private readonly visitChunk = (ci: number): boolean => {
    const q = this.probe;
    const c = this.chunks[ci];
    if (c.maxX < q[6] || c.minX > q[8] || c.maxY < q[7] || c.minY > q[9]) return false;
    if (c.edges.length > SHORT_CHUNK) {
      this.chunkOwn(c).collect(this.edgeAt, this.edgeTo, q[10] + c.offset);
      return false;
    }
    const edges = c.edges;
    for (let k = 0; k < edges.length; k++) {
      const e = edges[k];
      this.test(2 * (c.offset + k), e.a[0], e.a[1]);
      this.test(2 * (c.offset + k) + 1, e.b[0], e.b[1]);
    }
    return false;
  };

  private readonly visitPoint = (k: number): void => {
    const e = this.list[k >> 1];
    const p = k & 1 ? e.b : e.a;
    this.test(k, p[0], p[1]);
  };

  private test(i: number, x: number, y: number): void {
    const q = this.probe;
    const dx = q[2];
    const dy = q[3];
    const rx = x - q[0];
    const ry = y - q[1];
    const z = insideAt(rx, ry, dx, dy, q[4], q[5]);
    if (z === z) addHit(i + 2 * q[10], z);
  }
}

/**
 * Where a point (rx, ry from an edge's start) splits the edge (dx, dy; its squared length and
 * length): its parameter when strictly inside (in (1e-7, 1 - 1e-7)) and within 1e-6 of the
 * edge's line, else NaN.
 */
export function insideAt(rx: number, ry: number, dx: number, dy: number, len2: number, len: number): number {
  const z = (rx * dx + ry * dy) / len2;
  return z > 1e-7 && z < 1 - 1e-7 && Math.abs(dx * ry - dy * rx) / len < 1e-6 ? z : NaN;
}

// The end points one `inside` found: index (2 × entry + end) and parameter along the edge.
let hitIndex = new Float64Array(64);
let hitZ = new Float64Array(64);
let hitCount = 0;

function addHit(i: number, z: number): void {
  if (hitCount === hitIndex.length) {
    const index = new Float64Array(2 * hitCount);
    index.set(hitIndex);
    const zs = new Float64Array(2 * hitCount);
    zs.set(hitZ);
    hitIndex = index;
    hitZ = zs;
  }
  hitIndex[hitCount] = i;
  hitZ[hitCount++] = z;
}
