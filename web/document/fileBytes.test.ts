import { describe, expect, it } from "vitest";
import { newProject } from "../model/factories";
import { circleRing, sampleProject } from "../model/samples";
import type { Project } from "../model/types";
import { pickOne, randomInt, seededRandom, setOwn, type Random } from "../model/testFuzz";
import { jsonBytes, utf8Length } from "./fileBytes";
import { MAX_PROJECT_BYTES } from "../model/limits";
import {
  PROJECT_OVER_LIMIT,
  checkProjectBytes,
  normaliseProject,
  prepareProject,
  projectFileBytes,
  sheetWithoutTopology,
  validateProject,
} from "./project";

const encoder = new TextEncoder();

/** What the walk must give: the bytes of the written text of `value` as a list item. */
function written(value: unknown): number {
  return encoder.encode(JSON.stringify([value])).byteLength - 2;
}

// Units the writer treats differently: plain, escaped, two, three and four bytes, lone halves.
const UNITS = [
  "a",
  "Z",
  "0",
  " ",
  "/",
  "\u007f",
  '"',
  "\\",
  "\n",
  "\t",
  "\b",
  "\f",
  "\r",
  "\u0000",
  "\u001f",
  "é",
  "ß",
  "\u07ff",
  "\u0800",
  "纸",
  "样",
  "\u2028",
  "\ufeff",
  "\uffff",
  "😀",
  "𠀀",
  "\ud800",
  "\udbff",
  "\udc00",
  "\udfff",
];
const NUMBERS = [
  0,
  -0,
  1,
  -1,
  0.1,
  1 / 3,
  215,
  214.99999999999997,
  1e21,
  1e-7,
  123e-20,
  5e-324,
  Number.MAX_VALUE,
  -Number.MAX_SAFE_INTEGER,
  NaN,
  Infinity,
  -Infinity,
];

function text(r: Random): string {
  let s = "";
  for (let i = randomInt(r, 0, 7); i > 0; i--) s += pickOne(r, UNITS);
  return s;
}

function value(r: Random, depth: number): unknown {
  const kind = r();
  if (depth > 4 || kind < 0.3) {
    const leaf = randomInt(r, 0, 6);
    if (leaf === 0) return text(r);
    if (leaf === 1) return r() < 0.5;
    if (leaf === 2) return null;
    if (leaf === 3) return r() < 0.5 ? undefined : () => 1;
    return pickOne(r, NUMBERS);
  }
  const n = randomInt(r, 0, 4);
  if (kind < 0.5) return Array.from({ length: n }, () => pickOne(r, NUMBERS));
  if (kind < 0.7) return Array.from({ length: n }, () => value(r, depth + 1));
  const record: Record<string, unknown> = {};
  for (let i = 0; i < n; i++)
    setOwn(record, r() < 0.3 ? pickOne(r, ["0", "7", "__proto__", "topology"]) : text(r), value(r, depth + 1));
  return record;
}

describe("jsonBytes", () => {
  it("counts what the writer writes for each kind of value", () => {
    class Point {
      constructor(
        public x: number,
        public y: number,
      ) {}
    }
    const cases: unknown[] = [
      "",
      "纸样 1",
      "😀 and 𠀀",
      "\ud800",
      "a\udc00",
      "\ud800\ud800\udc00",
      "\udbff",
      '\b\t\n\f\r\u0000\u0001\u001f"\\/\u007f\u2028',
      -0,
      [-0, 1e21, 1e-7, 5e-324, NaN, Infinity, [[-1.5, 2]]],
      [undefined, () => 1, Symbol("s"), null, "x"],
      { a: undefined, b: () => 1, c: Symbol("s"), "名\ud800": { "": [{}] }, "2": [] },
      { when: new Date(0), nested: { toJSON: (key: string) => `at ${key}` }, list: [{ toJSON: (k: string) => k }] },
      [new Number(3), new String("纸"), new Boolean(false), new Point(1, -0), new Map([[1, 2]])],
      Object.assign(Object.create(null), { z: 1, a: [2] }),
      undefined,
    ];
    for (const v of cases) expect(jsonBytes(v), JSON.stringify([v])).toBe(written(v));
  });

  it("equals the written text over random records", () => {
    for (let seed = 1; seed <= 400; seed++) {
      const v = value(seededRandom(seed), 0);
      expect(jsonBytes(v), `seed ${seed}`).toBe(written(v));
      if (v !== null && typeof v === "object" && !Array.isArray(v)) {
        expect(jsonBytes(v, "topology"), `seed ${seed}`).toBe(written(sheetWithoutTopology(v)));
      }
    }
  });

  it("leaves out the skipped key of the top record only", () => {
    const v = { a: 1, topology: { big: "纸".repeat(50) }, b: { topology: 2 } };
    const { topology, ...rest } = v;
    void topology;
    expect(jsonBytes(v, "topology")).toBe(written(rest));
  });

  it("throws the writer's errors for what it cannot write, and its count of deep nesting", () => {
    const cycle: Record<string, unknown> = { a: 1 };
    cycle.self = { back: cycle };
    expect(() => jsonBytes(cycle)).toThrow(TypeError);
    expect(() => jsonBytes({ n: 1n })).toThrow(TypeError);
    for (const levels of [100, 600, 20_000]) {
      let deep: unknown = "纸";
      for (let i = 0; i < levels; i++) deep = i % 2 ? [deep] : { n: deep };
      let bytes: number | RangeError;
      try {
        bytes = written(deep);
      } catch (err) {
        bytes = err as RangeError;
      }
      if (typeof bytes === "number") expect(jsonBytes(deep)).toBe(bytes);
      else expect(() => jsonBytes(deep)).toThrow(RangeError);
    }
  });

  it("utf8Length equals the encoder's count of well-formed texts", () => {
    for (const t of ["", "abc", "纸样", "é😀x", "a".repeat(1000) + "𠀀", JSON.stringify("\ud800 lone")]) {
      expect(utf8Length(t)).toBe(encoder.encode(t).byteLength);
    }
  });
});

describe("projectFileBytes", () => {
  /** The compact text of the project's file record: its sheets without topology. */
  function plainBytes(project: Project): number {
    return written({ ...project, sheets: project.sheets.map(sheetWithoutTopology) });
  }

  it("equals the compact text's bytes of opened projects", () => {
    const long = normaliseProject(newProject());
    long.name = "长纸样 😀";
    long.sheets[0].name = '纸\t"样"';
    long.sheets[0].polygon = [circleRing([100, 100], 100, 2000)];
    delete long.sheets[0].cad;
    delete long.sheets[0].topology;
    Object.assign(long.sheets[0], { 未知: { 深: [[-0, 1e-9, "𠀀"]] }, x1: 1e21 });
    for (const p of [sampleProject(), long]) {
      const opened = prepareProject(validateProject(JSON.parse(JSON.stringify(p))));
      expect(opened.sheets.every((s) => s.topology)).toBe(true);
      expect(projectFileBytes(opened)).toBe(plainBytes(opened));
    }
  });

  it("counts a sheet that holds the rings of the one before it as its text", () => {
    const p = prepareProject(validateProject(JSON.parse(JSON.stringify(sampleProject()))));
    const holed = { ...p.sheets[0], polygon: [p.sheets[0].polygon[0], circleRing([60, 60], 10, 40)] };
    const q = { ...p, sheets: [holed] };
    expect(projectFileBytes(q)).toBe(plainBytes(q));
    const [outline, hole] = holed.polygon;
    const odd = hole.map(([x, y], i) => [i === 0 ? -0 : x + 1e-7, i === 1 ? 1e21 : y]);
    for (const polygon of [
      [outline, circleRing([60, 60], 12.5, 40)],
      [outline, odd],
      [outline],
      [outline, hole, [...hole].reverse()],
      [outline, [...hole.slice(0, -1), "x"]],
      Object.assign([outline, hole], { toJSON: () => [outline] }),
      [outline, Object.assign([...hole], { toJSON: () => "ring" })],
    ]) {
      const next = { ...p, sheets: [{ ...holed, polygon } as unknown as Project["sheets"][number]] };
      expect(projectFileBytes(next)).toBe(plainBytes(next));
    }
  });

  it("refuses a file one byte past the limit and takes one at it", () => {
    const p = normaliseProject(newProject());
    // Sheets are never changed in place: each text gives a new one.
    const withNote = (text: string) => ({ ...p.sheets[0], id: "second", note: "纸".repeat(1000) + text });
    const first = p.sheets[0];
    const pad = MAX_PROJECT_BYTES - projectFileBytes({ ...p, sheets: [first, withNote("")] });
    // Each "a" appended to the note writes one byte more: the short text's count stands for the
    // 20 MB one (writing that text takes seconds on a busy machine).
    const short = plainBytes({ ...p, sheets: [first, withNote("")] });
    for (const [extra, over] of [
      [0, false],
      [1, true],
    ] as const) {
      const q = { ...p, sheets: [first, withNote("a".repeat(pad + extra))] };
      expect(short + pad + extra).toBe(MAX_PROJECT_BYTES + extra);
      if (over) expect(() => checkProjectBytes(q)).toThrow(PROJECT_OVER_LIMIT);
      else expect(() => checkProjectBytes(q)).not.toThrow();
    }
    // Past the limit at the first sheet, the count stops there.
    const q = { ...p, sheets: [withNote("a".repeat(pad + 50_000)), first] };
    const whole = plainBytes({ ...p, sheets: [withNote(""), first] }) + pad + 50_000;
    expect(projectFileBytes(q, MAX_PROJECT_BYTES)).toBeLessThan(whole);
    expect(projectFileBytes(q)).toBe(whole);
  });
});
