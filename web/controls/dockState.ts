// Where a dock panel sits: its stored state, the clamp into the window, the drag start of a docked panel and the front order.

/** One dock panel's place; stored as JSON under "pliantora.panel.<id>". */
export interface DockPanelState {
  floating: boolean;
  x: number;
  y: number;
  collapsed: boolean;
}

/** Local-storage key of a panel's state. */
export function panelStorageKey(id: string): string {
  return `pliantora.panel.${id}`;
}

/** Width of a floating panel in a window this wide. */
export function floatingWidth(windowWidth: number): number {
  return Math.min(320, windowWidth - 16);
}

/**
 * Top of a panel floated with nothing stored: below the 3D view's controls, whose bottom lies at
 * most 244 px down (the tallest bars, the recovery banner and the controls' own 42 px).
 */
export const FLOAT_TOP = 250;

/** The state of a panel with nothing valid stored: docked, expanded, placed for a later float. */
export function defaultDockState(windowWidth: number): DockPanelState {
  return { floating: false, x: Math.max(20, windowWidth - 740), y: FLOAT_TOP, collapsed: false };
}

/**
 * The stored state when the text is an object whose "floating" is a boolean and whose x and y are
 * finite numbers (a missing or non-true "collapsed" reads as expanded); else undefined.
 */
export function parseDockState(text: string | null | undefined): DockPanelState | undefined {
  if (typeof text !== "string") return undefined;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (typeof v !== "object" || v === null || Array.isArray(v)) return undefined;
  const r = v as Record<string, unknown>;
  if (typeof r.floating !== "boolean") return undefined;
  if (typeof r.x !== "number" || !Number.isFinite(r.x) || typeof r.y !== "number" || !Number.isFinite(r.y))
    return undefined;
  return { floating: r.floating, x: r.x, y: r.y, collapsed: r.collapsed === true };
}

/** x into [8, W - width - 8] and y into [8, H - 48]; an upper bound below 8 counts as 8. */
export function clampDockState(state: DockPanelState, windowWidth: number, windowHeight: number): DockPanelState {
  const maxX = Math.max(8, windowWidth - floatingWidth(windowWidth) - 8);
  const maxY = Math.max(8, windowHeight - 48);
  const x = Math.min(maxX, Math.max(8, state.x));
  const y = Math.min(maxY, Math.max(8, state.y));
  return x === state.x && y === state.y ? state : { ...state, x, y };
}

/** The start of a panel read from storage, clamped into the window. */
export function startDockState(
  stored: string | null | undefined,
  windowWidth: number,
  windowHeight: number,
): DockPanelState {
  return clampDockState(parseDockState(stored) ?? defaultDockState(windowWidth), windowWidth, windowHeight);
}

/** Where a docked panel starts floating when its bar is dragged: 335 px left of its place, at its top. */
export function undockedAt(left: number, top: number, windowWidth: number): { x: number; y: number } {
  return { x: Math.min(Math.max(8, windowWidth - 328), Math.max(8, left - 335)), y: top };
}

/**
 * Pointer travel (CSS px) after which a press on a docked panel's bar floats it. A press that stays
 * put is a click, or the first half of a double-click, and leaves the column as it is.
 */
export const UNDOCK_TRAVEL = 4;

/**
 * Where a dragged panel sits once the pointer has moved by (dx, dy) from the press: its start place
 * moved along. Undefined while a docked panel's pointer is still within `UNDOCK_TRAVEL` of the press.
 */
export function draggedTo(
  start: { x: number; y: number },
  docked: boolean,
  dx: number,
  dy: number,
): { x: number; y: number } | undefined {
  if (docked && !(Math.hypot(dx, dy) >= UNDOCK_TRAVEL)) return undefined;
  return { x: start.x + dx, y: start.y + dy };
}

let front = 100;

/** The next stacking order for a panel brought to the front; panels start at 100. */
export function nextFront(): number {
  front += 1;
  return front;
}

/** Stacking order of a panel not yet brought to the front. */
export const BASE_FRONT = 100;
