import polygonClipping from "polygon-clipping";
import { describe, expect, it, vi } from "vitest";
import { BooleanDegenerate, difference, intersection, union } from "./clip";
import { ringArea } from "./geometry";
import type { Polygon } from "./types";
import { rect } from "./testSheets";

// Counts the library's runs and lets a test make one fail.
vi.mock("polygon-clipping", async (importOriginal) => {
  const mod = await importOriginal<{ default: typeof polygonClipping }>();
  const lib = mod.default;
  return {
    default: {
      ...lib,
      intersection: vi.fn(lib.intersection),
      difference: vi.fn(lib.difference),
      union: vi.fn(lib.union),
    },
  };
});

const runs = (): number =>
  vi.mocked(polygonClipping.intersection).mock.calls.length +
  vi.mocked(polygonClipping.difference).mock.calls.length +
  vi.mocked(polygonClipping.union).mock.calls.length;

describe("results of repeated booleans", () => {
  it.each([
    ["intersection", (a: Polygon, b: Polygon) => intersection(a, b, "m")],
    ["difference", (a: Polygon, b: Polygon) => difference(a, b, "m")],
    ["union", (a: Polygon, b: Polygon) => union(a, b, "m")],
  ] as const)("%s: an equal call gives an equal, separate result without running the library", (_name, op) => {
    const a: Polygon = [rect(0, 0, 10, 10), rect(2, 2, 1, 1)];
    const b: Polygon = [rect(5, 5, 10, 10)];
    const first = op(a, b);
    const before = runs();
    const second = op(structuredClone(a), structuredClone(b));
    expect(runs()).toBe(before);
    expect(second).toEqual(first);
    // The results share nothing: changing one leaves the next answer as it was.
    second[0][0][0][0] = 99;
    second[0].push(rect(0, 0, 1, 1));
    expect(op(a, b)).toEqual(first);
  });

  it("runs again for inputs that differ in any value, in -0, in ring structure or in the operation", () => {
    const a: Polygon = [rect(0, 0, 10, 10)];
    const b: Polygon = [rect(5, 5, 10, 10)];
    intersection(a, b, "m");
    const variants: [Polygon, Polygon, (x: Polygon, y: Polygon) => unknown][] = [
      [[rect(0, 0, 10, 10.5)], b, (x, y) => intersection(x, y, "m")],
      [
        [
          [
            [-0, 0],
            [10, 0],
            [10, 10],
            [0, 10],
          ],
        ],
        b,
        (x, y) => intersection(x, y, "m"),
      ],
      [[rect(0, 0, 10, 10), rect(1, 1, 1, 1)], b, (x, y) => intersection(x, y, "m")],
      [a, b, (x, y) => union(x, y, "m")],
      [a, b, (x, y) => difference(x, y, "m")],
    ];
    for (const [x, y, op] of variants) {
      const before = runs();
      op(x, y);
      expect(runs()).toBe(before + 1);
    }
  });

  it("answers through the robust overlay where the sweep gives up, in the sweep's form, and remembers it", () => {
    const a: Polygon = [rect(0, 0, 3, 3), rect(0.5, 0.5, 1, 1)];
    const b: Polygon = [rect(1, 1, 7, 7)];
    const swept = intersection(structuredClone(a), [rect(1, 1, 7, 7.5)], "m");
    vi.mocked(polygonClipping.intersection).mockImplementationOnce(() => {
      throw new Error("Unable to complete output ring");
    });
    const first = intersection(a, b, "第一次");
    expect(first).toEqual([
      [
        [
          [1, 1.5],
          [1.5, 1.5],
          [1.5, 1],
          [3, 1],
          [3, 3],
          [1, 3],
        ],
      ],
    ]);
    expect(swept).toEqual(first);
    const before = runs();
    expect(intersection(a, b, "第二次")).toEqual(first);
    expect(runs()).toBe(before);
  });

  it("a self-crossing ring the sweep gives up on: its answer on the fine grid, else the message with the place", () => {
    // The sweep reads a ring crossing itself by the non-zero rule; the overlay cannot node it.
    const bow: Polygon = [
      [
        [0, 0],
        [2, 2],
        [2, 0],
        [0, 2],
      ],
    ];
    const strip: Polygon = [rect(0.5, -1, 1, 4)];
    const fail = () => {
      throw new Error("Unable to complete output ring starting at [0.5, 0.5].");
    };
    vi.mocked(polygonClipping.intersection).mockImplementationOnce(fail);
    const onGrid = intersection(structuredClone(bow), [rect(0.5, -1, 1, 4.5)], "m");
    expect(onGrid.map((p) => Math.abs(ringArea(p[0])))).toEqual([0.25, 0.25]);
    // Failing on the inputs and again on the grid, it is not remembered either.
    vi.mocked(polygonClipping.intersection).mockImplementationOnce(fail).mockImplementationOnce(fail);
    expect(() => intersection(bow, strip, "孔洞导致纸样分件")).toThrow(
      new BooleanDegenerate("孔洞导致纸样分件", [1, 1]),
    );
    expect(new BooleanDegenerate("m", [1, 1]).message).toBe("m（在 (1, 1) 处）");
    expect(intersection(bow, strip, "孔洞导致纸样分件")).toHaveLength(2);
  });

  it("still refuses a non-finite coordinate with the call's message", () => {
    const a: Polygon = [rect(0, 0, 4, 4)];
    const b: Polygon = [rect(1, 1, 7, 7)];
    expect(intersection(a, b, "m")).toHaveLength(1);
    expect(() =>
      intersection(
        [
          [
            [0, 0],
            [3, 0],
            [3, NaN],
          ],
        ],
        b,
        "坐标",
      ),
    ).toThrow("坐标");
  });
});
