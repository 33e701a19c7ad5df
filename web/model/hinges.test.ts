import { describe, expect, it } from "vitest";
import { foldDecomposition } from "./fold";
import { ringArea } from "./geometry";
import { creaseHinges, creaseSeparations, onLineOf, splitCreasesAtFaces, straightenHinges } from "./hinges";
import { boxCross, crease, notchedSheet, rect, testSheet, threeFlapSheet, uRing } from "./testSheets";
import type { Crease, Point, Sheet } from "./types";

const valley = (id: string, a: Point, b: Point): Crease => crease(id, a, b, "valley");
const imported = { imported: { finite: true } };

/** The U with one crease across both arms at y = 60. */
const uAcross = (extra: Partial<Sheet> = {}) =>
  testSheet([uRing()], [valley("c", [0, 60], [100, 60])], { anchor: [50, 10], ...extra });

describe("creaseSeparations", () => {
  it("gives every pair of faces a crease runs between, with where it runs, less the cuts on it", () => {
    const plain = uAcross();
    expect(creaseSeparations(foldDecomposition(plain).pieces, plain, plain.creases[0]).map((s) => s.spans)).toEqual([
      [[0, 30]],
      [[70, 100]],
    ]);
    // A cut along the crease over part of an arm leaves the rest of it.
    const cut = uAcross({ ...imported, cuts: [{ id: "k", a: [10, 60], b: [20, 60] }] });
    const d = foldDecomposition(cut);
    const seps = creaseSeparations(d.pieces, cut, cut.creases[0]).sort((p, q) => p.spans[0][0] - q.spans[0][0]);
    expect(seps.map((s) => s.spans)).toEqual([
      [
        [0, 10],
        [20, 30],
      ],
      [[70, 100]],
    ]);
  });
});

describe("the decomposition's hinges", () => {
  it("are the pairs the creases separate, each linked by the first crease that separates it", () => {
    const sheets = [
      notchedSheet(),
      uAcross(),
      uAcross(imported),
      threeFlapSheet(),
      testSheet(
        [boxCross()],
        [
          valley("c1", [45, 45], [225, 45]),
          valley("c2", [225, 45], [225, 165]),
          valley("c3", [225, 165], [45, 165]),
          valley("c4", [45, 165], [45, 45]),
          valley("c5", [0, 100], [270, 100]),
        ],
        { anchor: [135, 105] },
      ),
    ];
    for (const sheet of sheets) {
      const d = foldDecomposition(sheet);
      const first = new Map<string, Crease>();
      for (const c of sheet.creases)
        for (const { i, j } of creaseSeparations(d.pieces, sheet, c))
          if (!first.has(`${i} ${j}`)) first.set(`${i} ${j}`, c);
      const links = new Map<string, Crease>();
      d.graph.forEach((list, u) => list.forEach((l) => (l.to > u ? links.set(`${u} ${l.to}`, l.c) : undefined)));
      expect(links).toEqual(first);
    }
  });
});

describe("creaseHinges", () => {
  it.each<[string, Sheet, number[], number[][]]>([
    ["the pieces of a notched fold are one hinge", notchedSheet(), [0, 0], [[0, 1]]],
    // A crease through both arms of an ordinary U stays the one hinge of both tips, as it always was.
    ["one crease across two arms", uAcross(), [0], [[0]]],
    [
      "a collinear piece outside the faces separates nothing",
      notchedSheet([valley("x", [110, 50], [120, 50])]),
      [0, 0, -1],
      [[0, 1]],
    ],
    [
      // Two creases bound one corner of the square: the second joins the same faces on another line.
      "a crease between the same faces off the line of theirs does not fold with it",
      testSheet([rect(0, 0, 100, 100)], [valley("a", [0, 50], [50, 50]), valley("b", [50, 50], [50, 100])], {
        ...imported,
        anchor: [80, 20],
      }),
      [0, -1],
      [[0]],
    ],
  ])("%s", (_, sheet, hingeOf, hinges) => {
    expect(creaseHinges(sheet, foldDecomposition(sheet))).toEqual({ hingeOf, hinges });
  });
});

describe("splitCreasesAtFaces", () => {
  it("cuts a crease where its faces change, the pieces covering it, the faces unchanged", () => {
    const sheet = uAcross({ ...imported, creases: [valley("c", [0, 60], [100, 60]), valley("c~2", [0, 5], [100, 5])] });
    const d = foldDecomposition(sheet);
    const split = splitCreasesAtFaces(sheet, d);
    expect(split?.map((c) => [c.id, c.a, c.b])).toEqual([
      ["c", [0, 60], [50, 60]],
      ["c~2~2", [50, 60], [100, 60]],
      ["c~2", [0, 5], [100, 5]],
    ]);
    const after = { ...sheet, creases: split! };
    const areas = (s: Sheet) => foldDecomposition(s).pieces.map((p) => Math.abs(ringArea(p[0])));
    expect(areas(after)).toEqual(areas(sheet));
    expect(creaseHinges(after, foldDecomposition(after)).hinges).toEqual([[0], [1], [2]]);
    expect(splitCreasesAtFaces(after, foldDecomposition(after))).toBeNull();
  });

  it("leaves a crease whole when a piece would come out shorter than 0.01 mm", () => {
    // The square's lower edge steps by 0.005 mm: the crease along it separates a sliver at one end.
    const sheet = testSheet(
      [
        [
          [0, 0],
          [100, 0],
          [100, 50],
          [0.005, 50],
          [0.005, 100],
          [0, 100],
        ],
      ],
      [valley("c", [0, 50], [100, 50])],
      { ...imported, anchor: [50, 20] },
    );
    expect(splitCreasesAtFaces(sheet, foldDecomposition(sheet))).toBeNull();
  });
});

describe("pieces of one fold on one line only to a tolerance", () => {
  // A fold interrupted by a notch, its ends rounded off the line by up to 0.007 mm: more than a
  // tolerance of 0.005, but within a strip twice as wide.
  const pieces = () =>
    testSheet([rect(0, 0, 100, 100)], [valley("a", [0, 50.002], [40, 50.007]), valley("b", [60, 49.997], [100, 50])], {
      ...imported,
      anchor: [50, 20],
      cuts: [
        { id: "n1", a: [40, 50.007], b: [45, 52] },
        { id: "n2", a: [45, 52], b: [55, 52] },
        { id: "n3", a: [55, 52], b: [60, 49.997] },
      ],
    });

  it("are one hinge when some line has every end within the tolerance", () => {
    const sheet = pieces();
    const d = foldDecomposition(sheet);
    expect(creaseHinges(sheet, d, 0.005).hinges).toEqual([[0, 1]]);
    expect(creaseHinges(sheet, d, 0.004).hingeOf).toEqual([0, -1]);
  });

  it("are moved onto the middle line, each end by at most the tolerance", () => {
    const sheet = pieces();
    const drawn = sheet.creases.flatMap((c) => [c.a, c.b]);
    expect(straightenHinges(sheet.creases, creaseHinges(sheet, foldDecomposition(sheet), 0.005).hinges)).toBe(true);
    const moved = sheet.creases.flatMap((c) => [c.a, c.b]);
    expect(Math.max(...moved.map((p, k) => Math.hypot(p[0] - drawn[k][0], p[1] - drawn[k][1])))).toBeLessThanOrEqual(
      0.0050001,
    );
    expect(onLineOf(sheet.creases[1], sheet.creases[0])).toBe(true);
  });
});
