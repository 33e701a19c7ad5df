// Formula parameters: their records, the checks a project file must pass, and their evaluation.
import { fail, isIdText, isLengthMap, isNumber, isObject, type Rec } from "../model/checks";
import { deepClone } from "../model/json";

import type { Parameter } from "../model/solveTypes";

export type { FormulaNode, ParameterUnit, ParameterBinding, Parameter } from "../model/solveTypes";

const LIST_INVALID = "工程参数过多或无效";
const PARAMETER_INVALID = "尺寸参数数据无效";
const BINDING_INVALID = "尺寸引用已失效，请重新指定目标";

const MAX_PARAMETERS = 1000;
const MAX_NAME = 100;
const MAX_EXPRESSION = 1000;
const MAX_AST_DEPTH = 64;
const MAX_PRESERVED = 10000;

/** A node is valid when it and everything below it lie at most 64 levels below the root. */
function validNode(node: unknown, depth: number): boolean {
  if (depth > MAX_AST_DEPTH || !isObject(node)) return false;
  switch (node.kind) {
    case "number":
      return isNumber(node.value) && (node.unit === "mm" || node.unit === "scalar");
    case "ref":
      return isIdText(node.id);
    case "unary":
      return (node.op === "+" || node.op === "-") && validNode(node.value, depth + 1);
    case "binary":
      return (
        (node.op === "+" || node.op === "-" || node.op === "*" || node.op === "/") &&
        validNode(node.left, depth + 1) &&
        validNode(node.right, depth + 1)
      );
    default:
      return false;
  }
}

function validParameterFields(p: unknown, usedIds: Set<string>): p is Rec {
  if (!isObject(p)) return false;
  if (!isIdText(p.id) || usedIds.has(p.id)) return false;
  if (typeof p.name !== "string" || p.name.length > MAX_NAME) return false;
  if (typeof p.expression !== "string" || p.expression.length > MAX_EXPRESSION) return false;
  if (!isNumber(p.value)) return false;
  if (p.unit !== "mm" && p.unit !== "scalar") return false;
  return p.ast === undefined || validNode(p.ast, 0);
}

function isLinkedExtrusion(sheet: Rec | undefined, id: string): boolean {
  const cad = sheet?.cad;
  const features = isObject(cad) && Array.isArray(cad.features) ? (cad.features as unknown[]) : [];
  return features.some((f) => isObject(f) && f.id === id && f.kind === "extrude" && f.independentSides !== true);
}

function validBinding(b: unknown, sheetsById: Map<string, Rec>): boolean {
  if (!isObject(b)) return false;
  if (!isIdText(b.sheetId) || !sheetsById.has(b.sheetId)) return false;
  if (b.mode !== undefined && b.mode !== "local" && b.mode !== "shape") return false;
  if (b.holeId !== undefined && (!isIdText(b.holeId) || b.featureId === undefined)) return false;
  for (const key of ["edgeId", "featureId", "stage"]) {
    if (b[key] !== undefined && !isIdText(b[key])) return false;
  }
  if (b.extrusionId !== undefined) {
    if (!isIdText(b.extrusionId) || !isLinkedExtrusion(sheetsById.get(b.sheetId), b.extrusionId)) return false;
  }
  if (b.preservedLengths !== undefined && !isLengthMap(b.preservedLengths, MAX_PRESERVED)) return false;
  if (b.property !== undefined && b.property !== "width" && b.property !== "height" && b.property !== "radius") {
    return false;
  }
  return b.edgeId !== undefined || b.extrusionId !== undefined || (b.featureId !== undefined && b.property !== undefined);
}

/**
 * The file checks of a project's "parameters" value, run after the sheets' histories were checked.
 * `sheets` are the project's (already checked) sheets. Throws "工程参数过多或无效" for a list that is
 * not one or too long, then per parameter in order "尺寸参数数据无效" for its own fields and
 * "尺寸引用已失效，请重新指定目标" for its binding. An absent value passes. Names, units of formulas and
 * formula correctness are left to `evaluateParameters`.
 */
export function validateParameterRecords(value: unknown, sheets: readonly unknown[]): void {
  if (value === undefined) return;
  if (!Array.isArray(value) || value.length > MAX_PARAMETERS) fail(LIST_INVALID);
  const sheetsById = new Map<string, Rec>();
  for (const s of sheets) {
    if (isObject(s) && typeof s.id === "string" && !sheetsById.has(s.id)) sheetsById.set(s.id, s);
  }
  const usedIds = new Set<string>();
  for (const p of value) {
    if (!validParameterFields(p, usedIds)) fail(PARAMETER_INVALID);
    usedIds.add(p.id as string);
    if (p.binding !== undefined && !validBinding(p.binding, sheetsById)) fail(BINDING_INVALID);
  }
}

/**
 * A new list (deep copy, same order) with every parameter's value evaluated; the input is not
 * changed. The formula evaluator is not part of this build yet: the stored values are kept as they
 * are, which is exact for files whose values were evaluated when they were written.
 */
export function evaluateParameters(parameters: readonly Parameter[]): Parameter[] {
  return deepClone(parameters as Parameter[]);
}
