// The parameter panel ("工程参数" and "尺寸公式"): lists, defines, edits, binds, unbinds and deletes
// formula parameters; every change runs a parameter job and commits its answer.
import { useEffect, useRef } from "react";
import { messageOf } from "../model/errors";
import type { EdgeRef } from "../model/refs";
import type { ParameterUnit } from "../model/solveTypes";
import type { Parameter, ParameterBinding, Project } from "../model/types";
import { ActionButton } from "../controls/ActionButton";
import type { ParameterPanelHandle } from "../workbench/state";
import { DockPanel } from "../controls/DockPanel";
import { parameterLine } from "./panelModel";
import {
  EMPTY,
  afterJob,
  appliedList,
  bound,
  definition,
  edgePick,
  editedWorking,
  editorView,
  jobProject,
  toggledPicking,
  withoutBinding,
  workingCopy,
} from "./parameterPanelModel";
import { ParameterJobSlot, runParameterJob, type ParameterJobHost, type WorkerLike } from "../document/parameterJob";
import { useLiveState } from "./useLiveState";
import "./solvePanels.css";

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

export function ParameterPanel(props: ParameterPanelProps) {
  const { project, visible, selectedBinding } = props;
  const { state, set, live } = useLiveState(EMPTY, props);
  const slot = useRef(new ParameterJobSlot());

  const parameters = project.parameters ?? [];

  const define = (target?: ParameterBinding) => {
    slot.current.end();
    set({ ...EMPTY, ...definition(live.current.props.project, target) });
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
    const r = bound(p.project, { working: s.working, pending: s.pending }, target);
    if ("alert" in r) {
      set({ alert: r.alert });
      return;
    }
    set({ working: r.working, picking: null, alert: "" });
    p.onLocate(r.binding);
    p.notify(r.note);
  };

  const pickEdge = (sheetId: string, edge: EdgeRef): boolean => {
    const { state: s, props: p } = live.current;
    const step = edgePick(p.project, s, sheetId, edge);
    if (step === null) return false;
    if ("alert" in step) set({ alert: step.alert });
    else if ("bind" in step) bind(step.bind);
    else {
      if (step.created) p.notify(`将建立基准尺寸 ${step.created.name}，确认公式后一起保存`);
      set({ working: step.working, pending: step.pending, picking: null, alert: "" });
    }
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
    let copy: Project;
    try {
      copy = jobProject(p.jobs.latestProject(), list, s.working?.id, s.overrides);
    } catch (err) {
      set({ alert: messageOf(err) });
      return;
    }
    set({ busy: true, alert: "" });
    void runParameterJob(slot.current, "parameters", copy, p.jobs, p.startWorker).then((outcome) => {
      if (outcome.status === "ended") return;
      set(afterJob(outcome));
      if (outcome.status === "committed") live.current.props.notify(success);
    });
  };

  const apply = () => {
    const { state: s, props: p } = live.current;
    if (!s.working) return;
    let applied: { list: Parameter[]; status: string };
    try {
      applied = appliedList(p.project.parameters ?? [], s.pending, s.working);
    } catch (err) {
      set({ alert: messageOf(err) });
      return;
    }
    run(applied.list, applied.status);
  };

  const unbind = () => {
    const { state: s, props: p } = live.current;
    const stored = (p.project.parameters ?? []).find((q) => q.id === s.working?.id);
    if (!stored) return;
    run(withoutBinding(p.project.parameters ?? [], stored.id), "参数已更新");
  };

  const remove = () => {
    const { state: s, props: p } = live.current;
    if (!(p.project.parameters ?? []).some((q) => q.id === s.working?.id)) return;
    run(
      (p.project.parameters ?? []).filter((q) => q.id !== s.working?.id),
      "参数已更新",
    );
  };

  const edit = (patch: Partial<Parameter>, dropTree = false) => set((s) => editedWorking(s, patch, dropTree));

  const togglePicking = (kind: "reference" | "target") => set((s) => toggledPicking(s, kind));

  const { working, picking, busy, alert } = state;
  const view = working ? editorView(project, state, working, props.selectedSheetId) : null;
  const stored = view?.stored;
  const b = view?.binding;
  const shapeSheet = view?.shapeSheet;
  const keepAngles = view?.keepAngles ?? true;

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
                  const copy = workingCopy(project, p);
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
            <p className="panel-note">{view?.note}</p>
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
            {b && view?.edgeBinding && (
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
