// Hole batches: the layout of a batch with its patterns, its checks and its replay.
import { intersection } from "../model/clip";
import { messageOf } from "../model/errors";
import { nearestOnRing, polygonBounds, ringArea } from "../model/geometry";
import { deepClone } from "../model/json";
import type { Bounds, Point, Polygon, Ring, Sheet } from "../model/types";
import { validateSheetGeometry } from "../model/validity";
import {
  CLIP_FAILED,
  checkHoleOnFace,
  cutHoleRings,
  cutRingsWithLayer,
  placeHoleOutline,
  placeHoleShape,
  replayLayerFace,
  type PlacedHole,
} from "./holes";
import { faceById, outlineFeatureEdges, replayFaceById } from "./topology";
import type {
  BatchHole,
  FeatureEdge,
  HoleBatchFeature,
  HolePattern,
  HoleProfile,
  ReplayContext,
  ReplayStepResult,
} from "./types";

export const PATTERN_REFS_BROKEN = "孔排列引用失效";
export const BATCH_SPLITS_SHEET = "孔组导致纸样分件";
export const BATCH_STEP_GONE = "孔组步骤已失效";
/** Key of the error map for a failure of the whole layout. */
export const BATCH_ERROR_KEY = "_batch";

/** One hole of a laid-out batch (`S`: its shape; the replay's checks read a lighter one). */
export interface HoleLayoutItem<S extends Shape = Sheet> {
  item: BatchHole;
  /** The profile in force: the pattern source's for a member that is not independent, else the hole's own (a copy). */
  profile: HoleProfile;
  /** The rotation in force, chosen the same way. */
  rotation: number;
  /** Centre on the sheet (mm). */
  center: Point;
  /** The shape record placed at the centre and rotated. */
  shape: S;
  /** 1-based position in the batch's "holes". */
  number: number;
  /** The profile failed to give a shape and a substitute rectangle was laid out. */
  error?: string;
}

/**
 * Hole id (or "_batch" for a failure of the whole layout) to message, in the order the messages were
 * first given; a later message for the same hole replaces the text but keeps the place.
 */
export type HoleBatchErrors = Map<string, string>;

function finiteOr(v: unknown, fallback: number): number {
  return typeof v === "number" && Number.isFinite(v) ? v : fallback;
}

/** The rectangle drawn in place of a profile that gives no shape, so that an editor can still show and select the hole. */
function substituteProfile(profile: HoleProfile | undefined): HoleProfile {
  const side = (v: unknown) => Math.min(100000, Math.max(1, Math.abs(finiteOr(v, 10))));
  return { kind: "rectangle", width: side(profile?.width), height: side(profile?.height), radius: 0 };
}

/** What the layout reads of a shape. */
type Shape = Pick<Sheet, "polygon">;

interface Shaper<S extends Shape> {
  tolerant: boolean;
  errors: Map<string, string>;
  /** The shape of a profile placed and turned, for the hole of that id; throws as `placeHoleShape`. */
  place(profile: HoleProfile, center: Point, rotation: number, id: string): S;
  /** The profile an item keeps: a copy where items are handed out. */
  own(profile: HoleProfile): HoleProfile;
}

/** Shape records, on profiles of the items' own. */
const records = (tolerant: boolean): Shaper<Sheet> => ({
  tolerant,
  errors: new Map(),
  place: (profile, center, rotation) => placeHoleShape(profile, center, rotation),
  own: (profile) => deepClone(profile),
});

/** What the checks and the cut read, for items that stay inside: no record, no copy of the profile. */
const outlines = (): Shaper<PlacedHole> => ({
  tolerant: true,
  errors: new Map(),
  place: (profile, center, rotation, id) => placeHoleOutline(profile, center, id, rotation),
  own: (profile) => profile,
});

function shapeHole<S extends Shape>(
  s: Shaper<S>,
  hole: BatchHole,
  profile: HoleProfile,
  center: Point,
  rotation: number,
): S {
  try {
    return s.place(profile, center, rotation, hole.id);
  } catch (err) {
    if (!s.tolerant && hole.enabled) throw err;
    s.errors.set(hole.id, messageOf(err));
    return s.place(substituteProfile(profile), center, finiteOr(rotation, 0), hole.id);
  }
}

function boxAtOrigin<S extends Shape>(s: Shaper<S>, hole: BatchHole, profile: HoleProfile, rotation: number): Bounds {
  return polygonBounds(shapeHole(s, hole, profile, [0, 0], rotation).polygon);
}

function slotOf(pattern: HolePattern, k: number): number {
  const slots = pattern.slots;
  return Array.isArray(slots) && k < slots.length ? slots[k] : k;
}

function offsetOf(hole: BatchHole): Point {
  const o = hole.offset;
  return Array.isArray(o) ? [o[0], o[1]] : [0, 0];
}

/** The layout on a resolved face box. */
function layoutOnBox<S extends Shape>(box: Bounds, batch: HoleBatchFeature, s: Shaper<S>): HoleLayoutItem<S>[] {
  const holes = batch.holes;
  const patterns = batch.patterns ?? [];
  const byId = new Map<string, number>();
  holes.forEach((h, i) => {
    if (!byId.has(h.id)) byId.set(h.id, i);
  });
  const patternOf = new Map<string, HolePattern>();
  for (const p of patterns) {
    for (const m of p.members ?? []) if (!patternOf.has(m)) patternOf.set(m, p);
  }

  const items: HoleLayoutItem<S>[] = [];
  const uvCentre: Point[] = [];
  holes.forEach((hole, i) => {
    const pattern = patternOf.get(hole.id);
    const srcIndex = pattern ? byId.get(pattern.sourceId) : undefined;
    const inherit = srcIndex !== undefined && holes[srcIndex] !== hole && !hole.independent;
    const from = inherit ? holes[srcIndex] : hole;
    const profile = s.own(from.profile);
    const rotation = from.rotation;
    const center: Point = [box.x + hole.uv[0] * box.w, box.y + hole.uv[1] * box.h];
    uvCentre.push(center);
    items.push({
      item: hole,
      profile,
      rotation,
      center,
      shape: shapeHole(s, hole, profile, center, rotation),
      number: i + 1,
    });
  });

  for (const pattern of patterns) {
    const members = pattern.members ?? [];
    const at = members.map((m) => byId.get(m));
    if (at.some((i) => i === undefined) || members[0] !== pattern.sourceId) throw new Error(PATTERN_REFS_BROKEN);
    const idx = at as number[];
    const g = uvCentre[idx[0]];
    const boxOf = (k: number) => {
      const it = items[idx[k]];
      return boxAtOrigin(s, it.item, it.profile, it.rotation);
    };
    const J = boxOf(0);
    const center = pattern.spacing === "center";
    let prevBox: Bounds | undefined;
    for (let k = 0; k < idx.length; k++) {
      const it = items[idx[k]];
      const slot = slotOf(pattern, k);
      let pos: Point;
      if (pattern.kind === "grid") {
        const X = center ? pattern.gapX : J.w + pattern.gapX;
        const Y = center ? pattern.gapY : J.h + pattern.gapY;
        pos = [g[0] + (slot % pattern.columns) * X, g[1] + Math.floor(slot / pattern.columns) * Y];
      } else if (k === 0) {
        pos = [g[0], g[1]];
        prevBox = J;
      } else {
        const axis = pattern.kind === "vertical" ? 1 : 0;
        const prev = items[idx[k - 1]];
        const P = prevBox ?? boxOf(k - 1);
        const Z = boxOf(k);
        const G = axis === 0 ? pattern.gapX : pattern.gapY;
        const step = center ? G : axis === 0 ? P.x + P.w - Z.x + G : P.y + P.h - Z.y + G;
        const skip = center ? G : (axis === 0 ? J.w : J.h) + G;
        const skipped = Math.max(0, slot - slotOf(pattern, k - 1) - 1);
        pos = [g[0], g[1]];
        pos[axis] = prev.center[axis] - offsetOf(prev.item)[axis] + step + skipped * skip;
        prevBox = Z;
      }
      const off = offsetOf(it.item);
      it.center = [pos[0] + off[0], pos[1] + off[1]];
      it.shape = shapeHole(s, it.item, it.profile, it.center, it.rotation);
    }
  }

  for (const it of items) {
    const e = s.errors.get(it.item.id);
    if (e !== undefined) it.error = e;
  }
  return items;
}

/**
 * Polygon of the batch's face (fold 0); "目标面已变化，请重新选择面" when it is gone. A replay gives its
 * history, so that a batch added after lines were deleted finds its face as it was placed.
 */
function batchFace(sheet: Sheet, batch: HoleBatchFeature, context?: ReplayContext): Polygon {
  return (context ? replayFaceById(sheet, batch.faceId, context) : faceById(sheet, batch.faceId)).polygon;
}

/**
 * The batch laid out on its face: one item per hole in the order of "holes", each with the profile
 * and rotation in force, its centre and its shape; pattern members are re-placed by their pattern.
 * A hole whose profile fails throws unless the layout is tolerant or the hole is disabled; then it
 * is drawn as a substitute rectangle and carries "error". Broken pattern references throw
 * "孔排列引用失效" also when tolerant; a vanished face throws its lookup message.
 */
export function layoutHoleBatch(sheet: Sheet, batch: HoleBatchFeature, tolerant = false): HoleLayoutItem[] {
  return layoutOnBox(polygonBounds(batchFace(sheet, batch)), batch, records(tolerant));
}

/** Layout and face box together, for the editing operations that turn laid-out centres back into fractions. */
export function layoutWithBox(
  sheet: Sheet,
  batch: HoleBatchFeature,
  tolerant: boolean,
): { items: HoleLayoutItem[]; box: Bounds } {
  const box = polygonBounds(batchFace(sheet, batch));
  return { items: layoutOnBox(box, batch, records(tolerant)), box };
}

interface Candidate {
  index: number;
  ring: Ring;
  polygon: Polygon;
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

// Two boxes grown by this much that do not meet hold no overlapping or touching outlines.
const BOX_GROWTH = 0.001;

function candidate(index: number, shape: Shape): Candidate {
  const b = polygonBounds(shape.polygon);
  return {
    index,
    ring: shape.polygon[0],
    polygon: shape.polygon,
    minX: b.x - BOX_GROWTH,
    minY: b.y - BOX_GROWTH,
    maxX: b.x + b.w + BOX_GROWTH,
    maxY: b.y + b.h + BOX_GROWTH,
  };
}

/** Pairs (i before j, in that order) whose grown boxes meet: a sweep along x instead of testing every pair. */
function candidatePairs(cands: Candidate[]): [Candidate, Candidate][] {
  const order = cands.slice().sort((p, q) => p.minX - q.minX);
  const pairs: [Candidate, Candidate][] = [];
  for (let a = 0; a < order.length; a++) {
    const p = order[a];
    for (let b = a + 1; b < order.length; b++) {
      const q = order[b];
      if (q.minX > p.maxX) break;
      if (q.minY > p.maxY || p.minY > q.maxY) continue;
      pairs.push(p.index < q.index ? [p, q] : [q, p]);
    }
  }
  pairs.sort((x, y) => x[0].index - y[0].index || x[1].index - y[1].index);
  return pairs;
}

function touches(a: Ring, b: Ring): boolean {
  for (const p of a) if (nearestOnRing(p, b).distance <= 0.001) return true;
  for (const p of b) if (nearestOnRing(p, a).distance <= 0.001) return true;
  return false;
}

/**
 * The checks with the tolerant layout they ran on (equal to the strict layout when nothing is
 * flagged), and the rings the checks found crossing themselves nowhere.
 */
function checkBatch(
  sheet: Sheet,
  batch: HoleBatchFeature,
  context?: ReplayContext,
): { errors: HoleBatchErrors; items: HoleLayoutItem<PlacedHole>[]; crossFree: Set<Ring> } {
  const errors: HoleBatchErrors = new Map();
  const crossFree = new Set<Ring>();
  // Through the layer a replay keeps, the face's outline places the holes and the checks read the
  // holes near each; else the whole face.
  const quick = context ? replayLayerFace(sheet, batch.faceId, context) : undefined;
  let faceAround: (shape: Shape) => Polygon;
  let items: HoleLayoutItem<PlacedHole>[];
  try {
    if (quick) {
      faceAround = (shape) => quick.around(shape);
      items = layoutOnBox(polygonBounds([quick.outline]), batch, outlines());
    } else {
      const face = batchFace(sheet, batch, context);
      faceAround = () => face;
      items = layoutOnBox(polygonBounds(face), batch, outlines());
    }
  } catch (err) {
    errors.set(BATCH_ERROR_KEY, messageOf(err));
    return { errors, items: [], crossFree };
  }

  const passed: Candidate[] = [];
  for (let i = 0; i < items.length; i++) {
    const it = items[i];
    if (!it.item.enabled) continue;
    if (it.error !== undefined) {
      errors.set(it.item.id, it.error);
      continue;
    }
    try {
      validateSheetGeometry(it.shape);
      if (checkHoleOnFace(sheet, faceAround(it.shape), it.shape)) crossFree.add(it.shape.polygon[0]);
    } catch (err) {
      errors.set(it.item.id, messageOf(err));
      continue;
    }
    passed.push(candidate(i, it.shape));
  }

  for (const [p, q] of candidatePairs(passed)) {
    const a = items[p.index];
    const b = items[q.index];
    let hit: boolean;
    try {
      hit = intersection(p.polygon, q.polygon, CLIP_FAILED).some(
        (poly) => poly.length > 0 && Math.abs(ringArea(poly[0])) > 1e-8,
      );
    } catch {
      errors.set(a.item.id, CLIP_FAILED);
      errors.set(b.item.id, CLIP_FAILED);
      continue;
    }
    if (hit || touches(p.ring, q.ring)) {
      errors.set(a.item.id, `与孔 ${b.number} 重叠或接触`);
      errors.set(b.item.id, `与孔 ${a.number} 重叠或接触`);
    }
  }
  return { errors, items, crossFree };
}

/**
 * The checks of a batch as an ordered map (see `HoleBatchErrors`); empty when the batch can be cut.
 * A failing layout gives only "_batch". Each enabled hole reports its layout error or its placement
 * failure; holes that pass are tested pairwise and overlapping or touching ones name each other's
 * number ("与孔 <n> 重叠或接触"). Disabled holes are not checked. Never throws.
 */
export function validateHoleBatch(sheet: Sheet, batch: HoleBatchFeature): HoleBatchErrors {
  return checkBatch(sheet, batch).errors;
}

/** "孔组 <id8>：孔 <n> <message>；…" for a batch whose checks failed (n = 0 for the whole batch). */
function batchFailure(batch: HoleBatchFeature, errors: HoleBatchErrors): string {
  const parts: string[] = [];
  for (const [id, message] of errors) {
    const n = id === BATCH_ERROR_KEY ? 0 : batch.holes.findIndex((h) => h.id === id) + 1;
    parts.push(`孔 ${n} ${message}`);
  }
  return `孔组 ${String(batch.id).slice(0, 8)}：${parts.join("；")}`;
}

/**
 * Replay of a "holeBatch" feature: the batch must pass `validateHoleBatch` (else one message listing
 * every flagged hole); every enabled hole is then cut in the order of "holes" ("孔组导致纸样分件"
 * unless one part remains) and lays down its outline pieces "<hole id>:e<n>". Disabled holes cut nothing.
 */
export function applyHoleBatchFeature(
  sheet: Sheet,
  feature: HoleBatchFeature,
  edges: FeatureEdge[],
  context: ReplayContext,
): ReplayStepResult {
  const { errors, items, crossFree } = checkBatch(sheet, feature, context);
  if (errors.size > 0) throw new Error(batchFailure(feature, errors));
  // With nothing flagged, no enabled hole needed a substitute, so this is the strict layout.
  const cut = items.filter((it) => it.item.enabled);
  const rings = cut.map((it) => it.shape.polygon[0]);
  const w = cutRingsWithLayer(sheet, rings, context, crossFree) ?? cutHoleRings(sheet, rings, BATCH_SPLITS_SHEET);
  for (const it of cut) for (const e of it.shape.edges ?? outlineFeatureEdges(it.shape, it.item.id)) edges.push(e);
  return { sheet: w, edges };
}
