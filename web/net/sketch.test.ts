// Sketch records of both views and the box tests of box selections.
import { describe, expect, test } from "vitest";
import type { Point } from "../model/types";
import { penSketch, pointInBox, segmentInBox, shapeSketch, sketchNodes } from "./sketch";

describe("shapeSketch", () => {
  test("a circle is centred on the press and the drag is its radius", () => {
    const s = shapeSketch("s", "f", "circle", [10, 10], [13, 14], 12);
    expect(s).toEqual({
      sheetId: "s",
      faceId: "f",
      center: [10, 10],
      closed: true,
      profile: { kind: "circle", width: 10, height: 10, radius: 12 },
    });
  });
  test("other kinds span the box between the points", () => {
    const s = shapeSketch("", "", "rounded", [30, 5], [10, 25], 4);
    expect(s.center).toEqual([20, 15]);
    expect(s.profile).toEqual({ kind: "rounded", width: 20, height: 20, radius: 4 });
  });
});

describe("penSketch and sketchNodes", () => {
  const nodes = [
    { point: [0, 0] as Point },
    { point: [30, 0] as Point, out: [40, 10] as Point, in: [20, -10] as Point },
    { point: [30, 30] as Point },
  ];
  test("centre is the mean anchor, nodes are stored relative to it and come back absolute", () => {
    const s = penSketch("s", "f", nodes, true);
    expect(s.center).toEqual([20, 10]);
    expect(s.profile.nodes?.[1]).toEqual({ point: [10, -10], in: [0, -20], out: [20, 0] });
    expect(s.closed).toBe(true);
    expect(sketchNodes(s)).toEqual(nodes);
    expect(s.profile.kind).toBe("pen");
    expect(s.profile.width).toBeGreaterThan(30);
  });
  test("no nodes: centre [0, 0], the 0.1 mm minimum size, and an empty node list back", () => {
    const s = penSketch("", "", []);
    expect(s.center).toEqual([0, 0]);
    expect([s.profile.width, s.profile.height]).toEqual([0.1, 0.1]);
    expect(sketchNodes(s)).toEqual([]);
    expect(sketchNodes(null)).toEqual([]);
  });
  test("a single node is a 0.1 mm sketch", () => {
    expect(penSketch("", "", [{ point: [5, 5] }]).profile.width).toBe(0.1);
  });
});

describe("box tests", () => {
  test("pointInBox includes the bounds, whatever the corner order", () => {
    expect(pointInBox([0, 10], [10, 10], [0, 0])).toBe(true);
    expect(pointInBox([10.0001, 5], [0, 0], [10, 10])).toBe(false);
  });

  const inside: [Point, Point] = [
    [2, 2],
    [8, 8],
  ];
  const crossing: [Point, Point] = [
    [-5, 5],
    [15, 5],
  ];
  const outside: [Point, Point] = [
    [-5, -5],
    [-1, 20],
  ];
  const vertical: [Point, Point] = [
    [5, -10],
    [5, 20],
  ];
  const verticalOut: [Point, Point] = [
    [11, -10],
    [11, 20],
  ];
  test.each([
    ["inside, left to right", inside, [0, 0], [10, 10], true],
    ["crossing, left to right", crossing, [0, 0], [10, 10], false],
    ["inside, right to left", inside, [10, 0], [0, 10], true],
    ["crossing, right to left", crossing, [10, 10], [0, 0], true],
    ["outside, right to left", outside, [10, 10], [0, 0], false],
    ["axis-parallel through, right to left", vertical, [10, 10], [0, 0], true],
    ["axis-parallel beside, right to left", verticalOut, [10, 10], [0, 0], false],
    [
      "a point segment inside, right to left",
      [
        [3, 3],
        [3, 3],
      ],
      [10, 10],
      [0, 0],
      true,
    ],
    [
      "not finite",
      [
        [NaN, 3],
        [3, 3],
      ],
      [0, 0],
      [10, 10],
      false,
    ],
    ["infinite corner", inside, [0, 0], [Infinity, 10], false],
  ] as [string, [Point, Point], Point, Point, boolean][])("segmentInBox: %s", (_, [p, q], a, b, expected) => {
    expect(segmentInBox(p, q, a, b)).toBe(expected);
  });
});
