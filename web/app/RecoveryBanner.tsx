// The banner that offers the project found in the recovery snapshot.
import { Info } from "lucide-react";

export interface RecoveryBannerProps {
  /** Name of the offered project. */
  name: string;
  onRestore: () => void;
  onIgnore: () => void;
}

/** "发现恢复工程：<name>" with the buttons "恢复工程" and "忽略"; shown while a recovery offer is pending. */
export function RecoveryBanner({ name, onRestore, onIgnore }: RecoveryBannerProps) {
  return (
    <div className="recovery-banner">
      <Info size={16} aria-hidden="true" />
      <span className="recovery-banner-text">
        发现恢复工程：<strong>{name}</strong>
      </span>
      <button type="button" className="primary" onClick={onRestore}>
        恢复工程
      </button>
      <button type="button" onClick={onIgnore}>
        忽略
      </button>
    </div>
  );
}
