// The hinge solve (damped least squares on the free hinge angles) and the four preset candidates.
import { deepClone } from "../model/json";
import { leastSquaresQR } from "../model/leastSquares";
import type { Sheet } from "../model/types";
import { CHECK_MS, checkCandidate, type ThroughStep } from "./check";
import { depthSequence, layeredSequence } from "./order";
import { type FormationCandidate, type FormationReport, type FormationSettings, type FormationTarget } from "./records";
import { totalResidual } from "./residual";
import { betterReport } from "./score";
import {
  formationHinges,
  hingeLocked,
  hingeSignedAngle,
  idNumber,
  spanningTree,
  validateCandidate,
  validateFormationInputs,
} from "./topology";

export { depthSequence };

export const SOLVE_LIMITED = "求解达到迭代或时间上限";
const SOLVE_MS = 4000;
const MAX_ITERATIONS = 200;
const STEP = 0.01;
const FRACTIONS = [1, 0.5, 0.25, 0.1];

export interface SolveResult {
  candidate: FormationCandidate;
  iterations: number;
  limited: boolean;
}

const cost = (r: readonly number[]): number => r.reduce((s, x) => s + x * x, 0);
const clamp180 = (v: number): number => Math.max(-180, Math.min(180, v));

/** Indexes (in the candidate's hinge list) of the hinges that move: not locked, no target angle. */
export function freeHinges(sheet: Sheet, candidate: FormationCandidate, target: FormationTarget): number[] {
  const out: number[] = [];
  candidate.hinges.forEach((h, k) => {
    const i = idNumber("h", h.id) - 1;
    if (!hingeLocked(sheet, i) && !Object.prototype.hasOwnProperty.call(target.angles ?? {}, h.id)) out.push(k);
  });
  return out;
}

/** Moves the free hinges until the loops close and the target is met, within 200 rounds and the deadline. */
export function solveHinges(
  sheet: Sheet,
  candidate: FormationCandidate,
  target: FormationTarget,
  settings: FormationSettings,
  deadline = performance.now() + SOLVE_MS,
): SolveResult {
  validateFormationInputs(sheet, target, settings);
  const c = deepClone(candidate);
  if (c && Array.isArray(c.hinges)) {
    c.hinges.sort((a, b) => idNumber("h", a.id) - idNumber("h", b.id));
    for (const h of c.hinges) {
      if (Object.prototype.hasOwnProperty.call(target.angles ?? {}, h.id)) h.angle = target.angles[h.id];
    }
  }
  validateCandidate(sheet, c, target);
  const tree = spanningTree(sheet, c);
  const start = c.hinges.map((h) => h.angle);
  const free = freeHinges(sheet, c, target);
  const residual = () => totalResidual(sheet, c, target, tree, start);
  let lambda = 0.005;
  let iterations = 0;
  while (iterations < MAX_ITERATIONS && performance.now() <= deadline) {
    const r = residual();
    const r0 = cost(r);
    if (r0 < 1e-10 || free.length === 0) break;
    const columns = free.map((k) => {
      const h = c.hinges[k];
      const before = h.angle;
      h.angle = Math.min(180, before + STEP);
      if (h.angle - before < 1e-8) h.angle = before - STEP;
      const step = h.angle - before;
      const after = residual();
      h.angle = before;
      return after.map((x, row) => (x - r[row]) / step);
    });
    const m = r.length;
    const n = free.length;
    const A: number[][] = [];
    for (let row = 0; row < m; row++) A.push(columns.map((col) => col[row]));
    const damping = Math.sqrt(lambda);
    for (let j = 0; j < n; j++) A.push(Array.from({ length: n }, (_, q) => (q === j ? damping : 0)));
    const b = r.map((x) => -x).concat(new Array<number>(n).fill(0));
    const delta = leastSquaresQR(A, b).map((d) => Math.max(-20, Math.min(20, d)));
    const before = free.map((k) => c.hinges[k].angle);
    let kept = false;
    for (const fraction of FRACTIONS) {
      free.forEach((k, j) => (c.hinges[k].angle = clamp180(before[j] + fraction * delta[j])));
      if (cost(residual()) < r0 - 1e-10) {
        kept = true;
        lambda = Math.max(1e-7, 0.6 * lambda);
        break;
      }
    }
    if (!kept) {
      free.forEach((k, j) => (c.hinges[k].angle = before[j]));
      lambda *= 8;
      if (lambda > 1e7) break;
    }
    iterations++;
  }
  const limited = iterations === MAX_ITERATIONS || performance.now() > deadline;
  snapRightAngles(c, free, settings, () => totalResidual(sheet, c, target, tree, start).slice(0, -c.hinges.length));
  return { candidate: c, iterations, limited };
}

/**
 * The solve stops about 1e-5° short of an exact fold, and the pull toward the start angles shifts
 * it a little more: a wall that should stand at 90° ends a hair past it and overlaps its neighbour
 * by micrometres, which the process check rightly cannot prove apart. Free angles within a
 * thousandth of the angle tolerance of a multiple of 90° are set to it, unless that moves the loop
 * or target residual beyond what it was (or a hundredth of the position tolerance).
 */
function snapRightAngles(
  c: FormationCandidate,
  free: readonly number[],
  settings: FormationSettings,
  rows: () => number[],
): void {
  const window = settings.angleTolerance / 1000;
  const before = free.map((k) => c.hinges[k].angle);
  const snapped = before.map((a) => {
    const right = 90 * Math.round(a / 90) + 0; // + 0: never -0
    return Math.abs(a - right) <= window ? right : a;
  });
  if (snapped.every((a, j) => a === before[j])) return;
  const worst = () => rows().reduce((m, x) => Math.max(m, Math.abs(x)), 0);
  const allowed = Math.max(worst(), settings.positionTolerance / 100);
  free.forEach((k, j) => (c.hinges[k].angle = snapped[j]));
  if (worst() > allowed) free.forEach((k, j) => (c.hinges[k].angle = before[j]));
}

export interface CandidateResult {
  candidate: FormationCandidate;
  report: FormationReport;
}

const STATUS_ORDER: Record<FormationReport["status"], number> = { satisfied: 0, pending: 1, failed: 2 };

/**
 * Four preset candidates solved and checked, each folded by depth below the base or, where that
 * fails, in the order its folded state suggests; duplicates dropped, best first.
 */
export function generateCandidates(
  sheet: Sheet,
  target: FormationTarget,
  settings: FormationSettings,
): CandidateResult[] {
  const topology = validateFormationInputs(sheet, target, settings);
  const base = idNumber("p", target.base) - 1;
  const { hingeOf, hinges } = formationHinges(sheet);
  const onBase = new Set<number>();
  const creaseIndex = new Map(sheet.creases.map((c, i) => [c, i]));
  for (const link of topology.graph[base] ?? []) onBase.add(hingeOf[creaseIndex.get(link.c) ?? -1] ?? -1);
  const presets: { name: string; kind: "closed" | "open"; angle: (i: number) => number }[] = [
    { name: "正向围合", kind: "closed", angle: () => 90 },
    { name: "反向围合", kind: "closed", angle: () => -90 },
    {
      name: "保留当前 / 开口",
      kind: "open",
      angle: (i) => {
        const now = hingeSignedAngle(sheet, i);
        return Math.abs(now) > 1 ? now : onBase.has(i) ? 90 : 0;
      },
    },
    { name: "盖舌翻折", kind: "closed", angle: (i) => (onBase.has(i) ? 90 : 180) },
  ];
  const results: CandidateResult[] = [];
  const seen = new Set<string>();
  let sequence: string[] | null = null;
  for (const preset of presets) {
    const candidate: FormationCandidate = {
      name: preset.name,
      kind: preset.kind,
      base: target.base,
      confidence: 0,
      summary: `固定面 ${target.base}；以闭环、尺寸和配对条件优化折角`,
      hinges: hinges.map((_, i) => {
        const id = `h${i + 1}`;
        if (hingeLocked(sheet, i)) return { id, angle: hingeSignedAngle(sheet, i), reason: "保留锁定角度" };
        if (Object.prototype.hasOwnProperty.call(target.angles ?? {}, id))
          return { id, angle: target.angles[id], reason: "用户指定目标角度" };
        return { id, angle: preset.angle(i), reason: "本地几何候选，可手动修正" };
      }),
      sequence: [],
      assumptions: ["局部数值搜索不保证找到所有可行解；结果以检查报告为准"],
    };
    candidate.sequence = sequence ??= depthSequence(sheet, {
      ...candidate,
      sequence: candidate.hinges.map((h) => h.id),
    });
    candidate.sequence = [...sequence];
    const solved = solveHinges(sheet, candidate, target, settings);
    const deadline = performance.now() + CHECK_MS;
    const check = (c: FormationCandidate, trace: { through?: ThroughStep }) =>
      checkCandidate(sheet, c, target, settings, solved.iterations, deadline, undefined, undefined, trace);
    const trace: { through?: ThroughStep } = {};
    let report = check(solved.candidate, trace);
    const tried = new Set([solved.candidate.sequence.join()]);
    // Another order of the same angles, checked within the same deadline: kept where it is better.
    const attempt = (order: string[]): boolean => {
      if (tried.has(order.join()) || performance.now() > deadline) return false;
      tried.add(order.join());
      const other = { ...solved.candidate, sequence: order };
      const found: { through?: ThroughStep } = {};
      const second = check(other, found);
      if (!betterReport(second, report, settings)) return false;
      solved.candidate = other;
      report = second;
      trace.through = found.through;
      return true;
    };
    if (report.process.status === "failed") {
      // Folding by depth fails: the order the folded state suggests.
      attempt(layeredSequence(sheet, solved.candidate, settings.positionTolerance));
      // Where a face leaves its flat neighbour through it, the fold that lays it beneath goes first:
      // the failing step just before the one that brought the two to lie flat.
      while (report.process.status === "failed" && trace.through && trace.through.landed >= 0) {
        const { step, landed } = trace.through;
        const seq = solved.candidate.sequence;
        const order = [...seq.slice(0, landed), seq[step], ...seq.slice(landed, step), ...seq.slice(step + 1)];
        if (!attempt(order)) break;
      }
    }
    if (solved.limited) report.messages.push(SOLVE_LIMITED);
    const key = JSON.stringify([
      solved.candidate.hinges.map((h) => [h.id, Math.round(h.angle * 1000) / 1000]),
      solved.candidate.sequence,
    ]);
    if (seen.has(key)) continue;
    seen.add(key);
    results.push({ candidate: solved.candidate, report });
  }
  return results
    .map((r, i) => ({ r, i }))
    .sort(
      (a, b) =>
        STATUS_ORDER[a.r.report.status] - STATUS_ORDER[b.r.report.status] ||
        a.r.report.maxPosition - b.r.report.maxPosition ||
        a.i - b.i,
    )
    .map((x) => x.r);
}
