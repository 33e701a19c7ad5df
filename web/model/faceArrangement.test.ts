import { describe, expect, it } from "vitest";
import type { Crease, CutSegment, Point, Polygon } from "./types";
import { rect } from "./testSheets";
import { faceArrangement } from "./faceArrangement";
import { pointInPolygon, ringArea } from "./geometry";

let n = 0;
const crease = (a: Point, b: Point): Crease => ({ id: `k${n++}`, a, b, angle: 90, direction: "valley", side: 1 });
const cut = (a: Point, b: Point): CutSegment => ({ id: `c${n++}`, a, b });
const net = (p: Polygon) => Math.abs(ringArea(p[0])) - p.slice(1).reduce((s, r) => s + Math.abs(ringArea(r)), 0);
const areas = (faces: Polygon[]) => faces.map(net).sort((x, y) => x - y);
const sheet = (polygon: Polygon, creases: Crease[] = [], cuts: CutSegment[] = []) => ({
  polygon,
  creases,
  cuts,
  imported: { finite: true },
});

/** Material covered by more than one face (or by none) shows up as a wrong face count at sample points. */
function coverage(faces: Polygon[], polygon: Polygon, step: number): void {
  const b = polygon[0];
  const xs = b.map((p) => p[0]);
  const ys = b.map((p) => p[1]);
  for (let x = Math.min(...xs) + step / 3; x < Math.max(...xs); x += step) {
    for (let y = Math.min(...ys) + step / 7; y < Math.max(...ys); y += step) {
      const inside = pointInPolygon([x, y], polygon) ? 1 : 0;
      expect(faces.filter((f) => pointInPolygon([x, y], f)).length).toBe(inside);
    }
  }
}

describe("faceArrangement", () => {
  const outline: Polygon = [rect(0, 0, 100, 50)];

  it("gives the outline as the one face when nothing divides it", () => {
    expect(areas(faceArrangement(sheet(outline)))).toEqual([5000]);
    // A crease that stops inside the sheet divides nothing.
    const faces = faceArrangement(sheet(outline, [crease([50, 0], [50, 25])]));
    expect(faces).toHaveLength(1);
    expect(net(faces[0])).toBeCloseTo(5000, 9);
  });

  it("splits along creases and cuts that meet the outline and each other", () => {
    const s = sheet(outline, [crease([50, 0], [50, 30]), crease([0, 20], [100, 20])], [cut([50, 30], [50, 50])]);
    const faces = faceArrangement(s);
    expect(areas(faces)).toEqual([1000, 1000, 1500, 1500]);
    coverage(faces, s.polygon, 3.3);
  });

  it("joins lines that reach just past or stop just short of the outline", () => {
    const faces = faceArrangement(sheet(outline, [crease([50, -1e-9], [50, 25]), crease([50, 25], [50, 50 - 1e-9])]));
    expect(faces).toHaveLength(2);
    expect(areas(faces).map((a) => Math.round(a))).toEqual([2500, 2500]);
  });

  it("cuts faces at the sheet's holes", () => {
    const s = sheet([rect(0, 0, 100, 50), rect(40, 10, 20, 20)], [crease([50, 0], [50, 50])]);
    const faces = faceArrangement(s);
    expect(areas(faces)).toEqual([2300, 2300]);
    coverage(faces, s.polygon, 3.3);
  });

  it("gives no face for regions outside a concave outline, and reads a self-crossing outline as the boolean does", () => {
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
    // The crease bridges the gap: the region it closes off in the gap is not paper.
    const s = sheet(u, [crease([0, 20], [100, 20])]);
    const faces = faceArrangement(s);
    expect(areas(faces)).toEqual([600, 600, 2200]);
    coverage(faces, u, 2.9);
    const bowTie: Polygon = [
      [
        [0, 0],
        [10, 10],
        [10, 0],
        [0, 10],
      ],
    ];
    expect(areas(faceArrangement(sheet(bowTie)))).toEqual([25, 25]);
  });

  it("does not let a face cover creases closed into a loop inside it", () => {
    // Four finite creases close a square inside the panel; the panel face must leave it out.
    const loop = [
      crease([40, 10], [60, 10]),
      crease([60, 10], [60, 30]),
      crease([60, 30], [40, 30]),
      crease([40, 30], [40, 10]),
    ];
    const inner = [
      crease([45, 15], [55, 15]),
      crease([55, 15], [55, 25]),
      crease([55, 25], [45, 25]),
      crease([45, 25], [45, 15]),
    ];
    const one = sheet(outline, loop);
    expect(areas(faceArrangement(one))).toEqual([400, 4600]);
    coverage(faceArrangement(one), one.polygon, 3.3);
    // Nested loops: each face leaves out the loop directly inside it.
    const two = sheet(outline, [...loop, ...inner]);
    expect(areas(faceArrangement(two))).toEqual([100, 300, 4600]);
    coverage(faceArrangement(two), two.polygon, 1.7);
  });

  it("tiles the material exactly on a busy sheet: wavy outline, holes, lines leaving the sheet", () => {
    const ring: Point[] = [];
    for (let i = 0; i < 50; i++) ring.push([4 * i, 0]);
    for (let i = 0; i < 50; i++) ring.push([200 + (i % 3), 3 * i]);
    for (let i = 0; i < 50; i++) ring.push([200 - 4 * i, 150 - 10 * Math.sin(i / 8)]);
    for (let i = 0; i < 50; i++) ring.push([0, 150 - 3 * i]);
    const polygon: Polygon = [
      ring,
      [
        [20, 20],
        [45, 25],
        [30, 45],
      ],
      rect(120, 60, 20, 15),
    ];
    let seed = 11;
    const rnd = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
    const creases: Crease[] = [];
    const cuts: CutSegment[] = [];
    for (let k = 0; k < 14; k++) {
      const a: Point = [rnd() * 200, rnd() * 150];
      creases.push(crease(a, [a[0] + (rnd() - 0.5) * 800, a[1] + (rnd() - 0.5) * 800]));
    }
    for (let k = 0; k < 40; k++) {
      const a: Point = [rnd() * 200, rnd() * 150];
      cuts.push(cut(a, [a[0] + (rnd() - 0.5) * 40, a[1] + (rnd() - 0.5) * 40]));
    }
    const faces = faceArrangement(sheet(polygon, creases, cuts));
    expect(faces.length).toBeGreaterThan(10);
    coverage(faces, polygon, 4.1);
  });

  it("keeps a crossing whose two computations round to neighbouring vertex keys", () => {
    // x·1e6 ends in .5: the outline's crossing point rounds one way, the crease's own end the other.
    const x = 12.3456785;
    const faces = faceArrangement(sheet([rect(0, 0, 100, 100)], [crease([x, 0], [x, 100])]));
    expect(areas(faces).map((a) => Math.round(a * 1e3) / 1e3)).toEqual([1234.568, 8765.432]);
  });

  it("works from 1e-2 to 1e6 mm", () => {
    for (const s of [1e-2, 1, 1e6]) {
      const poly: Polygon = [rect(0, 0, 100 * s, 50 * s)];
      const faces = faceArrangement(
        sheet(poly, [crease([30 * s, 0], [70 * s, 50 * s]), crease([0, 25 * s], [50 * s, 25 * s])]),
      );
      expect(faces).toHaveLength(3);
      expect(faces.reduce((t, f) => t + net(f), 0) / (s * s)).toBeCloseTo(5000, 6);
    }
  });

  it("throws when nothing of positive area is enclosed, and above 512 faces", () => {
    expect(() =>
      faceArrangement(
        sheet([
          [
            [0, 0],
            [10, 0],
            [20, 0],
          ],
        ]),
      ),
    ).toThrow("有限折痕未形成有效纸面");
    const grid: Crease[] = [];
    for (let i = 1; i < 24; i++) {
      grid.push(crease([i * 4, 0], [i * 4, 96]), crease([0, i * 4], [96, i * 4]));
    }
    expect(() => faceArrangement(sheet([rect(0, 0, 96, 96)], grid))).toThrow("导入纸面超过 512 个，请分批发送");
    // 23 lines each way give 576 faces; 21 give 484 and pass.
    const ok = grid.filter((c) => c.a[0] <= 84 && c.a[1] <= 84);
    expect(faceArrangement(sheet([rect(0, 0, 96, 96)], ok))).toHaveLength(484);
  });
});
