// The hole-batch panel's operations on a batch over a 200 x 100 face.
import { describe, expect, test } from "vitest";
import { layoutHoleBatch, validateHoleBatch } from "../history/holeBatch";
import { applyHolePattern } from "../history/holeBatchEdit";
import { polygonBounds } from "../model/geometry";
import { deepClone } from "../model/json";
import { rectSheet } from "../model/testSheets";
import type { BatchHole, HoleBatchFeature, HolePattern, HoleProfile } from "../model/cadTypes";
import type { Parameter, Point } from "../model/types";
import {
  NODE_MINIMUM,
  NODE_MISSING,
  alignSelectedHoles,
  copySelectedHoles,
  deletePenNode,
  deleteSelectedHoles,
  insertPenNode,
  resizeSelected,
  updatePattern,
  withKind,
  type BatchContext,
} from "./holeBatchOps";
import { ensureCad } from "../history/topology";

const base = ensureCad(rectSheet(200, 100));
const FACE = "s1:face:base";
const square: HoleProfile = { kind: "rectangle", width: 10, height: 10, radius: 0 };
const hole = (id: string, at: Point, profile: HoleProfile = square, extra: Partial<BatchHole> = {}): BatchHole => ({
  id,
  uv: [at[0] / 200, at[1] / 100],
  profile: deepClone(profile),
  rotation: 0,
  enabled: true,
  ...extra,
});
const batch = (holes: BatchHole[], patterns: HolePattern[] = []): HoleBatchFeature => ({
  id: "b",
  kind: "holeBatch",
  faceId: FACE,
  holes,
  patterns,
});
const ctx = (b: HoleBatchFeature, selected: string[], parameters: Parameter[] = []): BatchContext => ({
  batch: b,
  base,
  project: { parameters },
  selected,
});
const boxes = (b: HoleBatchFeature) =>
  new Map(layoutHoleBatch(base, b, true).map((it) => [it.item.id, polygonBounds(it.shape.polygon)]));
const row = (count: number): HolePattern => ({
  id: "p",
  sourceId: "s",
  kind: "horizontal",
  spacing: "gap",
  count,
  rows: 1,
  columns: 1,
  gapX: 5,
  gapY: 5,
  members: [],
});

describe("sizes", () => {
  test("a circle stays round, a pen outline stretches along x, a pattern member becomes independent", () => {
    const pen: HoleProfile = {
      kind: "pen",
      width: 10,
      height: 10,
      radius: 0,
      nodes: [{ point: [-5, -5] }, { point: [5, -5] }, { point: [0, 5] }],
    };
    const b = applyHolePattern(
      batch([
        hole("s", [20, 20]),
        hole("c", [100, 50], { kind: "circle", width: 8, height: 8, radius: 0 }),
        hole("q", [150, 50], pen),
      ]),
      row(2),
    );
    const member = b.patterns[0].members[1];
    const out = resizeSelected(ctx(b, ["c", "q", member]), "width", 20);
    const get = (id: string) => out.holes.find((h) => h.id === id)!;
    expect(get("c").profile).toMatchObject({ width: 20, height: 20 });
    expect(get("q").profile.nodes!.map((n) => n.point)).toEqual([
      [-10, -5],
      [10, -5],
      [0, 5],
    ]);
    expect(get(member)).toMatchObject({ independent: true, profile: { width: 20 } });
  });

  test("a measure driven by a parameter is refused, other measures are not", () => {
    const b = batch([hole("h", [50, 50])]);
    const width: Parameter = {
      id: "w",
      name: "孔宽",
      expression: "10 mm",
      value: 10,
      unit: "mm",
      binding: { sheetId: "s1", featureId: "b", holeId: "h", property: "width" },
    };
    expect(() => resizeSelected(ctx(b, ["h"], [width]), "width", 12)).toThrow(
      "孔尺寸由参数 孔宽 控制，请修改表达式或解除绑定",
    );
    expect(resizeSelected(ctx(b, ["h"], [width]), "height", 12).holes[0].profile.height).toBe(12);
  });

  test("a kind change keeps the kind's rules; a zero-size hole is flagged until it is disabled", () => {
    expect(withKind({ kind: "rectangle", width: 20, height: 10, radius: 8 }, "rounded").radius).toBe(5);
    expect(withKind({ kind: "rectangle", width: 20, height: 10, radius: 0 }, "pen").nodes).toHaveLength(4);
    const flat = batch([hole("z", [50, 50], { kind: "rectangle", width: 0, height: 0, radius: 0 })]);
    expect(validateHoleBatch(base, flat).get("z")).toBe("孔尺寸需大于 0.1 mm");
    flat.holes[0].enabled = false;
    expect(validateHoleBatch(base, flat).size).toBe(0);
  });
});

describe("delete, copy and pen nodes", () => {
  test("a hole named by a parameter cannot be deleted; deleting a source frees its members", () => {
    const b = applyHolePattern(batch([hole("s", [20, 20]), hole("x", [150, 80])]), row(3));
    const named: Parameter = {
      id: "p",
      name: "A",
      expression: "1 mm",
      value: 1,
      unit: "mm",
      binding: { sheetId: "s1", edgeId: "x:e0" },
    };
    expect(() => deleteSelectedHoles(ctx(b, ["x"], [named]))).toThrow("孔被参数 A 引用，请先解除引用");
    const out = deleteSelectedHoles(ctx(b, ["s"]));
    expect(out.holes.map((h) => h.id)).not.toContain("s");
    expect(out.holes).toHaveLength(3);
    expect(out.patterns).toEqual([]);
  });

  test("copies land 5 mm right of and below their originals, free, in layout order", () => {
    const b = batch([hole("a", [20, 20]), hole("b", [60, 40], square, { rotation: 30 })]);
    const r = copySelectedHoles(ctx(b, ["b", "a"]));
    expect(r.ids).toHaveLength(2);
    const laid = new Map(layoutHoleBatch(base, r.batch, true).map((it) => [it.item.id, it]));
    expect(laid.get(r.ids[0])!.center.map((v) => +v.toFixed(9))).toEqual([25, 25]);
    expect(laid.get(r.ids[1])).toMatchObject({ center: [65, 45], rotation: 30 });
  });

  test("a pen hole keeps at least 3 nodes; insertion halves the segment; a hole without the node fails as a whole", () => {
    const pen: HoleProfile = {
      kind: "pen",
      width: 10,
      height: 10,
      radius: 0,
      nodes: [{ point: [-5, -5] }, { point: [5, -5] }, { point: [0, 5] }],
    };
    const b = batch([hole("q", [50, 50], pen), hole("r", [120, 50])]);
    expect(() => deletePenNode(ctx(b, ["q"]), 0)).toThrow(NODE_MINIMUM);
    const more = insertPenNode(ctx(b, ["q"]), 2);
    expect(more.holes[0].profile.nodes![3]).toEqual({ point: [-2.5, 0] });
    expect(deletePenNode(ctx(more, ["q"]), 0).holes[0].profile.nodes).toHaveLength(3);
    expect(() => insertPenNode(ctx(b, ["q", "r"]), 0)).toThrow(NODE_MISSING);
  });
});

describe("patterns and alignment", () => {
  test("raising a pattern's count regenerates it at once; lowering it over a moved copy is refused", () => {
    const b = applyHolePattern(batch([hole("s", [20, 20])]), row(3));
    const p = b.patterns[0];
    const five = updatePattern(ctx(b, [p.members[1]]), p, { ...p, count: 5 });
    expect(five.holes).toHaveLength(5);
    const back = updatePattern(ctx(five, []), five.patterns[0], { ...five.patterns[0], count: 3 });
    expect(back.holes).toHaveLength(3);
    const moved = deepClone(five);
    moved.holes[4].offset = [0, 3];
    expect(() => updatePattern(ctx(moved, []), moved.patterns[0], { ...moved.patterns[0], count: 3 })).toThrow(
      /^减少排列将移除已调整或被引用的孔/,
    );
  });

  test("left alignment to the face box, and to the first selected hole's box", () => {
    const b = batch([
      hole("a", [40, 20]),
      hole("b", [80, 50], { kind: "rectangle", width: 20, height: 10, radius: 0 }),
      hole("c", [120, 80]),
    ]);
    const face = boxes(alignSelectedHoles(ctx(b, ["b", "c"]), "left", "face"));
    expect(face.get("b")!.x).toBeCloseTo(0, 9);
    expect(face.get("c")!.x).toBeCloseTo(0, 9);
    const sel = boxes(alignSelectedHoles(ctx(b, ["c", "a", "b"]), "left", "selection"));
    expect([sel.get("a")!.x, sel.get("b")!.x, sel.get("c")!.x].map((v) => +v.toFixed(9))).toEqual([35, 35, 35]);
  });
});
