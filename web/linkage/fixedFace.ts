// The fixed face of a folded sheet: the piece that holds the anchor and stays still while the others fold.
import { Euler, Matrix4, Quaternion, Vector3 } from "three";
import { foldDecomposition, foldPose, sheetMatrix } from "../model/fold";
import { centroid, pointInPolygon } from "../model/geometry";
import { deepClone } from "../model/json";
import type { Point, Polygon, Sheet } from "../model/types";

export const NO_FIXED_AREA = "该面没有可用的固定区域";
export const FIXED_FACE_NEEDS_FULL_FOLD = "请先将折叠进度设为 100%，再更换固定面";
export const FIXED_FACE_OFF_PAPER = "请在纸面的实心区域选择固定面";

const RAD = 180 / Math.PI;
/** How far off an edge's midpoint a fallback anchor is tried (mm). */
const EDGE_NUDGE = 0.001;

/**
 * A point inside the polygon usable as an anchor: its area centroid when that lies inside, else the
 * first edge midpoint of ring 0 nudged 0.001 mm to either side that does.
 */
export function fixedFacePoint(polygon: Polygon): Point {
  const c = centroid(polygon);
  if (Number.isFinite(c[0]) && Number.isFinite(c[1]) && pointInPolygon(c, polygon)) return c;
  const ring = polygon[0] ?? [];
  for (let i = 0; i < ring.length; i++) {
    const a = ring[i];
    const b = ring[(i + 1) % ring.length];
    const dx = b[0] - a[0];
    const dy = b[1] - a[1];
    const len = Math.hypot(dx, dy);
    if (!(len > 0)) continue;
    const mx = (a[0] + b[0]) / 2;
    const my = (a[1] + b[1]) / 2;
    const nx = dy / len;
    const ny = -dx / len;
    for (const s of [1, -1]) {
      const p: Point = [mx + s * EDGE_NUDGE * nx, my + s * EDGE_NUDGE * ny];
      if (pointInPolygon(p, polygon)) return p;
    }
  }
  throw new Error(NO_FIXED_AREA);
}

/** The root piece posed at fold 1: its polygon, its matrix (sheet frame) and its piece index. */
export function rootPanel(sheet: Sheet): { polygon: Polygon; matrix: Matrix4; index: number } {
  const d = foldDecomposition(sheet);
  const pose = foldPose(sheet, 1, d);
  const index = d.root >= 0 && d.root < pose.panels.length ? d.root : 0;
  const panel = pose.panels[index];
  return { polygon: panel.polygon, matrix: panel.matrix.clone(), index };
}

/**
 * A copy whose fixed face is the piece under `point`, placed so the folded sheet looks exactly as
 * before: its anchor moves into that piece and position and rotation take the piece's world matrix.
 */
export function changeFixedFace(sheet: Sheet, point: Point, fold: number): Sheet {
  if (!(Math.abs(fold - 1) <= 1e-6)) throw new Error(FIXED_FACE_NEEDS_FULL_FOLD);
  const pose = foldPose(sheet, fold);
  const panel = pose.panels.find((p) => pointInPolygon(point, p.polygon));
  if (!panel) throw new Error(FIXED_FACE_OFF_PAPER);
  const world = sheetMatrix(sheet).multiply(panel.matrix);
  const position = new Vector3();
  const q = new Quaternion();
  world.decompose(position, q, new Vector3());
  const e = new Euler().setFromQuaternion(q, "XYZ");
  const out = deepClone(sheet);
  out.anchor = fixedFacePoint(panel.polygon);
  out.position = [position.x, position.y, position.z];
  out.rotation = [e.x * RAD, e.y * RAD, e.z * RAD];
  return out;
}
