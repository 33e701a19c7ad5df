import { describe, expect, it } from "vitest";
import { defaultSheet, newProject, rectPolygon } from "../model/factories";
import { sampleProject } from "../model/samples";
import type { Project } from "../model/types";
import { normaliseProject, preparationNotice, prepareProject, validateOwnedProject, validateProject } from "./project";

// eslint-disable-next-line @typescript-eslint/no-explicit-any -- hostile records are built freely here
type Json = Record<string, any>;

function crease(id: string, a: number[], b: number[], extra: Json = {}): Json {
  return { id, a, b, angle: 90, direction: "valley", side: 1, ...extra };
}

function fileSheet(id: string, extra: Json = {}): Json {
  return {
    id,
    name: `纸 ${id}`,
    polygon: [
      [
        [0, 0],
        [100, 0],
        [100, 60],
        [0, 60],
      ],
    ],
    creases: [crease(`${id}-c1`, [50, 0], [50, 60])],
    thickness: 0.4,
    color: "#eee5d4",
    position: [0, 0, 0],
    rotation: [0, 0, 0],
    anchor: [25, 30],
    ...extra,
  };
}

/** A small valid project file as parsed JSON. */
function file(extra: Json = {}): Json {
  return {
    format: "pliantora",
    version: 8,
    name: "工程",
    sheets: [fileSheet("A"), fileSheet("B", { position: [200, 0, 0] })],
    attachments: [],
    view: { fold: 1, showNet: true },
    updated: "2024-05-01T10:00:00.000Z",
    ...extra,
  };
}

function mutate(change: (f: Json) => void): Json {
  const f = file();
  change(f);
  return f;
}

const UNSUPPORTED = "不支持的工程文件或版本";
const SHEET = "纸样数据无效";
const CREASES = "折痕参数无效";
const MISMATCH = "曲线轮廓与纸样不一致";

function ring(n: number): number[][] {
  return Array.from({ length: n }, (_, i) => [
    Math.cos((2 * Math.PI * i) / n) * 50 + 50,
    Math.sin((2 * Math.PI * i) / n) * 50 + 50,
  ]);
}

function outline(points: number[][]): Json[] {
  return points.map((point) => ({ point }));
}

function validFormation(): Json {
  return {
    geometryKey: "[]",
    target: { kind: "box", base: "p1", dimensions: [null, null, null], edgePairs: [], contacts: [], angles: {} },
    settings: { positionTolerance: 0.1, angleTolerance: 0.1, maxDepth: 10, maxEvaluations: 1500 },
    report: {
      basis: "",
      candidateBasis: "",
      status: "pending",
      maxPosition: 0,
      maxAngle: 0,
      worstConnection: "",
      collisions: [],
      process: { status: "not_checked", evaluations: 0, certified: 0, unresolved: 0 },
      messages: [],
      dimensions: [0, 0, 0],
      surfaceClosed: false,
      iterations: 0,
    },
    candidate: {
      name: "c",
      kind: "closed",
      base: "p1",
      confidence: 0,
      summary: "",
      hinges: [],
      sequence: [],
      assumptions: [],
    },
  };
}

const lock = {
  id: "l",
  name: "锁",
  target: { sheetId: "A", kind: "center" },
  reference: { sheetId: "B", kind: "center" },
  mode: "x",
  distance: 10,
  enabled: true,
};
const spatial = {
  id: "s",
  name: "约束",
  kind: "fixed",
  a: { sheetId: "A", kind: "face", entityId: "f" },
  axis: "x",
  value: 0,
  enabled: true,
};

describe("validateProject", () => {
  it.each<[string, unknown, string | null]>([
    ["a valid file", file(), null],
    ["not an object", [file()], UNSUPPORTED],
    ["another format", mutate((f) => (f.format = "other")), UNSUPPORTED],
    ["version 12", mutate((f) => (f.version = 12)), UNSUPPORTED],
    ["version 0", mutate((f) => (f.version = 0)), UNSUPPORTED],
    ['version "8"', mutate((f) => (f.version = "8")), UNSUPPORTED],
    ["version 8.5", mutate((f) => (f.version = 8.5)), UNSUPPORTED],
    ["no sheets", mutate((f) => (f.sheets = [])), UNSUPPORTED],
    ["101 sheets", mutate((f) => (f.sheets = Array.from({ length: 101 }, (_, i) => fileSheet(`s${i}`)))), UNSUPPORTED],
    ["groups as an object", mutate((f) => (f.groups = {})), "群组数据无效"],
    ["a group with a blank name", mutate((f) => (f.groups = [{ id: "g", name: " \t", members: [] }])), "群组数据无效"],
    [
      "two groups with one id",
      mutate(
        (f) =>
          (f.groups = [
            { id: "g", name: "a", members: [] },
            { id: "g", name: "b", members: [] },
          ]),
      ),
      "群组数据无效",
    ],
    [
      "a group id of 201 characters",
      mutate((f) => (f.groups = [{ id: "g".repeat(201), name: "a", members: [] }])),
      "群组数据无效",
    ],
    [
      "a member of kind edge",
      mutate((f) => (f.groups = [{ id: "g", name: "a", members: [{ sheetId: "A", kind: "edge", id: "x" }] }])),
      "群组成员引用无效",
    ],
    [
      "a member id of 2,049 characters",
      mutate(
        (f) => (f.groups = [{ id: "g", name: "a", members: [{ sheetId: "A", kind: "cut", id: "x".repeat(2049) }] }]),
      ),
      "群组成员引用无效",
    ],
    ["a null sheet", mutate((f) => (f.sheets[1] = null)), SHEET],
    ["two sheets with one id", mutate((f) => (f.sheets[1].id = "A")), SHEET],
    [
      "25 creases",
      mutate(
        (f) => (f.sheets[0].creases = Array.from({ length: 25 }, (_, i) => crease(`c${i}`, [i + 1, 0], [i + 1, 60]))),
      ),
      SHEET,
    ],
    [
      "25 creases on an imported sheet",
      mutate((f) =>
        Object.assign(f.sheets[0], {
          imported: { taskId: "t" },
          creases: Array.from({ length: 25 }, (_, i) => crease(`c${i}`, [i + 1, 0], [i + 1, 60])),
        }),
      ),
      null,
    ],
    ["a ring of 10,000 points", mutate((f) => (f.sheets[0].polygon = [ring(10000)])), SHEET],
    ["a ring of 9,999 points", mutate((f) => Object.assign(f.sheets[0], { polygon: [ring(9999)], creases: [] })), null],
    [
      "513 rings",
      mutate(
        (f) =>
          (f.sheets[0].polygon = Array.from({ length: 513 }, () => [
            [0, 0],
            [1, 0],
            [0, 1],
          ])),
      ),
      SHEET,
    ],
    ["a coordinate of 10,000,000", mutate((f) => (f.sheets[0].polygon[0][2] = [1e7, 60])), SHEET],
    ["a NaN coordinate", mutate((f) => (f.sheets[0].polygon[0][2] = [NaN, 60])), SHEET],
    ["a five-digit colour", mutate((f) => (f.sheets[0].color = "#eee5d")), SHEET],
    ["the colour in capitals", mutate((f) => (f.sheets[0].color = "#EEE5D4")), null],
    ["thickness 0", mutate((f) => (f.sheets[0].thickness = 0)), SHEET],
    ["a null net position", mutate((f) => (f.sheets[0].netPosition = null)), SHEET],
    ["a three-number anchor", mutate((f) => (f.sheets[0].anchor = [1, 2, 3])), SHEET],
    ["cuts null", mutate((f) => (f.sheets[0].cuts = null)), "内部切口数据无效"],
    ["a cut without b", mutate((f) => (f.sheets[0].cuts = [{ id: "k", a: [1, 1] }])), "内部切口数据无效"],
    [
      "two cuts with one id",
      mutate(
        (f) =>
          (f.sheets[0].cuts = [
            { id: "k", a: [1, 1], b: [2, 2] },
            { id: "k", a: [3, 3], b: [4, 4] },
          ]),
      ),
      null,
    ],
    [
      "a dieline source of protocol 2",
      mutate((f) => (f.sheets[0].imported = { source: { protocol: 2, document: "d", paths: [] } })),
      "原始刀模数据无效",
    ],
    [
      "a dieline path of one node",
      mutate(
        (f) =>
          (f.sheets[0].imported = {
            source: { protocol: 1, document: "d", paths: [{ id: "p", nodes: [{ point: [0, 0] }] }] },
          }),
      ),
      "原始刀模数据无效",
    ],
    [
      "a dieline path without a node list",
      mutate((f) => (f.sheets[0].imported = { source: { protocol: 1, document: "d", paths: [{ id: "p" }] } })),
      "原始刀模数据无效",
    ],
    [
      "20,001 dieline nodes",
      mutate(
        (f) =>
          (f.sheets[0].imported = {
            source: { protocol: 1, document: "d", paths: [{ id: "p", nodes: Array(20001).fill(null) }] },
          }),
      ),
      "原始刀模数据无效",
    ],
    [
      "a dieline source",
      mutate(
        (f) =>
          (f.sheets[0].imported = {
            source: {
              protocol: 1,
              document: "d",
              paths: [{ id: "p", nodes: [{ point: [0, 0], out: [1, 1] }, { point: [5, 0] }] }],
            },
          }),
      ),
      null,
    ],
    [
      "a locked crease that does not exist",
      mutate((f) => (f.sheets[0].folding = { lockedCreases: ["zz"] })),
      "折纸角度锁定引用无效，请解除失效引用",
    ],
    ["folding without a list", mutate((f) => (f.sheets[0].folding = {})), "折纸角度锁定引用无效，请解除失效引用"],
    ["folding null", mutate((f) => (f.sheets[0].folding = null)), null],
    ["a locked crease", mutate((f) => (f.sheets[0].folding = { lockedCreases: ["A-c1"] })), null],
    [
      "an outline of two nodes",
      mutate(
        (f) =>
          (f.sheets[0].outlinePath = outline([
            [0, 0],
            [1, 0],
          ])),
      ),
      "钢笔轮廓节点无效",
    ],
    [
      "an outline node with a null handle",
      mutate(
        (f) =>
          (f.sheets[0].outlinePath = [
            { point: [0, 0], in: null },
            { point: [100, 0] },
            { point: [100, 60] },
            { point: [0, 60] },
          ]),
      ),
      "钢笔轮廓节点无效",
    ],
    ["an outline matching ring 0", mutate((f) => (f.sheets[0].outlinePath = outline(f.sheets[0].polygon[0]))), null],
    [
      "an outline flattening to one point more",
      mutate(
        (f) =>
          (f.sheets[0].outlinePath = outline([
            [0, 0],
            [50, 0],
            [100, 0],
            [100, 60],
            [0, 60],
          ])),
      ),
      MISMATCH,
    ],
    [
      "an outline flattening to one point less",
      mutate(
        (f) =>
          (f.sheets[0].outlinePath = outline([
            [0, 0],
            [100, 0],
            [100, 60],
          ])),
      ),
      MISMATCH,
    ],
    [
      "an outline 0.002 mm off ring 0",
      mutate(
        (f) =>
          (f.sheets[0].outlinePath = outline([
            [0, 0],
            [100, 0.002],
            [100, 60],
            [0, 60],
          ])),
      ),
      MISMATCH,
    ],
    ["crease ends 0.009 mm apart", mutate((f) => (f.sheets[0].creases[0].b = [50, 0.009])), CREASES],
    ["crease angle 180.5", mutate((f) => (f.sheets[0].creases[0].angle = 180.5)), CREASES],
    [
      "crease angles 0 and 180",
      mutate((f) =>
        f.sheets[0].creases.push(
          crease("c0", [10, 0], [10, 60], { angle: 0 }),
          crease("c180", [20, 0], [20, 60], { angle: 180 }),
        ),
      ),
      null,
    ],
    ["crease side 0", mutate((f) => (f.sheets[0].creases[0].side = 0)), CREASES],
    [
      "two creases with one id on one sheet",
      mutate((f) => f.sheets[0].creases.push(crease("A-c1", [10, 0], [10, 60]))),
      CREASES,
    ],
    ["one crease id on two sheets", mutate((f) => (f.sheets[1].creases[0].id = "A-c1")), null],
    ["attachments absent", mutate((f) => delete f.attachments), "装配数据无效"],
    [
      "an attachment to itself",
      mutate(
        (f) =>
          (f.attachments = [
            { id: "t", kind: "glue", a: "A", b: "A", pointA: [1, 1], pointB: [1, 1], offset: [0, 0, 0] },
          ]),
      ),
      "装配数据无效",
    ],
    [
      "an attachment to a missing sheet",
      mutate(
        (f) =>
          (f.attachments = [
            { id: "t", kind: "glue", a: "A", b: "Z", pointA: [1, 1], pointB: [1, 1], offset: [0, 0, 0] },
          ]),
      ),
      "装配数据无效",
    ],
    [
      "an attachment",
      mutate(
        (f) =>
          (f.attachments = [
            { id: "t", kind: "insert", a: "A", b: "B", pointA: [1, 1], pointB: [1, 1], offset: [0, 0, 0] },
          ]),
      ),
      null,
    ],
    ["fold 1.0001", mutate((f) => (f.view.fold = 1.0001)), "工程信息无效"],
    ["no view", mutate((f) => delete f.view), "工程信息无效"],
    ["a numeric name", mutate((f) => (f.name = 5)), "工程信息无效"],
    ["no updated stamp", mutate((f) => delete f.updated), null],
    [
      "a net camera of scale 0",
      mutate((f) => (f.view.netCamera = { center: [0, 0], scale: 0, manual: true })),
      "统一展开图视点无效",
    ],
    ["a null net camera", mutate((f) => (f.view.netCamera = null)), null],
    ["a bad distance lock", mutate((f) => (f.placementConstraints = [{ ...lock, mode: "z" }])), "距离锁定数据无效"],
    ["a distance lock", mutate((f) => (f.placementConstraints = [lock])), null],
    ["spatial constraints as an object", mutate((f) => (f.spatialConstraints = {})), "三维约束列表无效"],
    [
      "a bad spatial constraint",
      mutate((f) => (f.spatialConstraints = [{ ...spatial, axis: "w" }])),
      "三维约束数据无效",
    ],
    ["a spatial constraint", mutate((f) => (f.spatialConstraints = [spatial])), null],
    ["a history without features", mutate((f) => (f.sheets[1].cad = { base: {} })), "纸 B 的建模历史数据无效"],
    ["2,000 parameters", mutate((f) => (f.parameters = Array(2000).fill({}))), "工程参数过多或无效"],
    [
      "a parameter in cm",
      mutate((f) => (f.parameters = [{ id: "p", name: "A", expression: "1", value: 1, unit: "cm" }])),
      "尺寸参数数据无效",
    ],
    [
      "a binding to a missing sheet",
      mutate(
        (f) =>
          (f.parameters = [
            { id: "p", name: "A", expression: "1", value: 1, unit: "mm", binding: { sheetId: "Z", edgeId: "e" } },
          ]),
      ),
      "尺寸引用已失效，请重新指定目标",
    ],
    ["net cameras as a list", mutate((f) => (f.view.netCameras = [])), "二维视点数据无效"],
    [
      "a bad net camera in the map",
      mutate(
        (f) =>
          (f.view.netCameras = {
            a: { center: [0, 0], scale: 1, manual: true },
            b: { center: [0], scale: 1, manual: true },
          }),
      ),
      "二维视点数据无效",
    ],
    ["net cameras", mutate((f) => (f.view.netCameras = { a: { center: [0, 0], scale: 1, manual: false } })), null],
    ["a stored forming record", mutate((f) => (f.sheets[0].formation = validFormation())), null],
    ["a null forming record", mutate((f) => (f.sheets[0].formation = null)), "保存的成型目标或报告数据无效"],
  ])("%s", (_, value, message) => {
    const run = () => validateProject(value);
    if (message === null) expect(run).not.toThrow();
    else expect(run).toThrow(message);
  });

  it.each<[string, (f: Json) => void, string]>([
    ["the version before bad groups", (f) => Object.assign(f, { version: 12, groups: 5 }), UNSUPPORTED],
    [
      "a bad group before a bad first sheet",
      (f) => Object.assign(f, { groups: [{ id: "", name: "a", members: [] }], sheets: [null] }),
      "群组数据无效",
    ],
    [
      "a group's members before the next group",
      (f) =>
        (f.groups = [
          { id: "g", name: "a", members: [5] },
          { id: "", name: "b", members: [] },
        ]),
      "群组成员引用无效",
    ],
    [
      "a bad formation before a bad polygon",
      (f) => Object.assign(f.sheets[0], { formation: {}, polygon: [] }),
      "保存的成型目标或报告数据无效",
    ],
    [
      "sheet 1 entirely before sheet 2",
      (f) => ((f.sheets[0].creases[0].angle = -1), (f.sheets[1].polygon = [])),
      CREASES,
    ],
    [
      "locked creases before crease fields",
      (f) => ((f.sheets[0].folding = { lockedCreases: ["x"] }), (f.sheets[0].creases[0].angle = -1)),
      "折纸角度锁定引用无效，请解除失效引用",
    ],
    [
      "the outline before crease fields",
      (f) => ((f.sheets[0].outlinePath = []), (f.sheets[0].creases[0].angle = -1)),
      "钢笔轮廓节点无效",
    ],
    ["sheets before attachments", (f) => ((f.attachments = null), (f.sheets[1].color = "red")), SHEET],
    ["attachments before the view", (f) => ((f.attachments = null), (f.view = null)), "装配数据无效"],
    ["locks before histories", (f) => ((f.placementConstraints = 1), (f.sheets[0].cad = {})), "距离锁定数据无效"],
    ["histories before parameters", (f) => ((f.parameters = 1), (f.sheets[0].cad = {})), "纸 A 的建模历史数据无效"],
    ["parameters before net cameras", (f) => ((f.parameters = 1), (f.view.netCameras = 1)), "工程参数过多或无效"],
  ])("reports %s", (_, change, message) => {
    expect(() => validateProject(mutate(change))).toThrow(message);
  });

  it("returns a copy without any topology and leaves its argument as it was", () => {
    const f = mutate((x) => {
      x.sheets[0].topology = { edges: [{ id: "forged" }], vertices: [] };
      x.extra = { kept: [1, { deep: true }] };
    });
    const text = JSON.stringify(f);
    const out = validateProject(f) as Json;
    expect(JSON.stringify(f)).toBe(text);
    expect(out).not.toBe(f);
    expect(out.sheets[0]).not.toBe(f.sheets[0]);
    expect("topology" in out.sheets[0]).toBe(false);
    expect(out.extra).toEqual({ kept: [1, { deep: true }] });
    expect(Object.keys(out)).toEqual(Object.keys(f));
  });

  it("keeps '__proto__' keys as plain data and never touches prototypes", () => {
    const f = JSON.parse(JSON.stringify(file()).replace('"name":"工程"', '"name":"工程","__proto__":{"polluted":1}'));
    const out = validateProject(f) as Json;
    expect(Object.getPrototypeOf(out)).toBe(Object.prototype);
    expect(out.polluted).toBeUndefined();
    expect(({} as Json).polluted).toBeUndefined();
    expect(Object.keys(out)).toContain("__proto__");
  });

  it("refuses hostile files with a message", { timeout: 120_000 }, () => {
    let deep: unknown = 1;
    for (let i = 0; i < 100000; i++) deep = [deep];
    expect(() => validateProject({ ...file(), extra: deep })).toThrow(UNSUPPORTED);
    // 512 nodes with huge handles would flatten to millions of points; the test must stop early.
    const wild = mutate((f) => {
      f.sheets[0].outlinePath = Array.from({ length: 512 }, (_, i) => ({
        point: [i, 0],
        in: [i, 9e6],
        out: [i, -9e6],
      }));
    });
    expect(() => validateProject(wild)).toThrow(MISMATCH);
    expect(() => validateProject(mutate((f) => (f.sheets[0].polygon = [Array(1e6).fill([0, 0])])))).toThrow(SHEET);
    expect(() => validateProject(mutate((f) => (f.sheets[0].creases[0] = "crease")))).toThrow(CREASES);
  });
});

/** What the file writer stores: a normalised copy without topology. */
function written(project: Project): Json {
  const copy = normaliseProject(structuredClone(project));
  return JSON.parse(
    JSON.stringify({ ...copy, sheets: copy.sheets.map(({ topology, ...rest }) => (void topology, rest)) }, null, 2),
  );
}

describe("validateOwnedProject", () => {
  const outcome = (check: (v: unknown) => Project, text: string) => {
    try {
      return { text: JSON.stringify(check(JSON.parse(text))) };
    } catch (err) {
      return { error: (err as Error).message };
    }
  };
  const prepared = prepareProject(sampleProject("insert"));
  const extra = JSON.parse(JSON.stringify(prepared));
  extra.sheets[0].zz = { a: [1, 2] };
  extra.sheets[0].__proto__x = 1;
  const broken = JSON.parse(JSON.stringify(prepared));
  broken.sheets[0].cad.features = "x";
  it.each([
    ["a prepared project with topology", JSON.stringify(prepared)],
    ["unknown keys on a sheet", JSON.stringify(extra)],
    ["an own __proto__ key", JSON.stringify(prepared).replace('"name"', '"__proto__": {"a": 1}, "name"')],
    ["a broken history", JSON.stringify(broken)],
    ["not a project", "[1]"],
  ])("gives what validateProject gives: %s", (_, text) => {
    expect(outcome(validateOwnedProject, text)).toEqual(outcome(validateProject, text));
  });
});

describe("validateProject: what could not be saved again", () => {
  const TEXT = "工程文件含有无效的 Unicode 文字（不成对的代理字符）";
  const nested = (levels: number): unknown => {
    let v: unknown = 1;
    for (let i = 0; i < levels; i++) v = i % 2 ? { k: v } : [v];
    return v;
  };
  const nestedAround = (inner: unknown, levels: number): unknown => {
    let v = inner;
    for (let i = 0; i < levels; i++) v = [v];
    return v;
  };
  const parsed = (f: Json, replace: [string, string]) => JSON.parse(JSON.stringify(f).replace(...replace));

  it.each<[string, unknown, string | null]>([
    // The root is the first level.
    ["127 levels of arrays and objects", file({ extra: nested(126) }), null],
    ["128 levels", file({ extra: nested(127) }), UNSUPPORTED],
    ["a lone leading surrogate in the name", parsed(file(), ['"name":"工程"', '"name":"盒\\ud800"']), TEXT],
    ["a lone trailing surrogate in a sheet name", parsed(file(), ['"name":"纸 A"', '"name":"\\udc00纸"']), TEXT],
    ["a reversed pair", parsed(file(), ['"name":"工程"', '"name":"\\udc00\\ud800"']), TEXT],
    ["a lone surrogate in a key", parsed(file(), ['"name":"工程"', '"name":"工程","k\\ud800":1']), TEXT],
    ["a lone surrogate deep in an extra key", file({ extra: [{ a: ["x\ud83d"] }] }), TEXT],
    ["a pair written as escapes", parsed(file(), ['"name":"工程"', '"name":"\\ud83d\\udce6"']), null],
    // 23 x 100,000 members, each indented by 246 blanks: more text than the page can build indented,
    // a few megabytes written without blanks, as files too large to indent are.
    [
      "content too deep and wide to indent",
      file({ extra: Array(23).fill(nestedAround(Array(100_000).fill(0), 120)) }),
      null,
    ],
  ])("%s", (_, value, message) => {
    const run = () => validateProject(value);
    if (message === null) expect(run).not.toThrow();
    else expect(run).toThrow(message);
  });

  /** A file whose first sheet carries the history normalisation gives it, with `change` applied to that history. */
  const withHistory = (change: (cad: Json, sheet: Json) => void): Json => {
    const f = JSON.parse(JSON.stringify(normaliseProject(validateProject(file()) as Project))) as Json;
    for (const s of f.sheets) delete s.topology;
    change(f.sheets[0].cad, f.sheets[0]);
    return f;
  };
  const HISTORY = "纸 A 的建模历史数据无效";
  const many = (n: number) => Array.from({ length: n }, (_, i) => crease(`c${i}`, [i + 1, 0], [i + 1, 60]));

  it.each<[string, (cad: Json, sheet: Json) => void, string | null]>([
    ["base creases with a repeated id", (cad) => cad.base.creases.push(crease("A-c1", [20, 0], [20, 60])), HISTORY],
    ["a base crease under 0.01 mm", (cad) => (cad.base.creases[0].b = [50, 0.009]), HISTORY],
    ["a base crease of 0.01 mm", (cad) => (cad.base.creases[0].b = [50, 0.01]), null],
    ["a base crease with an empty id", (cad) => (cad.base.creases[0].id = ""), HISTORY],
    ["25 base creases", (cad) => (cad.base.creases = many(25)), HISTORY],
    [
      "25 base creases on an imported sheet",
      (cad, sheet) => ((cad.base.creases = many(25)), (sheet.imported = { finite: true })),
      null,
    ],
    [
      "an edit listing a crease twice",
      (cad) =>
        cad.features.push({
          id: "e",
          kind: "edit",
          moves: [],
          creases: [crease("x", [1, 0], [1, 60]), crease("x", [2, 0], [2, 60])],
        }),
      HISTORY,
    ],
    [
      "a crease feature under 0.01 mm",
      (cad) =>
        cad.features.push({
          id: "x",
          kind: "crease",
          a: { uv: [0.5, 0] },
          b: { uv: [0.5, 1] },
          crease: crease("x", [1, 1], [1, 1]),
        }),
      HISTORY,
    ],
  ])("checks history creases as sheets' creases: %s", (_, change, message) => {
    const run = () => validateProject(withHistory(change));
    if (message === null) expect(run).not.toThrow();
    else expect(run).toThrow(message);
  });
});

describe("normaliseProject", () => {
  it("brings a new project to version 8 with groups, parameters, a history and a net position", () => {
    const p = normaliseProject(newProject());
    expect(p.version).toBe(8);
    expect(Object.keys(p)).toEqual([
      "format",
      "version",
      "name",
      "sheets",
      "attachments",
      "view",
      "updated",
      "groups",
      "parameters",
    ]);
    expect(p.groups).toEqual([]);
    expect(p.parameters).toEqual([]);
    expect(p.sheets[0].cad?.features).toEqual([]);
    expect(p.sheets[0].topology?.edges).toHaveLength(4);
    expect(p.sheets[0].netPosition).toEqual([0, 0]);
  });

  it("decides the format version and never lowers it", () => {
    const p = normaliseProject(newProject());
    p.sheets[0].cuts = [{ id: "k", a: [10, 10], b: [20, 20] }];
    expect(normaliseProject(p).version).toBe(10);
    p.groups = [{ id: "g", name: "组", members: [] }];
    expect(normaliseProject(p).version).toBe(11);
    p.groups = [];
    p.sheets[0].cuts = [];
    expect(normaliseProject(p).version).toBe(11);

    const imported = normaliseProject(newProject());
    imported.sheets[0].imported = { taskId: "t" };
    expect(normaliseProject(imported).version).toBe(9);
    delete imported.sheets[0].imported;
    expect(normaliseProject(imported).version).toBe(9);

    // An empty provenance does not count as imported.
    const empty = normaliseProject(newProject());
    empty.sheets[0].imported = {};
    expect(normaliseProject(empty).version).toBe(8);
  });

  it("changes nothing further on its own result", () => {
    const p = normaliseProject(sampleProject("insert"));
    const text = JSON.stringify(p);
    expect(JSON.stringify(normaliseProject(p))).toBe(text);
  });

  it("keeps duplicate cut ids as they are", () => {
    const p = normaliseProject(newProject());
    p.sheets[0].cuts = [
      { id: "k", a: [10, 10], b: [20, 20] },
      { id: "k", a: [30, 30], b: [40, 40] },
    ];
    normaliseProject(p);
    expect(p.sheets[0].cuts.map((c) => c.id)).toEqual(["k", "k"]);
  });

  it("writes files that validate back to the same record", () => {
    const p = normaliseProject(sampleProject("liner"));
    p.sheets[0].cuts = [{ id: "k", a: [100, 100], b: [120, 100] }];
    p.groups = [{ id: "g", name: "组", members: [{ sheetId: p.sheets[0].id, kind: "cut", id: "k" }] }];
    const text = written(p);
    const read = validateProject(text);
    expect(JSON.stringify(read)).toBe(JSON.stringify(text));
    expect(read.version).toBe(11);
  });
});

describe("prepareProject", () => {
  it("loads a file: histories replayed, net positions kept, and accepts its own result", () => {
    const p = prepareProject(validateProject(file()));
    expect(p.version).toBe(8);
    expect(p.sheets.map((s) => s.netPosition)).toEqual([
      [0, 0],
      [200, 0],
    ]);
    expect(p.sheets[0].topology).toBeDefined();
    expect(p.updated).toBe("2024-05-01T10:00:00.000Z");
    const text = JSON.stringify(p);
    expect(JSON.stringify(prepareProject(p))).toBe(text);
  });

  it.each([undefined, "gestern", "2024-13-01T00:00:00.000Z", "2024-05-01T10:00:00Z", 12])(
    "replaces the stamp %s by the current time",
    (stamp) => {
      const before = Date.now();
      const p = prepareProject(validateProject(mutate((f) => (f.updated = stamp))));
      const t = Date.parse(p.updated as string);
      expect(new Date(t).toISOString()).toBe(p.updated);
      expect(t).toBeGreaterThanOrEqual(before - 1);
    },
  );

  it("writes a linked extrusion's parameter value into the extrusion and refuses a vanished one", () => {
    const p = normaliseProject(newProject());
    const sheet = p.sheets[0];
    const edgeId = sheet.cad!.baseEdgeIds[0][0];
    sheet.cad!.features.push({
      id: "X",
      kind: "extrude",
      edgeId,
      length: 20,
      angle: 90,
      direction: [0, -1],
      hingeId: "h",
    });
    p.parameters = [
      { id: "p", name: "A", expression: "35", value: 35, unit: "mm", binding: { sheetId: sheet.id, extrusionId: "X" } },
    ];
    const loaded = prepareProject(structuredClone(p));
    expect(loaded.sheets[0].cad!.features[0]).toMatchObject({ kind: "extrude", length: 35 });

    sheet.cad!.features = [];
    expect(() => prepareProject(p)).toThrow("拉伸尺寸引用已失效");
  });

  it("refreshes local dimensions driven by their parameter, leaving frozen and foreign ones", () => {
    const p = normaliseProject(newProject());
    const sheet = p.sheets[0];
    const [e0, e1] = sheet.cad!.baseEdgeIds[0];
    // A stage that names no feature is never replayed, so only the refresh of the lengths shows.
    sheet.cad!.localDimensions = [
      { parameterId: "p", edgeId: e0, stage: "later", length: 240 },
      { parameterId: "p", edgeId: e0, stage: "later", length: 240, frozen: true },
      { parameterId: "p", edgeId: e1, stage: "later", length: 180 },
      { parameterId: "p", edgeId: e0, stage: "base2", length: 240 },
    ];
    p.parameters = [
      {
        id: "p",
        name: "A",
        expression: "250",
        value: 250,
        unit: "mm",
        binding: { sheetId: sheet.id, mode: "local", edgeId: e0, stage: "later" },
      },
    ];
    prepareProject(p);
    expect(p.sheets[0].cad!.localDimensions!.map((d) => d.length)).toEqual([250, 240, 180, 240]);
  });

  it("opens a file whose locks and constraints cannot be solved as it was saved, keeping the failure to show", () => {
    const f = file();
    f.placementConstraints = [
      {
        id: "l1",
        name: "锁",
        target: { sheetId: "A", kind: "center" },
        reference: { sheetId: "B", kind: "center" },
        mode: "x",
        distance: 5,
        enabled: true,
      },
      {
        id: "l2",
        name: "锁2",
        target: { sheetId: "A", kind: "center" },
        reference: { sheetId: "B", kind: "center" },
        mode: "x",
        distance: 9,
        enabled: true,
      },
    ];
    f.spatialConstraints = [
      {
        id: "c",
        name: "约束",
        kind: "distance",
        a: { sheetId: "A", kind: "vertex", entityId: "none" },
        b: { sheetId: "B", kind: "vertex", entityId: "none" },
        axis: "x",
        value: 1,
        enabled: true,
      },
    ];
    const p = prepareProject(validateProject(f));
    expect(p.sheets.map((s) => [s.position, s.netPosition])).toEqual([
      [
        [0, 0, 0],
        [0, 0],
      ],
      [
        [200, 0, 0],
        [200, 0],
      ],
    ]);
    expect(preparationNotice(p)).toBe(
      "约束未能求解，已按保存的位置打开：距离锁定冲突：锁、锁2；请修改或解除重复定位；约束：引用点已消失，请重新拾取",
    );
    expect(preparationNotice(prepareProject(validateProject(file())))).toBeUndefined();
  });
});

describe("factories", () => {
  it("build records with their keys in order", () => {
    expect(rectPolygon(3, 2)).toEqual([
      [
        [0, 0],
        [3, 0],
        [3, 2],
        [0, 2],
      ],
    ]);
    const s = defaultSheet();
    expect(Object.keys(s)).toEqual([
      "id",
      "name",
      "polygon",
      "creases",
      "thickness",
      "color",
      "position",
      "rotation",
      "anchor",
    ]);
    expect(s).toMatchObject({
      name: "纸张 01",
      polygon: rectPolygon(240, 180),
      anchor: [120, 90],
      thickness: 0.4,
      color: "#eee5d4",
    });
    expect(defaultSheet(10, 20, "x")).toMatchObject({ name: "x", anchor: [5, 10] });
    const p = newProject();
    expect(Object.keys(p)).toEqual(["format", "version", "name", "sheets", "attachments", "view", "updated"]);
    expect(p).toMatchObject({
      format: "pliantora",
      version: 1,
      name: "未命名纸结构",
      attachments: [],
      view: { fold: 1, showNet: true },
    });
    expect(new Date(p.updated as string).toISOString()).toBe(p.updated);
    expect(newProject().sheets[0].id).not.toBe(p.sheets[0].id);
  });
});
