// Resizing a sheet by dragging one outline edge along its outward normal.
import { Matrix4, Quaternion, Vector3 } from "three";
import { commitSheetEdits } from "../document/commitSheetEdits";
import { rebuildSheet } from "../history/replay";
import { resolveEdgeRef } from "../history/topology";
import { ringArea } from "../model/geometry";
import { deepClone } from "../model/json";
import { newProject } from "../model/factories";
import type { Selection } from "../model/refs";
import type { Point, Sheet } from "../model/types";
import { validateSheetGeometry } from "../model/validity";
import { mapSheetPoints } from "../workbench/selectionGeometry";
import { outlineEdgeEnds } from "../linkage/edges";

export const RESIZE_NEEDS_EDGE = "改纸面尺寸：请选择一条外轮廓直边";
export const RESIZE_OUTLINE_ONLY = "改尺寸适用于外轮廓边；内部折痕请按住 Alt 拖动进行折纸联动";
export const RESIZE_CURVED = "拖动改尺寸暂不支持曲线边";
export const RESIZE_PERPENDICULAR = "该轴与纸面生长方向垂直，请换一根轴拖动";
export const RESIZE_INDEPENDENT = "该纸面两侧已独立调整，请使用展开图中的单边尺寸编辑";
export const RESIZE_LENGTH = "纸面长度需为 0.1～10000 mm，不能穿过连接边";
export const RESIZE_CROSSED = "不能越过纸面的对边，请减小缩短距离";

/** The flat outward unit normal of an edge from a to b on a sheet whose ring 0 has that area sign. */
export function outwardNormal(sheet: Sheet, a: Point, b: Point): Point {
  const len = Math.hypot(b[0] - a[0], b[1] - a[1]);
  const s = ringArea(sheet.polygon[0] ?? []) > 0 ? 1 : -1;
  return [(s * (b[1] - a[1])) / len, (-s * (b[0] - a[0])) / len];
}

/**
 * Moves one outline edge of ring 0 along its outward normal by the drag's world offset read in the
 * press frame. The outer edge of an extrusion changes that extrusion's length instead; any other edge
 * move is captured as history. Returns the rebuilt sheet and the signed distance moved (mm).
 */
export function resizeSheetByEdge(
  sheet: Sheet,
  selection: Selection,
  offset: readonly number[],
  frame: Matrix4,
): { sheet: Sheet; distance: number } {
  if (selection.mode !== "edge" || selection.edges.length !== 1) throw new Error(RESIZE_NEEDS_EDGE);
  const ref = selection.edges[0];
  if (ref.kind !== "boundary" || ref.ring !== 0) throw new Error(RESIZE_OUTLINE_ONLY);
  const work = deepClone(sheet);
  const edge = resolveEdgeRef(work, ref);
  if (edge.curved) throw new Error(RESIZE_CURVED);
  const [a, b] =
    outlineEdgeEnds(sheet, 0, ref.index).length === 2 ? outlineEdgeEnds(sheet, 0, ref.index) : [edge.a, edge.b];
  const n = outwardNormal(sheet, a, b);

  const q = new Quaternion();
  frame.decompose(new Vector3(), q, new Vector3());
  const local = new Vector3(offset[0], offset[1], offset[2]).applyQuaternion(q.invert());
  const v = local.x * n[0] + local.z * n[1];
  if (Math.hypot(offset[0], offset[1], offset[2]) > 0.01 && Math.abs(v) < 0.001) throw new Error(RESIZE_PERPENDICULAR);

  const features = work.cad?.features ?? [];
  const extrusion = features.find((f) => f.kind === "extrude" && edge.id === `${f.id}:outer`);
  let out: Sheet;
  if (extrusion && extrusion.kind === "extrude") {
    if (extrusion.independentSides) throw new Error(RESIZE_INDEPENDENT);
    const along = extrusion.direction[0] * n[0] + extrusion.direction[1] * n[1];
    const length = extrusion.length + v / along;
    if (!Number.isFinite(length) || length < 0.1 || length > 10000) throw new Error(RESIZE_LENGTH);
    extrusion.length = length;
    out = rebuildSheet(work);
  } else {
    // The edge's end points and every crease end, cut end and anchor on them move together.
    const at = (p: Point): boolean => [a, b].some((q) => Math.hypot(p[0] - q[0], p[1] - q[1]) <= 1e-5);
    const moved = mapSheetPoints(sheet, (p) => [p[0] + v * n[0], p[1] + v * n[1]], at);
    if (Math.sign(ringArea(moved.polygon[0])) !== Math.sign(ringArea(sheet.polygon[0])))
      throw new Error(RESIZE_CROSSED);
    validateSheetGeometry(moved);
    const before = newProject();
    before.sheets = [deepClone(sheet)];
    const after = newProject();
    after.sheets = [moved];
    commitSheetEdits(before, after);
    out = rebuildSheet(after.sheets[0]);
  }
  validateSheetGeometry(out);
  return { sheet: out, distance: v };
}
