// Faces of a posed sheet with their stable identifiers (stored in files), and the per-sheet face cache.
import { foldPose, type FoldPanel } from "./fold";
import { hasImported } from "./geometry";
import { shortcutsOn } from "./shortcuts";
import type { Point, Polygon, Sheet } from "./types";

/** No topology edge or crease lies under any edge of an imported face. */
export const IMPORTED_FACE_SOURCE_LOST = "导入面边界来源失效，请重新导入刀模";

/** A panel of the fold pose with its piece index and stable face identifier. */
export interface SheetFace extends FoldPanel {
  index: number;
  id: string;
}

/** 32-bit FNV-1a over the UTF-16 code units of the text. */
export function fnv1a(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 16777619) >>> 0;
  return h >>> 0;
}

// Same rule as the topology's segment matching; kept here so the kernel does not import the history.
function onSegment(p: Point, q: Point, a: Point, b: Point): boolean {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const len2 = dx * dx + dy * dy;
  const len = Math.sqrt(len2);
  if (!(len >= 1e-8)) return false;
  for (const r of [p, q]) {
    const rx = r[0] - a[0];
    const ry = r[1] - a[1];
    if (!(Math.abs(dx * ry - dy * rx) / len < 1e-5)) return false;
    const z = (rx * dx + ry * dy) / len2;
    if (!(z > -1e-6 && z < 1 + 1e-6)) return false;
  }
  return true;
}

interface Candidate {
  id: string;
  a: Point;
  b: Point;
  /** Box of the points that can lie on it (tolerances included); absent: always tested. */
  box?: [number, number, number, number];
}

function faceLines(sheet: Sheet): Candidate[] {
  return [...(sheet.topology?.edges ?? []), ...sheet.creases].map(({ id, a, b }) => ({ id, a, b }));
}

function faceCandidates(sheet: Sheet): Candidate[] {
  return faceLines(sheet).map(({ id, a, b }) => {
    const m = 1e-5 + 1e-6 * Math.hypot(b[0] - a[0], b[1] - a[1]) + 1e-9;
    return {
      id,
      a,
      b,
      box: [Math.min(a[0], b[0]) - m, Math.min(a[1], b[1]) - m, Math.max(a[0], b[0]) + m, Math.max(a[1], b[1]) + m],
    };
  });
}

function faceIdFrom(sheetId: string, candidates: Candidate[], face: Polygon): string {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const ring of face) {
    for (const p of ring) {
      if (p[0] < minX) minX = p[0];
      if (p[0] > maxX) maxX = p[0];
      if (p[1] < minY) minY = p[1];
      if (p[1] > maxY) maxY = p[1];
    }
  }
  const ids: string[] = [];
  for (const cand of candidates) {
    // A face edge on the candidate has both ends inside the candidate's box: skip the others early.
    const box = cand.box;
    if (box && (box[0] > maxX || box[1] > maxY || box[2] < minX || box[3] < minY)) continue;
    const hit = face.some((ring) => ring.some((p, i) => onSegment(p, ring[(i + 1) % ring.length], cand.a, cand.b)));
    if (hit) ids.push(cand.id);
  }
  if (ids.length === 0) throw new Error(IMPORTED_FACE_SOURCE_LOST);
  ids.sort();
  return `${sheetId}:face:region-${fnv1a(ids.join("|")).toString(16)}`;
}

/**
 * Identifier of a face of an imported sheet: the identifiers of the topology edges and creases on
 * which some edge of the face lies, sorted by code unit, joined by "|" and hashed (FNV-1a) into
 * "<sheet id>:face:region-<hex>". Throws "导入面边界来源失效，请重新导入刀模" when none is found.
 */
export function importedFaceId(sheet: Sheet, face: Polygon): string {
  return faceIdFrom(sheet.id, faceLines(sheet), face);
}

/** Identifier of a face of an ordinary sheet: the side of every crease its ring-0 vertex mean lies on. */
export function ordinaryFaceId(sheet: Sheet, face: Polygon): string {
  if (sheet.creases.length === 0) return `${sheet.id}:face:base`;
  const ring = face[0] ?? [];
  let cx = 0;
  let cy = 0;
  for (const p of ring) {
    cx += p[0];
    cy += p[1];
  }
  cx /= ring.length;
  cy /= ring.length;
  const parts = sheet.creases.map((c) => {
    const s = (c.b[0] - c.a[0]) * (cy - c.a[1]) - (c.b[1] - c.a[1]) * (cx - c.a[0]);
    return `${c.id}:${s >= 0 ? "+" : "-"}`;
  });
  parts.sort();
  return `${sheet.id}:face:${parts.join("|")}`;
}

/**
 * The panels of the fold pose at `fold` with their index and stable identifier. Identifiers may
 * repeat (two pieces on the same side of every crease); lookups take the first. Throws what the
 * decomposition or `importedFaceId` throws.
 */
export function sheetFaces(sheet: Sheet, fold = 0): SheetFace[] {
  const candidates = hasImported(sheet) ? faceCandidates(sheet) : null;
  return foldPose(sheet, fold).panels.map((panel, index) => ({
    polygon: panel.polygon,
    matrix: panel.matrix,
    index,
    id: candidates ? faceIdFrom(sheet.id, candidates, panel.polygon) : ordinaryFaceId(sheet, panel.polygon),
  }));
}

// ---------------------------------------------------------------------------
// Face cache. Per sheet object the inputs are compared by value (cheaper than the key text and
// safe against in-place edits); a sheet object seen for the first time looks its key text up in a
// small shared store, so copies of one sheet version share their faces.

interface FaceRecord {
  faces: SheetFace[];
  weight: number;
}

interface FaceEntry {
  id: string;
  imported: boolean;
  finite: unknown;
  topology: unknown;
  topologyEdges: unknown;
  topologyCount: number;
  values: Float64Array;
  shape: Int32Array;
  creaseIds: string[];
  record: FaceRecord;
  /** For the one face of an ordinary sheet without creases: the polygon it is. */
  single?: Polygon;
}

const faceEntries = new WeakMap<Sheet, FaceEntry>();
const faceStore = new Map<string, FaceRecord>();
let faceWeight = 0;
const MAX_FACE_RECORDS = 128;
const MAX_FACE_WEIGHT = 8_000_000;

/** Ring lengths, crease count and cut count, then all coordinates in one array. */
function faceInputs(sheet: Sheet): { shape: Int32Array; values: Float64Array } {
  const cuts = sheet.cuts ?? [];
  const shape = new Int32Array(sheet.polygon.length + 2);
  let count = 0;
  sheet.polygon.forEach((ring, r) => {
    shape[r] = ring.length;
    count += ring.length * 2;
  });
  shape[sheet.polygon.length] = sheet.creases.length;
  shape[sheet.polygon.length + 1] = cuts.length;
  const values = new Float64Array(count + 4 * sheet.creases.length + 4 * cuts.length);
  let k = 0;
  for (const ring of sheet.polygon) {
    for (const p of ring) {
      values[k++] = p[0];
      values[k++] = p[1];
    }
  }
  for (const c of [...sheet.creases, ...cuts]) {
    values[k++] = c.a[0];
    values[k++] = c.a[1];
    values[k++] = c.b[0];
    values[k++] = c.b[1];
  }
  return { shape, values };
}

function sameFaceInputs(sheet: Sheet, e: FaceEntry): boolean {
  const cuts = sheet.cuts ?? [];
  const rings = sheet.polygon.length;
  if (e.shape.length !== rings + 2 || e.shape[rings] !== sheet.creases.length || e.shape[rings + 1] !== cuts.length)
    return false;
  const v = e.values;
  let k = 0;
  for (let r = 0; r < rings; r++) {
    const ring = sheet.polygon[r];
    if (ring.length !== e.shape[r]) return false;
    for (const p of ring) {
      if (p.length !== 2 || p[0] !== v[k] || p[1] !== v[k + 1]) return false;
      k += 2;
    }
  }
  for (let i = 0; i < sheet.creases.length; i++) {
    const c = sheet.creases[i];
    if (c.id !== e.creaseIds[i]) return false;
    if (c.a[0] !== v[k] || c.a[1] !== v[k + 1] || c.b[0] !== v[k + 2] || c.b[1] !== v[k + 3]) return false;
    k += 4;
  }
  for (const c of cuts) {
    if (c.a[0] !== v[k] || c.a[1] !== v[k + 1] || c.b[0] !== v[k + 2] || c.b[1] !== v[k + 3]) return false;
    k += 4;
  }
  return true;
}

function faceRecordFor(sheet: Sheet, imported: boolean): FaceRecord {
  const key = JSON.stringify([
    sheet.id,
    sheet.polygon,
    sheet.cuts,
    sheet.creases.map((c) => [c.id, c.a, c.b]),
    sheet.imported?.finite,
    // Imported faces are named from the topology; ordinary ones never read it.
    imported ? (sheet.topology?.edges ?? []).map((e) => [e.id, e.a, e.b]) : null,
  ]);
  const hit = faceStore.get(key);
  if (hit) {
    faceStore.delete(key);
    faceStore.set(key, hit);
    return hit;
  }
  const record: FaceRecord = { faces: facesOrNone(sheet), weight: key.length };
  faceStore.set(key, record);
  faceWeight += record.weight;
  for (const [k, r] of faceStore) {
    if (faceStore.size <= 1 || (faceStore.size <= MAX_FACE_RECORDS && faceWeight <= MAX_FACE_WEIGHT)) break;
    faceStore.delete(k);
    faceWeight -= r.weight;
  }
  return record;
}

/**
 * The faces of an ordinary sheet without creases: the sheet itself, one face made for less than
 * its key text in the shared store would cost (a replay cuts a hole into a new sheet at every step).
 */
function singleFaceRecord(sheet: Sheet): FaceRecord {
  return { faces: facesOrNone(sheet), weight: 0 };
}

/** The faces at fold 0, or none when they cannot be made. */
function facesOrNone(sheet: Sheet): SheetFace[] {
  try {
    return sheetFaces(sheet, 0);
  } catch {
    return [];
  }
}

/**
 * `sheetFaces` at fold 0, cached per sheet object (never keeping the sheet alive) and recomputed
 * when the sheet's id, polygon, cuts, crease lines or import flags change. Never throws: a sheet
 * whose faces cannot be made gives an empty list (`sheetFaces` gives the reason).
 */
export function cachedSheetFaces(sheet: Sheet): SheetFace[] {
  try {
    const imported = hasImported(sheet);
    const finite = sheet.imported?.finite;
    const topology = sheet.topology;
    const old = faceEntries.get(sheet);
    // The one face of an ordinary sheet without creases is the sheet's polygon itself, whatever its points.
    const single = !imported && sheet.creases.length === 0 && shortcutsOn();
    if (single && old?.single !== undefined && old.single === sheet.polygon && old.id === sheet.id) {
      return old.record.faces;
    }
    if (single) {
      const record = singleFaceRecord(sheet);
      if (record.faces.length === 1 && record.faces[0].polygon === sheet.polygon) {
        const none = { shape: new Int32Array(0), values: new Float64Array(0) };
        faceEntries.set(sheet, { ...entryOf(sheet, imported, finite, none, record), single: sheet.polygon });
        return record.faces;
      }
    }
    if (
      old &&
      old.id === sheet.id &&
      old.imported === imported &&
      old.finite === finite &&
      (!imported ||
        (old.topology === topology &&
          old.topologyEdges === topology?.edges &&
          old.topologyCount === (topology?.edges.length ?? -1))) &&
      sameFaceInputs(sheet, old)
    ) {
      return old.record.faces;
    }
    const record = single ? singleFaceRecord(sheet) : faceRecordFor(sheet, imported);
    const entry = entryOf(sheet, imported, finite, faceInputs(sheet), record);
    faceEntries.set(sheet, entry);
    return entry.record.faces;
  } catch {
    return [];
  }
}

function entryOf(
  sheet: Sheet,
  imported: boolean,
  finite: unknown,
  inputs: { shape: Int32Array; values: Float64Array },
  record: FaceRecord,
): FaceEntry {
  const topology = sheet.topology;
  return {
    id: sheet.id,
    imported,
    finite,
    topology,
    topologyEdges: topology?.edges,
    topologyCount: topology?.edges.length ?? -1,
    values: inputs.values,
    shape: inputs.shape,
    creaseIds: sheet.creases.map((c) => c.id),
    record,
  };
}

/** The faces at fold 0, from the cache; when the cache has none, made afresh so that the reason is thrown. */
export function flatFaces(sheet: Sheet): SheetFace[] {
  const faces = cachedSheetFaces(sheet);
  return faces.length > 0 ? faces : sheetFaces(sheet);
}
