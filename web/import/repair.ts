// Gap repair of a draft within a small tolerance: end snapping, T-junctions, duplicates, collinear merges.
import { newId } from "../model/ids";
import { pathBounds } from "../model/path";
import type { Bounds, Point } from "../model/types";
import { CellGrid } from "./cellGrid";
import {
  cloneDraft,
  copyPoint,
  putNode,
  requireNode,
  type DraftSegment,
  type DraftState,
  type RepairSummary,
} from "./draft";
import {
  bezierPoint,
  closestBezierT,
  controlPoints,
  graphLines,
  moveNode,
  segmentNodes,
  splitSegment,
  type IdSource,
} from "./draftEdit";
import { isRepairTolerance, MAX_DRAFT_SEGMENTS, MAX_REPAIR_TOLERANCE, MIN_REPAIR_TOLERANCE } from "./draftFile";
import { planarGraph } from "./noding";

export const BAD_REPAIR_TOLERANCE = `修复容差需为 ${MIN_REPAIR_TOLERANCE}～${MAX_REPAIR_TOLERANCE} mm`;
/**
 * Nearer than this to a line's end (mm) a point on the line is at that end: an end drawn a hair
 * beside a corner, not a junction of its own (two points drawn as one and written to 0.01 mm lie
 * up to 0.0142 mm apart). The repair splits no line there, which would leave a piece too short to
 * be a line of the drawing; the end is a gap to the corner, which a tolerance closes.
 */
export const NEAR_END = 0.015;
/** Lines cut at one place by the T-junction step, at most. */
const MAX_CUTS_AT_ONE_PLACE = 8;
/** Passes of the T-junction step at most: each looks again only around the lines the last one turned. */
const MAX_PASSES = 4;
export const MERGE_REASON = "同用途连续共线段已合并";

/**
 * True when the chord is at least 1e-8 mm long and both control points lie on it: parameter
 * within [−1e-9, 1 + 1e-9], distance from its line below 1e-8 mm.
 */
export function isStraightSegment(state: DraftState, seg: DraftSegment): boolean {
  return handlesOnChord(state, seg, exactlyPast, exactlyOff);
}

/** Farthest a control point of a segment recognition reads as straight may lie off its chord (mm). */
const STRAIGHT_ENOUGH = 1e-5;

/**
 * True when recognition reads the segment as straight: the chord at least 1e-8 mm long and both
 * control points on it within 1e-5 mm. Looser than `isStraightSegment`, which the repair's merges
 * need: a piece cut where another line crosses carries handles left on the line it was cut from.
 */
export function readsStraight(state: DraftState, seg: DraftSegment): boolean {
  return handlesOnChord(state, seg, roughlyPast, roughlyOff);
}

const exactlyPast = () => 1e-9;
const exactlyOff = (d: number) => d < 1e-8;
const roughlyPast = (len: number) => STRAIGHT_ENOUGH / len;
const roughlyOff = (d: number) => d <= STRAIGHT_ENOUGH;

/**
 * Whether the chord is at least 1e-8 mm long and both control points lie along it: their parameter
 * no more than `past(length)` beyond its ends, their distance from its line what `off` takes.
 */
function handlesOnChord(
  state: DraftState,
  seg: DraftSegment,
  past: (len: number) => number,
  off: (d: number) => boolean,
): boolean {
  const [a, h1, h2, b] = controlPoints(state, seg);
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const ll = dx * dx + dy * dy;
  if (ll < 1e-16) return false;
  const len = Math.sqrt(ll);
  const slack = past(len);
  for (const h of [h1, h2]) {
    const hx = h[0] - a[0];
    const hy = h[1] - a[1];
    const t = (hx * dx + hy * dy) / ll;
    if (t < -slack || t > 1 + slack) return false;
    if (!off(Math.abs(hx * dy - hy * dx) / len)) return false;
  }
  return true;
}

const dist = (p: Point, q: Point) => Math.hypot(p[0] - q[0], p[1] - q[1]);

interface Mover {
  move(id: string, target: Point): boolean;
  summary(): RepairSummary;
}

/** The one move rule: never farther than t + 1e-10 from the place before the repair; within 1e-10 counts as done. */
function mover(state: DraftState, original: Map<string, Point>, t: number): Mover {
  const moved = new Set<string>();
  const made = new Set<string>();
  const summary: RepairSummary = { aligned: 0, junctions: 0, merged: 0, maxMove: 0 };
  return {
    move(id, target) {
      // A node the repair made (a cut carried along with its place) moves from where it was made
      // and is no end the summary counts.
      if (!original.has(id)) {
        original.set(id, copyPoint(requireNode(state, id).point));
        made.add(id);
      }
      const from = original.get(id) as Point;
      if (dist(from, target) > t + 1e-10) return false;
      const node = requireNode(state, id);
      if (dist(node.point, target) <= 1e-10) return true;
      moveNode(state, id, target);
      if (made.has(id)) return true;
      moved.add(id);
      summary.aligned = moved.size;
      return true;
    },
    summary() {
      let max = 0;
      for (const id of moved) max = Math.max(max, dist(original.get(id) ?? [0, 0], requireNode(state, id).point));
      summary.maxMove = max;
      return summary;
    },
  };
}

/**
 * The source ids absorb gave a segment, with their set. A line written in thousands of pieces merges
 * one piece at a time: its list grows where it lies, never copied whole at each merge.
 */
const absorbed = new WeakMap<DraftSegment, { ids: string[]; seen: Set<string> }>();

/** Gives keep the ids of both, keep's first, each once. */
function unionIds(keep: DraftSegment, other: DraftSegment): void {
  let own = absorbed.get(keep);
  if (!own || own.ids !== keep.sourceIds) {
    own = { ids: [], seen: new Set() };
    absorbed.set(keep, own);
    for (const id of Array.isArray(keep.sourceIds) ? keep.sourceIds : [keep.id]) add(own, id);
  }
  for (const id of Array.isArray(other.sourceIds) ? other.sourceIds : [other.id]) add(own, id);
  keep.sourceIds = own.ids;
}

function add(own: { ids: string[]; seen: Set<string> }, id: string): void {
  if (own.seen.has(id)) return;
  own.seen.add(id);
  own.ids.push(id);
}

function absorb(keep: DraftSegment, other: DraftSegment): void {
  unionIds(keep, other);
  if (other.assignment === "manual") keep.assignment = "manual";
}

interface Setup {
  isActive: (s: DraftSegment) => boolean;
  fixed: string[];
  free: string[];
}

function setup(state: DraftState, locked: ReadonlySet<string>): Setup {
  const isActive = (s: DraftSegment) => s.role !== "ignore" && !locked.has(s.layer);
  const fixedSet = new Set<string>();
  const fixed: string[] = [];
  for (const s of state.segments) {
    if (isActive(s)) continue;
    for (const id of [s.a, s.b]) {
      if (!fixedSet.has(id)) {
        fixedSet.add(id);
        fixed.push(id);
      }
    }
  }
  const freeSet = new Set<string>();
  const free: string[] = [];
  for (const s of state.segments) {
    if (!isActive(s)) continue;
    for (const id of [s.a, s.b]) {
      if (!fixedSet.has(id) && !freeSet.has(id)) {
        freeSet.add(id);
        free.push(id);
      }
    }
  }
  return { isActive, fixed, free };
}

/** Registered nodes of one place: the snap moves onto the place, so one look decides for them all. */
interface Spot {
  point: Point;
  /** Registration number of its last node: among equally near places the later one wins. */
  last: number;
}

function snapEnds(state: DraftState, t: number, s: Setup, m: Mover): void {
  // Nodes at one place are one spot of the grid: a path of thousands of points at one place is
  // looked at once per node, not once per pair.
  const grid = new CellGrid<Spot>(t);
  const spots = new Map<string, Spot>();
  let registered = 0;
  const register = (p: Point) => {
    const key = `${p[0]},${p[1]}`;
    const spot = spots.get(key);
    if (spot) spot.last = registered++;
    else {
      const fresh = { point: p, last: registered++ };
      spots.set(key, fresh);
      grid.add(p[0], p[1], fresh);
    }
  };
  for (const id of s.fixed) register(requireNode(state, id).point);
  const touching = new Map<string, DraftSegment[]>();
  for (const seg of state.segments) {
    for (const id of seg.a === seg.b ? [seg.a] : [seg.a, seg.b]) {
      const list = touching.get(id);
      if (list) list.push(seg);
      else touching.set(id, [seg]);
    }
  }
  // Nodes at one place are one point of the drawing: they snap together or stay together, so a
  // junction already made is never torn apart, whichever of its nodes a path lists first.
  const together = new Map<string, string[]>();
  for (const id of s.free) {
    const p = requireNode(state, id).point;
    const key = `${p[0]},${p[1]}`;
    const list = together.get(key);
    if (list) list.push(id);
    else together.set(key, [id]);
  }
  for (const ids of together.values()) {
    const p = copyPoint(requireNode(state, ids[0]).point);
    let best = t;
    let winner: Spot | null = null;
    // Cells in the order of the nine-cell look; within a cell the later registration wins a tie.
    const n = grid.listsAround(p[0], p[1]);
    for (let k = 0; k < n; k++) {
      let inCell: Spot | null = null;
      let inCellD = Infinity;
      for (const spot of grid.found[k]) {
        const c = spot.point;
        const d = dist(p, c);
        if (d > best || d > inCellD || (d === inCellD && inCell && spot.last < inCell.last)) continue;
        // No segment of this node may collapse onto the candidate.
        let collapses = false;
        for (const id of ids)
          for (const seg of touching.get(id) ?? []) {
            const other = seg.a === id ? seg.b : seg.a;
            if (dist(requireNode(state, other).point, c) <= 1e-8) collapses = true;
          }
        if (collapses) continue;
        inCell = spot;
        inCellD = d;
      }
      if (inCell && inCellD <= best) {
        best = inCellD;
        winner = inCell;
      }
    }
    if (winner) {
      // Snapped is the same place to the last digit: a hair's difference would make it a place of
      // its own to the junctions after.
      for (const id of ids)
        if (m.move(id, copyPoint(winner.point)) && dist(requireNode(state, id).point, winner.point) > 0)
          moveNode(state, id, copyPoint(winner.point));
    } else register(p);
  }
}

interface Listed {
  id: string;
  a: string;
  b: string;
  box: Bounds;
}

function tJunctions(state: DraftState, t: number, s: Setup, m: Mover, ids: IdSource): number {
  const active = state.segments.filter(s.isActive);
  const listed: Listed[] = active.map((seg) => ({
    id: seg.id,
    a: seg.a,
    b: seg.b,
    box: pathBounds(segmentNodes(state, seg)),
  }));
  let drawnOver = overlapSplits(state, active, t);
  // Splits of this pass are kept per segment as listed, its pieces in order, and laid out once at
  // the end. One segment may be split thousands of times (a long edge with a node on it every
  // millimetre), so its pieces are one list updated in place, never rebuilt.
  const original = state.segments;
  // Each piece with the box its curve had when made, and the strip about its chord that holds its
  // control points: ends move at most t from where they stood before the repair, so within 3t of
  // both lies all the piece can reach meanwhile. The strip keeps a dense patch of strokes, whose
  // boxes overlap, from weighing every stroke at every end.
  interface Piece {
    seg: DraftSegment;
    x0: number;
    y0: number;
    x1: number;
    y1: number;
    ax: number;
    ay: number;
    ux: number;
    uy: number;
    half: number;
  }
  const pieceOf = (seg: DraftSegment): Piece => {
    const b = pathBounds(segmentNodes(state, seg));
    const [a, h1, h2, e] = controlPoints(state, seg);
    const l = dist(a, e);
    const ux = l > 1e-9 ? (e[0] - a[0]) / l : 0;
    const uy = l > 1e-9 ? (e[1] - a[1]) / l : 0;
    const off = (h: Point) => Math.abs((h[0] - a[0]) * uy - (h[1] - a[1]) * ux);
    const half = l > 1e-9 ? Math.max(off(h1), off(h2)) : Infinity;
    return { seg, x0: b.x, y0: b.y, x1: b.x + b.w, y1: b.y + b.h, ax: a[0], ay: a[1], ux, uy, half };
  };
  const piecesOfSegment = new Map<DraftSegment, Piece[]>();
  const rootOf = new Map<DraftSegment, DraftSegment>();
  const reach = 3 * t + 1e-9;
  // Segments by every id they extend: "a/b/c" is a piece of "a", "a/b" and "a/b/c".
  const byPrefix = new Map<string, DraftSegment[]>();
  for (const seg of original) {
    let cut = seg.id.length;
    for (;;) {
      const prefix = seg.id.slice(0, cut);
      const list = byPrefix.get(prefix);
      if (list) list.push(seg);
      else byPrefix.set(prefix, [seg]);
      cut = seg.id.lastIndexOf("/", cut - 1);
      if (cut <= 0) break;
    }
  }
  const noSegments: DraftSegment[] = [];
  // Listed segments by the cells their grown boxes cover (very long ones are looked at always).
  const sizes = listed.map((l) => Math.max(l.box.w, l.box.h)).sort((a, b) => a - b);
  const cell = Math.max(t * 4, sizes.length > 0 ? sizes[Math.floor(sizes.length / 2)] : 1, 1e-6);
  const grid = new CellGrid<number>(cell);
  const always: number[] = [];
  listed.forEach((l, i) => {
    const x0 = Math.floor((l.box.x - reach) / cell);
    const x1 = Math.floor((l.box.x + l.box.w + reach) / cell);
    const y0 = Math.floor((l.box.y - reach) / cell);
    const y1 = Math.floor((l.box.y + l.box.h + reach) / cell);
    if ((x1 - x0 + 1) * (y1 - y0 + 1) > 256) {
      always.push(i);
      return;
    }
    for (let x = x0; x <= x1; x++) for (let y = y0; y <= y1; y++) grid.add((x + 0.5) * cell, (y + 0.5) * cell, i);
  });
  // Free nodes at one place are one spot: each stays within t of it until its turn is over, so a
  // segment ending at one of them never takes any of them, and the segments around the spot are
  // listed once for all of them (a path of thousands of points at one place pairs nothing).
  const spotKey = (p: Point) => `${p[0]},${p[1]}`;
  // A place where a fixed node stands (the end of an ignored line, or of one on a locked layer)
  // does not move, but the lines ending there with it are ends like any other: a line passing
  // within t of them is cut there, as the drawing's graph at t makes them one node with it.
  const held = new Set(s.fixed.map((id) => spotKey(requireNode(state, id).point)));
  const activeEnds = new Set(active.flatMap((seg) => [seg.a, seg.b]));
  const places = [...s.free, ...s.fixed.filter((id) => activeEnds.has(id))];
  const spots = new Map<string, { members: Set<string>; around?: number[] }>();
  const spotOf = new Map<string, string>();
  for (const id of places) {
    const key = spotKey(requireNode(state, id).point);
    spotOf.set(id, key);
    const spot = spots.get(key);
    if (spot) spot.members.add(id);
    else spots.set(key, { members: new Set([id]) });
  }
  /** The listed segments whose grown box holds p and that end at no node of its spot, in list order. */
  const aroundSpot = (p: Point, members: ReadonlySet<string>): number[] => {
    const out: number[] = [];
    // The long ones and those of p's cell are both ascending and never share a segment.
    const inCell = grid.listAt(p[0], p[1]) ?? [];
    for (let ia = 0, ic = 0; ia < always.length || ic < inCell.length;) {
      const i = ic >= inCell.length || (ia < always.length && always[ia] < inCell[ic]) ? always[ia++] : inCell[ic++];
      const l = listed[i];
      const b = l.box;
      if (p[0] < b.x - reach || p[0] > b.x + b.w + reach || p[1] < b.y - reach || p[1] > b.y + b.h + reach) continue;
      if (members.has(l.a) || members.has(l.b)) continue;
      out.push(i);
    }
    return out;
  };
  let junctions = 0;
  // The piece lists of the segments a listed one became, each kept and updated in place.
  const listedPieces: Piece[][][] = [];
  const piecesOfListed = (i: number): Piece[][] => {
    let lists = listedPieces[i];
    if (!lists)
      listedPieces[i] = lists = (byPrefix.get(listed[i].id) ?? noSegments).map((seg) => {
        let pieces = piecesOfSegment.get(seg);
        if (!pieces) piecesOfSegment.set(seg, (pieces = [pieceOf(seg)]));
        return pieces;
      });
    return lists;
  };
  /** The nearest piece of a listed segment around the spot passing within t of p, where it is cut. */
  const nearestPiece = (p: Point, around: readonly number[]) => {
    let best: { piece: DraftSegment; f: number; foot: Point; i: number } | null = null;
    let bestD = Infinity;
    listed: for (const i of around) {
      const l = listed[i];
      // A segment ending within t of p is passed over; asked only of one a piece of passes near.
      let endsAsked = false;
      for (const pieces of piecesOfListed(i)) {
        for (const held of pieces) {
          if (p[0] < held.x0 - reach || p[0] > held.x1 + reach || p[1] < held.y0 - reach || p[1] > held.y1 + reach)
            continue;
          if (Math.abs((p[0] - held.ax) * held.uy - (p[1] - held.ay) * held.ux) > held.half + reach) continue;
          if (!endsAsked) {
            if (dist(requireNode(state, l.a).point, p) <= t || dist(requireNode(state, l.b).point, p) <= t)
              continue listed;
            endsAsked = true;
          }
          const piece = held.seg;
          let f: number;
          let foot: Point;
          if (isStraightSegment(state, piece)) {
            const a = requireNode(state, piece.a).point;
            const e = requireNode(state, piece.b).point;
            const dx = e[0] - a[0];
            const dy = e[1] - a[1];
            const v = ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / (dx * dx + dy * dy);
            if (v <= 1e-7 || v >= 1 - 1e-7) continue;
            foot = [a[0] + v * dx, a[1] + v * dy];
            // The curve's parameter only for a foot that could win: looking it up is the dear part.
            const d = dist(foot, p);
            if (!(d <= t && d < bestD)) continue;
            f = closestBezierT(state, piece, foot);
          } else {
            f = closestBezierT(state, piece, p);
            foot = bezierPoint(state, piece, f);
          }
          if (!(f > 1e-5 && f < 1 - 1e-5)) continue;
          // A hair from the end only where another line is drawn over the piece up to the foot:
          // there the drawing's graph splits it (a short cut on a crease's line at a corner).
          const overlap = drawnOver[i]?.some((q) => dist(q, foot) <= t) === true;
          if (!overlap && dist(foot, requireNode(state, piece.a).point) < NEAR_END) continue;
          if (!overlap && dist(foot, requireNode(state, piece.b).point) < NEAR_END) continue;
          const d = dist(foot, p);
          if (d <= t && d < bestD) {
            bestD = d;
            best = { piece, f, foot, i };
          }
        }
      }
    }
    return best;
  };
  // The nodes of a spot that moved with another of it onto a line: they stay one place.
  const carried = new Set<string>();
  // The listed segments ending at each node, so a move tells which lines it turned.
  const endsOf = new Map<string, number[]>();
  const endOf = (node: string, i: number) => {
    const list = endsOf.get(node);
    if (list) list.push(i);
    else endsOf.set(node, [i]);
  };
  listed.forEach((l, i) => {
    endOf(l.a, i);
    if (l.b !== l.a) endOf(l.b, i);
  });
  // Places already on a line: a further line through them is cut where they stand. A held place
  // stands where it is, so every line through it is cut there.
  const joined = new Set<string>(held);
  // A junction turns the lines ending at the place a hair, which may bring an end within t of one
  // of them: the places around the lines a pass turned or cut are looked at again, until none is.
  let turned: Set<number> | null = null;
  for (let pass = 0; pass < MAX_PASSES; pass++) {
    const turns = new Set<number>();
    for (const id of places) {
      if (carried.has(id)) continue;
      const key = spotOf.get(id) as string;
      const spot = spots.get(key) as { members: Set<string>; around?: number[] };
      spot.around ??= aroundSpot(requireNode(state, id).point, spot.members);
      if (turned && !spot.around.some((i) => (turned as Set<number>).has(i))) continue;
      // Every line passing within t of the place is cut there, nearest first (a corner drawn as an X
      // with a crease ending at it): each cut is a junction of the place.
      for (let cuts = 0; cuts < MAX_CUTS_AT_ONE_PLACE; cuts++) {
        const best = nearestPiece(requireNode(state, id).point, spot.around);
        // Each junction adds a segment; none is made that would leave more than a draft file holds.
        if (!best || original.length + junctions >= MAX_DRAFT_SEGMENTS) break;
        // The first line through the place takes the end onto it; every further one is cut where
        // the place stands, within t of it, so the place stays on the lines already cut there.
        if (!joined.has(key)) {
          const from = copyPoint(requireNode(state, id).point);
          if (!m.move(id, best.foot)) break;
          if (dist(from, requireNode(state, id).point) > 0)
            for (const node of spot.members) for (const i of endsOf.get(node) ?? []) turns.add(i);
        }
        joined.add(key);
        turns.add(best.i);
        const at = copyPoint(requireNode(state, id).point);
        // The other ends at this place (a corner's lines, a crease ending there, the nodes of the cuts
        // made here) go along: a junction moved onto a line stays one junction, not its first end on
        // the line and the rest a hair off.
        for (const other of spot.members) {
          if (other === id) continue;
          carried.add(other);
          m.move(other, at);
        }
        const straight = isStraightSegment(state, best.piece);
        const scratch: DraftState = { nodes: state.nodes, segments: [best.piece] };
        const { node } = splitSegment(scratch, best.piece.id, best.f, ids, 0);
        // The cut node stands where the end now stands, to the last digit (an end within 1e-10 mm
        // of the foot stays where it was). Cut from a straight line it has no handles: the pieces are
        // chords, and stay so when the place moves on to the next line through it.
        const cut = requireNode(state, node);
        if (straight) {
          cut.point = at;
          delete cut.in;
          delete cut.out;
        } else moveNode(state, node, at);
        spot.members.add(node);
        const root = rootOf.get(best.piece) ?? best.piece;
        const pieces = piecesOfSegment.get(root) as Piece[];
        const k = pieces.findIndex((x) => x.seg === best.piece);
        pieces.splice(k, 1, pieceOf(scratch.segments[0]), pieceOf(scratch.segments[1]));
        rootOf.set(scratch.segments[0], root);
        rootOf.set(scratch.segments[1], root);
        junctions++;
      }
    }
    if (turns.size === 0 || pass + 1 >= MAX_PASSES) break;
    turned = turns;
    // Where lines are drawn over each other, as the places stand now.
    const now: DraftSegment[] = [];
    const owner: number[] = [];
    active.forEach((seg, i) => {
      for (const piece of piecesOfSegment.get(seg) ?? [{ seg }]) {
        now.push(piece.seg);
        owner.push(i);
      }
    });
    const over: (Point[] | undefined)[] = [];
    overlapSplits(state, now, t).forEach((points, k) => {
      if (points) (over[owner[k]] ??= []).push(...points);
    });
    drawnOver = over;
  }
  if (junctions > 0) state.segments = original.flatMap((seg) => piecesOfSegment.get(seg)?.map((x) => x.seg) ?? [seg]);
  return junctions;
}

/**
 * Per segment, the nodes of the drawing's graph at t that end a stretch of it another segment is
 * drawn over too (undefined where there is none).
 */
function overlapSplits(state: DraftState, segs: readonly DraftSegment[], t: number): (Point[] | undefined)[] {
  const graph = planarGraph(graphLines(state, segs, t), t);
  const out: (Point[] | undefined)[] = [];
  graph.lineEdges.forEach((own, i) => {
    for (const e of own) {
      const edge = graph.edges[e];
      if (!edge.stretches.some((x) => x.line !== i)) continue;
      (out[i] ??= []).push(graph.nodes[edge.a], graph.nodes[edge.b]);
    }
  });
  return out;
}

/**
 * Segments of one role and layer that are the same edges of the drawing's graph at t, curves too,
 * in either direction: the earlier one stays and absorbs the later ones.
 */
function removeDuplicates(state: DraftState, s: Setup, t: number): number {
  const active = state.segments.filter(s.isActive);
  const graph = planarGraph(graphLines(state, active, t), t);
  const first = new Map<string, number>();
  const removed = new Uint8Array(active.length);
  let merged = 0;
  active.forEach((y, j) => {
    const edges = graph.lineEdges[j];
    if (edges.length === 0) return;
    const key = `${y.role}\n${y.layer}\n${[...edges].sort((p, q) => p - q).join(",")}`;
    const i = first.get(key);
    if (i === undefined) {
      first.set(key, j);
      return;
    }
    absorb(active[i], y);
    removed[j] = 1;
    merged++;
  });
  if (merged > 0) {
    const gone = new Set(active.filter((_, i) => removed[i]));
    state.segments = state.segments.filter((seg) => !gone.has(seg));
  }
  return merged;
}

interface KeyEnds {
  key: string;
  /** Place of the first end that produced the key. */
  point: Point;
  segs: DraftSegment[];
}

/** Seven decimals of each coordinate; a hair below zero writes as zero. */
const keyOf = (p: Point) => `${fixed7(p[0])},${fixed7(p[1])}`;
const fixed7 = (v: number) => {
  const text = v.toFixed(7);
  return text === "-0.0000000" ? "0.0000000" : text;
};

/** Whether the two segments at a key merge there; the far ends C (of I) and F (of J) when they do. */
function mergeAt(
  state: DraftState,
  k: KeyEnds,
  t: number,
  inactiveNear: (p: Point) => boolean,
): { C: Point; F: Point } | null {
  if (k.segs.length !== 2) return null;
  const [I, J] = k.segs;
  if (I === J || I.role !== J.role || I.layer !== J.layer) return null;
  if (!isStraightSegment(state, I) || !isStraightSegment(state, J)) return null;
  const P = k.point;
  if (inactiveNear(P)) return null;
  const far = (seg: DraftSegment) =>
    dist(requireNode(state, seg.a).point, P) <= 1e-7
      ? requireNode(state, seg.b).point
      : requireNode(state, seg.a).point;
  const C = far(I);
  const F = far(J);
  const u: Point = [C[0] - P[0], C[1] - P[1]];
  const w: Point = [F[0] - P[0], F[1] - P[1]];
  const lu = Math.hypot(u[0], u[1]);
  const lw = Math.hypot(w[0], w[1]);
  if (lu < 1e-8 || lw < 1e-8) return null;
  if (u[0] * w[0] + u[1] * w[1] >= 0) return null;
  const cross = Math.abs(u[0] * w[1] - u[1] * w[0]);
  if (cross / dist(C, F) > t) return null;
  if (cross / (lu * lw) > 1e-5) return null;
  return { C, F };
}

function mergePair(
  state: DraftState,
  I: DraftSegment,
  J: DraftSegment,
  C: Point,
  F: Point,
  ids: IdSource,
  remove: (seg: DraftSegment) => void = (seg) => void state.segments.splice(state.segments.indexOf(seg), 1),
): void {
  const u = ids();
  const a = `${u}@0`;
  const b = `${u}@1`;
  putNode(state, { point: copyPoint(C), id: a });
  putNode(state, { point: copyPoint(F), id: b });
  I.a = a;
  I.b = b;
  absorb(I, J);
  I.reason = MERGE_REASON;
  remove(J);
}

function inactiveEnds(state: DraftState, s: Setup): (p: Point) => boolean {
  const grid = new CellGrid<Point>(1e-7);
  for (const seg of state.segments) {
    if (s.isActive(seg)) continue;
    for (const id of [seg.a, seg.b]) {
      const p = requireNode(state, id).point;
      grid.add(p[0], p[1], p);
    }
  }
  return (p) => {
    let near = false;
    grid.around(p[0], p[1], (q) => {
      if (dist(p, q) <= 1e-7) near = true;
    });
    return near;
  };
}

function keyTable(state: DraftState, s: Setup): Map<string, KeyEnds> {
  const keys = new Map<string, KeyEnds>();
  for (const seg of state.segments) {
    if (!s.isActive(seg)) continue;
    for (const id of [seg.a, seg.b]) {
      const p = requireNode(state, id).point;
      const key = keyOf(p);
      const k = keys.get(key);
      if (k) k.segs.push(seg);
      else keys.set(key, { key, point: p, segs: [seg] });
    }
  }
  return keys;
}

/** The collinear merge as written: rebuild the key table and restart after every merge (the reference). */
export function mergeCollinearLiteral(state: DraftState, t: number, s: Setup, ids: IdSource): number {
  const near = inactiveEnds(state, s);
  let merged = 0;
  for (;;) {
    let done = true;
    for (const k of keyTable(state, s).values()) {
      const hit = mergeAt(state, k, t, near);
      if (!hit) continue;
      mergePair(state, k.segs[0], k.segs[1], hit.C, hit.F, ids);
      merged++;
      done = false;
      break;
    }
    if (done) return merged;
  }
}

/**
 * The same merges in the same order without the restarts: a merge only changes the keys where the
 * two segments end, so only those are looked at again. The first qualifying key of a sweep is the
 * one whose first end comes first in segment order (a before b); that rank is kept per key.
 */
export function mergeCollinear(state: DraftState, t: number, s: Setup, ids: IdSource): number {
  const near = inactiveEnds(state, s);
  const order = new Map<DraftSegment, number>();
  state.segments.forEach((seg, i) => order.set(seg, i));
  const keys = new Map<string, KeyEnds>();
  const rankOf = (k: KeyEnds) => {
    let best = Infinity;
    for (const seg of k.segs) {
      const r = (order.get(seg) as number) * 2 + (keyOf(requireNode(state, seg.a).point) === k.key ? 0 : 1);
      if (r < best) best = r;
    }
    return best;
  };
  // Qualifying keys by rank; stale heap entries are skipped when popped.
  const heap: [number, string][] = [];
  const push = (r: number, key: string) => {
    heap.push([r, key]);
    let i = heap.length - 1;
    while (i > 0) {
      const up = (i - 1) >> 1;
      if (heap[up][0] <= r) break;
      [heap[up], heap[i]] = [heap[i], heap[up]];
      i = up;
    }
  };
  const pop = (): [number, string] | undefined => {
    const top = heap[0];
    const last = heap.pop();
    if (heap.length > 0 && last) {
      heap[0] = last;
      let i = 0;
      for (;;) {
        const l = 2 * i + 1;
        const r = l + 1;
        let m = i;
        if (l < heap.length && heap[l][0] < heap[m][0]) m = l;
        if (r < heap.length && heap[r][0] < heap[m][0]) m = r;
        if (m === i) break;
        [heap[m], heap[i]] = [heap[i], heap[m]];
        i = m;
      }
    }
    return top;
  };
  const ranks = new Map<string, number>();
  const refresh = (key: string) => {
    const k = keys.get(key);
    if (!k || k.segs.length === 0) {
      keys.delete(key);
      ranks.delete(key);
      return;
    }
    // Entries in sweep order; the first one's place is the key's place.
    k.segs.sort((p, q) => (order.get(p) as number) - (order.get(q) as number));
    const first = k.segs[0];
    const pa = requireNode(state, first.a).point;
    k.point = keyOf(pa) === key ? pa : requireNode(state, first.b).point;
    const r = rankOf(k);
    ranks.set(key, r);
    if (mergeAt(state, k, t, near)) push(r, key);
  };
  const add = (seg: DraftSegment) => {
    for (const id of [seg.a, seg.b]) {
      const p = requireNode(state, id).point;
      const key = keyOf(p);
      const k = keys.get(key);
      if (k) k.segs.push(seg);
      else keys.set(key, { key, point: p, segs: [seg] });
    }
  };
  const drop = (seg: DraftSegment): string[] => {
    const touched: string[] = [];
    for (const id of [seg.a, seg.b]) {
      const key = keyOf(requireNode(state, id).point);
      const k = keys.get(key);
      if (!k) continue;
      const i = k.segs.indexOf(seg);
      if (i >= 0) k.segs.splice(i, 1);
      touched.push(key);
    }
    return touched;
  };
  for (const seg of state.segments) if (s.isActive(seg)) add(seg);
  for (const key of [...keys.keys()]) refresh(key);
  let merged = 0;
  // Merged-away segments leave the list once, at the end.
  const gone = new Set<DraftSegment>();
  const finish = () => {
    if (gone.size > 0) state.segments = state.segments.filter((seg) => !gone.has(seg));
    return merged;
  };
  for (;;) {
    let next: [number, string] | undefined;
    while ((next = pop())) {
      const [r, key] = next;
      const k = keys.get(key);
      if (k && ranks.get(key) === r && mergeAt(state, k, t, near)) break;
    }
    if (!next) return finish();
    const k = keys.get(next[1]) as KeyEnds;
    const [I, J] = k.segs;
    const hit = mergeAt(state, k, t, near) as { C: Point; F: Point };
    const touched = [...drop(I), ...drop(J)];
    mergePair(state, I, J, hit.C, hit.F, ids, (seg) => void gone.add(seg));
    add(I);
    touched.push(keyOf(requireNode(state, I.a).point), keyOf(requireNode(state, I.b).point));
    for (const key of new Set(touched)) refresh(key);
    merged++;
  }
}

/** The two steps that move nodes, end snapping then T-junctions, on a draft the caller owns. */
function moveNodes(copy: DraftState, t: number, lockedLayers: readonly string[], ids: IdSource) {
  const s = setup(copy, new Set(lockedLayers));
  const original = new Map<string, Point>();
  for (const id of s.free) original.set(id, copyPoint(requireNode(copy, id).point));
  const m = mover(copy, original, t);
  snapEnds(copy, t, s, m);
  const junctions = tJunctions(copy, t, s, m, ids);
  return { s, m, junctions };
}

/**
 * Where the repair at tolerance t brings every node: a copy of the draft after its end snapping
 * and T-junctions (the later steps only remove and merge segments, moving no node but at the
 * junctions a merge makes). Node ids stay;
 * split segments are the pieces id + "/a", id + "/b", ….
 */
export function repairedPlaces(
  state: DraftState,
  t: number,
  lockedLayers: readonly string[] = [],
  ids: IdSource = newId,
): DraftState {
  if (!isRepairTolerance(t)) throw new Error(BAD_REPAIR_TOLERANCE);
  const copy = cloneDraft(state);
  moveNodes(copy, t, lockedLayers, ids);
  return copy;
}

export interface RepairResult {
  state: DraftState;
  summary: RepairSummary;
}

/**
 * Repairs a copy of the draft within tolerance t (within the repair's range, else `BAD_REPAIR_TOLERANCE`):
 * snaps free ends onto nearby ends, splits segments where an end touches their middle (not beyond
 * the 20,000 segments a draft file holds: a junction past them is left alone), removes
 * duplicate straight segments and merges collinear straight continuations of one role and layer.
 * Ignored segments and locked layers are left alone; no role changes; no node moves farther than
 * t from where it stood. The given state is not changed.
 */
export function repairGaps(
  state: DraftState,
  t: number = 0.001,
  lockedLayers: readonly string[] = [],
  ids: IdSource = newId,
  literal = false,
): RepairResult {
  if (!isRepairTolerance(t)) throw new Error(BAD_REPAIR_TOLERANCE);
  return repairOwnDraft(cloneDraft(state), t, lockedLayers, ids, literal);
}

/** `repairGaps` on a draft the caller owns and gives up: it is repaired where it lies, no copy made. */
export function repairOwnDraft(
  copy: DraftState,
  t: number = 0.001,
  lockedLayers: readonly string[] = [],
  ids: IdSource = newId,
  literal = false,
): RepairResult {
  if (!isRepairTolerance(t)) throw new Error(BAD_REPAIR_TOLERANCE);
  const { s, m, junctions } = moveNodes(copy, t, lockedLayers, ids);
  let merged = removeDuplicates(copy, s, t);
  merged += (literal ? mergeCollinearLiteral : mergeCollinear)(copy, t, s, ids);
  // A merge makes one line of pieces each shorter than t, whose end may now be a hair from another
  // line: its junctions are made now, not on the next recognition of this answer.
  let more = 0;
  if (merged > 0) {
    const again = setup(copy, new Set(lockedLayers));
    more = tJunctions(copy, t, again, m, ids);
    if (more > 0) {
      merged += removeDuplicates(copy, again, t);
      merged += (literal ? mergeCollinearLiteral : mergeCollinear)(copy, t, again, ids);
    }
  }
  const summary = m.summary();
  summary.junctions = junctions + more;
  summary.merged = merged;
  return { state: copy, summary };
}
