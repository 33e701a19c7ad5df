// Pure sheet-level edits behind the workbench actions and panels: copies with fresh ids, placement, removal, crease lines, resizing.
import { isObject } from "../model/checks";
import { pointInPolygon, polygonBounds, ringArea } from "../model/geometry";
import { newId } from "../model/ids";
import { deepClone } from "../model/json";
import { sheetFaces } from "../model/faces";
import type { Point, Project, Sheet, Vec3 } from "../model/types";
import { mapSheetPoints, selectionCenter } from "./selectionGeometry";
import type { Selection } from "./selection";
import type { CreaseOrientation } from "./state";
import { rebuildBeforeFeature } from "../history/edits";

const UUID = /[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/gi;
const UUID_EXACT = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const ID_KEYS = new Set(["id", "hingeId"]);
const ID_LIST_KEYS = new Set(["baseEdgeIds", "baseVertexIds"]);
/**
 * Not entered when collecting ids: topology and labels are derived from the history; the forming
 * record numbers its faces and hinges p1.., h1.. by position, and the reader requires that form.
 */
const NO_COLLECT = new Set(["topology", "labels", "formation"]);

type Json = unknown;

/** Every text under a list key, at any depth. */
function collectTexts(v: Json, out: (s: string) => void): void {
  if (typeof v === "string") out(v);
  else if (Array.isArray(v)) for (const x of v) collectTexts(x, out);
}

/**
 * A copy of a sheet that can sit beside the original: every "id" and "hingeId" text and every base
 * edge and vertex id gets a new random UUID (the same old id always the same new one); then every
 * text of the record, keys included and also inside the topology and labels, has each UUID-shaped
 * part replaced by its new UUID (one met for the first time gets a new one too) and each collected
 * id that is not a UUID replaced where it stands as a whole text or as a ":"-separated part of a
 * composite id. The copy is named "<name> 副本" and its local dimensions are frozen.
 * The forming record's positional face and hinge numbers are kept. The sheet is not changed.
 */
export function duplicateSheet(sheet: Sheet): Sheet {
  const fresh = new Map<string, string>();
  const renew = (old: string): string => {
    const key = UUID_EXACT.test(old) ? old.toLowerCase() : old;
    let next = fresh.get(key);
    if (next === undefined) {
      next = newId();
      fresh.set(key, next);
    }
    return next;
  };
  const collected: string[] = [];
  const collect = (old: string) => {
    if (old === "") return;
    if (!fresh.has(UUID_EXACT.test(old) ? old.toLowerCase() : old)) collected.push(old);
    renew(old);
  };

  const walk = (v: Json): void => {
    if (Array.isArray(v)) {
      for (const x of v) walk(x);
      return;
    }
    if (!isObject(v)) return;
    for (const [k, x] of Object.entries(v)) {
      if (NO_COLLECT.has(k)) continue;
      if (ID_KEYS.has(k) && typeof x === "string") collect(x);
      else if (ID_LIST_KEYS.has(k)) collectTexts(x, collect);
      else walk(x);
    }
  };
  walk(sheet);

  // Composite ids built from a non-UUID id; longest first so a shorter id never cuts into a longer one.
  const plain = collected.filter((s) => !UUID_EXACT.test(s)).sort((a, b) => b.length - a.length);
  const rewrite = (text: string): string => {
    let t = text.replace(UUID, (m) => renew(m));
    for (const old of plain) {
      if (t === old || t.startsWith(`${old}:`) || t.includes(`|${old}:`) || t.includes(`:${old}:`)) {
        t = t.split(old).join(fresh.get(old)!);
      }
    }
    return t;
  };
  const copyOf = (v: Json): Json => {
    if (typeof v === "string") return rewrite(v);
    if (Array.isArray(v)) return v.map(copyOf);
    if (!isObject(v)) return v;
    const out: Record<string, Json> = {};
    for (const [k, x] of Object.entries(v)) out[rewrite(k)] = copyOf(x);
    return out;
  };

  const out = copyOf(sheet) as Sheet;
  out.id = renew(sheet.id);
  out.name = `${sheet.name} 副本`;
  const dims = out.cad?.localDimensions;
  if (Array.isArray(dims)) for (const d of dims) d.frozen = true;
  relinkHoleFaces(sheet, out);
  return out;
}

/**
 * A face id is built from the sorted ids of the creases around it (or a hash of its edges' ids), so
 * renamed ids sort or hash differently: each hole feature of the copy takes the id of the face at
 * the same place as its source's face, the sheet rebuilt up to that feature. Without this the copy's
 * history would not rebuild when the project is opened again.
 */
function relinkHoleFaces(source: Sheet, copy: Sheet): void {
  const before = source.cad?.features ?? [];
  (copy.cad?.features ?? []).forEach((f, k) => {
    const old = before[k];
    if ((f.kind !== "hole" && f.kind !== "holeBatch") || !old || (old.kind !== "hole" && old.kind !== "holeBatch"))
      return;
    try {
      const index = sheetFaces(rebuildBeforeFeature(source, old.id)).findIndex((x) => x.id === old.faceId);
      const face = index < 0 ? undefined : sheetFaces(rebuildBeforeFeature(copy, f.id))[index];
      if (face) f.faceId = face.id;
    } catch {
      // A history that cannot be rebuilt keeps the renamed ids as they are.
    }
  });
}

/** The name a sheet gets when it becomes sheet number `count`: the name, a blank and the number in two digits. */
export function numberedSheetName(name: string, count: number): string {
  return `${name} ${String(count).padStart(2, "0")}`;
}

/** Where a new sheet goes: 50 mm to the right of the current sheet's box, level with its top. */
export function besideSheet(current: Sheet): Vec3 {
  const b = polygonBounds(current.polygon);
  const [x, y, z] = current.position;
  return [x + b.x + b.w + 50, y, z + b.y];
}

/** The sheets a duplicate copies: the object selection's sheets in project order (the current sheet when the list is absent), else the current sheet. */
export function duplicateSources(project: Project, current: Sheet, selection: Selection): Sheet[] {
  if (selection.mode !== "object") return [current];
  const ids = selection.objects ?? [current.id];
  return project.sheets.filter((s) => ids.includes(s.id));
}

/** Deep copies of the sources moved along x by the current sheet's width plus 40 mm (the same for every copy). */
export function offsetCopies(sources: readonly Sheet[], current: Sheet): Sheet[] {
  const dx = polygonBounds(current.polygon).w + 40;
  return sources.map((s) => {
    const c = deepClone(s);
    c.position = [c.position[0] + dx, c.position[1], c.position[2]];
    return c;
  });
}

/** Removes the sheets with these ids and every attachment that names one of them, in place. */
export function removeSheets(project: Project, ids: readonly string[]): void {
  const gone = new Set(ids);
  project.sheets = project.sheets.filter((s) => !gone.has(s.id));
  project.attachments = project.attachments.filter((a) => !gone.has(a.a) && !gone.has(a.b));
}

/** End points of a ring edge; ring 0 of a pen outline uses its anchor points. */
function boundaryEnds(sheet: Sheet, ring: number, index: number): [Point, Point] | undefined {
  const hasPath = ring === 0 && Array.isArray(sheet.outlinePath) && sheet.outlinePath.length > 0;
  const pts = hasPath ? sheet.outlinePath!.map((n) => n.point) : sheet.polygon[ring];
  if (!pts || !(index >= 0 && index < pts.length)) return undefined;
  return [pts[index], pts[(index + 1) % pts.length]];
}

/**
 * The line of a crease made from the selection: parallel to the first selected outline or hole
 * edge, `offset` mm towards the paper (by the winding of ring 0); otherwise through the selection
 * centre across the sheet's box, horizontal or vertical.
 */
export function creaseLineFromSelection(
  sheet: Sheet,
  selection: Selection,
  offset: number,
  orientation: CreaseOrientation,
): [Point, Point] {
  const first = selection.edges[0];
  const ends = first && first.kind === "boundary" ? boundaryEnds(sheet, first.ring, first.index) : undefined;
  if (ends) {
    const [a, b] = ends;
    const len = Math.hypot(b[0] - a[0], b[1] - a[1]);
    const s = ringArea(sheet.polygon[0]) > 0 ? 1 : -1;
    const ox = (-(b[1] - a[1]) / len) * offset * s;
    const oy = ((b[0] - a[0]) / len) * offset * s;
    return [
      [a[0] + ox, a[1] + oy],
      [b[0] + ox, b[1] + oy],
    ];
  }
  const c = selectionCenter(sheet, selection);
  const B = polygonBounds(sheet.polygon);
  return orientation === "horizontal"
    ? [
        [B.x, c[1]],
        [B.x + B.w, c[1]],
      ]
    : [
        [c[0], B.y],
        [c[0], B.y + B.h],
      ];
}

/** True when the first selected edge is an outline or hole edge (the crease panel then offers the offset). */
export function firstEdgeIsBoundary(selection: Selection): boolean {
  return selection.edges[0]?.kind === "boundary";
}

/**
 * Turns the crease's "side" over (1 becomes -1, anything else 1) on the given sheet in place, and
 * moves the anchor 5 mm off the crease's midpoint to the new side when that point lies on the paper.
 * Nothing happens for a crease the sheet does not have.
 */
export function swapCreaseSide(sheet: Sheet, creaseId: string): void {
  const crease = sheet.creases.find((c) => c.id === creaseId);
  if (!crease) return;
  const s: 1 | -1 = crease.side === 1 ? -1 : 1;
  crease.side = s;
  const { a, b } = crease;
  const len = Math.hypot(b[0] - a[0], b[1] - a[1]);
  if (!(len > 0)) return;
  const m: Point = [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2];
  const p: Point = [m[0] + ((b[1] - a[1]) / len) * s * 5, m[1] - ((b[0] - a[0]) / len) * s * 5];
  if (pointInPolygon(p, sheet.polygon)) sheet.anchor = p;
}

/**
 * The sheet stretched along one axis (0 = x, 1 = y) about the left or top side of its box so that
 * the box measures `size` there. Every point moves, path handles, crease and cut ends and the anchor included.
 */
export function resizeSheet(sheet: Sheet, axis: 0 | 1, size: number): Sheet {
  const B = polygonBounds(sheet.polygon);
  const o = axis === 0 ? B.x : B.y;
  const f = size / (axis === 0 ? B.w : B.h);
  return mapSheetPoints(sheet, (p) => (axis === 0 ? [o + (p[0] - o) * f, p[1]] : [p[0], o + (p[1] - o) * f]));
}

export const NOT_BASE_VERTEX = "请选择基础轮廓顶点作为尺寸基准";

/**
 * Makes the base outline vertex with this id the datum that local dimensions keep fixed, on the
 * given sheet in place. Throws "请选择基础轮廓顶点作为尺寸基准" for a vertex outside the base outline.
 */
export function setFixedVertexOn(sheet: Sheet, vertexId: string | undefined): void {
  const ids = sheet.cad?.baseVertexIds?.[0] ?? [];
  const i = vertexId === undefined ? -1 : ids.indexOf(vertexId);
  const base = sheet.cad?.base;
  const basePoints = base
    ? Array.isArray(base.outlinePath) && base.outlinePath.length > 0
      ? base.outlinePath.map((n) => n.point)
      : base.polygon[0]
    : undefined;
  if (i < 0 || !sheet.cad || !basePoints?.[i]) throw new Error(NOT_BASE_VERTEX);
  sheet.cad.fixedVertex = i;
  sheet.cad.fixed = [basePoints[i][0], basePoints[i][1]];
}
