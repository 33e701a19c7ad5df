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
        for (const p of [e.a, e.b]) {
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
    c.own ??= new FeatureIndex(c.edges);
    return c.own;
  }

  /** Index of the first feature edge (list order) on which the segment p-q lies, or -1. */
  firstUnder(p: Point, q: Point): number {
    this.grow();
    const list = this.list;
    if (this.chunkGrid) {
      // Chunks in list order: the first one holding a match holds the first match.
      const found = this.chunksAt(p);
      for (const ci of found) {
        const c = this.chunks[ci];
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

  /** The chunks whose box holds the point, ascending. */
  private chunksAt(p: Point): number[] {
    const grid = this.chunkGrid!;
    const out: number[] = [];
    const key = grid.cellKey(p);
    const cells = grid.lists;
    const inBox = (ci: number) => {
      const c = this.chunks[ci];
      return p[0] >= c.minX && p[0] <= c.maxX && p[1] >= c.minY && p[1] <= c.maxY;
    };
    if (key !== -1 && cells) {
      const items = cells.open(key);
      for (let k = cells.from; k < cells.to; k++) if (inBox(items[k])) out.push(items[k]);
    }
    for (const ci of grid.oversized) out.push(ci);
    if (grid.oversized.length > 0) out.sort((a, b) => a - b);
    return out;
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
    const hits = this.found;
    hits.length = 0;
    this.collect(m, y, 0, hits);
    if (hits.length === 0) return undefined;
    hits.sort((u, v) => u.i - v.i);
    const zs: number[] = [0];
    let last = -1;
    for (const h of hits) {
      // A point found in two cells of one hash is one point.
      if (h.i === last) continue;
      last = h.i;
      if (!zs.some((w) => Math.abs(w - h.z) <= 1e-7)) zs.push(h.z);
    }
    hits.length = 0;
    if (zs.length === 1) return undefined;
    zs.sort((u, v) => u - v);
    const out: Point[] = [];
    for (let j = 1; j < zs.length; j++) out.push([m[0] + zs[j] * dx, m[1] + zs[j] * dy]);
    return out;
  }

  /** The hits of the query `inside` is answering (one list, most queries find nothing). */
  private readonly found: Hit[] = [];
  /** The edge `collect` is testing, and where its hits go: the visits below read them, made once per index. */
  private readonly edge = { m: [0, 0] as Point, y: [0, 0] as Point, dx: 0, dy: 0, len2: 0, len: 0, offset: 0 };
  private hits: Hit[] = [];
  private box = { minX: 0, minY: 0, maxX: 0, maxY: 0 };

  /** Adds the end points inside the edge m-y (index 2 × entry + end, shifted by 2 × `offset`) to `hits`. */
  private collect(m: Point, y: Point, offset: number, hits: Hit[]): void {
    this.grow();
    const mx = m[0];
    const my = m[1];
    const q = this.edge;
    q.m = m;
    q.y = y;
    q.dx = y[0] - mx;
    q.dy = y[1] - my;
    q.len2 = q.dx * q.dx + q.dy * q.dy;
    q.len = Math.sqrt(q.len2);
    q.offset = offset;
    this.hits = hits;
    const pad = splitPad(mx, my, q.len);
    const b = this.box;
    b.minX = Math.min(mx, y[0]) - pad;
    b.maxX = Math.max(mx, y[0]) + pad;
    b.minY = Math.min(my, y[1]) - pad;
    b.maxY = Math.max(my, y[1]) + pad;
    // The chunks near the edge, from their cells (an edit's list holds a chunk per ring); the hits
    // are put in list order after.
    this.chunkGrid?.someNear(b.minX, b.minY, b.maxX, b.maxY, this.visitChunk);
    this.points?.visitBox(b.minX, b.minY, b.maxX, b.maxY, this.visitPoint);
  }

  private test(i: number, x: number, yy: number): void {
    const q = this.edge;
    const rx = x - q.m[0];
    const ry = yy - q.m[1];
    const z = (rx * q.dx + ry * q.dy) / q.len2;
    if (!(z > 1e-7 && z < 1 - 1e-7)) return;
    if (!(Math.abs(q.dx * ry - q.dy * rx) / q.len < 1e-6)) return;
    this.hits.push({ i: i + 2 * q.offset, z });
  }

  private readonly visitChunk = (ci: number): boolean => {
    const c = this.chunks[ci];
    const b = this.box;
    if (c.maxX < b.minX || c.minX > b.maxX || c.maxY < b.minY || c.minY > b.maxY) return false;
    if (c.edges.length > SHORT_CHUNK) {
      const q = this.edge;
      this.chunkOwn(c).collect(q.m, q.y, q.offset + c.offset, this.hits);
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
}

interface Hit {
  i: number;
  z: number;
}
