// The net panel below the 3D view: header with label toggles, camera buttons, legend and size buttons; sheet tabs; the net view wired to App.
import { ChevronDown, ChevronUp, Crosshair, Layers, Maximize2, Minimize2, Scan } from "lucide-react";
import { startTransition, useEffect, useState } from "react";
import type { WorkbenchActions } from "../workbench/actions";
import { NET_ANGLES_KEY, NET_LENGTHS_KEY } from "../project/settings";
import { writeStored } from "../project/localStore";
import { selectSheet } from "../workbench/picking";
import type { NetViewHandle } from "../workbench/state";
import type { WorkbenchContext } from "../workbench/state";
import { ParameterJobSlot } from "../document/parameterJob";
import { editNetDimension } from "./editDimension";
import { boxSelect, dragSheets, pickInNet } from "./netHandlers";
import { NetView } from "./NetView";
import type { HoleSessionHook } from "./useHoleSession";

export interface NetPaneProps {
  ctx: WorkbenchContext;
  actions: WorkbenchActions;
  hole: HoleSessionHook;
  /** Opens the constraint menu at a client point (the net's entries included). */
  onContext(x: number, y: number): void;
}

const ICON = 15;

/** The net panel's content. */
export function NetPane({ ctx, actions, hole, onContext }: NetPaneProps) {
  const { state } = ctx;
  const [jobs] = useState(() => ({ slot: new ParameterJobSlot() }));
  useEffect(() => () => jobs.slot.end(), [jobs]);
  const handles = ctx.handles;
  const [netRef] = useState(() => (handle: NetViewHandle | null) => {
    handles.net = handle;
  });
  const showNet = state.project.view.showNet;
  const maximised = state.maximizedView === "net";
  const setToggle = (key: "showLengths" | "showAngles", value: boolean) => {
    ctx.update({ [key]: value });
    writeStored(key === "showLengths" ? NET_LENGTHS_KEY : NET_ANGLES_KEY, String(value));
  };
  const iconButton = (title: string, onClick: () => void, icon: React.ReactNode) => (
    <button type="button" className="icon-btn" title={title} aria-label={title} onClick={onClick}>
      {icon}
    </button>
  );
  const h = hole.netProps;

  return (
    <>
      <header className="net-header">
        <span className="net-title">
          <Layers size={ICON} aria-hidden="true" />
          <strong>统一展开图</strong>
          <span className="subtle">点线面选择同步 · 矢量纸样</span>
        </span>
        <div className="net-header-right">
          <label className="net-label-toggle" title="低对比度显示直边长度；双击尺寸可编辑">
            <input
              type="checkbox"
              aria-label="展开图显示边长"
              checked={state.showLengths}
              onChange={(e) => setToggle("showLengths", e.currentTarget.checked)}
            />
            边长
          </label>
          <label className="net-label-toggle" title="显示折痕角度与对象旋转角度">
            <input
              type="checkbox"
              aria-label="展开图显示角度"
              checked={state.showAngles}
              onChange={(e) => setToggle("showAngles", e.currentTarget.checked)}
            />
            角度
          </label>
          {iconButton("展开图适配全部", () => ctx.handles.net?.fit(), <Scan size={ICON} aria-hidden="true" />)}
          {iconButton("展开图定位选中项", () => ctx.handles.net?.focus(), <Crosshair size={ICON} aria-hidden="true" />)}
          <span className="legend cut">切线</span>
          <span className="legend mountain">山折</span>
          <span className="legend valley">谷折</span>
          {iconButton(
            "放大展开图",
            () => {
              ctx.update({ maximizedView: maximised ? null : "net" });
              ctx.setView({ showNet: true });
            },
            maximised ? <Minimize2 size={ICON} aria-hidden="true" /> : <Maximize2 size={ICON} aria-hidden="true" />,
          )}
          {iconButton(
            "收起展开图",
            () => {
              if (maximised) ctx.update({ maximizedView: null });
              ctx.setView({ showNet: !showNet });
            },
            showNet ? <ChevronDown size={ICON} aria-hidden="true" /> : <ChevronUp size={ICON} aria-hidden="true" />,
          )}
        </div>
      </header>
      <div className="net-body">
        <div className="net-sheets">
          {state.project.sheets.map((s, i) => (
            <button
              key={s.id}
              type="button"
              className={s.id === ctx.currentSheet.id ? "active" : undefined}
              onClick={() => selectSheet(ctx, s.id)}
            >
              <span className="sheet-index">{String(i + 1).padStart(2, "0")}</span>
              <span className="sheet-name">{s.name}</span>
              <Layers size={12} aria-hidden="true" />
            </button>
          ))}
        </div>
        <NetView
          ref={netRef}
          project={hole.project}
          selected={ctx.currentSheet.id}
          selection={state.selection}
          crease={state.selectedCrease}
          tool={state.tool}
          draft={state.draft}
          hover={state.hover}
          active={state.activeView === "net"}
          showLengths={state.showLengths}
          showAngles={state.showAngles}
          radius={state.radius}
          groupMembers={state.groupMembers}
          holeTarget={h.holeTarget}
          holeDraft={h.holeDraft}
          holeOverlays={h.holeOverlays}
          onActive={() => {
            if (ctx.latestState().activeView !== "net") ctx.update({ activeView: "net" });
          }}
          // The net shows its own camera at once; nothing else draws it, so the rest of the workbench
          // follows the stored camera when the page has time (a wheel turn does not wait for every panel).
          onCamera={(netCamera) => startTransition(() => ctx.setView({ netCamera }))}
          onCameraMove={ctx.holdCamera}
          onCameraRest={() => startTransition(ctx.flushCamera)}
          onHover={(hover) => ctx.update({ hover })}
          onPick={(id, point, shift, tolerance) => pickInNet(ctx, id, point, shift, tolerance)}
          onBoxSelect={(id, box, shift) => boxSelect(ctx, id, box, shift)}
          onObjectDrag={(id, offset, copy) => dragSheets(ctx, id, offset, copy)}
          onCreate={(sheet) => actions.addSheet(sheet)}
          onDrawing={(drawingCount) => {
            if (ctx.latestState().drawingCount !== drawingCount) ctx.update({ drawingCount });
          }}
          onLineSelection={(lines) =>
            ctx.update({ lineMembers: lines.map((l) => ({ sheetId: l.sheetId, kind: l.kind, id: l.id })) })
          }
          onDeleteLines={(lines) => actions.deleteLinesFromProject(lines)}
          onDimension={(dimension, value) => editNetDimension(ctx, jobs, dimension, value)}
          onContext={onContext}
          onEditHole={h.onEditHole}
          onSketch={h.onSketch}
          onSketchFinish={h.onSketchFinish}
          onHolePick={h.onHolePick}
          onHoleMove={h.onHoleMove}
          onHoleNode={h.onHoleNode}
          onHoleBox={h.onHoleBox}
          onError={ctx.notify}
        />
      </div>
    </>
  );
}
