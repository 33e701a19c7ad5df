// The check of a candidate: the final folded state, then the folding motion step by step, each step
// proved free of collisions over intervals of progress with bounds on what the moving faces sweep.
import type { Polygon, Sheet } from "../model/types";
import { orient } from "../model/geometry";
import {
  angularSpan,
  axisReach,
  framePlane,
  placeFlat,
  heightRange,
  heightRangeOver,
  planeSeparates,
  segmentBox,
  segmentClear,
  spansApart,
  sweepSeparated,
  sweepWithin,
  turningHeight,
  turningRate,
  type Span,
} from "./sweep";
import {
  boxesMeet,
  boxGap,
  dot,
  materialArea,
  partPlane,
  panelGeometry,
  triangleDistance,
  unionBox,
  faceId,
  type PosedPart,
  sub,
  type V3,
} from "./posedParts";
import { checkSurfaceClosure } from "./closure";
import { coplanarAllowed, coplanarOverlap, declaredContact, facesCross, partsCollide } from "./pairs";
import { nearNeverFlat, neverFlat, neverFlatSeenFrom, separatedNeverFlat, steepNeverFlat } from "./neverFlat";
import { Layers, type Turn } from "./layers";
import { NOT_CLOSED, noWiderThan } from "./width";
import {
  creaseStrips,
  reachOverFace,
  segmentStaysShallow,
  stripMayClimb,
  stripCrossesOver,
  stripMayCross,
  stripRates,
  stripSegment,
  viewStrip,
  type CreaseStrip,
} from "./creases";
import {
  candidateBasisKey,
  sheetBasisKey,
  type FormationCandidate,
  type FormationCollision,
  type FormationProcess,
  type FormationReport,
  type FormationSettings,
  type FormationTarget,
} from "./records";
import { layeredSequence } from "./order";
import { closureResidual, faceFrame, targetResidual, type ClosedPose } from "./residual";
import { idNumber, spanningTree, validateCandidate, validateFormationInputs, type FormationTree } from "./topology";

export const LOOP_OPEN = "闭环未闭合：";
export const TARGET_RESIDUAL = "目标尺寸、配对边或接触面残差超限";
export const STILL_FLAT = "候选仍接近平面，尚未形成有效立体";
export const FINAL_COLLISION = "最终姿态存在纸面穿插或未声明的共面重叠";
export const ZERO_THICKNESS = "零厚度模式：允许共面贴合，仍检查真正穿透；不包含纸厚与制造验证";
export const COPLANAR_PAIRS = "共面贴合：";
export { NOT_CLOSED };
/** Whether two faces lie flat on each other could not be decided within its budget. */
export const FINAL_UNDECIDED = "最终姿态中有纸面是否贴合超出计算上限，未能确认，不能标记为通过";
export const PROCESS_LOOP = "折叠过程破坏闭环连接，进度 ";
export const PROCESS_FAILED = "折叠过程检测失败，请调整折叠顺序或角度";
/** A shallow crossing no order avoids: the faces, the depth in mm (twice). */
export const shallowCrossing = (a: string, b: string, depth: string): string =>
  `折叠过程中 ${a} 与 ${b} 相互穿过约 ${depth} mm，所试的各个折叠顺序都会出现：需要不小于 ${depth} mm 的位置容差，或按零厚度绘制的展开图`;
export const PROCESS_UNKNOWN = "过程检查达到计算或细分上限，未能排除所有碰撞，不能标记为通过";
/** Faces lying flat on each other in no known order (folded so before the first step): the pairs. */
export const ORDER_UNKNOWN = "贴合纸面的上下次序未知，分开它们的折叠步骤未能确认，不能标记为通过：";
/** The first step left unproved, the faces that kept it so, and what would help. */
export function unprovedMessage(
  u: { step: number; pair: [number, number] | null; why: string },
  candidate: FormationCandidate,
  settings: FormationSettings,
): string {
  const where = `第 ${u.step + 1} 步（${candidate.sequence[u.step]}）`;
  const what = u.pair ? `${where}中 ${faceId(u.pair[0])} 与 ${faceId(u.pair[1])} 不相碰` : `${where}无碰撞`;
  const stuck = "加大计算上限无助于确认";
  const hint =
    u.why === "evaluations"
      ? `计算次数达到上限 ${settings.maxEvaluations}${settings.maxEvaluations < 5000 ? "，提高计算上限可继续检查" : ""}`
      : u.why === "deadline"
        ? "检查时间已用尽，可减少纸面数量后重新检查"
        : u.why === "depth"
          ? settings.maxDepth < MAX_DEPTH
            ? `细分达到 ${settings.maxDepth} 层上限，提高细分深度可能确认`
            : `细分已到最深，${stuck}；可调整折叠角度或顺序`
          : u.why === "touch"
            ? `两面在此步中相距不超过位置容差 ${settings.positionTolerance} mm，${stuck}；可调整折叠角度或顺序${settings.allowCoplanarContact === true ? "" : "，或将两面设为允许接触面"}`
            : u.why === "hinge"
              ? `一条折痕同时带动多个纸面，${stuck}；可为这些纸面分设折痕`
              : u.why === "order"
                ? `两面贴合而一面转动，上下次序未知，${stuck}；可调整折叠顺序`
                : "两面是否贴合超出计算上限，未能确认";
  return `${PROCESS_UNPROVED}${what}：${hint}`;
}
/** Opens the message naming the first step left unproved. */
export const PROCESS_UNPROVED = "过程检查未能证明";
export const NOT_CHECKED = "终态检查未通过，未继续过程检查";
export const INCOMPLETE = "缺少完整成型目标，只能作为候选";

export const CHECK_MS = 6000;
const CACHE_SIZE = 32;
const DEG = Math.PI / 180;
/** How far (mm) a proof lets a face overstep the surface that separates it from another: rounding only. */
const PROOF_SLACK = 1e-9;
/**
 * A crease this close (mm) to the turning axis lies on it: it does not move. The corners of faces cut
 * along a slanted crease are rounded to about a millionth of a mm; a crease that near the axis moves
 * far less than any tolerance.
 */
const AXIS_SLACK = 1e-5;

/** The deepest subdivision the settings allow. */
const MAX_DEPTH = 14;

/** The least distance between two parts' triangles. */
function closest(P: PosedPart, Q: PosedPart): number {
  let best = Infinity;
  for (const ti of P.triangles) for (const tj of Q.triangles) best = Math.min(best, triangleDistance(ti, tj));
  return best;
}

/** Per face: whether crease i is the tree hinge of the face or of one of its ancestors. */
export function facesMovedBy(tree: FormationTree, i: number): boolean[] {
  return tree.parents.map((_, f) => {
    let x = f;
    while (x !== tree.root) {
      if (tree.hinges[x] === i) return true;
      x = tree.parents[x];
    }
    return false;
  });
}

interface Evaluated {
  pose: ClosedPose;
  parts: PosedPart[];
}

/** The process check's pose cache: first in, first out; every computed pose is one evaluation. */
class PoseCache {
  private entries = new Map<number, Evaluated>();
  evaluations = 0;
  constructor(private compute: (t: number) => Evaluated) {}
  get(t: number): Evaluated {
    const hit = this.entries.get(t);
    if (hit) return hit;
    const value = this.compute(t);
    this.evaluations++;
    if (this.entries.size >= CACHE_SIZE) this.entries.delete(this.entries.keys().next().value as number);
    this.entries.set(t, value);
    return value;
  }
}

/** Every pair of faces joined by a crease, as i·n + j (i < j). */
function joinedPairs(tree: FormationTree): (i: number, j: number) => boolean {
  const n = tree.topology.pieces.length;
  const keys = new Set<number>();
  tree.topology.graph.forEach((links, i) => {
    for (const { to } of links) keys.add(Math.min(i, to) * n + Math.max(i, to));
  });
  return (i, j) => keys.has(Math.min(i, j) * n + Math.max(i, j));
}

/** The colliding pairs i < j of a pose, and how many pairs could not be decided. */
interface Collisions {
  pairs: [number, number][];
  undecided: number;
}

/** Every colliding pair i < j of the parts. */
function collidingPairs(
  parts: PosedPart[],
  target: FormationTarget,
  settings: FormationSettings,
  joined: (i: number, j: number) => boolean,
): Collisions {
  const out: Collisions = { pairs: [], undecided: 0 };
  for (let i = 0; i < parts.length; i++) {
    for (let j = i + 1; j < parts.length; j++) {
      const hit = partsCollide(parts, i, j, target, settings, joined(i, j));
      if (hit) out.pairs.push([i, j]);
      else if (hit === null) out.undecided++;
    }
  }
  return out;
}

/** The pair named when paper passes through face h along a strip: h and the strip's face farther from the base. */
function throughPair(tree: FormationTree, strip: CreaseStrip, h: number): [number, number] {
  const x = tree.depth[strip.g] > tree.depth[strip.f] ? strip.g : strip.f;
  return h < x ? [h, x] : [x, h];
}

/**
 * Every face that paper passes through along a crease in this pose (each face alone only touches
 * it there), as the pairs that name them; `which` picks the strips and faces to look at.
 */
function creaseCrossings(
  tree: FormationTree,
  strips: readonly CreaseStrip[],
  e: Evaluated,
  tol: number,
  which: (strip: CreaseStrip, h: number) => boolean = () => true,
): [number, number][] {
  const out: [number, number][] = [];
  const pose = e.pose.pose;
  for (const strip of strips) {
    const ef = pose[strip.f].matrix.elements;
    const [a, b] = stripSegment(strip, ef);
    const box = segmentBox(a, b);
    for (let h = 0; h < pose.length; h++) {
      if (h === strip.f || h === strip.g || !which(strip, h) || !boxesMeet(box, e.parts[h].box, tol)) continue;
      const eh = pose[h].matrix.elements;
      // A crease wholly farther than tol from h's plane on one side cannot pass through it.
      const { n, q } = framePlane(eh);
      const da = n[0] * (a[0] - q[0]) + n[1] * (a[1] - q[1]) + n[2] * (a[2] - q[2]);
      const db = n[0] * (b[0] - q[0]) + n[1] * (b[1] - q[1]) + n[2] * (b[2] - q[2]);
      if ((da > tol && db > tol) || (da < -tol && db < -tol)) continue;
      const view = viewStrip(strip, ef, pose[strip.g].matrix.elements, eh);
      const [rf, rg] = stripRates(view, eh);
      if (!stripMayCross(strip, view, tree.topology.pieces[h], tol, [rf, rf], [rg, rg])) continue;
      if (!stripCrossesOver(strip, view, eh, tree.topology.pieces[h], tol)) continue;
      const pair = throughPair(tree, strip, h);
      if (!out.some(([a, b]) => a === pair[0] && b === pair[1])) out.push(pair);
    }
  }
  return out;
}

/** Every colliding pair of a pose at rest: faces meeting each other, then paper through a face along a crease. */
function restCollisions(
  tree: FormationTree,
  strips: readonly CreaseStrip[],
  e: Evaluated,
  target: FormationTarget,
  settings: FormationSettings,
  joined: (i: number, j: number) => boolean,
): Collisions {
  const out = collidingPairs(e.parts, target, settings, joined);
  for (const pair of creaseCrossings(tree, strips, e, settings.positionTolerance)) {
    if (!out.pairs.some(([a, b]) => a === pair[0] && b === pair[1])) out.pairs.push(pair);
  }
  return out;
}

/** The part's farthest ring point from the axis line. */
function reachFromAxis(part: PosedPart, o: V3, w: V3): number {
  let best = 0;
  for (const ring of part.rings) {
    for (const p of ring) {
      const v: V3 = [p[0] - o[0], p[1] - o[1], p[2] - o[2]];
      const a = v[0] * w[0] + v[1] * w[1] + v[2] * w[2];
      const r2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2] - a * a;
      if (r2 > best) best = r2;
    }
  }
  return Math.sqrt(best);
}

function extentAlong(part: PosedPart, w: V3): [number, number] {
  let lo = Infinity;
  let hi = -Infinity;
  for (const ring of part.rings) {
    for (const p of ring) {
      const a = p[0] * w[0] + p[1] * w[1] + p[2] * w[2];
      if (a < lo) lo = a;
      if (a > hi) hi = a;
    }
  }
  return [lo, hi];
}

/** Whether the face's outer ring lies wholly on one side of the crease's line (flat). */
function onOneSide(tree: FormationTree, f: number, a: [number, number], b: [number, number]): boolean {
  const ring = tree.topology.pieces[f][0] ?? [];
  return ring.every((p) => orient(a, b, p) >= -1e-5) || ring.every((p) => orient(a, b, p) <= 1e-5);
}

/**
 * Checks the final state and the folding process of a candidate and writes its report. Input and
 * reference errors are thrown; what the geometry shows is reported. `trace` is told the step that
 * failed as a face left its flat neighbour through it, if one did.
 */
export function checkCandidate(
  sheet: Sheet,
  candidate: FormationCandidate,
  target: FormationTarget,
  settings: FormationSettings,
  iterations = 0,
  deadline = performance.now() + CHECK_MS,
  onCertified?: (t0: number, t1: number) => void,
  onUnproved?: (t0: number, t1: number) => void,
  trace?: { through?: ThroughStep },
): FormationReport {
  validateFormationInputs(sheet, target, settings);
  validateCandidate(sheet, candidate, target);
  const tree = spanningTree(sheet, candidate);
  const tol = settings.positionTolerance;
  const angTol = settings.angleTolerance;
  const messages: string[] = [];
  const pose = closureResidual(sheet, candidate, tree, 1);
  const parts = panelGeometry(pose.pose);
  const box = unionBox(parts);
  const size: [number, number, number] = [box.max[0] - box.min[0], box.max[1] - box.min[1], box.max[2] - box.min[2]];
  const rows = targetResidual(sheet, target, tree, pose);

  // Target residuals as lengths and angles.
  let P = 0;
  let A = 0;
  let r = 0;
  for (let k = 0; k < (target.edgePairs?.length ?? 0); k++, r += 6) {
    for (let e = 0; e < 2; e++) P = Math.max(P, Math.hypot(rows[r + 3 * e], rows[r + 3 * e + 1], rows[r + 3 * e + 2]));
  }
  for (const contact of target.contacts ?? []) {
    P = Math.max(P, Math.abs(rows[r + 3]));
    r += 4;
    const nA = faceFrame(pose, idNumber("p", contact.a) - 1).n;
    const nB = faceFrame(pose, idNumber("p", contact.b) - 1).n;
    A = Math.max(A, Math.acos(Math.min(1, Math.abs(nA.dot(nB)))) / DEG);
  }
  for (; r < rows.length; r++) P = Math.max(P, Math.abs(rows[r]));
  for (const [name, value] of Object.entries(target.angles ?? {})) {
    const h = candidate.hinges.find((x) => x.id === name);
    if (h) A = Math.max(A, Math.abs(h.angle - value));
  }

  let failed = false;
  if (pose.maxPosition > tol || pose.maxAngle > angTol) {
    failed = true;
    messages.push(LOOP_OPEN + pose.worstConnection);
  }
  if (P > tol || A > angTol) {
    failed = true;
    messages.push(TARGET_RESIDUAL);
  }
  const sheetArea = materialArea(sheet.polygon);
  const faceArea = pose.pose.reduce((s, f) => s + materialArea(f.polygon), 0);
  if (Math.abs(faceArea - sheetArea) > Math.max(0.01, 1e-7 * sheetArea)) failed = true;
  if (!size.every(Number.isFinite)) failed = true;
  else if (Math.min(...size) < 0.05) {
    failed = true;
    messages.push(STILL_FLAT);
  }

  const strips = creaseStrips(tree.topology.pieces, sheet.creases, sheet.cuts);
  const joined = joinedPairs(tree);
  const collisions: FormationCollision[] = [];
  const atRest = restCollisions(tree, strips, { pose, parts }, target, settings, joined);
  for (const [i, j] of atRest.pairs) collisions.push({ a: faceId(i), b: faceId(j), progress: 1 });
  if (collisions.length > 0) {
    failed = true;
    messages.push(FINAL_COLLISION);
  } else if (atRest.undecided > 0) {
    messages.push(FINAL_UNDECIDED);
  }

  if (settings.allowCoplanarContact === true) {
    const flat: string[] = [];
    for (let i = 0; i < parts.length; i++) {
      for (let j = i + 1; j < parts.length; j++) {
        if (!coplanarAllowed(parts, i, j, settings)) continue;
        if (parts[i].triangles.some((ti) => parts[j].triangles.some((tj) => coplanarOverlap(ti, tj, tol))))
          flat.push(`p${i + 1}/p${j + 1}`);
      }
    }
    messages.push(ZERO_THICKNESS);
    if (flat.length > 0) messages.push(COPLANAR_PAIRS + flat.join("、"));
  }

  const surfaceClosed = checkSurfaceClosure(parts, target, tol);
  if ((target.kind === "box" || target.kind === "tray") && !surfaceClosed) messages.push(NOT_CLOSED);

  const process: FormationProcess = { status: "passed", evaluations: 0, certified: 0, unresolved: 0 };
  const inputs: ProcessInputs = { sheet, candidate, target, settings, tree, strips, joined, deadline };
  let processFailed = false;
  let unordered: [number, number][] = [];
  let first: Unproved | undefined;
  let budgeted = false;
  if (!failed) {
    const run = processCheck(inputs, collisions, messages, onCertified, onUnproved);
    process.evaluations = run.evaluations;
    process.certified = run.certified;
    process.unresolved = run.unresolved;
    processFailed = run.failed;
    unordered = run.unordered;
    first = run.first;
    budgeted = run.budgeted;
    if (trace) trace.through = run.through;
  }
  if (failed) {
    process.status = "not_checked";
    messages.push(NOT_CHECKED);
  } else if (processFailed) {
    process.status = "failed";
  } else if (process.unresolved > 0) {
    process.status = "unknown";
  }
  if (processFailed) {
    failed = true;
    if (!messages.some((m) => m.includes("过程"))) {
      const shallow = unavoidableCrossing(inputs, collisions);
      messages.push(shallow ?? PROCESS_FAILED);
    }
  }
  if (process.status === "unknown") {
    // Steps left unproved only because faces lie flat in no known order say so; the budget's
    // message is for what the budgets left.
    if (budgeted) messages.push(PROCESS_UNKNOWN);
    if (unordered.length > 0)
      messages.push(ORDER_UNKNOWN + unordered.map(([i, j]) => `${faceId(i)}/${faceId(j)}`).join("、"));
    if (first) messages.push(unprovedMessage(first, candidate, settings));
  }

  const given =
    (target.edgePairs?.length ?? 0) +
    (target.contacts?.length ?? 0) +
    Object.keys(target.angles ?? {}).length +
    (target.dimensions ?? []).filter((d) => d !== null).length;
  const complete = target.kind === "other" ? target.complete === true && given > 0 : surfaceClosed;
  if (!complete) messages.push(INCOMPLETE);

  return {
    basis: sheetBasisKey(sheet),
    candidateBasis: candidateBasisKey(candidate, target, settings),
    status: failed ? "failed" : complete && process.status === "passed" ? "satisfied" : "pending",
    maxPosition: Math.max(pose.maxPosition, P),
    maxAngle: Math.max(pose.maxAngle, A),
    worstConnection: pose.worstConnection,
    collisions,
    process,
    messages,
    dimensions: size,
    surfaceClosed,
    iterations,
  };
}

/**
 * Proves that the paper does not pass through face h along the strip while the moving faces turn
 * about the axis (o, w) by up to ±s from this pose (R: the parts' sweep bounds).
 */
function stripApart(
  strip: CreaseStrip,
  h: number,
  frames: { f: ArrayLike<number>; g: ArrayLike<number>; h: ArrayLike<number> },
  moving: readonly boolean[],
  o: V3,
  w: V3,
  s: number,
  R: readonly number[],
  parts: readonly PosedPart[],
  hFace: Polygon,
  tol: number,
): boolean {
  const mf = moving[strip.f];
  const mg = moving[strip.g];
  const mh = moving[h];
  const { n, q } = framePlane(frames.h);
  if (mf !== mg) {
    const [a, b] = stripSegment(strip, frames.f);
    if (axisReach(a, o, w) <= AXIS_SLACK && axisReach(b, o, w) <= AXIS_SLACK) {
      // The crease is the axis: it stands still against h, and so does the face on h's side of
      // the motion; the other turns, its climb off h's plane bounded over the sweep.
      const view = viewStrip(strip, frames.f, frames.g, frames.h);
      const [rf, rg] = stripRates(view, frames.h);
      const rateF: [number, number] = mf === mh ? [rf, rf] : turningRate(n, view.dF, w, s);
      const rateG: [number, number] = mg === mh ? [rg, rg] : turningRate(n, view.dG, w, s);
      // A face still against h goes straight off the crease over h only until it leaves h's outline.
      let near = strip;
      if (mf === mh) near = reachOverFace(near, view, frames.h, hFace, tol, "f");
      if (mg === mh) near = reachOverFace(near, view, frames.h, hFace, tol, "g");
      if (!stripMayCross(near, view, hFace, tol, rateF, rateG)) return true;
      // Only what lies over h passes through it: a face that climbs past tol off h's plane only
      // beyond h's outline (a face hinged across the crease's line climbs off it there) does not.
      const fOver = heightRangeOver(parts[strip.f], frames.h, hFace, o, w, mf === mh ? 0 : s);
      const gOver = heightRangeOver(parts[strip.g], frames.h, hFace, o, w, mg === mh ? 0 : s);
      return !fOver || !gOver || ((fOver[1] <= tol || gOver[0] >= -tol) && (fOver[0] >= -tol || gOver[1] <= tol));
    }
    // A crease closing a loop that the motion opens: it must keep out of h as either face places it.
    for (const [e, m] of [
      [frames.f, mf],
      [frames.g, mg],
    ] as const) {
      const [a, b] = stripSegment(strip, e);
      const turn = Math.max(axisReach(a, o, w), axisReach(b, o, w)) * s;
      const moved = m === mh ? 0 : m ? turn : Math.min(turn, R[h]);
      if (segmentClear(a, b, parts[h], moved + tol)) continue;
      if (!segmentStaysShallow(a, b, o, w, m === mh ? 0 : s, frames.h, hFace, tol)) return false;
    }
    return true;
  }
  // The crease turns with both its faces against h (or h against them): in h's frame it turns about
  // the axis, moving at most `turn`.
  const [a, b] = stripSegment(strip, frames.f);
  const turn = Math.max(axisReach(a, o, w), axisReach(b, o, w)) * s;
  const G = mf ? turn : Math.min(turn, R[h]);
  if (boxGap(segmentBox(a, b), parts[h].box) > G + tol) return true;
  // Never within tol of h's plane.
  const [la, ha] = turningHeight(a, o, w, s, n, q);
  const [lb, hb] = turningHeight(b, o, w, s, n, q);
  if (Math.min(la, lb) > tol || Math.max(ha, hb) < -tol) return true;
  // One face climbing more than tol above h's plane off the crease and the other sinking more than
  // tol below it is what passes through h: both faces leave to one side all along, or neither can
  // reach that far over the whole turn. Climbs within rounding count as none.
  const view = viewStrip(strip, frames.f, frames.g, frames.h);
  const slack = PROOF_SLACK / Math.max(1, strip.reach);
  const trim = ([lo, hi]: [number, number]): [number, number] => [lo + slack, hi - slack];
  const [fLo, fHi] = trim(turningRate(n, view.dF, w, s));
  const [gLo, gHi] = trim(turningRate(n, view.dG, w, s));
  if (!(fHi > 0 && gLo < 0) && !(fLo < 0 && gHi > 0)) return true;
  if (!stripMayClimb(strip, [la, ha], [lb, hb], [fLo, fHi], [gLo, gHi], tol)) return true;
  // Or, over the whole turn, one of the two faces never gets above tol and one never below −tol
  // (read on all their ring points).
  const [fMin, fMax] = heightRange(parts[strip.f], o, w, s, n, q);
  const [gMin, gMax] = heightRange(parts[strip.g], o, w, s, n, q);
  if ((fMax <= tol || gMin >= -tol) && (fMin >= -tol || gMax <= tol)) return true;
  // Only what lies over h can pass through it: a face lying on h that leaves its plane past h's
  // outline does not.
  const fOver = heightRangeOver(parts[strip.f], frames.h, hFace, o, w, s);
  const gOver = heightRangeOver(parts[strip.g], frames.h, hFace, o, w, s);
  if (!fOver || !gOver) return true;
  if ((fOver[1] <= tol || gOver[0] >= -tol) && (fOver[0] >= -tol || gOver[1] <= tol)) return true;
  // Clear of h, or never deep inside it: it may come to rest on h's edge.
  return segmentClear(a, b, parts[h], G + tol) || segmentStaysShallow(a, b, o, w, s, frames.h, hFace, tol);
}

/**
 * How far the faces of a collision pass through each other, when no deeper than the larger of
 * 1 mm and ten times tol: the least position tolerance at which they only touch, through each
 * other's planes or along a crease. Null for a deeper collision, or one that is not a crossing.
 */
function crossingDepth(
  sheet: Sheet,
  candidate: FormationCandidate,
  tree: FormationTree,
  strips: readonly CreaseStrip[],
  tol: number,
  c: FormationCollision,
): number | null {
  const cap = Math.max(1, 10 * tol);
  const pose = closureResidual(sheet, candidate, tree, c.progress);
  const e: Evaluated = { pose, parts: panelGeometry(pose.pose) };
  const i = idNumber("p", c.a) - 1;
  const j = idNumber("p", c.b) - 1;
  const P = e.parts[i];
  const Q = e.parts[j];
  if (!P || !Q) return null;
  const crosses = (x: number) =>
    facesCross(P, Q, x) ||
    creaseCrossings(tree, strips, e, x).some(([a, b]) => (a === i && b === j) || (a === j && b === i));
  if (!crosses(tol) || crosses(cap)) return null;
  let lo = tol;
  let hi = cap;
  for (let k = 0; k < 40 && hi - lo > 1e-6 * hi; k++) {
    const mid = (lo + hi) / 2;
    if (crosses(mid)) lo = mid;
    else hi = mid;
  }
  return hi;
}

/**
 * A process that fails on a shallow crossing, tried again in other orders (the one its folded
 * state suggests, reversed, and each colliding face's hinge first and last): when every order
 * fails on a shallow crossing, the sheet cannot fold within tol in any order, typically a net
 * compensated for board thickness folded at zero thickness. Says which faces meet and how deep; null otherwise.
 */
function unavoidableCrossing(inputs: ProcessInputs, collisions: readonly FormationCollision[]): string | null {
  const { sheet, candidate, settings, tree, strips } = inputs;
  const tol = settings.positionTolerance;
  const first = collisions.find((c) => c.progress < 1) ?? collisions[0];
  if (!first) return null;
  let depth = crossingDepth(sheet, candidate, tree, strips, tol, first);
  if (depth === null) return null;
  const seq = candidate.sequence;
  // The order a search reaches from the folded state is tried too: where it passes, no order was
  // shown to fail.
  const orders = [layeredSequence(sheet, candidate, tol), [...seq].reverse()];
  for (const face of [first.a, first.b]) {
    const h = tree.hinges[idNumber("p", face) - 1];
    const id = h >= 0 ? seq.find((x) => idNumber("h", x) - 1 === h) : undefined;
    if (id === undefined) continue;
    const rest = seq.filter((x) => x !== id);
    orders.push([id, ...rest], [...rest, id]);
  }
  const tried = new Set([seq.join()]);
  for (const order of orders) {
    if (tried.has(order.join())) continue;
    tried.add(order.join());
    const other = { ...candidate, sequence: order };
    const found: FormationCollision[] = [];
    const run = processCheck({ ...inputs, candidate: other }, found, []);
    const c = found.find((x) => x.progress < 1) ?? found[0];
    const d = run.failed && c ? crossingDepth(sheet, other, tree, strips, tol, c) : null;
    if (d === null) return null;
    depth = Math.max(depth, d);
  }
  return shallowCrossing(first.a, first.b, (Math.ceil(depth * 100) / 100).toFixed(2));
}

/**
 * How the faces turn in step k, read at its start: those hanging below its hinge, about the
 * hinge's line as their parent places it, the way its angle grows. None when nothing turns; no
 * direction when several faces hang from the hinge.
 */
function stepTurn(inputs: ProcessInputs, k: number, start: Evaluated): Turn | null {
  const { candidate, tree } = inputs;
  const id = candidate.sequence[k];
  const C = idNumber("h", id) - 1;
  const angle = candidate.hinges.find((h) => h.id === id)?.angle ?? 0;
  if (tree.locked[C] || angle === 0) return null;
  const moving = facesMovedBy(tree, C);
  const hanging = tree.fold.steps.filter((x) => x.link && tree.hinges[x.piece] === C);
  const step = hanging[0];
  if (!step?.link) return null;
  const e = start.pose.pose[step.parent].matrix.elements;
  const { a, b } = step.link.c;
  const o = placeFlat(e, a[0], a[1]);
  const d = sub(placeFlat(e, b[0], b[1]), o);
  const l = Math.hypot(d[0], d[1], d[2]);
  if (!(l > 0)) return null;
  const w: V3 = [d[0] / l, d[1] / l, d[2] / l];
  // The fold pose turns a face by its signed angle times minus its side about the crease's line.
  const sign = hanging.length === 1 ? (Math.sign(angle) * -step.side > 0 ? 1 : -1) : 0;
  return { moving, o, w, sign, angle: (Math.abs(angle) * Math.PI) / 180 };
}

interface ProcessRun {
  evaluations: number;
  certified: number;
  unresolved: number;
  failed: boolean;
  /** Pairs of faces lying flat in no known order that a step parted, and how many such partings. */
  unordered: [number, number][];
  partings: number;
  /** The step that failed as a face left its flat neighbour through it, and the one they landed in. */
  through?: ThroughStep;
  /** The first interval left unproved: its step, the pair that kept it so and why. */
  first?: Unproved;
  /** Some interval was left to the evaluations, the depth or the time the check may spend. */
  budgeted: boolean;
}

/** Why an interval stayed unproved. */
type UnprovedWhy = "evaluations" | "deadline" | "depth" | "touch" | "hinge" | "order" | "undecided";

interface Unproved {
  t0: number;
  step: number;
  pair: [number, number] | null;
  why: UnprovedWhy;
}

/** A step whose face left its flat neighbour through it, and the step that brought them to lie flat. */
export interface ThroughStep {
  step: number;
  landed: number;
}

/** What the process check of one candidate works from. */
interface ProcessInputs {
  sheet: Sheet;
  candidate: FormationCandidate;
  target: FormationTarget;
  settings: FormationSettings;
  tree: FormationTree;
  strips: readonly CreaseStrip[];
  /** Faces joined by a crease. */
  joined: (i: number, j: number) => boolean;
  deadline: number;
}

/** The folding motion, step by step; collisions found are appended, messages too. */
function processCheck(
  inputs: ProcessInputs,
  collisions: FormationCollision[],
  messages: string[],
  onCertified?: (t0: number, t1: number) => void,
  onUnproved?: (t0: number, t1: number) => void,
): ProcessRun {
  const { sheet, candidate, target, settings, tree, strips, joined, deadline } = inputs;
  const tol = settings.positionTolerance;
  const angTol = settings.angleTolerance;
  const cache = new PoseCache((t) => {
    const pose = closureResidual(sheet, candidate, tree, t);
    return { pose, parts: panelGeometry(pose.pose) };
  });
  const run: ProcessRun = {
    evaluations: 0,
    certified: 0,
    unresolved: 0,
    failed: false,
    unordered: [],
    partings: 0,
    budgeted: false,
  };
  // Each step first gets an even share of the evaluations left, so that a step that cannot be
  // proved does not leave the steps after it unchecked; what a step left over its share is checked
  // once every step has had its turn, with all the evaluations left.
  let cap = settings.maxEvaluations;
  let sharing = true;
  const deferred: { t0: number; t1: number; k: number; depth: number }[] = [];
  const stepStates = new Map<number, { layers: Layers; turn: Turn | null }>();
  const unproved = (t0: number, t1: number, k: number, why: UnprovedWhy, pair: [number, number] | null) => {
    run.unresolved++;
    onUnproved?.(t0, t1);
    if (why === "evaluations" || why === "deadline" || (why === "depth" && settings.maxDepth < MAX_DEPTH))
      run.budgeted = true;
    if (!run.first || t0 < run.first.t0) run.first = { t0, step: k, pair, why };
  };
  const N = candidate.sequence.length;
  const n = tree.topology.pieces.length;
  let adjacencies = 0;
  for (const links of tree.topology.graph) adjacencies += links.length;
  const hasLoops = adjacencies / 2 > n - 1;
  const parallel = Math.cos(angTol * DEG);
  const loopGap = (e: Evaluated) => e.pose.maxPosition > tol || e.pose.maxAngle > angTol;
  // Pairs that may lie flat on each other at any moment: zero thickness, or a declared contact.
  const flatAllowed = (i: number, j: number) => settings.allowCoplanarContact === true || declaredContact(target, i, j);

  const checkInterval = (t0: number, t1: number, k: number, depth: number): void => {
    if (run.failed) return;
    if (performance.now() > deadline) {
      unproved(t0, t1, k, "deadline", null);
      return;
    }
    if (cache.evaluations >= cap) {
      if (!sharing) unproved(t0, t1, k, "evaluations", null);
      else {
        if (!stepStates.has(k)) stepStates.set(k, { layers: layers.copy(), turn });
        deferred.push({ t0, t1, k, depth });
      }
      return;
    }
    const t = (t0 + t1) / 2;
    const at = cache.get(t);
    const C = idNumber("h", candidate.sequence[k]) - 1;
    const crease = sheet.creases[tree.hingeCreases[C][0]];
    const moving = movedCache.get(C) ?? movedCache.set(C, facesMovedBy(tree, C)).get(C)!;
    // The axis through the crease placed by the parent of the first face hanging from it.
    const F0 = tree.hinges.indexOf(C);
    const frame = at.pose.pose[F0 >= 0 ? tree.parents[F0] : tree.root].matrix.elements;
    const placeFlat = (p: [number, number]): V3 => [
      frame[0] * p[0] + frame[8] * p[1] + frame[12],
      frame[1] * p[0] + frame[9] * p[1] + frame[13],
      frame[2] * p[0] + frame[10] * p[1] + frame[14],
    ];
    const o = placeFlat(crease.a);
    const ob = placeFlat(crease.b);
    const wl = Math.hypot(ob[0] - o[0], ob[1] - o[1], ob[2] - o[2]);
    const w: V3 = wl > 0 ? [(ob[0] - o[0]) / wl, (ob[1] - o[1]) / wl, (ob[2] - o[2]) / wl] : [1, 0, 0];
    const hinge = candidate.hinges.find((h) => h.id === candidate.sequence[k]);
    const omega = tree.locked[C] ? 0 : Math.abs(hinge?.angle ?? 0) * DEG * N;
    const s = (omega * (t1 - t0)) / 2;
    const R = at.parts.map((part, f) => (moving[f] ? reachFromAxis(part, o, w) * s : 0));
    let needsSplit = omega > 0 && tree.hinges.filter((x) => x === C).length > 1;
    let unsplittable = false;
    // What kept the interval from being proved first: the pair, and whether a finer split may help.
    let blocker: [number, number] | null = null;
    let why: UnprovedWhy = needsSplit ? "hinge" : "depth";
    const block = (pair: [number, number], reason: UnprovedWhy) => {
      if (blocker) return;
      blocker = pair;
      why = reason;
    };
    if (loopGap(at)) {
      run.failed = true;
      messages.push(`${PROCESS_LOOP}${(t * 100).toFixed(1)}%`);
      return;
    }
    if (hasLoops && (at.pose.maxPosition + 2 * Math.max(0, ...R) > tol || at.pose.maxAngle + (2 * s) / DEG > angTol))
      needsSplit = true;
    const parts = at.parts;
    const pose = at.pose.pose;
    const pieces = tree.topology.pieces;
    const angleAtT = Math.abs(at.pose.angles[C]);
    // Faces in one plane lie flat on each other only where one came from a side: one turning in
    // their plane (about an axis square to it) and sliding into the other's area, in no order yet,
    // passes through its edge. Such a pair must be kept apart or seen.
    if (depth === 0) stepMiddles.set(k, { parts, pose, o, w, s, slides: new Map() });
    // In one plane is read from where the faces are: all of the turning face that may come over the
    // other stays within tol of the other's plane through the whole step, so it turns in that plane.
    // Faces square to the axis turn in their common plane too.
    const square = (f: number) => Math.abs(dot(w, partPlane(parts[f])?.n ?? [0, 0, 0])) >= parallel;
    const slides = (f: number, g: number) => {
      if (layers.ordered(f, g)) return false;
      if (square(f) && square(g)) return true;
      const middle = stepMiddles.get(k);
      if (!middle) return true;
      const [m, still] = moving[f] ? [f, g] : [g, f];
      let known = middle.slides.get(m * n + still);
      if (known === undefined) {
        const e = middle.pose[still].matrix.elements;
        const over = heightRangeOver(middle.parts[m], e, pieces[still], middle.o, middle.w, middle.s);
        known = over !== null && over[0] >= -tol && over[1] <= tol;
        middle.slides.set(m * n + still, known);
      }
      return known;
    };
    const spans = new Map<number, Span | null>();
    const span = (f: number): Span | null => {
      if (!spans.has(f)) spans.set(f, angularSpan(parts[f], o, w));
      return spans.get(f) ?? null;
    };
    for (let p = 0; p < parts.length; p++) {
      for (let q = p + 1; q < parts.length; q++) {
        const hit = partsCollide(parts, p, q, target, settings, joined(p, q));
        if (hit) {
          collisions.push({ a: faceId(p), b: faceId(q), progress: t });
          run.failed = true;
          return;
        }
        if (hit === null) {
          needsSplit = true;
          block([p, q], "undecided");
          continue;
        }
        if (moving[p] === moving[q] || omega === 0) continue;
        // Faces allowed to lie flat on each other that do so while one turns: it passes through
        // the other, coming from one side and going on to the other.
        if (flatAllowed(p, q) && turn) {
          const into = (t - k / N) * N * turn.angle;
          const through = layers.passes(parts, p, q, turn, into, turn.angle - into);
          if (through) {
            collisions.push({ a: faceId(p), b: faceId(q), progress: t });
            run.failed = true;
            return;
          }
          if (through === null) {
            // Several faces turning on one hinge are split down as ever. Else the halves would each
            // see one face come to rest on the other and leave it again, not whether it passed
            // through where they meet: the interval stays unproved.
            if (turn.sign === 0) needsSplit = true;
            else unsplittable = true;
            block([p, q], "order");
            continue;
          }
        }
        if (
          tree.topology.graph[p].some((l) => l.to === q && tree.hingeOf[tree.byId.get(l.c.id) ?? -1] === C) &&
          onOneSide(tree, p, crease.a, crease.b) &&
          onOneSide(tree, q, crease.a, crease.b) &&
          angleAtT + s / DEG < 180 - 1e-6
        ) {
          continue;
        }
        const [pl, ph] = extentAlong(parts[p], w);
        const [ql, qh] = extentAlong(parts[q], w);
        // Turning about w changes no extent along it. Two faces both lying across the axis in one
        // plane may still slide over each other, which only a declared or allowed contact excuses.
        if (ph <= ql + PROOF_SLACK || qh <= pl + PROOF_SLACK) {
          const sliding = ph - pl <= 2 * PROOF_SLACK && qh - ql <= 2 * PROOF_SLACK;
          if (!sliding || (flatAllowed(p, q) && !slides(p, q))) continue;
        }
        const [mover, still] = moving[p] ? [p, q] : [q, p];
        // The moving face stays on one side of the still face's plane, or the still face on one
        // side of the moving face's (the sweep is symmetric, so turning the still face instead is
        // the same motion). Touching is allowed: faces come to rest on each other.
        // With board, faces on either side of a plane may still lie on each other within tol.
        // Each face, seen along its own normal, must be shown never to lie on the other.
        const flatRuledOut = () => {
          if ((flatAllowed(p, q) && !slides(p, q)) || steepNeverFlat(parts[mover], parts[still], w, s)) return true;
          const g = R[p] + R[q];
          // Faces joined by a crease lie flat only when all their overlap is within tol: a point of
          // it farther away rules that out.
          const hinged = joined(p, q);
          const ep = pose[p].matrix.elements;
          const eq = pose[q].matrix.elements;
          // Seen along p's normal the overlap is part of p, along q's part of q: a face no wider
          // than tol never lies flat on another that way.
          return (
            (noWiderThan(pieces[p], tol) ||
              (hinged &&
                (neverFlat(parts[q], ep, pieces[p], o, w, s, tol) ||
                  neverFlatSeenFrom(parts[p], eq, pieces[q], o, w, s, tol))) ||
              nearNeverFlat(parts[p], parts[q], g, s, tol, { o, w })) &&
            (noWiderThan(pieces[q], tol) ||
              (hinged &&
                (neverFlat(parts[p], eq, pieces[q], o, w, s, tol) ||
                  neverFlatSeenFrom(parts[q], ep, pieces[p], o, w, s, tol))) ||
              nearNeverFlat(parts[q], parts[p], g, s, tol, { o, w }))
          );
        };
        if (
          (sweepSeparated(parts[mover], parts[still], o, w, s) ||
            sweepSeparated(parts[still], parts[mover], o, w, s)) &&
          (separatedNeverFlat(parts[mover], parts[still], o, w, s, tol) || flatRuledOut())
        )
          continue;
        // Two wedges about the axis, or one face never more than tol past the other's plane (the
        // depth at rest counts as contact), keep the faces from passing through each other, not
        // from passing each other parallel within tol: faces that may not lie on each other must
        // also be shown never to do that.
        const ms = span(mover);
        const ss = span(still);
        if (
          ((ms && ss && spansApart(ms, ss, s, PROOF_SLACK)) ||
            sweepWithin(parts[mover], parts[still], o, w, s, tol) ||
            sweepWithin(parts[still], parts[mover], o, w, s, tol) ||
            planeSeparates(parts[mover], parts[still], o, w, s, PROOF_SLACK)) &&
          flatRuledOut()
        )
          continue;
        const G = R[p] + R[q];
        if (boxGap(parts[p].box, parts[q].box) > G + tol) continue;
        let near = false;
        for (const ti of parts[p].triangles) {
          for (const tj of parts[q].triangles) {
            if (triangleDistance(ti, tj) <= G + tol) {
              near = true;
              break;
            }
          }
          if (near) break;
        }
        if (near) {
          needsSplit = true;
          block([p, q], "depth");
        }
      }
    }
    // Paper passing through a face along a crease: each face alone only touches it, so the pairs
    // above cannot see it. Every crease and face that turn against each other, at t and then over
    // the whole interval.
    if (omega > 0) {
      const turning = (strip: CreaseStrip, h: number) =>
        !(moving[strip.f] === moving[h] && moving[strip.g] === moving[h]);
      const crossing = creaseCrossings(tree, strips, at, tol, turning);
      if (crossing.length > 0) {
        collisions.push({ a: faceId(crossing[0][0]), b: faceId(crossing[0][1]), progress: t });
        run.failed = true;
        return;
      }
      for (const strip of needsSplit ? [] : strips) {
        for (let h = 0; h < parts.length && !needsSplit; h++) {
          if (h === strip.f || h === strip.g || !turning(strip, h)) continue;
          const frames = {
            f: pose[strip.f].matrix.elements,
            g: pose[strip.g].matrix.elements,
            h: pose[h].matrix.elements,
          };
          if (!stripApart(strip, h, frames, moving, o, w, s, R, parts, pieces[h], tol)) {
            needsSplit = true;
            block(throughPair(tree, strip, h), "depth");
          }
        }
      }
    }
    if (!needsSplit && !unsplittable) {
      run.certified++;
      onCertified?.(t0, t1);
      return;
    }
    if (depth >= settings.maxDepth || unsplittable) {
      const pair: [number, number] | null = blocker;
      // Faces within tol of each other at the middle of an interval this fine stay so however it is
      // split: a larger budget does not prove them apart.
      if (why === "depth" && pair && closest(parts[pair[0]], parts[pair[1]]) <= tol) why = "touch";
      unproved(t0, t1, k, why, pair);
      return;
    }
    checkInterval(t0, t, k, depth + 1);
    checkInterval(t, t1, k, depth + 1);
  };
  const movedCache = new Map<number, boolean[]>();
  // Each step's middle pose and turn (its first interval's), and which pairs turn in one plane.
  const stepMiddles = new Map<
    number,
    { parts: PosedPart[]; pose: ClosedPose["pose"]; o: V3; w: V3; s: number; slides: Map<number, boolean> }
  >();

  // The order of the faces lying flat on each other, from step to step, and how the faces turn in
  // the step under way.
  let layers = new Layers(n, tol, angTol, flatAllowed, joined);
  if (tree.locked.some(Boolean)) layers.start(cache.get(0).parts);
  let turn: Turn | null = null;
  for (let k = 0; k < N && !run.failed; k++) {
    // Past the deadline the steps left are given up, ends and all: on a sheet of many faces their
    // end poses alone would keep the job running on.
    if (performance.now() > deadline) {
      run.unresolved += N - k - 1;
      unproved(k / N, 1, k, "deadline", null);
      break;
    }
    const ends: Evaluated[] = [];
    for (const end of [k / N, (k + 1) / N]) {
      const e = cache.get(end);
      ends.push(e);
      if (loopGap(e)) {
        run.failed = true;
        break;
      }
      const found = restCollisions(tree, strips, e, target, settings, joined);
      for (const [i, j] of found.pairs) {
        collisions.push({ a: faceId(i), b: faceId(j), progress: end });
        run.failed = true;
      }
      // A pose left undecided is unproved once, though it ends one step and starts the next.
      if (found.undecided > 0 && (k === 0 || end > k / N)) unproved(end, end, k, "undecided", null);
    }
    if (run.failed) break;
    // A face lying flat on another leaves it only towards the side it lies on.
    turn = stepTurn(inputs, k, ends[0]);
    for (const parting of layers.leave(ends[0].parts, turn)) {
      if (!parting.through) {
        run.partings++;
        unproved(k / N, k / N, k, "order", [parting.i, parting.j]);
        if (!run.unordered.some(([i, j]) => i === parting.i && j === parting.j))
          run.unordered.push([parting.i, parting.j]);
        continue;
      }
      collisions.push({ a: faceId(parting.i), b: faceId(parting.j), progress: k / N });
      run.failed = true;
      run.through = { step: k, landed: parting.landed };
    }
    if (run.failed) break;
    cap = cache.evaluations + Math.floor(Math.max(0, settings.maxEvaluations - cache.evaluations) / (N - k));
    checkInterval(k / N, (k + 1) / N, k, 0);
    if (run.failed) break;
    layers.land(ends[1].parts, turn, k);
  }
  // The intervals steps left over their shares, with every evaluation left, in the order of the steps.
  sharing = false;
  cap = settings.maxEvaluations;
  for (const { t0, t1, k, depth } of deferred) {
    if (run.failed) break;
    const state = stepStates.get(k)!;
    layers = state.layers;
    turn = state.turn;
    checkInterval(t0, t1, k, depth);
  }
  run.evaluations = cache.evaluations;
  return run;
}
