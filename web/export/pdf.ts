// The PDF of sheets: one page per sheet, drawn at full size with vector lines.
import { zlibSync } from "fflate";
import { jsPDF } from "jspdf";
import { creaseClipper } from "../model/creases";
import type { PathNode, Point, Project, Ring, Sheet } from "../model/types";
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
  let doc: jsPDF | null = null;
  for (const sheet of project.sheets) {
    const { page, dx, dy, w, h, PW } = openSheetPage(doc, sheet, withDimensions);
    doc = page;
    const ink = new PageInk(page, dx, dy);

    page.setLineWidth(0.15);
    page.setDrawColor(CUT_COLOUR);
    page.setLineDashPattern([], 0);

    const rings = hasPenOutline(sheet) ? sheet.polygon.slice(1) : sheet.polygon;
    if (hasPenOutline(sheet)) ink.penOutline(sheet.outlinePath!);
    for (const ring of rings) ink.ring(ring);
    ink.flush();
    for (const cut of sheet.cuts ?? []) {
      page.setDrawColor(CUT_COLOUR);
      page.setLineDashPattern([], 0);
      ink.line(cut.a, cut.b);
      ink.flush();
    }
    const clip = creaseClipper(sheet);
    for (const crease of sheet.creases) {
      const style = crease.direction === "mountain" ? MOUNTAIN : VALLEY;
      page.setDrawColor(style.colour);
      page.setLineDashPattern(style.dash, 0);
      for (const [a, b] of clip(crease)) ink.line(a, b);
      ink.flush();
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
  const built = doc;
  return withBlockwiseFlate(() => new Uint8Array(built.output("arraybuffer")));
}

/** A page of the sheet's document and where the sheet stands on it. */
export interface SheetPage {
  /** The document, now drawing on the sheet's page. */
  page: jsPDF;
  /** Page millimetres from the top-left corner are sheet millimetres plus (dx, dy). */
  dx: number;
  dy: number;
  /** The sheet box's size, and the page width. */
  w: number;
  h: number;
  PW: number;
}

/**
 * Opens the sheet's page: the first page of a new document when `doc` is null, else a page added
 * to it. The page is the sheet box plus 12 mm on every side with dimensions. Throws
 * PDF_PAGE_TOO_LARGE, adding nothing, when a side would exceed 5000 mm.
 */
export function openSheetPage(doc: jsPDF | null, sheet: Sheet, withDimensions: boolean): SheetPage {
  const m = withDimensions ? 12 : 0;
  const { x, y, w, h } = sheetBox(sheet);
  const PW = w + 2 * m;
  const PH = h + 2 * m;
  if (PW > MAX_PAGE_SIDE || PH > MAX_PAGE_SIDE) throw new Error(PDF_PAGE_TOO_LARGE);
  // Matching the proportions keeps jsPDF from swapping the sides.
  const orientation = PW > PH ? "landscape" : "portrait";
  if (!doc) doc = new jsPDF({ unit: "mm", format: [PW, PH], orientation, precision: 8, compress: true });
  else doc.addPage([PW, PH], orientation);
  return { page: doc, dx: m - x, dy: m - y, w, h, PW };
}

/** The library's stream filter step: a stream's text and its filters to the filtered text and the decode chain. */
type StreamFilters = (data: string, filters: string[] | string) => { data: string; reverseChain: string };

/**
 * Runs `write` with the library's Flate step done blockwise. The library deflates each stream
 * with the same zlibSync and then turns the bytes back into text by adding one character at a
 * time, which costs more than the deflate itself on a page of thousands of points. The stream
 * text, and with it the file, is the same; any other filter chain, or a stream that is not plain
 * ASCII, goes to the library's own step.
 */
function withBlockwiseFlate<T>(write: () => T): T {
  const api = jsPDF.API as unknown as { processDataByFilters: StreamFilters };
  const own = api.processDataByFilters;
  api.processDataByFilters = function (data, filters) {
    const flateOnly =
      filters === "FlateEncode" || (Array.isArray(filters) && filters.length === 1 && filters[0] === "FlateEncode");
    const bytes = flateOnly ? asciiBytes(data ?? "") : null;
    if (!bytes) return own.call(this, data, filters);
    return { data: binaryText(zlibSync(bytes)), reverseChain: "/FlateDecode" };
  };
  try {
    return write();
  } finally {
    api.processDataByFilters = own;
  }
}

const ASCII = new TextEncoder();

/** The text's bytes when it is plain ASCII, as page content is; null otherwise. */
function asciiBytes(text: string): Uint8Array | null {
  const bytes = new Uint8Array(text.length);
  const { read, written } = ASCII.encodeInto(text, bytes);
  // Any other character takes more than one byte in UTF-8 or stops the writing short.
  return read === text.length && written === text.length ? bytes : null;
}

/** One character per byte, in blocks small enough for the arguments of one call. */
function binaryText(bytes: Uint8Array): string {
  const BLOCK = 8192;
  const parts: string[] = [];
  for (let i = 0; i < bytes.length; i += BLOCK) {
    // apply reads the typed array as it is; a spread would walk it through its iterator.
    parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + BLOCK) as unknown as number[]));
  }
  return parts.join("");
}

const ZEROS = ["", "0", "00", "000", "0000", "00000", "000000", "0000000"];

/**
 * A number of page content as the library writes it at precision 8: toFixed(8) with the trailing
 * zeros cut ("12.5", "3.", "0.", "-0."). Every point of every page passes through here, so the
 * common case skips toFixed: when value × 1e8 is far from a tie, Math.round picks the integer n
 * that toFixed rounds to, and n's digits are written with whole numbers only.
 */
export function pdfNumber(value: number): string {
  const negative = value < 0;
  const scaled = (negative ? -value : value) * 1e8;
  // Below 1e15 the product is off by under 0.07 from the exact one, so 0.49 stays clear of ties.
  if (scaled < 1e15) {
    const n = Math.round(scaled);
    const off = scaled - n;
    if (off < 0.49 && off > -0.49) {
      const whole = Math.floor(n / 1e8);
      let fraction = n - whole * 1e8;
      let text = `${whole}.`;
      if (fraction !== 0) {
        let digits = 8;
        while (fraction % 10 === 0) {
          fraction /= 10;
          digits--;
        }
        const written = String(fraction);
        text += ZEROS[digits - written.length] + written;
      }
      return negative ? `-${text}` : text;
    }
  }
  if (Number.isNaN(value)) throw new RangeError("a drawn coordinate is not a number");
  return value.toFixed(8).replace(/0+$/, "");
}

/**
 * The stroked paths of one page written as page content text, operator for operator what the
 * library's path, lines and line calls write, but as one text per run of equal stroke state
 * instead of one call per segment. Points are sheet millimetres moved by (dx, dy); the page's
 * y axis points up, so y is turned about the page height.
 */
class PageInk {
  private readonly ops: string[] = [];
  private readonly k: number;
  private readonly height: number;

  constructor(
    private readonly doc: jsPDF,
    private readonly dx: number,
    private readonly dy: number,
  ) {
    this.k = doc.internal.scaleFactor;
    this.height = doc.internal.pageSize.getHeight();
  }

  /** Page millimetres (x, y) from the top-left corner as page content numbers. */
  private xy(x: number, y: number): string {
    return `${pdfNumber(x * this.k)} ${pdfNumber((this.height - y) * this.k)}`;
  }

  /** One closed stroked polyline through the ring's points, each reached by adding its step to the last. */
  ring(ring: Ring): void {
    if (ring.length === 0) return;
    const { ops, dx, dy } = this;
    let x = ring[0][0] + dx;
    let y = ring[0][1] + dy;
    ops.push(`${this.xy(x, y)} m`);
    for (let i = 1; i < ring.length; i++) {
      x = ring[i][0] - ring[i - 1][0] + x;
      y = ring[i][1] - ring[i - 1][1] + y;
      ops.push(`${this.xy(x, y)} l`);
    }
    ops.push("h", "S");
  }

  /** One stroked straight line; its end is reached by adding the step to the start, as the library does. */
  line(a: Point, b: Point): void {
    const ax = a[0] + this.dx;
    const ay = a[1] + this.dy;
    const bx = b[0] + this.dx;
    const by = b[1] + this.dy;
    this.ops.push(`${this.xy(ax, ay)} m`, `${this.xy(bx - ax + ax, by - ay + ay)} l`, "S");
  }

  /** The closed pen outline: m, then per node l or c to the next anchor, then h, stroked. */
  penOutline(nodes: readonly PathNode[]): void {
    const at = (p: Point) => this.xy(p[0] + this.dx, p[1] + this.dy);
    const { ops } = this;
    ops.push(`${at(nodes[0].point)} m`);
    const n = nodes.length;
    for (let i = 0; i < n; i++) {
      const s = nodes[i];
      const e = nodes[(i + 1) % n];
      if (s.out || e.in) ops.push(`${at(s.out ?? s.point)} ${at(e.in ?? e.point)} ${at(e.point)} c`);
      else ops.push(`${at(e.point)} l`);
    }
    ops.push("h", "S");
  }

  /** Hands what was drawn since the last flush to the page as one piece of its content. */
  flush(): void {
    if (this.ops.length === 0) return;
    // The library joins a page's pieces with line feeds, so one piece of joined lines reads the same.
    (this.doc.internal as unknown as { write(text: string): void }).write(this.ops.join("\n"));
    this.ops.length = 0;
  }
}
