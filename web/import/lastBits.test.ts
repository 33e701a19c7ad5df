import { describe, expect, it } from "vitest";
import { ringArea } from "../model/geometry";
import type { Point } from "../model/types";
import type { IllustratorPath } from "./task";
import { written } from "./testCartons";
import { task } from "./testDielines";
import { followMessages } from "./testFollow";

// A drawing one of whose creases has its x written two ways, a few units apart in the last place.

const line = (id: string, a: Point, b: Point, crease = false): IllustratorPath => ({
  id,
  closed: false,
  name: "",
  layer: "图层 1",
  stroke: crease ? "RGB(0,166,81)" : "RGB(236,28,36)",
  nodes: [{ point: a }, { point: b }],
});

/** A 160 × 90 rectangle whose sides run 0.8 mm past every corner, two upright creases and one across between them. */
function xCornerDrawing(): IllustratorPath[] {
  const [x0, y0, x1, y1, run] = [0, 0, 160, 90, 0.8];
  const a = 56.25705134961753;
  const b = 56.257051349617555;
  return [
    line("path0", [x0 - run, y0], [x1 + run, y0]),
    line("path1", [x1, y0 - run], [x1, y1 + run]),
    line("path2", [x1 + run, y1], [x0 - run, y1]),
    line("path3", [x0, y1 + run], [x0, y0 - run]),
    line("path4", [a, y0], [b, y1], true),
    line("path5", [112.51410269923505, y0], [112.51410269923505, y1], true),
    line("path6", [b, 37.5], [112.51410269923505, 37.5], true),
  ];
}

describe("a drawing with a coordinate written two ways", () => {
  it.each([undefined, 6, 9, 12])(
    "imports as one sheet, its three creases in five pieces (rounded to %s decimals)",
    (digits) => {
      const road = followMessages(written(task(xCornerDrawing()), { digits }), 40);
      expect(road.stuck).toBeNull();
      expect(road.steps.join()).not.toContain("刀模几何运算失败");
      expect(road.sheets).toHaveLength(1);
      const sheet = road.sheets[0];
      expect([sheet.creases.length, sheet.polygon.length]).toEqual([5, 1]);
      expect(Math.abs(ringArea(sheet.polygon[0]))).toBeCloseTo(160 * 90, 6);
    },
  );
});
