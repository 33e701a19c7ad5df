// One SVG file of all sheets, each in its place in the flat net.
import type { Project } from "../model/types";
import { netPositionOf } from "../solve/placement";
import { SVG_NAMESPACE, XML_DECLARATION, appendSheetSvgContent, sheetBox } from "./sheetSvg";
import { escapeXml, num6, utf8OfPieces } from "./svgText";

const UNIFIED_DESC = "Unified Pliantora net workspace. Units: mm.";

/**
 * Every sheet of the project in one SVG file on one line (no line feed, not even after the
 * declaration), in millimetres. Each sheet is a group "OBJECT_<id>" moved to its net position,
 * holding the content of its own sheet SVG with every inner id suffixed by "_<id>". The document
 * box covers all sheet boxes in the net plus 4 mm (16 mm with dimensions). Changes nothing.
 */
export function buildUnifiedSvg(project: Pick<Project, "name" | "sheets">, withDimensions = false): string {
  return unifiedSvgPieces(project, withDimensions).join("");
}

/** The UTF-8 bytes of `buildUnifiedSvg`'s text, as a saved file holds them. */
export function buildUnifiedSvgBytes(
  project: Pick<Project, "name" | "sheets">,
  withDimensions = false,
): Uint8Array<ArrayBuffer> {
  return utf8OfPieces(unifiedSvgPieces(project, withDimensions));
}

/** The pieces of the unified file, in order. */
function unifiedSvgPieces(project: Pick<Project, "name" | "sheets">, withDimensions: boolean): string[] {
  const margin = withDimensions ? 16 : 4;
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  // The head goes first once the box is known.
  const parts: string[] = [""];
  for (const sheet of project.sheets) {
    const box = sheetBox(sheet);
    const [nx, ny] = netPositionOf(sheet);
    minX = Math.min(minX, box.x + nx);
    minY = Math.min(minY, box.y + ny);
    maxX = Math.max(maxX, box.x + nx + box.w);
    maxY = Math.max(maxY, box.y + ny + box.h);
    parts.push(
      `<g id="${escapeXml(`OBJECT_${sheet.id}`)}" data-name="${escapeXml(sheet.name)}" transform="translate(${num6(nx)} ${num6(ny)})">`,
    );
    appendSheetSvgContent(parts, sheet, withDimensions, `_${sheet.id}`, box);
    parts.push("</g>");
  }
  if (project.sheets.length === 0) minX = minY = maxX = maxY = 0;
  const x0 = minX - margin;
  const y0 = minY - margin;
  const W = num6(maxX - x0 + margin);
  const H = num6(maxY - y0 + margin);
  parts[0] =
    `${XML_DECLARATION}<svg xmlns="${SVG_NAMESPACE}" width="${W}mm" height="${H}mm" viewBox="${num6(x0)} ${num6(y0)} ${W} ${H}">` +
    `<title>${escapeXml(project.name)}</title><desc>${UNIFIED_DESC}</desc>`;
  parts.push("</svg>");
  return parts;
}
