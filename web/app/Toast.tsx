// The status message above the bottom of the window.
import { Info, X } from "lucide-react";

/** Shows `text` while it is not empty; the close button clears it. */
export function Toast({ text, onClose }: { text: string; onClose(): void }) {
  if (!text) return null;
  return (
    <div className="toast" role="status">
      <Info size={16} aria-hidden="true" />
      <span className="toast-text">{text}</span>
      <button type="button" className="toast-close" aria-label="关闭提示" onClick={onClose}>
        <X size={14} aria-hidden="true" />
      </button>
    </div>
  );
}
