import { describe, expect, it } from "vitest";
import { evaluateParameters, validateParameterRecords, type Parameter } from "./parameters";

const sheets = [
  {
    id: "S",
    cad: {
      features: [
        { id: "X", kind: "extrude" },
        { id: "Y", kind: "extrude", independentSides: true },
        { id: "H", kind: "hole" },
      ],
    },
  },
];

function param(extra: Record<string, unknown> = {}): Record<string, unknown> {
  return { id: "p1", name: "A", expression: "10", value: 10, unit: "mm", ...extra };
}

function nested(levels: number): unknown {
  let node: unknown = { kind: "number", value: 1, unit: "scalar" };
  for (let i = 0; i < levels; i++) node = { kind: "unary", op: "-", value: node };
  return node;
}

const LIST = "工程参数过多或无效";
const FIELDS = "尺寸参数数据无效";
const BINDING = "尺寸引用已失效，请重新指定目标";

describe("validateParameterRecords", () => {
  it.each<[string, unknown, string | null]>([
    ["absent", undefined, null],
    ["empty", [], null],
    ["null list", null, LIST],
    ["1,001 entries", Array.from({ length: 1001 }, (_, i) => param({ id: `p${i}` })), LIST],
    ["plain user parameter", [param()], null],
    ["not an object", [5], FIELDS],
    ["empty id", [param({ id: "" })], FIELDS],
    ["id of 2,048 characters", [param({ id: "x".repeat(2048) })], FIELDS],
    ["repeated id", [param(), param({ name: "B" })], FIELDS],
    ["name of 101 characters", [param({ name: "n".repeat(101) })], FIELDS],
    ["expression of 1,001 characters", [param({ expression: "1".repeat(1001) })], FIELDS],
    ["value 1e7", [param({ value: 1e7 })], FIELDS],
    ["value NaN", [param({ value: NaN })], FIELDS],
    ["unit cm", [param({ unit: "cm" })], FIELDS],
    ["ast 64 levels deep", [param({ ast: nested(64) })], null],
    ["ast 65 levels deep", [param({ ast: nested(65) })], FIELDS],
    ["binary ast", [param({ ast: { kind: "binary", op: "*", left: { kind: "ref", id: "p2" }, right: nested(0) } })], null],
    ["unknown operator", [param({ ast: { kind: "binary", op: "^", left: nested(0), right: nested(0) } })], FIELDS],
    ["null ast", [param({ ast: null })], FIELDS],
    ["edge binding", [param({ binding: { sheetId: "S", mode: "local", edgeId: "e", stage: "base" } })], null],
    ["binding on a missing sheet", [param({ binding: { sheetId: "T", edgeId: "e" } })], BINDING],
    ["binding with no target", [param({ binding: { sheetId: "S", mode: "shape" } })], BINDING],
    ["unknown mode", [param({ binding: { sheetId: "S", edgeId: "e", mode: "free" } })], BINDING],
    ["linked extrusion", [param({ binding: { sheetId: "S", extrusionId: "X" } })], null],
    ["extrusion with independent sides", [param({ binding: { sheetId: "S", extrusionId: "Y" } })], BINDING],
    ["extrusion id of a hole", [param({ binding: { sheetId: "S", extrusionId: "H" } })], BINDING],
    ["hole binding", [param({ binding: { sheetId: "S", featureId: "H", property: "width" } })], null],
    ["hole property without feature", [param({ binding: { sheetId: "S", property: "width", edgeId: "e", holeId: "h" } })], BINDING],
    ["unknown property", [param({ binding: { sheetId: "S", featureId: "H", property: "depth" } })], BINDING],
    ["preserved lengths", [param({ binding: { sheetId: "S", edgeId: "e", preservedLengths: { a: 3, b: 1e-7 } } })], null],
    ["preserved length of 1e-8", [param({ binding: { sheetId: "S", edgeId: "e", preservedLengths: { a: 1e-8 } } })], BINDING],
    ["preserved lengths as a list", [param({ binding: { sheetId: "S", edgeId: "e", preservedLengths: [1] } })], BINDING],
    ["null binding", [param({ binding: null })], BINDING],
  ])("%s", (_, value, message) => {
    const run = () => validateParameterRecords(value, sheets);
    if (message === null) expect(run).not.toThrow();
    else expect(run).toThrow(message);
  });

  it("checks each parameter's fields, then its binding, before the next parameter", () => {
    const list = [param({ binding: { sheetId: "T", edgeId: "e" } }), param({ id: "p2", unit: "cm" })];
    expect(() => validateParameterRecords(list, sheets)).toThrow(BINDING);
    const swapped = [param({ id: "p2", unit: "cm" }), param({ binding: { sheetId: "T", edgeId: "e" } })];
    expect(() => validateParameterRecords(swapped, sheets)).toThrow(FIELDS);
  });

  it("reads preserved-length names as plain keys", () => {
    const lengths = JSON.parse('{"__proto__": 5, "constructor": 2}');
    expect(() => validateParameterRecords([param({ binding: { sheetId: "S", edgeId: "e", preservedLengths: lengths } })], sheets)).not.toThrow();
  });
});

describe("evaluateParameters", () => {
  it("returns a copy in list order and leaves the input alone", () => {
    const list = [param(), param({ id: "p2", name: "B", binding: { sheetId: "S", edgeId: "e" } })] as Parameter[];
    const out = evaluateParameters(list);
    expect(out).toEqual(list);
    expect(out[1].binding).not.toBe(list[1].binding);
    expect(evaluateParameters([])).toEqual([]);
  });
});
