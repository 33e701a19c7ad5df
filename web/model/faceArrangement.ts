// The faces of an imported sheet: the planar arrangement of its outline, cuts and creases.
import type { Point, Polygon, Ring, Sheet } from "./types";
import { difference, intersection, union, unionOfClearRing } from "./clip";
import { shortcutsOn } from "./shortcuts";
import { pointInRing, pointSegmentDistance, ringArea, visitRingEdges } from "./geometry";
import { sortShort } from "./sortShort";

/** Messages of the face arrangement. */
export const NO_FACE = "有限折痕未形成有效纸面";
export const TOO_MANY_FACES = "导入纸面超过 512 个，请分批发送";
const MAX_FACES = 512;

interface Seg {
  p: Point;
  q: Point;
  dx: number;
  dy: number;
  params: number[];
  // Box grown so that every pair the tests below could join overlaps.
  x0: number;
  x1: number;
  y0: number;
  y1: number;
}

function makeSeg(p: Point, q: Point): Seg {
  const dx = q[0] - p[0];
  const dy = q[1] - p[1];
  const len = Math.hypot(dx, dy);
  // Crossings are accepted 1e-8 of the length beyond the ends; parallel ends within 1e-7 / length.
  const m = len > 0 ? 2e-8 * len + 2e-7 / len : 0;
  const pad = m + 1e-9 * (1 + Math.abs(p[0]) + Math.abs(p[1]) + Math.abs(dx) + Math.abs(dy));
  return {
    p,
    q,
    dx,
    dy,
    params: [0, 1],
    x0: Math.min(p[0], q[0]) - pad,
    x1: Math.max(p[0], q[0]) + pad,
    y0: Math.min(p[1], q[1]) - pad,
    y1: Math.max(p[1], q[1]) + pad,
  };
}

const clamp01 = (t: number) => (t < 0 ? 0 : t > 1 ? 1 : t);
const byValue = (x: number, y: number): number => x - y;

/** Adds to S's list the parameter of E's end e when it lies strictly inside S and on its line. */
function projectEnd(S: Seg, e: Point): void {
  const wx = e[0] - S.p[0];
  const wy = e[1] - S.p[1];
  const t = (wx * S.dx + wy * S.dy) / (S.dx * S.dx + S.dy * S.dy);
  if (t > 0 && t < 1 && Math.abs(wx * S.dy - wy * S.dx) < 1e-7) S.params.push(t);
}

/** Splits both segments where they meet; true when either was split inside (not at an end). */
function splitPair(P: Seg, Q: Seg): boolean {
  const np = P.params.length;
  const nq = Q.params.length;
  const cr = P.dx * Q.dy - P.dy * Q.dx;
  if (Math.abs(cr) > 1e-10) {
    const wx = Q.p[0] - P.p[0];
    const wy = Q.p[1] - P.p[1];
    const t = (wx * Q.dy - wy * Q.dx) / cr;
    const s = (wx * P.dy - wy * P.dx) / cr;
    if (t >= -1e-8 && t <= 1 + 1e-8 && s >= -1e-8 && s <= 1 + 1e-8) {
      P.params.push(clamp01(t));
      Q.params.push(clamp01(s));
    }
  } else {
    projectEnd(P, Q.p);
    projectEnd(P, Q.q);
    projectEnd(Q, P.p);
    projectEnd(Q, P.q);
  }
  return splitInside(P.params, np) || splitInside(Q.params, nq);
}

/** True when a parameter from index `from` on lies strictly inside the segment. */
function splitInside(params: readonly number[], from: number): boolean {
  for (let k = from; k < params.length; k++) if (params[k] > 0 && params[k] < 1) return true;
  return false;
}

/** Vertices keyed by coordinates rounded to 1e-6 mm; the first point seen with a key gives the vertex. */
class VertexTable {
  readonly points: Point[] = [];
  // By rounded x, then rounded y: number keys meet as "x,y" texts would (-0 as 0, NaN as NaN) without a string per lookup.
  private readonly byKey = new Map<number, Map<number, number>>();

  private at(kx: number, ky: number): number | undefined {
    return this.byKey.get(kx)?.get(ky);
  }

  id(p: Point): number {
    const kx = Math.round(p[0] * 1e6);
    const ky = Math.round(p[1] * 1e6);
    const found = this.at(kx, ky);
    if (found !== undefined) return found;
    // Two computations of one crossing can straddle a rounding boundary: join a vertex of a
    // neighbouring cell that lies within the rounding step instead of leaving the graph open.
    let best = -1;
    let bestD = Infinity;
    for (let ox = -1; ox <= 1; ox++) {
      for (let oy = -1; oy <= 1; oy++) {
        if (ox === 0 && oy === 0) continue;
        const v = this.at(kx + ox, ky + oy);
        if (v === undefined) continue;
        const q = this.points[v];
        const d = Math.max(Math.abs(q[0] - p[0]), Math.abs(q[1] - p[1]));
        if (d <= 1e-6 && d < bestD) {
          best = v;
          bestD = d;
        }
      }
    }
    if (best >= 0) return best;
    this.points.push([p[0], p[1]]);
    let column = this.byKey.get(kx);
    if (!column) this.byKey.set(kx, (column = new Map()));
    column.set(ky, this.points.length - 1);
    return this.points.length - 1;
  }
}

/** Whether the line a→b ends within 1e-6 mm of the ring or crosses one of its edges. */
function reaches(a: Point, b: Point, ring: Ring): boolean {
  return visitRingEdges(
    a,
    b,
    [ring],
    1e-6,
    (c, d, t, u) =>
      pointSegmentDistance(a, c, d) < 1e-6 ||
      pointSegmentDistance(b, c, d) < 1e-6 ||
      (t >= 0 && t <= 1 && u >= 0 && u <= 1),
  );
}

function pointAt(S: Seg, t: number): Point {
  if (t === 0) return S.p;
  if (t === 1) return S.q;
  return [S.p[0] + t * S.dx, S.p[1] + t * S.dy];
}

/**
 * The faces of an imported sheet, in the order found: the edges of ring 0, the cuts, the creases
 * and the edges of the holes they reach are split at every crossing, merged into vertices (coordinates rounded to 1e-6 mm) and
 * traced into walks; every walk of positive area (above 1e-7) minus the closed walks of separate
 * line groups lying inside it, intersected with the sheet polygon (holes included), gives faces
 * (ring 0 of at least 3 points and |area| above 1e-6). Throws "有限折痕未形成有效纸面" when there
 * is no face and "导入纸面超过 512 个，请分批发送" above 512.
 */
export function faceArrangement(sheet: Pick<Sheet, "polygon" | "creases" | "cuts">): Polygon[] {
  const ring0 = sheet.polygon[0] ?? [];
  const segs: Seg[] = [];
  for (let i = 0; i < ring0.length; i++) segs.push(makeSeg(ring0[i], ring0[(i + 1) % ring0.length]));
  for (const c of sheet.cuts ?? []) segs.push(makeSeg(c.a, c.b));
  for (const c of sheet.creases) segs.push(makeSeg(c.a, c.b));
  // The edges of a hole a crease or cut reaches too: a crease ending on a hole parts the faces
  // there. The walks inside such a hole are no board and drop out when the holes are taken away
  // below; a hole nothing reaches is taken away as ever.
  const lines = [...(sheet.cuts ?? []), ...sheet.creases];
  for (const hole of sheet.polygon.slice(1))
    if (lines.some((c) => reaches(c.a, c.b, hole)))
      for (let i = 0; i < hole.length; i++) segs.push(makeSeg(hole[i], hole[(i + 1) % hole.length]));

  // Every pair whose grown boxes overlap; a sweep along x keeps this near-linear for dielines.
  const order = segs.map((_, i) => i).sort((i, j) => segs[i].x0 - segs[j].x0 || i - j);
  const ringEdges = ring0.length;
  // An outline that crosses or overlaps itself takes the library's reading of it (see below).
  let outlineSelfMeets = false;
  for (let oi = 0; oi < order.length; oi++) {
    const P = segs[order[oi]];
    for (let oj = oi + 1; oj < order.length; oj++) {
      const Q = segs[order[oj]];
      if (Q.x0 > P.x1) break;
      if (Q.y0 > P.y1 || Q.y1 < P.y0) continue;
      if (splitPair(P, Q) && order[oi] < ringEdges && order[oj] < ringEdges) outlineSelfMeets = true;
    }
  }

  const table = new VertexTable();
  const adj: number[][] = [];
  const edgeSeen = new Set<number>();
  const link = (u: number, v: number) => {
    const key = u < v ? u * 4294967296 + v : v * 4294967296 + u;
    if (u === v || edgeSeen.has(key)) return;
    edgeSeen.add(key);
    (adj[u] ??= []).push(v);
    (adj[v] ??= []).push(u);
  };
  for (const S of segs) {
    const params = S.params.every(Number.isFinite) ? sortShort(S.params, byValue) : S.params.sort(byValue);
    const ps = params.filter((v, i, arr) => i === 0 || v - arr[i - 1] > 1e-9);
    let prev = table.id(pointAt(S, ps[0]));
    for (let i = 1; i < ps.length; i++) {
      const cur = table.id(pointAt(S, ps[i]));
      link(prev, cur);
      prev = cur;
    }
  }
  const pts = table.points;
  // Each vertex's neighbours by angle, sorted through scratch lists (every vertex of a frame is new).
  const slots: number[] = [];
  const copy: number[] = [];
  // Directed edge (v, slot j of v) is used[slotStart[v] + j].
  const slotStart = new Int32Array(pts.length + 1);
  for (let v = 0; v < pts.length; v++) {
    const list = adj[v] ?? (adj[v] = []);
    slotStart[v + 1] = slotStart[v] + list.length;
    if (list.length < 2) continue;
    let finite = true;
    if (angles.length < list.length) angles = new Float64Array(2 * list.length);
    const ang = angles;
    slots.length = list.length;
    copy.length = list.length;
    for (let k = 0; k < list.length; k++) {
      const w = list[k];
      ang[k] = Math.atan2(pts[w][1] - pts[v][1], pts[w][0] - pts[v][0]);
      if (!Number.isFinite(ang[k])) finite = false;
      slots[k] = k;
      copy[k] = w;
    }
    const byAngle = (x: number, y: number): number => ang[x] - ang[y];
    if (finite) sortShort(slots, byAngle);
    else slots.sort(byAngle);
    for (let k = 0; k < list.length; k++) list[k] = copy[slots[k]];
  }
  const used = new Uint8Array(slotStart[pts.length]);
  const cap = segs.length * 8 + 16;
  const walks: { ring: Ring; verts: number[] }[] = [];
  for (let v0 = 0; v0 < pts.length; v0++) {
    for (let j0 = 0; j0 < adj[v0].length; j0++) {
      if (used[slotStart[v0] + j0]) continue;
      const ring: Ring = [];
      const verts: number[] = [];
      let g = v0;
      let j = j0;
      for (let step = 0; step < cap; step++) {
        used[slotStart[g] + j] = 1;
        ring.push(pts[g]);
        verts.push(g);
        const x = adj[g][j];
        const list = adj[x];
        const k = list.indexOf(g);
        const nj = (k - 1 + list.length) % list.length;
        if ((x === v0 && nj === j0) || used[slotStart[x] + nj]) break;
        g = x;
        j = nj;
      }
      walks.push({ ring, verts });
    }
  }

  // Separate line groups (not touching the rest) bound a hole in the face around them; without
  // taking it out, that face would also cover the group's own faces.
  const comp = components(pts.length, adj);
  const candidates: { ring: Ring; comp: number; area: number; holes: Ring[] }[] = [];
  const outers: { ring: Ring; comp: number; area: number }[] = [];
  for (const w of walks) {
    if (w.ring.length < 3) continue;
    const area = ringArea(w.ring);
    if (area > 1e-7) candidates.push({ ring: w.ring, comp: comp[w.verts[0]], area, holes: [] });
    else if (area < -1e-7) outers.push({ ring: w.ring, comp: comp[w.verts[0]], area: -area });
  }
  for (const o of outers) {
    const probe = o.ring[0];
    let best: (typeof candidates)[number] | null = null;
    for (const c of candidates) {
      if (c.comp === o.comp || c.area <= o.area || (best && c.area >= best.area)) continue;
      if (pointInRing(probe, c.ring)) best = c;
    }
    best?.holes.push(o.ring);
  }

  const holeBoxes = sheet.polygon.slice(1).map((r) => ({ ring: r, box: boxOf(r) }));
  const faces: Polygon[] = [];
  for (const c of candidates) {
    const subject: Polygon = [c.ring, ...c.holes];
    let parts: Polygon[];
    // The outline's edges are part of the arrangement, so a walk lies wholly inside or wholly
    // outside ring 0; where that is certain, only the holes near the walk need a boolean, which
    // spares a full-outline boolean per face. Otherwise the sheet polygon is intersected as it is.
    const side = outlineSelfMeets ? null : sideOfOutline(c.ring, ring0);
    if (side === false) continue;
    if (side === true) {
      const box = boxOf(c.ring);
      const near = holeBoxes.filter(
        (h) => h.box.x0 <= box.x1 && h.box.x1 >= box.x0 && h.box.y0 <= box.y1 && h.box.y1 >= box.y0,
      );
      // A walk clear of itself needs no boolean to be put in normal form.
      const clear = near.length === 0 && c.holes.length === 0 && shortcutsOn() ? unionOfClearRing(c.ring) : null;
      parts =
        clear ??
        (near.length === 0
          ? union(subject, NO_FACE)
          : difference(
              subject,
              near.map((h) => [h.ring]),
              NO_FACE,
            ));
    } else {
      parts = intersection(subject, sheet.polygon, NO_FACE);
    }
    for (const poly of parts) {
      if (poly[0].length >= 3 && Math.abs(ringArea(poly[0])) > 1e-6) faces.push(poly);
    }
    if (faces.length > MAX_FACES) throw new Error(TOO_MANY_FACES);
  }
  if (faces.length === 0) throw new Error(NO_FACE);
  return faces;
}

let angles = new Float64Array(16);

function components(n: number, adj: number[][]): Int32Array {
  const comp = new Int32Array(n).fill(-1);
  let next = 0;
  const stack: number[] = [];
  for (let s = 0; s < n; s++) {
    if (comp[s] >= 0) continue;
    comp[s] = next;
    stack.push(s);
    while (stack.length) {
      const v = stack.pop() as number;
      for (const w of adj[v]) {
        if (comp[w] < 0) {
          comp[w] = next;
          stack.push(w);
        }
      }
    }
    next++;
  }
  return comp;
}

interface Box {
  x0: number;
  x1: number;
  y0: number;
  y1: number;
}

function boxOf(ring: Ring): Box {
  const b = { x0: Infinity, x1: -Infinity, y0: Infinity, y1: -Infinity };
  for (let i = 0; i < ring.length; i++) {
    const x = ring[i][0];
    const y = ring[i][1];
    if (x < b.x0) b.x0 = x;
    if (x > b.x1) b.x1 = x;
    if (y < b.y0) b.y0 = y;
    if (y > b.y1) b.y1 = y;
  }
  return b;
}

function distanceToRing(p: Point, ring: Ring): number {
  let best = Infinity;
  for (let i = 0; i < ring.length; i++) {
    const d = pointSegmentDistance(p, ring[i], ring[(i + 1) % ring.length]);
    if (d < best) best = d;
  }
  return best;
}

/**
 * Whether a positive walk lies inside ring 0 (true) or outside (false), read at a probe point
 * just inside the walk's longest edge; null when no probe is clearly inside the walk.
 */
function sideOfOutline(walk: Ring, ring0: Ring): boolean | null {
  let best = -1;
  let bestLen = 0;
  let scale = 1;
  for (let i = 0; i < walk.length; i++) {
    const a = walk[i];
    const b = walk[(i + 1) % walk.length];
    const len = Math.hypot(b[0] - a[0], b[1] - a[1]);
    if (len > bestLen) {
      best = i;
      bestLen = len;
    }
    scale = Math.max(scale, Math.abs(a[0]), Math.abs(a[1]));
  }
  if (best < 0) return null;
  const a = walk[best];
  const b = walk[(best + 1) % walk.length];
  const mx = (a[0] + b[0]) / 2;
  const my = (a[1] + b[1]) / 2;
  // A positive walk has its inside where orient is positive: the normal (-dy, dx).
  const nx = -(b[1] - a[1]) / bestLen;
  const ny = (b[0] - a[0]) / bestLen;
  // Far above rounding noise, so that the probe's side of ring 0 is the walk's side.
  const clearance = 1e-9 * scale;
  for (const f of [0.25, 1e-2, 1e-4]) {
    const d = bestLen * f;
    if (d <= 2 * clearance) break;
    const p: Point = [mx + nx * d, my + ny * d];
    if (pointInRing(p, walk) && distanceToRing(p, walk) > clearance) return pointInRing(p, ring0);
  }
  return null;
}
