import { afterEach, describe, expect, it, vi } from "vitest";
import { Matrix4 } from "three";
import * as clip from "../model/clip";
import type { Point, Polygon } from "../model/types";
import { lieFlat } from "./pairs";
import { nearNeverFlat } from "./neverFlat";
import { panelGeometry } from "./posedParts";
import { formationJobHandler } from "./job";
import { defaultFormationSettings, defaultFormationTarget, type FormationSettings } from "./records";
import { slottedContainer } from "./testFixtures";
import { formationTopology } from "./topology";
import { ringArea } from "../model/geometry";

vi.mock("../model/clip", async (importOriginal) => {
  const m = await importOriginal<typeof import("../model/clip")>();
  return { ...m, union: vi.fn(m.union), intersection: vi.fn(m.intersection), difference: vi.fn(m.difference) };
});

afterEach(() => void vi.restoreAllMocks());

/** The most polygons one call of the polygon library was handed since the last clear. */
function largestLibraryJob(): number {
  let most = 0;
  for (const fn of [clip.union, clip.intersection, clip.difference]) {
    for (const args of vi.mocked(fn).mock.calls) {
      const polygons = args.filter(Array.isArray).reduce((n, m) => n + (m as unknown[]).length, 0);
      most = Math.max(most, polygons);
    }
    vi.mocked(fn).mockClear();
  }
  return most;
}

/** Half a disc of radius 300 mm drawn with n points, the diameter on the x axis. */
function halfDisc(n: number): Polygon {
  return [
    Array.from({ length: n + 1 }, (_, k): Point => [
      300 * Math.cos((Math.PI * k) / n),
      300 * Math.sin((Math.PI * k) / n),
    ]),
  ];
}

describe("the polygon library is never handed a job that grows with two big faces", () => {
  it("judges two half discs of some 200 points lying 0.05 mm apart, and their never-flat proof", () => {
    const [P, Q] = panelGeometry([
      { polygon: halfDisc(200), matrix: new Matrix4() },
      { polygon: halfDisc(207), matrix: new Matrix4().makeTranslation(0, 0.05, 0) },
    ]);
    largestLibraryJob();
    expect(lieFlat(P, Q, 0.1)).toBe(true);
    expect(lieFlat(Q, P, 0.1)).toBe(true);
    expect(nearNeverFlat(P, Q, 0, 0.01, 0.1)).toBe(false);
    expect(largestLibraryJob()).toBeLessThanOrEqual(64);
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
