import { describe, expect, it } from "vitest";
import { lieFlat } from "./pairs";
import type { V3 } from "./posedParts";
import { nearNeverFlat, separatedNeverFlat } from "./neverFlat";
import { inZ, part, tilted } from "./testParts";

describe("never lying flat over a step", () => {
  const base = part(inZ([0, 0], [60, 0], [60, 60], [0, 60]));
  const shelf = (z: number, dx = 0) =>
    inZ([dx, 0], [dx + 60, 0], [dx + 60, 60], [dx, 60]).map(([x, y]): V3 => [x, y, z]);
  it.each([
    // mover, turn (rad) about the x axis, tol, proved
    ["a wall on the base's edge", tilted(90, [0, 0], [60, 0], [60, 60], [0, 60]), 0.1, 2, true],
    ["an ear at 50°", tilted(50, [0, 0], [60, 0], [60, 30], [0, 30]), 0.05, 2, true],
    ["an ear at 45°, turning", tilted(45, [0, 0], [60, 0], [60, 30], [0, 30]), 0.05, 2, false],
    ["a shelf 3 mm over the base", shelf(3), 0.01, 2, true],
    ["a shelf 1 mm over the base", shelf(1), 0.01, 2, false],
  ] as [string, V3[], number, number, boolean][])("apart across a plane: %s", (_, face, s, tol, proved) => {
    expect(separatedNeverFlat(part(face), base, [0, 0, 0], [1, 0, 0], s, tol)).toBe(proved);
  });

  it.each([
    // face, movement (mm), tol, proved
    ["a shelf 1 mm over the base", shelf(1), 0.01, 2, false],
    ["a shelf 1 mm up, 5 mm beside the base", shelf(1, 65), 0.5, 2, true],
    ["the same shelf moving by 10 mm", shelf(1, 65), 10, 2, false],
    // Meeting the base at a corner, 20° off it: near each other only around the corner.
    [
      "a face 20° off meeting the base at its corner",
      tilted(20, [60, 0], [120, 0], [120, 60], [60, 60]).map(([x, y, z]): V3 => [x, -y, z]),
      0.01,
      2,
      true,
    ],
  ] as [string, V3[], number, number, boolean][])("near each other: %s", (_, face, g, tol, proved) => {
    expect(nearNeverFlat(base, part(face), g, 0.01, tol)).toBe(proved);
  });

  // A face reaching over the base only between its corners, which all lie beside it, turning about
  // the x axis: where its far edge, 100 mm out, comes within tol it is no longer over the base.
  it.each([
    // height over the base (mm), turn (rad), tol, proved
    [3, 0, 2, true],
    [3, 0.01, 2, true],
    [1.5, 0, 2, false],
    [2.2, 0.01, 2, false],
  ])("a face %s mm over the base past its sides, turning by %s", (z, s, tol, proved) => {
    const over = part(inZ([-20, 40], [80, 40], [80, 100], [-20, 100]).map(([x, y]): V3 => [x, y, z]));
    expect(nearNeverFlat(base, over, 100 * s, s, tol, { o: [0, 0, 0], w: [1, 0, 0] })).toBe(proved);
    if (s === 0) expect(lieFlat(base, over, tol)).toBe(!proved);
  });
});
