// Points, rings and the line records of a sheet: the types every record of the model is made of.

/** [x, y] in millimetres in a sheet's flat frame (x right, y down). */
export type Point = [number, number];
export type Vec3 = [number, number, number];
/** An open ring: the last point does not repeat the first. */
export type Ring = Point[];
/** Ring 0 is the outline; further rings are holes. */
export type Polygon = Ring[];

export type CreaseDirection = "mountain" | "valley";

export interface Crease {
  id: string;
  a: Point;
  b: Point;
  /** Unsigned fold angle in degrees reached at fold fraction 1 (0..180). */
  angle: number;
  direction: CreaseDirection;
  side: 1 | -1;
  [extra: string]: unknown;
}

export interface CutSegment {
  id: string;
  a: Point;
  b: Point;
  [extra: string]: unknown;
}

/** One anchor of a cubic Bezier path with optional handles. */
export interface PathNode {
  point: Point;
  in?: Point;
  out?: Point;
  [extra: string]: unknown;
}
