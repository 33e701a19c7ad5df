// The canvas column: the 3D view above the net, the divider between them, and which half fills the column.
import { useRef, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import { DEFAULT_SPLIT, dragSplit, keySplit, netPanelLayout } from "./split";
import type { ViewName } from "../workbench/state";

export interface CanvasColumnProps {
  split: number;
  maximizedView: ViewName | null;
  showNet: boolean;
  /** `store` asks for the value to be kept in local storage (drag and double-click; keys do not). */
  onSplit(split: number, stored: string | null): void;
  onActivate(view: ViewName): void;
  /** The 3D view block. */
  view3d: ReactNode;
  /** The net panel's content. */
  net: ReactNode;
}

/** The middle of the workspace. */
export function CanvasColumn(p: CanvasColumnProps) {
  const column = useRef<HTMLDivElement>(null);
  const dragging = useRef(false);
  const max = p.maximizedView;

  const move = (e: PointerEvent<HTMLDivElement>) => {
    if (!dragging.current || max || !column.current) return;
    const r = column.current.getBoundingClientRect();
    const split = dragSplit(e.clientY, r.top, r.height);
    p.onSplit(split, String(split));
  };
  const start = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || max) return;
    dragging.current = true;
    e.currentTarget.setPointerCapture(e.pointerId);
    e.preventDefault();
  };
  const end = (e: PointerEvent<HTMLDivElement>) => {
    dragging.current = false;
    if (e.currentTarget.hasPointerCapture(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
  };
  const net = useRef<HTMLElement>(null);
  /** The 3D share as shown: the default split gives the net more on small windows. */
  const shownSplit = () => {
    const c = column.current?.getBoundingClientRect().height ?? 0;
    const n = net.current?.getBoundingClientRect().height ?? 0;
    return p.split === DEFAULT_SPLIT && c > 0 ? 1 - n / c : p.split;
  };
  const key = (e: KeyboardEvent<HTMLDivElement>) => {
    const next = keySplit(shownSplit(), e.key);
    if (next === null) return;
    e.preventDefault();
    e.stopPropagation();
    p.onSplit(next, null);
  };

  const netLayout = netPanelLayout(p.split, max === "net", p.showNet);
  return (
    <div
      ref={column}
      className={["canvas-column", max === "3d" ? "max-3d" : "", max === "net" ? "max-net" : ""]
        .filter(Boolean)
        .join(" ")}
    >
      {/* Both views stay mounted while one is maximised, so the hidden one keeps its camera, gestures and jobs. */}
      <div className="viewport" hidden={max === "net"} onPointerEnter={() => p.onActivate("3d")}>
        {p.view3d}
      </div>
      <div
        className="viewport-divider"
        role="separator"
        aria-label="调整展开图区域大小"
        aria-orientation="horizontal"
        tabIndex={0}
        hidden={max !== null}
        onPointerDown={start}
        onPointerMove={move}
        onPointerUp={end}
        onPointerCancel={end}
        onDoubleClick={() => p.onSplit(DEFAULT_SPLIT, ".7")}
        onKeyDown={key}
      />
      <section
        ref={net}
        className={netLayout.className}
        style={netLayout.height ? { height: netLayout.height } : undefined}
        hidden={max === "3d"}
        onPointerEnter={() => p.onActivate("net")}
      >
        {p.net}
      </section>
    </div>
  );
}
