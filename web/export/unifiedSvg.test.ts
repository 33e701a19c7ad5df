// The unified SVG of all sheets in their net places.
import { describe, expect, test } from "vitest";
import { createHash } from "node:crypto";
import { buildSheetSvg, buildSheetSvgBytes } from "./sheetSvg";
import { buildUnifiedSvg, buildUnifiedSvgBytes } from "./unifiedSvg";
import { crease, exportFixture, projectOf, rect, sheetOf } from "./testFixtures";

const SHEET_DESC =
  "<desc>Pliantora. Units: mm. Structural paths, no print artwork. Mountain and valley referenced to paper front.</desc>";

/** The inner groups of a plain 100 x 50 sheet whose ids end in `_<id>`. */
function plainSheetGroups(id: string): string {
  return (
    '<g fill="none" stroke-width="0.15" stroke-linejoin="round">' +
    `<g id="CUT_${id}" stroke="#e14c4c"><path d=" M 0 0 L 100 0 L 100 50 L 0 50 Z"/></g>` +
    `<g id="FOLD_MOUNTAIN_${id}" stroke="#9564ce" stroke-dasharray="3 1 0.5 1"></g>` +
    `<g id="FOLD_VALLEY_${id}" stroke="#3578da" stroke-dasharray="3 2"></g>` +
    `<g id="GUIDE_${id}" stroke="#a4aab4"/></g>`
  );
}

function twoSheets() {
  return projectOf("纸盒 <1>", [
    sheetOf("a", "A&B", [rect(0, 0, 100, 50)], { netPosition: [0, 0] }),
    // No net position: placed at the x and z of its 3D position.
    sheetOf("b", "B", [rect(0, 0, 100, 50)], { position: [200, 35, 0] }),
  ]);
}

describe("buildUnifiedSvg", () => {
  test("exact text of two sheets side by side, on one line", () => {
    expect(buildUnifiedSvg(twoSheets())).toBe(
      '<?xml version="1.0" encoding="UTF-8"?><svg xmlns="http://www.w3.org/2000/svg" width="308mm" height="58mm" viewBox="-4 -4 308 58">' +
        "<title>纸盒 &lt;1&gt;</title><desc>Unified Pliantora net workspace. Units: mm.</desc>" +
        '<g id="OBJECT_a" data-name="A&amp;B" transform="translate(0 0)"><title>A&amp;B</title>' +
        SHEET_DESC +
        plainSheetGroups("a") +
        "</g>" +
        '<g id="OBJECT_b" data-name="B" transform="translate(200 0)"><title>B</title>' +
        SHEET_DESC +
        plainSheetGroups("b") +
        "</g></svg>",
    );
  });

  test("with dimensions: 16 mm margin and a suffixed DIMENSION group per sheet", () => {
    const svg = buildUnifiedSvg(twoSheets(), true);
    expect(svg).toMatch(
      /^<\?xml [^>]*\?><svg xmlns="http:\/\/www.w3.org\/2000\/svg" width="332mm" height="82mm" viewBox="-16 -16 332 82">/,
    );
    expect(svg).toContain('<g id="DIMENSION_a" stroke="#767e8b">');
    expect(svg).toContain('<g id="DIMENSION_b" stroke="#767e8b">');
    expect(svg).not.toContain("\n");
  });

  test("each group holds its sheet's own SVG content with the ids rewritten", () => {
    const project = projectOf("p", [
      sheetOf("x&1", "one", [rect(5, 5, 50, 40), rect(10, 10, 5, 5)], {
        netPosition: [-30.5, 12.25],
        creases: [crease("k", [20, 5], [20, 45], "mountain"), crease("v", [5, 30], [55, 30], "valley")],
      }),
      sheetOf("y", "two", [rect(0, 0, 20, 20)], { netPosition: [100, 100] }),
    ]);
    for (const withDimensions of [false, true]) {
      const unified = buildUnifiedSvg(project, withDimensions);
      for (const sheet of project.sheets) {
        const own = buildSheetSvg(sheet, withDimensions);
        const rootStart = own.indexOf(">", own.indexOf("<svg")) + 1;
        const inner = own
          .slice(rootStart, own.lastIndexOf("</svg>"))
          .replace(/ id="([^"]*)"/g, (_m, v: string) => ` id="${v}_${sheet.id.replace("&", "&amp;")}"`);
        expect(unified).toContain(inner);
      }
      expect(unified).toContain('<g id="OBJECT_x&amp;1" data-name="one" transform="translate(-30.5 12.25)">');
      expect(unified).toContain('id="CUT_x&amp;1"');
    }
    // Document box: from (5 - 30.5, 5 + 12.25) to (120, 120), plus 4 mm.
    expect(buildUnifiedSvg(project)).toContain('width="153.5mm" height="110.75mm" viewBox="-29.5 13.25 153.5 110.75"');
  });

  test("a single sheet is still wrapped in its OBJECT_ group", () => {
    const svg = buildUnifiedSvg(
      projectOf("solo", [sheetOf("only", "S", [rect(0, 0, 10, 10)], { netPosition: [0, 0] })]),
    );
    expect(svg).toContain('<g id="OBJECT_only" data-name="S" transform="translate(0 0)"><title>S</title>');
    expect(svg.match(/id="OBJECT_/g)).toHaveLength(1);
  });

  test("hostile names give no character XML forbids and no markup", () => {
    const project = projectOf("\u0001<p>", [
      sheetOf("s\u0002", `"'><\uDC00`, [rect(0, 0, 10, 10)], { netPosition: [0, 0] }),
    ]);
    const svg = buildUnifiedSvg(project);
    expect(svg).toContain("<title>\uFFFD&lt;p&gt;</title>");
    expect(svg).toContain('<g id="OBJECT_s\uFFFD" data-name="&quot;&apos;&gt;&lt;\uFFFD"');
    expect(svg).toContain('id="CUT_s\uFFFD"');
    // eslint-disable-next-line no-control-regex -- control characters are what this finds
    expect(svg).not.toMatch(/[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDFFF]/);
  });
});

describe("the saved SVG bytes", () => {
  const sha256 = (bytes: Uint8Array) => createHash("sha256").update(bytes).digest("hex");
  // The files of the fixture as this writer has always made them: a change of output must be deliberate.
  test.each([
    [
      false,
      "8fc775b155b6f02e495398e145370b7cfa977119e1edd3851c156a16f7611cb6",
      "65cfcf4a9b8e56cb662704d675bdec1f6649a128f1b7696b1a53cfc305dd8d91",
    ],
    [
      true,
      "0e014ad4b786757b3e805678be657fbccfc85e5853f2ccb1e67b561207ff62dd",
      "ca31deb3f5a8ce3cdacfd7d07f2cc36703a6b5f2dc572bfa534a7ab8ed999fce",
    ],
  ])("are the UTF-8 text of the files, unchanged (dimensions %s)", (withDimensions, unified, sheets) => {
    const project = exportFixture();
    const bytes = buildUnifiedSvgBytes(project, withDimensions);
    expect(Buffer.compare(bytes, new TextEncoder().encode(buildUnifiedSvg(project, withDimensions)))).toBe(0);
    expect(sha256(bytes)).toBe(unified);
    const sheetFiles = project.sheets.map((sheet) => {
      const own = buildSheetSvgBytes(sheet, withDimensions);
      expect(Buffer.compare(own, new TextEncoder().encode(buildSheetSvg(sheet, withDimensions)))).toBe(0);
      return buildSheetSvg(sheet, withDimensions);
    });
    expect(sha256(new TextEncoder().encode(sheetFiles.join("|")))).toBe(sheets);
    // The fixture reaches what the bytes must carry: three- and four-byte characters and U+FFFD.
    expect(new TextDecoder().decode(bytes)).toMatch(/钢笔😀.*圆\uFFFD\uFFFD/);
  });
});
