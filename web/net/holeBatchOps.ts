// The hole-batch panel's operations: each returns a new batch (or throws its message) and leaves the one it was given alone.
import { layoutHoleBatch, type HoleLayoutItem } from "../history/holeBatch";
import { BATCH_HOLE_LIMIT, SOURCE_IN_PATTERN, applyHolePattern, detachPatternHoles } from "../history/holeBatchEdit";
import { resizeProfile } from "../history/holes";
import { faceById } from "../history/topology";
import {
  type BatchHole,
  type HoleBatchFeature,
  type HolePattern,
  type HoleProfile,
  type HoleProfileKind,
} from "../model/cadTypes";
import { polygonBounds } from "../model/geometry";
import { newId } from "../model/ids";
import { deepClone } from "../model/json";
import type { Bounds, Point, Project, Sheet } from "../model/types";
import { profileMeasure } from "../solve/measure";
import { MAX_BATCH_HOLES } from "../model/limits";

export const NODE_MINIMUM = "闭合孔至少 3 个节点";
/** The wording when a pen-node change reaches a selected hole that lacks that node. */
export const NODE_MISSING = "选中孔没有这个节点，请只选择钢笔孔后再编辑节点";

export type AlignSide = "left" | "right" | "top" | "bottom" | "cx" | "cy";
export type AlignReference = "selection" | "face";
export type HoleMeasure = "width" | "height" | "radius";

/** The pattern form of the panel. */
export type PatternForm = Pick<HolePattern, "kind" | "count" | "rows" | "columns" | "spacing" | "gapX" | "gapY"> &
  Partial<HolePattern>;

export const DEFAULT_PATTERN_FORM: Readonly<PatternForm> = {
  kind: "horizontal",
  count: 3,
  rows: 2,
  columns: 3,
  spacing: "gap",
  gapX: 5,
  gapY: 5,
};

/** The kinds' names as the panel shows them. */
export const HOLE_KIND_NAMES: Readonly<Record<HoleProfileKind, string>> = {
  circle: "圆形",
  ellipse: "椭圆",
  rectangle: "矩形",
  rounded: "圆角矩形",
  pen: "钢笔",
};

/** What the operations read. */
export interface BatchContext {
  batch: HoleBatchFeature;
  base: Sheet;
  project: Pick<Project, "parameters">;
  selected: readonly string[];
}

function layoutOf(c: BatchContext): HoleLayoutItem[] {
  return layoutHoleBatch(c.base, c.batch, true);
}

function faceBox(c: Pick<BatchContext, "base" | "batch">): Bounds {
  return polygonBounds(faceById(c.base, c.batch.faceId).polygon);
}

function memberOf(batch: HoleBatchFeature, id: string): HolePattern | undefined {
  return (batch.patterns ?? []).find((p) => p.sourceId !== id && (p.members ?? []).includes(id));
}

/** A change of the selected holes: each first takes the profile and rotation in force, then the change; bound measures are guarded and pattern members become independent. */
export function editSelectedHoles(c: BatchContext, change: (hole: BatchHole) => void): HoleBatchFeature {
  const out = deepClone(c.batch);
  const laid = new Map(layoutOf(c).map((it) => [it.item.id, it] as const));
  const parameters = Array.isArray(c.project.parameters) ? c.project.parameters : [];
  for (const hole of out.holes) {
    if (!c.selected.includes(hole.id)) continue;
    const it = laid.get(hole.id);
    const before = it ? deepClone(it.profile) : deepClone(hole.profile);
    if (it) {
      hole.profile = deepClone(it.profile);
      hole.rotation = it.rotation;
    }
    change(hole);
    for (const p of parameters) {
      const b = p.binding;
      if (!b || b.featureId !== c.batch.id || !b.property) continue;
      if ((b.holeId ?? c.batch.holes[0]?.id) !== hole.id) continue;
      if (Math.abs(profileMeasure(hole.profile, b.property) - profileMeasure(before, b.property)) > 1e-5) {
        throw new Error(`孔尺寸由参数 ${p.name} 控制，请修改表达式或解除绑定`);
      }
    }
    if (memberOf(out, hole.id)) hole.independent = true;
  }
  return out;
}

/**
 * Moves a hole of `M` (a copy of the batch being changed) so its centre lands on P: a pattern member
 * by its offset, allowing for its source moved in the same change; any other hole by its "uv".
 */
export function moveHoleCentre(
  c: BatchContext,
  M: HoleBatchFeature,
  holeId: string,
  P: Point,
  layout: readonly HoleLayoutItem[] = layoutOf(c),
): void {
  const box = faceBox(c);
  const hole = M.holes.find((h) => h.id === holeId);
  if (!hole) return;
  const pattern = memberOf(M, holeId);
  if (pattern) {
    const laid = layout.find((it) => it.item.id === holeId);
    const srcNow = M.holes.find((h) => h.id === pattern.sourceId);
    const srcBefore = c.batch.holes.find((h) => h.id === pattern.sourceId);
    if (!laid || !srcNow || !srcBefore) return;
    const o = hole.offset ?? [0, 0];
    hole.offset = [
      o[0] + P[0] - laid.center[0] - (srcNow.uv[0] - srcBefore.uv[0]) * box.w,
      o[1] + P[1] - laid.center[1] - (srcNow.uv[1] - srcBefore.uv[1]) * box.h,
    ];
    return;
  }
  hole.uv = [(P[0] - box.x) / box.w, (P[1] - box.y) / box.h];
}

/** The selected holes' centres moved by `d` along one axis (the centre fields). */
export function shiftSelectedCentres(c: BatchContext, axis: 0 | 1, d: number): HoleBatchFeature {
  const layout = layoutOf(c);
  const M = deepClone(c.batch);
  for (const it of layout) {
    if (!c.selected.includes(it.item.id)) continue;
    const P: Point = [it.center[0], it.center[1]];
    P[axis] += d;
    moveHoleCentre(c, M, it.item.id, P, layout);
  }
  return M;
}

/** The batch without the selected holes (patterns of a deleted source are released); refused while a parameter names one. */
export function deleteSelectedHoles(c: BatchContext): HoleBatchFeature {
  const sel = new Set(c.selected);
  const names = (Array.isArray(c.project.parameters) ? c.project.parameters : [])
    .filter((p) => {
      const b = p.binding;
      if (!b) return false;
      return (
        (b.holeId !== undefined && sel.has(b.holeId)) ||
        (b.featureId !== undefined && sel.has(b.featureId)) ||
        (typeof b.edgeId === "string" && c.selected.some((id) => b.edgeId!.startsWith(`${id}:`)))
      );
    })
    .map((p) => p.name);
  if (names.length > 0) throw new Error(`孔被参数 ${names.join("、")} 引用，请先解除引用`);
  const out = detachPatternHoles(c.base, c.batch, c.selected);
  out.holes = out.holes.filter((h) => !sel.has(h.id));
  return out;
}

/** Copies of the selected holes 5 mm right of and below them, free, with the profile and rotation in force; and their ids. */
export function copySelectedHoles(c: BatchContext): { batch: HoleBatchFeature; ids: string[] } {
  const box = faceBox(c);
  const out = deepClone(c.batch);
  const ids: string[] = [];
  for (const it of layoutOf(c)) {
    if (!c.selected.includes(it.item.id)) continue;
    const copy: BatchHole = {
      ...deepClone(it.item),
      id: newId(),
      profile: deepClone(it.profile),
      rotation: it.rotation,
      uv: [(it.center[0] + 5 - box.x) / box.w, (it.center[1] + 5 - box.y) / box.h],
    };
    delete copy.offset;
    delete copy.independent;
    out.holes.push(copy);
    ids.push(copy.id);
  }
  if (out.holes.length > MAX_BATCH_HOLES) throw new Error(BATCH_HOLE_LIMIT);
  return { batch: out, ids };
}

/** The selected holes moved so their boxes line up with the reference box on one side or centre line. */
export function alignSelectedHoles(c: BatchContext, side: AlignSide, reference: AlignReference): HoleBatchFeature {
  const layout = layoutOf(c);
  const chosen = layout.filter((it) => c.selected.includes(it.item.id));
  const M = deepClone(c.batch);
  if (chosen.length === 0) return M;
  const R = reference === "face" ? faceBox(c) : polygonBounds(chosen[0].shape.polygon);
  for (const it of chosen) {
    const b = polygonBounds(it.shape.polygon);
    let dx = 0;
    let dy = 0;
    if (side === "left") dx = R.x - b.x;
    else if (side === "right") dx = R.x + R.w - (b.x + b.w);
    else if (side === "top") dy = R.y - b.y;
    else if (side === "bottom") dy = R.y + R.h - (b.y + b.h);
    else if (side === "cx") dx = R.x + R.w / 2 - (b.x + b.w / 2);
    else dy = R.y + R.h / 2 - (b.y + b.h / 2);
    moveHoleCentre(c, M, it.item.id, [it.center[0] + dx, it.center[1] + dy], layout);
  }
  return M;
}

/** The profile after a kind change, with the kind's own rules for the other measures. */
export function withKind(profile: HoleProfile, kind: HoleProfileKind): HoleProfile {
  const p = deepClone(profile);
  p.kind = kind;
  if (kind === "rounded") p.radius = Math.min(p.radius, p.width / 2, p.height / 2);
  if (kind === "circle") p.height = p.width;
  if (kind === "pen" && !(Array.isArray(p.nodes) && p.nodes.length > 0)) {
    const w = p.width / 2;
    const h = p.height / 2;
    p.nodes = [{ point: [-w, -h] }, { point: [w, -h] }, { point: [w, h] }, { point: [-w, h] }];
  }
  return p;
}

/** A size field's change: width, height or corner radius of the selected holes. */
export function resizeSelected(c: BatchContext, key: HoleMeasure, value: number): HoleBatchFeature {
  return editSelectedHoles(c, (h) => {
    h.profile =
      key === "radius"
        ? { ...h.profile, radius: Math.max(0, value) }
        : resizeProfile(h.profile, key, Math.max(0.1, value));
  });
}

/** A pen-node change on every selected hole; fails as a whole when a selected hole lacks the node. */
export function editPenNode(
  c: BatchContext,
  index: number,
  change: (nodes: NonNullable<HoleProfile["nodes"]>) => void,
): HoleBatchFeature {
  return editSelectedHoles(c, (h) => {
    const nodes = h.profile.nodes;
    if (h.profile.kind !== "pen" || !Array.isArray(nodes) || !nodes[index]) throw new Error(NODE_MISSING);
    change(nodes);
  });
}

/** Removes node n of the selected pen holes (at least 3 must stay). */
export function deletePenNode(c: BatchContext, index: number): HoleBatchFeature {
  return editPenNode(c, index, (nodes) => {
    if (nodes.length <= 3) throw new Error(NODE_MINIMUM);
    nodes.splice(index, 1);
  });
}

/** Inserts after node n a node without handles halfway to the next anchor. */
export function insertPenNode(c: BatchContext, index: number): HoleBatchFeature {
  return editPenNode(c, index, (nodes) => {
    const a = nodes[index].point;
    const b = nodes[(index + 1) % nodes.length].point;
    nodes.splice(index + 1, 0, { point: [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2] });
  });
}

/** The pattern of the batch that holds a selected hole, if any. */
export function currentPattern(batch: HoleBatchFeature, selected: readonly string[]): HolePattern | undefined {
  return (batch.patterns ?? []).find((p) => (p.members ?? []).some((m) => selected.includes(m)));
}

/** A new pattern from the form with the current hole as its source. */
export function createPattern(c: BatchContext, form: PatternForm, sourceId: string): HoleBatchFeature {
  if ((c.batch.patterns ?? []).some((p) => (p.members ?? []).includes(sourceId))) throw new Error(SOURCE_IN_PATTERN);
  const pattern: HolePattern = { ...form, id: newId(), sourceId, members: [] } as HolePattern;
  delete pattern.slots;
  return applyHolePattern(c.batch, pattern, c.project);
}

/** The current pattern regenerated from the form. */
export function updatePattern(c: BatchContext, pattern: HolePattern, form: PatternForm): HoleBatchFeature {
  return applyHolePattern(
    c.batch,
    { ...pattern, ...form, id: pattern.id, sourceId: pattern.sourceId, members: pattern.members } as HolePattern,
    c.project,
  );
}
