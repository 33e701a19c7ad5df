// The number field's display, typed-text reading, live commits and the rules of leaving the field.
import { describe, expect, it } from "vitest";
import { formatFieldNumber, leaveField, liveCommit, rangeNote } from "./numberText";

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
    ["12", { commit: 12 }],
    ["20000", { commit: 10000, note: "超出范围 -10000～10000 mm，已改为 10000 mm" }],
    ["-3e5", { commit: -10000, note: "超出范围 -10000～10000 mm，已改为 -10000 mm" }],
    ["", {}],
    ["  ", {}],
    // Still being typed: neither a commit nor a note yet.
    ["-", {}],
    ["1e", {}],
    ["1e-", {}],
    [".", {}],
    ["abc", { note: "不是有效数字", refused: true }],
    ["Infinity", { note: "不是有效数字", refused: true }],
    ["NaN", { note: "不是有效数字", refused: true }],
    ["1e400", { note: "不是有效数字", refused: true }],
    ["0x10", { note: "不是有效数字", refused: true }],
    ["1,5", { note: "不是有效数字：小数点请用“.”", refused: true }],
    ["1，5", { note: "不是有效数字：小数点请用“.”", refused: true }],
    ["1,000", { note: "不是有效数字：小数点请用“.”", refused: true }],
    [" 2.5 ", { commit: 2.5 }],
    [".5", { commit: 0.5 }],
    ["3.", { commit: 3 }],
    ["-2e-3", { commit: -0.002 }],
  ])("%j commits %j", (text, out) => {
    expect(liveCommit(text, -10000, 10000)).toEqual(out);
  });
});

describe("rangeNote", () => {
  it.each([
    // Typed into the height field without selecting its text first.
    [180150, 1, 5000, "mm", "超出范围 1～5000 mm，已改为 5000 mm"],
    [0.02, 0.05, 10, "mm", "超出范围 0.05～10 mm，已改为 0.05 mm"],
    [400, -360, 360, "°", "超出范围 -360～360°，已改为 360°"],
    [5000, 1, 5000, "mm", undefined],
    [1, 1, 5000, "mm", undefined],
    [0, 0.1, Infinity, "mm", "不能小于 0.1 mm，已改为 0.1 mm"],
    [-2, 1, Infinity, "", "不能小于 1，已改为 1"],
  ])("%s in [%s, %s] %s", (n, min, max, unit, note) => {
    expect(rangeNote(n, min, max, unit)).toBe(note);
  });
});

describe("leaveField", () => {
  it.each([
    ["a changed number", "20", 12, { text: "20", commit: 20 }],
    [
      "a number past the range",
      "20000",
      12,
      { text: "10000", commit: 10000, note: "超出范围 -10000～10000 mm，已改为 10000 mm" },
    ],
    [
      "a number below the range",
      "-0.5",
      1,
      { text: "0.1", commit: 0.1, note: "超出范围 0.1～5000 mm，已改为 0.1 mm" },
      0.1,
      5000,
    ],
    // Already at the limit: nothing to commit, but the text typed was still replaced.
    [
      "a number past the range of a value at its limit",
      "9000",
      5000,
      { text: "5000", note: "超出范围 1～5000 mm，已改为 5000 mm" },
      1,
      5000,
    ],
    ["a change within 1e-8", "12.000000001", 12, { text: "12.000000001" }],
    ["non-numeric text", "abc", 12.3456, { text: "12.346", note: "不是有效数字" }],
    ["a number too large to read", "1e400", 12, { text: "12", note: "不是有效数字" }],
    ["a decimal comma", "1,5", 12, { text: "12", note: "不是有效数字：小数点请用“.”" }],
    ["an empty text", "", 12.3456, { text: "12.346" }],
    // Passing through a field that shows a rounded value must not round the model.
    ["the untouched rounded text", "12.346", 12.3456, { text: "12.346" }],
    ["the untouched text of an out-of-range value", "20000", 20000, { text: "20000" }],
  ])("%s", (_name, text, value, out, min = -10000, max = 10000) => {
    expect(leaveField(text as string, value as number, min as number, max as number)).toEqual(out);
  });
});
