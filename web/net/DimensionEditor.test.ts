// The dimension editor's answer handling: an apply's answer reaches only the opening that started it.
import { describe, expect, test } from "vitest";
import { emptySelection } from "../model/refs";
import { answeredEdit, type NetDimensionEdit } from "./DimensionEditor";

const editor = (token: number): NetDimensionEdit => ({
  dimension: {
    sheetId: "s",
    kind: "edge",
    id: "e",
    a: [0, 0],
    b: [10, 0],
    value: 10,
    label: "E1",
    unit: "mm",
    revision: "r",
    selection: emptySelection("edge"),
  },
  text: "12",
  x: 8,
  y: 8,
  busy: true,
  error: null,
  token,
});

describe("answeredEdit", () => {
  test("the answer of the editor's own apply closes it, or ends busy with the message", () => {
    expect(answeredEdit(editor(2), 2, null)).toBeNull();
    expect(answeredEdit(editor(2), 2, "边长至少为 0.1 mm")).toMatchObject({
      busy: false,
      error: "边长至少为 0.1 mm",
      text: "12",
      token: 2,
    });
  });

  test.each([
    ["applied", null],
    ["refused", "计算期间模型已变化，请重新应用"],
  ])("an older opening's answer (%s) leaves a newer editor as it is, and no editor stays closed", (_, error) => {
    const newer = { ...editor(3), busy: false };
    expect(answeredEdit(newer, 2, error)).toBe(newer);
    expect(answeredEdit(null, 2, error)).toBeNull();
  });
});
