// Pointer input of the 3D view: routes presses, moves and releases to picking, the gizmo, the hole session and ground drawing, and runs the copy, Bézier handle, fold ring, extend and box drags.
import { DoubleSide, Matrix4, Mesh, MeshBasicMaterial, Plane, Quaternion, Vector3 } from "three";
import { extrudeEdge } from "../history/extrude";
import { foldedPoint } from "../model/fold";
import { deepClone } from "../model/json";
import { flattenBezierPath } from "../model/path";
import type { Sheet } from "../model/types";
import { validateSheetGeometry } from "../model/validity";
import { errorText } from "../workbench/commit";
import { selectionFrame } from "../workbench/selectionGeometry";
import { isDrawingTool } from "../workbench/tools";
import type { GizmoDrags } from "./gizmoDrag";
import type { GroundDrawing } from "./groundDrawing";
import type { HoleSession } from "./holeSession";
import { boxSelect, clickPick, hoverEdgeAt, type PickEngine } from "./scenePicking";
import type { PointerDrag, SceneEngine } from "./sceneEngine";
import { disposeObject3D, sheetMeshGeometry } from "./sceneParts";

/** A release within this many pixels of its press is a click. */
const CLICK_PX = 5;

/** What pointer input uses of the engine. */
export type PointerEngine = PickEngine &
  Pick<
    SceneEngine,
    | "host"
    | "drag"
    | "recordOf"
    | "ray"
    | "showGesture"
    | "dragLayer"
    | "previewSheet"
    | "setSnaps"
    | "startDrag"
    | "endDrag"
    | "rebuild"
  >;

/** The parts a press may go to. */
export interface PointerParts {
  gizmo: Pick<GizmoDrags, "pressed" | "active" | "arm">;
  ground: Pick<GroundDrawing, "press" | "move">;
  holes: Pick<HoleSession, "press" | "sketchPress">;
}

interface Press {
  x: number;
  y: number;
  button: number;
  alt: boolean;
  ctrl: boolean;
  shift: boolean;
}

/** The canvas's pointer events, routed; one per view. */
export class PointerInput {
  private press: Press | null = null;
  private lastHover: string | null = null;

  /** `marquee` is the element that shows a box selection under way. */
  constructor(
    private readonly engine: PointerEngine,
    private readonly marquee: HTMLDivElement,
    private readonly parts: PointerParts,
  ) {}

  /** Any move over the canvas: Shift turns the gizmo's snapping off while held. */
  snapMove(e: PointerEvent): void {
    const st = this.engine.st;
    if (!st || !st.transform.enabled) return;
    this.engine.setSnaps(this.engine.props.snap !== false && !e.shiftKey);
  }

  /** A press (seen before the gizmo's own): the first of these steps that applies takes it. */
  down(e: PointerEvent): void {
    const engine = this.engine;
    const st = engine.st;
    if (!st) return;
    const { gizmo, ground, holes } = this.parts;
    this.press = {
      x: e.clientX,
      y: e.clientY,
      button: e.button,
      alt: e.altKey,
      ctrl: e.ctrlKey || e.metaKey,
      shift: e.shiftKey,
    };
    gizmo.pressed = false;
    if (e.button !== 0) return;
    const p = engine.props;
    const sel = p.selection;
    const session = !!p.holeTarget;
    const drawing = isDrawingTool(p.tool);
    const gizmoAxis = st.transform.enabled && st.transform.axis !== null;
    // 1. Alt copy drag.
    if (e.altKey && sel.mode === "object" && (p.tool === "select" || p.tool === "move") && !session && !gizmoAxis) {
      if (this.copyPress(e)) return;
    }
    // 2. Hole select and move actions.
    if (session && (!drawing || e.altKey)) {
      if (holes.press(e)) return;
    }
    // 3. Modifier flags for the gizmo drag.
    gizmo.arm({
      copy: e.altKey && sel.mode === "object" && p.tool === "move",
      resize: !e.altKey && !e.ctrlKey && !e.metaKey && sel.mode === "edge" && p.tool === "move",
      extrusion: (e.ctrlKey || e.metaKey) && p.tool === "move" && sel.mode === "edge",
    });
    if (st.transform.enabled) engine.setSnaps(p.snap !== false && !e.shiftKey);
    if (gizmoAxis) return;
    // 4. Hole sketch on the target face.
    if (session && drawing) {
      holes.sketchPress(e);
      return;
    }
    // 5. Drawing on the ground.
    if (drawing) {
      ground.press(e);
      return;
    }
    // 6. Bezier handle drag.
    if (this.bezierPress(e)) return;
    // 7. Handles.
    if (this.handlePress(e)) return;
    // 8. Box selection.
    if (!session && sel.mode !== "face" && ["select", "move", "rotate", "scale"].includes(p.tool)) {
      engine.startDrag(e, this.boxDrag(e.clientX, e.clientY, e.shiftKey));
    }
  }

  move(e: PointerEvent): void {
    const engine = this.engine;
    const st = engine.st;
    if (!st) return;
    const d = engine.drag;
    const p = engine.props;
    if (!p.holeTarget || isDrawingTool(p.tool)) {
      if (isDrawingTool(p.tool) && !p.holeTarget) this.parts.ground.move(e);
    }
    if (d) {
      d.move(e);
      return;
    }
    if (e.buttons === 0 && !st.transform.dragging && !this.parts.gizmo.active && !isDrawingTool(p.tool))
      this.hoverAt(e.clientX, e.clientY);
  }

  up(e: PointerEvent): void {
    const engine = this.engine;
    const st = engine.st;
    if (!st) return;
    const press = this.press;
    const d = engine.drag;
    const moved = press ? Math.hypot(e.clientX - press.x, e.clientY - press.y) : Infinity;
    if (d) {
      engine.endDrag(e);
      d.end(e, moved);
      return;
    }
    if (press && press.button === 2 && e.button === 2 && !e.shiftKey && moved < CLICK_PX) {
      engine.props.onContext?.(e.clientX, e.clientY);
      return;
    }
    if (
      press &&
      press.button === 0 &&
      e.button === 0 &&
      !this.parts.gizmo.pressed &&
      !st.transform.dragging &&
      !e.altKey &&
      moved <= CLICK_PX
    ) {
      clickPick(engine, e.clientX, e.clientY, e.shiftKey);
    }
  }

  /** Hides a box selection left on screen. */
  cancel(): void {
    this.marquee.hidden = true;
  }

  dispose(): void {
    this.marquee.remove();
  }

  private hoverAt(x: number, y: number): void {
    const best = hoverEdgeAt(this.engine, x, y);
    const key = best ? `${best.sheetId}\u0000${best.id}` : null;
    if (key === this.lastHover) return;
    this.lastHover = key;
    this.engine.props.onHover?.(best ? { sheetId: best.sheetId, id: best.id as string, kind: "edge" } : null);
  }

  /** Alt on a sheet: drags copies of the chosen objects in the plane facing the camera; a short drag is a click. */
  private copyPress(e: PointerEvent): boolean {
    const engine = this.engine;
    const hit = engine.hitPaper(e.clientX, e.clientY);
    if (!hit) return false;
    const p = engine.props;
    const id = hit.object.userData.sheetId as string;
    const chosen = p.selection.objects ?? [p.selected];
    const ids = chosen.includes(id) ? chosen : [id];
    const sheets = ids
      .map((k) => engine.recordOf(k))
      .filter((s): s is Sheet => !!s)
      .map((s) => deepClone(s));
    const normal = engine.st!.camera.getWorldDirection(new Vector3());
    const plane = new Plane().setFromNormalAndCoplanarPoint(normal, hit.point);
    const start = hit.point.clone();
    let copies: Sheet[] = [];
    engine.startDrag(e, {
      move: (m) => {
        const at = engine.ray(m.clientX, m.clientY).ray.intersectPlane(plane, new Vector3());
        if (!at) return;
        const delta = at.sub(start);
        copies = sheets.map((s) => {
          const c = deepClone(s);
          c.position = [s.position[0] + delta.x, s.position[1] + delta.y, s.position[2] + delta.z];
          return c;
        });
        disposeObject3D(engine.dragLayer());
        for (const c of copies) {
          const { geometry } = sheetMeshGeometry(c, engine.fold);
          const mesh = new Mesh(
            geometry,
            new MeshBasicMaterial({ color: 0x3c88ed, side: DoubleSide, transparent: true, opacity: 0.55 }),
          );
          engine.dragLayer().add(mesh);
        }
      },
      end: (r, moved) => {
        disposeObject3D(engine.dragLayer());
        if (copies.length > 0 && moved > 4) {
          if (engine.props.onObjectsCommit?.(copies, true) === false) engine.rebuild();
        } else {
          clickPick(engine, r.clientX, r.clientY, r.shiftKey);
        }
      },
    });
    return true;
  }

  /** The move tool on a selected outline node: drags one of its Bézier handles in the sheet's plane. */
  private bezierPress(e: PointerEvent): boolean {
    const engine = this.engine;
    const p = engine.props;
    const S = engine.drawnCurrent();
    if (p.selection.mode !== "point" || p.tool !== "move" || !S || !S.outlinePath?.length) return false;
    for (const ref of p.selection.points) {
      if (ref.ring !== 0) continue;
      const node = S.outlinePath[ref.index];
      if (!node) continue;
      for (const side of ["in", "out"] as const) {
        const h = node[side];
        if (!h) continue;
        const sp = engine.project(foldedPoint(S, h, engine.fold));
        if (!sp.ok || Math.hypot(sp.x - e.clientX, sp.y - e.clientY) > 9) continue;
        const frame = selectionFrame(S, { mode: "point", points: [ref], edges: [], face: null }, engine.fold);
        engine.startDrag(e, this.bezierDrag(deepClone(S), ref.index, side, frame));
        return true;
      }
    }
    return false;
  }

  private bezierDrag(sheet: Sheet, index: number, side: "in" | "out", frame: Matrix4): PointerDrag {
    const engine = this.engine;
    let preview: Sheet | null = null;
    return {
      move: (e) => {
        const origin = new Vector3().setFromMatrixPosition(frame);
        const normal = new Vector3(0, 1, 0).applyQuaternion(
          new Quaternion().setFromRotationMatrix(new Matrix4().extractRotation(frame)),
        );
        const at = engine
          .ray(e.clientX, e.clientY)
          .ray.intersectPlane(new Plane().setFromNormalAndCoplanarPoint(normal, origin), new Vector3());
        if (!at) return;
        const local = at.applyMatrix4(frame.clone().invert());
        const copy = deepClone(sheet);
        const node = copy.outlinePath![index];
        node[side] = [node.point[0] + local.x, node.point[1] + local.z];
        copy.polygon[0] = flattenBezierPath(copy.outlinePath!);
        preview = copy;
        engine.previewSheet(copy);
      },
      end: () => {
        if (!preview) return;
        const p = engine.props;
        try {
          validateSheetGeometry(preview);
          const record = engine.recordOf(preview.id);
          const out = record ? { ...preview, position: record.position, rotation: record.rotation } : preview;
          if (p.onCommit?.(out) === false) engine.rebuild();
        } catch (err) {
          p.onError?.(errorText(err));
          engine.rebuild();
        }
      },
    };
  }

  /** A press on the fold ring (turns the selected crease) or the extend arrow (pushes the selected edge out). */
  private handlePress(e: PointerEvent): boolean {
    const engine = this.engine;
    const handleHit = engine.ray(e.clientX, e.clientY).intersectObjects(engine.st!.handle.children, true)[0];
    if (!handleHit) return false;
    const p = engine.props;
    const kind = handleHit.object.userData.handle as string;
    const S = engine.drawnCurrent();
    if (S && kind === "fold" && p.selectedCrease) {
      const c = S.creases.find((k) => k.id === p.selectedCrease);
      if (c) {
        engine.startDrag(e, this.foldRingDrag(deepClone(S), c.id, c.angle, e.clientY));
        return true;
      }
    }
    if (S && kind === "extend") {
      engine.startDrag(e, this.extendDrag(deepClone(S), e.clientX));
      return true;
    }
    return false;
  }

  /** Up and down turns the crease from its angle at the press, 0.6° a pixel, within 0°–180°. */
  private foldRingDrag(sheet: Sheet, creaseId: string, a0: number, y: number): PointerDrag {
    const engine = this.engine;
    let angle: number | null = null;
    return {
      move: (e) => {
        const next = Math.min(180, Math.max(0, Math.round(a0 + (y - e.clientY) * 0.6)));
        angle = next;
        try {
          const copy = deepClone(sheet);
          const c = copy.creases.find((k) => k.id === creaseId);
          if (c) c.angle = next;
          engine.previewSheet(copy);
          engine.showGesture(`${next}°`);
        } catch {
          // A preview that cannot be built is skipped.
        }
      },
      end: () => {
        engine.showGesture(null);
        if (angle !== null) {
          if (engine.props.onFold?.(angle) === false) engine.rebuild();
        } else engine.rebuild();
      },
    };
  }

  /** Left and right pushes the selected edge out by half a pixel a pixel, on the snap step unless Shift is held. */
  private extendDrag(sheet: Sheet, x: number): PointerDrag {
    const engine = this.engine;
    let distance: number | null = null;
    return {
      move: (e) => {
        const p = engine.props;
        let dx = (e.clientX - (this.press?.x ?? x)) * 0.5;
        const step = p.snapStep ?? 5;
        if (p.snap !== false && !e.shiftKey && step > 0) dx = Math.round(dx / step) * step;
        const next = Math.max(0.1, dx);
        distance = next;
        const edge = p.selection.mode === "edge" ? p.selection.edges[0] : undefined;
        if (edge) {
          try {
            engine.previewSheet(extrudeEdge(sheet, edge, next, p.extrudeAngle ?? 0).sheet);
            engine.showGesture(`拉伸 ${next.toFixed(1)} mm`);
          } catch {
            // Failures while previewing are ignored.
          }
        }
      },
      end: (_e, moved) => {
        engine.showGesture(null);
        if (distance !== null && moved > 0) {
          if (engine.props.onExtrude?.(distance) === false) engine.rebuild();
        } else engine.rebuild();
      },
    };
  }

  /** A box drawn from the press; a release within a click's distance picks instead. */
  private boxDrag(x: number, y: number, shift: boolean): PointerDrag {
    const engine = this.engine;
    const m = this.marquee;
    return {
      move: (e) => {
        const rect = engine.host.getBoundingClientRect();
        m.hidden = false;
        m.style.left = `${Math.min(x, e.clientX) - rect.left}px`;
        m.style.top = `${Math.min(y, e.clientY) - rect.top}px`;
        m.style.width = `${Math.abs(e.clientX - x)}px`;
        m.style.height = `${Math.abs(e.clientY - y)}px`;
      },
      end: (e, moved) => {
        m.hidden = true;
        if (moved < CLICK_PX) {
          clickPick(engine, e.clientX, e.clientY, e.shiftKey);
          return;
        }
        boxSelect(engine, x, y, e.clientX, e.clientY, shift);
      },
    };
  }
}
