// The number field's text rules: 3-decimal display, reading typed text, clamping and when a change is committed.

/** Default range of every number field. */
export const FIELD_MIN = -10000;
export const FIELD_MAX = 10000;

/**
 * The text a number field shows for a value: rounded to 3 decimals (halves upward) and written as
 * the shortest decimal text that reads back as that number; empty for a value that is not finite.
 */
export function formatFieldNumber(value: number): string {
  if (!Number.isFinite(value)) return "";
  const r = Math.round(value * 1000) / 1000;
  // -0 reads as "0" through String already; rounding a tiny negative gives -0.
  return String(r === 0 ? 0 : r);
}

/** The number a typed text stands for: a non-empty text that reads as a finite number, else undefined. */
export function readFieldText(text: string): number | undefined {
  if (text.trim() === "") return undefined;
  const n = Number(text);
  return Number.isFinite(n) ? n : undefined;
}

/** The number limited to [min, max]. */
export function clampField(n: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, n));
}

/** A live field's commit for one edit: the clamped number, or undefined for an empty or non-numeric text. */
export function liveCommit(text: string, min: number, max: number): number | undefined {
  const n = readFieldText(text);
  return n === undefined ? undefined : clampField(n, min, max);
}

/** What leaving a field does: the text to show and, when set, the number to commit. */
export interface LeaveResult {
  text: string;
  commit?: number;
}

/**
 * Leaving a field. A non-empty finite text is clamped and shown as that number, and committed when
 * it differs from `value` by more than 1e-8. An empty or non-numeric text is dropped and the value
 * is shown written in full. A text the user did not edit (still the shown rounding of `value`)
 * commits nothing, so passing through a field never rounds the model.
 */
export function leaveField(text: string, value: number, min: number, max: number): LeaveResult {
  const n = readFieldText(text);
  if (n === undefined) return { text: Number.isFinite(value) ? String(value) : "" };
  if (text === formatFieldNumber(value)) return { text };
  const c = clampField(n, min, max);
  return Math.abs(c - value) > 1e-8 ? { text: String(c), commit: c } : { text: String(c) };
}
