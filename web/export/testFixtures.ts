// Sheets, projects and PDF-reader helpers shared by the export tests and benchmarks (Node only).
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { flattenBezierPath } from "../model/path";
import { circleRing } from "../model/samples";
import { crease, rect, testSheet } from "../model/testSheets";
import type { Crease, CutSegment, PathNode, Point, Project, Ring, Sheet } from "../model/types";

export { crease, rect };

/** A bare sheet with the given rings (ring 0 the outline); no history, as a builder sees it. */
export function sheetOf(id: string, name: string, polygon: Ring[], extra: Partial<Sheet> = {}): Sheet {
  return testSheet(polygon, [], { id, name, anchor: [0, 0], ...extra });
}

/** An internal cut record. */
export function cut(id: string, a: Point, b: Point): CutSegment {
  return { id, a, b };
}

/**
 * Numbers for checking a writer of `decimals` decimals against its plain definition: per round a
 * random value of some magnitude, a value on a rounding tie of the last decimal and one just off
 * it, each of either sign; the same list for the same seed.
 */
export function numbersNearTies(decimals: number, seed: number, rounds = 20000): number[] {
  const values: number[] = [];
  const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  for (let i = 0; i < rounds; i++) {
    const magnitude = 10 ** Math.floor(random() * (decimals + 8) - decimals);
    const sign = random() < 0.5 ? -1 : 1;
    values.push(sign * random() * magnitude);
    const k = Math.floor(random() * 10 ** (decimals + 3)) * (random() < 0.5 ? 1 : 10 ** (decimals - 2));
    const unit = 10 ** decimals;
    values.push((sign * (k + 0.5)) / unit, (sign * (k + 0.5 + (random() - 0.5) * 1e-3)) / unit);
  }
  return values;
}

/** A bare project record holding the sheets. */
export function projectOf(name: string, sheets: Sheet[]): Project {
  return { format: "pliantora", version: 11, name, sheets, attachments: [], view: { fold: 1, showNet: true } };
}

/**
 * Four sheets with everything a writer draws: a rectangle with a hole, two cuts and mountain,
 * valley and other-direction creases, one through the hole; a pen outline with curves and a hole;
 * a 4,001-point round outline at negative, fractional coordinates with a round hole, creases of
 * both directions and a cut a hair off whole numbers; a 1,976 mm wide sheet far from the origin.
 * Names and ids hold Chinese, markup, a character pair beyond U+FFFF, a lone surrogate and a control.
 */
export function exportFixture(): Project {
  const pen: PathNode[] = [
    { point: [0, 10], out: [10, -2] },
    { point: [40, 10], in: [30, -2] },
    { point: [40, 30] },
    { point: [0, 30], in: [-5, 25] },
  ];
  const fold = (id: string, a: Point, b: Point, direction: string): Crease =>
    ({ ...crease(id, a, b, "valley"), direction }) as Crease;
  return projectOf("纸盒 (测试)", [
    sheetOf("a", "盒 <底> & 'x'", [rect(0, 0, 100, 50), rect(40, 20, 20, 10)], {
      cuts: [cut("c1", [10, 10], [20, 10]), cut("c2", [10.1234567891, 40.3], [35.77777777, 44.1])],
      creases: [
        crease("k1", [30, 5], [30, 45], "mountain"),
        crease("k2", [5, 25], [95, 25], "valley"),
        fold("k3", [0, 0], [100, 50], "flat"),
      ],
    }),
    sheetOf("笔b", "钢笔\uD83D\uDE00", [flattenBezierPath(pen), rect(15, 15, 10, 10)], {
      outlinePath: pen,
      creases: [crease("k4", [20, 0], [20, 40], "valley")],
    }),
    sheetOf(
      "c",
      "圆\uDC00\u0001",
      [circleRing([-123.456789, 77.7], 61.3, 4001), circleRing([-120, 80], 9.87654321, 101)],
      {
        cuts: [cut("c3", [-150, 60], [-140.0000000049, 60.0000000051])],
        creases: [crease("k5", [-200, 80], [0, 80], "mountain"), crease("k6", [-110, 0], [-110, 200], "valley")],
      },
    ),
    sheetOf("d", "宽", [rect(3000.3333333, -20.2, 1976.123456789, 7.1)], {
      creases: [crease("k7", [3100, -30], [3100, 0], "mountain")],
    }),
  ]);
}

/** Poppler's view of a PDF file: what pdfinfo, pdftotext and pdftoppm report. */
export interface PdfReading {
  info: Record<string, string>;
  pages: number;
  /** Page sizes in millimetres, [width, height], in page order. */
  sizesMm: [number, number][];
  /** Text of each page. */
  text: string[];
}

const PT_TO_MM = 25.4 / 72;

/** Reads the bytes back with poppler's command-line tools. */
export function readPdf(bytes: Uint8Array): PdfReading {
  const dir = mkdtempSync(join(tmpdir(), "pliantora-pdf-"));
  try {
    const file = join(dir, "out.pdf");
    writeFileSync(file, bytes);
    const infoText = execFileSync("pdfinfo", ["-enc", "UTF-8", file], { encoding: "utf8" });
    const info: Record<string, string> = {};
    for (const line of infoText.split("\n")) {
      const m = /^([^:]+):\s*(.*)$/.exec(line);
      if (m) info[m[1]] = m[2];
    }
    const pages = Number(info.Pages);
    const sizeText = execFileSync("pdfinfo", ["-f", "1", "-l", String(pages), file], { encoding: "utf8" });
    const sizesMm = [...sizeText.matchAll(/^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts/gm)].map(
      (m) => [Number(m[1]) * PT_TO_MM, Number(m[2]) * PT_TO_MM] as [number, number],
    );
    const text = execFileSync("pdftotext", ["-enc", "UTF-8", "-layout", file, "-"], { encoding: "utf8" })
      .split("\f")
      .slice(0, pages)
      .map((t) => t.trim());
    return { info, pages, sizesMm, text };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** One page rendered without anti-aliasing, so every drawn pixel carries its exact colour. */
export interface PageImage {
  width: number;
  height: number;
  /** Pixels per millimetre. */
  scale: number;
  rgb(x: number, y: number): [number, number, number];
}

/** Renders one page with pdftoppm at `dpi`. */
export function renderPage(bytes: Uint8Array, page: number, dpi = 100): PageImage {
  const dir = mkdtempSync(join(tmpdir(), "pliantora-ppm-"));
  try {
    const file = join(dir, "out.pdf");
    writeFileSync(file, bytes);
    execFileSync("pdftoppm", [
      "-r",
      String(dpi),
      "-f",
      String(page),
      "-l",
      String(page),
      "-aa",
      "no",
      "-aaVector",
      "no",
      "-singlefile",
      file,
      join(dir, "p"),
    ]);
    const data = readFileSync(join(dir, "p.ppm"));
    // Binary PPM: "P6", width height, max value, then RGB bytes.
    const header = /^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(data.subarray(0, 64).toString("latin1"));
    if (!header) throw new Error("not a PPM image");
    const width = Number(header[1]);
    const height = Number(header[2]);
    const offset = header[0].length;
    return {
      width,
      height,
      scale: dpi / 25.4,
      rgb: (x, y) => {
        const i = offset + (y * width + x) * 3;
        return [data[i], data[i + 1], data[i + 2]];
      },
    };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** Word boxes of page 1 in points, from pdftotext -bbox. */
export function wordBoxes(
  bytes: Uint8Array,
): { word: string; xMin: number; yMin: number; xMax: number; yMax: number }[] {
  const dir = mkdtempSync(join(tmpdir(), "pliantora-bbox-"));
  try {
    const file = join(dir, "out.pdf");
    writeFileSync(file, bytes);
    const html = execFileSync("pdftotext", ["-bbox", "-f", "1", "-l", "1", file, "-"], { encoding: "utf8" });
    return [
      ...html.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g),
    ].map((m) => ({
      word: m[5],
      xMin: Number(m[1]),
      yMin: Number(m[2]),
      xMax: Number(m[3]),
      yMax: Number(m[4]),
    }));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
