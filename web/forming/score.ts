// How a repair or a search between fold orders compares two reports.
import type { FormationReport, FormationSettings } from "./records";

/** The six numbers a repair compares reports by, smaller first. */
export function repairScore(report: FormationReport, settings: FormationSettings): number[] {
  return [
    report.status === "failed" ? 1 : 0,
    Math.max(0, report.maxPosition / settings.positionTolerance - 1) +
      Math.max(0, report.maxAngle / settings.angleTolerance - 1),
    report.collisions.filter((c) => c.progress === 1).length,
    report.process.status === "failed" ? 1 : 0,
    report.collisions.length,
    report.status === "satisfied" ? 0 : 1,
  ];
}

/** Better at the first of the six numbers that differ by more than 1e-6; equal is not better. */
export function betterReport(a: FormationReport, b: FormationReport, settings: FormationSettings): boolean {
  const x = repairScore(a, settings);
  const y = repairScore(b, settings);
  for (let k = 0; k < x.length; k++) {
    if (Math.abs(x[k] - y[k]) > 1e-6) return x[k] < y[k];
  }
  return false;
}
