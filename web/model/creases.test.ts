import { describe, expect, it } from "vitest";
import type { Point, Polygon } from "./types";
import { rect } from "./testSheets";
import { clipCreaseFinite, clipCreaseToPolygon } from "./creases";

const line = (a: Point, b: Point) => ({ a, b });
const close = (got: [Point, Point][], want: [Point, Point][], eps = 1e-9) => {
  expect(got).toHaveLength(want.length);
  got.forEach((seg, i) => seg.forEach((p, j) => p.forEach((v, k) => expect(Math.abs(v - want[i][j][k])).toBeLessThan(eps))));
};

describe("clipCreaseToPolygon", () => {
  const sheet: Polygon = [rect(0, 0, 100, 50)];

  it("acts along the whole line through a and b, from a towards b", () => {
    close(clipCreaseToPolygon(sheet, line([40, 20], [40, 30])), [[[40, 0], [40, 50]]]);
    close(clipCreaseToPolygon(sheet, line([40, 30], [40, 20])), [[[40, 50], [40, 0]]]);
  });

  it("gives one piece per stretch of material: concave outlines and holes", () => {
    // A U-shape: the line y = 10 crosses both arms, not the gap.
    const u: Polygon = [[[0, 0], [30, 0], [30, 40], [70, 40], [70, 0], [100, 0], [100, 50], [0, 50]]];
    close(clipCreaseToPolygon(u, line([-5, 10], [5, 10])), [[[0, 10], [30, 10]], [[70, 10], [100, 10]]]);
    const holed: Polygon = [rect(0, 0, 100, 50), rect(40, 20, 20, 10)];
    close(clipCreaseToPolygon(holed, line([0, 25], [1, 25])), [[[0, 25], [40, 25]], [[60, 25], [100, 25]]]);
  });

  it("gives nothing along an outline edge, outside, or for a degenerate crease", () => {
    expect(clipCreaseToPolygon(sheet, line([10, 0], [20, 0]))).toEqual([]);
    expect(clipCreaseToPolygon(sheet, line([0, 10], [0, 20]))).toEqual([]);
    expect(clipCreaseToPolygon(sheet, line([0, 60], [10, 60]))).toEqual([]);
    expect(clipCreaseToPolygon(sheet, line([10, 10], [10, 10 + 5e-7]))).toEqual([]);
  });

  it("splits the line at a crease running along a hole's edge only where both sides are material", () => {
    const holed: Polygon = [rect(0, 0, 100, 50), rect(40, 20, 20, 10)];
    close(clipCreaseToPolygon(holed, line([0, 20], [1, 20])), [[[0, 20], [40, 20]], [[60, 20], [100, 20]]]);
  });

  it("works from 1e-3 to 1e6 mm", () => {
    for (const s of [1e-3, 1, 1e6]) {
      const poly: Polygon = [rect(0, 0, 100 * s, 50 * s)];
      close(clipCreaseToPolygon(poly, line([30 * s, 10 * s], [40 * s, 20 * s])), [[[20 * s, 0], [70 * s, 50 * s]]], 1e-9 * s * 100);
    }
  });
});

describe("clipCreaseFinite", () => {
  const polygon: Polygon = [rect(0, 0, 100, 50)];
  const crease = line([40, 20], [40, 30]);

  it("is the whole line on ordinary sheets and on imported sheets without finite", () => {
    for (const imported of [undefined, {}, { taskId: "t" }, { finite: false }]) {
      close(clipCreaseFinite({ polygon, imported }, crease), [[[40, 0], [40, 50]]]);
    }
  });

  it("ends at the crease's own points on imported sheets with finite", () => {
    const sheet = { polygon, imported: { finite: true } };
    expect(clipCreaseFinite(sheet, crease)).toEqual([[[40, 20], [40, 30]]]);
    // A crease reaching past the outline is cut at it.
    close(clipCreaseFinite(sheet, line([40, -10], [40, 10])), [[[40, 0], [40, 10]]]);
    // Across a hole: two pieces, each inside the segment.
    const holed = { polygon: [rect(0, 0, 100, 50), rect(40, 20, 20, 10)], imported: { finite: true } };
    close(clipCreaseFinite(holed, line([30, 25], [70, 25])), [[[30, 25], [40, 25]], [[60, 25], [70, 25]]]);
  });

  it("drops what lies outside the segment or is 1e-7 mm or shorter", () => {
    const sheet = { polygon, imported: { finite: true } };
    // The segment lies in the gap of a U: the material of the line is elsewhere.
    const u = { polygon: [[[0, 0], [30, 0], [30, 40], [70, 40], [70, 0], [100, 0], [100, 50], [0, 50]]] as Polygon, imported: { finite: true } };
    expect(clipCreaseFinite(u, line([40, 10], [60, 10]))).toEqual([]);
    expect(clipCreaseFinite(sheet, line([100 - 5e-8, 10], [110, 10]))).toEqual([]);
    expect(clipCreaseFinite(sheet, line([100 - 2e-7, 10], [110, 10]))).toHaveLength(1);
  });
});
