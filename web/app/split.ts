// The divider between the 3D view and the net: how a drag or a key moves the split.

/**
 * Split at start when none is stored, and after double-clicking the divider. While it holds, the
 * net keeps room for a usable drawing on small windows (the style sheet's `default-split`).
 */
export const DEFAULT_SPLIT = 0.7;
/** The 3D view keeps at least this height (px) while the divider is dragged. */
const MIN_VIEW = 180;
/** The net keeps at least this height (px) while the divider is dragged. */
const MIN_NET = 160;

/**
 * The split for a pointer at `y` (px, window) over a column starting at `top` with `height` px:
 * the pointer's share of the column, kept within [180 / height, 1 - 160 / height].
 */
export function dragSplit(y: number, top: number, height: number): number {
  if (!(height > 0)) return DEFAULT_SPLIT;
  const lo = MIN_VIEW / height;
  const hi = 1 - MIN_NET / height;
  const share = (y - top) / height;
  return Math.min(Math.max(share, lo), Math.max(lo, hi));
}

/** The split after Arrow Up (-0.05) or Arrow Down (+0.05), kept within [0.25, 0.75]; null for other keys. */
export function keySplit(split: number, key: string): number | null {
  const step = key === "ArrowUp" ? -0.05 : key === "ArrowDown" ? 0.05 : 0;
  if (step === 0) return null;
  return Math.min(0.75, Math.max(0.25, split + step));
}

/**
 * The net panel's size: its CSS height (undefined: the style sheet's) and class. Maximised it
 * fills the column; shown it takes (1 - split) of it, the default split as the style sheet says;
 * hidden only its header shows.
 */
export function netPanelLayout(
  split: number,
  maximized: boolean,
  showNet: boolean,
): { height: string | undefined; className: string } {
  if (maximized) return { height: "100%", className: "net-panel" };
  if (!showNet) return { height: undefined, className: "net-panel collapsed" };
  if (split === DEFAULT_SPLIT) return { height: undefined, className: "net-panel default-split" };
  return { height: `${(1 - split) * 100}%`, className: "net-panel" };
}
