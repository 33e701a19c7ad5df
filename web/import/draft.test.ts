import { describe, expect, test } from "vitest";
import { cloneDraft, draftFromTask, nodeOf } from "./draft";
import {
  addRepairLine,
  bezierPoint,
  closestBezierT,
  flattenSegment,
  joinOpenEndpoints,
  moveNode,
  orientPathChain,
  repairSummaryText,
  segmentNodes,
  segmentPathData,
  splitSegment,
} from "./draftEdit";
import { closedPath, openLine, seqIds, task } from "./testDielines";

const err = (f: () => unknown) => {
  try {
    f();
    return null;
  } catch (e) {
    return (e as Error).message;
  }
};

describe("draftFromTask", () => {
  test("closed and open paths", () => {
    const s = draftFromTask(
      task([
        closedPath(
          "c",
          [
            [0, 0],
            [1, 0],
            [1, 1],
          ],
          { layer: "L" },
        ),
        openLine("o", [0, 0], [2, 0]),
      ]),
    );
    expect(Object.keys(s.nodes)).toEqual(["c@0", "c@1", "c@2", "o@0", "o@1"]);
    expect(s.segments.map((x) => [x.id, x.a, x.b, x.layer, x.role])).toEqual([
      ["c#0", "c@0", "c@1", "L", "unknown"],
      ["c#1", "c@1", "c@2", "L", "unknown"],
      ["c#2", "c@2", "c@0", "L", "unknown"],
      ["o#0", "o@0", "o@1", "未分层", "unknown"],
    ]);
    expect(s.nodes["c@1"]).toEqual({ point: [1, 0], id: "c@1" });
  });

  test("a closed path of two anchors goes there and back; roles of the task are not read", () => {
    const s = draftFromTask(
      task(
        [
          closedPath("c", [
            [0, 0],
            [1, 0],
          ]),
        ],
        { segmentRoles: { "c#0": "cut" } },
      ),
    );
    expect(s.segments.map((x) => [x.a, x.b, x.role])).toEqual([
      ["c@0", "c@1", "unknown"],
      ["c@1", "c@0", "unknown"],
    ]);
  });

  test("node ids that name object members stay plain keys", () => {
    const s = draftFromTask(JSON.parse(JSON.stringify(task([openLine("__proto__", [0, 0], [1, 0])]))));
    expect(nodeOf(s, "__proto__@0")?.point).toEqual([0, 0]);
    expect(nodeOf(s, "toString")).toBeUndefined();
    expect(nodeOf(s, "constructor")).toBeUndefined();
    expect(Object.getPrototypeOf(s.nodes)).toBe(Object.prototype);
  });
});

describe("segment geometry", () => {
  const s = draftFromTask(
    task([
      {
        ...openLine("c", [0, 0], [10, 0]),
        nodes: [
          { point: [0, 0], out: [0, 10] },
          { point: [10, 0], in: [10, 10] },
        ],
      },
      openLine("l", [0, 0], [10, 0]),
    ]),
  );
  const curve = s.segments[0];
  const straight = s.segments[1];

  test("path text", () => {
    expect(segmentPathData(s, straight)).toBe("M 0 0 L 10 0");
    expect(segmentPathData(s, curve)).toBe("M 0 0 C 0 10 10 10 10 0");
  });

  test("segmentNodes shares the nodes' arrays", () => {
    expect(segmentNodes(s, curve)[0].point).toBe(s.nodes["c@0"].point);
  });

  test("flattening: a straight segment is one piece, a curve several", () => {
    expect(flattenSegment(s, straight)).toEqual([
      [0, 0],
      [10, 0],
    ]);
    expect(flattenSegment(s, curve).length).toBeGreaterThan(3);
  });

  test("closestBezierT", () => {
    expect(closestBezierT(s, straight, [-5, 1])).toBeLessThan(1e-6);
    expect(closestBezierT(s, straight, [15, 1])).toBeGreaterThan(1 - 1e-6);
    const t = closestBezierT(s, curve, bezierPoint(s, curve, 0.3));
    expect(Math.abs(t - 0.3)).toBeLessThan(1e-6);
  });

  test("moveNode carries the handles", () => {
    const c = cloneDraft(s);
    moveNode(c, "c@0", [1, 1]);
    expect(c.nodes["c@0"]).toEqual({ point: [1, 1], out: [1, 11], id: "c@0" });
  });
});

describe("splitSegment", () => {
  test("a straight segment at 0.5", () => {
    const s = draftFromTask(task([openLine("p", [0, 0], [10, 0])]));
    splitSegment(s, "p#0", 0.5, seqIds("n"));
    expect(s.nodes["n-1"]).toEqual({ id: "n-1", point: [5, 0], in: [2.5, 0], out: [7.5, 0] });
    expect(s.nodes["p@0"].out).toEqual([0, 0]);
    expect(s.nodes["p@1"].in).toEqual([10, 0]);
    expect(s.segments.map((x) => [x.id, x.a, x.b])).toEqual([
      ["p#0/a", "p@0", "n-1"],
      ["p#0/b", "n-1", "p@1"],
    ]);
    splitSegment(s, "p#0/a", 0.5, seqIds("m"));
    expect(s.segments.map((x) => x.id)).toEqual(["p#0/a/a", "p#0/a/b", "p#0/b"]);
  });

  test.each([
    [0.00001, null],
    [0.99999, null],
    [0.000009, "请在线段内部剪断"],
    [1, "请在线段内部剪断"],
    [Number.NaN, "请在线段内部剪断"],
  ])("t = %s", (t, expected) => {
    const s = draftFromTask(task([openLine("p", [0, 0], [10, 0])]));
    expect(err(() => splitSegment(s, "p#0", t))).toBe(expected);
  });
});

describe("addRepairLine", () => {
  test("new nodes or given ones", () => {
    const s = draftFromTask(task([openLine("p", [0, 0], [10, 0])]));
    const id = addRepairLine(s, [0, 0], [0, 5], undefined, undefined, seqIds("r"));
    expect(id).toBe("r-1");
    expect(s.segments[1]).toEqual({
      id: "r-1",
      pathId: "r-1",
      layer: "修复线",
      a: "r-1@0",
      b: "r-1@1",
      role: "unknown",
    });
    const before = Object.keys(s.nodes).length;
    addRepairLine(s, [0, 0], [10, 0], "p@0", "p@1");
    expect(Object.keys(s.nodes).length).toBe(before);
    expect(err(() => addRepairLine(s, [1, 1], [1, 1 + 1e-7]))).toBe("补线长度不能为零");
  });
});

describe("orientPathChain and joinOpenEndpoints", () => {
  const chain = () =>
    draftFromTask(
      task([
        {
          ...openLine("a", [0, 0], [10, 0]),
          nodes: [{ point: [0, 0], out: [1, 1] }, { point: [10, 0], in: [9, 1] }, { point: [20, 0] }],
        },
        openLine("b", [30, 0], [40, 0]),
      ]),
    );

  test("orientPathChain turns segments and keeps handles with their curves", () => {
    const s = chain();
    orientPathChain(s, "a@0", false);
    expect(s.segments.slice(0, 2).map((x) => [x.a, x.b])).toEqual([
      ["a@1", "a@0"],
      ["a@2", "a@1"],
    ]);
    expect(s.nodes["a@1"].out).toEqual([9, 1]);
    expect(s.nodes["a@0"].in).toEqual([1, 1]);
  });

  test("connect joins two paths into one by a repair line", () => {
    const s = chain();
    joinOpenEndpoints(s, "a@2", "b@0", false, seqIds("j"));
    expect(s.segments.at(-1)).toMatchObject({ a: "a@2", b: "b@0", pathId: "a", layer: "修复线" });
    expect(new Set(s.segments.map((x) => x.pathId))).toEqual(new Set(["a"]));
  });

  test("merge closes one open path without a new segment", () => {
    const s = draftFromTask(
      task([
        {
          ...openLine("p", [0, 0], [1, 0]),
          nodes: [{ point: [0, 0] }, { point: [10, 0] }, { point: [10, 10] }, { point: [0, 0.001] }],
        },
      ]),
    );
    joinOpenEndpoints(s, "p@3", "p@0", true);
    expect(s.segments).toHaveLength(3);
    expect(nodeOf(s, "p@0")).toBeUndefined();
    expect(s.segments.some((x) => x.a === "p@0" || x.b === "p@0")).toBe(false);
  });

  test.each([
    ["same node", "a@0", "a@0", "请选择两个不同的开放端点"],
    ["inner node", "a@1", "b@0", "请选择两个不同的开放端点"],
    ["missing node", "toString", "b@0", "请选择两个不同的开放端点"],
  ])("refused: %s", (_n, first, second, expected) => {
    const s = chain();
    expect(err(() => joinOpenEndpoints(s, first, second))).toBe(expected);
  });

  test("a segment from and to one node cannot be joined", () => {
    const s = draftFromTask(
      task([
        closedPath("q", [
          [0, 0],
          [5, 5],
        ]),
      ]),
    );
    s.segments = [
      { ...s.segments[0], a: "q@0", b: "q@0" },
      { ...s.segments[1], id: "x", a: "q@1", b: "q@1" },
    ];
    expect(err(() => joinOpenEndpoints(s, "q@0", "q@1"))).toBe("请选择两个不同的开放端点");
  });
});

test("repairSummaryText", () => {
  expect(repairSummaryText({ aligned: 1, junctions: 2, merged: 3, maxMove: 0.0004 })).toBe(
    "对齐 1 个端点 · 连接 2 处接点 · 合并 3 条共线段 · 最大移动 0.000400 mm",
  );
  expect(repairSummaryText({ aligned: 0, junctions: 0, merged: 0, maxMove: 0 })).toBe(
    "对齐 0 个端点 · 连接 0 处接点 · 合并 0 条共线段 · 最大移动 0.000000 mm",
  );
});
