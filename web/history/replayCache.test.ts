import { describe, expect, it } from "vitest";
import { deepClone } from "../model/json";
import { withoutShortcuts } from "../model/shortcuts";
import type { Sheet } from "../model/types";
import { forgetKeptStates, keptStatesSize } from "./keptStates";
import { appliedSteps, rebuildSheet } from "./replay";
import { editingSequence, outcomeText, type EditMix } from "./testEditing";

/** The rebuild as text, or its refusal. */
function rebuilt(sheet: Sheet, stop?: string): string {
  try {
    return JSON.stringify(rebuildSheet(deepClone(sheet), stop));
  } catch (err) {
    return `refused: ${(err as Error).message}`;
  }
}

/** Rebuilds that go on from kept states in other ways than an edit does, each beside the full replay. */
function variations(sheet: Sheet): [string, Sheet, string?][] {
  const features = sheet.cad!.features;
  const out: [string, Sheet, string?][] = [["again", sheet]];
  const unlabelled = deepClone(sheet);
  unlabelled.cad!.labels = {};
  out.push(["without labels", unlabelled]);
  if (features.length > 0) {
    out.push(["stop at the base", sheet, "base"]);
    out.push(["stop in the middle", sheet, features[Math.floor(features.length / 2)].id]);
    const dropped = deepClone(sheet);
    dropped.cad!.features.splice(Math.floor(features.length / 2), 1);
    out.push(["middle step removed", dropped]);
  }
  const moved = deepClone(sheet);
  moved.netPosition = [10, 20];
  out.push(["a record key added", moved]);
  return out;
}

/** Holes among creases along the axes, whose faces the hole steps take from the outline cut alone. */
const SQUARE_CREASES: EditMix = {
  hole: 6,
  batch: 3,
  squareCrease: 2,
  dragCreaseEnd: 1,
  angle: 1,
  parameter: 2,
  deletion: 1,
  dragVertex: 1,
  extrude: 1,
};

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
  ])("editing sequence %i, %s: every edit gives the full replay's sheet, bit for bit", (seed, _kind, mix) => {
    const differing: string[] = [];
    let applied = 0;
    const last = editingSequence(
      seed,
      24,
      (step) => {
        if (typeof step.after !== "string") applied++;
        const full = outcomeText(step, withoutShortcuts(step.again));
        const mine = outcomeText(step, step.after);
        if (full !== mine) differing.push(`${step.edit}: ${mine.slice(0, 120)} / ${full.slice(0, 120)}`);
      },
      mix,
    );
    for (const [name, sheet, stop] of variations(last)) {
      const full = withoutShortcuts(() => rebuilt(sheet, stop));
      if (rebuilt(sheet, stop) !== full) differing.push(name);
    }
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
    for (let i = 0; i < 40; i++) rebuilt({ ...sheet, id: `copy-${i}` });
    const size = keptStatesSize();
    expect(size.sheets).toBeLessThanOrEqual(24);
    expect(size.states).toBeGreaterThan(0);
    forgetKeptStates();
    expect(keptStatesSize().states).toBe(0);
  });
});
