// Records of the project file and of the geometry kernel: plain JSON-shaped values.
import type { CadRecord, Topology } from "./cadTypes";
import type { FormationRecord } from "./formationTypes";
import type { Parameter, PlacementConstraint, SpatialConstraint } from "./solveTypes";
import type { CutSegment, PathNode, Point, Polygon, Crease, Vec3 } from "./primitives";

export type { FormationRecord } from "./formationTypes";
export type {
  FormulaNode,
  Parameter,
  ParameterBinding,
  PlacementAnchor,
  PlacementConstraint,
  SpatialConstraint,
  SpatialEntityRef,
} from "./solveTypes";

export type { Crease, CreaseDirection, CutSegment, PathNode, Point, Polygon, Ring, Vec3 } from "./primitives";

export interface SheetFolding {
  lockedCreases: string[];
  [extra: string]: unknown;
}

/** Provenance of a sheet made from an imported dieline (key "imported"). */
export interface ImportProvenance {
  taskId?: string;
  document?: string;
  tolerance?: number;
  finite?: boolean;
  sources?: string[];
  source?: unknown;
  [extra: string]: unknown;
}

export interface Sheet {
  id: string;
  name: string;
  polygon: Polygon;
  creases: Crease[];
  thickness: number;
  color: string;
  position: Vec3;
  rotation: Vec3;
  anchor: Point;
  cuts?: CutSegment[];
  outlinePath?: PathNode[];
  netPosition?: Point;
  imported?: ImportProvenance;
  folding?: SheetFolding | null;
  /** The applied forming result. */
  formation?: FormationRecord;
  cad?: CadRecord;
  /** Derived from cad; never written to a file. */
  topology?: Topology;
  [extra: string]: unknown;
}

export type AttachmentKind = "glue" | "insert";

export interface Attachment {
  id: string;
  kind: AttachmentKind;
  /** Sheet that stays. */
  a: string;
  /** Sheet that is placed. */
  b: string;
  pointA: Point;
  pointB: Point;
  offset: Vec3;
  [extra: string]: unknown;
}

export interface NetCamera {
  center: Point;
  /** Millimetres per screen pixel. */
  scale: number;
  manual: boolean;
  [extra: string]: unknown;
}

export interface ProjectView {
  /** Fold fraction 0..1. */
  fold: number;
  showNet: boolean;
  netCamera?: NetCamera | null;
  netCameras?: Record<string, NetCamera> | null;
  [extra: string]: unknown;
}

export type GroupMemberKind = "point" | "boundary" | "crease" | "cut" | "face";

export interface GroupMember {
  sheetId: string;
  kind: GroupMemberKind;
  id: string;
  [extra: string]: unknown;
}

export interface Group {
  id: string;
  name: string;
  members: GroupMember[];
  [extra: string]: unknown;
}

export interface Project {
  format: "pliantora";
  version: number;
  name: string;
  sheets: Sheet[];
  attachments: Attachment[];
  view: ProjectView;
  updated?: string;
  groups?: Group[];
  /** Formula parameters, in evaluation order. */
  parameters?: Parameter[];
  /** Distance locks of the net. */
  placementConstraints?: PlacementConstraint[];
  /** 3D constraints between entities of the folded sheets. */
  spatialConstraints?: SpatialConstraint[];
  [extra: string]: unknown;
}

/** Axis-aligned box: x, y the smallest coordinates; w, h the extents. */
export interface Bounds {
  x: number;
  y: number;
  w: number;
  h: number;
}
