// The page content written as text and deflated blockwise: the same numbers and the same file as
// one library call per segment with the library's own stream encoding.
import { jsPDF } from "jspdf";
import { describe, expect, test } from "vitest";
import { creaseClipper } from "../model/creases";
import type { Point, Project } from "../model/types";
import { buildPdf, openSheetPage, pdfNumber } from "./pdf";
import { hasPenOutline, num6, xmlSafeText } from "./svgText";
import { exportFixture, numbersNearTies } from "./testFixtures";

describe("pdfNumber", () => {
  test("writes exactly what toFixed(8) without trailing zeros writes, ties and large values included", () => {
    const values = [0, -0, 12.5, 3, -3, 1e-9, -1e-9, 5e-9, 99e-8, 1e-6, 0.1 + 0.2, 566.92913386, 14173.22834646];
    values.push(1.000000005, -1.000000005, 0.000000015, 1e7 - 1e-9, 1e7, 1e8 + 0.5, 1e15, -1e15, 1e21, -1e22);
    // Values near the rounding ties of the eighth decimal, and plain random ones of every size.
    values.push(...numbersNearTies(8, 11));
    const differing = values.filter((v) => pdfNumber(v) !== v.toFixed(8).replace(/0+$/, ""));
    expect(differing).toEqual([]);
    expect(() => pdfNumber(NaN)).toThrow();
  });
});

const CUT = "#e14c4c";
const STYLE = { mountain: { colour: "#9564ce", dash: [3, 1, 0.5, 1] }, valley: { colour: "#3578da", dash: [3, 2] } };

/** The document drawn the plain way: one library call per segment, per ring and per stroke setting. */
function plainPdf(project: Pick<Project, "name" | "sheets">, withDimensions: boolean): Uint8Array {
  let doc: jsPDF | null = null;
  for (const sheet of project.sheets) {
    const { page, dx, dy, w, h, PW } = openSheetPage(doc, sheet, withDimensions);
    doc = page;
    const at = (p: Point): [number, number] => [p[0] + dx, p[1] + dy];
    page.setLineWidth(0.15);
    page.setDrawColor(CUT);
    page.setLineDashPattern([], 0);
    if (hasPenOutline(sheet)) {
      const nodes = sheet.outlinePath!;
      const ops: { op: string; c: number[] }[] = [{ op: "m", c: at(nodes[0].point) }];
      nodes.forEach((s, i) => {
        const e = nodes[(i + 1) % nodes.length];
        if (s.out || e.in) ops.push({ op: "c", c: [...at(s.out ?? s.point), ...at(e.in ?? e.point), ...at(e.point)] });
        else ops.push({ op: "l", c: at(e.point) });
      });
      ops.push({ op: "h", c: [] });
      page.path(ops).stroke();
    }
    for (const ring of hasPenOutline(sheet) ? sheet.polygon.slice(1) : sheet.polygon) {
      if (ring.length === 0) continue;
      const steps = ring.slice(1).map((p, i) => [p[0] - ring[i][0], p[1] - ring[i][1]]);
      page.lines(steps, ...at(ring[0]), [1, 1], "S", true);
    }
    for (const c of sheet.cuts ?? []) {
      page.setDrawColor(CUT);
      page.setLineDashPattern([], 0);
      page.line(...at(c.a), ...at(c.b));
    }
    const clip = creaseClipper(sheet);
    for (const k of sheet.creases) {
      const style = k.direction === "mountain" ? STYLE.mountain : STYLE.valley;
      page.setDrawColor(style.colour);
      page.setLineDashPattern(style.dash, 0);
      for (const [a, b] of clip(k)) page.line(...at(a), ...at(b));
    }
    if (withDimensions) {
      page.setFontSize(8);
      page.setTextColor("#555555");
      page.text(`${num6(w)} x ${num6(h)} mm`, PW / 2, 7, { align: "center" });
    }
  }
  const title = xmlSafeText(project.name);
  doc!.setProperties(title ? { title, creator: "Pliantora" } : { creator: "Pliantora" });
  return new Uint8Array(doc!.output("arraybuffer"));
}

/** The file as text with its creation time and file id, which differ from run to run, left out. */
function timeless(bytes: Uint8Array): string {
  return Buffer.from(bytes)
    .toString("latin1")
    .replace(/\/CreationDate \([^)]*\)/, "")
    .replace(/\/ID \[[^\]]*\]/, "");
}

describe("buildPdf page content", () => {
  test.each([false, true])("is the file the plain per-segment drawing writes (dimensions %s)", (withDimensions) => {
    const project = exportFixture();
    const streamFilters = (jsPDF.API as unknown as { processDataByFilters: unknown }).processDataByFilters;
    const fast = timeless(buildPdf(project, withDimensions));
    expect(fast).toContain("/Count 4");
    // A page deflated to more than one block of the text conversion.
    expect(Math.max(...[...fast.matchAll(/\/Length (\d+)/g)].map((m) => Number(m[1])))).toBeGreaterThan(3 * 8192);
    expect(fast).toBe(timeless(plainPdf(project, withDimensions)));
    // The library's own step is back in place for every other document.
    expect((jsPDF.API as unknown as { processDataByFilters: unknown }).processDataByFilters).toBe(streamFilters);
  });
});
