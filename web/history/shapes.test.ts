// Basic shapes and sheets from a pen outline.
import { describe, expect, it } from "vitest";
import { flattenBezierPath } from "../model/path";
import type { PathNode, Point } from "../model/types";
import { basicShapeSheet, KAPPA, sheetFromOutline } from "./shapes";

describe("basicShapeSheet", () => {
  it("spans the two corners in either order with a 4-node rectangle", () => {
    const s = basicShapeSheet("rectangle", [10, 10], [0, 0]);
    expect(s.name).toBe("矩形纸样");
    expect(s.outlinePath).toEqual([{ point: [0, 0] }, { point: [10, 0] }, { point: [10, 10] }, { point: [0, 10] }]);
    expect(s.polygon).toEqual([
      [
        [0, 0],
        [10, 0],
        [10, 10],
        [0, 10],
      ],
    ]);
    expect(s.anchor).toEqual([5, 5]);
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
      "outlinePath",
    ]);
  });

  it("gives an ellipse four nodes with quarter-circle handles", () => {
    const s = basicShapeSheet("ellipse", [0, 0], [100, 60]);
    expect(s.name).toBe("椭圆纸样");
    const [right, bottom] = s.outlinePath!;
    expect(s.outlinePath).toHaveLength(4);
    expect(right.point).toEqual([100, 30]);
    expect(30 - right.in![1]).toBeCloseTo(16.568542494923808, 12);
    expect(50 - bottom.out![0]).toBeCloseTo(27.61423749153968, 12);
  });

  it.each<[number, number, number, number]>([
    // width, height, radius given -> radius used
    [20, 40, 12, 10],
    [20, 40, 0, 0.1],
    [60, 40, 12, 12],
  ])("gives a rounded %s x %s with radius %s the corner radius %s", (w, h, radius, r) => {
    const s = basicShapeSheet("rounded", [0, 0], [w, h], radius);
    expect(s.name).toBe("圆角矩形");
    const first = s.outlinePath![0];
    expect(first.point).toEqual([r, 0]);
    expect(first.in![0]).toBeCloseTo(r - KAPPA * r, 12);
  });

  it("merges the nodes that meet when the radius is half a side, handing on the dropped node's out handle", () => {
    const nodes = basicShapeSheet("rounded", [0, 0], [20, 40], 12).outlinePath!;
    expect(nodes).toHaveLength(6);
    expect(nodes[0]).toEqual({ point: [10, 0], in: [10 - KAPPA * 10, 0], out: [10 + KAPPA * 10, 0] });
  });

  it.each<[string, Point, Point, number]>([
    ["图形宽高至少为 1 mm", [0, 0], [0.5, 10], 1],
    ["图形宽高至少为 0.1 mm", [0, 0], [10, 0.05], 0.1],
    ["图形宽高至少为 1 mm", [0, 0], [NaN, 10], 1],
  ])("refuses with %s", (message, p, q, minimum) => {
    expect(() => basicShapeSheet("rectangle", p, q, 12, minimum)).toThrow(message);
  });
});

describe("sheetFromOutline", () => {
  const tri: PathNode[] = [{ point: [0, 0] }, { point: [40, 0], out: [60, 20] }, { point: [0, 30] }];

  it("flattens the closed path into ring 0 and anchors at the ring's box centre", () => {
    const s = sheetFromOutline(tri);
    expect(s.name).toBe("钢笔轮廓");
    expect(s.polygon).toEqual([flattenBezierPath(tri)]);
    const xs = s.polygon[0].map((p) => p[0]);
    expect(s.anchor).toEqual([(Math.min(...xs) + Math.max(...xs)) / 2, 15]);
    expect(s.outlinePath).toEqual(tri);
    expect(s.outlinePath).not.toBe(tri);
  });

  it("keeps a deep copy of the nodes, their other keys and key order included", () => {
    const nodes = [
      { in: [-5, 0], point: [0, 0], out: undefined },
      { point: [40, 0], mark: { kept: [1] } },
      { point: [0, 30], in: [0, 40] },
    ] as PathNode[];
    const copy = sheetFromOutline(nodes).outlinePath!;
    expect(copy.map((n) => Object.keys(n))).toEqual(nodes.map((n) => Object.keys(n)));
    expect(JSON.stringify(copy)).toBe(JSON.stringify(nodes));
    const held = (list: PathNode[]) => list.flatMap((n) => [n, n.point, n.in, (n as { mark?: object }).mark]);
    for (const [k, v] of held(copy).entries()) if (v) expect(held(nodes)[k]).not.toBe(v);
  });

  it("refuses fewer than three nodes, and outlines the project reader would refuse", () => {
    expect(() => sheetFromOutline(tri.slice(0, 2))).toThrow("闭合轮廓至少需要三个节点");
    expect(() => sheetFromOutline([...tri, { point: [NaN, 1] }])).toThrow("钢笔轮廓节点无效");
    const many = Array.from({ length: 513 }, (_, k): PathNode => ({ point: [Math.cos(k), Math.sin(k)] }));
    expect(() => sheetFromOutline(many)).toThrow("钢笔轮廓节点无效");
    // Extreme handles flatten into far more points than one ring may hold.
    const wild = Array.from({ length: 30 }, (_, k): PathNode => ({
      point: [k * 10, 0],
      out: [k * 10 + 3000, 90000],
      in: [k * 10 - 7000, 60000],
    }));
    expect(() => sheetFromOutline(wild)).toThrow("纸样数据无效");
  });
});
