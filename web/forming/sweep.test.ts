import { describe, expect, it } from "vitest";
import type { PosedPart, V3 } from "./posedParts";
import { angularSpan, spansApart, sweepSeparated } from "./sweep";
import { inY, part, square } from "./testParts";

describe("sweepSeparated", () => {
  const still = part([
    [0, 0, 0],
    [10, 0, 0],
    [10, 0, 10],
    [0, 0, 10],
  ]);
  const axisO: V3 = [0, 0, 0];
  const axisW: V3 = [1, 0, 0];
  it("keeps a raised wall off the base plane while it turns a little, not once it may lie parallel", () => {
    const wall = part([
      [0, 0, 0],
      [10, 0, 0],
      [10, 10, 0],
      [0, 10, 0],
    ]);
    expect(sweepSeparated(wall, still, axisO, axisW, 0.2)).toBe(true);
    const leaning = part([
      [0, 0, 0],
      [10, 0, 0],
      [10, 10, 1],
      [0, 10, 1],
    ]);
    expect(sweepSeparated(leaning, still, axisO, axisW, 1.6)).toBe(false);
  });

  it("is false for a face lying in the plane", () => {
    const inPlane = part([
      [0, 0, 0],
      [10, 0, 0],
      [10, 0, -10],
      [0, 0, -10],
    ]);
    expect(sweepSeparated(inPlane, still, axisO, axisW, 0.01)).toBe(false);
  });
});

describe("angularSpan and spansApart", () => {
  // About the x axis: a face from radius r0 to r1 at angle a (degrees) in a plane through the axis.
  const o: V3 = [0, 0, 0];
  const w: V3 = [1, 0, 0];
  const rad = (a: number) => (a * Math.PI) / 180;
  const wall = (a: number, r0 = 0, r1 = 10) =>
    part(
      (
        [
          [0, r0],
          [10, r0],
          [10, r1],
          [0, r1],
        ] as const
      ).map(([x, r]): V3 => [x, r * Math.cos(rad(a)), r * Math.sin(rad(a))]),
    );
  const deg = (x: number) => (x * 180) / Math.PI;

  it("reads the angles a face covers; faces touching the axis keep their side, faces around it have none", () => {
    const width = (f: PosedPart) => {
      const span = angularSpan(f, o, w)!;
      return Math.round(deg(span.hi - span.lo) * 1e9) / 1e9;
    };
    expect(width(wall(30))).toBe(0);
    // A quarter square in the plane x = 5 with its corner on the axis covers 90°.
    expect(width(part(inY([0, 0], [1, 0], [1, 1], [0, 1]).map(([x, , z]): V3 => [5, x, z])))).toBe(90);
    expect(angularSpan(part(inY(...square(1)).map(([x, , z]): V3 => [5, x, z])), o, w)).toBeNull();
    // An edge passing through the axis (a hinge crossing it) leaves the face on one side: half a turn.
    expect(width(part(inY([-1, 0], [1, 0], [1, 1], [-1, 1]).map(([x, , z]): V3 => [5, x, z])))).toBe(180);
  });

  it("keeps a turning face and a still one in two wedges, touching at most", () => {
    const still = angularSpan(wall(90), o, w)!;
    const turning = angularSpan(wall(45), o, w)!;
    expect(spansApart(turning, still, rad(44), 1e-9)).toBe(true);
    expect(spansApart(turning, still, rad(45), 1e-9)).toBe(true);
    expect(spansApart(turning, still, rad(45.01), 1e-9)).toBe(false);
    // A still face covering 100° and a face sweeping the next 100° up to it: no single plane
    // through the axis parts them, two half-planes do.
    const quarter = angularSpan(part(inY([0, 0], [1, 0], [1, 1], [0, 1]).map(([x, , z]): V3 => [5, x, z])), o, w)!;
    const wide = {
      ...quarter,
      hi: quarter.hi + rad(10),
      arcs: [[quarter.lo, quarter.hi + rad(10)]] as [number, number][],
    };
    const sweeping = angularSpan(wall(150, 1), o, w)!;
    expect(spansApart(sweeping, wide, rad(50), 1e-9)).toBe(true);
    expect(spansApart(sweeping, wide, rad(51), 1e-9)).toBe(false);
  });

  it("works across the half turn where the angles wrap", () => {
    const turning = angularSpan(
      part(
        [
          [0, -10, 1],
          [10, -10, 1],
          [10, -10, -1],
          [0, -10, -1],
        ].map((p) => p as V3),
      ),
      o,
      w,
    )!;
    expect(deg(turning.hi - turning.lo)).toBeCloseTo(2 * deg(Math.atan(0.1)), 9);
    const still = angularSpan(wall(0), o, w)!;
    expect(spansApart(turning, still, rad(170), 1e-9)).toBe(true);
    expect(spansApart(turning, still, rad(175), 1e-9)).toBe(false);
  });
});
