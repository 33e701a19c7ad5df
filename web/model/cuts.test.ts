import { describe, expect, it } from "vitest";
import type { Crease, Point, Polygon, Sheet } from "./types";
import { rect, seededRandom } from "./testSheets";
import { axisSplit, halfPlaneQuad, halfPlaneQuads, keepOnlyPart, polylineCut, splitSheet, straightCut } from "./cuts";
import { orient, ringArea } from "./geometry";
import type { MultiPolygon } from "./clip";
import { withoutShortcuts } from "./shortcuts";

const net = (p: Polygon) => Math.abs(ringArea(p[0])) - p.slice(1).reduce((s, r) => s + Math.abs(ringArea(r)), 0);
const total = (m: MultiPolygon) => m.reduce((s, p) => s + net(p), 0);
const square: Polygon = [rect(0, 0, 100, 100)];
/** A square with a notch from below: a line across the notch meets it four times. */
const comb: Polygon = [
  [
    [0, 0],
    [20, 0],
    [20, 50],
    [40, 50],
    [40, 0],
    [60, 0],
    [60, 100],
    [0, 100],
  ],
];

describe("halfPlaneQuad", () => {
  it("covers the chosen side of the line far beyond the polygon", () => {
    const a: Point = [50, 0];
    const b: Point = [50, 100];
    for (const side of [1, -1] as const) {
      const q = halfPlaneQuad(a, b, side, square);
      expect(q.slice(0, 2).every((p) => Math.abs(orient(a, b, p)) < 1e-9)).toBe(true);
      expect(q.slice(2).every((p) => Math.sign(orient(a, b, p)) === side)).toBe(true);
      // h = 10 × max(100, 100, |a − (0,0)| = 50, |a − (100,100)| ≈ 111.8).
      expect(Math.abs(q[0][1] - a[1])).toBeCloseTo(10 * Math.hypot(50, 100), 9);
    }
  });

  it.each([
    ["along y", [50, 0], [50, 100]],
    ["along x, backwards", [100, 30], [-20, 30]],
    ["slanted, off the polygon", [-7.3, 1e-9], [140.1, 333.3]],
    ["short and far", [1e6, -3], [1e6 + 0.01, -3.02]],
  ] as [string, Point, Point][])("gives both sides at once as one side at a time, bit for bit (%s)", (_, a, b) => {
    expect(halfPlaneQuads(a, b, square)).toStrictEqual([
      halfPlaneQuad(a, b, 1, square),
      halfPlaneQuad(a, b, -1, square),
    ]);
  });
});

describe("straightCut", () => {
  it("gives one part on each side of a line through the middle", () => {
    const [pos, neg] = straightCut(square, [50, 0], [50, 100]);
    expect(pos).toHaveLength(1);
    expect(neg).toHaveLength(1);
    // With y down, the positive side of a downward line is x < 50.
    expect(Math.max(...pos[0][0].map((p) => p[0]))).toBeCloseTo(50, 9);
    expect(Math.min(...neg[0][0].map((p) => p[0]))).toBeCloseTo(50, 9);
    expect(total(pos)).toBeCloseTo(5000, 9);
    expect(total(neg)).toBeCloseTo(5000, 9);
  });

  it("leaves one side empty when the line misses the polygon", () => {
    const [pos, neg] = straightCut(square, [200, 0], [200, 100]);
    expect(pos).toHaveLength(1);
    expect(neg).toEqual([]);
  });

  it("gives several parts on one side through a concave notch, in smallest-vertex order", () => {
    const [pos, neg] = straightCut(comb, [100, 20], [0, 20]);
    expect(pos).toHaveLength(2);
    expect(neg).toHaveLength(1);
    expect(pos[0][0].some((p) => p[0] === 0)).toBe(true);
    expect(pos[1][0].some((p) => p[0] === 40)).toBe(true);
  });

  it("refuses points closer than 0.01", () => {
    expect(() => straightCut(square, [10, 10], [10, 10.009])).toThrow("两点间距太小");
    expect(() => straightCut(square, [10, 0], [10, 0.01])).not.toThrow();
  });

  it("keeps areas exact for small and huge sheets", () => {
    for (const s of [0.1, 1e6]) {
      const poly: Polygon = [rect(0, 0, 100 * s, 100 * s), rect(10 * s, 10 * s, 20 * s, 20 * s)];
      const [pos, neg] = straightCut(poly, [0, 30 * s], [100 * s, 70 * s]);
      expect((total(pos) + total(neg)) / (s * s)).toBeCloseTo(10000 - 400, 6);
    }
  });

  it("reports a failing boolean with the given message", () => {
    expect(() =>
      straightCut(
        [
          [
            [0, 0],
            [Infinity, 0],
            [0, 10],
          ],
        ],
        [1, 1],
        [2, 2],
        "失败",
      ),
    ).toThrow("失败");
  });
});

/** Every value bit for bit (-0 apart from 0), with the nesting. */
const bits = (v: unknown): string => JSON.stringify(v, (_k, x) => (Object.is(x, -0) ? "-0" : x));

/** Random outlines: stars (often concave) and stepped or sawn rectangles, at scales from 0.01 to 1e5, anywhere. */
function outlines(seed: number, count: number): Polygon[] {
  const r = seededRandom(seed);
  const out: Polygon[] = [];
  for (let k = 0; k < count; k++) {
    const s = 10 ** (r() * 7 - 2);
    const cx = (r() - 0.5) * 1e3 * s * (r() < 0.3 ? 0 : 1);
    const cy = (r() - 0.5) * 1e3 * s;
    const ring: Point[] = [];
    if (r() < 0.5) {
      const n = 3 + Math.floor(r() * 30);
      for (let i = 0; i < n; i++) {
        const a = (2 * Math.PI * i) / n;
        const rad = s * (0.3 + r());
        ring.push([cx + rad * Math.cos(a), cy + rad * Math.sin(a)]);
      }
    } else {
      // A rectangle whose top is sawn or stepped: axis-parallel and sloped edges, values shared.
      const w = s * (1 + r());
      const h = s * (1 + r());
      const teeth = 1 + Math.floor(r() * 6);
      // Points along the sides now and then, which the booleans drop.
      const along = (x: number) => (r() < 0.4 ? [1, 2, 3].map((k): Point => [x, cy + (h * k) / 4]) : []);
      ring.push([cx, cy], ...along(cx), [cx, cy + h], [cx + w, cy + h], ...along(cx + w).reverse(), [cx + w, cy]);
      for (let t = teeth - 1; t >= 0; t--) {
        const x = cx + ((t + 0.5) * w) / teeth;
        ring.push([x, cy - (r() < 0.5 ? s * 0.3 * r() + 0.01 * s : 0.2 * s)]);
      }
    }
    out.push([r() < 0.5 ? ring : ring.reverse()]);
  }
  return out;
}

describe("axisSplit", () => {
  it("gives what the booleans give a ring cut along an axis, bit for bit, wherever it answers", () => {
    const r = seededRandom(11);
    let answered = 0;
    let total = 0;
    for (const poly of outlines(3, 1500)) {
      const ring = poly[0];
      const xs = ring.map((p) => p[0]);
      const ys = ring.map((p) => p[1]);
      for (let t = 0; t < 3; t++) {
        const axis = r() < 0.5 ? 0 : 1;
        const vals = axis === 0 ? xs : ys;
        const lo = Math.min(...vals);
        const hi = Math.max(...vals);
        // Anywhere across, often exactly through a vertex.
        const c = r() < 0.25 ? vals[Math.floor(r() * vals.length)] : lo + (hi - lo) * r();
        const len = (hi - lo) * (0.5 + r());
        const dir = r() < 0.5 ? 1 : -1;
        const a: Point = axis === 0 ? [c, ys[0]] : [xs[0], c];
        const b: Point = axis === 0 ? [c, ys[0] + dir * len] : [xs[0] + dir * len, c];
        total++;
        const mine = axisSplit(poly, a, b);
        if (!mine) continue;
        answered++;
        const plain = withoutShortcuts(() => straightCut(poly, a, b));
        expect(bits(mine)).toBe(bits(plain));
      }
    }
    expect(answered).toBeGreaterThan(total * 0.4);
  });

  it("leaves to the booleans what it cannot show", () => {
    const holed: Polygon = [rect(0, 0, 100, 100), rect(10, 10, 20, 20)];
    const cases: [string, Polygon, Point, Point][] = [
      ["a line off the axes", square, [0, 10], [100, 20]],
      ["an edge along the line", square, [100, 0], [100, 50]],
      [
        "a vertex on the line between neighbours on one side",
        [
          [
            [0, 0],
            [10, 5],
            [0, 10],
            [-10, 5],
          ],
        ],
        [10, 0],
        [10, 1],
      ],
      ["a vertex nearer the line than the clearance", [rect(0, 0, 100, 100.000001)], [0, 100], [50, 100]],
      ["four crossings", comb, [100, 20], [0, 20]],
      ["a hole", holed, [50, 0], [50, 100]],
      ["a line that misses", square, [200, 0], [200, 100]],
      ["a crossing rounded onto a vertex's value", [rect(0, 0, 100, 100 + 1e-13)], [0, 100 + 5e-13], [1, 100 + 5e-13]],
    ];
    for (const [name, poly, a, b] of cases) expect(axisSplit(poly, a, b), name).toBeNull();
  });
});

describe("polylineCut", () => {
  const sheet = { polygon: square };

  it("cuts along the whole line for two points", () => {
    const parts = polylineCut(sheet, [
      [50, 10],
      [50, 20],
    ]);
    expect(parts).toHaveLength(2);
    expect(total(parts)).toBeCloseTo(10000, 9);
    expect(() =>
      polylineCut(sheet, [
        [150, 10],
        [150, 20],
      ]),
    ).toThrow("切线必须穿过纸张");
    expect(() => polylineCut(sheet, [[1, 1]])).toThrow("至少需要两个切割点");
  });

  it("cuts off the corner between two edges, ends snapped within 2 mm", () => {
    const parts = polylineCut(sheet, [
      [-1.5, 40],
      [50, 50],
      [60, 1],
    ]);
    expect(parts).toHaveLength(2);
    const corner = ringArea([
      [0, 40],
      [0, 0],
      [60, 0],
      [50, 50],
    ]);
    expect(net(parts[0])).toBeCloseTo(Math.abs(corner), 9);
    expect(total(parts)).toBeCloseTo(10000, 9);
  });

  it("keeps the area check exact on large sheets", () => {
    for (const s of [1e3, 1e5]) {
      const big = { polygon: [rect(0, 0, 100 * s, 100 * s), rect(70 * s, 70 * s, 10 * s, 10 * s)] };
      const parts = polylineCut(big, [
        [0, 40 * s],
        [50 * s, 50 * s],
        [60 * s, 0],
      ]);
      expect(parts).toHaveLength(2);
      expect(total(parts) / (s * s)).toBeCloseTo(9900, 6);
    }
  });

  it.each([
    [
      "ends on the same edge",
      [
        [0, 10],
        [50, 50],
        [0, 90],
      ],
      "折线切割的首尾须落在不同的外边缘上（2 mm 吸附）",
    ],
    [
      "an end more than 2 mm off",
      [
        [-2.5, 40],
        [50, 50],
        [60, 0],
      ],
      "折线切割的首尾须落在不同的外边缘上（2 mm 吸附）",
    ],
    [
      "a middle point outside",
      [
        [0, 40],
        [150, 50],
        [60, 0],
      ],
      "中间切割点须位于纸张内",
    ],
    [
      "a self-crossing path",
      [
        [0, 50],
        [80, 30],
        [80, 70],
        [20, 30],
        [20, 70],
        [100, 50],
      ],
      "切割路径交叉或未形成有效分件",
    ],
  ] as [string, Point[], string][])("refuses %s", (_, pts, msg) => {
    expect(() => polylineCut(sheet, pts)).toThrow(msg);
  });

  it("refuses a middle point in a hole", () => {
    const holed = { polygon: [rect(0, 0, 100, 100), rect(40, 40, 20, 20)] };
    expect(() =>
      polylineCut(holed, [
        [0, 40],
        [50, 50],
        [60, 0],
      ]),
    ).toThrow("中间切割点须位于纸张内");
  });

  it("leaves the sheet as it was", () => {
    const s = { polygon: [rect(0, 0, 100, 100)] };
    const before = JSON.stringify(s);
    polylineCut(s, [
      [0, 40],
      [50, 50],
      [60, 0],
    ]);
    expect(() =>
      polylineCut(s, [
        [0, 10],
        [50, 50],
        [0, 90],
      ]),
    ).toThrow();
    expect(JSON.stringify(s)).toBe(before);
  });
});

describe("splitSheet", () => {
  const crease = (id: string, a: Point, b: Point): Crease => ({ id, a, b, angle: 90, direction: "valley", side: 1 });
  const make = (): Sheet => ({
    id: "S",
    name: "盒",
    polygon: square,
    outlinePath: [{ point: [0, 0] }, { point: [100, 0] }, { point: [100, 100] }, { point: [0, 100] }],
    creases: [
      crease("left", [20, 0], [20, 100]),
      crease("right", [80, 0], [80, 100]),
      crease("across", [0, 50], [100, 50]),
    ],
    thickness: 0.4,
    color: "#eee5d4",
    position: [0, 0, 0],
    rotation: [0, 0, 0],
    anchor: [10, 10],
    cuts: [{ id: "c", a: [1, 1], b: [2, 2] }],
    folding: { lockedCreases: ["left", "right", "gone"] },
    extra: { keep: true },
  });
  const halves: Polygon[] = [[rect(0, 0, 50, 100)], [rect(50, 0, 50, 100)]];

  it("keeps the identity of the first part and renames the others", () => {
    const sheet = make();
    const before = JSON.stringify(sheet);
    const [a, b] = splitSheet(sheet, halves);
    expect(JSON.stringify(sheet)).toBe(before);
    expect([a.id, a.name]).toEqual(["S", "盒"]);
    expect(b.id).not.toBe("S");
    expect(b.name).toBe("盒 · 分件 2");
    expect(a.creases.map((c) => c.id)).toEqual(["left", "across"]);
    expect(b.creases).toHaveLength(2);
    expect(b.creases.every((c) => !["left", "right", "across"].includes(c.id))).toBe(true);
    expect(a.polygon).toEqual(halves[0]);
    expect(a.outlinePath).toBeUndefined();
    // Every other key is a copy, in the same order.
    expect(Object.keys(a)).toEqual(Object.keys(sheet).filter((k) => k !== "outlinePath"));
    expect(b.cuts).toEqual(sheet.cuts);
    expect(b.cuts).not.toBe(sheet.cuts);
    expect(b.extra).toEqual({ keep: true });
  });

  it("keeps the anchor inside, else moves it to the centroid", () => {
    const [a, b] = splitSheet(make(), halves);
    expect(a.anchor).toEqual([10, 10]);
    expect(b.anchor[0]).toBeCloseTo(75, 9);
    expect(b.anchor[1]).toBeCloseTo(50, 9);
  });

  it("carries crease locks with their creases", () => {
    const [a, b] = splitSheet(make(), halves);
    // "gone" named no crease before the split and is left as it was.
    expect(a.folding?.lockedCreases).toEqual(["left", "gone"]);
    const right = b.creases.find((c) => c.a[0] === 80);
    expect(b.folding?.lockedCreases).toEqual([right?.id, "gone"]);
  });

  it("keeps only one part as the first part of a split would be, leaving the sheet as it was", () => {
    const parts: [string, Polygon][] = [
      ["left half, anchor inside", halves[0]],
      ["right half, anchor moved", halves[1]],
      ["holed square, every crease kept", [rect(0, 0, 100, 100), rect(40, 60, 10, 10)]],
      ["corner off every crease", [rect(85, 55, 10, 10)]],
    ];
    for (const [name, polygon] of parts) {
      const sheet = make();
      const before = JSON.stringify(sheet);
      const kept = keepOnlyPart(sheet, polygon);
      expect(JSON.stringify(kept), name).toBe(JSON.stringify(splitSheet(make(), [polygon])[0]));
      expect(kept.polygon, name).toBe(polygon);
      expect(JSON.stringify(sheet), name).toBe(before);
    }
  });
});
