// The workbench's vocabulary: tools, selection modes and basic shapes, with their keys and hint lines (their icons live with the controls).
import type { SelectionMode } from "./selection";

export type RailToolId = "select" | "move" | "rotate" | "scale" | "extend" | "crease" | "fold" | "hole" | "cut" | "pen";
export type ShapeToolId = "rectangle" | "circle" | "ellipse" | "rounded";
/** Every tool the workbench knows: the rail's tools, the shape tools and the two-point assembly. */
export type ToolId = RailToolId | ShapeToolId | "assemble";

export interface ToolRow {
  id: RailToolId;
  label: string;
  /** Upper-case key that chooses the tool. */
  key: string;
  /** Shown under the 3D view while the tool is active; empty for "hole", which never stays active. */
  hint: string;
}

/** The tool rail, in order: one button per row. */
export const toolTable: readonly ToolRow[] = [
  {
    id: "select",
    label: "选择",
    key: "V",
    hint: "拖框选择 · Shift 加选 · 从右向左框选相交元素 · 右键旋转",
  },
  {
    id: "move",
    label: "移动",
    key: "E",
    hint: "边：拖轴改尺寸 · Alt＋拖轴折纸移动 · Ctrl＋拖轴长出纸面 · Shift 关闭吸附 · Esc 取消",
  },
  {
    id: "rotate",
    label: "旋转",
    key: "R",
    hint: "拖动 X/Y/Z 旋转环 · 边面通过折痕联动 · 右侧输入精确角度",
  },
  { id: "scale", label: "缩放", key: "T", hint: "拖动轴端方块缩放 · 编辑点线面会同步修改二维纸样" },
  {
    id: "extend",
    label: "拉伸",
    key: "D",
    hint: "先选外边缘，再拖动橙色箭头拉伸 · 连接处自动生成折痕",
  },
  {
    id: "crease",
    label: "折痕",
    key: "C",
    hint: "按选中面或边生成折痕，也可在纸面点击两点 · 折痕贯穿当前纸样",
  },
  { id: "fold", label: "折叠", key: "F", hint: "XYZ 联动折叠 · 连接折痕为支点 · 可切换单折痕模式" },
  { id: "hole", label: "开孔", key: "H", hint: "" },
  { id: "cut", label: "切割", key: "K", hint: "点击两点直线切断；折线首尾放在外边缘后完成" },
  {
    id: "pen",
    label: "钢笔",
    key: "P",
    hint: "点击添加直线节点 · 按住拖动拉出曲线手柄 · 点击起点或 Enter 闭合",
  },
];

export interface SelectionModeRow {
  id: SelectionMode;
  label: string;
  key: string;
}

/** The four selection modes, in order, chosen with keys 1 to 4. */
export const selectionModeTable: readonly SelectionModeRow[] = [
  { id: "object", label: "对象", key: "1" },
  { id: "point", label: "点", key: "2" },
  { id: "edge", label: "边", key: "3" },
  { id: "face", label: "面", key: "4" },
];

export interface ShapePresetRow {
  id: ShapeToolId;
  label: string;
}

/** The basic-shape tools of the creation bar, in order. */
export const shapePresetTable: readonly ShapePresetRow[] = [
  { id: "rectangle", label: "矩形" },
  { id: "circle", label: "圆形" },
  { id: "ellipse", label: "椭圆" },
  { id: "rounded", label: "圆角矩形" },
];

/** Tools that draw a new sheet, or a hole while a hole target is set. */
export const drawingTools: readonly string[] = ["rectangle", "circle", "ellipse", "rounded", "pen"];

/** True for the tools of `shapePresetTable`. */
export function isShapeTool(tool: string): tool is ShapeToolId {
  return shapePresetTable.some((row) => row.id === tool);
}

/** True for the tools of `drawingTools`. */
export function isDrawingTool(tool: string): boolean {
  return drawingTools.includes(tool);
}

/** The rail row of a tool, if it has one. */
export function toolRow(tool: string): ToolRow | undefined {
  return toolTable.find((row) => row.id === tool);
}

/** The rail tool whose key is `key` (compared in upper case), if any. */
export function toolForKey(key: string): RailToolId | undefined {
  if (key.length !== 1) return undefined;
  const upper = key.toUpperCase();
  return toolTable.find((row) => row.key === upper)?.id;
}

/** The tool's name in the status bar: its rail label, "绘制基本图形" for shape tools, "装配" for the assembly. */
export function toolName(tool: string): string {
  const row = toolRow(tool);
  if (row) return row.label;
  if (isShapeTool(tool)) return "绘制基本图形";
  if (tool === "assemble") return "装配";
  return tool;
}

// The move tool's line, the axis legend and the selection note speak of edges; in the other modes
// a drag does something else (object mode moves or copies whole sheets, point and face mode turn
// creases), so those modes get lines of their own.
const MOVE_HINTS: Record<SelectionMode, string | null> = {
  object: "拖轴移动对象 · Alt＋拖轴复制 · Shift 关闭吸附 · Esc 取消",
  point: "拖轴通过折痕联动，展开图不变 · Shift 关闭吸附 · Esc 取消",
  edge: null,
  face: "拖轴通过折痕联动，展开图不变 · Shift 关闭吸附 · Esc 取消",
};
const AXIS_NOTES: Record<SelectionMode, string> = {
  object: "世界坐标 · Y 向上",
  point: "拖轴折纸联动 · 展开图不变",
  edge: "边：拖轴改尺寸 · Alt 拖轴折纸联动",
  face: "拖轴折纸联动 · 展开图不变",
};
const SELECTION_NOTES: Record<SelectionMode, string> = {
  object: "对象可沿 X/Y/Z 移动、旋转与缩放。",
  point: "拖轴通过折痕联动，展开图不变。Shift 单击多选。",
  edge: "边模式直接拖轴修改纸面尺寸；Alt 拖轴通过折痕联动，展开图不变。Shift 单击多选。",
  face: "拖轴通过折痕联动，展开图不变。",
};

/** The note of the axis legend under the 3D view's heading. */
export function axisNote(mode: SelectionMode): string {
  return AXIS_NOTES[mode];
}

/** The note closing the selection panel. */
export function selectionNote(mode: SelectionMode): string {
  return SELECTION_NOTES[mode];
}

/** The hint line under the 3D view for the active tool in a selection mode. */
export function toolHint(tool: string, mode: SelectionMode = "edge"): string {
  const row = toolRow(tool);
  if (row) return (row.id === "move" && MOVE_HINTS[mode]) || row.hint;
  if (isShapeTool(tool)) return "在工作平面上拖动绘制，或在右侧输入尺寸创建";
  if (tool === "assemble") return "依次点击两张纸的装配定位点";
  return "";
}

/** The selection mode chosen by a key "1" to "4", if any. */
export function modeForKey(key: string): SelectionMode | undefined {
  return selectionModeTable.find((row) => row.key === key)?.id;
}

/** Label of a selection mode ("对象", "点", "边", "面"). */
export function modeLabel(mode: SelectionMode): string {
  return selectionModeTable.find((row) => row.id === mode)?.label ?? mode;
}
