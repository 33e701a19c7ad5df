// Crease insertion, the cut command and its replay, and line deletion.
import { describe, expect, it } from "vitest";
import { deepClone } from "../model/json";
import type { Point, Sheet } from "../model/types";
import { sheetFaces } from "../model/faces";
import { holeSketchError, type HoleSketchLike } from "./holes";
import { layoutHoleBatch, validateHoleBatch } from "./holeBatch";
import { batchHoleFromSketch, newHoleBatch } from "./holeBatchEdit";
import { addCrease } from "./lines";
import { rebuildSheet } from "./replay";
import { rectSheet, ringSheet } from "../model/testSheets";
import type { CutFeature, HoleFeature } from "./types";
import { ensureCad } from "./topology";
import { appendFeature, rebuildBeforeFeature, cutSheetFeature, deleteSheetLines } from "./edits";

/** A U open at the top: two 30 mm arms over a 100 x 40 base. */
const uSheet = (): Sheet =>
  ringSheet([
    [
      [0, 0],
      [30, 0],
      [30, 60],
      [70, 60],
      [70, 0],
      [100, 0],
      [100, 100],
      [0, 100],
    ],
  ]);

describe("addCrease", () => {
  it("appends a flat valley crease and returns it", () => {
    const s = rectSheet();
    const c = addCrease(s, [0, 90], [240, 90]);
    expect(Object.keys(c)).toEqual(["id", "a", "b", "angle", "direction", "side"]);
    expect([c.a, c.b, c.angle, c.direction, c.side]).toEqual([[0, 90], [240, 90], 0, "valley", 1]);
    expect(s.creases).toEqual([c]);
  });

  const full = () => {
    const s = rectSheet();
    for (let k = 0; k < 24; k++)
      s.creases.push({ id: `c${k}`, a: [5 + k, 0], b: [5 + k, 180], angle: 0, direction: "valley", side: 1 });
    return s;
  };
  it.each<[string, () => Sheet, Point, Point, string]>([
    ["a 0.9 mm crease", rectSheet, [10, 10], [10.9, 10], "折痕需穿过纸张，长度至少为 1 mm"],
    ["a line that misses the sheet", rectSheet, [0, -10], [240, -10], "折痕需穿过纸张，长度至少为 1 mm"],
    ["a line along an outline edge", rectSheet, [0, 0], [240, 0], "折痕需穿过纸张，长度至少为 1 mm"],
    ["a 25th crease", full, [0, 90], [240, 90], "每张纸最多支持 24 条折痕"],
    [
      "a crease over an existing one",
      () => {
        const s = rectSheet();
        s.creases.push({ id: "k", a: [0, 90], b: [240, 90.005], angle: 0, direction: "valley", side: 1 });
        return s;
      },
      [10, 90],
      [20, 90],
      "该位置已有折痕",
    ],
  ])("refuses %s and leaves the sheet as it was", (_name, make, a, b, message) => {
    const s = make();
    const before = JSON.stringify(s);
    expect(() => addCrease(s, a, b)).toThrow(message);
    expect(JSON.stringify(s)).toBe(before);
  });
});

describe("cutSheetFeature", () => {
  it("cuts a U into three rebuilt sheets sharing one cut feature, with their own ids, names, faces and locks", () => {
    const u = ensureCad(uSheet());
    u.name = "托盘";
    u.creases = [{ id: "k", a: [15, 0], b: [15, 100], angle: 30, direction: "valley", side: 1 }];
    u.folding = { lockedCreases: ["k"] };
    const hole: HoleFeature = {
      id: "hole1",
      kind: "hole",
      faceId: "",
      uv: [0.5, 0.8],
      profile: { kind: "circle", width: 4, height: 4, radius: 0 },
    };
    delete u.cad;
    delete u.topology;
    ensureCad(u);
    hole.faceId = `${u.id}:face:${"k:-"}`;
    const withHole = rebuildSheet({ ...u, cad: { ...deepClone(u.cad!), features: [hole] } });
    const before = JSON.stringify(withHole);

    const parts = cutSheetFeature(withHole, [
      [-10, 30],
      [110, 30],
    ]);
    expect(JSON.stringify(withHole)).toBe(before);
    expect(parts.map((p) => p.name)).toEqual(["托盘", "托盘 · 分件 2", "托盘 · 分件 3"]);
    expect(parts[0].id).toBe(withHole.id);
    expect(new Set(parts.map((p) => p.id)).size).toBe(3);
    const cuts = parts.map((p) => p.cad!.features[1] as CutFeature);
    expect(new Set(cuts.map((c) => c.id)).size).toBe(1);
    expect(cuts.map((c) => c.part)).toEqual([0, 1, 2]);
    parts.forEach((p) => expect((p.cad!.features[0] as HoleFeature).faceId.startsWith(`${p.id}:face:`)).toBe(true));
    // The base (part 0) keeps the hole; the right tip lost the locked crease and its lock.
    expect(parts[0].polygon).toHaveLength(2);
    expect(parts[2].creases).toEqual([]);
    expect(parts[2].folding!.lockedCreases).toEqual([]);
    expect(parts[1].folding!.lockedCreases).toEqual(["k"]);
  });

  it.each<[string, Point[]]>([
    [
      "切线没有将纸样分开",
      [
        [0, -10],
        [240, -10],
      ],
    ],
    [
      "折线切割的首尾须落在不同的外边缘上（2 mm 吸附）",
      [
        [10, 0],
        [50, 50],
        [100, 0],
      ],
    ],
    ["至少需要两个切割点", [[10, 0]]],
  ])("refuses with %s", (message, points) => {
    expect(() => cutSheetFeature(ensureCad(rectSheet()), points)).toThrow(message);
  });
});

describe("cut replay", () => {
  const replay = (f: CutFeature) => () => {
    const s = ensureCad(rectSheet());
    return rebuildSheet({ ...s, cad: { ...deepClone(s.cad!), features: [f] } });
  };
  const line = (u: number): CutFeature["points"] => [{ uv: [u, -0.1] }, { uv: [u, 1.1] }];

  it("keeps the named part and lays one edge per pair of points", () => {
    const out = replay({ id: "cutid", kind: "cut", points: line(0.25), part: 1 })();
    expect(out.polygon[0].every((p) => p[0] >= 60 - 1e-9)).toBe(true);
    expect(out.topology!.edges.some((e) => e.id === "cutid:cut0")).toBe(true);
  });

  it.each<[string, CutFeature]>([
    ["a cut line that no longer meets the sheet", { id: "cutid", kind: "cut", points: line(-0.5), part: 0 }],
    ["a part that no longer exists", { id: "cutid", kind: "cut", points: line(0.5), part: 2 }],
  ])("fails on %s with the topology message", (_name, f) => {
    expect(replay(f)).toThrow("步骤 1 [cut / cutid] 无法重建：切割拓扑变化，无法保持分件引用");
  });
});

describe("deleteSheetLines", () => {
  const lined = () => {
    const s = rectSheet();
    s.creases = [{ id: "k", a: [0, 90], b: [240, 90], angle: 0, direction: "valley", side: 1 }];
    s.cuts = [{ id: "c", a: [20, 20], b: [60, 20] }];
    return ensureCad(s);
  };

  it("records each line once, removes it on rebuild and ignores references to other sheets", () => {
    const s = lined();
    const once = deleteSheetLines(s, [
      { sheetId: s.id, kind: "cut", id: "c" },
      { sheetId: s.id, kind: "cut", id: "c" },
      { sheetId: "other", kind: "crease", id: "k" },
    ]);
    const twice = deleteSheetLines(once, [
      { sheetId: s.id, kind: "cut", id: "c" },
      { sheetId: s.id, kind: "crease", id: "k" },
    ]);
    expect(twice.cad!.deletedLines).toEqual({ creases: ["k"], cuts: ["c"] });
    expect([twice.creases, twice.cuts]).toEqual([[], []]);
    expect(s.cuts).toHaveLength(1);
  });

  it("refuses a locked crease and a list past 5,000 entries", () => {
    const s = lined();
    s.folding = { lockedCreases: ["k"] };
    expect(() => deleteSheetLines(s, [{ sheetId: s.id, kind: "crease", id: "k" }])).toThrow(
      "所选折痕已锁定，请先解除锁定",
    );
    const t = lined();
    t.cad!.deletedLines = { creases: Array.from({ length: 5000 }, (_, i) => `x${i}`), cuts: [] };
    expect(() => deleteSheetLines(t, [{ sheetId: t.id, kind: "crease", id: "k" }])).toThrow(
      "纸张 01 的建模历史数据无效",
    );
  });
});

describe("holes on a face merged by deleting a crease", () => {
  // The crease across the middle is deleted; holes are then sketched on the one face that remains.
  const merged = () => {
    const s = rectSheet();
    s.creases = [{ id: "k", a: [0, 90], b: [240, 90], angle: 0, direction: "valley", side: 1 }];
    return deleteSheetLines(ensureCad(s), [{ sheetId: s.id, kind: "crease", id: "k" }]);
  };
  const sketch = (faceId: string, center: Point): HoleSketchLike => ({
    faceId,
    center,
    closed: true,
    profile: { kind: "rectangle", width: 20, height: 10, radius: 0 },
  });

  it.each([
    // A hole inside adds a ring; one reaching past the outer edge notches the outline.
    ["across the deleted crease", [120, 90], undefined, 2],
    ["beyond the outer edge", [120, 178], undefined, 1],
    ["beside the sheet", [300, 300], "切孔图形与目标纸面没有有效重叠，请移动图形", 1],
  ] as [string, Point, string | undefined, number][])(
    "a sketch %s gets the same answer from the check and from the replay",
    (_name, center, refusal, rings) => {
      const d = merged();
      const faces = sheetFaces(d);
      expect(faces.map((f) => f.id)).toEqual(["s1:face:base"]);
      const sk = sketch(faces[0].id, center);
      expect(holeSketchError(d, sk)).toBe(refusal);
      const batch = newHoleBatch(sk.faceId);
      batch.holes.push(batchHoleFromSketch(d, sk));
      if (refusal) {
        expect(() => appendFeature(d, batch)).toThrow(refusal);
        return;
      }
      const out = appendFeature(d, batch);
      expect(out.polygon).toHaveLength(rings);
      expect(out.polygon[0].length).toBe(rings === 1 ? 8 : 4);
      expect(out.creases).toEqual([]);
      expect(out.cad!.deletedLines).toEqual({ creases: ["k"], cuts: [] });
      expect(rebuildSheet(out).polygon).toEqual(out.polygon);
      expect(validateHoleBatch(rebuildBeforeFeature(out, batch.id), batch).size).toBe(0);
    },
  );

  it("still replays, and edits on its own face, a hole placed on one side of the crease before it was deleted", () => {
    const s = rectSheet();
    s.creases = [{ id: "k", a: [0, 90], b: [240, 90], angle: 0, direction: "valley", side: 1 }];
    const creased = ensureCad(s);
    const upper = sheetFaces(creased).find((f) => f.polygon[0].every((p) => p[1] <= 90))!;
    const sk = sketch(upper.id, [120, 40]);
    const batch = newHoleBatch(sk.faceId);
    batch.holes.push(batchHoleFromSketch(creased, sk));
    const holed = appendFeature(creased, batch);
    const d = deleteSheetLines(holed, [{ sheetId: s.id, kind: "crease", id: "k" }]);
    expect(d.polygon).toEqual(holed.polygon);
    expect(d.creases).toEqual([]);
    // Its editing surface is the one the replay cuts it on, so it lays out there and can be re-applied.
    const surface = rebuildBeforeFeature(d, batch.id);
    expect(surface.creases.map((c) => c.id)).toEqual(["k"]);
    expect(surface.cad!.deletedLines).toEqual({ creases: ["k"], cuts: [] });
    expect(validateHoleBatch(surface, batch).size).toBe(0);
    expect(layoutHoleBatch(surface, batch)[0].center).toEqual([120, 40]);
  });
});
