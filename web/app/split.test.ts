// The divider's drag and key rules.
import { describe, expect, it } from "vitest";
import { dragSplit, keySplit } from "./split";

describe("dragSplit", () => {
  it.each([
    ["inside", 100 + 300, 0.5],
    ["above the 3D minimum", 100 + 10, 0.3],
    ["below the net minimum", 100 + 590, 1 - 160 / 600],
  ])("a 600 px column, pointer %s", (_, y, expected) => {
    expect(dragSplit(y, 100, 600)).toBeCloseTo(expected, 12);
  });
});

describe("keySplit", () => {
  it("moves by 0.05 within [0.25, 0.75] and ignores other keys", () => {
    expect(keySplit(0.7, "ArrowUp")).toBeCloseTo(0.65, 12);
    expect(keySplit(0.74, "ArrowDown")).toBe(0.75);
    expect(keySplit(0.27, "ArrowUp")).toBe(0.25);
    expect(keySplit(0.5, "Enter")).toBeNull();
  });
});
