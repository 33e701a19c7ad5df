// The creation bar: plane, pen and basic shapes, the parameter toggle, and the drawing tip or controls.
import { PenTool, SquarePlus, X } from "lucide-react";
import { ActionButton } from "../controls/ActionButton";
import { shapePresetTable, type ToolId } from "../workbench/tools";
import { shapeIcons } from "../controls/toolIcons";

export interface CreationBarProps {
  tool: ToolId;
  parametersVisible: boolean;
  holeEditOpen: boolean;
  drawingCount: number;
  onPlane(): void;
  onTool(tool: ToolId): void;
  onToggleParameters(): void;
  /** "闭合轮廓": closes the outline in the active view. */
  onCloseOutline(): void;
  /** "取消绘制": cancels the 3D view's drawing. */
  onCancelDrawing(): void;
}

/** The third bar of the workbench. */
export function CreationBar(p: CreationBarProps) {
  let right;
  if (p.holeEditOpen) right = <span className="bar-tip">正在所选面上绘孔 · 画完后点击右侧确定</span>;
  else if (p.drawingCount > 0) {
    right = (
      <span className="drawing-controls">
        <span className="bar-tip">{p.drawingCount} 个节点</span>
        <ActionButton className="accent" onClick={p.onCloseOutline}>
          闭合轮廓
        </ActionButton>
        <ActionButton className="icon-only" title="取消绘制" aria-label="取消绘制" onClick={p.onCancelDrawing}>
          <X size={15} aria-hidden="true" />
        </ActionButton>
      </span>
    );
  } else right = <span className="bar-tip">选边后 Ctrl＋拖轴拉伸，右侧可调整角度</span>;

  return (
    <div className="creation-bar">
      <span className="bar-caption">创建</span>
      <ActionButton title="添加平面" onClick={p.onPlane}>
        <SquarePlus size={15} aria-hidden="true" />
        平面
      </ActionButton>
      <ActionButton
        className={p.tool === "pen" ? "active" : ""}
        aria-pressed={p.tool === "pen"}
        onClick={() => p.onTool("pen")}
      >
        <PenTool size={15} aria-hidden="true" />
        钢笔
        <kbd>P</kbd>
      </ActionButton>
      {shapePresetTable.map((row) => {
        const Icon = shapeIcons[row.id];
        return (
          <ActionButton
            key={row.id}
            className={p.tool === row.id ? "active" : ""}
            aria-pressed={p.tool === row.id}
            onClick={() => p.onTool(row.id)}
          >
            <Icon size={15} aria-hidden="true" className={row.id === "ellipse" ? "ellipse-icon" : undefined} />
            {row.label}
          </ActionButton>
        );
      })}
      <span className="bar-divider" aria-hidden="true" />
      <ActionButton
        className={p.parametersVisible ? "active" : ""}
        aria-pressed={p.parametersVisible}
        onClick={p.onToggleParameters}
      >
        ƒ 参数
      </ActionButton>
      <span className="bar-right">{right}</span>
    </div>
  );
}
