// Clipping a crease to the material of a sheet: along its whole line, or to its own segment.
import type { Crease, Point, Polygon, Sheet } from "./types";
import { hasImported, orient, pointInPolygon, type Segment } from "./geometry";

type Line = Pick<Crease, "a" | "b">;

/** Sorted positions (mm from a along the unit direction) of the pieces of the line that have material on both sides. */
function creaseIntervals(polygon: Polygon, a: Point, b: Point): { u: Point; spans: [number, number][] } | null {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const len = Math.hypot(dx, dy);
  if (!(len >= 1e-6)) return null;
  const u: Point = [dx / len, dy / len];
  const hits: number[] = [];
  for (const ring of polygon) {
    const n = ring.length;
    for (let i = 0; i < n; i++) {
      const p = ring[i];
      const q = ring[(i + 1) % n];
      const ex = q[0] - p[0];
      const ey = q[1] - p[1];
      const den = u[0] * ey - u[1] * ex;
      if (Math.abs(den) < 1e-6) {
        // Parallel: an edge lying on the line gives both its ends.
        if (Math.abs(orient(a, b, p)) < 1e-6) {
          hits.push((p[0] - a[0]) * u[0] + (p[1] - a[1]) * u[1], (q[0] - a[0]) * u[0] + (q[1] - a[1]) * u[1]);
        }
        continue;
      }
      const wx = p[0] - a[0];
      const wy = p[1] - a[1];
      const r = (u[0] * wy - u[1] * wx) / -den;
      if (r >= -1e-6 && r <= 1 + 1e-6) hits.push((wx * ey - wy * ex) / den);
    }
  }
  hits.sort((x, y) => x - y);
  const pos = hits.filter((v, i) => i === 0 || v - hits[i - 1] > 1e-6);
  const nx = -u[1];
  const ny = u[0];
  const spans: [number, number][] = [];
  for (let i = 0; i + 1 < pos.length; i++) {
    const m = (pos[i] + pos[i + 1]) / 2;
    const mx = a[0] + u[0] * m;
    const my = a[1] + u[1] * m;
    if (pointInPolygon([mx + nx * 1e-5, my + ny * 1e-5], polygon) && pointInPolygon([mx - nx * 1e-5, my - ny * 1e-5], polygon)) {
      spans.push([pos[i], pos[i + 1]]);
    }
  }
  return { u, spans };
}

const at = (a: Point, u: Point, s: number): Point => [a[0] + u[0] * s, a[1] + u[1] * s];

/**
 * The pieces of the crease's whole line (also beyond a and b) that have material on both sides
 * (probes 1e-5 mm either side of each piece's middle), as [start, end] from a towards b.
 * Empty when a and b are less than 1e-6 apart or the line misses the material.
 */
export function clipCreaseToPolygon(polygon: Polygon, crease: Line): Segment[] {
  const r = creaseIntervals(polygon, crease.a, crease.b);
  if (!r) return [];
  return r.spans.map(([s0, s1]) => [at(crease.a, r.u, s0), at(crease.a, r.u, s1)]);
}

/**
 * `clipCreaseToPolygon` of the sheet's polygon; on a sheet whose `imported` has `finite` true each
 * piece is clamped to the segment a..b and kept when more than 1e-7 mm remain (none when the
 * crease is shorter than 1e-8 mm). Never throws.
 */
export function clipCreaseFinite(sheet: Pick<Sheet, "polygon" | "imported">, crease: Line): Segment[] {
  const finite = hasImported(sheet) && sheet.imported?.finite === true;
  if (!finite) return clipCreaseToPolygon(sheet.polygon, crease);
  const { a, b } = crease;
  const L = Math.hypot(b[0] - a[0], b[1] - a[1]);
  if (!(L >= 1e-8)) return [];
  const r = creaseIntervals(sheet.polygon, a, b);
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
