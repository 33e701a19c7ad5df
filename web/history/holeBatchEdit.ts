// Editing operations on one hole batch: new batches, conversion, sketched holes, patterns, detaching, copying and pattern gaps.
import { polygonBounds } from "../model/geometry";
import { newId } from "../model/ids";
import { deepClone } from "../model/json";
import type { Bounds, Point, Project, Sheet } from "../model/types";
import { layoutWithBox, PATTERN_REFS_BROKEN, type HoleLayoutItem } from "./holeBatch";
import { FACE_AMBIGUOUS, type HoleSketchLike } from "./holes";
import { faceById, faceIdIsShared } from "./topology";
import { type BatchHole, type Feature, type HoleBatchFeature, type HolePattern } from "./types";
import { MAX_BATCH_HOLES, MAX_BATCH_PATTERNS, MAX_PATTERN_CAPACITY } from "../model/limits";

export const NOT_A_BATCH = "不是孔组";
export const PATTERN_CAPACITY = "每个排列数量须为 1–200";
export const PATTERN_GAP = "间距必须大于 0";
export const PICK_SOURCE = "请选择源孔";
export const SOURCE_IN_PATTERN = "选中孔属于已有排列，请编辑该排列或先转为独立孔";
export const BATCH_HOLE_LIMIT = "单组最多 500 个孔";
export const BATCH_PATTERN_LIMIT = "单组最多 200 个排列";

/** A gap between neighbouring pattern members: "a" the neighbour, "b" the member, axis 0 = x, 1 = y; negative when they overlap. */
export interface PatternGap {
  a: string;
  b: string;
  axis: 0 | 1;
  gap: number;
}

/** A new empty batch on a face: {id, kind "holeBatch", faceId, holes [], patterns []}. */
export function newHoleBatch(faceId: string): HoleBatchFeature {
  return { id: newId(), kind: "holeBatch", faceId, holes: [], patterns: [] };
}

/**
 * A copy of a "holeBatch" feature, or the batch a "hole" feature becomes: the batch and its single
 * hole both carry the feature's identifier (rotation 0, enabled). Any other kind: "不是孔组".
 */
export function toHoleBatch(feature: Feature): HoleBatchFeature {
  if (feature?.kind === "holeBatch") return deepClone(feature);
  if (feature?.kind === "hole") {
    return {
      id: feature.id,
      kind: "holeBatch",
      faceId: feature.faceId,
      patterns: [],
      holes: [
        { id: feature.id, uv: deepClone(feature.uv), profile: deepClone(feature.profile), rotation: 0, enabled: true },
      ],
    };
  }
  throw new Error(NOT_A_BATCH);
}

function toUv(box: Bounds, p: Point): Point {
  return [(p[0] - box.x) / box.w, (p[1] - box.y) / box.h];
}

/**
 * A new enabled hole (fresh id, rotation 0) with a copy of the sketch's profile, centred at the
 * sketch's centre as fractions of the bounding box of the sketch's face (fold 0). Refuses a face
 * whose identifier several faces share, since the hole would be rebuilt on the first of them.
 */
export function batchHoleFromSketch(sheet: Sheet, sketch: HoleSketchLike): BatchHole {
  const face = faceById(sheet, sketch.faceId);
  if (faceIdIsShared(sheet, sketch.faceId)) throw new Error(FACE_AMBIGUOUS);
  const box = polygonBounds(face.polygon);
  return { id: newId(), uv: toUv(box, sketch.center), profile: deepClone(sketch.profile), rotation: 0, enabled: true };
}

function capacityOf(p: Pick<HolePattern, "kind" | "rows" | "columns" | "count">): number {
  return p.kind === "grid" ? p.rows * p.columns : p.count;
}

function validCount(n: unknown): boolean {
  return typeof n === "number" && Number.isInteger(n) && n >= 1 && n <= MAX_PATTERN_CAPACITY;
}

/** Parameters whose binding names the hole (as hole, as feature, or through one of its edges). */
function bindsHole(project: Pick<Project, "parameters"> | undefined, holeId: string): boolean {
  const params = Array.isArray(project?.parameters) ? project.parameters : [];
  return params.some((p) => {
    const b = (p as { binding?: Record<string, unknown> } | null)?.binding;
    if (!b || typeof b !== "object") return false;
    return (
      b.holeId === holeId ||
      b.featureId === holeId ||
      (typeof b.edgeId === "string" && b.edgeId.startsWith(`${holeId}:`))
    );
  });
}

function adjusted(hole: BatchHole): boolean {
  const o = hole.offset;
  return !hole.enabled || !!hole.independent || (Array.isArray(o) && (Math.abs(o[0]) > 1e-8 || Math.abs(o[1]) > 1e-8));
}

/**
 * The batch with the pattern created (new identifier) or resized (same identifier); the pattern's
 * members and slots are recomputed: members in slots beyond the new capacity are removed (those that
 * are disabled, independent, offset or named by a parameter binding only with `force`), slots from
 * the old capacity up are filled with copies of the source, and the pattern moves to the end of the
 * list. Throws "每个排列数量须为 1–200", "间距必须大于 0", the shrinking refusal, "请选择源孔",
 * "选中孔属于已有排列，请编辑该排列或先转为独立孔" for a source held by another pattern, and
 * "单组最多 500 个孔" / "单组最多 200 个排列" where the result would pass the limits a project file
 * may hold. The arguments are not changed.
 */
export function applyHolePattern(
  batch: HoleBatchFeature,
  pattern: HolePattern,
  project?: Pick<Project, "parameters">,
  force = false,
): HoleBatchFeature {
  const N = capacityOf(pattern);
  // Files need every one of count, rows and columns to be a valid size, whatever the kind.
  if (!validCount(N) || !validCount(pattern.count) || !validCount(pattern.rows) || !validCount(pattern.columns)) {
    throw new Error(PATTERN_CAPACITY);
  }
  if (!(Number.isFinite(pattern.gapX) && pattern.gapX > 0 && Number.isFinite(pattern.gapY) && pattern.gapY > 0)) {
    throw new Error(PATTERN_GAP);
  }

  const out = deepClone(batch);
  const existing = out.patterns.find((p) => p.id === pattern.id);
  const current = existing
    ? existing.members.map((id, k) => ({
        id,
        slot: Array.isArray(existing.slots) && k < existing.slots.length ? existing.slots[k] : k,
      }))
    : [{ id: pattern.sourceId, slot: 0 }];

  const removed = current.filter((m) => m.slot >= N);
  const guarded = removed.filter((m) => {
    const hole = out.holes.find((h) => h.id === m.id);
    return (hole !== undefined && adjusted(hole)) || bindsHole(project, m.id);
  });
  if (guarded.length > 0 && !force) {
    const names = guarded.map((m) => `孔 ${out.holes.findIndex((h) => h.id === m.id) + 1}`);
    throw new Error(`减少排列将移除已调整或被引用的孔：${names.join("、")}；请先转为独立孔或解除引用`);
  }
  const gone = new Set(removed.map((m) => m.id));
  out.holes = out.holes.filter((h) => !gone.has(h.id));
  const kept = current.filter((m) => m.slot < N);

  const source = out.holes.find((h) => h.id === pattern.sourceId);
  if (!source) throw new Error(PICK_SOURCE);
  if (out.patterns.some((p) => p.id !== pattern.id && (p.members ?? []).includes(pattern.sourceId)))
    throw new Error(SOURCE_IN_PATTERN);
  // A stored pattern must list its source first; another source for an existing pattern cannot be kept.
  if (kept.length === 0 || kept[0].id !== pattern.sourceId) throw new Error(PATTERN_REFS_BROKEN);

  const oldCapacity = existing ? capacityOf(existing) : 1;
  for (let slot = oldCapacity; slot < N; slot++) {
    const copy = deepClone(source);
    copy.id = newId();
    copy.independent = false;
    copy.offset = [0, 0];
    out.holes.push(copy);
    kept.push({ id: copy.id, slot });
  }
  if (out.holes.length > MAX_BATCH_HOLES) throw new Error(BATCH_HOLE_LIMIT);

  const next: HolePattern = { ...deepClone(pattern), members: kept.map((m) => m.id), slots: kept.map((m) => m.slot) };
  out.patterns = out.patterns.filter((p) => p.id !== pattern.id);
  out.patterns.push(next);
  if (out.patterns.length > MAX_BATCH_PATTERNS) throw new Error(BATCH_PATTERN_LIMIT);
  return out;
}

/**
 * The batch with the listed holes (and every member of a pattern whose source is listed) turned
 * into free holes where and as they are laid out now: "uv" from the laid-out centre, the profile and
 * rotation in force, no "offset" or "independent". They leave their patterns with their slots, so
 * later growth does not refill them; patterns left empty or without their source are removed.
 * Throws the layout's failures. The arguments are not changed.
 */
export function detachPatternHoles(sheet: Sheet, batch: HoleBatchFeature, ids: readonly string[]): HoleBatchFeature {
  const { items, box } = layoutWithBox(sheet, batch, true);
  const out = deepClone(batch);
  const listed = new Set(ids);
  for (const p of out.patterns) if (listed.has(p.sourceId)) for (const m of p.members) listed.add(m);

  const laid = new Map<string, HoleLayoutItem>();
  for (const it of items) if (!laid.has(it.item.id)) laid.set(it.item.id, it);
  out.holes = out.holes.map((hole) => {
    const it = laid.get(hole.id);
    if (!listed.has(hole.id) || !it) return hole;
    const free: BatchHole = {
      ...hole,
      uv: toUv(box, it.center),
      profile: deepClone(it.profile),
      rotation: it.rotation,
    };
    delete free.offset;
    delete free.independent;
    return free;
  });

  const patterns: HolePattern[] = [];
  for (const p of out.patterns) {
    if (listed.has(p.sourceId)) continue;
    if (!p.members.some((m) => listed.has(m))) {
      patterns.push(p);
      continue;
    }
    const keep = p.members
      .map((m, k) => ({ m, slot: Array.isArray(p.slots) && k < p.slots.length ? p.slots[k] : k }))
      .filter((e) => !listed.has(e.m));
    if (keep.length === 0) continue;
    // Explicit slots keep the gap the detached holes leave.
    patterns.push({ ...p, members: keep.map((e) => e.m), slots: keep.map((e) => e.slot) });
  }
  out.patterns = patterns;
  return out;
}

/**
 * {batch: the batch with one copy appended per listed hole (in batch order), ids: the copies'
 * identifiers}. A copy is a free hole with a fresh id, the profile and rotation in force and "uv"
 * from the laid-out centre, so it lies exactly on its original. "单组最多 500 个孔" when the batch's
 * holes plus the listed identifiers exceed 500. The arguments are not changed.
 */
export function duplicateBatchHoles(
  sheet: Sheet,
  batch: HoleBatchFeature,
  ids: readonly string[],
): { batch: HoleBatchFeature; ids: string[] } {
  if (batch.holes.length + ids.length > MAX_BATCH_HOLES) throw new Error(BATCH_HOLE_LIMIT);
  const { items, box } = layoutWithBox(sheet, batch, true);
  const out = deepClone(batch);
  const listed = new Set(ids);
  const copies: string[] = [];
  for (const it of items) {
    if (!listed.has(it.item.id)) continue;
    const copy: BatchHole = {
      ...deepClone(it.item),
      id: newId(),
      uv: toUv(box, it.center),
      profile: deepClone(it.profile),
      rotation: it.rotation,
    };
    delete copy.offset;
    delete copy.independent;
    out.holes.push(copy);
    copies.push(copy.id);
  }
  return { batch: out, ids: copies };
}

/**
 * The gaps between neighbouring members of a pattern, measured on the bounding boxes of the laid-out
 * shapes: per member from the second on, its x neighbour then its y neighbour (grid: the slot to the
 * left within the row and the slot above; row: the previous member on x; column: on y). Members
 * without a laid-out item and empty neighbour slots are skipped.
 */
export function patternGaps(items: readonly HoleLayoutItem[], pattern: HolePattern): PatternGap[] {
  const byId = new Map<string, HoleLayoutItem>();
  for (const it of items) if (!byId.has(it.item.id)) byId.set(it.item.id, it);
  const members = pattern.members ?? [];
  const slotOf = (k: number) => (Array.isArray(pattern.slots) && k < pattern.slots.length ? pattern.slots[k] : k);
  const atSlot = new Map<number, string>();
  members.forEach((m, k) => atSlot.set(slotOf(k), m));

  const gaps: PatternGap[] = [];
  const measure = (a: string | undefined, b: string, axis: 0 | 1) => {
    const na = a === undefined ? undefined : byId.get(a);
    const nb = byId.get(b);
    if (!na || !nb) return;
    const A = polygonBounds(na.shape.polygon);
    const B = polygonBounds(nb.shape.polygon);
    gaps.push({ a: na.item.id, b, axis, gap: axis === 0 ? B.x - (A.x + A.w) : B.y - (A.y + A.h) });
  };
  for (let k = 1; k < members.length; k++) {
    const s = slotOf(k);
    if (pattern.kind === "grid") {
      if (s % pattern.columns !== 0) measure(atSlot.get(s - 1), members[k], 0);
      if (s - pattern.columns >= 0) measure(atSlot.get(s - pattern.columns), members[k], 1);
    } else {
      measure(members[k - 1], members[k], pattern.kind === "vertical" ? 1 : 0);
    }
  }
  return gaps;
}
