// The spatial-constraint panel ("三维几何约束"): lists, edits, picks and applies the 3D constraints;
// every change runs a parameter job in the "spatial" mode and commits its answer.
import { useEffect, useRef } from "react";
import { messageOf } from "../model/errors";
import { newId } from "../model/ids";
import { deepClone } from "../model/json";
import type { Selection, SelectionMode } from "../model/refs";
import type { SpatialConstraint, SpatialEntityRef, SpatialKind } from "../model/solveTypes";
import type { Project, Sheet } from "../model/types";
import { ActionButton } from "../controls/ActionButton";
import { DecimalInput } from "../controls/DecimalInput";
import { DockPanel, OPEN_PANEL_EVENT } from "../controls/DockPanel";
import type { PickEvent } from "../workbench/selection";
import type { PickPanelHandle } from "../workbench/state";
import { RecordList } from "../controls/RecordList";
import {
  defaultReference,
  spatialKindLabel,
  spatialRefOfPick,
  spatialSummary,
  withEnabled,
  withoutRecord,
} from "./panelModel";
import { EntityFieldset, LockRow, NameField } from "./LockParts";
import { ParameterJobSlot, runParameterJob, type ParameterJobHost, type WorkerLike } from "../document/parameterJob";
import { entityWorldPoints, selectionToSpatialRef, spatialEntityChoices, spatialKindLabels } from "../solve/spatial";
import { useLiveState } from "./useLiveState";
import "./solvePanels.css";
import { MAX_SPATIAL_CONSTRAINTS } from "../model/limits";

const BLOCKED = "请先应用或取消孔位编辑";
const SELECT_FIRST = "请先选择一条直边、一个面或一个点，再添加约束";
const PICK_VALID = "请点击一个有效的点、直边或面";
const SOLVING = "正在求解，视图仍可调整…";
const REFUSED = "约束未提交，请查看底部提示；工程已保留";
const TOO_MANY = "三维约束最多 256 个";

const AXIS_KINDS = new Set<SpatialKind>(["center", "axisDistance", "axisParallel"]);
const ONE_ENTITY = new Set<SpatialKind>(["fixed", "axisParallel"]);

const VALUE_LABELS: Partial<Record<SpatialKind, string>> = {
  angle: "夹角（°）",
  coplanar: "沿参考面法线的间距（mm），0 为共面",
  distance: "距离（mm）",
  axisDistance: "距离（mm）",
};

function kindNote(c: SpatialConstraint): string {
  switch (c.kind) {
    case "center":
      return "将目标实体的中点/中心与参考实体的中点/中心，在指定世界轴上对齐。其余轴仍可移动。";
    case "fixed":
      return "固定点的位置、边的两个端点或面的全部边界点。解除此项后恢复相应自由度。";
    case "axisParallel":
      if (c.a.kind === "face") return "选面时，约束面法线平行于指定世界轴。";
      break;
    case "distance":
      return "测量两实体中点/中心的直线距离，不是轮廓净距。";
    case "parallel":
    case "perpendicular":
      return "线线、面面按夹角判断；线面按直线与平面的关系判断。点不支持方向约束。";
  }
  return "参考实体只有同时被列为目标时才参与联动；无法满足时不提交。";
}

type Side = "a" | "b";

export interface SpatialConstraintPanelProps {
  project: Project;
  /** The current sheet. */
  sheet: Sheet;
  selection: Selection;
  /** A hole-edit session is open. */
  blocked: boolean;
  onMode(mode: SelectionMode): void;
  onLocate(ref: SpatialEntityRef): void;
  /** The workbench's last committed project and commit path, for the jobs. */
  jobs: ParameterJobHost;
  onHandle(handle: PickPanelHandle | null): void;
  startWorker?: () => WorkerLike;
}

interface PanelState {
  working: SpatialConstraint | null;
  picking: Side | null;
  busy: boolean;
  alert: string;
  status: string;
}

const EMPTY: PanelState = { working: null, picking: null, busy: false, alert: "", status: "" };

export function SpatialConstraintPanel(props: SpatialConstraintPanelProps) {
  const { project, blocked } = props;
  const { state, set, live } = useLiveState(EMPTY, props);
  const slot = useRef(new ParameterJobSlot());
  const section = useRef<HTMLDivElement>(null);

  const list = project.spatialConstraints ?? [];

  const start = (kind: string = "parallel") => {
    window.dispatchEvent(new CustomEvent(OPEN_PANEL_EVENT, { detail: "spatial" }));
    section.current?.scrollIntoView({ block: "nearest" });
    const { state: s, props: p } = live.current;
    if (p.blocked) {
      set({ alert: BLOCKED });
      return;
    }
    if (s.busy) return;
    const k = (spatialKindLabels.some(([x]) => x === kind) ? kind : "parallel") as SpatialKind;
    const count = (p.project.spatialConstraints ?? []).length;
    if (count >= MAX_SPATIAL_CONSTRAINTS) {
      set({ ...EMPTY, alert: TOO_MANY });
      return;
    }
    const a = selectionToSpatialRef(p.sheet, p.selection);
    if (!a) {
      set({ ...EMPTY, alert: SELECT_FIRST });
      return;
    }
    const working: SpatialConstraint = {
      id: newId(),
      name: `${spatialKindLabel(k)} ${count + 1}`,
      kind: k,
      a,
      axis: "x",
      value: k === "angle" ? 90 : 0,
      enabled: true,
    };
    if (!ONE_ENTITY.has(k)) {
      const b = defaultReference(p.project, a);
      if (b) working.b = b;
    }
    if (k === "fixed") {
      try {
        working.fixedPoints = entityWorldPoints(p.project, a);
      } catch (err) {
        set({ ...EMPTY, alert: messageOf(err) });
        return;
      }
    }
    set({ ...EMPTY, working });
  };

  const pick = (event: PickEvent): boolean => {
    const { state: s, props: p } = live.current;
    if (!s.working || !s.picking || p.blocked) return false;
    const sheet = p.project.sheets.find((x) => x.id === event.id);
    const ref = sheet ? spatialRefOfPick(sheet, event) : undefined;
    if (!ref) {
      set({ alert: PICK_VALID });
      return true;
    }
    const working: SpatialConstraint = { ...s.working, [s.picking]: ref };
    if (s.picking === "a") delete working.fixedPoints;
    set({ working, picking: null, alert: "" });
    return true;
  };

  const cancel = () => set({ picking: null });

  useEffect(() => {
    props.onHandle({
      start,
      pick,
      isPicking: () => live.current.state.picking !== null && live.current.state.working !== null,
      cancel,
      close: () => {
        slot.current.end();
        set(EMPTY);
      },
    });
    return () => props.onHandle(null);
    // The handle reads everything through `live`; it is made once.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- made once on purpose, see above
  }, []);

  useEffect(() => () => slot.current.end(), []);

  useEffect(() => {
    if (blocked && state.picking) set({ picking: null });
  }, [blocked, state.picking, set]);

  /** Runs the spatial job on a copy of the latest project changed by `change`; `closes` ends the editor on success. */
  const run = (change: (project: Project) => void, closes: boolean) => {
    const p = live.current.props;
    let copy: Project;
    try {
      copy = deepClone(p.jobs.latestProject());
      change(copy);
      if ((copy.spatialConstraints ?? []).length > MAX_SPATIAL_CONSTRAINTS) throw new Error(TOO_MANY);
    } catch (err) {
      set({ alert: messageOf(err) });
      return;
    }
    set({ busy: true, alert: "", status: SOLVING });
    void runParameterJob(slot.current, "spatial", copy, p.jobs, p.startWorker).then((outcome) => {
      if (outcome.status === "ended") return;
      if (outcome.status === "committed") set((s) => ({ ...(closes ? EMPTY : s), busy: false, status: "", alert: "" }));
      else if (outcome.status === "refused") set({ busy: false, status: "", alert: REFUSED });
      else set({ busy: false, status: "", alert: outcome.message });
    });
  };

  const apply = () => {
    const w = live.current.state.working;
    if (!w) return;
    const c = deepClone(w);
    if (ONE_ENTITY.has(c.kind)) delete c.b;
    try {
      if (c.kind === "fixed" && !c.fixedPoints)
        c.fixedPoints = entityWorldPoints(live.current.props.jobs.latestProject(), c.a);
    } catch (err) {
      set({ alert: messageOf(err) });
      return;
    }
    run((d) => void (d.spatialConstraints = [...withoutRecord(d.spatialConstraints ?? [], c.id), c]), true);
  };

  const edit = (patch: Partial<SpatialConstraint>, dropFixed = false) =>
    set((s) => {
      if (!s.working) return {};
      const working = { ...s.working, ...patch };
      if (dropFixed) delete working.fixedPoints;
      return { working };
    });

  const { busy } = state;
  const disabled = busy || blocked;

  const entityEditor = (c: SpatialConstraint, side: Side, title: string) => {
    const ref = c[side];
    const sheet = project.sheets.find((x) => x.id === ref?.sheetId) ?? props.sheet;
    const choices = spatialEntityChoices(sheet);
    const startPicking = (mode: SelectionMode) => {
      props.onMode(mode);
      set({ picking: side });
    };
    return (
      <EntityFieldset
        title={title}
        disabled={disabled}
        sheets={project.sheets}
        sheetId={sheet.id}
        onSheet={(sheetId) => {
          const next = project.sheets.find((x) => x.id === sheetId);
          const first = next ? spatialEntityChoices(next)[0] : undefined;
          if (first) edit({ [side]: first.ref }, true);
        }}
        entityLabel="实体"
        choices={choices.map((x) => x.label)}
        index={
          ref
            ? choices.findIndex(
                (x) => x.ref.kind === ref.kind && x.ref.entityId === ref.entityId && x.ref.sheetId === ref.sheetId,
              )
            : -1
        }
        none={{ value: "none", text: "选择点、边或面", always: true }}
        onChoice={(i) => edit({ [side]: choices[i].ref }, side === "a")}
      >
        <ActionButton onClick={() => startPicking("point")}>拾取点</ActionButton>
        <ActionButton onClick={() => startPicking("edge")}>拾取边</ActionButton>
        <ActionButton onClick={() => startPicking("face")}>拾取面</ActionButton>
        <ActionButton disabled={!ref} onClick={() => ref && props.onLocate(ref)}>
          定位
        </ActionButton>
      </EntityFieldset>
    );
  };

  return (
    <DockPanel
      id="spatial"
      title="三维几何约束"
      className="spatial-panel"
      titleExtra={<span className="dock-count">{list.length}</span>}
    >
      <div ref={section}>
        <p className="panel-note">
          约束折叠后的姿态，纸面尺寸不变。同一纸样保持固定面；跨对象时目标纸样可整体移动与旋转。
        </p>
        <RecordList
          records={list}
          listClassName="lock-list"
          adder={
            <ActionButton className="wide" disabled={disabled} onClick={() => start()}>
              ＋ 添加几何约束
            </ActionButton>
          }
          entry={(c, open) => (
            <LockRow
              switchLabel={`启用约束 ${c.name}`}
              enabled={c.enabled}
              disabled={disabled}
              onEnabled={(enabled) =>
                run((d) => void (d.spatialConstraints = withEnabled(d.spatialConstraints ?? [], c.id, enabled)), false)
              }
              text={`${c.name} ${spatialSummary(c)}`}
              open={open}
              onOpen={() => set({ ...EMPTY, working: deepClone(c) })}
            >
              <ActionButton
                title={`定位约束 ${c.name}`}
                aria-label={`定位约束 ${c.name}`}
                onClick={() => props.onLocate(c.a)}
              >
                ↗
              </ActionButton>
            </LockRow>
          )}
          editing={state.working}
          editorClassName="lock-editor"
          editor={(working) => (
            <>
              <NameField label="约束名称" value={working.name} disabled={disabled} onName={(name) => edit({ name })} />
              <label className="select-field">
                <span>约束类型</span>
                <select
                  aria-label="约束类型"
                  value={working.kind}
                  disabled={disabled}
                  onChange={(e) => edit({ kind: e.currentTarget.value as SpatialKind }, true)}
                >
                  {spatialKindLabels.map(([k, label]) => (
                    <option key={k} value={k}>
                      {label}
                    </option>
                  ))}
                </select>
              </label>
              {entityEditor(working, "a", "目标实体")}
              {!ONE_ENTITY.has(working.kind) && entityEditor(working, "b", "参考实体")}
              {AXIS_KINDS.has(working.kind) && (
                <label className="select-field">
                  <span>世界坐标轴</span>
                  <select
                    aria-label="世界坐标轴"
                    value={working.axis}
                    disabled={disabled}
                    onChange={(e) => edit({ axis: e.currentTarget.value as "x" | "y" | "z" })}
                  >
                    <option value="x">X</option>
                    <option value="y">Y</option>
                    <option value="z">Z</option>
                  </select>
                </label>
              )}
              {VALUE_LABELS[working.kind] && (
                <label className="text-field">
                  <span>{VALUE_LABELS[working.kind]}</span>
                  <DecimalInput
                    aria-label={VALUE_LABELS[working.kind]}
                    value={working.value}
                    disabled={disabled}
                    onValue={(v) => edit({ value: v })}
                  />
                </label>
              )}
              <p className="panel-note">{kindNote(working)}</p>
              {state.picking && (
                <p className="picking-line">
                  正在拾取{state.picking === "a" ? "目标" : "参考"}，点击视图中的实体；Esc 退出拾取。
                </p>
              )}
              <div className="parameter-actions">
                <ActionButton className="primary" disabled={disabled} onClick={apply}>
                  应用三维约束
                </ActionButton>
                <ActionButton disabled={busy} onClick={() => set(EMPTY)}>
                  取消
                </ActionButton>
                <ActionButton
                  className="danger"
                  disabled={disabled || !list.some((x) => x.id === working.id)}
                  onClick={() =>
                    run(
                      (d) => void (d.spatialConstraints = withoutRecord(d.spatialConstraints ?? [], working.id)),
                      true,
                    )
                  }
                >
                  删除约束
                </ActionButton>
              </div>
            </>
          )}
        />
        {state.status && <p className="panel-note solving">{state.status}</p>}
        {state.alert && (
          <p className="error" role="alert">
            {state.alert}
          </p>
        )}
      </div>
    </DockPanel>
  );
}
