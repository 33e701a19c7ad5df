import type { BufferAttribute, BufferGeometry } from "three";
import { describe, expect, it } from "vitest";
import { testSheet } from "../model/testSheets";
import type { Crease, Point, Sheet } from "../model/types";
import { sheetMeshGeometry } from "./sceneParts";

const crease = (id: string, a: Point, b: Point): Crease => ({ id, a, b, angle: 40, direction: "valley", side: 1 });

/** A 3 × 2 grid of imported creases; `right` widens it, `extra` adds a crease (more faces). */
function grid(right = 0, extra = false): Sheet {
  const creases = [
    crease("v1", [100, 0], [100, 200]),
    crease("v2", [200, 0], [200, 200]),
    crease("h1", [0, 100], [300 + right, 100]),
  ];
  if (extra) creases.push(crease("v3", [250, 0], [250, 100]));
  const outline: Point[] = [
    [0, 0],
    [300 + right, 0],
    [300 + right, 200],
    [0, 200],
  ];
  return testSheet([outline], creases, { imported: { finite: true }, anchor: [1, 1] });
}

const version = (g: BufferGeometry, name: string) => (g.getAttribute(name) as BufferAttribute).version;
const arrays = (g: BufferGeometry) =>
  ["position", "uv", "normal"].map((n) => Array.from(g.getAttribute(n).array)).concat([Array.from(g.index!.array)]);

describe("sheetMeshGeometry with a geometry to reuse", () => {
  it("refills a geometry of the same sizes in place, equal to a fresh one bit for bit, bounds made anew", () => {
    const first = sheetMeshGeometry(grid(), 0.8).geometry;
    first.computeBoundingSphere();
    const versions = ["position", "uv"].map((n) => version(first, n));
    const moved = grid(37.5);
    const { geometry, warnings } = sheetMeshGeometry(moved, 0.8, first);
    const fresh = sheetMeshGeometry(moved, 0.8);
    expect(geometry).toBe(first);
    expect(warnings).toEqual(fresh.warnings);
    expect(arrays(geometry)).toEqual(arrays(fresh.geometry));
    expect(["position", "uv"].map((n) => version(geometry, n))).toEqual(versions.map((v) => v + 1));
    expect(geometry.boundingSphere).toBeNull();
    geometry.computeBoundingSphere();
    fresh.geometry.computeBoundingSphere();
    expect(geometry.boundingSphere).toEqual(fresh.geometry.boundingSphere);
  });

  it("leaves a geometry of other sizes alone and makes a new one", () => {
    const first = sheetMeshGeometry(grid(), 0.8).geometry;
    const before = arrays(first);
    const more = grid(0, true);
    const { geometry } = sheetMeshGeometry(more, 0.8, first);
    expect(geometry).not.toBe(first);
    expect(arrays(first)).toEqual(before);
    expect(arrays(geometry)).toEqual(arrays(sheetMeshGeometry(more, 0.8).geometry));
  });
});
