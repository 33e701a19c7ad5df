// The hole-batch panel's sections: the number field, the selected holes' size and place, and the
// pattern and alignment tools.
import { useEffect, useRef, useState } from "react";
import type { HoleLayoutItem } from "../history/holeBatch";
import { detachPatternHoles } from "../history/holeBatchEdit";
import type { HoleBatchFeature, HolePattern, HoleProfileKind } from "../model/cadTypes";
import { deepClone } from "../model/json";
import { DockPanel } from "../controls/DockPanel";
import { NOT_A_NUMBER, rangeNote, readTypedNumber, unfinishedNumber } from "../controls/numberText";
import {
  DEFAULT_PATTERN_FORM,
  HOLE_KIND_NAMES,
  alignSelectedHoles,
  createPattern,
  currentPattern,
  deletePenNode,
  editPenNode,
  editSelectedHoles,
  insertPenNode,
  resizeSelected,
  shiftSelectedCentres,
  updatePattern,
  withKind,
  type AlignReference,
  type BatchContext,
  type PatternForm,
} from "./holeBatchOps";
import {
  ALIGN_BUTTONS,
  gapLines,
  numberEntry,
  patternCount,
  penCoordinateChange,
  penFieldLabel,
  penSideLabel,
  round4,
  withSelectedEnabled,
  withSelectedInheriting,
} from "./holeBatchPanelModel";

/** Runs one operation of the panel: a new batch to send, or nothing; a refusal shows its message. */
export type RunOperation = (op: () => HoleBatchFeature | void) => void;

/**
 * A labelled number input that applies every edit that reads as a finite number. With `clampUnit`
 * the change takes a number below `min` as `min`: a note under the field says so, and the text
 * typed stays as it is (so typing "0.5" does not turn into "0.15" on the way).
 */
function HoleField({
  label,
  value,
  min,
  clampUnit,
  busy,
  onValue,
}: {
  label: string;
  value: number;
  min?: number;
  clampUnit?: string;
  busy: boolean;
  onValue(v: number): void;
}) {
  const shown = round4(value);
  const [text, setText] = useState(String(shown));
  const [note, setNote] = useState<string | undefined>(undefined);
  const clampedTo = (t: string) => {
    const v = numberEntry(t);
    return clampUnit !== undefined && min !== undefined && v !== null && v < min ? min : null;
  };
  const typed = useRef(text);
  typed.current = text;
  useEffect(() => {
    // A value from elsewhere (another hole, an undo) replaces the text and its note.
    const t = typed.current;
    if (Number(t) === shown || clampedTo(t) === shown) return;
    setText(String(shown));
    setNote(undefined);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the text follows the value only
  }, [shown]);
  return (
    <label className="hole-field">
      {label}
      <input
        type="text"
        inputMode="decimal"
        autoComplete="off"
        spellCheck={false}
        aria-label={label}
        min={min}
        value={text}
        disabled={busy}
        onChange={(e) => {
          const t = e.currentTarget.value;
          setText(t);
          const v = numberEntry(t);
          setNote(
            v !== null && clampUnit !== undefined && min !== undefined
              ? rangeNote(v, min, Infinity, clampUnit)
              : v === null && !unfinishedNumber(t)
                ? readTypedNumber(t).note
                : undefined,
          );
          if (v !== null) onValue(v);
        }}
        onBlur={() => {
          // Leaving shows what the hole took; a text it did not take keeps its reason, and a number
          // the edit refused gives way to the one the hole holds.
          const n = numberEntry(text);
          if (clampedTo(text) !== null) setText(String(shown));
          else if (n === null) {
            setText(String(shown));
            if (text.trim() !== "") setNote(readTypedNumber(text).note ?? NOT_A_NUMBER);
          } else if (round4(n) !== shown) setText(String(shown));
        }}
      />
      {note && (
        <small className="number-note" role="status">
          {note}
        </small>
      )}
    </label>
  );
}

/** The size, shape, place and pen nodes of the selected holes, shown for the first of them. */
export function HoleSettings({
  current,
  c,
  busy,
  run,
  onParameter,
}: {
  current: HoleLayoutItem;
  c: BatchContext;
  busy: boolean;
  run: RunOperation;
  onParameter(holeId: string, property: "width" | "height"): void;
}) {
  const { batch, selected } = c;
  const prof = current.profile;
  const circle = prof.kind === "circle";
  return (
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
            run(() => withSelectedEnabled(batch, selected, on));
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
        clampUnit="mm"
        busy={busy}
        onValue={(v) => run(() => resizeSelected(c, "width", v))}
      />
      {!circle && (
        <HoleField
          label="孔高"
          value={prof.height}
          min={0.1}
          clampUnit="mm"
          busy={busy}
          onValue={(v) => run(() => resizeSelected(c, "height", v))}
        />
      )}
      <div className="hole-actions">
        <button type="button" onClick={() => onParameter(current.item.id, "width")}>
          宽度 / 直径公式 ƒ
        </button>
        {!circle && (
          <button type="button" onClick={() => onParameter(current.item.id, "height")}>
            高度公式 ƒ
          </button>
        )}
      </div>
      {prof.kind === "rounded" && (
        <HoleField
          label="孔圆角半径"
          value={prof.radius}
          min={0}
          clampUnit="mm"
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
                    <span>{penSideLabel(side)}</span>
                    {([0, 1] as const).map((axis) => (
                      <HoleField
                        key={axis}
                        label={penFieldLabel(i, side, axis)}
                        value={at[axis]}
                        busy={busy}
                        onValue={(v) => run(() => editPenNode(c, i, penCoordinateChange(i, side, axis, v)))}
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

/** Patterns (made from the first selected hole, loaded when the selection reaches another) and alignment. */
export function PatternSection({
  layout,
  current,
  c,
  busy,
  run,
}: {
  layout: readonly HoleLayoutItem[];
  current: HoleLayoutItem | undefined;
  c: BatchContext;
  busy: boolean;
  run: RunOperation;
}) {
  const { batch, base, selected } = c;
  const [form, setForm] = useState<PatternForm>(() => ({ ...DEFAULT_PATTERN_FORM }));
  const [reference, setReference] = useState<AlignReference>("selection");
  const pattern = currentPattern(batch, selected);
  const patternId = pattern?.id;
  useEffect(() => {
    if (pattern) setForm(deepClone(pattern));
    // Only a change to another pattern loads the form.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- keyed on the pattern's id on purpose
  }, [patternId]);

  const changeForm = (patch: Partial<PatternForm>) => {
    const next = { ...form, ...patch };
    setForm(next);
    if (pattern) run(() => updatePattern(c, pattern, next));
  };

  return (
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
              clampUnit=""
              busy={busy}
              onValue={(v) => changeForm({ rows: patternCount(v) })}
            />
            <HoleField
              label="排列列数"
              value={form.columns}
              min={1}
              clampUnit=""
              busy={busy}
              onValue={(v) => changeForm({ columns: patternCount(v) })}
            />
          </>
        ) : (
          <HoleField
            label="排列数量"
            value={form.count}
            min={1}
            clampUnit=""
            busy={busy}
            onValue={(v) => changeForm({ count: patternCount(v) })}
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
              <button type="button" onClick={() => run(() => withSelectedInheriting(batch, selected))}>
                恢复继承与位置
              </button>
            </div>
            <ul className="gap-list">
              {gapLines(layout, pattern).map((g, k) => (
                <li key={k} className={g.changed ? "changed" : undefined}>
                  {g.text}
                </li>
              ))}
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
          {ALIGN_BUTTONS.map(([side, label]) => (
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
  );
}
