import { describe, expect, it } from "vitest";
import { subtractRing } from "../model/clip";
import { splitSheet } from "../model/cuts";
import { ringArea, polygonBounds } from "../model/geometry";
import { deepClone } from "../model/json";
import { sheetFaces } from "../model/faces";
import { validateSheetGeometry } from "../model/validity";
import type { Crease, PathNode, Point, Polygon, Sheet } from "../model/types";
import {
  CROSSES_FACE,
  FACE_AMBIGUOUS,
  HOLE_TOO_SMALL,
  NO_FACE_OVERLAP,
  PEN_NODES_INVALID,
  PEN_NOT_CLOSED,
  PEN_TOO_MANY_POINTS,
  ROUNDED_RADIUS,
  SKETCH_NOT_CLOSED,
  TOUCHES_HOLE,
  checkHoleOnFace,
  checkHoleOnFaceByBooleans,
  cutHoleRings,
  holeClearlyInFace,
  holeShape,
  holeSketchError,
  placeHoleOutline,
  placeHoleShape,
  validateHolePlacement,
} from "./holes";
import { rebuildSheet } from "./replay";
import { rect as rectRing, rectSheet, ringSheet, uRing } from "../model/testSheets";
import type { HoleFeature, HoleProfile } from "./types";
import { ensureCad, outlineFeatureEdges } from "./topology";

const circle = (d: number): HoleProfile => ({ kind: "circle", width: d, height: d, radius: 0 });
const rect = (w: number, h: number): HoleProfile => ({ kind: "rectangle", width: w, height: h, radius: 0 });
const vCrease = (id: string, x: number, len = 100): Crease => ({
  id,
  a: [x, 0],
  b: [x, len],
  angle: 90,
  direction: "valley",
  side: 1,
});

/** 100 x 100 with a vertical crease at x = 50: the left and the right face. */
function creased(): { sheet: Sheet; left: string; right: string } {
  const sheet = ensureCad({ ...rectSheet(100, 100), creases: [vCrease("c", 50)], anchor: [25, 50] });
  const faces = sheetFaces(sheet);
  const left = faces.find((f) => polygonBounds(f.polygon).x === 0)!.id;
  const right = faces.find((f) => polygonBounds(f.polygon).x === 50)!.id;
  return { sheet, left, right };
}

const box = (s: Sheet) => polygonBounds(s.polygon);

describe("holeShape", () => {
  it.each([
    ["width 0.09", rect(0.09, 5), HOLE_TOO_SMALL],
    ["height 0.05", rect(5, 0.05), HOLE_TOO_SMALL],
    ["a radius that is not a number", { ...rect(5, 5), radius: Number.NaN }, HOLE_TOO_SMALL],
    ["a missing radius", { kind: "rectangle", width: 5, height: 5 } as HoleProfile, HOLE_TOO_SMALL],
    [
      "a rounded radius over half the short side",
      { kind: "rounded", width: 10, height: 20, radius: 6 } as HoleProfile,
      ROUNDED_RADIUS,
    ],
    [
      "a negative rounded radius",
      { kind: "rounded", width: 10, height: 20, radius: -1 } as HoleProfile,
      ROUNDED_RADIUS,
    ],
    [
      "a pen outline of two nodes",
      { kind: "pen", width: 5, height: 5, radius: 0, nodes: [{ point: [0, 0] }, { point: [1, 0] }] } as HoleProfile,
      PEN_NOT_CLOSED,
    ],
    ["a pen profile without nodes", { kind: "pen", width: 5, height: 5, radius: 0 } as HoleProfile, PEN_NOT_CLOSED],
    [
      "a pen node without a point",
      {
        kind: "pen",
        width: 5,
        height: 5,
        radius: 0,
        nodes: [{ point: [0, 0] }, { point: [1, 0] }, {} as PathNode],
      } as HoleProfile,
      PEN_NODES_INVALID,
    ],
  ])("refuses %s", (_name, profile, message) => {
    expect(() => holeShape(profile, [0, 0])).toThrow(message);
  });

  it("draws a circle as a round ellipse of the width, whatever its height, centred on the point", () => {
    const s = holeShape({ kind: "circle", width: 8, height: 30, radius: 0 }, [50, 40]);
    expect(s.outlinePath).toHaveLength(4);
    const b = box(s);
    expect(b.w).toBeCloseTo(8, 9);
    expect(b.h).toBeCloseTo(8, 9);
    expect(b.x + b.w / 2).toBeCloseTo(50, 9);
    expect(b.y + b.h / 2).toBeCloseTo(40, 9);
  });

  it("accepts a rounded radius of half the short side and gives radius 0 the smallest drawn corner", () => {
    expect(holeShape({ kind: "rounded", width: 10, height: 20, radius: 5 }, [0, 0]).outlinePath).toHaveLength(6);
    const sharp = holeShape({ kind: "rounded", width: 10, height: 20, radius: 0 }, [0, 0]);
    expect(sharp.outlinePath).toHaveLength(8);
    expect(sharp.outlinePath![0].point[0]).toBeCloseTo(-5 + 0.1, 12);
  });

  it("moves pen nodes and their handles by the centre", () => {
    const nodes: PathNode[] = [{ point: [-5, -5], out: [0, -8] }, { point: [5, -5] }, { point: [0, 5], in: [3, 5] }];
    const s = holeShape({ kind: "pen", width: 10, height: 10, radius: 0, nodes }, [100, 200]);
    expect(s.outlinePath).toEqual([
      { point: [95, 195], out: [100, 192] },
      { point: [105, 195] },
      { point: [100, 205], in: [103, 205] },
    ]);
    expect(nodes[0].point).toEqual([-5, -5]);
  });

  it("fails fast on a pen outline whose handles would flatten into millions of points", () => {
    const nodes: PathNode[] = Array.from({ length: 512 }, (_, k) => ({
      point: [Math.cos(k) * 9e5, Math.sin(k) * 9e5] as Point,
      in: [-9e6, 9e6] as Point,
      out: [9e6, -9e6] as Point,
    }));
    expect(() => holeShape({ kind: "pen", width: 10, height: 10, radius: 0, nodes }, [0, 0])).toThrow(
      PEN_TOO_MANY_POINTS,
    );
  });
});

describe("placeHoleShape", () => {
  it("turns outline points and handles clockwise on screen about the centre", () => {
    const c: Point = [20, 10];
    const flat = placeHoleShape({ kind: "ellipse", width: 10, height: 4, radius: 0 }, c);
    const turned = placeHoleShape({ kind: "ellipse", width: 10, height: 4, radius: 0 }, c, 90);
    // The rightmost node (c + (5, 0)) goes below the centre with y pointing down.
    expect(flat.outlinePath![0].point).toEqual([25, 10]);
    expect(turned.outlinePath![0].point[0]).toBeCloseTo(20, 12);
    expect(turned.outlinePath![0].point[1]).toBeCloseTo(15, 12);
    expect(turned.outlinePath![0].in![0]).toBeCloseTo(20 + 2 * 0.5522847498307936, 12);
    expect(box(turned).w).toBeCloseTo(4, 6);
    expect(box(turned).h).toBeCloseTo(10, 6);
    expect(turned.polygon[0]).toHaveLength(flat.polygon[0].length);
  });

  it("leaves a shape without rotation exactly as holeShape draws it", () => {
    expect(placeHoleShape(circle(4), [1.1, 2.3])).toEqual({
      ...holeShape(circle(4), [1.1, 2.3]),
      id: expect.any(String),
    });
  });
});

describe("placeHoleOutline", () => {
  const text = (v: unknown) => JSON.stringify(v, (_k, x: unknown) => (Object.is(x, -0) ? "-0" : x));
  // The edges it hands out where it made them, else those the shape lays down.
  const outcome = (place: () => Pick<Sheet, "polygon" | "outlinePath"> & { edges?: unknown }) => {
    try {
      const s = place();
      return text([s.polygon, s.outlinePath, s.edges ?? outlineFeatureEdges(s, "h1")]);
    } catch (err) {
      return `refused: ${(err as Error).message}`;
    }
  };
  const pen: HoleProfile = {
    kind: "pen",
    width: 10,
    height: 10,
    radius: 0,
    nodes: [{ point: [-5, -5], out: [0, -8] }, { point: [5, -0] }, { point: [0, 5], in: [3, 5] }],
  };
  it.each([
    ["a circle", circle(4.7), [101.3, 7.9], 0],
    ["a circle centred at (-0, -0)", circle(2), [-0, -0], 0],
    ["a rounded rectangle far out", { kind: "rounded", width: 7, height: 3, radius: 1.2 }, [-3e5, 1e6 / 3], 0],
    ["a rectangle", rect(3, 2), [0.1, 0.2], 0],
    ["a rectangle far out, its corners rounded", rect(0.3, 0.7), [1e15 / 3, -7e4 / 3], 0],
    ["a turned rectangle", rect(3, 2), [5, 6], -20],
    ["a pen outline", pen, [10, 20], 0],
    ["a turned ellipse", { kind: "ellipse", width: 10, height: 4, radius: 0 }, [20, 10], 33],
    ["a circle too fine to store", circle(1e9), [0, 0], 0],
    ["a hole too small", rect(0.05, 2), [0, 0], 0],
    ["a centre that is not finite", circle(2), [Number.NaN, 0], 0],
  ] as [string, HoleProfile, Point, number][])(
    "gives placeHoleShape's ring, path and feature edges, or its refusal, for %s",
    (_name, profile, c, degrees) => {
      const placed = outcome(() => placeHoleOutline(profile, c, "h1", degrees));
      expect(placed).toBe(outcome(() => placeHoleShape(profile, c, degrees)));
    },
  );
});

describe("validateHolePlacement", () => {
  it("accepts a hole that reaches beyond the outer edge, refuses one across a crease or on another face", () => {
    const { sheet, left, right } = creased();
    expect(() => validateHolePlacement(sheet, left, holeShape(rect(10, 10), [2, 50]))).not.toThrow();
    expect(() => validateHolePlacement(sheet, left, holeShape(rect(10, 10), [50, 50]))).toThrow(CROSSES_FACE);
    expect(() => validateHolePlacement(sheet, right, holeShape(rect(10, 10), [20, 50]))).toThrow(NO_FACE_OVERLAP);
    expect(() => validateHolePlacement(sheet, "s1:face:gone", holeShape(rect(10, 10), [20, 50]))).toThrow(
      "目标面已变化，请重新选择面",
    );
    expect(() => validateHolePlacement(sheet, left, holeShape(rect(10, 10), [2e5, 50]))).toThrow("坐标超出范围");
  });

  it("refuses a hole inside or partly over an existing hole, and one whose vertex lies 0.0005 mm from it", () => {
    const existing: Point[] = [
      [40, 40],
      [60, 40],
      [60, 60],
      [40, 60],
    ];
    const sheet = ensureCad(
      ringSheet([
        [
          [0, 0],
          [100, 0],
          [100, 100],
          [0, 100],
        ],
        existing,
      ]),
    );
    const face = sheetFaces(sheet)[0].id;
    expect(() => validateHolePlacement(sheet, face, holeShape(rect(10, 10), [50, 50]))).toThrow(NO_FACE_OVERLAP);
    expect(() => validateHolePlacement(sheet, face, holeShape(rect(10, 10), [38, 50]))).toThrow(CROSSES_FACE);
    expect(() => validateHolePlacement(sheet, face, holeShape(rect(10, 10), [34.9995, 50]))).toThrow(TOUCHES_HOLE);
    expect(() => validateHolePlacement(sheet, face, holeShape(rect(10, 10), [34.99, 50]))).not.toThrow();
  });
});

describe("holes clearly inside their face", () => {
  const outcome = (run: () => void): string => {
    try {
      run();
      return "passes";
    } catch (e) {
      return (e as Error).message;
    }
  };
  const square = (x: number, y: number, d: number): Point[] => rectRing(x, y, d, d);

  it("are only holes the boolean checks accept, on random shapes near edges, creases and holes", () => {
    let seed = 5;
    const rnd = () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;
    const outline = square(0, 0, 160);
    const holes = [square(100, 120, 10), square(30, 30, 4)];
    const sheets = [
      ringSheet([outline, ...holes]),
      { ...ringSheet([outline, ...holes]), creases: [vCrease("v", 80, 160)], anchor: [20, 20] as Point },
      // A notch the shape's box can lie across while the shape reaches into it.
      ringSheet([uRing().map(([x, y]): Point => [x * 1.6, y * 1.6])]),
      // Faces whose boxes reach across the crease.
      {
        ...ringSheet([outline, ...holes]),
        creases: [{ ...vCrease("d", 0), a: [0, 160] as Point, b: [160, 0] as Point }],
        anchor: [20, 20] as Point,
      },
    ];
    const profiles: HoleProfile[] = [
      circle(3),
      rect(4, 2),
      rect(0.2, 0.2),
      { kind: "rounded", width: 5, height: 3, radius: 1 },
    ];
    // Spots near the outline, the crease, either hole (down to touching), or anywhere.
    const spot = (): Point => {
      const r = rnd();
      const j = () => (rnd() - 0.5) * [8, 1, 0.01, 0.002][Math.floor(rnd() * 4)];
      if (r < 0.15) return [2 + j(), 20 + rnd() * 120];
      if (r < 0.3) return [80 + j(), 20 + rnd() * 120];
      if (r < 0.45) return [98 + j(), 125 + j()];
      if (r < 0.6) return [35.5 + 1.5 + j(), 32 + j()];
      if (r < 0.75) {
        const t = rnd() * 160;
        return [t + j(), 160 - t + j()];
      }
      return [5 + rnd() * 150, 5 + rnd() * 150];
    };
    let clear = 0;
    let passing = 0;
    for (let k = 0; k < 1200; k++) {
      const sheet = sheets[k % 4];
      const faces = sheetFaces(sheet);
      const face = faces[Math.floor(rnd() * faces.length)].polygon;
      const shape = placeHoleShape(profiles[Math.floor(rnd() * profiles.length)], spot(), rnd() < 0.5 ? 0 : rnd() * 90);
      if (outcome(() => validateSheetGeometry(shape)) !== "passes") continue;
      const plain = outcome(() => checkHoleOnFaceByBooleans(sheet, face, shape));
      if (holeClearlyInFace(sheet, face, shape)) {
        clear++;
        expect(plain).toBe("passes");
      }
      if (plain === "passes") passing++;
      expect(outcome(() => checkHoleOnFace(sheet, face, shape))).toBe(plain);
    }
    expect(clear).toBeGreaterThan(100);
    expect(passing).toBeGreaterThan(clear);
  });
});

describe("holeSketchError", () => {
  const sketch = (faceId: string, profile: HoleProfile, center: Point, closed = true) => ({
    faceId,
    center,
    closed,
    profile,
  });

  it("names what keeps a sketch back, or nothing", () => {
    const { sheet, left } = creased();
    expect(holeSketchError(sheet, sketch(left, circle(5), [20, 50], false))).toBe(SKETCH_NOT_CLOSED);
    expect(holeSketchError(sheet, sketch(left, circle(0), [20, 50]))).toBe(HOLE_TOO_SMALL);
    expect(holeSketchError(sheet, sketch(left, circle(20), [50, 50]))).toBe(CROSSES_FACE);
    expect(holeSketchError(sheet, sketch(left, circle(5), [20, 50]))).toBeUndefined();
  });

  it("refuses a face whose identifier another face shares, as the hole would be rebuilt on the first", () => {
    // A U whose arms a crease crosses: both arm tips lie on the same side of it and share an id.
    const u: Point[] = uRing();
    const sheet = ensureCad({
      ...ringSheet([u]),
      creases: [{ id: "c", a: [0, 60], b: [100, 60], angle: 90, direction: "valley", side: 1 }],
      anchor: [50, 10],
    });
    const tips = sheetFaces(sheet).filter((f) => polygonBounds(f.polygon).y === 60);
    expect(tips).toHaveLength(2);
    expect(tips[0].id).toBe(tips[1].id);
    expect(holeSketchError(sheet, sketch(tips[0].id, circle(5), [85, 80]))).toBe(FACE_AMBIGUOUS);
  });
});

describe("hole feature replay", () => {
  function withHole(sheet: Sheet, faceId: string, uv: Point, profile: HoleProfile, id = "hole-1"): Sheet {
    const s = deepClone(sheet);
    const f: HoleFeature = { id, kind: "hole", faceId, uv, profile };
    s.cad!.features.push(f);
    return s;
  }

  it("cuts the hole at its fractions of the face box and names its outline pieces after the hole", () => {
    const { sheet, right } = creased();
    const w = rebuildSheet(withHole(sheet, right, [0.5, 0.5], rect(10, 20)));
    expect(w.polygon).toHaveLength(2);
    expect(polygonBounds([w.polygon[1]])).toEqual({ x: 70, y: 40, w: 10, h: 20 });
    const holeEdges = w.topology!.edges.filter((e) => e.ring === 1);
    expect(new Set(holeEdges.map((e) => e.id))).toEqual(new Set(["hole-1:e0", "hole-1:e1", "hole-1:e2", "hole-1:e3"]));
    expect(w.creases.map((c) => c.id)).toEqual(["c"]);
  });

  it("notches the outline for a hole beyond the outer edge, and refuses one that splits the sheet", () => {
    const { sheet, left } = creased();
    const notched = rebuildSheet(withHole(sheet, left, [0, 0.5], rect(10, 10)));
    expect(notched.polygon).toHaveLength(1);
    expect(Math.abs(ringArea(notched.polygon[0]))).toBeCloseTo(10000 - 50, 6);

    const strip = ensureCad(rectSheet(100, 4));
    const split = withHole(strip, sheetFaces(strip)[0].id, [0.5, 0.5], rect(2, 10));
    expect(() => rebuildSheet(split)).toThrow("步骤 1 [hole / hole-1] 无法重建：孔洞导致纸样分件");
  });
});

describe("cutHoleRings", () => {
  // Rotated holes of every kind across a creased sheet with a hole already in it, the anchor in one of them.
  function fixture(): { sheet: Sheet; rings: Polygon } {
    const sheet: Sheet = {
      ...ringSheet([
        [
          [0, 0],
          [100, 0],
          [200, 0],
          [300, 0],
          [300, 200],
          [0, 200],
        ],
        [
          [250, 150],
          [270, 150],
          [270, 170],
          [250, 170],
        ],
      ]),
      creases: [{ id: "c", a: [0, 120], b: [300, 120], angle: 90, direction: "valley", side: 1 }],
      anchor: [20, 20],
    };
    const kinds: HoleProfile[] = [
      circle(4),
      { kind: "ellipse", width: 7, height: 3, radius: 0 },
      { kind: "rounded", width: 6, height: 4, radius: 1.2 },
      rect(5, 2),
      {
        kind: "pen",
        width: 5,
        height: 5,
        radius: 0,
        nodes: [{ point: [-2.5, -2.5] }, { point: [2.5, -2.5], out: [3, 0] }, { point: [-2.5, 2.5] }],
      },
    ];
    const rings: Polygon = [];
    for (let r = 0; r < 8; r++) {
      for (let c = 0; c < 12; c++) {
        rings.push(
          placeHoleShape(kinds[(r + c) % 5], [20 + c * 11.3, 20 + r * 12.7], (r * 37 + c * 11) % 360).polygon[0],
        );
      }
    }
    return { sheet, rings };
  }

  it("gives the same sheet when the holes are cut together as when cut one by one", () => {
    const { sheet, rings } = fixture();
    const together = cutHoleRings(sheet, rings, "split");
    const oneByOne = cutHoleRings(sheet, rings, "split", false);
    expect(together.polygon).toHaveLength(rings.length + 2);
    expect(JSON.stringify(together)).toBe(JSON.stringify({ ...oneByOne, id: together.id }));
    expect(together.anchor).not.toEqual([20, 20]);
  });

  it("falls back to one by one where holes meet or reach the outline, with the same message", () => {
    const { sheet, rings } = fixture();
    const touching = [
      rings[0],
      placeHoleShape(rect(10, 4), [5, 100]).polygon[0],
      placeHoleShape(rect(10, 4), [14.9, 100]).polygon[0],
    ];
    expect(JSON.stringify(cutHoleRings(sheet, touching, "split").polygon)).toBe(
      JSON.stringify(cutHoleRings(sheet, touching, "split", false).polygon),
    );
    const across = [rings[0], placeHoleShape(rect(400, 2), [150, 100]).polygon[0]];
    expect(() => cutHoleRings(sheet, across, "split")).toThrow("split");
  });
});

describe("cutHoleRings against the plain cut", () => {
  // One boolean and one split per ring, the history and topology left aside as the replay does.
  function plainCut(w: Sheet, rings: Polygon, message: string): Sheet | string {
    try {
      let next = w;
      for (const ring of rings) {
        const parts = subtractRing(next, ring, message);
        if (parts.length !== 1) throw new Error(message);
        const light: Sheet = { ...next };
        if ("cad" in light) light.cad = undefined;
        if ("topology" in light) light.topology = undefined;
        const part = splitSheet(light, [parts[0]])[0];
        if (next.cad !== undefined) part.cad = next.cad;
        next = part;
      }
      return next;
    } catch (e) {
      return (e as Error).message;
    }
  }

  const cut = (w: Sheet, rings: Polygon, together: boolean): Sheet | string => {
    try {
      return cutHoleRings(deepClone(w), deepClone(rings), "split", together);
    } catch (e) {
      return (e as Error).message;
    }
  };

  const square = (x: number, y: number, d: number): Point[] => [
    [x, y],
    [x + d, y],
    [x + d, y + d],
    [x, y + d],
  ];

  /** 240 x 160, creases at x = 80 and y = 100 (locked), one hole already cut. */
  function base(anchor: Point = [20, 20]): Sheet {
    return {
      ...ringSheet([
        [
          [0, 0],
          [240, 0],
          [240, 160],
          [0, 160],
        ],
        square(150, 120, 10),
      ]),
      creases: [
        vCrease("v", 80, 160),
        { id: "h", a: [0, 100], b: [240, 100], angle: 90, direction: "valley", side: 1 },
      ],
      folding: { lockedCreases: ["v", "h"] } as Sheet["folding"],
      anchor,
    };
  }

  it.each([
    ["holes far from everything", base(), [square(20, 20, 5), square(100, 30, 3), square(200, 130, 4)]],
    ["the anchor inside a new hole", base([22, 22]), [square(20, 20, 5), square(100, 30, 3)]],
    ["the anchor inside the old hole", base([155, 125]), [square(20, 20, 5)]],
    ["a hole on a crease line", base(), [square(75, 30, 5), square(20, 20, 5)]],
    ["a hole 1e-4 mm from a crease line", base(), [square(80 + 1e-4, 30, 5)]],
    ["a hole touching the old one", base(), [square(160, 120, 10)]],
    ["holes touching each other", base(), [square(20, 20, 5), square(25, 20, 5)]],
    ["a hole inside the old one", base(), [square(152, 122, 2)]],
    ["a hole over the outline", base(), [square(-2, 30, 5)]],
    [
      "a hole splitting the sheet",
      base(),
      [
        [
          [-1, 50],
          [241, 50],
          [241, 52],
          [-1, 52],
        ],
      ],
    ],
  ] as [string, Sheet, Polygon][])("%s: the same sheet, or the same message", (_name, sheet, rings) => {
    for (const together of [true, false]) expect(cut(sheet, rings, together)).toEqual(plainCut(sheet, rings, "split"));
  });

  it("gives the plain cut's sheet for random holes, cut together or one by one", () => {
    let seed = 17;
    const rnd = () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;
    const kinds: HoleProfile[] = [circle(3), rect(4, 2), { kind: "rounded", width: 5, height: 3, radius: 1 }];
    for (let round = 0; round < 40; round++) {
      const sheet = base([rnd() * 240, rnd() * 160]);
      const rings: Polygon = [];
      for (let k = 1 + Math.floor(rnd() * 10); k > 0; k--) {
        // Mostly apart, now and then near a crease, the outline or another hole.
        const near = rnd();
        const c: Point =
          near < 0.1 ? [80 + (rnd() - 0.5) * 4, 30] : near < 0.15 ? [1, 40] : [5 + rnd() * 230, 5 + rnd() * 150];
        rings.push(placeHoleShape(kinds[k % 3], c, rnd() * 360).polygon[0]);
      }
      expect(cut(sheet, rings, false)).toEqual(plainCut(sheet, rings, "split"));
      const together = cut(sheet, rings, true);
      const plain = plainCut(sheet, rings, "split");
      // Cut together, holes that stand apart give the one-by-one sheet; the others are cut one by one.
      if (typeof plain !== "string") expect(together).toEqual(plain);
    }
  });
});
