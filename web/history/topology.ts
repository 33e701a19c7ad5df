// Stable edge and vertex identifiers of a sheet (its "topology"), edge labels, and the lookups from identifiers back to geometry.
import { cachedSheetFaces, sheetFaces } from "../model/faces";
import { flattenSegment } from "../model/path";
import type { PathNode, Point, Ring, Sheet } from "../model/types";
import type { EdgeRef } from "../model/refs";
import { ensureHistory } from "./cad";
import { BoxGrid, CellTable, EdgeSplitter } from "../model/grids";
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
  const polygon = sheet.polygon;
  for (let r = 0; r < polygon.length; r++) {
    const ring = polygon[r];
    if (r === 0 && nodes) {
      const n = nodes.length;
      for (let i = 0; i < n; i++) {
        const next = nodes[(i + 1) % n];
        const id = table?.[0]?.[i] ?? pieceId(featureId, i);
        const curved = !!nodes[i].out || !!next.in;
        out.push(edgeRecord(id, 0, i, copyPoint(nodes[i].point), copyPoint(next.point), curved, featureId));
      }
      continue;
    }
    const n = ring.length;
    // Points are never changed in place: an edge's end and the next edge's start are one copy.
    const first = n > 0 ? copyPoint(ring[0]) : undefined;
    let a = first!;
    for (let i = 0; i < n; i++) {
      const id = table?.[r]?.[i] ?? `${featureId}:r${r}:e${i}`;
      const b = i + 1 < n ? copyPoint(ring[i + 1]) : first!;
      out.push(edgeRecord(id, r, i, a, b, undefined, featureId));
      a = b;
    }
  }
  return out;
}

/**
 * An edge with its optional keys written in the literal, in this order: a key added afterwards
 * would give every edge a second block of properties to allocate and keep.
 */
function edgeRecord(
  id: string,
  ring: number,
  index: number,
  a: Point,
  b: Point,
  curved: boolean | undefined,
  featureId: string | undefined,
): FeatureEdge {
  if (curved === undefined)
    return featureId === undefined ? { id, ring, index, a, b } : { id, ring, index, a, b, featureId };
  return featureId === undefined ? { id, ring, index, a, b, curved } : { id, ring, index, a, b, curved, featureId };
}

/** "<featureId>:e<n>" (an absent featureId prints as "undefined"). */
function pieceId(featureId: string | undefined, index: number): string {
  return `${featureId}:e${index}`;
}

/** The points of one outline segment, reused from segment to segment. */
const segmentPoints: Point[] = [];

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
    const id = pieceId(featureId, i);
    if (!curved) {
      // A straight segment is its two ends.
      out.push(edgeRecord(id, 0, i, copyPoint(nodes[i].point), copyPoint(next.point), curved, featureId));
      continue;
    }
    // The pieces' ends are new points: an end and the next piece's start are one.
    const pts = segmentPoints;
    pts.length = 0;
    pts.push(copyPoint(nodes[i].point));
    flattenSegment(nodes[i], next, 0.04, pts);
    for (let k = 0; k + 1 < pts.length; k++) out.push(edgeRecord(id, 0, i, pts[k], pts[k + 1], curved, featureId));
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

/** The mean length of the edges (0 for none): it sizes the cells of the grids over them. */
export function meanLength(edges: readonly FeatureEdge[]): number {
  let sum = 0;
  for (const e of edges) sum += Math.hypot(e.b[0] - e.a[0], e.b[1] - e.a[1]);
  return edges.length > 0 ? sum / edges.length : 0;
}

/** Grid box of a feature edge: a point accepted by segmentOnEdge lies within it. */
export function featureBox(e: { a: Point; b: Point }, out: Float64Array, at: number): void {
  const len = Math.hypot(e.b[0] - e.a[0], e.b[1] - e.a[1]);
  const pad = 1e-5 + 2e-6 * len + 1e-9 * (Math.abs(e.a[0]) + Math.abs(e.a[1]));
  out[at] = Math.min(e.a[0], e.b[0]) - pad;
  out[at + 1] = Math.min(e.a[1], e.b[1]) - pad;
  out[at + 2] = Math.max(e.a[0], e.b[0]) + pad;
  out[at + 3] = Math.max(e.a[1], e.b[1]) + pad;
}

// ---------------------------------------------------------------------------
// computeTopology.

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
  return best;
}

function edgeGrid(edges: readonly FeatureEdge[], typical: number): BoxGrid {
  const boxes = new Float64Array(4 * edges.length);
  edges.forEach((e, i) => featureBox(e, boxes, 4 * i));
  return new BoxGrid(boxes, typical);
}

/**
 * The base vertices of a history by place: a point's vertex identifier is that of the first base
 * vertex (base ring order, ring 0 from the outline nodes when the base has a path) within 1e-8 of
 * it in x and in y.
 */
export class BaseVertices {
  private readonly xs: number[] = [];
  private readonly ys: number[] = [];
  private readonly ids: string[] = [];
  private cells: CellTable | undefined;

  constructor(history: CadRecord | undefined) {
    const base = history?.base;
    if (!base || !Array.isArray(base.polygon)) return;
    const nodePoints = outlineNodes(base)?.map((n) => n.point);
    for (let r = 0; r < base.polygon.length; r++) {
      const pts: Point[] = r === 0 && nodePoints ? nodePoints : base.polygon[r];
      const table = history.baseVertexIds?.[r];
      for (let i = 0; i < pts.length; i++) {
        const pt = pts[i];
        const id = table?.[i];
        if (typeof id !== "string" || !Array.isArray(pt) || !Number.isFinite(pt[0]) || !Number.isFinite(pt[1]))
          continue;
        this.xs.push(pt[0]);
        this.ys.push(pt[1]);
        this.ids.push(id);
      }
    }
  }

  /** The identifier of the vertex at p, if a base vertex lies there. */
  at(p: Point): string | undefined {
    const n = this.ids.length;
    if (n === 0) return undefined;
    if (n <= 8) {
      for (let k = 0; k < n; k++)
        if (Math.abs(this.xs[k] - p[0]) < 1e-8 && Math.abs(this.ys[k] - p[1]) < 1e-8) return this.ids[k];
      return undefined;
    }
    if (!this.cells) {
      // Cells of 1e-6 mm keyed by column and row; entries chained in base order.
      this.cells = new CellTable(n);
      for (let k = 0; k < n; k++) this.cells.add(Math.floor(this.xs[k] * 1e6), Math.floor(this.ys[k] * 1e6), k);
    }
    const cx = Math.floor(p[0] * 1e6);
    const cy = Math.floor(p[1] * 1e6);
    let best = -1;
    for (let i = -1; i <= 1; i++) {
      for (let j = -1; j <= 1; j++) {
        for (let k = this.cells.first(cx + i, cy + j); k !== -1; k = this.cells.next[k]) {
          if (Math.abs(this.xs[k] - p[0]) < 1e-8 && Math.abs(this.ys[k] - p[1]) < 1e-8 && (best === -1 || k < best))
            best = k;
        }
      }
    }
    return best === -1 ? undefined : this.ids[best];
  }

  private idSet: Set<string> | undefined;

  /** True when a base vertex has this identifier. */
  has(id: string): boolean {
    return (this.idSet ??= new Set(this.ids)).has(id);
  }

  /** Where the base vertex with this identifier lies, if the base has it. */
  pointOf(id: string): Point | undefined {
    const k = this.ids.indexOf(id);
    return k === -1 ? undefined : [this.xs[k], this.ys[k]];
  }
}

/** The raw position key of an edge: "undefined:r<ring>:e<i>", or "undefined:e<i>" on an outline path. */
export function rawEdgeKey(ring: number, index: number, onPath: boolean): string {
  // Joined, not concatenated: one flat string instead of a chain of pieces that each stays alive.
  return onPath ? "undefined:e" + index : ["undefined:r", ring, ":e", index].join("");
}

/** A vertex without a base vertex at its place: "v:" + its edge's key and the edge before's id, sorted, + ":" + ring. */
export function freeVertexId(key: string, prev: string, ring: number): string {
  // Every hole keeps one of these per vertex: a flat string, not a chain of six pieces.
  return (key < prev ? ["v:", key, ":", prev, ":", ring] : ["v:", prev, ":", key, ":", ring]).join("");
}

const RAW_RING = "undefined:r";

/**
 * `freeVertexId(rawEdgeKey(ring, index, false), prev, ring)` without making the key on its own: the
 * order of key and prev is mostly decided within the key's fixed start.
 */
export function freeRingVertexId(ring: number, index: number, prev: string): string {
  if (typeof prev !== "string") return freeVertexId(rawEdgeKey(ring, index, false), prev, ring);
  let before: boolean | undefined;
  const m = Math.min(prev.length, RAW_RING.length);
  for (let i = 0; i < m; i++) {
    const c = prev.charCodeAt(i);
    const k = RAW_RING.charCodeAt(i);
    if (c !== k) {
      before = k < c;
      break;
    }
  }
  // prev a start of the key comes first; prev past the key's start is compared whole.
  if (before === undefined) {
    if (prev.length < RAW_RING.length) before = false;
    else return freeVertexId(rawEdgeKey(ring, index, false), prev, ring);
  }
  const p = ringPieces(ring);
  return (before ? [p.head, index, ":", prev, p.tail] : ["v:", prev, p.mid, index, p.tail]).join("");
}

/** The fixed pieces of a ring's free vertex identifiers, made once per ring number. */
interface RingPieces {
  /** "v:undefined:r<ring>:e" */
  head: string;
  /** ":undefined:r<ring>:e" */
  mid: string;
  /** ":<ring>" */
  tail: string;
}

const piecesByRing: RingPieces[] = [];

function ringPieces(ring: number): RingPieces {
  const small = Number.isInteger(ring) && ring >= 0 && ring < 1 << 16;
  const known = small ? piecesByRing[ring] : undefined;
  if (known) return known;
  // Joined: flat strings, as every identifier made from them is.
  const made = {
    head: ["v:", RAW_RING, ring, ":e"].join(""),
    mid: [":", RAW_RING, ring, ":e"].join(""),
    tail: [":", ring].join(""),
  };
  if (small) piecesByRing[ring] = made;
  return made;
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

/** "E<n>" by n: every sheet of a project counts its labels from the same start, so most are shared. */
const labelTexts: string[] = ["E0"];

function labelText(n: number): string {
  if (n < labelTexts.length) return labelTexts[n];
  const text = `E${n}`;
  // Filled in order, up to a bound: a list with gaps would be kept as a slow table.
  if (n === labelTexts.length && n < 1 << 16) labelTexts.push(text);
  return text;
}

/** The history's labels object, made when missing. */
function labelsOf(history: CadRecord): Record<string, string> {
  let labels = ownLabels(history);
  if (!labels) {
    labels = {};
    history.labels = labels;
  }
  return labels;
}

/** The history's labels object; undefined when it has none usable. */
function ownLabels(history: CadRecord): Record<string, string> | undefined {
  const labels = history.labels;
  return labels && typeof labels === "object" && !Array.isArray(labels) ? labels : undefined;
}

/**
 * Gives every identifier of `edges` (in order) that has no label yet the label "E<n>", n one above
 * the highest label; `labelled` receives them. Labels are never removed or renumbered.
 */
export function labelEdges(history: CadRecord, edges: readonly { id: string }[], labelled?: string[]): void {
  labelEdgeLists(history, [edges], labelled);
}

/** `labelEdges` over the edges of several lists, one after the other. */
export function labelEdgeLists(
  history: CadRecord,
  lists: readonly (readonly { id: string }[])[],
  labelled?: string[],
): void {
  const labels = labelsOf(history);
  // The ceiling is read only when an edge needs a label: reading it scans every label once.
  let next = -1;
  // The pieces of one flattened segment share its identifier and come in a row: after the first the
  // label is there.
  let last: string | undefined;
  for (const edges of lists) {
    for (const e of edges) {
      const id = e.id;
      if (id === last) continue;
      last = id;
      if (hasOwn(labels, id)) continue;
      if (next < 0) next = highestLabel(labels);
      next += 1;
      setOwn(labels, id, labelText(next));
      labelled?.push(id);
    }
  }
  if (next >= 0) labelCeiling.set(labels, next);
}

/** The identifiers of `edges` that `labelEdges` would label, in order, the history left as it is. */
export function unlabelledEdges(history: CadRecord, edges: readonly { id: string }[], out: string[]): void {
  const labels = ownLabels(history);
  for (const e of edges) if (!labels || !hasOwn(labels, e.id)) out.push(e.id);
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
  const typical = meanLength(edges);
  if (!nodes && edges.length > 0) {
    const splitter = new EdgeSplitter(edges, typical);
    let changed = false;
    const polygon = sheet.polygon.map((ring) => {
      const out = splitRing(ring, (m, y) => splitter.inside(m, y, edges));
      if (out !== ring) changed = true;
      return out;
    });
    // An unchanged polygon stays the same object, which caches keyed by identity rely on.
    if (changed) sheet.polygon = polygon;
  }

  let grid: BoxGrid | undefined;
  const named: TopologyEdge[] = [];
  sheet.polygon.forEach((ring, r) => {
    const pts: readonly Point[] = r === 0 && nodes ? nodes.map((n) => n.point) : ring;
    const n = pts.length;
    // Points are never changed in place: an edge's end, the next edge's start and its vertex are one copy.
    const first = n > 0 ? copyPoint(pts[0]) : undefined;
    let a = first!;
    for (let i = 0; i < n; i++) {
      const b = i + 1 < n ? copyPoint(pts[i + 1]) : first!;
      grid ??= edgeGrid(edges, typical);
      named.push(namedEdge(sheet.id, r, i, a, b, firstEdgeUnder(a, b, edges, grid), edges));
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

  const base = new BaseVertices(history);
  const vertices: TopologyVertex[] = [];
  for (let start = 0; start < named.length;) {
    let end = start;
    while (end + 1 < named.length && named[end + 1].ring === named[start].ring) end++;
    for (let k = start; k <= end; k++) {
      const c = named[k];
      const prev = (k === start ? named[end] : named[k - 1]).id;
      const id = base.at(c.a) ?? freeVertexId(rawEdgeKey(c.ring, c.index, c.ring === 0 && !!nodes), prev, c.ring);
      vertices.push({ id, ring: c.ring, index: c.index, point: c.a });
    }
    start = end + 1;
  }

  const topology: Topology = { edges: named, vertices };
  sheet.topology = topology;
  if (history) labelEdges(history, named, labelled);
  return topology;
}

/**
 * The ring with, after each vertex, the points `inside` gives for the edge to the next vertex; the
 * same ring object when there are none. Edges shorter than 1e-8 are not split.
 */
export function splitRing(ring: Ring, inside: (m: Point, y: Point) => Point[] | undefined): Ring {
  const n = ring.length;
  let out: Point[] | undefined;
  for (let k = 0; k < n; k++) {
    const m = ring[k];
    const y = ring[(k + 1) % n];
    out?.push(m);
    const pts = inside(m, y);
    if (!pts) continue;
    if (!out) out = ring.slice(0, k + 1);
    for (const p of pts) out.push(p);
  }
  return out ?? ring;
}

/** The topology edge from a to b at (ring, index) on feature edge f. */
export function edgeOn(f: FeatureEdge, ring: number, index: number, a: Point, b: Point): TopologyEdge {
  return edgeRecord(f.id, ring, index, a, b, f.curved, f.featureId);
}

/** The topology edge from a to b at (ring, index), named after feature edge `hit` (-1: none, unresolved). */
export function namedEdge(
  sheetId: string,
  ring: number,
  index: number,
  a: Point,
  b: Point,
  hit: number,
  edges: readonly FeatureEdge[],
): TopologyEdge {
  if (hit < 0) return { id: `${sheetId}:unresolved:${ring}:${index}`, ring, index, a, b };
  return edgeOn(edges[hit], ring, index, a, b);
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
  return edgeRecord(e.id, e.ring, e.index, copyPoint(e.a), copyPoint(e.b), e.curved, e.featureId);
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
