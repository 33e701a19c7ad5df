// Escaping, the rounded number form and the path texts of the cut layer.
import { describe, expect, test } from "vitest";
import { round6 } from "../model/number";
import { cutPathData, escapeXml, internalCutsPathData, num6, ringsPathData, utf8OfPieces } from "./svgText";
import { cut, numbersNearTies, rect, sheetOf } from "./testFixtures";

describe("escapeXml", () => {
  test.each([
    ["markup characters become entities", `a&b<c>d"e'f`, "a&amp;b&lt;c&gt;d&quot;e&apos;f"],
    ["an entity-looking text is escaped again", "&amp;", "&amp;amp;"],
    ["other text is kept, tab, LF and CR included", "纸张 01\t\n\r😀 é", "纸张 01\t\n\r😀 é"],
    ["control characters become U+FFFD", "a\u0000b\u0008c\u000Bd\u001Fe", "a\uFFFDb\uFFFDc\uFFFDd\uFFFDe"],
    ["U+FFFE and U+FFFF become U+FFFD", "\uFFFE\uFFFF", "\uFFFD\uFFFD"],
    ["lone surrogates become U+FFFD, pairs stay", "\uD800x\uDC00\uD83D\uDE00\uDBFF", "\uFFFDx\uFFFD😀\uFFFD"],
    ["empty", "", ""],
  ])("%s", (_what, input, expected) => {
    expect(escapeXml(input)).toBe(expected);
  });
});

describe("num6", () => {
  test("writes exactly what String(round6(x)) writes, ties and large values included", () => {
    const values = [
      0,
      -0,
      12.5,
      3,
      1.23456789,
      -0.0000004,
      2.0000004,
      1.0000005,
      -1.0000005,
      0.0000005,
      -0.0000005,
      1e-7,
      0.1 + 0.2,
      9999999.9999995,
      -9999999.9999995,
      1e12,
      1e21,
      -1e22,
      NaN,
    ];
    // Values near the rounding ties of the sixth decimal, and plain random ones of every size.
    values.push(...numbersNearTies(6, 7));
    const differing = values.filter((v) => num6(v) !== String(round6(v)));
    expect(differing).toEqual([]);
  });
});

describe("path texts", () => {
  test("rings are closed subpaths joined by one blank, numbers rounded to 6 decimals", () => {
    expect(
      ringsPathData([
        [
          [-0.0000004, 2.0000004],
          [1.23456789, 0.5],
          [12.5, -3],
        ],
        rect(1, 1, 2, 2),
      ]),
    ).toBe("M 0 2 L 1.234568 0.5 L 12.5 -3 Z M 1 1 L 3 1 L 3 3 L 1 3 Z");
    expect(ringsPathData([])).toBe("");
  });

  test("internal cuts in order; none gives the empty text", () => {
    const sheet = sheetOf("s", "s", [rect(0, 0, 10, 10)], {
      cuts: [cut("c1", [1, 2], [3, 4]), cut("c2", [5.0000001, 6], [7, 8])],
    });
    expect(internalCutsPathData(sheet)).toBe("M 1 2 L 3 4 M 5 6 L 7 8");
    expect(internalCutsPathData({})).toBe("");
    expect(internalCutsPathData({ cuts: [] })).toBe("");
  });

  test("cut path: cuts first, then all rings; a leading blank without cuts", () => {
    const polygon = [rect(0, 0, 100, 50), rect(40, 20, 20, 10)];
    expect(cutPathData(sheetOf("s", "s", polygon))).toBe(
      " M 0 0 L 100 0 L 100 50 L 0 50 Z M 40 20 L 60 20 L 60 30 L 40 30 Z",
    );
    expect(cutPathData(sheetOf("s", "s", polygon, { cuts: [cut("c", [10, 10], [20, 10])] }))).toBe(
      "M 10 10 L 20 10 M 0 0 L 100 0 L 100 50 L 0 50 Z M 40 20 L 60 20 L 60 30 L 40 30 Z",
    );
  });

  test("cut path of a pen outline: the Bezier outline replaces ring 0, holes follow; no holes leaves a trailing blank", () => {
    const outlinePath = [
      { point: [0, 0] as [number, number], out: [10, -5] as [number, number] },
      { point: [20, 0] as [number, number] },
      { point: [20, 10] as [number, number], in: [21, 5] as [number, number] },
      { point: [0, 10] as [number, number], out: [0, 10] as [number, number] },
    ];
    // Segments 1→2 (in handle), 3→0 (out handle) and 0→1 (out handle) are curves; 2→3 is straight.
    const expectedOutline = "M 0 0 C 10 -5 20 0 20 0 C 20 0 21 5 20 10 L 0 10 C 0 10 0 0 0 0 Z";
    const flat = rect(0, 0, 20, 10);
    expect(cutPathData(sheetOf("s", "s", [flat], { outlinePath }))).toBe(` ${expectedOutline} `);
    expect(
      cutPathData(sheetOf("s", "s", [flat, rect(5, 2, 2, 2)], { outlinePath, cuts: [cut("c", [1, 1], [2, 2])] })),
    ).toBe(`M 1 1 L 2 2 ${expectedOutline} M 5 2 L 7 2 L 7 4 L 5 4 Z`);
  });
});

describe("utf8OfPieces", () => {
  const long = "M 12.5 -3 L 0.000001 7 ".repeat(40);
  test.each([
    ["no pieces", []],
    ["empty pieces", ["", "", ""]],
    ["ASCII only, exactly filling one byte a character", ["<g>", long, "</g>"]],
    ["a wide name first, then long ASCII", ["<title>纸样</title>", long, long]],
    ["a name wider than all the room, first and alone", ["名".repeat(5000)]],
    [
      "wide names between ASCII, the room running out midway",
      Array.from({ length: 300 }, (_, i) => (i % 3 ? long : "纸".repeat(i))),
    ],
    [
      "pairs beyond U+FFFF across the point where the room runs out",
      [long.slice(0, 70), "😀".repeat(100), "é\u07FF\u0800\uFFFD", "a"],
    ],
  ])("%s: the bytes of the joined text, in an array of exactly their size", (_what, pieces) => {
    const bytes = utf8OfPieces(pieces);
    expect(Buffer.compare(bytes, new TextEncoder().encode(pieces.join("")))).toBe(0);
    expect(bytes.buffer.byteLength).toBe(bytes.length);
  });
});
