// Apply through the real workbench store and commit path: one undoable step, fold 1, the record fresh.
import { describe, expect, it } from "vitest";
import { sampleProject } from "../model/samples";
import { deepClone } from "../model/json";
import type { Sheet } from "../model/types";
import { createOperations, createStore } from "../workbench/workbench";
import { initialWorkbenchState, type WorkbenchHandles } from "../workbench/state";
import { applyFormingCandidate, appliedSheet, APPLIED, PROJECT_CHANGED } from "../forming/apply";
import { checkCandidate } from "../forming/check";
import { candidateOf } from "../forming/testFixtures";
import { playbackDuration, reportIsCurrent } from "./formingDialogModel";
import { STALE_MESSAGE, defaultFormationSettings, defaultFormationTarget, sheetBasisKey } from "../forming/records";
import { foldDecomposition } from "../model/fold";

function workbench() {
  const start = { ...initialWorkbenchState(), project: sampleProject("box") };
  start.currentSheetId = start.project.sheets[0].id;
  const store = createStore(start);
  const fits: number[] = [];
  const handles = {
    scene: { isDragging: () => false, fit: () => void fits.push(1), cancel: () => {}, finishDrawing: () => {} },
  } as unknown as WorkbenchHandles;
  const clock = {
    now: () => 1,
    setTimeout: (_fn: () => void, ms: number) => (fits.push(ms), fits.length),
    clearTimeout: () => {},
  };
  const ops = createOperations(store, handles, { duplicateSheet: (s: Sheet) => deepClone(s), clock });
  return { store, ops, fits };
}

describe("applying a candidate", () => {
  const target = { ...defaultFormationTarget("p3"), kind: "tray" as const, angles: { h2: 90 } };
  const settings = defaultFormationSettings();

  it("commits one undoable step with fold 1 and a record that stays fresh", () => {
    const { store, ops, fits } = workbench();
    const sheet = deepClone(store.get().project.sheets[0]);
    const basis = sheetBasisKey(sheet);
    const c = candidateOf([90, 90, 90, 90], undefined, "p3");
    const report = checkCandidate(sheet, c, target, settings);
    const applied = appliedSheet(sheet, c, target, settings, report);
    expect(applied.folding?.lockedCreases).toEqual([sheet.creases[1].id]);
    expect(foldDecomposition(applied).root).toBe(2);
    store.set({ ...store.get(), toastText: "" });
    expect(applyFormingCandidate(ops, applied, basis)).toBe(true);
    const after = store.get();
    const stored = after.project.sheets[0];
    expect(after.project.view.fold).toBe(1);
    expect(after.toastText).toBe(APPLIED);
    expect(fits).toContain(150);
    expect(stored.formation?.report.stale).toBeUndefined();
    expect(stored.formation?.report.basis).toBe(sheetBasisKey(stored));
    ops.undo();
    expect(store.get().project.sheets[0].formation).toBeUndefined();
  });

  it("refuses a sheet that changed since the analysis", () => {
    const { store, ops } = workbench();
    const sheet = deepClone(store.get().project.sheets[0]);
    const basis = sheetBasisKey(sheet);
    ops.commitProject((p) => void (p.sheets[0].creases[0].angle = 45));
    const c = candidateOf([90, 90, 90, 90], undefined, "p3");
    const applied = appliedSheet(sheet, c, target, settings, checkCandidate(sheet, c, target, settings));
    expect(applyFormingCandidate(ops, applied, basis)).toBe(false);
    expect(store.get().toastText).toBe(PROJECT_CHANGED);
  });

  it("marks a stored record stale on the next change, and refuses a record the reader would refuse", () => {
    const { store, ops } = workbench();
    const sheet = deepClone(store.get().project.sheets[0]);
    const c = candidateOf([90, 90, 90, 90], undefined, "p3");
    const applied = appliedSheet(sheet, c, target, settings, checkCandidate(sheet, c, target, settings));
    expect(applyFormingCandidate(ops, applied, sheetBasisKey(sheet))).toBe(true);
    ops.commitProject((p) => void (p.sheets[0].creases[0].angle = 60));
    ops.commitProject((p) => void (p.name = "再次"));
    const r = store.get().project.sheets[0].formation!.report;
    expect([r.stale, r.messages.filter((m) => m === STALE_MESSAGE).length]).toEqual([true, 1]);
    expect(
      ops.commitProject(
        (p) => void (p.sheets[0].formation!.report.messages = Array.from({ length: 501 }, (_, i) => `m${i}`)),
      ),
    ).toBe(false);
    expect(store.get().project.sheets[0].formation!.report.messages.length).toBeLessThan(501);
  });

  it("keeps reports tied to their candidate and times playback by hinge count", () => {
    const sheet = sampleProject("box").sheets[0];
    const c = candidateOf([90, 90, 90, 90]);
    const t = { ...defaultFormationTarget(), kind: "tray" as const };
    const report = checkCandidate(sheet, c, t, settings);
    const key = sheetBasisKey(sheet);
    expect(reportIsCurrent(key, { candidate: c, report }, t, settings, false)).toBe(true);
    expect(
      reportIsCurrent(key, { candidate: { ...c, sequence: ["h2", "h1", "h3", "h4"] }, report }, t, settings, false),
    ).toBe(false);
    expect(reportIsCurrent(key, { candidate: c, report }, { ...t, kind: "box" }, settings, false)).toBe(false);
    expect(reportIsCurrent(key, { candidate: c, report }, t, settings, true)).toBe(false);
    expect([playbackDuration(3), playbackDuration(12), playbackDuration(0)]).toEqual([5000, 7200, 5000]);
  });
});
