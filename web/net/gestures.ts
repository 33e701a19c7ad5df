// The net view's pointer and key gestures, free of the DOM: press, move, release and cancel, each taking the first step that applies.
import { validateSheetGeometry } from "../model/validity";
import type { HoleProfileKind } from "../model/cadTypes";
import type { EdgeRef, Selection, VertexRef } from "../model/refs";
import type { NetCamera, PathNode, Point, Project, Sheet } from "../model/types";
import { holeShape } from "../history/holes";
import { messageOf } from "../model/errors";
import type { HoleNodeSide, HoleOverlay, HoleSessionHandlers, HoleSketch, HoleTarget } from "../workbench/state";
import { isDrawingTool, type ToolId } from "../workbench/tools";
import { panCamera } from "./camera";
import {
  CLOSE_PX,
  DRAG_PX,
  HIT_PX,
  HOLE_DRAG_PX,
  boxContents,
  hoverEdge,
  isInterior,
  overlayAt,
  sheetAtPointer,
  toSheet,
} from "./hitTest";
import { lineRelease, type LineFilter, type LineState } from "./lineMode";
import { penSketch, shapeSketch, sketchNodes } from "./sketch";
import type { NetLineRef } from "../model/refs";

export const PEN_TOO_FEW_NODES = "钢笔至少需要 3 个节点";

/** What the view passes to the gestures at every event (the values it rendered). */
export interface GestureProps {
  /** The project as drawn (the session's base sheet in place of the target). */
  project: Project;
  current: Sheet;
  selection: Selection;
  tool: ToolId;
  holeTarget: HoleTarget | null;
  holeDraft: HoleSketch | null;
  holeOverlays: readonly HoleOverlay[];
  radius: number;
  /** The camera in force (the fit when none is set). */
  camera: NetCamera;
}

/** The callbacks of the view that gestures reach (the view's properties). */
export interface GestureCallbacks extends Omit<HoleSessionHandlers, "onEditHole"> {
  onActive(): void;
  onCamera(camera: NetCamera): void;
  onHover(hover: { sheetId: string; id: string; kind: "edge" } | null): void;
  onPick(sheetId: string, point: Point, shift: boolean, tolerance: number): void;
  onBoxSelect(sheetId: string, box: { objects: string[]; points: VertexRef[]; edges: EdgeRef[] }, shift: boolean): void;
  onObjectDrag(sheetId: string, offset: Point, copy: boolean): void;
  onCreate(sheet: Sheet): void;
  onDrawing(count: number): void;
  onError(text: string): void;
  onLineSelection(lines: NetLineRef[]): void;
}

/** One pointer event as the gestures read it. */
export interface NetPointerEvent {
  clientX: number;
  clientY: number;
  /** 0 primary, 1 middle, 2 right. */
  button: number;
  shiftKey: boolean;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  /** Set when the press landed on a pen node handle. */
  holeNode?: { holeId: string; index: number; side: HoleNodeSide };
}

/** What the view does for a press: capture the pointer and/or suppress the browser's default. */
export interface PressResult {
  capture: boolean;
  preventDefault: boolean;
}

interface SketchDrag {
  start: Point;
  node?: number;
  free?: boolean;
}

interface ObjectDrag {
  sheetId: string | null;
  move: boolean;
  copy: boolean;
  start: Point;
  screen: [number, number];
  shift: boolean;
  moved: boolean;
}

interface HoleDrag {
  start: Point;
  box: boolean;
  copy: boolean;
  shift: boolean;
  moved: boolean;
}

/** The records the view draws from (marquees, the drag preview, the new-sheet sketch, line mode). */
export interface GestureView {
  /** Object box selection under way, local to the current sheet. */
  marquee: { a: Point; b: Point } | null;
  /** Sheet drag preview: the dragged sheet and the offset (mm). */
  dragOffset: { sheetId: string; offset: Point } | null;
  /** The new sheet being drawn, in net coordinates. */
  localSketch: HoleSketch | null;
  line: LineState;
}

/** Environment of the gestures: the rendered properties, coordinate turns and the callbacks. */
export interface GestureEnv {
  props(): GestureProps;
  callbacks(): GestureCallbacks;
  /** Client point to net millimetres (inverse screen matrix of the SVG). */
  toNet(clientX: number, clientY: number): Point;
  /** Sets the view's camera during a pan (the project takes it once the pan ends). */
  setCamera(camera: NetCamera): void;
  /** A pan ended: the camera it left is handed over. */
  cameraRest(): void;
  /** Gives the SVG the keyboard focus (line-edit presses). */
  focus(): void;
  /** Something drawn from `view` changed. */
  changed(): void;
}

const OBJECT_TOOLS = new Set<string>(["select", "move", "rotate", "scale"]);

/** The state machine of the net's gestures; one per view. */
export class NetGestures {
  readonly view: GestureView = {
    marquee: null,
    dragOffset: null,
    localSketch: null,
    line: { on: false, filter: "all", selection: [], press: null, marquee: null },
  };
  private pan: { client: [number, number]; camera: NetCamera } | null = null;
  private sketchDrag: SketchDrag | null = null;
  private objectDrag: ObjectDrag | null = null;
  private nodeDrag: { holeId: string; index: number; side: HoleNodeSide } | null = null;
  private holeDrag: HoleDrag | null = null;
  private consumed = false;
  /** The hole sketch this view sent last during the current press (the rendered one may lag). */
  private sentSketch: HoleSketch | null = null;
  private lastHover = "";

  constructor(private readonly env: GestureEnv) {}

  /** True while a press of this view is under way. */
  get busy(): boolean {
    return !!(this.pan || this.sketchDrag || this.objectDrag || this.nodeDrag || this.holeDrag || this.view.line.press);
  }

  private tolerance(px = HIT_PX): number {
    return px * this.env.props().camera.scale;
  }

  private local(p: Point): Point {
    return toSheet(this.env.props().current, p);
  }

  // -------------------------------------------------------------------------
  // Press

  press(e: NetPointerEvent): PressResult {
    const cb = this.env.callbacks();
    const props = this.env.props();
    cb.onActive();
    this.consumed = false;
    const P = this.env.toNet(e.clientX, e.clientY);
    const line = this.view.line;
    const drawing = isDrawingTool(props.tool);
    const target = props.holeTarget;

    if (line.on && !target && e.button === 0 && !e.altKey) {
      this.env.focus();
      line.press = { start: P, client: [e.clientX, e.clientY], shift: e.shiftKey, subtract: e.ctrlKey || e.metaKey };
      line.marquee = null;
      this.consumed = true;
      this.env.changed();
      return { capture: true, preventDefault: false };
    }
    if (e.button === 1 || (e.button === 2 && e.shiftKey)) {
      this.pan = { client: [e.clientX, e.clientY], camera: props.camera };
      this.consumed = true;
      return { capture: true, preventDefault: true };
    }
    if (e.button !== 0) return { capture: false, preventDefault: false };

    if (!target && drawing) {
      this.newSheetPress(P, props);
      this.consumed = true;
      return { capture: true, preventDefault: true };
    }
    if (!target && OBJECT_TOOLS.has(props.tool)) {
      const tol = this.tolerance();
      const X = sheetAtPointer(props.project, props.current, props.selection.mode, P, tol);
      const interior = X !== null && isInterior(X, toSheet(X, P), tol);
      const objectMode = props.selection.mode === "object";
      if (props.selection.mode === "face" && !interior) return { capture: false, preventDefault: true };
      this.objectDrag = {
        sheetId: X?.id ?? null,
        move: X !== null && (objectMode || interior) && !e.shiftKey,
        copy: e.altKey && X !== null && (objectMode || interior),
        start: this.local(P),
        screen: [e.clientX, e.clientY],
        shift: e.shiftKey,
        moved: false,
      };
      return { capture: true, preventDefault: true };
    }
    if (e.holeNode && !e.altKey) {
      this.nodeDrag = { ...e.holeNode };
      this.consumed = true;
      return { capture: true, preventDefault: true };
    }
    if (target && (!drawing || e.altKey)) {
      const p = this.local(P);
      const hit = overlayAt(props.holeOverlays, p, this.tolerance());
      if (hit) cb.onHolePick(hit.id, e.shiftKey);
      this.holeDrag = { start: p, box: !hit, copy: e.altKey, shift: e.shiftKey, moved: false };
      this.consumed = true;
      return { capture: true, preventDefault: true };
    }
    if (target && target.sheetId === props.current.id && drawing) {
      this.holeSketchPress(this.local(P), props);
      this.consumed = true;
      return { capture: true, preventDefault: true };
    }
    return { capture: false, preventDefault: true };
  }

  private newSheetPress(P: Point, props: GestureProps): void {
    if (props.tool === "pen") {
      const nodes = sketchNodes(this.view.localSketch);
      if (
        nodes.length >= 3 &&
        Math.hypot(P[0] - nodes[0].point[0], P[1] - nodes[0].point[1]) < this.tolerance(CLOSE_PX)
      ) {
        this.finishSheetSketch(penSketch("", "", nodes, true));
        return;
      }
      nodes.push({ point: P });
      this.sketchDrag = { start: P, node: nodes.length - 1, free: true };
      this.setLocalSketch(penSketch("", "", nodes));
      return;
    }
    this.sketchDrag = { start: P, free: true };
    this.setLocalSketch(shapeSketch("", "", props.tool as HoleProfileKind, P, P, props.radius));
  }

  private holeSketchPress(p: Point, props: GestureProps): void {
    const cb = this.env.callbacks();
    const target = props.holeTarget as HoleTarget;
    const sheetId = props.current.id;
    this.sentSketch = null;
    if (props.tool === "pen") {
      const draft = props.holeDraft;
      const nodes = draft && !draft.closed ? sketchNodes(draft) : [];
      if (
        nodes.length >= 3 &&
        Math.hypot(p[0] - nodes[0].point[0], p[1] - nodes[0].point[1]) < this.tolerance(CLOSE_PX)
      ) {
        const closed = penSketch(sheetId, target.faceId, nodes, true);
        cb.onSketch(closed);
        cb.onSketchFinish(closed);
        return;
      }
      nodes.push({ point: p });
      this.sketchDrag = { start: p, node: nodes.length - 1 };
      this.sendSketch(penSketch(sheetId, target.faceId, nodes));
      return;
    }
    this.sketchDrag = { start: p };
    this.sendSketch(shapeSketch(sheetId, target.faceId, props.tool as HoleProfileKind, p, p, props.radius));
  }

  private sendSketch(sketch: HoleSketch): void {
    this.sentSketch = sketch;
    this.env.callbacks().onSketch(sketch);
  }

  /** Sets the new-sheet sketch: a rounded sketch's radius is kept within half its sides; reports the pen node count. */
  private setLocalSketch(sketch: HoleSketch | null): void {
    if (sketch && sketch.profile.kind === "rounded") {
      sketch.profile.radius = Math.min(sketch.profile.radius, sketch.profile.width / 2, sketch.profile.height / 2);
    }
    this.view.localSketch = sketch;
    this.env.callbacks().onDrawing(sketch?.profile.kind === "pen" ? (sketch.profile.nodes?.length ?? 0) : 0);
    this.env.changed();
  }

  // -------------------------------------------------------------------------
  // Move

  move(e: NetPointerEvent): void {
    const props = this.env.props();
    const cb = this.env.callbacks();
    const P = this.env.toNet(e.clientX, e.clientY);
    const line = this.view.line;
    if (line.press) {
      line.marquee = { a: line.press.start, b: P };
      this.env.changed();
      return;
    }
    if (this.pan) {
      this.env.setCamera(panCamera(this.pan.camera, e.clientX - this.pan.client[0], e.clientY - this.pan.client[1]));
      return;
    }
    const sd = this.sketchDrag;
    if (sd?.free) {
      if (props.tool === "pen") {
        const nodes = sketchNodes(this.view.localSketch);
        if (sd.node !== undefined && nodes[sd.node]) shapeNode(nodes[sd.node], P);
        this.setLocalSketch(penSketch("", "", nodes));
      } else {
        this.setLocalSketch(shapeSketch("", "", props.tool as HoleProfileKind, sd.start, P, props.radius));
      }
      return;
    }
    const od = this.objectDrag;
    if (od) {
      const q = this.local(P);
      if (!od.moved && Math.hypot(e.clientX - od.screen[0], e.clientY - od.screen[1]) > DRAG_PX) od.moved = true;
      if (!od.moved) return;
      if ((od.copy || od.move) && od.sheetId)
        this.view.dragOffset = { sheetId: od.sheetId, offset: [q[0] - od.start[0], q[1] - od.start[1]] };
      else this.view.marquee = { a: od.start, b: q };
      this.env.changed();
      return;
    }
    if (this.nodeDrag) {
      const n = this.nodeDrag;
      cb.onHoleNode(n.holeId, n.index, n.side, this.local(P));
      return;
    }
    const hd = this.holeDrag;
    if (hd) {
      const q = this.local(P);
      if (!hd.moved && Math.hypot(q[0] - hd.start[0], q[1] - hd.start[1]) > this.tolerance(HOLE_DRAG_PX))
        hd.moved = true;
      if (hd.box) {
        this.view.marquee = { a: hd.start, b: q };
        this.env.changed();
      } else if (hd.moved) {
        cb.onHoleMove([q[0] - hd.start[0], q[1] - hd.start[1]], false, hd.copy);
      }
      return;
    }
    if (sd && props.holeTarget) {
      const q = this.local(P);
      const target = props.holeTarget;
      if (props.tool === "pen") {
        const nodes = sketchNodes(this.sentSketch ?? props.holeDraft);
        if (sd.node !== undefined && nodes[sd.node]) shapeNode(nodes[sd.node], q);
        this.sendSketch(penSketch(props.current.id, target.faceId, nodes));
      } else {
        this.sendSketch(
          shapeSketch(props.current.id, target.faceId, props.tool as HoleProfileKind, sd.start, q, props.radius),
        );
      }
      return;
    }
    this.hover(P, props);
  }

  private hover(P: Point, props: GestureProps): void {
    const hit = hoverEdge(props.project, P, this.tolerance());
    this.setHover(hit ? { ...hit, kind: "edge" } : null);
  }

  /** Reports the hovered edge when it changed. */
  setHover(hover: { sheetId: string; id: string; kind: "edge" } | null): void {
    const key = hover ? `${hover.sheetId}\n${hover.id}` : "";
    if (key === this.lastHover) return;
    this.lastHover = key;
    this.env.callbacks().onHover(hover);
  }

  // -------------------------------------------------------------------------
  // Release

  release(e: NetPointerEvent): void {
    const props = this.env.props();
    const cb = this.env.callbacks();
    const P = this.env.toNet(e.clientX, e.clientY);
    const line = this.view.line;
    if (line.press) {
      const press = line.press;
      line.press = null;
      line.marquee = null;
      const out = lineRelease(props.project, line, press, P, [e.clientX, e.clientY], this.tolerance());
      if (out.error) cb.onError(out.error);
      this.setLineSelection(out.selection);
      return;
    }
    const sd = this.sketchDrag;
    if (sd?.free) {
      if (props.tool !== "pen") this.finishSheetSketch();
      this.sketchDrag = null;
      return;
    }
    const od = this.objectDrag;
    if (od) {
      const X = this.local(P);
      this.objectDrag = null;
      this.view.dragOffset = null;
      this.view.marquee = null;
      this.env.changed();
      if (od.moved && (od.copy || od.move) && od.sheetId) {
        cb.onObjectDrag(od.sheetId, [X[0] - od.start[0], X[1] - od.start[1]], od.copy);
      } else if (od.moved) {
        cb.onBoxSelect(props.current.id, boxContents(props.project, props.current, od.start, X), od.shift);
      } else {
        const hit = sheetAtPointer(props.project, props.current, props.selection.mode, P, this.tolerance());
        if (hit) cb.onPick(hit.id, toSheet(hit, P), od.shift, this.tolerance());
        else if (props.selection.mode === "object")
          cb.onBoxSelect(props.current.id, { objects: [], points: [], edges: [] }, od.shift);
      }
      return;
    }
    if (this.nodeDrag) {
      const n = this.nodeDrag;
      this.nodeDrag = null;
      cb.onHoleNode(n.holeId, n.index, n.side, this.local(P), true);
      return;
    }
    const hd = this.holeDrag;
    if (hd) {
      const X = this.local(P);
      this.holeDrag = null;
      this.view.marquee = null;
      this.env.changed();
      if (hd.box) cb.onHoleBox(hd.start, X, hd.shift);
      else if (hd.moved) cb.onHoleMove([X[0] - hd.start[0], X[1] - hd.start[1]], true, hd.copy);
      return;
    }
    if (sd && props.holeTarget && props.tool !== "pen") {
      const sketch = this.sentSketch ?? props.holeDraft;
      if (sketch) cb.onSketchFinish(sketch);
    }
    if (this.pan || this.sketchDrag) {
      this.endPan();
      this.sketchDrag = null;
      this.sentSketch = null;
      return;
    }
    if (!this.consumed && e.button === 0) {
      const hit = sheetAtPointer(props.project, props.current, props.selection.mode, P, this.tolerance());
      if (hit) cb.onPick(hit.id, toSheet(hit, P), e.shiftKey, this.tolerance());
    }
  }

  // -------------------------------------------------------------------------
  // Cancel, Escape and keys

  /** The browser took the pointer away. */
  cancel(): void {
    const line = this.view.line;
    line.press = null;
    line.marquee = null;
    this.objectDrag = null;
    this.view.dragOffset = null;
    if (this.sketchDrag?.free) this.setLocalSketch(null);
    this.consumed = true;
    this.abortHoleGestures();
    this.view.marquee = null;
    this.endPan();
    this.sketchDrag = null;
    this.env.changed();
  }

  private endPan(): void {
    if (!this.pan) return;
    this.pan = null;
    this.env.cameraRest();
  }

  /** Undoes a moved hole drag or a node drag through the session's move cancel (no history step), and ends them. */
  private abortHoleGestures(): void {
    const cb = this.env.callbacks();
    const hd = this.holeDrag;
    if (hd && hd.moved && !hd.box) cb.onHoleMove([0, 0], true, hd.copy, true);
    if (this.nodeDrag) cb.onHoleMove([0, 0], true, false, true);
    this.holeDrag = null;
    this.nodeDrag = null;
    this.sentSketch = null;
  }

  /** Escape (window, capture phase, outside fields): ends every gesture and discards the new-sheet sketch. */
  escape(): void {
    this.abortHoleGestures();
    if (this.view.localSketch) this.setLocalSketch(null);
    this.view.dragOffset = null;
    this.objectDrag = null;
    this.view.marquee = null;
    this.endPan();
    this.sketchDrag = null;
    this.consumed = true;
    this.env.changed();
  }

  /**
   * Enter and Backspace while a new-sheet sketch exists (the net active, outside fields): Enter finishes
   * it, Backspace drops a pen sketch's last node (the sketch with it). True when the key was taken.
   */
  sketchKey(key: string): boolean {
    const sketch = this.view.localSketch;
    if (!sketch) return false;
    if (key === "Enter") {
      this.finishSheetSketch();
      return true;
    }
    if (key === "Backspace" && sketch.profile.kind === "pen") {
      const nodes = sketchNodes(sketch);
      nodes.pop();
      this.sketchDrag = null;
      this.setLocalSketch(nodes.length === 0 ? null : penSketch("", "", nodes));
      return true;
    }
    return false;
  }

  /** The tool changed: a tool that does not draw discards the new-sheet sketch and its drag. */
  toolChanged(tool: ToolId): void {
    if (isDrawingTool(tool)) return;
    if (this.sketchDrag?.free) this.sketchDrag = null;
    if (this.view.localSketch) this.setLocalSketch(null);
  }

  /**
   * Turns the new-sheet sketch (or `sketch`) into a sheet centred on the sketch's centre and hands it
   * to onCreate; a failure shows its message and keeps the sketch.
   */
  finishSheetSketch(sketch: HoleSketch | null = this.view.localSketch): void {
    if (!sketch) return;
    const cb = this.env.callbacks();
    try {
      if (sketch.profile.kind === "pen" && (sketch.profile.nodes?.length ?? 0) < 3) throw new Error(PEN_TOO_FEW_NODES);
      const sheet = holeShape(sketch.profile, [0, 0]);
      validateSheetGeometry(sheet);
      const [cx, cy] = sketch.center;
      sheet.netPosition = [cx, cy];
      sheet.position = [cx, 0, cy];
      cb.onCreate(sheet);
    } catch (err) {
      cb.onError(messageOf(err));
      return;
    }
    this.sketchDrag = null;
    this.setLocalSketch(null);
  }

  // -------------------------------------------------------------------------
  // Line-edit mode

  /** Turns line-edit mode on or off; every toggle empties the line selection, marquee and press. */
  setLineMode(on: boolean, selection: NetLineRef[] = []): void {
    const line = this.view.line;
    line.on = on;
    line.press = null;
    line.marquee = null;
    this.setLineSelection(on ? selection : []);
  }

  setLineFilter(filter: LineFilter): void {
    this.view.line.filter = filter;
    this.env.changed();
  }

  /** Escape in line-edit mode: clears the press, the marquee and the selection. */
  lineEscape(): void {
    const line = this.view.line;
    line.press = null;
    line.marquee = null;
    this.setLineSelection([]);
  }

  setLineSelection(selection: NetLineRef[]): void {
    this.view.line.selection = selection;
    this.env.callbacks().onLineSelection(this.view.line.on ? selection : []);
    this.env.changed();
  }
}

/** Shapes a pen node by dragging: "out" goes to the pointer, "in" mirrors it (a smooth node). */
function shapeNode(node: PathNode, p: Point): void {
  node.out = [p[0], p[1]];
  node.in = [2 * node.point[0] - p[0], 2 * node.point[1] - p[1]];
}
