// Where a drawing's outline stays open: pairs of line ends that meet nothing and lie close together.
import { nearestOnRing, pointInPolygon } from "../model/geometry";
import type { Point, Polygon } from "../model/types";
import { CellGrid, FirstWithin } from "./cellGrid";
import { requireNode, type DraftIssue, type DraftState } from "./draft";
import { flattenSegment } from "./draftEdit";

/** Ends closer than this meet (recognition joins them into one vertex). */
const MEET = 1e-4;
/** The widest miss taken for a gap (a whole short edge left out of the outline). */
export const MAX_GAP = 5;
/** The widest gap the repair's tolerance field reaches. */
export const MAX_REPAIR_GAP = 0.05;

/** A width rounded up to the next 0.001 mm, so that a tolerance of it reaches across. */
export function gapWidthText(width: number): string {
  let w = Math.max(1, Math.ceil(width * 1000 - 1e-9)) / 1000;
  if (w < width) w = (Math.round(w * 1000) + 1) / 1000;
  return String(w);
}

const coordinate = (v: number) => String(Math.round(v * 1000) / 1000 || 0);

/**
 * The issue of one gap: where it is, how wide, and what closes it: the repair tolerance when it
 * reaches that far, else the editor's tools (two open ends joined, or a line drawn to the line the
 * end stops short of).
 */
export function gapMessage(at: Point, width: number, toLine: boolean): string {
  const w = gapWidthText(width);
  const way =
    Number(w) <= MAX_REPAIR_GAP
      ? `将微小间隙容差设为不小于 ${w} mm 后重新识别`
      : toLine
        ? "请用“补直线”从端点补到相邻线段后重新识别"
        : "请用“连接端点”连接这两个端点，或用“补直线”补齐后重新识别";
  return `外轮廓在 (${coordinate(at[0])}, ${coordinate(at[1])}) 处未闭合，缺口 ${w} mm，${way}`;
}

interface Piece {
  seg: number;
  a: Point;
  b: Point;
}

interface End {
  seg: number;
  /** The segment's other end, which a gap to the own segment never uses. */
  point: Point;
  vertex: number;
}

function nearestOnPiece(p: Point, a: Point, b: Point): { q: Point; d: number; t: number } {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const ll = dx * dx + dy * dy;
  let t = ll > 0 ? ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / ll : 0;
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  const q: Point = [a[0] + dx * t, a[1] + dy * t];
  return { q, d: Math.hypot(p[0] - q[0], p[1] - q[1]), t };
}

/**
 * Every gap of the drawing, one issue each: an open end (one that meets no other end and lies on
 * no other line, as recognition joins them) paired with the nearest other open end, or the line it
 * stops short of, within 5 mm; nearest pairs first, each end in one gap. Ignored segments take no
 * part. An end lying inside the material found so far (its polygons, `material`) stops there by
 * design (a slit) and is never a gap. Each issue names the two segments and carries the gap's place.
 */
export function outlineGaps(state: DraftState, material: readonly Polygon[] = []): DraftIssue[] {
  const segs = state.segments.filter((s) => s.role !== "ignore");
  if (segs.length === 0) return [];
  const vertices = new FirstWithin(MEET);
  const ends: End[] = [];
  const pieces: Piece[] = [];
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  segs.forEach((seg, i) => {
    const a = requireNode(state, seg.a).point;
    const b = requireNode(state, seg.b).point;
    const pts = flattenSegment(state, seg);
    for (let k = 1; k < pts.length; k++) pieces.push({ seg: i, a: pts[k - 1], b: pts[k] });
    for (const p of pts) {
      minX = Math.min(minX, p[0]);
      maxX = Math.max(maxX, p[0]);
      minY = Math.min(minY, p[1]);
      maxY = Math.max(maxY, p[1]);
    }
    ends.push({ seg: i, point: a, vertex: vertices.findOrAdd(a[0], a[1]) });
    ends.push({ seg: i, point: b, vertex: vertices.findOrAdd(b[0], b[1]) });
  });
  const count = new Int32Array(vertices.size);
  for (const e of ends) count[e.vertex]++;
  // Pieces by the cells they pass through, sampled at a quarter of a cell: a point within a cell's
  // width of a piece finds it among the nine cells around it.
  const cell = Math.max(2 * MAX_GAP, (maxX - minX) / 1024, (maxY - minY) / 1024);
  const grid = new CellGrid<number>(cell);
  pieces.forEach((p, k) => {
    const steps = Math.ceil(Math.hypot(p.b[0] - p.a[0], p.b[1] - p.a[1]) / (cell / 4));
    let last = "";
    for (let s = 0; s <= steps; s++) {
      const t = steps === 0 ? 0 : s / steps;
      const x = p.a[0] + (p.b[0] - p.a[0]) * t;
      const y = p.a[1] + (p.b[1] - p.a[1]) * t;
      const key = `${Math.floor(x / cell)},${Math.floor(y / cell)}`;
      if (key !== last) grid.add(x, y, k);
      last = key;
    }
  });
  const near = (p: Point, visit: (k: number) => void) => {
    const seen = new Set<number>();
    grid.around(p[0], p[1], (k) => {
      if (!seen.has(k)) {
        seen.add(k);
        visit(k);
      }
    });
  };
  const inside = (p: Point) =>
    material.some((poly) => pointInPolygon(p, poly) && poly.every((ring) => nearestOnRing(p, ring).distance > MEET));
  const open: number[] = [];
  ends.forEach((e, i) => {
    if (count[e.vertex] !== 1) return;
    let joined = false;
    near(e.point, (k) => {
      if (!joined && pieces[k].seg !== e.seg && nearestOnPiece(e.point, pieces[k].a, pieces[k].b).d < MEET)
        joined = true;
    });
    if (!joined && !inside(e.point)) open.push(i);
  });
  if (open.length === 0) return [];

  interface Pair {
    d: number;
    end: number;
    other: number;
    seg: number;
    at: Point;
  }
  const pairs: Pair[] = [];
  const openGrid = new CellGrid<number>(MAX_GAP);
  for (const i of open) openGrid.add(ends[i].point[0], ends[i].point[1], i);
  for (const i of open) {
    const e = ends[i];
    openGrid.around(e.point[0], e.point[1], (j) => {
      if (j <= i || ends[j].seg === e.seg) return;
      const q = ends[j].point;
      const d = Math.hypot(q[0] - e.point[0], q[1] - e.point[1]);
      if (d <= MAX_GAP)
        pairs.push({ d, end: i, other: j, seg: ends[j].seg, at: [(e.point[0] + q[0]) / 2, (e.point[1] + q[1]) / 2] });
    });
    // A line the end stops short of, where the end would land inside it (not at one of its ends).
    const best = new Map<number, { d: number; q: Point }>();
    near(e.point, (k) => {
      const p = pieces[k];
      if (p.seg === e.seg) return;
      const { q, d } = nearestOnPiece(e.point, p.a, p.b);
      const prev = best.get(p.seg);
      if (d <= MAX_GAP && (!prev || d < prev.d)) best.set(p.seg, { d, q });
    });
    for (const [seg, { d, q }] of best) {
      const s = segs[seg];
      const a = requireNode(state, s.a).point;
      const b = requireNode(state, s.b).point;
      if (Math.hypot(a[0] - e.point[0], a[1] - e.point[1]) <= d + MEET) continue;
      if (Math.hypot(b[0] - e.point[0], b[1] - e.point[1]) <= d + MEET) continue;
      if (inside(q)) continue;
      pairs.push({ d, end: i, other: -1, seg, at: [(e.point[0] + q[0]) / 2, (e.point[1] + q[1]) / 2] });
    }
  }
  pairs.sort((p, q) => p.d - q.d || p.end - q.end || p.other - q.other);
  const used = new Set<number>();
  const issues: DraftIssue[] = [];
  for (const p of pairs) {
    if (used.has(p.end) || (p.other >= 0 && used.has(p.other))) continue;
    used.add(p.end);
    if (p.other >= 0) used.add(p.other);
    issues.push({
      message: gapMessage(p.at, p.d, p.other < 0),
      ids: [segs[ends[p.end].seg].id, segs[p.seg].id],
      at: p.at,
    });
  }
  return issues;
}
