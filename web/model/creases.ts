// Clipping a crease to the material of a sheet: along its whole line, or to its own segment.
import type { Crease, Point, Polygon, Ring, Sheet } from "./types";
import { hasImported, orient, pointInPolygon, type Segment } from "./geometry";

type Line = Pick<Crease, "a" | "b">;

/**
 * Where the clipping reads the outline: the edges (p, q) that may meet the line through a along
 * the unit direction u, each ring in order and every ring's edges in ascending order, and the
 * inside test of the polygon.
 */
interface Outline {
  edgesNear(a: Point, u: Point, len: number, visit: (p: Point, q: Point) => void): void;
  inside(p: Point): boolean;
}

/** Every edge, and the plain point-in-polygon test: right for a single crease. */
function plainOutline(polygon: Polygon): Outline {
  return {
    edgesNear(_a, _u, _len, visit) {
      for (const ring of polygon) {
        const n = ring.length;
        for (let i = 0; i < n; i++) visit(ring[i], ring[(i + 1) % n]);
      }
    },
    inside: (p) => pointInPolygon(p, polygon),
  };
}

/** Edges per box at the bottom, and boxes per box above. */
const FAN = 16;

/**
 * Boxes over runs of consecutive edges of a ring (edge i runs from vertex i to the next), FAN
 * edges per box at the bottom, FAN boxes per box on each level above. An outline's neighbouring
 * edges lie close together, so a line or a horizontal ray meets few boxes. Coordinates are
 * compared as they are (min and max carry a NaN through), so nothing a box skips could have
 * counted.
 */
class RingBoxes {
  /** Per level, bottom first: minX, minY, maxX, maxY of each box. */
  private readonly levels: Float64Array[] = [];

  constructor(private readonly ring: Ring) {
    const n = ring.length;
    let count = Math.ceil(n / FAN);
    let level = new Float64Array(4 * count);
    for (let b = 0; b < count; b++) {
      const first = b * FAN;
      const last = Math.min(n, first + FAN);
      let x0 = ring[first][0];
      let y0 = ring[first][1];
      let x1 = x0;
      let y1 = y0;
      for (let i = first + 1; i <= last; i++) {
        const p = ring[i % n];
        x0 = Math.min(x0, p[0]);
        y0 = Math.min(y0, p[1]);
        x1 = Math.max(x1, p[0]);
        y1 = Math.max(y1, p[1]);
      }
      level[4 * b] = x0;
      level[4 * b + 1] = y0;
      level[4 * b + 2] = x1;
      level[4 * b + 3] = y1;
    }
    this.levels.push(level);
    while (count > FAN) {
      const below = level;
      const belowCount = count;
      count = Math.ceil(count / FAN);
      level = new Float64Array(4 * count);
      for (let b = 0; b < count; b++) {
        const last = Math.min(belowCount, (b + 1) * FAN);
        let x0 = Infinity;
        let y0 = Infinity;
        let x1 = -Infinity;
        let y1 = -Infinity;
        for (let c = b * FAN; c < last; c++) {
          x0 = Math.min(x0, below[4 * c]);
          y0 = Math.min(y0, below[4 * c + 1]);
          x1 = Math.max(x1, below[4 * c + 2]);
          y1 = Math.max(y1, below[4 * c + 3]);
        }
        level[4 * b] = x0;
        level[4 * b + 1] = y0;
        level[4 * b + 2] = x1;
        level[4 * b + 3] = y1;
      }
      this.levels.push(level);
    }
  }

  /** The boxes one level down that box b of `depth` holds, as [first, end). */
  private childrenEnd(depth: number, b: number): number {
    return Math.min(this.levels[depth - 1].length / 4, (b + 1) * FAN);
  }

  /**
   * The edges that may meet the line through a along u (a crease of length len), in ascending
   * order: every edge whose box comes within a margin of the line larger than anything the hit
   * test accepts (an edge parameter 1e-6 beyond its ends, a parallel edge at 1e-6 / len) plus
   * rounding.
   */
  edgesNear(a: Point, u: Point, len: number, visit: (p: Point, q: Point) => void): void {
    const top = this.levels.length - 1;
    if (top < 0) return;
    const base = 2e-6 / len + 1e-9 * (Math.abs(a[0]) + Math.abs(a[1]) + 1);
    this.near(top, 0, this.levels[top].length / 4, a[0], a[1], u[0], u[1], base, visit);
  }

  // The walks below are written out rather than sharing one walk with a test passed in: they run
  // for every crease and every probe, and a closure made per call costs more than the tests.
  private near(
    depth: number,
    first: number,
    end: number,
    ax: number,
    ay: number,
    ux: number,
    uy: number,
    base: number,
    visit: (p: Point, q: Point) => void,
  ): void {
    const boxes = this.levels[depth];
    for (let b = first; b < end; b++) {
      const x0 = boxes[4 * b];
      const y0 = boxes[4 * b + 1];
      const x1 = boxes[4 * b + 2];
      const y1 = boxes[4 * b + 3];
      // Signed distances of the corners from the line.
      const d00 = ux * (y0 - ay) - uy * (x0 - ax);
      const d10 = ux * (y0 - ay) - uy * (x1 - ax);
      const d01 = ux * (y1 - ay) - uy * (x0 - ax);
      const d11 = ux * (y1 - ay) - uy * (x1 - ax);
      const tol =
        base + 1e-5 * (x1 - x0 + (y1 - y0)) + 1e-9 * (Math.abs(x0) + Math.abs(x1) + Math.abs(y0) + Math.abs(y1));
      const lo = Math.min(d00, d10, d01, d11);
      const hi = Math.max(d00, d10, d01, d11);
      if (lo > tol || hi < -tol) continue;
      if (depth > 0) {
        this.near(depth - 1, b * FAN, this.childrenEnd(depth, b), ax, ay, ux, uy, base, visit);
      } else {
        const { ring } = this;
        const n = ring.length;
        const last = Math.min(n, (b + 1) * FAN);
        for (let i = b * FAN; i < last; i++) visit(ring[i], ring[(i + 1) % n]);
      }
    }
  }

  /** Exactly `pointInRing`: the edges that straddle the height of p are the only ones that count. */
  contains(p: Point): boolean {
    const top = this.levels.length - 1;
    return top >= 0 && this.crossings(top, 0, this.levels[top].length / 4, p[0], p[1]);
  }

  /** Whether the edges in boxes [first, end) of `depth` cross the ray from (x, y) an odd number of times. */
  private crossings(depth: number, first: number, end: number, x: number, y: number): boolean {
    const boxes = this.levels[depth];
    let odd = false;
    for (let b = first; b < end; b++) {
      if (boxes[4 * b + 3] <= y || boxes[4 * b + 1] > y) continue;
      if (depth > 0) {
        if (this.crossings(depth - 1, b * FAN, this.childrenEnd(depth, b), x, y)) odd = !odd;
        continue;
      }
      const { ring } = this;
      const n = ring.length;
      const last = Math.min(n, (b + 1) * FAN);
      for (let i = b * FAN; i < last; i++) {
        // The same arithmetic as pointInRing, with pi the later vertex and pj the earlier.
        const pj = ring[i];
        const pi = ring[(i + 1) % n];
        const xi = pi[0];
        const yi = pi[1];
        const xj = pj[0];
        const yj = pj[1];
        if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) odd = !odd;
      }
    }
    return odd;
  }
}

/** The outline with its edges in boxes: for many creases over one large outline. */
function indexedOutline(polygon: Polygon): Outline {
  const rings = polygon.map((ring) => new RingBoxes(ring));
  return {
    edgesNear(a, u, len, visit) {
      for (const r of rings) r.edgesNear(a, u, len, visit);
    },
    inside(p) {
      if (rings.length === 0 || !rings[0].contains(p)) return false;
      for (let r = 1; r < rings.length; r++) if (rings[r].contains(p)) return false;
      return true;
    },
  };
}

/** Sorted positions (mm from a along the unit direction) of the pieces of the line that have material on both sides. */
function creaseIntervals(outline: Outline, a: Point, b: Point): { u: Point; spans: [number, number][] } | null {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const len = Math.hypot(dx, dy);
  if (!(len >= 1e-6)) return null;
  const u: Point = [dx / len, dy / len];
  const hits: number[] = [];
  outline.edgesNear(a, u, len, (p, q) => {
    const ex = q[0] - p[0];
    const ey = q[1] - p[1];
    const den = u[0] * ey - u[1] * ex;
    if (Math.abs(den) < 1e-6) {
      // Parallel: an edge lying on the line gives both its ends.
      if (Math.abs(orient(a, b, p)) < 1e-6) {
        hits.push((p[0] - a[0]) * u[0] + (p[1] - a[1]) * u[1], (q[0] - a[0]) * u[0] + (q[1] - a[1]) * u[1]);
      }
      return;
    }
    const wx = p[0] - a[0];
    const wy = p[1] - a[1];
    const r = (u[0] * wy - u[1] * wx) / -den;
    if (r >= -1e-6 && r <= 1 + 1e-6) hits.push((wx * ey - wy * ex) / den);
  });
  hits.sort((x, y) => x - y);
  const pos = hits.filter((v, i) => i === 0 || v - hits[i - 1] > 1e-6);
  const nx = -u[1];
  const ny = u[0];
  const spans: [number, number][] = [];
  for (let i = 0; i + 1 < pos.length; i++) {
    const m = (pos[i] + pos[i + 1]) / 2;
    const mx = a[0] + u[0] * m;
    const my = a[1] + u[1] * m;
    if (outline.inside([mx + nx * 1e-5, my + ny * 1e-5]) && outline.inside([mx - nx * 1e-5, my - ny * 1e-5])) {
      spans.push([pos[i], pos[i + 1]]);
    }
  }
  return { u, spans };
}

const at = (a: Point, u: Point, s: number): Point => [a[0] + u[0] * s, a[1] + u[1] * s];

function wholeLine(outline: Outline, crease: Line): Segment[] {
  const r = creaseIntervals(outline, crease.a, crease.b);
  if (!r) return [];
  return r.spans.map(([s0, s1]) => [at(crease.a, r.u, s0), at(crease.a, r.u, s1)]);
}

function finitePieces(outline: Outline, sheet: Pick<Sheet, "imported">, crease: Line): Segment[] {
  const finite = hasImported(sheet) && sheet.imported?.finite === true;
  if (!finite) return wholeLine(outline, crease);
  const { a, b } = crease;
  const L = Math.hypot(b[0] - a[0], b[1] - a[1]);
  if (!(L >= 1e-8)) return [];
  const r = creaseIntervals(outline, a, b);
  if (!r) return [];
  const out: Segment[] = [];
  for (const [s0, s1] of r.spans) {
    const lo = Math.max(0, s0);
    const hi = Math.min(L, s1);
    if (hi - lo > 1e-7) {
      out.push([lo === 0 ? [a[0], a[1]] : at(a, r.u, lo), hi === L ? [b[0], b[1]] : at(a, r.u, hi)]);
    }
  }
  return out;
}

/**
 * The pieces of the crease's whole line (also beyond a and b) that have material on both sides
 * (probes 1e-5 mm either side of each piece's middle), as [start, end] from a towards b.
 * Empty when a and b are less than 1e-6 apart or the line misses the material.
 */
export function clipCreaseToPolygon(polygon: Polygon, crease: Line): Segment[] {
  return wholeLine(plainOutline(polygon), crease);
}

/**
 * `clipCreaseToPolygon` of the sheet's polygon; on a sheet whose `imported` has `finite` true each
 * piece is clamped to the segment a..b and kept when more than 1e-7 mm remain (none when the
 * crease is shorter than 1e-8 mm). Never throws.
 */
export function clipCreaseFinite(sheet: Pick<Sheet, "polygon" | "imported">, crease: Line): Segment[] {
  return finitePieces(plainOutline(sheet.polygon), sheet, crease);
}

/**
 * `clipCreaseFinite` for many creases of one sheet: the outline's edges are put in boxes once, so
 * each crease reads only the edges near its line and the rings near each probe's height. The
 * pieces are exactly those of `clipCreaseFinite`. The sheet must not change while it is in use.
 */
export function creaseClipper(sheet: Pick<Sheet, "polygon" | "imported">): (crease: Line) => Segment[] {
  const outline = indexedOutline(sheet.polygon);
  return (crease) => finitePieces(outline, sheet, crease);
}
