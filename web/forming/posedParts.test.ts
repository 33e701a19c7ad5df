import { describe, expect, it } from "vitest";
import { intersection } from "../model/clip";
import type { Point } from "../model/types";
import { boxGap, convexOverlapArea, materialArea, segmentDistance, triangleDistance } from "./posedParts";
import { tri } from "./testParts";

const flat = tri([0, 0, 0], [10, 0, 0], [0, 0, 10]);

describe("convex clip and distances", () => {
  it("the convex clip gives the area the polygon library gives", () => {
    const a: Point[] = [
      [0, 0],
      [10, 0],
      [0, 10],
    ];
    const b: Point[] = [
      [2, -3],
      [9, 4],
      [1, 8],
    ];
    const lib = intersection([a], [b], "x").reduce((s, p) => s + materialArea(p), 0);
    expect(convexOverlapArea(a, b)).toBeCloseTo(lib, 9);
  });

  it("measures segments, triangles and boxes", () => {
    expect(segmentDistance([0, 0, 0], [10, 0, 0], [5, 3, -1], [5, 3, 1])).toBeCloseTo(3, 12);
    expect(segmentDistance([0, 0, 0], [0, 0, 0], [3, 4, 0], [3, 4, 0])).toBeCloseTo(5, 12);
    expect(triangleDistance(flat, tri([1, 2, 1], [3, 2, 1], [1, 2, 3]))).toBeCloseTo(2, 12);
    expect(boxGap({ min: [0, 0, 0], max: [1, 1, 1] }, { min: [4, 5, 0], max: [5, 6, 1] })).toBeCloseTo(5, 12);
  });
});
