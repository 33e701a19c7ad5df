import { describe, expect, test } from "vitest";
import { ringArea } from "../model/geometry";
import type { Point } from "../model/types";
import { recognizeTask, type RecognitionResult } from "./recognize";
import type { IllustratorPath, TaskSegmentRole } from "./task";
import { closedPath, openLine, rectLines, rectPoints, task } from "./testDielines";

const run = (
  paths: IllustratorPath[],
  roles: Record<string, TaskSegmentRole> = {},
  skip = false,
  extra = {},
): RecognitionResult => recognizeTask(task(paths, { segmentRoles: roles, ...extra }), 0.001, skip);
const areas = (r: RecognitionResult) => r.sheets.map((s) => s.polygon.map((ring) => Math.abs(ringArea(ring))));
const line = (r: RecognitionResult, id: string) => r.lines.find((l) => l.id === id);

describe("recognizeTask: outlines and material", () => {
  test("one closed rectangle: one sheet, named and numbered", () => {
    const r = run([closedPath("r", rectPoints(0, 0, 100, 50))]);
    expect(r.errors).toEqual([]);
    expect(r.sheets.map((s) => [s.id, s.name, s.creases.length, s.cuts])).toEqual([["ai-t1-0", "doc.ai 1", 0, []]]);
    expect(Object.keys(r.sheets[0]).slice(0, 12)).toEqual([
      "id",
      "name",
      "polygon",
      "creases",
      "thickness",
      "color",
      "position",
      "rotation",
      "anchor",
      "imported",
      "netPosition",
      "cuts",
    ]);
    expect(r.sheets[0].cad).toBeDefined();
    expect(r.sheets[0].imported).toMatchObject({
      taskId: "t1",
      document: "doc.ai",
      tolerance: 0.001,
      finite: true,
      sources: ["r"],
    });
    expect(run([closedPath("r", rectPoints(0, 0, 1, 1))], {}, false, { document: "" }).sheets[0].name).toBe(
      "Illustrator 刀模 1",
    );
  });

  test("rectangle traced from four open lines: one face of area +1 per mm²", () => {
    const r = run(rectLines("s", 0, 0, 1, 1));
    expect(areas(r)).toEqual([[1]]);
    expect(r.lines.every((l) => l.resolved === "cut" && l.onBoundary)).toBe(true);
    expect(run(rectLines("s", 0, 0, 1, 1), {}, true).errors[0]).toBe(
      "未识别到闭合外轮廓，请闭合切线或选择完整刀模发送",
    );
  });

  test("nesting: hole, island in the hole dropped, equal rings one polygon", () => {
    expect(
      areas(run([closedPath("a", rectPoints(0, 0, 100, 100)), closedPath("b", rectPoints(10, 10, 50, 50))])),
    ).toEqual([[10000, 2500]]);
    const island = run([
      closedPath("a", rectPoints(0, 0, 100, 100)),
      closedPath("b", rectPoints(10, 10, 50, 50)),
      closedPath("c", rectPoints(20, 20, 10, 10)),
    ]);
    expect(areas(island)).toEqual([[10000, 2500]]);
    expect(areas(run([closedPath("a", rectPoints(0, 0, 10, 10)), closedPath("b", rectPoints(0, 0, 10, 10))]))).toEqual([
      [100],
    ]);
  });

  test("crossing lines form no face", () => {
    const cross = [
      openLine("a", [-1, 0], [11, 0]),
      openLine("b", [10, -1], [10, 11]),
      openLine("c", [11, 10], [-1, 10]),
      openLine("d", [0, 11], [0, -1]),
    ];
    expect(run(cross).sheets).toHaveLength(0);
  });

  test.each<[string, Point, number]>([
    ["ends 0.00005 apart across: joined", [0.00005, 0], 1],
    ["ends 0.0005 apart, within the tolerance: joined", [0.0005, 0], 1],
    ["ends 0.002 apart: not joined", [0.002, 0], 0],
  ])("%s", (_n, gap, sheets) => {
    const r = run([
      openLine("a", [gap[0], gap[1]], [10, 0]),
      openLine("b", [10, 0], [10, 10]),
      openLine("c", [10, 10], [0, 10]),
      openLine("d", [0, 10], [0, 0]),
    ]);
    expect(r.sheets).toHaveLength(sheets);
  });

  test("a closed path with one ignored segment joins the network; an all-ignored path bounds nothing", () => {
    const r = run([closedPath("r", rectPoints(0, 0, 10, 10))], { "r#0": "ignore" });
    expect(r.sheets).toHaveLength(0);
    const all = run([closedPath("r", rectPoints(0, 0, 10, 10))], {
      "r#0": "ignore",
      "r#1": "ignore",
      "r#2": "ignore",
      "r#3": "ignore",
    });
    expect(all.sheets).toHaveLength(0);
    expect(all.lines.map((l) => [l.role, l.resolved])).toEqual(Array(4).fill(["ignore", "cut"]));
    expect(all.errors).toEqual(["未识别到闭合外轮廓，请闭合切线或选择完整刀模发送"]);
  });

  test("figure eight and far coordinates give the self-intersection error and stay candidates", () => {
    const eight = run([
      closedPath("e", [
        [0, 0],
        [10, 10],
        [10, 0],
        [0, 30],
      ]),
    ]);
    expect(eight.errors[0]).toBe("路径 e 自交或退化，请修复");
    expect(eight.sheets.length).toBeGreaterThan(0);
    expect(run([closedPath("f", rectPoints(200000, 0, 10, 10))]).errors[0]).toBe("路径 f 自交或退化，请修复");
  });

  test("a closed path of two anchors is no candidate", () => {
    expect(
      run([
        closedPath("two", [
          [0, 0],
          [10, 0],
        ]),
      ]).errors,
    ).toContain("未识别到闭合外轮廓，请闭合切线或选择完整刀模发送");
  });

  test.each([
    [0.00001, false],
    [0.00002, true],
  ])("handle %s off the chord: curved %s", (off, curved) => {
    const p = {
      ...openLine("c", [0, 0], [10, 0]),
      nodes: [{ point: [0, 0] as Point, out: [3, off] as Point }, { point: [10, 0] as Point }],
    };
    expect(run([p]).lines[0].curved).toBe(curved);
  });

  test.each([
    [5000, null],
    [5001, "展开后的线段超过 5000，请分批发送"],
  ])("one open path of %s points", (n, expected) => {
    const p = {
      ...openLine("p", [0, 0], [1, 0]),
      nodes: Array.from({ length: n }, (_, i) => ({ point: [i, (i % 2) * 3] as Point })),
    };
    let message: string | null = null;
    try {
      run([p]);
    } catch (e) {
      message = (e as Error).message;
    }
    expect(message).toBe(expected);
  });

  test("tolerance must lie in 0.001..1", () => {
    expect(() => recognizeTask(task([]), 0.0009)).toThrow("识别容差需为 0.001～1 mm");
    expect(() => recognizeTask(task([]), 1.5)).toThrow("识别容差需为 0.001～1 mm");
    expect(() => recognizeTask(task([], { id: "x y" }), 0.001)).toThrow("Illustrator 任务格式无效");
  });
});

describe("recognizeTask: lines, creases and checks", () => {
  const box = () => rectLines("s", 0, 0, 100, 50);

  test("a middle line across four open sides: one valley crease, sides split", () => {
    const r = run([...box(), openLine("m", [50, 0], [50, 50])]);
    expect(r.errors).toEqual([]);
    expect(r.sheets[0].creases).toEqual([
      { id: "ai-t1-0:fold:m:0", a: [50, 0], b: [50, 50], angle: 0, direction: "valley", side: 1 },
    ]);
    expect(r.lines.map((l) => l.id)).toEqual(["s0:0~1", "s0:0~2", "s1:0", "s2:0~1", "s2:0~2", "s3:0", "m:0"]);
  });

  test("the network is the planar graph at the tolerance: ends within it meet, lines that cross do not", () => {
    // Corners missing by 0.0005 mm, and a middle line ending 0.0005 mm short of both sides.
    const sides = [
      openLine("s0", [0, 0], [100, 0]),
      openLine("s1", [100.0005, 0], [100, 50]),
      openLine("s2", [100, 50.0005], [0, 50]),
      openLine("s3", [0, 50], [0, 0.0005]),
    ];
    const r = run([...sides, openLine("m", [50, 0.0005], [50, 49.9995])]);
    expect(r.errors).toEqual([]);
    expect(areas(r)[0][0]).toBeCloseTo(5000, 0);
    expect(r.sheets[0].creases.map((c) => c.id)).toEqual(["ai-t1-0:fold:m:0"]);
    // An X drawn inside the box: its lines are not split where they cross, and part no faces.
    const x = run([...box(), openLine("d", [20, 10], [80, 40]), openLine("e", [20, 40], [80, 10])]);
    expect(x.lines.filter((l) => l.segmentId[0] !== "s").map((l) => [l.id, l.resolved])).toEqual([
      ["d:0", "unknown"],
      ["e:0", "unknown"],
    ]);
  });

  test("a middle line across a closed path separates nothing; as fold it is the crease", () => {
    const closed = closedPath("r", rectPoints(0, 0, 100, 50));
    expect(run([closed, openLine("m", [50, 0], [50, 50])]).errors).toEqual(["内部线 m:0 未确认，请指定折痕或忽略"]);
    expect(run([closed, openLine("m", [50, 0], [50, 50])], { "m#0": "fold" }).sheets[0].creases).toHaveLength(1);
  });

  test("a short fold dangles; an unconfirmed short auto line is reported", () => {
    const short = openLine("m", [50, 0], [50, 45]);
    expect(run([...box(), short]).errors).toEqual(["内部线 m:0 未确认，请指定折痕或忽略"]);
    expect(run([...box(), short], { "m#0": "fold" }).errors).toEqual(["折痕 ai-t1-0:fold:m:0 悬空，未分隔相邻纸面"]);
  });

  test("fold pieces: short ones vanish, touching ones merge under the later id, gaps stay", () => {
    const closed = closedPath("r", rectPoints(0, 0, 100, 50));
    const tiny = run([closed, openLine("f", [10, 10], [10.005, 10])], { "f#0": "fold" });
    expect([tiny.sheets[0].creases.length, line(tiny, "f:0")?.resolved]).toEqual([0, "fold"]);
    const touching = run([closed, openLine("f", [0, 25], [50, 25]), openLine("g", [50, 25], [100, 25])], {
      "f#0": "fold",
      "g#0": "fold",
    });
    expect(touching.sheets[0].creases.map((c) => [c.id, c.a, c.b])).toEqual([["ai-t1-0:fold:g:0", [0, 25], [100, 25]]]);
    const gap = run([closed, openLine("f", [0, 25], [50, 25]), openLine("g", [50.5, 25], [100, 25])], {
      "f#0": "fold",
      "g#0": "fold",
    });
    expect(gap.sheets[0].creases).toHaveLength(2);
  });

  test("a crease ending where two pieces a hair off one line meet still meets their merged crease", () => {
    const closed = closedPath("r", rectPoints(0, 0, 100, 100));
    const joint: Point = [50.00002, 60];
    const r = run(
      [closed, openLine("f", [50, 0], joint), openLine("g", joint, [50, 100]), openLine("h", [0, 60], joint)],
      { "f#0": "fold", "g#0": "fold", "h#0": "fold" },
    );
    expect(r.errors).toEqual([]);
    const h = r.sheets[0].creases.find((c) => c.id.endsWith(":h:0"));
    expect(h?.b[0]).toBeCloseTo(50, 9);
  });

  test("a fold on the outline is a cut; a line on a hole ring is no internal cut", () => {
    const r = run([closedPath("r", rectPoints(0, 0, 100, 50)), openLine("f", [0, 0], [100, 0])], { "f#0": "fold" });
    expect([line(r, "f:0")?.resolved, r.sheets[0].creases.length]).toEqual(["cut", 0]);
    const h = run(
      [
        closedPath("r", rectPoints(0, 0, 100, 50)),
        closedPath("h", rectPoints(10, 10, 10, 10)),
        openLine("c", [10, 10], [20, 10]),
      ],
      { "c#0": "cut" },
    );
    expect([line(h, "c:0")?.resolved, h.sheets[0].cuts]).toEqual(["cut", []]);
  });

  test("curved lines: one error per source segment, none on the outline", () => {
    const curve: IllustratorPath = {
      ...openLine("c", [10, 10], [90, 10]),
      nodes: [
        { point: [10, 10], out: [30, 40] },
        { point: [90, 10], in: [70, 40] },
      ],
    };
    const r = run([closedPath("r", rectPoints(0, 0, 100, 50)), curve]);
    expect(r.errors).toEqual(["曲线 c#0 用途待确认，请指定切线或内部切口；圆角外轮廓受支持。"]);
    expect(run([closedPath("r", rectPoints(0, 0, 100, 50)), curve], { "c#0": "fold" }).errors).toEqual([
      "曲线 c#0 被指定为折痕；曲线切线和圆角外轮廓受支持，但曲线折痕暂不支持。",
    ]);
  });

  test("slits: an internal cut inside, uncovered outside", () => {
    const closed = closedPath("r", rectPoints(0, 0, 100, 50));
    const inside = run([closed, openLine("s", [10, 10], [20, 10])], { "s#0": "slit" });
    expect(inside.sheets[0].cuts).toEqual([{ id: "s:0", a: [10, 10], b: [20, 10] }]);
    const outside = run([closed, openLine("s", [110, 10], [120, 10])], { "s#0": "slit" });
    expect(outside.errors).toEqual([
      "线段 s#0 位于纸样外，未被纸面覆盖：如是刀模外的标记线，可设为忽略；否则请检查缺失或被忽略的外轮廓。",
    ]);
    const ring = closedPath("r", [...rectPoints(0, 0, 100, 50)]);
    const hole = closedPath("h", rectPoints(20, 10, 40, 30));
    const inHole = run([ring, hole, openLine("s", [30, 20], [40, 20])], { "s#0": "slit" });
    expect(inHole.errors).toEqual([
      "线段 s#0 位于挖孔内，未被纸面覆盖：请检查该孔是否应为外轮廓；如是孔内的标记线，可设为忽略。",
    ]);
  });

  test("two coincident auto lines become one crease by inference only", () => {
    const closed = closedPath("r", rectPoints(0, 0, 100, 50));
    const pair = [closed, openLine("a", [10, 20], [60, 20]), openLine("b", [10, 20], [60, 20])];
    const r = run(pair);
    expect(r.sheets[0].creases.map((c) => c.id)).toEqual(["ai-t1-0:fold:b:0"]);
    expect(run(pair, {}, true).errors.filter((e) => e.startsWith("内部线"))).toHaveLength(2);
  });

  test("129 creases: the limit error, no history; 513 faces: the decomposition's error", () => {
    const folds = Array.from({ length: 129 }, (_, i) => openLine(`f${i}`, [1 + i * 0.7, 0], [1 + i * 0.7, 50]));
    const r = run(
      [closedPath("r", rectPoints(0, 0, 100, 50)), ...folds],
      Object.fromEntries(folds.map((f) => [`${f.id}#0`, "fold" as const])),
    );
    expect(r.errors).toContain("单张纸超过 128 条折痕，请分批发送");
    expect(r.sheets[0].cad).toBeUndefined();
    expect(r.sheets[0].creases).toHaveLength(129);
    const grid = [
      ...Array.from({ length: 22 }, (_, i) => openLine(`h${i}`, [0, 1 + i * 2], [100, 1 + i * 2])),
      ...Array.from({ length: 23 }, (_, i) => openLine(`v${i}`, [1 + i * 4, 0], [1 + i * 4, 50])),
    ];
    const g = run(
      [closedPath("r", rectPoints(0, 0, 100, 50)), ...grid],
      Object.fromEntries(grid.map((f) => [`${f.id}#0`, "fold" as const])),
    );
    expect(g.errors).toContain("Error: 导入纸面超过 512 个，请分批发送");
  });

  test("warnings and repeated errors", () => {
    expect(run([closedPath("r", rectPoints(0, 0, 10, 10))], {}, false, { ignored: 3 }).warnings).toEqual([
      "已忽略 3 个图片、文字或不可用对象",
    ]);
    expect(run([closedPath("r", rectPoints(0, 0, 10, 10))], {}, false, { ignored: 0 }).warnings).toEqual([]);
    const r = run([
      closedPath("e", [
        [0, 0],
        [10, 10],
        [10, 0],
        [0, 10],
      ]),
      closedPath("e2", [
        [0, 0],
        [10, 10],
        [10, 0],
        [0, 10],
      ]),
    ]);
    expect(new Set(r.errors).size).toBe(r.errors.length);
  });

  test("the task is not changed", () => {
    const t = task([...box(), openLine("m", [50, 0], [50, 50])]);
    const before = JSON.stringify(t);
    recognizeTask(t, 0.001);
    expect(JSON.stringify(t)).toBe(before);
  });
});
