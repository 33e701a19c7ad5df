// The robust overlay the boolean adapter turns to when the fast sweep gives up: topology built on
// exact predicates, snapping the inputs onto each other only where an overlay would not close.
// Results come in the sweep's own form (see `sweepForm`), so callers cannot tell the two apart.
import Coordinate from "jsts/org/locationtech/jts/geom/Coordinate.js";
import GeometryFactory from "jsts/org/locationtech/jts/geom/GeometryFactory.js";
import OverlayOp from "jsts/org/locationtech/jts/operation/overlay/OverlayOp.js";
import SnapIfNeededOverlayOp from "jsts/org/locationtech/jts/operation/overlay/snap/SnapIfNeededOverlayOp.js";
import { ringArea } from "./geometry";
import type { Point, Polygon, Ring } from "./types";

export type OverlayKind = "intersection" | "difference" | "union";

/** The library's geometry, as far as the adapter reads it. */
interface JtsGeometry {
  getNumGeometries(): number;
  getGeometryN(n: number): JtsGeometry;
  getGeometryType(): string;
  isEmpty(): boolean;
  getExteriorRing(): JtsGeometry;
  getNumInteriorRing(): number;
  getInteriorRingN(n: number): JtsGeometry;
  getCoordinates(): { x: number; y: number }[];
}

interface JtsFactory {
  createLinearRing(coords: unknown[]): unknown;
  createPolygon(shell: unknown, holes: unknown[]): JtsGeometry;
  createMultiPolygon(polys: JtsGeometry[]): JtsGeometry;
}

const factory = new GeometryFactory() as unknown as JtsFactory;
const OP_CODE: Record<Exclude<OverlayKind, "union">, number> = {
  intersection: OverlayOp.INTERSECTION as number,
  difference: OverlayOp.DIFFERENCE as number,
};

/** The ring closed, without repeated points; null when it keeps fewer than 3 distinct points. */
function ringCoordinates(ring: Ring): unknown[] | null {
  const pts: Point[] = [];
  for (const p of ring) {
    const last = pts[pts.length - 1];
    if (!last || last[0] !== p[0] || last[1] !== p[1]) pts.push(p);
  }
  while (pts.length > 1 && pts[0][0] === pts[pts.length - 1][0] && pts[0][1] === pts[pts.length - 1][1]) pts.pop();
  if (pts.length < 3) return null;
  const coords = pts.map((p) => new Coordinate(p[0], p[1]) as unknown);
  coords.push(new Coordinate(pts[0][0], pts[0][1]));
  return coords;
}

/** The polygons as one geometry, their overlaps merged (the sweep reads a list of polygons as their union). */
function geometryOf(polys: readonly Polygon[]): JtsGeometry {
  const parts: JtsGeometry[] = [];
  for (const poly of polys) {
    const shell = poly[0] ? ringCoordinates(poly[0]) : null;
    if (!shell) continue;
    const holes: unknown[] = [];
    for (let r = 1; r < poly.length; r++) {
      const hole = ringCoordinates(poly[r]);
      if (hole) holes.push(factory.createLinearRing(hole));
    }
    parts.push(factory.createPolygon(factory.createLinearRing(shell), holes));
  }
  return parts.length > 1 ? unionOf(parts, 0, parts.length) : factory.createMultiPolygon(parts);
}

/** The union of parts[from..to), halves first, so that no overlay grows much larger than its result. */
function unionOf(parts: JtsGeometry[], from: number, to: number): JtsGeometry {
  if (to - from === 1) return parts[from];
  const mid = (from + to) >> 1;
  return SnapIfNeededOverlayOp.overlayOp(
    unionOf(parts, from, mid),
    unionOf(parts, mid, to),
    OverlayOp.UNION as number,
  ) as JtsGeometry;
}

function ringOf(g: JtsGeometry): Ring {
  return g.getCoordinates().map((c): Point => [c.x, c.y]);
}

function polygonsOf(g: JtsGeometry): Polygon[] {
  const out: Polygon[] = [];
  for (let i = 0; i < g.getNumGeometries(); i++) {
    const part = g.getGeometryN(i);
    if (part.isEmpty()) continue;
    const type = part.getGeometryType();
    if (type === "Polygon") {
      const rings = [ringOf(part.getExteriorRing())];
      for (let h = 0; h < part.getNumInteriorRing(); h++) rings.push(ringOf(part.getInteriorRingN(h)));
      out.push(rings);
    } else if (type === "MultiPolygon" || type === "GeometryCollection") {
      out.push(...polygonsOf(part));
    }
  }
  return out;
}

function sweepFirstIndex(ring: Ring): number {
  let s = 0;
  for (let i = 1; i < ring.length; i++) {
    const p = ring[i];
    if (p[0] < ring[s][0] || (p[0] === ring[s][0] && p[1] < ring[s][1])) s = i;
  }
  return s;
}

/** The open ring started at its first point in sweep order, turned to a positive area (negative for a hole). */
function sweepRing(closed: Ring, hole: boolean): Ring {
  const ring = closed.slice();
  const a = ring[0];
  const b = ring[ring.length - 1];
  if (ring.length > 1 && a[0] === b[0] && a[1] === b[1]) ring.pop();
  const n = ring.length;
  if (n === 0) return ring;
  const s = sweepFirstIndex(ring);
  const area = ringArea(ring);
  const forward = hole ? area <= 0 : area >= 0;
  const out: Ring = new Array(n);
  for (let k = 0; k < n; k++) {
    const p = ring[forward ? (s + k) % n : (s - k + n) % n];
    out[k] = [p[0], p[1]];
  }
  return out;
}

/**
 * Polygons in the sweep's form: each ring open and started at its first point in sweep order
 * (smallest x, then y), outlines counter-clockwise, holes clockwise and in sweep order of those
 * first points.
 */
export function sweepForm(polys: readonly Polygon[]): Polygon[] {
  return polys.map((poly) => {
    const holes = poly.slice(1).map((r) => sweepRing(r, true));
    holes.sort((p, q) => p[0][0] - q[0][0] || p[0][1] - q[0][1]);
    return [sweepRing(poly[0], false), ...holes];
  });
}

/** Where an overlay stopped, when the library says so. */
export class OverlayFailed extends Error {
  constructor(
    message: string,
    readonly place: Point | null,
  ) {
    super(message);
  }
}

function placeOf(err: unknown): Point | null {
  const c = (err as { getCoordinate?: () => { x: number; y: number } | null }).getCoordinate?.();
  return c && Number.isFinite(c.x) && Number.isFinite(c.y) ? [c.x, c.y] : null;
}

/**
 * The boolean of lists of polygons (each list read as the union of its polygons; `union` of one
 * list merges it), in the sweep's form. Throws `OverlayFailed` when the overlay cannot be built.
 */
export function robustOverlay(kind: OverlayKind, operands: readonly (readonly Polygon[])[]): Polygon[] {
  try {
    let result: JtsGeometry;
    if (operands.length === 1) {
      result = geometryOf(operands[0]);
    } else if (kind === "union") {
      result = geometryOf(operands.flat());
    } else {
      result = SnapIfNeededOverlayOp.overlayOp(
        geometryOf(operands[0]),
        geometryOf(operands[1]),
        OP_CODE[kind],
      ) as JtsGeometry;
    }
    return sweepForm(polygonsOf(result).filter((p) => Math.abs(ringArea(p[0])) > 0));
  } catch (err) {
    throw new OverlayFailed(err instanceof Error ? err.message : String(err), placeOf(err));
  }
}
