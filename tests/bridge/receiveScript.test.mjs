// The drawing script run against the Illustrator stand-in: its reader, its checks, the layer it
// draws and what a failure leaves behind.
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createIllustrator, readScript, runScript } from "./fakeIllustrator.mjs";

const SCRIPT = readScript("ReceiveFromPliantora.jsx");
const U = 72 / 25.4;
const CUT = { typename: "RGBColor", red: 225, green: 76, blue: 76 };
const MOUNTAIN = { typename: "RGBColor", red: 149, green: 100, blue: 206 };
const VALLEY = { typename: "RGBColor", red: 53, green: 120, blue: 218 };

let dir;
beforeEach(() => {
  dir = mkdtempSync(join(tmpdir(), "pliantora-draw-"));
});
afterEach(() => rmSync(dir, { recursive: true, force: true }));

/** Runs the script on `text` written as the data file; gives the run and the world after it. */
function draw(
  text,
  world = createIllustrator({ documents: [{ name: "box.ai", artboards: [[100, 700, 695, -142]] }] }),
) {
  const file = join(dir, "out-1.json");
  writeFileSync(file, text);
  return { ...runScript(SCRIPT, world, [file]), world };
}
const data = (paths, extra = "") => `{"protocol":1,"paths":${JSON.stringify(paths)}${extra}}`;
const path = (name, role, points, closed = false) => ({ name, closed, nodes: points.map((p) => ({ point: p })), role });
const layersOf = (world, d = 0) => world.dump().documents[d].layers;

describe("drawing", () => {
  test("one layer, a group per sheet and per line kind, placed 10 mm into the active artboard", () => {
    const paths = [
      path("Lid/CUT/c1", "cut", [
        [0, 0],
        [10, 0],
      ]),
      path(
        "Lid/CUT/0",
        "cut",
        [
          [0, 0],
          [240, 0],
          [240, 180],
          [0, 180],
        ],
        true,
      ),
      path("Lid/mountain/k1", "mountain", [
        [0, 90],
        [240, 90],
      ]),
      path("Lid/valley/k2", "valley", [
        [120, 0],
        [120, 180],
      ]),
      path("Lid/mountain/k3", "mountain", [
        [0, 10],
        [240, 10],
      ]),
      path(
        "Base/CUT/0",
        "cut",
        [
          [300, 0],
          [400, 0],
          [400, 50],
        ],
        true,
      ),
    ];
    const before = Date.now();
    const { result, error, world } = draw(data(paths));
    expect(error).toBeUndefined();
    const [layer] = layersOf(world);
    expect(result).toBe(layer.name);
    expect(layer.name).toMatch(/^Pliantora \d+$/);
    expect(Number(layer.name.slice(10))).toBeGreaterThanOrEqual(before);
    expect(layer.items.map((g) => g.name)).toEqual(["Lid", "Base"]);
    expect(layer.items[0].items.map((g) => g.name)).toEqual(["CUT", "FOLD_MOUNTAIN", "FOLD_VALLEY"]);
    expect(layer.items[0].items[1].items.map((p) => p.name)).toEqual(["Lid/mountain/k1", "Lid/mountain/k3"]);
    expect(layer.items[1].items.map((g) => g.name)).toEqual(["CUT"]);
    const outline = layer.items[0].items[0].items[1];
    expect(outline).toMatchObject({ name: "Lid/CUT/0", closed: true, filled: false, stroked: true, stroke: CUT });
    expect(outline.strokeWidth).toBeCloseTo(0.15 * U, 12);
    // (x, y) mm lands at (left + (10 + x)·u, top − (10 + y)·u).
    expect(outline.points[2][0]).toBeCloseTo(100 + 250 * U, 9);
    expect(outline.points[2][1]).toBeCloseTo(700 - 190 * U, 9);
    expect(layer.items[0].items[1].items[0].stroke).toEqual(MOUNTAIN);
    expect(layer.items[0].items[2].items[0]).toMatchObject({ stroke: VALLEY, closed: false });
    expect(world.dump().documents[0].rulerUnits).toBe("RulerUnits.Millimeters");
    expect(world.redraws).toBe(1);
  });

  test("without a document a new upright A4 RGB document takes the layer", () => {
    const { result, world } = draw(
      data([
        path("S/CUT/0", "cut", [
          [0, 0],
          [0, 100],
        ]),
      ]),
      createIllustrator(),
    );
    const doc = world.dump().documents[0];
    expect(doc).toMatchObject({ colorSpace: "DocumentColorSpace.RGB", width: 595.28, height: 841.89 });
    expect(doc.layers[0].name).toBe(result);
    const [a, b] = doc.layers[0].items[0].items[0].items[0].points;
    expect(a[0]).toBeCloseTo(10 * U, 9);
    expect(a[1]).toBeCloseTo(841.89 - 10 * U, 9);
    expect(a[1] - b[1]).toBeCloseTo(100 * U, 9);
  });

  test("only the active artboard's corner counts", () => {
    const world = createIllustrator({
      documents: [
        {
          artboards: [
            [0, 800, 500, 0],
            [1000, 400, 1500, 0],
          ],
          activeArtboard: 1,
        },
      ],
    });
    const { world: after } = draw(
      data([
        path("S/CUT/0", "cut", [
          [0, 0],
          [1, 1],
        ]),
      ]),
      world,
    );
    const [p] = layersOf(after)[0].items[0].items[0].items[0].points;
    expect(p).toEqual([1000 + 10 * U, 400 - 10 * U]);
  });

  test("an empty list draws an empty layer; a sheet name with a slash groups by its first part", () => {
    expect(layersOf(draw(data([])).world)[0].items).toEqual([]);
    const { world } = draw(
      data([
        path("Lid/A/CUT/0", "cut", [
          [0, 0],
          [1, 0],
        ]),
        path("Lid/B/CUT/0", "cut", [
          [0, 0],
          [1, 0],
        ]),
      ]),
    );
    const [sheet] = layersOf(world)[0].items;
    expect(sheet.name).toBe("Lid");
    expect(sheet.items[0].items.map((p) => p.name)).toEqual(["Lid/A/CUT/0", "Lid/B/CUT/0"]);
  });

  test("20,000 paths are drawn, 20,001 are refused before anything changes", () => {
    const many = (n) =>
      `{"protocol":1,"paths":[${Array(n).fill('{"name":"S/CUT/0","closed":false,"nodes":[{"point":[0,0]},{"point":[1,1]}],"role":"cut"}').join(",")}]}`;
    const ok = draw(many(20000));
    expect(ok.error).toBeUndefined();
    expect(layersOf(ok.world)[0].items[0].items[0].items).toHaveLength(20000);
    const refused = draw(many(20001));
    expect(refused.error).toBe("刀模数据格式无效");
    expect(layersOf(refused.world)).toEqual([]);
  }, 120_000);

  test("coordinates are converted to numbers first", () => {
    const cases = [
      { point: ["5", 0], x: 15 },
      { point: [null, 0], x: 10 },
      { point: [true, 0], x: 11 },
      { point: [false, 0], x: 10 },
      { point: ["5e1", 0], x: 60 },
    ];
    for (const { point, x } of cases) {
      const { error, world } = draw(
        `{"protocol":1,"paths":[{"name":"S/CUT/0","closed":false,"role":"cut","nodes":[{"point":${JSON.stringify(point)}},{"point":[0,0]}]}]}`,
      );
      expect(error, JSON.stringify(point)).toBeUndefined();
      expect(layersOf(world)[0].items[0].items[0].items[0].points[0][0]).toBeCloseTo(100 + x * U, 9);
    }
  });

  test("a failure while drawing removes the layer; the ruler units stay in millimetres", () => {
    const cases = [
      [
        "a coordinate that is no number",
        '[{"name":"S/CUT/0","closed":false,"role":"cut","nodes":[{"point":[0,0]},{"point":["abc",1]}]}]',
        "坐标无效",
      ],
      ["a missing coordinate", '[{"name":"S/CUT/0","closed":false,"role":"cut","nodes":[{"point":[0]}]}]', "坐标无效"],
      ["a node without a point", '[{"name":"S/CUT/0","closed":false,"role":"cut","nodes":[{}]}]', /./],
      ["a path without nodes", '[{"name":"S/CUT/0","closed":false,"role":"cut"}]', /./],
      ["a path without a name", '[{"closed":false,"role":"cut","nodes":[]}]', /./],
      ["another role", '[{"name":"S/hole/1","closed":false,"role":"hole","nodes":[]}]', /./],
    ];
    for (const [what, paths, message] of cases) {
      const { error, world } = draw(
        `{"protocol":1,"paths":[{"name":"T/CUT/0","closed":true,"role":"cut","nodes":[{"point":[0,0]},{"point":[1,0]}]},${paths.slice(1)}}`,
      );
      expect(error, what).toMatch(message);
      expect(layersOf(world), what).toEqual([]);
      expect(world.dump().documents[0].rulerUnits, what).toBe("RulerUnits.Millimeters");
    }
  });
});

describe("checks before drawing", () => {
  test("a data file that cannot be opened", () => {
    const world = createIllustrator({ documents: [{}] });
    expect(runScript(SCRIPT, world, [join(dir, "missing.json")]).error).toBe("无法读取刀模数据");
    expect(runScript(SCRIPT, world, []).error).toBe("无法读取刀模数据");
  });

  test("the text limit counts characters", () => {
    const head = '{"protocol":1,"paths":[],"x":"';
    const text = (n) => head + "纸".repeat(n - head.length - 2) + '"}';
    expect(draw(text(20_000_000)).error).toBeUndefined();
    const over = draw(text(20_000_001));
    expect(over.error).toBe("数据超过20MB");
    expect(layersOf(over.world)).toEqual([]);
  }, 120_000);

  test.each([
    ['{"protocol":"1","paths":[]}'],
    ['{"protocol":2,"paths":[]}'],
    ['{"paths":[]}'],
    ['{"protocol":1}'],
    ['{"protocol":1,"paths":null}'],
    ['{"protocol":1,"paths":0}'],
    ['{"protocol":1,"paths":""}'],
    ['{"protocol":1,"paths":false}'],
    ["null"],
    ["[]"],
    ["7"],
  ])("%s is not bridge data", (text) => {
    const { error, world } = draw(text);
    expect(error).toBe("刀模数据格式无效");
    expect(layersOf(world)).toEqual([]);
  });
});

describe("its JSON reader", () => {
  const nest = (depth) => "[".repeat(depth) + "1" + "]".repeat(depth);
  test.each([
    ["text after the value", '{"protocol":1,"paths":[]} x', "JSON tail"],
    ["an unterminated string", '{"protocol":1,"paths":["abc', "JSON string"],
    ["an escape at the end", '{"protocol":1,"paths":["abc\\', "JSON string"],
    ["\\u without four hex digits", '{"protocol":1,"paths":["\\u12x4"]}', "JSON string"],
    ["a missing comma in an array", '{"protocol":1,"paths":[1 2]}', "JSON array"],
    ["an unclosed array", '{"protocol":1,"paths":[1', "JSON array"],
    ["a comma before ]", '{"protocol":1,"paths":[1,]}', "JSON value"],
    ["a key that is no string", "{protocol:1}", "JSON key"],
    ["a comma before }", '{"protocol":1,"paths":[],}', "JSON key"],
    ["__proto__ anywhere", '{"protocol":1,"paths":[{"__proto__":{}}]}', "JSON key"],
    ["constructor anywhere", '{"protocol":1,"paths":[],"x":{"constructor":1}}', "JSON key"],
    ["a missing colon", '{"protocol" 1}', "JSON colon"],
    ["a missing comma in an object", '{"protocol":1 "paths":[]}', "JSON object"],
    ["an unknown word", '{"protocol":1,"paths":nul}', "JSON value"],
    ["a sign without digits", '{"protocol":-,"paths":[]}', "JSON value"],
    ["nothing at all", "", "JSON value"],
    ["31 levels below the top", `{"protocol":1,"paths":[],"x":${nest(30)}}`, "JSON nesting"],
  ])("%s", (_what, text, message) => {
    expect(draw(text).error).toBe(message);
  });

  test("reads what the writer and hand-made files may hold", () => {
    const { error, world } = draw(
      ' \n\t{"protocol":1e0,"protocol":1,"paths":[{"name":"S\\/\\u7eb8\\b\\f\\n\\q/CUT/0","closed":true,"role":"cut",' +
        '"nodes":[{"point":[007,-1.5E+1]},{"point":[2.50,1e-2]}]}],"x":' +
        nest(29) +
        "} \r\n",
    );
    expect(error).toBeUndefined();
    const [sheet] = layersOf(world)[0].items;
    expect(sheet.name).toBe("S");
    const item = sheet.items[0].items[0];
    expect(item.name).toBe("S/纸\b\f\nq/CUT/0");
    expect(item.points[0][0]).toBeCloseTo(100 + 17 * U, 9);
    expect(item.points[0][1]).toBeCloseTo(700 + 5 * U, 9);
  });

  test("a later duplicate key wins", () => {
    expect(draw('{"protocol":2,"paths":[],"protocol":1}').error).toBeUndefined();
    expect(draw('{"protocol":1,"paths":[],"protocol":2}').error).toBe("刀模数据格式无效");
  });

  test("30 levels below the top are read", () => {
    expect(draw(`{"protocol":1,"paths":[],"x":${nest(29)}}`).error).toBeUndefined();
  });
});
