// The hole panels of the properties column: hole size, the current batch hole and the face's hole groups outside a session; the session's block inside one.
import { layoutHoleBatch } from "../history/holeBatch";
import { resizeProfile } from "../history/holes";
import { rebuildSheet } from "../history/replay";
import type { HoleBatchFeature, HoleFeature } from "../model/cadTypes";
import { ActionButton } from "../controls/ActionButton";
import { DockPanel } from "../controls/DockPanel";
import { NumberField } from "../controls/NumberField";
import type { WorkbenchContext } from "../workbench/state";
import type { ToolId } from "../workbench/tools";
import { HoleBatchPanel } from "./HoleBatchPanel";
import { holeOfSelection } from "./holeSession";
import type { HoleSessionHook } from "./useHoleSession";
import { rebuildBeforeFeature } from "../history/edits";

export const SIZE_BOUND = "该尺寸由参数控制，请修改表达式";

type Measure = "width" | "height" | "radius";

function measuresOf(feature: HoleFeature): Measure[] {
  const kind = feature.profile.kind;
  if (kind === "circle") return ["width"];
  if (kind === "rounded") return ["width", "height", "radius"];
  return ["width", "height"];
}

function measureLabel(feature: HoleFeature, m: Measure): string {
  if (m === "width") return feature.profile.kind === "circle" ? "直径" : "孔宽";
  return m === "height" ? "孔高" : "圆角半径";
}

/**
 * Sets one measure of a single hole feature in one commit that rebuilds the sheet; refused while a
 * parameter drives that measure.
 */
export function commitHoleSize(
  ctx: Pick<WorkbenchContext, "latestProject" | "commitProject" | "notify">,
  sheetId: string,
  featureId: string,
  m: Measure,
  value: number,
): boolean {
  const bound = (ctx.latestProject.current.parameters ?? []).some(
    (p) => p.binding?.featureId === featureId && p.binding.property === m && p.binding.sheetId === sheetId,
  );
  if (bound) {
    ctx.notify(SIZE_BOUND);
    return false;
  }
  return ctx.commitProject((p) => {
    const i = p.sheets.findIndex((s) => s.id === sheetId);
    const sheet = p.sheets[i];
    const feature = sheet?.cad?.features.find((f) => f.id === featureId);
    if (!feature || feature.kind !== "hole") return;
    feature.profile = resizeProfile(feature.profile, m, value);
    p.sheets[i] = rebuildSheet(sheet);
  });
}

/** App-4, App-5 and App-6: shown while no session is open. */
export function HolePanels({ ctx, hole }: { ctx: WorkbenchContext; hole: HoleSessionHook }) {
  if (ctx.holeEditOpen) return null;
  const sheet = ctx.currentSheet;
  const found = holeOfSelection(sheet, ctx.state.selection);
  const define = ctx.handles.parameter;
  const features = (sheet.cad?.features ?? []).filter(
    (f): f is HoleFeature | HoleBatchFeature => f.kind === "hole" || f.kind === "holeBatch",
  );

  let size = null;
  if (found && found.feature.kind === "hole") {
    const f = found.feature;
    size = (
      <DockPanel
        id="App-4"
        title="孔洞尺寸"
        className="property-section"
        titleExtra={<span className="dock-tag">参数化</span>}
      >
        {measuresOf(f).map((m) => (
          <div key={m} className="hole-property">
            <NumberField
              label={measureLabel(f, m)}
              value={f.profile[m]}
              min={0.1}
              onCommit={(v) => commitHoleSize(ctx, sheet.id, f.id, m, v)}
            />
            <ActionButton
              title="定义孔尺寸公式"
              onClick={() => define?.define({ sheetId: sheet.id, featureId: f.id, property: m, stage: f.id })}
            >
              ƒ
            </ActionButton>
          </div>
        ))}
      </DockPanel>
    );
  }

  let current = null;
  if (found && found.feature.kind === "holeBatch") {
    const batch = found.feature;
    const stored = batch.holes.find((h) => h.id === found.holeId);
    let profile = stored?.profile;
    try {
      profile =
        layoutHoleBatch(rebuildBeforeFeature(sheet, batch.id), batch, true).find((it) => it.item.id === found.holeId)
          ?.profile ?? profile;
    } catch {
      // The stored profile stands in when the batch cannot be laid out.
    }
    current = (
      <DockPanel id="App-5" title="当前孔属性" className="property-section">
        {profile && (
          <p className="field-note">
            {profile.kind} · {profile.width.toFixed(3)} × {profile.height.toFixed(3)} mm
          </p>
        )}
        <ActionButton onClick={() => hole.session.editHoleFeature(batch.id)}>编辑此孔与排列</ActionButton>
        <ActionButton
          onClick={() =>
            define?.define({
              sheetId: sheet.id,
              featureId: batch.id,
              holeId: found.holeId,
              property: "width",
              stage: batch.id,
            })
          }
        >
          宽度 / 直径公式 ƒ
        </ActionButton>
      </DockPanel>
    );
  }

  return (
    <>
      {size}
      {current}
      <DockPanel id="App-6" title="面上孔组" className="property-section hole-groups">
        {features.map((f, i) => (
          <div key={f.id} className="hole-group-row">
            <span>
              孔组 {i + 1} · {f.kind === "holeBatch" ? f.holes.length : 1} 个孔
            </span>
            <ActionButton className="link-button" onClick={() => hole.session.editHoleFeature(f.id)}>
              编辑孔位
            </ActionButton>
          </div>
        ))}
      </DockPanel>
    </>
  );
}

/** The editing note, App-8 and the hole-batch panel: shown while a session has its batch. */
export function HoleSessionPanels({
  ctx,
  hole,
  onTool,
}: {
  ctx: WorkbenchContext;
  hole: HoleSessionHook;
  onTool(tool: ToolId): void;
}) {
  const { holeTarget, holeDraft, holeSession: hs } = ctx.state;
  if (!holeTarget || !hs.batch || !hs.base) return null;
  const s = hole.session;
  return (
    <>
      {hs.editing !== null && <p className="property-section field-note">正在编辑历史孔组，后续结构将在应用后重建。</p>}
      {holeDraft && (
        <DockPanel id="App-8" title="参数设置" className="property-section">
          <p className="field-note">当前轮廓：{holeDraft.closed ? "已闭合" : "尚未闭合"}</p>
          <ActionButton disabled={!holeDraft.closed} onClick={() => s.addSketchToBatch()}>
            加入孔列表
          </ActionButton>
          <ActionButton onClick={() => s.cancelHoleSketch()}>取消当前轮廓 Esc</ActionButton>
        </DockPanel>
      )}
      <HoleBatchPanel
        batch={hs.batch}
        base={hs.base}
        project={ctx.state.project}
        selected={hs.ids}
        onSelect={(ids) => s.selectHoles(ids)}
        onChange={(b) => s.changeHoleBatch(b)}
        onApply={() => s.applyHoleBatch()}
        onCancel={() => s.endHoleSession()}
        onTool={onTool}
        onUndo={() => s.stepHistory(false)}
        onRedo={() => s.stepHistory(true)}
        canUndo={hs.undoStack.length > 0}
        canRedo={hs.redoStack.length > 0}
        busy={hs.busy}
        error={hs.error}
        onParameter={(holeId, property) => s.applyForParameter(holeId, property)}
      />
    </>
  );
}
