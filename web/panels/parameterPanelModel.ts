// What the parameter panel decides without drawing: its state, the working copy a definition or a
// pick makes, bindings, the lists and project an apply, unbind or delete sends, and its notes.
import { resolveEdgeRef } from "../history/topology";
import { preservedLengthsFor } from "../history/localDimensions";
import { messageOf } from "../model/errors";
import { newId } from "../model/ids";
import { deepClone } from "../model/json";
import { MAX_PARAMETERS } from "../model/limits";
import type { EdgeRef } from "../model/refs";
import type { Parameter, ParameterBinding, Project, Sheet } from "../model/types";
import { measureBinding } from "../solve/measure";
import { drivesBoundParameter } from "../solve/parameters";
import type { ParameterJobOutcome } from "../document/parameterJob";
import {
  appliedParameters,
  bindingLabel,
  lastStageOf,
  nextParameterName,
  normaliseBinding,
  sameTarget,
  valueText,
  withReference,
} from "./panelModel";

export const REFUSED = "模型未更新：请先完成当前草图或取消其他编辑，再应用参数";
export const SOURCE_LOST = "边来源已失效，请重新选边";
export const CURVED = "曲线请引用孔直径或宽高";
export const TOO_MANY = "工程参数最多 1000 个";
const OBJECT_GONE = "参数对象已删除";

export type Picking = "reference" | "target" | null;

export interface ParameterPanelState {
  working: Parameter | null;
  pending: Parameter[];
  picking: Picking;
  /** Per sheet: "保持直角与平行" chosen for the next job. */
  overrides: Record<string, boolean>;
  busy: boolean;
  alert: string;
}

export const EMPTY: ParameterPanelState = {
  working: null,
  pending: [],
  picking: null,
  overrides: {},
  busy: false,
  alert: "",
};

/** The alert text of a refused pick: an error's own text ("Error: …"), anything else after "Error: ". */
export function errorText(err: unknown): string {
  return err instanceof Error ? String(err) : `Error: ${String(err)}`;
}

/** A copy of a parameter as the working copy: its binding normalised. */
export function workingCopy(project: Project, p: Parameter): Parameter {
  const copy = deepClone(p);
  if (copy.binding) copy.binding = normaliseBinding(project, copy.binding);
  return copy;
}

/**
 * What a definition opens: the parameter that drives `target` already, else a new one named after
 * the others, holding the target's measure (10 without a target); a target that cannot be measured
 * gives its message instead.
 */
export function definition(project: Project, target?: ParameterBinding): { working: Parameter } | { alert: string } {
  const list = project.parameters ?? [];
  const existing = target ? list.find((p) => p.binding && sameTarget(project, p.binding, target)) : undefined;
  if (existing) return { working: workingCopy(project, existing) };
  let value = 10;
  let binding: ParameterBinding | undefined;
  if (target) {
    binding = normaliseBinding(project, target);
    const sheet = project.sheets.find((s) => s.id === target.sheetId);
    try {
      if (!sheet) throw new Error(OBJECT_GONE);
      value = measureBinding(deepClone(sheet), binding);
    } catch (err) {
      return { alert: messageOf(err) };
    }
  }
  const working: Parameter = {
    id: newId(),
    name: nextParameterName(list.map((p) => p.name)),
    expression: valueText(value),
    value,
    unit: "mm",
  };
  if (binding) working.binding = binding;
  return { working };
}

/**
 * The working copy bound to `target`, with the binding to locate and the note to show; or the
 * alert naming the stored or pending parameter that drives that edge already.
 */
export function bound(
  project: Project,
  state: Pick<ParameterPanelState, "pending"> & { working: Parameter },
  target: ParameterBinding,
): { alert: string } | { working: Parameter; binding: ParameterBinding; note: string } {
  const { working, pending } = state;
  const other = [...(project.parameters ?? []), ...pending].find(
    (q) => q.id !== working.id && q.binding && sameTarget(project, q.binding, target),
  );
  if (other) return { alert: `该边已由 ${other.name} 驱动，请选择另一条边或编辑 ${other.name}` };
  const binding = normaliseBinding(project, target);
  return {
    working: { ...working, binding, unit: "mm" },
    binding,
    note: `已选择驱动边：${bindingLabel(project, binding)}；点击应用参数后更新模型`,
  };
}

/** What a pick of an edge in a view does while the panel picks. */
export type EdgePickStep =
  /** The pick is not the panel's (nothing open, not picking, or an unknown sheet). */
  | null
  /** The edge cannot be referenced. */
  | { alert: string }
  /** Picking the driven edge: bind the working copy to it. */
  | { bind: ParameterBinding }
  /** Picking a reference: the formula names it; `created` is a new pending parameter for it. */
  | { working: Parameter; pending: Parameter[]; created: Parameter | null };

/** The step a picked edge makes: a reference appended to the formula, or the target to bind. */
export function edgePick(
  project: Project,
  state: Pick<ParameterPanelState, "working" | "pending" | "picking">,
  sheetId: string,
  edge: EdgeRef,
): EdgePickStep {
  if (!state.working || !state.picking) return null;
  const sheet = project.sheets.find((x) => x.id === sheetId);
  if (!sheet) return null;
  let id: string;
  let length: number;
  try {
    const resolved = resolveEdgeRef(deepClone(sheet), edge);
    if (resolved.id.includes(":unresolved:")) throw new Error(SOURCE_LOST);
    if (resolved.curved) throw new Error(CURVED);
    id = resolved.id;
    length = Math.hypot(resolved.b[0] - resolved.a[0], resolved.b[1] - resolved.a[1]);
  } catch (err) {
    return { alert: errorText(err) };
  }
  const target: ParameterBinding = { sheetId, edgeId: id, mode: "local", stage: lastStageOf(sheet) };
  if (state.picking === "target") return { bind: target };
  const known = [...(project.parameters ?? []), ...state.pending].find(
    (q) => q.binding && sameTarget(project, q.binding, target),
  );
  let created: Parameter | null = null;
  if (!known) {
    const used = [...(project.parameters ?? []), ...state.pending, state.working].map((q) => q.name);
    created = {
      id: newId(),
      name: nextParameterName(used),
      expression: valueText(length),
      value: length,
      unit: "mm",
      binding: normaliseBinding(project, target),
    };
  }
  const reference = (known ?? created) as Parameter;
  const working = { ...state.working, expression: withReference(state.working.expression, reference.name) };
  delete working.ast;
  return { working, pending: created ? [...state.pending, created] : state.pending, created };
}

/**
 * The project a job runs on: `now` with `list` (bindings normalised, the working parameter's local
 * edge binding stamped with the sheet's last stage and the lengths it keeps) and each sheet's angle
 * choice. Sheets without a choice are `now`'s own records, topology included (the job posts them
 * without it and reads the rest); neither is changed. Throws when the working parameter's sheet is gone.
 */
export function jobProject(
  now: Project,
  list: readonly Parameter[],
  workingId: string | undefined,
  overrides: Readonly<Record<string, boolean>>,
): Project {
  const normalised = list.map((q) => (q.binding ? { ...q, binding: normaliseBinding(now, q.binding) } : q));
  const working = workingId !== undefined ? normalised.find((q) => q.id === workingId) : undefined;
  const b = working?.binding;
  if (working && b && b.mode === "local" && b.edgeId !== undefined && b.extrusionId === undefined) {
    const sheet = now.sheets.find((x) => x.id === b.sheetId);
    if (!sheet) throw new Error(OBJECT_GONE);
    working.binding = {
      ...b,
      stage: lastStageOf(sheet),
      preservedLengths: preservedLengthsFor(deepClone(sheet), b.edgeId),
    };
  }
  // Posting copies the project anyway: only what changes here is copied.
  const sheets = now.sheets.slice();
  for (const [sheetId, keep] of Object.entries(overrides)) {
    const at = sheets.findIndex((x) => x.id === sheetId);
    const sheet = sheets[at];
    if (sheet?.cad) sheets[at] = { ...sheet, cad: { ...sheet.cad, preserveAngles: keep } };
  }
  return { ...now, sheets, parameters: deepClone(normalised) };
}

/** The list an apply sends and the status it shows once committed; throws past the limits. */
export function appliedList(
  stored: readonly Parameter[],
  pending: readonly Parameter[],
  working: Parameter,
): { list: Parameter[]; status: string } {
  const list = appliedParameters(stored, pending, working);
  if (list.length > MAX_PARAMETERS) throw new Error(TOO_MANY);
  const status = working.binding
    ? `${working.name} 已驱动模型更新`
    : drivesBoundParameter(working.id, list)
      ? `${working.name} 已通过公式联动更新模型`
      : `${working.name} 已保存为用户参数，仅计算数值，不改变几何`;
  return { list, status };
}

/** The stored list with parameter `id`'s binding removed. */
export function withoutBinding(list: readonly Parameter[], id: string): Parameter[] {
  return list.map((q) => {
    if (q.id !== id) return q;
    const { binding, ...rest } = q;
    void binding;
    return rest as Parameter;
  });
}

/** The state after a job: closed on a commit, else no longer busy with the refusal or failure. */
export function afterJob(outcome: Exclude<ParameterJobOutcome, { status: "ended" }>): Partial<ParameterPanelState> {
  if (outcome.status === "committed") return { ...EMPTY };
  return { busy: false, alert: outcome.status === "refused" ? REFUSED : outcome.message };
}

/** The working copy with `patch`; a changed formula or unit drops the parsed tree. */
export function editedWorking(
  s: ParameterPanelState,
  patch: Partial<Parameter>,
  dropTree: boolean,
): Partial<ParameterPanelState> {
  if (!s.working) return {};
  const working = { ...s.working, ...patch };
  if (dropTree) delete working.ast;
  return { working };
}

/** Picking `kind` switched: picking a reference starts the formula afresh. */
export function toggledPicking(s: ParameterPanelState, kind: "reference" | "target"): Partial<ParameterPanelState> {
  if (s.picking === kind) return { picking: null };
  if (kind === "reference" && s.working) {
    const working = { ...s.working, expression: "" };
    delete working.ast;
    return { picking: kind, working };
  }
  return { picking: kind };
}

/** What the editor shows around the working copy. */
export interface EditorView {
  /** The stored parameter the working copy edits, when it is one. */
  stored: Parameter | undefined;
  binding: ParameterBinding | undefined;
  /** Bound to an edge (not an extrusion): the link mode is offered. */
  edgeBinding: boolean;
  /** The sheet whose shape options show: the binding's, else the current one. */
  shapeSheet: Sheet | undefined;
  keepAngles: boolean;
  /** The note under the reference button. */
  note: string;
}

/** The editor's derived values for the working copy `working`. */
export function editorView(
  project: Project,
  state: Pick<ParameterPanelState, "pending" | "overrides">,
  working: Parameter,
  selectedSheetId: string,
): EditorView {
  const parameters = project.parameters ?? [];
  const stored = parameters.find((p) => p.id === working.id);
  const b = working.binding;
  const shapeSheet = project.sheets.find((s) => s.id === (b?.sheetId ?? selectedSheetId));
  const keepAngles = shapeSheet
    ? (state.overrides[shapeSheet.id] ?? shapeSheet.cad?.preserveAngles ?? true) !== false
    : true;
  const note = b
    ? `驱动尺寸：${bindingLabel(project, b)}`
    : drivesBoundParameter(working.id, [...parameters.filter((p) => p.id !== working.id), ...state.pending, working])
      ? "此参数通过关联公式更新其他驱动尺寸；也可以直接绑定到一条边。"
      : "仅计算数值，不会改变展开图或三维。要修改尺寸，请先绑定到边。";
  const pendingNote = state.pending.length > 0 ? ` · 待新增基准：${state.pending.map((p) => p.name).join("、")}` : "";
  return {
    stored,
    binding: b,
    edgeBinding: !!b && b.extrusionId === undefined && b.edgeId !== undefined,
    shapeSheet,
    keepAngles,
    note: note + pendingNote,
  };
}
