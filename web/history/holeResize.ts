// A hole step resized after the fact, without replaying the history: when nothing after the hole
// reads its ring, the replayed sheet of the new history is the old one with that ring (and its
// names) exchanged. Every condition below keeps that true; whatever it cannot show, the caller
// learns as undefined and replays in full.
import {
  differenceOfApartRings,
  coordinatesApart,
  ringBox,
  ringsApart,
  sweepBefore,
  sweepFirst,
  type RingBox,
} from "../model/clip";
import { sheetFaces } from "../model/faces";
import { hasImported, pointInRing } from "../model/geometry";
import { deepClone, sameJson } from "../model/json";
import { MAX_RING_POINTS } from "../model/limits";
import { shortcutsOn } from "../model/shortcuts";
import type { Point, Ring, Sheet } from "../model/types";
import { validateSheetGeometry } from "../model/validity";
import { boxHolds, creaseLines, nearCreaseLine } from "./holeLayer";
import { faceUvPoint, holeShape, replayLayerFace } from "./holes";
import { Namer, Naming } from "./naming";
import { Rope } from "./rope";
import { BaseVertices, outlineFeatureEdges } from "./topology";
import type { CadRecord, HoleFeature, HoleProfile, RingNames, Topology, TopologyEdge, TopologyVertex } from "./types";

/** What the holder of the replayed sheet knows of one hole's ring, for a resize of that hole. */
export interface HoleRingHint {
  featureId: string;
  /** The ring's place in the polygon, with its edges and vertices as the topology names them. */
  ring: number;
  edges: TopologyEdge[];
  vertices: TopologyVertex[];
  /** The ring of every vertex that edits after the hole move (-1: none holds it now). */
  moved: { id: string; ring: number }[];
  /** The outline holds edges of holes cut after this one (they reached over its edge). */
  outlineReached: boolean;
  /** Rings with an edge on no feature edge, whose identifier holds the ring's place. */
  freeRings: number[];
}

/**
 * The resized sheet (its topology left out) and how its topology follows from the old one: the
 * ring at place `from` leaves, the new ring's names go in at place `to` (the holes keep their
 * order by first point), the rings between move one place.
 */
export interface ResizedHole {
  sheet: Sheet;
  from: number;
  to: number;
  edges: TopologyEdge[];
  vertices: TopologyVertex[];
}

/** Gap kept by the hole checks, and the margin this shortcut asks beyond any movement. */
const CLEARANCE = 0.001;

/** The hint for the hole `featureId` of a replayed sheet; undefined when its ring is not found. */
export function holeRingHint(sheet: Sheet, featureId: string): HoleRingHint | undefined {
  const topology = sheet.topology;
  const features = sheet.cad?.features;
  if (!topology || !Array.isArray(topology.edges) || !Array.isArray(features)) return undefined;
  const k = features.findIndex((f) => f.id === featureId);
  if (k < 0 || features[k].kind !== "hole") return undefined;
  const prefix = `${featureId}:e`;
  const first = topology.edges.find((e) => e.id.startsWith(prefix));
  if (!first) return undefined;
  const ring = first.ring;
  const edges = topology.edges.filter((e) => e.ring === ring);
  const vertices = topology.vertices.filter((v) => v.ring === ring);
  const movedIds = new Map<string, number>();
  const laterHoles: string[] = [];
  for (const f of features.slice(k + 1)) {
    if (f.kind === "edit") for (const m of f.moves) movedIds.set(m.id, -1);
    else if (f.kind === "hole") laterHoles.push(`${f.id}:e`);
    else if (f.kind === "holeBatch") for (const h of f.holes) laterHoles.push(`${h.id}:e`);
  }
  for (const v of topology.vertices) {
    const known = movedIds.get(v.id);
    // A vertex on a hole ring as well as on the outline counts as off the outline.
    if (known !== undefined && known !== 0) movedIds.set(v.id, known === -1 ? v.ring : Math.max(known, v.ring));
  }
  const later = new Set(laterHoles);
  const outlineReached = topology.edges.some(
    (e) => e.ring === 0 && later.has(e.id.slice(0, e.id.lastIndexOf(":e") + 2)),
  );
  const unresolved = `${sheet.id}:unresolved:`;
  const freeRings = new Set<number>();
  for (const e of topology.edges) if (e.id.startsWith(unresolved)) freeRings.add(e.ring);
  return {
    featureId,
    ring,
    edges,
    vertices,
    moved: [...movedIds].map(([id, r]) => ({ id, ring: r })),
    outlineReached,
    freeRings: [...freeRings],
  };
}

/**
 * The topology of the resized sheet from the old one (see `ResizedHole`): a ring that moves keeps
 * its edges' identifiers and takes the place's vertex names, as a replay places it. `history`: the
 * sheet's history (its base vertices keep their names anywhere).
 */
export function spliceRingNames(
  topology: Topology,
  sheetId: string,
  history: CadRecord,
  change: Pick<ResizedHole, "from" | "to" | "edges" | "vertices">,
): Topology {
  const { from, to } = change;
  const lo = Math.min(from, to);
  const hi = Math.max(from, to);
  const range = <T extends { ring: number }>(list: readonly T[]): [number, number] => {
    let a = 0;
    while (a < list.length && list[a].ring < lo) a++;
    let b = a;
    while (b < list.length && list[b].ring <= hi) b++;
    return [a, b];
  };
  const [ea, eb] = range(topology.edges);
  const [va, vb] = range(topology.vertices);
  const edgesAt = new Map<number, TopologyEdge[]>();
  const verticesAt = new Map<number, TopologyVertex[]>();
  for (let i = ea; i < eb; i++)
    (edgesAt.get(topology.edges[i].ring) ?? setNew(edgesAt, topology.edges[i].ring)).push(topology.edges[i]);
  for (let i = va; i < vb; i++)
    (verticesAt.get(topology.vertices[i].ring) ?? setNew(verticesAt, topology.vertices[i].ring)).push(
      topology.vertices[i],
    );
  const naming = new Naming(Rope.of([]), [], 0, undefined, false, sheetId, new BaseVertices(history));
  const edges: TopologyEdge[] = [];
  const vertices: TopologyVertex[] = [];
  for (let p = lo; p <= hi; p++) {
    if (p === to) {
      edges.push(...change.edges);
      vertices.push(...change.vertices);
      continue;
    }
    const source = from < to ? p + 1 : p - 1;
    const own = edgesAt.get(source);
    if (!own) throw new Error("ring not named");
    const rec: RingNames = {
      given: [],
      ring: [],
      at: source,
      edges: own,
      vertices: verticesAt.get(source) ?? [],
      free: [],
      box: new Float64Array(4),
    };
    const placed = naming.placed(rec, p);
    edges.push(...placed.edges);
    vertices.push(...placed.vertices);
  }
  return {
    edges: [...topology.edges.slice(0, ea), ...edges, ...topology.edges.slice(eb)],
    vertices: [...topology.vertices.slice(0, va), ...vertices, ...topology.vertices.slice(vb)],
  };
}

function setNew<T>(map: Map<number, T[]>, key: number): T[] {
  const list: T[] = [];
  map.set(key, list);
  return list;
}

function grown(b: RingBox, d: number): RingBox {
  return { minX: b.minX - d, minY: b.minY - d, maxX: b.maxX + d, maxY: b.maxY + d };
}

/** The history with one hole's profile left out, to compare the rest. */
function withoutProfile(cad: CadRecord, k: number): CadRecord {
  const features = cad.features.slice();
  features[k] = { ...(features[k] as HoleFeature), profile: null as unknown as HoleProfile };
  return { ...cad, features };
}

/**
 * How far the edits after step k move the vertices they name at most, over every step between
 * (sums of their moves from the end); undefined when one of them changes more than vertices.
 */
function laterMovement(cad: CadRecord, k: number): { reach: number; ids: Set<string> } | undefined {
  const sums = new Map<string, Point>();
  let reach = 0;
  const ids = new Set<string>();
  const later = cad.features.slice(k + 1);
  for (let j = later.length - 1; j >= 0; j--) {
    const f = later[j];
    if (f.kind === "hole" || f.kind === "holeBatch") continue;
    if (f.kind !== "edit" || !Array.isArray(f.creaseEdits) || f.creaseEdits.length > 0) return undefined;
    if ((f.handles ?? []).length > 0) return undefined;
    const seen = new Set<string>();
    for (const m of f.moves) {
      // A vertex named twice moves by its first entry.
      if (seen.has(m.id)) continue;
      seen.add(m.id);
      ids.add(m.id);
      const s = sums.get(m.id) ?? [0, 0];
      const next: Point = [s[0] + m.delta[0], s[1] + m.delta[1]];
      sums.set(m.id, next);
      reach = Math.max(reach, Math.hypot(next[0], next[1]));
    }
  }
  return Number.isFinite(reach) ? { reach, ids } : undefined;
}

/** The ring of the hole's shape in the form its cut gives it, with its names at place `at`. */
function namedHoleRing(
  prior: Sheet,
  history: CadRecord,
  feature: HoleFeature,
  profile: HoleProfile,
  c: Point,
  at: number,
): { names: RingNames; naming: Naming } | undefined {
  const shape = holeShape(profile, c);
  validateSheetGeometry(shape);
  const parts = differenceOfApartRings([prior.polygon[0]], [shape.polygon[0]], false);
  if (!parts || parts.length !== 1 || parts[0].length !== 2) return undefined;
  const ring = parts[0][1];
  if (ring.length > MAX_RING_POINTS) return undefined;
  // Named against the hole's own feature edges, the labels left as they are: a label the naming
  // would add means the replay labels something new.
  const lone = { id: prior.id, polygon: [ring] } as Sheet;
  const labelled: string[] = [];
  const naming = new Namer(history, true).name(lone, outlineFeatureEdges(shape, feature.id), undefined, labelled);
  const rec = naming.placed(naming.ringRecords()[0], at);
  const own = `${feature.id}:e`;
  if (labelled.length > 0 || rec.free.length > 0 || !rec.edges.every((e) => e.id.startsWith(own))) return undefined;
  return { names: rec, naming };
}

/**
 * The outline of the face `faceId` as the hole steps place holes in it: the sheet's outline cut by
 * its creases, found as the replay finds it (holes far from every crease line leave the faces
 * alone); undefined when several faces carry the identifier or none does.
 */
function faceOutline(
  sheet: Sheet,
  lines: ReturnType<typeof creaseLines> & object,
  at: number,
  faceId: string,
  history: CadRecord,
): Ring | undefined {
  const polygon = sheet.polygon.filter((r, i) => i === 0 || (i !== at && nearCreaseLine(ringBox(r), lines) !== false));
  const bare = { ...sheet, polygon, topology: undefined } as Sheet;
  // A layer of its own, kept by a key nothing else holds.
  const layered = replayLayerFace(bare, faceId, { history: { ...history }, step: 0 });
  if (layered) return layered.outline;
  const faces = sheetFaces(bare).filter((f) => f.id === faceId);
  return faces.length === 1 ? faces[0].polygon[0] : undefined;
}

/** Edges as an edit names them by position: identifier and place only. */
function byPosition(edges: readonly TopologyEdge[]): TopologyEdge[] {
  return edges.map(({ id, ring, index, a, b }) => ({ id, ring, index, a, b }));
}

function sameNames(a: readonly object[], b: readonly object[]): boolean {
  return a.length === b.length && sameJson(a, b);
}

/**
 * The replay of `prior` with the history `history`, which differs from `priorCad` in the profile
 * of one hole step only, taken from `prior`, the replay of `priorCad` (its topology not needed), when the hole's ring is all that
 * changes: an ordinary sheet without outline path, cuts or deleted lines; after the hole only
 * holes, hole batches and edits that move vertices of the outline alone; no local dimension at the
 * hole's step or later; old and new ring inside the outline and clear of every ring and crease
 * line by more than the outline's later movement, of the anchor and of the library's snapping; the
 * new ring keeping the old one's place in sweep order and its edge names. Undefined otherwise, or
 * when the new shape fails its own checks (the replay then gives the message).
 */
export function resizedHoleSheet(
  prior: Sheet,
  priorCad: CadRecord | PriorHistory,
  hint: HoleRingHint,
  history: CadRecord,
): ResizedHole | undefined {
  try {
    const before = priorCad instanceof PriorHistory ? priorCad : new PriorHistory(priorCad, hint.featureId);
    return resize(prior, before, hint, history);
  } catch {
    return undefined;
  }
}

/**
 * What a resize reads of the history a replay was made from, kept as it was when made: the hole
 * step's feature and the text of the rest (a copy of the whole history costs more than its text).
 */
export class PriorHistory {
  readonly k: number;
  readonly feature: HoleFeature | undefined;
  private readonly rest: string | undefined;

  constructor(cad: CadRecord, featureId: string) {
    this.k = cad.features.findIndex((f) => f.id === featureId);
    const f = cad.features[this.k];
    this.feature = f?.kind === "hole" ? deepClone(f) : undefined;
    this.rest = this.feature ? JSON.stringify(withoutProfile(cad, this.k)) : undefined;
  }

  /** True when `history` prints as the kept history but for the hole step's profile. */
  sameBut(history: CadRecord): boolean {
    return this.rest !== undefined && JSON.stringify(withoutProfile(history, this.k)) === this.rest;
  }
}

function resize(prior: Sheet, before: PriorHistory, hint: HoleRingHint, history: CadRecord): ResizedHole | undefined {
  if (!shortcutsOn() || hasImported(prior) || Array.isArray(prior.outlinePath)) return undefined;
  if ((prior.cuts ?? []).length > 0 || (history.base.cuts ?? []).length > 0) return undefined;
  const deleted = history.deletedLines;
  if (deleted && ((deleted.creases ?? []).length > 0 || (deleted.cuts ?? []).length > 0)) return undefined;
  const features = history.features;
  const k = features.findIndex((f) => f.id === hint.featureId);
  const feature = features[k];
  const old = before.feature;
  if (!feature || feature.kind !== "hole" || !old || k !== before.k || old.id !== feature.id) return undefined;
  if (features.some((f) => f.kind === "cut")) return undefined;
  const later = new Set(features.slice(k).map((f) => f.id));
  if ((history.localDimensions ?? []).some((d) => later.has(d.stage))) return undefined;
  if (!before.sameBut(history)) return undefined;
  const movement = laterMovement(history, k);
  if (!movement || hint.outlineReached !== false) return undefined;
  // Edits after the hole move outline vertices only: each named vertex is on the outline now, or
  // is none now and its identifier holds the outline's place or names a vertex of the base outline.
  const ringOfMoved = new Map(hint.moved.map((m) => [m.id, m.ring] as const));
  const base = new BaseVertices(history);
  const baseOutline = new Set(history.base.polygon[0].map((p) => base.at(p)));
  for (const id of movement.ids) {
    const r = ringOfMoved.get(id);
    if (r === 0 || (r === -1 && (baseOutline.has(id) || (!base.has(id) && /:0$/.test(id))))) continue;
    return undefined;
  }

  const polygon = prior.polygon;
  const at = hint.ring;
  if (!Number.isInteger(at) || at < 1 || at >= polygon.length) return undefined;
  const ring = polygon[at];
  if (hint.edges.length !== ring.length || hint.vertices.length !== ring.length) return undefined;
  for (let i = 0; i < ring.length; i++) {
    const e = hint.edges[i];
    if (e.ring !== at || e.a[0] !== ring[i][0] || e.a[1] !== ring[i][1]) return undefined;
  }

  // The hole's centre, from its face as it stands; the old ring must come out of it exactly.
  const lines = creaseLines(prior.creases);
  if (!lines) return undefined;
  const margin = CLEARANCE + movement.reach;
  const outline = faceOutline(prior, lines, at, feature.faceId, history);
  if (!outline) return undefined;
  const c = faceUvPoint([outline], feature.uv);
  // An edit after the hole names every ring again by position, from its edges' identifiers alone.
  const edited = features.slice(k + 1).some((f) => f.kind === "edit");
  const edgesOf = (rec: RingNames) => (edited ? byPosition(rec.edges) : rec.edges);
  // The history is the prior one but for this profile, which the naming does not read.
  const was = namedHoleRing(prior, history, old, old.profile, c, at);
  if (!was || !sameJson(was.names.ring, ring) || !sameNames(edgesOf(was.names), hint.edges)) return undefined;
  if (!sameNames(was.names.vertices, hint.vertices)) return undefined;
  const now = namedHoleRing(prior, history, feature, feature.profile, c, at);
  if (!now || !pointInRing(now.names.ring[0], outline)) return undefined;
  const names = now.names;
  for (const v of [...names.vertices, ...hint.vertices]) if (movement.ids.has(v.id)) return undefined;

  // Both rings clear of the outline (by its later movement too), of every other ring, of every
  // crease line and of the anchor.
  const outlineBox = ringBox(polygon[0]);
  for (const r of [ring, names.ring]) {
    const box = ringBox(r);
    if (nearCreaseLine(grown(box, margin), lines) !== false) return undefined;
    if (boxHolds(grown(box, margin), prior.anchor)) return undefined;
    if (!pointInRing(r[0], polygon[0]) || !ringsApart(r, box, polygon[0], outlineBox, margin)) return undefined;
    for (let i = 1; i < polygon.length; i++) {
      if (i === at) continue;
      const other = polygon[i];
      const otherBox = ringBox(other);
      if (pointInRing(other[0], r) || pointInRing(r[0], other)) return undefined;
      if (!ringsApart(r, box, other, otherBox, CLEARANCE * 2)) return undefined;
    }
  }
  // No coordinate of the new ring within the library's snapping of another, nor of where a moved
  // vertex stood on the way.
  const rings = polygon.slice();
  rings[at] = names.ring;
  if (!coordinatesApart(rings)) return undefined;
  if (movement.ids.size > 0) {
    const xs = new Set(polygon[0].map((p) => p[0]));
    const ys = new Set(polygon[0].map((p) => p[1]));
    const near = (v: number, set: Set<number>) => [...set].some((u) => Math.abs(u - v) <= margin);
    for (const p of names.ring) if (near(p[0], xs) || near(p[1], ys)) return undefined;
  }
  // The holes stand in sweep order, the new ring at its place in it; the rings it passes move one
  // place, which only identifiers holding a place would notice.
  const holes = polygon.filter((_, i) => i !== 0 && i !== at);
  const first = sweepFirst(names.ring);
  let to = 1;
  while (to - 1 < holes.length && sweepBefore(sweepFirst(holes[to - 1]), first)) to++;
  rings.splice(at, 1);
  rings.splice(to, 0, names.ring);
  for (let i = 2; i < rings.length; i++)
    if (!sweepBefore(sweepFirst(rings[i - 1]), sweepFirst(rings[i]))) return undefined;
  const free = new Set(hint.freeRings);
  for (let p = Math.min(at, to); p <= Math.max(at, to); p++) if (free.has(p)) return undefined;
  const placed = to === at ? names : now.naming.placed(names, to);

  const sheet = { ...prior, polygon: rings, cad: history } as Sheet;
  delete sheet.topology;
  return { sheet, from: at, to, edges: edgesOf(placed), vertices: placed.vertices };
}
