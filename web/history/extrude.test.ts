// Edge extrusion: its ordered checks, its feature record, its replay and the outer-edge lookup.
import { describe, expect, it } from "vitest";
import { ringArea } from "../model/geometry";
import { RING_TOO_LONG } from "../model/validity";
import { deepClone } from "../model/json";
import type { Crease, Point, Sheet } from "../model/types";
import type { EdgeRef } from "../model/refs";
import { applyExtrudeFeature, extrudableEdge, extrudeEdge, extrudeFeatureFrom, extrusionOuterEdge } from "./extrude";
import { rebuildSheet } from "./replay";
import { pathSheet, rectSheet, ringSheet } from "../model/testSheets";
import { computeTopology, ensureCad } from "./topology";
import type { ExtrudeFeature, FeatureEdge } from "./types";
import { appendFeature } from "./edits";

const top: EdgeRef = { kind: "boundary", ring: 0, index: 0 };
const area = (s: Sheet) => Math.abs(ringArea(s.polygon[0]));
const crease = (k: number): Crease => ({
  id: `c${k}`,
  a: [10 + k, 0],
  b: [10 + k, 180],
  angle: 0,
  direction: "valley",
  side: 1,
});

/** An L-shaped sheet: its inner-corner edge (index 1) runs along a line through the other arm. */
const lShape = () =>
  ensureCad(
    ringSheet([
      [
        [0, 0],
        [100, 0],
        [100, 50],
        [200, 50],
        [200, 100],
        [0, 100],
      ],
    ]),
  );

describe("extrudeEdge", () => {
  it("grows the top edge of a rectangle by 50 into a 12,000 mm² flap with a valley hinge on the old edge", () => {
    const s = ensureCad(rectSheet());
    const before = JSON.stringify(s);
    const r = extrudeEdge(s, top, 50, 0, undefined, "h");
    expect(area(r.sheet) - area(s)).toBeCloseTo(12000, 6);
    const outer = r.sheet.polygon[0];
    expect([outer[r.edge.index], outer[(r.edge.index + 1) % outer.length]]).toEqual([
      [0, -50],
      [240, -50],
    ]);
    expect(r.sheet.creases).toEqual([{ id: "h", a: [0, 0], b: [240, 0], angle: 0, direction: "valley", side: 1 }]);
    expect(r.direction).toEqual([0, -1]);
    expect(r.sheet.id).toBe(s.id);
    expect(JSON.stringify(s)).toBe(before);
  });

  it("accepts the ends of both ranges: length 0.1 and 10,000, angle -180 as a mountain hinge of 180", () => {
    const s = ensureCad(rectSheet());
    expect(extrudeEdge(s, top, 0.1, 0).sheet.polygon[0]).toContainEqual([0, -0.1]);
    expect(extrudeEdge(s, top, 10000, 0).sheet.polygon[0]).toContainEqual([0, -10000]);
    const hinge = extrudeEdge(s, top, 20, -180).sheet.creases[0];
    expect([hinge.angle, hinge.direction]).toEqual([180, "mountain"]);
  });

  it("adds e·length·k of material for a slanted direction", () => {
    const s = ensureCad(rectSheet());
    const d: Point = [Math.sin(Math.PI / 3), -Math.cos(Math.PI / 3)];
    const r = extrudeEdge(s, top, 40, 30, d);
    expect(area(r.sheet) - area(s)).toBeCloseTo(240 * 40 * 0.5, 6);
  });

  const full = () => {
    const s = ensureCad(rectSheet());
    s.creases = Array.from({ length: 24 }, (_, k) => crease(k));
    return s;
  };
  const pen = () =>
    ensureCad(
      pathSheet(
        [{ point: [0, 0], out: [50, -20] }, { point: [100, 0] }, { point: [100, 80] }, { point: [0, 80] }],
        [
          [0, 0],
          [100, 0],
          [100, 80],
          [0, 80],
        ],
      ),
    );
  it.each<[string, () => Sheet, EdgeRef, number, number, Point | undefined, string]>([
    ["a length below 0.1", () => ensureCad(rectSheet()), top, 0.09, 0, undefined, "拉伸长度需为 0.1～10000 mm"],
    ["a length above 10,000", () => ensureCad(rectSheet()), top, 10000.01, 0, undefined, "拉伸长度需为 0.1～10000 mm"],
    ["an angle beyond 180", () => ensureCad(rectSheet()), top, 10, 180.5, undefined, "折起角度需为 -180°～180°"],
    [
      "a 25th crease (checked before the edge)",
      full,
      { kind: "crease", id: "c0" },
      10,
      0,
      undefined,
      "每张纸最多支持 24 条折痕",
    ],
    [
      "a crease reference",
      () => ensureCad(rectSheet()),
      { kind: "crease", id: "x" },
      10,
      0,
      undefined,
      "Ctrl 拉伸需要选择一条外轮廓直边",
    ],
    [
      "a hole edge",
      () => ensureCad(rectSheet()),
      { kind: "boundary", ring: 1, index: 0 },
      10,
      0,
      undefined,
      "Ctrl 拉伸需要选择一条外轮廓直边",
    ],
    [
      "an index past the ring",
      () => ensureCad(rectSheet()),
      { kind: "boundary", ring: 0, index: 4 },
      10,
      0,
      undefined,
      "选中边已失效，请重新选择",
    ],
    ["a curved pen segment", pen, top, 10, 0, undefined, "曲线边不能直接拉伸，请选择直边"],
    ["a zero direction", () => ensureCad(rectSheet()), top, 10, 0, [0, 0], "请选择纸面向外方向或 Y 法向轴"],
    [
      "a direction along the edge",
      () => ensureCad(rectSheet()),
      top,
      10,
      0,
      [1, 0],
      "该轴与边平行；请选择纸面向外的轴或绿色 Y 法向轴",
    ],
    ["an inward direction", () => ensureCad(rectSheet()), top, 10, 0, [0, 1], "请向纸张外侧拖动；向内拖动不会新增纸面"],
    [
      "an inner-corner edge whose line crosses the other arm",
      lShape,
      { kind: "boundary", ring: 0, index: 1 },
      10,
      0,
      undefined,
      "该边延长线穿过其他纸面，请先切断为独立部件再拉伸",
    ],
  ])("refuses %s", (_name, make, ref, length, angle, direction, message) => {
    expect(() => extrudeEdge(make(), ref, length, angle, direction)).toThrow(message);
  });

  it(
    "refuses a flap that leaves the outline with more points than a project file holds, naming the limit",
    { timeout: 120_000 },
    () => {
      // A straight top edge over a half ellipse: 9,998 corners, and the flap adds two.
      const n = 9997;
      const arc = Array.from({ length: n - 1 }, (_, i): Point => {
        const t = (Math.PI * (i + 1)) / n;
        return [120 + 120 * Math.cos(t), 90 * Math.sin(t)];
      });
      const s = ringSheet([[[0, 0], [240, 0], ...arc]]);
      expect(() => extrudeEdge(s, top, 10, 0)).toThrow(new Error(RING_TOO_LONG));
    },
  );

  it("extrudes a sheet with 23 creases, which then has 24", () => {
    const s = ensureCad(rectSheet());
    s.creases = Array.from({ length: 23 }, (_, k) => crease(k));
    expect(extrudeEdge(s, top, 10, 0).sheet.creases).toHaveLength(24);
  });
});

describe("extrudableEdge", () => {
  it("gives the outward normal from the ring's orientation", () => {
    const s = ensureCad(rectSheet());
    expect(extrudableEdge(s, top).outward).toEqual([0, -1]);
    const reversed = ensureCad(
      ringSheet([
        [
          [0, 180],
          [240, 180],
          [240, 0],
          [0, 0],
        ],
      ]),
    );
    expect(extrudableEdge(reversed, { kind: "boundary", ring: 0, index: 0 }).outward).toEqual([-0, 1]);
  });

  it("refuses a flattened curve piece and a piece of a split edge, which a replay could not find again", () => {
    const s = ensureCad(rectSheet());
    const w = deepClone(s);
    w.polygon = [
      [
        [0, 0],
        [120, 0],
        [240, 0],
        [240, 180],
        [0, 180],
      ],
    ];
    const id = s.topology!.edges[0].id;
    const named: FeatureEdge[] = [{ id, ring: 0, index: 0, a: [0, 0], b: [240, 0] }];
    computeTopology(w, named);
    expect(() => extrudableEdge(w, top)).toThrow("目标边已分裂，请重新选边");

    const c = deepClone(s);
    computeTopology(c, [{ id: "arc", ring: 0, index: 0, a: [0, 0], b: [240, 0], curved: true }]);
    expect(() => extrudableEdge(c, top)).toThrow("曲线边不能直接拉伸，请选择直边");
  });
});

describe("extrusion features and their replay", () => {
  it("replays a committed extrusion with stable outer and side edges, and finds the outer edge again", () => {
    const s = ensureCad(rectSheet());
    const r = extrudeEdge(s, top, 50, 30);
    const f = extrudeFeatureFrom(s, r);
    expect(Object.keys(f)).toEqual(["id", "kind", "edgeId", "length", "angle", "direction", "hingeId"]);
    expect(f.edgeId).toBe(s.topology!.edges[0].id);
    const out = appendFeature(s, f);
    // The side edges' ends split the old side edges where the hinge meets them.
    expect(out.polygon[0]).toEqual([
      [0, -50],
      [240, -50],
      [240, 0],
      [240, 180],
      [0, 180],
      [0, 0],
    ]);
    const ids = out.topology!.edges.map((e) => e.id);
    for (const suffix of [":outer", ":side0", ":side1"]) expect(ids).toContain(f.id + suffix);
    expect(extrusionOuterEdge(out, r.hingeId)).toEqual({ kind: "boundary", ring: 0, index: 0, id: `${f.id}:outer` });
    expect(() => extrusionOuterEdge(out, "nope")).toThrow("拉伸步骤已失效，无法定位末端边");

    const split = deepClone(out);
    split.topology!.edges.push({ ...split.topology!.edges[0], index: 9 });
    expect(() => extrusionOuterEdge(split, r.hingeId)).toThrow("拉伸末端边已分裂或失效，请重新选择");
  });

  it("lays the flap and its edges along the stored direction made unit, so a direction 9e-6 off unit length keeps its names", () => {
    const s = ensureCad(rectSheet());
    const r = extrudeEdge(s, top, 100, 0, [0.6, -0.8]);
    const f = extrudeFeatureFrom(s, r);
    const stretch = 1 + 9e-6;
    f.direction = [0.6 * stretch, -0.8 * stretch];
    const out = appendFeature(s, f);
    // Taken as stored, the outer edge would sit 0.0009 mm off the flap and lose its name.
    const outer = out.topology!.edges.find((e) => e.id === `${f.id}:outer`)!;
    expect([...outer.a, ...outer.b].map((v) => +v.toFixed(9))).toEqual([60, -80, 300, -80]);
    expect(extrusionOuterEdge(out, r.hingeId).id).toBe(`${f.id}:outer`);
    expect(out.topology!.edges.filter((e) => e.id.includes(":unresolved:"))).toEqual([]);
  });

  it("extrudes the whole joined segment when the source edge has become two pieces", () => {
    const s = ensureCad(rectSheet());
    const w = deepClone(s);
    w.polygon = [
      [
        [0, 0],
        [120, 0],
        [240, 0],
        [240, 180],
        [0, 180],
      ],
    ];
    computeTopology(w, [{ id: "top", ring: 0, index: 0, a: [0, 0], b: [240, 0] }]);
    const f: ExtrudeFeature = {
      id: "f",
      kind: "extrude",
      edgeId: "top",
      length: 10,
      angle: 0,
      direction: [0, -1],
      hingeId: "h",
    };
    const out = applyExtrudeFeature(w, f, [], { history: w.cad!, step: 1 });
    expect(area(out.sheet)).toBeCloseTo(240 * 190, 6);
    expect(out.edges.map((e) => [e.id, e.a, e.b])).toEqual([
      ["f:outer", [0, -10], [240, -10]],
      ["f:side0", [0, 0], [0, -10]],
      ["f:side1", [240, 0], [240, -10]],
    ]);
  });

  it("fails a replay step on a crease, a hole edge or a stored length out of range, and lays a swapped hinge side", () => {
    const s = ensureCad(rectSheet());
    s.creases = [{ id: "k", a: [0, 90], b: [240, 90], angle: 0, direction: "valley", side: 1 }];
    s.polygon.push([
      [100, 50],
      [140, 50],
      [140, 90],
    ]);
    delete s.cad;
    delete s.topology;
    ensureCad(s);
    const feature = (edgeId: string, length = 10): ExtrudeFeature => ({
      id: "abcdefgh-1",
      kind: "extrude",
      edgeId,
      length,
      angle: 0,
      direction: [0, -1],
      hingeId: "h",
    });
    const replay = (f: ExtrudeFeature) => () => rebuildSheet({ ...s, cad: { ...deepClone(s.cad!), features: [f] } });
    const hole = s.topology!.edges.find((e) => e.ring === 1)!.id;
    const edge = s.topology!.edges[0].id;
    expect(replay(feature("k"))).toThrow("步骤 1 [extrude / abcdefgh] 无法重建：内部折痕不能拉伸");
    expect(replay(feature(hole))).toThrow("Ctrl 拉伸需要选择一条外轮廓直边");
    expect(replay(feature(edge, 20000))).toThrow("步骤 1 [extrude / abcdefgh] 无法重建：拉伸长度需为 0.1～10000 mm");
    const swapped = rebuildSheet({ ...s, cad: { ...deepClone(s.cad!), features: [{ ...feature(edge), side: -1 }] } });
    expect(swapped.creases.find((c) => c.id === "h")!.side).toBe(-1);
  });
});
