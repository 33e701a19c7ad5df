import { describe, expect, it } from "vitest";
import type { Point } from "../model/types";
import { graphLobes } from "./lobes";
import { planarGraph } from "./noding";

const turn = (deg: number) => {
  const a = (deg * Math.PI) / 180;
  return (p: Point): Point => [p[0] * Math.cos(a) - p[1] * Math.sin(a), p[0] * Math.sin(a) + p[1] * Math.cos(a)];
};

// A panel with an ear whose edges run 4 mm past its outer edge, tips joined back to that edge's ends.
const ear: Point[][] = [
  [
    [100, 2],
    [100, 0],
    [0, 0],
    [0, 60],
    [100, 60],
    [100, 58],
  ],
  [
    [100, 2],
    [100, 58],
  ],
  [
    [100, 2],
    [134, 9],
  ],
  [
    [100, 58],
    [134, 51],
  ],
  [
    [130, 2.5],
    [130, 57.5],
  ],
  [
    [134, 9],
    [131, 4],
    [130, 2.5],
  ],
  [
    [130, 57.5],
    [131, 56],
    [134, 51],
  ],
];

const square = (x: number, y: number, s: number): Point[] => [
  [x, y],
  [x + s, y],
  [x + s, y + s],
  [x, y + s],
  [x, y],
];

/** Total length of the lobes' stretches, per lobe, rounded. */
const lengths = (lines: Point[][]) =>
  graphLobes(planarGraph(lines, 0.001), lines)
    .map((lobe) => Math.round(lobe.reduce((s, r) => s + Math.abs(r.to - r.from), 0) * 100) / 100)
    .sort((a, b) => a - b);

describe("lobes: loops hanging outside the drawing from a crossing", () => {
  it.each([
    ["the ear's two tips", ear, [17.39, 17.39]],
    ["the ear turned 17°", ear.map((l) => l.map(turn(17))), [17.39, 17.39]],
    ["the ear mirrored", ear.map((l) => l.map(([x, y]): Point => [-x, y])), [17.39, 17.39]],
    // Two equal boards drawn touching at a crossing: neither is the other's scrap.
    [
      "a figure of eight",
      [
        [
          [0, 0],
          [20, 20],
          [0, 20],
          [20, 0],
          [0, 0],
        ] as Point[],
      ],
      [],
    ],
    // The same loop lying inside a board: it encloses board, not scrap.
    ["the tips inside a board", [...ear.slice(2), square(-10, -10, 200)], []],
    // Lines meeting at a corner, not crossing, close no lobe.
    [
      "a loop from a corner",
      [
        [
          [0, 0],
          [10, 0],
          [10, 10],
          [0, 10],
          [0, 0],
        ],
        [
          [10, 10],
          [12, 10],
          [12, 12],
          [10, 12],
          [10, 10],
        ],
      ] as Point[][],
      [],
    ],
  ])("%s", (_, lines, want) => {
    expect(lengths(lines as Point[][])).toEqual(want);
  });
});
