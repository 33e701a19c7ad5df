// Capture of direct edits over a whole commit: the four patterns, and mixed edits captured whole or refused.
import { describe, expect, it } from "vitest";
import { deepClone, sameJson } from "../model/json";
import { flattenBezierPath } from "../model/path";
import { newProject } from "../model/factories";
import type { Crease, PathNode, Point, Project, Sheet } from "../model/types";
import { CAPTURE_REFUSED } from "../history/capture";
import { extrudeEdge, extrudeFeatureFrom } from "../history/extrude";
import { addCrease } from "../history/lines";
import { rebuildSheet } from "../history/replay";
import { pathSheet, rectSheet } from "../model/testSheets";
import type { EditFeature, ExtrudeFeature, Feature } from "../history/types";
import { commitSheetEdits } from "./commitSheetEdits";
import { normaliseProject } from "./project";
import { ensureCad } from "../history/topology";
import { appendFeature } from "../history/edits";

function project(sheet: Sheet): Project {
  const p = newProject();
  p.sheets = [sheet];
  return normaliseProject(p);
}

/** Runs one commit's capture: the edit works on a copy of the project's first sheet. */
function commit(p: Project, edit: (s: Sheet) => void): Project {
  const n = deepClone(p);
  edit(n.sheets[0]);
  commitSheetEdits(p, n);
  return n;
}

const expectNear = (p: Point, q: Point) => {
  expect(Math.abs(p[0] - q[0])).toBeLessThanOrEqual(1e-6);
  expect(Math.abs(p[1] - q[1])).toBeLessThanOrEqual(1e-6);
};

/** A captured sheet must come back from its own history as the user left it. */
function expectRebuildShows(sheet: Sheet): void {
  const r = rebuildSheet(deepClone(sheet));
  expect(r.polygon.map((ring) => ring.length)).toEqual(sheet.polygon.map((ring) => ring.length));
  r.polygon.forEach((ring, i) => ring.forEach((pt, k) => expectNear(pt, sheet.polygon[i][k])));
  expect(r.creases.map((c) => c.id)).toEqual(sheet.creases.map((c) => c.id));
  r.creases.forEach((c, i) => {
    const d = sheet.creases[i];
    expectNear(c.a, d.a);
    expectNear(c.b, d.b);
    expect(Math.abs(c.angle - d.angle)).toBeLessThanOrEqual(1e-6);
    expect(c.side).toBe(d.side);
    if (d.angle > 0) expect(c.direction).toBe(d.direction);
  });
  expectNear(r.anchor, sheet.anchor);
}

/** A 240 x 180 rectangle whose top edge carries a 50 mm flap (valley hinge at 0°). */
function flapSheet(): { sheet: Sheet; feature: ExtrudeFeature } {
  const s = ensureCad(rectSheet());
  const r = extrudeEdge(s, { kind: "boundary", ring: 0, index: 0 }, 50, 0);
  const feature = extrudeFeatureFrom(s, r);
  return { sheet: appendFeature(s, feature), feature };
}

const lastFeature = (s: Sheet): Feature => s.cad!.features[s.cad!.features.length - 1];

describe("commitSheetEdits: the four patterns", () => {
  it("captures nothing and keeps the records when only the name changes", () => {
    const p = project(flapSheet().sheet);
    const n = deepClone(p);
    n.sheets[0].name = "盖板";
    const topology = n.sheets[0].topology;
    commitSheetEdits(p, n);
    expect(sameJson(n.sheets[0].cad, p.sheets[0].cad)).toBe(true);
    expect(n.sheets[0].topology).toBe(topology);
  });

  it("turns two drawn creases into two crease features in crease order, each with its crease's id", () => {
    const p = project(ensureCad(rectSheet()));
    let ids: string[] = [];
    const n = commit(p, (s) => {
      ids = [addCrease(s, [0, 60], [240, 60]).id, addCrease(s, [80, 0], [80, 180]).id];
    });
    const features = n.sheets[0].cad!.features;
    expect(features.map((f) => [f.kind, f.id])).toEqual(ids.map((id) => ["crease", id]));
    // The first crease ends on the left and right edges and follows them.
    expect(features[0].kind === "crease" && typeof features[0].a.edgeId).toBe("string");
    expectRebuildShows(n.sheets[0]);
  });

  it("writes angle changes into the extrusion (signed) or the base crease, and a lone anchor move into the base", () => {
    const { sheet, feature } = flapSheet();
    sheet.cad!.base.creases.push({ id: "k", a: [0, 90], b: [240, 90], angle: 0, direction: "valley", side: 1 });
    const p = project(rebuildSheet(sheet));
    const n = commit(p, (s) => {
      const hinge = s.creases.find((c) => c.id === feature.hingeId)!;
      hinge.angle = 60;
      hinge.direction = "mountain";
      s.creases.find((c) => c.id === "k")!.angle = 30;
    });
    const cad = n.sheets[0].cad!;
    expect((cad.features[0] as ExtrudeFeature).angle).toBe(-60);
    expect(cad.base.creases.find((c) => c.id === "k")!.angle).toBe(30);
    expect(cad.features).toHaveLength(1);
    expectRebuildShows(n.sheets[0]);

    const m = commit(n, (s) => {
      s.anchor = [30, 150];
    });
    expect(m.sheets[0].cad!.base.anchor).toEqual([30, 150]);
    expect(m.sheets[0].cad!.features).toHaveLength(1);
    expectRebuildShows(m.sheets[0]);
  });

  it("turns a vertex drag into one edit feature with one move and a zero crease edit per untouched crease", () => {
    const base = rectSheet();
    base.creases.push({ id: "k", a: [0, 90], b: [240, 90], angle: 10, direction: "valley", side: 1 });
    const p = project(base);
    const n = commit(p, (s) => {
      s.polygon[0][1] = [245, 0];
    });
    const edit = lastFeature(n.sheets[0]) as EditFeature;
    expect(Object.keys(edit)).toEqual(["id", "kind", "creaseEdits", "moves", "handles", "creases"]);
    expect(edit.moves).toHaveLength(1);
    expect(edit.moves[0].delta).toEqual([5, 0]);
    expect(edit.creaseEdits).toEqual([{ id: "k", a: [0, 0], b: [0, 0] }]);
    expect(edit.handles).toEqual([]);
    expectRebuildShows(n.sheets[0]);

    const tiny = commit(n, (s) => {
      s.polygon[0][1] = [245 + 1e-9, 0];
    });
    expect((lastFeature(tiny.sheets[0]) as EditFeature).moves).toEqual([]);
    expectRebuildShows(tiny.sheets[0]);
  });

  it.each([
    ["a vertex inserted into the outline", (s: Sheet) => s.polygon[0].splice(1, 0, [120, 0])],
    [
      "a hole drawn straight into the polygon",
      (s: Sheet) =>
        s.polygon.push([
          [10, 10],
          [20, 10],
          [20, 20],
        ]),
    ],
    [
      "a vertex move together with a new crease",
      (s: Sheet) => {
        s.polygon[0][1] = [245, 0];
        addCrease(s, [0, 60], [240, 60]);
      },
    ],
  ])("refuses %s", (_name, edit) => {
    const p = project(ensureCad(rectSheet()));
    const n = deepClone(p);
    edit(n.sheets[0]);
    expect(() => commitSheetEdits(p, n)).toThrow(CAPTURE_REFUSED);
  });

  it("captures the removal of an outline handle as null and removes it again on every rebuild", () => {
    const nodes: PathNode[] = [
      { point: [0, 0] },
      { point: [100, 0], out: [130, 20] },
      { point: [100, 80], in: [130, 60] },
      { point: [0, 80] },
    ];
    const p = project(pathSheet(nodes, flattenBezierPath(nodes)));
    const n = commit(p, (s) => {
      delete s.outlinePath![1].out;
      s.polygon[0] = flattenBezierPath(s.outlinePath!);
    });
    const edit = lastFeature(n.sheets[0]) as EditFeature;
    expect(edit.handles).toEqual([{ id: n.sheets[0].topology!.vertices[1].id, out: null }]);
    const r = rebuildSheet(deepClone(n.sheets[0]));
    expect(r.outlinePath![1].out).toBeUndefined();
    expect(r.outlinePath![2].in).toEqual([130, 60]);
    expectRebuildShows(n.sheets[0]);
  });
});

describe("commitSheetEdits: mixed edits are captured whole or refused", () => {
  it("captures new creases together with an angle change, a removed crease and an anchor move", () => {
    const base = rectSheet();
    base.creases = [
      { id: "keep", a: [0, 30], b: [240, 30], angle: 10, direction: "valley", side: 1 },
      { id: "drop", a: [0, 150], b: [240, 150], angle: 10, direction: "valley", side: 1 },
    ];
    const p = project(base);
    const n = commit(p, (s) => {
      addCrease(s, [120, 0], [120, 180]);
      s.creases[0].angle = 45;
      s.creases.splice(1, 1);
      s.anchor = [60, 90];
    });
    const cad = n.sheets[0].cad!;
    expect(cad.features.map((f) => f.kind)).toEqual(["crease"]);
    expect(cad.deletedLines).toEqual({ creases: ["drop"], cuts: [] });
    expect(cad.base.anchor).toEqual([60, 90]);
    expectRebuildShows(n.sheets[0]);
  });

  it("keeps the anchor of a scaled sheet and the side of a swapped extrusion hinge", () => {
    const { sheet, feature } = flapSheet();
    const p = project(sheet);
    const scaled = commit(p, (s) => {
      s.polygon = s.polygon.map((ring) => ring.map((q) => [q[0] * 2, q[1] * 2] as Point));
      for (const c of s.creases) {
        c.a = [c.a[0] * 2, c.a[1] * 2];
        c.b = [c.b[0] * 2, c.b[1] * 2];
      }
      s.anchor = [s.anchor[0] * 2, s.anchor[1] * 2];
    });
    expectRebuildShows(scaled.sheets[0]);

    const swapped = commit(scaled, (s) => {
      s.creases.find((c) => c.id === feature.hingeId)!.side = -1;
      s.anchor = [240, -20];
    });
    expect((swapped.sheets[0].cad!.features[0] as ExtrudeFeature).side).toBe(-1);
    expectRebuildShows(swapped.sheets[0]);
  });

  it("captures crease ends moved on an unchanged outline as an edit, also for a crease an earlier edit moved", () => {
    const base = rectSheet();
    base.creases = [{ id: "k", a: [0, 60], b: [240, 60], angle: 20, direction: "valley", side: 1 }];
    const p = project(base);
    const moved = commit(p, (s) => {
      s.creases[0].a = [0, 70];
    });
    expect((lastFeature(moved.sheets[0]) as EditFeature).creaseEdits).toEqual([{ id: "k", a: [0, 10], b: [0, 0] }]);
    expectRebuildShows(moved.sheets[0]);
    // The base keeps its own ends: writing the moved ends there would move the crease twice.
    const turned = commit(moved, (s) => {
      s.creases[0].angle = 80;
    });
    expect(turned.sheets[0].cad!.base.creases[0].a).toEqual([0, 60]);
    expectRebuildShows(turned.sheets[0]);
  });

  it("writes an angle change also into an older edit's crease list, whose replay would restore the old angle", () => {
    const s = ensureCad(rectSheet());
    const k: Crease = { id: "k", a: [0, 20], b: [240, 20], angle: 5, direction: "valley", side: 1 };
    const legacy = { id: "e1", kind: "edit", moves: [], creases: [k] } as unknown as EditFeature;
    const p = project(appendFeature(s, legacy));
    const n = commit(p, (sheet) => {
      sheet.creases[0].angle = 70;
    });
    expect((n.sheets[0].cad!.features[0] as EditFeature).creases[0].angle).toBe(70);
    expectRebuildShows(n.sheets[0]);
  });

  it("refuses moved cuts on a sheet whose base holds its cuts", () => {
    const base = rectSheet();
    base.cuts = [{ id: "c", a: [20, 20], b: [60, 20] }];
    const p = project(base);
    const n = deepClone(p);
    n.sheets[0].polygon[0][1] = [250, 0];
    n.sheets[0].cuts![0].b = [70, 20];
    expect(() => commitSheetEdits(p, n)).toThrow(CAPTURE_REFUSED);
  });

  it("captures the edit of a sheet that lost its derived topology instead of skipping it", () => {
    const { sheet } = flapSheet();
    const p = project(sheet);
    const n = deepClone(p);
    delete n.sheets[0].topology;
    n.sheets[0].polygon[0][1] = [250, -50];
    commitSheetEdits(p, n);
    expect(lastFeature(n.sheets[0]).kind).toBe("edit");
    expectRebuildShows(n.sheets[0]);
  });

  it("refuses to grow a history past 2,000 features", () => {
    const s = ensureCad(rectSheet());
    const full = deepClone(s);
    full.cad!.features = Array.from(
      { length: 2000 },
      (_, k) => ({ id: `e${k}`, kind: "edit", creaseEdits: [], moves: [], handles: [], creases: [] }) as EditFeature,
    );
    expect(() =>
      appendFeature(full, {
        id: "x",
        kind: "edit",
        creaseEdits: [],
        moves: [],
        handles: [],
        creases: [],
      } as EditFeature),
    ).toThrow("纸张 01 的建模历史数据无效");
  });
});
