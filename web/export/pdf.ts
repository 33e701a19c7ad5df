// The PDF of sheets: one page per sheet, drawn at full size with vector lines.
import { jsPDF } from "jspdf";
import { creaseClipper } from "../model/creases";
import type { PathNode, Point, Project } from "../model/types";
import { sheetBox } from "./sheetSvg";
import { hasPenOutline, num6, xmlSafeText } from "./svgText";

/** Message of the error thrown when a page side would exceed 5000 mm. */
export const PDF_PAGE_TOO_LARGE = "PDF 页面超过 5000 mm，请使用 SVG 导出";
/** Only a record without sheets gets this; a project always holds at least one. */
export const NO_SHEETS = "没有可导出的纸样";
const MAX_PAGE_SIDE = 5000;
const CUT_COLOUR = "#e14c4c";
const MOUNTAIN = { colour: "#9564ce", dash: [3, 1, 0.5, 1] };
const VALLEY = { colour: "#3578da", dash: [3, 2] };

interface PathOp {
  op: "m" | "l" | "c" | "h";
  c: number[];
}

/**
 * The PDF file of the record's sheets, one page per sheet in order. Each page is the sheet box
 * plus 12 mm on every side with dimensions (else none), landscape only when wider than tall; the
 * outline, holes and cuts are solid red, mountain creases dashed purple, all other creases dashed
 * blue, 0.15 mm wide, a pen outline staying Bezier. With dimensions each page carries the text
 * "w x h mm" centred 7 mm below its top. Title is the record's name (unset when empty), creator
 * "Pliantora". Throws PDF_PAGE_TOO_LARGE, and returns nothing, when any page side exceeds 5000 mm.
 * Changes nothing.
 */
export function buildPdf(project: Pick<Project, "name" | "sheets">, withDimensions = false): Uint8Array<ArrayBuffer> {
  const m = withDimensions ? 12 : 0;
  let doc: jsPDF | null = null;
  for (const sheet of project.sheets) {
    const { x, y, w, h } = sheetBox(sheet);
    const PW = w + 2 * m;
    const PH = h + 2 * m;
    if (PW > MAX_PAGE_SIDE || PH > MAX_PAGE_SIDE) throw new Error(PDF_PAGE_TOO_LARGE);
    // Matching the proportions keeps jsPDF from swapping the sides.
    const orientation = PW > PH ? "landscape" : "portrait";
    if (!doc) doc = new jsPDF({ unit: "mm", format: [PW, PH], orientation, precision: 8, compress: true });
    else doc.addPage([PW, PH], orientation);
    const page = doc;
    const dx = m - x;
    const dy = m - y;
    const at = (p: Point): [number, number] => [p[0] + dx, p[1] + dy];

    page.setLineWidth(0.15);
    page.setDrawColor(CUT_COLOUR);
    page.setLineDashPattern([], 0);

    const rings = hasPenOutline(sheet) ? sheet.polygon.slice(1) : sheet.polygon;
    if (hasPenOutline(sheet)) page.path(penOutlineOps(sheet.outlinePath!, at)).stroke();
    for (const ring of rings) {
      if (ring.length === 0) continue;
      const steps: number[][] = new Array(ring.length - 1);
      for (let i = 1; i < ring.length; i++) steps[i - 1] = [ring[i][0] - ring[i - 1][0], ring[i][1] - ring[i - 1][1]];
      const [sx, sy] = at(ring[0]);
      page.lines(steps, sx, sy, [1, 1], "S", true);
    }
    for (const cut of sheet.cuts ?? []) {
      page.setDrawColor(CUT_COLOUR);
      page.setLineDashPattern([], 0);
      const [ax, ay] = at(cut.a);
      const [bx, by] = at(cut.b);
      page.line(ax, ay, bx, by);
    }
    const clip = creaseClipper(sheet);
    for (const crease of sheet.creases) {
      const style = crease.direction === "mountain" ? MOUNTAIN : VALLEY;
      page.setDrawColor(style.colour);
      page.setLineDashPattern(style.dash, 0);
      for (const [a, b] of clip(crease)) {
        const [ax, ay] = at(a);
        const [bx, by] = at(b);
        page.line(ax, ay, bx, by);
      }
    }
    if (withDimensions) {
      page.setFontSize(8);
      page.setTextColor("#555555");
      page.text(`${num6(w)} x ${num6(h)} mm`, PW / 2, 7, { align: "center" });
    }
  }
  if (!doc) throw new Error(NO_SHEETS);
  // A lone surrogate or control character would leave the title unreadable in the document information.
  const title = xmlSafeText(project.name);
  doc.setProperties(title ? { title, creator: "Pliantora" } : { creator: "Pliantora" });
  return new Uint8Array(doc.output("arraybuffer"));
}

/** The closed pen outline as page path operations: m, then per node l or c to the next anchor, then h. */
function penOutlineOps(nodes: readonly PathNode[], at: (p: Point) => [number, number]): PathOp[] {
  const ops: PathOp[] = [{ op: "m", c: at(nodes[0].point) }];
  const n = nodes.length;
  for (let i = 0; i < n; i++) {
    const s = nodes[i];
    const e = nodes[(i + 1) % n];
    if (s.out || e.in) ops.push({ op: "c", c: [...at(s.out ?? s.point), ...at(e.in ?? e.point), ...at(e.point)] });
    else ops.push({ op: "l", c: at(e.point) });
  }
  ops.push({ op: "h", c: [] });
  return ops;
}
