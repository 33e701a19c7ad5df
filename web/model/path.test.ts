import { describe, expect, it } from "vitest";
import type { PathNode, Point } from "./types";
import { flattenBezierPath, flattenSegment, outlinePathData, pathBounds } from "./path";

const K = 0.5522847498307936;

/** A circle of four handle segments, its first anchor at angle `phase`. */
function circle(cx: number, cy: number, r: number, phase = 0): PathNode[] {
  const nodes: PathNode[] = [];
  for (let k = 0; k < 4; k++) {
    const a = phase + (k * Math.PI) / 2;
    const p: Point = [cx + r * Math.cos(a), cy + r * Math.sin(a)];
    const t: Point = [-Math.sin(a) * r * K, Math.cos(a) * r * K];
    nodes.push({ point: p, in: [p[0] - t[0], p[1] - t[1]], out: [p[0] + t[0], p[1] + t[1]] });
  }
  return nodes;
}

function bezier(nodes: PathNode[], i: number, t: number): Point {
  const s = nodes[i];
  const e = nodes[(i + 1) % nodes.length];
  const P = [s.point, s.out ?? s.point, e.in ?? e.point, e.point];
  const u = 1 - t;
  const w = [u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t];
  return [0, 1].map((ax) => w.reduce((acc, wk, k) => acc + wk * P[k][ax], 0)) as Point;
}

function distToPolyline(p: Point, pts: Point[]): number {
  let best = Infinity;
  for (let i = 0; i < pts.length; i++) {
    const a = pts[i];
    const b = pts[(i + 1) % pts.length];
    const dx = b[0] - a[0];
    const dy = b[1] - a[1];
    const ll = dx * dx + dy * dy;
    const t = ll > 0 ? Math.max(0, Math.min(1, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / ll)) : 0;
    best = Math.min(best, Math.hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy));
  }
  return best;
}

describe("flattenBezierPath", () => {
  const tri: PathNode[] = [{ point: [0, 0] }, { point: [10, 0] }, { point: [5, 8] }];

  it("keeps straight paths as their anchors, in node order", () => {
    expect(flattenBezierPath(tri)).toEqual([
      [0, 0],
      [10, 0],
      [5, 8],
    ]);
    expect(flattenBezierPath(tri, 0.04, false)).toEqual([
      [0, 0],
      [10, 0],
      [5, 8],
    ]);
    expect(flattenBezierPath([])).toEqual([]);
    expect(flattenBezierPath([{ point: [1, 2] }])).toEqual([[1, 2]]);
  });

  it("returns new points, never the nodes' own arrays", () => {
    const out = flattenBezierPath(tri);
    out[0][0] = 99;
    expect(tri[0].point[0]).toBe(0);
  });

  it("stays within the tolerance of the curve, with more points for a finer tolerance", () => {
    const nodes = circle(50, 50, 40);
    const coarse = flattenBezierPath(nodes, 0.04);
    const fine = flattenBezierPath(nodes, 0.005);
    expect(fine.length).toBeGreaterThan(coarse.length);
    for (const [pts, tol] of [
      [coarse, 0.04],
      [fine, 0.005],
    ] as const) {
      // Every curve point is near the polyline, and every polyline point lies on the curve.
      for (let i = 0; i < 4; i++) {
        for (let k = 0; k <= 200; k++) expect(distToPolyline(bezier(nodes, i, k / 200), pts)).toBeLessThanOrEqual(tol);
      }
      for (const p of pts) expect(Math.abs(Math.hypot(p[0] - 50, p[1] - 50) - 40)).toBeLessThan(0.02);
    }
  });

  it("is bounded by 12 halvings per segment at any scale", () => {
    const huge = flattenBezierPath(circle(0, 0, 1e6), 0.04);
    expect(huge.length).toBeLessThanOrEqual(4 * 4096);
    for (const p of huge.filter((_, i) => i % 97 === 0))
      expect(Math.abs(Math.hypot(p[0], p[1]) - 1e6)).toBeLessThan(300);
    // A tiny circle is flat at once: its anchors only.
    expect(flattenBezierPath(circle(0, 0, 1e-3), 0.04)).toHaveLength(4);
  });

  it("with a limit, tells an over-long result without finishing it and is exact otherwise", () => {
    const nodes = circle(0, 0, 100);
    for (const closed of [true, false]) {
      const exact = flattenBezierPath(nodes, 0.04, closed);
      const n = exact.length;
      for (const limit of [0, 1, n - 2, n - 1, n, n + 1, 10 * n]) {
        const got = flattenBezierPath(nodes, 0.04, closed, limit);
        if (n > limit) {
          expect(got).toHaveLength(limit + 1);
          expect(got).toEqual(exact.slice(0, limit + 1));
        } else expect(got).toEqual(exact);
      }
    }
  });

  it("stops early on a hostile path", () => {
    // 512 nodes with wild handles could flatten to about two million points.
    const nodes: PathNode[] = Array.from({ length: 512 }, (_, i) => ({
      point: [i, (i % 2) * 5],
      in: [i - 9e6, 9e6],
      out: [i + 9e6, -9e6],
    }));
    const got = flattenBezierPath(nodes, 0.04, true, 512);
    expect(got).toHaveLength(513);
  });
});

describe("flattenSegment", () => {
  it("adds the points the path's flattening gives after the segment's start, as new points", () => {
    const round = circle(3, -2, 40, 0.3);
    const cases: [PathNode, PathNode, number][] = [
      [round[0], round[1], 0.04],
      [round[3], round[0], 0.001],
      [{ point: [0, 0], out: [1e6, 1e6] }, { point: [1, 0] }, 1e-9],
      [{ point: [0, 0] }, { point: [5, 5], in: [5, 5] }, 0.04],
      [{ point: [0, 0] }, { point: [5, 5] }, 0.04],
    ];
    for (const [s, e, tol] of cases) {
      const out: Point[] = [[7, 7]];
      flattenSegment(s, e, tol, out);
      expect(out.slice(1)).toEqual(flattenBezierPath([s, e], tol, false).slice(1));
      expect(out).not.toContain(e.point);
    }
  });
});

describe("outlinePathData", () => {
  it("writes straight segments with L and closes with Z", () => {
    const sq: PathNode[] = [{ point: [0, 0] }, { point: [10, 0] }, { point: [10, 10] }, { point: [0, 10] }];
    // The closing segment is written out even when straight; export files rely on this text.
    expect(outlinePathData(sq)).toBe("M 0 0 L 10 0 L 10 10 L 0 10 L 0 0 Z");
    expect(outlinePathData(sq, false)).toBe("M 0 0 L 10 0 L 10 10 L 0 10");
    expect(outlinePathData([])).toBe("");
  });

  it("writes a curve when either handle exists, missing handles as their anchors, numbers rounded", () => {
    const nodes: PathNode[] = [
      { point: [1.23456789, -0.0000004], out: [2.5, 0] },
      { point: [10, 0] },
      { point: [10, 10], in: [12, 8] },
    ];
    expect(outlinePathData(nodes, false)).toBe("M 1.234568 0 C 2.5 0 10 0 10 0 C 10 0 12 8 10 10");
    expect(outlinePathData(nodes)).toBe("M 1.234568 0 C 2.5 0 10 0 10 0 C 10 0 12 8 10 10 L 1.234568 0 Z");
    // A curved closing segment is written out before Z.
    nodes[0].in = [0, 5];
    expect(outlinePathData(nodes)).toBe("M 1.234568 0 C 2.5 0 10 0 10 0 C 10 0 12 8 10 10 C 10 10 0 5 1.234568 0 Z");
  });
});

describe("pathBounds", () => {
  it("gives the true box of a curve, not the box of its handles", () => {
    for (const r of [1e-3, 50, 1e6]) {
      // Rotated by 45°: the extremes lie inside the segments, not on anchors.
      const b = pathBounds(circle(0, 0, r, Math.PI / 4));
      for (const [v, want] of [
        [b.x, -r],
        [b.y, -r],
        [b.w, 2 * r],
        [b.h, 2 * r],
      ])
        expect(Math.abs(v - want)).toBeLessThan(r * 1e-9);
    }
  });

  it("closes a two-node path with the straight chord", () => {
    const seg: PathNode[] = [
      { point: [0, 0], out: [3, 6] },
      { point: [10, 0], in: [7, 6] },
    ];
    // The curve from (0,0) to (10,0) bulges to y = 4.5; the chord back adds nothing.
    const b = pathBounds(seg);
    expect(b.x).toBe(0);
    expect(b.y).toBe(0);
    expect(b.w).toBe(10);
    expect(b.h).toBeCloseTo(4.5, 12);
  });

  it("gives the zero box for no nodes", () => {
    expect(pathBounds([])).toEqual({ x: 0, y: 0, w: 0, h: 0 });
  });
});
