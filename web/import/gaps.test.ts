import { describe, expect, it } from "vitest";
import type { Point } from "../model/types";
import { draftFromTask, type DraftState } from "./draft";
import { joinOpenEndpoints } from "./draftEdit";
import { dielineJobHandler, type DielineJobResponse } from "./job";
import { openLine, task } from "./testDielines";
import type { IllustratorPath } from "./task";

type Recognized = Extract<DielineJobResponse, { classified: number }>;
type Generated = Extract<DielineJobResponse, { result: unknown; state: DraftState }>;

/**
 * Two 50 × 100 panels side by side with a crease between them, drawn as open lines the way
 * generators draw them; the right panel's top edge stops `gap` mm short of its corner at x = 100
 * (or, with `missing`, misses a piece in its middle).
 */
function panels(gap: number, extra: IllustratorPath[] = []) {
  return task([
    openLine("top", [0, 0], [50, 0]),
    openLine("topR", [50, 0], [100 - gap, 0]),
    openLine("right", [100, 0], [100, 100]),
    openLine("bottom", [100, 100], [0, 100]),
    openLine("left", [0, 100], [0, 0]),
    openLine("crease", [50, 0], [50, 100]),
    ...extra,
  ]);
}

function recognize(t: ReturnType<typeof task>, tolerance = 0.001, state = draftFromTask(t)) {
  return dielineJobHandler({ revision: 1, task: t, state, mode: "recognize", repair: true, tolerance }) as Recognized;
}

function generate(t: ReturnType<typeof task>, state: DraftState) {
  return dielineJobHandler({ revision: 1, task: t, state, mode: "generate", repair: true }) as Generated;
}

const roleOf = (state: DraftState, id: string) => state.segments.find((s) => s.id === id)?.role;

describe("an outline that does not close says where", () => {
  it.each([
    // gap, the text after the place, the way out
    [1, "缺口 1 mm，请用“连接端点”连接这两个端点，或用“补直线”补齐后重新识别"],
    [0.062, "缺口 0.062 mm，请用“连接端点”连接这两个端点，或用“补直线”补齐后重新识别"],
    [0.05, "缺口 0.05 mm，将微小间隙容差设为不小于 0.05 mm 后重新识别"],
    [0.0021, "缺口 0.003 mm，将微小间隙容差设为不小于 0.003 mm 后重新识别"],
  ])("a %s mm gap is listed at its place with the way out", (gap, says) => {
    const t = panels(gap);
    const r = recognize(t);
    // Recognition closes the left panel through the crease: that is what hides the gap.
    expect(roleOf(r.state, "crease#0")).toBe("cut");
    expect(r.unknown).toBe(3);
    const x = String(Math.round((100 - gap / 2) * 1000) / 1000);
    const gapIssue = { message: `外轮廓在 (${x}, 0) 处未闭合，${says}`, ids: ["topR#0", "right#0"] };
    expect(r.gaps?.map(({ message, ids }) => ({ message, ids }))).toEqual([gapIssue]);
    expect(r.gaps?.[0].at?.[0]).toBeCloseTo(100 - gap / 2, 9);
    // "检查并生成" lists it too, after the count of unknown lines.
    const g = generate(t, r.state);
    expect(g.issues[0].message).toBe("还有 3 条线待指定");
    expect(
      g.issues.filter((i) => i.message.startsWith("外轮廓")).map(({ message, ids }) => ({ message, ids })),
    ).toEqual([gapIssue]);
  });

  it("an end stopping short of a line's middle is a gap to that line", () => {
    // The right side starts 0.2 mm below the top edge, which runs on to x = 110.
    const t = task([
      openLine("top", [0, 0], [110, 0]),
      openLine("right", [100, 0.2], [100, 100]),
      openLine("bottom", [100, 100], [0, 100]),
      openLine("left", [0, 100], [0, 0]),
    ]);
    const r = recognize(t);
    expect(r.gaps?.map(({ message, ids }) => ({ message, ids }))).toEqual([
      {
        message: "外轮廓在 (100, 0.1) 处未闭合，缺口 0.2 mm，请用“补直线”从端点补到相邻线段后重新识别",
        ids: ["right#0", "top#0"],
      },
    ]);
  });

  it("slit ends inside the board and ends that meet are no gaps; a closed outline lists none", () => {
    // Two slits facing each other across a 2 mm bridge in the left panel, and a crease ending on
    // the bottom edge's middle.
    const slits = [openLine("s1", [0, 50], [24, 50]), openLine("s2", [26, 50], [50, 50])];
    expect(recognize(panels(1, slits)).gaps?.map((g) => g.ids)).toEqual([["topR#0", "right#0"]]);
    const closed = recognize(panels(0, slits));
    expect(closed.unknown).toBe(2);
    expect(closed.gaps).toBeUndefined();
  });

  it("a gap closed by the tolerance or by the editor's tool makes the crease a fold again on the next recognition", () => {
    // Within the tolerance field's range: set to the width shown, the repair closes it.
    const near = panels(0.03);
    const shown = recognize(near).gaps?.[0].message ?? "";
    const width = Number(/不小于 ([0-9.]+) mm/.exec(shown)?.[1]);
    expect(width).toBeGreaterThanOrEqual(0.03);
    expect(width).toBeLessThanOrEqual(0.031);
    const repaired = recognize(near, width);
    expect(repaired.unknown).toBe(0);
    expect(roleOf(repaired.state, "crease#0")).toBe("fold");
    expect(generate(near, repaired.state).issues).toEqual([]);

    // Beyond it: the two ends joined by "连接端点", then recognised again. The geometry's roles
    // are given afresh, so nothing else must change.
    const far = panels(1);
    const first = recognize(far);
    const state = structuredClone(first.state);
    const end = (p: Point) =>
      Object.values(state.nodes).find((n) => n.point[0] === p[0] && n.point[1] === p[1])?.id as string;
    joinOpenEndpoints(state, end([99, 0]), end([100, 0]));
    const again = recognize(far, 0.001, state);
    expect(again.unknown).toBe(0);
    expect(again.gaps).toBeUndefined();
    expect(roleOf(again.state, "crease#0")).toBe("fold");
    const g = generate(far, again.state);
    expect(g.issues).toEqual([]);
    expect(g.result?.sheets[0].creases).toHaveLength(1);
  });
});
