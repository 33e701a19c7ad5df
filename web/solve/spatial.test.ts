import { describe, expect, it } from "vitest";
import type { Project } from "../model/types";
import { solveSpatialConstraints, validateSpatialRecords, type SpatialConstraint } from "./spatial";

const ref = { sheetId: "S", kind: "face", entityId: "f" };
function constraint(extra: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id: "c1",
    name: "约束",
    kind: "parallel",
    a: ref,
    b: { ...ref, entityId: "g" },
    axis: "x",
    value: 0,
    enabled: true,
    ...extra,
  };
}

describe("validateSpatialRecords", () => {
  const LIST = "三维约束列表无效";
  const ENTRY = "三维约束数据无效";
  it.each<[string, unknown, string | null]>([
    ["absent", undefined, null],
    ["a valid entry", [constraint()], null],
    ["fixed without b", [constraint({ kind: "fixed", b: undefined, fixedPoints: [[1, 2, 3]] })], null],
    ["null list", null, LIST],
    ["300 stored", Array.from({ length: 300 }, (_, i) => constraint({ id: `c${i}` })), LIST],
    ["repeated id", [constraint(), constraint()], ENTRY],
    ["unknown kind", [constraint({ kind: "tangent" })], ENTRY],
    ["null b", [constraint({ b: null })], ENTRY],
    ["entity of kind hole", [constraint({ a: { ...ref, kind: "hole" } })], ENTRY],
    ["axis w", [constraint({ axis: "w" })], ENTRY],
    ["value 1e7", [constraint({ value: 1e7 })], ENTRY],
    ["fixed point pair", [constraint({ fixedPoints: [[1, 2]] })], ENTRY],
    ["10,001 fixed points", [constraint({ fixedPoints: Array.from({ length: 10001 }, () => [0, 0, 0]) })], ENTRY],
  ])("%s", (_, value, message) => {
    const run = () => validateSpatialRecords(value);
    if (message === null) expect(run).not.toThrow();
    else expect(run).toThrow(message);
  });
});

describe("solveSpatialConstraints", () => {
  const base: Project = {
    format: "pliantora",
    version: 8,
    name: "p",
    sheets: [],
    attachments: [],
    view: { fold: 1, showNet: true },
  };

  it("returns a project without enabled constraints untouched", () => {
    const p: Project = { ...base, spatialConstraints: [constraint({ enabled: false }) as SpatialConstraint] };
    const text = JSON.stringify(p);
    expect(solveSpatialConstraints(p)).toBe(p);
    expect(JSON.stringify(p)).toBe(text);
  });

  it("refuses more than 128 enabled constraints", () => {
    const list = Array.from({ length: 129 }, (_, i) => constraint({ id: `c${i}` }) as SpatialConstraint);
    expect(() => solveSpatialConstraints({ ...base, spatialConstraints: list })).toThrow("最多支持 128 个活动三维约束");
  });
});
