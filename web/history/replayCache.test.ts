import { describe, expect, it } from "vitest";
import { deepClone } from "../model/json";
import { withoutShortcuts } from "../model/shortcuts";
import { forgetKeptStates, keptStatesSize } from "./keptStates";
import { appliedSteps, rebuildSheet } from "./replay";
import { editingSequence, rebuiltText, replayDifferences, SQUARE_CREASES } from "./testEditing";

describe("replay going on from kept states against the full replay", () => {
  it.each([
    [1, "every kind of edit", undefined],
    [2, "every kind of edit", undefined],
    [3, "every kind of edit", undefined],
    [4, "every kind of edit", undefined],
    [5, "every kind of edit", undefined],
    [6, "every kind of edit", undefined],
    [1, "holes among square creases", SQUARE_CREASES],
    [3, "holes among square creases", SQUARE_CREASES],
    // Its hole rings take values the polygon library snaps to near ones it has seen.
    [1350, "holes among square creases", SQUARE_CREASES],
  ])("editing sequence %i, %s: every edit gives the full replay's sheet, bit for bit", (seed, _kind, mix) => {
    const { differing, applied } = replayDifferences(seed, 24, mix);
    expect(differing).toEqual([]);
    expect(applied).toBeGreaterThan(5);
  });

  it("replays from the step an edit changes, and nothing for a history replayed before", () => {
    const sheet = editingSequence(3, 24, () => {});
    const features = sheet.cad!.features;
    expect(features.length).toBeGreaterThan(6);
    let at = appliedSteps();
    rebuildSheet(deepClone(sheet));
    expect(appliedSteps() - at).toBe(0);

    const changed = deepClone(sheet);
    const k = features.length - 3;
    (changed.cad!.features[k] as { touched?: number }).touched = 1;
    at = appliedSteps();
    const mine = JSON.stringify(rebuildSheet(deepClone(changed)));
    expect(appliedSteps() - at).toBe(3);
    expect(mine).toBe(JSON.stringify(withoutShortcuts(() => rebuildSheet(deepClone(changed)))));
  });

  it("keeps states of a bounded number of sheets, and forgets them on request", () => {
    forgetKeptStates();
    const sheet = editingSequence(5, 10, () => {});
    // Face references name the sheet: copies under other ids may fail a step, and keep what came before it.
    for (let i = 0; i < 40; i++) rebuiltText({ ...sheet, id: `copy-${i}` });
    const size = keptStatesSize();
    expect(size.sheets).toBeLessThanOrEqual(24);
    expect(size.states).toBeGreaterThan(0);
    forgetKeptStates();
    expect(keptStatesSize().states).toBe(0);
  });
});
