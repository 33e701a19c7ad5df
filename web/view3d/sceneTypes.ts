// Properties, handle and state of the 3D view.
import type { Group, Object3D, OrthographicCamera, PerspectiveCamera, Scene, Vector3, WebGLRenderer } from "three";
import type { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import type { TransformControls } from "three/examples/jsm/controls/TransformControls.js";
import type { ExtrudeResult } from "../history/extrude";
import type { EdgeRef, Selection, VertexRef } from "../model/refs";
import type { GroupMember, Point, Project, Sheet, Vec3 } from "../model/types";
import type { PickEvent } from "../workbench/selection";
import type {
  DisplayMode,
  HoleNodeSide,
  HoleOverlay,
  HoleSketch,
  HoleTarget,
  HoverRef,
  SceneViewHandle as ShellSceneViewHandle,
} from "../workbench/state";

export type { DisplayMode } from "../workbench/state";

export type ViewDirection = "top" | "front" | "right" | "left" | "back" | "bottom" | "iso";

export interface SceneStats {
  fps: number;
  triangles: number;
}

export interface ExtrusionProgress {
  length: number;
  angle: number;
}

/** A commit callback answers false when the shell refused it (the view then rebuilds). */
type Commit = boolean | void;

export interface SceneViewProps {
  project: Project;
  selected: string;
  selection: Selection;
  selectedCrease: string | null;
  tool: string;
  linkedFold?: boolean;
  transparent?: boolean;
  displayMode?: DisplayMode;
  snap?: boolean;
  snapStep?: number;
  radius?: number;
  visible?: boolean;
  activeView?: "3d" | "net";
  hover?: HoverRef | null;
  groupMembers?: GroupMember[];
  draft?: Point[];
  extrudeAngle?: number;
  holeTarget?: HoleTarget | null;
  holeDraft?: HoleSketch | null;
  holeOverlays?: HoleOverlay[];
  onPick?(event: PickEvent): void;
  onHover?(hover: HoverRef | null): void;
  onBoxSelect?(
    sheetId: string,
    boxed: { objects: string[]; edges: EdgeRef[]; points: VertexRef[] },
    shift: boolean,
  ): void;
  onCreate?(sheet: Sheet): Commit;
  onDrawing?(count: number): void;
  onSketch?(sketch: HoleSketch | null): void;
  onSketchFinish?(sketch?: HoleSketch): void;
  onEditHole?(): void;
  onHolePick?(id: string, shift: boolean): void;
  onHoleMove?(delta: Point, final: boolean, copy?: boolean, cancel?: boolean): void;
  onHoleNode?(holeId: string, index: number, side: HoleNodeSide, point: Point, final?: boolean): void;
  onHoleBox?(a: Point, b: Point, shift: boolean): void;
  onCommit?(sheet: Sheet): Commit;
  onObjectsCommit?(sheets: Sheet[], copy: boolean): Commit;
  onMove?(delta: Vec3): void;
  onFold?(angle: number): Commit;
  onExtrude?(distance: number): Commit;
  onExtrusion?(result: ExtrudeResult): Commit;
  onExtrusionProgress?(progress: ExtrusionProgress | null): void;
  onContext?(x: number, y: number): void;
  onError?(text: string): void;
  onWarnings?(warnings: string[]): void;
  onStats?(stats: SceneStats): void;
}

export interface SceneViewHandle extends ShellSceneViewHandle {
  view(direction: ViewDirection): void;
}

/** A posed outline segment of a drawn sheet. */
export interface HoverEdge {
  sheetId: string;
  id: string | undefined;
  a: Vector3;
  b: Vector3;
}

export interface SceneState {
  scene: Scene;
  camera: PerspectiveCamera | OrthographicCamera;
  setCamera(camera: PerspectiveCamera | OrthographicCamera): void;
  renderer: WebGLRenderer;
  orbit: OrbitControls;
  transform: TransformControls;
  pivot: Object3D;
  paper: Group;
  overlay: Group;
  hoverOverlay: Group;
  drawing: Group;
  handle: Group;
  meshes: Object3D[];
  sheets: Sheet[];
  hoverEdges: HoverEdge[];
  triangles: number;
}
