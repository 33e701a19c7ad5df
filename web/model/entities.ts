// Pickable vertices and edge pieces of a sheet, and the turns between selections and group members.
import type { BoundaryEdgeRef, EdgeRef, Selection, VertexRef } from "./refs";
import { clipCreaseFinite } from "./creases";
import { cachedSheetFaces } from "./faces";
import type { Crease, GroupMember, GroupMemberKind, PathNode, Point, Polygon, Project, Sheet } from "./types";

/** A pickable vertex: on ring 0 of a pen outline, a path node. */
export interface VertexEntry {
  ref: VertexRef;
  point: Point;
}

/** A straight piece of a sheet's boundary or of a crease. */
export interface EdgeEntry {
  ref: EdgeRef;
  a: Point;
  b: Point;
}

/** A group member turned back into geometry. */
export interface ResolvedMember {
  sheet: Sheet;
  points: Point[];
  segments: [Point, Point][];
  /** The face polygon, for face members only. */
  face?: Polygon;
}

const PATH_SAMPLES = 24;

type IdItem = { ring: number; index: number; id: string };

function posKey(ring: number, index: number): string {
  return `${ring}:${index}`;
}

/** First topology id per ring and index, so refs are built without scanning the list each time. */
function topologyIds(items: readonly IdItem[] | undefined): Map<string, string> {
  const ids = new Map<string, string>();
  for (const item of items ?? []) {
    const key = posKey(item.ring, item.index);
    if (!ids.has(key)) ids.set(key, item.id);
  }
  return ids;
}

/**
 * The positions whose first topology item carries `id`, in ring and index order, limited to
 * positions the sheet has: exactly the entries of the full lists that carry the id, found without
 * building those lists (group members are resolved on every redraw).
 */
function positionsWithId(sheet: Sheet, items: readonly IdItem[] | undefined, id: string): [number, number][] {
  const seen = new Set<string>();
  const out: [number, number][] = [];
  for (const item of items ?? []) {
    const key = posKey(item.ring, item.index);
    if (seen.has(key)) continue;
    seen.add(key);
    if (item.id === id && item.index >= 0 && item.index < positionCount(sheet, item.ring))
      out.push([item.ring, item.index]);
  }
  return out.sort((p, q) => p[0] - q[0] || p[1] - q[1]);
}

function hasPath(sheet: Sheet): sheet is Sheet & { outlinePath: PathNode[] } {
  return Array.isArray(sheet.outlinePath) && sheet.outlinePath.length > 0;
}

/** Vertices (and edges) of a ring: path nodes on ring 0 of a pen outline. */
function positionCount(sheet: Sheet, ring: number): number {
  if (!Number.isInteger(ring) || ring < 0 || ring >= sheet.polygon.length) return 0;
  return ring === 0 && hasPath(sheet) ? sheet.outlinePath.length : sheet.polygon[ring].length;
}

function copyPoint(p: Point): Point {
  return [p[0], p[1]];
}

function vertexAt(sheet: Sheet, ring: number, index: number): Point {
  return copyPoint(ring === 0 && hasPath(sheet) ? sheet.outlinePath[index].point : sheet.polygon[ring][index]);
}

/**
 * The pickable vertices of a sheet, ring by ring in order; ring 0 of a sheet with a pen outline
 * lists the path's node points, not its flattened points. A ref carries the id of the topology
 * vertex at the same ring and index when there is one. Points are copies.
 */
export function vertexRefs(sheet: Sheet): VertexEntry[] {
  const ids = topologyIds(sheet.topology?.vertices);
  const out: VertexEntry[] = [];
  for (let r = 0; r < sheet.polygon.length; r++) {
    const n = positionCount(sheet, r);
    for (let i = 0; i < n; i++) {
      const ref: VertexRef = { ring: r, index: i };
      const id = ids.get(posKey(r, i));
      if (id !== undefined) ref.id = id;
      out.push({ ref, point: vertexAt(sheet, r, i) });
    }
  }
  return out;
}

/** The entries of `vertexRefs` whose id is `id`. */
function vertexEntriesWithId(sheet: Sheet, id: string): VertexEntry[] {
  return positionsWithId(sheet, sheet.topology?.vertices, id).map(([ring, index]) => ({
    ref: { ring, index, id },
    point: vertexAt(sheet, ring, index),
  }));
}

function cubicAt(p0: Point, p1: Point, p2: Point, p3: Point, t: number): Point {
  const s = 1 - t;
  const a = s * s * s;
  const b = 3 * s * s * t;
  const c = 3 * s * t * t;
  const d = t * t * t;
  return [a * p0[0] + b * p1[0] + c * p2[0] + d * p3[0], a * p0[1] + b * p1[1] + c * p2[1] + d * p3[1]];
}

/** Splits one boundary piece where the crease segments (not their whole lines) cross it. */
function splitByCreases(sheet: Sheet, ref: BoundaryEdgeRef, a: Point, b: Point, out: EdgeEntry[]): void {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const cuts: number[] = [0, 1];
  for (const crease of sheet.creases) {
    const ex = crease.b[0] - crease.a[0];
    const ey = crease.b[1] - crease.a[1];
    const cross = dx * ey - dy * ex;
    if (Math.abs(cross) < 1e-10) continue;
    const wx = crease.a[0] - a[0];
    const wy = crease.a[1] - a[1];
    const s = (wx * ey - wy * ex) / cross;
    const u = (wx * dy - wy * dx) / cross;
    if (s > 1e-7 && s < 1 - 1e-7 && u >= -1e-7 && u <= 1 + 1e-7) cuts.push(s);
  }
  cuts.sort((x, y) => x - y);
  for (let k = 0; k + 1 < cuts.length; k++) {
    const t0 = cuts[k];
    const t1 = cuts[k + 1];
    if (t1 - t0 < 1e-7) continue;
    const p: Point = t0 === 0 ? copyPoint(a) : [a[0] + t0 * dx, a[1] + t0 * dy];
    const q: Point = t1 === 1 ? copyPoint(b) : [a[0] + t1 * dx, a[1] + t1 * dy];
    out.push({ ref: { ...ref }, a: p, b: q });
  }
}

/** The boundary pieces of edge `index` of ring `ring` (a sampled path segment on ring 0 of a pen outline). */
function boundaryPieces(sheet: Sheet, ref: BoundaryEdgeRef, out: EdgeEntry[]): void {
  const { ring: r, index: i } = ref;
  if (r === 0 && hasPath(sheet)) {
    const nodes = sheet.outlinePath;
    const next = nodes[(i + 1) % nodes.length];
    const p0 = nodes[i].point;
    const p3 = next.point;
    const p1 = nodes[i].out ?? p0;
    const p2 = next.in ?? p3;
    let prev = p0;
    for (let k = 1; k <= PATH_SAMPLES; k++) {
      const q = k === PATH_SAMPLES ? p3 : cubicAt(p0, p1, p2, p3, k / PATH_SAMPLES);
      splitByCreases(sheet, ref, prev, q, out);
      prev = q;
    }
    return;
  }
  const ring = sheet.polygon[r];
  splitByCreases(sheet, ref, ring[i], ring[(i + 1) % ring.length], out);
}

function creasePieces(sheet: Sheet, crease: Crease, out: EdgeEntry[]): void {
  for (const [a, b] of clipCreaseFinite(sheet, crease))
    out.push({ ref: { kind: "crease", id: crease.id }, a: copyPoint(a), b: copyPoint(b) });
}

/**
 * The pickable edge pieces of a sheet: boundary pieces ring by ring (a pen outline's segments
 * sampled into 24 straight pieces each; other rings one piece per edge), each split where a crease
 * segment crosses it, then the clipped pieces of every crease in order. Boundary refs carry the
 * topology edge id at the same ring and index when there is one. Points are copies.
 */
export function boundaryEdgeList(sheet: Sheet): EdgeEntry[] {
  const ids = topologyIds(sheet.topology?.edges);
  const out: EdgeEntry[] = [];
  for (let r = 0; r < sheet.polygon.length; r++) {
    const n = positionCount(sheet, r);
    for (let i = 0; i < n; i++) {
      const ref: BoundaryEdgeRef = { kind: "boundary", ring: r, index: i };
      const id = ids.get(posKey(r, i));
      if (id !== undefined) ref.id = id;
      boundaryPieces(sheet, ref, out);
    }
  }
  for (const crease of sheet.creases) creasePieces(sheet, crease, out);
  return out;
}

/** The entries of `boundaryEdgeList` of `kind` whose id is `id`. */
function edgeEntriesWithId(sheet: Sheet, kind: "boundary" | "crease", id: string): EdgeEntry[] {
  const out: EdgeEntry[] = [];
  if (kind === "crease") {
    for (const crease of sheet.creases) if (crease.id === id) creasePieces(sheet, crease, out);
    return out;
  }
  for (const [ring, index] of positionsWithId(sheet, sheet.topology?.edges, id))
    boundaryPieces(sheet, { kind, ring, index, id }, out);
  return out;
}

/** The topology id at a ring and index the sheet has (the id its vertex or boundary entries carry). */
function idAt(sheet: Sheet, items: readonly IdItem[] | undefined, ring: number, index: number): string | undefined {
  if (!(index >= 0 && index < positionCount(sheet, ring))) return undefined;
  return (items ?? []).find((x) => x.ring === ring && x.index === index)?.id;
}

/** The identity key of a group member: the JSON text of [sheetId, kind, id]. */
export function memberKey(member: GroupMember): string {
  return JSON.stringify([member.sheetId, member.kind, member.id]);
}

/** The members without repeats, each identity keeping the place of its first occurrence. */
export function uniqueMembers(members: readonly GroupMember[]): GroupMember[] {
  const seen = new Set<string>();
  const out: GroupMember[] = [];
  for (const m of members) {
    const key = memberKey(m);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(m);
  }
  return out;
}

function findSheet(project: Project, sheetId: string): Sheet | undefined {
  return (Array.isArray(project.sheets) ? project.sheets : []).find((s) => s.id === sheetId);
}

function isId(value: unknown): value is string {
  return typeof value === "string" && value !== "";
}

/**
 * The group members of a selection on one sheet: points, boundary edges and creases, or the one
 * selected face, by the selection's mode. Refs without an id take the id of the vertex or boundary
 * entry at the same ring and index; members that still have no id are left out. Empty when the
 * sheet does not exist; the list is unique.
 */
export function selectionMembers(project: Project, sheetId: string, selection: Selection): GroupMember[] {
  const sheet = findSheet(project, sheetId);
  if (!sheet) return [];
  const members: GroupMember[] = [];
  const add = (kind: GroupMemberKind, id: string | undefined): void => {
    if (isId(id)) members.push({ sheetId, kind, id });
  };
  if (selection.mode === "point") {
    for (const ref of selection.points)
      add("point", isId(ref.id) ? ref.id : idAt(sheet, sheet.topology?.vertices, ref.ring, ref.index));
  } else if (selection.mode === "edge") {
    for (const ref of selection.edges) {
      if (ref.kind === "crease") add("crease", ref.id);
      else add("boundary", isId(ref.id) ? ref.id : idAt(sheet, sheet.topology?.edges, ref.ring, ref.index));
    }
  } else if (selection.mode === "face" && typeof selection.face === "number") {
    let id = selection.faceId;
    if (!isId(id)) {
      try {
        id = cachedSheetFaces(sheet).find((f) => f.index === selection.face)?.id;
      } catch {
        // A sheet whose faces cannot be computed offers no face member.
        id = undefined;
      }
    }
    add("face", id);
  }
  return uniqueMembers(members);
}

function ringSegments(polygon: Polygon): [Point, Point][] {
  const segments: [Point, Point][] = [];
  for (const ring of polygon) ring.forEach((p, i) => segments.push([p, ring[(i + 1) % ring.length]]));
  return segments;
}

/**
 * The geometry of a group member on its sheet (flat sheet coordinates), or null when the sheet or
 * the member is gone or anything fails while resolving it.
 */
export function resolveGroupMember(project: Project, member: GroupMember): ResolvedMember | null {
  try {
    const sheet = findSheet(project, member.sheetId);
    if (!sheet || !isId(member.id)) return null;
    switch (member.kind) {
      case "point": {
        const hit = vertexEntriesWithId(sheet, member.id)[0];
        return hit ? { sheet, points: [hit.point], segments: [] } : null;
      }
      case "boundary": {
        const segments = edgeEntriesWithId(sheet, "boundary", member.id).map((e): [Point, Point] => [e.a, e.b]);
        return segments.length > 0 ? { sheet, points: [], segments } : null;
      }
      case "crease": {
        const crease = sheet.creases.find((c) => c.id === member.id);
        if (!crease) return null;
        return {
          sheet,
          points: [],
          segments: clipCreaseFinite(sheet, crease).map(([a, b]): [Point, Point] => [copyPoint(a), copyPoint(b)]),
        };
      }
      case "cut": {
        const cut = (sheet.cuts ?? []).find((c) => c.id === member.id);
        return cut ? { sheet, points: [], segments: [[copyPoint(cut.a), copyPoint(cut.b)]] } : null;
      }
      case "face": {
        const face = cachedSheetFaces(sheet).find((f) => f.id === member.id);
        if (!face) return null;
        // The faces are shared with the face cache; hand out copies.
        const polygon = face.polygon.map((ring) => ring.map(copyPoint));
        return { sheet, points: [], segments: ringSegments(polygon), face: polygon };
      }
      default:
        return null;
    }
  } catch {
    return null;
  }
}

/** Appends refs, skipping exact repeats (pieces of one edge share one ref). */
function appendUnique<T>(into: T[], refs: readonly T[]): void {
  const seen = new Set(into.map((r) => JSON.stringify(r)));
  for (const r of refs) {
    const key = JSON.stringify(r);
    if (seen.has(key)) continue;
    seen.add(key);
    into.push(r);
  }
}

/**
 * A selection of the member's sheet that shows the member: its vertex refs (point mode), its face
 * (face mode) or the refs of all its edge pieces (edge mode). Null when the member does not
 * resolve or is a cut.
 */
export function memberSelection(project: Project, member: GroupMember): Selection | null {
  const resolved = resolveGroupMember(project, member);
  if (!resolved || member.kind === "cut") return null;
  const { sheet } = resolved;
  try {
    if (member.kind === "point") {
      const points = vertexEntriesWithId(sheet, member.id).map((v) => v.ref);
      return { mode: "point", points, edges: [], face: null, objects: [sheet.id] };
    }
    if (member.kind === "face") {
      const face = cachedSheetFaces(sheet).find((f) => f.id === member.id);
      if (!face) return null;
      return { mode: "face", points: [], edges: [], face: face.index, faceId: member.id, objects: [sheet.id] };
    }
    const edges: EdgeRef[] = [];
    appendUnique(
      edges,
      edgeEntriesWithId(sheet, member.kind, member.id).map((e) => e.ref),
    );
    return { mode: "edge", points: [], edges, face: null, objects: [sheet.id] };
  } catch {
    return null;
  }
}

/**
 * One selection for a set of members on one sheet: the first member's selection with the points
 * and edges of all members joined in member order. Null when nothing resolves, when the members
 * lie on several sheets, include a cut, put a face with any other member, or mix points with
 * another kind. Boundary edges and creases mix in one edge selection.
 */
export function groupSelection(project: Project, members: readonly GroupMember[]): Selection | null {
  const live = uniqueMembers(members).filter((m) => resolveGroupMember(project, m) !== null);
  if (live.length === 0) return null;
  if (live.some((m) => m.sheetId !== live[0].sheetId)) return null;
  if (live.some((m) => m.kind === "cut")) return null;
  if (live.length > 1 && live.some((m) => m.kind === "face")) return null;
  const hasPoints = live.some((m) => m.kind === "point");
  if (hasPoints && live.some((m) => m.kind !== "point")) return null;
  const selections = live.map((m) => memberSelection(project, m));
  if (selections.some((s) => s === null)) return null;
  const [first, ...rest] = selections as Selection[];
  const result: Selection = { ...first, points: [...first.points], edges: [...first.edges] };
  if (first.objects) result.objects = [...first.objects];
  for (const s of rest) {
    appendUnique(result.points, s.points);
    appendUnique(result.edges, s.edges);
  }
  return result;
}
