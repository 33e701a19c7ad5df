// App's answer to an edited net dimension: lengths through a formula parameter and a parameter job, fold angles, rotations and positions directly.
import { newId } from "../model/ids";
import { deepClone } from "../model/json";
import type { Parameter, ParameterBinding, Project, Sheet } from "../model/types";
import { bindToExtrusion, preservedLengthsFor, setExtrusionSidesLinked } from "../history/localDimensions";
import { ParameterJobSlot, runParameterJob, type WorkerLike } from "../document/parameterJob";
import { parseFormula } from "../solve/parameters";
import { HOLE_EDIT_OPEN } from "../workbench/actions";
import { selectionPoints } from "../workbench/selectionGeometry";
import type { WorkbenchContext } from "../workbench/state";
import { movePoints3D } from "../linkage/linkage";
import { selectionPosition, type EditedDimension, type NetDimension } from "./dimensions";
import { setSignedFoldAngle } from "../model/foldAngle";

export const MODEL_CHANGED = "模型已变化，请重新打开这个尺寸";
export const INVALID_VALUE = "请输入有效数值";
export const OBJECT_GONE = "对象已不存在";
export const LENGTH_TOO_SMALL = "边长至少为 0.1 mm";
export const BAD_AXIS = "坐标轴无效";
export const NEAREST_REACHABLE = "已停在最近可达位置，展开轮廓不变";
export const ANGLE_RANGE = "折角范围为 −180°～180°";
export const ANGLE_LOCKED = "该折角已锁定，请先解除锁定";
export const CREASE_GONE = "折痕已失效";

/** What the edit needs of App. */
export type DimensionContext = Pick<
  WorkbenchContext,
  "latestState" | "latestProject" | "commitProject" | "replaceSheet" | "notify" | "update"
>;

/**
 * The sheet with the crease's angle set from a signed fold value (negative: mountain). Refuses a value
 * that is not finite or beyond ±180, a locked crease and a crease that is gone.
 */
export function applyFeatureDimension(sheet: Sheet, dimension: Pick<NetDimension, "id">, value: number): Sheet {
  if (!Number.isFinite(value)) throw new Error(INVALID_VALUE);
  if (Math.abs(value) > 180) throw new Error(ANGLE_RANGE);
  if ((sheet.folding?.lockedCreases ?? []).includes(dimension.id)) throw new Error(ANGLE_LOCKED);
  const out = deepClone(sheet);
  const crease = out.creases.find((c) => c.id === dimension.id);
  if (!crease) throw new Error(CREASE_GONE);
  setSignedFoldAngle(crease, value);
  return out;
}

/** The name of a new length parameter: the first free letter A to Z, then "尺寸27", "尺寸28", … */
export function newParameterName(parameters: readonly Pick<Parameter, "name">[]): string {
  const taken = new Set(parameters.map((p) => p.name));
  for (let n = 0; ; n++) {
    const name = n < 26 ? String.fromCharCode(65 + n) : `尺寸${n + 1}`;
    if (!taken.has(name)) return name;
  }
}

/** True when the parameter's formula is more than a plain number (a text that does not parse counts as a formula). */
export function isFormula(p: Parameter, parameters: readonly Parameter[]): boolean {
  try {
    return (p.ast ?? parseFormula(p.expression, parameters, p.name)).kind !== "number";
  } catch {
    return true;
  }
}

function lastStage(sheet: Sheet): string {
  const features = sheet.cad?.features ?? [];
  return features.length > 0 ? features[features.length - 1].id : "base";
}

/**
 * The project copy a length edit sends to the job: the extrusion relinked when the editor's
 * check box changed it, and the value written into the one parameter that drives the edge (or a new
 * one). Throws the edit's refusals. Also tells whether the binding is an extrusion's.
 */
export function lengthEditProject(
  latest: Project,
  dimension: NetDimension,
  value: number,
): { project: Project; extrusion: boolean } {
  if (value < 0.1) throw new Error(LENGTH_TOO_SMALL);
  const copy = deepClone(latest);
  const before = latest.sheets.find((s) => s.id === dimension.sheetId) as Sheet;
  const sheetId = dimension.sheetId;
  const extrusionId = dimension.extrusionId;
  let relinks = false;
  if (dimension.kind === "edge" && extrusionId !== undefined && dimension.linkedSides !== undefined) {
    const feature = (before.cad?.features ?? []).find((f) => f.id === extrusionId);
    const linkedNow = !(feature && feature.kind === "extrude" && feature.independentSides === true);
    relinks = dimension.linkedSides !== linkedNow;
    setExtrusionSidesLinked(copy, sheetId, extrusionId, dimension.linkedSides, dimension.id);
  }
  const sheet = copy.sheets.find((s) => s.id === sheetId) as Sheet;
  let binding: ParameterBinding;
  if (dimension.kind === "extrusion") {
    binding = { sheetId, extrusionId: dimension.id, mode: "local" };
  } else {
    binding = bindToExtrusion(sheet, { sheetId, edgeId: dimension.id, mode: "local", stage: lastStage(sheet) });
    if (binding.extrusionId === undefined) binding.preservedLengths = preservedLengthsFor(before, dimension.id);
  }
  const parameters = (copy.parameters ??= []);
  const drivers = parameters.filter((p) => {
    const b = p.binding;
    if (!b || b.sheetId !== sheetId) return false;
    const bound = bindToExtrusion(sheet, b);
    return binding.extrusionId !== undefined
      ? bound.extrusionId === binding.extrusionId
      : bound.edgeId === binding.edgeId;
  });
  if (drivers.length > 1)
    throw new Error(`此拉伸存在重复尺寸参数：${drivers.map((p) => p.name).join("、")}；请解除重复绑定`);
  const P = drivers[0];
  if (P) {
    const formula = isFormula(P, parameters);
    if (formula && !(relinks && Math.abs(value - P.value) < 1e-4))
      throw new Error(`此边由公式 ${P.name} 驱动，请在工程参数中修改表达式`);
    if (!formula) {
      P.expression = `${String(value)} mm`;
      delete P.ast;
    }
    P.binding = binding;
  } else {
    parameters.push({
      id: newId(),
      name: newParameterName(parameters),
      unit: "mm",
      expression: `${String(value)} mm`,
      value,
      binding,
    });
  }
  return { project: copy, extrusion: binding.extrusionId !== undefined };
}

/** The edit's job slot and worker start; one per workbench. */
export interface DimensionJobs {
  slot: ParameterJobSlot;
  startWorker?: () => WorkerLike;
}

/**
 * Applies an edited dimension; resolves true when the project changed, false when a commit was
 * refused (it showed its message) or a newer edit took the job over, and fails with the message the
 * editor shows.
 */
export async function editNetDimension(
  ctx: DimensionContext,
  jobs: DimensionJobs,
  dimension: EditedDimension,
  value: number,
): Promise<boolean> {
  const latest = ctx.latestProject.current;
  const state = ctx.latestState();
  if (dimension.revision !== latest.updated) throw new Error(MODEL_CHANGED);
  if (state.holeTarget) throw new Error(HOLE_EDIT_OPEN);
  if (!Number.isFinite(value)) throw new Error(INVALID_VALUE);
  const sheet = latest.sheets.find((s) => s.id === dimension.sheetId);
  if (!sheet) throw new Error(OBJECT_GONE);

  if (dimension.kind === "edge" || dimension.kind === "extrusion") {
    const { project, extrusion } = lengthEditProject(latest, dimension, value);
    const outcome = await runParameterJob(
      jobs.slot,
      "dimension",
      project,
      { latestProject: () => ctx.latestProject.current, commitProject: ctx.commitProject },
      jobs.startWorker,
    );
    if (outcome.status === "failed") throw new Error(outcome.message);
    if (outcome.status !== "committed") return false;
    if (extrusion) ctx.update({ extrusionLength: value });
    return true;
  }
  if (dimension.kind === "fold") return ctx.replaceSheet(applyFeatureDimension(sheet, dimension, value));

  const axis = Number(dimension.id);
  if (axis !== 0 && axis !== 1 && axis !== 2) throw new Error(BAD_AXIS);
  const selection = dimension.selection ?? state.selection;
  if (dimension.kind === "rotation") {
    return ctx.commitProject(
      (p) => {
        const s = p.sheets.find((x) => x.id === sheet.id);
        if (s) s.rotation[axis] = value;
      },
      { keepNetPosition: true },
    );
  }
  const fold = latest.view.fold;
  const c = selectionPosition(sheet, selection, fold);
  const offset = [0, 0, 0];
  offset[axis] = value - c[axis];
  if (selection.mode === "object") {
    const ids = selection.objects ?? [sheet.id];
    return ctx.commitProject((p) => {
      for (const s of p.sheets)
        if (ids.includes(s.id))
          s.position = [s.position[0] + offset[0], s.position[1] + offset[1], s.position[2] + offset[2]];
    });
  }
  const fit = movePoints3D(sheet, selectionPoints(sheet, selection), offset, fold);
  const ok = ctx.replaceSheet(fit.sheet);
  if (ok && fit.limited) ctx.notify(NEAREST_REACHABLE);
  return ok;
}
