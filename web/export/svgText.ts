// Path texts and text escaping shared by the SVG exports, the net editor and the forming dialog.
import { outlinePathData } from "../model/path";
import { round6 } from "../model/number";
import type { Point, Ring, Sheet } from "../model/types";

// Code points XML 1.0 forbids (C0 controls other than tab, LF and CR; U+FFFE, U+FFFF) and
// lone surrogates, which no UTF-8 writer can encode.
const NOT_XML_CHAR =
  // eslint-disable-next-line no-control-regex -- control characters are what this finds
  /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;
const MARKUP = /[&<>"']/g;
const ENTITY: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&apos;" };

/**
 * The text with every character that XML cannot carry (control characters other than tab, LF
 * and CR, U+FFFE, U+FFFF, lone surrogates) replaced by U+FFFD. Names may hold any characters,
 * and one such character would make the whole file unreadable.
 */
export function xmlSafeText(text: string): string {
  return text.replace(NOT_XML_CHAR, "\uFFFD");
}

/**
 * Text for XML content and attribute values: "&", "<", ">", '"' and "'" become entities, and
 * characters XML cannot carry become U+FFFD (see `xmlSafeText`); nothing else changes.
 */
export function escapeXml(text: string): string {
  return xmlSafeText(text).replace(MARKUP, (c) => ENTITY[c]);
}

/**
 * A number in the rounded form, exactly `String(round6(value))`: 6 decimals, shortest text, "0"
 * for anything that rounds to zero. The net editor writes every point of every sheet through
 * here, so the common case skips toFixed: when value × 1e6 is far from a tie, Math.round picks
 * the same integer n, and n / 1e6 is the same double as the parsed toFixed text.
 */
export function num6(value: number): string {
  const scaled = value * 1e6;
  // Below 1e13 the product is off by under 0.002 from the exact one, so 0.49 stays clear of ties.
  if (scaled < 1e13 && scaled > -1e13) {
    const n = Math.round(scaled);
    const off = scaled - n;
    if (off < 0.49 && off > -0.49) return n === 0 ? "0" : String(n / 1e6);
  }
  return String(round6(value));
}

function point(p: Point): string {
  return `${num6(p[0])} ${num6(p[1])}`;
}

/** Closed rings as path text: per ring "M " and its points joined by " L ", then " Z"; rings joined by one blank. */
export function ringsPathData(rings: readonly Ring[]): string {
  const parts: string[] = [];
  for (const ring of rings) {
    const pts: string[] = new Array(ring.length);
    for (let i = 0; i < ring.length; i++) pts[i] = point(ring[i]);
    parts.push(`M ${pts.join(" L ")} Z`);
  }
  return parts.join(" ");
}

/** The sheet's internal cuts as "M a L b" per cut, in order, joined by one blank; "" without cuts. */
export function internalCutsPathData(sheet: Pick<Sheet, "cuts">): string {
  const cuts = sheet.cuts ?? [];
  const parts: string[] = new Array(cuts.length);
  for (let i = 0; i < cuts.length; i++) parts[i] = `M ${point(cuts[i].a)} L ${point(cuts[i].b)}`;
  return parts.join(" ");
}

/** True when the sheet is outlined by a pen path (a non-empty "outlinePath"). */
export function hasPenOutline(sheet: Pick<Sheet, "outlinePath">): boolean {
  return Array.isArray(sheet.outlinePath) && sheet.outlinePath.length > 0;
}

/**
 * Path text of the sheet's cut layer in its own coordinates: the internal cuts, one blank, then
 * either the closed pen outline, one blank and the hole rings, or all rings of the polygon.
 * Blanks fall as they fall: a sheet without cuts gives a leading blank, a pen-outline sheet
 * without holes a trailing one.
 */
export function cutPathData(sheet: Pick<Sheet, "cuts" | "outlinePath" | "polygon">): string {
  const outline = hasPenOutline(sheet)
    ? `${outlinePathData(sheet.outlinePath!, true)} ${ringsPathData(sheet.polygon.slice(1))}`
    : ringsPathData(sheet.polygon);
  return `${internalCutsPathData(sheet)} ${outline}`;
}

/**
 * The UTF-8 bytes of the pieces joined, without making the joined text: one character outside
 * Latin-1 in a name would make the whole joined text two bytes a character, and widening
 * megabytes of path data costs more than encoding each piece on its own. Equal to encoding the
 * join as long as no piece ends in half of a surrogate pair the next one completes; escaped names
 * hold no lone surrogates and everything else is ASCII.
 */
export function utf8OfPieces(pieces: readonly string[]): Uint8Array<ArrayBuffer> {
  const encoder = new TextEncoder();
  let left = 0;
  for (const piece of pieces) left += piece.length;
  // One byte a character, and some room for the few that take more.
  let out = new Uint8Array(left + (left >> 4) + 64);
  let at = 0;
  for (let piece of pieces) {
    left -= piece.length;
    for (;;) {
      const { read, written } = encoder.encodeInto(piece, out.subarray(at));
      at += written;
      if (read === piece.length) break;
      // Out of room: at most 3 bytes for each character of this piece's rest, then one for each after it.
      piece = piece.slice(read);
      const grown = new Uint8Array(Math.max(2 * out.length, at + 3 * piece.length + left + 64));
      grown.set(out.subarray(0, at));
      out = grown;
    }
  }
  return out.slice(0, at);
}
