// Ground drawing in the 3D view: a new sheet's outline drawn on the ground plane with the pen or a shape tool, previewed, then created.
import { Vector3 } from "three";
import { basicShapeSheet, sheetFromOutline } from "../history/shapes";
import { flattenBezierPath } from "../model/path";
import type { PathNode, Point, Sheet } from "../model/types";
import { validateSheetGeometry } from "../model/validity";
import { errorText } from "../workbench/commit";
import { isDrawingTool } from "../workbench/tools";
import type { PointerDrag, SceneEngine } from "./sceneEngine";
import { disposeObject3D, flatPolygonMesh, makePoints, makeThinLine, polylineSegments } from "./sceneParts";

/** What ground drawing uses of the engine. */
export type GroundEngine = Pick<
  SceneEngine,
  "props" | "st" | "drag" | "project" | "groundPoint" | "showGesture" | "drawingLayer" | "startDrag"
>;

/** A press on the ground: where it was, for telling a handle pull from a click. */
type GroundPress = PointerDrag & { x: number; y: number };

/** The outline being drawn on the ground; one per view. */
export class GroundDrawing {
  /** Pen nodes placed so far. */
  private nodes: PathNode[] = [];
  /** The shape tools' corners. */
  private start: Point | null = null;
  private end: Point | null = null;
  /** Where the pointer is on the ground (the pen's rubber band ends there). */
  private hover: Point | null = null;
  /** The pen node whose handles the current press pulls out. */
  private placing: number | null = null;
  private lastPress: GroundPress | null = null;

  constructor(private readonly engine: GroundEngine) {}

  get nodeCount(): number {
    return this.nodes.length;
  }

  /** A press with a drawing tool: places a pen node (closing the outline on its first node) or a shape's first corner. */
  press(e: PointerEvent): void {
    const p = this.engine.props;
    const at = this.engine.groundPoint(e.clientX, e.clientY);
    if (!at) return;
    const drag: GroundPress = {
      x: e.clientX,
      y: e.clientY,
      move: () => {},
      end: (_e, moved) => {
        this.placing = null;
        if (this.engine.props.tool !== "pen" && moved > 4) this.finish();
      },
    };
    this.lastPress = drag;
    this.engine.startDrag(e, drag);
    if (p.tool === "pen") {
      const first = this.nodes[0];
      if (this.nodes.length >= 3 && first) {
        const sp = this.engine.project(new Vector3(first.point[0], 0, first.point[1]));
        if (Math.hypot(sp.x - e.clientX, sp.y - e.clientY) <= 12) {
          this.finish();
          return;
        }
      }
      this.nodes.push({ point: at });
      this.placing = this.nodes.length - 1;
      p.onDrawing?.(this.nodes.length);
    } else {
      this.start ??= at;
      this.end = at;
    }
    this.draw();
  }

  /** A pointer move with a drawing tool: the rubber band, a shape's far corner, or the handles of the node just placed. */
  move(e: PointerEvent): void {
    const at = this.engine.groundPoint(e.clientX, e.clientY);
    if (!at) return;
    this.hover = at;
    const press = this.lastPress;
    if (this.engine.props.tool === "pen") {
      if (
        press !== null &&
        this.engine.drag === press &&
        (e.buttons & 1) !== 0 &&
        this.placing !== null &&
        Math.hypot(e.clientX - press.x, e.clientY - press.y) > 4
      ) {
        const node = this.nodes[this.placing];
        node.out = at;
        node.in = [2 * node.point[0] - at[0], 2 * node.point[1] - at[1]];
      }
    } else if (this.start) {
      this.end = at;
    }
    this.draw();
  }

  /** Finishes the drawing: a new sheet from the pen outline or the shape; errors keep the drawing. */
  finish(): void {
    if (!this.engine.st) return;
    const p = this.engine.props;
    if (p.tool !== "pen" && (!this.start || !this.end)) return;
    try {
      if (p.tool === "pen" && this.nodes.length < 3) throw new Error("闭合轮廓至少需要三个节点");
      const sheet = this.shape();
      if (!sheet) return;
      validateSheetGeometry(sheet);
      this.reset();
      p.onCreate?.(sheet);
    } catch (err) {
      p.onError?.(errorText(err));
    }
  }

  /** Drops the drawing and its preview. */
  reset(): void {
    const st = this.engine.st;
    if (!st) return;
    const had = this.nodes.length > 0 || this.start !== null;
    this.nodes = [];
    this.start = null;
    this.end = null;
    this.hover = null;
    this.placing = null;
    const layer = st.drawing.getObjectByName("ground-layer");
    if (layer) disposeObject3D(layer);
    if (had || isDrawingTool(this.engine.props.tool)) this.engine.props.onDrawing?.(0);
    this.engine.showGesture(null);
  }

  /** Backspace with the pen: takes back the last node. */
  removeLastNode(): void {
    this.nodes.pop();
    this.engine.props.onDrawing?.(this.nodes.length);
    this.draw();
  }

  private shape(): Sheet | null {
    const p = this.engine.props;
    if (p.tool === "pen") return this.nodes.length > 0 ? sheetFromOutline(this.nodes) : null;
    const s = this.start;
    const e = this.end;
    if (!s || !e) return null;
    let end: Point = e;
    if (p.tool === "circle") {
      const r = Math.hypot(e[0] - s[0], e[1] - s[1]);
      const sx = e[0] - s[0] >= 0 ? 1 : -1;
      const sy = e[1] - s[1] >= 0 ? 1 : -1;
      end = [s[0] + sx * r, s[1] + sy * r];
    }
    return basicShapeSheet(
      p.tool === "circle" ? "ellipse" : (p.tool as "rectangle" | "ellipse" | "rounded"),
      s,
      end,
      p.radius ?? 12,
    );
  }

  private draw(): void {
    const p = this.engine.props;
    const layer = this.engine.drawingLayer("ground-layer");
    disposeObject3D(layer);
    if (p.tool === "pen") {
      const nodes = this.nodes;
      if (nodes.length >= 2) {
        const flat = flattenBezierPath(nodes, 0.04, false);
        const pts = flat.flatMap((q) => [q[0], 0.3, q[1]]);
        if (this.hover) pts.push(this.hover[0], 0.3, this.hover[1]);
        layer.add(makeThinLine(polylineSegments(pts, false), "#2e75e5"));
      }
      if (nodes.length > 0) {
        layer.add(makePoints([nodes[0].point[0], 0.5, nodes[0].point[1]], "#ee9f44", 9, 20));
        if (nodes.length > 1)
          layer.add(
            makePoints(
              nodes.slice(1).flatMap((n) => [n.point[0], 0.5, n.point[1]]),
              "#3979e9",
              9,
              20,
            ),
          );
        const handleLines: number[] = [];
        const handlePts: number[] = [];
        for (const n of nodes) {
          for (const h of [n.in, n.out]) {
            if (!h) continue;
            handleLines.push(n.point[0], 0.5, n.point[1], h[0], 0.5, h[1]);
            handlePts.push(h[0], 0.5, h[1]);
          }
        }
        if (handleLines.length)
          layer.add(makeThinLine(handleLines, "#91a9cf"), makePoints(handlePts, "#7097d8", 6, 20));
      }
      return;
    }
    if (!this.start || !this.end) return;
    try {
      const sheet = this.shape();
      if (!sheet) return;
      layer.add(flatPolygonMesh(sheet.polygon, (x, y) => [x, 0, y], "#92b4ea", 0.32, 19, true));
      const outline = (sheet.polygon[0] ?? []).flatMap((q) => [q[0], 0.3, q[1]]);
      layer.add(makeThinLine(polylineSegments(outline, true), "#3979e9"));
      const w = Math.abs(this.end[0] - this.start[0]);
      const h = Math.abs(this.end[1] - this.start[1]);
      this.engine.showGesture(`${w.toFixed(1)} × ${h.toFixed(1)} mm`);
    } catch {
      // A shape that cannot be built shows no preview.
    }
  }
}
