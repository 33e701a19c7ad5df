// The tool rail: one button per tool and the guide at the bottom.
import { Keyboard } from "lucide-react";
import { ActionButton } from "../controls/ActionButton";
import { toolTable, type ToolId } from "../workbench/tools";
import { toolIcons } from "../controls/toolIcons";

export interface ToolRailProps {
  tool: ToolId;
  onTool(tool: ToolId): void;
  onGuide(): void;
}

/** The left rail of the workspace. */
export function ToolRail({ tool, onTool, onGuide }: ToolRailProps) {
  return (
    <nav className="tool-rail" aria-label="工具">
      {toolTable.map((row) => {
        const Icon = toolIcons[row.id];
        return (
          <ActionButton
            key={row.id}
            className={row.id === tool ? "rail-button active" : "rail-button"}
            title={`${row.label} (${row.key})`}
            aria-label={row.label}
            aria-pressed={row.id === tool}
            onClick={() => onTool(row.id)}
          >
            <Icon size={20} aria-hidden="true" />
            <span>{row.label}</span>
          </ActionButton>
        );
      })}
      <span className="rail-spacer" />
      <ActionButton className="rail-button" title="操作指南" onClick={onGuide}>
        <Keyboard size={20} aria-hidden="true" />
        <span>指南</span>
      </ActionButton>
    </nav>
  );
}
