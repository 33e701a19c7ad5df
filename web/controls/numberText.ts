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

/** The note of a typed text that is no number the field can take. */
export const NOT_A_NUMBER = "不是有效数字";
/** The note of a typed decimal comma: "1,5" could mean 1.5 or, as a thousands mark, 15. */
export const DECIMAL_COMMA = "不是有效数字：小数点请用“.”";

// Plain decimals with an optional exponent: no hexadecimal, no "Infinity", no grouping marks.
const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;
// What a decimal looks like while it is still being typed: "-", ".", "1e", "1e-".
const UNFINISHED = /^[+-]?\d*\.?\d*(e[+-]?)?$/i;

/**
 * What a typed text gives: the number it reads as, the note saying why it is none (a text that
 * overflows, such as "1e400", or a decimal comma among them), or neither for an empty text.
 */
export function readTypedNumber(text: string): { n?: number; note?: string } {
  const t = text.trim();
  if (t === "") return {};
  if (DECIMAL.test(t)) {
    const n = Number(t);
    if (Number.isFinite(n)) return { n };
  }
  return { note: /[,，]/.test(t) ? DECIMAL_COMMA : NOT_A_NUMBER };
}

/** Whether a text may still become a number as more is typed (never one that overflows already). */
export function unfinishedNumber(text: string): boolean {
  const t = text.trim();
  return UNFINISHED.test(t) && !DECIMAL.test(t);
}

/** The number a typed text stands for: a non-empty text that reads as a finite decimal, else undefined. */
export function readFieldText(text: string): number | undefined {
  return readTypedNumber(text).n;
}

/** The number limited to [min, max]. */
export function clampField(n: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, n));
}

/** A value with its unit as a field's note writes it: "5000 mm", "180°". */
function withUnit(n: number, unit: string): string {
  if (unit === "") return String(n);
  return /^[°%]/.test(unit) ? `${n}${unit}` : `${n} ${unit}`;
}

/** The note of a number a field refuses for lying outside [min, max] (nothing else was taken). */
export function boundsNote(n: number, min: number, max: number, unit: string): string | undefined {
  return n >= min && n <= max ? undefined : `超出范围 ${withUnit(min, "")}～${withUnit(max, unit)}`;
}

/**
 * The note a field shows when the number typed lies outside its range and was replaced by the
 * nearest limit, so that no value changes silently; undefined for a number within the range.
 */
export function rangeNote(n: number, min: number, max: number, unit: string): string | undefined {
  if (n >= min && n <= max) return undefined;
  const to = `已改为 ${withUnit(clampField(n, min, max), unit)}`;
  // A field bounded on one side only names that bound.
  if (max === Infinity) return `不能小于 ${withUnit(min, unit)}，${to}`;
  if (min === -Infinity) return `不能大于 ${withUnit(max, unit)}，${to}`;
  return `超出范围 ${withUnit(min, "")}～${withUnit(max, unit)}，${to}`;
}

/**
 * One edit of a live field: the number to commit (clamped) and the note when it was clamped or
 * refused; `refused` when the text is no number, so the field goes back to its value before typing.
 */
export interface LiveResult {
  commit?: number;
  note?: string;
  refused?: boolean;
}

/**
 * A live field's commit for one edit: the clamped number; nothing for an empty text or one still
 * being typed ("-", "1e"); a refusal with its note for any other text that is no number.
 */
export function liveCommit(text: string, min: number, max: number, unit = "mm"): LiveResult {
  const r = readTypedNumber(text);
  if (r.n === undefined) {
    if (r.note === undefined || unfinishedNumber(text)) return {};
    return { note: r.note, refused: true };
  }
  const note = rangeNote(r.n, min, max, unit);
  return note === undefined ? { commit: r.n } : { commit: clampField(r.n, min, max), note };
}

/** What leaving a field does: the text to show, when set the number to commit, and the note when it was clamped. */
export interface LeaveResult {
  text: string;
  commit?: number;
  note?: string;
}

/**
 * Leaving a field. A non-empty finite text is clamped and shown as that number, and committed when
 * it differs from `value` by more than 1e-8. An empty or non-numeric text is dropped and the value
 * is shown as the field showed it before the typing, a non-numeric one with the note saying why. A number outside the range
 * is replaced by the nearest limit and noted. A text the user did not edit (still the shown rounding of `value`)
 * commits nothing, so passing through a field never rounds the model.
 */
export function leaveField(text: string, value: number, min: number, max: number, unit = "mm"): LeaveResult {
  const { n, note: refusal } = readTypedNumber(text);
  if (n === undefined) {
    const shown = formatFieldNumber(value);
    return refusal === undefined ? { text: shown } : { text: shown, note: refusal };
  }
  if (text === formatFieldNumber(value)) return { text };
  const c = clampField(n, min, max);
  const note = rangeNote(n, min, max, unit);
  return {
    text: String(c),
    ...(Math.abs(c - value) > 1e-8 ? { commit: c } : {}),
    ...(note === undefined ? {} : { note }),
  };
}
