import { describe, expect, it } from "vitest";
import type { Polygon, Ring } from "./types";
import { rect } from "./testSheets";
import {
  apartRingForm,
  cleanClipResult,
  coordinatesApart,
  difference,
  differenceOfApartRings,
  intersection,
  subtractRing,
  union,
  type MultiPolygon,
} from "./clip";
import { ringArea } from "./geometry";

const MSG = "操作失败";
const area = (m: MultiPolygon) =>
  m.reduce((s, p) => s + Math.abs(ringArea(p[0])) - p.slice(1).reduce((h, r) => h + Math.abs(ringArea(r)), 0), 0);

describe("boolean adapter", () => {
  it("returns open rings without repeated or collinear vertices", () => {
    // Extra points along the edges, a duplicate and a closing point in the input.
    const noisy: Polygon = [
      [
        [0, 0],
        [5, 0],
        [5, 0],
        [10, 0],
        [10, 5],
        [10, 10],
        [0, 10],
        [0, 0],
      ],
    ];
    const [res] = union(noisy, MSG);
    expect(res).toHaveLength(1);
    expect(res[0]).toHaveLength(4);
    const first = res[0][0];
    const last = res[0][3];
    expect(first[0] === last[0] && first[1] === last[1]).toBe(false);
    // Near-collinear noise from a far-off sheet goes too.
    const far: Polygon = [
      [
        [1e6, 1e6],
        [1e6 + 500, 1e6 + 1e-9],
        [1e6 + 1000, 1e6],
        [1e6 + 1000, 1e6 + 1000],
        [1e6, 1e6 + 1000],
      ],
    ];
    expect(union(far, MSG)[0][0]).toHaveLength(4);
  });

  it("sorts parts by their outline's smallest vertex, then by larger area", () => {
    const pieces: MultiPolygon = [[rect(20, 0, 5, 5)], [rect(0, 5, 5, 5)], [rect(0, -10, 3, 3)]];
    const res = union(pieces, MSG);
    expect(res.map((p) => Math.min(...p[0].map((q) => q[0] * 1000 + q[1])))).toEqual([-10, 5, 20000]);
    // Two triangles touching only at (0, 0): the larger comes first.
    const small: Ring = [
      [0, 0],
      [10, 1],
      [10, 3],
    ];
    const large: Ring = [
      [0, 0],
      [10, -10],
      [10, -1],
    ];
    for (const input of [
      [[small], [large]],
      [[large], [small]],
    ] as MultiPolygon[]) {
      const r = union(input, MSG);
      expect(r).toHaveLength(2);
      expect(Math.abs(ringArea(r[0][0]))).toBeCloseTo(45, 9);
      expect(Math.abs(ringArea(r[1][0]))).toBeCloseTo(10, 9);
    }
  });

  it("turns library failures and non-finite coordinates into the caller's message", () => {
    const sq: Polygon = [rect(0, 0, 10, 10)];
    expect(() =>
      intersection(
        sq,
        [
          [
            [NaN, 0],
            [1, 1],
            [2, 0],
          ],
        ],
        MSG,
      ),
    ).toThrow(MSG);
    expect(() =>
      intersection(
        sq,
        [
          [
            [Infinity, 0],
            [1, 1],
            [2, 0],
          ],
        ],
        MSG,
      ),
    ).toThrow(MSG);
    expect(() =>
      union(
        [
          [
            ["a", 0],
            [1, 1],
            [2, 0],
          ],
        ] as unknown as Polygon,
        MSG,
      ),
    ).toThrow(MSG);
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
    const closedish: Polygon = [
      [
        [0, 0],
        [10, 0],
        [10, 10],
        [0, 10],
        [0, 5e-7],
      ],
    ];
    const sliver: Polygon = [
      [
        [0, 0],
        [1, 0],
        [1, 1e-4],
      ],
    ];
    const line: Polygon = [
      [
        [0, 0],
        [10, 0],
        [0, 0],
      ],
    ];
    const input: MultiPolygon = [closedish, sliver, line];
    const before = JSON.stringify(input);
    const out = cleanClipResult(input);
    expect(out).toEqual([
      [
        [
          [0, 0],
          [10, 0],
          [10, 10],
          [0, 10],
        ],
      ],
    ]);
    expect(JSON.stringify(input)).toBe(before);
  });

  it("keeps a closing point that is further than 1e-6 away", () => {
    const r: Ring = [
      [0, 0],
      [10, 0],
      [10, 10],
      [0, 10],
      [0, 1e-5],
    ];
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
    expect(() =>
      subtractRing(
        sheet,
        [
          [NaN, 1],
          [2, 2],
          [3, 1],
        ],
        "孔组导致纸样分件",
      ),
    ).toThrow("孔组导致纸样分件");
    expect(() =>
      subtractRing(sheet, [
        [NaN, 1],
        [2, 2],
        [3, 1],
      ]),
    ).toThrow("孔洞导致纸样分件");
  });
});

describe("rings that meet nothing", () => {
  const ngon = (cx: number, cy: number, r: number, n: number, turn = 0, reverse = false): Ring => {
    const ring: Ring = Array.from({ length: n }, (_, i) => [
      cx + r * Math.cos(turn + (2 * Math.PI * i) / n),
      cy + r * Math.sin(turn + (2 * Math.PI * i) / n),
    ]);
    return reverse ? ring.reverse() : ring;
  };
  const plain = (polygon: Polygon, rings: Ring[]): MultiPolygon =>
    cleanClipResult(
      difference(
        polygon,
        rings.map((r) => [r]),
        MSG,
      ),
    );

  it.each([
    [
      "holes apart inside the outline",
      [rect(0, 0, 100, 50), rect(10, 10, 5, 5)],
      [ngon(40, 25, 4, 12), ngon(70, 20, 3, 5, 1, true)],
      true,
    ],
    [
      "an outline and holes with collinear, repeated and closing points",
      [
        [
          [0, 0],
          [50, 0],
          [100, 0],
          [100, 50],
          [0, 50],
          [0, 0],
        ],
        [
          [10, 10],
          [12, 10],
          [15, 10],
          [15, 15],
          [15, 15],
          [10, 15],
        ],
      ],
      [rect(30, 30, 5, 5)],
      true,
    ],
    ["a new ring touching an old hole", [rect(0, 0, 100, 50), rect(10, 10, 5, 5)], [rect(15, 10, 5, 5)], false],
    ["a new ring inside an old hole", [rect(0, 0, 100, 50), rect(10, 10, 20, 20)], [rect(15, 15, 5, 5)], false],
    ["a ring across the outline", [rect(0, 0, 100, 50)], [rect(95, 10, 10, 5)], false],
    ["a ring 1e-6 mm from the outline", [rect(0, 0, 100, 50)], [rect(1e-6, 10, 10, 5)], false],
    [
      "a coordinate one rounding step from another ring's",
      [rect(0, 0, 100, 50)],
      [rect(10, 10, 10, 5), rect(20.000000000000004, 30, 10, 5)],
      false,
    ],
    [
      "negative zero against zero",
      [rect(-10, -10, 100, 50)],
      [
        [
          [-0, 0],
          [5, 0],
          [5, 5],
        ],
        [
          [0, 20],
          [5, 20],
          [5, 25],
        ],
      ],
      false,
    ],
    [
      "a ring of collinear points",
      [rect(0, 0, 100, 50)],
      [
        [
          [10, 10],
          [20, 10],
          [30, 10],
        ],
      ],
      false,
    ],
  ] as [string, Polygon, Ring[], boolean][])("%s: the boolean's result, or none", (_name, polygon, rings, quick) => {
    const got = differenceOfApartRings(polygon, rings);
    expect(got !== null).toBe(quick);
    if (got) expect(got).toEqual(plain(polygon, rings));
  });

  it("matches the boolean on random holes and cuts", () => {
    let seed = 3;
    const rnd = () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;
    let quick = 0;
    for (let round = 0; round < 80; round++) {
      const rings: Ring[] = [];
      for (let k = Math.floor(rnd() * 25); k >= 0; k--) {
        const r = [0.5, 2, 4][Math.floor(rnd() * 3)];
        rings.push(
          ngon(
            r + rnd() * (200 - 2 * r),
            r + rnd() * (100 - 2 * r),
            r,
            3 + Math.floor(rnd() * 30),
            rnd() * 6,
            rnd() < 0.5,
          ),
        );
      }
      const split = 1 + Math.floor(rnd() * (rings.length - 1));
      const polygon: Polygon = [rect(0, 0, 200, 100), ...rings.slice(0, split)];
      const cut = rings.slice(split);
      const got = differenceOfApartRings(polygon, cut);
      if (got) {
        quick++;
        expect(got).toEqual(plain(polygon, cut));
      }
    }
    // Most random layouts keep their holes apart.
    expect(quick).toBeGreaterThan(20);
  });

  it("matches the boolean hole after hole when the rings are given up, sharing only those it leaves as they are", () => {
    let seed = 41;
    const rnd = () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;
    let current: Polygon = [rect(0, 0, 200, 100)];
    let shared = 0;
    for (let step = 0; step < 40; step++) {
      const ring = ngon(5 + rnd() * 190, 5 + rnd() * 90, 1 + rnd() * 2, 3 + Math.floor(rnd() * 12), rnd() * 6);
      const want = plain(structuredClone(current), [structuredClone(ring)]);
      const given = [...current, ring];
      const got = differenceOfApartRings(current, [ring], true);
      if (!got) continue;
      expect(got).toEqual(want);
      for (const r of got[0]) if (given.includes(r)) shared++;
      current = got[0];
    }
    expect(shared).toBeGreaterThan(100);
  });

  it("gives a hole ring the form the boolean gives it, after any number of booleans", () => {
    const box = rect(-100, -100, 300, 300);
    const quad = rect(-200, -200, 500, 500);
    for (const ring of [
      ngon(10, 10, 3, 17),
      ngon(10, 10, 3, 7, 2, true),
      [
        [0, 0],
        [5, 0],
        [10, 0],
        [10, 10],
        [10, 10],
        [0, 10],
        [0, 0],
      ] as Ring,
    ]) {
      let cur = ring;
      for (let passes = 1; passes <= 3; passes++) {
        const [poly] = cleanClipResult(intersection([box, cur], [quad], MSG));
        cur = poly[1];
        expect(apartRingForm(ring, passes)?.ring).toEqual(cur);
      }
    }
  });

  it("refuses coordinates within snapping range of another ring's, but not equal ones or near ones of one ring", () => {
    expect(coordinatesApart([rect(0, 0, 10, 10), rect(20, 0, 10, 10)])).toBe(true);
    expect(coordinatesApart([rect(0, 0, 10, 10), rect(10.000000000000002, 20, 5, 5)])).toBe(false);
    expect(
      coordinatesApart([
        [
          [0, 0],
          [10, 0],
          [10.000000000000002, 5],
        ],
      ]),
    ).toBe(true);
    expect(coordinatesApart([rect(1e-17, 1, 5, 5)])).toBe(false);
    expect(
      coordinatesApart([
        [
          [-0, 1],
          [5, 1],
          [5, 5],
        ],
        [
          [0, 7],
          [5, 7],
          [5, 9],
        ],
      ]),
    ).toBe(false);
  });
});
