// Faces, hinges and edges of a sheet as the forming analysis numbers them; checks of targets and
// candidates against the sheet; the spanning tree from the fixed face and the pose along the fold order.
import { Matrix4, Vector3 } from "three";
import { boundaryEdgeList } from "../model/entities";
import {
  foldComponents,
  foldDecomposition,
  hingeSide,
  treeMatrices,
  type FoldDecomposition,
  type FoldLink,
  type FoldTree,
} from "../model/fold";
import { centroid, hasImported } from "../model/geometry";
import { creaseHinges, type CreaseHinges } from "../model/hinges";
import { deepClone } from "../model/json";
import type { Crease, Point, Polygon, Sheet } from "../model/types";
import { fixedFacePoint } from "../linkage/fixedFace";
import { lockedSet } from "../linkage/linkage";
import { type FormationCandidate, type FormationSettings, type FormationTarget } from "./records";
import { setSignedFoldAngle, signedFoldAngle } from "../model/foldAngle";
import { MAX_FORMING_HINGES } from "../model/limits";

export const NO_CREASES = "请先导入并确认刀模折痕。";
export const TOO_LARGE = "当前成型分析最多支持 128 个纸面、64 条折痕，请分件分析。";
export const DANGLING_CREASE = "存在悬空或无效折痕，请先修复连接。";
export const DISCONNECTED = "纸面存在未连接区域，请先修复刀模连接，再分析成型。";
export const BASE_INVALID = "固定面引用已失效";
export const DIMENSIONS_INVALID = "目标尺寸无效";
export const SETTINGS_INVALID = "检查容差或计算上限无效";
export const ANGLE_REF_INVALID = "目标折角引用无效";
export const ANGLE_LOCK_CONFLICT = "目标折角与锁角冲突：";
export const EDGE_PAIR_INVALID = "配对边已失效，请重新选择";
export const CONTACT_INVALID = "允许接触面引用无效";
export const CANDIDATE_INVALID = "候选固定面、折角或顺序无效";
export const CANDIDATE_CHANGED_LOCK = "候选修改了锁定折角";
export const HINGE_MISSING = "候选缺少折角";

const MAX_FACES = 128;
const LOCK_SLACK = 1e-6;

const FACE_ID = /^p([1-9][0-9]*)$/;
const EDGE_ID = /^e([1-9][0-9]*)$/;
const HINGE_ID = /^h([1-9][0-9]*)$/;

/** The number of an identifier of the given pattern, or 0 when it is not one. */
export function idNumber(pattern: "p" | "e" | "h", id: unknown): number {
  if (typeof id !== "string") return 0;
  const m = (pattern === "p" ? FACE_ID : pattern === "e" ? EDGE_ID : HINGE_ID).exec(id);
  return m ? Number(m[1]) : 0;
}

export interface CatalogueFace {
  id: string;
  name: string;
  point: Point;
}

export interface CatalogueEdge {
  id: string;
  name: string;
  a: Point;
  b: Point;
}

export interface FormationCatalogue {
  faces: CatalogueFace[];
  edges: CatalogueEdge[];
}

/** The spanning tree from the fixed face; its traversal is the fold pose's own. */
export interface FormationTree {
  topology: FoldDecomposition;
  root: number;
  /** Per face the face it hangs from; the root's own index for the root. */
  parents: number[];
  /** Per face the index of the hinge joining it to its parent; -1 for the root. */
  hinges: number[];
  byId: Map<string, number>;
  /** Per crease its hinge; per hinge its creases (ascending). */
  hingeOf: number[];
  hingeCreases: number[][];
  /** The fold pose's tree over private crease copies that each pose rewrites. */
  fold: FoldTree;
  /** Per crease its private copy, in crease order. */
  posed: Crease[];
  imported: boolean;
  /** Per hinge: some crease of it is locked. */
  locked: boolean[];
  /** Per face its depth below the root. */
  depth: number[];
}

export interface PosedFace {
  polygon: Polygon;
  matrix: Matrix4;
}

export interface FormationPose {
  pose: PosedFace[];
  /** Signed angle of every hinge in hinge order at this progress. */
  angles: number[];
  topology: FoldDecomposition;
}

// ---------------------------------------------------------------------------
// Topology and catalogue

const topologies = new WeakMap<Sheet, { tag: string; value: FoldDecomposition; hinges: CreaseHinges }>();

function topologyTag(sheet: Sheet): string {
  return JSON.stringify([sheet.polygon, sheet.cuts, sheet.creases, sheet.anchor]);
}

/** The fold decomposition checked for the analysis's limits; cached per sheet object (successes only). */
export function formationTopology(sheet: Sheet): FoldDecomposition {
  return checkedTopology(sheet).value;
}

/**
 * The hinges hN of the analysis: every crease the decomposition links, with the collinear pieces of
 * one fold (a notch between them) joined to it, in the order of their first crease.
 */
export function formationHinges(sheet: Sheet): CreaseHinges {
  return checkedTopology(sheet).hinges;
}

function checkedTopology(sheet: Sheet): { tag: string; value: FoldDecomposition; hinges: CreaseHinges } {
  const tag = topologyTag(sheet);
  const hit = topologies.get(sheet);
  if (hit && hit.tag === tag) return hit;
  if (!sheet.creases || sheet.creases.length === 0) throw new Error(NO_CREASES);
  const d = foldDecomposition(sheet);
  if (d.pieces.length > MAX_FACES || sheet.creases.length > MAX_FORMING_HINGES) throw new Error(TOO_LARGE);
  const hinges = creaseHinges(sheet, d);
  if (hinges.hingeOf.some((k) => k < 0)) throw new Error(DANGLING_CREASE);
  // One piece of board: the same test the dieline import applies before it lets a sheet in.
  if (foldComponents(d).length > 1) throw new Error(DISCONNECTED);
  const entry = { tag, value: d, hinges };
  topologies.set(sheet, entry);
  return entry;
}

/** Whether some crease of hinge k is locked by the sheet. */
export function hingeLocked(sheet: Sheet, k: number): boolean {
  return membersLocked(sheet, formationHinges(sheet).hinges[k] ?? [], lockedSet(sheet));
}

/** The signed angle hinge k stands at: its first locked crease's, else its first crease's. */
export function hingeSignedAngle(sheet: Sheet, k: number): number {
  return membersSignedAngle(sheet, formationHinges(sheet).hinges[k] ?? [], lockedSet(sheet));
}

// The two above on a hinge's creases and the locked ids already at hand: loops over hinges and the
// pose of every evaluation should not re-read the sheet's topology per hinge.
function membersLocked(sheet: Sheet, members: readonly number[], locked: ReadonlySet<string>): boolean {
  return members.some((i) => locked.has(sheet.creases[i].id));
}

function membersSignedAngle(sheet: Sheet, members: readonly number[], locked: ReadonlySet<string>): number {
  const i = members.find((m) => locked.has(sheet.creases[m].id)) ?? members[0];
  return i === undefined ? 0 : signedFoldAngle(sheet.creases[i]);
}

const catalogues = new WeakMap<Sheet, { tag: string; value: FormationCatalogue }>();

/** Faces and numbered boundary edges with their display names. */
export function faceEdgeCatalogue(sheet: Sheet): FormationCatalogue {
  const d = formationTopology(sheet);
  const tag = JSON.stringify([topologyTag(sheet), sheet.outlinePath ?? null]);
  const hit = catalogues.get(sheet);
  if (hit && hit.tag === tag) return hit.value;
  const faces = d.pieces.map((piece, i) => {
    const ring = piece[0] ?? [];
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    for (const [x, y] of ring) {
      minX = Math.min(minX, x);
      maxX = Math.max(maxX, x);
      minY = Math.min(minY, y);
      maxY = Math.max(maxY, y);
    }
    const w = ring.length > 0 ? maxX - minX : 0;
    const h = ring.length > 0 ? maxY - minY : 0;
    return { id: `p${i + 1}`, name: `p${i + 1} · ${w.toFixed(1)} × ${h.toFixed(1)} mm`, point: centroid(piece) };
  });
  const edges = boundaryEdgeList(sheet)
    .filter((e) => e.ref.kind === "boundary")
    .map((e, i) => ({
      id: `e${i + 1}`,
      name: `e${i + 1} · ${Math.hypot(e.b[0] - e.a[0], e.b[1] - e.a[1]).toFixed(2)} mm`,
      a: e.a,
      b: e.b,
    }));
  const value = { faces, edges };
  catalogues.set(sheet, { tag, value });
  return value;
}

// ---------------------------------------------------------------------------
// Input checks

function finiteIn(v: unknown, lo: number, hi: number): boolean {
  return typeof v === "number" && Number.isFinite(v) && v >= lo && v <= hi;
}

/** Checks the target and settings against the sheet, in a fixed order; returns the topology. */
export function validateFormationInputs(
  sheet: Sheet,
  target: FormationTarget,
  settings: FormationSettings,
): FoldDecomposition {
  const d = formationTopology(sheet);
  const base = idNumber("p", target?.base);
  if (base < 1 || base > d.pieces.length) throw new Error(BASE_INVALID);
  const dims = target.dimensions;
  if (
    (target.kind !== "box" && target.kind !== "tray" && target.kind !== "other") ||
    (target.complete !== undefined && typeof target.complete !== "boolean") ||
    !Array.isArray(dims) ||
    dims.length !== 3 ||
    !dims.every((x) => x === null || (typeof x === "number" && Number.isFinite(x) && x > 0 && x <= 1e6))
  ) {
    throw new Error(DIMENSIONS_INVALID);
  }
  if (
    !settings ||
    !finiteIn(settings.positionTolerance, 0.001, 10) ||
    !finiteIn(settings.angleTolerance, 0.001, 10) ||
    !Number.isInteger(settings.maxDepth) ||
    !finiteIn(settings.maxDepth, 1, 14) ||
    !Number.isInteger(settings.maxEvaluations) ||
    !finiteIn(settings.maxEvaluations, 1, 5000) ||
    (settings.allowCoplanarContact !== undefined && typeof settings.allowCoplanarContact !== "boolean")
  ) {
    throw new Error(SETTINGS_INVALID);
  }
  const { hinges } = formationHinges(sheet);
  const locked = lockedSet(sheet);
  const angles = target.angles && typeof target.angles === "object" ? target.angles : {};
  for (const [name, value] of Object.entries(angles)) {
    const n = idNumber("h", name);
    if (n < 1 || n > hinges.length || !finiteIn(value, -180, 180)) throw new Error(ANGLE_REF_INVALID);
    const members = hinges[n - 1];
    if (
      membersLocked(sheet, members, locked) &&
      Math.abs(value - membersSignedAngle(sheet, members, locked)) > LOCK_SLACK
    ) {
      throw new Error(ANGLE_LOCK_CONFLICT + name);
    }
  }
  const catalogue = faceEdgeCatalogue(sheet);
  const edgeCount = catalogue.edges.length;
  for (const pair of target.edgePairs ?? []) {
    const a = idNumber("e", pair?.a);
    const b = idNumber("e", pair?.b);
    if (a < 1 || b < 1 || a > edgeCount || b > edgeCount || a === b) throw new Error(EDGE_PAIR_INVALID);
  }
  for (const pair of target.contacts ?? []) {
    const a = idNumber("p", pair?.a);
    const b = idNumber("p", pair?.b);
    if (a < 1 || b < 1 || a > d.pieces.length || b > d.pieces.length || a === b) throw new Error(CONTACT_INVALID);
  }
  return d;
}

/** Checks a candidate's base, hinges and order against the sheet and target. */
export function validateCandidate(sheet: Sheet, candidate: FormationCandidate, target: FormationTarget): void {
  const { hinges: members } = formationHinges(sheet);
  const n = members.length;
  const ok = (): boolean => {
    if (!candidate || candidate.base !== target.base) return false;
    const hinges = candidate.hinges;
    if (!Array.isArray(hinges) || hinges.length !== n) return false;
    const seen = new Set<number>();
    for (const h of hinges) {
      const k = idNumber("h", h?.id);
      if (k < 1 || k > n || seen.has(k) || !finiteIn(h.angle, -180, 180)) return false;
      seen.add(k);
    }
    const seq = candidate.sequence;
    if (!Array.isArray(seq) || seq.length !== n) return false;
    const order = new Set<number>();
    for (const id of seq) {
      const k = idNumber("h", id);
      if (k < 1 || k > n || order.has(k)) return false;
      order.add(k);
    }
    return true;
  };
  if (!ok()) throw new Error(CANDIDATE_INVALID);
  const locked = lockedSet(sheet);
  for (const h of candidate.hinges) {
    const hinge = members[idNumber("h", h.id) - 1];
    if (
      membersLocked(sheet, hinge, locked) &&
      Math.abs(h.angle - membersSignedAngle(sheet, hinge, locked)) > LOCK_SLACK
    ) {
      throw new Error(CANDIDATE_CHANGED_LOCK);
    }
  }
}

// ---------------------------------------------------------------------------
// Tree and pose

/** The side a face hangs on from crease i, as the fold pose reads it (shared hinge interval first). */
function faceSide(d: FoldDecomposition, imported: boolean, f: number, crease: Crease): 1 | -1 {
  let link: FoldLink | undefined;
  for (const l of d.graph[f] ?? []) {
    if (l.c === crease) {
      link = l;
      break;
    }
  }
  return hingeSide(d.pieces[f], crease, imported && link ? link.span : null);
}

/** The spanning tree breadth first from the candidate's base face over the adjacency lists in order. */
export function spanningTree(sheet: Sheet, candidate: FormationCandidate): FormationTree {
  const topology = formationTopology(sheet);
  const { hingeOf, hinges: hingeCreases } = formationHinges(sheet);
  const n = topology.pieces.length;
  const root = Math.max(0, Math.min(n - 1, idNumber("p", candidate.base) - 1));
  const imported = hasImported(sheet);
  const posed = sheet.creases.map((c) => ({ ...c }));
  const creaseIndex = new Map<Crease, number>(sheet.creases.map((c, i) => [c, i]));
  // The adjacency lists again, each link pointing at the crease's private copy.
  const graph = topology.graph.map((links) => links.map((l) => ({ ...l, c: posed[creaseIndex.get(l.c) as number] })));
  const parents = Array.from({ length: n }, (_, i) => i);
  const hinges = new Array<number>(n).fill(-1);
  const depth = new Array<number>(n).fill(0);
  const steps: FoldTree["steps"] = [{ piece: root, parent: -1, link: null, side: 1 }];
  const reached = new Uint8Array(n);
  reached[root] = 1;
  for (let head = 0; head < steps.length; head++) {
    const g = steps[head].piece;
    const links = graph[g] ?? [];
    for (let j = 0; j < links.length; j++) {
      const link = links[j];
      const x = link.to;
      if (reached[x]) continue;
      reached[x] = 1;
      const ci = creaseIndex.get(topology.graph[g][j].c) as number;
      parents[x] = g;
      hinges[x] = hingeOf[ci];
      depth[x] = depth[g] + 1;
      steps.push({ piece: x, parent: g, link, side: faceSide(topology, imported, x, sheet.creases[ci]) });
    }
  }
  const locked = lockedSet(sheet);
  return {
    topology,
    root,
    parents,
    hinges,
    byId: new Map(sheet.creases.map((c, i) => [c.id, i])),
    hingeOf,
    hingeCreases,
    fold: { steps, pieces: n, warnings: [] },
    posed,
    imported,
    locked: hingeCreases.map((members) => membersLocked(sheet, members, locked)),
    depth,
  };
}

function clamp01(v: number): number {
  return v < 0 ? 0 : v > 1 ? 1 : v;
}

/** Signed angles of every hinge at progress p: one hinge turns at a time, locked ones stand full. */
export function sequencedAngles(
  sheet: Sheet,
  candidate: FormationCandidate,
  tree: FormationTree,
  progress: number,
): number[] {
  const seq = candidate.sequence;
  const s = seq.length * clamp01(progress);
  const byHinge = new Map<string, number>();
  for (const h of candidate.hinges) byHinge.set(h.id, h.angle);
  const place = new Map<string, number>();
  seq.forEach((id, k) => place.set(id, k));
  const locked = lockedSet(sheet);
  return tree.hingeCreases.map((members, i) => {
    const id = `h${i + 1}`;
    const angle = byHinge.get(id);
    if (angle === undefined) throw new Error(HINGE_MISSING);
    if (tree.locked[i]) return membersSignedAngle(sheet, members, locked);
    const k = place.get(id) ?? 0;
    return angle * clamp01(s - k);
  });
}

/** Every face placed at progress p along the candidate's fold order, base face fixed. */
export function sequencedPose(
  sheet: Sheet,
  candidate: FormationCandidate,
  tree: FormationTree,
  progress = 1,
): FormationPose {
  const angles = sequencedAngles(sheet, candidate, tree, progress);
  tree.posed.forEach((c, i) => {
    setSignedFoldAngle(c, angles[tree.hingeOf[i]]);
  });
  const matrices = treeMatrices(tree.fold, 1);
  return {
    pose: tree.topology.pieces.map((polygon, i) => ({ polygon, matrix: matrices[i] })),
    angles,
    topology: tree.topology,
  };
}

const axis = new Vector3();
const rotation = new Matrix4();
const back = new Matrix4();

/** The rotation about hinge i's line that face f would have hanging from a neighbour at signed angle t. */
export function hingeMatrix(sheet: Sheet, f: number, i: number, t: number): Matrix4 {
  const d = formationTopology(sheet);
  const members = (formationHinges(sheet).hinges[i] ?? []).map((m) => sheet.creases[m]);
  // The crease of the hinge that joins face f, for the side it hangs on.
  const own = members.find((c) => (d.graph[f] ?? []).some((l) => l.c === c)) ?? members[0];
  return hingeMatrixOf(d, hasImported(sheet), own, f, t);
}

/** `hingeMatrix` on a known decomposition; the side is read exactly as the fold pose reads it. */
export function hingeMatrixOf(d: FoldDecomposition, imported: boolean, c: Crease, f: number, t: number): Matrix4 {
  const side = faceSide(d, imported, f, c);
  const [ax, ay] = c.a;
  axis.set(c.b[0] - ax, 0, c.b[1] - ay);
  const ok = axis.lengthSq() > 0;
  if (ok) axis.normalize();
  rotation.makeRotationAxis(axis, ok ? ((t * Math.PI) / 180) * -side : 0);
  back.makeTranslation(-ax, 0, -ay);
  return new Matrix4().makeTranslation(ax, 0, ay).multiply(rotation).multiply(back);
}

/** The crease copies and anchor of a posed candidate (zero written "valley"). */
function posedParts(
  sheet: Sheet,
  candidate: FormationCandidate,
  progress: number,
): { anchor: Point; creases: Crease[] } {
  const d = formationTopology(sheet);
  const base = idNumber("p", candidate.base) - 1;
  if (base < 0 || base >= d.pieces.length) throw new Error(BASE_INVALID);
  const creases = sheet.creases.map((c) => ({ ...c, a: [c.a[0], c.a[1]] as Point, b: [c.b[0], c.b[1]] as Point }));
  const n = candidate.sequence.length;
  const p = clamp01(progress);
  const place = new Map<string, number>();
  candidate.sequence.forEach((id, k) => place.set(id, k));
  const members = formationHinges(sheet).hinges;
  const locked = lockedSet(sheet);
  for (const h of candidate.hinges) {
    const k = idNumber("h", h.id) - 1;
    if (!members[k]) throw new Error(CANDIDATE_INVALID);
    // Every crease of the hinge takes its one angle.
    const v = membersLocked(sheet, members[k], locked) ? h.angle : h.angle * clamp01(n * p - (place.get(h.id) ?? 0));
    for (const i of members[k]) setSignedFoldAngle(creases[i], v);
  }
  return { anchor: fixedFacePoint(d.pieces[base]), creases };
}

/**
 * A copy of the sheet posed for display or apply: the anchor on the base face, so the copy's own
 * decomposition keeps that face still, and the crease angles of progress p.
 */
export function posedCandidateSheet(sheet: Sheet, candidate: FormationCandidate, progress = 1): Sheet {
  const { anchor, creases } = posedParts(sheet, candidate, progress);
  const out = deepClone(sheet);
  out.anchor = anchor;
  out.creases = creases;
  return out;
}

/** The same pose for the preview only: the sheet's other members shared, not copied (one per frame). */
export function posedPreviewSheet(sheet: Sheet, candidate: FormationCandidate, progress = 1): Sheet {
  return { ...sheet, ...posedParts(sheet, candidate, progress) };
}
