import { describe, expect, it } from "vitest";
import { deepClone } from "../model/json";
import { MAX_FORMING_PAIRS } from "../model/limits";
import { rect, testSheet } from "../model/testSheets";
import type { FormationJobRequest, FormationJobResponse } from "../forming/job";
import { checkCandidate } from "../forming/check";
import {
  defaultFormationSettings,
  defaultFormationTarget,
  formationGeometryKey,
  sheetBasisKey,
} from "../forming/records";
import { candidateOf, crossSheet } from "../forming/testFixtures";
import {
  FormationJobSlot,
  analysisChanged,
  angleEntry,
  canAddPair,
  canApply,
  edgePick,
  facePick,
  hingeLock,
  initialBase,
  onBase,
  openingInputs,
  pickerFrame,
  sheetToOpen,
  withAngleLock,
  withAnswer,
  withDimension,
  withEdited,
  withSwapped,
  type Entry,
  type JobWorker,
} from "./formingDialogModel";

// The cross's pieces: p1 the 180 × 120 base, then the four flaps (two 180 × 45, two 45 × 120).
const BASE = 0;

describe("initialBase", () => {
  it("takes the selected face of the current sheet, else the largest face", () => {
    const s = crossSheet();
    expect(initialBase(s, 2, true)).toBe(2);
    expect(initialBase(s, 2, false)).toBe(BASE);
    expect(initialBase(s, 99, true)).toBe(BASE);
    expect(initialBase(s, -1, true)).toBe(BASE);
    expect(initialBase(s, null, true)).toBe(BASE);
  });
});

describe("openingInputs", () => {
  it("opens with the stored record while its geometry holds, else with defaults on the initial base", () => {
    const s = crossSheet();
    expect(openingInputs(s, 3, s.id)).toMatchObject({ target: { base: "p4" }, error: null });
    expect(openingInputs(s, 3, "other").target.base).toBe(`p${BASE + 1}`);

    const target = { ...defaultFormationTarget("p2"), kind: "tray" as const };
    const settings = { ...defaultFormationSettings(), positionTolerance: 0.5 };
    const c = candidateOf([90, 90, 90, 90], undefined, "p2");
    const stored = deepClone(s);
    stored.formation = {
      geometryKey: formationGeometryKey(s),
      target,
      settings,
      candidate: c,
      report: checkCandidate(s, c, target, settings),
    };
    const opened = openingInputs(stored, null, s.id);
    expect(opened).toEqual({ target, settings, error: null });
    expect(opened.target).not.toBe(target);

    stored.creases[0].a = [46, 45];
    expect(openingInputs(stored, null, s.id).target).toEqual(defaultFormationTarget("p1"));
  });

  it("opens a sheet the topology refuses with defaults and the refusal's text", () => {
    const bad = testSheet(
      [rect(0, 0, 10, 10)],
      [{ id: "c", a: [20, 0], b: [20, 10], angle: 90, direction: "valley", side: 1 }],
    );
    const opened = openingInputs(bad, null, bad.id);
    expect(opened.target).toEqual(defaultFormationTarget());
    expect(opened.settings).toEqual(defaultFormationSettings());
    expect(opened.error).toMatch(/\S/);
  });
});

describe("sheetToOpen and analysisChanged", () => {
  const plain = testSheet([rect(0, 0, 10, 10)], [], { id: "plain" });
  const cross = { ...crossSheet(), id: "cross" };

  it("opens the current sheet when it has creases, else the first that has", () => {
    expect(sheetToOpen([plain, cross], "cross")).toBe(cross);
    expect(sheetToOpen([plain, cross], "plain")).toBe(cross);
    expect(sheetToOpen([plain], "plain")).toBeUndefined();
  });

  it("tells an analysed copy from a project sheet that changed or went", () => {
    const copy = deepClone(cross);
    const key = sheetBasisKey(copy);
    expect(analysisChanged(null, [cross], "")).toBe(false);
    expect(analysisChanged(copy, [cross], key)).toBe(false);
    expect(analysisChanged(copy, [plain], key)).toBe(true);
    const folded = deepClone(cross);
    folded.creases[1].angle = 45;
    expect(analysisChanged(copy, [folded], key)).toBe(true);
  });
});

describe("the candidate list", () => {
  const report = checkCandidate(
    crossSheet(),
    candidateOf([90, 90, 90, 90]),
    defaultFormationTarget(),
    defaultFormationSettings(),
  );
  const entries: Entry[] = [
    { candidate: candidateOf([90, 90, 90, 90]), report },
    { candidate: candidateOf([45, 45, 45, 45]), report },
  ];

  it("drops every report on an edit, a new base, or a single answer elsewhere", () => {
    const edited = withEdited(entries, 1, candidateOf([10, 10, 10, 10]));
    expect(edited.map((e) => e.report)).toEqual([null, null]);
    expect(edited[0].candidate).toBe(entries[0].candidate);
    expect(edited[1].candidate.hinges[0].angle).toBe(10);
    expect(onBase(entries, "p3").map((e) => [e.candidate.base, e.report])).toEqual([
      ["p3", null],
      ["p3", null],
    ]);
    expect(entries[0].candidate.base).toBe("p1");
  });

  it("puts a single answer at the entry the job ran on, and a list in place of all", () => {
    const single = withAnswer(entries, 1, { revision: 1, candidate: candidateOf([1, 2, 3, 4]), report });
    expect(single[0]).toBe(entries[0]);
    expect(single[1].candidate.hinges[3].angle).toBe(4);
    const list = withAnswer(entries, 1, { revision: 1, results: [{ candidate: candidateOf([5, 5, 5, 5]), report }] });
    expect(list).toHaveLength(1);
    expect(list[0].candidate.hinges[0].angle).toBe(5);
  });
});

describe("edits", () => {
  it("reads a dimension field as empty for any, else the number typed", () => {
    const t = defaultFormationTarget();
    expect(withDimension(t, 1, "  ").dimensions[1]).toBeNull();
    expect(withDimension(t, 1, "120").dimensions).toEqual([t.dimensions[0], 120, t.dimensions[2]]);
    expect(t.dimensions[1]).toBeNull();
  });

  it.each([
    ["90", 90],
    ["-180", -180],
    ["180.0", 180],
    ["180.01", null],
    ["", null],
    [" ", null],
    ["abc", null],
    ["Infinity", null],
  ])("takes the angle %j as %j", (text, angle) => {
    expect(angleEntry(text)).toBe(angle);
  });

  it.each([
    ["base", { field: "base", id: "p3" }, null],
    ["faceA", { field: "contactA", id: "p3" }, null],
    ["faceB", { field: "contactB", id: "p3" }, null],
    ["edgeA", { field: "base", id: "p3" }, "edgeA"],
    ["edgeB", { field: "base", id: "p3" }, "edgeB"],
  ] as const)("in pick mode %s sets %j from face 2 and %j from an edge", (mode, face, edge) => {
    expect(facePick(mode, 2)).toEqual(face);
    expect(edgePick(mode)).toBe(edge);
  });

  it("locks a hinge through the target or the sheet; a sheet lock cannot be lifted here", () => {
    const s = crossSheet();
    const t = defaultFormationTarget();
    expect(hingeLock(s, t, "h2")).toEqual({ sheetLock: false, lock: false });
    const locked = withAngleLock(t, "h2", true, 90);
    expect(locked.angles).toEqual({ h2: 90 });
    expect(hingeLock(s, locked, "h2")).toEqual({ sheetLock: false, lock: true });
    expect(withAngleLock(locked, "h2", false, 0).angles).toEqual({});
    s.folding = { lockedCreases: [s.creases[0].id] } as typeof s.folding;
    expect(hingeLock(s, t, "h1")).toEqual({ sheetLock: true, lock: true });
    expect(hingeLock(s, t, "h9")).toEqual({ sheetLock: false, lock: false });
  });

  it("swaps two places of the order without touching the candidate", () => {
    const c = candidateOf([1, 2, 3]);
    expect(withSwapped(c, 0, 1).sequence).toEqual(["h2", "h1", "h3"]);
    expect(c.sequence).toEqual(["h1", "h2", "h3"]);
  });

  it("adds a pair of two different ids while there is room", () => {
    expect(canAddPair("e1", "e2", [])).toBe(true);
    expect(canAddPair("e1", "e1", [])).toBe(false);
    expect(canAddPair("", "e2", [])).toBe(false);
    expect(canAddPair("e1", "e2", new Array(MAX_FORMING_PAIRS - 1))).toBe(true);
    expect(canAddPair("e1", "e2", new Array(MAX_FORMING_PAIRS))).toBe(false);
  });
});

describe("canApply", () => {
  const report = (status: "satisfied" | "pending" | "failed") => ({
    ...checkCandidate(
      crossSheet(),
      candidateOf([90, 90, 90, 90]),
      defaultFormationTarget(),
      defaultFormationSettings(),
    ),
    status,
  });
  const ok = { busy: false, changed: false, current: true, report: report("satisfied"), acceptPending: false };

  it.each([
    ["a current satisfied report", ok, true],
    ["while busy", { ...ok, busy: true }, false],
    ["after the project changed", { ...ok, changed: true }, false],
    ["a report that is not current", { ...ok, current: false }, false],
    ["no report", { ...ok, report: null }, true],
    ["a failed report", { ...ok, report: report("failed") }, false],
    ["a pending report not accepted", { ...ok, report: report("pending") }, false],
    ["a pending report accepted", { ...ok, report: report("pending"), acceptPending: true }, true],
  ])("with %s: %s", (_, s, allowed) => {
    expect(canApply(s)).toBe(allowed);
  });
});

describe("pickerFrame", () => {
  it.each([1e-3, 1, 1e6])("frames the outline with a 4 %% margin at scale %d", (k) => {
    const s = testSheet([rect(10 * k, -5 * k, 100 * k, 50 * k)]);
    const { viewBox, big } = pickerFrame(s);
    const [x, y, w, h] = viewBox.split(" ").map(Number);
    expect(big).toBeCloseTo(100 * k, 9);
    for (const [got, want] of [
      [x, 6 * k],
      [y, -9 * k],
      [w, 108 * k],
      [h, 58 * k],
    ])
      expect(Math.abs(got - want)).toBeLessThanOrEqual(Math.max(1e-6, Math.abs(want) * 1e-9));
  });
});

describe("FormationJobSlot", () => {
  class FakeWorker implements JobWorker {
    onmessage: JobWorker["onmessage"] = null;
    onerror: JobWorker["onerror"] = null;
    posted: FormationJobRequest[] = [];
    terminated = 0;
    postMessage(request: FormationJobRequest) {
      this.posted.push(request);
    }
    terminate() {
      this.terminated += 1;
    }
    reply(data: FormationJobResponse) {
      this.onmessage?.({ data } as MessageEvent<FormationJobResponse>);
    }
    fail() {
      this.onerror?.({} as ErrorEvent);
    }
  }
  const request = (revision: number) =>
    ({
      revision,
      mode: "generate",
      sheet: crossSheet(),
      target: defaultFormationTarget(),
      settings: defaultFormationSettings(),
    }) as FormationJobRequest;
  const recorder = () => {
    const seen: string[] = [];
    return {
      seen,
      on: {
        answer: () => void seen.push("answer"),
        error: (m: string) => void seen.push(`error ${m}`),
        failed: () => void seen.push("failed"),
      },
    };
  };

  it("passes on the present job's answer or error once and ends its worker", () => {
    const slot = new FormationJobSlot();
    const w = new FakeWorker();
    const { seen, on } = recorder();
    slot.start(w, request(slot.cancel()), on);
    expect(w.posted[0].revision).toBe(1);
    w.reply({ revision: 1, error: "坏" });
    expect(seen).toEqual(["error 坏"]);
    expect(w.terminated).toBe(1);
    slot.cancel();
    expect(w.terminated).toBe(1);
  });

  it("drops the answers and failures of a cancelled or replaced job", () => {
    const slot = new FormationJobSlot();
    const first = new FakeWorker();
    const { seen, on } = recorder();
    slot.start(first, request(slot.cancel()), on);
    const second = new FakeWorker();
    slot.start(second, request(slot.cancel()), on);
    expect(first.terminated).toBe(1);
    first.reply({ revision: 1, results: [] });
    first.fail();
    expect(seen).toEqual([]);
    second.fail();
    expect(seen).toEqual(["failed"]);
    expect(second.terminated).toBe(1);
  });
});
