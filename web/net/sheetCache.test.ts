import { describe, expect, it } from "vitest";
import { clipCreaseFinite } from "../model/creases";
import { circleRing } from "../model/samples";
import { crease, rect, testSheet } from "../model/testSheets";
import type { Crease, Polygon, Sheet } from "../model/types";
import { creasePiecesOf } from "./sheetCache";

/** A tray outline with two slots and a tab: concave, so lines leave and re-enter the material. */
const tray: Polygon = [
  [
    [0, 0],
    [120, 0],
    [120, 40],
    [90, 40],
    [90, 20],
    [70, 20],
    [70, 60],
    [140, 60],
    [140, 90],
    [0, 90],
  ],
  rect(20, 50, 30, 10),
];

/** A 9,999-point outline with ten 9,999-point holes, every crease crossing the holes. */
function hostile(): { polygon: Polygon; creases: Crease[] } {
  const polygon = [circleRing([500, 500], 480, 9999)];
  for (let k = 0; k < 10; k++) polygon.push(circleRing([140 + k * 80, 500], 30, 9999));
  const creases: Crease[] = [];
  for (let k = 0; k < 24; k++) creases.push(crease(`k${k}`, [0, 470 + k * 2.5], [1000, 470 + k * 2.5], "valley"));
  creases.push(crease("slant", [20, 20], [980, 980], "mountain"), crease("edge", [20, 500], [20.5, 500], "valley"));
  return { polygon, creases };
}

const cases: { name: string; polygon: Polygon; creases: Crease[] }[] = [
  {
    name: "tray with slots",
    polygon: tray,
    creases: [
      crease("across", [0, 30], [140, 30], "valley"),
      crease("down", [80, -10], [80, 100], "mountain"),
      crease("slot", [10, 55], [60, 55], "valley"),
      crease("on edge", [0, 60], [140, 60], "mountain"),
      crease("inside", [10, 70], [30, 75], "valley"),
      crease("outside", [200, 0], [200, 10], "valley"),
    ],
  },
  { name: "hostile outline and holes", ...hostile() },
];

describe("creasePiecesOf", () => {
  it.each(cases)("gives exactly the per-crease pieces: $name", ({ polygon, creases }) => {
    for (const extra of [{}, { imported: { finite: true } }] as Partial<Sheet>[]) {
      const sheet = testSheet(polygon, creases, extra);
      const want = new Map(creases.map((c) => [c.id, clipCreaseFinite(sheet, c)]));
      const got = creasePiecesOf(sheet);
      expect(got).toStrictEqual(want);
      // The cases cut lines into several pieces.
      expect([...got.values()].some((pieces) => pieces.length > 1)).toBe(true);
    }
  });
});
