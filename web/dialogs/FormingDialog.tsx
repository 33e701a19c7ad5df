// The forming dialog: target and tolerances, the job's candidates with their reports, angle and
// order edits, the 3D preview with playback, and apply. It works on its own copy of the sheet.
import { useEffect, useMemo, useRef, useState } from "react";
import { AiSection, useAiSection } from "./AiSection";
import { DecimalInput } from "../controls/DecimalInput";
import { errorDisplayText } from "../model/errors";
import { deepClone } from "../model/json";
import type { Sheet } from "../model/types";
import { WARM_UP } from "../model/workerWarmUp";
import { appliedSheet } from "../forming/apply";
import { FormationPreview3D, previewSizeIn, useFormationStage } from "./FormationPreview3D";
import type { FormationJobMode, FormationJobRequest } from "../forming/job";
import {
  defaultFormationSettings,
  defaultFormationTarget,
  sheetBasisKey,
  type FormationCandidate,
  type FormationSettings,
  type FormationTarget,
} from "../forming/records";
import { HingeRow, Options, Picker, ReportBlock } from "./FormingParts";
import { SpareWorker } from "../document/spareWorker";
import {
  ACCEPT_PENDING,
  CANCELLED,
  CHANGED_ALERT,
  CHECKING,
  DONE,
  GENERATING,
  NOT_APPLIED,
  WORKER_FAILED,
  FormationJobSlot,
  analysisChanged,
  canAddPair,
  canApply,
  catalogueOf,
  edgePick,
  entryLabel,
  facePick,
  hasCreases,
  onBase,
  openingInputs,
  pickModeLabel,
  playbackDuration,
  posedOrNull,
  reportIsCurrent,
  sheetToOpen,
  toleranceValue,
  withAnswer,
  withDimension,
  withEdited,
  withoutPair,
  withoutReports,
  type Entry,
  type PickMode,
} from "./formingDialogModel";
import "./forming.css";

export interface FormingDialogProps {
  sheets: Sheet[];
  selectedId: string;
  selectedFace: number | null;
  blocked: boolean;
  onApply: (sheet: Sheet, basis: string) => boolean;
  /** Starts the job's worker; tests and hosts may put their own in place. */
  createWorker?: () => Worker;
}

/** The formation worker started ahead of the next job. */
export const formationWorkers = new SpareWorker<Worker>(
  () =>
    new Worker(new URL("../forming/formation.worker.ts", import.meta.url), {
      type: "module",
      name: "formation.worker",
    }),
  { prime: (w) => w.postMessage(WARM_UP) },
);

/** A fresh formation worker: the spare when one waits. */
export function formationWorker(): Worker {
  return formationWorkers.take();
}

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
  // One 3D preview stage (one renderer) for as long as the dialog is open.
  const section = useRef<HTMLElement>(null);
  const stage = useFormationStage(open, () => (section.current ? previewSizeIn(section.current) : null));
  const slot = useRef(new FormationJobSlot());
  // What a job posts and the AI section reads: the values as they are now, not as last rendered.
  const live = useRef({ sheet, target, settings, selected, entries });
  live.current = { sheet, target, settings, selected, entries };

  const cancelJob = (): number => {
    const r = slot.current.cancel();
    setBusy(false);
    setPlaying(false);
    return r;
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
    setEntries(withoutReports);
    const startSelected = now.selected;
    const request: FormationJobRequest = {
      revision: r,
      mode,
      sheet: now.sheet,
      target: now.target,
      settings: now.settings,
      candidate,
      candidates,
    };
    slot.current.start(createWorker(), request, {
      answer: (answer) => {
        setBusy(false);
        setEntries((es) => withAnswer(es, startSelected, answer));
        if ("results" in answer) setSelected(0);
        setProgress(1);
        setStatus(DONE);
      },
      error: (message) => {
        setBusy(false);
        setStatus(message);
      },
      failed: () => {
        setBusy(false);
        setStatus(WORKER_FAILED);
      },
    });
  };

  // The job ends with the dialog.
  useEffect(() => () => void cancelJob(), []);

  const ai = useAiSection({
    current: () => ({ sheet: live.current.sheet, target: live.current.target, settings: live.current.settings }),
    cancel: cancelJob,
    revision: () => slot.current.revision,
    setBusy,
    setStatus,
    checkCandidates: (candidates) => runFormationJob("batch", undefined, candidates),
  });

  const invalidateReports = (): void => {
    cancelJob();
    setAcceptPending(false);
    setEntries(withoutReports);
  };

  const setTarget = (t: FormationTarget): void => {
    invalidateReports();
    const old = live.current.target;
    live.current.target = t;
    setTargetState(t);
    if (t.base !== old.base) setEntries((es) => onBase(es, t.base));
  };

  const setSettingsNow = (next: FormationSettings): void => {
    invalidateReports();
    live.current.settings = next;
    setSettings(next);
  };

  const editCandidate = (candidate: FormationCandidate): void => {
    invalidateReports();
    const at = live.current.selected;
    setEntries((es) => withEdited(es, at, candidate));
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
    const { target: t, settings: s, error } = openingInputs(copy, selectedFace, selectedId);
    if (error !== null) setStatus(error);
    live.current = { ...live.current, sheet: copy, target: t, settings: s, selected: 0, entries: [] };
    setTargetState(t);
    setSettings(s);
  };

  // Derived on every render.
  const entry = entries[selected] as Entry | undefined;
  const candidate = entry?.candidate ?? null;
  const report = entry?.report ?? null;
  const basisKey = useMemo(() => (sheet ? sheetBasisKey(sheet) : ""), [sheet]);
  const catalogue = useMemo(() => catalogueOf(sheet), [sheet]);
  const changed = analysisChanged(sheet, sheets, basisKey);
  const current = reportIsCurrent(basisKey, entry, target, settings, changed);
  const finalSheet = useMemo(() => posedOrNull(sheet, candidate, 1), [sheet, candidate]);
  const previewSheet = useMemo(
    () => (progress >= 1 && finalSheet ? finalSheet : posedOrNull(sheet, candidate, progress)),
    [sheet, candidate, progress, finalSheet],
  );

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
        const source = sheetToOpen(sheets, selectedId);
        if (!source) return;
        openAnalysis(source);
        formationWorkers.warm();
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
  const setTolerance = (key: "positionTolerance" | "angleTolerance", text: string) =>
    setSettingsNow({ ...live.current.settings, [key]: toleranceValue(text) });
  const clickFace = (i: number) => {
    const { field, id } = facePick(pickMode, i);
    if (field === "contactA") setContactA(id);
    else if (field === "contactB") setContactB(id);
    else setTarget({ ...target, base: id });
  };
  const clickEdge = (id: string) => {
    const field = edgePick(pickMode);
    if (field === "edgeA") setEdgeA(id);
    else if (field === "edgeB") setEdgeB(id);
  };
  const blockedJob = busy || changed;

  return (
    <>
      {openButton}
      <div className="ai-backdrop">
        <section
          ref={section}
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
                <DecimalInput
                  aria-label={`目标${label}`}
                  min="0.001"
                  value={dims[k]}
                  onValue={(v) => setTarget(withDimension(target, k, String(v)))}
                  onEmpty={() => setTarget(withDimension(target, k, ""))}
                />
              </label>
            ))}
            <label>
              位置容差 mm
              <DecimalInput
                aria-label="成型位置容差"
                min="0.001"
                max="10"
                value={settings.positionTolerance === 0 ? null : settings.positionTolerance}
                onValue={(v) => setTolerance("positionTolerance", String(v))}
                onEmpty={() => setTolerance("positionTolerance", "")}
              />
            </label>
            <label>
              角度容差 °
              <DecimalInput
                aria-label="成型角度容差"
                min="0.001"
                max="10"
                value={settings.angleTolerance === 0 ? null : settings.angleTolerance}
                onValue={(v) => setTolerance("angleTolerance", String(v))}
                onEmpty={() => setTolerance("angleTolerance", "")}
              />
            </label>
          </div>
          <label className="check-row">
            <input
              type="checkbox"
              aria-label="零厚度允许共面贴合"
              checked={settings.allowCoplanarContact === true}
              onChange={(e) => setSettingsNow({ ...live.current.settings, allowCoplanarContact: e.target.checked })}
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
                disabled={!canAddPair(edgeA, edgeB, target.edgePairs)}
                onClick={() => setTarget({ ...target, edgePairs: [...target.edgePairs, { a: edgeA, b: edgeB }] })}
              >
                添加闭合边配对
              </button>
              {target.edgePairs.map((p, i) => (
                <button key={`e${i}`} type="button" onClick={() => setTarget(withoutPair(target, "edgePairs", i))}>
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
                disabled={!canAddPair(contactA, contactB, target.contacts)}
                onClick={() => setTarget({ ...target, contacts: [...target.contacts, { a: contactA, b: contactB }] })}
              >
                添加允许接触面
              </button>
              {target.contacts.map((p, i) => (
                <button key={`c${i}`} type="button" onClick={() => setTarget(withoutPair(target, "contacts", i))}>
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
              <summary>{`纸面 / 边拾取图 · 当前：${pickModeLabel(pickMode)}`}</summary>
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
                    {entryLabel(e)}
                  </button>
                ))}
              </div>
              <div className="formation-grid">
                <div className="formation-view">
                  {previewSheet && finalSheet && (
                    <FormationPreview3D sheet={previewSheet} finalSheet={finalSheet} stage={stage} />
                  )}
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
                  {candidate.sequence.map((id, place) => (
                    <HingeRow
                      key={id}
                      sheet={sheet}
                      target={target}
                      candidate={candidate}
                      place={place}
                      onCandidate={editCandidate}
                      onTarget={setTarget}
                    />
                  ))}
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
                  disabled={!canApply({ busy, changed, current, report, acceptPending })}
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
