import { afterEach, describe, expect, it, vi } from "vitest";
import * as clip from "../model/clip";
import type { Point } from "../model/types";
import { regionWiderThan, type BoundedRegion } from "./width";

vi.mock("../model/clip", async (importOriginal) => {
  const m = await importOriginal<typeof import("../model/clip")>();
  return { ...m, union: vi.fn(m.union) };
});

afterEach(() => void vi.mocked(clip.union).mockReset());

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
