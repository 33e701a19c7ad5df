// The flat net: every sheet at its place in the unified net as SVG, the second editing surface beside the 3D view.
import "../../assets/net.css";
import { useCallback, useEffect, useImperativeHandle, useMemo, useRef, useState, type Ref } from "react";
import { resolveGroupMember, type ResolvedMember } from "../model/entities";
import type { NetLineRef, Selection } from "../model/refs";
import type { GroupMember, NetCamera, Point, Project, Sheet } from "../model/types";
import { isEditableTarget } from "../workbench/keys";
import type {
  HoleNodeSide,
  HoleOverlay,
  HoleSessionHandlers,
  HoleSketch,
  HoleTarget,
  HoverRef,
  NetViewHandle,
} from "../workbench/state";
import { isDrawingTool, type ToolId } from "../workbench/tools";
import { DEFAULT_PANE, fitNetCamera, focusNetCamera, scaleNote, viewBoxOf, wheelCamera, wheelPixels } from "./camera";
import { lockFrame, netBounds } from "../solve/placement";
import {
  answeredEdit,
  CoordinateStrip,
  DimensionEditor,
  editorPlace,
  editorValue,
  NOT_APPLIED,
  type NetDimensionEdit,
} from "./DimensionEditor";
import {
  layoutDimensionLabels,
  netDimensionItems,
  formatDimension,
  type DimensionLabel,
  type EditedDimension,
  type NetDimension,
} from "./dimensions";
import { INVALID_VALUE } from "./editDimension";
import { NetGestures, type GestureCallbacks, type GestureProps } from "./gestures";
import { between } from "./hitTest";
import { NOTHING_TO_DELETE, netLineSegments, pruneLines, type LineFilter } from "./lineMode";
import { lockLabel, lockLine } from "./lockMarks";
import {
  screenAt,
  CurrentSheet,
  NetScale,
  DimensionLayer,
  DragPreview,
  GroupHighlights,
  HoleOverlays,
  HoleSketchDrawing,
  Marquee,
  NewSheetSketch,
  OtherSheet,
} from "./NetLayers";
import { messageOf } from "../model/errors";

export interface NetViewProps extends Omit<GestureCallbacks, "onHover">, Pick<HoleSessionHandlers, "onEditHole"> {
  project: Project;
  /** Id of the current sheet (the first sheet when none has it). */
  selected: string;
  selection: Selection;
  crease: string | null;
  tool: ToolId;
  draft: Point[];
  hover: HoverRef | null;
  active: boolean;
  showLengths: boolean;
  showAngles: boolean;
  radius: number;
  groupMembers: GroupMember[];
  holeTarget: HoleTarget | null;
  holeDraft: HoleSketch | null;
  holeOverlays: HoleOverlay[];
  onHover(hover: HoverRef | null): void;
  onDeleteLines(lines: NetLineRef[]): boolean;
  onDimension(dimension: EditedDimension, value: number): Promise<boolean>;
  onContext(x: number, y: number): void;
  ref?: Ref<NetViewHandle>;
}

const LABEL_TOOLS_OFF = new Set(["crease", "cut", "hole"]);

function holeNodeOf(target: EventTarget | null): { holeId: string; index: number; side: HoleNodeSide } | undefined {
  const el = target instanceof Element ? target.closest("[data-hole-node]") : null;
  if (!el) return undefined;
  const side = el.getAttribute("data-side");
  const index = Number(el.getAttribute("data-index"));
  const holeId = el.getAttribute("data-hole-id");
  if (holeId === null || !Number.isInteger(index) || (side !== "point" && side !== "in" && side !== "out"))
    return undefined;
  return { holeId, index, side };
}

/** Per-sheet dimension items, recomputed only for sheets whose inputs changed. */
function useDimensionItems(project: Project, current: Sheet, selection: Selection): Map<string, NetDimension[]> {
  const cache = useRef(
    new Map<string, { sheet: Sheet; parameters: unknown; selection: Selection | null; items: NetDimension[] }>(),
  );
  return useMemo(() => {
    const out = new Map<string, NetDimension[]>();
    const next = new Map<
      string,
      { sheet: Sheet; parameters: unknown; selection: Selection | null; items: NetDimension[] }
    >();
    for (const sheet of project.sheets) {
      const sel = sheet === current ? selection : null;
      const old = cache.current.get(sheet.id);
      const entry =
        old && old.sheet === sheet && old.parameters === project.parameters && old.selection === sel
          ? old
          : { sheet, parameters: project.parameters, selection: sel, items: netDimensionItems(project, sheet, sel) };
      next.set(sheet.id, entry);
      out.set(sheet.id, entry.items);
    }
    cache.current = next;
    return out;
  }, [project, current, selection]);
}

/** The net view with its imperative handle. */
export function NetView(props: NetViewProps) {
  const { project, selection, tool, holeTarget, showLengths, showAngles } = props;
  const current = project.sheets.find((s) => s.id === props.selected) ?? project.sheets[0];
  const svgRef = useRef<SVGSVGElement>(null);
  const [pane, setPane] = useState<{ w: number; h: number }>(DEFAULT_PANE);
  const [manual, setManual] = useState<NetCamera | null>(() =>
    project.view.netCamera?.manual ? project.view.netCamera : null,
  );
  const [, redraw] = useState(0);
  const [edit, setEdit] = useState<NetDimensionEdit | null>(null);
  const editRef = useRef<NetDimensionEdit | null>(null);
  editRef.current = edit;
  const tokens = useRef(0);

  // The stored camera: a manual one is kept, an automatic one is refitted.
  const stored = project.view.netCamera;
  useEffect(() => {
    setManual(stored && stored.manual ? stored : null);
  }, [stored]);

  const fit = useMemo(() => fitNetCamera(project.sheets, pane.w, pane.h), [project.sheets, pane]);
  const camera = manual ?? fit;
  const scale = camera.scale;

  const gestureProps: GestureProps = {
    project,
    current,
    selection,
    tool,
    holeTarget,
    holeDraft: props.holeDraft,
    holeOverlays: props.holeOverlays,
    radius: props.radius,
    camera,
  };
  const propsRef = useRef(gestureProps);
  propsRef.current = gestureProps;
  const callbacksRef = useRef<NetViewProps>(props);
  callbacksRef.current = props;

  const setCamera = useCallback((c: NetCamera) => {
    setManual(c.manual ? c : null);
    callbacksRef.current.onCamera(c);
  }, []);

  const [gestures] = useState(
    () =>
      new NetGestures({
        props: () => propsRef.current,
        callbacks: () => callbacksRef.current as unknown as GestureCallbacks,
        toNet: (x, y) => {
          const svg = svgRef.current;
          const m = svg?.getScreenCTM();
          if (!svg || !m) return [0, 0];
          const p = new DOMPoint(x, y).matrixTransform(m.inverse());
          return [p.x, p.y];
        },
        setCamera: (c) => setCamera(c),
        focus: () => svgRef.current?.focus(),
        changed: () => redraw((n) => n + 1),
      }),
  );
  const view = gestures.view;
  const line = view.line;

  // Pane size: the view box always has the pane's aspect; a zero size keeps the previous one.
  const bounds = useMemo(() => netBounds(project.sheets), [project.sheets]);
  const boundsKey = `${bounds.x},${bounds.y},${bounds.w},${bounds.h}`;
  useEffect(() => {
    const svg = svgRef.current;
    if (!svg || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver((entries) => {
      const r = entries[entries.length - 1].contentRect;
      if (r.width > 0 && r.height > 0)
        setPane((p) => (p.w === r.width && p.h === r.height ? p : { w: r.width, h: r.height }));
    });
    ro.observe(svg);
    return () => ro.disconnect();
  }, [boundsKey]);

  // Wheel zoom about the pointer; native so the page does not scroll.
  const cameraRef = useRef(camera);
  cameraRef.current = camera;
  useEffect(() => {
    const svg = svgRef.current;
    if (!svg) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      callbacksRef.current.onActive();
      const r = svg.getBoundingClientRect();
      setCamera(
        wheelCamera(
          cameraRef.current,
          wheelPixels(e.deltaY, e.deltaMode),
          e.clientX - r.left,
          e.clientY - r.top,
          r.width,
          r.height,
        ),
      );
    };
    svg.addEventListener("wheel", onWheel, { passive: false });
    return () => svg.removeEventListener("wheel", onWheel);
  }, [setCamera]);

  const propsActive = useRef(props.active);
  propsActive.current = props.active;
  // Keys of the net: Escape ends gestures (then goes on), Enter and Backspace serve the new-sheet sketch.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isEditableTarget(e.target)) return;
      if (e.key === "Escape") {
        if (document.querySelector(".dieline-editor")) return;
        gestures.escape();
        return;
      }
      if ((e.key === "Enter" || e.key === "Backspace") && propsActive.current && gestures.sketchKey(e.key)) {
        e.preventDefault();
        e.stopImmediatePropagation();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [gestures]);
  // Line-edit mode's Escape.
  useEffect(() => {
    if (!line.on) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !isEditableTarget(e.target)) gestures.lineEscape();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [gestures, line.on]);

  useEffect(() => gestures.toolChanged(tool), [gestures, tool]);

  // Lines that no longer exist leave the selection.
  useEffect(() => {
    const kept = pruneLines(project, gestures.view.line.selection);
    if (kept.length !== gestures.view.line.selection.length) gestures.setLineSelection(kept);
  }, [project.sheets, project.updated, gestures, project]);

  const openEditor = useCallback((dimension: NetDimension, x: number, y: number) => {
    tokens.current += 1;
    const place = editorPlace(x, y, window.innerWidth, window.innerHeight);
    setEdit({
      dimension: {
        ...dimension,
        revision: propsRef.current.project.updated,
        selection: structuredClone(propsRef.current.selection),
      },
      text: formatDimension(dimension.value),
      ...place,
      busy: false,
      error: null,
      token: tokens.current,
    });
  }, []);

  const patchEdit = (token: number, patch: Partial<NetDimensionEdit>) =>
    setEdit((e) => (e && e.token === token ? { ...e, ...patch } : e));

  const submitEdit = () => {
    const e = editRef.current;
    if (!e || e.busy) return;
    const value = editorValue(e.text);
    if (value === null) {
      patchEdit(e.token, { error: INVALID_VALUE });
      return;
    }
    patchEdit(e.token, { busy: true, error: null });
    const token = e.token;
    callbacksRef.current.onDimension(e.dimension, value).then(
      (ok) => setEdit((x) => answeredEdit(x, token, ok ? null : NOT_APPLIED)),
      (err: unknown) => setEdit((x) => answeredEdit(x, token, messageOf(err))),
    );
  };

  const deleteLines = useCallback((): boolean => {
    if (!gestures.view.line.on || propsRef.current.holeTarget) return false;
    const selected = gestures.view.line.selection;
    if (selected.length === 0) {
      callbacksRef.current.onError(NOTHING_TO_DELETE);
      return true;
    }
    if (callbacksRef.current.onDeleteLines(selected)) gestures.setLineSelection([]);
    return true;
  }, [gestures]);

  useImperativeHandle(
    props.ref,
    (): NetViewHandle => ({
      fit: () => setCamera(fitNetCamera(propsRef.current.project.sheets, paneRef.current.w, paneRef.current.h)),
      focus: () => {
        const p = propsRef.current;
        const c = focusNetCamera(p.project, p.current, p.selection, paneRef.current.w, paneRef.current.h);
        setCamera(c ?? fitNetCamera(p.project.sheets, paneRef.current.w, paneRef.current.h));
      },
      selectLines: (lines) => gestures.setLineMode(true, lines),
      deleteLines,
      finishDrawing: () => gestures.finishSheetSketch(),
    }),
    [gestures, setCamera, deleteLines],
  );
  const paneRef = useRef(pane);
  paneRef.current = pane;

  // Labels: items when the sheets, parameters, selection or current sheet change; placement when the scale or toggles do.
  const items = useDimensionItems(project, current, selection);
  const placedLabels = useRef(new Map<string, { items: NetDimension[]; key: string; labels: DimensionLabel[] }>());
  const labels = useMemo(() => {
    const key = `${scale}|${showLengths}|${showAngles}`;
    const next = new Map<string, { items: NetDimension[]; key: string; labels: DimensionLabel[] }>();
    for (const [id, list] of items) {
      const old = placedLabels.current.get(id);
      next.set(
        id,
        old && old.items === list && old.key === key
          ? old
          : { items: list, key, labels: layoutDimensionLabels(list, scale, showLengths, showAngles) },
      );
    }
    placedLabels.current = next;
    return new Map([...next].map(([id, e]) => [id, e.labels]));
  }, [items, scale, showLengths, showAngles]);
  const interactive = !holeTarget && !isDrawingTool(tool) && !LABEL_TOOLS_OFF.has(tool);

  const members = useMemo(
    () => props.groupMembers.map((m) => resolveGroupMember(project, m)).filter((m): m is ResolvedMember => m !== null),
    [props.groupMembers, project],
  );

  const objectMode = selection.mode === "object";
  const objectIds = selection.objects;
  const hover = props.hover;
  const vb = viewBoxOf(camera, pane.w, pane.h);

  const pointer = (e: React.PointerEvent<SVGSVGElement>) => ({
    clientX: e.clientX,
    clientY: e.clientY,
    button: e.button,
    shiftKey: e.shiftKey,
    altKey: e.altKey,
    ctrlKey: e.ctrlKey,
    metaKey: e.metaKey,
    holeNode: holeNodeOf(e.target),
  });

  const dragged = view.dragOffset ? project.sheets.find((s) => s.id === view.dragOffset!.sheetId) : undefined;
  const holeOnCurrent = holeTarget !== null && holeTarget.sheetId === current.id;
  const locks = (project.placementConstraints ?? []).filter((c) => c.enabled);

  return (
    <div className="net-view">
      <div className="net-line-toolbar">
        <button
          type="button"
          aria-pressed={line.on}
          className={line.on ? "active" : undefined}
          disabled={holeTarget !== null}
          onClick={() => gestures.setLineMode(!line.on)}
        >
          线条编辑
        </button>
        {line.on && (
          <>
            <select
              aria-label="展开图线条类型"
              value={line.filter}
              onChange={(e) => gestures.setLineFilter(e.currentTarget.value as LineFilter)}
            >
              <option value="all">折线与内部切线</option>
              <option value="crease">仅折线</option>
              <option value="cut">仅内部切线</option>
            </select>
            <button type="button" disabled={line.selection.length === 0} onClick={() => deleteLines()}>
              删除选中线 ({line.selection.length})
            </button>
            <span className="net-line-hint">Shift 多选 · 拖动框选 · Delete 删除 · Ctrl 减选</span>
          </>
        )}
      </div>
      <div
        className="net-stage"
        onPointerEnter={() => props.onActive()}
        onContextMenu={(e) => {
          e.preventDefault();
          if (!e.shiftKey && !holeTarget) props.onContext(e.clientX, e.clientY);
        }}
      >
        <svg
          ref={svgRef}
          role="img"
          aria-label="可编辑二维展开图"
          className="net-svg"
          tabIndex={line.on ? 0 : -1}
          viewBox={vb.join(" ")}
          preserveAspectRatio="none"
          onPointerDown={(e) => {
            const r = gestures.press(pointer(e));
            if (r.preventDefault) e.preventDefault();
            if (r.capture) e.currentTarget.setPointerCapture(e.pointerId);
          }}
          onPointerMove={(e) => gestures.move(pointer(e))}
          onPointerUp={(e) => {
            gestures.release(pointer(e));
            if (e.currentTarget.hasPointerCapture(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
          }}
          onPointerCancel={() => gestures.cancel()}
          onPointerLeave={() => {
            if (!gestures.busy) gestures.setHover(null);
          }}
          onDoubleClick={() => {
            if (!holeTarget) props.onEditHole();
          }}
        >
          <defs>
            <pattern id="net-grid" width={10} height={10} patternUnits="userSpaceOnUse">
              <path
                d="M 10 0 H 0 V 10"
                fill="none"
                stroke="#cad5e333"
                strokeWidth={0.5}
                vectorEffect="non-scaling-stroke"
              />
            </pattern>
          </defs>
          <rect x={vb[0]} y={vb[1]} width={vb[2]} height={vb[3]} fill="url(#net-grid)" pointerEvents="none" />
          <NetScale.Provider value={scale}>
            {project.sheets.map((s) =>
              s === current ? null : (
                <OtherSheet
                  key={s.id}
                  sheet={s}
                  selected={objectMode && !!objectIds?.includes(s.id)}
                  hoverId={hover && hover.sheetId === s.id ? hover.id : null}
                />
              ),
            )}
            <CurrentSheet
              sheet={current}
              scale={scale}
              selection={selection}
              selectedObject={objectMode && (!objectIds || objectIds.includes(current.id))}
              crease={props.crease}
              hoverId={hover && hover.sheetId === current.id ? hover.id : null}
              targetNote={holeOnCurrent}
            >
              {props.holeOverlays.length > 0 && holeOnCurrent && (
                <HoleOverlays overlays={props.holeOverlays} scale={scale} />
              )}
              {view.marquee && <Marquee a={view.marquee.a} b={view.marquee.b} fill="#347ce022" stroke="#347ce0" />}
              {view.dragOffset && dragged && (
                <DragPreview sheet={dragged} at={between(dragged, current, view.dragOffset.offset)} />
              )}
              {props.holeDraft && props.holeDraft.sheetId === current.id && (
                <HoleSketchDrawing sketch={props.holeDraft} base={current} />
              )}
              {props.draft.length > 0 && (
                <polyline
                  points={props.draft.map((p) => `${p[0]},${p[1]}`).join(" ")}
                  fill="none"
                  stroke="#2475ed"
                  strokeWidth={1.5}
                  vectorEffect="non-scaling-stroke"
                />
              )}
            </CurrentSheet>
          </NetScale.Provider>
          {view.localSketch && <NewSheetSketch sketch={view.localSketch} />}
          {locks.map((lock) => {
            let mark: { t: Point; r: Point } | null = null;
            try {
              mark = lockLine(lock, lockFrame(project, lock));
            } catch {
              return null;
            }
            const m: Point = [(mark.t[0] + mark.r[0]) / 2, (mark.t[1] + mark.r[1]) / 2];
            return (
              <g key={lock.id} data-placement={lock.id} pointerEvents="none">
                <line
                  x1={mark.t[0]}
                  y1={mark.t[1]}
                  x2={mark.r[0]}
                  y2={mark.r[1]}
                  stroke="#397dd1"
                  strokeWidth={1.2}
                  strokeDasharray="4 3"
                  vectorEffect="non-scaling-stroke"
                />
                <text
                  transform={screenAt(m[0], m[1] - 5 * scale, scale)}
                  textAnchor="middle"
                  fontSize={11}
                  fill="#286fc5"
                  stroke="white"
                  strokeWidth={3}
                  paintOrder="stroke"
                  vectorEffect="non-scaling-stroke"
                >
                  {lockLabel(lock)}
                </text>
              </g>
            );
          })}
          {project.sheets.map((s) => (
            <DimensionLayer
              key={s.id}
              sheet={s}
              labels={labels.get(s.id) ?? []}
              scale={scale}
              interactive={interactive}
              onOpen={openEditor}
            />
          ))}
          {line.on && (
            <g pointerEvents="none">
              {netLineSegments(project)
                .filter((l) =>
                  line.selection.some((r) => r.sheetId === l.ref.sheetId && r.kind === l.ref.kind && r.id === l.ref.id),
                )
                .map((l, k) => (
                  <line
                    key={k}
                    data-net-selected-line={l.ref.id}
                    x1={l.a[0]}
                    y1={l.a[1]}
                    x2={l.b[0]}
                    y2={l.b[1]}
                    stroke="#ed951e"
                    strokeWidth={4}
                    vectorEffect="non-scaling-stroke"
                  />
                ))}
              {line.marquee && <Marquee a={line.marquee.a} b={line.marquee.b} fill="#2879df16" stroke="#2879df" />}
            </g>
          )}
          <GroupHighlights members={members} scale={scale} />
        </svg>
        {interactive && (
          <CoordinateStrip
            sheet={current}
            selection={selection}
            fold={project.view.fold}
            showAngles={showAngles}
            onOpen={openEditor}
          />
        )}
        <div className="net-scale">{scaleNote(project.sheets.length, scale)}</div>
      </div>
      {edit && (
        <DimensionEditor
          edit={edit}
          onText={(text) => patchEdit(edit.token, { text, error: null })}
          onLinked={(linked) =>
            setEdit((e) =>
              e && e.token === edit.token
                ? { ...e, error: null, dimension: { ...e.dimension, linkedSides: linked } }
                : e,
            )
          }
          onCancel={() => setEdit(null)}
          onSubmit={submitEdit}
        />
      )}
    </div>
  );
}
