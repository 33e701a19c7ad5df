// The forming dialog: target and tolerances, the job's candidates with their reports, angle and
// order edits, the 3D preview with playback, and apply. It works on its own copy of the sheet.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { AiSection, useAiSection } from "./AiSection";
import { errorDisplayText } from "../model/errors";
import { deepClone } from "../model/json";
import { ringArea } from "../model/geometry";
import type { Sheet } from "../model/types";
import { appliedSheet } from "../forming/apply";
import { FormationPreview3D } from "./FormationPreview3D";
import type { FormationJobMode, FormationJobRequest, FormationJobResponse } from "../forming/job";
import {
  candidateBasisKey,
  defaultFormationSettings,
  defaultFormationTarget,
  formationGeometryKey,
  formationStatusLabels,
  sheetBasisKey,
  type FormationCandidate,
  type FormationReport,
  type FormationSettings,
  type FormationTarget,
} from "../forming/records";
import {
  creaseLocked,
  faceEdgeCatalogue,
  formationTopology,
  idNumber,
  posedPreviewSheet,
  type FormationCatalogue,
} from "../forming/topology";
import "./forming.css";
import { MAX_FORMING_PAIRS } from "../model/limits";

export const GENERATING = "正在本地推算并检查最多四个候选…";
export const CHECKING = "正在检查闭环、目标条件及折叠过程…";
export const DONE = "计算完成。报告只对应当前目标、角度和折叠顺序。";
export const WORKER_FAILED = "计算失败，可减少纸面数量或取消后重试";
export const CANCELLED = "已取消计算，工程未改变";
export const CHANGED_ALERT = "工程在分析后已改变，请重新选择对象后再分析；当前候选不能应用。";
export const NOT_APPLIED = "工程已变化或约束冲突，未应用。";
export const ACCEPT_PENDING = "接受尚未完整验证的候选，应用后继续手动修正";
const LOCATE_LIMIT = 30;

export type PickMode = "base" | "edgeA" | "edgeB" | "faceA" | "faceB";

export interface Entry {
  candidate: FormationCandidate;
  report: FormationReport | null;
}

export interface FormingDialogProps {
  sheets: Sheet[];
  selectedId: string;
  selectedFace: number | null;
  blocked: boolean;
  onApply: (sheet: Sheet, basis: string) => boolean;
  /** Starts the job's worker; tests and hosts may put their own in place. */
  createWorker?: () => Worker;
}

export function formationWorker(): Worker {
  return new Worker(new URL("../forming/formation.worker.ts", import.meta.url), {
    type: "module",
    name: "formation.worker",
  });
}

/** Playback lasts 600 ms per hinge, at least 5 s. */
export function playbackDuration(hinges: number): number {
  return Math.max(5000, 600 * Math.max(1, hinges));
}

/** The report belongs to exactly this sheet, candidate, target and settings. */
export function reportIsCurrent(
  basisKey: string,
  entry: Entry | undefined,
  target: FormationTarget,
  settings: FormationSettings,
  changed: boolean,
): boolean {
  return (
    !changed &&
    !!entry?.report &&
    entry.report.basis === basisKey &&
    entry.report.candidateBasis === candidateBasisKey(entry.candidate, target, settings)
  );
}

/** The fixed face when the dialog opens: the selected face of the current sheet, else the largest. */
export function initialBase(sheet: Sheet, selectedFace: number | null, isCurrent: boolean): number {
  const pieces = formationTopology(sheet).pieces;
  if (isCurrent && selectedFace !== null && selectedFace >= 0 && selectedFace < pieces.length) return selectedFace;
  let best = 0;
  let area = -1;
  pieces.forEach((piece, i) => {
    const a = piece[0] ? Math.abs(ringArea(piece[0])) : 0;
    if (a > area) {
      best = i;
      area = a;
    }
  });
  return best;
}

const hasCreases = (s: Sheet) => Array.isArray(s.creases) && s.creases.length > 0;

// Basis keys of the project's sheets, computed once per sheet object.
const basisKeys = new WeakMap<Sheet, string>();
function cachedBasis(sheet: Sheet): string {
  let k = basisKeys.get(sheet);
  if (k === undefined) basisKeys.set(sheet, (k = sheetBasisKey(sheet)));
  return k;
}

const PROCESS_LABELS: Record<string, string> = {
  passed: "通过",
  unknown: "无法确认",
  not_checked: "未执行（终态未通过）",
};

/** The header button and, while open, the dialog. */
export function FormingDialog({
  sheets,
  selectedId,
  selectedFace,
  blocked,
  onApply,
  createWorker = formationWorker,
}: FormingDialogProps) {
  const [open, setOpen] = useState(false);
  const [sheet, setSheet] = useState<Sheet | null>(null);
  const [target, setTargetState] = useState<FormationTarget>(() => defaultFormationTarget());
  const [settings, setSettings] = useState<FormationSettings>(() => defaultFormationSettings());
  const [entries, setEntries] = useState<Entry[]>([]);
  const [selected, setSelected] = useState(0);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState("");
  const [progress, setProgress] = useState(1);
  const [playing, setPlaying] = useState(false);
  const [acceptPending, setAcceptPending] = useState(false);
  const [pickMode, setPickMode] = useState<PickMode>("base");
  const [edgeA, setEdgeA] = useState("");
  const [edgeB, setEdgeB] = useState("");
  const [contactA, setContactA] = useState("");
  const [contactB, setContactB] = useState("");
  const worker = useRef<Worker | null>(null);
  const revision = useRef(0);
  // What a job posts and the AI section reads: the values as they are now, not as last rendered.
  const live = useRef({ sheet, target, settings, selected, entries });
  live.current = { sheet, target, settings, selected, entries };

  const cancelJob = (): number => {
    revision.current += 1;
    worker.current?.terminate();
    worker.current = null;
    setBusy(false);
    setPlaying(false);
    return revision.current;
  };

  const runFormationJob = (
    mode: FormationJobMode,
    candidate?: FormationCandidate,
    candidates?: FormationCandidate[],
  ): void => {
    const now = live.current;
    if (!now.sheet) return;
    const r = cancelJob();
    setBusy(true);
    setStatus(mode === "generate" ? GENERATING : CHECKING);
    setAcceptPending(false);
    setEntries((es) => es.map((e) => ({ candidate: e.candidate, report: null })));
    const startSelected = now.selected;
    const w = createWorker();
    worker.current = w;
    w.onmessage = (e: MessageEvent<FormationJobResponse>) => {
      const reply = e.data;
      if (reply.revision !== revision.current) return;
      setBusy(false);
      worker.current = null;
      w.terminate();
      if ("error" in reply) {
        setStatus(reply.error);
        return;
      }
      if ("results" in reply) {
        setEntries(reply.results.map((x) => ({ candidate: x.candidate, report: x.report })));
        setSelected(0);
      } else {
        setEntries((es) => {
          const next = [...es];
          next[startSelected] = { candidate: reply.candidate, report: reply.report };
          return next;
        });
      }
      setProgress(1);
      setStatus(DONE);
    };
    w.onerror = () => {
      if (r !== revision.current) return;
      setBusy(false);
      setStatus(WORKER_FAILED);
      w.terminate();
      if (worker.current === w) worker.current = null;
    };
    const request: FormationJobRequest = {
      revision: r,
      mode,
      sheet: now.sheet,
      target: now.target,
      settings: now.settings,
      candidate,
      candidates,
    };
    w.postMessage(request);
  };

  // The job ends with the dialog.
  useEffect(() => () => void cancelJob(), []);

  const ai = useAiSection({
    current: () => ({ sheet: live.current.sheet, target: live.current.target, settings: live.current.settings }),
    cancel: cancelJob,
    revision: () => revision.current,
    setBusy,
    setStatus,
    checkCandidates: (candidates) => runFormationJob("batch", undefined, candidates),
  });

  const invalidateReports = (): void => {
    cancelJob();
    setAcceptPending(false);
    setEntries((es) => es.map((e) => ({ candidate: e.candidate, report: null })));
  };

  const setTarget = (t: FormationTarget): void => {
    invalidateReports();
    const old = live.current.target;
    live.current.target = t;
    setTargetState(t);
    if (t.base !== old.base)
      setEntries((es) => es.map((e) => ({ candidate: { ...e.candidate, base: t.base }, report: null })));
  };

  const editCandidate = (candidate: FormationCandidate): void => {
    invalidateReports();
    const at = live.current.selected;
    setEntries((es) =>
      es.map((e, i) => (i === at ? { candidate, report: null } : { candidate: e.candidate, report: null })),
    );
    setProgress(1);
  };

  const openAnalysis = (source: Sheet): void => {
    cancelJob();
    const copy = deepClone(source);
    setSheet(copy);
    setEntries([]);
    setSelected(0);
    setStatus("");
    ai.resetConsent();
    setAcceptPending(false);
    setProgress(1);
    setPickMode("base");
    setEdgeA("");
    setEdgeB("");
    setContactA("");
    setContactB("");
    let t: FormationTarget;
    let s: FormationSettings;
    try {
      const base = initialBase(copy, selectedFace, copy.id === selectedId);
      const record = copy.formation;
      if (record && record.geometryKey === formationGeometryKey(copy)) {
        t = deepClone(record.target);
        s = deepClone(record.settings);
      } else {
        t = defaultFormationTarget(`p${base + 1}`);
        s = defaultFormationSettings();
      }
    } catch (err) {
      t = defaultFormationTarget();
      s = defaultFormationSettings();
      setStatus(errorDisplayText(err));
    }
    live.current = { ...live.current, sheet: copy, target: t, settings: s, selected: 0, entries: [] };
    setTargetState(t);
    setSettings(s);
  };

  // Derived on every render.
  const entry = entries[selected] as Entry | undefined;
  const candidate = entry?.candidate ?? null;
  const report = entry?.report ?? null;
  const basisKey = useMemo(() => (sheet ? sheetBasisKey(sheet) : ""), [sheet]);
  const catalogue = useMemo<FormationCatalogue | null>(() => {
    if (!sheet) return null;
    try {
      return faceEdgeCatalogue(sheet);
    } catch {
      return null;
    }
  }, [sheet]);
  const projectSheet = sheet ? sheets.find((s) => s.id === sheet.id) : undefined;
  const changed = !!sheet && (!projectSheet || cachedBasis(projectSheet) !== basisKey);
  const current = reportIsCurrent(basisKey, entry, target, settings, changed);
  const finalSheet = useMemo(() => {
    if (!sheet || !candidate) return null;
    try {
      return posedPreviewSheet(sheet, candidate, 1);
    } catch {
      return null;
    }
  }, [sheet, candidate]);
  const previewSheet = useMemo(() => {
    if (!sheet || !candidate) return null;
    try {
      return progress >= 1 && finalSheet ? finalSheet : posedPreviewSheet(sheet, candidate, progress);
    } catch {
      return null;
    }
  }, [sheet, candidate, progress, finalSheet]);

  // Playback: one frame at a time from the moment it started.
  const hingeCount = candidate?.sequence.length ?? 0;
  useEffect(() => {
    if (!playing) return;
    const start = performance.now();
    const duration = playbackDuration(hingeCount);
    let frame = 0;
    const step = () => {
      const p = Math.min(1, (performance.now() - start) / duration);
      setProgress(p);
      if (p >= 1) setPlaying(false);
      else frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [playing, hingeCount]);

  const creaseSheets = sheets.filter(hasCreases);
  const openButton = (
    <button
      type="button"
      className="quiet-btn"
      disabled={blocked || creaseSheets.length === 0}
      onClick={() => {
        const currentSheet = sheets.find((s) => s.id === selectedId);
        const source = currentSheet && hasCreases(currentSheet) ? currentSheet : creaseSheets[0];
        if (!source) return;
        openAnalysis(source);
        setOpen(true);
      }}
    >
      自动成型
    </button>
  );
  if (!open || !sheet) return openButton;

  const close = () => {
    cancelJob();
    setOpen(false);
  };
  const apply = () => {
    if (!sheet || !candidate || !report || !current) return;
    let s: Sheet;
    try {
      s = appliedSheet(sheet, candidate, target, settings, report);
    } catch (err) {
      setStatus(errorDisplayText(err));
      return;
    }
    if (onApply(s, basisKey)) close();
    else setStatus(NOT_APPLIED);
  };

  const dims = target.dimensions;
  const setDimension = (k: number, text: string) => {
    const next = [...dims] as FormationTarget["dimensions"];
    next[k] = text.trim() === "" ? null : Number(text);
    setTarget({ ...target, dimensions: next });
  };
  const setTolerance = (key: "positionTolerance" | "angleTolerance", text: string) => {
    invalidateReports();
    const value = text.trim() === "" ? 0 : Number(text);
    const next = { ...live.current.settings, [key]: value };
    live.current.settings = next;
    setSettings(next);
  };
  const clickFace = (i: number) => {
    const id = `p${i + 1}`;
    if (pickMode === "faceA") setContactA(id);
    else if (pickMode === "faceB") setContactB(id);
    else setTarget({ ...target, base: id });
  };
  const clickEdge = (id: string) => {
    if (pickMode === "edgeA") setEdgeA(id);
    else if (pickMode === "edgeB") setEdgeB(id);
  };
  const locked = (id: string): { sheetLock: boolean; lock: boolean } => {
    const i = idNumber("h", id) - 1;
    const sheetLock = i >= 0 && i < sheet.creases.length && creaseLocked(sheet, i);
    return { sheetLock, lock: sheetLock || Object.prototype.hasOwnProperty.call(target.angles, id) };
  };
  const blockedJob = busy || changed;

  return (
    <>
      {openButton}
      <div className="ai-backdrop">
        <section
          className="ai-dialog formation-dialog"
          role="dialog"
          aria-modal="true"
          aria-label="自动成型与几何检查"
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === "Escape") close();
          }}
        >
          <header className="formation-header">
            <h2>自动成型与几何检查</h2>
            <button type="button" onClick={close}>
              关闭预览
            </button>
          </header>
          <div className="formation-setup">
            <label>
              分析对象
              <select
                aria-label="成型分析对象"
                value={sheet.id}
                onChange={(e) => {
                  const s = sheets.find((x) => x.id === e.target.value);
                  if (s) openAnalysis(s);
                }}
              >
                {creaseSheets.map((s) => (
                  <option key={s.id} value={s.id}>
                    {s.name}
                  </option>
                ))}
              </select>
            </label>
            <label>
              目标盒型
              <select
                aria-label="成型目标盒型"
                value={target.kind}
                onChange={(e) => setTarget({ ...target, kind: e.target.value as FormationTarget["kind"] })}
              >
                <option value="box">长方体闭合盒</option>
                <option value="tray">敞口托盘</option>
                <option value="other">其他 / 任意盒型候选</option>
              </select>
            </label>
            <label>
              固定面
              <select
                aria-label="成型固定面"
                value={target.base}
                onChange={(e) => setTarget({ ...target, base: e.target.value })}
              >
                <Options items={catalogue?.faces} />
              </select>
            </label>
            {(["宽 X", "高 Y", "深 Z"] as const).map((label, k) => (
              <label key={label}>
                {label} mm（可留空）
                <input
                  type="number"
                  aria-label={`目标${label}`}
                  min="0.001"
                  value={dims[k] === null ? "" : String(dims[k])}
                  onChange={(e) => setDimension(k, e.target.value)}
                />
              </label>
            ))}
            <label>
              位置容差 mm
              <input
                type="number"
                aria-label="成型位置容差"
                min="0.001"
                max="10"
                step="0.01"
                value={settings.positionTolerance === 0 ? "" : String(settings.positionTolerance)}
                onChange={(e) => setTolerance("positionTolerance", e.target.value)}
              />
            </label>
            <label>
              角度容差 °
              <input
                type="number"
                aria-label="成型角度容差"
                min="0.001"
                max="10"
                step="0.01"
                value={settings.angleTolerance === 0 ? "" : String(settings.angleTolerance)}
                onChange={(e) => setTolerance("angleTolerance", e.target.value)}
              />
            </label>
          </div>
          <label className="check-row">
            <input
              type="checkbox"
              aria-label="零厚度允许共面贴合"
              checked={settings.allowCoplanarContact === true}
              onChange={(e) => {
                invalidateReports();
                const next = { ...live.current.settings, allowCoplanarContact: e.target.checked };
                live.current.settings = next;
                setSettings(next);
              }}
            />
            零厚度：允许共面贴合（仍检查真正穿透）
          </label>
          <p className="formation-note">适用于粘口、插舌和盖板的贴合预览，不会增加厚度或改变刀模。</p>
          <details className="formation-conditions">
            <summary>配对边、允许接触面与自定义目标</summary>
            <p className="formation-note">
              在图中点选固定面。也可用下拉框或拾取按钮配对直边；允许接触仅豁免指定两面的共面接触，不豁免相互穿插。
            </p>
            <div className="formation-pairs">
              <select aria-label="配对边 A" value={edgeA} onChange={(e) => setEdgeA(e.target.value)}>
                <Options first="选择边 A" items={catalogue?.edges} />
              </select>
              <button type="button" onClick={() => setPickMode("edgeA")}>
                拾取边 A
              </button>
              <select aria-label="配对边 B" value={edgeB} onChange={(e) => setEdgeB(e.target.value)}>
                <Options first="选择边 B" items={catalogue?.edges} />
              </select>
              <button type="button" onClick={() => setPickMode("edgeB")}>
                拾取边 B
              </button>
              <button
                type="button"
                disabled={!edgeA || !edgeB || edgeA === edgeB || target.edgePairs.length >= MAX_FORMING_PAIRS}
                onClick={() => setTarget({ ...target, edgePairs: [...target.edgePairs, { a: edgeA, b: edgeB }] })}
              >
                添加闭合边配对
              </button>
              {target.edgePairs.map((p, i) => (
                <button
                  key={`e${i}`}
                  type="button"
                  onClick={() => setTarget({ ...target, edgePairs: target.edgePairs.filter((_, k) => k !== i) })}
                >
                  {`${p.a} ↔ ${p.b} ×`}
                </button>
              ))}
              <select aria-label="接触面 A" value={contactA} onChange={(e) => setContactA(e.target.value)}>
                <Options first="接触面 A" items={catalogue?.faces} />
              </select>
              <button type="button" onClick={() => setPickMode("faceA")}>
                拾取面 A
              </button>
              <select aria-label="接触面 B" value={contactB} onChange={(e) => setContactB(e.target.value)}>
                <Options first="接触面 B" items={catalogue?.faces} />
              </select>
              <button type="button" onClick={() => setPickMode("faceB")}>
                拾取面 B
              </button>
              <button
                type="button"
                disabled={
                  !contactA || !contactB || contactA === contactB || target.contacts.length >= MAX_FORMING_PAIRS
                }
                onClick={() => setTarget({ ...target, contacts: [...target.contacts, { a: contactA, b: contactB }] })}
              >
                添加允许接触面
              </button>
              {target.contacts.map((p, i) => (
                <button
                  key={`c${i}`}
                  type="button"
                  onClick={() => setTarget({ ...target, contacts: target.contacts.filter((_, k) => k !== i) })}
                >
                  {`${p.a} 接触 ${p.b} ×`}
                </button>
              ))}
              {target.kind === "other" && (
                <label className="check-row">
                  <input
                    type="checkbox"
                    checked={target.complete === true}
                    onChange={(e) => setTarget({ ...target, complete: e.target.checked })}
                  />
                  我已完整定义此候选的目标条件；否则保持“候选待确认”
                </label>
              )}
            </div>
          </details>
          {catalogue && (
            <details className="formation-picker-block" open>
              <summary>{`纸面 / 边拾取图 · 当前：${pickMode === "base" ? "固定面" : pickMode}`}</summary>
              <Picker
                sheet={sheet}
                catalogue={catalogue}
                base={target.base}
                edgeA={edgeA}
                edgeB={edgeB}
                onFace={clickFace}
                onEdge={clickEdge}
              />
            </details>
          )}
          <div className="formation-actions">
            <button
              type="button"
              className="formation-primary"
              disabled={busy || !catalogue || changed}
              onClick={() => runFormationJob("generate")}
            >
              本地生成成型候选
            </button>
            {busy && (
              <button
                type="button"
                onClick={() => {
                  cancelJob();
                  setStatus(CANCELLED);
                }}
              >
                取消计算
              </button>
            )}
          </div>
          <p role="status" className="formation-status">
            {status}
          </p>
          {changed && (
            <p role="alert" className="formation-alert">
              {CHANGED_ALERT}
            </p>
          )}
          <AiSection {...ai.sectionProps(busy, catalogue !== null)} />
          {candidate && (
            <>
              <div className="formation-tabs">
                {entries.map((e, i) => (
                  <button
                    key={i}
                    type="button"
                    className={i === selected ? "active" : undefined}
                    onClick={() => {
                      cancelJob();
                      live.current.selected = i;
                      setSelected(i);
                      setProgress(1);
                      setAcceptPending(false);
                    }}
                  >
                    {`${e.candidate.name} · ${e.report ? formationStatusLabels[e.report.status] : "待检查"}`}
                  </button>
                ))}
              </div>
              <div className="formation-grid">
                <div className="formation-view">
                  {previewSheet && finalSheet && <FormationPreview3D sheet={previewSheet} finalSheet={finalSheet} />}
                  <label className="formation-progress">
                    成型进度
                    <input
                      type="range"
                      aria-label="成型预览进度"
                      min="0"
                      max="100"
                      value={Math.round(progress * 100)}
                      onChange={(e) => {
                        setPlaying(false);
                        setProgress(Number(e.target.value) / 100);
                      }}
                    />
                    <span>{`${Math.round(progress * 100)}%`}</span>
                  </label>
                  <button
                    type="button"
                    onClick={() => {
                      setProgress(0);
                      setPlaying(true);
                    }}
                  >
                    播放折叠顺序
                  </button>
                  <p className="formation-note">刚性纸面几何检查；不模拟真实材料、纸厚、粘接固化或插口锁合。</p>
                </div>
                <div className="formation-details">
                  <h3>{candidate.name}</h3>
                  <p>{candidate.summary}</p>
                  <p className="formation-note">修改角度或顺序后必须重新检查。锁定值会用于重新求解。</p>
                  {candidate.sequence.map((id, place) => {
                    const hinge = candidate.hinges.find((h) => h.id === id);
                    const { sheetLock, lock } = locked(id);
                    const move = (to: number) => {
                      const seq = [...candidate.sequence];
                      [seq[place], seq[to]] = [seq[to], seq[place]];
                      editCandidate({ ...candidate, sequence: seq });
                    };
                    return (
                      <div key={id} className="formation-angle-row">
                        <span>{`${place + 1}. ${id}`}</span>
                        <AngleInput
                          id={id}
                          angle={hinge?.angle ?? 0}
                          disabled={lock}
                          onAngle={(angle) =>
                            editCandidate({
                              ...candidate,
                              hinges: candidate.hinges.map((h) => (h.id === id ? { ...h, angle } : h)),
                            })
                          }
                        />
                        °
                        <label>
                          <input
                            type="checkbox"
                            aria-label={`锁角 ${id}`}
                            checked={lock}
                            disabled={sheetLock}
                            onChange={(e) => {
                              const angles = { ...target.angles };
                              if (e.target.checked) angles[id] = hinge?.angle ?? 0;
                              else delete angles[id];
                              setTarget({ ...target, angles });
                            }}
                          />
                          锁角
                        </label>
                        <button type="button" disabled={place === 0} onClick={() => move(place - 1)}>
                          上移
                        </button>
                        <button
                          type="button"
                          disabled={place === candidate.sequence.length - 1}
                          onClick={() => move(place + 1)}
                        >
                          下移
                        </button>
                        <small>{hinge?.reason}</small>
                      </div>
                    );
                  })}
                  <div className="formation-candidate-actions">
                    <button type="button" disabled={blockedJob} onClick={() => runFormationJob("solve", candidate)}>
                      按锁角重新求解并检查
                    </button>
                    <button type="button" disabled={blockedJob} onClick={() => runFormationJob("repair", candidate)}>
                      自动修复当前候选
                    </button>
                    <button type="button" disabled={blockedJob} onClick={() => runFormationJob("check", candidate)}>
                      检查当前候选
                    </button>
                  </div>
                  {current && report && (
                    <ReportBlock
                      report={report}
                      onLocate={(p) => {
                        setPlaying(false);
                        setProgress(p);
                      }}
                    />
                  )}
                </div>
              </div>
              <footer className="formation-footer">
                {current && report?.status === "pending" && (
                  <label className="check-row">
                    <input
                      type="checkbox"
                      checked={acceptPending}
                      onChange={(e) => setAcceptPending(e.target.checked)}
                    />
                    {ACCEPT_PENDING}
                  </label>
                )}
                <p className="formation-note">“满足已定义约束”不代表盒型唯一正确或生产验收通过。</p>
                <button
                  type="button"
                  className="formation-primary"
                  disabled={
                    busy ||
                    changed ||
                    !current ||
                    report?.status === "failed" ||
                    (report?.status === "pending" && !acceptPending)
                  }
                  onClick={apply}
                >
                  应用最终姿态到工程
                </button>
              </footer>
            </>
          )}
        </section>
      </div>
    </>
  );
}

/** The options of a face or edge choice, after an empty first one when it is given. */
function Options({ first, items }: { first?: string; items: readonly { id: string; name: string }[] | undefined }) {
  return (
    <>
      {first !== undefined && <option value="">{first}</option>}
      {(items ?? []).map((x) => (
        <option key={x.id} value={x.id}>
          {x.name}
        </option>
      ))}
    </>
  );
}

/** A hinge angle field: keeps what is typed, passes on only a finite angle within ±180. */
function AngleInput({
  id,
  angle,
  disabled,
  onAngle,
}: {
  id: string;
  angle: number;
  disabled: boolean;
  onAngle: (angle: number) => void;
}) {
  const [text, setText] = useState(String(angle));
  const shown = useRef(angle);
  if (shown.current !== angle) {
    shown.current = angle;
    if (Number(text) !== angle) setText(String(angle));
  }
  return (
    <input
      type="number"
      aria-label={`成型折角 ${id}`}
      min="-180"
      max="180"
      value={text}
      disabled={disabled}
      onChange={(e) => {
        setText(e.target.value);
        const v = Number(e.target.value);
        if (e.target.value.trim() !== "" && Number.isFinite(v) && Math.abs(v) <= 180) {
          shown.current = v;
          onAngle(v);
        }
      }}
    />
  );
}

/** The report of the shown candidate. */
export function ReportBlock({
  report,
  onLocate,
}: {
  report: FormationReport;
  onLocate: (progress: number) => void;
}): ReactNode {
  const p = report.process;
  return (
    <div className={`formation-report ${report.status}`}>
      <h4>{formationStatusLabels[report.status]}</h4>
      <p>{`最大位置残差 ${report.maxPosition.toFixed(4)} mm · 最大角度残差 ${report.maxAngle.toFixed(4)}°`}</p>
      <p>{`${report.worstConnection} · ${report.dimensions.map((d) => d.toFixed(2)).join(" × ")} mm`}</p>
      <p>{`过程：${PROCESS_LABELS[p.status] ?? "失败"} · ${p.evaluations} 次计算 · ${p.certified} 个区间已证明 · ${p.unresolved} 个区间未确认`}</p>
      {report.messages.map((m, i) => (
        <p key={i}>{m}</p>
      ))}
      {report.collisions.slice(0, LOCATE_LIMIT).map((c, i) => (
        <button key={i} type="button" onClick={() => onLocate(c.progress)}>
          {`定位 ${c.a} / ${c.b} · ${(c.progress * 100).toFixed(1)}%`}
        </button>
      ))}
    </div>
  );
}

const fmt = (v: number) => String(Math.round(v * 1e6) / 1e6);

/** The flat sheet with its faces and numbered edges, for picking the base, edges and contact faces. */
function Picker(p: {
  sheet: Sheet;
  catalogue: FormationCatalogue;
  base: string;
  edgeA: string;
  edgeB: string;
  onFace: (i: number) => void;
  onEdge: (id: string) => void;
}) {
  const pieces = formationTopology(p.sheet).pieces;
  const ring = p.sheet.polygon[0] ?? [];
  const xs = ring.map((q) => q[0]);
  const ys = ring.map((q) => q[1]);
  const minX = Math.min(...xs);
  const minY = Math.min(...ys);
  const w = Math.max(...xs) - minX;
  const h = Math.max(...ys) - minY;
  const big = Math.max(w, h);
  const m = 0.04 * big;
  return (
    <svg
      className="formation-picker"
      aria-label="成型固定面与配对边拾取图"
      viewBox={`${fmt(minX - m)} ${fmt(minY - m)} ${fmt(w + 2 * m)} ${fmt(h + 2 * m)}`}
    >
      {pieces.map((piece, i) => {
        const face = p.catalogue.faces[i];
        const d = piece.map((r) => `M ${r.map((q) => `${fmt(q[0])} ${fmt(q[1])}`).join(" L ")} Z`).join(" ");
        return (
          <g key={face.id} onClick={() => p.onFace(i)}>
            <path
              d={d}
              fill={face.id === p.base ? "#ade4d9" : "#f7f2e7"}
              fillRule="evenodd"
              stroke="#6a7889"
              strokeWidth="0.3"
            />
            <text x={face.point[0]} y={face.point[1]} fontSize={big / 40} textAnchor="middle" dominantBaseline="middle">
              {face.id}
            </text>
          </g>
        );
      })}
      {p.catalogue.edges.map((e) => (
        <line
          key={e.id}
          x1={e.a[0]}
          y1={e.a[1]}
          x2={e.b[0]}
          y2={e.b[1]}
          stroke={e.id === p.edgeA || e.id === p.edgeB ? "#e47e15" : "transparent"}
          strokeWidth={big / 120}
          onClick={() => p.onEdge(e.id)}
        >
          <title>{e.name}</title>
        </line>
      ))}
    </svg>
  );
}
