import { describe, expect, it } from "vitest";
import { formationTopology } from "../forming/topology";
import { ringArea } from "../model/geometry";
import type { Point } from "../model/types";
import { draftFromTask, segmentNames, type DraftState } from "./draft";
import { addRepairLine } from "./draftEdit";
import { runPastMessage, unassignedMessage } from "./gapWording";
import { scrapLobe, selfCrossing, sliverFace } from "./generate";
import { dielineJobHandler, splitPastLimit, type DielineJobResponse } from "./job";
import type { IllustratorPath } from "./task";
import { written } from "./testCartons";
import { closedPath, openLine, rectLines, task, trayLines, trayTask } from "./testDielines";
import { followMessages } from "./testFollow";

// A sheet that differs from the drawing never comes without a word: a cut is never shortened, an
// outline's own end is never taken for an overcut, a sliver face or a scrap lobe is named with the
// lines around it, and each message leads on.

type Recognized = Extract<DielineJobResponse, { classified: number }>;
type Generated = Extract<DielineJobResponse, { result: unknown; state: DraftState }>;

const recognize = (paths: IllustratorPath[], repair = true, state?: DraftState) => {
  const t = task(paths);
  return dielineJobHandler({
    revision: 1,
    task: t,
    state: state ?? draftFromTask(t),
    mode: "recognize",
    repair,
  }) as Recognized;
};

const generate = (paths: IllustratorPath[], state: DraftState, repair = true) =>
  dielineJobHandler({ revision: 1, task: task(paths), state, mode: "generate", repair }) as Generated;

/** Every segment of the state given the role, by hand. */
const allAs = (state: DraftState, role: "cut" | "slit") => {
  const copy = structuredClone(state);
  for (const seg of copy.segments) Object.assign(seg, { role, assignment: "manual", reason: "人工指定" });
  return copy;
};

const arc = (id: string, a: Point, b: Point, out: Point, into: Point): IllustratorPath => ({
  ...openLine(id, a, b),
  nodes: [
    { point: a, out },
    { point: b, in: into },
  ],
});

describe("a sheet differs from its drawing only with a word", () => {
  it("a slit through a crease keeps its length: named for its role, set to 开缝 it is cut whole", () => {
    // A 100 × 100 board, a crease across at y = 50, a slit from (50, 48.5) to (50, 55).
    const paths = [
      ...rectLines("o", 0, 0, 100, 100),
      openLine("crease", [0, 50], [100, 50]),
      openLine("slit", [50, 48.5], [50, 55]),
    ];
    const r = recognize(paths);
    expect(r.state.segments.filter((s) => s.id.startsWith("slit")).map((s) => [s.id, s.role])).toEqual([
      ["slit#0", "unknown"],
    ]);
    expect(r.gaps?.map((g) => g.message)).toEqual([unassignedMessage([50, 51.75])]);
    const state = structuredClone(r.state);
    Object.assign(state.segments.find((s) => s.id === "slit#0") as object, { role: "slit", assignment: "manual" });
    const road = followMessages(task(paths), 10, state);
    expect(road.stuck).toBeNull();
    expect(road.sheets[0].cuts?.map((c) => [c.a, c.b])).toEqual([
      [
        [50, 48.5],
        [50, 55],
      ],
    ]);
  });

  it.each([
    // the bottom edge's right end, the message, then the area
    [100, "外轮廓在 (100, 58.75) 处未闭合，缺口 2.5 mm，请用“连接端点”连接这两个端点，或用“补直线”补齐后重新识别"],
    [98, "外轮廓在 (99, 60) 处未闭合，缺口 2 mm，请用“补直线”将两条线段分别延长到两线相交的拐角后重新识别"],
    [97.5, "外轮廓在 (100, 58.75) 处未闭合，缺口 2.5 mm，请用“补直线”将两条线段分别延长到两线相交的拐角后重新识别"],
  ])(
    "an outline end past a crossing is no overcut: the bottom edge ending at x = %s, the gap named is at the corner, which closing it keeps",
    (to, first) => {
      // A 100 × 60 board whose right edge stops 2.5 mm short of the bottom-right corner, having
      // crossed 1.5 mm before its end a flap crease (y = 56) that runs 1 mm past the edge.
      const paths = [
        openLine("top", [0, 0], [100, 0]),
        openLine("right", [100, 0], [100, 57.5]),
        openLine("bottom", [to, 60], [0, 60]),
        openLine("left", [0, 60], [0, 0]),
        openLine("crease", [0, 56], [101, 56]),
      ];
      const r = recognize(paths);
      expect(r.state.segments.find((s) => s.id.startsWith("right#0/b"))?.role).not.toBe("ignore");
      expect(r.gaps?.[0].message).toBe(first);
      const road = followMessages(task(paths));
      expect(road.stuck).toBeNull();
      expect(Math.abs(ringArea(road.sheets[0].polygon[0]))).toBeCloseTo(6000, 6);
      expect(formationTopology(road.sheets[0]).pieces).toHaveLength(2);
    },
  );

  it("a sliver face bounded by a stray short line is named with the lines around it", () => {
    // A stray line from the crease 0.2 mm before its end to the edge 0.2 mm above it.
    const paths = [
      ...rectLines("o", 0, 0, 100, 100),
      openLine("crease", [0, 50], [100, 50]),
      openLine("stray", [99.8, 50], [100, 49.8]),
    ];
    const r = recognize(paths);
    const g = generate(paths, r.state);
    expect(g.issues).toEqual([{ message: sliverFace(0.02), ids: ["o1#0/a/b", "crease#0/b", "stray#0"] }]);
  });

  it("a scrap lobe that cut lines enclose outside the board is named, not made a sheet silently", () => {
    const paths = [
      ...rectLines("o", 0, 0, 100, 100),
      openLine("l1", [100, 100], [104, 102]),
      openLine("l2", [104, 102], [102, 104]),
      openLine("l3", [102, 104], [100, 100]),
    ];
    const g = generate(paths, allAs(draftFromTask(task(paths)), "cut"));
    expect(g.result?.sheets).toHaveLength(2);
    expect(g.issues).toEqual([{ message: scrapLobe([100, 100], 6), ids: ["l1#0", "l2#0", "l3#0"], at: [100, 100] }]);
  });

  it("a cut outline crossing itself is named with the place", () => {
    // A closed outline drawn as a figure eight.
    const paths = [
      closedPath("eight", [
        [0, 0],
        [100, 100],
        [100, 0],
        [0, 100],
      ]),
    ];
    const g = generate(paths, allAs(draftFromTask(task(paths)), "cut"));
    expect(g.issues[0]).toEqual({
      message: `切线轮廓自交或退化${selfCrossing([50, 50])}`,
      ids: ["eight#0", "eight#1", "eight#2", "eight#3"],
      at: [50, 50],
    });
  });

  it("a relief arc 0.4 mm short of the corner of a dust flap's chamfer is named with the 0.4 mm, and followed", () => {
    // A 60 × 50 panel, a dust flap on its top between x = 10 and 50 with chamfered corners; a
    // relief arc from the panel's top edge at (6, 0) dips into the panel towards the chamfer's foot.
    const paths = [
      openLine("left", [0, 50], [0, 0]),
      openLine("topL", [0, 0], [6, 0]),
      openLine("crease", [10, 0], [50, 0]),
      openLine("topR", [50, 0], [60, 0]),
      openLine("right", [60, 0], [60, 50]),
      openLine("bottom", [60, 50], [0, 50]),
      openLine("chamfer", [10, 0], [14, -4]),
      openLine("side", [14, -4], [14, -30]),
      openLine("flapTop", [14, -30], [46, -30]),
      openLine("side2", [46, -30], [46, -4]),
      openLine("chamfer2", [46, -4], [50, 0]),
      arc("relief", [6, 0], [9.68, 0.24], [6, 1.2], [8.8, 0.6]),
    ];
    expect(recognize(paths).gaps?.[0].message).toBe(
      "外轮廓在 (9.84, 0.12) 处未闭合，缺口 0.4 mm，请用“补直线”从端点补到相邻线段后重新识别",
    );
    const road = followMessages(task(paths));
    expect([road.stuck, road.sheets.length]).toEqual([null, 1]);
  });

  it("a slot side short of its flap's corner beside an X at the other flap's: the short side is named, and the slot stays open", () => {
    // Two panels 100 × 60 on a crease, each with a flap 30 deep, a 3 mm slot between the flaps.
    // Flap A's top edge and its slot side run 0.46 mm past their corner; flap B's slot side
    // stops 1.41 mm short of its corner, straight across the slot's mouth from A's run past.
    const cut = { stroke: "RGB(236,28,36)" };
    const fold = { stroke: "RGB(0,166,81)" };
    const paths = [
      openLine("left", [0, -30], [0, 60], cut),
      openLine("bottom", [0, 60], [200, 60], cut),
      openLine("right", [200, 60], [200, -30], cut),
      openLine("topA", [0, -30], [98.96, -30], cut),
      openLine("sideA", [98.5, 0], [98.5, -30.46], cut),
      openLine("slot", [98.5, 0], [101.5, 0], cut),
      openLine("sideB", [101.5, 0], [101.5, -28.59], cut),
      openLine("topB", [101.5, -30], [200, -30], cut),
      openLine("hingeA", [0, 0], [98.5, 0], fold),
      openLine("hingeB", [101.5, 0], [200, 0], fold),
      openLine("crease", [100, 0], [100, 60], fold),
    ];
    const at = recognize(paths).gaps?.[0].at as Point;
    expect(Math.hypot(at[0] - 101.5, at[1] + 28.59)).toBeLessThanOrEqual(1);
    const road = followMessages(task(paths));
    expect(road.stuck).toBeNull();
    const sheet = road.sheets[0];
    const area = Math.abs(ringArea(sheet.polygon[0]));
    expect([road.sheets.length, formationTopology(sheet).pieces.length, sheet.polygon.length]).toEqual([1, 4, 1]);
    expect(area).toBeCloseTo(17910, 6);
  });
});

describe("each message leads on", () => {
  /** Two 50 × 100 panels, the crease between them stopping `short` mm above the bottom edge. */
  const panels = (short: number) => [...rectLines("o", 0, 0, 100, 100), openLine("crease", [50, 0], [50, 100 - short])];

  it("with the repair off, a hairline gap asks to switch it on along with the tolerance", () => {
    const off = recognize(panels(0.005), false);
    expect(off.gaps?.map((g) => g.message)).toEqual([
      "线段在 (50, 99.998) 处距边缘 0.005 mm，未相接：请勾选“识别 / 生成前修复微小间隙”，将微小间隙容差设为不小于 0.005 mm 后重新识别",
    ]);
    // Done as it says, the crease meets the edge.
    const on = dielineJobHandler({
      revision: 1,
      task: task(panels(0.005)),
      state: off.state,
      mode: "recognize",
      repair: true,
      tolerance: 0.005,
    }) as Recognized;
    expect([on.unknown, on.gaps]).toEqual([0, undefined]);
  });

  it("a run past cut at its crossing already is only to be ignored", () => {
    // The lid's top edge runs 10 mm past its corner, where the repair cut it at the side's end.
    expect(runPastMessage([80, 0], 10, true)).toBe(
      "线段在 (80, 0) 处越过交线 10 mm，未与其相接：请将交点外伸出的线段设为忽略后重新识别",
    );
  });

  it("a crease drawn on by hand that dangles is named as the editor shows the line, not by its id", () => {
    // A crease drawn on with 补直线 that still ends 2.5 mm short of the edge.
    const paths = panels(5);
    const state = draftFromTask(task(paths));
    const id = addRepairLine(state, [50, 95], [50, 97.5], "crease@1");
    for (const seg of state.segments)
      Object.assign(seg, { role: seg.id === "crease#0" || seg.id === id ? "fold" : "cut", assignment: "manual" });
    const g = generate(paths, state);
    const dangling = g.issues.find((i) => i.message.includes("悬空"));
    expect(dangling?.message).toContain("修复线 1");
    expect(dangling?.message).not.toContain(id);
    expect(dangling?.ids).toContain(id);
    expect(segmentNames(state)(`${id}/a`)).toBe("修复线 1/a");
  });

  it.each([
    ["drawn exactly", {}],
    ["rounded to 0.001 mm", { digits: 3 }],
    ["turned by 17° and rounded to 0.001 mm", { turn: 17, digits: 3 }],
    ["turned by 17° and rounded to 0.01 mm", { turn: 17, digits: 2 }],
  ] as const)(
    "a tray's crease stopping 2.5 mm short of a corner an X tail of 0.8 mm points at, %s: followed, the tray",
    (_name, how) => {
      // The lid's edges cross at their corners; the base crease stops 2.5 mm short of the notch
      // corner, where the side line runs on 0.8 mm toward it.
      const lines = trayLines();
      Object.assign(lines, {
        o1: [
          [-0.5, 0],
          [80.6, 0],
        ],
        o2: [
          [80, -0.7],
          [80, 30.9],
        ],
        o3: [
          [79.2, 30],
          [100, 30],
        ],
        o6: [
          [0, 90.4],
          [0, -0.9],
        ],
        c1: [
          [0, 30],
          [77.5, 30],
        ],
      });
      const road = followMessages(written(trayTask(lines), how));
      expect(road.stuck).toBeNull();
      expect(road.sheets).toHaveLength(1);
      expect([formationTopology(road.sheets[0]).pieces.length, road.sheets[0].creases.length]).toEqual([4, 3]);
    },
  );

  it("a recognition the repair's junctions push past 5,000 segments says so", () => {
    // 2,498 lines each ending on a long line a hair from it: each end splits that line.
    const paths = [
      openLine("long", [0, 0], [25000, 0]),
      ...Array.from({ length: 2498 }, (_, i) => openLine(`t${i}`, [10 + i * 10, 0.0005], [10 + i * 10, 5])),
      ...Array.from({ length: 2500 }, (_, i) => openLine(`d${i}`, [10 + i * 10, 20], [12 + i * 10, 20])),
    ];
    const r = recognize(paths) as unknown as { error: string };
    expect(r.error).toBe(`Error: ${splitPastLimit(4999, 2498)}`);
  });
});
