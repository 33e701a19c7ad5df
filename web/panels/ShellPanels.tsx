// The shell's own property panels: objects, selection, history, datum, shapes, pen, creases, cuts, size, coordinates, crease list, assembly.
import { ChevronRight, Copy, Link2, Move3d, MoveUpRight, Plus, Rotate3d, Scaling, SquareDashed } from "lucide-react";
import type { ReactNode } from "react";
import "../../assets/panels.css";
import { historyStepsText } from "../history/cad";
import { polygonBounds } from "../model/geometry";
import type { AttachmentKind, CreaseDirection } from "../model/types";
import type { WorkbenchActions } from "../workbench/actions";
import { ActionButton } from "../controls/ActionButton";
import { DockPanel } from "../controls/DockPanel";
import { NumberField } from "../controls/NumberField";
import { formatFieldNumber } from "../controls/numberText";
import { selectedCount } from "../workbench/selection";
import { firstEdgeIsBoundary } from "../workbench/sheetOps";
import type { CreaseOrientation, CutMode, WorkbenchContext } from "../workbench/state";
import { isShapeTool, selectionNote, shapePresetTable, type ToolId } from "../workbench/tools";
import { shapeIcons } from "../controls/toolIcons";
import { edgeLine, firstEdgeOf, rowSelected, selectionLine, singlePoint, twoDigits } from "./panelText";

/** What every shell panel receives from App. */
export interface ShellPanelProps {
  ctx: WorkbenchContext;
  actions: WorkbenchActions;
}

const ICON = 14;

/** App-1 "对象管理器": every sheet with its colour and place; a click picks (object mode) or makes it current. */
export function ObjectManagerPanel({ ctx, actions }: ShellPanelProps) {
  const { state } = ctx;
  return (
    <DockPanel
      id="App-1"
      title="对象管理器"
      titleExtra={
        <span className="dock-tools">
          <ActionButton className="icon-button" title="复制对象 Ctrl+D" onClick={() => actions.duplicate()}>
            <Copy size={ICON} aria-hidden="true" />
          </ActionButton>
          <ActionButton className="icon-button" title="新增平面对象" onClick={() => actions.addPlane()}>
            <Plus size={ICON} aria-hidden="true" />
          </ActionButton>
        </span>
      }
    >
      <div className="object-list">
        {state.project.sheets.map((s, i) => (
          <ActionButton
            key={s.id}
            className={rowSelected(state.selection, s.id, ctx.currentSheet.id) ? "object-row selected" : "object-row"}
            onClick={(e) => actions.clickSheetRow(s.id, e.shiftKey)}
          >
            <span className="swatch" style={{ background: s.color }} />
            <span className="object-name">{s.name}</span>
            <span className="object-index">{twoDigits(i + 1)}</span>
          </ActionButton>
        ))}
      </div>
    </DockPanel>
  );
}

function ToolIconButton({
  ctx,
  actions,
  tool,
  title,
  icon,
  disabled = false,
}: ShellPanelProps & { tool: ToolId; title: string; icon: ReactNode; disabled?: boolean }) {
  return (
    <ActionButton
      className={ctx.state.tool === tool ? "icon-button active" : "icon-button"}
      title={title}
      aria-label={title}
      disabled={disabled}
      onClick={() => actions.switchTool(tool)}
    >
      {icon}
    </ActionButton>
  );
}

/** App-2 "当前选择": what is selected, the first edge's measure, the transform tools and the control point's coordinates. `children` holds the precise move and rotate panels. */
export function SelectionPanel({ ctx, actions, children }: ShellPanelProps & { children?: ReactNode }) {
  const { state, currentSheet: sheet } = ctx;
  const sel = state.selection;
  const edge = firstEdgeOf(sheet, sel);
  const point = singlePoint(sheet, sel);
  const edgeMode = sel.mode === "edge" && sel.edges.length > 0;
  return (
    <DockPanel id="App-2" title="当前选择" titleExtra={<span className="dock-count">{selectedCount(sel)}</span>}>
      <p className="selection-line">{selectionLine(sel)}</p>
      {edge && (
        <p className="edge-line">
          <span>{edgeLine(sheet, edge)}</span>
          <ActionButton className="link-button" onClick={() => actions.defineEdgeDimension()}>
            定义尺寸 L
          </ActionButton>
        </p>
      )}
      <div className="tool-icons">
        <ToolIconButton
          ctx={ctx}
          actions={actions}
          tool="move"
          title="移动"
          icon={<Move3d size={ICON} aria-hidden="true" />}
        />
        <ToolIconButton
          ctx={ctx}
          actions={actions}
          tool="rotate"
          title="旋转"
          icon={<Rotate3d size={ICON} aria-hidden="true" />}
        />
        <ToolIconButton
          ctx={ctx}
          actions={actions}
          tool="scale"
          title="缩放"
          icon={<Scaling size={ICON} aria-hidden="true" />}
        />
        <ActionButton
          className="icon-button"
          title="从选中元素创建折痕"
          aria-label="从选中元素创建折痕"
          onClick={() => actions.switchTool("crease")}
        >
          <SquareDashed size={ICON} aria-hidden="true" />
        </ActionButton>
        <ActionButton
          className="icon-button"
          title="拉伸选中边"
          aria-label="拉伸选中边"
          disabled={!edgeMode}
          onClick={() => actions.switchTool("extend")}
        >
          <MoveUpRight size={ICON} aria-hidden="true" />
        </ActionButton>
      </div>
      {children}
      {point && (
        <div className="field-pair">
          <NumberField label="控制点 X" value={point[0]} onCommit={(v) => actions.moveControlPoint(0, v)} />
          <NumberField label="控制点 Z" value={point[1]} onCommit={(v) => actions.moveControlPoint(1, v)} />
        </div>
      )}
      <p className="panel-note">{selectionNote(sel.mode)}</p>
    </DockPanel>
  );
}

/** The current sheet's modelling steps, a closed section at first. */
export function HistorySummary({ ctx }: Pick<ShellPanelProps, "ctx">) {
  const cad = ctx.currentSheet.cad;
  const count = Array.isArray(cad?.features) ? cad.features.length : 0;
  return (
    <details className="history-summary">
      <summary>建模步骤 · {count}</summary>
      <p>{historyStepsText(cad)}</p>
    </details>
  );
}

/** App-7 "参数设置": makes the single selected point the datum that local dimensions keep fixed. */
export function FixedDatumPanel({ ctx, actions }: ShellPanelProps) {
  const sel = ctx.state.selection;
  const shown = sel.mode === "point" && sel.points.length === 1;
  return (
    <DockPanel id="App-7" title="参数设置" hidden={!shown}>
      {shown && (
        <ActionButton className="wide" onClick={() => actions.setFixedVertex()}>
          将选中点设为尺寸固定基准
        </ActionButton>
      )}
    </DockPanel>
  );
}

/** App-9 "创建": the size of a new basic shape. */
export function ShapePanel({ ctx, actions }: ShellPanelProps) {
  const { state } = ctx;
  const row = shapePresetTable.find((r) => r.id === state.tool);
  const shown = isShapeTool(state.tool) && !ctx.holeEditOpen && row !== undefined;
  const Icon = row ? shapeIcons[row.id] : undefined;
  return (
    <DockPanel
      id="App-9"
      title="创建"
      hidden={!shown}
      titleExtra={
        row && Icon ? (
          <span className="dock-tag">
            {row.label} <Icon size={ICON} aria-hidden="true" />
          </span>
        ) : undefined
      }
    >
      {shown && (
        <>
          <NumberField
            label="图形宽度"
            value={state.shapeWidth}
            min={1}
            max={5000}
            onCommit={(v) => ctx.update({ shapeWidth: v })}
          />
          <NumberField
            label="图形高度"
            value={state.shapeHeight}
            min={1}
            max={5000}
            onCommit={(v) => ctx.update({ shapeHeight: v })}
          />
          {state.tool === "rounded" && (
            <NumberField label="圆角半径" value={state.radius} min={0.1} onCommit={(v) => ctx.update({ radius: v })} />
          )}
          <ActionButton className="primary wide" onClick={() => actions.createShapeBySize()}>
            按尺寸创建
          </ActionButton>
          <p className="panel-note">也可以在二维展开图或三维工作区按住拖动绘制。每个图形都是独立纸张对象。</p>
        </>
      )}
    </DockPanel>
  );
}

/** App-10 "钢笔轮廓": closes the outline being drawn. */
export function PenPanel({ ctx, actions }: ShellPanelProps) {
  const shown = ctx.state.tool === "pen" && !ctx.holeEditOpen;
  return (
    <DockPanel id="App-10" title="钢笔轮廓" hidden={!shown}>
      {shown && (
        <>
          <p className="panel-note">
            点击为直线拐点，按住拖动创建平滑曲线。点击起点或按 Enter 闭合；Backspace 撤回上一个点。
          </p>
          <ActionButton
            className="primary wide"
            disabled={ctx.state.drawingCount < 3}
            onClick={() => actions.finishDrawing()}
          >
            闭合为纸面
          </ActionButton>
        </>
      )}
    </DockPanel>
  );
}

/** App-12 "创建折痕": a crease parallel to the selected edge, or across the selection centre. */
export function CreasePanel({ ctx, actions }: ShellPanelProps) {
  const { state } = ctx;
  const shown = state.tool === "crease";
  return (
    <DockPanel id="App-12" title="创建折痕" hidden={!shown}>
      {shown && (
        <>
          {firstEdgeIsBoundary(state.selection) ? (
            <NumberField
              label="向内偏移"
              value={state.creaseOffset}
              min={0.1}
              onCommit={(v) => ctx.update({ creaseOffset: v })}
            />
          ) : (
            <label className="select-field">
              <span>折痕方向</span>
              <select
                aria-label="折痕方向"
                value={state.creaseOrientation}
                onChange={(e) => ctx.update({ creaseOrientation: e.currentTarget.value as CreaseOrientation })}
              >
                <option value="horizontal">经过选区中心 · 横向</option>
                <option value="vertical">经过选区中心 · 纵向</option>
              </select>
            </label>
          )}
          <ActionButton className="primary wide" onClick={() => actions.creaseFromSelection()}>
            从选区生成折痕
          </ActionButton>
          <p className="panel-note">选边时向纸内平行偏移；选面时经过面中心。也可点击纸面两点自定义方向。</p>
        </>
      )}
    </DockPanel>
  );
}

const PRESET_ANGLES = [0, 45, 90, 135, 180];

/** App-13 "折痕属性": angle, direction, slider with one undo step per drag, presets and the side swap. */
export function CreasePropertiesPanel({ ctx, actions }: ShellPanelProps) {
  const crease = ctx.selectedCreaseRecord;
  const finish = () => ctx.finishCreaseAngleDrag();
  return (
    <DockPanel id="App-13" title="折痕属性" hidden={!crease} titleExtra={<span className="dock-tag">CREASE</span>}>
      {crease && (
        <>
          <NumberField
            label="折叠角度"
            value={crease.angle}
            min={0}
            max={180}
            unit="°"
            onCommit={(v) => ctx.setCreaseAngle(v)}
          />
          <label className="select-field">
            <span>方向</span>
            <select
              aria-label="山折或谷折"
              value={crease.direction}
              onChange={(e) => actions.setCreaseDirection(e.currentTarget.value as CreaseDirection)}
            >
              <option value="valley">谷折</option>
              <option value="mountain">山折</option>
            </select>
          </label>
          <input
            type="range"
            className="crease-slider"
            aria-label="折痕角度"
            min={0}
            max={180}
            step={1}
            value={crease.angle}
            onChange={(e) => ctx.previewCreaseAngle(Number(e.currentTarget.value))}
            onPointerUp={finish}
            onKeyUp={finish}
            onBlur={finish}
          />
          <div className="preset-row">
            {PRESET_ANGLES.map((a) => (
              <ActionButton
                key={a}
                className={crease.angle === a ? "preset active" : "preset"}
                onClick={() => ctx.setCreaseAngle(a)}
              >
                {a}°
              </ActionButton>
            ))}
          </div>
          <ActionButton className="wide" onClick={() => actions.swapCreaseSide()}>
            交换活动侧 / 固定侧
          </ActionButton>
        </>
      )}
    </DockPanel>
  );
}

/** App-15 "切割分件": straight or polyline cuts of the current sheet. */
export function CutPanel({ ctx, actions }: ShellPanelProps) {
  const { state } = ctx;
  const shown = state.tool === "cut";
  return (
    <DockPanel id="App-15" title="切割分件" hidden={!shown}>
      {shown && (
        <>
          <label className="select-field">
            <span>切割方式</span>
            <select
              aria-label="切割方式"
              value={state.cutMode}
              onChange={(e) => actions.setCutMode(e.currentTarget.value as CutMode)}
            >
              <option value="line">直线贯穿</option>
              <option value="polyline">折线分割</option>
            </select>
          </label>
          <p className="panel-note">已选 {state.draft.length} 点。折线首尾须靠近不同外边缘。</p>
          {state.cutMode === "polyline" && (
            <ActionButton
              className="primary wide"
              disabled={state.draft.length < 2}
              onClick={() => actions.finishPolylineCut()}
            >
              完成切割
            </ActionButton>
          )}
        </>
      )}
    </DockPanel>
  );
}

/** App-16 "纸样尺寸": name, box size (stretching about the left or top side), thickness and colour. */
export function SheetSizePanel({ ctx, actions }: ShellPanelProps) {
  const sheet = ctx.currentSheet;
  const box = polygonBounds(sheet.polygon);
  return (
    <DockPanel id="App-16" title="纸样尺寸" titleExtra={<span className="dock-tag">毫米</span>}>
      <label className="text-field">
        <span>名称</span>
        <input
          type="text"
          aria-label="对象名称"
          value={sheet.name}
          onChange={(e) => actions.renameSheet(e.currentTarget.value)}
        />
      </label>
      <div className="field-pair">
        <NumberField label="宽度" value={box.w} min={1} max={5000} onCommit={(v) => actions.resizeSheetToSize(0, v)} />
        <NumberField label="高度" value={box.h} min={1} max={5000} onCommit={(v) => actions.resizeSheetToSize(1, v)} />
      </div>
      <NumberField
        label="纸张厚度"
        value={sheet.thickness}
        min={0.05}
        max={10}
        onCommit={(v) => actions.setSheetThickness(v)}
      />
      <label className="color-field">
        <span>纸张颜色</span>
        <input
          type="color"
          aria-label="纸张颜色"
          value={sheet.color}
          onChange={(e) => actions.setSheetColor(e.currentTarget.value)}
        />
        <code>{sheet.color.toUpperCase()}</code>
      </label>
    </DockPanel>
  );
}

const AXES = ["X", "Y", "Z"] as const;

/** App-17 "对象坐标": the current sheet's 3D position and rotation. */
export function ObjectCoordinatesPanel({ ctx, actions }: ShellPanelProps) {
  const sheet = ctx.currentSheet;
  return (
    <DockPanel id="App-17" title="对象坐标">
      <div className="field-triple">
        {AXES.map((a, i) => (
          <NumberField
            key={a}
            label={`位置 ${a}`}
            value={sheet.position[i]}
            onCommit={(v) => actions.setSheetPosition(i as 0 | 1 | 2, v)}
          />
        ))}
      </div>
      <div className="field-triple">
        {AXES.map((a, i) => (
          <NumberField
            key={a}
            label={`旋转 ${a}`}
            value={sheet.rotation[i]}
            min={-360}
            max={360}
            unit="°"
            onCommit={(v) => actions.setSheetRotation(i as 0 | 1 | 2, v)}
          />
        ))}
      </div>
    </DockPanel>
  );
}

/** App-18 "折痕列表": the current sheet's creases; a click selects one with the fold tool. */
export function CreaseListPanel({ ctx, actions }: ShellPanelProps) {
  const creases = ctx.currentSheet.creases;
  return (
    <DockPanel id="App-18" title="折痕列表" titleExtra={<span className="dock-count">{creases.length}</span>}>
      {creases.length === 0 ? (
        <p className="panel-note">选中面，使用折痕工具生成第一道折线。</p>
      ) : (
        <div className="crease-list">
          {creases.map((c, i) => (
            <ActionButton
              key={c.id}
              className={ctx.state.selectedCrease === c.id ? "crease-row active" : "crease-row"}
              onClick={() => actions.selectCrease(c.id)}
            >
              <span className="crease-index">{twoDigits(i + 1)}</span>
              <span>{c.direction === "mountain" ? "山折" : "谷折"}</span>
              <span>{formatFieldNumber(c.angle)}°</span>
              <ChevronRight size={ICON} aria-hidden="true" />
            </ActionButton>
          ))}
        </div>
      )}
    </DockPanel>
  );
}

/** App-19 "参数设置": two-point assembly, the attachments placing the current sheet, the snap step and deletion. */
export function AssemblyPanel({ ctx, actions }: ShellPanelProps) {
  const { state } = ctx;
  const sheet = ctx.currentSheet;
  const sheets = state.project.sheets;
  const links = state.project.attachments.filter((a) => a.b === sheet.id);
  return (
    <DockPanel id="App-19" title="参数设置">
      <ActionButton
        className={state.tool === "assemble" ? "wide active" : "wide"}
        onClick={() => actions.startAssembly()}
      >
        <Link2 size={ICON} aria-hidden="true" /> 装配定位
      </ActionButton>
      {state.tool === "assemble" && (
        <>
          <label className="select-field">
            <span>装配类型</span>
            <select
              aria-label="装配类型"
              value={state.assemblyKind}
              onChange={(e) => actions.setAssemblyKind(e.currentTarget.value as AttachmentKind)}
            >
              <option value="glue">粘接定位</option>
              <option value="insert">插接定位</option>
            </select>
          </label>
          <p className="panel-note">
            {state.assemblySource ? "已选源点，点击另一对象定位点。" : "依次点击源对象与目标对象上的定位点。"}
          </p>
        </>
      )}
      {links.map((a) => (
        <div key={a.id} className="attachment-card">
          <span>已连接到 {sheets.find((s) => s.id === a.a)?.name ?? ""}</span>
          <ActionButton className="small" onClick={() => actions.deleteAttachment(a.id)}>
            解除连接
          </ActionButton>
        </div>
      ))}
      <NumberField
        label="吸附间距"
        value={state.snapStep}
        min={0.1}
        max={100}
        onCommit={(v) => ctx.update({ snapStep: v })}
      />
      <ActionButton className="danger wide" onClick={() => actions.remove()}>
        {state.selectedCrease ? "删除选中折痕" : "删除对象"}
      </ActionButton>
    </DockPanel>
  );
}
