// The one adapter over the polygon library: every polygon boolean of the kernel goes through here.
import polygonClipping from "polygon-clipping";
import type { Point, Polygon, Ring, Sheet } from "./types";
import { ringArea } from "./geometry";

/** A list of polygons, as boolean results come. */
export type MultiPolygon = Polygon[];
/** What a boolean accepts: one polygon or a list of them; rings open or closed. */
export type Geom = Polygon | MultiPolygon;

/** Relative sine below which a vertex counts as collinear with its neighbours. */
const COLLINEAR = 1e-10;

function isMulti(g: Geom): g is MultiPolygon {
  const first = (g as unknown[])[0];
  if (!Array.isArray(first)) return false;
  const inner = first[0];
  return Array.isArray(inner) && Array.isArray(inner[0]);
}

// The library gives garbage for infinite coordinates and throws on NaN; refuse both up front.
function assertFinite(g: Geom, message: string): void {
  if (!Array.isArray(g)) throw new Error(message);
  const polys = isMulti(g) ? g : [g as Polygon];
  for (const poly of polys) {
    if (!Array.isArray(poly)) throw new Error(message);
    for (const ring of poly) {
      if (!Array.isArray(ring)) throw new Error(message);
      for (const p of ring) {
        if (!Array.isArray(p) || !Number.isFinite(p[0]) || !Number.isFinite(p[1])) throw new Error(message);
      }
    }
  }
}

function cross(o: Point, a: Point, b: Point): number {
  return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

function collinear(prev: Point, cur: Point, next: Point): boolean {
  const l1 = Math.hypot(cur[0] - prev[0], cur[1] - prev[1]);
  const l2 = Math.hypot(next[0] - cur[0], next[1] - cur[1]);
  if (l1 === 0 || l2 === 0) return true;
  return Math.abs(cross(prev, cur, next)) <= COLLINEAR * l1 * l2;
}

/** Open ring without repeated or collinear vertices (a stack pass, then the wrap-around). */
function tidyRing(closed: Ring): Ring {
  let pts = closed.slice();
  if (pts.length > 1) {
    const a = pts[0];
    const b = pts[pts.length - 1];
    if (a[0] === b[0] && a[1] === b[1]) pts.pop();
  }
  const st: Point[] = [];
  for (const p of pts) {
    while (st.length >= 2 && collinear(st[st.length - 2], st[st.length - 1], p)) st.pop();
    if (st.length === 1 && st[0][0] === p[0] && st[0][1] === p[1]) continue;
    st.push(p);
  }
  pts = st;
  // Across the seam: the last and the first vertices have neighbours on both ends.
  let changed = true;
  while (changed && pts.length >= 3) {
    changed = false;
    const n = pts.length;
    if (collinear(pts[n - 2], pts[n - 1], pts[0])) {
      pts.pop();
      changed = true;
    } else if (collinear(pts[n - 1], pts[0], pts[1])) {
      pts.shift();
      changed = true;
    }
  }
  return pts.map((p) => [p[0], p[1]] as Point);
}

function smallestVertex(ring: Ring): Point {
  let best = ring[0];
  for (const p of ring) if (p[0] < best[0] || (p[0] === best[0] && p[1] < best[1])) best = p;
  return best;
}

function tidyResult(result: MultiPolygon): MultiPolygon {
  const out: { poly: Polygon; key: Point; area: number }[] = [];
  for (const poly of result) {
    const outline = tidyRing(poly[0] ?? []);
    if (outline.length < 3) continue;
    const rings: Polygon = [outline];
    for (let r = 1; r < poly.length; r++) {
      const hole = tidyRing(poly[r]);
      if (hole.length >= 3) rings.push(hole);
    }
    out.push({ poly: rings, key: smallestVertex(outline), area: Math.abs(ringArea(outline)) });
  }
  // Stored cut features name parts by index and pieces are numbered in this order.
  out.sort((p, q) => p.key[0] - q.key[0] || p.key[1] - q.key[1] || q.area - p.area);
  return out.map((e) => e.poly);
}

function run(op: (g: Geom, ...gs: Geom[]) => MultiPolygon, geoms: readonly Geom[], message: string): MultiPolygon {
  for (const g of geoms) assertFinite(g, message);
  let raw: MultiPolygon;
  try {
    const [first, ...rest] = geoms;
    raw = op(first as never, ...(rest as never[]));
  } catch {
    throw new Error(message);
  }
  return tidyResult(raw);
}

/**
 * subject ∩ clip. Result polygons have open rings without collinear vertices and come sorted by
 * their outline's smallest vertex (x, then y; ties: larger area first). Any failure of the
 * library, and any non-finite coordinate, throws `message` (the calling operation's own text).
 */
export function intersection(subject: Geom, clip: Geom, message: string): MultiPolygon {
  return run(polygonClipping.intersection, [subject, clip], message);
}

/** subject minus clip; result form and failures as `intersection`. */
export function difference(subject: Geom, clip: Geom, message: string): MultiPolygon {
  return run(polygonClipping.difference, [subject, clip], message);
}

/**
 * The union of a geometry's own rings and polygons (`union(g, message)`), or of two geometries
 * (`union(g, clip, message)`); result form and failures as `intersection`.
 */
export function union(subject: Geom, message: string): MultiPolygon;
export function union(subject: Geom, clip: Geom, message: string): MultiPolygon;
export function union(subject: Geom, clipOrMessage: Geom | string, message?: string): MultiPolygon {
  if (typeof clipOrMessage === "string" || clipOrMessage === undefined) {
    return run(polygonClipping.union, [subject], typeof clipOrMessage === "string" ? clipOrMessage : (message ?? ""));
  }
  return run(polygonClipping.union, [subject, clipOrMessage], message ?? "");
}

/**
 * A boolean result turned into open, usable polygons: a ring's last point is dropped when it lies
 * within 1e-6 of its first; polygons whose ring 0 keeps at least 3 points and an |area| above 1e-4
 * are kept. Returns new arrays.
 */
export function cleanClipResult(result: MultiPolygon): MultiPolygon {
  const out: MultiPolygon = [];
  for (const poly of result) {
    const rings = poly.map((ring) => {
      const r = ring.slice();
      if (r.length > 1) {
        const a = r[0];
        const b = r[r.length - 1];
        if (Math.hypot(a[0] - b[0], a[1] - b[1]) <= 1e-6) r.pop();
      }
      return r;
    });
    if (rings.length > 0 && rings[0].length >= 3 && Math.abs(ringArea(rings[0])) > 1e-4) out.push(rings);
  }
  return out;
}

/** The sheet's polygon minus one ring, as usable parts; a library failure throws `message`. */
export function subtractRing(sheet: Pick<Sheet, "polygon">, ring: Ring, message = "孔洞导致纸样分件"): MultiPolygon {
  return cleanClipResult(difference(sheet.polygon, [ring], message));
}
