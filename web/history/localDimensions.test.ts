import { describe, expect, it } from "vitest";
import type { Project, Sheet } from "../model/types";
import type { LocalDimension } from "../model/cadTypes";
import { PointTable, applyLocalDimensions, bindToExtrusion, migrateLegacyExtrusionDims } from "./localDimensions";

function dim(edgeId: string, length: number): LocalDimension {
  return { parameterId: "p", edgeId, stage: "X", length };
}

function fixture(dims: LocalDimension[], independent = false): Project {
  const sheet = {
    id: "S",
    name: "s",
    polygon: [
      [
        [0, 0],
        [10, 0],
        [10, 10],
      ],
    ],
    creases: [],
    thickness: 0.4,
    color: "#eee5d4",
    position: [0, 0, 0],
    rotation: [0, 0, 0],
    anchor: [1, 1],
    cad: {
      base: {},
      features: [
        {
          id: "X",
          kind: "extrude",
          edgeId: "e",
          length: 20,
          angle: 90,
          direction: [0, 1],
          hingeId: "h",
          ...(independent ? { independentSides: true } : {}),
        },
      ],
      localDimensions: [...dims, dim("other", 5)],
    },
  } as unknown as Sheet;
  return {
    format: "pliantora",
    version: 8,
    name: "p",
    sheets: [sheet],
    attachments: [],
    view: { fold: 1, showNet: true },
    parameters: [
      {
        id: "p",
        name: "A",
        expression: "40",
        value: 40,
        unit: "mm",
        binding: { sheetId: "S", mode: "local", edgeId: "X:side1", stage: "X", preservedLengths: { e: 1 } },
      },
      {
        id: "q",
        name: "B",
        expression: "5",
        value: 5,
        unit: "mm",
        binding: { sheetId: "S", mode: "local", edgeId: "other" },
      },
    ],
  };
}

const extrusion = (p: Project) => p.sheets[0].cad!.features[0] as { length: number };

describe("migrateLegacyExtrusionDims", () => {
  it("turns side dimensions into the extrusion length (the later one wins) and rebinds parameters", () => {
    const p = migrateLegacyExtrusionDims(fixture([dim("X:side0", 40), dim("X:side1", 40.0005)]));
    expect(extrusion(p).length).toBe(40.0005);
    expect(p.sheets[0].cad!.localDimensions).toEqual([dim("other", 5)]);
    expect(p.parameters![0].binding).toEqual({
      sheetId: "S",
      mode: "local",
      edgeId: "X:side1",
      stage: "X",
      extrusionId: "X",
    });
    expect(p.parameters![1].binding).toEqual({ sheetId: "S", mode: "local", edgeId: "other" });
    const text = JSON.stringify(p);
    migrateLegacyExtrusionDims(p);
    expect(JSON.stringify(p)).toBe(text);
  });

  it("refuses side dimensions more than 0.001 mm apart", () => {
    expect(() => migrateLegacyExtrusionDims(fixture([dim("X:side0", 40), dim("X:side1", 41)]))).toThrow(
      "旧工程的拉伸两侧存在冲突尺寸，请在旧版解除重复绑定后再打开",
    );
    expect(() =>
      migrateLegacyExtrusionDims(fixture([dim("X:side0", 40), dim("X:side1", 40.0008), dim("X:side0", 40.0016)])),
    ).toThrow();
  });

  it("leaves extrusions with independent sides alone", () => {
    const before = fixture([dim("X:side0", 30)], true);
    const text = JSON.stringify(before);
    expect(JSON.stringify(migrateLegacyExtrusionDims(before))).toBe(text);
  });
});

describe("bindToExtrusion", () => {
  it("copies a binding that is not on a linked side unchanged", () => {
    const p = fixture([]);
    const b = p.parameters![1].binding!;
    const copy = bindToExtrusion(p.sheets[0], b);
    expect(copy).toEqual(b);
    expect(copy).not.toBe(b);
  });
});

describe("applyLocalDimensions", () => {
  it("returns the feature edges unchanged for no dimensions", () => {
    const p = fixture([]);
    const edges = [{ id: "e", ring: 0, index: 0, a: [0, 0] as [number, number], b: [1, 0] as [number, number] }];
    expect(applyLocalDimensions(p.sheets[0], [], edges)).toBe(edges);
  });
});

describe("PointTable", () => {
  it("answers the first entry within 1e-7 mm, also across grid cells", () => {
    const t = new PointTable();
    expect(t.lookup([0.99999996e-7 * 10, 0])).toBe(0);
    // 0.6e-7 apart but on either side of a cell border: still one point.
    expect(t.lookup([1e-6 + 0.3e-7, 0])).toBe(0);
    expect(t.lookup([1e-6 - 0.3e-7, 0])).toBe(0);
    expect(t.lookup([1e-6 + 2e-7, 0])).toBe(1);
    expect(t.find([5, 5])).toBe(-1);
  });
});
