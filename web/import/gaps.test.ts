import { describe, expect, it } from "vitest";
import type { Point } from "../model/types";
import { draftFromTask, type DraftState } from "./draft";
import { addRepairLine, joinOpenEndpoints } from "./draftEdit";
import { LISTED_GAPS, outlineGaps } from "./gaps";
import { moreUnassigned, runPastMessage, unassignedMessage } from "./gapWording";
import { dielineJobHandler, type DielineJobResponse } from "./job";
import { followMessages } from "./testFollow";
import { hatching, openLine, task, trayLines, trayTask } from "./testDielines";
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

  it("ends inside the board come after the outline's gaps, two facing ends once; ends that meet are no gaps", () => {
    // Two lines facing each other across a 2 mm bridge in the left panel (slits, or a crease drawn
    // in two pieces), and a crease ending on the bottom edge's middle.
    const slits = [openLine("s1", [0, 50], [24, 50]), openLine("s2", [26, 50], [50, 50])];
    const bridge = {
      message:
        "线段在 (25, 50) 处距相邻线段 2 mm，未相接：如为折痕，请用“补直线”补到相邻线段后重新识别；如为内部开缝，请设为开缝",
      ids: ["s1#0", "s2#0"],
    };
    const open = recognize(panels(1, slits));
    expect(open.gaps?.map((g) => g.ids)).toEqual([["topR#0", "right#0"], bridge.ids]);
    const closed = recognize(panels(0, slits));
    expect(closed.unknown).toBe(2);
    expect(closed.gaps?.map(({ message, ids }) => ({ message, ids }))).toEqual([bridge]);
    expect(recognize(panels(0)).gaps).toBeUndefined();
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

type Lines = ReturnType<typeof trayLines>;
const gapsOf = (r: Recognized) => (r.gaps ?? []).map(({ message, ids }) => ({ message, ids }));
const place = (p: Point) => p.map((v) => String(Math.round(v * 1000) / 1000)).join(", ");

describe("every place an outline stays open is named once, and its advice closes it", () => {
  // Each row: the tray with one line drawn short by g mm; the open end (its node), the place it stops
  // short of, the lines named, and whether the other side is an open end too.
  const places: [string, (l: Lines, g: number) => void, string, (g: number) => Point, Point, string[], boolean][] = [
    [
      "a free corner",
      (l, g) => (l.o4[1] = [130, 90 - g]),
      "o4@1",
      (g) => [130, 90 - g],
      [130, 90],
      ["o4#0", "o5a#0"],
      true,
    ],
    [
      "an end short of a T-junction with a crease",
      (l, g) => (l.o5b[0] = [100 - g, 90]),
      "o5b@0",
      (g) => [100 - g, 90],
      [100, 90],
      ["o5b#0", "o5a#0", "c2#0"],
      false,
    ],
    [
      "an end short of a crease's end, where the next outline line starts",
      (l, g) => (l.o2[1] = [80, 30 - g]),
      "o2@1",
      (g) => [80, 30 - g],
      [80, 30],
      ["o2#0", "o3#0", "c1#0"],
      false,
    ],
    [
      "an end short of the middle of a line (the lid's top edge runs on past its corner)",
      (l, g) => ((l.o1[1] = [90, 0]), (l.o2[0] = [80, g])),
      "o2@0",
      (g) => [80, g],
      [80, 0],
      ["o2#0", "o1#0"],
      false,
    ],
    [
      "an end near a three-way junction (a dust flap's diagonal short of the crease corner)",
      (l, g) => (l.d1[0] = [100 + 0.6 * g, 30 - 0.8 * g]),
      "d1@0",
      (g) => [100 + 0.6 * g, 30 - 0.8 * g],
      [100, 30],
      ["d1#0", "o3#0", "c2#0", "c3#0"],
      false,
    ],
  ];
  const cases = places.flatMap((row) => [1, 0.3, 0.02].map((g) => [row[0], g, row] as const));

  it.each(cases)("%s, %s mm", (_name, g, [, shorten, node, endAt, target, ids, ends]) => {
    const lines = trayLines();
    shorten(lines, g);
    const t = trayTask(lines);
    const r = recognize(t);
    const e = endAt(g);
    const at: Point = [(e[0] + target[0]) / 2, (e[1] + target[1]) / 2];
    const way =
      g <= 0.05
        ? `将微小间隙容差设为不小于 ${g} mm 后重新识别`
        : ends
          ? "请用“连接端点”连接这两个端点，或用“补直线”补齐后重新识别"
          : "请用“补直线”从端点补到相邻线段后重新识别";
    expect(gapsOf(r)).toEqual([{ message: `外轮廓在 (${place(at)}) 处未闭合，缺口 ${g} mm，${way}`, ids }]);
    expect(r.unknown).toBeGreaterThan(0);

    // Followed as it says, the gap closes: no line waits, nothing is listed, the tray has its hinges.
    let state = r.state;
    let tolerance = 0.001;
    if (g <= 0.05) tolerance = g;
    else {
      state = structuredClone(r.state);
      const other = Object.values(state.nodes).find((n) => n.point[0] === target[0] && n.point[1] === target[1]);
      if (ends) joinOpenEndpoints(state, node, other?.id as string);
      else addRepairLine(state, e, target, node);
    }
    let again = recognize(t, tolerance, state);
    if (lines.o1[1][0] === 90) {
      // The lid's top edge runs on 10 mm past its corner (cut off there by the repair, which split
      // it where the line drawn meets it): named with its run past, to be ignored (no cut left to
      // make), and ignored as it says, the tray is whole.
      expect(gapsOf(again)).toEqual([
        { message: runPastMessage([80, 0], 10, true), ids: ["o1#0/b", again.gaps?.[0].ids[1] as string] },
      ]);
      const cut = structuredClone(again.state);
      Object.assign(cut.segments.find((seg) => seg.id === "o1#0/b") as object, {
        role: "ignore",
        assignment: "manual",
        reason: "人工指定",
      });
      again = recognize(t, tolerance, cut);
    }
    expect(again.gaps).toBeUndefined();
    expect(again.unknown).toBe(0);
    const made = generate(t, again.state);
    expect(made.issues).toEqual([]);
    expect(made.result?.sheets[0].creases).toHaveLength(3);
  });

  it("the width named is the distance the repair measures, and a tolerance is named only where the repair at it joins the two ends", () => {
    // Two ends 0.00224 mm apart (0.002 across, 0.001 up), the side running on 0.001 mm past the
    // bottom's end: the side's line is 0.002 mm away, but the repair at 0.002 would split it there
    // and leave a tail. The ends are the gap, and 0.003 joins them.
    const lines = trayLines();
    lines.o4[1] = [130, 90.001];
    lines.o5a[0] = [130 - 0.002, 90];
    const t = trayTask(lines);
    const r = recognize(t);
    expect(gapsOf(r)).toEqual([
      {
        message: "外轮廓在 (129.999, 90.001) 处未闭合，缺口 0.003 mm，将微小间隙容差设为不小于 0.003 mm 后重新识别",
        ids: ["o4#0", "o5a#0"],
      },
    ]);
    const closed = recognize(t, 0.003, r.state);
    expect([closed.unknown, closed.gaps]).toEqual([0, undefined]);

    // Ends on a locked layer never move: no tolerance joins them, so the tools are named.
    const corner = trayLines();
    corner.o4[1] = [130, 89.98];
    const tc = trayTask(corner);
    const locked = dielineJobHandler({
      revision: 1,
      task: tc,
      state: draftFromTask(tc),
      mode: "recognize",
      repair: true,
      lockedLayers: ["图层 1"],
    }) as Recognized;
    expect(gapsOf(locked)).toEqual([
      {
        message:
          "外轮廓在 (130, 89.99) 处未闭合，缺口 0.02 mm，请用“连接端点”连接这两个端点，或用“补直线”补齐后重新识别",
        ids: ["o4#0", "o5a#0"],
      },
    ]);

    // An end 0.0102 mm from a junction whose own lines the repair pulls apart: at (100, 30) three
    // lines meet, one of them ending 0.0102 mm below; the repair at 0.011 snaps the dust flap's end
    // onto the first node there and the crease's end moves away, so the tools are named instead.
    const three = trayLines();
    three.c2[0] = [100, 30.0102];
    three.d1[0] = [100.0061, 29.9918];
    const tt = trayTask(three);
    const rt = recognize(tt);
    for (const gap of rt.gaps ?? []) {
      const m = /容差设为不小于 ([0-9.]+) mm/.exec(gap.message);
      if (!m) continue;
      // Every tolerance named, followed, leaves that gap closed.
      const after = recognize(tt, Number(m[1]), rt.state);
      expect(after.gaps?.some((x) => x.ids[0] === gap.ids[0]) ?? false).toBe(false);
    }
  });
  it("a crease crossing the edge a hair from its X corner and running a hair past is named with the corner, whose tolerance joins it", () => {
    // The crease crosses the bottom 0.011 mm from the corner, where the sides cross as an X, and runs
    // 0.008 mm past. No line is split that near its end, so the corner closes it, not the crossing;
    // the top, open 1 mm, keeps the outline open.
    const x: Point = [100 - 0.011, 100];
    const end: Point = [x[0] + 0.008 * Math.cos(Math.PI / 3), x[1] + 0.008 * Math.sin(Math.PI / 3)];
    const cut = { layer: "CUT" };
    const t = task([
      openLine("top", [-0.5, 0], [20, 0], cut),
      openLine("top2", [21, 0], [100.5, 0], cut),
      openLine("right", [100, -0.5], [100, 100.5], cut),
      openLine("bottom", [100.5, 100], [-0.5, 100], cut),
      openLine("left", [0, 100.5], [0, -0.5], cut),
      openLine("crease", [x[0] - 100 / Math.tan(Math.PI / 3), 0], end, { layer: "CREASE" }),
    ]);
    const r = recognize(t, 0.004);
    expect(r.gaps?.[0].message).toBe(
      "线段在 (99.997, 100.003) 处距相邻线段 0.01 mm，未相接：将微小间隙容差设为不小于 0.01 mm 后重新识别",
    );
    expect(recognize(t, 0.01, r.state).gaps?.map((g) => g.ids[0])).toEqual(["top#0/b"]);
    const road = followMessages(t, 10, undefined, undefined, true);
    expect([road.steps.length, road.stuck, road.sheets[0]?.creases.length]).toEqual([2, null, 1]);
  });
});

describe("what is not an opening of the outline is not listed as one", () => {
  it("overcuts, tails and a hook back onto the line it starts from", () => {
    const lines = trayLines();
    // The bottom drawn as one line, the crease between base and side flap running 0.27 mm past it,
    // the lid crease 1.07 mm past the left side, a dust-flap diagonal 0.65 mm past the crease corner
    // and the lid's top edge 0.5 mm past its corner.
    delete (lines as Partial<Lines>).o5a;
    lines.o5b = [
      [130, 90],
      [0, 90],
    ];
    lines.c2[1] = [100, 90.27];
    lines.c1[0] = [-1.07, 30];
    lines.d1[0] = [100 - 0.65 * 0.6, 30 + 0.65 * 0.8];
    lines.o1[1] = [80.5, 0];
    // A hook: an arc from the lid's corner out above the lid and back, ending 0.079 mm above its edge.
    const hook: IllustratorPath = {
      id: "hook",
      closed: false,
      name: "",
      layer: "",
      stroke: "none",
      nodes: [
        { point: [0, 0], out: [-3, -4] },
        { point: [3, -0.079], in: [4, -4] },
      ],
    };
    const r = recognize(trayTask(lines, false, [hook]));
    // None is a gap; the hook alone waits for a role, and is named with its place.
    expect(gapsOf(r)).toEqual([{ message: unassignedMessage([0.75, -3.01]), ids: ["hook#0"] }]);
  });

  it("a layer of dimensions beside the cut and crease layers makes no gaps", () => {
    // Arrowheads (two short strokes from each tip) and dimension lines stopping short of the lines they measure.
    const arrows: IllustratorPath[] = [];
    const arrow = (id: string, tip: Point, dx: number, dy: number) => {
      arrows.push(openLine(`${id}a`, tip, [tip[0] + dx * 2 - dy, tip[1] + dy * 2 + dx], { layer: "DIMENSIONS" }));
      arrows.push(openLine(`${id}b`, tip, [tip[0] + dx * 2 + dy, tip[1] + dy * 2 - dx], { layer: "DIMENSIONS" }));
    };
    arrow("w0", [0.5, -3], 1, 0);
    arrow("w1", [79.5, -3], -1, 0);
    arrows.push(openLine("wl", [0.5, -3], [79.5, -3], { layer: "DIMENSIONS" }));
    arrow("h0", [-3, 0.5], 0, 1);
    arrow("h1", [-3, 89.5], 0, -1);
    arrows.push(openLine("hl", [-3, 0.5], [-3, 89.5], { layer: "DIMENSIONS" }));
    // Extension lines start 1 mm off the corners they measure from.
    arrows.push(openLine("x0", [0, -1], [0, -5], { layer: "DIMENSIONS" }));
    arrows.push(openLine("x1", [80, -1], [80, -5], { layer: "DIMENSIONS" }));
    const t = trayTask(trayLines(), true, arrows);
    const r = recognize(t);
    // No gap: the dimension lines wait for a role, the first of them named with their places.
    expect(gapsOf(r).map((g) => g.ids)).toEqual([["w0a#0"], ["w0b#0"], ["w1a#0"], ["w1b#0"], ["wl#0"], []]);
    expect(gapsOf(r)[5].message).toBe(moreUnassigned(7));
    // Only a cut layer's name sends the unnamed layers out: with creases alone on a named layer, the
    // outline drawn on "图层 1" keeps its gaps.
    const lines = trayLines();
    lines.o4[1] = [130, 89];
    const creasesNamed = trayTask(lines).paths.map((p) => (p.id.startsWith("c") ? { ...p, layer: "CREASE" } : p));
    expect(recognize(task(creasesNamed)).gaps?.map((g) => g.ids)).toEqual([["o4#0", "o5a#0"]]);
    // In a drawing whose layers name nothing, the same strokes are lines of the drawing, and the
    // extension lines' ends short of the corners are named.
    const drawn = trayTask(
      trayLines(),
      false,
      arrows.map((p) => ({ ...p, layer: "" })),
    );
    const named = recognize(drawn).gaps?.map((g) => g.message) ?? [];
    expect(named).toContain("外轮廓在 (0, -0.5) 处未闭合，缺口 1 mm，请用“补直线”从端点补到相邻线段后重新识别");
    expect(named).toContain("外轮廓在 (80, -0.5) 处未闭合，缺口 1 mm，请用“补直线”从端点补到相邻线段后重新识别");
  });

  it("a dense patch of strokes: the outline's gap comes first, the list is bounded", () => {
    // 4,900 short strokes (hatching) in a 50 mm patch inside the base, whose bottom edge stops 1 mm
    // short of the crease's foot: no board closes around the patch.
    const lines = trayLines();
    lines.o5b[0] = [99, 90];
    const t = trayTask(lines, false, hatching(4900, [25, 35], 50));
    const gaps = outlineGaps(draftFromTask(t));
    expect(gaps[0]).toEqual({
      message: "外轮廓在 (99.5, 90) 处未闭合，缺口 1 mm，请用“补直线”从端点补到相邻线段后重新识别",
      ids: ["o5b#0", "o5a#0", "c2#0"],
      at: [99.5, 90],
    });
    expect(gaps).toHaveLength(LISTED_GAPS + 1);
    expect(gaps[LISTED_GAPS].message).toMatch(/^还有 \d+ 处缺口未列出/);
  });
});
