import { describe, expect, it } from "vitest";
import type { Point } from "../model/types";
import { draftFromTask, type DraftState } from "./draft";
import { addRepairLine } from "./draftEdit";
import { runPastMessage, unassignedMessage } from "./gapWording";
import { dielineJobHandler, type DielineJobResponse } from "./job";
import type { IllustratorPath, IllustratorTask } from "./task";
import { closedPath, openLine, rectLines, rectPoints, task } from "./testDielines";
import { followMessages } from "./testFollow";

type Recognized = Extract<DielineJobResponse, { classified: number }>;
type Generated = Extract<DielineJobResponse, { result: unknown; state: DraftState }>;

/** The editor's opening recognition of a task, the gap repair on. */
const recognize = (t: IllustratorTask) =>
  dielineJobHandler({ revision: 1, task: t, state: draftFromTask(t), mode: "recognize", repair: true }) as Recognized;

const polyline = (id: string, points: Point[], extra: Partial<IllustratorPath> = {}): IllustratorPath => ({
  ...openLine(id, points[0], points[1]),
  nodes: points.map((point) => ({ point })),
  ...extra,
});

/** Two 50 × 100 panels with a crease at x = 50, as open lines; `change` redraws some of them. */
function panels(change: Record<string, [Point, Point] | null> = {}, extra: IllustratorPath[] = []): IllustratorPath[] {
  const lines: Record<string, [Point, Point]> = {
    top: [
      [0, 0],
      [100, 0],
    ],
    right: [
      [100, 0],
      [100, 100],
    ],
    bottom: [
      [100, 100],
      [0, 100],
    ],
    left: [
      [0, 100],
      [0, 0],
    ],
    crease: [
      [50, 0],
      [50, 100],
    ],
  };
  const paths = Object.entries({ ...lines, ...change }).flatMap(([id, l]) => (l ? [openLine(id, l[0], l[1])] : []));
  return [...paths, ...extra];
}

/** The panels with their top right corner drawn as an X: both edges run `run` mm past it. */
const xCorner = (run: number) =>
  panels({
    top: [
      [0, 0],
      [100 + run, 0],
    ],
    right: [
      [100, -run],
      [100, 100],
    ],
  });

/**
 * A 60 × 70 panel with a 40 × 30 flap on its crease at y = 30, drawn the panel's whole width; the
 * flap's sides run `left` and `right` mm on past the crease into the panel.
 */
const flapOnPanel = (left: number, right: number): IllustratorPath[] => [
  polyline("panel", [
    [0, 30],
    [0, 100],
    [60, 100],
    [60, 30],
  ]),
  openLine("crease", [0, 30], [60, 30]),
  polyline("flap", [
    [10, 30 + left],
    [10, 0],
    [50, 0],
    [50, 30 + right],
  ]),
];

/** The panels with their crease stopping `short` mm above the bottom edge. */
const creaseShort = (short: number) =>
  panels({
    crease: [
      [50, 0],
      [50, 100 - short],
    ],
  });

/** The crease given 折线 and the rest 切线, by hand. */
const creaseByHand = (d: DraftState) => {
  for (const seg of d.segments)
    Object.assign(seg, { role: seg.id === "crease#0" ? "fold" : "cut", assignment: "manual" });
};

/**
 * Two 50 × 60 panels with a crease at x = 50 and a 30 mm flap on each, a 3 mm slot between the
 * flaps down to the panels' top edge; `change` redraws some of its lines.
 */
function slotted(change: Record<string, Point[]> = {}): IllustratorPath[] {
  const lines: Record<string, Point[]> = {
    flapL: [
      [0, 0],
      [0, -30],
      [48.5, -30],
      [48.5, 0],
    ],
    slot: [
      [48.5, 0],
      [51.5, 0],
    ],
    flapR: [
      [51.5, 0],
      [51.5, -30],
      [100, -30],
      [100, 0],
    ],
    panels: [
      [100, 0],
      [100, 60],
      [0, 60],
      [0, 0],
    ],
    creaseL: [
      [0, 0],
      [48.5, 0],
    ],
    creaseR: [
      [51.5, 0],
      [100, 0],
    ],
    crease: [
      [50, 0],
      [50, 60],
    ],
  };
  return Object.entries({ ...lines, ...change }).map(([id, points]) => polyline(id, points));
}

/** A circle of radius r about c drawn as two half arcs, the second stopping `gap` mm short of the first's start. */
function twoArcs(c: Point, r: number, gap: number): IllustratorPath[] {
  const k = 0.5522847498 * r;
  const a: Point = [c[0] + r, c[1]];
  const b: Point = [c[0] - r, c[1]];
  const t = gap / r;
  const e: Point = [c[0] + r * Math.cos(t), c[1] - r * Math.sin(t)];
  return [
    {
      ...openLine("arc1", a, b),
      nodes: [
        { point: a, out: [a[0], a[1] + k] },
        { point: b, in: [b[0], b[1] + k] },
      ],
    },
    {
      ...openLine("arc2", b, e),
      nodes: [
        { point: b, out: [b[0], b[1] - k] },
        { point: e, in: [e[0] - k * Math.sin(t), e[1] - k * Math.cos(t)] },
      ],
    },
  ];
}

const ends = "请用“连接端点”连接这两个端点，或用“补直线”补齐后重新识别";
const line = "请用“补直线”从端点补到相邻线段后重新识别";
const short = (at: string, w: number) =>
  `线段在 (${at}) 处距边缘 ${w} mm，未相接：如为折痕，请用“补直线”补到边缘后重新识别；如为内部开缝，请设为开缝`;

describe("each place is named, and following its messages one at a time ends in a sheet", () => {
  // name, the drawing (and a draft to start from), the messages in the order they come, then the
  // sheet's creases and holes.
  const places: [string, IllustratorPath[], ((d: DraftState) => void) | null, string[], number, number][] = [
    [
      "a corner drawn as an X: the top edge runs 0.27 mm past x = 100, the right edge 0.27 mm above y = 0",
      xCorner(0.27),
      null,
      [],
      1,
      0,
    ],
    [
      "a corner drawn as an X running on 2.5 mm, farther than an overcut",
      xCorner(2.5),
      null,
      [
        "线段在 (100, 0) 处越过交线 2.5 mm，未与其相接：请用“剪断”在交点剪断相交的线，并将交点外伸出的线段设为忽略后重新识别",
      ],
      1,
      0,
    ],
    [
      "a flap's corner drawn as an X beside a 3 mm slot, the next flap's corner straight across it",
      slotted({
        flapL: [
          [0, 0],
          [0, -30],
          [49, -30],
        ],
        sideL: [
          [48.5, -30.5],
          [48.5, 0],
        ],
      }),
      null,
      [],
      3,
      0,
    ],
    [
      "a flap side 1.76 mm short of the slot's bottom, which runs on straight into the crease beside it",
      slotted({
        flapR: [
          [51.5, -1.76],
          [51.5, -30],
          [100, -30],
          [100, 0],
        ],
      }),
      null,
      [`外轮廓在 (51.5, -0.88) 处未闭合，缺口 1.76 mm，${line}`],
      3,
      0,
    ],
    [
      "a corner drawn as an X running on 7 mm, past the reach of a gap",
      xCorner(7),
      null,
      [runPastMessage([100, 0], 7)],
      1,
      0,
    ],
    [
      "a flap side running 8 mm into its panel past the crease",
      flapOnPanel(8, 1.1),
      null,
      [runPastMessage([10, 30], 8)],
      1,
      0,
    ],
    [
      "a dust flap's crease drawn across the panel, 2.45 mm short at its start, the flap side running on past where it was",
      [
        polyline("panel", [
          [0, 0],
          [0, 100],
          [60, 100],
          [60, 0],
        ]),
        openLine("crease", [2.45, 0], [60, 0]),
        polyline("flap", [
          [2, 1.1],
          [2, -30],
          [58, -30],
          [58, 1.1],
        ]),
      ],
      null,
      [short("2.225, 0", 0.45), `外轮廓在 (1, 0) 处未闭合，缺口 2 mm，${line}`],
      1,
      0,
    ],
    [
      "a flap side crossing its crease, drawn the panel's whole width, and running 1.1 mm into the panel",
      flapOnPanel(1.1, 1.1),
      null,
      [],
      1,
      0,
    ],
    [
      "a crease drawn over a closed outline, starting 0.25 mm outside it",
      [closedPath("r", rectPoints(0, 0, 100, 50)), openLine("m", [50, -0.25], [50, 50])],
      null,
      [],
      1,
      0,
    ],
    [
      "a glue flap's foot 2.5 mm above the panel's bottom edge, which starts with a 0.14 mm jog",
      [
        openLine("top", [0, 0], [100, 0]),
        openLine("side", [0, 0], [0, 2.5]),
        openLine("glue", [0, 2.5], [0, 57.5]),
        polyline("flap", [
          [0, 2.5],
          [-15, 7.5],
          [-15, 52.5],
          [0, 57.5],
        ]),
        openLine("right", [100, 0], [100, 60.14]),
        polyline("bottom", [
          [0, 60],
          [0.25, 60],
          [0.25, 60.14],
          [100, 60.14],
        ]),
      ],
      null,
      [`外轮廓在 (0, 58.75) 处未闭合，缺口 2.5 mm，${line}`],
      1,
      0,
    ],
    [
      "a 1 mm gap in the top edge where a crease pokes 0.25 mm through it",
      panels(
        {
          top: [
            [0, 0],
            [49.5, 0],
          ],
          crease: [
            [50, -0.25],
            [50, 100],
          ],
        },
        [openLine("top2", [50.5, 0], [100, 0])],
      ),
      null,
      [`外轮廓在 (50, 0) 处未闭合，缺口 1 mm，${ends}`],
      1,
      0,
    ],
    [
      "a crease stopping 2.5 mm short of the edge inside a closed board",
      creaseShort(2.5),
      null,
      [short("50, 98.75", 2.5)],
      1,
      0,
    ],
    [
      "a crease stopping 0.005 mm short of the edge, which a line drawn there would not make a crease of",
      creaseShort(0.005),
      null,
      ["线段在 (50, 99.998) 处距边缘 0.005 mm，未相接：将微小间隙容差设为不小于 0.005 mm 后重新识别"],
      1,
      0,
    ],
    [
      "the same crease given 折线 by hand",
      creaseShort(2.5),
      creaseByHand,
      [
        "折痕 ai-t1-0:fold:crease#0:0 悬空，未分隔相邻纸面：在 (50, 98.75) 处距边缘 2.5 mm，请用“补直线”补到边缘后重新识别",
      ],
      1,
      0,
    ],
    [
      "the crease 0.005 mm short given 折线 by hand",
      creaseShort(0.005),
      creaseByHand,
      [
        "折痕 ai-t1-0:fold:crease#0:0 悬空，未分隔相邻纸面：在 (50, 99.998) 处距边缘 0.005 mm，将微小间隙容差设为不小于 0.005 mm 后重新识别",
      ],
      1,
      0,
    ],
    [
      "a 4 mm round hole drawn as two arcs, 0.3 mm apart at one joint",
      [closedPath("r", rectPoints(0, 0, 60, 40)), ...twoArcs([30, 20], 2, 0.3)],
      null,
      [`外轮廓在 (31.989, 19.851) 处未闭合，缺口 0.3 mm，${ends}`],
      0,
      1,
    ],
    [
      "an outline edge on an unnamed layer beside a layer named for cut lines, 0.3 mm short",
      panels({}).map((p) =>
        p.id === "bottom"
          ? openLine("bottom", [100, 100], [0.3, 100], { layer: "图层 1" })
          : { ...p, layer: p.id === "crease" ? "CREASE" : "CUT" },
      ),
      null,
      [`外轮廓在 (0.15, 100) 处未闭合，缺口 0.3 mm，${ends}`],
      1,
      0,
    ],
    [
      "a crease 2.5 mm short of a glue flap's corner 0.02 mm off its line, a 0.03 mm gap elsewhere: the line drawn on snaps to the corner",
      [
        openLine("top", [0.03, 0], [100, 0]),
        openLine("right", [100, 0], [100, 100]),
        openLine("bottom", [100, 100], [0, 100]),
        openLine("glue", [0, 100], [0, 49.98]),
        polyline("flap", [
          [0, 49.98],
          [-10, 60],
          [-10, 90],
          [0, 100],
        ]),
        openLine("left", [0, 49.98], [0, 0]),
        openLine("crease", [100, 50], [2.5, 50]),
      ],
      null,
      [
        "外轮廓在 (0.015, 0) 处未闭合，缺口 0.03 mm，将微小间隙容差设为不小于 0.03 mm 后重新识别",
        "线段在 (1.25, 50) 处距相邻线段 2.5 mm，未相接：如为折痕，请用“补直线”补到相邻线段后重新识别；如为内部开缝，请设为开缝",
      ],
      2,
      0,
    ],
    [
      "a glue flap's side ending in a gap of the panel's side, whose upper part runs 0.69 mm past a crease's end: no line is drawn along it",
      [
        openLine("top", [0, 0], [100, 0]),
        openLine("right", [100, 0], [100, 100]),
        openLine("bottom", [100, 100], [0, 100]),
        openLine("crease", [100, 50], [0, 50]),
        openLine("sideA", [0, 0], [0, 50.69]),
        polyline("flap", [
          [0, 52.5],
          [-15, 55],
          [-15, 90],
          [0, 100],
        ]),
        openLine("sideB", [0, 53.44], [0, 100]),
      ],
      null,
      [`外轮廓在 (0, 52.065) 处未闭合，缺口 2.75 mm，${ends}`],
      2,
      0,
    ],
    [
      "a crease stopping short of a top edge drawn with a 2 mm kink, while a corner drawn as an X keeps the outline open",
      [
        polyline("top", [
          [0, 0],
          [52, 0],
          [52, -2],
          [102.5, 0],
        ]),
        openLine("right", [100, -2.5], [100, 100]),
        openLine("bottom", [100, 100], [0, 100]),
        openLine("left", [0, 100], [0, 0]),
        openLine("crease", [60, 100], [60, 0]),
      ],
      null,
      [
        `外轮廓在 (60, -0.842) 处未闭合，缺口 1.684 mm，${line}`,
        "线段在 (100, -0.099) 处越过交线 2.502 mm，未与其相接：请用“剪断”在交点剪断相交的线，并将交点外伸出的线段设为忽略后重新识别",
      ],
      1,
      0,
    ],
    [
      "a line drawn with 补直线 from a crease's end 0.2 mm past the edge",
      creaseShort(2.5),
      (d) => void addRepairLine(d, [50, 97.5], [50, 100.2], "crease@1"),
      [],
      1,
      0,
    ],
  ];

  it.each(places)("%s", (_name, paths, start, says, creases, holes) => {
    const t = task(paths);
    let state: DraftState | undefined;
    if (start) {
      state = draftFromTask(t);
      start(state);
    }
    const road = followMessages(t, 10, state);
    expect(road.steps).toEqual(says);
    expect(road.stuck).toBeNull();
    expect(road.state.segments.filter((s) => s.role === "unknown")).toEqual([]);
    expect(road.sheets).toHaveLength(1);
    expect([road.sheets[0].creases.length, road.sheets[0].polygon.length - 1]).toEqual([creases, holes]);
  });

  it("the runs past a crossing are ignored as overcuts, whatever their layer's name says", () => {
    const t = task(xCorner(0.27).map((p) => ({ ...p, layer: p.id === "crease" ? "CREASE" : "CUT" })));
    const r = recognize(t);
    const tails = r.state.segments.filter((s) => s.role === "ignore");
    expect(tails.map((s) => [s.id, s.assignment, s.reason])).toEqual([
      ["top#0/b/b", "geometry", "越过交线的短尾（过切），按忽略处理"],
      ["right#0/a", "geometry", "越过交线的短尾（过切），按忽略处理"],
    ]);
    expect(r.unknown).toBe(0);
    const g = dielineJobHandler({ revision: 1, task: t, state: r.state, mode: "generate", repair: true }) as Generated;
    expect(g.issues).toEqual([]);
    expect(g.result?.sheets[0].polygon).toEqual([rectPoints(0, 0, 100, 100)]);
  });

  it.each([
    // Lines that cross far from their ends (creases across a panel), short strokes crossing each
    // other, and an end with another line's open end just ahead (a gap, not a run past) are not cut.
    [
      "two creases crossing in a panel's middle",
      [openLine("c1", [10, 50], [90, 50]), openLine("c2", [50, 10], [50, 90])],
    ],
    ["two short strokes crossing", [openLine("h1", [20, 20], [20.5, 20.5]), openLine("h2", [20, 20.5], [20.5, 20])]],
    [
      "an edge crossing a crease 1 mm before its end, 1 mm short of the next edge",
      [openLine("e", [0, 0], [49, 0]), openLine("c", [48, -10], [48, 10]), openLine("f", [50, 0], [60, 0])],
    ],
  ])("no cut where nothing runs past a crossing: %s", (_name, extra) => {
    const t = task([...rectLines("o", -100, -100, 300, 300), ...extra]);
    const r = recognize(t);
    expect(r.state.segments.filter((s) => s.id.includes("/")).map((s) => s.id)).toEqual([]);
  });

  it("a line drawn with 补直线 from a crease takes its role while the outline is still open elsewhere", () => {
    // A crease on a layer named for creases, 2.5 mm short of the bottom edge, and a 1 mm gap in the
    // top edge: the board does not close, so by geometry alone the line drawn on would be an edge.
    const t = task(
      panels(
        {
          top: [
            [0, 0],
            [60, 0],
          ],
          crease: [
            [50, 0],
            [50, 97.5],
          ],
        },
        [openLine("top2", [61, 0], [100, 0])],
      ).map((p) => ({ ...p, layer: p.id === "crease" ? "CREASE" : "CUT" })),
    );
    const state = draftFromTask(t);
    const id = addRepairLine(state, [50, 97.5], [50, 100], "crease@1");
    const r = dielineJobHandler({ revision: 1, task: t, state, mode: "recognize", repair: true }) as Recognized;
    expect(r.state.segments.find((s) => s.id === id)).toMatchObject({
      role: "fold",
      assignment: "geometry",
      reason: "补线沿用所接续线段的用途",
    });
  });

  it("a line nothing decides is named with its place and the roles to give it; given one, the sheet follows", () => {
    // A 10 mm slit in a panel, far from every other line: no gap, no geometry says what it is.
    const t = task(panels({}, [openLine("slit", [20, 45], [20, 55])]));
    const r = recognize(t);
    expect(r.unknown).toBe(1);
    expect(r.gaps?.map(({ message, ids, at }) => ({ message, ids, at }))).toEqual([
      {
        message: "线段在 (20, 50) 处用途未能识别：请按实际用途设为切线、折线、开缝或忽略后重新识别",
        ids: ["slit#0"],
        at: [20, 50],
      },
    ]);
    // "检查并生成" names it too, after the count.
    const g = dielineJobHandler({ revision: 1, task: t, state: r.state, mode: "generate", repair: true }) as Generated;
    expect(g.issues.map((i) => i.message)).toEqual(["还有 1 条线待指定", unassignedMessage([20, 50])]);
    const state = structuredClone(r.state);
    Object.assign(state.segments.find((s) => s.id === "slit#0") as object, { role: "slit", assignment: "manual" });
    const road = followMessages(t, 10, state);
    expect(road.stuck).toBeNull();
    expect(road.sheets[0].cuts?.map((c) => c.id)).toEqual(["slit#0:0"]);
  });

  it("recognition and 检查并生成 name the same gaps on one drawing", () => {
    // A line inside a hole, 1 mm short of its edge: the board recognition finds has the hole; the
    // cut rings generation checks do not.
    const t = task([
      ...rectLines("o", 0, 0, 100, 60),
      ...rectLines("h", 40, 20, 20, 20),
      openLine("m", [45, 30], [59, 30]),
    ]);
    const r = recognize(t);
    const g = dielineJobHandler({ revision: 1, task: t, state: r.state, mode: "generate", repair: true }) as Generated;
    const named = (issues: { message: string; ids: string[] }[]) =>
      issues.filter((i) => i.message.includes("缺口")).map(({ message, ids }) => ({ message, ids }));
    expect(named(r.gaps ?? [])).toHaveLength(2);
    expect(named(g.issues)).toEqual(named(r.gaps ?? []));
  });
});
