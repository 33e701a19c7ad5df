// The dieline job's messages and its handler, run inside the module worker (stateless, one answer per request).
import { messageOf } from "../model/errors";
import { classifyOwnDraft, MAX_CLASSIFIED_SEGMENTS, TOO_MANY_SEGMENTS } from "./classify";
import type { Point } from "../model/types";
import { isHeld, requireNode, type DraftIssue, type DraftState, type RepairSummary } from "./draft";
import { MAX_REPAIR_TOLERANCE } from "./draftFile";
import { classifiedGaps } from "./gaps";
import { generateFromDraft, OPEN_END, openCutOutline } from "./generate";
import { creaseShortMessage, gapMessage } from "./gapWording";
import { knotOf, knotTolerances, looseEnds } from "./nodeCluster";
import { preclassifyByKeywords } from "./keywords";
import type { RecognitionResult } from "./recognize";
import { repairGaps, repairOwnDraft } from "./repair";
import type { IllustratorTask } from "./task";

export type DielineJobMode = "recognize" | "repair" | "generate";

export interface DielineJobRequest {
  revision: number;
  task: IllustratorTask;
  state: DraftState;
  /** Any other value runs as "generate". */
  mode?: DielineJobMode | string;
  repair?: boolean;
  tolerance?: number;
  lockedLayers?: string[];
}

interface Head {
  revision: number;
  mode: string;
}

export type DielineJobResponse =
  | (Head & {
      state: DraftState;
      classified: number;
      unknown: number;
      summary: RepairSummary | null;
      /** Where the outline stays open, while lines stay unknown or no closed outline was found. */
      gaps?: DraftIssue[];
    })
  | (Head & { state: DraftState; summary: RepairSummary | null })
  | (Head & {
      state: DraftState;
      summary: RepairSummary | null;
      issues: DraftIssue[];
      result: RecognitionResult | null;
    })
  | (Head & { error: string; issues: DraftIssue[]; result: null });

/** A recognition the repair's junctions pushed past the segments a classification takes. */
export const splitPastLimit = (drawn: number, junctions: number) =>
  `图中 ${drawn} 条线段，间隙修复在 ${junctions} 处接点拆分后超过自动识别的 ${MAX_CLASSIFIED_SEGMENTS} 条上限：请关闭“识别 / 生成前修复微小间隙”后识别，或分批读取`;

/** The text form of a thrown value: an error's name, ": " and its message; anything else as text. */
export function errorText(e: unknown): string {
  return e instanceof Error ? `${e.name}: ${e.message}` : messageOf(e);
}

function failure(revision: number, mode: string, e: unknown): DielineJobResponse {
  const error = errorText(e);
  return { revision, mode, error, issues: [{ message: error, ids: [] }], result: null };
}

/**
 * The failure answer of a request its counts alone refuse, or null: a recognition of more segments
 * than a classification takes is refused before the keywords and the repair work on the draft, unless
 * the repair could merge it below the limit. The repair removes only duplicates and collinear pieces
 * of the segments it works on; those it leaves alone (ignored by the user or on a locked layer) all
 * stay, and of the rest at least one. Otherwise the repair runs and the classification refuses what
 * is still too many.
 */
export function refusedFromCount(request: DielineJobRequest): DielineJobResponse | null {
  const mode = request.mode ?? "generate";
  const segments = request.state.segments;
  if (mode !== "recognize" || segments.length <= MAX_CLASSIFIED_SEGMENTS) return null;
  if (request.repair === true) {
    const locked = new Set(Array.isArray(request.lockedLayers) ? request.lockedLayers : []);
    let untouched = 0;
    for (const seg of segments)
      if (locked.has(seg.layer) || (seg.role === "ignore" && isHeld(seg, locked))) untouched++;
    if (untouched + Math.min(1, segments.length - untouched) <= MAX_CLASSIFIED_SEGMENTS) return null;
  }
  return failure(request.revision, mode, new Error(TOO_MANY_SEGMENTS));
}

/**
 * Open ends weighed for a knot a tolerance ties, and the tolerances tried per end and in all: each
 * try is a recognition, so a drawing left open at many places costs a few more, not one per place.
 */
const KNOT_ENDS = 5;
const KNOT_TRIALS = 3;
const KNOT_TRIALS_IN_ALL = 6;

/**
 * The outline's open ends with nothing else to say of them: an end hanging from a knot of nodes a
 * hair apart (see `knotOf`) is named with the tolerance that ties the knot, once a recognition at
 * that tolerance no longer finds the end open; such ends come first, as the other hairline gaps do.
 */
function knotsFirst(
  request: DielineJobRequest,
  state: DraftState,
  open: DraftIssue[],
  tolerance: number,
): DraftIssue[] {
  const locked = Array.isArray(request.lockedLayers) ? request.lockedLayers : [];
  const tied: DraftIssue[] = [];
  const tried = new Map<string, Point[] | null>();
  /** The open ends a recognition at t leaves, or null when it stops short of tracing the outline. */
  const openAt = (t: string): Point[] | null => {
    if (!tried.has(t)) {
      if (tried.size >= KNOT_TRIALS_IN_ALL) return null;
      let left: Point[] | null = null;
      try {
        const copy = preclassifyByKeywords(request.task, request.state, locked);
        const repaired = repairOwnDraft(copy, Number(t), locked).state;
        const c = classifyOwnDraft(request.task, repaired, locked, Number(t));
        if (c.unknown === 0 && c.material.length > 0)
          left = openCutOutline(request.task, c.state).flatMap((i) => (i.at ? [i.at] : []));
      } catch {
        left = null;
      }
      tried.set(t, left);
    }
    return tried.get(t) ?? null;
  };
  for (const issue of open.slice(0, KNOT_ENDS)) {
    if (!issue.at || issue.ids.length !== 1) continue;
    const knot = knotOf(state, issue.ids[0], issue.at, tolerance);
    if (!knot) continue;
    const reach = Math.hypot(issue.at[0] - knot.at[0], issue.at[1] - knot.at[1]) + MAX_REPAIR_TOLERANCE;
    for (const [t, width] of knotTolerances(knot, tolerance).slice(0, KNOT_TRIALS)) {
      const left = openAt(t);
      if (!left || left.some((p) => Math.hypot(p[0] - knot.at[0], p[1] - knot.at[1]) <= reach)) continue;
      tied.push({
        message: gapMessage(knot.at, width, { tolerance: t }, request.repair === true),
        ids: issue.ids,
        at: knot.at,
      });
      break;
    }
  }
  return tied.length > 0 ? [...tied, ...open] : open;
}

/**
 * A crease left dangling with no place named, its end a hair from a knot of nodes (a corner a
 * rounded coordinate missed): named with where it stops and the tolerance that ties the knot, once
 * a recognition and a generation at that tolerance leave no crease dangling and fewer issues.
 */
function creaseKnots(
  request: DielineJobRequest,
  state: DraftState,
  issues: DraftIssue[],
  tolerance: number,
): DraftIssue[] {
  const tried = new Map<string, boolean>();
  const ties = (t: string): boolean => {
    if (!tried.has(t)) {
      if (tried.size >= KNOT_TRIALS_IN_ALL) return false;
      const ask = { ...request, repair: true, tolerance: Number(t) };
      const r = dielineJobHandler({ ...ask, mode: "recognize" }, false);
      let fewer = false;
      if ("classified" in r && !r.gaps && r.unknown === 0) {
        const g = dielineJobHandler({ ...ask, state: r.state, mode: "generate" }, false);
        fewer = "issues" in g && g.issues.length < issues.length && !g.issues.some((i) => i.message.includes("悬空"));
      }
      tried.set(t, fewer);
    }
    return tried.get(t) === true;
  };
  return issues.map((issue) => {
    if (issue.at || issue.ids.length !== 1 || !issue.message.includes("悬空")) return issue;
    const seg = state.segments.find((s) => s.id === issue.ids[0] && s.role === "fold");
    if (!seg) return issue;
    for (const end of [seg.a, seg.b]) {
      const p = requireNode(state, end).point;
      const knot = knotOf(state, seg.id, p, tolerance, true);
      if (!knot) continue;
      for (const [t, width] of knotTolerances(knot, tolerance).slice(0, KNOT_TRIALS)) {
        if (!ties(t)) continue;
        const way = creaseShortMessage(p, width, true, t, request.repair === true);
        return { ...issue, message: `${issue.message}：${way}`, at: [p[0], p[1]] };
      }
    }
    // No tolerance ties it: where it dangles, if the graph shows one end that nothing meets.
    const loose = looseEnds(state, seg.id, tolerance);
    return loose.length === 1 ? { ...issue, at: loose[0] } : issue;
  });
}

/**
 * Answers one request: the counts first, then keywords (recognize only), the optional gap repair
 * and the mode's step. Any failure becomes the failure answer; nothing of the steps done before is
 * sent. Without `trials`, no tolerance is tried for a knot (see `knotsFirst`, `creaseKnots`): the
 * answer of a trial itself.
 */
export function dielineJobHandler(request: DielineJobRequest, trials = true): DielineJobResponse {
  const revision = request.revision;
  const mode = request.mode ?? "generate";
  const refused = refusedFromCount(request);
  if (refused) return refused;
  try {
    const locked = Array.isArray(request.lockedLayers) ? request.lockedLayers : [];
    const tolerance = request.tolerance ?? 0.001;
    // A recognition works on its own copy from the keywords on: the later steps take it over.
    const own = mode === "recognize";
    let state = own ? preclassifyByKeywords(request.task, request.state, locked) : request.state;
    let summary: RepairSummary | null = null;
    if (request.repair === true) {
      const repaired = own ? repairOwnDraft(state, tolerance, locked) : repairGaps(state, tolerance, locked);
      state = repaired.state;
      summary = repaired.summary;
    }
    if (own) {
      // Drawn within the limit, pushed over it by the repair's junctions: say so.
      const drawn = request.state.segments.length;
      if (summary && drawn <= MAX_CLASSIFIED_SEGMENTS && state.segments.length > MAX_CLASSIFIED_SEGMENTS)
        throw new Error(splitPastLimit(drawn, summary.junctions));
      const repaired = request.repair === true ? tolerance : undefined;
      const c = classifyOwnDraft(request.task, state, locked, repaired);
      // With every line given a role, the outline must still close as generation traces it.
      const open = c.unknown === 0 && c.material.length > 0 ? openCutOutline(request.task, c.state) : [];
      let gaps =
        c.unknown > 0 || c.material.length === 0 || open.length > 0
          ? classifiedGaps(c, locked, repaired, request.repair === true, open)
          : [];
      if (trials && open.length > 0 && gaps.length > 0 && gaps.every((g) => g.message.endsWith(OPEN_END)))
        gaps = knotsFirst(request, c.state, gaps, tolerance);
      const answer = { revision, mode, state: c.state, classified: c.classified, unknown: c.unknown, summary };
      return gaps.length > 0 ? { ...answer, gaps } : answer;
    }
    if (mode === "repair") return { revision, mode, state, summary };
    const g = generateFromDraft(request.task, state, locked, request.repair === true ? tolerance : 0);
    const issues = trials ? creaseKnots(request, state, g.issues, tolerance) : g.issues;
    return { revision, mode, state, summary, issues, result: g.result };
  } catch (e) {
    return failure(revision, mode, e);
  }
}
