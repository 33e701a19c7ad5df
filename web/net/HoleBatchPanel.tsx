// The hole-batch panel of an open hole-edit session: the hole list, the selected holes' settings, patterns, alignment, apply and cancel.
import { memo, useEffect, useMemo, useState, type ReactNode } from "react";
import { validateHoleBatch, type HoleLayoutItem } from "../history/holeBatch";
import { sessionLayout, type SessionLayout } from "./holeSession";
import { detachPatternHoles, patternGaps } from "../history/holeBatchEdit";
import type { HoleBatchFeature, HolePattern, HoleProfileKind } from "../model/cadTypes";
import { messageOf } from "../model/errors";
import { deepClone } from "../model/json";
import type { Project, Sheet } from "../model/types";
import { DockPanel } from "../controls/DockPanel";
import { isEditableTarget } from "../workbench/keys";
import type { ToolId } from "../workbench/tools";
import {
  DEFAULT_PATTERN_FORM,
  HOLE_KIND_NAMES,
  alignSelectedHoles,
  copySelectedHoles,
  createPattern,
  currentPattern,
  deletePenNode,
  deleteSelectedHoles,
  editPenNode,
  editSelectedHoles,
  insertPenNode,
  resizeSelected,
  shiftSelectedCentres,
  updatePattern,
  withKind,
  type AlignReference,
  type AlignSide,
  type BatchContext,
  type PatternForm,
} from "./holeBatchOps";

export interface HoleBatchPanelProps {
  batch: HoleBatchFeature;
  base: Sheet;
  project: Project;
  selected: string[];
  onSelect(ids: string[]): void;
  onChange(batch: HoleBatchFeature): void;
  onApply(): void;
  onCancel(): void;
  onTool(tool: ToolId): void;
  onUndo(): void;
  onRedo(): void;
  canUndo: boolean;
  canRedo: boolean;
  busy: boolean;
  error: string;
  onParameter(holeId: string, property: "width" | "height"): void;
}

const round4 = (v: number) => Math.round(v * 10000) / 10000;

/** A labelled number input that applies every edit that reads as a finite number. */
function HoleField({
  label,
  value,
  min,
  busy,
  onValue,
}: {
  label: string;
  value: number;
  min?: number;
  busy: boolean;
  onValue(v: number): void;
}) {
  const shown = round4(value);
  const [text, setText] = useState(String(shown));
  useEffect(() => {
    setText((t) => (Number(t) === shown ? t : String(shown)));
  }, [shown]);
  return (
    <label className="hole-field">
      {label}
      <input
        type="number"
        aria-label={label}
        step={0.1}
        min={min}
        value={text}
        disabled={busy}
        onChange={(e) => {
          const t = e.currentTarget.value;
          setText(t);
          const v = Number(t);
          if (t.trim() !== "" && Number.isFinite(v)) onValue(v);
        }}
      />
    </label>
  );
}

function holeState(it: HoleLayoutItem, members: ReadonlySet<string>): string {
  if (!it.item.enabled) return "已停用";
  if (it.item.independent) return "独立调整";
  if (members.has(it.item.id)) return "排列成员";
  return "独立孔";
}

/** The holes that are members, not sources, of a pattern of the batch. */
function patternMembers(batch: HoleBatchFeature): Set<string> {
  const out = new Set<string>();
  for (const p of batch.patterns ?? []) for (const m of p.members ?? []) if (m !== p.sourceId) out.add(m);
  return out;
}

interface HoleRowProps {
  id: string;
  number: number;
  text: string;
  state: string;
  check: string | undefined;
  active: boolean;
  onPick(id: string, shift: boolean): void;
}

/** One row of the hole list; redrawn only when what it shows changes (a drag moves hundreds of holes). */
const HoleRow = memo(function HoleRow({ id, number, text, state, check, active, onPick }: HoleRowProps) {
  const cls = [active ? "active" : "", check ? "invalid" : ""].filter(Boolean).join(" ");
  return (
    <button type="button" data-hole-id={id} className={cls || undefined} onClick={(e) => onPick(id, e.shiftKey)}>
      <b>孔 {number}</b> {text}{" "}
      <small>
        {state}
        {check ? ` · ${check}` : ""}
      </small>
    </button>
  );
});

const ALIGN: [AlignSide, string][] = [
  ["left", "左对齐"],
  ["right", "右对齐"],
  ["top", "上对齐"],
  ["bottom", "下对齐"],
  ["cx", "水平居中"],
  ["cy", "垂直居中"],
];

/** The panel. */
export function HoleBatchPanel(p: HoleBatchPanelProps) {
  const { batch, base, busy, selected } = p;
  const [form, setForm] = useState<PatternForm>(() => ({ ...DEFAULT_PATTERN_FORM }));
  const [reference, setReference] = useState<AlignReference>("selection");
  const [message, setMessage] = useState("");

  const { items: layout, errors: checks } = useMemo((): SessionLayout => {
    try {
      return sessionLayout(base, batch);
    } catch {
      return { items: [], errors: validateHoleBatch(base, batch) };
    }
  }, [base, batch]);
  const current = layout.find((it) => it.item.id === selected[0]);
  const members = useMemo(() => patternMembers(batch), [batch]);
  const selectedSet = useMemo(() => new Set(selected), [selected]);
  const pattern = currentPattern(batch, selected);
  const patternId = pattern?.id;
  useEffect(() => {
    if (pattern) setForm(deepClone(pattern));
    // Only a change to another pattern loads the form.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- keyed on the pattern's id on purpose
  }, [patternId]);

  const c: BatchContext = { batch, base, project: p.project, selected };
  const run = (op: () => HoleBatchFeature | void) => {
    try {
      const next = op();
      setMessage("");
      if (next) p.onChange(next);
    } catch (err) {
      setMessage(messageOf(err));
    }
  };
  const del = () =>
    run(() => {
      const next = deleteSelectedHoles(c);
      p.onChange(next);
      p.onSelect([]);
    });
  const copy = () =>
    run(() => {
      const r = copySelectedHoles(c);
      p.onChange(r.batch);
      p.onSelect(r.ids);
    });
  const all = () => p.onSelect(batch.holes.map((h) => h.id));

  // Keys of the panel, before the workbench's shortcuts.
  const keys = { del, copy, all, busy };
  const keysRef = useLatest(keys);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isEditableTarget(e.target) || keysRef.current.busy) return;
      const mod = e.ctrlKey || e.metaKey;
      const k = e.key.toLowerCase();
      let act: (() => void) | null = null;
      if (!mod && (e.key === "Delete" || e.key === "Backspace")) act = keysRef.current.del;
      else if (mod && k === "d") act = keysRef.current.copy;
      else if (mod && k === "a") act = keysRef.current.all;
      if (!act) return;
      e.preventDefault();
      e.stopPropagation();
      act();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [keysRef]);

  const latest = useLatest({ selected, onSelect: p.onSelect });
  const [pickRow] = useState(() => (id: string, shift: boolean) => {
    const { selected: now, onSelect } = latest.current;
    if (shift) onSelect(now.includes(id) ? now.filter((x) => x !== id) : [...now, id]);
    else onSelect([id]);
  });

  const changeForm = (patch: Partial<PatternForm>) => {
    const next = { ...form, ...patch };
    setForm(next);
    if (pattern) run(() => updatePattern(c, pattern, next));
  };
  const count = (v: number) => Math.max(1, Math.round(v));
  const errorLine = message || p.error;
  const gaps = pattern ? patternGaps(layout, pattern).slice(0, 40) : [];
  const numberOf = (id: string) => layout.find((it) => it.item.id === id)?.number ?? 0;

  let settings: ReactNode = null;
  if (current) {
    const prof = current.profile;
    const circle = prof.kind === "circle";
    settings = (
      <DockPanel id="HoleBatchPanel-2" title="孔尺寸与位置" className="hole-settings">
        <h4>
          孔 {current.number}
          {selected.length > 1 ? ` · 多选 ${selected.length} 个` : ""}
        </h4>
        <label className="hole-field">
          <input
            type="checkbox"
            aria-label="启用选中孔"
            checked={current.item.enabled}
            onChange={(e) => {
              const on = e.currentTarget.checked;
              run(() => {
                const out = deepClone(batch);
                for (const h of out.holes) if (selected.includes(h.id)) h.enabled = on;
                return out;
              });
            }}
          />
          启用选中孔
        </label>
        <label className="hole-field">
          孔形状
          <select
            aria-label="孔形状"
            value={prof.kind}
            onChange={(e) =>
              run(() =>
                editSelectedHoles(
                  c,
                  (h) => void (h.profile = withKind(h.profile, e.currentTarget.value as HoleProfileKind)),
                ),
              )
            }
          >
            {(Object.keys(HOLE_KIND_NAMES) as HoleProfileKind[]).map((k) => (
              <option key={k} value={k}>
                {HOLE_KIND_NAMES[k]}
              </option>
            ))}
          </select>
        </label>
        <HoleField
          label={circle ? "孔直径" : "孔宽"}
          value={prof.width}
          min={0.1}
          busy={busy}
          onValue={(v) => run(() => resizeSelected(c, "width", v))}
        />
        {!circle && (
          <HoleField
            label="孔高"
            value={prof.height}
            min={0.1}
            busy={busy}
            onValue={(v) => run(() => resizeSelected(c, "height", v))}
          />
        )}
        <div className="hole-actions">
          <button type="button" onClick={() => p.onParameter(current.item.id, "width")}>
            宽度 / 直径公式 ƒ
          </button>
          {!circle && (
            <button type="button" onClick={() => p.onParameter(current.item.id, "height")}>
              高度公式 ƒ
            </button>
          )}
        </div>
        {prof.kind === "rounded" && (
          <HoleField
            label="孔圆角半径"
            value={prof.radius}
            min={0}
            busy={busy}
            onValue={(v) => run(() => resizeSelected(c, "radius", v))}
          />
        )}
        <HoleField
          label="孔中心 X"
          value={current.center[0]}
          busy={busy}
          onValue={(v) => run(() => shiftSelectedCentres(c, 0, v - current.center[0]))}
        />
        <HoleField
          label="孔中心 Z"
          value={current.center[1]}
          busy={busy}
          onValue={(v) => run(() => shiftSelectedCentres(c, 1, v - current.center[1]))}
        />
        <HoleField
          label="孔旋转角度"
          value={current.rotation}
          busy={busy}
          onValue={(v) => run(() => editSelectedHoles(c, (h) => void (h.rotation = v)))}
        />
        {prof.kind === "pen" && Array.isArray(prof.nodes) && (
          <details className="pen-nodes">
            <summary>钢笔节点与控制柄</summary>
            <p className="field-note">坐标相对孔中心；在两视图拖动节点和控制柄也可编辑。</p>
            {prof.nodes.map((n, i) => (
              <div key={i} className="pen-node">
                <span>节点 {i + 1}</span>
                {(["point", "in", "out"] as const).map((side) => {
                  const at = n[side] ?? n.point;
                  return (
                    <div key={side} className="field-pair">
                      <span>{side === "point" ? "锚点" : side === "in" ? "入控制柄" : "出控制柄"}</span>
                      {([0, 1] as const).map((axis) => (
                        <HoleField
                          key={axis}
                          label={`节点${i + 1}${side}${axis === 0 ? "X" : "Z"}`}
                          value={at[axis]}
                          busy={busy}
                          onValue={(v) =>
                            run(() =>
                              editPenNode(c, i, (nodes) => {
                                const node = nodes[i];
                                const q = [...(node[side] ?? node.point)] as [number, number];
                                q[axis] = v;
                                node[side] = q;
                              }),
                            )
                          }
                        />
                      ))}
                    </div>
                  );
                })}
                <div className="hole-actions">
                  <button type="button" disabled={busy} onClick={() => run(() => deletePenNode(c, i))}>
                    删除节点
                  </button>
                  <button type="button" disabled={busy} onClick={() => run(() => insertPenNode(c, i))}>
                    后方插入节点
                  </button>
                </div>
              </div>
            ))}
          </details>
        )}
      </DockPanel>
    );
  }

  return (
    <DockPanel id="HoleBatchPanel-1" title="孔位编辑" className="property-section hole-batch-panel">
      <div className="hole-batch-title">
        <strong>孔位编辑 · {batch.holes.length} 个孔</strong>
        {/* Cancel stays usable while the apply runs: it ends the job. */}
        <button type="button" className="link-button" onClick={p.onCancel}>
          取消编辑
        </button>
      </div>
      <fieldset disabled={busy} className="hole-batch-fields">
        <p className="field-note">
          连续绘图加入列表，尚未切除材料。选择孔位后可拖动；Shift 多选，空白处拖框。
          图形可超出纸张外边缘，只扣除与纸面重叠的部分。
        </p>
        <div className="hole-actions">
          <button type="button" onClick={() => p.onTool("select")}>
            选择孔位
          </button>
          <button type="button" disabled={!p.canUndo || busy} onClick={p.onUndo}>
            草图撤销
          </button>
          <button type="button" disabled={!p.canRedo || busy} onClick={p.onRedo}>
            草图重做
          </button>
        </div>
        <div className="hole-list">
          {layout.map((it) => (
            <HoleRow
              key={it.item.id}
              id={it.item.id}
              number={it.number}
              text={`${HOLE_KIND_NAMES[it.profile.kind]} · ${it.profile.width.toFixed(1)} mm`}
              state={holeState(it, members)}
              check={checks.get(it.item.id)}
              active={selectedSet.has(it.item.id)}
              onPick={pickRow}
            />
          ))}
        </div>
        <div className="hole-actions">
          <button type="button" onClick={all}>
            全选
          </button>
          <button type="button" disabled={selected.length === 0 || busy} onClick={copy}>
            复制孔
          </button>
          <button type="button" disabled={selected.length === 0 || busy} onClick={del}>
            删除孔
          </button>
        </div>
        {settings}
        <DockPanel id="hole-layout" title="排列与对齐">
          <details open>
            <summary>排列与对齐</summary>
            <label className="hole-field">
              排列类型
              <select
                aria-label="排列类型"
                value={form.kind}
                onChange={(e) => changeForm({ kind: e.currentTarget.value as HolePattern["kind"] })}
              >
                <option value="horizontal">水平排列</option>
                <option value="vertical">垂直排列</option>
                <option value="grid">矩形网格</option>
              </select>
            </label>
            {form.kind === "grid" ? (
              <>
                <HoleField
                  label="排列行数"
                  value={form.rows}
                  min={1}
                  busy={busy}
                  onValue={(v) => changeForm({ rows: count(v) })}
                />
                <HoleField
                  label="排列列数"
                  value={form.columns}
                  min={1}
                  busy={busy}
                  onValue={(v) => changeForm({ columns: count(v) })}
                />
              </>
            ) : (
              <HoleField
                label="排列数量"
                value={form.count}
                min={1}
                busy={busy}
                onValue={(v) => changeForm({ count: count(v) })}
              />
            )}
            <label className="hole-field">
              间距方式
              <select
                aria-label="间距方式"
                value={form.spacing}
                onChange={(e) => changeForm({ spacing: e.currentTarget.value as HolePattern["spacing"] })}
              >
                <option value="gap">孔边净距</option>
                <option value="center">中心距</option>
              </select>
            </label>
            <HoleField
              label="水平间距"
              value={form.gapX}
              min={0.001}
              busy={busy}
              onValue={(v) => changeForm({ gapX: v })}
            />
            <HoleField
              label="垂直间距"
              value={form.gapY}
              min={0.001}
              busy={busy}
              onValue={(v) => changeForm({ gapY: v })}
            />
            <button
              type="button"
              disabled={!current || busy}
              onClick={() => current && run(() => createPattern(c, form, current.item.id))}
            >
              创建排列
            </button>
            {pattern && (
              <>
                <div className="hole-actions">
                  <button type="button" onClick={() => setForm(deepClone(pattern))}>
                    读取当前排列
                  </button>
                  <button type="button" onClick={() => run(() => updatePattern(c, pattern, form))}>
                    更新排列
                  </button>
                </div>
                <p className="field-note">
                  {pattern.kind === "grid" ? "网格保持行列，单孔例外可能改变局部净距。" : "排列持续联动，首孔为基准。"}
                </p>
                <div className="hole-actions">
                  <button type="button" onClick={() => run(() => detachPatternHoles(base, batch, selected))}>
                    转为独立孔
                  </button>
                  <button
                    type="button"
                    onClick={() =>
                      run(() => {
                        const out = deepClone(batch);
                        for (const h of out.holes) {
                          if (!selected.includes(h.id)) continue;
                          delete h.independent;
                          h.offset = [0, 0];
                        }
                        return out;
                      })
                    }
                  >
                    恢复继承与位置
                  </button>
                </div>
                <ul className="gap-list">
                  {gaps.map((g, k) => {
                    const changed =
                      pattern.spacing === "gap" &&
                      Math.abs(g.gap - (g.axis === 0 ? pattern.gapX : pattern.gapY)) > 0.001;
                    return (
                      <li key={k} className={changed ? "changed" : undefined}>
                        孔 {numberOf(g.a)} → {numberOf(g.b)} {g.axis === 1 ? "纵" : "横"}净距 {g.gap.toFixed(3)} mm
                      </li>
                    );
                  })}
                </ul>
              </>
            )}
            <label className="hole-field">
              对齐参照
              <select
                aria-label="对齐参照"
                value={reference}
                onChange={(e) => setReference(e.currentTarget.value as AlignReference)}
              >
                <option value="selection">选中孔包围框</option>
                <option value="face">目标面包围框</option>
              </select>
            </label>
            <div className="hole-actions">
              {ALIGN.map(([side, label]) => (
                <button
                  key={side}
                  type="button"
                  disabled={selected.length === 0 || busy}
                  onClick={() => run(() => alignSelectedHoles(c, side, reference))}
                >
                  {label}
                </button>
              ))}
            </div>
          </details>
        </DockPanel>
      </fieldset>
      {errorLine && (
        <p className="validation-error" role="alert">
          {errorLine}
        </p>
      )}
      {checks.size > 0 && <p className="validation-error">请修复标红孔后再应用；可以调整或停用问题孔。</p>}
      <button type="button" className="primary-btn full" disabled={busy || checks.size > 0} onClick={p.onApply}>
        {busy ? "正在重建孔组…" : "应用切孔"}
      </button>
      <button type="button" className="outline-btn full" onClick={p.onCancel}>
        取消编辑，恢复原模型
      </button>
    </DockPanel>
  );
}

/** A ref that always holds the latest value. */
function useLatest<T>(value: T): { readonly current: T } {
  const [ref] = useState(() => ({ current: value }));
  ref.current = value;
  return ref;
}
