// Predicates and limits shared by the readers of project files: one rule for what counts as a number, pair or id.
import { MAX_CUTS, MAX_ID } from "./limits";
import type { Point } from "./primitives";

export type Rec = Record<string, unknown>;

/** Coordinates, lengths and other measures in a file stay below this magnitude. */
export const VALUE_LIMIT = 1e7;

/** A plain object: not null, not an array. */
export function isObject(v: unknown): v is Rec {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/** True when a list of constraints holds an enabled one (anything but a list holds none). */
export function anyEnabled(list: readonly { enabled?: boolean }[] | undefined): boolean {
  return Array.isArray(list) && list.some((c) => c?.enabled);
}

/** A finite number below `VALUE_LIMIT` in magnitude. */
export function isNumber(v: unknown): v is number {
  return typeof v === "number" && Number.isFinite(v) && Math.abs(v) < VALUE_LIMIT;
}

export function isPair(v: unknown): v is Point {
  return Array.isArray(v) && v.length === 2 && isNumber(v[0]) && isNumber(v[1]);
}

export function isTriple(v: unknown): boolean {
  return Array.isArray(v) && v.length === 3 && isNumber(v[0]) && isNumber(v[1]) && isNumber(v[2]);
}

export function isText(v: unknown): v is string {
  return typeof v === "string";
}

/** A text of 1 to `MAX_ID` characters. */
export function isIdText(v: unknown): v is string {
  return typeof v === "string" && v.length >= 1 && v.length <= MAX_ID;
}

/** A list of at most `MAX_CUTS` cut segments, each an object with a text "id" and points "a" and "b". */
export function isCutList(v: unknown): boolean {
  return (
    Array.isArray(v) &&
    v.length <= MAX_CUTS &&
    v.every((c) => isObject(c) && isText(c.id) && isPair(c.a) && isPair(c.b))
  );
}

/** A map of at most `maxKeys` id texts to lengths above 1e-8 and below `VALUE_LIMIT`. */
export function isLengthMap(v: unknown, maxKeys: number): boolean {
  if (!isObject(v)) return false;
  const keys = Object.keys(v);
  if (keys.length > maxKeys) return false;
  for (const k of keys) {
    const length = v[k];
    if (!isIdText(k)) return false;
    if (typeof length !== "number" || !Number.isFinite(length) || length <= 1e-8 || length >= VALUE_LIMIT) return false;
  }
  return true;
}

/** Shortest distance between a crease's two points (mm). */
export const MIN_CREASE_LENGTH = 0.01;

/**
 * One crease as a file may hold it: an id text, points `a` and `b` at least 0.01 mm apart, an
 * angle from 0 to 180, "mountain" or "valley", side 1 or -1. Sheets and their histories share it,
 * so that whatever a history replays into a sheet passes the sheet's check too.
 */
export function isCrease(c: unknown): boolean {
  return (
    isObject(c) &&
    isIdText(c.id) &&
    isPair(c.a) &&
    isPair(c.b) &&
    Math.hypot(c.b[0] - c.a[0], c.b[1] - c.a[1]) >= MIN_CREASE_LENGTH &&
    isNumber(c.angle) &&
    c.angle >= 0 &&
    c.angle <= 180 &&
    (c.direction === "mountain" || c.direction === "valley") &&
    (c.side === 1 || c.side === -1)
  );
}

/** Valid creases with distinct ids (the length limit is the caller's). */
export function isCreaseList(v: unknown): v is unknown[] {
  if (!Array.isArray(v)) return false;
  const ids = new Set<string>();
  for (const c of v) {
    if (!isCrease(c)) return false;
    const id = (c as Rec).id as string;
    if (ids.has(id)) return false;
    ids.add(id);
  }
  return true;
}

/**
 * An absent value, or a list of at most `max` records (else `listMessage`), each an object with a
 * text id no record before it has, a name of at most `maxName` characters, and fields that pass
 * `valid` (else `entryMessage`).
 */
export function checkNamedRecords(
  value: unknown,
  max: number,
  maxName: number,
  listMessage: string,
  entryMessage: string,
  valid: (record: Rec) => boolean,
): void {
  if (value === undefined) return;
  if (!Array.isArray(value) || value.length > max) fail(listMessage);
  const ids = new Set<string>();
  for (const r of value) {
    const ok =
      isObject(r) &&
      typeof r.id === "string" &&
      !ids.has(r.id) &&
      typeof r.name === "string" &&
      r.name.length <= maxName &&
      valid(r);
    if (!ok) fail(entryMessage);
    ids.add(r.id as string);
  }
}

/** A present member: the key exists with a value other than undefined (null counts as present). */
export function has(o: unknown, key: string): boolean {
  return isObject(o) && Object.prototype.hasOwnProperty.call(o, key) && o[key] !== undefined;
}

export function fail(message: string): never {
  throw new Error(message);
}
