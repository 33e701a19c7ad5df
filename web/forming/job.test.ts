import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ringArea } from "../model/geometry";
import { candidateOf, crossSheet, slottedContainer } from "./testFixtures";
import { formationJobHandler, repairCandidate, type FormationJobRequest } from "./job";
import {
  defaultFormationSettings,
  defaultFormationTarget,
  type FormationSettings,
  type FormationTarget,
} from "./records";
import { formationTopology } from "./topology";

const settings = defaultFormationSettings();
const tray: FormationTarget = { ...defaultFormationTarget(), kind: "tray" };
const request = (patch: Partial<FormationJobRequest>): FormationJobRequest => ({
  revision: 7,
  mode: "check",
  sheet: crossSheet(),
  target: tray,
  settings,
  ...patch,
});

// The searches and checks end at wall-clock deadlines as well as at their counted limits. The clock
// stands still here, so the counted limits alone end them and a loaded machine finds what an idle
// one does.
beforeEach(() => void vi.spyOn(performance, "now").mockReturnValue(0));
afterEach(() => void vi.restoreAllMocks());

describe("forming job", () => {
  it("answers each mode with the request's revision; failures as the error text", () => {
    const check = formationJobHandler(request({ mode: "check", candidate: candidateOf([90, 90, 90, 90]) }));
    expect(check).toMatchObject({ revision: 7, report: { status: "satisfied", iterations: 0 } });
    const solve = formationJobHandler(request({ mode: "solve", candidate: candidateOf([90, 90, 90, 90]) }));
    expect(solve).toMatchObject({ revision: 7, iterations: 0, limited: false, report: { status: "satisfied" } });
    const bad = formationJobHandler(
      request({ mode: "check", target: { ...tray, base: "p0" }, candidate: candidateOf([90, 90, 90, 90]) }),
    );
    expect(bad).toEqual({ revision: 7, error: "Error: 固定面引用已失效" });
  });

  it("judges outside candidates in a batch like local ones; one bad candidate fails the batch", () => {
    const c = candidateOf([90, 90, 90, 90]);
    const local = formationJobHandler(request({ mode: "check", candidate: c }));
    const batch = formationJobHandler(request({ mode: "batch", candidates: [c, candidateOf([-90, -90, -90, -90])] }));
    if (!("results" in batch) || !("report" in local)) throw new Error("wrong answer");
    expect(batch.results.map((r) => r.report.status)).toEqual(["satisfied", "pending"]);
    expect(batch.results[0]).toEqual({ candidate: c, report: local.report });
    const missing = candidateOf([90, 90, 90]);
    expect(formationJobHandler(request({ mode: "batch", candidates: [c, missing, c] }))).toEqual({
      revision: 7,
      error: "Error: 候选固定面、折角或顺序无效",
    });
  });

  it("repairs a failing candidate, keeping locks and target angles", () => {
    const sheet = crossSheet();
    sheet.folding = { lockedCreases: ["c1"] };
    const target = { ...tray, angles: { h2: 90 } };
    const { candidate, report } = repairCandidate(sheet, candidateOf([90, 90, 90, 0]), target, settings);
    expect(candidate.hinges.slice(0, 2).map((h) => h.angle)).toEqual([90, 90]);
    expect(report.status).toBe("satisfied");
    expect(report.messages.some((m) => /^自动修复尝试 \d+ 个局部方案；/.test(m))).toBe(true);
    expect(report.messages.filter((m) => m.includes("→"))).toEqual(["h4：0.00° → 90.00°"]);
  });

  it("makes one trial (the reversed order) when nothing is free, and returns an unimprovable candidate unchanged", () => {
    const target = { ...tray, angles: { h1: 90, h2: 90, h3: 90, h4: 90 } };
    const given = candidateOf([90, 90, 90, 90]);
    const { candidate, report } = repairCandidate(crossSheet(), given, target, settings);
    expect(candidate).toEqual(given);
    expect(report.messages).toContain(
      "自动修复尝试 1 个局部方案；保留材料、切口和锁角，未修改工程。未通过项仍需手动修正。",
    );
    expect(report.messages.filter((m) => m.includes("→"))).toEqual([]);
    expect(report.process.evaluations).toBe(9);
  });
});

// Regular slotted containers as real drawings have them: flap creases of the long panels staggered
// out by the 5 mm caliper of corrugated board, 10 mm slots, the flaps' free corners rounded (arcs
// of 24 points), from a small box to the largest the sheet's coordinates take (within ±100 m).
const sizes: [number, number, number][] = [
  [130, 120, 50],
  [600, 400, 400],
  [24000, 24000, 48000],
];
const container = ([length, width, depth]: [number, number, number]) =>
  slottedContainer({ length, width, depth, caliper: 5, corner: 10 });

/** The dialog's opening target: a box on the largest face. */
function boxOnLargestFace(size: [number, number, number]) {
  const areas = formationTopology(container(size)).pieces.map((piece) => Math.abs(ringArea(piece[0])));
  return defaultFormationTarget(`p${areas.indexOf(Math.max(...areas)) + 1}`);
}

describe("the generate job on regular slotted containers", () => {
  // On the real clock: every job must answer within its deadlines, whatever the size.
  beforeEach(() => void vi.restoreAllMocks());
  const modes: [string, Partial<FormationSettings>][] = [
    ["0.1 mm with board", { positionTolerance: 0.1 }],
    ["2 mm with board", { positionTolerance: 2 }],
    ["0.1 mm in zero thickness", { positionTolerance: 0.1, allowCoplanarContact: true }],
  ];
  it.each(sizes.flatMap((size) => modes.map(([name, patch]) => [size.join(" × "), name, size, patch] as const)))(
    "answers for %s mm at %s",
    (_, __, size, patch) => {
      const answer = formationJobHandler({
        revision: 1,
        mode: "generate",
        sheet: container(size),
        target: boxOnLargestFace(size),
        settings: { ...defaultFormationSettings(), ...patch },
      });
      expect("results" in answer).toBe(true);
      if (!("results" in answer)) return;
      expect(answer.results.length).toBeGreaterThan(0);
      for (const { report } of answer.results)
        expect(["passed", "unknown", "failed", "not_checked"]).toContain(report.process.status);
    },
  );

  it("proves the open candidate of the 130 × 120 × 50 mm container within its counted limits", () => {
    // The clock stands still: only the counted limits end the check, so a loaded machine finds what
    // an idle one does. Proofs whose cost grew with the rounded corners' points ran the folding
    // check of the open candidate into its deadline before.
    vi.spyOn(performance, "now").mockReturnValue(0);
    const answer = formationJobHandler({
      revision: 1,
      mode: "generate",
      sheet: container(sizes[0]),
      target: boxOnLargestFace(sizes[0]),
      settings: defaultFormationSettings(),
    });
    const open = "results" in answer ? answer.results.find((r) => r.candidate.kind === "open") : undefined;
    expect(open?.report.process).toMatchObject({ status: "passed", unresolved: 0 });
  });
});
