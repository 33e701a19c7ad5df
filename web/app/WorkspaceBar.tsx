// The workspace bar: undo and redo, the sample list, the selection modes and snapping.
import { ChevronDown, Redo2, Undo2 } from "lucide-react";
import { ActionButton } from "../controls/ActionButton";
import type { SelectionMode } from "../workbench/selection";
import { selectionModeTable } from "../workbench/tools";
import { selectionModeIcons } from "../controls/toolIcons";

/** The sample entries in their order: label and sample kind. */
export const sampleEntries: readonly { label: string; kind: string }[] = [
  { label: "折叠托盘", kind: "box" },
  { label: "插接结构", kind: "insert" },
  { label: "外盒与内衬", kind: "liner" },
];

export interface WorkspaceBarProps {
  canUndo: boolean;
  canRedo: boolean;
  onUndo(): void;
  onRedo(): void;
  examplesOpen: boolean;
  onToggleExamples(): void;
  onSample(kind: string): void;
  mode: SelectionMode;
  onMode(mode: SelectionMode): void;
  snap: boolean;
  onSnap(snap: boolean): void;
}

/** The second bar of the workbench. */
export function WorkspaceBar(p: WorkspaceBarProps) {
  return (
    <div className="workspace-bar">
      <div className="bar-group">
        <ActionButton
          className="icon-only"
          title="撤销 Ctrl+Z"
          aria-label="撤销"
          disabled={!p.canUndo}
          onClick={p.onUndo}
        >
          <Undo2 size={17} aria-hidden="true" />
        </ActionButton>
        <ActionButton
          className="icon-only"
          title="重做 Ctrl+Shift+Z"
          aria-label="重做"
          disabled={!p.canRedo}
          onClick={p.onRedo}
        >
          <Redo2 size={17} aria-hidden="true" />
        </ActionButton>
      </div>
      <span className="bar-divider" aria-hidden="true" />
      <div className="examples">
        <ActionButton
          className={p.examplesOpen ? "active" : ""}
          aria-expanded={p.examplesOpen}
          onClick={p.onToggleExamples}
        >
          示例结构
          <ChevronDown size={14} aria-hidden="true" />
        </ActionButton>
        {p.examplesOpen && (
          <div className="examples-menu" role="menu">
            {sampleEntries.map((e) => (
              <ActionButton key={e.kind} role="menuitem" onClick={() => p.onSample(e.kind)}>
                {e.label}
              </ActionButton>
            ))}
          </div>
        )}
      </div>
      <span className="bar-divider" aria-hidden="true" />
      <div className="mode-group">
        {selectionModeTable.map((row) => {
          const Icon = selectionModeIcons[row.id];
          return (
            <ActionButton
              key={row.id}
              className={row.id === p.mode ? "mode-button active" : "mode-button"}
              title={`${row.label}模式 (${row.key})`}
              aria-label={`${row.label}模式`}
              aria-pressed={row.id === p.mode}
              onClick={() => p.onMode(row.id)}
            >
              <Icon size={15} aria-hidden="true" />
              {row.label}
              <kbd>{row.key}</kbd>
            </ActionButton>
          );
        })}
      </div>
      <div className="bar-right">
        <label className="snap-toggle">
          <input type="checkbox" checked={p.snap} onChange={(e) => p.onSnap(e.target.checked)} />
          吸附
        </label>
        <span className="unit-note">毫米 / mm</span>
      </div>
    </div>
  );
}
