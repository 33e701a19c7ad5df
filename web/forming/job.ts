// The forming job: one request in, one answer out, run inside the formation worker; and the repair
// search that tries other starting angles and the reversed fold order for a candidate that fails.
import { deepClone } from "../model/json";
import { messageOf } from "../model/errors";
import { sampleProject } from "../model/samples";
import type { Point, Sheet } from "../model/types";
import { checkCandidate } from "./check";
import {
  defaultFormationSettings,
  defaultFormationTarget,
  type FormationCandidate,
  type FormationReport,
  type FormationSettings,
  type FormationTarget,
} from "./records";
import { layeredSequence } from "./order";
import { betterReport } from "./score";
import { freeHinges, generateCandidates, solveHinges, type CandidateResult } from "./solve";
import { validateCandidate, validateFormationInputs } from "./topology";

export type FormationJobMode = "generate" | "solve" | "check" | "batch" | "repair";

export interface FormationJobRequest {
  revision: number;
  mode: FormationJobMode;
  sheet: Sheet;
  target: FormationTarget;
  settings: FormationSettings;
  candidate?: FormationCandidate;
  candidates?: FormationCandidate[];
}

export type FormationJobResponse =
  | { revision: number; error: string }
  | { revision: number; results: CandidateResult[] }
  | {
      revision: number;
      candidate: FormationCandidate;
      report: FormationReport;
      iterations?: number;
      limited?: boolean;
    };

const REPAIR_MS = 5000;
const FIRST_CHECK_MS = 250;
const TRIAL_SOLVE_MS = 120;
const TRIAL_CHECK_MS = 200;
const MAX_TRIALS = 40;

/**
 * A short local search from the candidate: where its folding fails, the order its folded state
 * suggests; each free hinge tried at -a, 90, -90, 0 and 180 from the current best; that order
 * again for the best; then the reversed order. Trials run on small budgets, the answer is judged
 * with the caller's. The given candidate is kept unless a trial is better under those budgets too.
 */
export function repairCandidate(
  sheet: Sheet,
  candidate: FormationCandidate,
  target: FormationTarget,
  settings: FormationSettings,
): { candidate: FormationCandidate; report: FormationReport } {
  validateFormationInputs(sheet, target, settings);
  validateCandidate(sheet, candidate, target);
  const deadline = performance.now() + REPAIR_MS;
  const trial: FormationSettings = {
    ...settings,
    maxEvaluations: Math.min(settings.maxEvaluations, 80),
    maxDepth: Math.min(settings.maxDepth, 5),
  };
  let best = deepClone(candidate);
  let bestReport = checkCandidate(sheet, best, target, trial, 0, performance.now() + FIRST_CHECK_MS);
  let trials = 0;
  let improved = false;
  const attempt = (c: FormationCandidate): void => {
    if (performance.now() > deadline || trials >= MAX_TRIALS) return;
    trials++;
    const solved = solveHinges(sheet, c, target, trial, Math.min(deadline, performance.now() + TRIAL_SOLVE_MS));
    const report = checkCandidate(
      sheet,
      solved.candidate,
      target,
      trial,
      solved.iterations,
      Math.min(deadline, performance.now() + TRIAL_CHECK_MS),
    );
    if (betterReport(report, bestReport, trial)) {
      best = solved.candidate;
      bestReport = report;
      improved = true;
    }
  };
  // When the folding fails, the order the folded state suggests comes first: the angle variants
  // below can use up every trial while the given order still folds flaps across a tube that is not
  // yet closed.
  const tried = new Set([candidate.sequence.join()]);
  const reordered = (): void => {
    if (bestReport.process.status !== "failed") return;
    const sequence = layeredSequence(sheet, best, settings.positionTolerance);
    if (tried.has(sequence.join())) return;
    tried.add(sequence.join());
    attempt({ ...deepClone(best), sequence });
  };
  reordered();
  for (const k of freeHinges(sheet, candidate, target)) {
    const h = candidate.hinges[k];
    const a = h.angle;
    for (const value of [-a, 90, -90, 0, 180]) {
      if (Math.abs(value - a) <= 1e-6) continue;
      const c = deepClone(best);
      const same = c.hinges.find((x) => x.id === h.id);
      if (same) same.angle = value;
      attempt(c);
    }
  }
  reordered();
  const reversed = deepClone(best);
  reversed.sequence.reverse();
  attempt(reversed);

  let report = checkCandidate(sheet, best, target, settings, 0);
  if (improved) {
    // Trials were judged on small budgets: the given candidate stays when it is not worse on the caller's.
    const original = checkCandidate(sheet, candidate, target, settings, 0);
    if (!betterReport(report, original, settings)) {
      best = deepClone(candidate);
      report = original;
    }
  }
  report.messages.push(`自动修复尝试 ${trials} 个局部方案；保留材料、切口和锁角，未修改工程。未通过项仍需手动修正。`);
  for (const h of best.hinges) {
    const old = candidate.hinges.find((x) => x.id === h.id);
    if (old && Math.abs(old.angle - h.angle) > 1e-6)
      report.messages.push(`${h.id}：${old.angle.toFixed(2)}° → ${h.angle.toFixed(2)}°`);
  }
  return { candidate: best, report };
}

/** The job itself: dispatches a request and answers its failure as the error text. */
export function formationJobHandler(request: FormationJobRequest): FormationJobResponse {
  const revision = request?.revision ?? 0;
  try {
    const { mode, sheet, target, settings } = request;
    if (mode === "repair")
      return { revision, ...repairCandidate(sheet, request.candidate as FormationCandidate, target, settings) };
    if (mode === "batch") {
      // Candidates from outside (the AI suggestion) are judged exactly like local ones; one failure fails all.
      const list = Array.isArray(request.candidates) ? request.candidates : [];
      return {
        revision,
        results: list.map((candidate) => ({
          candidate,
          report: checkCandidate(sheet, candidate, target, settings, 0),
        })),
      };
    }
    if (mode === "generate") return { revision, results: generateCandidates(sheet, target, settings) };
    if (mode === "solve") {
      const solved = solveHinges(sheet, request.candidate as FormationCandidate, target, settings);
      const report = checkCandidate(sheet, solved.candidate, target, settings, solved.iterations);
      return { revision, candidate: solved.candidate, iterations: solved.iterations, limited: solved.limited, report };
    }
    const candidate = request.candidate as FormationCandidate;
    return { revision, candidate, report: checkCandidate(sheet, candidate, target, settings, 0) };
  } catch (err) {
    return { revision, error: `Error: ${messageOf(err)}` };
  }
}

/**
 * A spare worker's warm-up (the worker drops the answers): the sample tray's whole generate job,
 * then a tab cut out of a folded panel checked with board, whose proofs that faces never lie flat
 * the tray does not reach. A job's deadline then pays for its own work, not for compiling those.
 */
export function formationWarmUp(): FormationJobResponse {
  const tray = sampleProject("box").sheets[0];
  const answer = formationJobHandler({
    revision: 0,
    mode: "generate",
    sheet: tray,
    target: { ...defaultFormationTarget(), kind: "tray" },
    settings: defaultFormationSettings(),
  });
  const crease = (id: string, a: Point, b: Point, angle: number) => ({
    id,
    a,
    b,
    angle,
    direction: "valley" as const,
    side: 1 as const,
  });
  const tab: Sheet = {
    ...deepClone(tray),
    polygon: [
      [
        [0, 0],
        [100, 0],
        [100, 160],
        [0, 160],
      ],
    ],
    creases: [crease("c1", [0, 60], [100, 60], 30), crease("c2", [25, 100], [75, 100], 105)],
    cuts: [
      { id: "k1", a: [25, 100], b: [25, 120] },
      { id: "k2", a: [25, 120], b: [75, 120] },
      { id: "k3", a: [75, 120], b: [75, 100] },
    ],
    anchor: [50, 30],
    imported: { finite: true },
    folding: undefined,
    formation: undefined,
    cad: undefined,
  };
  formationJobHandler({
    revision: 0,
    mode: "check",
    sheet: tab,
    target: { ...defaultFormationTarget("p1"), kind: "other" },
    settings: defaultFormationSettings(),
    candidate: {
      name: "",
      kind: "open",
      base: "p1",
      confidence: 0,
      summary: "",
      hinges: [
        { id: "h1", angle: 30, reason: "" },
        { id: "h2", angle: 105, reason: "" },
      ],
      sequence: ["h1", "h2"],
      assumptions: [],
    },
  });
  return answer;
}
