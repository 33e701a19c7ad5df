// The parameter panel ("工程参数" and "尺寸公式"): lists, defines, edits, binds, unbinds and deletes
// formula parameters; every change runs a parameter job and commits its answer.
import { useEffect, useRef } from "react";
import { resolveEdgeRef } from "../history/topology";
import { messageOf } from "../model/errors";
import { newId } from "../model/ids";
import { deepClone } from "../model/json";
import type { EdgeRef } from "../model/refs";
import type { ParameterUnit } from "../model/solveTypes";
import type { Parameter, ParameterBinding, Project } from "../model/types";
import { ActionButton } from "../controls/ActionButton";
import type { ParameterPanelHandle } from "../workbench/state";
import { DockPanel } from "../controls/DockPanel";
import { preservedLengthsFor } from "../history/localDimensions";
import { measureBinding } from "../solve/measure";
import {
  appliedParameters,
  bindingLabel,
  lastStageOf,
  nextParameterName,
  normaliseBinding,
  parameterLine,
  sameTarget,
  valueText,
  withReference,
} from "./panelModel";
import { drivesBoundParameter } from "../solve/parameters";
import { ParameterJobSlot, runParameterJob, type ParameterJobHost, type WorkerLike } from "../document/parameterJob";
import { useLiveState } from "./useLiveState";
import "./solvePanels.css";
import { MAX_PARAMETERS } from "../model/limits";

const STALE = "模型已变化，请重新应用公式";
const REFUSED = "模型未更新：请先完成当前草图或取消其他编辑，再应用参数";
const SOURCE_LOST = "边来源已失效，请重新选边";
const CURVED = "曲线请引用孔直径或宽高";
const TOO_MANY = "工程参数最多 1000 个";

export interface ParameterPanelProps {
  project: Project;
  /** The current sheet. */
  selectedSheetId: string;
  visible: boolean;
  onVisible(visible: boolean): void;
  /** The one selected straight edge of the current sheet, when there is one. */
  selectedBinding?: ParameterBinding;
  onLocate(binding: ParameterBinding): void;
  /** The workbench's last committed project and commit path, for the jobs. */
  jobs: ParameterJobHost;
  notify(text: string): void;
  /** Receives the panel's handle while it is mounted, and null afterwards. */
  onHandle(handle: ParameterPanelHandle | null): void;
  /** Starts a worker (tests give a stand-in). */
  startWorker?: () => WorkerLike;
}

type Picking = "reference" | "target" | null;

interface PanelState {
  working: Parameter | null;
  pending: Parameter[];
  picking: Picking;
  /** Per sheet: "保持直角与平行" chosen for the next job. */
  overrides: Record<string, boolean>;
  busy: boolean;
  alert: string;
}

const EMPTY: PanelState = { working: null, pending: [], picking: null, overrides: {}, busy: false, alert: "" };

function errorText(err: unknown): string {
  return err instanceof Error ? String(err) : `Error: ${String(err)}`;
}

export function ParameterPanel(props: ParameterPanelProps) {
  const { project, visible, selectedBinding } = props;
  const { state, set, live } = useLiveState(EMPTY, props);
  const slot = useRef(new ParameterJobSlot());

  const parameters = project.parameters ?? [];

  /** A copy of a parameter as the working copy: its binding normalised. */
  const open = (p: Parameter): Parameter => {
    const copy = deepClone(p);
    if (copy.binding) copy.binding = normaliseBinding(live.current.props.project, copy.binding);
    return copy;
  };

  const define = (target?: ParameterBinding) => {
    slot.current.end();
    const { project: now } = live.current.props;
    const list = now.parameters ?? [];
    const existing = target ? list.find((p) => p.binding && sameTarget(now, p.binding, target)) : undefined;
    let working: Parameter;
    if (existing) {
      working = open(existing);
    } else {
      let value = 10;
      let binding: ParameterBinding | undefined;
      if (target) {
        binding = normaliseBinding(now, target);
        const sheet = now.sheets.find((s) => s.id === target.sheetId);
        try {
          if (!sheet) throw new Error("参数对象已删除");
          value = measureBinding(deepClone(sheet), binding);
        } catch (err) {
          set({ ...EMPTY, alert: messageOf(err) });
          live.current.props.onVisible(true);
          return;
        }
      }
      working = {
        id: newId(),
        name: nextParameterName(list.map((p) => p.name)),
        expression: valueText(value),
        value,
        unit: "mm",
      };
      if (binding) working.binding = binding;
    }
    set({ ...EMPTY, working });
    live.current.props.onVisible(true);
  };

  const cancel = () => {
    slot.current.end();
    set(EMPTY);
  };

  /** Binds the working copy to a target, unless another parameter drives it already. */
  const bind = (target: ParameterBinding) => {
    const { state: s, props: p } = live.current;
    if (!s.working) return;
    const other = [...(p.project.parameters ?? []), ...s.pending].find(
      (q) => q.id !== s.working!.id && q.binding && sameTarget(p.project, q.binding, target),
    );
    if (other) {
      set({ alert: `该边已由 ${other.name} 驱动，请选择另一条边或编辑 ${other.name}` });
      return;
    }
    const binding = normaliseBinding(p.project, target);
    set({ working: { ...s.working, binding, unit: "mm" }, picking: null, alert: "" });
    p.onLocate(binding);
    p.notify(`已选择驱动边：${bindingLabel(p.project, binding)}；点击应用参数后更新模型`);
  };

  const pickEdge = (sheetId: string, edge: EdgeRef): boolean => {
    const { state: s, props: p } = live.current;
    if (!s.working || !s.picking) return false;
    const sheet = p.project.sheets.find((x) => x.id === sheetId);
    if (!sheet) return false;
    let resolved;
    let length: number;
    try {
      resolved = resolveEdgeRef(deepClone(sheet), edge);
      if (resolved.id.includes(":unresolved:")) throw new Error(SOURCE_LOST);
      if (resolved.curved) throw new Error(CURVED);
      length = Math.hypot(resolved.b[0] - resolved.a[0], resolved.b[1] - resolved.a[1]);
    } catch (err) {
      set({ alert: errorText(err) });
      return true;
    }
    const target: ParameterBinding = { sheetId, edgeId: resolved.id, mode: "local", stage: lastStageOf(sheet) };
    if (s.picking === "target") {
      bind(target);
      return true;
    }
    const known = [...(p.project.parameters ?? []), ...s.pending].find(
      (q) => q.binding && sameTarget(p.project, q.binding, target),
    );
    let reference = known;
    let pending = s.pending;
    if (!reference) {
      const used = [...(p.project.parameters ?? []), ...s.pending, s.working].map((q) => q.name);
      reference = {
        id: newId(),
        name: nextParameterName(used),
        expression: valueText(length),
        value: length,
        unit: "mm",
        binding: normaliseBinding(p.project, target),
      };
      pending = [...pending, reference];
      p.notify(`将建立基准尺寸 ${reference.name}，确认公式后一起保存`);
    }
    const working = { ...s.working, expression: withReference(s.working.expression, reference.name) };
    delete working.ast;
    set({ working, pending, picking: null, alert: "" });
    return true;
  };

  useEffect(() => {
    const handle: ParameterPanelHandle = {
      define,
      isPicking: () => live.current.state.picking !== null && live.current.state.working !== null,
      pickEdge,
      cancel,
    };
    props.onHandle(handle);
    return () => props.onHandle(null);
    // The handle reads everything through `live`; it is made once.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- made once on purpose, see above
  }, []);

  // Unmounting ends the running job.
  useEffect(() => () => slot.current.end(), []);

  /** Runs a job on a copy of the project carrying `list`; `success` is the status after a commit. */
  const run = (list: Parameter[], success: string) => {
    const { state: s, props: p } = live.current;
    const now = p.jobs.latestProject();
    let copy: Project;
    try {
      const normalised = list.map((q) => (q.binding ? { ...q, binding: normaliseBinding(now, q.binding) } : q));
      const working = s.working ? normalised.find((q) => q.id === s.working!.id) : undefined;
      const b = working?.binding;
      if (b && b.mode === "local" && b.edgeId !== undefined && b.extrusionId === undefined) {
        const sheet = now.sheets.find((x) => x.id === b.sheetId);
        if (!sheet) throw new Error("参数对象已删除");
        working!.binding = {
          ...b,
          stage: lastStageOf(sheet),
          preservedLengths: preservedLengthsFor(deepClone(sheet), b.edgeId),
        };
      }
      copy = deepClone({ ...now, parameters: normalised });
      for (const [sheetId, keep] of Object.entries(s.overrides)) {
        const sheet = copy.sheets.find((x) => x.id === sheetId);
        if (sheet?.cad) sheet.cad.preserveAngles = keep;
      }
    } catch (err) {
      set({ alert: messageOf(err) });
      return;
    }
    set({ busy: true, alert: "" });
    void runParameterJob(slot.current, "parameters", copy, p.jobs, p.startWorker).then((outcome) => {
      if (outcome.status === "ended") return;
      if (outcome.status === "committed") {
        set({ ...EMPTY });
        live.current.props.notify(success);
      } else if (outcome.status === "refused") {
        set({ busy: false, alert: REFUSED });
      } else {
        set({ busy: false, alert: outcome.message === STALE ? STALE : outcome.message });
      }
    });
  };

  const apply = () => {
    const { state: s, props: p } = live.current;
    if (!s.working) return;
    const stored = p.project.parameters ?? [];
    let list: Parameter[];
    try {
      list = appliedParameters(stored, s.pending, s.working);
      if (list.length > MAX_PARAMETERS) throw new Error(TOO_MANY);
    } catch (err) {
      set({ alert: messageOf(err) });
      return;
    }
    const w = s.working;
    const status = w.binding
      ? `${w.name} 已驱动模型更新`
      : drivesBoundParameter(w.id, list)
        ? `${w.name} 已通过公式联动更新模型`
        : `${w.name} 已保存为用户参数，仅计算数值，不改变几何`;
    run(list, status);
  };

  const unbind = () => {
    const { state: s, props: p } = live.current;
    const stored = (p.project.parameters ?? []).find((q) => q.id === s.working?.id);
    if (!stored) return;
    run(
      (p.project.parameters ?? []).map((q) => {
        if (q.id !== stored.id) return q;
        const { binding, ...rest } = q;
        void binding;
        return rest as Parameter;
      }),
      "参数已更新",
    );
  };

  const remove = () => {
    const { state: s, props: p } = live.current;
    if (!(p.project.parameters ?? []).some((q) => q.id === s.working?.id)) return;
    run(
      (p.project.parameters ?? []).filter((q) => q.id !== s.working?.id),
      "参数已更新",
    );
  };

  const edit = (patch: Partial<Parameter>, dropTree = false) =>
    set((s) => {
      if (!s.working) return {};
      const working = { ...s.working, ...patch };
      if (dropTree) delete working.ast;
      return { working };
    });

  const togglePicking = (kind: "reference" | "target") =>
    set((s) => {
      if (s.picking === kind) return { picking: null };
      if (kind === "reference" && s.working) {
        const working = { ...s.working, expression: "" };
        delete working.ast;
        return { picking: kind, working };
      }
      return { picking: kind };
    });

  const { working, pending, picking, busy, alert } = state;
  const stored = working ? parameters.find((p) => p.id === working.id) : undefined;
  const b = working?.binding;
  const edgeBinding = b && b.extrusionId === undefined && b.edgeId !== undefined;
  const shapeSheet = project.sheets.find((s) => s.id === (b?.sheetId ?? props.selectedSheetId));
  const keepAngles = shapeSheet
    ? (state.overrides[shapeSheet.id] ?? shapeSheet.cad?.preserveAngles ?? true) !== false
    : true;
  const note = b
    ? `驱动尺寸：${bindingLabel(project, b)}`
    : working &&
        drivesBoundParameter(working.id, [...parameters.filter((p) => p.id !== working.id), ...pending, working])
      ? "此参数通过关联公式更新其他驱动尺寸；也可以直接绑定到一条边。"
      : "仅计算数值，不会改变展开图或三维。要修改尺寸，请先绑定到边。";

  return (
    <>
      <DockPanel id="ParameterPanel-1" title="工程参数" className="parameter-panel" hidden={!visible}>
        <div className="parameter-head">
          <ActionButton className="link-button" onClick={() => props.onVisible(false)}>
            收起
          </ActionButton>
          <ActionButton disabled={busy} onClick={() => define()}>
            ＋用户参数
          </ActionButton>
        </div>
        <div className="parameter-list">
          {parameters.map((p) => {
            const line = parameterLine(project, p, parameters);
            return (
              <ActionButton
                key={p.id}
                className={working?.id === p.id ? "parameter-row active" : "parameter-row"}
                data-parameter-id={p.id}
                data-parameter-name={p.name}
                disabled={busy}
                onClick={() => {
                  slot.current.end();
                  const copy = open(p);
                  set({ ...EMPTY, working: copy });
                  if (copy.binding) props.onLocate(copy.binding);
                }}
              >
                <strong>{p.name}</strong>
                <span className="parameter-expression">{p.expression}</span>
                <small className={line.className} title={line.title}>
                  {line.text}
                </small>
              </ActionButton>
            );
          })}
        </div>
        {!working && <p className="panel-note">选中直边按 L 定义尺寸。支持跨对象公式，例如 B−3 mm、B*0.8。</p>}
        {!working && alert && (
          <p className="validation-error" role="alert">
            {alert}
          </p>
        )}
      </DockPanel>
      <DockPanel id="ParameterPanel-2" title="尺寸公式" className="parameter-editor" hidden={!visible || !working}>
        {working && (
          <>
            <label className="text-field">
              <span>尺寸名称</span>
              <input
                aria-label="尺寸名称"
                value={working.name}
                onChange={(e) => edit({ name: e.currentTarget.value })}
              />
            </label>
            <label className="text-field">
              <span>表达式</span>
              <input
                aria-label="表达式"
                value={working.expression}
                onChange={(e) => edit({ expression: e.currentTarget.value }, true)}
              />
            </label>
            {!b && (
              <label className="select-field">
                <span>单位</span>
                <select
                  aria-label="单位"
                  value={working.unit}
                  onChange={(e) => edit({ unit: e.currentTarget.value as ParameterUnit }, true)}
                >
                  <option value="mm">毫米</option>
                  <option value="scalar">无单位比例</option>
                </select>
              </label>
            )}
            <ActionButton
              className={picking === "reference" ? "wide active" : "wide"}
              disabled={busy}
              onClick={() => togglePicking("reference")}
            >
              {picking === "reference" ? "请在二维或三维点击基准边" : "拾取边引用"}
            </ActionButton>
            <p className="panel-note">
              {note}
              {pending.length > 0 ? ` · 待新增基准：${pending.map((p) => p.name).join("、")}` : ""}
            </p>
            <div className="parameter-actions">
              <ActionButton
                disabled={busy || !selectedBinding}
                onClick={() => selectedBinding && bind(selectedBinding)}
              >
                绑定到选中边
              </ActionButton>
              <ActionButton
                className={picking === "target" ? "active" : ""}
                disabled={busy}
                onClick={() => togglePicking("target")}
              >
                {picking === "target" ? "请在视图中点击需要改变的边" : "在视图中选择驱动边"}
              </ActionButton>
              {b && <ActionButton onClick={() => props.onLocate(b)}>定位驱动边</ActionButton>}
            </div>
            {b?.extrusionId !== undefined && (
              <p className="panel-note">
                此尺寸同时控制拉伸长度及两条侧边；修改后一起重算。需单改一侧，可双击展开图该侧边尺寸，取消“两侧等长联动”后应用。
              </p>
            )}
            {edgeBinding && (
              <>
                <label className="select-field">
                  <span>尺寸联动方式</span>
                  <select
                    aria-label="尺寸联动方式"
                    value={b.mode === "shape" ? "shape" : "local"}
                    onChange={(e) => edit({ binding: { ...b, mode: e.currentTarget.value as "local" | "shape" } })}
                  >
                    <option value="local">保持其他边长（默认）</option>
                    <option value="shape">整体形状求解（允许其他边改变）</option>
                  </select>
                </label>
                <p className="panel-note">
                  {b.mode === "shape"
                    ? "允许整张纸的自由顶点参与求解，可保持整体直角与平行关系。"
                    : "只修改驱动边长，保持其他独立边长；连接位置与夹角可调整。若无法同时满足则提示冲突，不自动改变其他边长。拉伸侧边可在展开图尺寸框中解锁，独立设置长度。"}
                </p>
                {b.mode === "shape" && shapeSheet && (
                  <div className="shape-options">
                    <p className="panel-note">{shapeSheet.name} · 形状约束</p>
                    <label className="check-field">
                      <input
                        type="checkbox"
                        checked={keepAngles}
                        onChange={(e) => {
                          const checked = e.currentTarget.checked;
                          set((s) => ({ overrides: { ...s.overrides, [shapeSheet.id]: checked } }));
                        }}
                      />
                      保持直角与平行
                    </label>
                    <p className="panel-note">
                      {keepAngles
                        ? "保留当前已有的直角和平行关系。矩形对边要不等长时，请取消勾选后应用。"
                        : "允许轮廓改变夹角，支持对边不等长；固定基准与纸面连接保留。"}{" "}
                      · 随应用参数一起生效
                    </p>
                  </div>
                )}
              </>
            )}
            {alert && (
              <p className="validation-error" role="alert">
                {alert}
              </p>
            )}
            <div className="parameter-actions">
              <ActionButton className="primary" disabled={busy} onClick={apply}>
                {busy ? "正在求解…" : "应用参数"}
              </ActionButton>
              <ActionButton onClick={cancel}>取消</ActionButton>
              {stored?.binding && (
                <ActionButton disabled={busy} onClick={unbind}>
                  解除尺寸绑定
                </ActionButton>
              )}
              {stored && (
                <ActionButton className="danger" disabled={busy} onClick={remove}>
                  删除参数
                </ActionButton>
              )}
            </div>
          </>
        )}
      </DockPanel>
    </>
  );
}
