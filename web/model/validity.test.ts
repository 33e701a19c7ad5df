import { describe, expect, it, vi } from "vitest";
import { rect, seededRandom, testSheet } from "./testSheets";
import { awkwardRing, zigzagStrip } from "./testRings";
import type { Point, Polygon, Ring, Sheet } from "./types";
import { segmentsMeet, strictlySimple, validateSheetGeometry } from "./validity";

const clipState = vi.hoisted(() => ({ fail: false }));
vi.mock("./clip", async (importOriginal) => {
  const real = await importOriginal<typeof import("./clip")>();
  return {
    ...real,
    union: (...args: Parameters<typeof real.union>) => {
      if (clipState.fail) throw new Error("Unable to complete output ring starting at [0, 0]");
      return real.union(...args);
    },
  };
});

function sheetOf(polygon: Polygon): Sheet {
  return testSheet(polygon, [], { id: "s", name: "s", anchor: [0, 0] });
}

const ZERO = "纸样不能折叠成零面积";
const RANGE = "坐标超出范围";
const OVERLAP = "移动导致顶点重叠";
const CROSS = "轮廓发生自交，请减少移动距离";

describe("validateSheetGeometry", () => {
  it.each<[string, Polygon]>([
    ["a plain rectangle", [rect(0, 0, 100, 60)]],
    ["a rectangle run the other way", [rect(0, 0, 100, 60).reverse()]],
    ["a rectangle with two holes", [rect(0, 0, 100, 60), rect(10, 10, 20, 10), rect(60, 30, 10, 10)]],
    ["a sheet at the coordinate limit", [rect(-1e5, -1e5, 2e5, 2e5)]],
    ["a small sheet of 0.5 × 0.5 mm", [rect(0.001, 0.001, 0.5, 0.5)]],
  ])("accepts %s", (_name, polygon) => {
    const sheet = sheetOf(polygon);
    const before = JSON.stringify(sheet);
    expect(() => validateSheetGeometry(sheet)).not.toThrow();
    expect(JSON.stringify(sheet)).toBe(before);
  });

  it.each<[string, Polygon, string]>([
    ["a 0.09 mm² sliver", [rect(0, 0, 0.9, 0.1)], ZERO],
    [
      "an outline of two points",
      [
        [
          [0, 0],
          [10, 0],
        ],
      ],
      ZERO,
    ],
    ["no rings at all", [], ZERO],
    [
      "a coordinate of 100,001",
      [
        [
          [0, 0],
          [100001, 0],
          [100001, 10],
          [0, 10],
        ],
      ],
      RANGE,
    ],
    [
      "a NaN coordinate in a hole",
      [
        rect(0, 0, 100, 60),
        [
          [10, 10],
          [20, NaN],
          [20, 20],
        ],
      ],
      RANGE,
    ],
    [
      "an infinite coordinate",
      [
        [
          [0, 0],
          [Infinity, 0],
          [10, 10],
        ],
      ],
      RANGE,
    ],
    ["a point that is no pair of numbers", [[[0, 0], [10, 0], "x" as unknown as [number, number], [0, 10]]], RANGE],
    [
      "a repeated vertex",
      [
        [
          [0, 0],
          [10, 0],
          [10, 0],
          [10, 10],
          [0, 10],
        ],
      ],
      OVERLAP,
    ],
    [
      "a closing point equal to the first",
      [
        [
          [0, 0],
          [10, 0],
          [10, 10],
          [0, 10],
          [0, 0],
        ],
      ],
      OVERLAP,
    ],
    [
      "a repeated vertex in a hole",
      [
        rect(0, 0, 100, 60),
        [
          [10, 10],
          [20, 10],
          [20, 10 + 5e-8],
          [20, 20],
        ],
      ],
      OVERLAP,
    ],
    [
      "a bow-tie outline",
      [
        [
          [0, 0],
          [10, 10],
          [10, 0],
          [0, 20],
        ],
      ],
      CROSS,
    ],
    ["a hole ring that crosses the outline", [rect(0, 0, 100, 60), rect(90, 20, 20, 20)], CROSS],
  ])("refuses %s", (_name, polygon, message) => {
    const sheet = sheetOf(polygon);
    const before = JSON.stringify(sheet);
    expect(() => validateSheetGeometry(sheet)).toThrow(message);
    expect(JSON.stringify(sheet)).toBe(before);
  });

  it("checks the rings in order: area first, then each ring's range before its vertex spacing", () => {
    // ring 0 has a repeated vertex, ring 1 an out-of-range point: ring 0 is reported first
    expect(() =>
      validateSheetGeometry(
        sheetOf([
          [
            [0, 0],
            [100, 0],
            [100, 0],
            [100, 60],
            [0, 60],
          ],
          [
            [10, 10],
            [2e5, 10],
            [20, 20],
          ],
        ]),
      ),
    ).toThrow(OVERLAP);
    // within one ring, the range test comes before the spacing test
    expect(() =>
      validateSheetGeometry(
        sheetOf([
          [
            [0, 0],
            [0, 0],
            [2e5, 0],
            [2e5, 10],
          ],
        ]),
      ),
    ).toThrow(RANGE);
  });

  it("turns a failure of the boolean library into the self-intersection message", () => {
    clipState.fail = true;
    try {
      // A ring with a hole needs the library (a lone simple ring is its own union).
      expect(() => validateSheetGeometry(sheetOf([rect(0, 0, 100, 60), rect(10, 10, 5, 5)]))).toThrow(CROSS);
    } finally {
      clipState.fail = false;
    }
  });
});

describe("strictlySimple", () => {
  // The sweep it replaced: every two edges overlapping in x, tried in x order with the same test of a pair.
  function plainSimple(ring: Ring): boolean {
    const orientSign = (a: Point, b: Point, c: Point): number => {
      const v = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
      return v > 0 ? 1 : v < 0 ? -1 : 0;
    };
    const n = ring.length;
    if (n < 3) return false;
    for (let i = 0; i < n; i++) {
      const [a, b, c] = [ring[(i + n - 1) % n], ring[i], ring[(i + 1) % n]];
      if (orientSign(a, b, c) === 0 && (c[0] - b[0]) * (a[0] - b[0]) + (c[1] - b[1]) * (a[1] - b[1]) > 0) return false;
    }
    const left = ring.map((p, i) => Math.min(p[0], ring[(i + 1) % n][0]));
    const order = ring.map((_, i) => i).sort((p, q) => left[p] - left[q]);
    for (let x = 0; x < n; x++) {
      const i = order[x];
      const [a, b] = [ring[i], ring[(i + 1) % n]];
      for (let y = x + 1; y < n; y++) {
        const j = order[y];
        const [c, d] = [ring[j], ring[(j + 1) % n]];
        if (Math.min(c[0], d[0]) > Math.max(a[0], b[0])) break;
        if (j === (i + 1) % n || i === (j + 1) % n) continue;
        if (segmentsMeet(a, b, c, d)) return false;
      }
    }
    return true;
  }

  it("answers as the sweep over x on awkward rings: collinear, touching, repeated, -0, huge and tiny", () => {
    const rnd = seededRandom(41);
    let simple = 0;
    for (let round = 0; round < 3000; round++) {
      const ring = awkwardRing(rnd);
      const want = plainSimple(ring);
      expect(strictlySimple(ring), JSON.stringify(ring)).toBe(want);
      if (want) simple++;
    }
    expect(simple).toBeGreaterThan(300);
    expect(simple).toBeLessThan(2700);
  });

  it.each<[string, Ring, boolean]>([
    ["a tall zigzag strip", zigzagStrip(300), true],
    ["a tall zigzag strip touching itself once", zigzagStrip(300, 100.5, 0), false],
    ["a tall zigzag strip crossing itself once", zigzagStrip(300, 100.5, 0.5), false],
    ["a tall zigzag strip pinched but not touching", zigzagStrip(300, 100.5, -0.5), true],
  ])("%s", (_name, ring, want) => {
    expect(plainSimple(ring)).toBe(want);
    expect(strictlySimple(ring)).toBe(want);
  });
});
