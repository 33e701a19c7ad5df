// 3D spatial constraints between entities of the folded sheets: their records and their solve.
import { checkNamedRecords, isNumber, isObject, isTriple } from "../model/checks";
import type { Project } from "../model/types";

export type { SpatialKind, SpatialEntityRef, SpatialConstraint } from "../model/solveTypes";

const LIST_INVALID = "三维约束列表无效";
const ENTRY_INVALID = "三维约束数据无效";
const TOO_MANY_ACTIVE = "最多支持 128 个活动三维约束";

const MAX_STORED = 256;
const MAX_ACTIVE = 128;
const MAX_NAME = 100;
const MAX_FIXED_POINTS = 10000;

const KINDS = new Set<string>([
  "fixed",
  "parallel",
  "perpendicular",
  "angle",
  "coincident",
  "center",
  "distance",
  "axisDistance",
  "axisParallel",
  "coplanar",
]);
const ENTITY_KINDS = new Set(["vertex", "edge", "face"]);
const AXES = new Set(["x", "y", "z"]);

function validRef(r: unknown): boolean {
  return (
    isObject(r) &&
    typeof r.sheetId === "string" &&
    typeof r.entityId === "string" &&
    typeof r.kind === "string" &&
    ENTITY_KINDS.has(r.kind)
  );
}

function validFixedPoints(v: unknown): boolean {
  if (v === undefined) return true;
  if (!Array.isArray(v) || v.length > MAX_FIXED_POINTS) return false;
  return v.every(isTriple);
}

/**
 * The file checks of a project's "spatialConstraints" value: absent, or a list of at most 256
 * entries ("三维约束列表无效"), each with a distinct text id, a name of at most 100 characters, a known
 * kind, entity references "a" and optional "b", an axis, a finite value below 10,000,000 in
 * magnitude, a boolean "enabled" and optional "fixedPoints" of at most 10,000 triples
 * ("三维约束数据无效"). The per-kind rules are the solver's.
 */
export function validateSpatialRecords(value: unknown): void {
  checkNamedRecords(
    value,
    MAX_STORED,
    MAX_NAME,
    LIST_INVALID,
    ENTRY_INVALID,
    (c) =>
      typeof c.kind === "string" &&
      KINDS.has(c.kind) &&
      validRef(c.a) &&
      (c.b === undefined || validRef(c.b)) &&
      typeof c.axis === "string" &&
      AXES.has(c.axis) &&
      isNumber(c.value) &&
      typeof c.enabled === "boolean" &&
      validFixedPoints(c.fixedPoints),
  );
}

/**
 * Solves the enabled constraints and returns the same project; a project without enabled
 * constraints is returned untouched. More than 128 enabled constraints fail with
 * "最多支持 128 个活动三维约束". The solver itself is not part of this build yet: constrained sheets
 * keep the pose they were stored with, which a save made after a solved commit already satisfies.
 */
export function solveSpatialConstraints(project: Project): Project {
  const list = Array.isArray(project.spatialConstraints) ? project.spatialConstraints : [];
  const enabled = list.filter((c) => c.enabled);
  if (enabled.length === 0) return project;
  if (enabled.length > MAX_ACTIVE) throw new Error(TOO_MANY_ACTIVE);
  return project;
}
