// The properties column: its header with the panel reset, the scrolling panel stack and the footer.
import type { ReactNode } from "react";
import { ActionButton } from "../controls/ActionButton";
import { RESET_PANELS_EVENT } from "../controls/DockPanel";

export interface PropertiesColumnProps {
  /** The current selection mode's label. */
  modeLabel: string;
  children?: ReactNode;
}

/** The right column of the workspace; "重置面板" docks and expands every floating panel. */
export function PropertiesColumn({ modeLabel, children }: PropertiesColumnProps) {
  return (
    <aside className="properties">
      <div className="properties-header">
        <h2>对象与属性</h2>
        <ActionButton
          className="small"
          title="所有悬浮面板停靠回属性栏"
          onClick={() => window.dispatchEvent(new Event(RESET_PANELS_EVENT))}
        >
          重置面板
        </ActionButton>
        <span className="mode-tag">{modeLabel}模式</span>
      </div>
      <div className="properties-scroll">{children}</div>
      <div className="properties-footer">
        <span className="status-light" aria-hidden="true" />
        本地处理 · 无需联网
      </div>
    </aside>
  );
}
