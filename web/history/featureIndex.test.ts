import { describe, expect, it } from "vitest";
import type { Point } from "../model/types";
import { FeatureIndex } from "./featureIndex";
import type { FeatureEdge } from "./types";

/** The edges of a ring of n points on a circle (a long chunk when n > 24), each edge a new record. */
function circleChunk(tag: string, c: Point, r: number, n: number): FeatureEdge[] {
  const pts: Point[] = Array.from({ length: n }, (_, i) => [
    c[0] + r * Math.cos((2 * Math.PI * i) / n),
    c[1] + r * Math.sin((2 * Math.PI * i) / n),
  ]);
  return pts.map((a, i) => ({ id: `${tag}:e${i}`, ring: 0, index: i, a, b: pts[(i + 1) % n] }));
}

/** What an index answers about every edge of the list, its halves, and a few chords. */
function answers(index: FeatureIndex, list: readonly FeatureEdge[]): string {
  const out: unknown[] = [];
  for (const e of list) {
    const mid: Point = [(e.a[0] + e.b[0]) / 2, (e.a[1] + e.b[1]) / 2];
    out.push(index.firstUnder(e.a, e.b), index.firstUnder(mid, e.b), index.inside(e.a, e.b));
  }
  // Chords through the rings, which end points of several chunks lie on.
  for (const [m, y] of [
    [
      [-50, 0],
      [150, 0],
    ],
    [
      [0, -50],
      [0, 50],
    ],
    [
      [40, -30],
      [40, 30],
    ],
  ] as [Point, Point][])
    out.push(index.inside(m, y));
  return JSON.stringify(out);
}

describe("FeatureIndex over lists that share ring chunks", () => {
  it("answers as an index without chunks, for each list sharing a long chunk another index searched", () => {
    const shared = circleChunk("s", [0, 0], 20, 40);
    const lists = [
      [circleChunk("a", [40, 0], 10, 30), shared],
      [shared, circleChunk("b", [80, 0], 15, 48), circleChunk("c", [0, 0], 5, 8)],
    ];
    for (const chunks of lists) {
      const list = chunks.flat();
      // Edges added one by one after the chunks.
      list.push({ id: "x:e0", ring: 9, index: 0, a: [-30, 0], b: [100, 0] });
      const chunked = new FeatureIndex(list, chunks);
      expect(answers(chunked, list)).toBe(answers(new FeatureIndex(list.slice()), list));
    }
  });
});
