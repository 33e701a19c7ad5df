// Gizmo drags in the 3D view: moving, turning or scaling the selection, resizing or Ctrl-extruding an edge and the fold linkage, previewed live and committed once on release.
import { EdgesGeometry, Quaternion, Vector3, type Matrix4, type Mesh } from "three";
import { extrudeEdge, type ExtrudeResult } from "../history/extrude";
import { foldLinkage, foldPivot, type FoldFitResult, type FoldLinkageSolver } from "../linkage/linkage";
import { foldSessionMesh, type FoldSessionMesh } from "../linkage/sessionMesh";
import { foldedPoint, sheetMatrix } from "../model/fold";
import { newId } from "../model/ids";
import { deepClone } from "../model/json";
import type { Selection } from "../model/refs";
import type { Point, Sheet, Vec3 } from "../model/types";
import { edgesOf } from "../net/sheetCache";
import { errorText } from "../workbench/commit";
import {
  eulerDegrees,
  selectionCenter,
  selectionFrame,
  selectionPoints,
  sheetQuaternion,
  transformSelection2D,
} from "../workbench/selectionGeometry";
import { resizeDrag, type ResizeDrag } from "./resize";
import type { SceneEngine } from "./sceneEngine";
import { disposeObject3D, makeFatLine, polylineSegments, sameEdge, v3 } from "./sceneParts";

export const CTRL_EXTRUDE_PRESS = "Ctrl 拉伸：请选择一条外边，并拖动单根方向轴";
export const CTRL_EXTRUDE_FOLD = "Ctrl 拉伸前请将底部折叠进度设为 100%";

/** What gizmo drags use of the engine. */
export type GizmoEngine = Pick<
  SceneEngine,
  | "host"
  | "props"
  | "st"
  | "fold"
  | "effectiveTool"
  | "drawnCurrent"
  | "recordOf"
  | "previewSheet"
  | "dragLayer"
  | "showGesture"
  | "rebuild"
>;

/** The modifiers of the canvas press that may start a gizmo drag. */
export interface GizmoModifiers {
  /** Alt with the move tool on objects: the release commits copies. */
  copy: boolean;
  /** An edge moved without modifiers resizes the sheet. */
  resize: boolean;
  /** Ctrl (or Meta) on an edge extrudes it. */
  extrusion: boolean;
}

/** What one gizmo drag keeps from its press. */
interface GizmoDrag {
  extrusion: boolean;
  resize: boolean;
  axis: string | null;
  hingeId: string;
  error: string | null;
  sheet: Sheet;
  /** The sheet's project record (drags commit onto it, not onto the assembled copy). */
  record: Sheet;
  pivot: Vector3;
  quaternion: Quaternion;
  selection: Selection;
  frame: Matrix4;
  foldSession: FoldLinkageSolver | null;
  foldMesh: FoldSessionMesh | null;
  /** The edge resize under way, made at its first step. */
  resizer: ResizeDrag | null;
  tool: string;
  preview: boolean;
  lastDelta: Vec3;
}

/** The gizmo's drags, fed by the transform controls' press, change and release; one per view. */
export class GizmoDrags {
  /** Set by the gizmo's press, cleared by the next canvas press: the release of a gizmo press picks nothing. */
  pressed = false;
  private drag: GizmoDrag | null = null;
  private modifiers: GizmoModifiers = { copy: false, resize: false, extrusion: false };
  /** The animation frame a fold-linkage step waits for (the solver runs at most once a frame). */
  private frame = 0;
  private cancelled = false;
  private errorReported = false;
  /** What the release commits: one sheet, the objects moved together, or an extrusion. */
  private pending: Sheet | null = null;
  private pendingList: Sheet[] | null = null;
  private extrusionResult: ExtrudeResult | null = null;

  constructor(private readonly engine: GizmoEngine) {}

  /** True while a gizmo drag is under way. */
  get active(): boolean {
    return this.drag !== null;
  }

  /** Records the modifiers of a canvas press; the gizmo's own press follows it. */
  arm(modifiers: GizmoModifiers): void {
    this.modifiers = modifiers;
  }

  /** The gizmo's press: keeps the sheet, record, pivot and selection, and starts a fold linkage for parts of a sheet. */
  down(): void {
    const engine = this.engine;
    const st = engine.st!;
    const p = engine.props;
    const S = engine.drawnCurrent();
    if (!S) return;
    this.pressed = true;
    const axis = st.transform.axis;
    engine.host.dataset.dragAxis = axis ?? "";
    p.onMove?.([0, 0, 0]);
    this.cancelled = false;
    this.pending = null;
    this.pendingList = null;
    this.extrusionResult = null;
    this.errorReported = false;
    const sel = deepClone(p.selection);
    const record = engine.recordOf(S.id) ?? S;
    let error: string | null = null;
    if (this.modifiers.extrusion) {
      if (!(sel.mode === "edge" && sel.edges.length === 1 && (axis === "X" || axis === "Y" || axis === "Z")))
        error = CTRL_EXTRUDE_PRESS;
      else if (engine.fold < 0.999) error = CTRL_EXTRUDE_FOLD;
      if (error) {
        p.onError?.(error);
        this.errorReported = true;
      }
    }
    const drag: GizmoDrag = {
      extrusion: this.modifiers.extrusion,
      resize: this.modifiers.resize,
      axis,
      hingeId: newId(),
      error,
      sheet: deepClone(S),
      record: deepClone(record),
      pivot: st.pivot.position.clone(),
      quaternion: st.pivot.quaternion.clone(),
      selection: sel,
      frame: selectionFrame(S, sel, engine.fold),
      foldSession: null,
      foldMesh: null,
      resizer: null,
      tool: engine.effectiveTool,
      preview: false,
      lastDelta: [0, 0, 0],
    };
    this.drag = drag;
    if (!drag.extrusion && !drag.resize && sel.mode !== "object" && (drag.tool === "move" || drag.tool === "rotate")) {
      try {
        const points =
          p.tool === "fold" && p.linkedFold !== false ? foldPivot(S, sel, engine.fold).points : selectionPoints(S, sel);
        drag.foldSession = foldLinkage(S, points, engine.fold);
      } catch (err) {
        drag.error = (err as Error).message ?? String(err);
        p.onError?.(drag.error);
        this.errorReported = true;
      }
    }
  }

  /** The gizmo moved: a preview step now, or on the next frame for the fold linkage. */
  change(): void {
    const d = this.drag;
    if (!d || this.cancelled) return;
    if (d.foldSession) {
      if (!this.frame) {
        this.frame = requestAnimationFrame(() => {
          this.frame = 0;
          this.safeStep(false);
        });
      }
      return;
    }
    this.safeStep(false);
  }

  /** The gizmo's release: the final step, then one commit; a refused commit (or none) rebuilds the scene. */
  up(): void {
    const st = this.engine.st!;
    const d = this.drag;
    const p = this.engine.props;
    if (!d) return;
    if (d.foldSession && !this.cancelled && (this.frame || d.preview)) {
      if (this.frame) cancelAnimationFrame(this.frame);
      this.frame = 0;
      this.safeStep(true);
    }
    const extrusion = this.extrusionResult;
    const list = this.pendingList;
    let pending = this.pending;
    this.pendingList = null;
    this.pending = null;
    this.extrusionResult = null;
    p.onExtrusionProgress?.(null);
    if (d.extrusion || d.foldSession) disposeObject3D(this.engine.dragLayer());
    this.drag = null;
    st.orbit.enabled = true;
    let committed: boolean | void | undefined;
    let attempted = false;
    if (!this.cancelled) {
      if (extrusion) {
        attempted = true;
        committed = p.onExtrusion?.(extrusion);
      } else if (list && pending) {
        attempted = true;
        committed = p.onObjectsCommit?.(list, this.modifiers.copy);
      } else if (pending) {
        if (d.foldSession) {
          // Only crease angles change: position, rotation and the flat sheet stay those of the record.
          const record = this.engine.recordOf(pending.id);
          pending = record ? { ...deepClone(record), creases: pending.creases } : pending;
        }
        attempted = true;
        committed = p.onCommit?.(pending);
      }
    }
    this.engine.showGesture(null);
    // A commit the shell refused leaves the props as they were: rebuild so the preview goes.
    if (!attempted || committed === false) this.engine.rebuild();
  }

  /** Stops the drag under way and takes back what it sent; the engine then rebuilds. */
  cancel(): void {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
    this.cancelled = true;
    const p = this.engine.props;
    if (this.drag) {
      p.onMove?.([0, 0, 0]);
      this.drag.foldMesh?.geometry.dispose();
    }
    this.drag = null;
    this.pending = null;
    this.pendingList = null;
    this.extrusionResult = null;
    p.onExtrusionProgress?.(null);
  }

  /** Drops a step still waiting for its frame. */
  dispose(): void {
    if (this.frame) cancelAnimationFrame(this.frame);
  }

  private safeStep(final: boolean): void {
    const d = this.drag;
    if (!d) return;
    try {
      this.step(final);
    } catch (err) {
      const text = errorText(err);
      const message = err instanceof Error ? err.message : String(err);
      if (!d.error && !this.errorReported && (d.tool === "move" || d.tool === "rotate" || d.extrusion)) {
        this.engine.props.onError?.(message);
        this.errorReported = true;
      }
      this.engine.showGesture(text);
      if (!d.foldSession) {
        this.pending = null;
        this.pendingList = null;
        this.extrusionResult = null;
      }
    }
  }

  private step(final: boolean): void {
    const engine = this.engine;
    const st = engine.st!;
    const d = this.drag;
    const p = engine.props;
    if (!d || this.cancelled) return;
    if (d.error) throw new Error(d.error);
    const offset = st.pivot.position.clone().sub(d.pivot);
    const pressRotInv = d.quaternion.clone().invert();
    if (d.resize) {
      this.pending = null;
      d.resizer ??= resizeDrag(d.record, d.selection, d.frame);
      const r = d.resizer.step(v3(offset));
      engine.previewSheet(placeLike(r.sheet, d.sheet));
      this.pending = r.sheet;
      p.onMove?.([r.distance, 0, 0]);
      engine.showGesture(`改纸面尺寸 ${r.distance >= 0 ? "+" : ""}${r.distance.toFixed(2)} mm · 修改展开图 · Esc 取消`);
      return;
    }
    if (d.extrusion) {
      this.extrusionResult = null;
      const B = offset.clone().applyQuaternion(pressRotInv);
      const edge = d.selection.edges[0];
      let length: number;
      let angle: number;
      let direction: Point | undefined;
      if (d.axis === "Y") {
        length = Math.abs(B.y);
        angle = B.y > 0 ? 90 : B.y < 0 ? -90 : 0;
      } else {
        length = Math.hypot(B.x, B.z);
        angle = 0;
        direction = [B.x, B.z];
      }
      if (length < 0.1) return;
      const result = extrudeEdge(d.record, edge, length, angle, direction, d.hingeId);
      engine.previewSheet(placeLike(result.sheet, d.sheet));
      this.extrusionResult = result;
      const layer = engine.dragLayer();
      disposeObject3D(layer);
      const mesh = st.meshes.find((m) => m.userData.sheetId === d.sheet.id) as Mesh | undefined;
      if (mesh) {
        const edges = new EdgesGeometry(mesh.geometry, 1);
        layer.add(makeFatLine(Array.from(edges.getAttribute("position").array as Float32Array), "#d77c12", 2, true));
        edges.dispose();
      }
      p.onExtrusionProgress?.({ length, angle });
      p.onMove?.([B.x, B.y, B.z]);
      engine.showGesture(`Ctrl 拉伸 ${length.toFixed(2)} mm · 折起 ${angle}° · Shift 关闭吸附 · Esc 取消`);
      return;
    }
    const q = st.pivot.quaternion.clone().multiply(pressRotInv);
    if (d.selection.mode === "object") {
      this.objectStep(d, offset, q);
      return;
    }
    if (d.tool === "scale") {
      const s = st.pivot.scale;
      const result = transformSelection2D(d.record, d.selection, [0, 0], [Math.max(0.01, s.x), Math.max(0.01, s.z)]);
      engine.previewSheet(placeLike(result, d.sheet));
      this.pending = result;
      engine.showGesture(`缩放 X ${s.x.toFixed(2)} · Z ${s.z.toFixed(2)}`);
      return;
    }
    const solver = d.foldSession;
    if (!solver) return;
    const started = performance.now();
    let result: FoldFitResult;
    if (d.tool === "move") result = solver.move(v3(offset), { preview: !final });
    else result = solver.rotate(q, d.pivot, { preview: !final });
    const ms = performance.now() - started;
    this.showLinkage(d, result, ms);
    if (d.tool === "move") {
      const local = new Vector3(...result.actual).applyQuaternion(pressRotInv);
      p.onMove?.([local.x, local.y, local.z]);
      engine.host.dataset.dragDelta = JSON.stringify(v3(offset));
      const len = Math.hypot(...result.actual);
      engine.showGesture(`折纸联动 ${len.toFixed(2)} mm${result.limited ? " · 已到最近可达位置，纸样未拉长" : ""}`);
    } else {
      engine.showGesture(result.limited ? "旋转已到最近可达姿态 · 展开图未改变" : "旋转");
    }
  }

  private showLinkage(d: GizmoDrag, result: FoldFitResult, ms: number): void {
    const engine = this.engine;
    const solver = d.foldSession!;
    if (!d.foldMesh) d.foldMesh = foldSessionMesh(solver, d.sheet);
    else d.foldMesh.update();
    engine.previewSheet(result.sheet, d.foldMesh);
    this.pending = result.sheet;
    d.preview = true;
    const layer = engine.dragLayer();
    disposeObject3D(layer);
    const frame = sheetMatrix(d.sheet);
    const outline: number[] = [];
    for (const panel of solver.pose()) {
      const m = frame.clone().multiply(panel.matrix);
      for (const ring of panel.polygon)
        outline.push(
          ...polylineSegments(
            ring.flatMap((q) => v3(new Vector3(q[0], 0, q[1]).applyMatrix4(m))),
            true,
          ),
        );
    }
    layer.add(makeFatLine(outline, "#485568", 1.5));
    if (d.selection.mode === "edge") {
      const sel: number[] = [];
      for (const e of edgesOf(d.sheet)) {
        if (!d.selection.edges.some((r) => sameEdge(e.ref, r))) continue;
        try {
          sel.push(...v3(solver.point(e.a)), ...v3(solver.point(e.b)));
        } catch {
          // An edge the solver cannot place is not drawn.
        }
      }
      if (sel.length) layer.add(makeFatLine(sel, "#f28a19", 4, false, { order: 22 }));
    }
    engine.host.dataset.foldPreview = JSON.stringify(result.sheet.creases.map((c) => [c.angle, c.direction]));
    engine.host.dataset.foldFrameMs = ms.toFixed(3);
    engine.host.dataset.foldLimited = String(result.limited);
  }

  private objectStep(d: GizmoDrag, offset: Vector3, q: Quaternion): void {
    const engine = this.engine;
    const st = engine.st!;
    const p = engine.props;
    const tool = d.tool;
    const ids = d.selection.objects ?? [d.sheet.id];
    const list = ids.includes(d.sheet.id) ? ids : [d.sheet.id, ...ids];
    const scale = st.pivot.scale.clone();
    const turn = d.quaternion;
    const out: Sheet[] = [];
    for (const id of list) {
      const record = engine.recordOf(id);
      if (!record) continue;
      let s = deepClone(record);
      if (tool === "move") {
        s.position = [s.position[0] + offset.x, s.position[1] + offset.y, s.position[2] + offset.z];
      } else if (tool === "rotate") {
        s.rotation = eulerDegrees(q.clone().multiply(sheetQuaternion(s)));
        const pos = new Vector3(...s.position).sub(d.pivot).applyQuaternion(q).add(d.pivot);
        s.position = [pos.x, pos.y, pos.z];
      } else {
        const sel: Selection = { mode: "object", points: [], edges: [], face: null };
        const before = foldedPoint(s, selectionCenter(s, sel), engine.fold);
        s = transformSelection2D(s, sel, [0, 0], [Math.max(0.01, scale.x), Math.max(0.01, scale.z)]);
        s.thickness = Math.max(0.05, record.thickness * Math.max(0.01, scale.y));
        if (id !== d.sheet.id) {
          const rel = before
            .clone()
            .sub(d.pivot)
            .applyQuaternion(turn.clone().invert())
            .multiply(scale)
            .applyQuaternion(turn)
            .add(d.pivot);
          const after = foldedPoint(s, selectionCenter(s, sel), engine.fold);
          const shift = rel.sub(after);
          s.position = [s.position[0] + shift.x, s.position[1] + shift.y, s.position[2] + shift.z];
        }
      }
      out.push(s);
      const drawn = st.sheets.find((x) => x.id === id);
      engine.previewSheet(drawn ? withDrawnOffset(s, record, drawn) : s);
    }
    this.pendingList = out;
    this.pending = out.find((s) => s.id === d.sheet.id) ?? out[0] ?? null;
    if (tool === "move") {
      p.onMove?.(v3(offset));
      engine.showGesture(`移动 ${offset.length().toFixed(1)} mm`);
    } else if (tool === "rotate") engine.showGesture("旋转");
    else engine.showGesture(`缩放 X ${scale.x.toFixed(2)} · Z ${scale.z.toFixed(2)}`);
  }
}

/** The sheet placed where the drawn copy stands (the preview of an edit made on the record). */
function placeLike(sheet: Sheet, drawn: Sheet): Sheet {
  return { ...sheet, position: drawn.position, rotation: drawn.rotation };
}

/** The record's edit shown at the drawn copy's place: the attachment offset added to its position. */
function withDrawnOffset(sheet: Sheet, record: Sheet, drawn: Sheet): Sheet {
  return {
    ...sheet,
    position: [
      sheet.position[0] + drawn.position[0] - record.position[0],
      sheet.position[1] + drawn.position[1] - record.position[1],
      sheet.position[2] + drawn.position[2] - record.position[2],
    ],
  };
}
