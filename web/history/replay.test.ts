import { beforeEach, describe, expect, it, vi } from "vitest";
import { deepClone, sameJson } from "../model/json";
import { flattenBezierPath } from "../model/path";
import type { PathNode, Point, Sheet } from "../model/types";
import { applyLocalDimensions } from "./localDimensions";
import { ensureHistory } from "./cad";
import { featurePointOf } from "./featurePoints";
import { rebuildOwnedSheet, rebuildSheet, rebuildSheetWithNewHistory, stepFailure } from "./replay";
import { curvedSquareNodes, holedSheet, pathSheet, rectSheet, ringSheet } from "../model/testSheets";
import { sampleProject } from "../model/samples";
import type { CadRecord, Feature, FeatureEdge } from "./types";
import { ensureCad } from "./topology";

vi.mock("./localDimensions", async (original) => ({
  ...(await original<typeof import("./localDimensions")>()),
  applyLocalDimensions: vi.fn((_s: Sheet, _d: unknown, edges: FeatureEdge[]) => edges),
}));
const solveStage = vi.mocked(applyLocalDimensions);
beforeEach(() => solveStage.mockClear());

function normalised(): Sheet {
  const s = ensureCad(rectSheet());
  s.netPosition = [5, 6];
  return s;
}
const top = (s: Sheet) => s.cad!.baseEdgeIds[0][0];
const crease = (id: string, x: number) =>
  ({ id, a: [x, 0], b: [x, 180], angle: 90, direction: "valley", side: 1 }) as Sheet["creases"][number];

function creaseFeature(s: Sheet, id: string, x: number): Feature {
  return { id, kind: "crease", a: featurePointOf(s, [x, 0]), b: featurePointOf(s, [x, 180]), crease: crease(id, x) };
}

/** A hole "h" of 10 mm diameter on the single face of sheet "s1". */
function circleHole(uv: [number, number]): Feature {
  return {
    id: "h",
    kind: "hole",
    faceId: "s1:face:base",
    uv,
    profile: { kind: "circle", width: 10, height: 10, radius: 0 },
  };
}

function extrusion(id: string, edgeId: string, length = 50): Feature {
  return { id, kind: "extrude", edgeId, length, angle: 45, direction: [0, -1], hingeId: `${id}-hinge` };
}

describe("rebuildSheet: base stage", () => {
  it("rebuilds an empty history to its base with the same ids and labels, leaving the given sheet as it was", () => {
    const s = normalised();
    s.polygon = [
      [
        [0, 0],
        [10, 0],
        [10, 10],
      ],
    ];
    s.position = [1, 2, 3];
    const before = deepClone(s);
    const w = rebuildSheet(s);
    expect(sameJson(s, before)).toBe(true);
    expect(w).not.toBe(s);
    expect(w.polygon).toEqual(s.cad!.base.polygon);
    expect(w.topology!.edges.map((e) => e.id)).toEqual(s.cad!.baseEdgeIds[0]);
    expect(w.topology!.vertices.map((v) => v.id)).toEqual(s.cad!.baseVertexIds[0]);
    expect(sameJson(w.cad, s.cad)).toBe(true);
    expect(w.cad).not.toBe(s.cad);
    expect([w.id, w.name, w.position, w.netPosition]).toEqual(["s1", "纸张 01", [1, 2, 3], [5, 6]]);
    expect(Object.keys(w).slice(0, 9)).toEqual(Object.keys(s).slice(0, 9));
  });

  it("takes the base's cuts only when the base holds some, and re-flattens an outline path", () => {
    const s = normalised();
    s.cuts = [{ id: "own", a: [1, 1], b: [2, 2] }];
    expect(rebuildSheet(s).cuts).toEqual([{ id: "own", a: [1, 1], b: [2, 2] }]);
    s.cad!.base.cuts = [];
    expect(rebuildSheet(s).cuts).toEqual([{ id: "own", a: [1, 1], b: [2, 2] }]);
    s.cad!.base.cuts = [{ id: "base", a: [3, 3], b: [4, 4] }];
    expect(rebuildSheet(s).cuts).toEqual([{ id: "base", a: [3, 3], b: [4, 4] }]);

    const nodes: PathNode[] = [
      { point: [0, 0] },
      { point: [50, 0], out: [70, 10] },
      { point: [50, 50] },
      { point: [0, 50] },
    ];
    const p = ensureCad(pathSheet(nodes, flattenBezierPath(nodes)));
    p.polygon = [
      [
        [0, 0],
        [1, 0],
        [1, 1],
      ],
    ];
    delete p.outlinePath;
    const w = rebuildSheet(p);
    expect(w.outlinePath).toEqual(nodes);
    expect(w.polygon[0]).toEqual(flattenBezierPath(nodes));
  });

  it("solves base-stage dimensions right after the base and reports their failure without a step prefix", () => {
    const s = normalised();
    s.cad!.localDimensions = [{ parameterId: "p", edgeId: top(s), stage: "base", length: 10 }];
    solveStage.mockImplementationOnce((_w, _d, edges) => edges.map((e, i) => (i === 0 ? { ...e, id: "solved" } : e)));
    expect(rebuildSheet(s).topology!.edges[0].id).toBe("solved");
    expect(solveStage.mock.calls[0][1]).toEqual(s.cad!.localDimensions);

    solveStage.mockImplementationOnce(() => {
      throw new Error("尺寸冲突");
    });
    expect(() => rebuildSheet(s)).toThrow(new Error("尺寸冲突"));
  });
});

describe("rebuildSheet: features", () => {
  it("wraps a failing step with its number, kind and id, and keeps nothing of the rebuild", () => {
    const s = normalised();
    s.cad!.features = [
      creaseFeature(s, "k1", 60),
      extrusion("abcdefgh-1", top(s)),
      extrusion("12345678-bad", "abcdefgh-1:outer", 20000),
    ];
    const before = deepClone(s);
    expect(() => rebuildSheet(s)).toThrow(
      new Error("步骤 3 [extrude / 12345678] 无法重建：拉伸长度需为 0.1～10000 mm"),
    );
    expect(sameJson(s, before)).toBe(true);

    s.cad!.features = [{ id: "zzzzzzzzzz", kind: "fillet" } as unknown as Feature];
    expect(() => rebuildSheet(s)).toThrow("步骤 1 [fillet / zzzzzzzz] 无法重建：建模历史数据无效");
  });

  it("wraps a failing feature-stage dimension in the step message", () => {
    const s = normalised();
    s.cad!.features = [creaseFeature(s, "k1", 60)];
    s.cad!.localDimensions = [{ parameterId: "p", edgeId: "k1", stage: "k1", length: 10 }];
    solveStage.mockImplementationOnce(() => {
      throw new Error("尺寸冲突");
    });
    expect(() => rebuildSheet(s)).toThrow(new Error(stepFailure(1, { id: "k1", kind: "crease" }, "尺寸冲突")));
    expect(stepFailure(1, { id: "k1", kind: "crease" }, "x")).toBe("步骤 1 [crease / k1] 无法重建：x");
  });

  it("labels an extrusion's new edges E5..E7 in ring order and keeps the vanished edge's label", () => {
    const s = normalised();
    s.cad!.features = [extrusion("x", top(s))];
    const w = rebuildSheet(s);
    const labels = w.cad!.labels!;
    expect(w.topology!.edges.map((e) => labels[e.id])).toEqual(["E5", "E6", "E2", "E3", "E4", "E7"]);
    expect(w.topology!.edges.map((e) => e.id).slice(0, 2)).toEqual(["x:outer", "x:side1"]);
    expect(labels[top(s)]).toBe("E1");
    expect(w.creases.map((c) => c.id)).toEqual(["x-hinge"]);
    expect(s.cad!.labels).not.toHaveProperty("x:outer");
  });

  it("stops after the base, after a named feature, or replays all when the stop names nothing", () => {
    const s = normalised();
    s.cad!.features = [creaseFeature(s, "k1", 60), creaseFeature(s, "k2", 120)];
    s.cad!.deletedLines = { creases: ["k1"], cuts: [] };
    const base = rebuildSheet(s, "base");
    expect(base.creases).toEqual([]);
    expect(base.cad!.features).toHaveLength(2);
    expect(rebuildSheet(s, "k1").creases.map((c) => c.id)).toEqual(["k1"]);
    expect(rebuildSheet(s, "nothing").creases.map((c) => c.id)).toEqual(["k1", "k2"]);
    expect(rebuildSheet(s).creases.map((c) => c.id)).toEqual(["k2"]);
  });

  it("keeps the split's anchor when the base anchor falls outside the kept part", () => {
    const s = normalised();
    const cut: Feature = {
      id: "c",
      kind: "cut",
      points: [featurePointOf(s, [60, 0]), featurePointOf(s, [60, 180])],
      part: 0,
    };
    s.cad!.features = [cut];
    const w = rebuildSheet(s);
    expect(Math.max(...w.polygon[0].map((p) => p[0]))).toBeCloseTo(60, 9);
    expect(w.anchor[0]).toBeCloseTo(30, 6);
    expect(w.topology!.edges.some((e) => e.id === "c:cut0")).toBe(true);
    s.cad!.features = [{ ...cut, part: 1 }];
    expect(rebuildSheet(s).anchor).toEqual([120, 90]);
  });

  it("replays a hole on its face and names the hole's edges after it", () => {
    const s = normalised();
    s.cad!.features = [circleHole([0.5, 0.5])];
    const w = rebuildSheet(s);
    expect(w.polygon).toHaveLength(2);
    expect(new Set(w.topology!.edges.filter((e) => e.ring === 1).map((e) => e.id))).toEqual(
      new Set(["h:e0", "h:e1", "h:e2", "h:e3"]),
    );
    s.cad!.features[0] = { ...(s.cad!.features[0] as object), faceId: "s1:face:gone" } as Feature;
    expect(() => rebuildSheet(s)).toThrow("步骤 1 [hole / h] 无法重建：目标面已变化，请重新选择面");
  });

  it("replays an edit by vertex id and keeps edge ids by position", () => {
    const s = normalised();
    const corner = s.cad!.baseVertexIds[0][2];
    s.cad!.features = [
      { id: "e", kind: "edit", creaseEdits: [], moves: [{ id: corner, delta: [10, 0] }], handles: [], creases: [] },
    ];
    const w = rebuildSheet(s);
    expect(w.polygon[0][2]).toEqual([250, 180]);
    expect(w.topology!.edges.map((e) => e.id)).toEqual(s.cad!.baseEdgeIds[0]);
  });
});

describe("rebuildSheet on records from files", () => {
  it("turns malformed features into step messages instead of crashes", () => {
    const s = normalised();
    const bad: unknown[] = [
      { id: "a", kind: "crease" },
      { id: "b", kind: "extrude", edgeId: "nope", length: 5, angle: 0, direction: [0, -1], hingeId: "h" },
      { id: "c", kind: "cut", points: [], part: 0 },
      { id: "d", kind: "edit" },
    ];
    for (const f of bad) {
      const copy = deepClone(s);
      (copy.cad as CadRecord).features = [f as Feature];
      expect(() => rebuildSheet(copy)).toThrow(/^步骤 1 \[/);
    }
  });
});

describe("rebuildSheet: keys of no sheet record", () => {
  it("carries them through every step in their places, a key named __proto__ included, and shares nothing with the given sheet", () => {
    const s = JSON.parse(JSON.stringify(normalised())) as Sheet;
    const keys = Object.keys(s);
    const withExtras: Record<string, unknown> = JSON.parse('{"__proto__": {"polluted": true}, "first": 1}');
    for (const k of keys) {
      withExtras[k] = s[k];
      if (k === "color") withExtras.afterColor = { kept: [1, { deep: true }] };
    }
    withExtras.last = "x";
    const sheet = withExtras as Sheet;
    sheet.cad!.features = [
      circleHole([0.3, 0.5]),
      { id: "c", kind: "cut", points: [featurePointOf(sheet, [120, 0]), featurePointOf(sheet, [120, 180])], part: 0 },
    ];
    const plain = rebuildSheet({ ...deepClone(s), cad: deepClone(sheet.cad) });
    const w = rebuildSheet(sheet);
    const order = Object.keys(w);
    expect(order.slice(0, 2)).toEqual(["__proto__", "first"]);
    expect(order[order.indexOf("color") + 1]).toBe("afterColor");
    expect(order.filter((k) => !["__proto__", "first", "afterColor", "last"].includes(k))).toEqual(Object.keys(plain));
    expect(Object.getPrototypeOf(w)).toBe(Object.prototype);
    expect(JSON.parse(JSON.stringify(w)).__proto__).toEqual({ polluted: true });
    expect(w.afterColor).toEqual({ kept: [1, { deep: true }] });
    expect(w.afterColor).not.toBe(sheet.afterColor);
    expect(w.polygon).toEqual(plain.polygon);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });
});

describe("rebuildOwnedSheet", () => {
  const hole = circleHole([0.3, 0.5]);
  /** The normalised sheet's keys with extra keys put in: "^" before all, "<key>" after that key, "$" last. */
  function withKeys(places: [string, string, unknown][], features: Feature[] = [hole]): Sheet {
    const s = JSON.parse(JSON.stringify(normalised())) as Sheet;
    s.cad!.features = features;
    const out: Record<string, unknown> = JSON.parse("{}");
    const put = (where: string) => {
      for (const [at, key, value] of places) {
        if (at === where)
          Object.defineProperty(out, key, { value, writable: true, enumerable: true, configurable: true });
      }
    };
    put("^");
    for (const k of Object.keys(s)) {
      out[k] = s[k];
      put(k);
    }
    put("$");
    return out as Sheet;
  }
  const deep = { kept: [1, { deep: true }] };
  it.each([
    [
      "many keys after the topology",
      withKeys([
        ["$", "a", 1],
        ["$", "b", "x"],
        ["$", "c", deep],
      ]),
      true,
    ],
    [
      "a __proto__ key first, one after the colour",
      withKeys([
        ["^", "__proto__", { polluted: true }],
        ["color", "afterColor", deep],
      ]),
      true,
    ],
    [
      "keys before the topology",
      withKeys([
        ["cad", "x1", 1],
        ["cad", "x2", null],
      ]),
      true,
    ],
    [
      "an index-like key",
      withKeys([
        ["$", "7", 7],
        ["name", "n", 1],
      ]),
      true,
    ],
    ["a key right after the topology", withKeys([["topology", "late", 1]]), true],
    [
      "a record key the rebuilt sheet drops",
      withKeys([
        ["color", "outlinePath", null],
        ["$", "z", 1],
      ]),
      true,
    ],
    [
      "record keys in another order than the rebuilt sheet's",
      (() => {
        const s = withKeys([["color", "z", 1]]) as Record<string, unknown>;
        const name = s.name;
        delete s.name;
        s.name = name;
        return s as Sheet;
      })(),
      undefined,
    ],
    ["no features", withKeys([["$", "z", 1]], []), true],
    [
      "keys and a cut that rebuilds the sheet",
      withKeys(
        [
          ["$", "z", 2],
          ["anchor", "y", [1]],
        ],
        [hole, { id: "c", kind: "cut", points: [], part: 0 } as Feature],
      ),
      undefined,
    ],
  ] as [string, Sheet, boolean | undefined][])(
    "gives rebuildSheet's sheet, key order included: %s",
    (_name, sheet, inPlace) => {
      const outcome = (run: () => Sheet) => {
        try {
          return JSON.stringify(run());
        } catch (err) {
          return (err as Error).message;
        }
      };
      const expected = outcome(() => rebuildSheet(deepClone(sheet)));
      const got = outcome(() => {
        const w = rebuildOwnedSheet(sheet);
        if (inPlace) expect(w).toBe(sheet);
        expect(Object.getPrototypeOf(w)).toBe(Object.prototype);
        return w;
      });
      expect(got).toBe(expected);
      expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    },
  );
});

describe("rebuildSheetWithNewHistory", () => {
  const curved = curvedSquareNodes();
  const cases: [string, () => Sheet][] = [
    ["a rectangle", () => rectSheet()],
    ["a ring with a hole ring", holedSheet],
    [
      "a vertex lying inside another edge",
      () =>
        ringSheet([
          [
            [0, 0],
            [40, 0],
            [40, 20],
            [20, 0],
            [20, 30],
            [0, 30],
          ],
        ]),
    ],
    [
      "a curved outline with a hole ring",
      () => {
        const s = pathSheet(curved, flattenBezierPath(curved));
        s.polygon.push([
          [10, 10],
          [20, 10],
          [20, 20],
        ]);
        return s;
      },
    ],
    [
      "creases and keys of no sheet record",
      () => Object.assign(rectSheet(), { creases: [crease("c1", 60)], zz: { a: [1] }, extra: 2 }) as Sheet,
    ],
    [
      "a long uneven ring with a hole ring",
      () => {
        let seed = 5;
        const rnd = () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;
        const n = 3000;
        const ring = Array.from({ length: n }, (_, i): Point => {
          const r = 90 + 10 * rnd();
          return [100 + r * Math.cos((2 * Math.PI * i) / n), 100 - r * Math.sin((2 * Math.PI * i) / n)];
        });
        return ringSheet([ring, ring.slice(0, 3).map(([x, y]): Point => [(x + 2 * 100) / 3, (y + 2 * 100) / 3])]);
      },
    ],
    ...sampleProject("insert").sheets.map((s, i) => [`sample sheet ${i}`, () => deepClone(s)] as [string, () => Sheet]),
  ];
  it.each(cases)("gives what ensureCad then rebuildSheet give: %s", (_, make) => {
    const fresh = ensureHistory(make());
    expect(fresh.topology).toBeUndefined();
    const expected = rebuildSheet(deepClone(fresh));
    expect(JSON.stringify(rebuildSheetWithNewHistory(deepClone(fresh)))).toBe(JSON.stringify(expected));
    const owned = rebuildSheetWithNewHistory(fresh, true);
    expect(JSON.stringify(owned)).toBe(JSON.stringify(expected));
    // The rebuilt outline and the history's base stay apart.
    const base = owned.cad!.base.polygon;
    expect(owned.polygon.some((ring, r) => ring === base[r] || ring.some((p, i) => p === base[r]?.[i]))).toBe(false);
  });
});
