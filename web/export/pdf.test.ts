// The PDF read back with poppler: pages, sizes, text, title, drawing and limits.
import { inflateSync } from "node:zlib";
import { describe, expect, test } from "vitest";
import { flattenBezierPath } from "../model/path";
import type { PathNode, Ring, Sheet } from "../model/types";
import { PDF_PAGE_TOO_LARGE, buildPdf } from "./pdf";
import { crease, cut, projectOf, readPdf, rect, renderPage, sheetOf, wordBoxes } from "./testFixtures";

const MM_TO_PT = 72 / 25.4;

/** Page sizes to 0.1 mm: pdfinfo prints points to six significant digits. */
function sizes(reading: { sizesMm: [number, number][] }): [number, number][] {
  return reading.sizesMm.map(([w, h]) => [Math.round(w * 10) / 10, Math.round(h * 10) / 10]);
}

/** The decompressed content streams of the file, page content first to last. */
function contentStreams(bytes: Uint8Array): string[] {
  const buf = Buffer.from(bytes);
  const text = buf.toString("latin1");
  const out: string[] = [];
  for (const m of text.matchAll(/(?<!end)stream\r?\n/g)) {
    const start = m.index! + m[0].length;
    const end = text.indexOf("endstream", start);
    out.push(inflateSync(buf.subarray(start, end)).toString("latin1"));
  }
  return out;
}

function drawingSheet(): Sheet {
  return sheetOf("s1", "A", [rect(0, 0, 100, 50), rect(40, 20, 20, 10)], {
    cuts: [cut("c1", [10, 10], [20, 10])],
    creases: [crease("k1", [30, 5], [30, 45], "mountain"), crease("k2", [5, 25], [95, 25], "valley")],
  });
}

describe("buildPdf read back by poppler", () => {
  test("page sizes and orientation follow each sheet, in project order", () => {
    const project = projectOf("纸盒", [
      sheetOf("a", "a", [rect(0, 0, 100, 50)]),
      sheetOf("b", "b", [rect(10, 10, 40, 40)]),
      sheetOf("c", "c", [rect(-5, 0, 50, 100)]),
    ]);
    const plain = readPdf(buildPdf(project));
    expect(plain.pages).toBe(3);
    expect(sizes(plain)).toEqual([
      [100, 50],
      [40, 40],
      [50, 100],
    ]);
    const dims = readPdf(buildPdf(project, true));
    expect(sizes(dims)).toEqual([
      [124, 74],
      [64, 64],
      [74, 124],
    ]);
    expect(dims.text).toEqual(["100 x 50 mm", "40 x 40 mm", "50 x 100 mm"]);
    expect(plain.text).toEqual(["", "", ""]);
  });

  test("title is the project name, Chinese included; creator Pliantora; no title for an empty name", () => {
    const sheets = [sheetOf("a", "a", [rect(0, 0, 10, 10)])];
    const named = readPdf(buildPdf(projectOf("不是纸盒 (测试) \\ 01", sheets)));
    expect(named.info.Title).toBe("不是纸盒 (测试) \\ 01");
    expect(named.info.Creator).toBe("Pliantora");
    const unnamed = readPdf(buildPdf(projectOf("", sheets)));
    expect(unnamed.info.Title).toBeUndefined();
    expect(unnamed.info.Creator).toBe("Pliantora");
    // Control characters and lone surrogates would leave an unreadable title.
    const hostile = readPdf(buildPdf(projectOf("盒\u0001\uD800子", sheets)));
    expect(hostile.info.Title).toBe("盒\uFFFD\uFFFD子");
  });

  test("dimension text: rounded like the SVG, 8 pt, centred on the page with its baseline 7 mm from the top", () => {
    const bytes = buildPdf(projectOf("p", [sheetOf("a", "a", [rect(0, 0, 100.1234567, 50)])]), true);
    expect(readPdf(bytes).text).toEqual(["100.123457 x 50 mm"]);
    const words = wordBoxes(bytes);
    const left = Math.min(...words.map((w) => w.xMin));
    const right = Math.max(...words.map((w) => w.xMax));
    expect((left + right) / 2).toBeCloseTo(((100.1234567 + 24) / 2) * MM_TO_PT, 0);
    const baseline = 7 * MM_TO_PT;
    for (const w of words) {
      expect(w.yMin).toBeLessThan(baseline);
      expect(w.yMax).toBeGreaterThan(baseline);
      expect(w.yMax).toBeLessThan(baseline + 2.5);
    }
    const stream = contentStreams(bytes)[0];
    expect(stream).toContain("/F1 8 Tf");
    expect(stream).toContain("0.33333333 g");
  });

  test("outline, hole, cut and creases are drawn in their colours, creases clipped to the material", () => {
    const page = renderPage(buildPdf(projectOf("p", [drawingSheet()]), true), 1);
    // Sheet point (x, y) lies at page (x + 12, y + 12) mm.
    const px = (mm: number) => Math.round((mm + 12) * page.scale);
    const RED = "225,76,76";
    const PURPLE = "149,100,206";
    const BLUE = "53,120,218";
    /** Colours met walking across the sheet from one point to another, white left out. */
    const inks = (from: [number, number], to: [number, number]) => {
      const n = Math.ceil(Math.hypot(to[0] - from[0], to[1] - from[1]) * page.scale) * 2;
      const seen = new Set<string>();
      for (let i = 0; i <= n; i++) {
        seen.add(
          page.rgb(px(from[0] + ((to[0] - from[0]) * i) / n), px(from[1] + ((to[1] - from[1]) * i) / n)).join(","),
        );
      }
      seen.delete("255,255,255");
      return [...seen];
    };
    /** Share of the pixel steps along a horizontal or vertical line whose 3-pixel cross-section holds the colour. */
    const coverage = (from: [number, number], to: [number, number], colour: string) => {
      const vertical = from[0] === to[0];
      const a = vertical ? px(from[1]) : px(from[0]);
      const b = vertical ? px(to[1]) : px(to[0]);
      const fixed = vertical ? px(from[0]) : px(from[1]);
      let hits = 0;
      for (let t = a; t < b; t++) {
        const hit = [-1, 0, 1].some(
          (d) => page.rgb(vertical ? fixed + d : t, vertical ? t : fixed + d).join(",") === colour,
        );
        if (hit) hits++;
      }
      return hits / (b - a);
    };
    expect(inks([-5, 20], [5, 20])).toEqual([RED]); // left outline edge
    expect(inks([45, 15], [45, 25])).toEqual([RED]); // hole's top edge
    expect(inks([15, 8], [15, 12])).toEqual([RED]); // the cut (10, 10)-(20, 10)
    // The mountain crease x = 30 runs past its ends to the outline, dashed 3, 1, 0.5, 1 (64 % ink).
    expect(coverage([30, 1], [30, 49], PURPLE)).toBeGreaterThan(0.5);
    expect(coverage([30, 1], [30, 49], PURPLE)).toBeLessThan(0.8);
    // The valley crease y = 25 is drawn on the material either side of the hole and not across it.
    expect(coverage([1, 25], [39, 25], BLUE)).toBeGreaterThan(0.45);
    expect(coverage([61, 25], [99, 25], BLUE)).toBeGreaterThan(0.45);
    expect(coverage([41, 25], [59, 25], BLUE)).toBe(0);
    // Nothing is drawn in the margin below the sheet.
    expect(inks([-10, 55], [110, 55])).toEqual([]);
  });

  test("dash patterns and colours as set, solid again at each page start and for every cut", () => {
    const sheet = drawingSheet();
    const streams = contentStreams(buildPdf(projectOf("p", [sheet, sheet])));
    expect(streams).toHaveLength(2);
    for (const s of streams) {
      const ops = s.split("\n").filter((l) => / (RG|d|w)$/.test(l));
      expect(ops.slice(-9)).toEqual([
        "0.42519685 w",
        "0.88235294 0.29803922 0.29803922 RG",
        "[] 0. d",
        "0.88235294 0.29803922 0.29803922 RG",
        "[] 0. d",
        "0.58431373 0.39215686 0.80784314 RG",
        "[8.50393701 2.83464567 1.41732283 2.83464567] 0. d",
        "0.20784314 0.47058824 0.85490196 RG",
        "[8.50393701 5.66929134] 0. d",
      ]);
    }
  });

  test("a pen outline stays cubic Bezier; holes are straight closed polylines", () => {
    const outlinePath: PathNode[] = [
      { point: [0, 10], out: [10, -2] },
      { point: [40, 10], in: [30, -2] },
      { point: [40, 30] },
      { point: [0, 30] },
    ];
    const sheet = sheetOf("s", "pen", [flattenBezierPath(outlinePath), rect(15, 15, 10, 10)], { outlinePath });
    const bytes = buildPdf(projectOf("p", [sheet]));
    expect(sizes(readPdf(bytes))).toEqual([[40, 29]]);
    const stream = contentStreams(bytes)[0];
    const lines = stream.split("\n");
    const start = lines.findIndex((l) => l.endsWith(" m"));
    // Page point = sheet point - (0, 1) mm: one m, one c, three l (the last closes to the start), h, S.
    expect(lines.slice(start, start + 7).map((l) => l.split(" ").pop())).toEqual(["m", "c", "l", "l", "l", "h", "S"]);
    expect(lines.slice(start + 7, start + 13).map((l) => l.split(" ").pop())).toEqual(["m", "l", "l", "l", "h", "S"]);
    expect(stream.match(/ c$/gm)).toHaveLength(1);
  });
});

describe("buildPdf limits and bad input", () => {
  test.each([
    ["4976 mm wide with dimensions makes a 5000 mm page", 4976, true, true],
    ["4977 mm wide with dimensions is refused", 4977, true, false],
    ["5000 mm without dimensions is allowed", 5000, false, true],
    ["5001 mm without dimensions is refused", 5001, false, false],
  ])("%s", (_what, width, withDimensions, ok) => {
    const project = projectOf("p", [sheetOf("a", "a", [rect(0, 0, 20, width)])]);
    if (ok) expect(sizes(readPdf(buildPdf(project, withDimensions)))[0][1]).toBe(5000);
    else expect(() => buildPdf(project, withDimensions)).toThrow(PDF_PAGE_TOO_LARGE);
  });

  test("a later oversized sheet discards the whole document", () => {
    const project = projectOf("p", [
      sheetOf("a", "a", [rect(0, 0, 20, 20)]),
      sheetOf("b", "b", [rect(0, 0, 6000, 20)]),
    ]);
    expect(() => buildPdf(project)).toThrow(new Error(PDF_PAGE_TOO_LARGE));
  });

  test("9,999-point rings and 5,000 cuts give a readable PDF", { timeout: 120_000 }, () => {
    const ring = (cx: number, cy: number, r: number): Ring =>
      Array.from({ length: 9999 }, (_, k) => [
        cx + r * Math.cos((2 * Math.PI * k) / 9999),
        cy + r * Math.sin((2 * Math.PI * k) / 9999),
      ]);
    const cuts = Array.from({ length: 5000 }, (_, i) =>
      cut(`c${i}`, [100 + (i % 100), 50 + Math.floor(i / 100)], [100.5 + (i % 100), 50.5 + Math.floor(i / 100)]),
    );
    const sheet = sheetOf("s", "x".repeat(100000), [ring(200, 200, 190), ring(200, 260, 40)], {
      cuts,
      creases: [crease("k", [0, 200], [400, 200], "valley")],
    });
    const reading = readPdf(buildPdf(projectOf("\u0000大".repeat(5000), [sheet]), true));
    expect(reading.pages).toBe(1);
    expect(reading.text[0]).toMatch(/^3[78]\d(\.\d+)? x 3[78]\d(\.\d+)? mm$/);
  });

  test("the record is not changed", () => {
    const project = projectOf("p", [drawingSheet()]);
    const before = structuredClone(project);
    buildPdf(project, true);
    expect(project).toEqual(before);
  });
});
