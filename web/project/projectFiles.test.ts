import { afterEach, describe, expect, it } from "vitest";
import { sameJson } from "../model/json";
import { newProject } from "../model/factories";
import {
  OPENED_OVER_LIMIT,
  PROJECT_OVER_LIMIT,
  normaliseProject,
  preparationNotice,
  prepareProject,
  projectFileBytes,
  sheetWithoutTopology,
  validateOwnedProject,
} from "../document/project";
import { circleRing, sampleProject } from "../model/samples";
import { jsonBytes } from "../document/fileBytes";
import type { Project } from "../model/types";
import {
  MAX_PROJECT_BYTES,
  PROJECT_NOT_JSON,
  PROJECT_NOT_UTF8,
  PROJECT_TOO_LARGE,
  HOST_NOT_UTF8,
  checkPrepared,
  checkProjectText,
  openProjectFile,
  passedSaveCheck,
  projectFileText,
  readProjectText,
  saveProjectFile,
  serializeProject,
} from "./projectFiles";
import { featureProject, hostileBases, hostileProjectText, setKey } from "./testHostileFiles";
import { installHost, installPage, uninstallFakes } from "../host/testHost";
import { writeRecoverySnapshot } from "./snapshotWriter";
import { forgetKeptStates, keptStatesSize } from "../history/keptStates";
import { appliedSteps } from "../history/replay";
import { withoutShortcuts } from "../model/shortcuts";

type Rec = Record<string, unknown>;

afterEach(() => uninstallFakes());

const NOW = new Date("2024-05-06T07:08:09.010Z");

function ready(p: Project = sampleProject("insert")): Project {
  return prepareProject(p);
}

/** A project the commit path would never let through: a coordinate the reader refuses. */
function unreadable(): Project {
  const p = ready(newProject());
  p.sheets[0].position = [2e7, 0, 0];
  return p;
}

describe("serializeProject", () => {
  it("writes a normalised copy without topology, stamped now, indented by two blanks, no final line break", () => {
    const p = ready();
    p.name = '纸盒 "A"';
    const before = JSON.stringify(p);
    const text = projectFileText(p, NOW);
    expect(JSON.stringify(p)).toBe(before);

    const expected = normaliseProject(JSON.parse(before) as Project);
    for (const s of expected.sheets) delete s.topology;
    expected.updated = NOW.toISOString();
    expect(text).toBe(JSON.stringify(expected, null, 2));

    expect(text.startsWith('{\n  "format": "pliantora",\n  "version": ')).toBe(true);
    expect(text.endsWith("\n}")).toBe(true);
    expect(text).toContain('"name": "纸盒 \\"A\\""');
    expect(text).not.toContain('"topology"');
    expect(JSON.parse(text).updated).toBe("2024-05-06T07:08:09.010Z");
    expect(JSON.parse(text).version).toBeGreaterThanOrEqual(8);
    expect(Object.keys(JSON.parse(text))).toEqual(Object.keys(p));
    expect(p.updated).not.toBe(NOW.toISOString());
  });

  it("is the UTF-8 text without a byte-order mark, and a fresh project is normalised on the way", () => {
    const p = ready();
    const bytes = serializeProject(p, NOW);
    expect(bytes[0]).toBe(0x7b);
    expect(new TextDecoder().decode(bytes)).toBe(projectFileText(p, NOW));
    const fresh = newProject();
    const written = JSON.parse(new TextDecoder().decode(serializeProject(fresh, NOW)));
    expect(written.version).toBe(8);
    expect(written.sheets[0].cad).toBeDefined();
    expect(fresh.version).toBe(1);
    expect(fresh.sheets[0].cad).toBeUndefined();
  });

  it("is written without blanks when the indented text would pass 20 MB, and reads back alike", () => {
    const p = ready(newProject());
    // 110,000 numbers a hundred lists deep: 0.2 MB as they stand, over 22 MB one per indented line.
    let samples: unknown = new Array(110_000).fill(0);
    for (let i = 0; i < 100; i++) samples = [samples];
    (p as unknown as Rec).samples = samples;
    const text = projectFileText(p, NOW);
    expect(text.startsWith('{"format":"pliantora"')).toBe(true);
    expect(text.length).toBeLessThan(MAX_PROJECT_BYTES);
    const back = readProjectText(text);
    expect(projectFileText(back, NOW)).toBe(text);
    // Writing 22 MB twice takes a while on a busy two-core machine.
  }, 120_000);

  it("reads back as the same project apart from the stamp", () => {
    const p = ready();
    const back = readProjectText(projectFileText(p, NOW));
    expect(sameJson({ ...back, updated: "" }, { ...p, updated: "" })).toBe(true);
  });
});

describe("saveProjectFile in the desktop host", () => {
  it("suggests the sanitised name, appends the extension case-sensitively and sends the file text", async () => {
    for (const [chosen, written] of [
      ["/d/box", "/d/box.pliantora"],
      ["/d/box.PLIANTORA", "/d/box.PLIANTORA.pliantora"],
      ["/d/box.pliantora", "/d/box.pliantora"],
    ]) {
      const host = installHost((c) => (c.cmd === "plugin:dialog|save" ? chosen : null));
      const p = ready();
      p.name = "a/b?c";
      await expect(saveProjectFile(p)).resolves.toBe(true);
      expect(host.calls[0].args).toEqual({
        options: { defaultPath: "a_b_c.pliantora", filters: [{ name: "Pliantora 工程", extensions: ["pliantora"] }] },
      });
      expect(host.calls[1].cmd).toBe("save_project_atomic");
      const args = host.calls[1].args as { path: string; contents: string };
      expect(args.path).toBe(written);
      expect(JSON.parse(args.contents).name).toBe("a/b?c");
      expect(args.contents).not.toContain("topology");
    }
  });

  it("suggests Pliantora for an empty name and 80 characters plus the extension for a long one", async () => {
    for (const [name, suggested] of [
      ["", "Pliantora.pliantora"],
      ["n".repeat(100), "n".repeat(80) + ".pliantora"],
    ]) {
      const host = installHost(() => null);
      const p = ready(newProject());
      p.name = name;
      await expect(saveProjectFile(p)).resolves.toBe(false);
      expect((host.calls[0].args as { options: { defaultPath: string } }).options.defaultPath).toBe(suggested);
      expect(host.calls).toHaveLength(1);
    }
  });

  it("passes the command's refusal text through unchanged", async () => {
    installHost((c) => {
      if (c.cmd === "plugin:dialog|save") return "/d/x.pliantora";
      return Promise.reject("工程文件超过 20 MB");
    });
    await expect(saveProjectFile(ready())).rejects.toBe("工程文件超过 20 MB");
  });

  it("refuses a project whose file would pass 20 MB even without blanks, before any dialog opens", async () => {
    const host = installHost(() => "/d/x.pliantora");
    const p = ready(newProject());
    (p as unknown as Rec).notes = "x".repeat(MAX_PROJECT_BYTES);
    await expect(saveProjectFile(p)).rejects.toThrow(PROJECT_OVER_LIMIT);
    expect(host.calls).toEqual([]);
  });

  it("refuses a project our reader would refuse before any dialog opens", async () => {
    const host = installHost(() => "/d/x.pliantora");
    await expect(saveProjectFile(unreadable())).rejects.toThrow("纸样数据无效");
    expect(host.calls).toEqual([]);
  });
});

describe("saveProjectFile in a browser", () => {
  it("downloads the file text under the whole name cut to 80 characters", async () => {
    const page = installPage();
    const p = ready();
    p.name = "n".repeat(100);
    await expect(saveProjectFile(p)).resolves.toBe(true);
    expect(page.downloads[0].name).toBe("n".repeat(80));
    expect(page.downloads[0].blob.type).toBe("application/json");
    const text = await page.downloads[0].blob.text();
    expect(JSON.parse(text).name).toBe(p.name);
    const short = ready(newProject());
    await saveProjectFile(short);
    expect(page.downloads[1].name).toBe("未命名纸结构.pliantora");
  });

  it("writes nothing for an unreadable project", async () => {
    const page = installPage();
    await expect(saveProjectFile(unreadable())).rejects.toThrow("纸样数据无效");
    expect(page.downloads).toEqual([]);
  });
});

/** The file text with the first sheet's history base holding these cuts. */
function withBaseCuts(text: string, cuts: unknown): string {
  const p = JSON.parse(text);
  p.sheets[0].cad.base.cuts = cuts;
  return JSON.stringify(p);
}

function fileOf(text: string | Uint8Array, name = "x.pliantora"): File {
  return new File([text as BlobPart], name);
}

/** The UTF-8 bytes of a text with bytes put in before the first place it holds `before`. */
function bytesWith(text: string, before: string, ...put: number[]): Uint8Array {
  const bytes = new TextEncoder().encode(text);
  const at = new TextEncoder().encode(text.slice(0, text.indexOf(before))).length;
  return new Uint8Array([...bytes.subarray(0, at), ...put, ...bytes.subarray(at)]);
}

describe("openProjectFile in a browser", () => {
  const good = projectFileText(ready(), NOW);

  it("asks through a file input accepting .pliantora and returns the prepared project", async () => {
    const page = installPage(() => fileOf(good));
    const p = await openProjectFile();
    expect(page.inputs).toEqual([{ accept: ".pliantora" }]);
    expect(p?.name).toBe("插接结构");
    expect(p?.sheets.every((s) => s.topology !== undefined)).toBe(true);
  });

  it("answers null when no file was chosen", async () => {
    installPage(() => null);
    await expect(openProjectFile()).resolves.toBeNull();
  });

  // Reads, encodes and parses 40 MB: seconds on an idle machine, far more on a loaded one.
  it("opens a file of exactly 20,000,000 bytes and refuses one byte more", { timeout: 120_000 }, async () => {
    const exact = good + " ".repeat(MAX_PROJECT_BYTES - new TextEncoder().encode(good).length);
    installPage(() => fileOf(exact));
    await expect(openProjectFile()).resolves.not.toBeNull();
    installPage(() => fileOf(exact + " "));
    await expect(openProjectFile()).rejects.toThrow(PROJECT_TOO_LARGE);
  });

  it.each([
    ["a foreign JSON file", '{"format":"other","version":3}', Error, /^不支持的工程文件或版本$/],
    [
      "a project of an unknown version",
      good.replace('"version": 8', '"version": 12'),
      Error,
      /^不支持的工程文件或版本$/,
    ],
    [
      "a sheet the reader refuses",
      good.replace(/"thickness": [0-9.]+/, '"thickness": "thin"'),
      Error,
      /^纸样数据无效$/,
    ],
    // Such cuts would reach the sheet on every rebuild and make every later save fail.
    ["base cuts that are not cut records", withBaseCuts(good, [1]), Error, /^带插槽托盘 的建模历史数据无效$/],
    ["base cuts that are no list", withBaseCuts(good, { id: "k" }), Error, /^带插槽托盘 的建模历史数据无效$/],
  ])("throws on %s with the reader's own text", async (_name, text, type, message) => {
    installPage(() => fileOf(text));
    const failure = await openProjectFile().then(
      () => null,
      (e: unknown) => e,
    );
    expect(failure).toBeInstanceOf(type);
    expect((failure as Error).message).toMatch(message);
  });
});

describe("a file that is no project text", () => {
  const good = projectFileText(ready(), NOW);
  const utf16 = (text: string) => new Uint8Array(new Uint16Array([...text].map((c) => c.charCodeAt(0))).buffer);
  const cases: [string, string | Uint8Array, string][] = [
    ["damaged JSON", good.slice(0, 200), PROJECT_NOT_JSON],
    ["an empty file", "", PROJECT_NOT_JSON],
    ["a drawing", "<svg xmlns='http://www.w3.org/2000/svg'/>", PROJECT_NOT_JSON],
    ["the bytes FF FE before the name", bytesWith(good, '"name"', 0xff, 0xfe), PROJECT_NOT_UTF8],
    ["a wholly binary file", Uint8Array.from({ length: 4096 }, (_, i) => (i * 7) % 256), PROJECT_NOT_UTF8],
    ["text in UTF-16", utf16(good), PROJECT_NOT_UTF8],
  ];
  /** The host's reading: a byte-order mark dropped, bytes that are not UTF-8 refused. */
  const hostRead = (bytes: Uint8Array) => {
    try {
      return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    } catch {
      return Promise.reject(HOST_NOT_UTF8);
    }
  };
  const asBytes = (v: string | Uint8Array) => (typeof v === "string" ? new TextEncoder().encode(v) : v);

  it.each(cases)("%s gets the same sentence in a browser and in the desktop host", async (_name, content, message) => {
    installPage(() => fileOf(content));
    const browser = await openProjectFile().catch((e: unknown) => e);
    uninstallFakes();
    installHost((c) => (c.cmd === "plugin:dialog|open" ? "/d/p.pliantora" : hostRead(asBytes(content))));
    const desktop = await openProjectFile().catch((e: unknown) => e);
    for (const failure of [browser, desktop]) {
      expect(failure).toBeInstanceOf(Error);
      expect((failure as Error).message).toBe(message);
    }
  });
});

describe("openProjectFile in the desktop host", () => {
  it("opens through the dialog with the project filter and reads the picked path", async () => {
    const text = projectFileText(ready(), NOW);
    const host = installHost((c) => (c.cmd === "plugin:dialog|open" ? "/d/p.pliantora" : text));
    expect((await openProjectFile())?.name).toBe("插接结构");
    expect(host.calls[0].args).toEqual({
      options: { filters: [{ name: "Pliantora 工程", extensions: ["pliantora"] }], multiple: false },
    });
    expect(host.calls[1]).toMatchObject({ cmd: "plugin:fs|read_text_file", args: { path: "/d/p.pliantora" } });
  });

  it("answers null on a cancelled dialog and rejects a failed read with its text", async () => {
    let host = installHost(() => null);
    await expect(openProjectFile()).resolves.toBeNull();
    expect(host.calls).toHaveLength(1);
    host = installHost((c) =>
      c.cmd === "plugin:dialog|open" ? "/d/p.pliantora" : Promise.reject("forbidden path: /d/p.pliantora"),
    );
    await expect(openProjectFile()).rejects.toBe("forbidden path: /d/p.pliantora");
  });
});

describe("readProjectText: what opens can be saved", () => {
  it("opens a file whose opened project would pass 20 MB, says at once it cannot be saved, and neither saves nor keeps it", async () => {
    const outline = (n: number) =>
      Array.from({ length: n }, (_, k) => [
        Math.round(1e3 * (100 + 100 * Math.cos((2 * Math.PI * k) / n))) / 1e3,
        Math.round(1e3 * (100 + 100 * Math.sin((2 * Math.PI * k) / n))) / 1e3,
      ]);
    // Each sheet without history gains a copy of its outline and an identifier for every edge and
    // vertex and a label for every edge: 15 sheets of 9,999 points come to about 22 MB.
    const file = (sheets: number) => {
      const p = JSON.parse(projectFileText(ready(newProject()), NOW)) as Rec;
      const one = (p.sheets as Rec[])[0];
      delete one.cad;
      p.sheets = Array.from({ length: sheets }, (_, i) => ({
        ...one,
        id: `s${i}`,
        polygon: [outline(9999)],
        anchor: [100, 100],
      }));
      return JSON.stringify(p);
    };
    const big = readProjectText(file(15));
    expect(big.sheets).toHaveLength(15);
    expect(preparationNotice(big)).toBe(OPENED_OVER_LIMIT);
    expect(passedSaveCheck(big)).toBe(false);
    await expect(saveProjectFile(big)).rejects.toThrow(PROJECT_OVER_LIMIT);
    const storage = new Map<string, string>();
    const kept = {
      getItem: (k: string) => storage.get(k) ?? null,
      setItem: (k: string, v: string) => void storage.set(k, v),
    };
    expect(() => writeRecoverySnapshot(big, kept)).toThrow(PROJECT_OVER_LIMIT);
    expect(storage.size).toBe(0);
    const opened = readProjectText(file(2));
    expect(opened.sheets).toHaveLength(2);
    expect(preparationNotice(opened)).toBeUndefined();
    expect(passedSaveCheck(opened)).toBe(true);
  });

  it("opens a file whose text is long only through how its numbers are written", () => {
    // 9,999 points whose numbers carry 950 zeros each: 19 MB of text that saves as about 1.6 MB.
    const p = JSON.parse(projectFileText(ready(newProject()), NOW)) as Rec;
    const one = (p.sheets as Rec[])[0];
    delete one.cad;
    const zeros = "0".repeat(950);
    const points = Array.from({ length: 9999 }, (_, k) => {
      const a = (2 * Math.PI * k) / 9999;
      return `[${(100 + 100 * Math.cos(a)).toFixed(3)}${zeros},${(100 + 100 * Math.sin(a)).toFixed(3)}${zeros}]`;
    });
    p.sheets = [{ ...one, polygon: "POLYGON", anchor: [100, 100] }];
    const text = JSON.stringify(p).replace('"POLYGON"', `[[${points.join(",")}]]`);
    expect(text.length).toBeGreaterThan(19e6);
    expect(readProjectText(text).sheets[0].polygon[0]).toHaveLength(9999);
  });

  /** The saved text of a one-sheet project whose history gets `features` (crease features at x = 10, 20, … by default). */
  const withFeatures = (features: (sheetId: string, i: number) => unknown, count: number): string => {
    const p = ready(newProject());
    const file = JSON.parse(projectFileText(p, NOW));
    const sheet = file.sheets[0];
    sheet.cad.features = Array.from({ length: count }, (_, i) => features(sheet.id, i));
    return JSON.stringify(file);
  };
  const creaseAt = (uv: number) => (_: string, i: number) => ({
    id: `k${i}`,
    kind: "crease",
    a: { uv: [uv + i / 100, 0] },
    b: { uv: [0.05 + i / 100, 1] },
    crease: { id: `k${i}`, a: [0, 0], b: [0, 180], angle: 90, direction: "valley", side: 1 },
  });

  it.each([
    ["24 crease features", withFeatures(creaseAt(0.05), 24), null],
    ["25 crease features, past the sheet's limit", withFeatures(creaseAt(0.05), 25), "纸样数据无效"],
    ["a crease feature far outside the sheet", withFeatures(creaseAt(1e5), 1), "折痕参数无效"],
  ])("%s", (_name, text, message) => {
    if (message === null) {
      const p = readProjectText(text);
      expect(readProjectText(projectFileText(p, NOW)).sheets[0].creases).toHaveLength(24);
    } else {
      expect(() => readProjectText(text)).toThrow(new Error(message));
    }
  });
});

describe("the size of an opened file, counted as it is prepared", () => {
  /** A saved one-sheet project whose sheet holds `extra` besides its records. */
  const savedWith = (extra: Rec, withoutHistory = false): Rec => {
    const file = JSON.parse(projectFileText(ready(newProject()), NOW)) as Rec;
    const sheet = (file.sheets as Rec[])[0];
    if (withoutHistory) delete sheet.cad;
    Object.assign(sheet, extra);
    return file;
  };
  const compactBytes = (p: Project) =>
    new TextEncoder().encode(JSON.stringify({ ...p, sheets: p.sheets.map(sheetWithoutTopology) })).byteLength;

  it("is the compact text's size for unknown members of every kind, with and without history", () => {
    const extra = {
      名: '纸\t"样"\\ 😀',
      "key \u2028": -0,
      x: 0.1,
      y: 1e21,
      z: 123456789012,
      w: [1, { a: "😀", b: [[-1.5e-7]] }],
      v: null,
      u: true,
      t: { deep: { deeper: "é" } },
    };
    for (const bare of [false, true]) {
      const opened = readProjectText(JSON.stringify(savedWith(extra, bare)));
      expect(projectFileBytes(opened), `without history: ${bare}`).toBe(compactBytes(opened));
    }
  });

  // A first sheet without history whose long outline gains more than the bound at validation
  // counts, padded so that this sheet alone passes 20 MB; a second sheet whose replay fails.
  const overAtFirstSheet = (): string => {
    const outline = circleRing([100, 100], 100, 9999).map(([x, y]) => [
      Math.round(x * 1e3) / 1e3,
      Math.round(y * 1e3) / 1e3,
    ]);
    const first = { polygon: [outline], anchor: [100, 100], pad: "" };
    const alone = readProjectText(JSON.stringify(savedWith(first, true))).sheets[0];
    // Its place (position, rotation, net position) counts only once the locks are solved.
    const placed = JSON.stringify([alone.position, alone.rotation, alone.netPosition]).length + 40;
    const padding = MAX_PROJECT_BYTES + 1 - jsonBytes(alone, "topology") + placed;
    const file = savedWith({ ...first, pad: "a".repeat(padding) }, true);
    const broken = (savedWith({}).sheets as Rec[])[0];
    broken.id = "broken";
    (broken.cad as { features: unknown[] }).features.push({
      id: "h",
      kind: "hole",
      faceId: "nowhere",
      uv: [0.5, 0.5],
      profile: { kind: "rectangle", width: 2, height: 2, radius: 0 },
    });
    (file.sheets as Rec[]).push(broken);
    return JSON.stringify(file);
  };

  it("replays every sheet of a file past 20 MB: one whose replay fails refuses it as any file", () => {
    expect(() => readProjectText(overAtFirstSheet())).toThrow(/无法重建/);
  });
});

describe("the save check and the file text against their plain forms", () => {
  /** The file text as a full deep copy of the project, normalised, makes it (without blanks past 20 MB). */
  function plainFileText(project: Project, now: Date): string {
    const copy = structuredClone({ ...project, sheets: project.sheets.map(sheetWithoutTopology) });
    copy.sheets.forEach((s, i) => {
      if (project.sheets[i].topology) s.topology = project.sheets[i].topology;
    });
    normaliseProject(copy);
    for (const s of copy.sheets) delete s.topology;
    copy.updated = now.toISOString();
    const compact = JSON.stringify(copy);
    if (new TextEncoder().encode(compact).byteLength > MAX_PROJECT_BYTES) return compact;
    try {
      const indented = JSON.stringify(copy, null, 2);
      if (new TextEncoder().encode(indented).byteLength <= MAX_PROJECT_BYTES) return indented;
    } catch (err) {
      if (!(err instanceof RangeError)) throw err;
    }
    return compact;
  }

  /** The save check as the text it would write, read back. */
  function plainCheck(project: Project): void {
    const text = plainFileText(project, NOW);
    if (new TextEncoder().encode(text).byteLength > MAX_PROJECT_BYTES) throw new Error(PROJECT_OVER_LIMIT);
    checkProjectText(text);
  }

  const outcome = (run: () => void): string => {
    try {
      run();
      return "saves";
    } catch (err) {
      return `${(err as Error).constructor.name}: ${(err as Error).message}`;
    }
  };

  /** The project's JSON text, or the outcome of printing it when that throws. */
  const printed = (p: Project): string => {
    try {
      return JSON.stringify(p);
    } catch {
      return outcome(() => JSON.stringify(p));
    }
  };

  /** A prepared project, or null when the text does not open as far as the save check. */
  const preparedOf = (text: string): Project | null => {
    try {
      return prepareProject(validateOwnedProject(JSON.parse(text)));
    } catch {
      return null;
    }
  };

  /** A prepared project whose history still holds side dimensions of a linked extrusion. */
  function legacySides(): Project {
    const p = featureProject();
    const cad = p.sheets[0].cad!;
    cad.localDimensions = [{ parameterId: "p", edgeId: "x1:side0", stage: "x1", length: 33 }];
    p.parameters = [
      {
        id: "p",
        name: "A",
        expression: "33",
        value: 33,
        unit: "mm",
        binding: { sheetId: p.sheets[0].id, mode: "local", edgeId: "x1:side0", stage: "x1", preservedLengths: {} },
      },
    ] as Project["parameters"];
    return p;
  }

  const unknownKeys = (s: object, n: number): void => {
    for (let k = 0; k < n; k++) setKey(s, `x${k}`, k % 3 ? k : { k: [k, `${k}`] });
  };

  const odd: [string, (p: Project) => void][] = [
    ["as prepared", () => {}],
    ["a minus zero", (p) => (p.sheets[0].position = [-0, 0, 0])],
    ["a coordinate the reader refuses", (p) => (p.sheets[0].position = [2e7, 0, 0])],
    ["a value that is not finite", (p) => ((p.sheets[0] as unknown as Rec).extra = [Infinity])],
    ["an undefined key", (p) => ((p.sheets[0] as unknown as Rec).extra = undefined)],
    ["an undefined array item", (p) => (p.sheets[0].creases = [undefined as never])],
    ["a lone surrogate", (p) => (p.name = "盒\ud800")],
    ["a value with toJSON", (p) => (p.view = { ...p.view, toJSON: () => 1 } as never)],
    ["a date", (p) => ((p as unknown as Rec).extra = new Date(0))],
    ["too deep", (p) => ((p as unknown as Rec).extra = JSON.parse(`${"[".repeat(130)}${"]".repeat(130)}`))],
    ["a sheet without net position", (p) => delete p.sheets[0].netPosition],
    ["a sheet without topology", (p) => delete p.sheets[0].topology],
    ["thousands of unknown keys on every sheet", (p) => p.sheets.forEach((s) => unknownKeys(s, 3000))],
    [
      "unknown keys named like known ones and an own __proto__",
      (p) =>
        p.sheets.forEach((s) => {
          for (const k of ["Topology", "topology ", "netposition", "cad\u0000", "__proto__"])
            setKey(s, k, { topology: [k] });
        }),
    ],
    ["a lone surrogate in a sheet's key", (p) => setKey(p.sheets[0], "x\udc00", 1)],
    ["a lone surrogate in a sheet's value", (p) => setKey(p.sheets[0], "x", ["\ud800"])],
    [
      "nesting too deep in a sheet's value",
      (p) => setKey(p.sheets[0], "x", JSON.parse(`${"[".repeat(125)}${"]".repeat(125)}`)),
    ],
    [
      "a topology too deep, with a lone surrogate",
      (p) => (p.sheets[0].topology = JSON.parse(`${"[".repeat(130)}"\\ud800"${"]".repeat(130)}`)),
    ],
    ["a sheet with an empty local-dimension list", (p) => (p.sheets[0].cad!.localDimensions = [])],
  ];

  it.each(odd)("gives the plain outcome and text for a project with %s, and leaves it as it was", (_name, change) => {
    for (const base of [ready(), featureProject(), legacySides()]) {
      change(base);
      const before = printed(base);
      const text = outcome(() => projectFileText(base, NOW));
      expect(text).toBe(outcome(() => plainFileText(base, NOW)));
      if (text === "saves") expect(projectFileText(base, NOW)).toBe(plainFileText(base, NOW));
      expect(printed(base)).toBe(before);
    }
  });

  it("checks an opened project as reading its saved text back would, for generated hostile files", () => {
    const bases = hostileBases();
    const differ: number[] = [];
    let checked = 0;
    for (let seed = 0; seed < 240; seed++) {
      const p = preparedOf(hostileProjectText(seed, bases));
      if (!p) continue;
      checked++;
      const before = JSON.stringify(p);
      const same =
        outcome(() => checkPrepared(p)) === outcome(() => plainCheck(p)) &&
        projectFileText(p, NOW) === plainFileText(p, NOW) &&
        JSON.stringify(p) === before;
      if (!same) differ.push(seed);
    }
    expect(differ).toEqual([]);
    expect(checked).toBeGreaterThan(40);
  });

  it("checks what opening writes as the reader would: creases a replay adds past the limit", () => {
    const p = featureProject();
    const sheet = p.sheets[0];
    for (let i = 0; i < 24; i++) {
      sheet.cad!.features.push({
        id: `n${i}`,
        kind: "crease",
        a: { uv: [0.02 + i * 0.04, 0] },
        b: { uv: [0.02 + i * 0.04, 1] },
        crease: { id: `n${i}`, a: [0, 0], b: [0, 1], angle: 90, direction: "valley", side: 1 },
      });
    }
    const opened = preparedOf(JSON.stringify(p));
    expect(opened).not.toBeNull();
    expect(outcome(() => checkPrepared(opened!))).toBe(outcome(() => plainCheck(opened!)));
    expect(outcome(() => checkPrepared(opened!))).not.toBe("saves");
  });
});

describe("readProjectText against the same steps without the key lists", () => {
  /** What opening the text gives: the message, or the live project and the text it saves as. */
  const opened = (read: (text: string) => Project, text: string): string => {
    try {
      const p = read(text);
      // A sheet without history is given fresh random ids: they are numbered in order of appearance.
      const ids = new Map<string, string>();
      return `${JSON.stringify(p)}\n${projectFileText(p, NOW)}`.replace(
        /[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}/g,
        (id) => ids.get(id) ?? (ids.set(id, `id${ids.size}`), `id${ids.size - 1}`),
      );
    } catch (err) {
      return `${(err as Error).constructor.name}: ${(err as Error).message}`;
    }
  };
  const plainRead = (text: string) => {
    const p = prepareProject(validateOwnedProject(JSON.parse(text)));
    checkProjectText(projectFileText(p, NOW));
    return p;
  };
  const same = (text: string) => expect(opened(readProjectText, text)).toBe(opened(plainRead, text));

  /** A saved text whose first sheet's members are rewritten by `edit` (a list of [key, JSON text]). */
  const sheetText = (p: Project, edit: (members: [string, string][]) => [string, string][]): string => {
    const file = JSON.parse(projectFileText(p, NOW)) as Rec;
    const sheet = (file.sheets as Rec[])[0];
    const members = edit(Object.keys(sheet).map((k) => [k, JSON.stringify(sheet[k])]));
    const body = members.map(([k, v]) => `${JSON.stringify(k)}:${v}`).join(",");
    const text = JSON.stringify(file).replace(JSON.stringify(sheet), `{${body}}`);
    expect(text).not.toBe(JSON.stringify(file));
    return text;
  };
  const many = (prefix: string, n: number): [string, string][] =>
    Array.from({ length: n }, (_, k) => [`${prefix}${k}`, k % 4 ? String(k) : `{"k":[${k},"${k}"]}`]);
  const at = (key: string, extra: [string, string][]) => (m: [string, string][]) =>
    m.flatMap((e) => (e[0] === key ? [e, ...extra] : [e]));

  it.each<[string, (m: [string, string][]) => [string, string][]]>([
    [
      "keys first, after the colour and last",
      (m) => [...many("a", 500), ...at("color", many("b", 500))(m), ...many("c", 500)],
    ],
    ["record keys in another order", (m) => [...many("a", 300), ...m.reverse()]],
    ["a topology in the file, between other keys", (m) => [...many("a", 300), ["topology", '{"edges":[1]}'], ...m]],
    ["no history, keys around", (m) => [...many("a", 300), ...m.filter(([k]) => k !== "cad"), ...many("c", 300)]],
    ["no net position, keys last", (m) => [...m.filter(([k]) => k !== "netPosition"), ...many("c", 300)]],
    ["a key given twice", (m) => [["x", "1"], ...m, ...many("c", 300), ["x", "[2]"]]],
    ["a minus zero and a number past the largest", (m) => [...m, ["z", "-0"], ["big", "1e400"]]],
    ["a lone surrogate in a key", (m) => [...m, ["x\\udc00", "1"]]],
    ["a __proto__ key", (m) => [["__proto__", '{"polluted":true}'], ...m, ...many("c", 300)]],
    ["deep nesting", (m) => [...m, ["deep", `${"[".repeat(124)}${"]".repeat(124)}`]]],
    ["nesting too deep", (m) => [...m, ["deep", `${"[".repeat(125)}${"]".repeat(125)}`]]],
  ])("opens alike: %s", (_name, edit) => {
    for (const base of [featureProject(), ready(sampleProject("box"))]) same(sheetText(base, edit));
    expect(({} as Rec).polluted).toBeUndefined();
  });

  it("opens generated hostile files alike", () => {
    const bases = hostileBases();
    for (let seed = 0; seed < 120; seed++) same(hostileProjectText(seed, bases));
  });
});

describe("the replay states an open keeps", () => {
  /** A file of 30 sheets with one hole step each. */
  function manySheets(): Project {
    const p = normaliseProject(newProject());
    const one = p.sheets[0];
    delete one.topology;
    p.sheets = Array.from({ length: 30 }, (_, i) => {
      const s = structuredClone(one);
      s.id = `s${i}`;
      (s.cad!.features as unknown[]) = [
        {
          id: `s${i}-h`,
          kind: "hole",
          faceId: `s${i}:face:base`,
          uv: [0.5, 0.5],
          profile: { kind: "rectangle", width: 4, height: 4, radius: 0 },
        },
      ];
      return s;
    });
    return p;
  }

  it("keeps the last sheets' states, from which reopening the saved file goes on", () => {
    forgetKeptStates();
    const saved = projectFileText(readProjectText(JSON.stringify(manySheets())), NOW);
    expect(keptStatesSize().sheets).toBe(24);
    // The kept sheets (the last 24) go on from their states, the first 6 replay their step.
    const at = appliedSteps();
    const opened = readProjectText(saved);
    expect(appliedSteps() - at).toBe(6);
    expect(keptStatesSize().sheets).toBe(24);
    expect(projectFileText(opened, NOW)).toBe(
      projectFileText(
        withoutShortcuts(() => readProjectText(saved)),
        NOW,
      ),
    );
    forgetKeptStates();
  });
});
