import { describe, expect, it } from "vitest";
import { BooleanDegenerate, BooleanRefused, booleanFailed, difference, intersection, union } from "./clip";
import type { Point, Polygon, Ring } from "./types";
import { rect, seededRandom } from "./testSheets";

// Edges that coincide, touch or nearly do, with coordinates written with float noise: every
// boolean answers, and with the right area.

/** Shoelace area of a result: outlines count, holes take away. */
const area = (polys: Polygon[]): number =>
  polys.reduce((sum, poly) => poly.reduce((s, ring, k) => s + (k === 0 ? 1 : -1) * Math.abs(shoelace(ring)), sum), 0);

function shoelace(ring: Ring): number {
  let s = 0;
  for (let i = 0; i < ring.length; i++) {
    const p = ring[i];
    const q = ring[(i + 1) % ring.length];
    s += p[0] * q[1] - q[0] * p[1];
  }
  return s / 2;
}

describe("near-coincident edges", () => {
  it("a square with a hole minus a rectangle over the hole's corner, written with float noise", () => {
    const sheet: Polygon = [rect(0, 0, 4, 4), rect(0.1, 0.4, 1, 0.2)];
    const cut: Ring = [
      [0.7000000000000001, -0.4],
      [2.3000000000000003, -0.4],
      [2.3000000000000003, 0.4],
      [0.6999999999999998, 0.4],
    ];
    const out = difference(sheet, [cut], "孔洞导致纸样分件");
    expect(out).toHaveLength(1);
    expect(area(out)).toBeCloseTo(15.16, 9);
    // The result keeps the adapter's form: open rings, the outline counter-clockwise from its
    // smallest vertex.
    const outline = out[0][0];
    expect(outline[0]).toEqual([0, 0]);
    expect(shoelace(outline)).toBeGreaterThan(0);
    expect(outline.some((p, i) => i > 0 && p[0] === outline[0][0] && p[1] === outline[0][1])).toBe(false);
  });

  const noisy = 0.1 + 0.2; // 0.30000000000000004
  const hair = 1e-12;
  // A is the square [0, 0.3]²; B a square of side 0.3 beside it. Areas: union, intersection, A − B.
  const cases: [string, Ring, number, number, number][] = [
    ["shared edge", rect(noisy, 0, 0.3, 0.3), 0.18, 0, 0.09],
    ["shared edge, other way round", rect(0.3, 0, noisy, 0.3), 0.18, 0, 0.09],
    ["touching at a corner", rect(noisy, noisy, 0.3, 0.3), 0.18, 0, 0.09],
    ["a hair apart", rect(0.3 + hair, 0, 0.3, 0.3), 0.18, 0, 0.09],
    ["a hair over", rect(0.3 - hair, 0, 0.3, 0.3), 0.18 - 0.3 * hair, 0.3 * hair, 0.09 - 0.3 * hair],
    ["half over, edges shared", rect(0.15, 0, 0.3, noisy), 0.135, 0.045, 0.045],
    ["the same square, written with noise", rect(0, 0, noisy, noisy), 0.09, 0.09, 0],
  ];
  it.each(cases)("%s", (_name, b, unionArea, interArea, diffArea) => {
    const a: Polygon = [rect(0, 0, 0.3, 0.3)];
    expect(area(union(a, [b], "m"))).toBeCloseTo(unionArea, 12);
    expect(area(intersection(a, [b], "m"))).toBeCloseTo(interArea, 12);
    expect(area(difference(a, [b], "m"))).toBeCloseTo(diffArea, 12);
  });

  it("random rectangles on a grid, perturbed in the last bits and turned, match their exact areas", () => {
    // The oracle works on the unturned grid: cells between the rectangles' coordinates are inside
    // or outside as a whole, and their areas add up.
    const rnd = seededRandom(77);
    const int = (a: number, b: number) => a + Math.floor(rnd() * (b - a + 1));
    const box = (lo: number, hi: number): [number, number, number, number] => {
      const x0 = int(lo, hi - 1);
      const y0 = int(lo, hi - 1);
      return [x0 / 10, y0 / 10, int(x0 + 1, hi) / 10, int(y0 + 1, hi) / 10];
    };
    const inside = (b: number[], x: number, y: number) => x > b[0] && x < b[2] && y > b[1] && y < b[3];
    const bits = new Float64Array(1);
    const word = new BigInt64Array(bits.buffer);
    const nudge = (v: number): number => {
      bits[0] = v;
      if (v !== 0) word[0] += BigInt(int(-3, 3));
      return bits[0];
    };
    const ops = { union, intersection, difference } as const;
    let failed = 0;
    for (let t = 0; t < 300; t++) {
      const outer = [0, 0, 4, 4];
      const hole = box(1, 39);
      const cutBox =
        t % 4 === 0 ? [...hole] : t % 4 === 1 ? [hole[0], hole[1] - 0.4, hole[2] + 0.3, hole[1]] : box(-5, 45);
      const name = (["union", "intersection", "difference"] as const)[t % 3];
      const xs = [...new Set([outer[0], outer[2], hole[0], hole[2], cutBox[0], cutBox[2]])].sort((p, q) => p - q);
      const ys = [...new Set([outer[1], outer[3], hole[1], hole[3], cutBox[1], cutBox[3]])].sort((p, q) => p - q);
      let want = 0;
      for (let i = 0; i + 1 < xs.length; i++)
        for (let j = 0; j + 1 < ys.length; j++) {
          const cx = (xs[i] + xs[i + 1]) / 2;
          const cy = (ys[j] + ys[j + 1]) / 2;
          const inA = inside(outer, cx, cy) && !inside(hole, cx, cy);
          const inB = inside(cutBox, cx, cy);
          const keep = name === "union" ? inA || inB : name === "intersection" ? inA && inB : inA && !inB;
          if (keep) want += (xs[i + 1] - xs[i]) * (ys[j + 1] - ys[j]);
        }
      const turn = t % 2 === 0 ? 0 : rnd() * 2 * Math.PI;
      const [c, s] = [Math.cos(turn), Math.sin(turn)];
      const put = (p: Point): Point => [nudge(p[0] * c - p[1] * s), nudge(p[0] * s + p[1] * c)];
      const ring = (b: number[]): Ring => rect(b[0], b[1], b[2] - b[0], b[3] - b[1]).map(put);
      const got = area(ops[name]([ring(outer), ring(hole)], [ring(cutBox)], "m"));
      if (Math.abs(got - want) > 1e-9) failed++;
    }
    expect(failed).toBe(0);
  });
});

describe("failures", () => {
  it("refuses only what is not a finite coordinate, with the call's message", () => {
    const bad: Polygon = [
      [
        [0, 0],
        [1, Infinity],
        [1, 1],
      ],
    ];
    const attempt = () => union(bad, [rect(0, 0, 1, 1)], "坐标无效");
    expect(attempt).toThrow(BooleanRefused);
    expect(attempt).toThrow("坐标无效");
  });

  it("a degenerate result names the operation's message and the place", () => {
    const err = new BooleanDegenerate("孔洞导致纸样分件", [1.23456, -2]);
    expect(err.message).toBe("孔洞导致纸样分件（在 (1.235, -2) 处）");
    expect([booleanFailed(err), booleanFailed(new BooleanRefused("x")), booleanFailed(new Error("x"))]).toEqual([
      true,
      true,
      false,
    ]);
  });
});
