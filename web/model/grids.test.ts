import { describe, expect, it } from "vitest";
import { BoxGrid, boxGridOf, lineBand, someEdgePair } from "./grids";
import { awkwardRing } from "./testRings";
import { seededRandom } from "./testSheets";
import type { Point } from "./types";

/** Closed boxes that share a point. */
const meet = (b: Float64Array, i: number, j: number): boolean =>
  b[4 * i] <= b[4 * j + 2] && b[4 * j] <= b[4 * i + 2] && b[4 * i + 1] <= b[4 * j + 3] && b[4 * j + 1] <= b[4 * i + 3];

/**
 * Boxes a grid finds hard: on a unit lattice (borders on cell borders), points, a few long thin
 * and huge ones (oversized), repeats, -0, and now and then NaN, infinite or crossed bounds.
 */
function awkwardBoxes(rnd: () => number, n: number, scale: number): Float64Array {
  const pick = <T>(xs: readonly T[]): T => xs[Math.floor(rnd() * xs.length)];
  const out = new Float64Array(4 * n);
  for (let i = 0; i < n; i++) {
    const x = Math.floor(rnd() * 40);
    const y = Math.floor(rnd() * 40);
    const kind = rnd();
    let b: number[];
    if (kind < 0.5) b = [x, y, x + pick([0, 0.5, 1, 2]), y + pick([0, 1, 3])];
    else if (kind < 0.6) b = [x, y, x, y];
    else if (kind < 0.7) b = rnd() < 0.5 ? [0, y, 40, y] : [x, -0, x, 40];
    else if (kind < 0.75) b = [-1e3, -1e3, 1e3, 1e3];
    else if (kind < 0.8 && i > 0) b = Array.from(out.subarray(4 * (i - 1), 4 * i)).map((v) => v / scale);
    else if (kind < 0.83) b = [x, y, pick([NaN, Infinity]), y + 1];
    else if (kind < 0.85) b = [x + 1, y, x, y + 1];
    else if (kind < 0.87) b = [Infinity, Infinity, -Infinity, -Infinity];
    else b = [x + rnd(), y + rnd(), x + 1 + rnd(), y + rnd() + 1];
    out.set(
      b.map((v) => (v === 0 && rnd() < 0.5 ? -0 : v * scale)),
      4 * i,
    );
  }
  return out;
}

describe("BoxGrid", () => {
  const cases = (() => {
    const rnd = seededRandom(17);
    return Array.from({ length: 300 }, (_, k) => {
      const scale = [1, 1e-3, 1e5, 1e-300, 1e300][k % 5];
      const boxes = awkwardBoxes(rnd, 1 + Math.floor(rnd() * 150), scale);
      // Cells of several widths, from a mean side to the smallest the grid allows.
      const grid =
        k % 3 === 0 ? boxGridOf(boxes) : new BoxGrid(boxes, [0, 0.1, 2][k % 3] * Math.abs(boxes[2] - boxes[0]));
      return { rnd, boxes, grid, scale };
    });
  })();

  it("visits every two boxes that meet, each pair once and in index order", () => {
    for (const { boxes, grid } of cases) {
      const n = boxes.length / 4;
      const seen = new Set<number>();
      const faults: string[] = [];
      grid.somePair((i, j) => {
        if (!(i < j) || seen.has(i * n + j)) faults.push(`${i},${j} again or out of order`);
        seen.add(i * n + j);
        return false;
      });
      for (let i = 0; i < n; i++)
        for (let j = i + 1; j < n; j++) if (meet(boxes, i, j) && !seen.has(i * n + j)) faults.push(`${i},${j} missed`);
      expect(faults).toEqual([]);
    }
  });

  it("visits every box meeting a query box once, and the first box holding a point as a scan finds it", () => {
    for (const { rnd, boxes, grid, scale } of cases) {
      const n = boxes.length / 4;
      for (let t = 0; t < 20; t++) {
        const x = Math.floor(rnd() * 44) - 2;
        const y = Math.floor(rnd() * 44) - 2;
        const q = new Float64Array(
          [x, y, x + Math.floor(rnd() * 4) - 1, y + (rnd() < 0.2 ? NaN : 1)].map((v) => v * scale),
        );
        const all = new Float64Array([...boxes, ...q]);
        const seen: number[] = [];
        grid.someNear(q[0], q[1], q[2], q[3], (i) => {
          seen.push(i);
          return false;
        });
        const missed: number[] = [];
        for (let i = 0; i < n; i++) if (meet(all, i, n) && !seen.includes(i)) missed.push(i);
        expect(missed).toEqual([]);
        expect(new Set(seen).size).toBe(seen.length);

        const p: Point = [q[0], q[1]];
        // A test that passes some of the boxes holding p: the first of those in list order.
        const odd = (i: number) =>
          boxes[4 * i] <= p[0] &&
          p[0] <= boxes[4 * i + 2] &&
          boxes[4 * i + 1] <= p[1] &&
          p[1] <= boxes[4 * i + 3] &&
          i % 3 !== 1;
        let want = -1;
        for (let i = 0; i < n && want === -1; i++) if (odd(i)) want = i;
        expect(grid.first(p, odd)).toBe(want);
      }
    }
  });

  it("stops at the first visit that says so", () => {
    const boxes = new Float64Array(Array.from({ length: 50 }, (_, i) => [i, 0, i + 1, 1]).flat());
    const grid = boxGridOf(boxes);
    let calls = 0;
    expect(grid.somePair(() => ++calls === 3)).toBe(true);
    expect(calls).toBe(3);
    calls = 0;
    expect(grid.someNear(0, 0, 50, 1, () => ++calls === 2)).toBe(true);
    expect(calls).toBe(2);
  });
});

describe("someEdgePair", () => {
  it("offers every two edges that are not neighbours and whose boxes meet", () => {
    const rnd = seededRandom(23);
    for (let round = 0; round < 400; round++) {
      const ring = awkwardRing(rnd);
      const n = ring.length;
      const b = new Float64Array(
        ring.flatMap((p, i) => {
          const q = ring[(i + 1) % n];
          return [Math.min(p[0], q[0]), Math.min(p[1], q[1]), Math.max(p[0], q[0]), Math.max(p[1], q[1])];
        }),
      );
      const want = new Set<number>();
      for (let i = 0; i < n; i++)
        for (let j = i + 1; j < n; j++)
          if (j !== i + 1 && !(i === 0 && j === n - 1) && meet(b, i, j)) want.add(i * n + j);
      const got = new Set<number>();
      expect(someEdgePair(ring, (i, j) => (got.add(i * n + j), false))).toBe(false);
      expect(got).toEqual(want);
    }
  });
});

describe("lineBand", () => {
  it("holds every point as near an axis-parallel line as a cross product or a distance can tell", () => {
    const rnd = seededRandom(29);
    const pick = <T>(xs: readonly T[]): T => xs[Math.floor(rnd() * xs.length)];
    const faults: string[] = [];
    for (let round = 0; round < 2000; round++) {
      const scale = pick([1, 1e-3, 1e5, 1e15]);
      const a: Point = [pick([0, -0, rnd() * scale, -rnd() * scale]), rnd() * scale];
      const run = pick([1, -1]) * pick([1e-9, 0.02, 1, 300, 1e6]) * (1 + rnd());
      const vertical = rnd() < 0.5;
      const [dx, dy] = vertical ? [pick([0, -0]), run] : [run, pick([0, -0])];
      const len = Math.hypot(dx, dy);
      // The limit as the fold's hinge test has it (a cross product), and as its cut test has it (a distance).
      const room = pick([0, 1e-12, 0.001, 0.0012, 5]) * (1 + rnd());
      const d = room / len;
      const band = lineBand(a, dx, dy, d);
      if (!band) {
        faults.push(`no band for ${JSON.stringify([a, dx, dy, d])}`);
        continue;
      }
      for (const f of [0, 0.5, 0.999, 1, 1 + 2e-16, 1 + 1e-15, 1 + 1e-14, 1.001, 2, 2 + 1e-15, 4]) {
        for (const sign of [1, -1]) {
          const off = sign * f * d;
          const p: Point = vertical ? [a[0] + off, a[1] + rnd() * scale] : [a[0] + rnd() * scale, a[1] + off];
          const cross = dx * (p[1] - a[1]) - dy * (p[0] - a[0]);
          const inside = band[0] <= p[0] && p[0] <= band[2] && band[1] <= p[1] && p[1] <= band[3];
          if (!inside && (!(Math.abs(cross) > room) || Math.abs(cross) / len < d))
            faults.push(JSON.stringify([a, dx, dy, d, p]));
        }
      }
    }
    expect(faults).toEqual([]);
    expect(lineBand([0, 0], 1, 1, 1)).toBeNull();
    expect(lineBand([0, 0], 0, 0, 1)).toBeNull();
    expect(lineBand([NaN, 0], 0, 1, 1)).toBeNull();
  });
});
