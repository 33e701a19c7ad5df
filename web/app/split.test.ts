// The divider's drag and key rules.
import { describe, expect, it } from "vitest";
import { DEFAULT_SPLIT, dragSplit, keySplit, netPanelLayout } from "./split";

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

describe("netPanelLayout", () => {
  it.each([
    ["maximised", 0.6, true, true, { height: "100%", className: "net-panel" }],
    ["maximised while hidden", 0.6, true, false, { height: "100%", className: "net-panel" }],
    ["hidden", 0.6, false, false, { height: undefined, className: "net-panel collapsed" }],
    ["a chosen split", 0.6, false, true, { height: "40%", className: "net-panel" }],
    ["the default split", DEFAULT_SPLIT, false, true, { height: undefined, className: "net-panel default-split" }],
  ])("%s", (_, split, maximized, showNet, expected) => {
    const got = netPanelLayout(split, maximized, showNet);
    expect({ ...got, height: got.height && `${Math.round(parseFloat(got.height))}%` }).toEqual(expected);
  });
});
