import { describe, expect, it } from "vitest";
import { intersection } from "../model/clip";
import { flattenBezierPath } from "../model/path";
import { pathSheet } from "../model/testSheets";
import type { PathNode, Point } from "../model/types";
import { angularSpan, spansApart, sweepSeparated } from "./sweep";
import {
  boxGap,
  convexOverlapArea,
  makeTriangle,
  panelGeometry,
  materialArea,
  segmentDistance,
  triangleDistance,
  type PosedPart,
  type V3,
} from "./posedParts";
import { checkSurfaceClosure } from "./closure";
import { coplanarOverlap, facesCross, lieFlat, partsCollide } from "./pairs";
import { nearNeverFlat, neverFlat, separatedNeverFlat } from "./neverFlat";
import { accordionSheet, candidateOf, fold } from "./testFixtures";
import { closureResidual } from "./residual";
import { defaultFormationSettings, defaultFormationTarget } from "./records";
import { checkCandidate } from "./check";
import { faceEdgeCatalogue, spanningTree } from "./topology";

const tri = (a: V3, b: V3, c: V3) => makeTriangle(a, b, c);
const flat = tri([0, 0, 0], [10, 0, 0], [0, 0, 10]);

function part(points: V3[]): PosedPart {
  const triangles = [];
  for (let k = 1; k + 1 < points.length; k++) triangles.push(tri(points[0], points[k], points[k + 1]));
  const min = [0, 1, 2].map((k) => Math.min(...points.map((p) => p[k]))) as V3;
  const max = [0, 1, 2].map((k) => Math.max(...points.map((p) => p[k]))) as V3;
  return { rings: [points], triangles, box: { min, max } };
}

/** A flat face from points (x, y) of the plane z = 0, of the plane y = 0 (x, z), or turned about x. */
const inZ = (...pts: [number, number][]): V3[] => pts.map(([x, y]) => [x, y, 0]);
const inY = (...pts: [number, number][]): V3[] => pts.map(([x, z]) => [x, 0, z]);
const tilted = (deg: number, ...pts: [number, number][]): V3[] => {
  const a = (deg * Math.PI) / 180;
  return pts.map(([x, v]) => [x, v * Math.cos(a), v * Math.sin(a)]);
};
const square = (h: number): [number, number][] => [
  [-h, -h],
  [h, -h],
  [h, h],
  [-h, h],
];
/** The same outline starting one corner later: the fan triangulation takes the other diagonal. */
const rolled = <T>(pts: T[]): T[] => [...pts.slice(1), pts[0]];

describe("facesCross", () => {
  // tol 0.1 throughout, every case again scaled by 0.01 and by 100 (with tol).
  const cases: [string, V3[], V3[], boolean][] = [
    ["two 2 × 2 squares through both centres", inZ(...square(1)), inY(...square(1)), true],
    ["the same with the other diagonals", rolled(inZ(...square(1))), rolled(inY(...square(1))), true],
    [
      "diamonds crossing along both their diagonals (every vertex on the line)",
      inZ([-1, 0], [0, -1], [1, 0], [0, 1]),
      inY([-1, 0], [0, -1], [1, 0], [0, 1]),
      true,
    ],
    [
      "a square whose vertices lie on the other's edges",
      inZ(...square(1)),
      inY([-1, 0], [0, -1], [1, 0], [0, 1]),
      true,
    ],
    ["an edge through the other's inside", inZ(...square(1)), inY([0, -1], [2, -1], [2, 1], [0, 1]), true],
    ["a corner pushed 0.5 through the inside", inZ(...square(1)), inY([0, -0.5], [1, 1], [-1, 1]), true],
    ["a corner pushed 0.05 through: contact within tol", inZ(...square(1)), inY([0, -0.05], [1, 1], [-1, 1]), false],
    ["a corner resting on the inside", inZ(...square(1)), inY([0, 0], [1, 1], [-1, 1]), false],
    ["a wall standing on the inside", inZ(...square(1)), inY([-0.5, 0], [0.5, 0], [0.5, 1], [-0.5, 1]), false],
    ["a wall sunk 0.05: contact", inZ(...square(1)), inY([-0.5, -0.05], [0.5, -0.05], [0.5, 1], [-0.5, 1]), false],
    ["a wall sunk 0.3 through the face", inZ(...square(1)), inY([-0.5, -0.3], [0.5, -0.3], [0.5, 1], [-0.5, 1]), true],
    [
      "an edge lying across the other face",
      inZ(...square(1)),
      [
        [-0.5, 1, -1],
        [0.5, 1, -1],
        [0.5, 1, 1],
        [-0.5, 1, 1],
      ],
      false,
    ],
    [
      "faces meeting along a hinge at 90°",
      inZ(...square(1)),
      [
        [1, -1, 0],
        [1, 1, 0],
        [1, 1, 1],
        [1, -1, 1],
      ],
      false,
    ],
    ["faces crossing at 1° over 100 mm", inZ(...square(100)), tilted(1, ...square(100)), true],
    ["faces at 0.05° over 100 mm: within tol", inZ(...square(100)), tilted(0.05, ...square(100)), false],
    ["coplanar faces (flat contact is judged elsewhere)", inZ(...square(1)), inZ(...square(0.5)), false],
    ["a degenerate face", inZ(...square(1)), inY([-1, -1], [0, 0], [1, 1]), false],
  ];
  for (const k of [1, 0.01, 100]) {
    const scaled = (pts: V3[]) => pts.map((p) => p.map((x) => x * k) as V3);
    it.each(cases)(`scale ${k}: %s`, (_, a, b, crosses) => {
      expect(facesCross(part(scaled(a)), part(scaled(b)), 0.1 * k)).toBe(crosses);
      expect(facesCross(part(scaled(b)), part(scaled(a)), 0.1 * k)).toBe(crosses);
    });
  }

  it("a face passing through a hole does not cross it", () => {
    const holed = part(inZ(...square(2)));
    holed.rings.push(inZ(...square(1)));
    const through = part(inY(...square(0.5)));
    expect(facesCross(holed, through, 0.1)).toBe(false);
    const wider = part(inY([-1.5, -1], [1.5, -1], [1.5, 1], [-1.5, 1]));
    expect(facesCross(holed, wider, 0.1)).toBe(true);
  });
});

describe("coplanar overlap", () => {
  it("counts coplanar overlap above tol² only", () => {
    expect(coplanarOverlap(flat, tri([1, 0, 1], [5, 0, 1], [1, 0, 5]), 0.1)).toBe(true);
    expect(coplanarOverlap(flat, tri([9.9, 0, 0], [20, 0, 0], [9.9, 0, 0.1]), 0.1)).toBe(false);
    expect(coplanarOverlap(flat, tri([1, 1, 1], [5, 1, 1], [1, 1, 5]), 0.1)).toBe(false);
  });

  it("the convex clip gives the area the polygon library gives", () => {
    const a: Point[] = [
      [0, 0],
      [10, 0],
      [0, 10],
    ];
    const b: Point[] = [
      [2, -3],
      [9, 4],
      [1, 8],
    ];
    const lib = intersection([a], [b], "x").reduce((s, p) => s + materialArea(p), 0);
    expect(convexOverlapArea(a, b)).toBeCloseTo(lib, 9);
  });
});

describe("coverage and distances", () => {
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

  it("measures segments, triangles and boxes", () => {
    expect(segmentDistance([0, 0, 0], [10, 0, 0], [5, 3, -1], [5, 3, 1])).toBeCloseTo(3, 12);
    expect(segmentDistance([0, 0, 0], [0, 0, 0], [3, 4, 0], [3, 4, 0])).toBeCloseTo(5, 12);
    expect(triangleDistance(flat, tri([1, 2, 1], [3, 2, 1], [1, 2, 3]))).toBeCloseTo(2, 12);
    expect(boxGap({ min: [0, 0, 0], max: [1, 1, 1] }, { min: [4, 5, 0], max: [5, 6, 1] })).toBeCloseTo(5, 12);
  });
});

describe("lieFlat", () => {
  const base = part(inZ([0, 0], [60, 0], [60, 60], [0, 60]));
  /** A 60 mm wide face rising at deg from (y, z), l mm up its slope. */
  const rising = (deg: number, y: number, z: number, l: number): V3[] => {
    const a = (deg * Math.PI) / 180;
    const [dy, dz] = [l * Math.cos(a), l * Math.sin(a)];
    return [
      [0, y, z],
      [60, y, z],
      [60, y + dy, z + dz],
      [0, y + dy, z + dz],
    ];
  };
  it.each([
    // An ear at 45° whose edge passes 0.5 mm over the base 1 mm short of its edge: within tol on a
    // band 1 mm wide, meeting along a line blurred by the tolerance.
    ["a 45° ear by the base's edge", 2, false, rising(45, 59, 0.5, 30)],
    ["a 45° ear touching the base 1.5 mm from its edge", 2, false, rising(45, 58.5, 0, 30)],
    // At 30° the band within 2 mm is 3.4 mm wide: lying on the base along it.
    ["a 30° ear by the base's edge", 2, true, rising(30, 56.6, 0, 30)],
    ["a 60 mm panel at 179.86°, its far edge 0.15 mm off", 2, true, tilted(0.14, [0, 0], [60, 0], [60, 60], [0, 60])],
    ["the same panel at 0.1 mm", 0.1, false, tilted(0.14, [0, 0], [60, 0], [60, 60], [0, 60])],
    ["a 10 mm flap at 179.5°", 0.1, true, tilted(0.5, [0, 0], [60, 0], [60, 10], [0, 10])],
    ["a wall standing on the base", 2, false, tilted(90, [0, 0], [60, 0], [60, 60], [0, 60])],
  ] as [string, number, boolean, V3[]][])("%s at tol %s lies flat on it: %s", (_, tol, flat, face) => {
    expect(lieFlat(base, part(face), tol)).toBe(flat);
  });

  it("judges an overlap whose pieces, cut from neighbouring triangles, meet a few ulps apart", () => {
    // Late in the last fold p3 passes over p6 at 6 mm: the overlap is a strip 5.4 mm wide, but the
    // polygon library refuses its pieces as cut, which once counted as lying flat.
    const sheet = accordionSheet(5);
    const c = candidateOf([45, 45, 100, 135, -14], ["h2", "h4", "h1", "h5", "h3"], "p5");
    const parts = panelGeometry(closureResidual(sheet, c, spanningTree(sheet, c), 0.929).pose);
    expect([lieFlat(parts[5], parts[2], 6), lieFlat(parts[2], parts[5], 6)]).toEqual([false, false]);
  });
});

describe("partsCollide with board", () => {
  const settings = defaultFormationSettings();
  const target = defaultFormationTarget();
  const base = inZ([0, 0], [60, 0], [60, 60], [0, 60]);
  /** A 60 mm square z mm over the base, shifted dx along x, tilted by deg about the y axis at x = dx. */
  const over = (z: number, dx: number, deg = 0): V3[] => {
    const a = (deg * Math.PI) / 180;
    return inZ([0, 0], [60, 0], [60, 60], [0, 60]).map(([x, y]): V3 => [dx + x * Math.cos(a), y, z + x * Math.sin(a)]);
  };
  /** A flap l mm long hinged on the base's edge x = 60, folded back by deg. */
  const flap = (deg: number, l: number): V3[] => {
    const a = (deg * Math.PI) / 180;
    const [dx, dz] = [-l * Math.cos(Math.PI - a), l * Math.sin(Math.PI - a)];
    return [
      [60, 0, 0],
      [60, 60, 0],
      [60 + dx, 60, dz],
      [60 + dx, 0, dz],
    ];
  };
  it.each([
    // One width rule whether the faces are parallel within the angle tolerance or not.
    ["parallel 2.67 mm apart over a strip 3.7 mm wide", 6, base, over(2.67, 56.3, 0.04), false],
    ["parallel 2.67 mm apart over a strip 20 mm wide", 6, base, over(2.67, 40, 0.04), true],
    ["at 3° over a strip 3.7 mm wide", 6, base, over(2.67, 56.3, -3), false],
    ["at 3° over a strip 20 mm wide", 6, base, over(2.67, 40, -3), true],
    // Within 5.95 mm of the base everywhere; seen along the flap's normal the base's far corner
    // lies 6.16 mm away: flat one way round only.
    ["a 23 mm flap at 165° on a 39 mm wide base", 6, inZ([21, 0], [60, 0], [60, 60], [21, 60]), flap(165, 23), true],
    ["a 23 mm flap at 150°", 6, inZ([21, 0], [60, 0], [60, 60], [21, 60]), flap(150, 23), false],
    // Parallel within the angle tolerance, reaching past the base 0.13 mm up.
    ["a 90 mm flap at 179.95° on a 60 mm base", 0.1, base, flap(179.95, 90), true],
  ] as [string, number, V3[], V3[], boolean][])("%s at tol %s, whichever face comes first", (_, tol, a, b, collide) => {
    const s = { ...settings, positionTolerance: tol };
    expect([
      partsCollide([part(a), part(b)], 0, 1, target, s),
      partsCollide([part(b), part(a)], 0, 1, target, s),
    ]).toEqual([collide, collide]);
  });
});

describe("never lying flat over a step", () => {
  const base = part(inZ([0, 0], [60, 0], [60, 60], [0, 60]));
  const shelf = (z: number, dx = 0) =>
    inZ([dx, 0], [dx + 60, 0], [dx + 60, 60], [dx, 60]).map(([x, y]): V3 => [x, y, z]);
  it.each([
    // mover, turn (rad) about the x axis, tol, proved
    ["a wall on the base's edge", tilted(90, [0, 0], [60, 0], [60, 60], [0, 60]), 0.1, 2, true],
    ["an ear at 50°", tilted(50, [0, 0], [60, 0], [60, 30], [0, 30]), 0.05, 2, true],
    ["an ear at 45°, turning", tilted(45, [0, 0], [60, 0], [60, 30], [0, 30]), 0.05, 2, false],
    ["a shelf 3 mm over the base", shelf(3), 0.01, 2, true],
    ["a shelf 1 mm over the base", shelf(1), 0.01, 2, false],
  ] as [string, V3[], number, number, boolean][])("apart across a plane: %s", (_, face, s, tol, proved) => {
    expect(separatedNeverFlat(part(face), base, [0, 0, 0], [1, 0, 0], s, tol)).toBe(proved);
  });

  it.each([
    // face, movement (mm), tol, proved
    ["a shelf 1 mm over the base", shelf(1), 0.01, 2, false],
    ["a shelf 1 mm up, 5 mm beside the base", shelf(1, 65), 0.5, 2, true],
    ["the same shelf moving by 10 mm", shelf(1, 65), 10, 2, false],
    // Meeting the base at a corner, 20° off it: near each other only around the corner.
    [
      "a face 20° off meeting the base at its corner",
      tilted(20, [60, 0], [120, 0], [120, 60], [60, 60]).map(([x, y, z]): V3 => [x, -y, z]),
      0.01,
      2,
      true,
    ],
  ] as [string, V3[], number, number, boolean][])("near each other: %s", (_, face, g, tol, proved) => {
    expect(nearNeverFlat(base, part(face), g, 0.01, tol)).toBe(proved);
  });

  // A face reaching over the base only between its corners, which all lie beside it: the middle
  // of its edge is what shows it off the base (its frame: flat x, y; normal along z).
  it.each([
    // height over the base (mm), turn (rad) about the x axis, tol, proved
    [3, 0, 2, true],
    [3, 0.01, 2, true],
    [1.5, 0, 2, false],
    [2.2, 0.01, 2, false],
  ])("a face %s mm over the base past its sides, turning by %s", (z, s, tol, proved) => {
    const over = part(inZ([-20, 40], [80, 40], [80, 100], [-20, 100]).map(([x, y]): V3 => [x, y, z]));
    const frame = [1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1];
    const face = [
      [
        [0, 0],
        [60, 0],
        [60, 60],
        [0, 60],
      ],
    ] as Point[][];
    expect(neverFlat(over, frame, face, [0, 0, 0], [1, 0, 0], s, tol)).toBe(proved);
    if (s === 0) expect(lieFlat(base, over, tol)).toBe(!proved);
  });
});

describe("sweepSeparated", () => {
  const still = part([
    [0, 0, 0],
    [10, 0, 0],
    [10, 0, 10],
    [0, 0, 10],
  ]);
  const axisO: V3 = [0, 0, 0];
  const axisW: V3 = [1, 0, 0];
  it("keeps a raised wall off the base plane while it turns a little, not once it may lie parallel", () => {
    const wall = part([
      [0, 0, 0],
      [10, 0, 0],
      [10, 10, 0],
      [0, 10, 0],
    ]);
    expect(sweepSeparated(wall, still, axisO, axisW, 0.2)).toBe(true);
    const leaning = part([
      [0, 0, 0],
      [10, 0, 0],
      [10, 10, 1],
      [0, 10, 1],
    ]);
    expect(sweepSeparated(leaning, still, axisO, axisW, 1.6)).toBe(false);
  });

  it("is false for a face lying in the plane", () => {
    const inPlane = part([
      [0, 0, 0],
      [10, 0, 0],
      [10, 0, -10],
      [0, 0, -10],
    ]);
    expect(sweepSeparated(inPlane, still, axisO, axisW, 0.01)).toBe(false);
  });
});

describe("angularSpan and spansApart", () => {
  // About the x axis: a face from radius r0 to r1 at angle a (degrees) in a plane through the axis.
  const o: V3 = [0, 0, 0];
  const w: V3 = [1, 0, 0];
  const rad = (a: number) => (a * Math.PI) / 180;
  const wall = (a: number, r0 = 0, r1 = 10) =>
    part(
      (
        [
          [0, r0],
          [10, r0],
          [10, r1],
          [0, r1],
        ] as const
      ).map(([x, r]): V3 => [x, r * Math.cos(rad(a)), r * Math.sin(rad(a))]),
    );
  const deg = (x: number) => (x * 180) / Math.PI;

  it("reads the angles a face covers; faces touching the axis keep their side, faces around it have none", () => {
    const width = (f: PosedPart) => {
      const span = angularSpan(f, o, w)!;
      return Math.round(deg(span.hi - span.lo) * 1e9) / 1e9;
    };
    expect(width(wall(30))).toBe(0);
    // A quarter square in the plane x = 5 with its corner on the axis covers 90°.
    expect(width(part(inY([0, 0], [1, 0], [1, 1], [0, 1]).map(([x, , z]): V3 => [5, x, z])))).toBe(90);
    expect(angularSpan(part(inY(...square(1)).map(([x, , z]): V3 => [5, x, z])), o, w)).toBeNull();
  });

  it("keeps a turning face and a still one in two wedges, touching at most", () => {
    const still = angularSpan(wall(90), o, w)!;
    const turning = angularSpan(wall(45), o, w)!;
    expect(spansApart(turning, still, rad(44), 1e-9)).toBe(true);
    expect(spansApart(turning, still, rad(45), 1e-9)).toBe(true);
    expect(spansApart(turning, still, rad(45.01), 1e-9)).toBe(false);
    // A still face covering 100° and a face sweeping the next 100° up to it: no single plane
    // through the axis parts them, two half-planes do.
    const quarter = angularSpan(part(inY([0, 0], [1, 0], [1, 1], [0, 1]).map(([x, , z]): V3 => [5, x, z])), o, w)!;
    const wide = { ...quarter, hi: quarter.hi + rad(10) };
    const sweeping = angularSpan(wall(150, 1), o, w)!;
    expect(spansApart(sweeping, wide, rad(50), 1e-9)).toBe(true);
    expect(spansApart(sweeping, wide, rad(51), 1e-9)).toBe(false);
  });

  it("works across the half turn where the angles wrap", () => {
    const turning = angularSpan(
      part(
        [
          [0, -10, 1],
          [10, -10, 1],
          [10, -10, -1],
          [0, -10, -1],
        ].map((p) => p as V3),
      ),
      o,
      w,
    )!;
    expect(deg(turning.hi - turning.lo)).toBeCloseTo(2 * deg(Math.atan(0.1)), 9);
    const still = angularSpan(wall(0), o, w)!;
    expect(spansApart(turning, still, rad(170), 1e-9)).toBe(true);
    expect(spansApart(turning, still, rad(175), 1e-9)).toBe(false);
  });
});

describe("edge pairs on a curved outline", () => {
  it("locates the samples of a curved segment on the flattened faces", () => {
    const nodes: PathNode[] = [
      { point: [0, 0] },
      { point: [100, 0], out: [130, 20] },
      { point: [100, 100], in: [130, 80] },
      { point: [0, 100] },
    ];
    const sheet = pathSheet(nodes, flattenBezierPath(nodes));
    sheet.creases = [fold("m", [50, 0], [50, 100])];
    sheet.anchor = [25, 50];
    const edges = faceEdgeCatalogue(sheet).edges;
    const curved = edges.filter((e) => e.a[0] > 100.5 || e.b[0] > 100.5);
    expect(curved.length).toBeGreaterThan(10);
    const target = {
      ...defaultFormationTarget(),
      kind: "other" as const,
      edgePairs: [{ a: curved[3].id, b: curved[4].id }],
    };
    const report = checkCandidate(sheet, candidateOf([90]), target, defaultFormationSettings());
    expect(report.messages).toContain("目标尺寸、配对边或接触面残差超限");
  });
});
