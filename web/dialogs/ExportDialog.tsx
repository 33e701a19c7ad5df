// The export dialog: format, sheets and dimension choices, and the export button.
import type { MouseEvent } from "react";
import { Check, Download, Info, X } from "lucide-react";
import type { ExportOptions } from "../export/exportNet";
import "./exportDialog.css";

export interface ExportDialogProps {
  open: boolean;
  onClose: () => void;
  options: ExportOptions;
  onOptionsChange: (next: ExportOptions) => void;
  /** Number of sheets in the project, shown in the all-sheets choice. */
  sheetCount: number;
  /** Runs the export with the current options (the workbench calls `exportNet`). */
  onExport: () => void;
}

const FORMATS: { format: ExportOptions["format"]; label: string; hint: string }[] = [
  { format: "svg", label: "SVG", hint: "可编辑路径 · 推荐" },
  { format: "pdf", label: "PDF", hint: "矢量页面 · 独立分页" },
];

const stop = (e: MouseEvent) => e.stopPropagation();

/**
 * The export dialog, or nothing while closed. A click on the backdrop or the close button calls
 * `onClose`; the cards and check boxes hand changed options to `onOptionsChange`; the button
 * calls `onExport`. Escape is the workbench's key handler's business.
 */
export function ExportDialog({ open, onClose, options, onOptionsChange, sheetCount, onExport }: ExportDialogProps) {
  if (!open) return null;
  return (
    <div className="modal-backdrop" onClick={onClose}>
      <div
        className="modal export-modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby="export-dialog-title"
        onClick={stop}
      >
        <div className="modal-heading">
          <span className="modal-icon">
            <Download size={24} />
          </span>
          <button type="button" className="icon-btn" title="关闭" onClick={onClose}>
            <X size={18} />
          </button>
        </div>
        <h2 id="export-dialog-title">把结构带到 Illustrator</h2>
        <p>矢量纸样 · 毫米尺寸 · 保留钢笔贝塞尔曲线</p>
        <div className="export-options">
          {FORMATS.map(({ format, label, hint }) => (
            <button
              key={format}
              type="button"
              className={options.format === format ? "selected" : undefined}
              aria-pressed={options.format === format}
              onClick={() => onOptionsChange({ ...options, format })}
            >
              <strong>{label}</strong>
              <small>{hint}</small>
              {options.format === format && <Check size={16} />}
            </button>
          ))}
        </div>
        <label className="modal-check">
          <input
            type="checkbox"
            checked={options.allSheets}
            onChange={(e) => onOptionsChange({ ...options, allSheets: e.target.checked })}
          />
          {`导出全部 ${sheetCount} 个对象（SVG 保留统一排布）`}
        </label>
        <label className="modal-check">
          <input
            type="checkbox"
            checked={options.withDimensions}
            onChange={(e) => onOptionsChange({ ...options, withDimensions: e.target.checked })}
          />
          附尺寸说明
        </label>
        <p className="export-note">
          <Info size={16} />
          <span>切线与山谷折线分组输出。进行开孔、切割或拉伸等布尔运算后，曲线轮廓会转为精细折线。</span>
        </p>
        <button type="button" className="primary-btn full" onClick={onExport}>
          <Download size={16} />
          {`导出 ${options.format.toUpperCase()}`}
        </button>
      </div>
    </div>
  );
}
