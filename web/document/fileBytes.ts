// Bytes of a record's compact JSON text, counted by walking the record instead of writing the text.
import { stringJsonBytes as stringBytes } from "../model/json";

/** Nesting beyond which the whole value is written instead (files hold at most 127 levels). */
const MAX_WALK_DEPTH = 512;

/**
 * Bytes of `value` under `key` of its holder, or -1 where JSON.stringify writes nothing; `skip` is
 * a key of this value, if a record, left out.
 */
function valueBytes(value: unknown, key: string | number, depth: number, skip?: string): number {
  if (value !== null && (typeof value === "object" || typeof value === "bigint")) {
    const toJSON = (value as { toJSON?: unknown }).toJSON;
    if (typeof toJSON === "function") value = toJSON.call(value, String(key));
  }
  switch (typeof value) {
    case "string":
      return stringBytes(value);
    case "number":
      // String(-0) is "0", as JSON writes it.
      return Number.isFinite(value) ? String(value).length : 4;
    case "boolean":
      return value ? 4 : 5;
    case "object":
      if (value === null) return 4;
      if (depth > MAX_WALK_DEPTH) throw new RangeError("nesting");
      if (Array.isArray(value)) return arrayBytes(value, depth);
      if (value instanceof Number || value instanceof String || value instanceof Boolean) return fallbackBytes(value);
      return recordBytes(value as Record<string, unknown>, depth, skip);
    case "bigint":
      // Throws the writer's own error.
      return fallbackBytes(value);
    default:
      return -1;
  }
}

/** True for a list of numbers and lists of them only: its text is all ASCII. */
function numbersOnly(list: unknown[], depth: number): boolean {
  if (depth > MAX_WALK_DEPTH) return false;
  for (let i = 0; i < list.length; i++) {
    const item = list[i];
    if (typeof item === "number") continue;
    if (
      !Array.isArray(item) ||
      typeof (item as { toJSON?: unknown }).toJSON === "function" ||
      !numbersOnly(item, depth + 1)
    ) {
      return false;
    }
  }
  return true;
}

function arrayBytes(list: unknown[], depth: number): number {
  // Coordinates are most of a sheet: the writer is quickest on them, and their text is ASCII.
  if (numbersOnly(list, depth)) return JSON.stringify(list).length;
  let n = list.length > 1 ? list.length + 1 : 2;
  for (let i = 0; i < list.length; i++) {
    const b = valueBytes(list[i], i, depth + 1);
    n += b < 0 ? 4 : b;
  }
  return n;
}

function recordBytes(record: Record<string, unknown>, depth: number, skip?: string): number {
  let n = 2;
  let written = 0;
  for (const key of Object.keys(record)) {
    if (key === skip) continue;
    const b = valueBytes(record[key], key, depth + 1);
    if (b < 0) continue;
    n += stringBytes(key) + 1 + b;
    written++;
  }
  return written > 1 ? n + written - 1 : n;
}

/** Bytes of what JSON.stringify writes for a value this walk does not take apart (boxed values). */
function fallbackBytes(value: unknown): number {
  const text = JSON.stringify(value);
  return text === undefined ? -1 : utf8Length(text);
}

/** UTF-8 length of a well-formed text (JSON.stringify writes lone surrogates as escapes). */
export function utf8Length(text: string): number {
  // eslint-disable-next-line no-control-regex
  if (!/[^\u0000-\u007f]/.test(text)) return text.length;
  // Most texts are nearly all ASCII: only the rest is walked.
  // eslint-disable-next-line no-control-regex
  const rest = text.replace(/[\u0000-\u007f]+/g, "");
  let n = text.length - rest.length;
  for (let i = 0; i < rest.length; i++) {
    const c = rest.charCodeAt(i);
    if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff && (rest.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      n += 4;
      i++;
    } else n += 3;
  }
  return n;
}

/**
 * UTF-8 length of the JSON text of `value` as an item of a list (what JSON.stringify writes, or
 * "null" where it writes nothing) with the key `skip` of a top record left out, without writing
 * the text. A value the walk does not take (a cycle, deep nesting) is written instead: the count
 * or the error is the writer's own.
 */
export function jsonBytes(value: unknown, skip?: string): number {
  try {
    const n = valueBytes(value, "", 0, skip);
    return n < 0 ? 4 : n;
  } catch (err) {
    if (!(err instanceof RangeError)) throw err;
    if (skip !== undefined && value !== null && typeof value === "object" && Object.hasOwn(value, skip)) {
      const { [skip]: left, ...rest } = value as Record<string, unknown>;
      void left;
      value = rest;
    }
    const n = fallbackBytes(value);
    return n < 0 ? 4 : n;
  }
}

/**
 * UTF-8 bytes of one member of a record as its compact text holds it (the key, ":" and the value),
 * or -1 when the writer leaves it out.
 */
export function memberBytes(record: Record<string, unknown>, key: string): number {
  const value = record[key];
  let n: number;
  try {
    n = valueBytes(value, key, 1);
  } catch (err) {
    if (!(err instanceof RangeError)) throw err;
    n = fallbackBytes(value);
  }
  return n < 0 ? -1 : stringBytes(key) + 1 + n;
}

/** Bytes of each polygon ring measured so far: a ring in a project is a list nothing changes in place. */
const ringBytes = new WeakMap<unknown[], number>();

const hasToJSON = (value: object) => typeof (value as { toJSON?: unknown }).toJSON === "function";

/**
 * `memberBytes` of a sheet's "polygon", each ring measured once: a sheet that holds most rings of
 * the one before it (a hole resized) costs only its new rings.
 */
export function polygonMemberBytes(sheet: Record<string, unknown>): number {
  const polygon = sheet.polygon;
  if (!Array.isArray(polygon) || hasToJSON(polygon)) return memberBytes(sheet, "polygon");
  let n = polygon.length > 1 ? polygon.length + 1 : 2;
  for (const ring of polygon) {
    if (!Array.isArray(ring) || hasToJSON(ring)) return memberBytes(sheet, "polygon");
    let b = ringBytes.get(ring);
    if (b === undefined) {
      if (!numbersOnly(ring, 2)) return memberBytes(sheet, "polygon");
      b = JSON.stringify(ring).length;
      ringBytes.set(ring, b);
    }
    n += b;
  }
  return stringBytes("polygon") + 1 + n;
}
