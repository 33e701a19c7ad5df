// Picking in the 3D view: what a click hits (a vertex, an edge or a face), the hovered outline edge and box selection.
import type { Vector3 } from "three";
import { sheetFaces } from "../model/faces";
import { pointPoser } from "../model/fold";
import { pointInPolygon } from "../model/geometry";
import type { EdgeRef, VertexRef } from "../model/refs";
import type { Point, Sheet } from "../model/types";
import { pointInBox, segmentInBox } from "../net/sketch";
import { edgesOf, verticesOf } from "../net/sheetCache";
import type { SceneEngine } from "./sceneEngine";
import type { HoverEdge } from "./sceneTypes";

const VERTEX_PX = 11;
const EDGE_PX = 10;
const HOVER_PX = 9;

/** What picking reads of the engine. */
export type PickEngine = Pick<
  SceneEngine,
  "props" | "st" | "fold" | "drawnCurrent" | "hitPaper" | "project" | "segmentDistance"
>;

/**
 * Sends `onPick` for a click at a client pixel: the nearest vertex in point mode, else the nearest
 * edge in edge mode (and for the extend and fold tools), else the face under the pointer.
 */
export function clickPick(engine: PickEngine, x: number, y: number, shift: boolean): void {
  const st = engine.st;
  if (!st) return;
  const p = engine.props;
  const hit = engine.hitPaper(x, y);
  const fold = engine.fold;
  const hitId = hit ? (hit.object.userData.sheetId as string) : undefined;
  const sheet = st.sheets.find((s) => s.id === (hitId ?? p.selected));
  if (!sheet) return;
  if (p.selection.mode === "point" && !["crease", "hole", "cut", "assemble"].includes(p.tool)) {
    let best: { id: string; ref: VertexRef; point: Point; d: number } | null = null;
    for (const s of st.sheets) {
      const poser = pointPoser(s, fold);
      for (const v of verticesOf(s)) {
        const sp = engine.project(poser(v.point));
        if (!sp.ok) continue;
        const d = Math.hypot(sp.x - x, sp.y - y);
        if (d < VERTEX_PX && (!best || d < best.d)) best = { id: s.id, ref: v.ref, point: v.point, d };
      }
    }
    if (best) {
      p.onPick?.({ id: best.id, point: best.point, vertex: best.ref, d: best.d, shift });
      return;
    }
  }
  if (p.selection.mode === "edge" || p.tool === "extend" || p.tool === "fold") {
    let best: { id: string; ref: EdgeRef; point: Point; d: number } | null = null;
    for (const s of st.sheets) {
      const poser = pointPoser(s, fold);
      for (const e of edgesOf(s)) {
        const { d, t } = engine.segmentDistance(x, y, poser(e.a), poser(e.b));
        if (d < EDGE_PX && (!best || d < best.d))
          best = { id: s.id, ref: e.ref, point: [e.a[0] + t * (e.b[0] - e.a[0]), e.a[1] + t * (e.b[1] - e.a[1])], d };
      }
    }
    if (best) {
      p.onPick?.({ id: best.id, point: best.point, edge: best.ref, d: best.d, shift });
      return;
    }
  }
  if (!hit || !hit.uv) return;
  const point: Point = [hit.uv.x, hit.uv.y];
  const hitSheet = st.sheets.find((s) => s.id === hitId)!;
  let face = 0;
  let faceId: string | undefined;
  try {
    const faces = sheetFaces(hitSheet, fold);
    const at = faces.findIndex((f) => pointInPolygon(point, f.polygon));
    face = at >= 0 ? at : 0;
    faceId = faces[face]?.id;
  } catch {
    face = 0;
  }
  p.onPick?.({ id: hitSheet.id, point, face, faceId, shift });
}

/** The outline edge nearest a client pixel within the hover distance, or null. */
export function hoverEdgeAt(engine: PickEngine, x: number, y: number): HoverEdge | null {
  let best: HoverEdge | null = null;
  let bestD = HOVER_PX;
  for (const e of engine.st!.hoverEdges) {
    if (e.id === undefined) continue;
    const { d } = engine.segmentDistance(x, y, e.a, e.b);
    if (d < bestD) {
      best = e;
      bestD = d;
    }
  }
  return best;
}

/**
 * Sends `onBoxSelect` for a box dragged between two client pixels: the sheets it holds (or, dragged
 * right to left, crosses) and the current sheet's edges and vertices inside it.
 */
export function boxSelect(engine: PickEngine, x0: number, y0: number, x1: number, y1: number, shift: boolean): void {
  const st = engine.st!;
  const p = engine.props;
  const fold = engine.fold;
  const a: Point = [Math.min(x0, x1), Math.min(y0, y1)];
  const b: Point = [Math.max(x0, x1), Math.max(y0, y1)];
  const far: Point = [Number.POSITIVE_INFINITY, Number.POSITIVE_INFINITY];
  const posers = new Map<Sheet, (q: Point) => Vector3>();
  const screenOf = (s: Sheet, q: Point): Point => {
    let poser = posers.get(s);
    if (!poser) posers.set(s, (poser = pointPoser(s, fold)));
    const sp = engine.project(poser(q));
    return sp.ok ? [sp.x, sp.y] : far;
  };
  const crossing = x1 < x0;
  // Segments are tested against the box as pressed and released: its direction tells a crossing box.
  const from: Point = [x0, y0];
  const to: Point = [x1, y1];
  const objects: string[] = [];
  for (const s of st.sheets) {
    if (!crossing) {
      if (s.polygon.every((ring) => ring.every((q) => pointInBox(screenOf(s, q), a, b)))) objects.push(s.id);
    } else {
      const segs = edgesOf(s);
      if (segs.some((e) => segmentInBox(screenOf(s, e.a), screenOf(s, e.b), from, to))) objects.push(s.id);
    }
  }
  const S = engine.drawnCurrent();
  const edges: EdgeRef[] = [];
  const points: VertexRef[] = [];
  if (S) {
    for (const e of edgesOf(S)) if (segmentInBox(screenOf(S, e.a), screenOf(S, e.b), from, to)) edges.push(e.ref);
    for (const v of verticesOf(S)) if (pointInBox(screenOf(S, v.point), a, b)) points.push(v.ref);
  }
  p.onBoxSelect?.(S?.id ?? p.selected, { objects, edges, points }, shift);
}
