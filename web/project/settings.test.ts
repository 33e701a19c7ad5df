import { afterEach, describe, expect, it } from "vitest";
import { memoryStorage, uninstallFakes } from "../host/testHost";
import { startRecovery } from "./recoverySession";
import { readShowAngles, readShowLengths, readSplit } from "./settings";
import { brokenStorage as broken } from "./testSnapshots";

afterEach(() => uninstallFakes());

describe("values read at start", () => {
  it.each([
    [undefined, 0.7],
    ["", 0.7],
    ["0", 0.7],
    ["abc", 0.7],
    ["0.95", 0.8],
    ["0.1", 0.2],
    [".7", 0.7],
    ["0.45", 0.45],
  ])("split %j -> %d", (stored, split) => {
    expect(readSplit(memoryStorage(stored === undefined ? {} : { "pliantora.split": stored }))).toBe(split);
  });

  it.each([
    [undefined, true, false],
    ["true", true, true],
    ["false", false, false],
    ["FALSE", true, false],
  ])("net toggle text %j -> lengths %s, angles %s", (text, lengths, angles) => {
    const s = memoryStorage(text === undefined ? {} : { "pliantora.net.lengths": text, "pliantora.net.angles": text });
    expect([readShowLengths(s), readShowAngles(s)]).toEqual([lengths, angles]);
  });

  it("falls back to the defaults when storage fails", () => {
    expect([readSplit(broken), readShowLengths(broken), readShowAngles(broken), startRecovery(broken)]).toEqual([
      0.7,
      true,
      false,
      null,
    ]);
    expect([readSplit(null), startRecovery(null)]).toEqual([0.7, null]);
  });
});
