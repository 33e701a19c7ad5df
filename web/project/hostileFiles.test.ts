import { describe, expect, it } from "vitest";
import { hostileBases, hostileProjectText } from "./testHostileFiles";
import { checkProjectText, projectFileText, readProjectText } from "./projectFiles";
import { withoutShortcuts } from "../model/shortcuts";
import { projectFileBytes, sheetWithoutTopology } from "../document/project";

const NOW = new Date("2026-03-04T05:06:07.008Z");
/** Seeds per run and per test: a few hundred files, in groups small enough for a loaded machine. */
const GROUPS = 10;
const PER_GROUP = 30;
/** Texts of the engine, not of ours: they must never reach the user. */
const RUNTIME_TEXT =
  /TypeError|RangeError|ReferenceError|Cannot |is not a function|is not iterable|is not defined|Invalid array length|Maximum call stack|Unexpected token|\(reading /;

const bases = hostileBases();
const prototypeNames = [Object.prototype, Array.prototype, Function.prototype].map((p) =>
  Object.getOwnPropertyNames(p).sort(),
);

/** Why a seed's file breaks the contract, or null: refused with one of our sentences, or saved and reopened alike. */
function breach(seed: number): string | null {
  const text = hostileProjectText(seed, bases);
  let project;
  try {
    project = readProjectText(text);
  } catch (err) {
    const ours =
      err instanceof Error &&
      err.constructor === Error &&
      /[\u4e00-\u9fff]/.test(err.message) &&
      !RUNTIME_TEXT.test(err.message);
    return ours ? null : `refused with runtime text: ${String(err)}`;
  }
  // The size opening counted (partly from what the validation noted) is the compact text's.
  const compact = JSON.stringify({ ...project, sheets: project.sheets.map(sheetWithoutTopology) });
  if (projectFileBytes(project) !== new TextEncoder().encode(compact).byteLength) return "size counted wrong";
  const saved = projectFileText(project, NOW);
  try {
    checkProjectText(saved);
    const again = projectFileText(readProjectText(saved), NOW);
    return again === saved ? null : "reopened differently";
  } catch (err) {
    return `accepted but not saved and reopened: ${String(err)}`;
  }
}

describe("open, save and reopen of generated hostile files", () => {
  it("opens every base", () => {
    for (const text of bases) expect(readProjectText(text).sheets.length).toBeGreaterThan(0);
  });

  it.each(Array.from({ length: GROUPS }, (_, g) => g))(
    "group %i: refuses with a sentence of ours, or saves a file that reopens equal; prototypes stay untouched",
    (g) => {
      const breaches: string[] = [];
      for (let seed = g * PER_GROUP + 1; seed <= (g + 1) * PER_GROUP; seed++) {
        const why = breach(seed);
        if (why) breaches.push(`seed ${seed}: ${why}`);
      }
      expect(breaches).toEqual([]);
      expect(
        [Object.prototype, Array.prototype, Function.prototype].map((p) => Object.getOwnPropertyNames(p).sort()),
      ).toEqual(prototypeNames);
      expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    },
    300_000,
  );
});

describe("generated hostile files opened with and without the replay's shortcuts", () => {
  /** The opened project as text, or the refusal. */
  const opened = (text: string): string => {
    try {
      return JSON.stringify(readProjectText(text));
    } catch (err) {
      return `refused: ${String(err)}`;
    }
  };

  it.each([0, 1])(
    "group %i: the same project, or the same refusal",
    (g) => {
      const differing: number[] = [];
      for (let seed = 5001 + g * PER_GROUP; seed < 5001 + (g + 1) * PER_GROUP; seed++) {
        const text = hostileProjectText(seed, bases);
        if (opened(text) !== withoutShortcuts(() => opened(text))) differing.push(seed);
      }
      expect(differing).toEqual([]);
    },
    300_000,
  );
});
