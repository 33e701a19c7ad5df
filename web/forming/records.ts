// Forming records: target, settings, candidate and report of a forming check, and the result stored on a sheet.
import { isObject } from "../model/checks";
import type { Sheet } from "../model/types";
import type { FormationCandidate, FormationReport, FormationSettings, FormationTarget } from "../model/formationTypes";
import {
  MAX_FORMING_ANGLES,
  MAX_FORMING_COLLISIONS,
  MAX_FORMING_HINGES,
  MAX_FORMING_MESSAGES,
  MAX_FORMING_PAIRS,
  MAX_FORMING_TEXT,
} from "../model/limits";

export type {
  FormationKind,
  FormationTarget,
  FormationSettings,
  FormationHinge,
  FormationCandidate,
  FormationCollision,
  FormationProcess,
  FormationReport,
  FormationRecord,
} from "../model/formationTypes";

const RECORD_INVALID = "保存的成型目标或报告数据无效";

const FACE_ID = /^p[1-9][0-9]*$/;
const EDGE_ID = /^e[1-9][0-9]*$/;
const HINGE_ID = /^h[1-9][0-9]*$/;

function isText(v: unknown): v is string {
  return typeof v === "string" && v.length < MAX_FORMING_TEXT;
}

function isNumber(v: unknown): v is number {
  return typeof v === "number" && Number.isFinite(v);
}

function isId(pattern: RegExp, v: unknown): v is string {
  return typeof v === "string" && pattern.test(v);
}

function isCount(v: unknown): boolean {
  return Number.isInteger(v) && (v as number) >= 0;
}

function inRange(v: unknown, low: number, high: number): boolean {
  return isNumber(v) && v >= low && v <= high;
}

function validPairs(v: unknown, pattern: RegExp): boolean {
  if (!Array.isArray(v) || v.length > MAX_FORMING_PAIRS) return false;
  return v.every((e) => isObject(e) && isId(pattern, e.a) && isId(pattern, e.b) && e.a !== e.b);
}

function validTarget(t: unknown): boolean {
  if (!isObject(t)) return false;
  if (t.kind !== "box" && t.kind !== "tray" && t.kind !== "other") return false;
  if (!isId(FACE_ID, t.base)) return false;
  const d = t.dimensions;
  if (!Array.isArray(d) || d.length !== 3) return false;
  if (!d.every((x) => x === null || (isNumber(x) && x > 0 && x <= 1e6))) return false;
  if (!validPairs(t.edgePairs, EDGE_ID) || !validPairs(t.contacts, FACE_ID)) return false;
  const angles = t.angles;
  if (!isObject(angles)) return false;
  const names = Object.keys(angles);
  if (names.length > MAX_FORMING_ANGLES) return false;
  if (!names.every((n) => HINGE_ID.test(n) && isNumber(angles[n]) && Math.abs(angles[n] as number) <= 180)) {
    return false;
  }
  return t.complete === undefined || typeof t.complete === "boolean";
}

function validSettings(s: unknown): boolean {
  return (
    isObject(s) &&
    inRange(s.positionTolerance, 0.001, 10) &&
    inRange(s.angleTolerance, 0.001, 10) &&
    Number.isInteger(s.maxDepth) &&
    inRange(s.maxDepth, 1, 14) &&
    Number.isInteger(s.maxEvaluations) &&
    inRange(s.maxEvaluations, 1, 5000) &&
    (s.allowCoplanarContact === undefined || typeof s.allowCoplanarContact === "boolean")
  );
}

function validReport(r: unknown): boolean {
  if (!isObject(r)) return false;
  if (!isText(r.basis) || !isText(r.candidateBasis) || !isText(r.worstConnection)) return false;
  if (r.status !== "satisfied" && r.status !== "pending" && r.status !== "failed") return false;
  if (!isNumber(r.maxPosition) || r.maxPosition < 0 || !isNumber(r.maxAngle) || r.maxAngle < 0) return false;
  const d = r.dimensions;
  if (!Array.isArray(d) || d.length !== 3 || !d.every(isNumber)) return false;
  const m = r.messages;
  if (!Array.isArray(m) || m.length > MAX_FORMING_MESSAGES || !m.every(isText)) return false;
  const c = r.collisions;
  if (!Array.isArray(c) || c.length > MAX_FORMING_COLLISIONS) return false;
  if (!c.every((e) => isObject(e) && isId(FACE_ID, e.a) && isId(FACE_ID, e.b) && inRange(e.progress, 0, 1))) {
    return false;
  }
  const p = r.process;
  if (!isObject(p)) return false;
  if (p.status !== "passed" && p.status !== "unknown" && p.status !== "failed" && p.status !== "not_checked") {
    return false;
  }
  if (!isCount(p.evaluations) || !isCount(p.certified) || !isCount(p.unresolved)) return false;
  return isNumber(r.iterations) && r.iterations >= 0;
}

function validCandidate(c: unknown): boolean {
  if (!isObject(c) || !isId(FACE_ID, c.base) || !isText(c.name)) return false;
  const h = c.hinges;
  if (!Array.isArray(h) || h.length > MAX_FORMING_HINGES) return false;
  if (!h.every((e) => isObject(e) && isId(HINGE_ID, e.id) && inRange(e.angle, -180, 180) && isText(e.reason))) {
    return false;
  }
  const s = c.sequence;
  return Array.isArray(s) && s.length <= MAX_FORMING_HINGES && s.every((x) => isId(HINGE_ID, x));
}

/**
 * The check of a stored forming record when a project is read: throws
 * "保存的成型目标或报告数据无效" unless the record has the shape of a `FormationRecord` within its
 * stored limits. Face, edge and hinge numbers are not matched against the sheet here.
 */
export function validateFormationRecord(record: unknown): void {
  const ok =
    isObject(record) &&
    isText(record.geometryKey) &&
    record.target != null &&
    record.settings != null &&
    record.report != null &&
    record.candidate != null &&
    validTarget(record.target) &&
    validSettings(record.settings) &&
    validReport(record.report) &&
    validCandidate(record.candidate);
  if (!ok) throw new Error(RECORD_INVALID);
}

export const STALE_MESSAGE = "工程几何或折角已变化，需要重新检查";

export const formationStatusLabels: Record<FormationReport["status"], string> = {
  satisfied: "满足已定义约束",
  pending: "候选待确认",
  failed: "检查失败",
};

/** The starting target of the dialog: a closed box on the given fixed face. */
export function defaultFormationTarget(base = "p1"): FormationTarget {
  return { kind: "box", base, dimensions: [null, null, null], edgePairs: [], contacts: [], angles: {} };
}

/** The starting tolerances and budgets of a check. */
export function defaultFormationSettings(): FormationSettings {
  return { positionTolerance: 0.1, angleTolerance: 0.1, maxDepth: 10, maxEvaluations: 1500 };
}

// Key texts are only compared for equality: each is the JSON text of an array built here, so the
// member order never depends on how a record happened to be assembled.

/** Ties a report to the sheet state it checked: identity, material, creases, anchor, placement, locks. */
export function sheetBasisKey(sheet: Sheet): string {
  return JSON.stringify([
    sheet.id ?? null,
    sheet.polygon ?? null,
    sheet.cuts ?? null,
    sheet.creases ?? null,
    sheet.anchor ?? null,
    sheet.position ?? null,
    sheet.rotation ?? null,
    sheet.folding ?? null,
  ]);
}

/** Ties a report to the candidate, target and settings it was made for. */
export function candidateBasisKey(
  candidate: FormationCandidate | null | undefined,
  target: FormationTarget | null | undefined,
  settings: FormationSettings | null | undefined,
): string {
  return JSON.stringify([candidate ?? null, target ?? null, settings ?? null]);
}

/** The material and crease lines, without angles, directions, sides or placement. */
export function formationGeometryKey(sheet: Sheet): string {
  return JSON.stringify([
    sheet.polygon ?? null,
    sheet.cuts ?? null,
    (sheet.creases ?? []).map((c) => [c.id ?? null, c.a ?? null, c.b ?? null]),
  ]);
}

/**
 * Marks the sheet's stored report stale, in place, once the sheet no longer has the state it was
 * checked on. The basis stays, so the mark is never undone and the message stands once.
 */
export function markFormationStale(sheet: Sheet): void {
  const report = sheet.formation?.report;
  if (!report || report.basis === sheetBasisKey(sheet)) return;
  report.status = "pending";
  report.stale = true;
  if (report.process) report.process.status = "unknown";
  const messages = [...(Array.isArray(report.messages) ? report.messages : []), STALE_MESSAGE];
  report.messages = messages.filter((m, i) => messages.indexOf(m) === i);
}
