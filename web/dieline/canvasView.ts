// The dieline canvas's view in millimetres and its picking rules: fitting, zooming, hits, snapping, selection.
import { pointSegmentDistance } from "../model/geometry";
import { pathBounds } from "../model/path";
import type { Bounds, Point } from "../model/types";
import type { DraftSegment, DraftState } from "../import/draft";
import { flattenSegment, segmentNodes } from "../import/draftEdit";

/** The visible rectangle of the drawing, mm: top-left corner and size. */
export interface DielineView {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const DEFAULT_VIEW: DielineView = { x: 0, y: 0, w: 100, h: 100 };
export const MIN_VIEW_WIDTH = 0.1;
export const MAX_VIEW_WIDTH = 10_000_000;

/** Millimetres per screen pixel. */
export function pixelSize(view: DielineView, canvasWidth: number): number {
  return view.w / Math.max(1, canvasWidth);
}

/** The exact box of one segment's cubic. */
export function segmentBox(state: DraftState, seg: DraftSegment): Bounds {
  return pathBounds(segmentNodes(state, seg));
}

/** Union of the segments' exact boxes, at least 1 mm each way; 0, 0, 100, 100 without segments. */
export function segmentsBounds(state: DraftState, segments: readonly DraftSegment[]): Bounds {
  if (segments.length === 0) return { x: 0, y: 0, w: 100, h: 100 };
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const seg of segments) {
    const b = segmentBox(state, seg);
    minX = Math.min(minX, b.x);
    minY = Math.min(minY, b.y);
    maxX = Math.max(maxX, b.x + b.w);
    maxY = Math.max(maxY, b.y + b.h);
  }
  const w = Math.max(1, maxX - minX);
  const h = Math.max(1, maxY - minY);
  return { x: (minX + maxX) / 2 - w / 2, y: (minY + maxY) / 2 - h / 2, w, h };
}

/** The view framing a box with 15 % to spare, proportioned like the canvas and centred on the box. */
export function fitView(box: Bounds, canvasWidth: number, canvasHeight: number): DielineView {
  const aspect = canvasWidth / Math.max(1, canvasHeight);
  const w = Math.max(box.w * 1.15, box.h * 1.15 * aspect);
  const h = w / aspect;
  return { x: box.x + box.w / 2 - w / 2, y: box.y + box.h / 2 - h / 2, w, h };
}

/** After a resize: x, width and the vertical centre stay; the height follows the canvas. */
export function resizeView(view: DielineView, canvasWidth: number, canvasHeight: number): DielineView {
  const h = (view.w * canvasHeight) / Math.max(1, canvasWidth);
  return { x: view.x, y: view.y + view.h / 2 - h / 2, w: view.w, h };
}

/** Scales the view about a point (default its centre), the width kept within 0.1..10,000,000 mm. */
export function zoomView(view: DielineView, factor: number, centre?: Point): DielineView {
  const cx = centre ? centre[0] : view.x + view.w / 2;
  const cy = centre ? centre[1] : view.y + view.h / 2;
  const w = Math.min(MAX_VIEW_WIDTH, Math.max(MIN_VIEW_WIDTH, view.w * factor));
  const k = w / view.w;
  return { x: cx - (cx - view.x) * k, y: cy - (cy - view.y) * k, w, h: view.h * k };
}

/** The wheel's zoom factor: e to the power of deltaY × 0.0015, the exponent kept within −1..1. */
export function wheelFactor(deltaY: number): number {
  return Math.exp(Math.min(1, Math.max(-1, deltaY * 0.0015)));
}

/** Ids of the given segments whose polyline passes closer than `reach` mm to p, in their order. */
export function hitSegments(state: DraftState, segments: readonly DraftSegment[], p: Point, reach: number): string[] {
  const out: string[] = [];
  for (const seg of segments) {
    const b = segmentBox(state, seg);
    if (p[0] < b.x - reach || p[0] > b.x + b.w + reach || p[1] < b.y - reach || p[1] > b.y + b.h + reach) continue;
    const pts = flattenSegment(state, seg);
    for (let i = 1; i < pts.length; i++) {
      if (pointSegmentDistance(p, pts[i - 1], pts[i]) < reach) {
        out.push(seg.id);
        break;
      }
    }
  }
  return out;
}

/** The nearest node of the whole table closer than `reach` (first in node order among equals), as a copy; else p. */
export function snapToNode(state: DraftState, p: Point, reach: number, leaveOut?: string): Point {
  let best: Point | null = null;
  let bestD = reach;
  for (const node of Object.values(state.nodes)) {
    if (node.id === leaveOut) continue;
    const d = Math.hypot(node.point[0] - p[0], node.point[1] - p[1]);
    if (d < bestD) {
      bestD = d;
      best = node.point;
    }
  }
  return best ? [best[0], best[1]] : p;
}

/** Node ids closer than `reach`, nearest first (ties in the given order). */
export function nodesNear(state: DraftState, ids: readonly string[], p: Point, reach: number): string[] {
  const found: { id: string; d: number }[] = [];
  for (const id of ids) {
    const node = Object.prototype.hasOwnProperty.call(state.nodes, id) ? state.nodes[id] : undefined;
    if (!node) continue;
    const d = Math.hypot(node.point[0] - p[0], node.point[1] - p[1]);
    if (d < reach) found.push({ id, d });
  }
  return found.sort((a, b) => a.d - b.d).map((e) => e.id);
}

/** Path scope widens the ids to every selectable segment of their paths. */
export function expandScope(
  ids: readonly string[],
  scope: "segment" | "path",
  selectable: readonly DraftSegment[],
  all: readonly DraftSegment[],
): string[] {
  if (scope === "segment") return [...ids];
  const wanted = new Set(ids);
  const paths = new Set(all.filter((s) => wanted.has(s.id)).map((s) => s.pathId));
  return selectable.filter((s) => paths.has(s.pathId)).map((s) => s.id);
}

/** The next selection: replace, or add (shift) or remove (alt) the given ids. */
export function selectSegments(
  current: ReadonlySet<string>,
  ids: readonly string[],
  shift: boolean,
  alt: boolean,
): Set<string> {
  const next = new Set(shift || alt ? current : []);
  for (const id of ids) {
    if (alt) next.delete(id);
    else next.add(id);
  }
  return next;
}

/** Segments in a dragged rectangle: wholly inside (containment) or touched by a piece (crossing). */
export function boxSelect(
  state: DraftState,
  segments: readonly DraftSegment[],
  a: Point,
  b: Point,
  crossing: boolean,
): string[] {
  const minX = Math.min(a[0], b[0]);
  const maxX = Math.max(a[0], b[0]);
  const minY = Math.min(a[1], b[1]);
  const maxY = Math.max(a[1], b[1]);
  const out: string[] = [];
  for (const seg of segments) {
    const box = segmentBox(state, seg);
    if (!crossing) {
      if (box.x >= minX && box.x + box.w <= maxX && box.y >= minY && box.y + box.h <= maxY) out.push(seg.id);
      continue;
    }
    if (box.x > maxX || box.x + box.w < minX || box.y > maxY || box.y + box.h < minY) continue;
    const pts = flattenSegment(state, seg);
    for (let i = 1; i < pts.length; i++) {
      if (pieceMeetsBox(pts[i - 1], pts[i], minX, maxX, minY, maxY)) {
        out.push(seg.id);
        break;
      }
    }
  }
  return out;
}

/** Slab test: the piece's parameter range 0..1 clipped against both axes' ranges. */
function pieceMeetsBox(p: Point, q: Point, minX: number, maxX: number, minY: number, maxY: number): boolean {
  let lo = 0;
  let hi = 1;
  for (let axis = 0; axis < 2; axis++) {
    const d = q[axis] - p[axis];
    const min = axis === 0 ? minX : minY;
    const max = axis === 0 ? maxX : maxY;
    if (Math.abs(d) < 1e-12) {
      if (p[axis] < min || p[axis] > max) return false;
      continue;
    }
    let t0 = (min - p[axis]) / d;
    let t1 = (max - p[axis]) / d;
    if (t0 > t1) [t0, t1] = [t1, t0];
    lo = Math.max(lo, t0);
    hi = Math.min(hi, t1);
    if (lo > hi) return false;
  }
  return true;
}
