// The number field's display, typed-text reading, live commits and the rules of leaving the field.
import { describe, expect, it } from "vitest";
import { formatFieldNumber, leaveField, liveCommit } from "./numberText";

describe("formatFieldNumber", () => {
  it.each([
    [12.3456, "12.346"],
    [12.3455, "12.346"],
    [240, "240"],
    [0.1 + 0.2, "0.3"],
    [-0.0004, "0"],
    [-1.0005, "-1"],
    [1e-9, "0"],
    [NaN, ""],
    [Infinity, ""],
  ])("%s shows as %j", (value, text) => {
    expect(formatFieldNumber(value)).toBe(text);
  });
});

describe("liveCommit", () => {
  it.each([
    ["12", 12],
    ["20000", 10000],
    ["-3e5", -10000],
    ["", undefined],
    ["  ", undefined],
    ["abc", undefined],
    ["Infinity", undefined],
  ])("%j commits %s", (text, out) => {
    expect(liveCommit(text, -10000, 10000)).toBe(out);
  });
});

describe("leaveField", () => {
  it.each([
    ["a changed number", "20", 12, { text: "20", commit: 20 }],
    ["a number past the range", "20000", 12, { text: "10000", commit: 10000 }],
    ["a number below the range", "-0.5", 1, { text: "0.1", commit: 0.1 }, 0.1, 5000],
    ["a change within 1e-8", "12.000000001", 12, { text: "12.000000001" }],
    ["non-numeric text", "abc", 12.3456, { text: "12.3456" }],
    ["an empty text", "", 12.3456, { text: "12.3456" }],
    // Passing through a field that shows a rounded value must not round the model.
    ["the untouched rounded text", "12.346", 12.3456, { text: "12.346" }],
    ["the untouched text of an out-of-range value", "20000", 20000, { text: "20000" }],
  ])("%s", (_name, text, value, out, min = -10000, max = 10000) => {
    expect(leaveField(text as string, value as number, min as number, max as number)).toEqual(out);
  });
});
