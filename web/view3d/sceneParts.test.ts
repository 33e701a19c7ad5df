import type { BufferAttribute, BufferGeometry, InterleavedBufferAttribute } from "three";
import { LineSegments2 } from "three/examples/jsm/lines/LineSegments2.js";
import { LineSegmentsGeometry } from "three/examples/jsm/lines/LineSegmentsGeometry.js";
import { describe, expect, it } from "vitest";
import { testSheet } from "../model/testSheets";
import type { Crease, Point, Sheet } from "../model/types";
import { fatLinesFor, makeFatLine, segmentQuads, sheetMeshGeometry } from "./sceneParts";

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

describe("segmentQuads", () => {
  it("gives every vertex of every segment what the instanced line gives it, distances included", () => {
    // Awkward single-precision values and a long dashed run, where summed distances round.
    const ends = new Float32Array(
      Array.from({ length: 3000 * 6 }, (_, i) => Math.sin(i * 12.9898) * 437.5 + (i % 7) / 3),
    );
    const instanced = new LineSegments2(new LineSegmentsGeometry());
    instanced.geometry.setPositions(ends);
    instanced.computeLineDistances();
    const g = instanced.geometry;
    const flat = segmentQuads(ends, true);
    const k = g.getAttribute("position").count;
    const per = (name: string) => g.getAttribute(name) as InterleavedBufferAttribute;
    const got = (name: string) => flat.getAttribute(name).array;
    // What each written-out vertex must hold, built from the instanced line; compared once per
    // attribute (an expect per number takes seconds).
    const want = {
      position: [] as number[],
      instanceStart: [] as number[],
      instanceEnd: [] as number[],
      uv: [] as number[],
      instanceDistanceStart: [] as number[],
      instanceDistanceEnd: [] as number[],
    };
    for (let i = 0; i < 3000; i++)
      for (let v = 0; v < k; v++) {
        for (let c = 0; c < 3; c++) {
          want.position.push(g.getAttribute("position").array[v * 3 + c]);
          want.instanceStart.push(per("instanceStart").getComponent(i, c));
          want.instanceEnd.push(per("instanceEnd").getComponent(i, c));
        }
        for (let c = 0; c < 2; c++) want.uv.push(g.getAttribute("uv").array[v * 2 + c]);
        want.instanceDistanceStart.push(per("instanceDistanceStart").getX(i));
        want.instanceDistanceEnd.push(per("instanceDistanceEnd").getX(i));
      }
    for (const [name, values] of Object.entries(want)) {
      const array = got(name);
      const off = values.findIndex((x, j) => !Object.is(array[j], x));
      expect({ name, length: array.length, off, at: off < 0 ? null : [array[off], values[off]] }).toEqual({
        name,
        length: values.length,
        off: -1,
        at: null,
      });
    }
    const index = Array.from(g.index!.array);
    expect(Array.from(flat.index!.array)).toEqual(
      Array.from({ length: 3000 }, (_, i) => index.map((x) => x + i * k)).flat(),
    );
    expect(segmentQuads(ends.subarray(0, 6 * 100), false).getAttribute("instanceDistanceStart")).toBeUndefined();
    // Past 65,535 vertices the indices take 32 bits; 16-bit ones would wrap.
    const long = segmentQuads(new Float32Array(9000 * 6), false).index!.array;
    expect(long).toBeInstanceOf(Uint32Array);
    expect(long.at(-1)).toBe(index.at(-1)! + 8999 * k);
  });
});

describe("makeFatLine", () => {
  it.each([
    ["ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)", true],
    ["ANGLE (Mesa, llvmpipe (LLVM 15.0.6, 256 bits), OpenGL 4.5)", false],
    ["ANGLE (Intel, Mesa Intel(R) UHD Graphics 620 (KBL GT2), OpenGL 4.6)", false],
    ["ANGLE (NVIDIA, NVIDIA GeForce RTX 3060 Direct3D11 vs_5_0 ps_5_0, D3D11)", false],
  ])("on %s writes segments out: %s", (renderer, out) => {
    fatLinesFor(renderer);
    const line = makeFatLine([0, 0, 0, 10, 0, 0, 10, 0, 0, 10, 5, 0], "#485568", 1.35, true, { dashed: true });
    expect(
      (line.geometry as BufferGeometry & { isInstancedBufferGeometry?: boolean }).isInstancedBufferGeometry === true,
    ).toBe(!out);
    expect(line.geometry.getAttribute("instanceDistanceEnd").getX(out ? 8 : 1)).toBe(15);
    fatLinesFor("");
  });
});
