import { describe, expect, it } from "vitest";
import type { Point, Polygon } from "./types";
import { rect } from "./testSheets";
import { clipCreaseFinite, clipCreaseToPolygon, creaseClipper } from "./creases";

const line = (a: Point, b: Point) => ({ a, b });
const close = (got: [Point, Point][], want: [Point, Point][], eps = 1e-9) => {
  expect(got).toHaveLength(want.length);
  got.forEach((seg, i) =>
    seg.forEach((p, j) => p.forEach((v, k) => expect(Math.abs(v - want[i][j][k])).toBeLessThan(eps))),
  );
};

describe("clipCreaseToPolygon", () => {
  const sheet: Polygon = [rect(0, 0, 100, 50)];

  it("acts along the whole line through a and b, from a towards b", () => {
    close(clipCreaseToPolygon(sheet, line([40, 20], [40, 30])), [
      [
        [40, 0],
        [40, 50],
      ],
    ]);
    close(clipCreaseToPolygon(sheet, line([40, 30], [40, 20])), [
      [
        [40, 50],
        [40, 0],
      ],
    ]);
  });

  it("gives one piece per stretch of material: concave outlines and holes", () => {
    // A U-shape: the line y = 10 crosses both arms, not the gap.
    const u: Polygon = [
      [
        [0, 0],
        [30, 0],
        [30, 40],
        [70, 40],
        [70, 0],
        [100, 0],
        [100, 50],
        [0, 50],
      ],
    ];
    close(clipCreaseToPolygon(u, line([-5, 10], [5, 10])), [
      [
        [0, 10],
        [30, 10],
      ],
      [
        [70, 10],
        [100, 10],
      ],
    ]);
    const holed: Polygon = [rect(0, 0, 100, 50), rect(40, 20, 20, 10)];
    close(clipCreaseToPolygon(holed, line([0, 25], [1, 25])), [
      [
        [0, 25],
        [40, 25],
      ],
      [
        [60, 25],
        [100, 25],
      ],
    ]);
  });

  it("gives nothing along an outline edge, outside, or for a degenerate crease", () => {
    expect(clipCreaseToPolygon(sheet, line([10, 0], [20, 0]))).toEqual([]);
    expect(clipCreaseToPolygon(sheet, line([0, 10], [0, 20]))).toEqual([]);
    expect(clipCreaseToPolygon(sheet, line([0, 60], [10, 60]))).toEqual([]);
    expect(clipCreaseToPolygon(sheet, line([10, 10], [10, 10 + 5e-7]))).toEqual([]);
  });

  it("splits the line at a crease running along a hole's edge only where both sides are material", () => {
    const holed: Polygon = [rect(0, 0, 100, 50), rect(40, 20, 20, 10)];
    close(clipCreaseToPolygon(holed, line([0, 20], [1, 20])), [
      [
        [0, 20],
        [40, 20],
      ],
      [
        [60, 20],
        [100, 20],
      ],
    ]);
  });

  it("works from 1e-3 to 1e6 mm", () => {
    for (const s of [1e-3, 1, 1e6]) {
      const poly: Polygon = [rect(0, 0, 100 * s, 50 * s)];
      close(
        clipCreaseToPolygon(poly, line([30 * s, 10 * s], [40 * s, 20 * s])),
        [
          [
            [20 * s, 0],
            [70 * s, 50 * s],
          ],
        ],
        1e-9 * s * 100,
      );
    }
  });
});

describe("clipCreaseFinite", () => {
  const polygon: Polygon = [rect(0, 0, 100, 50)];
  const crease = line([40, 20], [40, 30]);

  it("is the whole line on ordinary sheets and on imported sheets without finite", () => {
    for (const imported of [undefined, {}, { taskId: "t" }, { finite: false }]) {
      close(clipCreaseFinite({ polygon, imported }, crease), [
        [
          [40, 0],
          [40, 50],
        ],
      ]);
    }
  });

  it("ends at the crease's own points on imported sheets with finite", () => {
    const sheet = { polygon, imported: { finite: true } };
    expect(clipCreaseFinite(sheet, crease)).toEqual([
      [
        [40, 20],
        [40, 30],
      ],
    ]);
    // A crease reaching past the outline is cut at it.
    close(clipCreaseFinite(sheet, line([40, -10], [40, 10])), [
      [
        [40, 0],
        [40, 10],
      ],
    ]);
    // Across a hole: two pieces, each inside the segment.
    const holed = { polygon: [rect(0, 0, 100, 50), rect(40, 20, 20, 10)], imported: { finite: true } };
    close(clipCreaseFinite(holed, line([30, 25], [70, 25])), [
      [
        [30, 25],
        [40, 25],
      ],
      [
        [60, 25],
        [70, 25],
      ],
    ]);
  });

  it("drops what lies outside the segment or is 1e-7 mm or shorter", () => {
    const sheet = { polygon, imported: { finite: true } };
    // The segment lies in the gap of a U: the material of the line is elsewhere.
    const u = {
      polygon: [
        [
          [0, 0],
          [30, 0],
          [30, 40],
          [70, 40],
          [70, 0],
          [100, 0],
          [100, 50],
          [0, 50],
        ],
      ] as Polygon,
      imported: { finite: true },
    };
    expect(clipCreaseFinite(u, line([40, 10], [60, 10]))).toEqual([]);
    expect(clipCreaseFinite(sheet, line([100 - 5e-8, 10], [110, 10]))).toEqual([]);
    expect(clipCreaseFinite(sheet, line([100 - 2e-7, 10], [110, 10]))).toHaveLength(1);
  });
});

describe("creaseClipper", () => {
  // A small seeded generator, so every run checks the same cases.
  const seeded = (seed: number) => () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const circle = (c: Point, r: number, n: number, wobble = 0, rnd = Math.random): Point[] =>
    Array.from({ length: n }, (_, k) => {
      const t = (2 * Math.PI * k) / n;
      const s = r * (1 + wobble * (rnd() - 0.5));
      return [c[0] + s * Math.cos(t), c[1] + s * Math.sin(t)] as Point;
    });
  /** A comb: teeth along the top, each side split into collinear runs, one point repeated. */
  const comb = (teeth: number): Point[] => {
    const ring: Point[] = [[0, 0]];
    for (let x = 10; x <= 400; x += 10) ring.push([x, 0]);
    ring.push([400, 0]);
    for (let k = teeth - 1; k >= 0; k--) {
      const x0 = (400 * k) / teeth;
      const x1 = x0 + 400 / teeth / 2;
      ring.push([x1 + 400 / teeth / 2, 100], [x1, 100], [x1, 60], [x0, 60], [x0, 100]);
    }
    return ring.slice(0, -1);
  };
  const far = (ring: Point[], d: number): Point[] => ring.map(([x, y]) => [x + d, y - d] as Point);

  const rnd = seeded(17);
  const sheets: { name: string; polygon: Polygon; concave?: boolean }[] = [
    {
      name: "2,000-point round outline with three holes",
      polygon: [
        circle([0, 0], 500, 2000, 0.02, rnd),
        circle([-200, 0], 80, 300),
        circle([150, 100], 60, 257, 0.1, rnd),
        circle([100, -250], 40, 64),
      ],
      concave: true,
    },
    { name: "comb of 60 teeth with collinear runs and a repeated point", polygon: [comb(60)], concave: true },
    { name: "rectangle and a hole", polygon: [rect(0, 0, 100, 50), rect(40, 20, 20, 10)], concave: true },
    {
      name: "triangle",
      polygon: [
        [
          [0, 0],
          [30, 0],
          [0, 40],
        ],
      ],
    },
    { name: "round outline a million millimetres out", polygon: [far(circle([0, 0], 300, 1500), 1e6)] },
  ];

  /** Lines in every position that matters: random, through vertices, along edges, level with vertices, short, parallel. */
  function creasesFor(polygon: Polygon): { a: Point; b: Point }[] {
    const pts = polygon.flat();
    const pick = () => pts[Math.floor(rnd() * pts.length)];
    const xs = pts.map((p) => p[0]);
    const ys = pts.map((p) => p[1]);
    const [x0, x1, y0, y1] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
    const inBox = (): Point => [x0 + (x1 - x0) * rnd(), y0 + (y1 - y0) * rnd()];
    const out: { a: Point; b: Point }[] = [];
    for (let k = 0; k < 40; k++) {
      const a = inBox();
      const t = rnd() * Math.PI;
      const l = (x1 - x0) * (0.05 + rnd());
      out.push({ a, b: [a[0] + l * Math.cos(t), a[1] + l * Math.sin(t)] });
    }
    for (let k = 0; k < 15; k++) out.push({ a: pick(), b: pick() });
    for (const ring of polygon) {
      for (let k = 0; k < 8; k++) {
        const i = Math.floor(rnd() * ring.length);
        const p = ring[i];
        const q = ring[(i + 1) % ring.length];
        out.push(
          { a: p, b: q },
          { a: [p[0] - 1, p[1]], b: [p[0] + 1, p[1]] },
          { a: p, b: [p[0], p[1] + 1e-6 * (1 + 5 * rnd())] },
        );
        // Beside the edge, within what counts as lying on it: 1e-6 / length for a parallel edge.
        const l = Math.hypot(q[0] - p[0], q[1] - p[1]) || 1;
        const [ux, uy] = [(q[0] - p[0]) / l, (q[1] - p[1]) / l];
        for (const [off, len] of [
          [2e-4, 1e-3],
          [-2e-4, 1e-3],
          [5e-7, 1],
          [-5e-7, 1],
        ]) {
          const a: Point = [p[0] - uy * off, p[1] + ux * off];
          out.push({ a, b: [a[0] + ux * len, a[1] + uy * len] });
        }
      }
    }
    const a = inBox();
    out.push({ a, b: [a[0] + 1e-3, a[1]] }, { a, b: [a[0], a[1] + 2e-6] }, { a, b: a });
    return out;
  }

  it.each(sheets)("gives exactly the pieces of clipCreaseFinite: $name", ({ polygon, concave }) => {
    const creases = creasesFor(polygon);
    let pieces = 0;
    let split = 0;
    for (const imported of [undefined, { finite: true }]) {
      const sheet = { polygon, imported };
      const clip = creaseClipper(sheet);
      for (const c of creases) {
        const want = clipCreaseFinite(sheet, c);
        expect(clip(c)).toStrictEqual(want);
        pieces += want.length;
        if (want.length > 1) split++;
      }
    }
    // The cases reach the material and, on concave outlines and holes, cut lines into several pieces.
    expect(pieces).toBeGreaterThan(creases.length / 2);
    if (concave) expect(split).toBeGreaterThan(0);
  });
});
