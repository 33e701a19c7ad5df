// Polygons in a job's messages: a message copies typed lists whole, where nested point pairs cost it
// a record each (most of a large request's copy).
import { isObject } from "../model/checks";
import type { Ring } from "../model/types";

/**
 * A sheet's polygon as two typed lists, which a message copies whole where nested pairs cost a
 * record each: the point count of every ring, then x and y of every point in order.
 */
export interface PackedPolygon {
  /** The sheet's place in the project's list. */
  sheet: number;
  lengths: Uint32Array;
  values: Float64Array;
}

/** The polygon packed, when it is a list of rings of plain number pairs (else it goes as it is). */
export function packPolygon(polygon: unknown, sheet: number): PackedPolygon | undefined {
  if (!Array.isArray(polygon)) return undefined;
  let points = 0;
  for (const ring of polygon) {
    if (!Array.isArray(ring)) return undefined;
    points += ring.length;
  }
  const lengths = new Uint32Array(polygon.length);
  const values = new Float64Array(2 * points);
  let at = 0;
  for (let r = 0; r < polygon.length; r++) {
    const ring = polygon[r] as unknown[];
    lengths[r] = ring.length;
    for (const p of ring) {
      if (!Array.isArray(p) || p.length !== 2 || typeof p[0] !== "number" || typeof p[1] !== "number") return undefined;
      values[at++] = p[0];
      values[at++] = p[1];
    }
  }
  return { sheet, lengths, values };
}

/**
 * Puts the packed polygons of a received request back into its sheets, as the lists of pairs they
 * were. One that does not fit its sheet (no sheet there, a polygon that is not null, counts that do
 * not add up) is left out: its sheet then fails the project check as a sheet without polygon would.
 */
export function unpackPolygons(request: { project?: { sheets?: unknown }; polygons?: PackedPolygon[] }): void {
  const packed = request?.polygons;
  const sheets = request?.project?.sheets;
  if (!Array.isArray(packed) || !Array.isArray(sheets)) return;
  for (const entry of packed) {
    const sheet = Number.isInteger(entry?.sheet) ? (sheets[entry.sheet] as unknown) : undefined;
    const { lengths, values } = entry ?? {};
    if (!isObject(sheet) || sheet.polygon !== null) continue;
    if (!(lengths instanceof Uint32Array) || !(values instanceof Float64Array)) continue;
    if (lengths.reduce((n, k) => n + k, 0) * 2 !== values.length) continue;
    const polygon: Ring[] = [];
    let at = 0;
    for (const k of lengths) {
      const ring: Ring = new Array(k);
      for (let i = 0; i < k; i++, at += 2) ring[i] = [values[at], values[at + 1]];
      polygon.push(ring);
    }
    sheet.polygon = polygon;
  }
  delete request.polygons;
}
