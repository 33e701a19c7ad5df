import { describe, expect, it } from "vitest";
import { foldedPoint } from "../model/fold";
import { sampleProject } from "../model/samples";
import { rect } from "../model/testSheets";
import type { Point, Polygon } from "../model/types";
import { changeFixedFace, fixedFacePoint, rootPanel } from "./fixedFace";

describe("fixedFacePoint", () => {
  it.each<[string, Polygon, Point]>([
    ["a square gives its centroid", [rect(0, 0, 10, 10)], [5, 5]],
    [
      "a U whose centroid lies in its gap gives the first edge midpoint nudged inward",
      [
        [
          [0, 0],
          [30, 0],
          [30, 30],
          [28, 30],
          [28, 2],
          [2, 2],
          [2, 30],
          [0, 30],
        ],
      ],
      [15, 0.001],
    ],
  ])("%s", (_name, polygon, expected) => {
    const p = fixedFacePoint(polygon);
    expect(p[0]).toBeCloseTo(expected[0], 9);
    expect(p[1]).toBeCloseTo(expected[1], 9);
  });

  it("refuses a degenerate face", () => {
    expect(() =>
      fixedFacePoint([
        [
          [0, 0],
          [1, 0],
          [2, 0],
        ],
      ]),
    ).toThrow("该面没有可用的固定区域");
  });
});

describe("changeFixedFace", () => {
  const tray = () => sampleProject("box").sheets[0];

  it("makes the chosen arm the root and leaves every point where it was", () => {
    const sheet = tray();
    expect(rootPanel(sheet).polygon[0].length).toBe(4);
    const probes: Point[] = [
      [135, 105],
      [10, 100],
      [260, 60],
      [100, 5],
      [100, 205],
      [45, 45],
    ];
    const before = probes.map((p) => foldedPoint(sheet, p, 1));
    const moved = changeFixedFace(sheet, [10, 100], 1);
    expect(moved.anchor[0]).toBeLessThan(45);
    const root = rootPanel(moved);
    expect(root.matrix.equals(root.matrix.clone().identity())).toBe(true);
    probes.forEach((p, i) => expect(foldedPoint(moved, p, 1).distanceTo(before[i])).toBeLessThan(1e-9));
    expect(sheet.anchor).toEqual([135, 105]);
  });

  it.each<[string, Point, number, string]>([
    ["below full fold", [10, 100], 0.5, "请先将折叠进度设为 100%，再更换固定面"],
    ["off the paper", [5, 5], 1, "请在纸面的实心区域选择固定面"],
  ])("refuses a point %s", (_n, point, fold, message) => {
    expect(() => changeFixedFace(tray(), point, fold)).toThrow(message);
  });
});
