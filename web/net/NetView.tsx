// The flat net: every sheet at its place in the unified net as SVG, the second editing surface beside the 3D view.
import "../../assets/net.css";
import {
  startTransition,
  useCallback,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type Ref,
  type RefObject,
} from "react";
import type { NetLineRef, Selection } from "../model/refs";
import type { GroupMember, NetCamera, Point, Project } from "../model/types";
import { isEditableTarget } from "../workbench/keys";
import type {
  HoleOverlay,
  HoleSessionHandlers,
  HoleSketch,
  HoleTarget,
  HoverRef,
  NetViewHandle,
} from "../workbench/state";
import type { ToolId } from "../workbench/tools";
import {
  cameraShift,
  DEFAULT_PANE,
  fitNetCamera,
  focusNetCamera,
  scaleNote,
  viewBoxOf,
  wheelCamera,
  wheelPixels,
} from "./camera";
import { netBounds } from "../solve/placement";
import {
  answeredEdit,
  CoordinateStrip,
  DimensionEditor,
  editorPlace,
  editorValue,
  NOT_APPLIED,
  type NetDimensionEdit,
} from "./DimensionEditor";
import { formatDimension, type EditedDimension, type NetDimension } from "./dimensions";
import { INVALID_VALUE } from "./editDimension";
import { NetGestures, type GestureCallbacks, type GestureProps } from "./gestures";
import { between } from "./hitTest";
import { NOTHING_TO_DELETE, pruneLines, type LineFilter } from "./lineMode";
import { SheetTextCache } from "./sheetTexts";
import {
  CurrentSheet,
  NetScale,
  DimensionLayer,
  DragPreview,
  GroupHighlights,
  HoleOverlays,
  HoleSketchDrawing,
  LockMarks,
  Marquee,
  NewSheetSketch,
  OtherSheet,
} from "./NetLayers";
import { messageOf } from "../model/errors";
import {
  DimensionItemCache,
  holeNodeOf,
  labelsInteractive,
  cachedLockMarks,
  netKeyStep,
  resolvedMembers,
  selectedLineSegments,
} from "./netViewModel";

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
  /** A wheel or pan step set the camera; the workbench holds it until `onCameraRest`. */
  onCameraMove(camera: NetCamera): void;
  /** The wheel or pan came to rest (or the view goes): the held camera is handed over. */
  onCameraRest(): void;
  ref?: Ref<NetViewHandle>;
}

/** Quiet time after the last wheel event that ends a wheel gesture. */
export const WHEEL_REST_MS = 200;

const sameCamera = (a: NetCamera | null, b: NetCamera | null): boolean =>
  a === b ||
  (!!a &&
    !!b &&
    a.scale === b.scale &&
    a.manual === b.manual &&
    a.center[0] === b.center[0] &&
    a.center[1] === b.center[1]);

/**
 * The pane's size in CSS pixels, the one place it is measured: the view box always has the pane's
 * aspect; a zero size keeps the previous one. Observed again when the net's bounds change. The
 * stage (a div the drawing fills) is observed, not the SVG: older engines (the desktop host's)
 * report an SVG element's drawn content there instead of its box.
 */
function usePaneSize(stageRef: RefObject<HTMLDivElement | null>, boundsKey: string): { w: number; h: number } {
  const [pane, setPane] = useState<{ w: number; h: number }>(DEFAULT_PANE);
  useEffect(() => {
    const stage = stageRef.current;
    if (!stage || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver((entries) => {
      const r = entries[entries.length - 1].contentRect;
      if (r.width > 0 && r.height > 0)
        setPane((p) => (p.w === r.width && p.h === r.height ? p : { w: r.width, h: r.height }));
    });
    ro.observe(stage);
    return () => ro.disconnect();
  }, [stageRef, boundsKey]);
  return pane;
}

/**
 * `value`, taken up in a transition once the frame after its change has begun: the frame that shows
 * a zoom is drawn before the work that follows the new scale starts, and steps that come faster
 * than that are taken up once, at the last.
 */
function useAfterFrame<T>(value: T): T {
  const [taken, setTaken] = useState(value);
  useEffect(() => {
    if (Object.is(taken, value)) return undefined;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        timer = setTimeout(() => startTransition(() => setTaken(value)), 0);
      });
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [value, taken]);
  return taken;
}

/** The net view with its imperative handle. */
export function NetView(props: NetViewProps) {
  const { project, selection, tool, holeTarget, showLengths, showAngles } = props;
  const current = project.sheets.find((s) => s.id === props.selected) ?? project.sheets[0];
  const svgRef = useRef<SVGSVGElement>(null);
  const stageRef = useRef<HTMLDivElement>(null);
  const bounds = useMemo(() => netBounds(project.sheets), [project.sheets]);
  const pane = usePaneSize(stageRef, `${bounds.x},${bounds.y},${bounds.w},${bounds.h}`);
  const paneRef = useRef(pane);
  paneRef.current = pane;
  const [manual, setManual] = useState<NetCamera | null>(() =>
    project.view.netCamera?.manual ? project.view.netCamera : null,
  );
  const [, redraw] = useState(0);
  const [edit, setEdit] = useState<NetDimensionEdit | null>(null);
  const editRef = useRef<NetDimensionEdit | null>(null);
  editRef.current = edit;
  const tokens = useRef(0);

  const fit = useMemo(() => fitNetCamera(project.sheets, pane.w, pane.h), [project.sheets, pane]);
  const fitRef = useRef(fit);
  fitRef.current = fit;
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

  // A wheel or pan step moves the drawing made with the drawn camera by a transform written straight
  // to its layer, with no render per step: on a big net laying out and painting the drawing is most
  // of a step. Once the gesture rests the drawing, its labels and the scale note are made again with
  // the live camera (changing the note's text lays the drawing out again); any camera drawn is live.
  const drawnRef = useRef(camera);
  const liveRef = useRef(camera);
  const drawingRef = useRef<HTMLDivElement>(null);
  const showCamera = useCallback((c: NetCamera) => {
    liveRef.current = c;
    const drawing = drawingRef.current;
    if (drawing) {
      const t = cameraShift(drawnRef.current, c, paneRef.current.w, paneRef.current.h);
      drawing.style.transform = t ? `matrix(${t[0]}, 0, 0, ${t[0]}, ${t[1]}, ${t[2]})` : "";
      // A layer of its own only while moved: a resting drawing is drawn as the page draws it.
      drawing.style.willChange = t ? "transform" : "";
    }
  }, []);
  useLayoutEffect(() => {
    const live = drawnRef.current === camera ? liveRef.current : camera;
    drawnRef.current = camera;
    showCamera(live);
  }, [camera, pane, showCamera]);

  // The stored camera: a manual one is kept, an automatic one is refitted. Any new view record (a
  // load, fit or reset) replaces the camera shown; one that carries the shown camera changes nothing.
  const storedView = project.view;
  useEffect(() => {
    const stored = storedView.netCamera;
    const next = stored && stored.manual ? stored : null;
    setManual((m) => (sameCamera(m, next) ? m : next));
    const live = liveRef.current;
    if (!sameCamera(live.manual ? live : null, next)) showCamera(next ?? fitRef.current);
  }, [storedView, showCamera]);

  const setCamera = useCallback(
    (c: NetCamera) => {
      showCamera(c);
      setManual(c.manual ? c : null);
      callbacksRef.current.onCamera(c);
    },
    [showCamera],
  );
  // Wheel and pan steps draw only this view; the project takes the camera once the gesture rests.
  const moveCamera = useCallback(
    (c: NetCamera) => {
      showCamera(c);
      callbacksRef.current.onCameraMove(c);
    },
    [showCamera],
  );
  const restTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const cameraRest = useCallback(() => {
    clearTimeout(restTimer.current);
    restTimer.current = undefined;
    const live = liveRef.current;
    if (live !== drawnRef.current) setManual(live.manual ? live : null);
    callbacksRef.current.onCameraRest();
  }, []);
  useEffect(() => cameraRest, [cameraRest]);

  const [gestures] = useState(
    () =>
      new NetGestures({
        props: () => {
          const p = propsRef.current;
          return p.camera === liveRef.current ? p : { ...p, camera: liveRef.current };
        },
        callbacks: () => callbacksRef.current as unknown as GestureCallbacks,
        toNet: (x, y) => {
          const svg = svgRef.current;
          const m = svg?.getScreenCTM();
          if (!svg || !m) return [0, 0];
          const p = new DOMPoint(x, y).matrixTransform(m.inverse());
          return [p.x, p.y];
        },
        setCamera: (c) => moveCamera(c),
        cameraRest: () => cameraRest(),
        focus: () => svgRef.current?.focus(),
        changed: () => redraw((n) => n + 1),
      }),
  );
  const view = gestures.view;
  const line = view.line;

  // Wheel zoom about the pointer; native so the page does not scroll.
  useEffect(() => {
    const svg = svgRef.current;
    const stage = stageRef.current;
    if (!svg || !stage) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      callbacksRef.current.onActive();
      // The box the pane size comes from.
      const r = stage.getBoundingClientRect();
      moveCamera(
        wheelCamera(
          liveRef.current,
          wheelPixels(e.deltaY, e.deltaMode),
          e.clientX - r.left,
          e.clientY - r.top,
          r.width,
          r.height,
        ),
      );
      clearTimeout(restTimer.current);
      restTimer.current = setTimeout(cameraRest, WHEEL_REST_MS);
    };
    svg.addEventListener("wheel", onWheel, { passive: false });
    return () => svg.removeEventListener("wheel", onWheel);
  }, [moveCamera, cameraRest]);

  const propsActive = useRef(props.active);
  propsActive.current = props.active;
  // Keys of the net: Escape ends gestures (then goes on), Enter and Backspace serve the new-sheet sketch.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const step = netKeyStep(e.key, {
        editable: isEditableTarget(e.target),
        dielineEditorOpen: document.querySelector(".dieline-editor") !== null,
        active: propsActive.current,
      });
      if (step === "escape") gestures.escape();
      else if (step === "sketch" && gestures.sketchKey(e.key)) {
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
      closeEditor: () => setEdit(null),
    }),
    [gestures, setCamera, deleteLines],
  );
  // Labels: items when the sheets, parameters, selection or current sheet change; names and labels
  // are placed again when the scale or toggles change, or the pane moves over a sheet's texts.
  const [itemCache] = useState(() => new DimensionItemCache());
  const [textCache] = useState(() => new SheetTextCache());
  const items = useMemo(() => itemCache.items(project, current, selection), [itemCache, project, current, selection]);
  // A zoom shows the drawing at once, as it was; labels, names and marks sized in screen pixels follow
  // for the new scale once that frame is out (on a big net they are most of a wheel step's work).
  const markScale = useAfterFrame(scale);
  const holeOnCurrent = holeTarget !== null && holeTarget.sheetId === current.id;
  const [vx, vy, vw, vh] = viewBoxOf({ ...camera, scale: markScale }, pane.w, pane.h);
  const texts = useMemo(
    () =>
      textCache.texts(
        project.sheets,
        items,
        markScale,
        showLengths,
        showAngles,
        [vx, vy, vw, vh],
        holeOnCurrent ? current.id : null,
      ),
    [textCache, project.sheets, items, markScale, showLengths, showAngles, vx, vy, vw, vh, holeOnCurrent, current.id],
  );
  const interactive = labelsInteractive(holeTarget, tool);

  const members = useMemo(() => resolvedMembers(project, props.groupMembers), [props.groupMembers, project]);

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
    holeNode: holeNodeOf(e.target instanceof Element ? e.target.closest("[data-hole-node]") : null),
  });

  // Between the crease or cut tool's clicks, a line runs from the last point picked to the pointer;
  // it follows the pointer without drawing the net again.
  const rubberRef = useRef<SVGLineElement>(null);
  const lastDraft = props.draft.length > 0 && (tool === "crease" || tool === "cut") ? props.draft.at(-1) : undefined;
  const trackPointer = (clientX: number, clientY: number) => {
    const line = rubberRef.current;
    const m = line?.getScreenCTM();
    if (!line || !m) return;
    const p = new DOMPoint(clientX, clientY).matrixTransform(m.inverse());
    line.setAttribute("x2", String(p.x));
    line.setAttribute("y2", String(p.y));
    line.setAttribute("visibility", "visible");
  };

  const dragged = view.dragOffset ? project.sheets.find((s) => s.id === view.dragOffset!.sheetId) : undefined;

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
        ref={stageRef}
        className="net-stage"
        onPointerEnter={() => props.onActive()}
        onPointerDownCapture={(e) => {
          // The net's presses keep the browser from moving the focus (no text selection while
          // dragging), so a field typed into before would keep the keys: leave it, as a click
          // elsewhere does, and the shortcuts answer at once.
          const a = document.activeElement;
          if ((a instanceof HTMLElement || a instanceof SVGElement) && !e.currentTarget.contains(a)) a.blur();
        }}
        onContextMenu={(e) => {
          e.preventDefault();
          if (!e.shiftKey && !holeTarget) props.onContext(e.clientX, e.clientY);
        }}
      >
        <div ref={drawingRef} className="net-drawing">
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
            onPointerMove={(e) => {
              gestures.move(pointer(e));
              trackPointer(e.clientX, e.clientY);
            }}
            onPointerUp={(e) => {
              gestures.release(pointer(e));
              if (e.currentTarget.hasPointerCapture(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
            }}
            onPointerCancel={() => gestures.cancel()}
            onPointerLeave={() => {
              if (!gestures.busy) gestures.setHover(null);
              rubberRef.current?.setAttribute("visibility", "hidden");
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
            <NetScale.Provider value={markScale}>
              {project.sheets.map((s) =>
                s === current ? null : (
                  <OtherSheet
                    key={s.id}
                    sheet={s}
                    name={texts.get(s.id)!.name}
                    selected={objectMode && !!objectIds?.includes(s.id)}
                    hoverId={hover && hover.sheetId === s.id ? hover.id : null}
                  />
                ),
              )}
              <CurrentSheet
                sheet={current}
                name={texts.get(current.id)!.name}
                scale={markScale}
                selection={selection}
                selectedObject={objectMode && (!objectIds || objectIds.includes(current.id))}
                crease={props.crease}
                hoverId={hover && hover.sheetId === current.id ? hover.id : null}
                targetNote={holeOnCurrent}
              >
                {props.holeOverlays.length > 0 && holeOnCurrent && (
                  <HoleOverlays overlays={props.holeOverlays} scale={markScale} />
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
                {lastDraft && (
                  <line
                    ref={rubberRef}
                    data-net-draft-pointer="true"
                    x1={lastDraft[0]}
                    y1={lastDraft[1]}
                    stroke="#2475ed"
                    strokeWidth={1.5}
                    strokeDasharray="4 3"
                    vectorEffect="non-scaling-stroke"
                    visibility="hidden"
                    pointerEvents="none"
                  />
                )}
              </CurrentSheet>
            </NetScale.Provider>
            {view.localSketch && <NewSheetSketch sketch={view.localSketch} />}
            <LockMarks marks={cachedLockMarks(project)} scale={markScale} />
            {project.sheets.map((s) => (
              <DimensionLayer
                key={s.id}
                sheet={s}
                labels={texts.get(s.id)?.labels ?? []}
                scale={markScale}
                interactive={interactive}
                onOpen={openEditor}
              />
            ))}
            {line.on && (
              <g pointerEvents="none">
                {selectedLineSegments(project, line.selection).map((l, k) => (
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
            <GroupHighlights members={members} scale={markScale} />
          </svg>
        </div>
      </div>
      {/* Below the drawing, never over it: at small panes the fitted net reaches the pane's edges. */}
      <div className="net-footer">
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
