// The dock panels of the 3D tools: precise move and rotation, linked folding, the fold linkage with its
// fixed face and crease locks, and the extrusion parameters.
import { Euler, MathUtils, Quaternion } from "three";
import type { ReactNode } from "react";
import { sheetFaces } from "../model/faces";
import type { Sheet, Vec3 } from "../model/types";
import type { WorkbenchActions } from "../workbench/actions";
import { errorMessage, errorText } from "../workbench/commit";
import { DockPanel } from "../controls/DockPanel";
import { NumberField } from "../controls/NumberField";
import { selectedCount } from "../workbench/selection";
import {
  moveSelection3D,
  moveSelectionLocal,
  rotateSelection3D,
  selectionCenter,
  transformSelection2D,
} from "../workbench/selectionGeometry";
import type { WorkbenchContext } from "../workbench/state";
import { toolIcons } from "../controls/toolIcons";
import { foldedPoint } from "../model/fold";
import { editLastExtrusion, extrudeSelectedEdge } from "./extrusion";
import { changeFixedFace, fixedFacePoint, rootPanel } from "../linkage/fixedFace";
import { foldLinkage, foldPivot, type FoldPivotInfo } from "../linkage/linkage";

export const MOVE_LIMITED = "已停在最近可达位置；纸张尺寸和展开图保持不变";
export const ROTATE_LIMITED = "旋转已到最近可达姿态，纸张尺寸和展开图未改变";
export const LINKED_LIMITED = "已到最近可达姿态；固定面与纸张尺寸保持，展开图不变";

interface PanelProps {
  ctx: WorkbenchContext;
  actions: WorkbenchActions;
}

const AXES = ["X", "Y", "Z"] as const;
const fold = (ctx: WorkbenchContext): number =>
  typeof ctx.state.project.view.fold === "number" ? ctx.state.project.view.fold : 1;

/** The current sheet as last committed. */
function latestCurrent(ctx: WorkbenchContext): Sheet {
  const sheets = ctx.latestProject.current.sheets;
  return sheets.find((s) => s.id === ctx.state.currentSheetId) ?? sheets[0];
}

/** The selected objects of object mode (the current sheet when none are listed), as last committed. */
function selectedObjects(ctx: WorkbenchContext): Sheet[] {
  const ids = ctx.state.selection.objects ?? [latestCurrent(ctx).id];
  return ids.map((id) => ctx.latestProject.current.sheets.find((s) => s.id === id)).filter((s): s is Sheet => !!s);
}

function Triple({
  label,
  value,
  onChange,
  unit,
}: {
  label: string;
  value: Vec3;
  onChange(v: Vec3): void;
  unit?: string;
}) {
  return (
    <>
      {AXES.map((axis, i) => (
        <NumberField
          key={axis}
          label={`${label}${axis}`}
          value={value[i]}
          unit={unit}
          live
          onCommit={(v) => {
            const next: Vec3 = [value[0], value[1], value[2]];
            next[i] = v;
            onChange(next);
          }}
        />
      ))}
    </>
  );
}

export function PrecisionMovePanel({ ctx }: PanelProps) {
  const { state } = ctx;
  if (state.tool !== "move" || state.lastExtrusion || state.extrusionProgress) return null;
  const mode = state.selection.mode;
  const d = state.moveDelta;
  const note =
    mode === "object"
      ? "世界坐标：Y 为竖直方向，正值向上。"
      : state.activeView === "net"
        ? "二维材料坐标：X/Z 修改纸样尺寸。"
        : "沿当前选区局部坐标移动，通过折痕角度联动；展开图不变。";
  const apply = () => {
    try {
      const sel = state.selection;
      let achieved: Vec3 = [d[0], d[1], d[2]];
      let ok: boolean;
      if (sel.mode === "object") {
        ok = ctx.commitSheets(selectedObjects(ctx).map((s) => moveSelection3D(s, sel, d, fold(ctx))));
      } else if (state.activeView === "net") {
        ok = ctx.replaceSheet(transformSelection2D(latestCurrent(ctx), sel, [d[0], d[2]]));
      } else {
        const r = moveSelectionLocal(latestCurrent(ctx), sel, d, fold(ctx));
        ok = ctx.replaceSheet(r.sheet);
        achieved = r.actual;
        if (ok && r.limited) ctx.notify(MOVE_LIMITED);
      }
      if (ok) ctx.update({ lastMove: achieved, moveDelta: [0, 0, 0] });
    } catch (err) {
      ctx.notify(errorText(err));
    }
  };
  const m = state.lastMove;
  return (
    <DockPanel id="App-3" title="精确移动" titleExtra={<small>Δ · mm</small>} className="precision-move">
      <Triple label="位移 " value={d} onChange={(moveDelta) => ctx.update({ moveDelta })} />
      <p className="panel-note">{note}</p>
      <button
        type="button"
        className="primary-button"
        disabled={selectedCount(state.selection) === 0 || d.every((x) => x === 0)}
        onClick={apply}
      >
        应用位移
      </button>
      <div className="readout" aria-label="最近位移">
        最近位移 · X {m[0].toFixed(2)} · Y {m[1].toFixed(2)} · Z {m[2].toFixed(2)} mm
      </div>
    </DockPanel>
  );
}

export function PrecisionRotatePanel({ ctx }: PanelProps) {
  const { state } = ctx;
  if (state.tool !== "rotate") return null;
  const d = state.rotateDelta;
  const sel = state.selection;
  const apply = () => {
    try {
      const f = fold(ctx);
      if (sel.mode === "object") {
        const current = latestCurrent(ctx);
        const pivot = foldedPoint(current, selectionCenter(current, sel), f);
        const turned = new Map(selectedObjects(ctx).map((s) => [s.id, rotateSelection3D(s, sel, d, f, pivot).sheet]));
        const ok = ctx.commitProject(
          (p) => {
            p.sheets = p.sheets.map((s) => turned.get(s.id) ?? s);
          },
          { keepNetPosition: true },
        );
        if (ok) ctx.update({ rotateDelta: [0, 0, 0] });
        return;
      }
      const r = rotateSelection3D(latestCurrent(ctx), sel, d, f);
      if (ctx.replaceSheet(r.sheet)) {
        if (r.limited) ctx.notify(ROTATE_LIMITED);
        ctx.update({ rotateDelta: [0, 0, 0] });
      }
    } catch (err) {
      ctx.notify(errorMessage(err));
    }
  };
  return (
    <DockPanel
      id="precision-rotate"
      title="精确旋转"
      titleExtra={<small>世界坐标 · Δ°</small>}
      className="precision-move"
    >
      <Triple label="旋转增量 " value={d} unit="°" onChange={(rotateDelta) => ctx.update({ rotateDelta })} />
      <p className="panel-note">
        绕选区中心旋转，正负角度控制两个方向。边和面由折痕联动；单点没有旋转方向。不能达到的角度会停在最近可达姿态。展开图不变。
      </p>
      <button
        type="button"
        className="primary-button"
        disabled={selectedCount(sel) === 0 || sel.mode === "point" || d.every((x) => x === 0)}
        onClick={apply}
      >
        应用旋转
      </button>
    </DockPanel>
  );
}

/** The pivot info of the current sheet and selection, or the message why there is none. */
function pivotOf(ctx: WorkbenchContext): FoldPivotInfo | string {
  try {
    return foldPivot(ctx.currentSheet, ctx.state.selection, fold(ctx));
  } catch (err) {
    return errorMessage(err);
  }
}

export function LinkedFoldPanel({ ctx }: PanelProps) {
  const { state } = ctx;
  if (state.tool !== "fold") return null;
  const info = state.linkedFold ? pivotOf(ctx) : null;
  const d = state.rotateDelta;
  const apply = () => {
    if (!info || typeof info === "string") return;
    try {
      const q = new Quaternion().setFromEuler(
        new Euler(MathUtils.degToRad(d[0]), MathUtils.degToRad(d[1]), MathUtils.degToRad(d[2]), "XYZ"),
      );
      const sheet = latestCurrent(ctx);
      const r = foldLinkage(sheet, info.points, fold(ctx)).rotate(q, info.pivot, { preview: false });
      if (ctx.replaceSheet(r.sheet)) {
        ctx.update({ rotateDelta: [0, 0, 0] });
        if (r.limited) ctx.notify(LINKED_LIMITED);
      }
    } catch (err) {
      ctx.notify(errorMessage(err));
    }
  };
  let body: ReactNode;
  if (!state.linkedFold) {
    body = <p className="panel-note">单折痕模式：选一条折痕，拖橙色圆环或在折痕属性中输入角度。</p>;
  } else {
    const k =
      info && typeof info !== "string" ? ctx.currentSheet.creases.findIndex((c) => c.id === info.creaseId) + 1 : 0;
    body = (
      <>
        <p className="panel-note">拖动三色旋转环，自动调整未锁定折痕。纸面保持刚性，展开图不变。</p>
        {info && typeof info !== "string" ? (
          <p className="fold-row">
            活动面 F{info.activeFace + 1} · 固定面 F{info.fixedFace + 1} · 支点折痕 {k}
          </p>
        ) : (
          <p className="fold-row status-line">{info}</p>
        )}
        <Triple label="联动旋转 " value={d} unit="°" onChange={(rotateDelta) => ctx.update({ rotateDelta })} />
        <button
          type="button"
          className="primary-button"
          disabled={!info || typeof info === "string" || d.every((x) => x === 0)}
          onClick={apply}
        >
          应用联动折叠
        </button>
        <p className="panel-note">
          XYZ 表示目标方向；不能绕该轴到达时，只保留纸张能折出的姿态。可在下方更换固定面或锁定折痕。
        </p>
      </>
    );
  }
  return (
    <DockPanel id="linked-fold" title="联动折叠">
      <label className="fold-row">
        <input
          type="checkbox"
          aria-label="多轴联动折叠"
          checked={state.linkedFold}
          onChange={(e) => {
            ctx.handles.scene?.cancel();
            ctx.update({ linkedFold: e.currentTarget.checked });
          }}
        />
        多轴联动折叠 · XYZ
      </label>
      {body}
    </DockPanel>
  );
}

export function FoldLinkagePanel({ ctx }: PanelProps) {
  const { state, currentSheet } = ctx;
  if (currentSheet.creases.length === 0) return null;
  let root = 0;
  try {
    root = rootPanel(currentSheet).index;
  } catch {
    root = 0;
  }
  const locked = new Set(currentSheet.folding?.lockedCreases ?? []);
  const sel = state.selection;
  const canFix = sel.mode === "face" && sel.face !== null && !ctx.holeEditOpen;
  const fix = () => {
    try {
      const sheet = latestCurrent(ctx);
      const face = sheetFaces(sheet, 0)[sel.face ?? -1];
      if (!face) throw new Error("请在纸面的实心区域选择固定面");
      const next = changeFixedFace(sheet, fixedFacePoint(face.polygon), fold(ctx));
      ctx.commitProject(
        (p) => {
          p.sheets = p.sheets.map((s) => (s.id === next.id ? next : s));
        },
        { keepNetPosition: true },
      );
    } catch (err) {
      ctx.notify(errorText(err));
    }
  };
  const toggle = (id: string, on: boolean) =>
    ctx.updateSheet((s) => {
      const list = (s.folding?.lockedCreases ?? []).filter((x) => x !== id);
      if (on) list.push(id);
      s.folding = { ...(s.folding ?? {}), lockedCreases: list };
    });
  return (
    <DockPanel id="fold-linkage" title="折纸联动">
      <p className="panel-note">三维拖动点、边或面，只调整未锁定的折痕角度，保持连接、纸面尺寸和展开图不变。</p>
      <p className="fold-row">固定面：纸面 {root + 1}</p>
      <button type="button" disabled={!canFix} onClick={fix}>
        将所选面设为固定面
      </button>
      <p className="panel-note">默认固定最初纸面。按 4 进入面模式，选择其他纸面后可更换，当前折叠姿态保持。</p>
      <div className="fold-crease-list">
        {currentSheet.creases.map((c, i) => (
          <label key={c.id} className="fold-row">
            <input
              type="checkbox"
              aria-label={`锁定折痕 ${i + 1} 角度`}
              checked={locked.has(c.id)}
              onChange={(e) => toggle(c.id, e.currentTarget.checked)}
            />
            折痕 {i + 1} · {c.angle.toFixed(1)}° · {locked.has(c.id) ? "已锁定" : "允许联动"}
          </label>
        ))}
      </div>
    </DockPanel>
  );
}

export function ExtrusionPanel({ ctx }: PanelProps) {
  const { state } = ctx;
  if (!(state.tool === "extend" || state.lastExtrusion || state.extrusionProgress)) return null;
  const Icon = toolIcons.extend;
  const length = state.extrusionLength;
  const angle = state.extrudeAngle;
  const one = state.selection.mode === "edge" && state.selection.edges.length === 1;
  return (
    <DockPanel
      id="App-11"
      title="拉伸参数"
      titleExtra={Icon ? <Icon size={14} /> : null}
      className="property-section tool-section extrusion-params"
    >
      <NumberField
        label="拉伸长度"
        value={length}
        min={0.1}
        max={10000}
        onCommit={(v) => editLastExtrusion(ctx, v, angle)}
      />
      <NumberField
        label="折起角度"
        value={angle}
        min={-180}
        max={180}
        unit="°"
        onCommit={(v) => editLastExtrusion(ctx, length, v)}
      />
      <div className="preset-row">
        {[-90, 0, 45, 90].map((a) => (
          <button
            key={a}
            type="button"
            className={a === angle ? "active" : ""}
            onClick={() => editLastExtrusion(ctx, length, a)}
          >
            {a}°
          </button>
        ))}
      </div>
      <button
        type="button"
        className="primary-button"
        disabled={!one || !!state.extrusionProgress}
        onClick={() => extrudeSelectedEdge(ctx)}
      >
        {state.lastExtrusion ? "从新边继续拉伸" : "拉伸选中边"}
      </button>
      <p className="panel-note">
        {state.lastExtrusion
          ? "修改参数直接调整本次纸面，不会重复新增。Ctrl 拖动新边可继续；Esc 结束参数编辑。"
          : "0° 平面延伸，90° 垂直立起，负角度反向折起。仅支持外轮廓直边。"}
      </p>
    </DockPanel>
  );
}

/** Every 3D tool panel, in the order they sit in the properties column. */
export function Panels3D(props: PanelProps) {
  return (
    <>
      <PrecisionMovePanel {...props} />
      <PrecisionRotatePanel {...props} />
      <LinkedFoldPanel {...props} />
      <FoldLinkagePanel {...props} />
      <ExtrusionPanel {...props} />
    </>
  );
}
