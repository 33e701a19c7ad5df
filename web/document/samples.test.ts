import { describe, expect, it } from "vitest";
import { foldDecomposition, foldedPoint } from "../model/fold";
import { pointInPolygon } from "../model/geometry";
import { prepareProject, validateProject } from "./project";
import { circleRing, sampleProject } from "../model/samples";
import { boxCross } from "../model/testSheets";
import type { Point } from "../model/types";

const CROSS = boxCross();

describe("circleRing", () => {
  it("starts at angle 0 and turns with growing angle", () => {
    const r = circleRing([85, 55], 30);
    expect(r).toHaveLength(64);
    expect(r[0]).toEqual([115, 55]);
    expect(r[16][0]).toBeCloseTo(85, 12);
    expect(r[16][1]).toBeCloseTo(85, 12);
    expect(circleRing([0, 0], 1, 4).map(([x, y]) => [Math.round(x) + 0, Math.round(y) + 0])).toEqual([
      [1, 0],
      [0, 1],
      [-1, 0],
      [0, -1],
    ]);
  });
});

describe("sampleProject", () => {
  it("builds the folding tray with its keys in order", () => {
    const p = sampleProject();
    expect(p).toMatchObject({
      format: "pliantora",
      version: 1,
      name: "折叠托盘",
      attachments: [],
      view: { fold: 1, showNet: true },
    });
    expect(p.sheets).toHaveLength(1);
    const s = p.sheets[0];
    expect(Object.keys(s)).toEqual([
      "id",
      "name",
      "polygon",
      "creases",
      "thickness",
      "color",
      "position",
      "rotation",
      "anchor",
    ]);
    expect(s).toMatchObject({
      name: "托盘纸样",
      polygon: [CROSS],
      anchor: [135, 105],
      thickness: 0.4,
      color: "#eee5d4",
      position: [0, 0, 0],
      rotation: [0, 0, 0],
    });
    expect(s.creases.map((c) => [c.a, c.b])).toEqual([
      [
        [45, 45],
        [225, 45],
      ],
      [
        [225, 45],
        [225, 165],
      ],
      [
        [225, 165],
        [45, 165],
      ],
      [
        [45, 165],
        [45, 45],
      ],
    ]);
    for (const c of s.creases) {
      expect(Object.keys(c)).toEqual(["a", "b", "side", "id", "angle", "direction"]);
      expect(c).toMatchObject({ side: -1, angle: 90, direction: "valley" });
    }
  });

  it("builds the insert and liner samples", () => {
    const insert = sampleProject("insert");
    expect(insert.name).toBe("插接结构");
    expect(insert.sheets[0].name).toBe("带插槽托盘");
    expect(insert.sheets[0].polygon.slice(1)).toEqual([
      [
        [80, 43],
        [100, 43],
        [100, 47],
        [80, 47],
      ],
      [
        [170, 43],
        [190, 43],
        [190, 47],
        [170, 47],
      ],
    ]);
    expect(insert.sheets[1]).toMatchObject({
      name: "插接挡板",
      polygon: [
        [
          [0, 0],
          [150, 0],
          [150, 50],
          [0, 50],
        ],
      ],
      position: [60, 15, 105],
      rotation: [90, 0, 0],
      anchor: [75, 25],
    });

    const liner = sampleProject("liner");
    expect(liner.name).toBe("外盒与内衬");
    expect(liner.sheets[0].polygon).toEqual([CROSS]);
    const inner = liner.sheets[1];
    expect(inner).toMatchObject({ name: "内衬", position: [50, 8, 50], color: "#d5dfd9", anchor: [85, 55] });
    expect(inner.polygon[1]).toHaveLength(64);
    expect(inner.polygon[1][0]).toEqual([115, 55]);

    for (const other of ["lid", "constructor", "__proto__"]) {
      const p = sampleProject(other);
      expect(p.name).toBe("外盒与内衬");
      expect(p.sheets).toHaveLength(1);
    }
  });

  it("gives every call fresh identifiers", () => {
    const ids = (kind: string) => sampleProject(kind).sheets.flatMap((s) => [s.id, ...s.creases.map((c) => c.id)]);
    const a = ids("insert");
    const b = ids("insert");
    expect(new Set([...a, ...b]).size).toBe(a.length + b.length);
  });

  it.each(["box", "insert", "liner"])("loads the %s sample through preparation and back from its file", (kind) => {
    const p = prepareProject(sampleProject(kind));
    expect(p.version).toBe(8);
    expect(p.groups).toEqual([]);
    expect(p.parameters).toEqual([]);
    for (const s of p.sheets) {
      expect(s.cad).toBeDefined();
      expect(s.netPosition).toBeDefined();
    }
    expect(p.sheets[0].polygon[0]).toEqual(CROSS);
    const file = JSON.parse(
      JSON.stringify({ ...p, sheets: p.sheets.map(({ topology, ...rest }) => (void topology, rest)) }),
    );
    expect(JSON.stringify(validateProject(file))).toBe(JSON.stringify(file));
  });

  it("folds the box's four arms upright around the fixed base", () => {
    const s = prepareProject(sampleProject("box")).sheets[0];
    const at = (p: Point) =>
      foldedPoint(s, p, 1)
        .toArray()
        .map((v) => Math.round(v * 1e6) / 1e6);
    expect(at([135, 105])).toEqual([135, 0, 105]);
    expect(at([135, 0])).toEqual([135, 45, 45]);
    expect(at([270, 105])).toEqual([225, 45, 105]);
    expect(at([135, 210])).toEqual([135, 45, 165]);
    expect(at([0, 105])).toEqual([45, 45, 105]);
  });

  it("splits the insert's slots between the base and the arm, which still hinge", () => {
    const s = prepareProject(sampleProject("insert")).sheets[0];
    expect(s.polygon).toHaveLength(3);
    const d = foldDecomposition(s);
    const base = d.pieces.findIndex((piece) => pointInPolygon([135, 105], piece));
    const arm = d.pieces.findIndex((piece) => pointInPolygon([135, 20], piece));
    expect(d.root).toBe(base);
    for (const slot of [
      [90, 44],
      [90, 46],
      [180, 44],
      [180, 46],
    ] as Point[]) {
      expect(d.pieces.some((piece) => pointInPolygon(slot, piece))).toBe(false);
    }
    expect(pointInPolygon([90, 48], d.pieces[base])).toBe(true);
    expect(pointInPolygon([90, 42], d.pieces[arm])).toBe(true);
    expect(d.graph[base].some((link) => link.to === arm)).toBe(true);
    expect(foldedPoint(s, [135, 0], 1).y).toBeCloseTo(45, 9);
  });
});
