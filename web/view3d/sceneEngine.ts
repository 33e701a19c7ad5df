// What the 3D view's parts (pointer input, picking, gizmo drags, ground drawing, the hole session) use of its engine.
import type { Group, Intersection, Object3D, Raycaster, Vector3 } from "three";
import type { FoldSessionMesh } from "../linkage/sessionMesh";
import type { Point, Sheet } from "../model/types";
import type { SceneState, SceneViewProps } from "./sceneTypes";

/** A pointer drag under way; the engine holds one at a time and hands it the moves and the release. */
export interface PointerDrag {
  move(e: PointerEvent): void;
  /** The release, after the engine has let the pointer go; `moved` is the distance from the press in pixels. */
  end(e: PointerEvent, moved: number): void;
  /** Takes back what the drag sent while it ran (an Escape, a lost pointer, a change of tool). */
  cancel?(): void;
}

/** Client pixel position of a world point; `ok` is false outside the camera's depth range. */
export interface ScreenPoint {
  x: number;
  y: number;
  ok: boolean;
}

/** The engine as its parts see it. Each part names the members it uses with `Pick`. */
export interface SceneEngine {
  readonly host: HTMLElement;
  /** The latest properties: replaced on every render, so read them when used and never keep them. */
  readonly props: SceneViewProps;
  /** The scene; null without WebGL and after `dispose`. */
  readonly st: SceneState | null;
  /** The project's fold progress (1 when unset or not a number). */
  readonly fold: number;
  /** The tool the gizmo acts as: the linked fold tool turns like the rotate tool. */
  readonly effectiveTool: string;
  /** The pointer drag under way, if any. */
  readonly drag: PointerDrag | null;
  /** The current sheet as drawn (after attachments). */
  drawnCurrent(): Sheet | undefined;
  /** The project's own record of a sheet (drags commit onto it, not onto the assembled copy). */
  recordOf(id: string): Sheet | undefined;
  project(v: Vector3): ScreenPoint;
  /** The engine's ray caster, set through a client pixel. */
  ray(x: number, y: number): Raycaster;
  /** The nearest paper mesh under a client pixel. */
  hitPaper(x: number, y: number): Intersection<Object3D> | undefined;
  /** Screen distance (pixels) from a client pixel to a world segment, and where along it the nearest point is. */
  segmentDistance(px: number, py: number, a: Vector3, b: Vector3): { d: number; t: number };
  /** Where a client pixel meets the ground plane, on the snap grid when snapping is on. */
  groundPoint(x: number, y: number): Point | null;
  /** Shows a text beside the pointer; null hides it. */
  showGesture(text: string | null): void;
  /** The sub-group of the drawing group with this name, made when missing. */
  drawingLayer(name: string): Group;
  /** The sub-group for what drags draw (copies, outlines); cleared on cancel. */
  dragLayer(): Group;
  /** Shows a sheet in place of its paper mesh until the next rebuild. */
  previewSheet(sheet: Sheet, live?: FoldSessionMesh): void;
  /** Snapping of the gizmo's steps. */
  setSnaps(on: boolean): void;
  /** Makes `drag` the drag under way: orbit and gizmo pause, and the canvas captures the pointer. */
  startDrag(e: PointerEvent, drag: PointerDrag): void;
  /** Ends the drag under way without telling it: orbit and gizmo resume, the pointer is released. */
  endDrag(e?: PointerEvent): void;
  /** Rebuilds the scene from the properties, dropping every preview. */
  rebuild(): void;
}
