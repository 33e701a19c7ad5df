import { describe, expect, it } from "vitest";
import { apartRingForm } from "../model/clip";
import { withoutShortcuts } from "../model/shortcuts";
import { seededRandom } from "../model/testSheets";
import type { Point, Ring } from "../model/types";
import { placeHoleShape } from "./holes";
import { loneRingForm } from "./holeLayer";
import type { HoleProfile } from "./types";

/** Random rings: hole shapes of every kind, turned and placed anywhere, and random stars. */
function rings(seed: number, count: number): Ring[] {
  const r = seededRandom(seed);
  const out: Ring[] = [];
  const scale = () => 10 ** (r() * 7 - 3);
  for (let k = 0; k < count; k++) {
    const s = scale();
    const c: Point = [(r() - 0.5) * 1e4 * (r() < 0.3 ? 0 : 1), (r() - 0.5) * 1e4];
    if (r() < 0.7) {
      const kind = (["rectangle", "circle", "ellipse", "rounded", "pen"] as const)[Math.floor(r() * 5)];
      const w = s * (0.2 + r());
      const h = s * (0.2 + r());
      const profile: HoleProfile =
        kind === "pen"
          ? {
              kind,
              width: w,
              height: h,
              radius: 0,
              nodes: [
                { point: [-w / 2, -h / 2], out: [0, -h] },
                { point: [w / 2, -h / 2] },
                { point: [0, h / 2], in: [w / 2, h / 2] },
              ],
            }
          : { kind, width: w, height: h, radius: kind === "rounded" ? Math.min(w, h) / 4 : 0 };
      const turn = r() < 0.5 ? 0 : Math.round(r() * 360);
      try {
        out.push(placeHoleShape(profile, c, turn).polygon[0]);
      } catch {
        // Sizes the shapes refuse.
      }
    } else {
      const n = 3 + Math.floor(r() * 12);
      const ring: Ring = [];
      for (let i = 0; i < n; i++) {
        const a = (2 * Math.PI * i) / n;
        const rad = s * (0.3 + r());
        ring.push([c[0] + rad * Math.cos(a), c[1] + rad * Math.sin(a)]);
      }
      out.push(r() < 0.5 ? ring : ring.reverse());
    }
  }
  return out;
}

describe("loneRingForm", () => {
  it("gives what the boolean gives a lone ring, as hole and as outline, wherever it answers", () => {
    let answered = 0;
    let total = 0;
    for (const ring of rings(5, 1500)) {
      for (const hole of [true, false]) {
        total++;
        const mine = loneRingForm(ring, hole);
        if (!mine) continue;
        answered++;
        const plain = withoutShortcuts(() => apartRingForm(ring, 1, hole, true));
        expect(plain).not.toBeNull();
        expect(JSON.stringify(mine.ring)).toBe(JSON.stringify(plain!.ring));
        expect(mine.first).toEqual(plain!.first);
        // Given back as it is once in that form.
        expect(loneRingForm(mine.ring, hole)!.ring).toBe(mine.ring);
      }
    }
    expect(answered).toBeGreaterThan(total * 0.8);
  });

  it("answers nothing for rings the library would change otherwise", () => {
    const collinear: Ring = [
      [0, 0],
      [1, 0],
      [2, 0],
      [2, 1],
    ];
    const nearZero: Ring = [
      [1e-17, 0],
      [1, 0],
      [1, 1],
    ];
    const snapped: Ring = [
      [0, 0],
      [1, 0],
      [1 + 1e-13, 1],
    ];
    for (const ring of [collinear, nearZero, snapped]) expect(loneRingForm(ring, true)).toBeUndefined();
  });
});
