import { afterEach, describe, expect, it, vi } from "vitest";
import { Matrix4 } from "three";
import * as clip from "../model/clip";
import type { Point, Polygon } from "../model/types";
import { nearNeverFlat } from "./neverFlat";
import { lieFlat } from "./pairs";
import { panelGeometry } from "./posedParts";
import { regionWiderThan, type BoundedRegion } from "./width";

vi.mock("../model/clip", async (importOriginal) => {
  const m = await importOriginal<typeof import("../model/clip")>();
  return { ...m, union: vi.fn(m.union), intersection: vi.fn(m.intersection), difference: vi.fn(m.difference) };
});

afterEach(() => {
  for (const fn of [clip.union, clip.intersection, clip.difference]) vi.mocked(fn).mockReset();
});
/** The most polygons one call of the polygon library was handed since the last clear. */
function largestLibraryJob(): number {
  let most = 0;
  for (const fn of [clip.union, clip.intersection, clip.difference]) {
    for (const args of vi.mocked(fn).mock.calls) {
      const polygons = args.filter(Array.isArray).reduce((n, m) => n + (m as unknown[]).length, 0);
      most = Math.max(most, polygons);
    }
    vi.mocked(fn).mockClear();
  }
  return most;
}

/** Half a disc of radius 300 mm drawn with n points, the diameter on the x axis. */
function halfDisc(n: number): Polygon {
  return [
    Array.from({ length: n + 1 }, (_, k): Point => [
      300 * Math.cos((Math.PI * k) / n),
      300 * Math.sin((Math.PI * k) / n),
    ]),
  ];
}

/** Equilateral triangles of inradius 0.45 (no disk of radius 0.5 fits), `n` of them 5 mm apart. */
function triangles(n: number): BoundedRegion {
  const side = 2 * Math.sqrt(3) * 0.45;
  const pieces = Array.from({ length: n }, (_, k): Point[] => [
    [5 * k, 0],
    [5 * k + side, 0],
    [5 * k + side / 2, (side * Math.sqrt(3)) / 2],
  ]);
  return {
    outlines: [{ face: pieces, margin: 0 }],
    lines: [],
    pieces,
    area: (n * side * side * Math.sqrt(3)) / 4,
  };
}

describe("the width of a region lying flat", () => {
  it("answers a region narrower than the rule, by search or by the polygon library", () => {
    expect(regionWiderThan(triangles(3), 1)).toBe(false);
    expect(regionWiderThan(triangles(3), 1, 0)).toBe(false);
    expect(regionWiderThan(triangles(3), 0.8)).toBe(true);
  });

  it("is unknown, never wide, when its search runs out and the library may not or cannot answer", () => {
    // Past its budget with more pieces than the library is asked for.
    expect(regionWiderThan(triangles(65), 1, 0)).toBeNull();
    // The library refusing the pieces, on their own grid and on the fine one.
    vi.mocked(clip.union).mockImplementation(() => {
      throw new clip.BooleanRefused("x");
    });
    expect(regionWiderThan(triangles(3), 1, 0)).toBeNull();
    expect(vi.mocked(clip.union)).toHaveBeenCalledTimes(2);
  });

  it("lets a fault of its own through as an error", () => {
    vi.mocked(clip.union).mockImplementation(() => {
      throw new TypeError("a fault");
    });
    expect(() => regionWiderThan(triangles(3), 1, 0)).toThrow(TypeError);
  });
});

describe("the polygon library is never handed a job that grows with two big faces", () => {
  it("judges two half discs of some 200 points lying 0.05 mm apart, and their never-flat proof", () => {
    const [P, Q] = panelGeometry([
      { polygon: halfDisc(200), matrix: new Matrix4() },
      { polygon: halfDisc(207), matrix: new Matrix4().makeTranslation(0, 0.05, 0) },
    ]);
    largestLibraryJob();
    expect(lieFlat(P, Q, 0.1)).toBe(true);
    expect(lieFlat(Q, P, 0.1)).toBe(true);
    expect(nearNeverFlat(P, Q, 0, 0.01, 0.1)).toBe(false);
    expect(largestLibraryJob()).toBeLessThanOrEqual(64);
  });
});
