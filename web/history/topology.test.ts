import { describe, expect, it } from "vitest";
import { flattenBezierPath } from "../model/path";
import type { PathNode, Point, Sheet } from "../model/types";
import { featurePointOf, resolveFeaturePoint } from "./featurePoints";
import { curvedSquareNodes, holedSheet, pathSheet, rectSheet, ringSheet } from "../model/testSheets";
import {
  baseFeatureEdges,
  computeTopology,
  edgeById,
  edgeLabel,
  edgeLength,
  faceById,
  freeRingVertexId,
  freeVertexId,
  labelEdges,
  labelEdgeLists,
  rawEdgeKey,
  outlineFeatureEdges,
  resolveEdgeRef,
  ringEdges,
  segmentOnEdge,
  ensureCad,
} from "./topology";
import type { CadRecord, FeatureEdge, TopologyEdge } from "./types";

/** A 240 x 180 rectangle whose history has readable base ids: edges top, right, bottom, left; vertices v0..v3. */
function namedRect(): Sheet {
  const s = rectSheet();
  s.cad = {
    base: { polygon: structuredClone(s.polygon), creases: [], anchor: [120, 90] },
    baseEdgeIds: [["top", "right", "bottom", "left"]],
    baseVertexIds: [["v0", "v1", "v2", "v3"]],
    features: [],
    fixed: [0, 0],
    fixedVertex: 0,
  };
  computeTopology(s, baseFeatureEdges(s, s.cad), s.cad);
  return s;
}

const fe = (id: string, a: Point, b: Point, featureId?: string): FeatureEdge =>
  featureId ? { id, ring: 0, index: 0, a, b, featureId } : { id, ring: 0, index: 0, a, b };

const ids = (s: Sheet) => s.topology!.edges.map((e) => e.id);
const vids = (s: Sheet) => s.topology!.vertices.map((v) => v.id);

describe("ringEdges and outlineFeatureEdges", () => {
  it('names edges from the table, else by position with the feature id ("undefined" without one)', () => {
    const s = ringSheet([
      [
        [0, 0],
        [10, 0],
        [10, 10],
        [0, 10],
      ],
      [
        [2, 2],
        [4, 2],
        [4, 4],
      ],
    ]);
    expect(ringEdges(s, [["a", "b"]], "f").map((e) => e.id)).toEqual([
      "a",
      "b",
      "f:r0:e2",
      "f:r0:e3",
      "f:r1:e0",
      "f:r1:e1",
      "f:r1:e2",
    ]);
    const raw = ringEdges(s);
    expect(raw[4]).toEqual({ id: "undefined:r1:e0", ring: 1, index: 0, a: [2, 2], b: [4, 2] });
    expect(raw[6].b).toEqual([2, 2]);
  });

  it("flattens every node segment of an outline on its own, all pieces sharing the node's id", () => {
    const nodes: PathNode[] = [{ point: [0, 0], out: [5, -5] }, { point: [10, 0] }, { point: [5, 8] }];
    const shape = { polygon: [flattenBezierPath(nodes)], outlinePath: nodes };
    const edges = outlineFeatureEdges(shape, "h");
    const first = edges.filter((e) => e.id === "h:e0");
    expect(first.length).toBeGreaterThan(1);
    expect(first.every((e) => e.curved === true && e.featureId === "h" && e.index === 0)).toBe(true);
    expect(first[0].a).toEqual([0, 0]);
    expect(first[first.length - 1].b).toEqual([10, 0]);
    expect(edges.filter((e) => e.id !== "h:e0").map((e) => [e.id, e.curved])).toEqual([
      ["h:e1", false],
      ["h:e2", false],
    ]);
  });
});

describe("segmentOnEdge", () => {
  const edge = { a: [0, 0] as Point, b: [10, 0] as Point };
  it.each([
    ["inside", [1, 0], [9, 0.000009], true],
    ["perpendicular 1e-5 away", [1, 0.00001], [9, 0], false],
    ["ends within 1e-6 of the parameter range", [-0.0000099, 0], [10.0000099, 0], true],
    ["one end beyond", [-0.001, 0], [5, 0], false],
  ])("%s", (_, p, q, ok) => {
    expect(segmentOnEdge(p as Point, q as Point, edge)).toBe(ok);
  });
  it("refuses an edge shorter than 1e-8", () => {
    expect(segmentOnEdge([0, 0], [0, 0], { a: [0, 0], b: [0, 5e-9] })).toBe(false);
  });
});

describe("computeTopology", () => {
  it("gives base edges and vertices their stored ids and labels E1..E4", () => {
    const s = namedRect();
    expect(ids(s)).toEqual(["top", "right", "bottom", "left"]);
    expect(vids(s)).toEqual(["v0", "v1", "v2", "v3"]);
    expect(s.cad!.labels).toEqual({ top: "E1", right: "E2", bottom: "E3", left: "E4" });
    expect(s.topology!.edges[0]).toEqual({ id: "top", ring: 0, index: 0, a: [0, 0], b: [240, 0] });
  });

  it("splits ring edges in place at feature-edge ends and names vertices by position keys", () => {
    const s = namedRect();
    const edges = [...baseFeatureEdges(s, s.cad!), fe("c:cut0", [100, 0], [100, 180], "c")];
    computeTopology(s, edges);
    expect(s.polygon[0]).toEqual([
      [0, 0],
      [100, 0],
      [240, 0],
      [240, 180],
      [100, 180],
      [0, 180],
    ]);
    expect(ids(s)).toEqual(["top", "top", "right", "bottom", "bottom", "left"]);
    expect(vids(s)).toEqual(["v0", "v:top:undefined:r0:e1:0", "v1", "v2", "v:bottom:undefined:r0:e4:0", "v3"]);
    expect(Object.keys(s.cad!.labels!)).toHaveLength(4);
  });

  it("ignores feature ends off the edge line or at its ends", () => {
    const s = namedRect();
    const edges = [
      ...baseFeatureEdges(s, s.cad!),
      fe("x", [100, 0.000002], [0, 0.00000001]),
      fe("y", [0.00000001, 0], [-5, -5]),
    ];
    computeTopology(s, edges);
    expect(s.polygon[0]).toHaveLength(4);
  });

  it("names an extrusion's edges in ring order and keeps labels of vanished edges", () => {
    const s = namedRect();
    s.polygon = [
      [
        [0, -50],
        [240, -50],
        [240, 180],
        [0, 180],
      ],
    ];
    const edges = [
      ...baseFeatureEdges(namedRect(), s.cad!),
      fe("x:outer", [0, -50], [240, -50], "x"),
      fe("x:side0", [0, 0], [0, -50], "x"),
      fe("x:side1", [240, 0], [240, -50], "x"),
    ];
    computeTopology(s, edges);
    expect(ids(s)).toEqual(["x:outer", "x:side1", "right", "bottom", "left", "x:side0"]);
    expect(s.topology!.edges[0].featureId).toBe("x");
    expect(vids(s)).toEqual(["v:undefined:r0:e0:x:side0:0", "v:undefined:r0:e1:x:outer:0", "v1", "v2", "v3", "v0"]);
    expect(s.cad!.labels).toEqual({
      top: "E1",
      right: "E2",
      bottom: "E3",
      left: "E4",
      "x:outer": "E5",
      "x:side1": "E6",
      "x:side0": "E7",
    });
    computeTopology(s, []);
    expect(s.cad!.labels!["s1:unresolved:0:0"]).toBe("E8");
  });

  it("takes the first feature edge in list order, so a base edge wins over a later collinear one", () => {
    const s = namedRect();
    computeTopology(s, [fe("late:cut0", [-10, 0], [300, 0], "late"), ...baseFeatureEdges(s, s.cad!)]);
    expect(ids(s)[0]).toBe("late:cut0");
    computeTopology(s, [...baseFeatureEdges(s, s.cad!), fe("late:cut0", [-10, 0], [300, 0], "late")]);
    expect(ids(s)[0]).toBe("top");
  });

  it("names edges on no feature edge by ring and index", () => {
    const s = ringSheet([
      [
        [0, 0],
        [10, 0],
        [10, 10],
        [0, 10],
      ],
    ]);
    computeTopology(s, [], undefined);
    expect(ids(s)).toEqual(["s1:unresolved:0:0", "s1:unresolved:0:1", "s1:unresolved:0:2", "s1:unresolved:0:3"]);
    expect(vids(s)[0]).toBe("v:s1:unresolved:0:3:undefined:r0:e0:0");
    expect(s.cad).toBeUndefined();
  });

  it("numbers new labels above the highest one and keeps ids such as __proto__ as own keys", () => {
    const s = namedRect();
    s.cad!.labels = { old: "E9" };
    s.cad!.baseEdgeIds[0][1] = "__proto__";
    computeTopology(s, baseFeatureEdges(s, s.cad!));
    expect(JSON.stringify(s.cad!.labels)).toBe(
      '{"old":"E9","top":"E10","__proto__":"E11","bottom":"E12","left":"E13"}',
    );
    expect(edgeLabel(s, "__proto__")).toBe("E11");
    expect(edgeLabel(s, "toString")).toBe("toString");
  });

  it("numbers labels from each history's own highest, whatever other histories reached", () => {
    for (const high of [3, 65534, 1, 70000, 2, 65535]) {
      const history = { labels: { old: `E${high}` } } as unknown as CadRecord;
      labelEdgeLists(history, [[{ id: "a" }], [], [{ id: "a" }, { id: "b" }]]);
      expect(history.labels).toEqual({ old: `E${high}`, a: `E${high + 1}`, b: `E${high + 2}` });
    }
  });

  it.each([
    ["pieces of one identifier in a row", ["a", "a", "a", "b", "b"], '"a":"E6","b":"E7"', ["a", "b"]],
    ["an identifier coming back after another", ["a", "b", "a", "b", "a"], '"a":"E6","b":"E7"', ["a", "b"]],
    ["a labelled identifier among new ones", ["old", "old", "c", "old", "c"], '"c":"E6"', ["c"]],
    ["__proto__ twice in a row", ["__proto__", "__proto__", "d"], '"__proto__":"E6","d":"E7"', ["__proto__", "d"]],
  ])("labels each new identifier once, in order: %s", (_, list, added, labelled) => {
    const history = { labels: { old: "E5" } } as unknown as CadRecord;
    const out: string[] = [];
    labelEdges(
      history,
      list.map((id) => ({ id })),
      out,
    );
    expect(out).toEqual(labelled);
    expect(JSON.stringify(history.labels)).toBe(`{"old":"E5",${added}}`);
  });

  it.each([
    ["an identifier before the key", "hole-1:e0"],
    ["an identifier after the key", "v-edge"],
    ["a start of the key", "undefined"],
    ["the key's fixed start itself", "undefined:r"],
    ["another ring's key", "undefined:r12:e3"],
    ["the same key", "undefined:r3:e7"],
    ["a key with more after it", "undefined:r3:e70"],
    ["the empty identifier", ""],
  ])("names a free hole vertex after %s as the raw key names it", (_, prev) => {
    expect(freeRingVertexId(3, 7, prev)).toBe(freeVertexId(rawEdgeKey(3, 7, false), prev, 3));
  });

  it("names free hole vertices of rings far apart, and again of the first, each by its own ring", () => {
    for (const ring of [0, 12, 3, 70000, 12, 2.5])
      for (const prev of ["hole-1:e0", "v-edge"])
        expect(freeRingVertexId(ring, 1, prev)).toBe(freeVertexId(rawEdgeKey(ring, 1, false), prev, ring));
  });

  it("names ring 0 of an outline-path sheet per node and its hole rings by their base ids", () => {
    const nodes: PathNode[] = [
      { point: [0, 0] },
      { point: [100, 0], out: [120, 20] },
      { point: [100, 100] },
      { point: [0, 100] },
    ];
    const s = pathSheet(nodes, flattenBezierPath(nodes));
    s.polygon.push([
      [10, 10],
      [20, 10],
      [20, 20],
    ]);
    ensureCad(s);
    const cad = s.cad as CadRecord;
    expect(ids(s)).toEqual([...cad.baseEdgeIds[0], ...cad.baseEdgeIds[1]]);
    expect(vids(s)).toEqual([...cad.baseVertexIds[0], ...cad.baseVertexIds[1]]);
    expect(s.topology!.edges[1]).toMatchObject({ a: [100, 0], b: [100, 100], curved: true });
  });

  it("stays quick on many hole rings", () => {
    const rings: Point[][] = [
      [
        [0, 0],
        [1000, 0],
        [1000, 1000],
        [0, 1000],
      ],
    ];
    for (let i = 0; i < 200; i++) {
      const cx = 25 + (i % 20) * 48;
      const cy = 25 + Math.floor(i / 20) * 48;
      rings.push(
        Array.from(
          { length: 32 },
          (_, k) => [cx + 10 * Math.cos((k * Math.PI) / 16), cy + 10 * Math.sin((k * Math.PI) / 16)] as Point,
        ),
      );
    }
    const s = ensureCad(ringSheet(rings));
    expect(s.topology!.edges).toHaveLength(4 + 200 * 32);
    expect(new Set(ids(s)).size).toBe(4 + 200 * 32);
  });
});

/** A sheet with hand-made topology edges (no history). */
function withEdges(edges: TopologyEdge[]): Sheet {
  const s = rectSheet();
  s.creases = [{ id: "k", a: [0, 50], b: [240, 50], angle: 90, direction: "valley", side: 1 }];
  s.topology = { edges, vertices: [] };
  return s;
}
const te = (a: Point, b: Point, index = 0, extra: Partial<TopologyEdge> = {}): TopologyEdge => ({
  id: "e",
  ring: 0,
  index,
  a,
  b,
  ...extra,
});

describe("edgeById", () => {
  it.each([
    ["touching pieces", [te([0, 0], [10, 0], 3), te([10, 0], [30, 0], 4)], [0, 0], [30, 0]],
    ["a gap of 1e-5", [te([0, 0], [10, 0], 3), te([10.00001, 0], [30, 0], 4)], [0, 0], [30, 0]],
    [
      "pieces in any order and orientation",
      [te([20, 0], [30, 0], 3), te([20, 0], [10, 0], 4), te([0, 0], [10, 0], 5)],
      [0, 0],
      [30, 0],
    ],
  ])("joins %s into one segment with the first piece's place", (_, pieces, a, b) => {
    const e = edgeById(withEdges(pieces as TopologyEdge[]), "e");
    expect(e).toMatchObject({ id: "e", ring: 0, index: 3, a, b });
  });

  it.each([
    ["a gap above 1e-5", [te([0, 0], [10, 0]), te([10.00002, 0], [30, 0])]],
    ["pieces bent off the line", [te([0, 0], [10, 0]), te([10, 0], [30, 1])]],
  ])("refuses %s as split", (_, pieces) => {
    expect(() => edgeById(withEdges(pieces as TopologyEdge[]), "e")).toThrow("目标边已分裂，请重新选边");
  });

  it("gives the first piece of a curved edge, a crease as ring -1, and fails on unknown ids", () => {
    const s = withEdges([te([0, 0], [1, 1], 0, { curved: true }), te([1, 1], [3, 0], 1, { curved: true })]);
    expect(edgeById(s, "e")).toMatchObject({ a: [0, 0], b: [1, 1], curved: true });
    expect(edgeById(s, "k")).toEqual({ id: "k", ring: -1, index: 0, a: [0, 50], b: [240, 50] });
    expect(() => edgeById(s, "0123456789abcdef")).toThrow("边引用失效：01234567，请重新选边或解除尺寸");
  });
});

describe("edgeLength and edgeLabel", () => {
  it("measures straight edges and refuses curved ones", () => {
    const s = withEdges([te([0, 0], [30, 40]), te([0, 0], [1, 1], 1, { id: "c", curved: true })]);
    expect(edgeLength(s, "e")).toBe(50);
    expect(edgeLength(s, "k")).toBe(240);
    expect(() => edgeLength(s, "c")).toThrow("曲线弧长暂不支持驱动；可定义圆孔直径");
  });

  it("shows the label, else the first 8 characters", () => {
    const s = namedRect();
    expect(edgeLabel(s, "right")).toBe("E2");
    expect(edgeLabel(s, "abcdefghijk")).toBe("abcdefgh");
  });
});

describe("resolveEdgeRef", () => {
  it("finds creases and boundary edges by id, by place, or by id elsewhere", () => {
    const s = namedRect();
    s.creases = [{ id: "k", a: [0, 50], b: [240, 50], angle: 0, direction: "valley", side: 1 }];
    expect(resolveEdgeRef(s, { kind: "crease", id: "k" })).toMatchObject({ id: "k", ring: -1 });
    expect(resolveEdgeRef(s, { kind: "boundary", ring: 0, index: 1, id: "right" })).toMatchObject({
      id: "right",
      index: 1,
    });
    expect(resolveEdgeRef(s, { kind: "boundary", ring: 0, index: 0, id: "right" })).toMatchObject({
      id: "right",
      index: 1,
    });
    expect(resolveEdgeRef(s, { kind: "boundary", ring: 0, index: 2 })).toMatchObject({ id: "bottom", a: [240, 180] });
  });

  it.each([
    [{ kind: "crease", id: "nope" }, "折痕引用失效"],
    [{ kind: "boundary", ring: 0, index: 0, id: "nope" }, "边引用失效，请重新选择"],
    [{ kind: "boundary", ring: 0, index: 9 }, "边引用失效，请重新选择"],
  ] as const)("fails on %j", (ref, message) => {
    expect(() => resolveEdgeRef(namedRect(), ref)).toThrow(message);
  });

  it("passes a split edge's message through", () => {
    const s = withEdges([te([0, 0], [10, 0]), te([20, 0], [30, 0])]);
    s.cad = namedRect().cad;
    expect(() => resolveEdgeRef(s, { kind: "boundary", ring: 0, index: 7, id: "e" })).toThrow(
      "目标边已分裂，请重新选边",
    );
  });
});

describe("faceById", () => {
  it("finds the single face of a sheet without creases, else fails", () => {
    const s = ensureCad(rectSheet());
    expect(faceById(s, "s1:face:base").polygon[0].length).toBeGreaterThan(2);
    expect(() => faceById(s, "s1:face:k:+")).toThrow("目标面已变化，请重新选择面");
  });
});

describe("featurePointOf and resolveFeaturePoint", () => {
  it("ties a point to the edge under it and follows that edge when the sheet is resized", () => {
    const s = namedRect();
    const onEdge = featurePointOf(s, [60, 0.00005]);
    expect(Object.keys(onEdge)).toEqual(["edgeId", "t", "uv"]);
    expect(onEdge).toMatchObject({ edgeId: "top", uv: [0.25, 0.00005 / 180] });
    expect(onEdge.t).toBeCloseTo(0.25, 12);
    const free = featurePointOf(s, [60, 45]);
    expect(free).toEqual({ uv: [0.25, 0.25] });

    const wide = namedRect();
    wide.polygon = [
      [
        [0, 0],
        [480, 0],
        [480, 360],
        [0, 360],
      ],
    ];
    computeTopology(wide, baseFeatureEdges(wide, wide.cad!));
    const p = resolveFeaturePoint(wide, onEdge);
    expect(p[0]).toBeCloseTo(120, 9);
    expect(p[1]).toBe(0);
    expect(resolveFeaturePoint(wide, free)).toEqual([120, 90]);
    expect(resolveFeaturePoint(wide, { uv: [0, 0], edgeId: "left" })).toEqual([0, 360]);
  });

  it("fails to resolve a vanished edge", () => {
    expect(() => resolveFeaturePoint(namedRect(), { uv: [0, 0], edgeId: "gone", t: 0.5 })).toThrow(
      "边引用失效：gone，请重新选边或解除尺寸",
    );
  });
});

describe("computeTopology against a plain scan", () => {
  // The same rules without any index: split at every interior end point, name by the first edge in F.
  function plain(sheet: Sheet, edges: FeatureEdge[]): { polygon: Point[][]; ids: string[] } {
    const polygon = sheet.polygon.map((ring) => {
      const out: Point[] = [];
      ring.forEach((m, i) => {
        const y = ring[(i + 1) % ring.length];
        out.push(m);
        const d = [y[0] - m[0], y[1] - m[1]];
        const len2 = d[0] * d[0] + d[1] * d[1];
        if (len2 < 1e-16) return;
        const zs = [0];
        for (const e of edges) {
          for (const p of [e.a, e.b]) {
            const r = [p[0] - m[0], p[1] - m[1]];
            const z = (r[0] * d[0] + r[1] * d[1]) / len2;
            const off = Math.abs(d[0] * r[1] - d[1] * r[0]) / Math.sqrt(len2);
            if (z > 1e-7 && z < 1 - 1e-7 && off < 1e-6 && !zs.some((w) => Math.abs(w - z) <= 1e-7)) zs.push(z);
          }
        }
        zs.sort((u, v) => u - v);
        for (const z of zs.slice(1)) out.push([m[0] + z * d[0], m[1] + z * d[1]]);
      });
      return out;
    });
    const ids: string[] = [];
    polygon.forEach((ring, r) =>
      ring.forEach((p, i) => {
        const q = ring[(i + 1) % ring.length];
        ids.push(edges.find((e) => segmentOnEdge(p, q, e))?.id ?? `${sheet.id}:unresolved:${r}:${i}`);
      }),
    );
    return { polygon, ids };
  }

  it("splits and names exactly as a plain scan on random near-edge feature edges", () => {
    let seed = 7;
    const rnd = () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;
    for (let round = 0; round < 25; round++) {
      const ring: Point[] = [
        [0, 0],
        [200, 0],
        [200, 100],
        [120, 140],
        [0, 100],
      ];
      const hole: Point[] = [
        [50, 30],
        [80, 30],
        [80, 60],
      ];
      const s = ringSheet([ring, hole]);
      const edges: FeatureEdge[] = [];
      for (let k = 0; k < 60; k++) {
        const src = rnd() < 0.8 ? ring : hole;
        const i = Math.floor(rnd() * src.length);
        const m = src[i];
        const y = src[(i + 1) % src.length];
        const t0 = rnd() * 1.2 - 0.1;
        const t1 = rnd() * 1.2 - 0.1;
        const nudge = [0, 5e-7, 9e-6, 2e-5][Math.floor(rnd() * 4)] * (rnd() < 0.5 ? -1 : 1);
        const at = (t: number): Point => [
          m[0] + t * (y[0] - m[0]) - (nudge * (y[1] - m[1])) / 100,
          m[1] + t * (y[1] - m[1]) + (nudge * (y[0] - m[0])) / 100,
        ];
        edges.push(fe(`f${k}`, at(t0), at(t1)));
      }
      const want = plain(s, edges);
      computeTopology(s, edges, undefined);
      expect(s.polygon).toEqual(want.polygon);
      expect(ids(s)).toEqual(want.ids);
    }
  });

  // Sparse layouts keep their cells in a map, dense ones in flat lists: both must scan alike.
  it.each([
    ["many short edges over a small sheet (flat cell lists)", 1, 40, true],
    ["short edges spread over a huge sheet (a map of cells)", 5000, 60, false],
    ["a huge sheet with a few holes and its long outline", 1e4, 8, true],
  ])("%s: splits and names as a plain scan", (_name, scale, holes, outlineEdges) => {
    let seed = 29;
    const rnd = () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;
    const outline: Point[] = [
      [0, 0],
      [200 * scale, 0],
      [200 * scale, 100 * scale],
      [0, 100 * scale],
    ];
    const rings: Point[][] = [outline];
    for (let h = 0; h < holes; h++) {
      const cx = (10 + rnd() * 180) * scale;
      const cy = (10 + rnd() * 80) * scale;
      rings.push(Array.from({ length: 6 }, (_, i) => [cx + 2 * Math.cos(i), cy + 2 * Math.sin(i)] as Point));
    }
    const s = ringSheet(rings);
    const edges: FeatureEdge[] = [];
    rings.forEach((ring, r) => {
      if (r === 0 && !outlineEdges) return;
      ring.forEach((m, i) => {
        const y = ring[(i + 1) % ring.length];
        // The ring edge, pieces of it, and near misses.
        const t0 = rnd() * 0.5;
        const t1 = 0.5 + rnd() * 0.5;
        const at = (t: number, off = 0): Point => [m[0] + t * (y[0] - m[0]) + off, m[1] + t * (y[1] - m[1]) - off];
        edges.push(
          fe(`r${r}e${i}`, at(0), at(1)),
          fe(`p${r}e${i}`, at(t0), at(t1)),
          fe(`n${r}e${i}`, at(t0, 3e-6), at(t1, 3e-6)),
        );
      });
    });
    for (let k = edges.length - 1; k > 0; k--) {
      const j = Math.floor(rnd() * (k + 1));
      [edges[k], edges[j]] = [edges[j], edges[k]];
    }
    const want = plain(s, edges);
    computeTopology(s, edges, undefined);
    expect(s.polygon).toEqual(want.polygon);
    expect(ids(s)).toEqual(want.ids);
  });
});

describe("computeTopology vertex names", () => {
  // The plain rule: the first base vertex (base order) within 1e-8 on both axes, else the name made from the edges.
  function plainVertexIds(s: Sheet, history: CadRecord): string[] {
    const base: { p: Point; id: string }[] = [];
    history.base.polygon.forEach((ring, r) =>
      ring.forEach((p, i) => {
        const id = history.baseVertexIds[r][i];
        if (Number.isFinite(p[0]) && Number.isFinite(p[1])) base.push({ p, id });
      }),
    );
    return s.topology!.vertices.map((v) => {
      const hit = base.find((b) => Math.abs(b.p[0] - v.point[0]) < 1e-8 && Math.abs(b.p[1] - v.point[1]) < 1e-8);
      return hit ? hit.id : v.id.startsWith("v:") ? v.id : "not a base vertex";
    });
  }

  it.each([
    ["a long ring near cell borders", 1, 2000],
    ["a long ring far from the origin", 1e5, 2000],
    ["coordinates around zero", 1e-6, 600],
  ])("names vertices as a plain scan of the base: %s", (_name, scale, n) => {
    let seed = 41;
    const rnd = () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;
    // Points on and beside the 1e-6 cells, repeated, and nudged within and beyond the 1e-8 match.
    const at = (i: number): Point => {
      const cell = (k: number) => (Math.floor(rnd() * 40) - 20) * 1e-6 + k * 1e-3 * scale;
      return [cell(i) + [0, 1e-9, -1e-9, 0.5e-6][i % 4], cell(n - i) * (i % 7 === 0 ? -0 : 1)];
    };
    const ring: Point[] = Array.from({ length: n }, (_, i) => at(i));
    const hole: Point[] = [ring[3], ring[10], [ring[20][0] + 5e-9, ring[20][1]]];
    // The last ring's points match sheet vertices too, from the cell below the earlier match.
    const nudge = [0, 4e-9, -9e-9, 2e-8, 1e-6];
    const sheetRing = ring.map((p, i): Point => [p[0] + nudge[i % 5], p[1] - nudge[(i * 3) % 5]]);
    const s = ringSheet([sheetRing, hole.map((p): Point => [p[0] - 3e-9, p[1]])]);
    const history: CadRecord = {
      base: {
        polygon: [ring, hole, [[Infinity, 0], ...[5, 25, 45, 65].map((i): Point => [ring[i][0] - 2e-9, ring[i][1]])]],
        creases: [],
        anchor: [0, 0],
      },
      baseEdgeIds: [ring.map((_, i) => `e${i}`), ["h0", "h1", "h2"], ["x0", "x1", "x2", "x3", "x4"]],
      baseVertexIds: [ring.map((_, i) => `v${i}`), ["w0", "w1", "w2"], ["y0", "y1", "y2", "y3", "y4"]],
      features: [],
      fixed: [0, 0],
      fixedVertex: 0,
    };
    computeTopology(s, [], history);
    const got = s.topology!.vertices.map((v) => v.id);
    expect(got).toEqual(plainVertexIds(s, history));
    expect(got.filter((id) => !id.startsWith("v:")).length).toBeGreaterThan(n / 4);
  });
});

describe("computeTopology end points", () => {
  const curvedNodes = curvedSquareNodes();
  it.each([
    ["a rectangle", () => rectSheet()],
    [
      "a ring with a hole ring and a one-point ring",
      () => {
        const s = holedSheet();
        s.polygon.push([[30, 30]]);
        return s;
      },
    ],
    ["a curved outline", () => pathSheet(curvedNodes, flattenBezierPath(curvedNodes))],
  ])("gives each edge its ring's points and each vertex its start, apart from the sheet's own: %s", (_, make) => {
    const s = make();
    ensureCad(s);
    const own = new Set(s.polygon.flat());
    const rings = s.polygon.map((ring, r) => (r === 0 && s.outlinePath ? s.outlinePath.map((n) => n.point) : ring));
    const want = rings.flatMap((ring, r) =>
      ring.map((p, i) => ({ ring: r, index: i, a: [...p], b: [...ring[(i + 1) % ring.length]] })),
    );
    const { edges, vertices } = s.topology!;
    expect(edges.map((e) => ({ ring: e.ring, index: e.index, a: e.a, b: e.b }))).toEqual(want);
    expect(vertices.map((v) => ({ ring: v.ring, index: v.index, point: v.point }))).toEqual(
      want.map((w) => ({ ring: w.ring, index: w.index, point: w.a })),
    );
    expect(edges.some((e) => own.has(e.a) || own.has(e.b))).toBe(false);
    for (const e of baseFeatureEdges(s, s.cad!)) expect(own.has(e.a) || own.has(e.b)).toBe(false);
  });
});
