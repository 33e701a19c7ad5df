// The single-sheet SVG text, character for character.
import { describe, expect, test } from "vitest";
import { flattenBezierPath } from "../model/path";
import type { PathNode } from "../model/types";
import { buildSheetSvg } from "./sheetSvg";
import { crease, cut, rect, sheetOf } from "./testFixtures";

const HEAD = '<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg" ';
const DESC =
  "<desc>Pliantora. Units: mm. Structural paths, no print artwork. Mountain and valley referenced to paper front.</desc>";
const MAIN = '<g fill="none" stroke-width="0.15" stroke-linejoin="round">';
const MOUNTAIN = '<g id="FOLD_MOUNTAIN" stroke="#9564ce" stroke-dasharray="3 1 0.5 1">';
const VALLEY = '<g id="FOLD_VALLEY" stroke="#3578da" stroke-dasharray="3 2">';
const GUIDE = '<g id="GUIDE" stroke="#a4aab4"/>';

describe("buildSheetSvg exact text", () => {
  test("plain 100 x 50 sheet: empty fold groups with end tags, self-closed guide, leading blank in the cut path", () => {
    const sheet = sheetOf("s1", "", [rect(0, 0, 100, 50)]);
    expect(buildSheetSvg(sheet)).toBe(
      HEAD +
        'width="100mm" height="50mm" viewBox="0 0 100 50"><title></title>' +
        DESC +
        MAIN +
        '<g id="CUT" stroke="#e14c4c"><path d=" M 0 0 L 100 0 L 100 50 L 0 50 Z"/></g>' +
        MOUNTAIN +
        "</g>" +
        VALLEY +
        "</g>" +
        GUIDE +
        "</g></svg>",
    );
  });

  test("the same sheet with dimensions: 12 mm margin, lines 6 mm out, texts 7 mm out", () => {
    const sheet = sheetOf("s1", "纸张 01", [rect(0, 0, 100, 50)]);
    expect(buildSheetSvg(sheet, true)).toBe(
      HEAD +
        'width="124mm" height="74mm" viewBox="-12 -12 124 74"><title>纸张 01</title>' +
        DESC +
        MAIN +
        '<g id="CUT" stroke="#e14c4c"><path d=" M 0 0 L 100 0 L 100 50 L 0 50 Z"/></g>' +
        MOUNTAIN +
        "</g>" +
        VALLEY +
        "</g>" +
        GUIDE +
        '<g id="DIMENSION" stroke="#767e8b"><path d="M 0 -6 H 100 M -6 0 V 50"/>' +
        '<g fill="#555" stroke="none" font-family="Arial" font-size="3">' +
        '<text x="50" y="-7" text-anchor="middle">100 mm</text>' +
        '<text x="-7" y="25" text-anchor="middle" transform="rotate(-90 -7 25)">50 mm</text>' +
        "</g></g></g></svg>",
    );
  });

  test("sheet with a hole, a cut, an escaped name and creases clipped to the material", () => {
    const sheet = sheetOf("s1", `Box <A> & "B" 'C'`, [rect(0, 0, 100, 50), rect(40, 20, 20, 10)], {
      cuts: [cut("c1", [10, 10], [20.1234567, 10])],
      creases: [
        // Runs past its ends to the outline edges.
        crease("k1", [30, 5], [30, 45], "mountain"),
        // Crosses the hole: one piece on either side.
        crease("k2", [5, 25], [95, 25], "valley"),
        // Misses the material: nothing.
        crease("k3", [0, 80], [100, 80], "valley"),
      ],
    });
    expect(buildSheetSvg(sheet)).toBe(
      HEAD +
        'width="100mm" height="50mm" viewBox="0 0 100 50"><title>Box &lt;A&gt; &amp; &quot;B&quot; &apos;C&apos;</title>' +
        DESC +
        MAIN +
        '<g id="CUT" stroke="#e14c4c"><path d="M 10 10 L 20.123457 10 M 0 0 L 100 0 L 100 50 L 0 50 Z M 40 20 L 60 20 L 60 30 L 40 30 Z"/></g>' +
        MOUNTAIN +
        '<path d="M 30 0 L 30 50"/></g>' +
        VALLEY +
        '<path d="M 0 25 L 40 25"/><path d="M 60 25 L 100 25"/></g>' +
        GUIDE +
        "</g></svg>",
    );
  });

  test("pen outline: measured by its curve, not its handles, written with C segments, holes as rings", () => {
    // The top edge bulges to y = 1 while its handles reach y = -2.
    const outlinePath: PathNode[] = [
      { point: [0, 10], in: [0, 14], out: [10, -2] },
      { point: [40, 10], in: [30, -2] },
      { point: [40, 30] },
      { point: [0, 30] },
    ];
    const sheet = sheetOf("s1", "pen", [flattenBezierPath(outlinePath), rect(15, 15, 10, 10)], { outlinePath });
    expect(buildSheetSvg(sheet)).toBe(
      HEAD +
        'width="40mm" height="29mm" viewBox="0 1 40 29"><title>pen</title>' +
        DESC +
        MAIN +
        '<g id="CUT" stroke="#e14c4c"><path d=" M 0 10 C 10 -2 30 -2 40 10 L 40 30 L 0 30 C 0 30 0 14 0 10 Z M 15 15 L 25 15 L 25 25 L 15 25 Z"/></g>' +
        MOUNTAIN +
        "</g>" +
        VALLEY +
        "</g>" +
        GUIDE +
        "</g></svg>",
    );
  });

  test("dimension positions are written unrounded, the texts rounded", () => {
    const svg = buildSheetSvg(sheetOf("s1", "tiny", [rect(0.1, 0, 0.4, 1.23456789)]), true);
    expect(svg).toContain('<text x="0.30000000000000004" y="-7" text-anchor="middle">0.4 mm</text>');
    expect(svg).toContain('<path d="M 0.1 -6 H 0.5 M -5.9 0 V 1.23456789"/>');
    expect(svg).toContain(
      '<text x="-6.9" y="0.617283945" text-anchor="middle" transform="rotate(-90 -6.9 0.617283945)">1.234568 mm</text>',
    );
  });

  test("finite creases of an imported sheet stay within their segment", () => {
    const sheet = sheetOf("s1", "ai", [rect(0, 0, 100, 50)], {
      imported: { finite: true },
      creases: [crease("k", [20, 10], [20, 40], "valley")],
    });
    expect(buildSheetSvg(sheet)).toContain(VALLEY + '<path d="M 20 10 L 20 40"/></g>');
  });

  test("hostile names still give well-formed text: markup escaped, no character XML forbids", () => {
    const name = `</title><script>alert("x")</script>\u0000\u0007\uD800${"长".repeat(100000)}`;
    const svg = buildSheetSvg(sheetOf("s1", name, [rect(0, 0, 10, 10)]));
    expect(svg).not.toContain("<script>");
    expect(svg).toMatch(
      /<title>&lt;\/title&gt;&lt;script&gt;alert\(&quot;x&quot;\)&lt;\/script&gt;\uFFFD\uFFFD\uFFFD长+<\/title>/,
    );
    // eslint-disable-next-line no-control-regex -- control characters are what this finds
    expect(svg).not.toMatch(/[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDFFF]/);
  });

  test("the sheet is not changed", () => {
    const sheet = sheetOf("s1", "a", [rect(0, 0, 100, 50), rect(40, 20, 20, 10)], {
      cuts: [cut("c", [1, 1], [2, 2])],
      creases: [crease("k", [5, 25], [95, 25], "valley")],
    });
    const before = structuredClone(sheet);
    buildSheetSvg(sheet, true);
    expect(sheet).toEqual(before);
  });
});
