// Stable edge and vertex identifiers of a sheet (its "topology"), edge labels, and the lookups from identifiers back to geometry.
import { cachedSheetFaces, sheetFaces } from "../model/faces";
import { flattenBezierPath } from "../model/path";
import { shortcutsOn, withoutShortcuts } from "../model/shortcuts";
import type { PathNode, Point, Polygon, Ring, Sheet } from "../model/types";
import type { EdgeRef } from "../model/refs";
import { ensureHistory } from "./cad";
import { BoxGrid, CellTable, EdgeSplitter, freshEnough, splitPad } from "../model/grids";
import type {
  CadRecord,
  EdgeSegment,
  FeatureEdge,
  ReplayContext,
  Topology,
  TopologyEdge,
  TopologyVertex,
} from "./types";

/** Lookup failures, shown to the user as they are or inside a replay step's message. */
export const CREASE_REF_GONE = "折痕引用失效";
export const EDGE_REF_GONE = "边引用失效，请重新选择";
export const EDGE_SPLIT = "目标边已分裂，请重新选边";
export const CURVED_LENGTH = "曲线弧长暂不支持驱动；可定义圆孔直径";
export const FACE_GONE = "目标面已变化，请重新选择面";

/** The message of `edgeById` for an identifier that names no edge and no crease. */
export function edgeGoneMessage(id: string): string {
  return `边引用失效：${String(id).slice(0, 8)}，请重新选边或解除尺寸`;
}

const hasOwn = (o: object, k: string): boolean => Object.prototype.hasOwnProperty.call(o, k);

function outlineNodes(sheet: { outlinePath?: PathNode[] }): PathNode[] | undefined {
  const p = sheet.outlinePath;
  return Array.isArray(p) && p.length > 0 ? p : undefined;
}

const copyPoint = (p: Point): Point => [p[0], p[1]];

// ---------------------------------------------------------------------------
// Feature-edge builders.

/**
 * One edge per outline node (ring 0 of a sheet with an outline path) or per vertex (every other ring).
 * Identifiers come from table[ring][index]; without one, "<featureId>:e<n>" on an outline and
 * "<featureId>:r<ring>:e<n>" elsewhere (an absent featureId prints as "undefined": these texts are
 * stored inside vertex identifiers).
 */
export function ringEdges(
  sheet: Pick<Sheet, "polygon" | "outlinePath">,
  table?: readonly (readonly string[] | undefined)[],
  featureId?: string,
): FeatureEdge[] {
  const out: FeatureEdge[] = [];
  const nodes = outlineNodes(sheet);
  sheet.polygon.forEach((ring, r) => {
    if (r === 0 && nodes) {
      const n = nodes.length;
      for (let i = 0; i < n; i++) {
        const next = nodes[(i + 1) % n];
        const id = table?.[0]?.[i] ?? `${featureId}:e${i}`;
        const e: FeatureEdge = {
          id,
          ring: 0,
          index: i,
          a: copyPoint(nodes[i].point),
          b: copyPoint(next.point),
          curved: !!nodes[i].out || !!next.in,
        };
        if (featureId !== undefined) e.featureId = featureId;
        out.push(e);
      }
      return;
    }
    const n = ring.length;
    // Points are never changed in place: an edge's end and the next edge's start are one copy.
    const first = n > 0 ? copyPoint(ring[0]) : undefined;
    let a = first!;
    for (let i = 0; i < n; i++) {
      const id = table?.[r]?.[i] ?? `${featureId}:r${r}:e${i}`;
      const b = i + 1 < n ? copyPoint(ring[i + 1]) : first!;
      const e: FeatureEdge = { id, ring: r, index: i, a, b };
      if (featureId !== undefined) e.featureId = featureId;
      out.push(e);
      a = b;
    }
  });
  return out;
}

/**
 * The edges a feature lays down with a shape record. With an outline path every node segment is
 * flattened on its own (0.04 mm) and every piece is named "<featureId>:e<n>"; otherwise `ringEdges`.
 */
export function outlineFeatureEdges(shape: Pick<Sheet, "polygon" | "outlinePath">, featureId?: string): FeatureEdge[] {
  const nodes = outlineNodes(shape);
  if (!nodes) return ringEdges(shape, undefined, featureId);
  const out: FeatureEdge[] = [];
  const n = nodes.length;
  for (let i = 0; i < n; i++) {
    const next = nodes[(i + 1) % n];
    const curved = !!nodes[i].out || !!next.in;
    const pts = flattenBezierPath([nodes[i], next], 0.04, false);
    for (let k = 0; k + 1 < pts.length; k++) {
      const e: FeatureEdge = {
        id: `${featureId}:e${i}`,
        ring: 0,
        index: i,
        a: copyPoint(pts[k]),
        b: copyPoint(pts[k + 1]),
        curved,
      };
      if (featureId !== undefined) e.featureId = featureId;
      out.push(e);
    }
  }
  return out;
}

/**
 * The feature edges of the base: the base edge identifiers laid on the sheet's rings by position.
 * On a sheet with an outline path, ring 0 is the flattened outline named per node; its hole rings
 * (only files make such sheets) take their base identifiers by position like any other ring.
 */
export function baseFeatureEdges(sheet: Pick<Sheet, "polygon" | "outlinePath">, history: CadRecord): FeatureEdge[] {
  const table = history.baseEdgeIds;
  if (!outlineNodes(sheet)) return ringEdges(sheet, table);
  const out = outlineFeatureEdges(sheet, "base");
  for (const e of out) {
    e.id = table[0]?.[e.index] ?? e.id;
    delete e.featureId;
  }
  const holes = ringEdges({ polygon: sheet.polygon }, table).filter((e) => e.ring > 0);
  for (const e of holes) out.push(e);
  return out;
}

/** True when p and q both lie on the edge (perpendicular distance below 1e-5, parameters strictly within -1e-6..1+1e-6). */
export function segmentOnEdge(p: Point, q: Point, edge: { a: Point; b: Point }): boolean {
  const ax = edge.a[0];
  const ay = edge.a[1];
  const dx = edge.b[0] - ax;
  const dy = edge.b[1] - ay;
  const len2 = dx * dx + dy * dy;
  const len = Math.sqrt(len2);
  if (!(len >= 1e-8)) return false;
  return onLine(p, ax, ay, dx, dy, len, len2) && onLine(q, ax, ay, dx, dy, len, len2);
}

function onLine(s: Point, ax: number, ay: number, dx: number, dy: number, len: number, len2: number): boolean {
  const rx = s[0] - ax;
  const ry = s[1] - ay;
  if (!(Math.abs(dx * ry - dy * rx) / len < 1e-5)) return false;
  const t = (dx * rx + dy * ry) / len2;
  return t > -1e-6 && t < 1 + 1e-6;
}

/** The sum of the edges' lengths, in list order, continuing from the sum of those before `from`. */
function lengthSum(edges: readonly FeatureEdge[], from = 0, sum = 0): number {
  for (let i = from; i < edges.length; i++) {
    const e = edges[i];
    sum += Math.hypot(e.b[0] - e.a[0], e.b[1] - e.a[1]);
  }
  return sum;
}

// ---------------------------------------------------------------------------
// computeTopology.

/**
 * Inserts, in place, a vertex at every feature-edge end point that lies inside a ring edge. With a
 * reuse record, ring edges the new feature edges cannot reach take its earlier result instead.
 * Returns, per named edge (ring by ring, in index order), the index of its feature edge when the
 * earlier result knows it, else -2; and per ring the number of points inserted after each vertex.
 */
function splitRings(
  sheet: Sheet,
  edges: readonly FeatureEdge[],
  typical: number,
  reuse: Reuse | undefined,
): { known: number[]; counts: Int32Array[]; whole: (RingRecord | undefined)[]; splitter: EdgeSplitter | undefined } {
  let splitter: EdgeSplitter | undefined;
  const known: number[] = [];
  const counts: Int32Array[] = [];
  const whole: (RingRecord | undefined)[] = [];
  let changed = false;
  const polygon = sheet.polygon.map((ring) => {
    const n = ring.length;
    const count = new Int32Array(n);
    counts.push(count);
    const memo = reuse?.ring(ring);
    let all = memo !== undefined;
    let out: Point[] | undefined;
    let from = 0;
    for (let k = 0; k < n; k++) {
      const m = ring[k];
      const y = ring[(k + 1) % n];
      out?.push(m);
      let pts: Point[] | undefined;
      if (memo && !reuse!.reaches(m, y)) {
        const c = memo.counts[k];
        if (c > 0) {
          pts = [];
          for (let j = 0; j < c; j++) pts.push([memo.inserts[2 * (from + j)], memo.inserts[2 * (from + j) + 1]]);
        }
        for (let j = 0; j <= c; j++) known.push(memo.hits[from + k + j]);
      } else {
        all = false;
        if (edges.length > 0) {
          splitter = freshEnough(splitter ?? reuse?.splitter, edges) ?? new EdgeSplitter(edges, typical);
          pts = splitter.inside(m, y, edges);
        }
        for (let j = 0; j <= (pts?.length ?? 0); j++) known.push(-2);
      }
      if (memo) from += memo.counts[k];
      if (!pts) continue;
      count[k] = pts.length;
      if (!out) out = ring.slice(0, k + 1);
      for (const p of pts) out.push(p);
    }
    whole.push(all ? memo : undefined);
    if (out) changed = true;
    return out ?? ring;
  });
  // An unchanged polygon stays the same object, which caches keyed by identity rely on.
  if (changed) sheet.polygon = polygon;
  return { known, counts, whole, splitter };
}

// ---------------------------------------------------------------------------
// Reuse between consecutive namings. A replay step that only appends feature edges (a hole) leaves
// every ring edge those new edges cannot reach with the same splits and the same first feature edge,
// so those are taken from the naming before; only the edges within reach of the new ones are
// tested again. The record is kept per feature-edge list and used only while that list still begins
// with exactly the edges it was made with.

interface RingRecord {
  /** The ring's coordinates before splitting. */
  values: Float64Array;
  /** Points inserted after each vertex. */
  counts: Int32Array;
  /** The inserted points' coordinates, in ring order. */
  inserts: Float64Array;
  /** Per named edge of the split ring: index of its feature edge, or -1. */
  hits: Int32Array;
  /** The ring's place in the polygon, its named edges and vertices. */
  ring: number;
  named: TopologyEdge[];
  vertices: TopologyVertex[];
}

interface NamingRecord {
  edges: FeatureEdge[];
  ids: string[];
  values: Float64Array;
  curved: (boolean | undefined)[];
  featureIds: (string | undefined)[];
  /** The sum of the edges' lengths. */
  lengths: number;
  rings: Map<number, RingRecord[]>;
  /** What else the names of a ring read: the sheet's id and the history's base. */
  sheetId: string;
  history: CadRecord | undefined;
  base: unknown;
  baseVertexIds: unknown;
  /** The history's labels object once the naming had labelled its edges. */
  labels: unknown;
  /** Indexes over the list as it was when they were made, for the namings after. */
  splitter: EdgeSplitter | undefined;
  grid: BoxGrid | undefined;
}

const namings = new WeakMap<readonly FeatureEdge[], NamingRecord>();
// Lists named with once. Only a list named with again (a replay's list that hole steps extend) is
// worth a record; most lists are named with once (an edit step makes a new one).
const namedOnce = new WeakSet<readonly FeatureEdge[]>();

/** Runs `run` with every naming made from scratch (the plain computation the reuse must equal). */
export const withPlainNaming = withoutShortcuts;

const keyScratch = new Float64Array(2);
const keyWords = new Uint32Array(keyScratch.buffer);

/** A hash of the ring's length and first point. */
function ringKey(ring: Ring): number {
  const p = ring[0];
  keyScratch[0] = Number(p?.[0]);
  keyScratch[1] = Number(p?.[1]);
  let h = Math.imul(2166136261 ^ ring.length, 16777619);
  for (let i = 0; i < 4; i++) h = Math.imul(h ^ keyWords[i], 16777619);
  return h >>> 0;
}

function sameRing(ring: Ring, values: Float64Array): boolean {
  if (values.length !== 2 * ring.length) return false;
  for (let i = 0; i < ring.length; i++) {
    const p = ring[i];
    if (p.length !== 2 || p[0] !== values[2 * i] || p[1] !== values[2 * i + 1]) return false;
  }
  return true;
}

/** Grid box of a feature edge: a point accepted by segmentOnEdge lies within it. */
function featureBox(e: FeatureEdge, out: Float64Array, at: number): void {
  const len = Math.hypot(e.b[0] - e.a[0], e.b[1] - e.a[1]);
  const pad = 1e-5 + 2e-6 * len + 1e-9 * (Math.abs(e.a[0]) + Math.abs(e.a[1]));
  out[at] = Math.min(e.a[0], e.b[0]) - pad;
  out[at + 1] = Math.min(e.a[1], e.b[1]) - pad;
  out[at + 2] = Math.max(e.a[0], e.b[0]) + pad;
  out[at + 3] = Math.max(e.a[1], e.b[1]) + pad;
}

class Reuse {
  private readonly boxes: Float64Array;
  private readonly all = [Infinity, Infinity, -Infinity, -Infinity];

  constructor(
    private readonly record: NamingRecord,
    edges: readonly FeatureEdge[],
  ) {
    const count = edges.length - record.edges.length;
    this.boxes = new Float64Array(4 * count);
    for (let i = 0; i < count; i++) {
      featureBox(edges[record.edges.length + i], this.boxes, 4 * i);
      for (let k = 0; k < 4; k++) {
        const v = this.boxes[4 * i + k];
        // A box that is not finite reaches everything.
        if (!Number.isFinite(v)) this.all[k] = k < 2 ? -Infinity : Infinity;
        else if (k < 2 ? v < this.all[k] : v > this.all[k]) this.all[k] = v;
      }
    }
  }

  get splitter(): EdgeSplitter | undefined {
    return this.record.splitter;
  }

  get grid(): BoxGrid | undefined {
    return this.record.grid;
  }

  /** The sum of the feature edges' lengths, as `lengthSum` gives it. */
  lengthSum(edges: readonly FeatureEdge[]): number {
    return lengthSum(edges, this.record.edges.length, this.record.lengths);
  }

  /** True when the naming before labelled its edges in this labels object. */
  labelled(labels: Record<string, string>): boolean {
    return this.record.labels === labels;
  }

  /** The record the reuse reads. */
  get prior(): NamingRecord {
    return this.record;
  }

  /** True when the names of a ring whose every edge is reused, at the same place, are the same objects' again. */
  sameNames(sheet: Sheet, history: CadRecord | undefined): boolean {
    const r = this.record;
    return (
      r.sheetId === sheet.id &&
      r.history === history &&
      r.base === history?.base &&
      r.baseVertexIds === history?.baseVertexIds
    );
  }

  /** The record of a ring with exactly these points, if the naming before held one. */
  ring(ring: Ring): RingRecord | undefined {
    for (const r of this.record.rings.get(ringKey(ring)) ?? []) if (sameRing(ring, r.values)) return r;
    return undefined;
  }

  /** True when a new feature edge may split the ring edge m-y or lie under a piece of it. */
  reaches(m: Point, y: Point): boolean {
    if (this.boxes.length === 0) return false;
    const pad = splitPad(m[0], m[1], Math.hypot(y[0] - m[0], y[1] - m[1]));
    const x0 = Math.min(m[0], y[0]) - pad;
    const y0 = Math.min(m[1], y[1]) - pad;
    const x1 = Math.max(m[0], y[0]) + pad;
    const y1 = Math.max(m[1], y[1]) + pad;
    if (!(x0 <= this.all[2] && x1 >= this.all[0] && y0 <= this.all[3] && y1 >= this.all[1])) {
      // Not finite coordinates compare false everywhere: treat them as reached.
      return !(Number.isFinite(x0) && Number.isFinite(y0) && Number.isFinite(x1) && Number.isFinite(y1));
    }
    const b = this.boxes;
    for (let i = 0; i < b.length; i += 4) {
      if (!(x0 > b[i + 2] || x1 < b[i] || y0 > b[i + 3] || y1 < b[i + 1])) return true;
    }
    return false;
  }
}

/** The reuse of the naming made before with this list, when the list still begins with the same edges. */
function reuseFor(edges: readonly FeatureEdge[]): Reuse | undefined {
  if (!shortcutsOn()) return undefined;
  const record = namings.get(edges);
  if (!record || edges.length < record.edges.length) return undefined;
  const v = record.values;
  for (let i = 0; i < record.edges.length; i++) {
    const e = edges[i];
    if (
      e !== record.edges[i] ||
      e.id !== record.ids[i] ||
      e.curved !== record.curved[i] ||
      e.featureId !== record.featureIds[i] ||
      e.a[0] !== v[4 * i] ||
      e.a[1] !== v[4 * i + 1] ||
      e.b[0] !== v[4 * i + 2] ||
      e.b[1] !== v[4 * i + 3]
    )
      return undefined;
  }
  return new Reuse(record, edges);
}

/** Keeps what the next naming with this list may reuse: the rings before splitting, their splits and matches. */
function rememberNaming(
  sheet: Sheet,
  history: CadRecord | undefined,
  edges: readonly FeatureEdge[],
  before: Polygon,
  counts: Int32Array[],
  hits: Int32Array,
  topology: Topology,
  whole: (RingRecord | undefined)[],
  same: boolean,
  indexes: Pick<NamingRecord, "splitter" | "grid">,
  prior: NamingRecord | undefined,
  lengths: number,
): void {
  const after = sheet.polygon;
  if (!shortcutsOn()) return;
  if (!namedOnce.has(edges)) {
    namedOnce.add(edges);
    return;
  }
  // The record of the naming before, whose edges begin the list unchanged, grows by the edges
  // appended since (it is replaced by the new record and never read again).
  const from = prior ? prior.edges.length : 0;
  let values = prior ? prior.values : new Float64Array(4 * edges.length);
  if (values.length < 4 * edges.length) {
    values = new Float64Array(Math.max(4 * edges.length, 2 * values.length));
    values.set(prior!.values.subarray(0, 4 * from));
  }
  const kept: Pick<NamingRecord, "edges" | "ids" | "curved" | "featureIds"> = prior ?? {
    edges: [],
    ids: [],
    curved: [],
    featureIds: [],
  };
  for (let i = from; i < edges.length; i++) {
    const e = edges[i];
    values[4 * i] = e.a[0];
    values[4 * i + 1] = e.a[1];
    values[4 * i + 2] = e.b[0];
    values[4 * i + 3] = e.b[1];
    kept.edges.push(e);
    kept.ids.push(e.id);
    kept.curved.push(e.curved);
    kept.featureIds.push(e.featureId);
  }
  const rings = new Map<number, RingRecord[]>();
  let at = 0;
  before.forEach((ring, r) => {
    const split = after[r];
    const old = whole[r];
    const record = old
      ? renamed(old, r, same, topology, at)
      : ringRecord(ring, split, counts[r], hits, topology, r, at);
    at += split.length;
    const key = ringKey(ring);
    const list = rings.get(key);
    if (list) list.push(record);
    else rings.set(key, [record]);
  });
  namings.set(edges, {
    edges: kept.edges,
    ids: kept.ids,
    values,
    curved: kept.curved,
    featureIds: kept.featureIds,
    lengths,
    rings,
    sheetId: sheet.id,
    history,
    base: history?.base,
    baseVertexIds: history?.baseVertexIds,
    labels: history?.labels,
    ...indexes,
  });
}

/** The record of a ring whose every edge was taken from `old`: the same, or at its new place with its new names. */
function renamed(old: RingRecord, r: number, same: boolean, topology: Topology, at: number): RingRecord {
  if (same && old.ring === r) return old;
  const n = old.hits.length;
  return { ...old, ring: r, named: topology.edges.slice(at, at + n), vertices: topology.vertices.slice(at, at + n) };
}

function ringRecord(
  ring: Ring,
  split: Ring,
  counts: Int32Array,
  hits: Int32Array,
  topology: Topology,
  r: number,
  at: number,
): RingRecord {
  const flat = new Float64Array(2 * ring.length);
  ring.forEach((p, i) => {
    flat[2 * i] = p[0];
    flat[2 * i + 1] = p[1];
  });
  const inserts = new Float64Array(2 * (split.length - ring.length));
  let k = 0;
  let s = 0;
  for (let i = 0; i < ring.length; i++) {
    s++;
    for (let j = 0; j < counts[i]; j++, s++, k++) {
      inserts[2 * k] = split[s][0];
      inserts[2 * k + 1] = split[s][1];
    }
  }
  return {
    values: flat,
    counts,
    inserts,
    hits: hits.slice(at, at + split.length),
    ring: r,
    named: topology.edges.slice(at, at + split.length),
    vertices: topology.vertices.slice(at, at + split.length),
  };
}

/** Index of the first feature edge (list order) on which the segment p-q lies, or -1. */
function firstEdgeUnder(p: Point, q: Point, edges: readonly FeatureEdge[], grid: BoxGrid): number {
  let best = -1;
  // Both lists ascend, so each scan can stop at its first match.
  const key = grid.cellKey(p);
  const cells = grid.lists;
  if (key !== -1 && cells) {
    const items = cells.open(key);
    for (let k = cells.from; k < cells.to; k++) {
      if (segmentOnEdge(p, q, edges[items[k]])) {
        best = items[k];
        break;
      }
    }
  }
  for (const i of grid.oversized) {
    if (best !== -1 && i >= best) break;
    if (segmentOnEdge(p, q, edges[i])) {
      best = i;
      break;
    }
  }
  if (best !== -1) return best;
  // Edges appended after the grid was made come after all it holds.
  for (let i = grid.count; i < edges.length; i++) {
    grid.scans++;
    if (segmentOnEdge(p, q, edges[i])) return i;
  }
  return -1;
}

function edgeGrid(edges: readonly FeatureEdge[], typical: number): BoxGrid {
  const boxes = new Float64Array(4 * edges.length);
  edges.forEach((e, i) => featureBox(e, boxes, 4 * i));
  return new BoxGrid(boxes, typical);
}

/** Base vertices in base ring order (ring 0 from the outline nodes when the base has a path) with their identifiers. */
function baseVertexLookup(history: CadRecord | undefined): (p: Point) => string | undefined {
  if (!history || !history.base || !Array.isArray(history.base.polygon)) return () => undefined;
  const base = history.base;
  const nodes = outlineNodes(base);
  const nodePoints = nodes?.map((n) => n.point);
  // Visits the base vertices that can be matched, in base order, until `visit` says stop.
  const each = (visit: (x: number, y: number, id: string, order: number) => boolean): void => {
    let order = 0;
    for (let r = 0; r < base.polygon.length; r++) {
      const ring = base.polygon[r];
      const pts: Point[] = r === 0 && nodePoints ? nodePoints : ring;
      const table = history.baseVertexIds?.[r];
      for (let i = 0; i < pts.length; i++) {
        const pt = pts[i];
        const id = table?.[i];
        const o = order++;
        if (typeof id !== "string" || !Array.isArray(pt) || !Number.isFinite(pt[0]) || !Number.isFinite(pt[1]))
          continue;
        if (visit(pt[0], pt[1], id, o)) return;
      }
    }
  };
  // A few lookups (a hole step names only its new ring) scan the base; more build the table.
  let scans = 0;
  let table: ((p: Point) => string | undefined) | undefined;
  return (p) => {
    if (!table && shortcutsOn() && ++scans <= 8) {
      let found: string | undefined;
      each((x, y, id) => {
        if (Math.abs(x - p[0]) < 1e-8 && Math.abs(y - p[1]) < 1e-8) found = id;
        return found !== undefined;
      });
      return found;
    }
    table ??= baseVertexTable(each);
    return table(p);
  };
}

/** The first base vertex (in base order) within 1e-8 of a point, through cells of 1e-6 mm keyed by column and row. */
function baseVertexTable(
  each: (visit: (x: number, y: number, id: string, order: number) => boolean) => void,
): (p: Point) => string | undefined {
  const xs: number[] = [];
  const ys: number[] = [];
  const ids: string[] = [];
  const orders: number[] = [];
  each((x, y, id, o) => {
    xs.push(x);
    ys.push(y);
    ids.push(id);
    orders.push(o);
    return false;
  });
  if (ids.length === 0) return () => undefined;
  const cells = new CellTable(ids.length);
  for (let k = 0; k < ids.length; k++) cells.add(Math.floor(xs[k] * 1e6), Math.floor(ys[k] * 1e6), k);
  return (p) => {
    const cx = Math.floor(p[0] * 1e6);
    const cy = Math.floor(p[1] * 1e6);
    let best = -1;
    for (let i = -1; i <= 1; i++) {
      for (let j = -1; j <= 1; j++) {
        for (let k = cells.first(cx + i, cy + j); k !== -1; k = cells.next[k]) {
          if (Math.abs(xs[k] - p[0]) < 1e-8 && Math.abs(ys[k] - p[1]) < 1e-8) {
            if (best === -1 || orders[k] < orders[best]) best = k;
          }
        }
      }
    }
    return best === -1 ? undefined : ids[best];
  };
}

const labelCeiling = new WeakMap<object, number>();

/** The largest n of the "E<n>" labels of a history (labels are only written here, so it is cached per object). */
function highestLabel(labels: Record<string, string>): number {
  const cached = labelCeiling.get(labels);
  if (cached !== undefined) return cached;
  let max = 0;
  for (const k of Object.keys(labels)) {
    const m = /^E([1-9][0-9]*)$/.exec(String(labels[k]));
    if (m) max = Math.max(max, Number(m[1]));
  }
  labelCeiling.set(labels, max);
  return max;
}

function setOwn(o: Record<string, string>, k: string, v: string): void {
  // "__proto__" read from a file is an own key; a plain assignment would hit the prototype setter.
  if (k === "__proto__")
    Object.defineProperty(o, k, { value: v, writable: true, enumerable: true, configurable: true });
  else o[k] = v;
}

/**
 * Names every ring edge and vertex of the sheet and stores them as its "topology"; gives every new
 * edge identifier a label "E<n>" in the history (n one above the highest label, never reused).
 * Changes the sheet in place: on sheets without an outline path, ring edges are first split at the
 * end points of feature edges lying inside them. `labelled`, when given, receives the identifiers
 * labelled here, in order.
 */
export function computeTopology(
  sheet: Sheet,
  edges: readonly FeatureEdge[],
  history: CadRecord | undefined = sheet.cad,
  labelled?: string[],
): Topology {
  const nodes = outlineNodes(sheet);
  const before = sheet.polygon;
  const reuse = nodes ? undefined : reuseFor(edges);
  const lengths = reuse ? reuse.lengthSum(edges) : lengthSum(edges);
  // Their mean length sizes the grids' cells.
  const typical = edges.length > 0 ? lengths / edges.length : 0;
  const split = nodes ? undefined : splitRings(sheet, edges, typical, reuse);
  // Rings named before at the same place, none of whose edges the new feature edges reach, keep their objects.
  const same = split && reuse?.sameNames(sheet, history) ? split.whole : undefined;

  let grid: BoxGrid | undefined;
  const hits = new Int32Array(split ? split.known.length : 0);
  // Raw edges: position keys ("undefined:r<ring>:e<i>", "undefined:e<i>" on an outline path) are
  // only spelled out when a vertex needs one.
  const rawKey = (ring: number, index: number) =>
    ring === 0 && nodes ? `undefined:e${index}` : `undefined:r${ring}:e${index}`;
  const named: TopologyEdge[] = [];
  sheet.polygon.forEach((ring, r) => {
    const kept = same?.[r];
    if (kept && kept.ring === r) {
      hits.set(kept.hits, named.length);
      for (const e of kept.named) named.push(e);
      return;
    }
    const pts: readonly Point[] = r === 0 && nodes ? nodes.map((n) => n.point) : ring;
    const n = pts.length;
    // Points are never changed in place: an edge's end, the next edge's start and its vertex are one copy.
    const first = n > 0 ? copyPoint(pts[0]) : undefined;
    let a = first!;
    for (let i = 0; i < n; i++) {
      const b = i + 1 < n ? copyPoint(pts[i + 1]) : first!;
      const out: TopologyEdge = { id: "", ring: r, index: i, a, b };
      const known = split ? split.known[named.length] : -2;
      if (known === -2) grid = freshEnough(grid ?? reuse?.grid, edges) ?? edgeGrid(edges, typical);
      const hit = known !== -2 ? known : firstEdgeUnder(a, b, edges, grid!);
      if (split) hits[named.length] = hit;
      if (hit >= 0) {
        const f = edges[hit];
        out.id = f.id;
        if (f.curved !== undefined) out.curved = f.curved;
        if (f.featureId !== undefined) out.featureId = f.featureId;
      } else {
        out.id = `${sheet.id}:unresolved:${r}:${i}`;
      }
      named.push(out);
      a = b;
    }
  });

  if (nodes && history) {
    const ids = history.baseEdgeIds?.[0];
    const n = nodes.length;
    for (const e of named) {
      if (e.ring !== 0 || typeof ids?.[e.index] !== "string") continue;
      e.id = ids[e.index];
      e.curved = !!nodes[e.index].out || !!nodes[(e.index + 1) % n].in;
      delete e.featureId;
    }
  }

  const baseVertex = baseVertexLookup(history);
  const vertices: TopologyVertex[] = [];
  for (let start = 0; start < named.length;) {
    let end = start;
    while (end + 1 < named.length && named[end + 1].ring === named[start].ring) end++;
    const kept = same?.[named[start].ring];
    if (kept && kept.ring === named[start].ring) {
      for (const v of kept.vertices) vertices.push(v);
      start = end + 1;
      continue;
    }
    for (let k = start; k <= end; k++) {
      const c = named[k];
      let id = baseVertex(c.a);
      if (id === undefined) {
        const key = rawKey(c.ring, c.index);
        const prev = (k === start ? named[end] : named[k - 1]).id;
        id = key < prev ? `v:${key}:${prev}:${c.ring}` : `v:${prev}:${key}:${c.ring}`;
      }
      vertices.push({ id, ring: c.ring, index: c.index, point: c.a });
    }
    start = end + 1;
  }

  const topology: Topology = { edges: named, vertices };
  sheet.topology = topology;
  if (history) {
    let labels = history.labels;
    if (!labels || typeof labels !== "object" || Array.isArray(labels)) {
      labels = {};
      history.labels = labels;
    }
    let next = highestLabel(labels);
    // Edges of rings kept from the naming before got their labels then, in this same object.
    const keptLabels = same && reuse?.labelled(labels) ? same : undefined;
    for (const e of named) {
      const kept = keptLabels?.[e.ring];
      if ((kept && kept.ring === e.ring) || hasOwn(labels, e.id)) continue;
      next += 1;
      setOwn(labels, e.id, `E${next}`);
      labelled?.push(e.id);
    }
    labelCeiling.set(labels, next);
  }
  if (split) {
    const indexes = { splitter: split.splitter ?? reuse?.splitter, grid: grid ?? reuse?.grid };
    const { counts, whole } = split;
    rememberNaming(
      sheet,
      history,
      edges,
      before,
      counts,
      hits,
      topology,
      whole,
      !!same,
      indexes,
      reuse?.prior,
      lengths,
    );
  }

  return topology;
}

// ---------------------------------------------------------------------------
// Lookups.

/** The topology edges (pieces) carrying an identifier, in list order. */
export function edgePieces(sheet: Sheet, id: string): TopologyEdge[] {
  return (sheet.topology?.edges ?? []).filter((e) => e.id === id);
}

function creaseSegment(sheet: Sheet, id: string): EdgeSegment | undefined {
  const c = (sheet.creases ?? []).find((k) => k.id === id);
  return c ? { id: c.id, ring: -1, index: 0, a: copyPoint(c.a), b: copyPoint(c.b) } : undefined;
}

function copyEdge(e: TopologyEdge): EdgeSegment {
  const out: EdgeSegment = { id: e.id, ring: e.ring, index: e.index, a: copyPoint(e.a), b: copyPoint(e.b) };
  if (e.curved !== undefined) out.curved = e.curved;
  if (e.featureId !== undefined) out.featureId = e.featureId;
  return out;
}

/**
 * One segment for an edge or crease identifier. Several straight pieces of one identifier are joined
 * into the segment from the first to the last end point along the first piece, provided they are
 * collinear (within 1e-5 mm) and leave no gap above 1e-5 mm; otherwise "目标边已分裂，请重新选边".
 * The result keeps the ring and index of the first piece. A curved identifier gives its first piece.
 */
export function edgeById(sheet: Sheet, id: string): EdgeSegment {
  const pieces = edgePieces(sheet, id);
  if (pieces.length === 0) {
    const crease = creaseSegment(sheet, id);
    if (crease) return crease;
    throw new Error(edgeGoneMessage(id));
  }
  if (pieces.length === 1 || pieces.some((p) => p.curved)) return copyEdge(pieces[0]);

  // Direction of the first piece that has one; a zero-length first piece has none.
  const ref = pieces.find((p) => Math.hypot(p.b[0] - p.a[0], p.b[1] - p.a[1]) > 1e-12) ?? pieces[0];
  const len = Math.hypot(ref.b[0] - ref.a[0], ref.b[1] - ref.a[1]);
  if (!(len > 1e-12)) return copyEdge(pieces[0]);
  const ux = (ref.b[0] - ref.a[0]) / len;
  const uy = (ref.b[1] - ref.a[1]) / len;
  const o = pieces[0].a;
  const along = (p: Point) => (p[0] - o[0]) * ux + (p[1] - o[1]) * uy;
  const off = (p: Point) => Math.abs((p[0] - ref.a[0]) * uy - (p[1] - ref.a[1]) * ux);

  let lo = pieces[0].a;
  let hi = pieces[0].a;
  const spans: [number, number][] = [];
  for (const p of pieces) {
    for (const q of [p.a, p.b]) {
      if (!(off(q) <= 1e-5)) throw new Error(EDGE_SPLIT);
      if (along(q) < along(lo)) lo = q;
      if (along(q) > along(hi)) hi = q;
    }
    const s = along(p.a);
    const t = along(p.b);
    spans.push(s <= t ? [s, t] : [t, s]);
  }
  spans.sort((x, y) => x[0] - y[0]);
  let reach = spans[0][1];
  for (let k = 1; k < spans.length; k++) {
    if (spans[k][0] > reach + 1e-5) throw new Error(EDGE_SPLIT);
    reach = Math.max(reach, spans[k][1]);
  }
  const out = copyEdge(pieces[0]);
  out.a = copyPoint(lo);
  out.b = copyPoint(hi);
  return out;
}

/** Length of the straight segment of `edgeById`; a curved edge fails with "曲线弧长暂不支持驱动；可定义圆孔直径". */
export function edgeLength(sheet: Sheet, id: string): number {
  const e = edgeById(sheet, id);
  if (e.curved) throw new Error(CURVED_LENGTH);
  return Math.hypot(e.b[0] - e.a[0], e.b[1] - e.a[1]);
}

/** The history's label "E<n>" of an edge identifier, else the identifier's first 8 characters. */
export function edgeLabel(sheet: Sheet, id: string): string {
  const labels = sheet.cad?.labels;
  if (labels && typeof labels === "object" && hasOwn(labels, id) && typeof labels[id] === "string") return labels[id];
  return String(id).slice(0, 8);
}

/**
 * The topology edge (or crease, as ring -1) an edge reference of the selection points at.
 * Runs `ensureCad` on the sheet first (in place), as every history lookup does.
 */
export function resolveEdgeRef(sheet: Sheet, ref: EdgeRef): EdgeSegment {
  ensureCad(sheet);
  if (ref.kind === "crease") {
    const c = creaseSegment(sheet, ref.id);
    if (!c) throw new Error(CREASE_REF_GONE);
    return c;
  }
  const edges = sheet.topology?.edges ?? [];
  if (typeof ref.id === "string") {
    const same = edges.find((e) => e.id === ref.id && e.ring === ref.ring && e.index === ref.index);
    if (same) return copyEdge(same);
    try {
      return edgeById(sheet, ref.id);
    } catch (err) {
      if (err instanceof Error && err.message === EDGE_SPLIT) throw err;
      throw new Error(EDGE_REF_GONE);
    }
  }
  const at = edges.find((e) => e.ring === ref.ring && e.index === ref.index);
  if (!at) throw new Error(EDGE_REF_GONE);
  return copyEdge(at);
}

type Face = ReturnType<typeof sheetFaces>[number];

/** The face of `sheetFaces` with that identifier (the first of several); none: "目标面已变化，请重新选择面". */
export function faceById(sheet: Sheet, id: string, fold = 0): Face {
  let faces = fold === 0 ? cachedSheetFaces(sheet) : sheetFaces(sheet, fold);
  // The cache answers an empty list when the faces cannot be made; let the reason through.
  if (faces.length === 0 && fold === 0) faces = sheetFaces(sheet, 0);
  const face = faces.find((f) => f.id === id);
  if (!face) throw new Error(FACE_GONE);
  return face;
}

/**
 * The sheet's creases and cuts without those the history's "deletedLines" lists (a replay removes
 * them only at its end); undefined when the sheet holds none of them.
 */
export function linesWithoutDeleted(
  sheet: Sheet,
  history: CadRecord | undefined,
): Pick<Sheet, "creases" | "cuts"> | undefined {
  const deleted = history?.deletedLines;
  if (!deleted) return undefined;
  const creases = new Set(deleted.creases);
  const cuts = new Set(deleted.cuts);
  const keptCreases = sheet.creases.filter((c) => !creases.has(c.id));
  const keptCuts = Array.isArray(sheet.cuts) ? sheet.cuts.filter((c) => !cuts.has(c.id)) : sheet.cuts;
  if (keptCreases.length === sheet.creases.length && keptCuts?.length === sheet.cuts?.length) return undefined;
  return { creases: keptCreases, cuts: keptCuts };
}

/**
 * The face a hole step of a replay cuts into. Deleted lines leave the sheet only at the end of the
 * replay, but a hole added after the deletion was placed on the faces the user saw, without those
 * lines: a face not found on the working sheet is looked up again on it without the deleted lines.
 * Histories whose faces are found keep their old result. None found: "目标面已变化，请重新选择面".
 */
export function replayFaceById(sheet: Sheet, id: string, context: ReplayContext): Face {
  try {
    return faceById(sheet, id);
  } catch (err) {
    const lines = linesWithoutDeleted(sheet, context.history);
    context.readDeletedLines = true;
    if (!lines) throw err;
    try {
      return faceById({ ...sheet, ...lines }, id);
    } catch {
      throw err;
    }
  }
}

/** True when several faces of the sheet carry the identifier (a hole placed there cannot be found again reliably). */
export function faceIdIsShared(sheet: Sheet, id: string, fold = 0): boolean {
  const faces = fold === 0 ? cachedSheetFaces(sheet) : sheetFaces(sheet, fold);
  let n = 0;
  for (const f of faces) if (f.id === id && ++n > 1) return true;
  return false;
}

/**
 * Gives a sheet without "cad" its history (base = the sheet, fresh edge and vertex ids, no features,
 * datum = topmost then leftmost base vertex) and computes its topology when it has none (which may add
 * labels). A sheet with both keeps them untouched. Changes the sheet in place and returns it.
 */
export function ensureCad(sheet: Sheet): Sheet {
  ensureHistory(sheet);
  if (!sheet.topology) computeTopology(sheet, baseFeatureEdges(sheet, sheet.cad!), sheet.cad);
  return sheet;
}
