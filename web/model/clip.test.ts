import { describe, expect, it } from "vitest";
import type { Point, Polygon, Ring } from "./types";
import { rect, seededRandom } from "./testSheets";
import { awkwardRing, combs } from "./testRings";
import {
  HashBuckets,
  RING_CLEARANCE,
  RingEdges,
  apartRingForm,
  boxesMeet,
  cleanClipResult,
  coordinatesApart,
  difference,
  differenceOfApartRings,
  holesApart,
  intersection,
  ringApartFrom,
  ringBox,
  ringCrossesItself,
  ringValuesOf,
  ringsApart,
  segmentWithin,
  longerThan,
  plainRingForm,
  segmentsNear,
  subtractRing,
  union,
  unionOfClearRing,
  type MultiPolygon,
  type RingBox,
} from "./clip";
import { pointInRing, pointSegmentDistance, ringArea } from "./geometry";
import { withoutShortcuts } from "./shortcuts";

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

  it("answers as the sorted test for one ring beside a few values, near ones planted", () => {
    const r = seededRandom(8);
    let refused = 0;
    for (let k = 0; k < 3000; k++) {
      const s = 10 ** (r() * 8 - 3);
      const pick = () => (r() < 0.1 ? 0 : r() < 0.05 ? -0 : (r() - 0.5) * s);
      const ring: Ring = Array.from({ length: 3 + Math.floor(r() * 8) }, () => [pick(), pick()] as Point);
      const other: Ring = Array.from({ length: 4 }, () => [pick(), pick()] as Point);
      // Now and then a value a rounding step (or a few) from one of the ring's, or from 0, or equal.
      for (const p of other)
        for (const axis of [0, 1])
          if (r() < 0.2) {
            const u = r() < 0.2 ? 0 : ring[Math.floor(r() * ring.length)][axis];
            p[axis] = r() < 0.3 ? u : u + (r() - 0.5) * 1e-12 * (1 + Math.abs(u)) * (r() < 0.5 ? 1 : 1e-3);
          }
      // Near values within the ring only, which both allow.
      if (r() < 0.2) ring.push([ring[0][0] * (1 + 1e-14), ring[0][1]]);
      const want = coordinatesApart([ring], ringValuesOf([other]));
      expect(ringApartFrom(ring, other)).toBe(want);
      if (!want) refused++;
    }
    expect(refused).toBeGreaterThan(100);
  });
});

describe("plainRingForm", () => {
  it("gives what the boolean gives a lone ring with points on straight runs, wherever it answers", () => {
    const r = seededRandom(21);
    let answered = 0;
    let dropped = 0;
    for (let k = 0; k < 1500; k++) {
      const s = 10 ** (r() * 6 - 2);
      const x = (r() - 0.5) * 1e3 * s * (r() < 0.3 ? 0 : 1);
      const y = (r() - 0.5) * 1e3 * s;
      const w = s * (0.5 + r());
      const h = s * (0.5 + r());
      // A stepped outline: runs along both axes, some with points inside, one sloped edge.
      const along = (from: Point, to: Point): Point[] =>
        r() < 0.5
          ? []
          : [0.25, 0.5, 0.8].map((t): Point => [from[0] + t * (to[0] - from[0]), from[1] + t * (to[1] - from[1])]);
      const corners: Point[] = [
        [x, y],
        [x, y + h],
        [x + w, y + h],
        [x + w, y + h / 2],
        [x + w / 2 + s * 0.1 * r(), y + h / 3],
        [x + w / 2, y],
      ];
      const ring: Ring = [];
      corners.forEach((p, i) => {
        ring.push(p);
        const q = corners[(i + 1) % corners.length];
        if (p[0] === q[0] || p[1] === q[1]) ring.push(...along(p, q));
      });
      if (r() < 0.3) ring.push([ring[0][0], ring[0][1] - 1e-13 * (1 + Math.abs(ring[0][1]))]);
      const shaped = r() < 0.5 ? ring : ring.reverse();
      for (const hole of [true, false]) {
        const mine = plainRingForm(shaped, hole);
        if (!mine) continue;
        answered++;
        if (mine.ring.length < shaped.length) dropped++;
        const plain = withoutShortcuts(() => apartRingForm(shaped, 1, hole, true));
        expect(JSON.stringify(mine.ring)).toBe(JSON.stringify(plain!.ring));
        expect(mine.first).toEqual(plain!.first);
      }
    }
    expect(dropped).toBeGreaterThan(500);
    expect(answered).toBeGreaterThan(1000);
  });
});

describe("crossing and clearance tests against the plain sweep over x", () => {
  // The sweeps these tests replaced: every pair of edges (or rings) overlapping in x, tried in x order
  // with the same test of a pair.
  const plain = (() => {
    const cross = (o: Point, a: Point, b: Point) => (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
    const side = (a: Point, b: Point, p: Point) => {
      const v = cross(a, b, p);
      return v > 0 ? 1 : v < 0 ? -1 : 0;
    };
    const edgeBox = (p: Point, q: Point): RingBox => ({
      minX: Math.min(p[0], q[0]),
      minY: Math.min(p[1], q[1]),
      maxX: Math.max(p[0], q[0]),
      maxY: Math.max(p[1], q[1]),
    });
    const ringsApart = (a: Ring, boxA: RingBox, b: Ring, boxB: RingBox, gap: number): boolean => {
      if (!boxesMeet(boxA, boxB, gap)) return true;
      const near: RingBox[] = [];
      const at: number[] = [];
      for (let j = 0; j < b.length; j++) {
        const e = edgeBox(b[j], b[(j + 1) % b.length]);
        if (boxesMeet(e, boxA, gap)) {
          near.push(e);
          at.push(j);
        }
      }
      for (let i = 0; i < a.length; i++) {
        const p = a[i];
        const q = a[(i + 1) % a.length];
        const e = edgeBox(p, q);
        if (!boxesMeet(e, boxB, gap)) continue;
        for (let k = 0; k < near.length; k++) {
          const j = at[k];
          if (boxesMeet(e, near[k], gap) && segmentsNear(p, q, b[j], b[(j + 1) % b.length], gap)) return false;
        }
      }
      return true;
    };
    const holesApart = (holes: readonly Ring[], boxes: readonly RingBox[], gap: number): boolean => {
      const order = holes.map((_, h) => h).sort((p, q) => boxes[p].minX - boxes[q].minX);
      for (let i = 0; i < order.length; i++) {
        const p = order[i];
        for (let j = i + 1; j < order.length; j++) {
          const q = order[j];
          if (boxes[q].minX - gap > boxes[p].maxX) break;
          if (!boxesMeet(boxes[p], boxes[q], gap)) continue;
          if (pointInRing(holes[p][0], holes[q]) || pointInRing(holes[q][0], holes[p])) return false;
          if (!ringsApart(holes[p], boxes[p], holes[q], boxes[q], gap)) return false;
        }
      }
      return true;
    };
    const ringCrossesItself = (ring: Ring): boolean => {
      const n = ring.length;
      const order = Array.from({ length: n }, (_, i) => i).sort(
        (p, q) => Math.min(ring[p][0], ring[(p + 1) % n][0]) - Math.min(ring[q][0], ring[(q + 1) % n][0]),
      );
      for (let x = 0; x < n; x++) {
        const i = order[x];
        const a = ring[i];
        const b = ring[(i + 1) % n];
        const maxX = Math.max(a[0], b[0]);
        for (let y = x + 1; y < n; y++) {
          const j = order[y];
          const c = ring[j];
          const d = ring[(j + 1) % n];
          if (Math.min(c[0], d[0]) > maxX) break;
          if (j === (i + 1) % n || i === (j + 1) % n) continue;
          if (Math.max(c[1], d[1]) < Math.min(a[1], b[1]) || Math.min(c[1], d[1]) > Math.max(a[1], b[1])) continue;
          if (side(a, b, c) * side(a, b, d) < 0 && side(c, d, a) * side(c, d, b) < 0) return true;
        }
      }
      return false;
    };
    return { ringsApart, holesApart, ringCrossesItself };
  })();

  /** The ring moved and scaled about its box's centre. */
  const placed = (ring: Ring, k: number, dx: number, dy: number): Ring => {
    const b = ringBox(ring);
    const cx = (b.minX + b.maxX) / 2;
    const cy = (b.minY + b.maxY) / 2;
    return ring.map(([x, y]) => [
      cx + (x - cx) * k + dx * (b.maxX - b.minX),
      cy + (y - cy) * k + dy * (b.maxY - b.minY),
    ]);
  };
  /** Both outcomes must come up often enough for the comparison to mean something. */
  const tally = (answers: boolean[]) => {
    const yes = answers.filter(Boolean).length;
    expect(Math.min(yes, answers.length - yes)).toBeGreaterThan(answers.length / 20);
  };

  it("finds the same self-crossings", () => {
    const rnd = seededRandom(5);
    const answers: boolean[] = [];
    for (let round = 0; round < 2000; round++) {
      const ring = awkwardRing(rnd);
      const want = plain.ringCrossesItself(ring);
      expect(ringCrossesItself(ring), JSON.stringify(ring)).toBe(want);
      answers.push(want);
    }
    tally(answers);
  });

  it("finds the same rings apart, one-off and against a ring kept in a grid", () => {
    const rnd = seededRandom(9);
    const pick = <T>(xs: readonly T[]): T => xs[Math.floor(rnd() * xs.length)];
    const answers: boolean[] = [];
    for (let round = 0; round < 600; round++) {
      const a = awkwardRing(rnd);
      const box = ringBox(a);
      const w = box.maxX - box.minX;
      const h = box.maxY - box.minY;
      const gap = pick([0, RING_CLEARANCE, 0.01, 0.2]) * Math.max(w, h);
      // Beside it, the boxes apart by a fraction of the gap (a few pairs of edges decide), or
      // inside it, across it, or the ring itself.
      const f = pick([0, 0.5, 0.999, 1.001, 3]);
      const [k, dx, dy] = pick([
        [1, 1 + (f * gap) / w, 0],
        [1, 0, 1 + (f * gap) / h],
        [0.3, 0, 0],
        [1, 0.5, 0.25],
        [1, 0, 0],
      ] as const);
      const b = rnd() < 0.5 ? placed(a, k, dx, dy) : placed(a, k, dx, dy).reverse();
      const boxB = ringBox(b);
      const want = plain.ringsApart(a, box, b, boxB, gap);
      expect(ringsApart(a, box, b, boxB, gap), JSON.stringify([a, b, gap])).toBe(want);
      expect(new RingEdges(b, gap).apart(a, box)).toBe(want);
      expect(new RingEdges(a, gap, box).apart(b, boxB)).toBe(want);
      answers.push(want);
    }
    tally(answers);
  });

  it("finds the same rings apart where every edge of one lies in the other's box", () => {
    const answers: boolean[] = [];
    for (const teeth of [12, 40])
      for (const apart of [0.5, 0.25])
        for (const gap of [0, 0.1, 0.25, 0.4])
          for (const moved of [-1, 0, 5, teeth - 1])
            for (const d of [0, 0.05, 0.2]) {
              const [a, comb] = combs(teeth, apart);
              // Tooth `moved` of the second comb brought within d of the first comb's.
              const y0 = 0.75 + apart + 2 * moved;
              const b = comb.map(([x, y]) => [x, y >= y0 && y <= y0 + 0.75 ? y - apart + d : y] as Point);
              const [boxA, boxB] = [ringBox(a), ringBox(b)];
              const want = plain.ringsApart(a, boxA, b, boxB, gap);
              expect(ringsApart(a, boxA, b, boxB, gap)).toBe(want);
              expect(ringsApart(b, boxB, a, boxA, gap)).toBe(want);
              answers.push(want);
            }
    tally(answers);
  });

  it("finds the same rings apart when the gap spans many edges", () => {
    // A strip inside a C 1.25 mm around it, the sides facing each other in 0.25 mm edges: the
    // edges within the gap lie cells apart.
    const run = (x0: number, y0: number, x1: number, y1: number): Point[] => {
      const n = Math.round(Math.hypot(x1 - x0, y1 - y0) * 4);
      return Array.from({ length: n }, (_, k) => [x0 + ((x1 - x0) * k) / n, y0 + ((y1 - y0) * k) / n]);
    };
    const a: Ring = [...run(0, 0, 100, 0), ...run(100, 1, 0, 1)];
    const b: Ring = [
      [0, -2.25],
      [102.25, -2.25],
      [102.25, 3.25],
      [0, 3.25],
      ...run(0, 2.25, 101.25, 2.25),
      ...run(101.25, 2.25, 101.25, -1.25),
      ...run(101.25, -1.25, 0, -1.25),
    ];
    const [boxA, boxB] = [ringBox(a), ringBox(b)];
    for (const gap of [1, 1.2499, 1.25, 1.2501, 2]) {
      const want = plain.ringsApart(a, boxA, b, boxB, gap);
      expect(want).toBe(gap < 1.25);
      expect(ringsApart(a, boxA, b, boxB, gap)).toBe(want);
      expect(ringsApart(b, boxB, a, boxA, gap)).toBe(want);
      expect(new RingEdges(a, gap).apart(b, boxB)).toBe(want);
      expect(new RingEdges(b, gap).apart(a, boxA)).toBe(want);
    }
  });

  it("finds the same holes apart: in columns, touching, nested and repeated", () => {
    const rnd = seededRandom(3);
    const pick = <T>(xs: readonly T[]): T => xs[Math.floor(rnd() * xs.length)];
    const answers: boolean[] = [];
    for (let round = 0; round < 300; round++) {
      const scale = pick([1, 1e-3, 1e5, 1e-200]);
      const gap = pick([0, RING_CLEARANCE, 0.25, 0.5]);
      // Holes larger or far smaller than the gap (then the pairs that decide lie cells apart).
      const w = pick([1, 0.1]);
      // A column of squares 2 gaps apart (every box overlapping the others in x), some strays.
      const count = 1 + Math.floor(rnd() * 120);
      const at: [number, number, number][] = Array.from({ length: count }, (_, h) => [
        rnd() < 0.9 ? 10 : 10 + 3 * Math.floor(rnd() * 3),
        h * (w + 2 * gap + 0.5 * w),
        w,
      ]);
      // One hole moved beside, onto or into another: that pair alone decides.
      if (count > 1 && rnd() < 0.7) {
        const [x, y] = at[Math.floor(rnd() * count)];
        const near = pick([w + gap * pick([0, 0.5, 0.999, 1.001, 2]), 0.5 * w, 0]);
        at[Math.floor(rnd() * count)] = rnd() < 0.5 ? [x + near, y, w] : [x + w / 4, y + w / 4, pick([0.5, 1]) * w];
      }
      const holes = at.map(([x, y, w]) => rect(x, y, w, w).map(([px, py]) => [px * scale, py * scale] as Point));
      if (rnd() < 0.1) holes.push(holes[Math.floor(rnd() * holes.length)].slice());
      const boxes = holes.map(ringBox);
      const want = plain.holesApart(holes, boxes, gap * scale);
      expect(holesApart(holes, boxes, gap * scale)).toBe(want);
      answers.push(want);
    }
    tally(answers);
  });
});

describe("distance tests without a square root", () => {
  it("decide as the distance itself does, at the border, at extreme scales and for NaN", () => {
    const rnd = seededRandom(91);
    const pick = <T>(xs: readonly T[]): T => xs[Math.floor(rnd() * xs.length)];
    const at = (s: number): Point => [(rnd() - 0.5) * s, (rnd() - 0.5) * s];
    for (let round = 0; round < 4000; round++) {
      const scale = pick([1, 1e-3, 1e5, 1e-160, 1e160, 1e-200]);
      const p = at(scale);
      const a = at(scale);
      const b = rnd() < 0.1 ? a : at(scale);
      const d = pointSegmentDistance(p, a, b);
      // The distance itself and its neighbours decide the border; other gaps land on either side.
      const gaps = [d, d * (1 + 2 ** -52), d * (1 - 2 ** -52), d * pick([0.5, 0.999999999, 1.000000001, 2]), 0, 1e-5];
      for (const gap of gaps) {
        expect(segmentWithin(p, a, b, gap)).toBe(d <= gap);
        const [dx, dy] = [b[0] - a[0], b[1] - a[1]];
        expect(longerThan(dx, dy, gap)).toBe(Math.hypot(dx, dy) > gap);
      }
    }
    const nan: Point = [NaN, 0];
    expect(segmentWithin(nan, [0, 0], [1, 0], 1)).toBe(false);
    expect(longerThan(NaN, 0, 1)).toBe(false);
    expect(longerThan(Infinity, 0, 1)).toBe(true);
  });
});

describe("unionOfClearRing", () => {
  /** v moved by k units in the last place. */
  const ulps = (v: number, k: number): number => {
    const f = new Float64Array([v]);
    const bits = new BigInt64Array(f.buffer);
    bits[0] += BigInt(k);
    return f[0];
  };

  /** Small rings: stars, rectangles with points along their sides, values a few units in the last place apart. */
  function smallRing(rnd: () => number): Ring {
    const pick = <T>(xs: readonly T[]): T => xs[Math.floor(rnd() * xs.length)];
    const at = pick([0, -250.5, 1e6 / 3, 1e15]);
    const size = pick([1e-3, 1, 333.3, 1e5]);
    let ring: Ring;
    if (rnd() < 0.4) {
      const n = 3 + Math.floor(rnd() * 12);
      const turns = Array.from({ length: n }, () => rnd() * 2 * Math.PI).sort((u, v) => u - v);
      ring = turns.map((t) => [at + size * (0.3 + rnd()) * Math.cos(t), at + size * (0.3 + rnd()) * Math.sin(t)]);
    } else {
      const w = size * (0.1 + rnd());
      const h = size * (0.1 + rnd());
      ring = [
        [at, at],
        [at + w / 3, at],
        [at + w, at],
        [at + w, at + h],
        [at + w / 2, at + h],
        [at, at + h],
        [at, at + h / 7],
      ];
      if (rnd() < 0.3) ring = ring.map(([x, y]) => [x + (y - at) * 0.25, y]);
    }
    ring = ring.map(([x, y]) => [
      rnd() < 0.3 ? ulps(x, Math.floor(rnd() * 5) - 2) : x,
      rnd() < 0.3 ? ulps(y, Math.floor(rnd() * 5) - 2) : y,
    ]);
    if (rnd() < 0.1) ring = ring.map(([x, y]) => [x * 1e-15, y]);
    if (rnd() < 0.5) ring.reverse();
    const k = Math.floor(rnd() * ring.length);
    return [...ring.slice(k), ...ring.slice(0, k)];
  }

  it("gives what the library's union gives, bit for bit, or declines", () => {
    const rnd = seededRandom(25);
    const bits = (m: MultiPolygon): string => JSON.stringify(m.flat(3).map((v) => (Object.is(v, -0) ? "-0" : v)));
    let taken = 0;
    let declined = 0;
    for (let round = 0; round < 4000; round++) {
      const ring = round % 4 === 0 ? awkwardRing(rnd) : smallRing(rnd);
      const fast = unionOfClearRing(ring);
      if (!fast) {
        declined++;
        continue;
      }
      taken++;
      expect(bits(fast), JSON.stringify(ring)).toBe(bits(union([ring], MSG)));
    }
    expect(taken).toBeGreaterThan(1000);
    expect(declined).toBeGreaterThan(200);
  });

  it("declines rings that touch themselves, fold back or are too large to test cheaply", () => {
    const cases: [string, Ring][] = [
      [
        "touches",
        [
          [0, 0],
          [10, 0],
          [10, 10],
          [5, 0],
          [0, 10],
        ],
      ],
      [
        "folds back",
        [
          [0, 0],
          [10, 0],
          [5, 0],
          [5, 5],
        ],
      ],
      [
        "repeats a point",
        [
          [0, 0],
          [10, 0],
          [10, 0],
          [10, 10],
        ],
      ],
      [
        "crosses",
        [
          [0, 0],
          [10, 10],
          [10, 0],
          [0, 10],
        ],
      ],
      [
        "-0",
        [
          [-0, 0],
          [10, 0],
          [10, 10],
        ],
      ],
      ["large", Array.from({ length: 40 }, (_, k): Point => [Math.cos(k / 6.4), Math.sin(k / 6.4)])],
    ];
    for (const [name, ring] of cases) expect(unionOfClearRing(ring), name).toBeNull();
  });
});

describe("HashBuckets", () => {
  it("keeps values while their weights fit and drops all of them when the next would not", () => {
    const kept = new HashBuckets<string>(10);
    const has = (key: number, v: string) => kept.find(key, (x) => x === v) !== undefined;
    kept.add(1, "a", 4);
    kept.add(1, "b", 3);
    kept.add(2, "c");
    expect([has(1, "a"), has(1, "b"), has(2, "c"), has(2, "a")]).toEqual([true, true, true, false]);
    // 4 + 3 + 1 + 2 = 10 still fits; one more unit does not.
    kept.add(3, "d", 2);
    expect(has(1, "a") && has(3, "d")).toBe(true);
    kept.add(4, "e");
    expect([has(1, "a"), has(1, "b"), has(2, "c"), has(3, "d"), has(4, "e")]).toEqual([
      false,
      false,
      false,
      false,
      true,
    ]);
  });
});
