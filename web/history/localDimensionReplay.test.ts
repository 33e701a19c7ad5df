// Local dimensions solved by the history replay, stage by stage, on real sheets.
import { describe, expect, it } from "vitest";
import { rebuildSheet } from "./replay";
import { flattenBezierPath } from "../model/path";
import { crease, pathSheet, rect, testSheet } from "../model/testSheets";
import type { LocalDimension } from "../model/cadTypes";
import type { PathNode, Point, Project, Sheet } from "../model/types";
import { mergedEdge, preservedLengthsFor, setExtrusionSidesLinked, solveLengthsPreserving } from "./localDimensions";
import { ensureCad } from "./topology";

/** A 100 x 60 rectangle with its datum at the top-left corner; edges top, right, bottom, left. */
function rectangle(creases = [] as Sheet["creases"]): Sheet {
  return ensureCad(testSheet([rect(0, 0, 100, 60)], creases, { anchor: [50, 30] }));
}

const edgeIds = (s: Sheet) => s.cad!.baseEdgeIds[0];
const length = (a: Point, b: Point) => Math.hypot(b[0] - a[0], b[1] - a[1]);

type Dim = Pick<LocalDimension, "edgeId" | "stage" | "length" | "preservedLengths">;

function withDimensions(s: Sheet, dims: Dim[]): Sheet {
  s.cad!.localDimensions = dims.map((d, i) => ({ parameterId: `p${i}`, ...d }));
  return s;
}

/** Points equal within the solver's stopping tolerance. */
function expectPoints(actual: readonly Point[], expected: readonly Point[]): void {
  expect(actual).toHaveLength(expected.length);
  actual.forEach((p, i) => expect(length(p, expected[i])).toBeLessThan(1e-6));
}

function ringLengths(s: Sheet): number[] {
  const ring = s.polygon[0];
  return ring.map((p, i) => length(p, ring[(i + 1) % ring.length]));
}

describe("applyLocalDimensions through the replay", () => {
  it("moves only the driven edge's free end without preserved lengths", () => {
    const s = rectangle();
    const [top] = edgeIds(s);
    const w = rebuildSheet(withDimensions(s, [{ edgeId: top, stage: "base", length: 150 }]));
    expectPoints(w.polygon[0], [
      [0, 0],
      [150, 0],
      [100, 60],
      [0, 60],
    ]);
    expect(w.polygon[0][2]).toEqual([100, 60]);
  });

  it("keeps the other lengths when they are given, within 5e-4, with the datum unmoved", () => {
    const s = rectangle();
    const [top, right, bottom, left] = edgeIds(s);
    const w = rebuildSheet(
      withDimensions(s, [
        { edgeId: top, stage: "base", length: 150, preservedLengths: { [right]: 60, [bottom]: 100, [left]: 60 } },
      ]),
    );
    expect(w.polygon[0][0]).toEqual([0, 0]);
    const lengths = ringLengths(w);
    [150, 60, 100, 60].forEach((v, i) => expect(Math.abs(lengths[i] - v)).toBeLessThan(5e-4));
  });

  it.each<[string, (s: Sheet) => Dim[], string]>([
    [
      "a length below 0.1",
      (s) => [{ edgeId: edgeIds(s)[0], stage: "base", length: 0.05 }],
      "局部边长必须大于等于 0.1 mm",
    ],
    ["an unknown edge", () => [{ edgeId: "gone", stage: "base", length: 10 }], "局部驱动边已分裂或消失，请重新选择"],
    [
      "two lengths on one edge",
      (s) => [0, 1].map((k) => ({ edgeId: edgeIds(s)[0], stage: "base", length: 120 + k })),
      "连接边的局部尺寸相互冲突，请调整驱动尺寸",
    ],
    [
      "a kept length that cannot hold",
      (s) => [
        {
          edgeId: edgeIds(s)[0],
          stage: "base",
          length: 150,
          preservedLengths: { [edgeIds(s)[1]]: 1, [edgeIds(s)[2]]: 1, [edgeIds(s)[3]]: 60 },
        },
      ],
      "无法只修改此边并保持其他边长，请调整尺寸或解除冲突约束；其他边未改动",
    ],
    [
      "one id kept at two lengths",
      (s) => [
        { edgeId: edgeIds(s)[0], stage: "base", length: 150, preservedLengths: { [edgeIds(s)[1]]: 60 } },
        { edgeId: edgeIds(s)[2], stage: "base", length: 100, preservedLengths: { [edgeIds(s)[1]]: 61 } },
      ],
      "其他边长的保持条件冲突，请重新编辑尺寸",
    ],
    [
      "a kept edge that is gone",
      (s) => [{ edgeId: edgeIds(s)[0], stage: "base", length: 150, preservedLengths: { gone: 3 } }],
      "保持边引用已失效，请重新定义尺寸",
    ],
  ])("refuses %s", (_, dims, message) => {
    const s = rectangle();
    expect(() => rebuildSheet(withDimensions(s, dims(s)))).toThrow(message);
  });

  it("refuses joined edges that cannot all hold", () => {
    // A right triangle whose two free corners lie 10 mm from the datum cannot be 100 mm apart.
    const s = ensureCad(
      testSheet(
        [
          [
            [0, 0],
            [100, 0],
            [0, 60],
          ],
        ],
        [],
        { anchor: [10, 10] },
      ),
    );
    const [top, slope, left] = edgeIds(s);
    const dims = [top, left, slope].map((edgeId, i) => ({ edgeId, stage: "base", length: i < 2 ? 10 : 100 }));
    expect(() => rebuildSheet(withDimensions(s, dims))).toThrow("连接边的局部尺寸相互冲突，请调整驱动尺寸");
  });

  it("leaves a crease end inside a driven edge where it is, as a new outline vertex, and names the pieces", () => {
    const s = rectangle([crease("c", [50, 0], [50, 60], "valley")]);
    const [top] = edgeIds(s);
    const w = rebuildSheet(withDimensions(s, [{ edgeId: top, stage: "base", length: 150 }]));
    // Both crease ends lie on the outline and become vertices; only the driven corner moves.
    expectPoints(w.polygon[0], [
      [0, 0],
      [50, 0],
      [150, 0],
      [100, 60],
      [50, 60],
      [0, 60],
    ]);
    expect(w.creases[0]).toMatchObject({ a: [50, 0], b: [50, 60] });
    const pieces = w.topology!.edges.filter((e) => e.id.startsWith(top));
    expect(pieces.map((e) => e.id)).toEqual([`${top}:local-segment:0`, `${top}:local-segment:1`]);
    expect(pieces[0].b).toEqual([50, 0]);

    // A later stage may drive either piece: both its ends move, the crease end with the crease.
    s.cad!.features = [
      {
        id: "k",
        kind: "crease",
        a: { uv: [0.1, 0.5] },
        b: { uv: [0.2, 0.5] },
        crease: crease("k", [10, 30], [20, 30], "valley"),
      },
    ];
    s.cad!.localDimensions!.push({ parameterId: "q", edgeId: `${top}:local-segment:1`, stage: "k", length: 70 });
    const v = rebuildSheet(s);
    const ring = v.polygon[0];
    expect(length(ring[1], ring[2])).toBeCloseTo(70, 6);
    expect(v.creases[0].a).toEqual(ring[1]);
  });

  it("moves a crease when its own length is driven", () => {
    const s = rectangle([crease("c", [50, 10], [50, 50], "valley")]);
    const w = rebuildSheet(withDimensions(s, [{ edgeId: "c", stage: "base", length: 20 }]));
    expect(length(w.creases[0].a, w.creases[0].b)).toBeCloseTo(20, 6);
  });

  it("refuses a curved edge, and a crease end that is no node of the outline path", () => {
    const nodes: PathNode[] = [
      { point: [0, 0] },
      { point: [100, 0], out: [120, 20] },
      { point: [100, 60] },
      { point: [0, 60] },
    ];
    const curved = ensureCad(pathSheet(nodes, flattenBezierPath(nodes)));
    const ids = edgeIds(curved);
    expect(() => rebuildSheet(withDimensions(curved, [{ edgeId: ids[1], stage: "base", length: 80 }]))).toThrow(
      "局部联动暂不支持曲线弧长",
    );

    const plain: PathNode[] = [
      { point: [0, 0] },
      { point: [100, 0], out: [100, 0] },
      { point: [100, 60] },
      { point: [0, 60] },
    ];
    const withCrease = ensureCad(pathSheet(plain, flattenBezierPath(plain)));
    withCrease.creases = [crease("c", [50, 0], [50, 60], "valley")];
    withCrease.cad!.base.creases = structuredClone(withCrease.creases);
    expect(() => rebuildSheet(withDimensions(withCrease, [{ edgeId: "c", stage: "base", length: 40 }]))).toThrow(
      "该局部折痕端点位于曲线路径内部，请先增加路径节点",
    );

    // A driven straight path edge carries its node's handles along.
    const p = ensureCad(pathSheet(plain, flattenBezierPath(plain)));
    const w = rebuildSheet(withDimensions(p, [{ edgeId: edgeIds(p)[0], stage: "base", length: 130 }]));
    const node = w.outlinePath![1];
    expectPoints(
      [node.point, node.out!],
      [
        [130, 0],
        [130, 0],
      ],
    );
    expect(node.out![0] - node.point[0]).toBe(0);
  });
});

describe("mergedEdge and preservedLengthsFor", () => {
  it("joins collinear pieces, and refuses bent or broken ones", () => {
    const s = rectangle([crease("c", [50, 0], [50, 60], "valley")]);
    const top = edgeIds(s)[0];
    s.topology!.edges = [
      { id: top, ring: 0, index: 0, a: [0, 0], b: [50, 0] },
      { id: top, ring: 0, index: 1, a: [50, 0], b: [100, 0] },
    ];
    expect(mergedEdge(s, top)).toMatchObject({ a: [0, 0], b: [100, 0], ring: 0, index: 0 });
    expect(mergedEdge(s, "c")).toMatchObject({ a: [50, 0], b: [50, 60], ring: -1 });
    expect(mergedEdge(s, "none")).toBeUndefined();
    s.topology!.edges[1].b = [100, 1];
    expect(() => mergedEdge(s, top)).toThrow("边已弯折或分裂，请重新选择独立直边");
    s.topology!.edges[1] = { id: top, ring: 0, index: 1, a: [60, 0], b: [100, 0] };
    expect(() => mergedEdge(s, top)).toThrow("边已断开，请重新选择");
  });

  it("lists every other straight edge and crease, and refuses curves", () => {
    const s = rectangle([crease("c", [50, 0], [50, 60], "valley")]);
    const [top, right, bottom, left] = edgeIds(s);
    expect(preservedLengthsFor(s, top)).toEqual({ [right]: 60, [bottom]: 100, [left]: 60, c: 60 });
    const nodes: PathNode[] = [{ point: [0, 0] }, { point: [100, 0], out: [120, 20] }, { point: [100, 60] }];
    const curved = ensureCad(pathSheet(nodes, flattenBezierPath(nodes)));
    expect(() => preservedLengthsFor(curved, "x")).toThrow("相邻曲线暂不支持保持弧长，请使用图形宽高或曲线参数编辑");
  });
  it("passes over an arc's pieces, which share an id off one line, and still refuses a straight edge bent", () => {
    const s = rectangle();
    const [top, right, bottom, left] = edgeIds(s);
    const arc = [0, 1, 2].map((k) => {
      const at = (t: number): Point => [50 + 10 * Math.cos(t), 30 + 10 * Math.sin(t)];
      return { id: "arc", ring: 1, index: 0, a: at(k), b: at(k + 1), curved: true };
    });
    s.topology!.edges.push(...arc);
    expect(preservedLengthsFor(s, top)).toEqual({ [right]: 60, [bottom]: 100, [left]: 60 });
    s.topology!.edges.push(...arc.map((e) => ({ ...e, id: "bent", curved: false })));
    expect(() => preservedLengthsFor(s, top)).toThrow("边已弯折或分裂，请重新选择独立直边");
  });
});

describe("solveLengthsPreserving", () => {
  it("refuses when nothing can move and a row fails", () => {
    expect(() =>
      solveLengthsPreserving(
        [
          [0, 0],
          [10, 0],
        ],
        [{ a: 0, b: 1, length: 20 }],
        [],
        [0],
        [0, 0],
      ),
    ).not.toThrow();
    expect(() =>
      solveLengthsPreserving(
        [
          [0, 0],
          [10, 0],
        ],
        [{ a: 0, b: 1, length: 20 }],
        [],
        [],
        [0, 0],
      ),
    ).toThrow("尺寸与固定基准冲突");
  });

  it("keeps a point on its line", () => {
    const out = solveLengthsPreserving(
      [
        [0, 0],
        [10, 0],
        [5, 0],
      ],
      [{ a: 0, b: 1, length: 20 }],
      [{ a: 0, b: 1, p: 2 }],
      [1],
      [0, 0],
    );
    expect(length(out[0], out[1])).toBeCloseTo(20, 6);
    expect(Math.abs(out[2][1])).toBeLessThan(1e-6);
  });
});

describe("setExtrusionSidesLinked", () => {
  function project(): Project {
    const s = rectangle();
    s.cad!.features = [
      {
        id: "X",
        kind: "extrude",
        edgeId: edgeIds(s)[0],
        length: 20,
        angle: 90,
        direction: [0, -1],
        hingeId: "h",
        independentSides: true,
      },
    ];
    const w = rebuildSheet(s);
    return {
      format: "pliantora",
      version: 8,
      name: "p",
      sheets: [w],
      attachments: [],
      view: { fold: 1, showNet: true },
      parameters: [
        {
          id: "a",
          name: "A",
          expression: "25",
          value: 25,
          unit: "mm",
          binding: { sheetId: "s1", edgeId: "X:side1", mode: "local", stage: "X" },
        },
      ],
    };
  }

  it("makes the side's parameter an extrusion binding and gives the extrusion its value", () => {
    const p = project();
    p.sheets[0].cad!.localDimensions = [{ parameterId: "a", edgeId: "X:side1", stage: "X", length: 25 }];
    setExtrusionSidesLinked(p, "s1", "X", true, "X:side0");
    const f = p.sheets[0].cad!.features[0] as { length: number; independentSides?: boolean };
    expect(f).toMatchObject({ length: 25, independentSides: false });
    expect(p.parameters![0].binding).toEqual({
      sheetId: "s1",
      edgeId: "X:side0",
      mode: "local",
      stage: "X",
      extrusionId: "X",
    });
    expect(p.sheets[0].cad!.localDimensions).toEqual([]);

    setExtrusionSidesLinked(p, "s1", "X", false, "X:side1");
    expect(p.parameters![0].binding).toMatchObject({ edgeId: "X:side0", mode: "local", stage: "X" });
    expect(p.parameters![0].binding!.preservedLengths).toBeDefined();
  });

  it.each<[string, (p: Project) => void, string]>([
    ["a missing extrusion", (p) => setExtrusionSidesLinked(p, "s1", "Y", true, "Y:side0"), "拉伸特征已不存在"],
    ["the outer edge", (p) => setExtrusionSidesLinked(p, "s1", "X", true, "X:outer"), "请选择完整的拉伸侧边"],
    [
      "two driving parameters",
      (p) => {
        p.parameters!.push({
          id: "b",
          name: "B",
          expression: "3",
          value: 3,
          unit: "mm",
          binding: { sheetId: "s1", edgeId: "X:side0" },
        });
        setExtrusionSidesLinked(p, "s1", "X", true, "X:side0");
      },
      "两侧有多个驱动尺寸，请先解除多余尺寸绑定，再切换两侧联动",
    ],
  ])("refuses %s", (_, act, message) => {
    expect(() => act(project())).toThrow(message);
  });
});
