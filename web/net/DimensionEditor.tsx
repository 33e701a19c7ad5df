// The dimension editor that opens on a net label or a coordinate button, and the coordinate strip under the net.
import { useEffect, useRef, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from "react";
import { readFieldText } from "../controls/numberText";
import type { Selection } from "../model/refs";
import type { Sheet } from "../model/types";
import { formatDimension, selectionPosition, type EditedDimension, type NetDimension } from "./dimensions";

/** The open editor (at most one per view). */
export interface NetDimensionEdit {
  dimension: EditedDimension;
  text: string;
  x: number;
  y: number;
  busy: boolean;
  error: string | null;
  /** Tells this opening from later ones; answers of an older opening are dropped. */
  token: number;
}

export const NOT_APPLIED = "未应用，请检查当前草图或尺寸约束";
const UNLINKED_NOTE = "已解锁：只改当前边，另一侧保持原长，连接位置和夹角可调整。应用后生效；取消不改变模型。";

/** The window position of an editor opened at (x, y). */
export function editorPlace(x: number, y: number, width: number, height: number): { x: number; y: number } {
  return { x: Math.max(8, Math.min(x, width - 276)), y: Math.max(8, Math.min(y, height - 290)) };
}

/** The editor's number: the text read as a plain decimal, or null when it is empty or none ("1,5", "0x10"). */
export function editorValue(text: string): number | null {
  return readFieldText(text) ?? null;
}

/**
 * The editor once the apply started from the opening `token` has answered (`error` null: applied):
 * closed, or no longer busy and showing the error. An answer of an older opening leaves a newer
 * editor as it is, so a slow job never writes into an editor opened after it.
 */
export function answeredEdit(
  current: NetDimensionEdit | null,
  token: number,
  error: string | null,
): NetDimensionEdit | null {
  if (!current || current.token !== token) return current;
  return error === null ? null : { ...current, busy: false, error };
}

const stop = (e: ReactPointerEvent | KeyboardEvent) => e.stopPropagation();

export interface DimensionEditorProps {
  edit: NetDimensionEdit;
  onText(text: string): void;
  onLinked(linked: boolean): void;
  onCancel(): void;
  onSubmit(): void;
}

/** The editor form at its window position. */
export function DimensionEditor({ edit, onText, onLinked, onCancel, onSubmit }: DimensionEditorProps) {
  const input = useRef<HTMLInputElement>(null);
  const d = edit.dimension;
  useEffect(() => {
    input.current?.focus();
  }, [edit.token]);
  const note =
    d.extrusionId !== undefined && d.linkedSides === false
      ? UNLINKED_NOTE
      : d.kind === "edge" || d.kind === "extrusion"
        ? "修改纸样尺寸；关联结构同步重算"
        : "修改三维姿态；展开轮廓不变";
  return (
    <form
      className="net-dimension-editor"
      style={{ left: edit.x, top: edit.y }}
      onPointerDown={stop}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Escape" && !edit.busy) onCancel();
      }}
      onSubmit={(e) => {
        e.preventDefault();
        if (!edit.busy) onSubmit();
      }}
    >
      <strong>
        {d.label} <small>{d.unit}</small>
      </strong>
      <input
        ref={input}
        aria-label="展开图尺寸数值"
        inputMode="decimal"
        value={edit.text}
        disabled={edit.busy}
        onFocus={(e) => e.currentTarget.select()}
        onChange={(e) => onText(e.currentTarget.value)}
      />
      {d.kind === "edge" && d.extrusionId !== undefined && (
        <label className="net-dimension-link">
          <input
            type="checkbox"
            aria-label="拉伸两侧等长联动"
            checked={d.linkedSides !== false}
            disabled={edit.busy}
            onChange={(e) => onLinked(e.currentTarget.checked)}
          />
          拉伸两侧等长联动
        </label>
      )}
      <p className="field-note">{note}</p>
      {edit.error && (
        <p className="validation-error" role="alert">
          {edit.error}
        </p>
      )}
      <div className="net-dimension-actions">
        <button type="button" disabled={edit.busy} onClick={onCancel}>
          取消
        </button>
        <button type="submit" className="primary-btn" disabled={edit.busy}>
          {edit.busy ? "计算中…" : "应用尺寸"}
        </button>
      </div>
    </form>
  );
}

export interface CoordinateStripProps {
  sheet: Sheet;
  selection: Selection;
  fold: number;
  showAngles: boolean;
  onOpen(dimension: NetDimension, x: number, y: number): void;
}

const AXES = ["X", "Y", "Z"] as const;

/** The world position (and, in object mode with angles shown, the rotation) of the current selection. */
export function CoordinateStrip({ sheet, selection, fold, showAngles, onOpen }: CoordinateStripProps) {
  let position: number[];
  try {
    position = selectionPosition(sheet, selection, fold);
  } catch {
    position = sheet.position;
  }
  const objectMode = selection.mode === "object";
  const open = (kind: "position" | "rotation", axis: number, value: number) => (e: React.MouseEvent) =>
    onOpen(
      {
        sheetId: sheet.id,
        kind,
        id: String(axis),
        value,
        label: `${kind === "position" ? "世界位置 " : "对象旋转 "}${AXES[axis]}`,
        unit: kind === "position" ? "mm" : "°",
        a: [0, 0],
        b: [0, 0],
      },
      e.clientX,
      e.clientY,
    );
  return (
    <div className="net-coordinate-strip" onPointerDown={stop}>
      <span title="世界坐标；对象显示定位基点，组件显示选区中心。三维组件移动通过折角联动，展开图不变。">
        {objectMode ? "对象位置" : "选区位置"}
      </span>
      {AXES.map((axis, i) => (
        <button key={axis} type="button" title={`修改世界位置 ${axis}`} onClick={open("position", i, position[i])}>
          {axis} {formatDimension(position[i])}
        </button>
      ))}
      <span>mm</span>
      {showAngles &&
        objectMode &&
        AXES.map((axis, i) => (
          <button
            key={`r${axis}`}
            type="button"
            title={`修改对象旋转 ${axis}`}
            onClick={open("rotation", i, sheet.rotation[i])}
          >
            R{axis} {formatDimension(sheet.rotation[i])}°
          </button>
        ))}
    </div>
  );
}
