// The export script run against the Illustrator stand-in: what it collects, how it converts and
// writes the job, and how it starts the program.
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createIllustrator, readScript, runScript } from "./fakeIllustrator.mjs";
import { validateTask } from "../../web/import/task";

const SCRIPT = readScript("SendToPliantora.jsx");
const BOARD = [0, 842, 595, 0];
const mm = (points) => points * (25.4 / 72);

let local;
let inbox;
beforeEach(() => {
  local = mkdtempSync(join(tmpdir(), "pliantora-export-"));
  inbox = join(local, "Pliantora/IllustratorBridge/inbox");
});
afterEach(() => rmSync(local, { recursive: true, force: true }));

const line = (id, points, extra = {}) => ({
  type: "PathItem",
  id,
  points,
  stroke: { typename: "RGBColor", red: 0, green: 0, blue: 0 },
  ...extra,
});
const onBoard = (id, extra) =>
  line(
    id,
    [
      [10, 800],
      [100, 800],
    ],
    extra,
  );

/** Runs the export with one document; gives the run, the world and the jobs written. */
function exportFrom(doc, { args = ["no-launch"], world: options = {} } = {}) {
  const world = createIllustrator(
    { documents: doc ? [{ name: "box.ai", artboards: [BOARD], ...doc }] : [], ...options },
    { LOCALAPPDATA: local },
  );
  const run = runScript(SCRIPT, world, args);
  const names = existsSync(inbox) && statSync(inbox).isDirectory() ? readdirSync(inbox).sort() : [];
  const jobs = names.filter((n) => n.endsWith(".json")).map((n) => readFileSync(join(inbox, n), "utf8"));
  return { ...run, world, names, jobs, job: jobs[0] === undefined ? undefined : JSON.parse(jobs[0]) };
}

describe("collecting", () => {
  test("a selected group: hidden members, text and clipped groups are counted, paths are written", () => {
    const { job } = exportFrom({
      selection: ["g"],
      layers: [
        {
          name: "刀线",
          items: [
            {
              type: "GroupItem",
              id: "g",
              items: [
                onBoard("a"),
                onBoard("b", { hidden: true }),
                { type: "TextFrame" },
                { type: "GroupItem", clipped: true, items: [onBoard("c"), onBoard("d")] },
                { type: "CompoundPathItem", items: [onBoard("e"), onBoard("f")] },
                line("one point", [[10, 800]]),
                onBoard("guide", { guides: true }),
                onBoard("mask", { clipping: true }),
                onBoard("last"),
              ],
            },
          ],
        },
      ],
    });
    expect(job.paths.map((p) => p.id)).toEqual(["path0", "path1", "path2", "path3"]);
    expect(job.ignored).toBe(5); // hidden path, text, clipped group, guide, clipping path
    expect(job.paths.every((p) => p.layer === "刀线")).toBe(true);
  });

  test("without a selection: the paths on the active artboard, hidden and locked layers counted per item", () => {
    const { job } = exportFrom({
      layers: [
        {
          name: "visible",
          items: [
            line("inside", [
              [10, 800],
              [20, 790],
            ]),
            line("right of it", [
              [600, 800],
              [700, 700],
            ]),
            line("touching", [
              [595, 842],
              [650, 900],
            ]),
            line("crossing", [
              [-50, 400],
              [50, 400],
            ]),
            { type: "TextFrame", id: "text elsewhere" },
          ],
          layers: [
            {
              name: "sub",
              items: [
                line("in a sub-layer", [
                  [1, 1],
                  [2, 2],
                ]),
              ],
            },
          ],
        },
        {
          name: "hidden",
          visible: false,
          items: [onBoard("h1"), { type: "GroupItem", items: [onBoard("h2"), onBoard("h3")] }],
        },
        { name: "locked", locked: true, items: [onBoard("l1")] },
      ],
    });
    expect(job.paths.map((p) => p.nodes[0].point)).toEqual([
      [mm(10), mm(42)],
      [mm(595), 0],
      [mm(-50), mm(442)],
      [mm(1), mm(841)],
    ]);
    expect(job.ignored).toBe(4); // the text frame, two items of the hidden layer, one of the locked one
  });

  test("a selected path off the artboard is written; an item selected twice only once", () => {
    const { job } = exportFrom({
      selection: ["far", "g", "p"],
      layers: [
        {
          items: [
            line("far", [
              [1000, 2000],
              [1100, 2000],
            ]),
            { type: "GroupItem", id: "g", items: [onBoard("p")] },
          ],
        },
      ],
    });
    expect(job.paths).toHaveLength(2);
    expect(job.paths[0].nodes[0].point).toEqual([mm(1000), mm(-1158)]);
    expect(job.ignored).toBe(0);
  });

  test("anchors and handles in millimetres from the artboard's top-left corner", () => {
    const { job } = exportFrom({
      selection: ["p"],
      layers: [
        { items: [line("p", [{ anchor: [0, 842], right: [72, 770] }, [72, 770]], { closed: true, name: "边" })] },
      ],
    });
    const [path] = job.paths;
    expect(Object.keys(path)).toEqual(["id", "closed", "name", "layer", "stroke", "nodes"]);
    expect(path).toMatchObject({ id: "path0", closed: true, name: "边" });
    expect(path.nodes[0]).toEqual({ point: [0, 0], in: [0, 0], out: [25.4, 25.4] });
    expect(Object.keys(path.nodes[0])).toEqual(["point", "in", "out"]);
    expect(path.nodes[1]).toEqual({ point: [25.4, 25.4], in: [25.4, 25.4], out: [25.4, 25.4] });
  });

  test("stroke texts, with the colour read once", () => {
    const cases = [
      [{ stroked: false }, "none"],
      [{ stroke: { typename: "RGBColor", red: 225, green: 76, blue: 76 } }, "RGB(225,76,76)"],
      [{ stroke: { typename: "CMYKColor", cyan: 0, magenta: 70.5, yellow: 66, black: 0 } }, "CMYK(0,70.5,66,0)"],
      [{ stroke: { typename: "GrayColor", gray: 50 } }, "Gray(50)"],
      [{ stroke: { typename: "SpotColor", spot: { name: "Die Line" } } }, "Spot:Die Line"],
      [{ stroke: { typename: "SpotColor", spot: { name: "" } } }, "SpotColor"],
      [{ stroke: { typename: "LabColor" } }, "LabColor"],
      [{ stroke: { typename: "" } }, "unknown"],
      [{ stroke: null }, "unknown"],
      [{ stroke: { throws: true } }, "unknown"],
    ];
    const { job } = exportFrom({
      selection: cases.map((_, i) => `s${i}`),
      layers: [{ items: cases.map(([extra], i) => onBoard(`s${i}`, extra)) }],
    });
    expect(job.paths.map((p) => p.stroke)).toEqual(cases.map(([, text]) => text));
  });
});

describe("the job", () => {
  test("is one line of JSON that a reader takes back whatever the names hold", () => {
    const odd = 'a "quote" \\ back\ttab\nline\rcr\u0001ctl\u2028ls\u2029ps 纸';
    const { jobs, job } = exportFrom({
      name: odd,
      selection: ["p"],
      layers: [{ name: odd, items: [onBoard("p", { name: odd })] }],
    });
    // eslint-disable-next-line no-control-regex -- control characters are what this finds
    expect(jobs[0]).not.toMatch(/[\n\r\u2028\u2029\u0001]/);
    expect(jobs[0]).toContain("纸"); // Chinese is written as it is
    expect(jobs[0]).toContain('\\"quote\\" \\\\ back\\ttab\\nline\\rcr\\u0001ctl\\u2028ls\\u2029ps');
    expect(job.document).toBe(odd);
    expect(job.paths[0]).toMatchObject({ name: odd, layer: odd });
    expect(Object.keys(job)).toEqual(["protocol", "id", "document", "ignored", "paths"]);
  });

  test("numbers that JSON cannot hold are written as null, and the task check refuses them", () => {
    const { job, jobs } = exportFrom({
      selection: ["p"],
      layers: [
        {
          items: [
            line("p", [
              [NaN, 800],
              [Infinity, 800],
            ]),
          ],
        },
      ],
    });
    expect(job.paths[0].nodes[0].point[0]).toBeNull();
    expect(jobs[0]).not.toMatch(/NaN|Infinity/);
    expect(() => validateTask(job)).toThrow();
  });

  test("an ordinary job passes the task check of the dieline import", () => {
    const { job } = exportFrom({
      layers: [
        {
          name: "CUT",
          items: [
            line(
              "p",
              [
                [10, 800],
                [100, 800],
                [100, 700],
              ],
              { closed: true },
            ),
          ],
        },
      ],
    });
    expect(() => validateTask(job)).not.toThrow();
  });

  test("no-launch: the id comes back, the job lies under its .json name, nothing is started", () => {
    const { result, names, world, job } = exportFrom({ selection: ["p"], layers: [{ items: [onBoard("p")] }] });
    expect(result).toMatch(/^ai-\d{13}-\d{1,6}$/);
    expect(names).toEqual([`${result}.json`]);
    expect(job.id).toBe(result);
    expect(world.launches).toEqual([]);
    expect(world.alerts).toEqual([]);
  });
});

describe("starting the program", () => {
  const doc = { selection: ["p"], layers: [{ items: [onBoard("p")] }] };
  const bridge = () => join(local, "Pliantora/IllustratorBridge");

  test("the program named in pliantora-path.txt is started", () => {
    mkdirSync(bridge(), { recursive: true });
    const exe = join(local, "Pliantora.exe");
    writeFileSync(exe, "");
    writeFileSync(join(bridge(), "pliantora-path.txt"), exe);
    const { result, world, jobs } = exportFrom(doc, { args: [] });
    expect(result).toBeUndefined();
    expect(world.launches).toEqual([exe]);
    expect(jobs).toHaveLength(1);
  });

  test.each([
    ["a path file naming a missing program", "named", "已发送，请启动 Pliantora 并重新配置联动路径"],
    ["no path file", "none", "已发送，请启动 Pliantora，点击配置 Illustrator 联动"],
  ])("%s", (_what, pathFile, alert) => {
    if (pathFile === "named") {
      mkdirSync(bridge(), { recursive: true });
      writeFileSync(join(bridge(), "pliantora-path.txt"), join(local, "gone.exe"));
    }
    const { world, jobs } = exportFrom(doc, { args: [] });
    expect(world.alerts).toEqual([alert]);
    expect(world.launches).toEqual([]);
    expect(jobs).toHaveLength(1);
  });

  test.each([
    ["no document", null, {}, "请先打开刀模文档"],
    [
      "nothing usable",
      { layers: [{ items: [{ type: "TextFrame" }, line("one point", [[1, 1]])] }] },
      {},
      "没有可发送的路径，请选择完整刀模",
    ],
  ])("%s: an alert and no job", (_what, d, options, alert) => {
    const { world, names, result } = exportFrom(d, { world: options });
    expect(world.alerts).toEqual([alert]);
    expect(names).toEqual([]);
    expect(existsSync(inbox)).toBe(false);
    expect(result).toBeUndefined();
  });

  test("an inbox that cannot be written and a rename that fails", () => {
    mkdirSync(bridge(), { recursive: true });
    writeFileSync(inbox, "a file where the inbox should be");
    expect(exportFrom(doc).world.alerts).toEqual(["无法写入本机联动目录"]);
    rmSync(inbox);
    const failed = exportFrom(doc, { world: { failRename: true } });
    expect(failed.world.alerts).toEqual(["发送失败，请重试"]);
    expect(failed.names).toHaveLength(1);
    expect(failed.names[0]).toMatch(/^ai-\d+-\d+\.tmp$/);
    expect(failed.result).toBeUndefined();
  });
});
