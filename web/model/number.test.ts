import { describe, expect, it } from "vitest";
import { round6 } from "./number";

describe("round6", () => {
  it.each([
    [12.5, "12.5"],
    [3, "3"],
    [1.23456789, "1.234568"],
    [-0.25, "-0.25"],
    [0.1 + 0.2, "0.3"],
    [-0.0000004, "0"],
    [-0, "0"],
    [1e-6, "0.000001"],
    [9999999.9999996, "10000000"],
    // Exact binary ties go away from zero, on both signs.
    [0.0078125, "0.007813"],
    [-0.0078125, "-0.007813"],
    // Decimal "ties" that are really below the tie stay down (no double rounding).
    [5e-7, "0"],
    [0.0000035, "0.000003"],
  ])("%s prints as %s", (x, text) => {
    expect(String(round6(x))).toBe(text);
  });

  it("never returns negative zero", () => {
    expect(Object.is(round6(-0.0000004), 0)).toBe(true);
    expect(Object.is(round6(-0), 0)).toBe(true);
  });

  it("passes non-finite values through", () => {
    expect(round6(NaN)).toBeNaN();
    expect(round6(Infinity)).toBe(Infinity);
  });
});
