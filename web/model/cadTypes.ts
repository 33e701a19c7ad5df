// Records of a sheet's modelling history (sheet key "cad") and its derived topology (its limits are in ./limits).
import type { Crease, CutSegment, PathNode, Point, Polygon } from "./primitives";

/** Smallest extrusion length and hole size; smallest local-dimension length. */
export const MIN_LENGTH = 0.1;

// ---------------------------------------------------------------------------
// The history record (sheet key "cad").

/** The sheet before any feature; keys in the order polygon, cuts?, creases, anchor, outlinePath?. */
export interface CadBase {
  polygon: Polygon;
  /** Present only when the sheet had at least one cut. */
  cuts?: CutSegment[];
  creases: Crease[];
  anchor: Point;
  /** Present only when the sheet had an outline path. */
  outlinePath?: PathNode[];
  [extra: string]: unknown;
}

/** Creases and cuts removed from the rebuilt sheet at the end of every full rebuild. */
export interface DeletedLines {
  creases: string[];
  cuts: string[];
  [extra: string]: unknown;
}

/** An edge length imposed by a parameter after one stage ("base" or a feature id) of the history. */
export interface LocalDimension {
  parameterId: string;
  /** Edge, crease or "<edge id>:local-segment:<n>". */
  edgeId: string;
  stage: string;
  length: number;
  preservedLengths?: Record<string, number>;
  frozen?: boolean;
  [extra: string]: unknown;
}

/**
 * The modelling history of a sheet. Key order of a new record (set by `ensureCad`):
 * base, baseEdgeIds, baseVertexIds, features, fixed, fixedVertex; labels is appended by the first topology.
 */
export interface CadRecord {
  base: CadBase;
  /** One list per base ring; ring 0 of a base with an outline path: one per outline node. */
  baseEdgeIds: string[][];
  baseVertexIds: string[][];
  features: Feature[];
  /** Datum vertex position in the base. */
  fixed: Point;
  /** Datum vertex index in base ring 0 (outline nodes when the base has an outline path). */
  fixedVertex: number;
  localDimensions?: LocalDimension[];
  preserveAngles?: boolean;
  deletedLines?: DeletedLines;
  /** Edge identifier -> "E<n>"; never renumbered, never removed. */
  labels?: Record<string, string>;
  [extra: string]: unknown;
}

// ---------------------------------------------------------------------------
// Features.

export type FeatureKind = "extrude" | "hole" | "holeBatch" | "crease" | "cut" | "edit";

/** A point tied to the topology: on a straight edge (edgeId, t) or as fractions of the ring-0 bounding box. */
export interface FeaturePoint {
  uv: Point;
  edgeId?: string;
  /** Required with edgeId: 0 at the edge's a end, 1 at its b end (not clamped). */
  t?: number;
  [extra: string]: unknown;
}

export type HoleProfileKind = "rectangle" | "circle" | "ellipse" | "rounded" | "pen";

/** Shape of a hole around its centre. */
export interface HoleProfile {
  kind: HoleProfileKind;
  /** Diameter for "circle". */
  width: number;
  /** Ignored by "circle". */
  height: number;
  /** Corner radius of "rounded"; present on every kind. */
  radius: number;
  /** Pen outline relative to the centre; required for "pen". */
  nodes?: PathNode[];
  [extra: string]: unknown;
}

/** One hole of a batch. */
export interface BatchHole {
  id: string;
  /** Centre as fractions of the face's bounding box. */
  uv: Point;
  profile: HoleProfile;
  /** Degrees; positive turns clockwise on screen. */
  rotation: number;
  /** A disabled hole stays in the record and cuts nothing. */
  enabled: boolean;
  /** A pattern member that keeps its own profile and rotation. */
  independent?: boolean;
  /** Displacement added after pattern placement. */
  offset?: Point;
  [extra: string]: unknown;
}

export type HolePatternKind = "horizontal" | "vertical" | "grid";
export type HolePatternSpacing = "gap" | "center";

/** A row, column or grid of copies of one hole of the same batch. count, rows and columns are always present. */
export interface HolePattern {
  id: string;
  sourceId: string;
  kind: HolePatternKind;
  spacing: HolePatternSpacing;
  count: number;
  rows: number;
  columns: number;
  gapX: number;
  gapY: number;
  /** The source first, then the copies. */
  members: string[];
  /** One per member; the first is 0. Without it a member sits in the slot of its position. */
  slots?: number[];
  [extra: string]: unknown;
}

/** A flap grown from a straight outline edge. */
export interface ExtrudeFeature {
  id: string;
  kind: "extrude";
  edgeId: string;
  length: number;
  /** -180..180; negative makes a mountain hinge. */
  angle: number;
  /** Unit vector the edge is moved along. */
  direction: Point;
  /** Also the identifier of the hinge crease. */
  hingeId: string;
  independentSides?: boolean;
  /** Side of the hinge crease when the user swapped it to -1 (absent: 1). */
  side?: 1 | -1;
  [extra: string]: unknown;
}

/** A single hole (older histories); its id is also the hole's id. */
export interface HoleFeature {
  id: string;
  kind: "hole";
  faceId: string;
  uv: Point;
  profile: HoleProfile;
  [extra: string]: unknown;
}

/** A group of holes on one face with optional patterns. */
export interface HoleBatchFeature {
  id: string;
  kind: "holeBatch";
  faceId: string;
  holes: BatchHole[];
  patterns: HolePattern[];
  [extra: string]: unknown;
}

/** A crease added by a direct edit; its id equals the crease's id. */
export interface CreaseFeature {
  id: string;
  kind: "crease";
  a: FeaturePoint;
  b: FeaturePoint;
  /** The crease as drawn; a and b are replaced by the resolved feature points on replay. */
  crease: Crease;
  [extra: string]: unknown;
}

/** A cut dividing the sheet; the sheet keeps part "part". */
export interface CutFeature {
  id: string;
  kind: "cut";
  points: FeaturePoint[];
  part: number;
  [extra: string]: unknown;
}

/** Displacement of one topology vertex. */
export interface VertexMove {
  id: string;
  delta: Point;
  [extra: string]: unknown;
}

/** Handle change of an outline node: null removes the handle, a point is a delta, absent keeps it. */
export interface HandleEdit {
  id: string;
  in?: Point | null;
  out?: Point | null;
  [extra: string]: unknown;
}

/** Displacement of a crease's ends. */
export interface CreaseEdit {
  id: string;
  a: Point;
  b: Point;
  [extra: string]: unknown;
}

/** A direct edit of vertex positions. Key order when captured: id, kind, creaseEdits, moves, handles, creases. */
export interface EditFeature {
  id: string;
  kind: "edit";
  creaseEdits?: CreaseEdit[];
  moves: VertexMove[];
  handles?: HandleEdit[];
  /** The crease list after the edit; used on replay only without creaseEdits. */
  creases: Crease[];
  [extra: string]: unknown;
}

export type Feature = ExtrudeFeature | HoleFeature | HoleBatchFeature | CreaseFeature | CutFeature | EditFeature;

// ---------------------------------------------------------------------------
// Topology (sheet key "topology"; derived, never stored).

/** An outline or hole edge with its stable identifier. */
export interface TopologyEdge {
  id: string;
  ring: number;
  /** Edge from vertex index to index + 1 (cyclic); ring 0 of an outline-path sheet: node segment. */
  index: number;
  a: Point;
  b: Point;
  curved?: boolean;
  featureId?: string;
}

/** A polygon vertex (ring 0 of an outline-path sheet: outline node) with its stable identifier. */
export interface TopologyVertex {
  id: string;
  ring: number;
  index: number;
  point: Point;
}

export interface Topology {
  edges: TopologyEdge[];
  vertices: TopologyVertex[];
}

/**
 * One entry of the feature-edge list a replay carries: a segment with a stable identifier.
 * ring/index: where it came from (0, 0 for segments a feature lays down itself); featureId: the
 * feature (for holes the hole) that made it, absent for base edges.
 */
export interface FeatureEdge {
  id: string;
  ring: number;
  index: number;
  a: Point;
  b: Point;
  curved?: boolean;
  featureId?: string;
}

/** A segment found by identifier: a topology edge (pieces joined) or a crease (ring -1, index 0). */
export interface EdgeSegment {
  id: string;
  ring: number;
  index: number;
  a: Point;
  b: Point;
  curved?: boolean;
  featureId?: string;
}
