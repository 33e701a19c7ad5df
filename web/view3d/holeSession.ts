// The hole session on a face in the 3D view: picking, moving and reshaping holes, sketching a new one, and drawing them through the face's world matrix.
import { CanvasTexture, Group, Matrix4, Plane, Sprite, SpriteMaterial, Vector3 } from "three";
import { holeShape, holeSketchError } from "../history/holes";
import { faceById } from "../history/topology";
import { sheetMatrix } from "../model/fold";
import { nearestOnRing, pointInPolygon } from "../model/geometry";
import { flattenBezierPath } from "../model/path";
import type { PathNode, Point, Polygon, Sheet } from "../model/types";
import { penSketch, shapeSketch, sketchNodes } from "../net/sketch";
import type { HoleNodeSide } from "../workbench/state";
import type { PointerDrag, SceneEngine } from "./sceneEngine";
import {
  disposeObject3D,
  flatPolygonMesh,
  makeFatLine,
  makePoints,
  makeThinLine,
  polylineSegments,
  v3,
} from "./sceneParts";

/** What the hole session uses of the engine. */
export type HoleEngine = Pick<SceneEngine, "props" | "st" | "fold" | "ray" | "project" | "startDrag">;

/** The session's view side: what it draws and the pen nodes sketched so far; one per view. */
export class HoleSession {
  /** The group the session draws into (a child of the scene's drawing group). */
  readonly layer = new Group();
  private sketchNodes: PathNode[] = [];

  constructor(private readonly engine: HoleEngine) {}

  /**
   * A press in the session without a drawing tool (or with Alt): grabs a node of a selected hole,
   * else picks the hole under the pointer and starts moving it, else starts a selection box.
   * False when the pointer is off the face's plane or the face is gone.
   */
  press(e: PointerEvent): boolean {
    const p = this.engine.props;
    const f = this.faceWorld();
    const at = this.facePoint(e.clientX, e.clientY);
    if (!f || !at) return false;
    const overlays = p.holeOverlays ?? [];
    if (!e.altKey) {
      for (const o of overlays) {
        if (!o.selected || !o.nodes) continue;
        for (let i = 0; i < o.nodes.length; i++) {
          const n = o.nodes[i];
          for (const side of ["point", "in", "out"] as const) {
            const q = side === "point" ? n.point : n[side];
            if (!q) continue;
            const sp = this.engine.project(new Vector3(q[0], 0.1, q[1]).applyMatrix4(f.W));
            if (Math.hypot(sp.x - e.clientX, sp.y - e.clientY) <= 8) {
              this.engine.startDrag(e, this.nodeDrag(o.id, i, side));
              return true;
            }
          }
        }
      }
    }
    let hit: string | null = null;
    for (let i = overlays.length - 1; i >= 0; i--) {
      const poly = overlays[i].shape.polygon;
      if (pointInPolygon(at, poly) || poly.some((r) => r.length > 0 && nearestOnRing(at, r).distance <= 1)) {
        hit = overlays[i].id;
        break;
      }
    }
    if (hit) p.onHolePick?.(hit, e.shiftKey);
    this.engine.startDrag(e, this.holeDrag(at, hit === null, e.altKey, e.shiftKey));
    return true;
  }

  /** A press with a drawing tool: a pen node (closing the sketch on its first node) or a shape's first corner. */
  sketchPress(e: PointerEvent): void {
    const p = this.engine.props;
    const target = p.holeTarget;
    const f = this.faceWorld();
    const at = this.facePoint(e.clientX, e.clientY);
    if (!target || !f || !at) return;
    if (p.tool === "pen") {
      const draft = p.holeDraft;
      this.sketchNodes = draft && !draft.closed ? sketchNodes(draft) : draft?.closed ? [] : this.sketchNodes;
      const first = this.sketchNodes[0];
      if (this.sketchNodes.length >= 3 && first) {
        const sp = this.engine.project(new Vector3(first.point[0], 0, first.point[1]).applyMatrix4(f.W));
        if (Math.hypot(sp.x - e.clientX, sp.y - e.clientY) <= 12) {
          const closed = penSketch(target.sheetId, target.faceId, this.sketchNodes, true);
          this.sketchNodes = [];
          p.onSketch?.(closed);
          p.onSketchFinish?.(closed);
          return;
        }
      }
      this.sketchNodes.push({ point: at });
      const placing = this.sketchNodes.length - 1;
      p.onSketch?.(penSketch(target.sheetId, target.faceId, this.sketchNodes, false));
      this.engine.startDrag(e, this.sketchDrag(at, placing, e.clientX, e.clientY));
      return;
    }
    p.onSketch?.(
      shapeSketch(
        target.sheetId,
        target.faceId,
        p.tool === "circle" ? "circle" : (p.tool as "rectangle"),
        at,
        at,
        p.radius ?? 12,
      ),
    );
    this.engine.startDrag(e, this.sketchDrag(at, null, e.clientX, e.clientY));
  }

  /** Closes the pen sketch (the draft's nodes, else those placed here); false when it has fewer than three nodes. */
  closeSketch(): boolean {
    const p = this.engine.props;
    const draft = p.holeDraft;
    const nodes = draft && !draft.closed ? sketchNodes(draft) : this.sketchNodes;
    if (!p.holeTarget || nodes.length < 3) return false;
    const closed = penSketch(p.holeTarget.sheetId, p.holeTarget.faceId, nodes, true);
    this.sketchNodes = [];
    p.onSketch?.(closed);
    p.onSketchFinish?.(closed);
    return true;
  }

  /** Drops pen nodes placed here (a sketch drag drops its own sketch when cancelled). */
  cancel(): void {
    if (this.sketchNodes.length > 0) this.dropSketch();
  }

  /** Draws the session's holes, sketch and box through the face's world matrix. Failures draw nothing for that element. */
  draw(box?: [Point, Point]): void {
    if (!this.engine.st) return;
    disposeObject3D(this.layer);
    const p = this.engine.props;
    const f = this.faceWorld();
    if (!f) return;
    const place =
      (h: number) =>
      (x: number, y: number): [number, number, number] =>
        v3(new Vector3(x, h, y).applyMatrix4(f.W));
    for (const o of p.holeOverlays ?? []) {
      try {
        const colour = o.error ? "#df584f" : o.selected ? "#ef9b3b" : o.enabled ? "#347ce0" : "#98a4b4";
        this.layer.add(flatPolygonMesh(o.shape.polygon, place(0), colour, o.enabled ? 0.25 : 0.08, 35));
        for (const ring of o.shape.polygon) {
          const pts = ring.flatMap((q) => place(0.1)(q[0], q[1]));
          this.layer.add(makeFatLine(polylineSegments(pts, true), colour, o.selected ? 3 : 1.5, false, { order: 36 }));
        }
        this.layer.add(badge(o.number, colour, place(0.2)(o.center[0], o.center[1])));
        if (o.selected && o.nodes) {
          const lines: number[] = [];
          const hp: number[] = [];
          for (const n of o.nodes) {
            for (const h of [n.in, n.out]) {
              if (!h) continue;
              lines.push(...place(0.1)(n.point[0], n.point[1]), ...place(0.1)(h[0], h[1]));
              hp.push(...place(0.1)(h[0], h[1]));
            }
          }
          if (lines.length) this.layer.add(makeThinLine(lines, "#7192c1", 36), makePoints(hp, "#8aaee6", 6, 37));
          this.layer.add(
            makePoints(
              o.nodes.flatMap((n) => place(0.1)(n.point[0], n.point[1])),
              "#347ce0",
              8,
              37,
            ),
          );
        }
      } catch {
        // Nothing is drawn for a hole that cannot be drawn.
      }
    }
    if (box) {
      const [a, b] = box;
      const pts = [a, [b[0], a[1]], b, [a[0], b[1]]].flatMap((q) => place(0.1)(q[0], q[1]));
      this.layer.add(makeThinLine(polylineSegments(pts, true), "#347ce0", 36, 1));
    }
    const sketch = p.holeDraft;
    if (sketch) {
      try {
        const colour = holeSketchError(f.sheet, sketch) ? "#df584f" : "#347ce0";
        if (sketch.closed) {
          const shape = holeShape(sketch.profile, sketch.center);
          this.layer.add(flatPolygonMesh(shape.polygon, place(0), colour, 0.32, 35));
          for (const ring of shape.polygon)
            this.layer.add(
              makeFatLine(
                polylineSegments(
                  ring.flatMap((q) => place(0.1)(q[0], q[1])),
                  true,
                ),
                colour,
                2,
                false,
                { order: 36 },
              ),
            );
        } else {
          const nodes = sketchNodes(sketch);
          if (nodes.length >= 2) {
            const flat = flattenBezierPath(nodes, 0.04, false);
            this.layer.add(
              makeThinLine(
                polylineSegments(
                  flat.flatMap((q) => place(0.1)(q[0], q[1])),
                  false,
                ),
                colour,
                36,
                1,
              ),
            );
          }
          if (nodes.length)
            this.layer.add(
              makePoints(
                nodes.flatMap((n) => place(0.1)(n.point[0], n.point[1])),
                colour,
                7,
                37,
              ),
            );
        }
      } catch {
        // A sketch that cannot be drawn is skipped.
      }
    }
  }

  /** Moving the picked holes (Alt: copies of them), or a selection box when the press hit none. */
  private holeDrag(start: Point, box: boolean, copy: boolean, shift: boolean): PointerDrag {
    let moved = false;
    let current = start;
    return {
      move: (e: PointerEvent) => {
        const at = this.facePoint(e.clientX, e.clientY);
        if (!at) return;
        current = at;
        if (box) {
          this.draw([start, at]);
          return;
        }
        if (!moved && Math.hypot(at[0] - start[0], at[1] - start[1]) > 0.2) moved = true;
        if (moved) this.engine.props.onHoleMove?.([at[0] - start[0], at[1] - start[1]], false, copy);
      },
      end: () => {
        const p = this.engine.props;
        if (box) {
          this.draw();
          p.onHoleBox?.(start, current, shift);
        } else if (moved) {
          p.onHoleMove?.([current[0] - start[0], current[1] - start[1]], true, copy);
        }
      },
      cancel: () => {
        if (!box && moved) this.engine.props.onHoleMove?.([0, 0], true, copy, true);
      },
    };
  }

  /** Dragging a node or handle of a selected hole. */
  private nodeDrag(id: string, index: number, side: HoleNodeSide): PointerDrag {
    return {
      move: (e: PointerEvent) => {
        const at = this.facePoint(e.clientX, e.clientY);
        if (at) this.engine.props.onHoleNode?.(id, index, side, at);
      },
      end: (e: PointerEvent) => {
        const at = this.facePoint(e.clientX, e.clientY);
        if (at) this.engine.props.onHoleNode?.(id, index, side, at, true);
      },
    };
  }

  /** Pulling out the handles of the pen node just placed, or a shape's far corner. */
  private sketchDrag(start: Point, placing: number | null, x: number, y: number): PointerDrag {
    return {
      move: (e: PointerEvent) => {
        const p = this.engine.props;
        const at = this.facePoint(e.clientX, e.clientY);
        const target = p.holeTarget;
        if (!at || !target) return;
        if (p.tool === "pen") {
          if (placing === null || Math.hypot(e.clientX - x, e.clientY - y) <= 4) return;
          const node = this.sketchNodes[placing];
          // Enter may have closed the sketch while the handle was being pulled.
          if (!node) return;
          node.out = at;
          node.in = [2 * node.point[0] - at[0], 2 * node.point[1] - at[1]];
          p.onSketch?.(penSketch(target.sheetId, target.faceId, this.sketchNodes, false));
        } else {
          p.onSketch?.(
            shapeSketch(
              target.sheetId,
              target.faceId,
              p.tool === "circle" ? "circle" : (p.tool as "rectangle"),
              start,
              at,
              p.radius ?? 12,
            ),
          );
        }
      },
      end: (e: PointerEvent) => {
        const p = this.engine.props;
        if (p.tool !== "pen" && p.holeTarget) {
          const at = this.facePoint(e.clientX, e.clientY) ?? start;
          const sketch = shapeSketch(
            p.holeTarget.sheetId,
            p.holeTarget.faceId,
            p.tool === "circle" ? "circle" : (p.tool as "rectangle"),
            start,
            at,
            p.radius ?? 12,
          );
          p.onSketchFinish?.(sketch);
        }
      },
      cancel: () => this.dropSketch(),
    };
  }

  private dropSketch(): void {
    this.sketchNodes = [];
    this.engine.props.onSketch?.(null);
  }

  /** World matrix of the session's face (sheet matrix × face matrix), or null when the face is gone. */
  private faceWorld(): { W: Matrix4; sheet: Sheet; polygon: Polygon } | null {
    const st = this.engine.st;
    const target = this.engine.props.holeTarget;
    if (!st || !target) return null;
    const sheet = st.sheets.find((s) => s.id === target.sheetId);
    if (!sheet) return null;
    try {
      const face = faceById(sheet, target.faceId, this.engine.fold);
      return { W: sheetMatrix(sheet).multiply(face.matrix), sheet, polygon: face.polygon };
    } catch {
      return null;
    }
  }

  /** Where a client pixel meets the face's plane, in the face's own coordinates. */
  private facePoint(x: number, y: number): Point | null {
    const f = this.faceWorld();
    if (!f) return null;
    const origin = new Vector3().setFromMatrixPosition(f.W);
    const normal = new Vector3(0, 1, 0).transformDirection(f.W);
    const hit = this.engine
      .ray(x, y)
      .ray.intersectPlane(new Plane().setFromNormalAndCoplanarPoint(normal, origin), new Vector3());
    if (!hit) return null;
    const local = hit.applyMatrix4(f.W.clone().invert());
    return [local.x, local.z];
  }
}

/** A number badge: a white disc with the number in the hole's colour, 7 × 7 mm. */
function badge(n: number, colour: string, at: [number, number, number]): Sprite {
  const canvas = document.createElement("canvas");
  canvas.width = 64;
  canvas.height = 64;
  const g = canvas.getContext("2d");
  if (g) {
    g.fillStyle = "#ffffff";
    g.beginPath();
    g.arc(32, 32, 28, 0, Math.PI * 2);
    g.fill();
    g.fillStyle = colour;
    g.font = "bold 30px sans-serif";
    g.textAlign = "center";
    g.textBaseline = "middle";
    g.fillText(String(n), 32, 33);
  }
  const sprite = new Sprite(
    new SpriteMaterial({ map: new CanvasTexture(canvas), depthTest: false, transparent: true }),
  );
  sprite.scale.set(7, 7, 1);
  sprite.position.set(...at);
  sprite.renderOrder = 38;
  return sprite;
}
