// The constraint context menu a view opens with a right click.
import type { MouseEvent } from "react";
import type { ContextMenuState } from "../workbench/state";
import { spatialKindLabels } from "../solve/spatial";

/** Where the menu opens for a pointer at (x, y): kept inside the window; the net's menu is taller. */
export function menuPlace(x: number, y: number, net: boolean, width: number, height: number): ContextMenuState {
  return { x: Math.min(x, width - 240), y: Math.max(8, Math.min(y, height - (net ? 540 : 460))), net };
}

export interface ContextMenuProps {
  menu: ContextMenuState | null;
  onClose(): void;
  /** "距离与居中锁定（只移动独立图形）". */
  onPlacement(): void;
  /** "定义尺寸 / 等长公式". */
  onDimension(): void;
  /** One spatial constraint kind. */
  onSpatial(kind: string): void;
}

/** The menu over a full-window shade; every item closes the menu before it acts. */
export function ContextMenu({ menu, onClose, onPlacement, onDimension, onSpatial }: ContextMenuProps) {
  if (!menu) return null;
  const item = (label: string, act: () => void) => (
    <button
      key={label}
      type="button"
      role="menuitem"
      onClick={() => {
        onClose();
        act();
      }}
    >
      {label}
    </button>
  );
  const shade = (e: MouseEvent) => {
    e.preventDefault();
    onClose();
  };
  return (
    <div className="menu-shade" onPointerDown={shade} onContextMenu={(e) => e.preventDefault()}>
      <div
        className="context-menu"
        role="menu"
        aria-label="几何约束菜单"
        style={{ left: menu.x, top: menu.y }}
        onPointerDown={(e) => e.stopPropagation()}
      >
        {menu.net && (
          <>
            <div className="menu-heading">二维纸样约束</div>
            {item("距离与居中锁定（只移动独立图形）", onPlacement)}
            {item("定义尺寸 / 等长公式", onDimension)}
          </>
        )}
        <div className="menu-heading">三维姿态约束 · 当前所选点 / 边 / 面</div>
        {spatialKindLabels.map(([kind, label]) => item(label, () => onSpatial(kind)))}
        <div className="menu-note">右键拖动仍可旋转视图</div>
      </div>
    </div>
  );
}
