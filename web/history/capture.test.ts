// Capture of direct edits, crease and edit replay, appending features and selection re-mapping.
import { describe, expect, it } from "vitest";
import { deepClone } from "../model/json";
import { flattenBezierPath } from "../model/path";
import type { Crease, PathNode, Point, Sheet } from "../model/types";
import { emptySelection, type Selection } from "../model/refs";
import { applyEditFeature, remapSelection } from "./capture";
import { rebuildSheet } from "./replay";
import { pathSheet, rectSheet, ringSheet } from "../model/testSheets";
import { Namer } from "./naming";
import { baseFeatureEdges, computeTopology, ensureCad } from "./topology";
import type { EditFeature, Feature } from "./types";
import { appendFeature, captureSheet } from "./edits";

describe("edit feature replay", () => {
  const edit = (over: Partial<EditFeature>): EditFeature => ({
    id: "edit1234",
    kind: "edit",
    creaseEdits: [],
    moves: [],
    handles: [],
    creases: [],
    ...over,
  });
  it.each<[string, Partial<EditFeature>, string]>([
    ["a handle entry naming no vertex", { handles: [{ id: "nobody", out: null }] }, "钢笔控制柄引用失效"],
    [
      "a crease edit naming a missing crease",
      { creaseEdits: [{ id: "gone", a: [0, 0], b: [0, 0] }] },
      "轮廓编辑的折痕引用失效",
    ],
  ])("fails on %s", (_name, over, message) => {
    const nodes: PathNode[] = [
      { point: [0, 0] },
      { point: [100, 0], out: [130, 20] },
      { point: [100, 80] },
      { point: [0, 80] },
    ];
    const s = ensureCad(pathSheet(nodes, flattenBezierPath(nodes)));
    expect(() => appendFeature(s, edit(over))).toThrow(`步骤 1 [edit / edit1234] 无法重建：${message}`);
  });

  it.each<[string, (v: { ring: number; index: number; id: string }[]) => void]>([
    ["a vertex per place", () => {}],
    ["two vertices at one place (the later one counts)", (v) => v.push({ ...v[1], id: "late" })],
    ["a vertex at an odd place", (v) => v.push({ ring: 0, index: 1.5, id: "odd" })],
  ])("moves the points of moved vertex ids by ring and index, with %s", (_name, change) => {
    const s = ensureCad(rectSheet());
    const vertices = s.topology!.vertices.map((v) => ({ ...v }));
    change(vertices);
    s.topology = { ...s.topology!, vertices: vertices as NonNullable<Sheet["topology"]>["vertices"] };
    const moves = [
      { id: vertices[1].id, delta: [1, 2] as Point },
      { id: "late", delta: [5, 5] as Point },
      { id: "odd", delta: [7, 7] as Point },
      { id: vertices[1].id, delta: [9, 9] as Point },
    ];
    // The rule as a plain lookup: the id at "ring:index" (last written wins), its first move.
    const at = new Map(vertices.map((v) => [`${v.ring}:${v.index}`, v.id]));
    const firstMove = new Map<string, Point>();
    for (const m of moves) if (!firstMove.has(m.id)) firstMove.set(m.id, m.delta);
    const want = s.polygon.map((ring, r) =>
      ring.map((p, i) => {
        const d = firstMove.get(at.get(`${r}:${i}`) ?? "");
        return d ? [p[0] + d[0], p[1] + d[1]] : p;
      }),
    );
    const out = applyEditFeature(s, edit({ moves }), [], { history: s.cad!, step: 1 });
    expect(out.sheet.polygon).toEqual(want);
  });

  it("lays down an edit's feature edges as its rings' chunks in order, whatever list an edit made before", () => {
    const square = (x: number, y: number, w: number): Point[] => [
      [x, y],
      [x + w, y],
      [x + w, y + w],
      [x, y + w],
    ];
    // Sheets of different rings, edited in turn; later steps append to an edit's list and cut it back.
    const sheets = [4, 7, 4, 0].map((holes, n) => {
      const s = ensureCad(
        ringSheet([square(0, 0, 200), ...Array.from({ length: holes }, (_, k) => square(10 + 20 * k, 50, 5))], `s${n}`),
      );
      const namer = new Namer(s.cad!);
      return { s, namer, naming: namer.name(s, baseFeatureEdges(s, s.cad!), undefined, []) };
    });
    for (let round = 0; round < 3; round++) {
      for (const [n, w] of sheets.entries()) {
        const moved = w.naming.topology().vertices.filter((v) => v.index === (round + n) % 4);
        const moves = moved.map((v) => ({ id: v.id, delta: [0.25, round % 2 === 0 ? 0.5 : -0.5] as Point }));
        const out = applyEditFeature(w.s, edit({ moves }), [], { history: w.s.cad!, step: 1, naming: w.naming });
        const flat = out.chunks!.flat();
        expect(out.edges.length).toBe(flat.length);
        expect(out.edges.every((e, i) => e === flat[i])).toBe(true);
        expect(out.edges.map((e) => [e.index, e.a, e.b])).toEqual(
          out.sheet.polygon.flatMap((ring) => ring.map((a, i) => [i, a, ring[(i + 1) % ring.length]])),
        );
        w.naming = w.namer.name(out.sheet, out.edges, w.naming, [], out.chunks);
        out.sheet.topology = w.naming.topology();
        w.s = out.sheet;
        out.edges.push(...out.edges.slice(0, 3));
        if (round === 1) out.edges.length = flat.length;
      }
    }
  });

  it("takes the stored crease list when an older edit has no crease edits", () => {
    const s = ensureCad(rectSheet());
    const stored: Crease = { id: "old", a: [0, 20], b: [240, 20], angle: 5, direction: "mountain", side: -1 };
    const legacy = edit({ creases: [stored] });
    delete legacy.creaseEdits;
    expect(appendFeature(s, legacy).creases).toEqual([stored]);
  });
});

describe("appendFeature", () => {
  it("rebuilds with the feature appended and changes neither argument", () => {
    const s = ensureCad(rectSheet());
    const before = JSON.stringify(s);
    const crease: Crease = { id: "c1", a: [0, 90], b: [240, 90], angle: 30, direction: "valley", side: 1 };
    const feature: Feature = { id: "c1", kind: "crease", a: { uv: [0, 0.5] }, b: { uv: [1, 0.5] }, crease };
    const out = appendFeature(s, feature);
    expect(out.creases).toEqual([crease]);
    expect(out.cad!.features).toEqual([feature]);
    expect(JSON.stringify(s)).toBe(before);
  });

  it("gives what a rebuild of the longer history gives, keeping the feature object out of the result", () => {
    const previous = ensureCad({ ...rectSheet(), anchor: [120, 90] });
    const s = deepClone(previous);
    s.polygon[0][2] = [250, 185];
    captureSheet(previous, s);
    const feature: Feature = {
      id: "c2",
      kind: "crease",
      a: { uv: [0.5, 0] },
      b: { uv: [0.5, 1] },
      crease: { id: "c2", a: [120, 0], b: [120, 185], angle: 10, direction: "mountain", side: 1 },
    };
    const before = JSON.stringify([s, feature]);
    const out = appendFeature(s, feature);
    const want = rebuildSheet({
      ...deepClone(s),
      cad: { ...deepClone(s.cad!), features: [...deepClone(s.cad!.features), deepClone(feature)] },
    });
    expect(JSON.stringify(out)).toBe(JSON.stringify(want));
    expect(JSON.stringify([s, feature])).toBe(before);
    out.cad!.features[1].id = "changed";
    expect(feature.id).toBe("c2");
  });
});

describe("remapSelection", () => {
  it("follows an edge to its new index by id, drops vanished creases and keeps a vanished face id with face null", () => {
    const s = ensureCad(rectSheet());
    const right = s.topology!.edges[1];
    const sel: Selection = {
      ...emptySelection("edge"),
      edges: [
        { kind: "boundary", ring: 0, index: 1, id: right.id },
        { kind: "crease", id: "gone" },
      ],
      points: [{ ring: 0, index: 2 }],
      face: 0,
      faceId: "nothing",
    };
    // The same rectangle listed from another corner: every edge moves one index on.
    const rebuilt = deepClone(s);
    rebuilt.polygon[0] = [s.polygon[0][3], ...s.polygon[0].slice(0, 3)];
    computeTopology(rebuilt, baseFeatureEdges(s, s.cad!));
    const out = remapSelection(rebuilt, sel);
    expect(out.edges).toEqual([{ kind: "boundary", ring: 0, index: 2, id: right.id }]);
    expect(out.points).toEqual([{ ring: 0, index: 2, id: rebuilt.topology!.vertices[2].id }]);
    expect(out.face).toBeNull();
    expect(out.faceId).toBe("nothing");
    expect(sel.edges).toHaveLength(2);
  });
});
