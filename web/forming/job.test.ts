import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { candidateOf, crossSheet } from "./testFixtures";
import { formationJobHandler, repairCandidate, type FormationJobRequest } from "./job";
import { defaultFormationSettings, defaultFormationTarget, type FormationTarget } from "./records";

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
