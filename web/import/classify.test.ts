import { describe, expect, test } from "vitest";
import { draftFromTask, type DraftState } from "./draft";
import { classifyDraft } from "./classify";
import { generateFromDraft } from "./generate";
import { keywordRole, preclassifyByKeywords } from "./keywords";
import type { IllustratorPath } from "./task";
import { closedPath, openLine, rectLines, rectPoints, task } from "./testDielines";

const roleOf = (s: DraftState, id: string) => s.segments.find((x) => x.id === id);

describe("keywordRole", () => {
  const kw = (layer: string, name = "") => {
    const t = task([{ ...openLine("p", [0, 0], [1, 0]), layer, name }]);
    return keywordRole(t, draftFromTask(t).segments[0]);
  };
  test.each<[string, string, string | null]>([
    ["Fold", "", "fold"],
    ["Folds", "", null],
    ["Unfold", "", null],
    ["die-cut", "", "cut"],
    ["die line", "", null],
    ["Cutline_1", "", "cut"],
    ["cut-lines", "", "cut"],
    ["cutting", "", null],
    ["Crease", "", "fold"],
    ["Creases", "", null],
    ["挖孔", "fold", "hole"],
    ["切线", "开缝", "slit"],
    ["刀线", "压痕", "fold"],
    ["WINDOW", "", "hole"],
    ["", "窗口", null],
    ["a\u00a0score", "", "fold"],
    ["a\u3000slit", "", "slit"],
    ["a\u0085slit", "", null],
    ["x/hole", "", "hole"],
  ])("layer %j, name %j", (layer, name, expected) => {
    expect(kw(layer, name)).toBe(expected);
  });

  test("the default layer, a repair line and untrusted path ids carry no keyword", () => {
    const t = task([openLine("p", [0, 0], [1, 0])]);
    const seg = draftFromTask(t).segments[0];
    expect(keywordRole(t, seg)).toBeNull();
    expect(keywordRole(t, { ...seg, pathId: "constructor", layer: "修复线" })).toBeNull();
  });
});

describe("preclassifyByKeywords", () => {
  test("held segments keep their roles; geometry roles stay when no keyword matches", () => {
    const t = task([
      { ...openLine("a", [0, 0], [1, 0]), layer: "cut" },
      { ...openLine("b", [0, 1], [1, 1]), layer: "cut" },
      { ...openLine("c", [0, 2], [1, 2]), layer: "cut" },
      { ...openLine("d", [0, 3], [1, 3]), layer: "cut" },
      { ...openLine("e", [0, 4], [1, 4]), layer: "x" },
      { ...openLine("f", [0, 5], [1, 5]), layer: "locked fold" },
    ]);
    const s = draftFromTask(t);
    Object.assign(s.segments[1], { role: "fold", assignment: "manual" });
    Object.assign(s.segments[2], { role: "fold" });
    Object.assign(s.segments[3], { role: "fold", assignment: "geometry" });
    Object.assign(s.segments[4], { role: "fold", assignment: "geometry" });
    const r = preclassifyByKeywords(t, s, ["locked fold"]);
    expect(r.segments.map((x) => [x.role, x.assignment])).toEqual([
      ["cut", "metadata"],
      ["fold", "manual"],
      ["fold", undefined],
      ["cut", "metadata"],
      ["fold", "geometry"],
      ["unknown", undefined],
    ]);
    expect(s.segments[0].role).toBe("unknown");
  });
});

describe("classifyDraft", () => {
  const rectWithMiddle = () => task([...rectLines("s", 0, 0, 100, 50), openLine("m", [50, 0], [50, 50])]);

  test("sides cut, middle fold", () => {
    const r = classifyDraft(rectWithMiddle(), draftFromTask(rectWithMiddle()));
    expect(r.state.segments.map((x) => [x.id, x.role, x.assignment, x.reason])).toEqual([
      ["s0#0", "cut", "geometry", "闭合材料外边界"],
      ["s1#0", "cut", "geometry", "闭合材料外边界"],
      ["s2#0", "cut", "geometry", "闭合材料外边界"],
      ["s3#0", "cut", "geometry", "闭合材料外边界"],
      ["m#0", "fold", "geometry", "几何网络中分隔两侧纸面的直线"],
    ]);
    expect([r.classified, r.unknown]).toEqual([5, 0]);
  });

  test("one closed path with a middle segment: every segment reaches recognition as its own path", () => {
    const t = task([closedPath("r", rectPoints(0, 0, 100, 50)), openLine("m", [50, 0], [50, 50])]);
    const r = classifyDraft(t, draftFromTask(t));
    expect(r.state.segments.map((x) => x.role)).toEqual(["cut", "cut", "cut", "cut", "fold"]);
  });

  test("a loop inside becomes hole; a short inner line and a curve across stay unknown", () => {
    const curve: IllustratorPath = {
      ...openLine("c", [10, 10], [90, 10]),
      nodes: [
        { point: [10, 10], out: [30, 40] },
        { point: [90, 10], in: [70, 40] },
      ],
    };
    const t = task([
      closedPath("r", rectPoints(0, 0, 100, 50)),
      closedPath("h", rectPoints(20, 20, 10, 10)),
      openLine("s", [50, 0], [50, 45]),
      curve,
    ]);
    const r = classifyDraft(t, draftFromTask(t));
    const roles = Object.fromEntries(r.state.segments.map((x) => [x.id, [x.role, x.reason]]));
    expect(roles["h#0"]).toEqual(["hole", "闭合内部轮廓，预判为孔，请核对"]);
    expect(roles["s#0"]).toEqual(["unknown", "几何关系不足或同一线段用途冲突，请手动指定"]);
    expect(roles["c#0"][0]).toBe("unknown");
    expect(r.unknown).toBe(2);
  });

  test("keywords, manual, locked and earlier automatic roles", () => {
    const t = rectWithMiddle();
    t.paths[4].layer = "fold";
    t.paths[0].layer = "L";
    const s = draftFromTask(t);
    Object.assign(s.segments[1], { role: "slit", assignment: "manual", reason: "人工指定" });
    Object.assign(s.segments[0], { role: "fold", assignment: "geometry" });
    const r = classifyDraft(t, s, ["L"]);
    expect(roleOf(r.state, "m#0")).toMatchObject({ role: "fold", assignment: "metadata" });
    expect(roleOf(r.state, "s1#0")).toMatchObject({ role: "slit", assignment: "manual" });
    expect(roleOf(r.state, "s0#0")).toMatchObject({ role: "fold", assignment: "geometry" });
    expect(r.classified).toBe(3);
    const free = classifyDraft(t, s, []);
    expect(roleOf(free.state, "s0#0")).toMatchObject({ role: "cut", assignment: "geometry" });
  });

  test("a zero-length segment is unknown; a line running past a corner conflicts", () => {
    const t = task([
      ...rectLines("s", 0, 0, 100, 50),
      openLine("z", [10, 10], [10, 10]),
      openLine("x", [90, 0], [120, 0]),
    ]);
    const r = classifyDraft(t, draftFromTask(t));
    expect(roleOf(r.state, "z#0")?.role).toBe("unknown");
    expect(roleOf(r.state, "x#0")?.role).toBe("unknown");
  });

  test("a zero-length piece where a crease meets the outline belongs to that corner: ignored, the crease still folds", () => {
    const t = task([
      ...rectLines("s", 0, 0, 100, 50),
      openLine("c", [0, 25], [100, 25]),
      openLine("z", [100, 25], [100, 25]),
    ]);
    const r = classifyDraft(t, draftFromTask(t));
    expect([roleOf(r.state, "z#0")?.role, roleOf(r.state, "c#0")?.role, r.unknown]).toEqual(["ignore", "fold", 0]);
  });

  test("a crease-layer piece drawn over an outline piece, both shorter than the tolerance: the corner's, not a fold", () => {
    const [cut, fold] = [{ layer: "切线" }, { layer: "折线" }];
    const t = task([
      openLine("s0", [0, 0], [99.995, 0], cut),
      openLine("s1", [99.995, 0], [100, 0], cut),
      openLine("s2", [100, 0], [100, 50], cut),
      openLine("s3", [100, 50], [0, 50], cut),
      openLine("s4", [0, 50], [0, 0], cut),
      openLine("c", [50, 0], [50, 50], fold),
      openLine("z", [99.995, 0], [100, 0], fold),
    ]);
    const r = classifyDraft(t, draftFromTask(t), [], 0.009);
    expect([roleOf(r.state, "z#0")?.role, roleOf(r.state, "s1#0")?.role, r.unknown]).toEqual(["ignore", "cut", 0]);
    expect(generateFromDraft(t, r.state, [], 0.009).issues).toEqual([]);
  });

  test("5,001 segments are refused before any work", () => {
    const t = task([openLine("p", [0, 0], [1, 0])]);
    const s = draftFromTask(t);
    s.segments = Array.from({ length: 5001 }, (_, i) => ({ ...s.segments[0], id: `x${i}` }));
    expect(() => classifyDraft(t, s)).toThrow("自动识别最多支持 5000 条原始线段，请分批读取");
  });
});
