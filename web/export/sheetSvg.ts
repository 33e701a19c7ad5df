// The stand-alone SVG file of one sheet, and the sheet box the other exports share.
import { creaseClipper } from "../model/creases";
import { polygonBounds } from "../model/geometry";
import { pathBounds } from "../model/path";
import type { Bounds, Sheet } from "../model/types";
import { cutPathData, escapeXml, hasPenOutline, num6, utf8OfPieces } from "./svgText";

/** The SVG namespace name written on every root element. */
export const SVG_NAMESPACE = "http://www.w3.org/2000/svg";
/** The declaration that opens every SVG file. */
export const XML_DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>';
const SHEET_DESC =
  "Pliantora. Units: mm. Structural paths, no print artwork. Mountain and valley referenced to paper front.";
const DIMENSION_MARGIN = 12;

/** The sheet's box: the exact box of its pen outline when it has one, else the box of ring 0. */
export function sheetBox(sheet: Pick<Sheet, "outlinePath" | "polygon">): Bounds {
  return hasPenOutline(sheet) ? pathBounds(sheet.outlinePath!) : polygonBounds(sheet.polygon);
}

/**
 * Everything inside the root element of the sheet's SVG, as pieces appended to `out`: title,
 * description and the main group with the CUT, FOLD_MOUNTAIN, FOLD_VALLEY, GUIDE and (with
 * dimensions) DIMENSION groups. Every id is written as the group name followed by `idSuffix`,
 * escaped. A file of many large sheets is joined or encoded once at the end, which costs far less
 * than nesting the concatenations of every sheet. `box` is the sheet's `sheetBox` when the caller
 * has it already.
 */
export function appendSheetSvgContent(
  out: string[],
  sheet: Sheet,
  withDimensions: boolean,
  idSuffix = "",
  box?: Bounds,
): void {
  const id = (name: string) => escapeXml(name + idSuffix);
  const mountain: string[] = [];
  const valley: string[] = [];
  const clip = creaseClipper(sheet);
  for (const crease of sheet.creases) {
    const target = crease.direction === "mountain" ? mountain : crease.direction === "valley" ? valley : null;
    if (!target) continue;
    for (const [a, b] of clip(crease)) {
      target.push(`<path d="M ${num6(a[0])} ${num6(a[1])} L ${num6(b[0])} ${num6(b[1])}"/>`);
    }
  }
  out.push(
    `<title>${escapeXml(sheet.name)}</title><desc>${SHEET_DESC}</desc>` +
      `<g fill="none" stroke-width="0.15" stroke-linejoin="round">` +
      `<g id="${id("CUT")}" stroke="#e14c4c"><path d="`,
    cutPathData(sheet),
    `"/></g><g id="${id("FOLD_MOUNTAIN")}" stroke="#9564ce" stroke-dasharray="3 1 0.5 1">`,
  );
  for (const path of mountain) out.push(path);
  out.push(`</g><g id="${id("FOLD_VALLEY")}" stroke="#3578da" stroke-dasharray="3 2">`);
  for (const path of valley) out.push(path);
  out.push(`</g><g id="${id("GUIDE")}" stroke="#a4aab4"/>`);
  if (withDimensions) {
    const { x, y, w, h } = box ?? sheetBox(sheet);
    // Positions in plain form: the shortest text that reads back as the same double.
    const hx = String(x + w / 2);
    const vx = String(x - 7);
    const vy = String(y + h / 2);
    out.push(
      `<g id="${id("DIMENSION")}" stroke="#767e8b">` +
        `<path d="M ${String(x)} ${String(y - 6)} H ${String(x + w)} M ${String(x - 6)} ${String(y)} V ${String(y + h)}"/>` +
        `<g fill="#555" stroke="none" font-family="Arial" font-size="3">` +
        `<text x="${hx}" y="${String(y - 7)}" text-anchor="middle">${num6(w)} mm</text>` +
        `<text x="${vx}" y="${vy}" text-anchor="middle" transform="rotate(-90 ${vx} ${vy})">${num6(h)} mm</text>` +
        `</g></g>`,
    );
  }
  out.push("</g>");
}

/** The pieces of the sheet's SVG file, in order; see `buildSheetSvg`. */
function sheetSvgPieces(sheet: Sheet, withDimensions: boolean): string[] {
  const { x, y, w, h } = sheetBox(sheet);
  const m = withDimensions ? DIMENSION_MARGIN : 0;
  const W = num6(w + 2 * m);
  const H = num6(h + 2 * m);
  const out = [
    `${XML_DECLARATION}\n` +
      `<svg xmlns="${SVG_NAMESPACE}" width="${W}mm" height="${H}mm" viewBox="${num6(x - m)} ${num6(y - m)} ${W} ${H}">`,
  ];
  appendSheetSvgContent(out, sheet, withDimensions, "", { x, y, w, h });
  out.push("</svg>");
  return out;
}

/**
 * The sheet as a stand-alone SVG file measured in millimetres: the XML declaration, a line feed
 * and the root element on one line. With dimensions the page grows by 12 mm on every side and
 * carries the overall width and height. Changes nothing; never fails on a valid sheet.
 */
export function buildSheetSvg(sheet: Sheet, withDimensions = false): string {
  return sheetSvgPieces(sheet, withDimensions).join("");
}

/** The UTF-8 bytes of `buildSheetSvg`'s text, as a saved file holds them. */
export function buildSheetSvgBytes(sheet: Sheet, withDimensions = false): Uint8Array<ArrayBuffer> {
  return utf8OfPieces(sheetSvgPieces(sheet, withDimensions));
}
