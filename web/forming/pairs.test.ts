import { describe, expect, it } from "vitest";
import { closureResidual } from "./residual";
import { coplanarOverlap, facesCross, lieFlat, partsCollide } from "./pairs";
import { panelGeometry, type V3 } from "./posedParts";
import { defaultFormationSettings, defaultFormationTarget } from "./records";
import { accordionSheet, candidateOf } from "./testFixtures";
import { inY, inZ, part, rolled, square, tilted, tri } from "./testParts";
import { spanningTree } from "./topology";

const flat = tri([0, 0, 0], [10, 0, 0], [0, 0, 10]);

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
    // Within 0.1 mm of the base over the 41 mm next to the crease.
    ["the same panel at 0.1 mm", 0.1, true, tilted(0.14, [0, 0], [60, 0], [60, 60], [0, 60])],
    ["a 10 mm flap at 179.5°", 0.1, true, tilted(0.5, [0, 0], [60, 0], [60, 10], [0, 10])],
    ["a wall standing on the base", 2, false, tilted(90, [0, 0], [60, 0], [60, 60], [0, 60])],
  ] as [string, number, boolean, V3[]][])("%s at tol %s lies flat on it: %s", (_, tol, flat, face) => {
    expect(lieFlat(base, part(face), tol)).toBe(flat);
  });

  // A 60 × 60 mm face over the base rising along y from one height to another: it lies on the base
  // wherever it comes within tol over a region wider than tol, however far the rest of it rises.
  it.each([
    // heights at y = 0 and y = 60 (mm), tol, lies flat
    [0.02, 0.12, 0.1, true],
    [0.02, 0.09, 0.1, true],
    [0.02, 0.2, 0.1, true],
    [0.099, 0.2, 0.1, true],
    [-0.05, 0.3, 0.1, true],
    [0.0999, 6, 0.1, false],
    [0.12, 0.2, 0.1, false],
    [1, 4, 2, true],
    [1.99, 60, 2, false],
  ])("a face rising from %s to %s mm at tol %s lies flat on the base: %s", (z0, z1, tol, flat) => {
    const face = part(inZ([0, 0], [60, 0], [60, 60], [0, 60]).map(([x, y]): V3 => [x, y, z0 + ((z1 - z0) * y) / 60]));
    const target = defaultFormationTarget();
    const settings = { ...defaultFormationSettings(), positionTolerance: tol };
    expect([
      partsCollide([base, face], 0, 1, target, settings),
      partsCollide([face, base], 0, 1, target, settings),
    ]).toEqual([flat, flat]);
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
  const narrow = inZ([21, 0], [60, 0], [60, 60], [21, 60]);
  it.each([
    // One width rule whether the faces are parallel within the angle tolerance or not.
    ["parallel 2.67 mm apart over a strip 3.7 mm wide", 6, base, over(2.67, 56.3, 0.04), false, false],
    ["parallel 2.67 mm apart over a strip 20 mm wide", 6, base, over(2.67, 40, 0.04), false, true],
    ["at 3° over a strip 3.7 mm wide", 6, base, over(2.67, 56.3, -3), false, false],
    ["at 3° over a strip 20 mm wide", 6, base, over(2.67, 40, -3), false, true],
    // A flap on its own crease lies on the base only when all of it comes within tol: within
    // 5.95 mm of the base everywhere, seen along the flap's normal the base's far corner lies
    // 6.16 mm away, flat one way round only.
    ["a 23 mm flap at 165° on a 39 mm wide base", 6, narrow, flap(165, 23), true, true],
    ["a 23 mm flap at 150°", 6, narrow, flap(150, 23), true, false],
    // The same face resting on the base's edge, not joined to it: within 6 mm of it on a band
    // 10.4 mm wide along that edge.
    ["a 23 mm face at 150° on the base's edge", 6, narrow, flap(150, 23), false, true],
    // Parallel within the angle tolerance, reaching past the base 0.13 mm up.
    ["a 90 mm flap at 179.95° on a 60 mm base", 0.1, base, flap(179.95, 90), true, true],
  ] as [string, number, V3[], V3[], boolean, boolean][])(
    "%s at tol %s, whichever face comes first",
    (_, tol, a, b, joined, collide) => {
      const s = { ...settings, positionTolerance: tol };
      expect([
        partsCollide([part(a), part(b)], 0, 1, target, s, joined),
        partsCollide([part(b), part(a)], 0, 1, target, s, joined),
      ]).toEqual([collide, collide]);
    },
  );
});
