// The boundary around the workbench: a render failure is recorded and replaced by the crash screen with its recovery copy and reload.
import { Component, useRef, useState, type ErrorInfo, type ReactNode } from "react";
import { messageOf } from "../model/errors";
import {
  crashRecord,
  currentProject,
  keepSnapshotForReload,
  saveRecoveryCopy,
  storeCrashRecord,
} from "../project/crashRecovery";

interface BoundaryState {
  error: unknown;
  failed: boolean;
}

/** Renders its children until one of them fails to render; then the crash screen, for good. */
export class ErrorBoundary extends Component<{ children?: ReactNode }, BoundaryState> {
  override state: BoundaryState = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): BoundaryState {
    return { error, failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    storeCrashRecord(crashRecord(error, info.componentStack));
  }

  override render(): ReactNode {
    if (this.state.failed) return <CrashScreen error={this.state.error} />;
    return this.props.children;
  }
}

/** The notice of a reload that could not keep the project on screen, with why. */
export function notKeptNotice(reason: string): string {
  return `最近的修改未能保留，重新载入后无法恢复（${reason}）。请先点击“保存恢复副本”保存；再次点击“重新载入”将放弃这些修改。`;
}

/** The card shown after a render failure. */
export function CrashScreen({ error }: { error: unknown }) {
  const [notice, setNotice] = useState("");
  // Told once that the reload cannot keep the newest changes: the next press reloads all the same.
  const told = useRef(false);

  const saveCopy = async () => {
    try {
      const text = await saveRecoveryCopy(currentProject());
      if (text) setNotice(text);
    } catch (e) {
      setNotice(`保存未完成：${String(e)}`);
    }
  };

  const reload = async () => {
    const reason = await keepSnapshotForReload(currentProject());
    if (reason !== null && !told.current) {
      told.current = true;
      setNotice(notKeptNotice(reason));
      return;
    }
    window.location.reload();
  };

  return (
    <div className="crash-screen">
      <div className="crash-card" role="alert">
        <div className="crash-sign" aria-hidden="true">
          ◇
        </div>
        <h1>编辑界面发生异常</h1>
        <p>最近的工程状态仍保留。可以先保存恢复副本，再重新载入；不会清空已有工程或恢复记录。</p>
        <div className="crash-actions">
          <button type="button" className="primary" onClick={() => void reload()}>
            重新载入
          </button>
          <button type="button" className="outlined" onClick={() => void saveCopy()}>
            保存恢复副本
          </button>
        </div>
        {notice ? <p className="crash-notice">{notice}</p> : null}
        <details>
          <summary>错误详情</summary>
          <pre>{messageOf(error)}</pre>
        </details>
      </div>
    </div>
  );
}
