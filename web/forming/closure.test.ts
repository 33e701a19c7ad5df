import { describe, expect, it } from "vitest";
import { checkSurfaceClosure } from "./closure";
import type { PosedPart, V3 } from "./posedParts";
import { defaultFormationTarget } from "./records";
import { part } from "./testParts";

describe("box and tray sides covered", () => {
  const square = (k: number, c: number): V3[] => {
    const pts: [number, number][] = [
      [0, 0],
      [10, 0],
      [10, 10],
      [0, 10],
    ];
    return pts.map(([u, v]) => (k === 0 ? [c, u, v] : k === 1 ? [u, c, v] : [u, v, c]) as V3);
  };
  it("covers the five sides of a tray, not the sixth of a box, and nothing for kind other or a thin result", () => {
    const cube = [square(0, 0), square(0, 10), square(1, 0), square(2, 0), square(2, 10)].map(part);
    expect(checkSurfaceClosure(cube, { ...defaultFormationTarget(), kind: "tray" }, 0.1)).toBe(true);
    expect(checkSurfaceClosure(cube, defaultFormationTarget(), 0.1)).toBe(false);
    expect(checkSurfaceClosure([...cube, part(square(1, 10))], defaultFormationTarget(), 0.1)).toBe(true);
    expect(checkSurfaceClosure(cube, { ...defaultFormationTarget(), kind: "other" }, 0.1)).toBe(false);
    expect(checkSurfaceClosure([part(square(1, 0))], { ...defaultFormationTarget(), kind: "tray" }, 0.1)).toBe(false);
  });

  it.each([
    // what is missing from the lid, its width, tol, closed
    ["a strip along an edge", 0.3, 0.1, false],
    ["a strip along an edge", 0.3, 0.5, true],
    ["a strip along an edge", 1, 0.5, false],
    ["a square hole", 1.5, 2, true],
    ["a square hole", 3, 2, false],
  ] as const)("takes %s %s mm wide as a gap within tol %s: closed %s", (what, w, tol, closed) => {
    const lid = (x0: number, x1: number, z0: number, z1: number): V3[] => [
      [x0, 10, z0],
      [x1, 10, z0],
      [x1, 10, z1],
      [x0, 10, z1],
    ];
    const a = 5 - w / 2;
    const b = 5 + w / 2;
    const top =
      what === "a square hole"
        ? [lid(0, 10, 0, a), lid(0, 10, b, 10), lid(0, a, a, b), lid(b, 10, a, b)]
        : [lid(0, 10 - w, 0, 10)];
    const box = [square(0, 0), square(0, 10), square(1, 0), square(2, 0), square(2, 10), ...top].map(part);
    expect(checkSurfaceClosure(box, defaultFormationTarget(), tol)).toBe(closed);
  });

  describe("a lid judged by the widest part of what it leaves open", () => {
    type P2 = [number, number];
    const rect = (x0: number, z0: number, x1: number, z1: number): P2[] => [
      [x0, z0],
      [x1, z0],
      [x1, z1],
      [x0, z1],
    ];
    /** A W × H × D box: five whole sides, and a lid at y = H made of the given faces (x, z; holes after the outline). */
    const closedWith = (size: [number, number, number], lid: P2[][][], tol: number): boolean => {
      const [W, H, D] = size;
      const walls = (
        [
          [
            [0, 0, 0],
            [0, H, 0],
            [0, H, D],
            [0, 0, D],
          ],
          [
            [W, 0, 0],
            [W, H, 0],
            [W, H, D],
            [W, 0, D],
          ],
          [
            [0, 0, 0],
            [W, 0, 0],
            [W, 0, D],
            [0, 0, D],
          ],
          [
            [0, 0, 0],
            [W, 0, 0],
            [W, H, 0],
            [0, H, 0],
          ],
          [
            [0, 0, D],
            [W, 0, D],
            [W, H, D],
            [0, H, D],
          ],
        ] as V3[][]
      ).map(part);
      const top = lid.map((rings): PosedPart => {
        const placed = rings.map((ring) => ring.map(([x, z]): V3 => [x, H, z]));
        const xs = placed[0].map((p) => p[0]);
        const zs = placed[0].map((p) => p[2]);
        return {
          rings: placed,
          triangles: [],
          box: { min: [Math.min(...xs), H, Math.min(...zs)], max: [Math.max(...xs), H, Math.max(...zs)] },
        };
      });
      return checkSurfaceClosure([...walls, ...top], defaultFormationTarget(), tol);
    };
    const cube: [number, number, number] = [100, 100, 100];
    // A lid over [x0, x1] × [z0, z1] with a notch w wide and deep cut into its edge at z1, at x = 50.
    const notched = (x0: number, z0: number, x1: number, z1: number, w: number): P2[][][] => [
      [
        [
          [x0, z0],
          [x1, z0],
          [x1, z1],
          [50 + w, z1],
          [50 + w, z1 - w],
          [50, z1 - w],
          [50, z1],
          [x0, z1],
        ],
      ],
    ];
    // Teeth `tooth` wide with slots `slot` wide between them, hanging from a 10 mm back.
    const comb = (size: number, tooth: number, slot: number): P2[][][] => {
      const faces: P2[][][] = [[rect(0, 0, size, 10)]];
      for (let x = 0; x < size; x += tooth + slot) faces.push([rect(x, 10, Math.min(size, x + tooth), size)]);
      return faces;
    };
    // A whole lid with square holes `hole` wide every `pitch` mm.
    const perforated = (size: number, hole: number, pitch: number): P2[][][] => {
      const holes: P2[][] = [];
      for (let x = pitch; x + hole < size - pitch; x += pitch)
        for (let z = pitch; z + hole < size - pitch; z += pitch) holes.push(rect(x, z, x + hole, z + hole).reverse());
      return [[rect(0, 0, size, size), ...holes]];
    };
    // A 300 × 200 lid 1 mm short of every edge, with a 25 × 25 hole in its middle joined to its edge
    // at z = 199 by a 1 mm slit.
    const slit: P2[][][] = [
      [
        [
          [1, 1],
          [299, 1],
          [299, 199],
          [150.5, 199],
          [150.5, 112.5],
          [162.5, 112.5],
          [162.5, 87.5],
          [137.5, 87.5],
          [137.5, 112.5],
          [149.5, 112.5],
          [149.5, 199],
          [1, 199],
        ],
      ],
    ];
    const holeOnly: P2[][][] = [[rect(1, 1, 299, 199), rect(137.5, 87.5, 162.5, 112.5).reverse()]];
    it.each([
      // what the lid leaves open, tol, closed, box, faces of the lid
      ["a frame gap 0.05 mm wide", 0.1, true, cube, [[rect(0.05, 0.05, 99.95, 99.95)]]],
      ["a frame gap 0.05 mm wide", 0.04, false, cube, [[rect(0.05, 0.05, 99.95, 99.95)]]],
      ["a frame gap 0.095 mm wide", 0.1, true, cube, [[rect(0.095, 0.095, 99.905, 99.905)]]],
      ["a 0.15 mm notch", 0.1, false, cube, notched(0, 0, 100, 100, 0.15)],
      ["a frame gap and a 3 mm notch", 0.1, false, cube, notched(0.05, 0.05, 99.95, 99.95, 3)],
      ["a frame gap and a 3 mm notch", 6, true, cube, notched(0.05, 0.05, 99.95, 99.95, 3)],
      ["a 0.1 mm gap at one edge and a 5 mm notch", 0.5, false, cube, notched(0, 0, 100, 99.9, 5)],
      ["a 0.1 mm gap at one edge and a 5 mm notch", 6, true, cube, notched(0, 0, 100, 99.9, 5)],
      ["a 5 mm notch alone", 0.5, false, cube, notched(0, 0, 100, 100, 5)],
      ["a 5 mm notch alone", 6, true, cube, notched(0, 0, 100, 100, 5)],
      ["a strip 0.08 mm wide", 0.1, true, cube, [[rect(0, 0, 100, 99.92)]]],
      ["a strip 0.15 mm wide", 0.1, false, cube, [[rect(0, 0, 100, 99.85)]]],
      ["a 1 mm frame gap", 2, true, [300, 60, 200], [[rect(1, 1, 299, 199)]]],
      ["a 1 mm frame gap and a 25 mm hole", 2, false, [300, 60, 200], holeOnly],
      ["a 1 mm frame gap and a 25 mm hole with a slit to it", 2, false, [300, 60, 200], slit],
      ["a comb of 0.09 mm slots", 0.1, false, [20, 20, 20], comb(20, 0.15, 0.09)],
      ["a comb of 1.9 mm slots", 2, false, cube, comb(100, 3, 1.9)],
      ["a comb of 5.5 mm slots", 6, false, cube, comb(100, 8, 5.5)],
      ["square holes 1.8 mm wide", 2, false, cube, perforated(100, 1.8, 2.4)],
      ["square holes 5 mm wide", 6, false, cube, perforated(100, 5, 6.5)],
    ] as [string, number, boolean, [number, number, number], P2[][][]][])(
      "a lid with %s at tol %s: closed %s",
      (_what, tol, closed, size, lid) => {
        expect(closedWith(size, lid, tol)).toBe(closed);
      },
    );
  });
});
