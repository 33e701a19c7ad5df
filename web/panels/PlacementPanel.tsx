// The placement panel ("距离与居中锁定"): lists, edits, picks and applies the distance locks of the net.
import { useEffect } from "react";
import { messageOf } from "../model/errors";
import { newId } from "../model/ids";
import { deepClone } from "../model/json";
import type { Selection, SelectionMode } from "../model/refs";
import type { PlacementMode } from "../model/solveTypes";
import type { PlacementAnchor, PlacementConstraint, Project, Sheet } from "../model/types";
import { ActionButton } from "../controls/ActionButton";
import { DecimalInput } from "../controls/DecimalInput";
import { DockPanel, OPEN_PANEL_EVENT } from "../controls/DockPanel";
import type { PickEvent } from "../workbench/selection";
import type { PickPanelHandle } from "../workbench/state";
import { RecordList } from "../controls/RecordList";
import {
  anchorOf,
  lockDistanceIsMagnitude,
  lockHasDistance,
  lockSided,
  lockSummary,
  placementAnchorChoices,
  sameAnchor,
  selectedFaceId,
  withEnabled,
  withRecord,
  withoutRecord,
} from "./panelModel";
import { EntityFieldset, LockRow, NameField } from "./LockParts";
import { applyDistanceLocks, lockFrame, lockReferencePoint } from "../solve/placement";
import { useLiveState } from "./useLiveState";
import "./solvePanels.css";
import { MAX_PLACEMENT_LOCKS } from "../model/limits";

const NEEDS_OTHER_SHEET = "请先在展开图绘制或添加另一个独立图形";
const SAME_SHEET = "请选择两个不同的独立图形";
const NOT_LOCKED = "未能锁定，详见界面提示；原模型保持不变";
const TOO_MANY = "距离锁定最多 500 个";

const MODES: [PlacementMode, string][] = [
  ["x", "水平距离 X"],
  ["y", "垂直距离 Y"],
  ["normal", "到参考直边的垂直距离"],
  ["center", "沿参考直边居中"],
  ["coincident", "定位点／中心重合"],
];

type Side = "current" | "positive" | "negative";
type Which = "target" | "reference";

export interface PlacementPanelProps {
  project: Project;
  /** The current sheet. */
  selected: Sheet;
  selection: Selection;
  /** A hole-edit session is open. */
  blocked: boolean;
  /** The commit path with default options; true when committed. */
  onCommit(mutator: (project: Project) => void): boolean;
  onMode(mode: SelectionMode): void;
  onHandle(handle: PickPanelHandle | null): void;
}

interface PanelState {
  working: PlacementConstraint | null;
  picking: Which | null;
  side: Side;
  alert: string;
}

const EMPTY: PanelState = { working: null, picking: null, side: "current", alert: "" };

export function PlacementPanel(props: PlacementPanelProps) {
  const { project, blocked } = props;
  const { state, set, live } = useLiveState(EMPTY, props);

  const locks = project.placementConstraints ?? [];

  const start = () => {
    window.dispatchEvent(new CustomEvent(OPEN_PANEL_EVENT, { detail: "placement" }));
    const { props: p } = live.current;
    if (p.blocked) return;
    const sheet = p.selected;
    const other = p.project.sheets.find((s) => s.id !== sheet.id);
    if (!other) {
      set({ ...EMPTY, alert: NEEDS_OTHER_SHEET });
      return;
    }
    const count = (p.project.placementConstraints ?? []).length;
    if (count >= MAX_PLACEMENT_LOCKS) {
      set({ ...EMPTY, alert: TOO_MANY });
      return;
    }
    const sel = p.selection;
    const target = anchorOf(sheet, {
      edges: sel.mode === "edge" ? sel.edges : [],
      points: sel.mode === "point" ? sel.points : [],
      faceId: selectedFaceId(sheet, sel),
    });
    const working: PlacementConstraint = {
      id: newId(),
      name: `位置 ${count + 1}`,
      target,
      reference: { sheetId: other.id, kind: "center", location: "center" },
      mode: "x",
      distance: 5,
      enabled: true,
    };
    set({ ...EMPTY, working });
  };

  const pick = (event: PickEvent): boolean => {
    const { state: s, props: p } = live.current;
    if (!s.working || !s.picking || p.blocked) return false;
    const sheet = p.project.sheets.find((x) => x.id === event.id);
    if (!sheet) return false;
    const anchor = anchorOf(sheet, {
      edges: event.edge ? [event.edge] : [],
      points: event.vertex ? [event.vertex] : [],
      faceId: event.faceId,
    });
    set({ working: { ...s.working, [s.picking]: anchor }, picking: null, alert: "" });
    return true;
  };

  const cancel = () => set((s) => ({ picking: null, alert: s.alert }));

  useEffect(() => {
    props.onHandle({
      start,
      pick,
      isPicking: () => live.current.state.picking !== null && live.current.state.working !== null,
      cancel,
      close: () => set(EMPTY),
    });
    return () => props.onHandle(null);
    // The handle reads everything through `live`; it is made once.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- made once on purpose, see above
  }, []);

  // A hole edit ends any picking.
  useEffect(() => {
    if (blocked && state.picking) set({ picking: null });
  }, [blocked, state.picking, set]);

  const commit = (mutator: (project: Project) => void): boolean => live.current.props.onCommit(mutator);

  const apply = () => {
    const { state: s, props: p } = live.current;
    const lock = s.working;
    if (!lock) return;
    try {
      if (lock.target.sheetId === lock.reference.sheetId) throw new Error(SAME_SHEET);
      const stored = deepClone(lock);
      if (lockSided(stored)) {
        let sign = s.side === "negative" ? -1 : 1;
        if (s.side === "current") {
          const f = lockFrame(p.project, stored);
          const offset = [f.target.point[0] - f.reference.point[0], f.target.point[1] - f.reference.point[1]];
          sign = offset[0] * f.normal[0] + offset[1] * f.normal[1] < 0 ? -1 : 1;
        }
        stored.distance = Math.abs(stored.distance) * sign;
      }
      lockReferencePoint(p.project, stored.target);
      lockReferencePoint(p.project, stored.reference);
      const list = withRecord(p.project.placementConstraints ?? [], stored);
      if (list.length > MAX_PLACEMENT_LOCKS) throw new Error(TOO_MANY);
      applyDistanceLocks({ ...deepClone(p.project), placementConstraints: list });
      if (!commit((d) => void (d.placementConstraints = withRecord(d.placementConstraints ?? [], stored)))) {
        set({ alert: NOT_LOCKED });
        return;
      }
      set(EMPTY);
    } catch (err) {
      set({ alert: messageOf(err) });
    }
  };

  const edit = (patch: Partial<PlacementConstraint>) =>
    set((s) => (s.working ? { working: { ...s.working, ...patch } } : {}));

  const anchorEditor = (lock: PlacementConstraint, which: Which, title: string) => {
    const anchor = lock[which];
    const sheet = project.sheets.find((x) => x.id === anchor.sheetId);
    const choices = sheet ? placementAnchorChoices(sheet) : [];
    const startPicking = (mode: SelectionMode) => {
      props.onMode(mode);
      set({ picking: which });
    };
    return (
      <EntityFieldset
        title={title}
        disabled={blocked}
        sheets={project.sheets}
        sheetId={anchor.sheetId}
        sheetLost={!sheet}
        onSheet={(sheetId) => edit({ [which]: { sheetId, kind: "center", location: "center" } as PlacementAnchor })}
        entityLabel="定位元素"
        choices={choices.map((c) => c.label)}
        index={choices.findIndex((c) => sameAnchor(c.anchor, anchor))}
        none={{ value: "stale", text: "引用已失效，请重新选择" }}
        onChoice={(i) => edit({ [which]: choices[i].anchor })}
      >
        <ActionButton onClick={() => startPicking("edge")}>拾取边</ActionButton>
        <ActionButton onClick={() => startPicking("point")}>拾取点</ActionButton>
        <ActionButton onClick={() => startPicking("face")}>拾取面</ActionButton>
      </EntityFieldset>
    );
  };

  return (
    <DockPanel
      id="placement"
      title="距离与居中锁定"
      className="placement-panel"
      titleExtra={<span className="dock-tag">仅平移</span>}
    >
      <p className="panel-note">
        {blocked
          ? "请先应用或取消孔位编辑，再定位独立图形。"
          : "距离按展开图毫米坐标计算。独立图形保持尺寸、形状和角度，只整体移动；可指定边距或沿边居中。"}
      </p>
      <RecordList
        records={locks}
        listClassName="lock-list"
        adder={
          <ActionButton className="wide" disabled={blocked} onClick={start}>
            新建位置锁定
          </ActionButton>
        }
        entry={(l, open) => (
          <LockRow
            switchLabel={`启用位置锁定 ${l.name}`}
            enabled={l.enabled}
            disabled={blocked}
            onEnabled={(enabled) =>
              commit((d) => void (d.placementConstraints = withEnabled(d.placementConstraints ?? [], l.id, enabled)))
            }
            text={`${l.name} ${lockSummary(l)}`}
            open={open}
            onOpen={() => set({ ...EMPTY, working: deepClone(l), side: l.distance < 0 ? "negative" : "positive" })}
          >
            <ActionButton
              disabled={blocked}
              onClick={() => {
                if (
                  commit((d) => void (d.placementConstraints = withoutRecord(d.placementConstraints ?? [], l.id))) &&
                  open
                ) {
                  set(EMPTY);
                }
              }}
            >
              解除
            </ActionButton>
          </LockRow>
        )}
        editing={state.working}
        editorClassName="lock-editor"
        editor={(lock) => (
          <>
            <NameField label="锁定名称" value={lock.name} disabled={blocked} onName={(name) => edit({ name })} />
            {anchorEditor(lock, "target", "移动的图形（只改变位置）")}
            {anchorEditor(lock, "reference", "参考图形（保持原位）")}
            <label className="select-field">
              <span>定位方式</span>
              <select
                aria-label="定位方式"
                value={lock.mode}
                disabled={blocked}
                onChange={(e) => edit({ mode: e.currentTarget.value as PlacementMode })}
              >
                {MODES.map(([mode, label]) => (
                  <option key={mode} value={mode}>
                    {label}
                  </option>
                ))}
              </select>
            </label>
            {lock.mode === "center" && (
              <label className="check-field">
                <input
                  type="checkbox"
                  checked={lock.alsoGap === true}
                  disabled={blocked}
                  onChange={(e) => edit({ alsoGap: e.currentTarget.checked })}
                />
                同时锁定到参考边的距离
              </label>
            )}
            {lockHasDistance(lock) && (
              <label className="text-field">
                <span>距离 · mm</span>
                <DecimalInput
                  aria-label="距离 · mm"
                  disabled={blocked}
                  value={lockDistanceIsMagnitude(lock) ? Math.abs(lock.distance) : lock.distance}
                  onValue={(v) => edit({ distance: v })}
                />
              </label>
            )}
            {lockSided(lock) && (
              <label className="select-field">
                <span>位置侧别</span>
                <select
                  aria-label="位置侧别"
                  value={state.side}
                  disabled={blocked}
                  onChange={(e) => set({ side: e.currentTarget.value as Side })}
                >
                  <option value="current">保持目前所在一侧</option>
                  <option value="positive">参考边正侧</option>
                  <option value="negative">参考边负侧</option>
                </select>
              </label>
            )}
            {state.picking && (
              <p className="picking-line">
                正在拾取{state.picking === "target" ? "目标" : "参考"}元素，点击任一视图中的边、点或面。
                <ActionButton className="link-button" onClick={cancel}>
                  取消拾取
                </ActionButton>
              </p>
            )}
            <p className="panel-note">
              “沿边居中”只移动沿边方向；勾选边距可同时确定另一方向。水平／垂直距离可填负值。边到边的垂直距离要求两边平行。
            </p>
            <div className="parameter-actions">
              <ActionButton className="primary" disabled={blocked} onClick={apply}>
                应用并锁定位置
              </ActionButton>
              <ActionButton onClick={() => set(EMPTY)}>取消</ActionButton>
            </div>
          </>
        )}
      />
      {state.alert && (
        <p className="validation-error" role="alert">
          {state.alert}
        </p>
      )}
    </DockPanel>
  );
}
