// The status bar: active tool, sheet and triangle counts, frame rate, product name and version.
import { appVersion, makerAddress } from "../host/version";

export interface StatusBarProps {
  toolName: string;
  sheetCount: number;
  triangles: number;
  fps: number;
}

/** The bottom bar of the workbench. */
export function StatusBar({ toolName, sheetCount, triangles, fps }: StatusBarProps) {
  return (
    <footer className="statusbar">
      <span className="status-group">
        <span className="status-light" aria-hidden="true" />
        {toolName}工具
      </span>
      <span className="status-group">
        <span>{sheetCount} 个对象</span>
        <span className="status-sep">/</span>
        <span>{triangles} 三角面</span>
        <span className="status-sep">/</span>
        <span>Shift 多选 · 右键拖动旋转视角</span>
      </span>
      <span className="status-group">
        <span>{fps} FPS</span>
        <span className="status-sep">/</span>
        <span>
          Pliantora {appVersion} {makerAddress}
        </span>
      </span>
    </footer>
  );
}
