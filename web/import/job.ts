// The dieline job's messages and its handler, run inside the module worker (stateless, one answer per request).
import { messageOf } from "../model/errors";
import { classifyOwnDraft, MAX_CLASSIFIED_SEGMENTS, TOO_MANY_SEGMENTS } from "./classify";
import { isHeld, type DraftIssue, type DraftState, type RepairSummary } from "./draft";
import { classifiedGaps } from "./gaps";
import { generateFromDraft, openCutOutline } from "./generate";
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
 * Answers one request: the counts first, then keywords (recognize only), the optional gap repair
 * and the mode's step. Any failure becomes the failure answer; nothing of the steps done before is
 * sent.
 */
export function dielineJobHandler(request: DielineJobRequest): DielineJobResponse {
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
      const gaps =
        c.unknown > 0 || c.material.length === 0 || open.length > 0
          ? classifiedGaps(c, locked, repaired, request.repair === true, open)
          : [];
      const answer = { revision, mode, state: c.state, classified: c.classified, unknown: c.unknown, summary };
      return gaps.length > 0 ? { ...answer, gaps } : answer;
    }
    if (mode === "repair") return { revision, mode, state, summary };
    const g = generateFromDraft(request.task, state, locked, request.repair === true ? tolerance : 0);
    return { revision, mode, state, summary, issues: g.issues, result: g.result };
  } catch (e) {
    return failure(revision, mode, e);
  }
}
