import { describe, expect, it, vi } from "vitest";
import { rect, seededRandom, testSheet } from "./testSheets";
import { awkwardRing, zigzagStrip } from "./testRings";
import type { Point, Polygon, Ring, Sheet } from "./types";
import { segmentsMeet, strictlySimple, validateSheetGeometry } from "./validity";
import { withoutShortcuts } from "./shortcuts";

const clipState = vi.hoisted(() => ({ fail: false, unions: 0 }));
vi.mock("./clip", async (importOriginal) => {
  const real = await importOriginal<typeof import("./clip")>();
  return {
    ...real,
    union: (...args: Parameters<typeof real.union>) => {
      clipState.unions++;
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
      "a hole point of one number",
      [rect(0, 0, 100, 60), [[10, 10], [20, 10], [20] as unknown as [number, number], [10, 20]]],
      RANGE,
    ],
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
      // Holes that touch need the library.
      expect(() =>
        validateSheetGeometry(sheetOf([rect(0, 0, 100, 60), rect(10, 10, 5, 5), rect(15, 10, 5, 5)])),
      ).toThrow(CROSS);
    } finally {
      clipState.fail = false;
    }
  });
});

describe("validateSheetGeometry on sheets with holes, without the library where the rings stand clear", () => {
  /** The message thrown, or "" for a sheet that passes. */
  function verdict(polygon: Polygon): string {
    try {
      validateSheetGeometry(sheetOf(polygon));
      return "";
    } catch (e) {
      return (e as Error).message;
    }
  }

  /** The verdict with and without the shortcut, and whether the shortcut spared the library. */
  function both(polygon: Polygon): { fast: string; plain: string; spared: boolean } {
    const before = clipState.unions;
    const fast = verdict(polygon);
    const spared = clipState.unions === before;
    return { fast, plain: withoutShortcuts(() => verdict(polygon)), spared };
  }

  const tri = (x: number, y: number, s: number): Ring => [
    [x, y],
    [x + s, y],
    [x, y + s],
  ];

  it.each<[string, Polygon, string, boolean]>([
    ["holes well inside", [rect(0, 0, 100, 60), rect(10, 10, 20, 10), tri(60, 30, 10)], "", true],
    ["a hole run the other way", [rect(0, 0, 100, 60), rect(10, 10, 20, 10).reverse()], "", true],
    ["a hole touching the outline from inside", [rect(0, 0, 100, 60), rect(0, 10, 20, 10)], CROSS, false],
    ["a hole sharing a corner with the outline", [rect(0, 0, 100, 60), tri(0, 0, 10)], CROSS, false],
    ["a hole crossing the outline", [rect(0, 0, 100, 60), rect(90, 20, 20, 20)], CROSS, false],
    ["a hole outside the outline", [rect(0, 0, 100, 60), rect(200, 20, 20, 20)], "", false],
    ["a hole inside another", [rect(0, 0, 100, 60), rect(10, 10, 40, 40), rect(20, 20, 5, 5)], "", false],
    ["two holes sharing an edge", [rect(0, 0, 100, 60), rect(10, 10, 10, 10), rect(20, 10, 10, 10)], "", false],
    ["two holes crossing", [rect(0, 0, 100, 60), rect(10, 10, 10, 10), rect(15, 15, 10, 10)], "", false],
    ["two holes 1e-9 mm apart", [rect(0, 0, 100, 60), rect(10, 10, 10, 10), rect(20 + 1e-9, 10, 10, 10)], "", false],
    ["a hole 1e-9 mm inside the outline", [rect(0, 0, 100, 60), rect(1e-9, 10, 10, 10)], "", false],
    [
      "a hole crossing itself",
      [
        rect(0, 0, 100, 60),
        [
          [10, 10],
          [20, 20],
          [20, 10],
          [10, 20],
        ],
      ],
      "",
      false,
    ],
    [
      "a simple outline wound round a hole's place",
      [
        [
          [0, 0],
          [100, 0],
          [100, 60],
          [0, 60],
          [0, 30],
          [50, 30],
          [50, 29],
          [0, 29],
        ],
        rect(10, 40, 5, 5),
      ],
      "",
      true,
    ],
  ])("%s", (_name, polygon, message, spared) => {
    const got = both(polygon);
    expect(got.plain).toBe(message);
    expect(got.fast).toBe(message);
    expect(got.spared).toBe(spared);
  });

  it("answers as the library on a sheet of 400 holes, clear, and with one hole moved onto trouble", () => {
    const holes = (moved?: Ring): Polygon => {
      const polygon: Polygon = [rect(0, 0, 410, 410)];
      for (let i = 0; i < 20; i++) for (let j = 0; j < 20; j++) polygon.push(rect(10 + 20 * i, 10 + 20 * j, 10, 10));
      if (moved) polygon[200] = moved;
      return polygon;
    };
    const cases: [Ring | undefined, string, boolean][] = [
      [undefined, "", true],
      [rect(22, 22, 6, 6), "", true],
      // onto its neighbour's edge, into its neighbour, across the outline, beyond it, around a neighbour
      [rect(180, 190, 10, 10), "", false],
      [rect(185, 195, 10, 10), "", false],
      [rect(405, 190, 10, 10), CROSS, false],
      [rect(500, 190, 10, 10), "", false],
      [rect(185, 185, 20, 20), "", false],
    ];
    for (const [moved, message, spared] of cases) {
      const got = both(holes(moved));
      expect([got.plain, got.fast, got.spared], JSON.stringify(moved)).toEqual([message, message, spared]);
    }
  });

  it("answers as the library on random sheets: holes near, touching, crossing, nested, outside, degenerate", () => {
    const rnd = seededRandom(25);
    const pick = <T>(xs: T[]): T => xs[Math.floor(rnd() * xs.length)];
    const outlines: Ring[] = [
      rect(0, 0, 100, 60),
      awkwardRing(rnd),
      zigzagStrip(20).map(([x, y]) => [x * 4, y] as Point),
    ];
    let spared = 0;
    let refused = 0;
    for (let round = 0; round < 1500; round++) {
      const outline = round % 3 === 0 ? awkwardRing(rnd) : pick(outlines);
      const xs = outline.map((p) => p[0]);
      const ys = outline.map((p) => p[1]);
      const [x0, x1, y0, y1] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
      const w = x1 - x0 || 1;
      const h = y1 - y0 || 1;
      const polygon: Polygon = [outline];
      const holes = 1 + Math.floor(rnd() * 6);
      for (let k = 0; k < holes; k++) {
        const kind = rnd();
        const prev = polygon[polygon.length - 1];
        if (kind < 0.15 && polygon.length > 1) {
          // beside, touching or overlapping the last hole
          const p = prev[0];
          const gap = pick([0, 1e-9, 1e-4, 0.5, -0.5]);
          polygon.push(rect(p[0] + pick([2, 3]) + gap, p[1], pick([1, 2]), pick([1, 2])));
        } else if (kind < 0.25 && polygon.length > 1) {
          // inside or around the last hole
          const [cx, cy] = prev[0];
          polygon.push(rnd() < 0.5 ? rect(cx + 0.1, cy + 0.1, 0.2, 0.2) : rect(cx - 3, cy - 3, 8, 8));
        } else if (kind < 0.32) {
          // on a vertex of the outline
          const [vx, vy] = pick(outline);
          polygon.push(tri(vx + pick([0, -1, 1e-9]), vy + pick([0, -1, 1e-9]), pick([0.5, 2])));
        } else if (kind < 0.38) {
          // degenerate: repeated, collinear or folded back
          const [vx, vy] = [x0 + rnd() * w, y0 + rnd() * h];
          polygon.push(
            pick<Ring>([
              [
                [vx, vy],
                [vx + 1, vy],
                [vx + 2, vy],
              ],
              [
                [vx, vy],
                [vx + 2, vy],
                [vx + 1, vy],
              ],
              [
                [vx, vy],
                [vx + 1, vy + 1],
                [vx + 1, vy],
                [vx, vy + 1],
              ],
            ]),
          );
        } else {
          // somewhere in or beyond the outline's box
          const s = pick([0.3, 1, 4, w / 3]);
          polygon.push(
            pick([rect, (x: number, y: number, e: number) => tri(x, y, e)])(
              x0 - 2 + rnd() * (w + 4),
              y0 - 2 + rnd() * (h + 4),
              s,
              s,
            ),
          );
        }
      }
      const got = both(polygon);
      expect(got.fast, JSON.stringify(polygon)).toBe(got.plain);
      if (got.spared && polygon.length > 1) spared++;
      if (got.plain) refused++;
    }
    expect(spared).toBeGreaterThan(150);
    expect(refused).toBeGreaterThan(150);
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
