import { describe, expect, it } from "vitest";
import {
  deepClone,
  faithfulPrint,
  hasLoneSurrogate,
  holdsLoneSurrogate,
  nestsWithin,
  wellFormedCopy,
  jsonPortabilityProblem,
  jsonTextBound,
  printsFaithfully,
  sameJson,
  type KeyNotes,
} from "./json";

/** The rule sameJson stands for: the two JSON texts are equal (or both values are the same). */
function textsEqual(a: unknown, b: unknown): boolean | "throws" {
  if (a === b) return true;
  try {
    return JSON.stringify(a) === JSON.stringify(b);
  } catch {
    return "throws";
  }
}

function outcome(a: unknown, b: unknown): boolean | "throws" {
  try {
    return sameJson(a, b);
  } catch {
    return "throws";
  }
}

describe("sameJson", () => {
  const cyclic: Record<string, unknown> = { a: 1 };
  cyclic.self = cyclic;
  const nullProto = Object.assign(Object.create(null) as object, { a: 1 });
  let deep: unknown = 1;
  for (let i = 0; i < 1500; i++) deep = [deep];

  it.each([
    ["same keys in another order", { a: 1, b: 2 }, { b: 2, a: 1 }],
    ["integer-like keys, which print first", { b: 1, 2: 0, 1: 0 }, { 1: 0, 2: 0, b: 1 }],
    ["a key holding undefined against a missing key", { a: 1, u: undefined }, { a: 1 }],
    ["functions and symbols as values", { f: () => 1, s: Symbol("s"), a: [() => 1] }, { a: [null] }],
    ["undefined, NaN and Infinity in arrays print as null", [undefined, NaN, Infinity, null], [null, null, null, null]],
    ["NaN against null", NaN, null],
    ["-0 against 0", { a: [-0] }, { a: [0] }],
    ["1 against 1.0 and '1'", [1, 1.0], [1, "1"]],
    ["a sparse array", [1, , 3], [1, null, 3]], // eslint-disable-line no-sparse-arrays
    ["a longer array", [1, 2], [1, 2, undefined]],
    ["an array against an object", [1], { 0: 1 }],
    ["an object against null", { a: 1 }, null],
    ["a string against a number", "1", 1],
    ["undefined against a function at the top", undefined, () => 1],
    ["undefined against null at the top", undefined, null],
    ["a date (printed through toJSON)", { d: new Date(0) }, { d: "1970-01-01T00:00:00.000Z" }],
    ["an own toJSON", { toJSON: () => 5 }, 5],
    ["a map prints as {}", new Map([[1, 2]]), {}],
    ["a boxed number prints as the number", [new Number(3)], [3]],
    ["an object without prototype", nullProto, { a: 1 }],
    ["a cyclic value throws as JSON does", cyclic, { a: 1 }],
    ["a big integer throws as JSON does", { a: 1n }, { a: 1n }],
    ["very deep nesting", deep, deep],
    ["very deep nesting against a copy", deep, JSON.parse(JSON.stringify(deep))],
  ] as [string, unknown, unknown][])("%s: as the JSON texts compare", (_name, a, b) => {
    expect(outcome(a, b)).toBe(textsEqual(a, b));
    expect(outcome(b, a)).toBe(textsEqual(b, a));
  });

  it("agrees with the JSON texts on random values and their edited copies", () => {
    let seed = 5;
    const rnd = () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;
    const pick = <T>(xs: readonly T[]): T => xs[Math.floor(rnd() * xs.length)];
    const atoms: unknown[] = [
      0,
      -0,
      1,
      2.5,
      NaN,
      Infinity,
      null,
      undefined,
      true,
      false,
      "",
      "a",
      "null",
      "0",
      () => 0,
      1e21,
      "\ud800",
    ];
    const value = (d: number): unknown => {
      const r = rnd();
      if (d > 3 || r < 0.45) return pick(atoms);
      if (r < 0.7) return Array.from({ length: Math.floor(rnd() * 4) }, () => value(d + 1));
      const o: Record<string, unknown> = {};
      for (let n = Math.floor(rnd() * 4); n > 0; n--) o[pick(["a", "b", "1", "0", "z"])] = value(d + 1);
      return o;
    };
    const edit = (v: unknown, d = 0): unknown => {
      if (rnd() < 0.25) {
        try {
          return deepClone(v);
        } catch {
          return v; // functions cannot be copied
        }
      }
      if (rnd() < 0.2) return value(d);
      if (Array.isArray(v)) return v.map((x) => (rnd() < 0.3 ? edit(x, d + 1) : x));
      if (v && typeof v === "object") {
        const o: Record<string, unknown> = {};
        for (const [k, x] of Object.entries(v)) if (rnd() > 0.1) o[k] = rnd() < 0.3 ? edit(x, d + 1) : x;
        return o;
      }
      return v;
    };
    let equal = 0;
    for (let i = 0; i < 20000; i++) {
      const a = value(0);
      const b = rnd() < 0.6 ? edit(a) : value(0);
      const want = textsEqual(a, b);
      if (want === true) equal++;
      expect(outcome(a, b)).toBe(want);
    }
    expect(equal).toBeGreaterThan(4000);
  });

  it("compares a history with its copy and tells a changed leaf", () => {
    const history = {
      base: {
        polygon: [
          [
            [0, 0],
            [10, 0],
            [10, 10],
          ],
        ],
        creases: [],
        anchor: [1, 1],
      },
      features: Array.from({ length: 50 }, (_, k) => ({
        id: `f${k}`,
        kind: "edit",
        moves: [{ id: `v${k}`, delta: [k, -0] }],
      })),
      labels: { a: "E1" },
    };
    const copy = deepClone(history);
    expect(sameJson(history, copy)).toBe(true);
    copy.features[49].moves[0].delta[0] = 48.5;
    expect(sameJson(history, copy)).toBe(false);
  });
});

describe("printsFaithfully", () => {
  const deep = (levels: number): unknown => JSON.parse(`${"[".repeat(levels)}${"]".repeat(levels)}`);
  const nullProto = Object.assign(Object.create(null) as object, { a: 1 });
  const withProtoKey = JSON.parse('{"__proto__": {"a": [1, "x"]}, "b": "\\ud800盒"}');
  const sparse = [1, , 3]; // eslint-disable-line no-sparse-arrays

  it.each([
    ["plain nested data", { a: [1, -2.5e-7, "x\n\u0001", true, null], b: { c: [] }, d: {} }, true],
    ["an own __proto__ key and a lone surrogate", withProtoKey, true],
    ["127 levels", deep(127), true],
    ["128 levels", deep(128), false],
    ["minus zero", { a: [0, -0] }, false],
    ["NaN", [NaN], false],
    ["Infinity", { a: -Infinity }, false],
    ["an undefined key", { a: undefined }, false],
    ["an undefined item", [1, undefined], false],
    ["a hole", sparse, false],
    ["a function", { f: () => 1 }, false],
    ["a bigint", [1n], false],
    ["a symbol", [Symbol("s")], false],
    ["a date", { d: new Date(0) }, false],
    ["a map", [new Map()], false],
    ["a typed array", { a: new Float64Array(2) }, false],
    ["an object without prototype", { o: nullProto }, false],
    ["a toJSON", { v: { toJSON: () => 1 } }, false],
    ["a class instance", [new (class Point {})()], false],
    // Lists of two numbers, as outlines hold them, in every form the walk tells apart.
    ["a pair as the innermost of 127 levels", JSON.parse(`${"[".repeat(126)}[1, 2]${"]".repeat(126)}`), true],
    ["a pair as the innermost of 128 levels", JSON.parse(`${"[".repeat(127)}[1, 2]${"]".repeat(127)}`), false],
    ["pairs of integers and fractions", [[[0, -3]], [12.5, 1e21], { p: [-7, 9] }], true],
    ["a pair holding minus zero first", [[-0, 1]], false],
    [
      "a pair holding minus zero second",
      {
        p: [
          [1, 2],
          [1, -0],
        ],
      },
      false,
    ],
    ["a pair holding NaN", [[1, NaN]], false],
    ["a pair holding a text", [[1, "2"]], true],
    ["a pair with a hole", [[1, 2], Object.assign(new Array<number>(2), { 0: 1 })], false],
    ["a pair with toJSON", [Object.assign([1, 2], { toJSON: () => 1 })], false],
    ["a pair of another class", [new (class Pair extends Array<number> {})(1, 2)], false],
    [
      "a pair of pairs",
      [
        [
          [1, 2],
          [3, 4],
        ],
      ],
      true,
    ],
  ])("%s", (_name, value, faithful) => {
    expect(printsFaithfully(value, 1e9)).toBe(faithful);
    if (!faithful) return;
    const text = JSON.stringify(value, null, 2);
    // The bound covers the real text, and a limit below it is refused.
    expect(printsFaithfully(value, text.length - 1)).toBe(false);
    const back: unknown = JSON.parse(text);
    expect(JSON.stringify(back, null, 2)).toBe(text);
    expect(sameJson(back, value)).toBe(true);
    expect(Object.keys(back as object)).toEqual(Object.keys(value as object));
  });

  it("keeps its bound above the real text length for long strings and numbers", () => {
    const values = [
      ["\u0000".repeat(1000)],
      Array.from({ length: 500 }, (_, i) => -Number.MIN_VALUE * (i + 1)),
      Array.from({ length: 500 }, (_, i) => -Math.PI * 1e-7 * (i + 1)),
      { ["\u0001".repeat(300)]: { ["\u0002".repeat(300)]: [[[-1.7976931348623157e308]]] } },
    ];
    for (const v of values) expect(printsFaithfully(v, JSON.stringify(v, null, 2).length - 1)).toBe(false);
  });
});

describe("jsonTextBound", () => {
  it.each([
    ["an empty object", {}],
    ["an empty list", []],
    [
      "a string with every kind of escape",
      ['"\\/\b\f\n\r\t\u0000\u001f\u007f', "\ud800", "\udc00x", "\ud83d\ude00", "盒"],
    ],
    ["keys that need escapes", { 'a"b': 1, "\n": [true, false, null], "\udfff": {} }],
    ["integers of every length", [0, 7, -7, 10, 99, 100, -1e20, 123456789012345, 2 ** 53, 1e20 + 65536]],
    ["nested lists and records", { a: [[[]], [{}], [{ b: [1, [2, { c: "d" }]] }]], e: { f: { g: {} } } }],
  ])("is the exact length for %s", (_name, value) => {
    expect(jsonTextBound(value)).toBe(JSON.stringify(value, null, 2).length);
  });

  it("stays at or above the length for fractions of every size", () => {
    const numbers = [
      0.1,
      -0.5,
      1.5,
      1 / 3,
      -2 / 3,
      123.456,
      1e-6 + 1e-22,
      1.234e-7,
      -5e-324,
      1e21,
      -1.7976931348623157e308,
    ];
    for (const n of numbers) {
      expect(jsonTextBound(n)).toBeGreaterThanOrEqual(JSON.stringify(n).length);
      expect(jsonTextBound([[n]])).toBeGreaterThanOrEqual(JSON.stringify([[n]], null, 2).length);
    }
  });
  it("counts every text of up to three characters exactly, as a key and as a value, and tells its lone surrogates", () => {
    // Each character class the count treats apart, at both ends of its range.
    const alphabet = [
      "a",
      "~",
      "\u007f",
      "盒",
      '"',
      "\\",
      "\b",
      "\n",
      "\u0000",
      "\u001f",
      " ",
      "\ud800",
      "\udbff",
      "\udc00",
      "\udfff",
      "\ue000",
    ];
    let texts = [""];
    const differ: string[] = [];
    for (let length = 0; length <= 3; length++) {
      for (const t of texts) {
        const value = { [t]: t };
        const lone = hasLoneSurrogate(t) ? "text" : undefined;
        if (
          jsonTextBound(t) !== JSON.stringify(t).length ||
          jsonTextBound(value) !== JSON.stringify(value, null, 2).length ||
          faithfulPrint(value, Infinity).problem !== lone
        )
          differ.push(t);
      }
      texts = texts.flatMap((t) => alphabet.map((c) => t + c));
    }
    expect(differ).toEqual([]);
  });
});

describe("hasLoneSurrogate", () => {
  it("agrees with the pattern of unpaired surrogates on every text of up to five characters", () => {
    const unpaired = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
    // Both ends of both surrogate ranges, the characters next to them and plain ones.
    const alphabet = ["a", "盒", "\ud7ff", "\ud800", "\udbff", "\udc00", "\udfff", "\ue000"];
    let texts = [""];
    const differ: string[] = [];
    for (let length = 0; length <= 5; length++) {
      for (const t of texts) if (hasLoneSurrogate(t) !== unpaired.test(t)) differ.push(t);
      texts = texts.flatMap((t) => alphabet.map((c) => t + c));
    }
    expect(differ).toEqual([]);
  });
});

describe("a key left out of chosen objects", () => {
  const deep = (levels: number): unknown => JSON.parse(`${"[".repeat(levels)}${"]".repeat(levels)}`);
  /** Keys "t" of records marked with "mark" are left out; marks are read before the key is removed. */
  function withMarks(make: () => unknown): { value: unknown; of: Set<object>; without: unknown } {
    const value = make();
    const without = make();
    const of = new Set<object>();
    const visit = (v: unknown, w: unknown): void => {
      if (typeof v !== "object" || v === null) return;
      const rec = v as Record<string, unknown>;
      const wrec = w as Record<string, unknown>;
      if (!Array.isArray(v) && rec.mark === 1) {
        of.add(v);
        delete wrec.t;
      }
      for (const k of Object.keys(rec)) if (k !== "t" || !of.has(v)) visit(rec[k], wrec[k]);
    };
    visit(value, without);
    return { value, of, without };
  }
  const protoKey = (): unknown => JSON.parse('{"__proto__": {"mark": 1, "t": [1]}, "t": "x"}');

  it.each([
    ["no key to leave out", () => ({ a: { mark: 1, b: [1, 2] } })],
    [
      "the key first, in the middle and last",
      () => [
        { t: 1, mark: 1, b: 2 },
        { mark: 1, t: [3], b: 2 },
        { mark: 1, t: {} },
      ],
    ],
    ["the only key left", () => ({ a: [{ mark: 1, t: { c: 1 } }] })],
    ["the same key on objects not chosen", () => ({ t: 5, a: { t: "x", b: { mark: 1, t: 7, u: { t: 8 } } } })],
    ["nesting too deep only under the key", () => ({ s: [{ mark: 1, t: deep(130), u: 1 }] })],
    ["nesting too deep beside the key", () => ({ s: [{ mark: 1, t: 1, u: deep(130) }] })],
    ["a lone surrogate only under the key", () => ({ s: [{ mark: 1, t: { "\ud800": "\udc00" } }] })],
    ["a lone surrogate in a key beside it", () => ({ s: [{ mark: 1, t: 1, "\udfffu": 2 }] })],
    ["a lone surrogate in a value beside it", () => ({ s: [{ mark: 1, t: 1, u: ["a\ud800"] }] })],
    ["a value printed as nothing only under the key", () => ({ s: [{ mark: 1, t: undefined, u: 1 }] })],
    ["an own __proto__ key", protoKey],
    [
      "thousands of keys beside it",
      () => ({
        s: [Object.fromEntries([["mark", 1], ...Array.from({ length: 3000 }, (_, k) => [`x${k}`, k]), ["t", 2]])],
      }),
    ],
  ])("is judged as the value without it: %s", (_name, make) => {
    const { value, of, without } = withMarks(make);
    const leftOut = { key: "t", of };
    expect(jsonPortabilityProblem(value, leftOut)).toBe(jsonPortabilityProblem(without));
    const bound = jsonTextBound(without);
    expect(jsonTextBound(value, Infinity, leftOut)).toBe(bound);
    expect(printsFaithfully(value, 1e9, leftOut)).toBe(printsFaithfully(without, 1e9));
    const print = faithfulPrint(value, 1e9, leftOut);
    if (print.faithful) expect(print.problem).toBe(jsonPortabilityProblem(without));
    if (bound === undefined) return;
    // Integers only: the bound is the text's length, so a limit one below it is refused.
    expect(bound).toBe(JSON.stringify(without, null, 2).length);
    expect(printsFaithfully(value, bound, leftOut)).toBe(true);
    expect(printsFaithfully(value, bound - 1, leftOut)).toBe(false);
  });
});

describe("notes of one walk taken by the next", () => {
  const fields = new Set(["id", "name", "cad"]);
  /** A fresh parse of a record whose sheet holds many other keys, noted by the first walk. */
  const noted = (more: string) => {
    const extras = Array.from({ length: 300 }, (_, k) => `"x${k}":${k % 3 ? k : `[${k},"${k}"]`}`).join(",");
    const root = JSON.parse(`{"sheets":[{"id":"s","name":"盒",${extras},"tail":{"t":[1]}${more}}]}`);
    const notes: KeyNotes = { of: new Set([root.sheets[0]]), fields, keys: new Map(), others: new Map() };
    expect(jsonPortabilityProblem(root, undefined, notes)).toBe(jsonPortabilityProblem(root));
    expect(notes.keys.get(root.sheets[0])).toEqual(Object.keys(root.sheets[0]));
    expect([notes.keys.size, notes.others.size]).toEqual([1, 1]);
    return { root, sheet: root.sheets[0] as Record<string, unknown>, notes };
  };
  const same = () => {};
  it.each<[string, string, (s: Record<string, unknown>) => void]>([
    ["nothing", "", same],
    ["a field gained", "", (s) => (s.cad = { features: [1, 2, 3] })],
    ["a field gained with a lone surrogate", "", (s) => (s.cad = "\ud800")],
    ["a field gained that does not print as itself", "", (s) => (s.cad = [-0])],
    ["a field gained, nested too deep", "", (s) => (s.cad = JSON.parse(`${"[".repeat(140)}${"]".repeat(140)}`))],
    ["a field lost", "", (s) => delete s.name],
    ["a field given a longer value", "", (s) => (s.id = "x".repeat(5000))],
    ["a value inside another key's object changed", "", (s) => ((s.tail as { t: unknown }).t = "\udc00")],
    ["another key holding minus zero", ',"z":-0', same],
    ["another key holding a number past the largest", ',"z":1e400', same],
    ["another key with a lone surrogate", ',"z\\udc00":"\\ud800"', same],
    ["another key holding escapes", ',"q\\"":"a\\\\b\\n"', same],
  ])("the verdict at every limit is the plain walk's: %s", (_name, more, change) => {
    const { root, sheet, notes } = noted(more);
    change(sheet);
    expect(faithfulPrint(root, Infinity, undefined, notes)).toEqual(faithfulPrint(root, Infinity));
    const plain = jsonTextBound(root);
    for (const limit of [100, 5000, (plain ?? 0) - 1, plain ?? 0, Infinity]) {
      expect(faithfulPrint(root, limit, undefined, notes)).toEqual(faithfulPrint(root, limit));
    }
  });
});

describe("outside data made whole", () => {
  it("copies texts and keys with U+FFFD for unpaired surrogates, keeping every key its own", () => {
    const data = JSON.parse(
      '{"__proto__": {"k\\udc00": "\\ud800x"}, "list": ["\\udc00", 1, null, [{}]], "ok": "\\ud83d\\ude00"}',
    );
    expect(holdsLoneSurrogate(data)).toBe(true);
    const copy = wellFormedCopy(data) as Record<string, unknown>;
    expect(Object.getPrototypeOf(copy)).toBe(Object.prototype);
    expect(JSON.stringify(copy)).toBe(
      '{"__proto__":{"k\ufffd":"\ufffdx"},"list":["\ufffd",1,null,[{}]],"ok":"\u{1F600}"}',
    );
    expect(holdsLoneSurrogate(copy)).toBe(false);
  });

  it("walks any nesting without the call stack, and counts levels from the value itself", () => {
    const deep = JSON.parse("[".repeat(100000) + "]".repeat(100000)) as unknown;
    expect(nestsWithin(deep, 100000)).toBe(true);
    expect(nestsWithin(deep, 99999)).toBe(false);
    expect(holdsLoneSurrogate(deep)).toBe(false);
    expect(nestsWithin(wellFormedCopy(deep), 100000)).toBe(true);
    expect([nestsWithin(1, 0), nestsWithin({}, 1), nestsWithin({ a: [] }, 1)]).toEqual([true, true, false]);
  });
});
