// Resizing a sheet by dragging one outline edge along its outward normal.
import { Matrix4, Quaternion, Vector3 } from "three";
import { normaliseProject } from "../document/project";
import { baseSnapshot } from "../history/cad";
import type { CadBase, CadRecord } from "../history/types";
import { CAPTURE_REFUSED, captureHistory, reproduces } from "../history/capture";
import { rebuildSheet, rebuildSheetOwningHistory } from "../history/replay";
import { ensureCad, resolveEdgeRef } from "../history/topology";
import { ringArea } from "../model/geometry";
import { deepClone, sameJson } from "../model/json";
import { newProject } from "../model/factories";
import type { Selection } from "../model/refs";
import type { Point, Project, Sheet } from "../model/types";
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

/** One edge-resize drag: what does not depend on the distance is worked out once, at the first step. */
export interface ResizeDrag {
  /** The sheet with the edge moved by the drag's world offset, and the signed distance moved (mm). */
  step(offset: readonly number[]): { sheet: Sheet; distance: number };
}

/**
 * Moves one outline edge of ring 0 along its outward normal by the drag's world offset read in the
 * press frame. The outer edge of an extrusion changes that extrusion's length instead; any other edge
 * move is captured as history. Throws the refusals of `resizeSheetByEdge`; `sheet` is not changed.
 */
export function resizeDrag(sheet: Sheet, selection: Selection, frame: Matrix4): ResizeDrag {
  if (selection.mode !== "edge" || selection.edges.length !== 1) throw new Error(RESIZE_NEEDS_EDGE);
  const ref = selection.edges[0];
  if (ref.kind !== "boundary" || ref.ring !== 0) throw new Error(RESIZE_OUTLINE_ONLY);
  const work = deepClone(sheet);
  const edge = resolveEdgeRef(work, ref);
  if (edge.curved) throw new Error(RESIZE_CURVED);
  const ends = outlineEdgeEnds(sheet, 0, ref.index);
  const [a, b] = ends.length === 2 ? ends : [edge.a, edge.b];
  const n = outwardNormal(sheet, a, b);
  const q = new Quaternion();
  frame.decompose(new Vector3(), q, new Vector3());
  q.invert();
  const along = (offset: readonly number[]): number => {
    const local = new Vector3(offset[0], offset[1], offset[2]).applyQuaternion(q);
    const v = local.x * n[0] + local.z * n[1];
    if (Math.hypot(offset[0], offset[1], offset[2]) > 0.01 && Math.abs(v) < 0.001)
      throw new Error(RESIZE_PERPENDICULAR);
    return v;
  };

  const features = work.cad?.features ?? [];
  const extrusion = features.find((f) => f.kind === "extrude" && edge.id === `${f.id}:outer`);
  if (extrusion && extrusion.kind === "extrude") {
    const independent = extrusion.independentSides === true;
    const start = extrusion.length;
    const grow = extrusion.direction[0] * n[0] + extrusion.direction[1] * n[1];
    return {
      step(offset) {
        const v = along(offset);
        if (independent) throw new Error(RESIZE_INDEPENDENT);
        const length = start + v / grow;
        if (!Number.isFinite(length) || length < 0.1 || length > 10000) throw new Error(RESIZE_LENGTH);
        // The rebuild copies the history, so the working copy serves every step; the replay goes on
        // from the kept state before the extrusion.
        extrusion.length = length;
        const out = rebuildSheet(work);
        validateSheetGeometry(out);
        return { sheet: out, distance: v };
      },
    };
  }

  const area = Math.sign(ringArea(sheet.polygon[0]));
  // The edge's end points and every crease end, cut end and anchor on them move together.
  const at = (p: Point): boolean => [a, b].some((e) => Math.hypot(p[0] - e[0], p[1] - e[1]) <= 1e-5);
  // The history and topology are the largest part of the sheet and the move does not touch them:
  // every step's moved sheet reads one private copy, which the capture replaces by its own.
  const own = (key: "cad" | "topology"): boolean => Object.prototype.hasOwnProperty.call(sheet, key);
  const held = { cad: own("cad"), topology: own("topology") };
  const cad = deepClone(sheet.cad);
  const topology = deepClone(sheet.topology);
  // The working copy is the sheet before the drag as the capture reads it (with its history's topology).
  const capture = moveCapture(work, cad);
  const bare: Sheet = { ...sheet };
  if (held.cad) bare.cad = undefined;
  if (held.topology) bare.topology = undefined;
  return {
    step(offset) {
      const v = along(offset);
      const moved = mapSheetPoints(bare, (p) => [p[0] + v * n[0], p[1] + v * n[1]], at);
      if (held.cad) moved.cad = cad;
      if (held.topology) moved.topology = topology;
      if (Math.sign(ringArea(moved.polygon[0])) !== area) throw new Error(RESIZE_CROSSED);
      validateSheetGeometry(moved);
      const after = newProject();
      after.sheets = [moved];
      const out = capture(after);
      validateSheetGeometry(out);
      return { sheet: out, distance: v };
    },
  };
}

/**
 * What `commitSheetEdits` and a rebuild of its result give for a moved sheet (the only sheet of the
 * project given) against `s`, with one replay: the capture's own replay, which goes on from the kept
 * state before the new edit step, is the rebuilt sheet; a rebuild of the captured sheet would replay
 * the same history again. `s` and the history `cad` the moved sheets share are only read, so what is
 * read of them alone is worked out once.
 */
function moveCapture(s: Sheet, cad: CadRecord | undefined): (next: Project) => Sheet {
  let base: CadBase | undefined;
  let sameHistory: boolean | undefined;
  return (next) => {
    const l = next.sheets[0];
    if (l.cad && !l.topology) {
      ensureCad(s);
      if (sameJson(l.cad, s.cad)) l.topology = deepClone(s.topology);
    }
    normaliseProject(next);
    ensureCad(s);
    base ??= baseSnapshot(s);
    if (sameJson(baseSnapshot(l), base)) return rebuildSheet(l);
    if (!(l.cad === cad ? (sameHistory ??= sameJson(cad, s.cad)) : sameJson(l.cad, s.cad))) return rebuildSheet(l);
    const rebuilt = rebuildSheetOwningHistory({ ...l, cad: captureHistory(s, l) });
    if (!reproduces(rebuilt, l)) throw new Error(CAPTURE_REFUSED);
    return rebuilt;
  };
}

/**
 * Moves one outline edge of ring 0 along its outward normal by the drag's world offset read in the
 * press frame (one step of `resizeDrag`). Returns the rebuilt sheet and the signed distance moved (mm).
 */
export function resizeSheetByEdge(
  sheet: Sheet,
  selection: Selection,
  offset: readonly number[],
  frame: Matrix4,
): { sheet: Sheet; distance: number } {
  return resizeDrag(sheet, selection, frame).step(offset);
}
