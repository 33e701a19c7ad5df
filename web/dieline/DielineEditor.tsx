// The dieline editor dialog: tool bar, canvas, side panel and footer over one draft.
import { useEffect, useMemo, useReducer, useState } from "react";
import { confirm } from "../host/desktop";
import { saveFileBytes } from "../host/files";
import { DRAFT_ROLES, draftRoleColors, draftRoleLabels, nodeOf, segmentNames, type DraftRole } from "../import/draft";
import { MAX_REPAIR_TOLERANCE, MIN_REPAIR_TOLERANCE, type DielineDraftFile } from "../import/draftFile";
import type { RecognitionResult } from "../import/recognize";
import type { IllustratorTask } from "../import/task";
import { DecimalInput } from "../controls/DecimalInput";
import { boundsNote, readFieldText } from "../controls/numberText";
import { DielineCanvas } from "./DielineCanvas";
import {
  BUSY_TEXT,
  DielineEditorStore,
  IDLE_NOTE,
  type EditorServices,
  type JobWorker,
  type Tool,
} from "./editorStore";
import "./dielineEditor.css";

export interface DielineEditorProps {
  task: IllustratorTask;
  draft?: DielineDraftFile;
  onClose: () => void;
  onImport: (result: RecognitionResult) => void;
  notify: (text: string) => void;
  /** Where job workers come from (tests may pass their own). */
  createWorker?: () => JobWorker;
}

function defaultWorker(): JobWorker {
  return new Worker(new URL("../import/manualDieline.worker.ts", import.meta.url), {
    type: "module",
  }) as unknown as JobWorker;
}

const TOOLS: [Tool, string][] = [
  ["select", "选择"],
  ["node", "节点"],
  ["line", "补直线"],
  ["split", "剪断"],
  ["connect", "连接端点"],
];

const ORIGINS: Record<string, string> = {
  manual: "人工指定",
  metadata: "按图层名称预分类",
  geometry: "按几何关系预分类",
};

const FIELD = "input, textarea, select";

export function DielineEditor(props: DielineEditorProps) {
  const [store] = useState(() => {
    const services: EditorServices = {
      notify: (t) => props.notify(t),
      onClose: () => props.onClose(),
      onImport: (r) => props.onImport(r),
      saveFileBytes,
      confirm,
      createWorker: props.createWorker ?? defaultWorker,
    };
    return new DielineEditorStore(props.task, props.draft, services);
  });
  const [, redraw] = useReducer((n: number) => n + 1, 0);

  useEffect(() => {
    const off = store.subscribe(redraw);
    const stage = document.querySelector(".dieline-stage");
    store.open(Math.max(1, stage?.clientWidth ?? 1), Math.max(1, stage?.clientHeight ?? 1), props.draft !== undefined);
    return () => {
      off();
      store.dispose();
    };
    // The editor is made for one task; a new task id mounts a new editor.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [store]);

  useEffect(() => {
    // Every key press stops here, before the workbench's shortcuts; fields keep theirs.
    const onKey = (e: KeyboardEvent) => {
      const target = e.target as Element | null;
      if (target && typeof target.closest === "function" && target.closest(FIELD)) return;
      e.stopImmediatePropagation();
      const mod = e.ctrlKey || e.metaKey;
      const key = e.key;
      if (key === " ") {
        e.preventDefault();
        if (!store.spaceHeld) {
          store.spaceHeld = true;
          redraw();
        }
      } else if (key === "Escape") {
        store.escape();
      } else if (mod && key.toLowerCase() === "a") {
        e.preventDefault();
        store.selectAll();
      } else if (mod && key.toLowerCase() === "z") {
        e.preventDefault();
        if (e.shiftKey) store.redo();
        else store.undo();
      } else if (mod && key.toLowerCase() === "s") {
        e.preventDefault();
        void store.saveDraft();
      } else if (key === "Home") {
        e.preventDefault();
        store.fit();
      } else if (key === "f" || key === "F") {
        if (store.selection.size > 0) store.fit([...store.selection]);
      }
    };
    const onKeyUp = (e: KeyboardEvent) => {
      const target = e.target as Element | null;
      if (target && typeof target.closest === "function" && target.closest(FIELD)) return;
      e.stopImmediatePropagation();
      if (e.key === " ") {
        store.spaceHeld = false;
        redraw();
      }
    };
    const onBlur = () => store.blur();
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("keyup", onKeyUp, true);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("keyup", onKeyUp, true);
      window.removeEventListener("blur", onBlur);
    };
  }, [store]);

  const selected = store.selected;
  const locked = new Set(store.lockedLayers);
  const roles = new Set(selected.map((s) => s.role));
  const currentRole = selected.length === 0 ? "未选择" : roles.size === 1 ? draftRoleLabels[selected[0].role] : "混合";
  const rolesEnabled = selected.some((s) => !locked.has(s.layer));
  const single = selected.length === 1 ? selected[0] : null;
  const nodeTools = store.tool === "node" || store.tool === "connect";
  const oneNode = store.selectedNodes.length === 1 ? store.selectedNodes[0] : undefined;
  const busy = store.busy;
  const status = store.runningMode ? BUSY_TEXT[store.runningMode] : store.statusText || IDLE_NOTE;
  const zoomPercent = Math.round((100 / store.scale) * 100) / 100;
  // A long issue list is built again only when the issues change, not on every view change.
  const issues = store.issues;
  // Lines drawn by hand are named as "修复线" and their number, not by their random ids.
  const draft = store.state;
  const names = useMemo(() => segmentNames(draft), [draft]);
  const issueButtons = useMemo(
    () =>
      issues.map((issue, i) => (
        <button key={i} type="button" onClick={() => store.showIssue(issue)}>
          <span>{issue.message}</span>
          {issue.ids.length > 0 && <small>{issue.ids.slice(0, 3).map(names).join("、")}</small>}
        </button>
      )),
    [store, issues, names],
  );

  return (
    <div className="ai-backdrop">
      <section className="dieline-editor" role="dialog" aria-modal="true" aria-label="Illustrator 刀模编辑">
        <header className="dieline-header">
          <div>
            <span className="dieline-title">刀模编辑</span>{" "}
            <span className="dieline-document">{store.task.document}</span>
          </div>
          <button type="button" onClick={() => void store.cancel()}>
            取消导入
          </button>
        </header>
        <div className="dieline-toolbar" role="toolbar" aria-label="刀模工具">
          {TOOLS.map(([tool, label]) => (
            <button
              key={tool}
              type="button"
              aria-pressed={store.tool === tool}
              className={store.tool === tool ? "pressed" : undefined}
              onClick={() => store.setTool(tool)}
            >
              {label}
            </button>
          ))}
          <span className="dieline-separator" />
          <button type="button" disabled={store.history.length === 0} onClick={() => store.undo()}>
            撤销
          </button>
          <button type="button" disabled={store.future.length === 0} onClick={() => store.redo()}>
            重做
          </button>
          <button type="button" onClick={() => void store.saveDraft()}>
            {store.dirty ? "保存草稿 *" : "保存草稿"}
          </button>
          <button type="button" onClick={() => void store.saveRawTask()}>
            保存原始数据
          </button>
          <label className="dieline-check">
            <input type="checkbox" checked={store.snap} onChange={(e) => store.setSnap(e.target.checked)} />
            吸附端点 · 8px
          </label>
        </div>
        <div className="dieline-body">
          <DielineCanvas store={store} />
          <aside className="dieline-side">
            <div>已选 {selected.length} 条线</div>
            <label>
              选择范围
              <select
                aria-label="选择范围"
                value={store.scope}
                onChange={(e) => store.setScope(e.target.value as "segment" | "path")}
              >
                <option value="segment">原始线段</option>
                <option value="path">整条路径</option>
              </select>
            </label>
            <label>
              图层
              <select
                aria-label="图层"
                value={store.layerFilter}
                onChange={(e) => store.setLayerFilter(e.target.value)}
              >
                <option value="*">全部图层</option>
                {store.layers.map((l) => (
                  <option key={l} value={l}>
                    {l}
                  </option>
                ))}
              </select>
            </label>
            <label>
              用途筛选
              <select
                aria-label="用途筛选"
                value={store.roleFilter}
                onChange={(e) => store.setRoleFilter(e.target.value)}
              >
                <option value="*">全部用途</option>
                {DRAFT_ROLES.map((r) => (
                  <option key={r} value={r}>
                    {draftRoleLabels[r]}
                  </option>
                ))}
              </select>
            </label>
            <div>当前用途：{currentRole}</div>
            {single && (
              <div className="dieline-origin">
                {(single.assignment && ORIGINS[single.assignment]) || "待人工确认"}
                {typeof single.reason === "string" && single.reason ? ` · ${single.reason}` : ""}
              </div>
            )}
            <div className="dieline-roles">
              {DRAFT_ROLES.map((r: DraftRole) => (
                <button key={r} type="button" disabled={!rolesEnabled} onClick={() => store.setRole(r)}>
                  <span className="dieline-swatch" style={{ background: draftRoleColors[r] }} />
                  {draftRoleLabels[r]}
                </button>
              ))}
            </div>
            <p className="dieline-hint-text">切线支持闭合外轮廓和内部开放切口；内部切口会保留，不必删除或强行闭合。</p>
            <div className="dieline-assist">
              <h4>自动识别与几何修复</h4>
              <button type="button" disabled={busy} onClick={() => store.runDielineJob("recognize")}>
                自动识别线条
              </button>
              <p>本地规则预分类，人工指定的用途和锁定图层保持不变。</p>
              <label>
                微小间隙容差 mm
                <DecimalInput
                  aria-label="微小间隙容差"
                  min={MIN_REPAIR_TOLERANCE}
                  max={MAX_REPAIR_TOLERANCE}
                  disabled={busy}
                  value={readFieldText(store.toleranceText) ?? null}
                  onValue={(n) => store.setTolerance(String(n))}
                  onEmpty={() => store.setTolerance("")}
                />
              </label>
              <label className="dieline-check">
                <input
                  type="checkbox"
                  disabled={busy}
                  checked={store.autoRepair}
                  onChange={(e) => store.setAutoRepair(e.target.checked)}
                />
                识别 / 生成前修复微小间隙
              </label>
              <button type="button" disabled={busy} onClick={() => store.runDielineJob("repair")}>
                修复间隙并合并共线
              </button>
              <div className="dieline-status" role="status">
                {status}
              </div>
            </div>
            <details>
              <summary>图层锁定</summary>
              {store.layers.map((l) => (
                <label key={l} className="dieline-check">
                  <input type="checkbox" disabled={busy} checked={locked.has(l)} onChange={() => store.toggleLock(l)} />
                  {l}
                </label>
              ))}
            </details>
            {store.overlapCandidates.length > 1 && (
              <details open>
                <summary>重合候选 · {store.overlapCandidates.length}</summary>
                {store.overlapCandidates.map((id) => (
                  <button key={id} type="button" onClick={() => store.chooseCandidate(id)}>
                    {names(id)}
                  </button>
                ))}
              </details>
            )}
            {nodeTools && (
              <div className="dieline-node">
                <h4>端点修复</h4>
                <div>已选 {store.selectedNodes.length} 个节点（Shift 追加）</div>
                {oneNode !== undefined && <NodeFields store={store} id={oneNode} />}
                <button
                  type="button"
                  disabled={store.selectedNodes.length !== 2}
                  onClick={() => store.joinNodes(false)}
                >
                  连接 / 闭合两个开放端点
                </button>
                <button type="button" disabled={store.selectedNodes.length !== 2} onClick={() => store.previewMerge()}>
                  预览合并到第一个端点
                </button>
                {store.mergePreview && (
                  <button type="button" onClick={() => store.joinNodes(true)}>
                    确认合并端点
                  </button>
                )}
              </div>
            )}
            <button type="button" disabled={selected.length === 0} onClick={() => void store.deleteSelected()}>
              删除选中线段…
            </button>
            {store.result?.warnings.map((w) => (
              <p key={w} className="dieline-note">
                {w}
              </p>
            ))}
            <h4>检查问题 · {store.issues.length}</h4>
            <div className="dieline-issues">
              {store.issues.length === 0 ? (
                <p>{store.result ? "检查完成" : "指定用途后点击“检查并生成”"}</p>
              ) : (
                issueButtons
              )}
            </div>
          </aside>
        </div>
        <footer className="dieline-footer">
          <div className="dieline-zoom">
            <button type="button" aria-label="缩小" onClick={() => store.zoom(1.25)}>
              −
            </button>
            <ZoomField value={zoomPercent} onCommit={(v) => store.setZoomPercent(v)} />
            <span>%</span>
            <button type="button" aria-label="放大" onClick={() => store.zoom(0.8)}>
              ＋
            </button>
            <button type="button" onClick={() => store.fit()}>
              适合全部
            </button>
            <button type="button" disabled={store.selection.size === 0} onClick={() => store.fit([...store.selection])}>
              适合所选
            </button>
          </div>
          <div className="dieline-counts">
            待指定 {store.unknownCount} · 问题 {store.issues.length}
            {store.result ? ` · ${store.result.sheets.length} 张纸样` : ""}
          </div>
          <button type="button" disabled={busy} onClick={() => store.runDielineJob("generate")}>
            {busy ? "正在生成…" : "检查并生成"}
          </button>
          <button type="button" className="primary" disabled={!store.canImport} onClick={() => store.confirmImport()}>
            确认导入
          </button>
        </footer>
      </section>
    </div>
  );
}

/** X and Y of one node, following it while it is dragged (the rest of the dialog waits for the release). */
function NodeFields({ store, id }: { store: DielineEditorStore; id: string }) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useEffect(() => store.subscribePaint(redraw), [store]);
  const node = nodeOf(store.state, id);
  if (!node) return null;
  return (
    <>
      <NodeField label="X" value={node.point[0]} onCommit={(t) => store.setNodeCoordinate(0, t)} />
      <NodeField label="Y" value={node.point[1]} onCommit={(t) => store.setNodeCoordinate(1, t)} />
    </>
  );
}

/** A coordinate field: shows the value afresh after every change of it, takes effect when left. */
function NodeField({ label, value, onCommit }: { label: string; value: number; onCommit: (text: string) => void }) {
  return (
    <label>
      {label}
      <DecimalInput
        aria-label={label}
        value={value}
        onLeave
        refuse={(n) => boundsNote(n, -1_000_000, 1_000_000, " mm")}
        onValue={(n) => onCommit(String(n))}
      />{" "}
      mm
    </label>
  );
}

function ZoomField({ value, onCommit }: { value: number; onCommit: (v: number) => void }) {
  return (
    <DecimalInput
      aria-label="缩放比例"
      min="0.001"
      max="100000"
      value={value}
      onLeave
      refuse={(n) => boundsNote(n, 0.001, 100000, "%")}
      onValue={onCommit}
    />
  );
}
