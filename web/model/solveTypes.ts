// Records of parameters, net distance locks and 3D constraints as a project file holds them.
import type { Vec3 } from "./primitives";

/** One node of a parsed formula (cached under a parameter's "ast"). */
export type FormulaNode =
  | { kind: "number"; value: number; unit: ParameterUnit }
  | { kind: "ref"; id: string }
  | { kind: "unary"; op: "+" | "-"; value: FormulaNode }
  | { kind: "binary"; op: "+" | "-" | "*" | "/"; left: FormulaNode; right: FormulaNode };

export type ParameterUnit = "mm" | "scalar";

/** The geometry measure a parameter drives: an edge, a linked extrusion or a hole measure. */
export interface ParameterBinding {
  sheetId: string;
  mode?: "local" | "shape";
  edgeId?: string;
  extrusionId?: string;
  featureId?: string;
  holeId?: string;
  property?: "width" | "height" | "radius";
  stage?: string;
  preservedLengths?: Record<string, number>;
  [extra: string]: unknown;
}

/** One entry of the project's "parameters" list; list order is evaluation order. */
export interface Parameter {
  id: string;
  name: string;
  expression: string;
  value: number;
  unit: ParameterUnit;
  ast?: FormulaNode;
  binding?: ParameterBinding;
  [extra: string]: unknown;
}

export type PlacementAnchorKind = "center" | "vertex" | "edge" | "face";
export type PlacementLocation = "center" | "left" | "right" | "top" | "bottom";
export type PlacementMode = "x" | "y" | "normal" | "center" | "coincident";

/** What a distance lock holds on to on one sheet. */
export interface PlacementAnchor {
  sheetId: string;
  kind: PlacementAnchorKind;
  /** Required unless kind is "center". */
  entityId?: string;
  location?: PlacementLocation | "";
  [extra: string]: unknown;
}

/** A translation-only lock of one sheet (target) against another (reference) in the net. */
export interface PlacementConstraint {
  id: string;
  name: string;
  target: PlacementAnchor;
  reference: PlacementAnchor;
  mode: PlacementMode;
  distance: number;
  enabled: boolean;
  alsoGap?: boolean;
  [extra: string]: unknown;
}

export type SpatialKind =
  | "fixed"
  | "parallel"
  | "perpendicular"
  | "angle"
  | "coincident"
  | "center"
  | "distance"
  | "axisDistance"
  | "axisParallel"
  | "coplanar";

/** A vertex, straight edge or crease, or face of a sheet, by its stable identifier. */
export interface SpatialEntityRef {
  sheetId: string;
  kind: "vertex" | "edge" | "face";
  entityId: string;
  [extra: string]: unknown;
}

/** One 3D constraint; "a" is the target entity (its sheet moves), "b" the reference. */
export interface SpatialConstraint {
  id: string;
  name: string;
  kind: SpatialKind;
  a: SpatialEntityRef;
  b?: SpatialEntityRef;
  axis: "x" | "y" | "z";
  value: number;
  enabled: boolean;
  fixedPoints?: Vec3[];
  [extra: string]: unknown;
}
