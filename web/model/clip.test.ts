import { describe, expect, it } from "vitest";
import type { Polygon, Ring } from "./types";
import { cleanClipResult, difference, intersection, subtractRing, union, type MultiPolygon } from "./clip";
import { ringArea } from "./geometry";

const MSG = "操作失败";
const rect = (x: number, y: number, w: number, h: number): Ring => [
  [x, y],
  [x + w, y],
  [x + w, y + h],
  [x, y + h],
];
const area = (m: MultiPolygon) => m.reduce((s, p) => s + Math.abs(ringArea(p[0])) - p.slice(1).reduce((h, r) => h + Math.abs(ringArea(r)), 0), 0);

describe("boolean adapter", () => {
  it("returns open rings without repeated or collinear vertices", () => {
    // Extra points along the edges, a duplicate and a closing point in the input.
    const noisy: Polygon = [[[0, 0], [5, 0], [5, 0], [10, 0], [10, 5], [10, 10], [0, 10], [0, 0]]];
    const [res] = union(noisy, MSG);
    expect(res).toHaveLength(1);
    expect(res[0]).toHaveLength(4);
    const first = res[0][0];
    const last = res[0][3];
    expect(first[0] === last[0] && first[1] === last[1]).toBe(false);
    // Near-collinear noise from a far-off sheet goes too.
    const far: Polygon = [[[1e6, 1e6], [1e6 + 500, 1e6 + 1e-9], [1e6 + 1000, 1e6], [1e6 + 1000, 1e6 + 1000], [1e6, 1e6 + 1000]]];
    expect(union(far, MSG)[0][0]).toHaveLength(4);
  });

  it("sorts parts by their outline's smallest vertex, then by larger area", () => {
    const pieces: MultiPolygon = [[rect(20, 0, 5, 5)], [rect(0, 5, 5, 5)], [rect(0, -10, 3, 3)]];
    const res = union(pieces, MSG);
    expect(res.map((p) => Math.min(...p[0].map((q) => q[0] * 1000 + q[1])))).toEqual([-10, 5, 20000]);
    // Two triangles touching only at (0, 0): the larger comes first.
    const small: Ring = [[0, 0], [10, 1], [10, 3]];
    const large: Ring = [[0, 0], [10, -10], [10, -1]];
    for (const input of [[[small], [large]], [[large], [small]]] as MultiPolygon[]) {
      const r = union(input, MSG);
      expect(r).toHaveLength(2);
      expect(Math.abs(ringArea(r[0][0]))).toBeCloseTo(45, 9);
      expect(Math.abs(ringArea(r[1][0]))).toBeCloseTo(10, 9);
    }
  });

  it("turns library failures and non-finite coordinates into the caller's message", () => {
    const sq: Polygon = [rect(0, 0, 10, 10)];
    expect(() => intersection(sq, [[[NaN, 0], [1, 1], [2, 0]]], MSG)).toThrow(MSG);
    expect(() => intersection(sq, [[[Infinity, 0], [1, 1], [2, 0]]], MSG)).toThrow(MSG);
    expect(() => union([[["a", 0], [1, 1], [2, 0]]] as unknown as Polygon, MSG)).toThrow(MSG);
    expect(() => difference(sq, [[[0, 0], 5]] as unknown as Polygon, MSG)).toThrow(MSG);
    expect(() => union(null as unknown as Polygon, MSG)).toThrow(MSG);
  });

  it("gives exact areas from 1e-3 to 1e6 mm", () => {
    for (const s of [1e-3, 1, 1e6]) {
      const a: Polygon = [rect(0, 0, 10 * s, 10 * s)];
      const b: Polygon = [rect(5 * s, 5 * s, 10 * s, 10 * s)];
      expect(area(intersection(a, b, MSG)) / (s * s)).toBeCloseTo(25, 9);
      expect(area(difference(a, b, MSG)) / (s * s)).toBeCloseTo(75, 9);
      expect(area(union(a, b, MSG)) / (s * s)).toBeCloseTo(175, 9);
    }
  });

  it("keeps holes and leaves its arguments alone", () => {
    const outer: Polygon = [rect(0, 0, 100, 100)];
    const before = JSON.stringify(outer);
    const res = difference(outer, [rect(40, 40, 20, 20)], MSG);
    expect(res).toHaveLength(1);
    expect(res[0]).toHaveLength(2);
    expect(area(res)).toBeCloseTo(9600, 9);
    expect(JSON.stringify(outer)).toBe(before);
    expect(intersection(outer, [rect(200, 0, 5, 5)], MSG)).toEqual([]);
  });
});

describe("cleanClipResult", () => {
  it("drops a closing point within 1e-6 and polygons too small to use", () => {
    const closedish: Polygon = [[[0, 0], [10, 0], [10, 10], [0, 10], [0, 5e-7]]];
    const sliver: Polygon = [[[0, 0], [1, 0], [1, 1e-4]]];
    const line: Polygon = [[[0, 0], [10, 0], [0, 0]]];
    const input: MultiPolygon = [closedish, sliver, line];
    const before = JSON.stringify(input);
    const out = cleanClipResult(input);
    expect(out).toEqual([[[[0, 0], [10, 0], [10, 10], [0, 10]]]]);
    expect(JSON.stringify(input)).toBe(before);
  });

  it("keeps a closing point that is further than 1e-6 away", () => {
    const r: Ring = [[0, 0], [10, 0], [10, 10], [0, 10], [0, 1e-5]];
    expect(cleanClipResult([[r]])[0][0]).toHaveLength(5);
  });
});

describe("subtractRing", () => {
  const sheet = { polygon: [rect(0, 0, 100, 50)] };

  it("makes a hole inside and a notch across the edge", () => {
    const hole = subtractRing(sheet, rect(10, 10, 10, 10));
    expect(hole).toHaveLength(1);
    expect(hole[0]).toHaveLength(2);
    const notch = subtractRing(sheet, rect(90, 20, 20, 10));
    expect(notch).toHaveLength(1);
    expect(notch[0]).toHaveLength(1);
    expect(area(notch)).toBeCloseTo(4900, 9);
  });

  it("splits the sheet when the ring crosses it", () => {
    expect(subtractRing(sheet, rect(40, -10, 20, 70))).toHaveLength(2);
  });

  it("fails with the given message", () => {
    expect(() => subtractRing(sheet, [[NaN, 1], [2, 2], [3, 1]], "孔组导致纸样分件")).toThrow("孔组导致纸样分件");
    expect(() => subtractRing(sheet, [[NaN, 1], [2, 2], [3, 1]])).toThrow("孔洞导致纸样分件");
  });
});
