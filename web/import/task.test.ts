import { describe, expect, test } from "vitest";
import { validateTask, type IllustratorTask } from "./task";
import { closedPath, openLine, task } from "./testDielines";

const msg = (t: unknown) => {
  try {
    validateTask(t);
    return null;
  } catch (e) {
    return (e as Error).message;
  }
};

const many = (n: number, anchorsEach = 2) =>
  Array.from({ length: n }, (_, i) => ({
    ...openLine(`p${i}`, [0, 0], [1, 1]),
    nodes: Array.from({ length: anchorsEach }, (_, k) => ({ point: [k, i] as [number, number] })),
  }));

describe("validateTask", () => {
  test.each<[string, unknown, string | null]>([
    ["empty paths", task([]), null],
    ["export-style id", task([], { id: "ai-1734567890123-999999" }), null],
    ["id of 100 characters", task([], { id: "a".repeat(100) }), null],
    ["id of 101 characters", task([], { id: "a".repeat(101) }), "Illustrator 任务格式无效"],
    ["id with a dot", task([], { id: "a.b" }), "Illustrator 任务格式无效"],
    ["id with a space", task([], { id: "a b" }), "Illustrator 任务格式无效"],
    ["empty id", task([], { id: "" }), "Illustrator 任务格式无效"],
    ["numeric id", { ...task([]), id: 5 }, "Illustrator 任务格式无效"],
    ["protocol text", { ...task([]), protocol: "1" }, "Illustrator 任务格式无效"],
    ["document missing", { protocol: 1, id: "x", paths: [] }, "Illustrator 任务格式无效"],
    ["not an object", [1], "Illustrator 任务格式无效"],
    ["5,000 paths", task(many(5000)), null],
    ["5,001 paths", task(many(5001)), "Illustrator 任务格式无效"],
    ["path not an object", { ...task([]), paths: [5] }, "Illustrator 路径无效"],
    ["one anchor", task([{ ...openLine("a", [0, 0], [1, 1]), nodes: [{ point: [0, 0] }] }]), "Illustrator 路径无效"],
    ["one anchor closed", task([{ ...closedPath("a", [[0, 0]]) }]), "Illustrator 路径无效"],
    ["duplicate ids", task([openLine("a", [0, 0], [1, 1]), openLine("a", [0, 0], [2, 2])]), "路径编号重复或格式无效"],
    ["empty path id", task([openLine("", [0, 0], [1, 1])]), null],
    ["path id of 101", task([openLine("x".repeat(101), [0, 0], [1, 1])]), "路径编号重复或格式无效"],
    [
      "closed not boolean",
      task([{ ...openLine("a", [0, 0], [1, 1]), closed: "no" as unknown as boolean }]),
      "路径编号重复或格式无效",
    ],
    ["anchor without handles", task([openLine("a", [0, 0], [1, 1])]), null],
    ["coordinate -1e6", task([openLine("a", [-1e6, 0], [1, 1])]), null],
    ["coordinate 1e6 + 0.5", task([openLine("a", [1e6 + 0.5, 0], [1, 1])]), "Illustrator 坐标无效"],
    [
      "in of three",
      task([
        {
          ...openLine("a", [0, 0], [1, 1]),
          nodes: [{ point: [0, 0], in: [1, 2, 3] as unknown as [number, number] }, { point: [1, 1] }],
        },
      ]),
      "Illustrator 坐标无效",
    ],
    [
      "null handle",
      task([
        {
          ...openLine("a", [0, 0], [1, 1]),
          nodes: [{ point: [0, 0], out: null as unknown as [number, number] }, { point: [1, 1] }],
        },
      ]),
      null,
    ],
    ["null coordinate", task([openLine("a", [null as unknown as number, 0], [1, 1])]), "Illustrator 坐标无效"],
    ["text coordinate", task([openLine("a", ["1" as unknown as number, 0], [1, 1])]), "Illustrator 坐标无效"],
    [
      "anchor without point",
      task([{ ...openLine("a", [0, 0], [1, 1]), nodes: [{ in: [0, 0] } as never, { point: [1, 1] }] }]),
      "Illustrator 坐标无效",
    ],
    [
      "anchor not an object",
      task([{ ...openLine("a", [0, 0], [1, 1]), nodes: [7 as never, { point: [1, 1] }] }]),
      "Illustrator 坐标无效",
    ],
    ["roles: valid key", task([openLine("p", [0, 0], [1, 1])], { segmentRoles: { "p#0": "fold" } }), null],
    ["roles: null", task([openLine("p", [0, 0], [1, 1])], { segmentRoles: null }), null],
    ["roles: a list", { ...task([]), segmentRoles: [] }, "源线段标线数据无效"],
    [
      "roles: unknown key",
      task([openLine("p", [0, 0], [1, 1])], { segmentRoles: { "p#1": "fold" } }),
      "源线段标线数据无效",
    ],
    [
      "roles: value hole",
      task([openLine("p", [0, 0], [1, 1])], { segmentRoles: { "p#0": "hole" as never } }),
      "源线段标线数据无效",
    ],
    [
      "roles: __proto__ key",
      JSON.parse(`{"protocol":1,"id":"x","document":"","paths":[],"segmentRoles":{"__proto__":"cut"}}`),
      "源线段标线数据无效",
    ],
    ["20,000 anchors", task(many(10, 2000)), null],
  ])("%s", (_name, value, expected) => {
    expect(msg(value)).toBe(expected);
  });

  test("anchor total is checked last", () => {
    const big = task([...many(10, 2000), openLine("z", [0, 0], [1, 1])]);
    expect(msg(big)).toBe("路径节点超过 20000，请分批发送");
    big.paths[3].nodes[5].point = [2e6, 0];
    expect(msg(big)).toBe("Illustrator 坐标无效");
  });

  test("segment keys follow open and closed paths", () => {
    const open = task([
      { ...openLine("p", [0, 0], [1, 1]), nodes: [{ point: [0, 0] }, { point: [1, 0] }, { point: [1, 1] }] },
    ]);
    expect(msg({ ...open, segmentRoles: { "p#1": "cut" } })).toBeNull();
    expect(msg({ ...open, segmentRoles: { "p#2": "cut" } })).toBe("源线段标线数据无效");
    const closed: IllustratorTask = {
      ...open,
      paths: [{ ...open.paths[0], closed: true }],
      segmentRoles: { "p#2": "cut" },
    };
    expect(msg(closed)).toBeNull();
  });

  test("ids that name object members are plain keys", () => {
    const t = task(["__proto__", "constructor", "toString"].map((id) => openLine(id, [0, 0], [1, 1])));
    expect(msg(JSON.parse(JSON.stringify(t)))).toBeNull();
    expect(msg(task([openLine("toString", [0, 0], [1, 1]), openLine("toString", [0, 0], [1, 1])]))).toBe(
      "路径编号重复或格式无效",
    );
  });
});
