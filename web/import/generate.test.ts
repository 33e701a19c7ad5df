import { describe, expect, test } from "vitest";
import type { PathNode, Point } from "../model/types";
import { DISCONNECTED, formationTopology } from "../forming/topology";
import { classifyDraft } from "./classify";
import { draftFromTask, type DraftRole, type DraftState } from "./draft";
import { cutBoundary, draftSegmentChecks, generateFromDraft, traceRoleRings } from "./generate";
import type { IllustratorPath, IllustratorTask } from "./task";
import { closedPath, draftWithRoles, openLine, rectLines, rectPoints, task } from "./testDielines";

const gen = (t: IllustratorTask, s: DraftState) => generateFromDraft(t, s);
const messages = (r: { issues: { message: string }[] }) => r.issues.map((i) => i.message);
const byRole = (paths: IllustratorPath[], roles: Record<string, DraftRole>, fallback: DraftRole = "cut") => {
  const t = task(paths);
  return { t, s: draftWithRoles(t, roles, fallback) };
};
const curved = (id: string, a: Point, b: Point, off: number): IllustratorPath => ({
  ...openLine(id, a, b),
  nodes: [
    { point: a, out: [a[0] + (b[0] - a[0]) / 3, a[1] + off] },
    { point: b, in: [a[0] + (2 * (b[0] - a[0])) / 3, b[1] + off] },
  ],
});

describe("draftSegmentChecks", () => {
  test("zero-length segments and curved folds; unknown and ignore are skipped", () => {
    const { s } = byRole(
      [
        openLine("z", [1, 1], [1, 1]),
        curved("f", [0, 0], [10, 0], 0.01),
        curved("g", [0, 5], [10, 5], 0.004),
        openLine("u", [2, 2], [2, 2]),
      ],
      { "u#0": "unknown", "f#0": "fold", "g#0": "fold" },
    );
    expect(draftSegmentChecks(s)).toEqual([
      { message: "零长度线段", ids: ["z#0"] },
      { message: "曲线折叠暂不支持，请改为直线折线", ids: ["f#0"] },
    ]);
  });
});

describe("traceRoleRings", () => {
  test("a closed rectangle of cut segments", () => {
    const { s } = byRole(rectLines("s", 0, 0, 10, 5), {});
    const r = traceRoleRings(s, "cut");
    expect(r.issues).toEqual([]);
    expect(r.rings).toEqual([rectPoints(0, 0, 10, 5)]);
  });

  test("open ends and branches, each with its place, then no rings", () => {
    const { s } = byRole(
      [openLine("a", [0, 0], [1, 0]), openLine("b", [0, 0], [0, 1]), openLine("c", [0, 0], [-1, 0])],
      {},
    );
    const r = traceRoleRings(s, "cut");
    expect(r.rings).toEqual([]);
    expect(r.issues).toEqual([
      { message: "切线接点有 3 条分支，请检查重叠线或用途分类", ids: ["a#0", "b#0", "c#0"], at: [0, 0] },
      { message: "切线端点未连接（轮廓未闭合），请修复微小间隙；内部开放线请设为开缝", ids: ["a#0"], at: [1, 0] },
      { message: "切线端点未连接（轮廓未闭合），请修复微小间隙；内部开放线请设为开缝", ids: ["b#0"], at: [0, 1] },
      { message: "切线端点未连接（轮廓未闭合），请修复微小间隙；内部开放线请设为开缝", ids: ["c#0"], at: [-1, 0] },
    ]);
  });

  test("a tiny hole ring is degenerate", () => {
    const { s } = byRole(rectLines("h", 0, 0, 0.2, 0.2), {}, "hole");
    expect(traceRoleRings(s, "hole").issues).toEqual([
      { message: "挖孔轮廓自交或退化", ids: ["h0#0", "h1#0", "h2#0", "h3#0"] },
    ]);
  });

  test("20,000 segments trace without the quadratic merge", { timeout: 120_000 }, () => {
    const paths: IllustratorPath[] = [];
    for (let i = 0; i < 5000; i++)
      paths.push(closedPath(`q${i}`, rectPoints((i % 100) * 3, Math.floor(i / 100) * 3, 1, 1)));
    const t = task(paths);
    const s = draftFromTask(t);
    for (const seg of s.segments) seg.role = "hole";
    expect(traceRoleRings(s, "hole").rings).toHaveLength(5000);
  });
});

describe("generateFromDraft", () => {
  test("a cut rectangle with a fold across: one sheet, one valley crease, the draft kept", () => {
    const { t, s } = byRole([closedPath("r", rectPoints(0, 0, 100, 50)), openLine("m", [50, 0], [50, 50])], {
      "m#0": "fold",
    });
    const r = gen(t, s);
    expect(r.issues).toEqual([]);
    const sheet = r.result!.sheets[0];
    expect(sheet.creases.map((c) => [c.a, c.b, c.angle, c.direction, c.side])).toEqual([
      [[50, 0], [50, 50], 0, "valley", 1],
    ]);
    const source = sheet.imported!.source as Record<string, unknown>;
    expect(source.manualDraft).toEqual({
      format: "pliantora-dieline",
      version: 1,
      original: t,
      state: s,
      history: [],
      future: [],
    });
    expect(Object.keys(source).at(-1)).toBe("manualDraft");
  });

  test("an open cut into the material is kept as an internal cut", () => {
    const { t, s } = byRole([closedPath("r", rectPoints(0, 0, 100, 50)), openLine("c", [0, 25], [40, 25])], {});
    const r = gen(t, s);
    expect(messages(r)).toEqual([]);
    expect(r.result!.sheets[0].cuts).toHaveLength(1);
    expect(r.result!.warnings).toEqual(["已保留 1 条内部切线，允许开放切口，不要求闭合。"]);
  });

  test("an open cut out of the material dangles", () => {
    const { t, s } = byRole([closedPath("r", rectPoints(0, 0, 100, 50)), openLine("c", [60, 25], [140, 25])], {});
    expect(messages(gen(t, s))).toContain("切线含有材料外的悬空部分，请修剪、忽略该部分或补齐真实外轮廓");
  });

  test("three open cuts meeting at one point: the tracing's issues, then no outline", () => {
    const { t, s } = byRole(
      [openLine("a", [0, 0], [10, 0]), openLine("b", [0, 0], [0, 10]), openLine("c", [0, 0], [-10, -10])],
      {},
    );
    const r = gen(t, s);
    expect(messages(r)).toEqual([
      "切线接点有 3 条分支，请检查重叠线或用途分类",
      "切线端点未连接（轮廓未闭合），请修复微小间隙；内部开放线请设为开缝",
      "切线端点未连接（轮廓未闭合），请修复微小间隙；内部开放线请设为开缝",
      "切线端点未连接（轮廓未闭合），请修复微小间隙；内部开放线请设为开缝",
      "缺少闭合切线外轮廓",
    ]);
    expect(r.result).toBeNull();
  });

  test("nested cut rings, holes inside, crossing and overlapping holes", () => {
    const outer = closedPath("o", rectPoints(0, 0, 100, 100));
    const inner = closedPath("i", rectPoints(20, 20, 20, 20));
    expect(messages(gen(...(Object.values(byRole([outer, inner], {})) as [IllustratorTask, DraftState])))).toEqual([
      "嵌套切线用途不明确，请将内部轮廓指定为挖孔或拆分纸样",
    ]);
    const asHole = byRole([outer, inner], Object.fromEntries([0, 1, 2, 3].map((k) => [`i#${k}`, "hole" as DraftRole])));
    const ok = gen(asHole.t, asHole.s);
    expect(ok.issues).toEqual([]);
    expect(ok.result!.sheets[0].polygon).toHaveLength(2);
    const crossing = byRole(
      [outer, closedPath("i", rectPoints(90, 20, 20, 20))],
      Object.fromEntries([0, 1, 2, 3].map((k) => [`i#${k}`, "hole" as DraftRole])),
    );
    expect(messages(gen(crossing.t, crossing.s))).toEqual(["挖孔必须完全位于材料内部"]);
    const two = byRole(
      [outer, inner, closedPath("j", rectPoints(30, 30, 20, 20))],
      Object.fromEntries(
        [0, 1, 2, 3].flatMap((k) => [
          [`i#${k}`, "hole" as DraftRole],
          [`j#${k}`, "hole" as DraftRole],
        ]),
      ),
    );
    expect(messages(gen(two.t, two.s))).toEqual(["孔不能重叠或嵌套，请拆分处理"]);
  });

  test("a hole that reaches the outline at a corner, or comes within 0.00001 mm of it, is not wholly inside", () => {
    const outer = closedPath("o", rectPoints(0, 0, 100, 100));
    const quad = (y: number) =>
      closedPath("h", [
        [30, 30],
        [60, y],
        [60, 60],
        [30, 60],
      ]);
    const holeRoles = Object.fromEntries([0, 1, 2, 3].map((k) => [`h#${k}`, "hole" as DraftRole]));
    const result = (y: number) => {
      const { t, s } = byRole([outer, quad(y)], holeRoles);
      return gen(t, s);
    };
    for (const y of [0, 5e-6]) expect(messages(result(y)), String(y)).toEqual(["挖孔必须完全位于材料内部"]);
    expect(result(0.001).result!.sheets[0].polygon.map((r) => r.length)).toEqual([4, 4]);
  });

  test("the sheet keeps its task without null handles, which a project file cannot hold", () => {
    const fold = openLine("m", [50, 0], [50, 50]);
    fold.nodes = [{ point: [50, 0], out: null, in: null } as unknown as PathNode, { point: [50, 50] }];
    const { t, s } = byRole([closedPath("r", rectPoints(0, 0, 100, 50)), fold], { "m#0": "fold" });
    const source = gen(t, s).result!.sheets[0].imported!.source as unknown as IllustratorTask & {
      manualDraft: { original: IllustratorTask };
    };
    for (const task of [source, source.manualDraft.original])
      expect(task.paths[1].nodes[0]).toEqual({ point: [50, 0] });
    expect(t.paths[1].nodes[0]).toHaveProperty("out", null);
  });

  test("a fold along a flap cut narrower: its ends on the shoulders are outline, its middle folds", () => {
    const outline: Point[] = [
      [0, 50],
      [0, 0],
      [100, 0],
      [100, 50],
      [99.2, 50],
      [99.2, 62],
      [0.8, 62],
      [0.8, 50],
    ];
    const pieces = [
      openLine("f", [0, 50], [0.8, 50]),
      openLine("g", [0.8, 50], [99.2, 50]),
      openLine("h", [99.2, 50], [100, 50]),
    ];
    const roles = { "f#0": "fold", "g#0": "fold", "h#0": "fold" } as const;
    const whole = byRole([closedPath("r", outline), ...pieces], roles);
    const r = gen(whole.t, whole.s);
    expect(r.issues).toEqual([]);
    expect(r.result?.sheets[0].creases.map((c) => [c.a, c.b])).toEqual([
      [
        [0.8, 50],
        [99.2, 50],
      ],
    ]);
    // Without the middle nothing of the line folds: both shoulder pieces are refused.
    const ends = byRole([closedPath("r", outline), pieces[0], pieces[2]], roles);
    expect(gen(ends.t, ends.s).issues).toEqual([
      { message: "折线位于材料边界，无法连接两侧纸面", ids: ["f#0"] },
      { message: "折线位于材料边界，无法连接两侧纸面", ids: ["h#0"] },
    ]);
  });

  test("a fold on the outline; unknown segments; no cut segments", () => {
    const onEdge = byRole([closedPath("r", rectPoints(0, 0, 100, 50)), openLine("f", [0, 0], [100, 0])], {
      "f#0": "fold",
    });
    expect(messages(gen(onEdge.t, onEdge.s))).toEqual(["折线位于材料边界，无法连接两侧纸面"]);
    const unknown = byRole(
      [closedPath("r", rectPoints(0, 0, 100, 50)), openLine("a", [1, 1], [2, 2]), openLine("b", [3, 3], [4, 4])],
      { "a#0": "unknown", "b#0": "unknown" },
    );
    const u = gen(unknown.t, unknown.s);
    expect(u.issues[0]).toEqual({ message: "还有 2 条线待指定", ids: ["a#0", "b#0"] });
    expect(u.result).toBeNull();
    const none = byRole([openLine("f", [0, 0], [10, 0])], { "f#0": "fold" });
    expect(gen(none.t, none.s).issues).toEqual([{ message: "缺少闭合切线外轮廓", ids: [] }]);
  });

  test("a fold 0.001 off its chord passes the checks but becomes a curved-crease issue naming it", () => {
    const { t, s } = byRole([closedPath("r", rectPoints(0, 0, 100, 50)), curved("m", [0, 25], [100, 25], 0.001)], {
      "m#0": "fold",
    });
    const r = gen(t, s);
    expect(r.issues).toEqual([
      { message: "曲线 m#0 被指定为折痕；曲线切线和圆角外轮廓受支持，但曲线折痕暂不支持。", ids: ["m#0"] },
    ]);
  });

  test("a fold severed along its whole length by internal cuts", () => {
    const { t, s } = byRole(
      [
        closedPath("r", rectPoints(0, 0, 100, 50)),
        openLine("f", [0, 25], [100, 25]),
        openLine("c", [0, 25], [100, 25]),
      ],
      { "f#0": "fold", "c#0": "slit" },
    );
    expect(messages(gen(t, s))[0]).toMatch(/^折线 ai-t1-0:fold:f#0:0 被切线完全切断/);
  });

  test("cutBoundary: the nested open-cut ring", () => {
    const { t, s } = byRole(
      [...rectLines("a", 0, 0, 100, 100), ...rectLines("b", 20, 20, 20, 20), openLine("x", [0, 50], [10, 50])],
      {},
    );
    expect(cutBoundary(t, s).issues.map((i) => i.message)).toEqual([
      "嵌套切线形成内部闭合环，请明确指定为挖孔或独立纸样",
    ]);
  });

  test("drafts from tasks are unaffected by the shared-handle effect of splits", () => {
    const t = task([closedPath("r", rectPoints(0, 0, 10, 10))]);
    const s = draftFromTask(t);
    expect(new Set(s.segments.map((x) => x.a)).size).toBe(s.segments.length);
  });
});

describe("what generation says after recognition and the user's roles", () => {
  /** The draft as recognition classified it, then with the segments of the given paths ignored by hand. */
  const recognized = (t: IllustratorTask) => classifyDraft(t, draftFromTask(t)).state;
  const ignoring = (s: DraftState, pathIds: string[]): DraftState => ({
    ...s,
    segments: s.segments.map((seg) =>
      pathIds.includes(seg.pathId) ? { ...seg, role: "ignore", assignment: "manual", reason: "人工指定" } : seg,
    ),
  });
  // A three-panel carton net 300 × 100 with its two creases on a crease layer.
  const net = [
    closedPath("path1", rectPoints(0, 0, 300, 100), { layer: "刀版" }),
    openLine("c1", [100, 0], [100, 100], { layer: "压痕" }),
    openLine("c2", [200, 0], [200, 100], { layer: "压痕" }),
  ];

  test("crease position ticks in the waste are named once and ignoring them is offered, and works", () => {
    const t = task([
      ...net,
      openLine("path2", [100, -8], [100, -3], { layer: "压痕" }),
      openLine("path3", [200, 108], [200, 103], { layer: "压痕" }),
    ]);
    const s = recognized(t);
    expect(gen(t, s).issues).toEqual(
      ["path2#0", "path3#0"].map((id) => ({
        message: `线段 ${id} 位于纸样外，未被纸面覆盖：如是刀模外的标记线，可设为忽略；否则请检查缺失或被忽略的外轮廓。`,
        ids: [id],
      })),
    );
    const fixed = gen(t, ignoring(s, ["path2", "path3"]));
    expect(fixed.issues).toEqual([]);
    expect(fixed.result?.sheets).toHaveLength(1);
    expect(fixed.result?.sheets[0].creases).toHaveLength(2);
  });

  test("a bleed box on the cut layer: the creases point at the hole, and once the box is ignored the outline is named", () => {
    const t = task([closedPath("bleed", rectPoints(-3, -3, 306, 106), { layer: "刀版" }), ...net]);
    const s = recognized(t);
    // Recognition takes the bleed box for the outline and the net's outline for a hole.
    expect(s.segments.filter((seg) => seg.pathId === "path1").map((seg) => seg.role)).toEqual(Array(4).fill("hole"));
    expect(gen(t, s).issues).toEqual(
      ["c1#0", "c2#0"].map((id) => ({
        message: `线段 ${id} 位于挖孔内，未被纸面覆盖：请检查该孔是否应为外轮廓；如是孔内的标记线，可设为忽略。`,
        ids: [id],
      })),
    );
    const outline = ["path1#0", "path1#1", "path1#2", "path1#3"];
    expect(gen(t, ignoring(s, ["bleed"])).issues).toEqual([
      {
        message:
          "缺少闭合切线外轮廓：所列闭合轮廓被指定为挖孔，外侧没有切线轮廓，可能是外轮廓；请将其指定为切线，或再次“自动识别线条”",
        ids: outline,
      },
      { message: "挖孔必须完全位于材料内部", ids: outline },
    ]);
    // Recognising again, as the message says, keeps the hand-made ignore and finds the outline.
    const again = classifyDraft(t, ignoring(s, ["bleed"])).state;
    const made = gen(t, again);
    expect(made.issues).toEqual([]);
    expect(made.result?.sheets[0].polygon).toHaveLength(1);
  });
});

describe("a loose piece of board is never passed as a sheet", () => {
  // A 100 × 50 panel with a 100 × 30 flap above it on a crease at y = 0, and a 10 × 20 slot in the
  // flap whose three sides are slits (outline, when the top edge leaves the slot's mouth open).
  // The flap's top edge is drawn as `top`.
  const flap = (top: IllustratorPath[], extra: IllustratorPath[] = [], slot: DraftRole = "slit") =>
    byRole(
      [
        ...top,
        openLine("right", [100, -30], [100, 50]),
        openLine("bottom", [100, 50], [0, 50]),
        openLine("left", [0, 50], [0, -30]),
        openLine("crease", [0, 0], [100, 0]),
        openLine("s1", [45, -30], [45, -10]),
        openLine("s2", [45, -10], [55, -10]),
        openLine("s3", [55, -10], [55, -30]),
        ...extra,
      ],
      { "crease#0": "fold", "s1#0": slot, "s2#0": slot, "s3#0": slot },
    );
  const across = [openLine("top", [0, -30], [100, -30])];
  const openMouth = [openLine("topL", [0, -30], [45, -30]), openLine("topR", [55, -30], [100, -30])];
  const loose = (area: number) =>
    `纸面存在未连接区域：约 ${area} mm² 的一块只由切线与其余纸面分开，没有折痕相连；请删除多余的切线（如横跨槽口的外轮廓线），或将相连处改为折线`;

  test.each([
    // the drawing, the issues of loose pieces (message, the segments around the piece)
    ["the flap edge across the slot's mouth", flap(across), [[loose(200), ["top#0", "s1#0", "s2#0", "s3#0"]]]],
    ["the slot open at the flap edge", flap(openMouth, [], "cut"), []],
    [
      "a corner cut off by a slit as well",
      flap(across, [openLine("corner", [0, 40], [10, 50])]),
      [
        [loose(200), ["top#0", "s1#0", "s2#0", "s3#0"]],
        [loose(50), ["bottom#0", "left#0", "corner#0"]],
      ],
    ],
    // A slit that ends inside the board parts nothing.
    ["a slit into the panel", flap(openMouth, [openLine("nick", [0, 25], [30, 25])], "cut"), []],
  ])("%s", (_, { t, s }, expected) => {
    const r = gen(t, s);
    const found = r.issues.filter((i) => i.message.startsWith("纸面存在未连接区域"));
    expect(found.map((i) => [i.message, i.ids])).toEqual(expected);
    // Forming reads one piece of board exactly where generation does.
    const sheet = r.result!.sheets[0];
    const refused = (() => {
      try {
        formationTopology(sheet);
        return null;
      } catch (e) {
        return (e as Error).message;
      }
    })();
    expect(refused === DISCONNECTED).toBe(expected.length > 0);
  });
});
