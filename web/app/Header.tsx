// The header: brand, project name with its unsaved mark, and the header actions.
import { Box, Download, FolderOpen, Plus, Save } from "lucide-react";
import type { ReactNode } from "react";
import { ActionButton } from "../controls/ActionButton";

export interface HeaderProps {
  name: string;
  dirty: boolean;
  /** Every change of the name's text, one commit each. */
  onRename(name: string): void;
  onNew(): void;
  onOpen(): void;
  onSave(): void;
  onExport(): void;
  /** Header actions hosted for other subsystems (forming button, bridge menu), in their order. */
  hosted?: ReactNode;
}

/** The top bar of the workbench. */
export function Header({ name, dirty, onRename, onNew, onOpen, onSave, onExport, hosted }: HeaderProps) {
  return (
    <header className="app-header">
      <div className="brand">
        <span className="brand-mark">
          <Box size={22} aria-hidden="true" />
        </span>
        <span className="brand-name">
          <span>Plian</span>
          <span className="brand-light">tora</span>
        </span>
        <small className="brand-sub">纸结构工作台</small>
      </div>
      <span className="header-divider" aria-hidden="true" />
      <div className="project-title">
        <input aria-label="工程名称" value={name} spellCheck={false} onChange={(e) => onRename(e.target.value)} />
        <span className={dirty ? "dirty-dot" : "saved-dot"} aria-hidden="true" />
        <small>{dirty ? "未保存" : "本地工作区"}</small>
      </div>
      <div className="header-actions">
        {hosted}
        <ActionButton title="新建工程" onClick={onNew}>
          <Plus size={16} aria-hidden="true" />
          新建
        </ActionButton>
        <ActionButton className="icon-only" title="打开工程 Ctrl+O" aria-label="打开工程" onClick={onOpen}>
          <FolderOpen size={17} aria-hidden="true" />
        </ActionButton>
        <ActionButton title="保存工程 Ctrl+S" onClick={onSave}>
          <Save size={16} aria-hidden="true" />
          保存
        </ActionButton>
        <ActionButton className="primary-btn" onClick={onExport}>
          <Download size={16} aria-hidden="true" />
          导出展开图
        </ActionButton>
      </div>
    </header>
  );
}
