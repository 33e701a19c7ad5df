// The workbench's keyboard shortcuts as a pure function over a key event and the handlers it may call.
import type { SelectionMode } from "./selection";
import { modeForKey, toolForKey, type ToolId } from "./tools";

/** The parts of a key event the shortcuts read. */
export interface KeyEventLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  /** The event's target, tested with `isEditableTarget`. */
  target?: unknown;
  preventDefault(): void;
}

/** What a key may reach. `save` and `open` may answer a promise; the handler does not wait for it. */
export interface KeyHandlers {
  save(): unknown;
  open(): unknown;
  undo(): void;
  redo(): void;
  duplicate(): void;
  chooseMode(mode: SelectionMode): void;
  remove(): void;
  openGuide(): void;
  /** Fit the view the pointer last entered. */
  fitActiveView(): void;
  defineEdgeDimension(): void;
  toggleSnap(): void;
  escape(): void;
  switchTool(tool: ToolId): void;
  /** True while the 3D view is dragging its gizmo or a handle. */
  isDragging(): boolean;
}

/** What a key did, for the caller and for tests. */
export type KeyOutcome =
  | "field"
  | "dragging"
  | "save"
  | "open"
  | "undo"
  | "redo"
  | "duplicate"
  | "modifier"
  | "mode"
  | "remove"
  | "guide"
  | "fit"
  | "dimension"
  | "snap"
  | "escape"
  | "tool"
  | "none";

const FIELD_SELECTOR = "input, textarea, select, [contenteditable]:not([contenteditable='false'])";

/** True when the target lies inside an input, a text area, a select box or an editable element. */
export function isEditableTarget(target: unknown): boolean {
  if (!target || typeof target !== "object") return false;
  const el = target as { closest?: (s: string) => unknown; isContentEditable?: boolean };
  if (el.isContentEditable === true) return true;
  return typeof el.closest === "function" && el.closest(FIELD_SELECTOR) != null;
}

/**
 * Answers one key press of the window: keys typed into fields are ignored; while the 3D view drags
 * only Escape acts; Ctrl/Meta with S, O, Z (Shift: redo), Y and D run their action with the
 * browser's default suppressed, other Ctrl/Meta keys do nothing; then 1-4 modes, Delete, F1 or "?"
 * the guide, Home the fit, L a dimension, S the snap, Escape, and the tool letters.
 */
export function handleKey(e: KeyEventLike, h: KeyHandlers): KeyOutcome {
  if (isEditableTarget(e.target)) return "field";
  const key = e.key;
  if (key !== "Escape" && h.isDragging()) return "dragging";

  if (e.ctrlKey || e.metaKey) {
    const k = key.toLowerCase();
    const run = (outcome: KeyOutcome, action: () => unknown): KeyOutcome => {
      e.preventDefault();
      action();
      return outcome;
    };
    if (k === "s") return run("save", () => h.save());
    if (k === "o") return run("open", () => h.open());
    if (k === "z") return e.shiftKey ? run("redo", () => h.redo()) : run("undo", () => h.undo());
    if (k === "y") return run("redo", () => h.redo());
    if (k === "d") return run("duplicate", () => h.duplicate());
    return "modifier";
  }

  const mode = modeForKey(key);
  if (mode) {
    h.chooseMode(mode);
    return "mode";
  }
  if (key === "Delete") {
    h.remove();
    return "remove";
  }
  if (key === "F1" || key === "?") {
    e.preventDefault();
    h.openGuide();
    return "guide";
  }
  if (key === "Home") {
    e.preventDefault();
    h.fitActiveView();
    return "fit";
  }
  if (key === "l" || key === "L") {
    h.defineEdgeDimension();
    return "dimension";
  }
  if (key === "s" || key === "S") {
    h.toggleSnap();
    return "snap";
  }
  if (key === "Escape") {
    h.escape();
    return "escape";
  }
  const tool = toolForKey(key);
  if (tool) {
    h.switchTool(tool);
    return "tool";
  }
  return "none";
}
