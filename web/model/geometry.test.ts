import { describe, expect, it } from "vitest";
import type { Point, Polygon, Ring } from "./types";
import {
  centroid,
  hasImported,
  midpoint,
  nearestOnRing,
  orient,
  pointInPolygon,
  pointInRing,
  pointLineDistance,
  polygonBounds,
  ringArea,
} from "./geometry";

const square = (s: number, ox = 0, oy = 0): Ring => [
  [ox, oy],
  [ox + s, oy],
  [ox + s, oy + s],
  [ox, oy + s],
];

describe("hasImported", () => {
  it.each([
    [undefined, false],
    [null, false],
    [false, false],
    ["", false],
    [{}, false],
    [[], false],
    [{ finite: false }, true],
    [{ taskId: "t" }, true],
    ["x", true],
    [true, true],
    [[1], true],
  ])("imported = %j → %s", (imported, expected) => {
    expect(hasImported({ imported })).toBe(expected);
  });

  it("treats a missing sheet as not imported", () => {
    expect(hasImported(undefined)).toBe(false);
    expect(hasImported({})).toBe(false);
  });
});

describe("orientation and area", () => {
  it("orient is the unnormalised cross product, positive on the right with y down", () => {
    expect(orient([0, 0], [10, 0], [3, 2])).toBe(20);
    expect(orient([0, 0], [10, 0], [3, -2])).toBe(-20);
    expect(orient([0, 0], [10, 0], [30, 0])).toBe(0);
  });

  it("ringArea is signed by direction and exact far from the origin", () => {
    expect(ringArea(square(10))).toBe(100);
    expect(ringArea(square(10).reverse())).toBe(-100);
    expect(
      ringArea([
        [0, 0],
        [1, 1],
      ]),
    ).toBe(0);
    for (const scale of [1e-3, 1, 1e6]) {
      expect(ringArea(square(scale, 3 * scale, 7 * scale)) / (scale * scale)).toBeCloseTo(1, 12);
    }
    // Exactly representable, far away: summing raw products would lose the fraction.
    expect(ringArea(square(0.5, 9999999.25, 9999999.25))).toBe(0.25);
  });

  it("midpoint and pointLineDistance (degenerate line falls back to a)", () => {
    expect(midpoint([0, 2], [4, 6])).toEqual([2, 4]);
    expect(pointLineDistance([5, 3], [0, 0], [10, 0])).toBe(3);
    expect(pointLineDistance([3, 4], [0, 0], [1e-10, 0])).toBe(5);
  });
});

describe("point in ring / polygon", () => {
  const withHole: Polygon = [square(100), square(20, 40, 40)];

  it("tests against ring 0 and the holes", () => {
    expect(pointInPolygon([10, 10], withHole)).toBe(true);
    expect(pointInPolygon([50, 50], withHole)).toBe(false);
    expect(pointInPolygon([150, 50], withHole)).toBe(false);
    expect(pointInPolygon([1, 1], [])).toBe(false);
  });

  it("uses the even-odd rule on self-overlapping rings", () => {
    // A bow tie drawn twice over the same square counts as outside.
    const twice: Ring = [...square(10), ...square(10)];
    expect(pointInRing([5, 5], square(10))).toBe(true);
    expect(pointInRing([5, 5], twice)).toBe(false);
  });

  it("works at every scale", () => {
    for (const s of [1e-3, 1, 1e6]) {
      const r = square(s, s * 5, s * 5);
      expect(pointInRing([s * 5.5, s * 5.5], r)).toBe(true);
      expect(pointInRing([s * 6.5, s * 5.5], r)).toBe(false);
    }
  });
});

describe("centroid", () => {
  it("is the area centroid, not the vertex mean", () => {
    // Extra vertices along one edge pull the mean but not the centroid.
    const r: Ring = [
      [0, 0],
      [2, 0],
      [4, 0],
      [6, 0],
      [10, 0],
      [10, 10],
      [0, 10],
    ];
    const [x, y] = centroid([r]);
    expect(x).toBeCloseTo(5, 12);
    expect(y).toBeCloseTo(5, 12);
    const [tx, ty] = centroid([
      [
        [0, 0],
        [9, 0],
        [0, 6],
      ],
    ]);
    expect(tx).toBeCloseTo(3, 12);
    expect(ty).toBeCloseTo(2, 12);
  });

  it("falls back to the first point for a degenerate ring", () => {
    expect(
      centroid([
        [
          [1, 2],
          [3, 2],
          [5, 2],
        ],
      ]),
    ).toEqual([1, 2]);
  });

  it("stays precise far from the origin", () => {
    const [x, y] = centroid([square(2, 1e6, 1e6)]);
    expect(x).toBeCloseTo(1e6 + 1, 8);
    expect(y).toBeCloseTo(1e6 + 1, 8);
  });
});

describe("polygonBounds", () => {
  it("is the box of ring 0 only", () => {
    expect(
      polygonBounds([
        [
          [2, 3],
          [12, 1],
          [8, 9],
        ],
        [
          [-50, -50],
          [50, -50],
          [0, 50],
        ],
      ]),
    ).toEqual({ x: 2, y: 1, w: 10, h: 8 });
    expect(polygonBounds([])).toEqual({ x: 0, y: 0, w: 0, h: 0 });
  });
});

describe("nearestOnRing", () => {
  it("clamps to the edge ends and reports edge, point and distance", () => {
    const n = nearestOnRing([15, 5], square(10));
    expect(n).toEqual({ index: 1, point: [10, 5], distance: 5 });
    const corner = nearestOnRing([12, -3], square(10));
    expect(corner.point).toEqual([10, 0]);
    expect(corner.distance).toBeCloseTo(Math.hypot(2, 3), 12);
  });

  it("keeps the first edge on a tie and never picks a zero-length edge", () => {
    // (5, 5) is 5 from all four edges: edge 0 wins.
    expect(nearestOnRing([5, 5], square(10)).index).toBe(0);
    const dup: Ring = [
      [0, 0],
      [0, 0],
      [10, 0],
      [10, 10],
    ];
    expect(nearestOnRing([0, 0], dup).index).not.toBe(0);
  });

  it("treats a two-point ring as the segment taken twice", () => {
    const n = nearestOnRing(
      [5, 2],
      [
        [0, 0],
        [10, 0],
      ],
    );
    expect(n.index).toBe(0);
    expect(n.point).toEqual([5, 0]);
  });

  it("reports no edge for an empty or collapsed ring", () => {
    const p: Point = [1, 1];
    expect(nearestOnRing(p, []).index).toBe(-1);
    expect(
      nearestOnRing(p, [
        [2, 2],
        [2, 2],
        [2, 2],
      ]).distance,
    ).toBe(Infinity);
  });
});
