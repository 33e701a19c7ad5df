import { describe, expect, test } from "vitest";
import { crease, cut, projectOf, rect, sheetOf } from "../export/testFixtures";
import type { Point, Sheet } from "../model/types";
import { buildBridgeData, type BridgePath } from "./bridgeData";

const points = (p: BridgePath) => p.nodes.map((n) => n.point);
const names = (sheets: Sheet[]) => buildBridgeData(projectOf("p", sheets)).paths.map((p) => p.name);

describe("buildBridgeData", () => {
  test("a single sheet is moved to start at 0,0 whatever its net position", () => {
    const data = buildBridgeData(
      projectOf("p", [sheetOf("a", "盖", [rect(0, 0, 240, 180)], { netPosition: [30, -50] })]),
    );
    expect(data).toEqual({
      protocol: 1,
      paths: [{ name: "盖/CUT/0", closed: true, nodes: rect(0, 0, 240, 180).map((point) => ({ point })), role: "cut" }],
    });
    expect(Object.keys(data)).toEqual(["protocol", "paths"]);
    expect(Object.keys(data.paths[0])).toEqual(["name", "closed", "nodes", "role"]);
  });

  test("sheets keep their places in the net; the origin is the corner of all outlines", () => {
    // Outline minima at their net positions: x −35 (sheet b), y 12 (sheet a); a hole further out does not count.
    const a = sheetOf("a", "A", [rect(0, 0, 100, 50), rect(10, 10, 5, 5)], { netPosition: [0, 12] });
    const b = sheetOf("b", "B", [rect(-5, 40, 20, 20)], { position: [-30, 0, 100] }); // no net position: x and z
    const [outlineA, hole, outlineB] = buildBridgeData(projectOf("p", [a, b])).paths;
    expect(points(outlineA)[0]).toEqual([35, 0]);
    expect(points(hole)[0]).toEqual([45, 10]);
    expect(points(outlineB)[0]).toEqual([0, 128]);
  });

  test("within a sheet: internal cuts, then rings, then crease pieces; nothing filtered but empty crease stretches", () => {
    const sheet = sheetOf("s", "Box", [rect(0, 0, 100, 100), rect(40, 40, 20, 20), rect(70, 70, 10, 10)], {
      cuts: [cut("c1", [10, 10], [10, 10]), cut("c2", [5, 90], [30, 90])],
      creases: [
        crease("k1", [0, 50], [1, 50], "valley"), // across the hole: two pieces, the whole line
        crease("k2", [150, 0], [150, 10], "mountain"), // outside the material: none
        crease("k3", [20, 0], [20, 5], "mountain"),
      ],
    });
    const data = buildBridgeData(projectOf("p", [sheet]));
    expect(data.paths.map((p) => [p.name, p.closed, p.role])).toEqual([
      ["Box/CUT/c1", false, "cut"],
      ["Box/CUT/c2", false, "cut"],
      ["Box/CUT/0", true, "cut"],
      ["Box/CUT/1", true, "cut"],
      ["Box/CUT/2", true, "cut"],
      ["Box/valley/k1", false, "valley"],
      ["Box/valley/k1", false, "valley"],
      ["Box/mountain/k3", false, "mountain"],
    ]);
    expect(points(data.paths[0])).toEqual([
      [10, 10],
      [10, 10],
    ]);
    expect(points(data.paths[5])).toEqual([
      [0, 50],
      [40, 50],
    ]);
    expect(points(data.paths[6])).toEqual([
      [60, 50],
      [100, 50],
    ]);
    expect(points(data.paths[7])).toEqual([
      [20, 0],
      [20, 100],
    ]);
  });

  test("a crease of a dieline sheet keeps to its own segment", () => {
    const sheet = sheetOf("s", "D", [rect(0, 0, 100, 100)], {
      creases: [crease("k", [20, 50], [70, 50], "mountain"), crease("tiny", [5, 5], [5, 5 + 5e-8], "valley")],
      imported: { finite: true } as Sheet["imported"],
    });
    const data = buildBridgeData(projectOf("p", [sheet]));
    expect(data.paths.map((p) => p.name)).toEqual(["D/CUT/0", "D/mountain/k"]);
    expect(points(data.paths[1])).toEqual([
      [20, 50],
      [70, 50],
    ]);
  });

  test("a curved outline travels as its flattened ring, and names are used as they are", () => {
    const ring: Point[] = [
      [0, 0],
      [10, 0],
      [10, 10],
    ];
    const curved = sheetOf("c", "Lid/A", [ring], {
      outlinePath: [{ point: [0, 0], out: [5, -5] }, { point: [10, 0] }, { point: [10, 10] }],
    });
    const data = buildBridgeData(projectOf("p", [curved, sheetOf("d", "Lid/A", [rect(0, 0, 1, 1)])]));
    expect(data.paths[0].nodes).toEqual(ring.map((point) => ({ point })));
    expect(data.paths.map((p) => p.name)).toEqual(["Lid/A/CUT/0", "Lid/A/CUT/0"]);
  });

  test("the project is read, not changed", () => {
    const sheet = sheetOf("s", "S", [rect(0, 0, 10, 10)], {
      netPosition: [3, 4],
      creases: [crease("k", [5, 0], [5, 1], "valley")],
    });
    const project = projectOf("p", [sheet]);
    const before = structuredClone(project);
    const data = buildBridgeData(project);
    data.paths[0].nodes[0].point[0] = 99;
    expect(project).toEqual(before);
    expect(names([sheet])).toEqual(["S/CUT/0", "S/valley/k"]);
  });

  test("full precision at every scale: nothing is rounded", () => {
    for (const scale of [1e-3, 1, 1e6]) {
      const ring: Point[] = [
        [0, 0],
        [scale / 3, 0],
        [scale / 3, scale * Math.SQRT2],
      ];
      const [outline] = buildBridgeData(projectOf("p", [sheetOf("s", "S", [ring], { netPosition: [0, 0] })])).paths;
      expect(points(outline)).toEqual(ring);
    }
  });
});
