// A replay's naming, ring by ring, going on from the naming after the step before: a ring the step
// left as it was, which no feature edge the step laid down comes near, keeps its edges, vertices
// and labels; only the rings a step changed, added or came near are split and named again. After
// an edit, whose feature edges are the rings' own edges named by position, a ring that keeps clear
// of itself and of every other ring takes those names by position. Every identifier, label and
// point is the one `computeTopology` gives.
import { longerThan, segmentWithin } from "../model/clip";
import { BoxGrid, splitPad } from "../model/grids";
import { shortcutsOn } from "../model/shortcuts";
import type { PathNode, Point, Ring, Sheet } from "../model/types";
import { FeatureIndex, insideAt } from "./featureIndex";
import { Rope } from "./rope";
import {
  BaseVertices,
  computeTopology,
  featureBox,
  freeRingVertexId,
  edgeOn,
  labelEdges,
  labelEdgeLists,
  unlabelledEdges,
  namedEdge,
  splitRing,
  segmentOnEdge,
} from "./topology";
import type { CadRecord, FeatureEdge, RingNames, RingNaming, Topology, TopologyEdge, TopologyVertex } from "./types";

/** The names of every ring after one step, with the feature-edge list they were made against. */
export class Naming implements RingNaming {
  constructor(
    /** Per ring; a record may have been made for another place (its ring has moved since). */
    readonly records: Rope<RingNames>,
    /** The list and its length then; a list an edit made from the rings comes with those ring chunks. */
    readonly list: readonly FeatureEdge[],
    readonly count: number,
    readonly chunks: readonly (readonly FeatureEdge[])[] | undefined,
    /** False for a naming made plainly (outline paths): the naming after it starts afresh. */
    readonly reusable: boolean,
    private readonly sheetId: string,
    private readonly base: BaseVertices,
  ) {}

  /** The names of every ring at its place. */
  placedRings(): RingNames[] {
    const out: RingNames[] = [];
    let r = 0;
    for (const rec of this.records) {
      out.push(this.placed(rec, r));
      r++;
    }
    return out;
  }

  ringRecords(): readonly RingNames[] {
    return this.records.toArray();
  }

  placed(rec: RingNames, r: number): RingNames {
    if (rec.at === r) return rec;
    // A kept record is placed again by every replay going on from its state: the last place is kept
    // (on the record itself when it is one of ours: most rings of a run of holes are placed anew).
    const own = rec instanceof NamedRing;
    const known = own ? rec.placing : placings.get(rec);
    if (known && known.at === r && known.sheetId === this.sheetId) return known.placed;
    const placed = placedAt(rec, r, this.sheetId, this.base);
    const placing = { at: r, sheetId: this.sheetId, placed };
    if (own) rec.placing = placing;
    else placings.set(rec, placing);
    return placed;
  }

  isBaseVertex(id: string): boolean {
    return this.base.has(id);
  }

  baseVertexAt(p: Point): string | undefined {
    return this.base.at(p);
  }

  /** The topology: edges and vertices ring by ring (a new list each time). */
  topology(): Topology {
    const edges: TopologyEdge[] = [];
    const vertices: TopologyVertex[] = [];
    // The records as a list: stepping through the rope's chunks by a generator costs per ring.
    const records = this.records.toArray();
    for (let r = 0; r < records.length; r++) {
      const placed = this.placed(records[r], r);
      for (const e of placed.edges) edges.push(e);
      for (const v of placed.vertices) vertices.push(v);
    }
    return { edges, vertices };
  }

  /** This naming over a copy of the first `count` entries of its list (a replay going on from a kept state). */
  over(list: readonly FeatureEdge[]): Naming {
    return new Naming(this.records, list, this.count, this.chunks, this.reusable, this.sheetId, this.base);
  }
}

/** A topology made when first read: a step that reads none, a hole on a plain face, pays nothing. */
export class TopologyOf implements Topology {
  private made: Topology | undefined;

  constructor(private readonly naming: Naming) {}

  private get topology(): Topology {
    return (this.made ??= this.naming.topology());
  }

  get edges(): TopologyEdge[] {
    return this.topology.edges;
  }

  get vertices(): TopologyVertex[] {
    return this.topology.vertices;
  }

  toJSON(): Topology {
    return this.topology;
  }
}

/** Where a record was placed last, and the record made there. */
interface Placing {
  at: number;
  sheetId: string;
  placed: RingNames;
}

const placings = new WeakMap<RingNames, Placing>();

/** A record at another place: identifiers that hold the place, and the vertices, are made again. */
function placedAt(old: RingNames, at: number, sheetId: string, base: BaseVertices): RingNames {
  // A ring on feature edges only, whose edges were never asked for, makes them here once.
  if (old instanceof NamedRing && old.lazy) return old.movedTo(at, base);
  const free = old.free.length > 0 ? new Set(old.free) : undefined;
  const edges = old.edges.map((e, i) => {
    const out: TopologyEdge = { ...e, ring: at, id: free?.has(i) ? `${sheetId}:unresolved:${at}:${i}` : e.id };
    return out;
  });
  return new NamedRing(old.given, old.ring, at, edges, old.free, old.box, base, free ? undefined : old.chunk);
}

/**
 * A ring's names, its vertices made when first read. A ring whose every edge lies on a feature edge
 * may also have its edges made when first read: most rings a run of holes names are moved by a
 * later ring before anything reads them, and are placed again then.
 */
class NamedRing implements RingNames {
  private made: TopologyVertex[] | undefined;
  chunk?: readonly FeatureEdge[];
  /** Where `Naming.placed` placed this record last. */
  placing: Placing | undefined = undefined;

  constructor(
    readonly given: Ring,
    readonly ring: Ring,
    readonly at: number,
    private madeEdges: TopologyEdge[] | undefined,
    readonly free: number[],
    readonly box: Float64Array,
    private readonly base: BaseVertices,
    chunk?: readonly FeatureEdge[],
    /** Without edges yet: the feature edge each edge lies on. */
    private under?: readonly FeatureEdge[],
  ) {
    if (chunk) this.chunk = chunk;
  }

  /** True while the edges are not made. */
  get lazy(): boolean {
    return this.madeEdges === undefined;
  }

  /** The same ring at another place, its edges not made. */
  movedTo(at: number, base: BaseVertices): NamedRing {
    return new NamedRing(this.given, this.ring, at, undefined, this.free, this.box, base, this.chunk, this.under);
  }

  get edges(): TopologyEdge[] {
    if (this.madeEdges) return this.madeEdges;
    const under = this.under!;
    const at = this.at;
    // The ring's own points, as `edgesOf` takes them.
    const ring = this.ring;
    const n = ring.length;
    // Sized, not grown: a list grown from empty holds room for 17 and the record keeps it.
    const out: TopologyEdge[] = new Array<TopologyEdge>(n);
    for (let i = 0; i < n; i++) out[i] = edgeOn(under[i], at, i, ring[i], ring[i + 1 < n ? i + 1 : 0]);
    this.under = undefined;
    return (this.madeEdges = out);
  }

  set edges(list: TopologyEdge[]) {
    this.madeEdges = list;
    this.under = undefined;
  }

  /** What labelling reads of the edges, in order: their identifiers. */
  ids(): readonly { id: string }[] {
    return this.madeEdges ?? this.under!;
  }

  get vertices(): TopologyVertex[] {
    return (this.made ??= verticesOf(this.edges, this.at, this.base));
  }

  set vertices(list: TopologyVertex[]) {
    this.made = list;
  }
}

/** The identifiers of a record's edges, in order. */
function idsOf(rec: RingNames): readonly { id: string }[] {
  return rec instanceof NamedRing ? rec.ids() : rec.edges;
}

function outlineNodes(sheet: { outlinePath?: PathNode[] }): PathNode[] | undefined {
  const p = sheet.outlinePath;
  return Array.isArray(p) && p.length > 0 ? p : undefined;
}

/**
 * Box of a ring, grown by the widest split pad an edge of it takes (a feature edge whose box misses
 * it reaches none of its edges); everything for a ring with a coordinate that is not finite.
 */
function ringBox(ring: Ring): Float64Array {
  // Filled in place: a typed array made from a list literal makes the list first (one per ring).
  const box = new Float64Array(4);
  box[0] = box[1] = Infinity;
  box[2] = box[3] = -Infinity;
  for (const p of ring) {
    if (!Number.isFinite(p[0]) || !Number.isFinite(p[1])) {
      box[0] = box[1] = -Infinity;
      box[2] = box[3] = Infinity;
      return box;
    }
    if (p[0] < box[0]) box[0] = p[0];
    if (p[1] < box[1]) box[1] = p[1];
    if (p[0] > box[2]) box[2] = p[0];
    if (p[1] > box[3]) box[3] = p[1];
  }
  const far = splitPad(
    Math.max(Math.abs(box[0]), Math.abs(box[2])),
    Math.max(Math.abs(box[1]), Math.abs(box[3])),
    Math.hypot(box[2] - box[0], box[3] - box[1]),
  );
  box[0] -= far;
  box[1] -= far;
  box[2] += far;
  box[3] += far;
  return box;
}

/** The names a ring's own vertices get at a place, from its named edges. */
function verticesOf(edges: readonly TopologyEdge[], at: number, base: BaseVertices): TopologyVertex[] {
  const n = edges.length;
  const out: TopologyVertex[] = new Array<TopologyVertex>(n);
  for (let i = 0; i < n; i++) {
    const c = edges[i];
    const prev = edges[i === 0 ? n - 1 : i - 1].id;
    const id = base.at(c.a) ?? freeRingVertexId(at, c.index, prev);
    out[i] = { id, ring: at, index: c.index, point: c.a };
  }
  return out;
}

/**
 * The edges of a ring from its points, each named by `name(i, a, b)`. The ends are the ring's own
 * points: rings and the topology are shared with kept states, and nothing changes either in place.
 */
function edgesOf(ring: Ring, name: (i: number, a: Point, b: Point) => TopologyEdge): TopologyEdge[] {
  const out: TopologyEdge[] = [];
  const n = ring.length;
  for (let i = 0; i < n; i++) out.push(name(i, ring[i], ring[i + 1 < n ? i + 1 : 0]));
  return out;
}

// ---------------------------------------------------------------------------
// Rings that keep clear of themselves and of each other. A ring edge then lies on the feature edge
// an edit made of it and on no other, and no feature-edge end splits it.

/** Longest edge of a ring and its largest coordinate, for the clearance the tests need. */
function ringScale(ring: Ring): { longest: number; far: number } {
  let longest = 0;
  let far = 0;
  for (let i = 0; i < ring.length; i++) {
    const p = ring[i];
    const q = ring[(i + 1) % ring.length];
    longest = Math.max(longest, Math.hypot(q[0] - p[0], q[1] - p[1]));
    far = Math.max(far, Math.abs(p[0]), Math.abs(p[1]));
  }
  return { longest, far };
}

/**
 * Distance beyond which no point is taken to lie on an edge (1e-5 off its line, 1e-6 of its length
 * past an end) or to split one, with room for rounding.
 */
function clearance(a: Ring, b: Ring): number {
  const sa = ringScale(a);
  const sb = a === b ? sa : ringScale(b);
  return 2e-5 + 2e-6 * Math.max(sa.longest, sb.longest) + 1e-9 * Math.max(sa.far, sb.far);
}

/** Edges of a ring by cells, for rings long enough that scanning them costs. */
class RingEdges {
  private readonly grid: BoxGrid;
  private readonly boxes: Float64Array;

  constructor(
    readonly ring: Ring,
    gap: number,
  ) {
    const n = ring.length;
    this.boxes = new Float64Array(4 * n);
    let total = 0;
    for (let i = 0; i < n; i++) {
      const p = ring[i];
      const q = ring[(i + 1) % n];
      total += Math.hypot(q[0] - p[0], q[1] - p[1]);
      this.boxes.set(
        [
          Math.min(p[0], q[0]) - gap,
          Math.min(p[1], q[1]) - gap,
          Math.max(p[0], q[0]) + gap,
          Math.max(p[1], q[1]) + gap,
        ],
        4 * i,
      );
    }
    // Cells about as wide as an edge is long on average (the grid takes four times the size given).
    this.grid = new BoxGrid(this.boxes, n > 0 ? total / n / 4 : 0);
  }

  /** True when the grown box of some edge meets the box (minX, minY, maxX, maxY). */
  meets(box: Float64Array): boolean {
    const b = this.boxes;
    return this.grid.someNear(
      box[0],
      box[1],
      box[2],
      box[3],
      (i) => !(b[4 * i] > box[2] || b[4 * i + 2] < box[0] || b[4 * i + 1] > box[3] || b[4 * i + 3] < box[1]),
    );
  }

  /** The edges whose grown box holds the point. */
  near(p: Point, visit: (i: number) => boolean): boolean {
    const key = this.grid.cellKey(p);
    const cells = this.grid.lists;
    const b = this.boxes;
    const inBox = (i: number) =>
      p[0] >= b[4 * i] && p[0] <= b[4 * i + 2] && p[1] >= b[4 * i + 1] && p[1] <= b[4 * i + 3];
    if (key !== -1 && cells) {
      const items = cells.open(key);
      for (let k = cells.from; k < cells.to; k++) if (inBox(items[k]) && visit(items[k])) return true;
    }
    for (const i of this.grid.oversized) if (visit(i)) return true;
    return false;
  }
}

/** True when no vertex of one ring lies within `gap` of an edge of the other (both ways). */
function ringsClear(
  a: Ring,
  boxA: Float64Array,
  b: Ring,
  boxB: Float64Array,
  gap: number,
  index: (r: Ring) => RingEdges | undefined,
): boolean {
  if (boxA[0] - gap > boxB[2] || boxB[0] - gap > boxA[2] || boxA[1] - gap > boxB[3] || boxB[1] - gap > boxA[3])
    return true;
  return clearOneWay(a, boxA, b, boxB, gap, index(b)) && clearOneWay(b, boxB, a, boxA, gap, index(a));
}

/** Edges of a ring without an index that come near a box, reused from test to test (an edit tests many pairs). */
const closeEdges: number[] = [];

/** True when no vertex of p lies within `gap` of an edge of q (`edges`: q's index, if it has one). */
function clearOneWay(
  p: Ring,
  boxP: Float64Array,
  q: Ring,
  boxQ: Float64Array,
  gap: number,
  edges: RingEdges | undefined,
): boolean {
  // No edge of q comes near p's box (which holds every point of p).
  if (edges && !edges.meets(boxP)) return true;
  // Without an index: the edges of q that come near p's box (an edge not finite among them).
  const close = closeEdges;
  close.length = 0;
  if (!edges) {
    for (let i = 0; i < q.length; i++) {
      const m = q[i];
      const y = q[(i + 1) % q.length];
      const apart =
        Math.min(m[0], y[0]) - gap > boxP[2] ||
        Math.max(m[0], y[0]) + gap < boxP[0] ||
        Math.min(m[1], y[1]) - gap > boxP[3] ||
        Math.max(m[1], y[1]) + gap < boxP[1];
      if (!apart) close.push(i);
    }
    if (close.length === 0) return true;
  }
  for (const v of p) {
    if (!Number.isFinite(v[0] + v[1])) return false;
    // The box holds every point of q: a vertex farther than the gap outside it is clear.
    if (v[0] < boxQ[0] - gap || v[0] > boxQ[2] + gap || v[1] < boxQ[1] - gap || v[1] > boxQ[3] + gap) continue;
    if (edges) {
      if (edges.near(v, (i) => segmentWithin(v, q[i], q[(i + 1) % q.length], gap))) return false;
    } else {
      for (const i of close) if (segmentWithin(v, q[i], q[(i + 1) % q.length], gap)) return false;
    }
  }
  return true;
}

/** True when every edge is longer than 1e-6 and every vertex lies farther than `gap` from every edge it does not end. */
function ringKeepsClear(ring: Ring, gap: number, index: RingEdges | undefined): boolean {
  const n = ring.length;
  if (n < 3) return false;
  for (let i = 0; i < n; i++) {
    const p = ring[i];
    const q = ring[(i + 1) % n];
    if (!longerThan(q[0] - p[0], q[1] - p[1], 1e-6)) return false;
  }
  if (!index) return smallRingKeepsClear(ring, gap);
  for (let k = 0; k < n; k++) {
    const v = ring[k];
    const near = (i: number) => i !== k && (i + 1) % n !== k && segmentWithin(v, ring[i], ring[(i + 1) % n], gap);
    if (index.near(v, near)) return false;
  }
  return true;
}

/** Edge boxes of the ring `smallRingKeepsClear` tests, reused from ring to ring. */
let edgeBoxes = new Float64Array(4 * 64);

/**
 * `ringKeepsClear` for a ring tested whole, vertex against every edge but the two at it. A vertex
 * outside an edge's box grown by twice the gap is farther than the gap from the edge, rounding
 * included: the gap holds 1e-9 of the ring's largest coordinate, far above the rounding of a
 * distance. Only the others are measured.
 */
function smallRingKeepsClear(ring: Ring, gap: number): boolean {
  const n = ring.length;
  if (edgeBoxes.length < 4 * n) edgeBoxes = new Float64Array(8 * n);
  const b = edgeBoxes;
  const grow = 2 * gap;
  for (let i = 0; i < n; i++) {
    const p = ring[i];
    const q = ring[i + 1 < n ? i + 1 : 0];
    // A coordinate that is not finite leaves a box no vertex is outside of: such pairs are measured.
    b[4 * i] = Math.min(p[0], q[0]) - grow;
    b[4 * i + 1] = Math.min(p[1], q[1]) - grow;
    b[4 * i + 2] = Math.max(p[0], q[0]) + grow;
    b[4 * i + 3] = Math.max(p[1], q[1]) + grow;
  }
  for (let k = 0; k < n; k++) {
    const v = ring[k];
    const x = v[0];
    const y = v[1];
    // Every edge but the two at v: i = k (from v) and i = k - 1 (to v).
    const before = k === 0 ? n - 1 : k - 1;
    for (let i = 0; i < n; i++) {
      if (x < b[4 * i] || x > b[4 * i + 2] || y < b[4 * i + 1] || y > b[4 * i + 3]) continue;
      if (i === k || i === before) continue;
      if (segmentWithin(v, ring[i], ring[i + 1 < n ? i + 1 : 0], gap)) return false;
    }
  }
  return true;
}

// What the clearance tests found of rings, which no step changes in place: a replay going on from a
// kept state finds the rings it shares with the replay that kept it tested already.
/** Rings tested for keeping clear of themselves, with their edge indexes. */
const clearRings = new WeakMap<Ring, boolean>();
const ringEdgeIndexes = new WeakMap<Ring, RingEdges>();
// The inner maps are plain: an edit's new outline meets every hole, and weak maps cost the most to
// fill and to collect; a ring's map holds only rings of the polygons it was tested in.
const ringPairs = new WeakMap<Ring, Map<Ring, boolean>>();
const ringBoxes = new WeakMap<Ring, Float64Array>();
const ringClearances = new WeakMap<Ring, number>();

/** A ring's box grown for `farFromOutline`, reused from pair to pair. */
const farBox = new Float64Array(4);

/** Per hole of a polygon (place 0, the outline, unused): it keeps clear of itself and of every other hole. */
interface HolesClear {
  rings: readonly Ring[];
  clear: boolean[];
  boxes: Float64Array[];
  /** The clearance each hole needs from itself, and the widest of them. */
  gaps: number[];
  grow: number;
}

/** True when every side of the box is finite. */
function finiteBox(b: Float64Array): boolean {
  return Number.isFinite(b[0]) && Number.isFinite(b[1]) && Number.isFinite(b[2]) && Number.isFinite(b[3]);
}

/** True when the two boxes, each grown by `grow`, meet. */
function grownBoxesMeet(a: Float64Array, b: Float64Array, grow: number): boolean {
  return !(
    a[0] - grow > b[2] + grow ||
    b[0] - grow > a[2] + grow ||
    a[1] - grow > b[3] + grow ||
    b[1] - grow > a[3] + grow
  );
}

/** Holes added or removed since the last test up to which only they are tested again. */
const FEW_HOLES = 32;

/** The box of no ring (the outline's place in the holes' boxes). */
const noBox = new Float64Array(4);

/** Rings with more edges than this get an index of their edges for the clearance tests. */
const INDEXED_RING = 48;

// ---------------------------------------------------------------------------
// The namer.

/** Names a replay's sheet step by step (one namer per replay). */
export class Namer {
  private readonly base: BaseVertices;
  private index: FeatureIndex | undefined;
  /** Ring records made from an edit's ring chunk, by chunk. */
  private readonly byChunk = new WeakMap<readonly FeatureEdge[], RingNames>();

  /**
   * With `probe`, the history's labels are left as they are: `labelled` receives the identifiers
   * that would take a label.
   */
  constructor(
    private readonly history: CadRecord,
    private readonly probe = false,
  ) {
    this.base = new BaseVertices(history);
  }

  private label(edges: readonly { id: string }[], labelled: string[]): void {
    if (this.probe) unlabelledEdges(this.history, edges, labelled);
    else labelEdges(this.history, edges, labelled);
  }

  /** `label` over several lists in turn, with one look at the history's labels. */
  private labelLists(lists: readonly (readonly { id: string }[])[], labelled: string[]): void {
    if (this.probe) for (const edges of lists) unlabelledEdges(this.history, edges, labelled);
    else labelEdgeLists(this.history, lists, labelled);
  }

  /**
   * Names the sheet's rings against the feature edges (as `computeTopology` does: the sheet's
   * polygon takes the split rings, labels go into the history, `labelled` receives them) and
   * returns the naming; the sheet's topology is left for the caller to set. `prior`: the naming
   * after the step before, over the same sheet and history. `chunks`: given when the list is the
   * rings' own edges ring by ring (an edit).
   */
  name(
    sheet: Sheet,
    edges: readonly FeatureEdge[],
    prior: Naming | undefined,
    labelled: string[],
    chunks?: readonly (readonly FeatureEdge[])[],
  ): Naming {
    if (outlineNodes(sheet) || !shortcutsOn()) {
      const history = this.probe ? { ...this.history, labels: { ...(this.history.labels ?? {}) } } : this.history;
      const t = computeTopology(sheet, edges, history, labelled);
      return plainNaming(sheet, t, edges, this.base);
    }
    const appended = !!prior && prior.reusable && prior.list === edges && edges.length >= prior.count;
    const listChunks = chunks ?? (appended ? prior!.chunks : undefined);
    if (this.index && !this.index.serves(edges)) this.index = undefined;
    const index = () => (this.index ??= new FeatureIndex(edges, listChunks));

    const fresh = appended ? freshBoxes(edges, prior!.count) : undefined;
    // The prior records in their order: a step keeps most rings in place, adding or removing a few.
    const stored = prior ? this.recordsOf(prior) : [];
    const prev = appended ? stored : [];
    let next = 0;
    const priorOf = (ring: Ring): RingNames | undefined => {
      for (let k = next; k < Math.min(prev.length, next + 3); k++) {
        if (prev[k].given !== ring) continue;
        next = k + 1;
        return prev[k];
      }
      // Out of order: named afresh, which gives the same names.
      return undefined;
    };
    const clear = chunks && chunks.length === sheet.polygon.length ? this.ringsClearOf(sheet.polygon) : undefined;
    const madeFrom = (chunk: readonly FeatureEdge[], ring: Ring, r: number): RingNames | undefined => {
      const made = this.byChunk.get(chunk) ?? (stored[r]?.chunk === chunk ? stored[r] : undefined);
      return made && made.given === ring ? made : undefined;
    };
    const records: RingNames[] = [];
    /** The places of the records named now (they take labels). */
    const named: number[] = [];
    let changed = false;
    const polygon = sheet.polygon;
    // The box of everything the step laid down: a ring whose box misses it is not reached.
    const all = fresh?.all;
    for (let r = 0; r < polygon.length; r++) {
      const ring = polygon[r];
      // Most rings of a step that adds holes: the next prior record, at its place or holding no
      // place, far from the new entries. Kept without a call or a closure per ring.
      const ahead = all && !chunks && next < prev.length ? prev[next] : undefined;
      if (ahead && ahead.given === ring && (ahead.at === r || ahead.free.length === 0)) {
        const box = ahead.box;
        if (box[0] > all![2] || box[2] < all![0] || box[1] > all![3] || box[3] < all![1]) {
          next++;
          records.push(ahead);
          if (ahead.ring !== ring) changed = true;
          continue;
        }
      }
      const chunk = chunks?.[r];
      const old = priorOf(ring);
      const made = chunk && clear?.[r] ? madeFrom(chunk, ring, r) : undefined;
      let rec: RingNames;
      if (old && !reaches(old, fresh!)) {
        // A ring that moved keeps its record until its place is asked for, unless an identifier
        // holds the place: those are made now, for their labels.
        rec = old.at === r || old.free.length === 0 ? old : placedAt(old, r, sheet.id, this.base);
        if (rec !== old) named.push(r);
      } else if (made) {
        // Named from this very chunk and ring before, maybe at another place (its names are the
        // same here, and have their labels). The two matched when it was made and neither changes
        // in place, so they are not compared edge by edge again on every edit.
        rec = made;
      } else if (chunk && clear?.[r] && chunkOfRing(chunk, ring)) {
        rec = this.byPosition(ring, r, chunk);
        named.push(r);
      } else {
        rec = this.named(ring, r, sheet.id, edges, index());
        named.push(r);
      }
      records.push(rec);
      if (rec.ring !== ring) changed = true;
    }
    if (changed) sheet.polygon = records.map((rec) => rec.ring);
    for (const r of named) this.label(idsOf(records[r]), labelled);
    const rope = prior ? prior.records.follow(records) : Rope.of(records);
    const naming = new Naming(rope, edges, edges.length, listChunks, true, sheet.id, this.base);
    this.last = naming;
    this.lastRecords = records;
    return naming;
  }

  /**
   * The naming after a run of hole steps, each appending its feature edges to the prior naming's list
   * (`ends`: where each step's entries end), as naming after every step would give it, or undefined
   * when that cannot be shown (nothing is changed then): each step's edges reach its own new ring and
   * no other ring, no ring was split, and no ring whose identifiers hold its place moved. The new
   * rings' edges take their labels step by step.
   */
  nameHoleRun(
    sheet: Sheet,
    edges: readonly FeatureEdge[],
    prior: Naming,
    ends: readonly number[],
    labelled: string[],
  ): Naming | undefined {
    if (outlineNodes(sheet) || !shortcutsOn()) return undefined;
    if (!prior.reusable || prior.list !== edges || ends.length === 0 || ends[ends.length - 1] !== edges.length)
      return undefined;
    if (edges.length < prior.count) return undefined;
    const polygon = sheet.polygon;
    if (polygon.length !== prior.records.length + ends.length) return undefined;
    const stored = this.recordsOf(prior);
    if (this.index && !this.index.serves(edges)) this.index = undefined;
    const listChunks = prior.chunks;
    const records: RingNames[] = new Array<RingNames>(polygon.length);
    const fresh: number[] = [];
    // The new rings' boxes, for `ownRings` before they are named.
    const shapes: { ring: Ring; box: Float64Array }[] = new Array<{ ring: Ring; box: Float64Array }>(polygon.length);
    // The prior rings keep their order among the new ones; a prior ring out of order is named
    // afresh, and the run is then not shown to match (it counts as one more new ring).
    let next = 0;
    for (let r = 0; r < polygon.length; r++) {
      const ring = polygon[r];
      const old = next < stored.length && stored[next].given === ring ? stored[next] : undefined;
      if (old) {
        next++;
        if (old.ring !== ring || (old.free.length > 0 && old.at !== r)) return undefined;
        records[r] = old;
        shapes[r] = old;
        continue;
      }
      shapes[r] = { ring, box: ringBox(ring) };
      fresh.push(r);
    }
    if (fresh.length !== ends.length) return undefined;
    const boxes = this.entryBoxes(edges);
    const owner = ownRings(shapes, fresh, boxes, prior.count, ends);
    if (!owner) return undefined;
    // A new ring no entry from before the run comes near is split and named by its own step's
    // entries alone: no other step's entries reach it either.
    const near = nearEarlier(shapes, fresh, boxes, prior.count);
    let index: FeatureIndex | undefined;
    for (let j = 0; j < owner.length; j++) {
      const r = owner[j];
      const ring = polygon[r];
      const box = shapes[r].box;
      let rec = near.has(r)
        ? undefined
        : this.namedByStep(ring, r, box, edges, j === 0 ? prior.count : ends[j - 1], ends[j]);
      if (!rec) {
        index ??= this.index ??= new FeatureIndex(edges, listChunks);
        rec = this.named(ring, r, sheet.id, edges, index);
      }
      if (rec.ring !== ring || rec.free.length > 0) return undefined;
      records[r] = rec;
    }
    const lists = new Array<readonly { id: string }[]>(owner.length);
    for (let j = 0; j < owner.length; j++) lists[j] = idsOf(records[owner[j]]);
    this.labelLists(lists, labelled);
    const rope = prior.records.follow(records);
    const naming = new Naming(rope, edges, edges.length, listChunks, true, sheet.id, this.base);
    this.last = naming;
    this.lastRecords = records;
    return naming;
  }

  /** Drops the index over the feature edges (its list was cut back). */
  forgetIndex(): void {
    this.index = undefined;
    this.boxed = 0;
  }

  /** Boxes of the list's entries (`featureBox`), four numbers each, made once per entry. */
  private boxList: readonly FeatureEdge[] | undefined;
  private boxes = new Float64Array(0);
  private boxed = 0;

  /** The boxes of every entry of the list, in an array that may be longer. */
  private entryBoxes(edges: readonly FeatureEdge[]): Float64Array {
    if (this.boxList !== edges || this.boxed > edges.length) {
      this.boxList = edges;
      this.boxed = 0;
    }
    const n = edges.length;
    if (this.boxes.length < 4 * n) {
      const grown = new Float64Array(Math.max(8 * n, 256));
      grown.set(this.boxes.subarray(0, 4 * this.boxed));
      this.boxes = grown;
    }
    for (let i = this.boxed; i < n; i++) featureBox(edges[i], this.boxes, 4 * i);
    this.boxed = n;
    return this.boxes;
  }

  /**
   * A new ring of a run named by its own step's entries `from`..`to`, which `named` gives when no
   * other entry comes near the ring; undefined when an end point splits an edge of it or an edge
   * lies on none of them (`named` answers then).
   */
  private namedByStep(
    ring: Ring,
    at: number,
    box: Float64Array,
    edges: readonly FeatureEdge[],
    from: number,
    to: number,
  ): RingNames | undefined {
    const n = ring.length;
    const under: FeatureEdge[] = new Array<FeatureEdge>(n);
    for (let k = 0; k < n; k++) {
      const m = ring[k];
      const y = ring[k + 1 < n ? k + 1 : 0];
      if (endInside(m, y, edges, from, to)) return undefined;
      let hit = -1;
      for (let i = from; i < to; i++) {
        if (segmentOnEdge(m, y, edges[i])) {
          hit = i;
          break;
        }
      }
      if (hit < 0) return undefined;
      under[k] = edges[hit];
    }
    return new NamedRing(ring, ring, at, undefined, noFree, box, this.base, undefined, under);
  }

  /** The last naming made, and its records as a list (a naming kept by a replay has them only as a rope). */
  private last: Naming | undefined;
  private lastRecords: RingNames[] = [];

  private recordsOf(naming: Naming): readonly RingNames[] {
    return naming === this.last ? this.lastRecords : naming.records.toArray();
  }

  /** A ring split and named against the whole list. */
  private named(
    ring: Ring,
    at: number,
    sheetId: string,
    edges: readonly FeatureEdge[],
    index: FeatureIndex,
  ): RingNames {
    const split = edges.length > 0 ? splitRing(ring, (m, y) => index.inside(m, y)) : ring;
    const n = split.length;
    // Most rings have every edge on a feature edge: their edges are made when asked for.
    const under: FeatureEdge[] = new Array<FeatureEdge>(n);
    let i = 0;
    if (edges.length > 0) {
      for (; i < n; i++) {
        const hit = index.firstUnder(split[i], split[i + 1 < n ? i + 1 : 0]);
        if (hit < 0) break;
        under[i] = edges[hit];
      }
    }
    if (i === n) return new NamedRing(ring, split, at, undefined, noFree, ringBox(split), this.base, undefined, under);
    const free: number[] = [];
    const out: TopologyEdge[] = new Array<TopologyEdge>(n);
    for (let k = 0; k < n; k++) {
      const a = split[k];
      const b = split[k + 1 < n ? k + 1 : 0];
      const hit = k < i ? -2 : edges.length > 0 ? index.firstUnder(a, b) : -1;
      if (hit === -1) free.push(k);
      out[k] = hit === -2 ? edgeOn(under[k], at, k, a, b) : namedEdge(sheetId, at, k, a, b, hit, edges);
    }
    return new NamedRing(ring, split, at, out, free, ringBox(split), this.base);
  }

  /** A ring named by position after its own edges in an edit's list. */
  private byPosition(ring: Ring, at: number, chunk: readonly FeatureEdge[]): RingNames {
    const out = edgesOf(ring, (i, a, b) => {
      const f = chunk[i];
      const e: TopologyEdge = { id: f.id, ring: at, index: i, a, b };
      if (f.curved !== undefined) e.curved = f.curved;
      if (f.featureId !== undefined) e.featureId = f.featureId;
      return e;
    });
    const rec = new NamedRing(ring, ring, at, out, noFree, ringBox(ring), this.base, chunk);
    this.byChunk.set(chunk, rec);
    return rec;
  }

  /** Per ring: it keeps clear of itself and of every other ring. */
  private ringsClearOf(polygon: Ring[]): boolean[] {
    if (polygon.length === 0) return [];
    const holes = this.holesClear(polygon);
    const outline = polygon[0];
    const boxes = holes.boxes;
    const boxO = this.boxOf(outline);
    const out = holes.clear.slice();
    out[0] = this.keepsClear(outline);
    // The outline against the holes whose boxes, grown by the widest clearance a pair needs, meet its own.
    const gapO = this.clearanceOf(outline);
    const grow = Math.max(holes.grow, gapO);
    // `farFromOutline` with what it reads of the outline taken once (an edit meets every hole).
    const far = outline.length >= 3 && finiteBox(boxO);
    for (let q = 1; q < polygon.length; q++) {
      if (!out[0] && !out[q]) continue;
      const b = boxes[q];
      if (!grownBoxesMeet(b, boxO, grow)) continue;
      if (far && holes.gaps[q] <= gapO && finiteBox(b) && this.farFromEdges(outline, b, gapO)) continue;
      if (!this.pairClear(outline, boxO, polygon[q], b, this.edgeIndex, outline)) {
        out[0] = false;
        out[q] = false;
      }
    }
    return out;
  }

  /**
   * Per hole (the rings after the first; place 0 unused): it keeps clear of itself and of every other
   * hole. An edit that moves only the outline leaves the holes as they were: the last answer stands.
   */
  private holesClear(polygon: Ring[]): HolesClear {
    const last = this.lastHoles;
    if (last && last.rings.length === polygon.length) {
      let same = true;
      for (let r = 1; r < polygon.length && same; r++) same = last.rings[r] === polygon[r];
      if (same) return last;
    }
    const after = last && this.holesClearAfter(last, polygon);
    if (after) return (this.lastHoles = after);
    const boxes = polygon.map((ring, r) => (r === 0 ? noBox : this.boxOf(ring)));
    const clear = polygon.map((ring, r) => r > 0 && this.keepsClear(ring));
    // Pairs of holes whose boxes, grown by the widest clearance a pair needs, meet: a sweep along x.
    const gaps = polygon.map((ring, r) => (r === 0 ? 0 : this.clearanceOf(ring)));
    let grow = 0;
    for (let r = 1; r < polygon.length; r++) grow = Math.max(grow, gaps[r]);
    const order: number[] = [];
    for (let r = 1; r < polygon.length; r++) order.push(r);
    order.sort((p, q) => boxes[p][0] - boxes[q][0]);
    for (let x = 0; x < order.length; x++) {
      const p = order[x];
      for (let y = x + 1; y < order.length; y++) {
        const q = order[y];
        if (boxes[q][0] - grow > boxes[p][2] + grow) break;
        if (!clear[p] && !clear[q]) continue;
        // Apart along y by more than twice the widest clearance: the pair keeps clear.
        if (boxes[q][1] - grow > boxes[p][3] + grow || boxes[p][1] - grow > boxes[q][3] + grow) continue;
        if (!this.pairClear(polygon[p], boxes[p], polygon[q], boxes[q], this.edgeIndex, polygon[0])) {
          clear[p] = false;
          clear[q] = false;
        }
      }
    }
    return (this.lastHoles = { rings: polygon.slice(), clear, boxes, gaps, grow });
  }

  /** What `holesClear` found last. */
  private lastHoles: HolesClear | undefined;

  /**
   * `holesClear` from its last answer when a step added or removed a few holes: only the new holes,
   * and after a removal the holes that were not clear, are tested against every other hole. A hole
   * that was clear stays clear of the holes it was tested against. Undefined when that does not pay.
   */
  private holesClearAfter(last: HolesClear, polygon: Ring[]): HolesClear | undefined {
    const n = polygon.length;
    const was = new Map<Ring, number>();
    for (let r = 1; r < last.rings.length; r++) was.set(last.rings[r], r);
    // A ring twice among the holes is left to the sweep.
    if (was.size !== last.rings.length - 1) return undefined;
    const used = new Uint8Array(last.rings.length);
    const boxes: Float64Array[] = new Array<Float64Array>(n);
    const clear: boolean[] = new Array<boolean>(n);
    const gaps: number[] = new Array<number>(n);
    boxes[0] = noBox;
    clear[0] = false;
    gaps[0] = 0;
    const retest: number[] = [];
    let kept = 0;
    for (let r = 1; r < n; r++) {
      const k = was.get(polygon[r]);
      if (k !== undefined && used[k]) return undefined;
      if (k === undefined) {
        if (retest.length === FEW_HOLES) return undefined;
        retest.push(r);
        boxes[r] = this.boxOf(polygon[r]);
        clear[r] = this.keepsClear(polygon[r]);
        gaps[r] = this.clearanceOf(polygon[r]);
        continue;
      }
      used[k] = 1;
      kept++;
      boxes[r] = last.boxes[k];
      clear[r] = last.clear[k];
      gaps[r] = last.gaps[k];
    }
    const removed = last.rings.length - 1 - kept;
    if (retest.length + removed > FEW_HOLES) return undefined;
    let grow = removed === 0 ? last.grow : 0;
    if (removed === 0) for (const r of retest) grow = Math.max(grow, gaps[r]);
    else for (let r = 1; r < n; r++) grow = Math.max(grow, gaps[r]);
    if (removed > 0) {
      // What kept a hole from being clear may be gone: it is tested again, from itself.
      const added = retest.length;
      for (let r = 1; r < n; r++) {
        if (clear[r] || retest.indexOf(r) >= 0) continue;
        if (retest.length === FEW_HOLES + added) return undefined;
        retest.push(r);
        clear[r] = this.keepsClear(polygon[r]);
      }
    }
    for (const p of retest) {
      const bp = boxes[p];
      for (let q = 1; q < n; q++) {
        if (q === p || (!clear[p] && !clear[q])) continue;
        const bq = boxes[q];
        if (!grownBoxesMeet(bq, bp, grow)) continue;
        if (!this.pairClear(polygon[p], bp, polygon[q], bq, this.edgeIndex, polygon[0])) {
          clear[p] = false;
          clear[q] = false;
        }
      }
    }
    return { rings: polygon.slice(), clear, boxes, gaps, grow };
  }

  private boxOf(ring: Ring): Float64Array {
    let b = ringBoxes.get(ring);
    if (!b) ringBoxes.set(ring, (b = ringBox(ring)));
    return b;
  }

  /** True when the ring keeps clear of itself. */
  private keepsClear(ring: Ring): boolean {
    let c = clearRings.get(ring);
    if (c === undefined) {
      c = ringKeepsClear(ring, this.clearanceOf(ring), this.edgeIndex(ring));
      clearRings.set(ring, c);
    }
    return c;
  }

  /** The index of a long ring's edges, grown by its clearance. */
  private readonly edgeIndex = (ring: Ring): RingEdges | undefined => {
    if (ring.length <= INDEXED_RING) return undefined;
    let e = ringEdgeIndexes.get(ring);
    if (!e) {
      e = new RingEdges(ring, this.clearanceOf(ring));
      ringEdgeIndexes.set(ring, e);
    }
    return e;
  };

  /**
   * True when no edge of the outline comes within twice the gap of the other ring's box: no vertex
   * of either ring then lies within the gap of an edge of the other, with a whole gap to spare for
   * rounding. Every new outline (an edit) meets every hole this way, in cells instead of edge by edge.
   */
  private farFromOutline(outline: Ring, outlineBox: Float64Array, box: Float64Array, gap: number): boolean {
    if (this.clearanceOf(outline) < gap || outline.length < 3) return false;
    for (let i = 0; i < 4; i++) if (!Number.isFinite(outlineBox[i]) || !Number.isFinite(box[i])) return false;
    return this.farFromEdges(outline, box, gap);
  }

  /** The last step of `farFromOutline`: no edge of the outline comes within twice the gap of the box. */
  private farFromEdges(outline: Ring, box: Float64Array, gap: number): boolean {
    let edges = ringEdgeIndexes.get(outline);
    if (!edges) ringEdgeIndexes.set(outline, (edges = new RingEdges(outline, this.clearanceOf(outline))));
    farBox[0] = box[0] - gap;
    farBox[1] = box[1] - gap;
    farBox[2] = box[2] + gap;
    farBox[3] = box[3] + gap;
    return !edges.meets(farBox);
  }

  /** The clearance a ring needs from itself (a pair needs the larger of its two). */
  private clearanceOf(ring: Ring): number {
    let c = ringClearances.get(ring);
    if (c === undefined) ringClearances.set(ring, (c = clearance(ring, ring)));
    return c;
  }

  private pairClear(
    a: Ring,
    boxA: Float64Array,
    b: Ring,
    boxB: Float64Array,
    index: (r: Ring) => RingEdges | undefined,
    outline: Ring,
  ): boolean {
    const known = ringPairs.get(a)?.get(b);
    if (known !== undefined) return known;
    const gap = Math.max(this.clearanceOf(a), this.clearanceOf(b));
    if (a === outline || b === outline) {
      const other = a === outline ? boxB : boxA;
      if (this.farFromOutline(outline, a === outline ? boxA : boxB, other, gap)) return true;
    }
    // The edge indexes are grown by each ring's own clearance; a wider gap tests every edge.
    const indexFor = (r: Ring) => (this.clearanceOf(r) >= gap ? index(r) : undefined);
    const clear = ringsClear(a, boxA, b, boxB, gap, indexFor);
    let m = ringPairs.get(a);
    if (!m) ringPairs.set(a, (m = new Map()));
    m.set(b, clear);
    return clear;
  }
}

/** True when the chunk is the ring's own edges (the edit made it from this ring). */
function chunkOfRing(chunk: readonly FeatureEdge[], ring: Ring): boolean {
  if (chunk.length !== ring.length) return false;
  for (let i = 0; i < chunk.length; i++) {
    const e = chunk[i];
    const p = ring[i];
    const q = ring[(i + 1) % ring.length];
    if (e.a[0] !== p[0] || e.a[1] !== p[1] || e.b[0] !== q[0] || e.b[1] !== q[1]) return false;
  }
  return true;
}

/** Boxes of the entries appended since `from` (up to `to`), and the box holding them all. */
function freshBoxes(
  edges: readonly FeatureEdge[],
  from: number,
  to = edges.length,
): { boxes: Float64Array; all: Float64Array } {
  const n = to - from;
  const boxes = new Float64Array(4 * n);
  const all = new Float64Array(4);
  for (let i = 0; i < n; i++) featureBox(edges[from + i], boxes, 4 * i);
  boxOfBoxes(boxes, 0, 4 * n, all, 0);
  return { boxes, all };
}

/**
 * Writes at `at` of `out` the box holding the boxes at `lo`..`hi` of `boxes` (numbers, four per
 * box): everything once one is not finite, nothing (Infinity, -Infinity) for none.
 */
function boxOfBoxes(boxes: Float64Array, lo: number, hi: number, out: Float64Array, at: number): void {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (let i = lo; i < hi; i += 4) {
    if (!Number.isFinite(boxes[i] + boxes[i + 1] + boxes[i + 2] + boxes[i + 3])) {
      x0 = y0 = -Infinity;
      x1 = y1 = Infinity;
      continue;
    }
    x0 = Math.min(x0, boxes[i]);
    y0 = Math.min(y0, boxes[i + 1]);
    x1 = Math.max(x1, boxes[i + 2]);
    y1 = Math.max(y1, boxes[i + 3]);
  }
  out[at] = x0;
  out[at + 1] = y0;
  out[at + 2] = x1;
  out[at + 3] = y1;
}

/**
 * True when a feature edge appended since may split an edge of the ring or lie under one of its
 * pieces: its box meets the edge's box grown by the split tolerance.
 */
function reaches(rec: RingShape, fresh: { boxes: Float64Array; all: Float64Array }): boolean {
  return reachesIn(rec, fresh.boxes, 0, fresh.boxes.length, fresh.all, 0);
}

/**
 * `reaches` for the entry boxes at `lo`..`hi` (numbers, four per entry) of `b`, the box holding
 * them all at `at` of `allBoxes`.
 */
function reachesIn(
  rec: RingShape,
  b: Float64Array,
  lo: number,
  hi: number,
  allBoxes: Float64Array,
  at: number,
): boolean {
  if (hi <= lo) return false;
  const ax0 = allBoxes[at];
  const ay0 = allBoxes[at + 1];
  const ax1 = allBoxes[at + 2];
  const ay1 = allBoxes[at + 3];
  const box = rec.box;
  // The box holds the widest pad an edge of the ring takes.
  if (box[0] > ax1 || box[2] < ax0 || box[1] > ay1 || box[3] < ay0) return false;
  // Only the entries whose boxes meet the ring's may meet an edge's (a batch lays down many, each
  // near few rings); a box that is not finite meets everything.
  const hits = reachedBoxes;
  hits.length = 0;
  for (let i = lo; i < hi; i += 4)
    if (!(box[0] > b[i + 2] || box[2] < b[i] || box[1] > b[i + 3] || box[3] < b[i + 1])) hits.push(i);
  if (hits.length === 0) return false;
  const ring = rec.ring;
  const n = ring.length;
  for (let k = 0; k < n; k++) {
    const m = ring[k];
    const y = ring[(k + 1) % n];
    const pad = splitPad(m[0], m[1], Math.hypot(y[0] - m[0], y[1] - m[1]));
    const x0 = Math.min(m[0], y[0]) - pad;
    const y0 = Math.min(m[1], y[1]) - pad;
    const x1 = Math.max(m[0], y[0]) + pad;
    const y1 = Math.max(m[1], y[1]) + pad;
    // Coordinates that are not finite compare false everywhere: such an edge is reached.
    if (!Number.isFinite(x0 + y0 + x1 + y1)) return true;
    if (!(x0 <= ax1 && x1 >= ax0 && y0 <= ay1 && y1 >= ay0)) continue;
    for (const i of hits) if (!(x0 > b[i + 2] || x1 < b[i] || y0 > b[i + 3] || y1 < b[i + 1])) return true;
  }
  return false;
}

/** A ring and its box (`ringBox`), as `reaches` reads a record. */
interface RingShape {
  ring: Ring;
  box: Float64Array;
}

/**
 * Per step of a run, the place of the one new ring its entries reach, in step order; undefined when
 * some step's entries reach a ring that was there before the run, or not exactly one new ring, or a
 * new ring is reached by several steps. `fresh`: the places of the new rings; `boxes`: the boxes
 * of the list's entries, the run's from `from`.
 */
function ownRings(
  records: readonly RingShape[],
  fresh: readonly number[],
  boxes: Float64Array,
  from: number,
  ends: readonly number[],
): number[] | undefined {
  const m = ends.length;
  // Per step, the box holding its entries' boxes (everything when one is not finite), four numbers
  // in one list; and the box of them all.
  const steps = new Float64Array(4 * m);
  let allX0 = Infinity;
  let allY0 = Infinity;
  let allX1 = -Infinity;
  let allY1 = -Infinity;
  for (let j = 0; j < m; j++) {
    boxOfBoxes(boxes, 4 * (j === 0 ? from : ends[j - 1]), 4 * ends[j], steps, 4 * j);
    const x0 = steps[4 * j];
    const y0 = steps[4 * j + 1];
    const x1 = steps[4 * j + 2];
    const y1 = steps[4 * j + 3];
    // A box that is not finite meets everything: the pairs below would not show it.
    if (!Number.isFinite(x0 + y0 + x1 + y1)) return undefined;
    allX0 = Math.min(allX0, x0);
    allY0 = Math.min(allY0, y0);
    allX1 = Math.max(allX1, x1);
    allY1 = Math.max(allY1, y1);
  }
  const isNew = new Uint8Array(records.length);
  for (const r of fresh) isNew[r] = 1;
  const reached = new Uint8Array(records.length);
  const owner = new Array<number>(m).fill(-1);
  // Every ring whose box meets the box of all steps, against every step: a run has few steps (a
  // replay runs at most 64 together), and sorting boxes for a sweep cost more than the pairs.
  for (let r = 0; r < records.length; r++) {
    const box = records[r].box;
    const x0 = box[0];
    const y0 = box[1];
    const x1 = box[2];
    const y1 = box[3];
    if (!Number.isFinite(x0 + y0 + x1 + y1)) return undefined;
    if (x0 > allX1 || x1 < allX0 || y0 > allY1 || y1 < allY0) continue;
    for (let j = 0; j < m; j++) {
      const at = 4 * j;
      if (steps[at] > x1 || steps[at + 2] < x0 || steps[at + 1] > y1 || steps[at + 3] < y0) continue;
      const lo = 4 * (j === 0 ? from : ends[j - 1]);
      if (!reachesIn(records[r], boxes, lo, 4 * ends[j], steps, at)) continue;
      if (!isNew[r] || owner[j] !== -1 || reached[r]) return undefined;
      owner[j] = r;
      reached[r] = 1;
    }
  }
  for (let j = 0; j < m; j++) if (owner[j] < 0) return undefined;
  return owner;
}

/**
 * The new rings (places in `fresh`) whose box meets the box of an entry before `count`. An entry box
 * that is not finite meets every ring.
 */
function nearEarlier(
  shapes: readonly RingShape[],
  fresh: readonly number[],
  boxes: Float64Array,
  count: number,
): Set<number> {
  const near = new Set<number>();
  if (count === 0 || fresh.length === 0) return near;
  // The new rings' boxes in one list, and the box holding them all.
  const f = fresh.length;
  const rings = new Float64Array(4 * f);
  let allX0 = Infinity;
  let allY0 = Infinity;
  let allX1 = -Infinity;
  let allY1 = -Infinity;
  for (let k = 0; k < f; k++) {
    const b = shapes[fresh[k]].box;
    rings[4 * k] = b[0];
    rings[4 * k + 1] = b[1];
    rings[4 * k + 2] = b[2];
    rings[4 * k + 3] = b[3];
    allX0 = Math.min(allX0, b[0]);
    allY0 = Math.min(allY0, b[1]);
    allX1 = Math.max(allX1, b[2]);
    allY1 = Math.max(allY1, b[3]);
  }
  // Each entry whose box meets the rings' box, against every new ring not found near yet (a run
  // has few): sorting boxes for a sweep cost more than the pairs.
  const found = new Uint8Array(f);
  for (let i = 0; i < count; i++) {
    const x0 = boxes[4 * i];
    const y0 = boxes[4 * i + 1];
    const x1 = boxes[4 * i + 2];
    const y1 = boxes[4 * i + 3];
    if (!Number.isFinite(x0 + y0 + x1 + y1)) return new Set(fresh);
    if (x0 > allX1 || x1 < allX0 || y0 > allY1 || y1 < allY0) continue;
    for (let k = 0; k < f; k++) {
      if (found[k]) continue;
      const at = 4 * k;
      if (rings[at] > x1 || rings[at + 2] < x0 || rings[at + 1] > y1 || rings[at + 3] < y0) continue;
      found[k] = 1;
    }
  }
  for (let k = 0; k < f; k++) if (found[k]) near.add(fresh[k]);
  return near;
}

/**
 * True when an end point of the entries `from`..`to` lies strictly inside the edge m-y as
 * `FeatureIndex.inside` takes one (it splits the edge there).
 */
function endInside(m: Point, y: Point, edges: readonly FeatureEdge[], from: number, to: number): boolean {
  const mx = m[0];
  const my = m[1];
  const dx = y[0] - mx;
  const dy = y[1] - my;
  const len2 = dx * dx + dy * dy;
  if (!(len2 >= 1e-16)) return false;
  const len = Math.sqrt(len2);
  for (let i = from; i < to; i++) {
    const e = edges[i];
    for (let end = 0; end < 2; end++) {
      const p = end === 0 ? e.a : e.b;
      const z = insideAt(p[0] - mx, p[1] - my, dx, dy, len2, len);
      if (z === z) return true;
    }
  }
  return false;
}

/** The `free` list of a record with none (shared, never added to). */
const noFree = Object.freeze([]) as unknown as number[];

/** The fresh entries `reaches` tests a ring's edges against, reused from ring to ring. */
const reachedBoxes: number[] = [];

/** A naming made plainly: its records come from the topology, and the next naming starts afresh. */
function plainNaming(sheet: Sheet, topology: Topology, edges: readonly FeatureEdge[], base: BaseVertices): Naming {
  const rings: RingNames[] = [];
  let e = 0;
  let v = 0;
  sheet.polygon.forEach((ring, r) => {
    const start = e;
    while (e < topology.edges.length && topology.edges[e].ring === r) e++;
    const vs = v;
    while (v < topology.vertices.length && topology.vertices[v].ring === r) v++;
    rings.push({
      given: ring,
      ring,
      at: r,
      edges: topology.edges.slice(start, e),
      vertices: topology.vertices.slice(vs, v),
      free: [],
      box: ringBox(ring),
    });
  });
  return new Naming(Rope.of(rings), edges, edges.length, undefined, false, sheet.id, base);
}
