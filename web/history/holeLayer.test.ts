import { describe, expect, it } from "vitest";
import { apartRingForm, loneRingForm, ringCrossesItself } from "../model/clip";
import { withoutShortcuts } from "../model/shortcuts";
import { crease, seededRandom, testSheet } from "../model/testSheets";
import type { Point, Ring } from "../model/types";
import { placeHoleShape } from "./holes";
import { Axis, HoleLayer } from "./holeLayer";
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
        // What a caller already knows of the ring changes no answer.
        const sorted = [0, 1].map((axis) => Float64Array.from(ring, (p) => p[axis]).sort()) as [
          Float64Array,
          Float64Array,
        ];
        const told = loneRingForm(ring, hole, { sorted, crossFree: !ringCrossesItself(ring) });
        expect(JSON.stringify(told)).toBe(JSON.stringify(mine));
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

describe("loneRingForm at the border of a turn", () => {
  it("refuses and accepts a nearly straight corner as the lengths themselves decide", () => {
    // A triangle whose corner at (L, y) turns by a sine near 1e-9: the reference is the test on
    // the edges' lengths, which the squared test must follow on both sides of the border.
    const turnsPlain = (a: Point, b: Point, c: Point) => {
      const l1 = Math.hypot(b[0] - a[0], b[1] - a[1]);
      const l2 = Math.hypot(c[0] - b[0], c[1] - b[1]);
      const cross = (b[0] - a[0]) * (c[1] - b[1]) - (b[1] - a[1]) * (c[0] - b[0]);
      return l1 > 0 && l2 > 0 && Math.abs(cross) > Math.max(1e-9 * l1 * l2, 1e-12);
    };
    let accepted = 0;
    let refused = 0;
    for (const L of [1, 37.5, 1000])
      for (const f of [0.5, 0.999999, 1 - 1e-12, 1, 1 + 1e-12, 1.000001, 2, 1e3]) {
        // Points a (0,0), b (L, d), c (2L, 0) far from the rest: the turn at b has sine ~ 2d/L.
        const d = (f * 1e-9 * L) / 2;
        const ring: Ring = [
          [0.001, 0.001],
          [L, d + 0.001],
          [2 * L, 0.001],
          [L, L],
        ];
        const n = ring.length;
        let want = true;
        for (let i = 0; i < n; i++) if (!turnsPlain(ring[(i + n - 1) % n], ring[i], ring[(i + 1) % n])) want = false;
        // Nothing else about this ring keeps the form from answering.
        expect(loneRingForm(ring, true) !== undefined).toBe(want);
        if (want) accepted++;
        else refused++;
      }
    expect(accepted).toBeGreaterThan(0);
    expect(refused).toBeGreaterThan(0);
  });
});

const square = (x: number, y: number, d: number): Ring => [
  [x, y],
  [x + d, y],
  [x + d, y + d],
  [x, y + d],
];
/** A 100 x 80 outline with one corner moved. */
const outline = (corner: Point): Ring => [[0, 0], [100, 0], corner, [0, 80]];

describe("HoleLayer after the outline moved", () => {
  /** Three holes cut through the layer. */
  function holed(): { layer: HoleLayer; holes: Ring[] } {
    const layer = HoleLayer.of([outline([100, 80])])!;
    let polygon = [outline([100, 80])];
    for (const ring of [square(10, 10, 5), square(80, 60, 6), square(40.25, 30.5, 3)]) polygon = layer.cut(ring)!;
    return { layer, holes: polygon.slice(1) };
  }

  it.each([
    ["a corner moved clear of every hole", [100.01, 80] as Point, true],
    ["a corner moved back", [99.99, 80.02] as Point, true],
    ["the outline through a hole", [83, 63] as Point, false],
    ["an edge within the clearance of a hole corner", [86 + 1e-6, 66 + 1e-6 * (80 / 86)] as Point, false],
    ["a corner coordinate within snapping range of a hole's", [100, 66 + 1e-13] as Point, false],
  ])("%s: kept from the layer before exactly when a layer made afresh is", (_, corner, kept) => {
    const { layer, holes } = holed();
    const polygon = [outline(corner), ...holes];
    const carried = HoleLayer.of(polygon, layer);
    const fresh = HoleLayer.of(polygon);
    expect(fresh !== undefined).toBe(kept);
    expect(carried !== undefined).toBe(kept);
    if (!carried || !fresh) return;
    // Both go on alike: a hole near the others, and one the outline's values refuse.
    for (const ring of [square(20, 10, 4), square(50, 66 + 1e-13, 2)]) {
      const a = carried.cut(ring);
      const b = fresh.cut(ring);
      expect(JSON.stringify(a)).toBe(JSON.stringify(b));
    }
  });
});

describe("HoleLayer faces after the outline moved", () => {
  // A crease along y = 40 meets the right edge where the moved corner puts it: x = 100 at first,
  // 91.75 (a value only the cut computes) once the corner is at (83.5, 80).
  const creases = [crease("c1", [-10, 40], [110, 40], "valley")];
  const sheetOf = (polygon: Ring[]) => testSheet(polygon, creases);
  /** The faces as the placement reads them: identifiers and each piece with its holes, or "none". */
  function facesText(layer: HoleLayer, polygon: Ring[]): string {
    const faces = layer.facesOf(sheetOf(polygon));
    if (!faces) return "none";
    const all = { minX: -1e3, minY: -1e3, maxX: 1e3, maxY: 1e3 };
    return JSON.stringify({ ids: faces.ids, pieces: faces.ids.map((_, i) => layer.facePolygon(faces, i, all, 0)) });
  }

  it.each([
    ["holes far from every value of the cut", 88],
    ["a hole coordinate within snapping range of the crossing the cut computes", 91.75 - 3 + 1e-13],
    ["a hole coordinate on that crossing's value", 91.75 - 3],
  ])("%s: the faces are those of a layer made afresh", (_, x) => {
    let polygon: Ring[] = [outline([100, 80])];
    const layer = HoleLayer.of(polygon)!;
    polygon = layer.cut(square(10, 10, 4))!;
    // Faces made, then a hole cut while they stand.
    expect(facesText(layer, polygon)).not.toBe("none");
    polygon = layer.cut(square(x, 10, 3))!;
    const moved = [outline([83.5, 80]), ...polygon.slice(1)];
    const carried = HoleLayer.of(moved, layer)!;
    const fresh = HoleLayer.of(moved)!;
    expect(facesText(carried, moved)).toBe(facesText(fresh, moved));
    // And alike after one more hole.
    const next = [carried.cut(square(20, 60, 4)), fresh.cut(square(20, 60, 4))];
    expect(JSON.stringify(next[0])).toBe(JSON.stringify(next[1]));
    expect(facesText(carried, next[0]!)).toBe(facesText(fresh, next[1]!));
  });
});

describe("Axis: runs of near values judged around some values", () => {
  interface Entry {
    v: number;
    owner: number;
    marked: boolean;
  }
  const near = (u: number, v: number) => v - u <= 1e-12 * (1 + Math.abs(u) + Math.abs(v));
  /** Every value merged and sorted, and each run judged (with `all` false, only runs holding a marked value). */
  function plainHold(entries: Entry[], all: boolean): boolean {
    const vs = [...entries].sort((p, q) => p.v - q.v);
    for (let lo = 0; lo < vs.length;) {
      let hi = lo;
      while (hi + 1 < vs.length && near(vs[hi].v, vs[hi + 1].v)) hi++;
      const run = vs.slice(lo, hi + 1);
      const distinct = run.some((e) => !Object.is(e.v, run[0].v));
      const mixed = run.some((e) => e.owner !== run[0].owner);
      if ((all || run.some((e) => e.marked)) && distinct && mixed) return false;
      lo = hi + 1;
    }
    return true;
  }
  /** Values in chains of steps inside and outside the snapping range, -0 and 0 among them. */
  function values(r: () => number, count: number, owners: number[]): Entry[] {
    const anchors = [-0, 0, 1, 100, -7.5, 1e6];
    const steps = [0, 1e-13, 6e-13, 3e-12, 1e-9];
    return Array.from({ length: count }, () => {
      const a = anchors[Math.floor(r() * anchors.length)];
      const step = steps[Math.floor(r() * steps.length)] * (1 + Math.abs(a));
      const v = a + Math.floor(r() * 3) * step;
      return { v, owner: owners[Math.floor(r() * owners.length)], marked: false };
    });
  }
  const sorted = (es: Entry[]) => Float64Array.from(es, (e) => e.v).sort();
  /** The sorted values each once at the front and their count; NaN behind them, which must not be read. */
  function once(vs: Float64Array): [Float64Array, number] {
    const out = new Float64Array(vs.length).fill(NaN);
    let n = 0;
    for (const v of vs) if (n === 0 || !Object.is(v, out[n - 1])) out[n++] = v;
    return [out, n];
  }

  it("judges as the plain merge of every value, over random sets", () => {
    let kept = 0;
    let refused = 0;
    for (let seed = 1; seed <= 400; seed++) {
      const r = seededRandom(seed);
      const base = values(r, 2 + Math.floor(r() * 12), [0, 2, 3]);
      const axis = Axis.of(
        base.map((e) => e.v),
        base.map((e) => e.owner),
      );
      expect(axis.holds()).toBe(plainHold(base, true));
      // A list beside (an outline's values, one owner) and a ring's values to add.
      const beside = values(r, 1 + Math.floor(r() * 5), [1]);
      const list = { vals: sorted(beside), owner: 1, n: beside.length };
      const ring = values(r, 1 + Math.floor(r() * 5), [7]);
      const merged = [...base, ...beside];
      // Half the rings give each value once, as a cut does.
      const [vals, k] = seed % 2 === 0 ? once(sorted(ring)) : [sorted(ring), ring.length];
      const accepted = axis.accepts(vals, 7, [list], k);
      expect(accepted).toBe(plainHold([...merged, ...ring.map((e) => ({ ...e, marked: true }))], false));
      expect(axis.holds() && axis.holdsAround(list.vals, [list])).toBe(plainHold(merged, true));
      if (accepted) {
        axis.add(vals, 7, k);
        expect(axis.holds()).toBe(plainHold([...base, ...ring], true));
        kept++;
      } else refused++;
    }
    // Both answers come up often.
    expect(Math.min(kept, refused)).toBeGreaterThan(40);
  });

  it("judges long runs of one value from many owners as the plain merge does", () => {
    let kept = 0;
    for (let seed = 1; seed <= 100; seed++) {
      const r = seededRandom(1000 + seed);
      const base = values(r, 40 + Math.floor(r() * 80), [0, 2, 3]);
      const axis = Axis.of(
        base.map((e) => e.v),
        base.map((e) => e.owner),
      );
      const ring = values(r, 1 + Math.floor(r() * 4), [7]);
      const [vals, k] = once(sorted(ring));
      const accepted = axis.accepts(vals, 7, [], k);
      expect(accepted).toBe(plainHold([...base, ...ring.map((e) => ({ ...e, marked: true }))], false));
      if (accepted) kept++;
    }
    expect(kept).toBeGreaterThan(10);
  });
});
