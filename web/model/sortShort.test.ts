import { describe, expect, it } from "vitest";
import { sortShort } from "./sortShort";
import { seededRandom } from "./testSheets";

describe("sortShort", () => {
  it("gives the built-in stable sort's order, ties and -0 included, short and long", () => {
    const rnd = seededRandom(3);
    for (let round = 0; round < 300; round++) {
      const n = Math.floor(rnd() * 90);
      // Few distinct keys, so that ties are common; the tag shows where each entry went.
      const xs = Array.from({ length: n }, (_, tag) => ({ key: [0, -0, 1, 2.5, -3][Math.floor(rnd() * 5)], tag }));
      const before = (a: { key: number }, b: { key: number }): number => a.key - b.key;
      const want = xs.slice().sort(before);
      const got = sortShort(xs, before);
      expect(got).toBe(xs);
      expect(got.map((x) => x.tag)).toEqual(want.map((x) => x.tag));
    }
  });
});
