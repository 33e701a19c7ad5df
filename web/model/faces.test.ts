import { Matrix4 } from "three";
import { describe, expect, it } from "vitest";
import { IMPORTED_FACE_SOURCE_LOST, cachedSheetFaces, fnv1a, importedFaceId, sheetFaces } from "./faces";
import { deepClone } from "./json";
import { withoutShortcuts } from "./shortcuts";
import { testSheet, uRing } from "./testSheets";
import type { Crease, Point, Polygon, Sheet } from "./types";
import type { TopologyEdge } from "./cadTypes";

function crease(id: string, a: Point, b: Point): Crease {
  return { id, a, b, side: 1, angle: 90, direction: "valley" };
}

function sheet(polygon: Polygon, creases: Crease[] = [], extra: Partial<Sheet> = {}): Sheet {
  return testSheet(polygon, creases, { id: "S", ...extra });
}

const square: Polygon = [
  [
    [0, 0],
    [100, 0],
    [100, 100],
    [0, 100],
  ],
];

/** Plain modular reference: arbitrary-precision multiply, reduced mod 2^32 at every step. */
function fnvReference(text: string): number {
  let h = 2166136261n;
  for (let i = 0; i < text.length; i++) h = ((h ^ BigInt(text.charCodeAt(i))) * 16777619n) % 4294967296n;
  return Number(h);
}

describe("fnv1a", () => {
  it.each([
    ["", 0x811c9dc5],
    ["a", 0xe40c292c],
    ["foobar", 0xbf9cf968],
  ])("hashes %j to the published value", (text, expected) => {
    expect(fnv1a(text)).toBe(expected);
  });

  it("works on UTF-16 code units, without losing precision on long texts", () => {
    const texts = ["面", "😀", "e1|e2|c-折痕|" + "x".repeat(500), "\uffff\u0000"];
    for (const t of texts) expect(fnv1a(t)).toBe(fnvReference(t));
    // A surrogate pair is two units, not one code point.
    expect(fnv1a("😀")).toBe(fnvReference("\ud83d\ude00"));
  });
});

describe("sheetFaces", () => {
  it("names the single face of a sheet without creases 'base'", () => {
    const faces = sheetFaces(sheet(square));
    expect(faces.map((f) => [f.index, f.id])).toEqual([[0, "S:face:base"]]);
  });

  it("names ordinary faces by their side of every crease, sorted by code unit", () => {
    // "B" < "a" by code unit; a locale-aware sort would put "a" first.
    const s = sheet(square, [crease("a", [50, 0], [50, 100]), crease("B", [0, 50], [100, 50])]);
    const ids = sheetFaces(s).map((f) => f.id);
    expect(ids.slice().sort()).toEqual(["S:face:B:+|a:+", "S:face:B:+|a:-", "S:face:B:-|a:+", "S:face:B:-|a:-"]);
    // orient(a, b, mean) >= 0 is "+": for a -> b pointing down (+y), that is x < 50.
    const left = sheetFaces(s).find((f) => f.polygon[0].every((p) => p[0] <= 50 && p[1] <= 50));
    expect(left?.id).toBe("S:face:B:-|a:+");
  });

  it("gives the two tips of a U the same identifier", () => {
    const u: Polygon = [uRing()];
    const faces = sheetFaces(sheet(u, [crease("c", [0, 60], [100, 60])], { anchor: [50, 10] }));
    expect(faces.map((f) => f.id)).toEqual(["S:face:c:+", "S:face:c:+", "S:face:c:-"]);
  });

  it("returns the pose's panels at the given fold", () => {
    const s = sheet(square, [crease("c", [50, 0], [50, 100])], { anchor: [10, 10] });
    expect(sheetFaces(s).every((f) => f.matrix.equals(new Matrix4()))).toBe(true);
    expect(sheetFaces(s, 1).filter((f) => !f.matrix.equals(new Matrix4()))).toHaveLength(1);
  });
});

describe("importedFaceId", () => {
  const edges: TopologyEdge[] = [
    { id: "top", ring: 0, index: 0, a: [0, 0], b: [100, 0] },
    { id: "right", ring: 0, index: 1, a: [100, 0], b: [100, 100] },
    { id: "bottom", ring: 0, index: 2, a: [100, 100], b: [0, 100] },
    { id: "Left", ring: 0, index: 3, a: [0, 100], b: [0, 0] },
  ];
  const imported = (): Sheet =>
    sheet(square, [crease("fold", [50, 0], [50, 100])], {
      imported: { finite: true },
      topology: { edges, vertices: [] },
      anchor: [10, 10],
    });

  it("hashes the sorted identifiers under the face's edges", () => {
    const s = imported();
    const left: Polygon = [
      [
        [0, 0],
        [50, 0],
        [50, 100],
        [0, 100],
      ],
    ];
    const text = ["Left", "bottom", "fold", "top"].join("|");
    expect(importedFaceId(s, left)).toBe(`S:face:region-${fnvReference(text).toString(16)}`);
    const faces = sheetFaces(s);
    expect(faces).toHaveLength(2);
    expect(faces.map((f) => f.id)).toContain(importedFaceId(s, left));
    expect(new Set(faces.map((f) => f.id)).size).toBe(2);
  });

  it("refuses a face whose edges lie on no topology edge or crease", () => {
    const s = imported();
    expect(() =>
      importedFaceId(s, [
        [
          [20, 20],
          [40, 20],
          [40, 40],
        ],
      ]),
    ).toThrow(IMPORTED_FACE_SOURCE_LOST);
    expect(() => sheetFaces({ ...s, topology: undefined, creases: [] })).toThrow(IMPORTED_FACE_SOURCE_LOST);
  });
});

describe("cachedSheetFaces", () => {
  it("returns the stored faces until an input changes, also in place", () => {
    const s = sheet(square, [crease("c", [50, 0], [50, 100])], { anchor: [10, 10] });
    const first = cachedSheetFaces(s);
    expect(first.map((f) => f.id).sort()).toEqual(["S:face:c:+", "S:face:c:-"]);
    expect(cachedSheetFaces(s)).toBe(first);
    // Angles do not enter the faces at fold 0.
    s.creases[0].angle = 10;
    expect(cachedSheetFaces(s)).toBe(first);
    s.creases[0].a = [30, 0];
    const moved = cachedSheetFaces(s);
    expect(moved).not.toBe(first);
    expect(moved.some((f) => f.polygon[0].some((p) => Math.abs(p[0] - 30) < 1e-9 && p[1] === 0))).toBe(true);
    s.polygon[0][1] = [120, 0];
    expect(cachedSheetFaces(s)).not.toBe(moved);
    s.creases[0].id = "d";
    expect(
      cachedSheetFaces(s)
        .map((f) => f.id)
        .sort(),
    ).toEqual(["S:face:d:+", "S:face:d:-"]);
  });

  it("shares the faces of equal copies and keeps different sheets apart", () => {
    const s = sheet(square, [crease("c", [50, 0], [50, 100])]);
    const faces = cachedSheetFaces(s);
    expect(cachedSheetFaces(deepClone(s))).toBe(faces);
    expect(cachedSheetFaces({ ...deepClone(s), id: "T" })[0].id.startsWith("T:face:")).toBe(true);
    const asImported = { ...deepClone(s), imported: { finite: true } };
    expect(cachedSheetFaces(asImported)).not.toBe(faces);
  });

  it("gives a sheet without creases its one face as the plain faces are, through every change", () => {
    const s = sheet(deepClone(square), [], { anchor: [10, 10] });
    // The faces made afresh, none when they cannot be made (an imported sheet without a topology here).
    const plain = () =>
      withoutShortcuts(() => {
        try {
          return JSON.stringify(sheetFaces(s));
        } catch {
          return "[]";
        }
      });
    const first = cachedSheetFaces(s);
    expect(JSON.stringify(first)).toBe(plain());
    expect(cachedSheetFaces(s)).toBe(first);
    const changes: [string, () => void][] = [
      ["a point moved in place", () => (s.polygon[0][1] = [120, 0])],
      ["a hole added", () => (s.polygon = [...s.polygon, uRing().map(([x, y]): Point => [20 + x / 10, 20 + y / 10])])],
      ["renamed", () => (s.id = "T")],
      ["a crease drawn", () => s.creases.push(crease("c", [50, 0], [50, 100]))],
      ["the crease removed", () => s.creases.pop()],
      ["marked as imported", () => (s.imported = { finite: true })],
    ];
    for (const [name, change] of changes) {
      change();
      expect(JSON.stringify(cachedSheetFaces(s)), name).toBe(plain());
    }
  });

  it("never throws: a sheet without faces gives an empty list", () => {
    const s = sheet(square, [crease("c", [50, 0], [50, 100])], { imported: { finite: true } });
    s.creases = [];
    expect(cachedSheetFaces(s)).toEqual([]);
    expect(cachedSheetFaces({ ...s, polygon: null } as unknown as Sheet)).toEqual([]);
  });
});
