import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ringArea } from "../model/geometry";
import { checkCandidate, PROCESS_FAILED } from "./check";
import { repairCandidate } from "./job";
import { defaultFormationSettings, defaultFormationTarget, type FormationCandidate } from "./records";
import { depthSequence, generateCandidates } from "./solve";
import { candidateOf, slottedContainerSheet } from "./testFixtures";
import { formationHinges, formationTopology } from "./topology";

// The searches and checks end at wall-clock deadlines as well as at their counted limits. The clock
// stands still here, so the counted limits alone end them and a loaded machine finds what an idle
// one does.
beforeEach(() => void vi.spyOn(performance, "now").mockReturnValue(0));
afterEach(() => void vi.restoreAllMocks());

const sheet = slottedContainerSheet();
// The dialog's first base: the largest face (the first long panel).
const areas = formationTopology(sheet).pieces.map((piece) => Math.abs(ringArea(piece[0])));
const target = defaultFormationTarget(`p${areas.indexOf(Math.max(...areas)) + 1}`);
const settings = (tol: number) => ({
  ...defaultFormationSettings(),
  allowCoplanarContact: true,
  positionTolerance: tol,
});

/** The hinge of the crease with this id. */
const hinge = (creaseId: string): string => {
  const i = sheet.creases.findIndex((c) => c.id === creaseId);
  return `h${formationHinges(sheet).hinges.findIndex((members) => members.includes(i)) + 1}`;
};
const tube = ["glue", "body1", "body2", "body3"].map(hinge);
// Panels 1 and 3 are the short ones.
const shortFlaps = (end: string) => [1, 3].map((k) => hinge(`${end}${k}`));
const longFlaps = (end: string) => [2, 4].map((k) => hinge(`${end}${k}`));

/** Every crease at 90°, folded by depth below the base: the base's long flaps before the tube closes. */
function byDepth(): FormationCandidate {
  const given = candidateOf(
    sheet.creases.map(() => 90),
    undefined,
    target.base,
  );
  return { ...given, sequence: depthSequence(sheet, given) };
}

describe("a regular slotted container closed on its largest face, at zero thickness", () => {
  it.each([0.1, 2])("is generated folding its tube, then its short flaps, then its long ones (tol %s)", (tol) => {
    const closed = generateCandidates(sheet, target, settings(tol)).find((r) => r.candidate.name === "正向围合");
    expect(closed?.candidate.hinges.every((h) => Math.abs(h.angle - 90) < 1e-6)).toBe(true);
    expect(closed?.report.process).toMatchObject({ status: "passed", unresolved: 0 });
    expect(closed?.report.collisions).toEqual([]);
    const sequence = closed?.candidate.sequence ?? [];
    expect([...sequence.slice(0, 4)].sort()).toEqual([...tube].sort());
    for (const end of ["top", "bottom"]) {
      const at = (ids: string[]) => ids.map((id) => sequence.indexOf(id));
      expect(Math.max(...at(shortFlaps(end)))).toBeLessThan(Math.min(...at(longFlaps(end))));
    }
  });

  it.each([0.1, 2])("is repaired from the order by depth into one that folds (tol %s)", (tol) => {
    const given = byDepth();
    expect(checkCandidate(sheet, given, target, settings(tol)).process.status).toBe("failed");
    const { candidate, report } = repairCandidate(sheet, given, target, settings(tol));
    expect(report.process).toMatchObject({ status: "passed", unresolved: 0 });
    expect(report.collisions).toEqual([]);
    // Only the order changed.
    expect(candidate.hinges).toEqual(given.hinges);
    expect(report.messages.filter((m) => m.includes("→"))).toEqual([]);
  });

  it.each([0.1, 2])(
    "folded by depth is not told that every order crosses, since the order its state suggests does not (tol %s)",
    (tol) => {
      const report = checkCandidate(sheet, byDepth(), target, settings(tol));
      expect(report.process.status).toBe("failed");
      expect(report.messages).toContain(PROCESS_FAILED);
      expect(report.messages.filter((m) => m.includes("相互穿过"))).toEqual([]);
    },
  );
});
