// Fold decomposition of a sheet into rigid pieces and hinges, the fold pose, and the posed point and mesh.
import { Euler, Matrix4, Quaternion, ShapeUtils, Vector2, Vector3 } from "three";
import {
  RING_CLEARANCE,
  HashBuckets,
  RingEdges,
  apartRingForm,
  plainRingForm,
  coordinatesApart,
  hashOn,
  holesApart,
  ringBox,
  ringCrossesItself,
  ringApartFrom,
  sameValues,
  valuesSpread,
  type OwnedValues,
  type RingBox,
} from "./clip";
import { axisSplit, halfPlaneQuad, halfPlaneQuads } from "./cuts";
import { messageOf } from "./errors";
import { faceArrangement } from "./faceArrangement";
import { cutOnLine, type LineCut } from "./lineCut";
import { BoxGrid, boxGridOf } from "./grids";
import { centroid, hasImported, nearestOnRing, orient, pointInPolygon, pointInRing, ringArea } from "./geometry";
import type { Crease, Point, Polygon, Ring, Sheet } from "./types";
import { signedFoldAngle } from "./foldAngle";
import { shortcutsOn } from "./shortcuts";
import { hingeGraph, ON_LINE, type Hinges } from "./foldHinges";

/** The decomposition passed 256 pieces (also the text of a polygon-library failure while cutting). */
export const TOO_MANY_PIECES = "折痕过密，请减少折痕数量";
/** Pose warning: more hinges than a tree has; the loop-closing hinges are not enforced. */
export const LOOP_WARNING = "存在闭环折痕：当前按生成树展示，闭合关系需要逐步检查";
/** Pose warning: some pieces are reached by no hinge and lie flat. */
export const DISCONNECTED_WARNING = "纸样包含未连接区域，建议切断为独立部件";

const MAX_PIECES = 256;
const DEG = Math.PI / 180;

/** A hinge between two pieces. `span`: the longest shared hinge interval, in mm along the crease from `a`. */
export interface FoldLink {
  to: number;
  c: Crease;
  span?: [number, number];
}

/** Rigid pieces between creases (in the order made), hinges per piece (ascending `to`) and the fixed piece. */
export interface FoldDecomposition {
  pieces: Polygon[];
  graph: FoldLink[][];
  root: number;
}

/** A piece and the matrix taking its flat points (x, 0, y) to their folded place in the sheet's frame. */
export interface FoldPanel {
  polygon: Polygon;
  matrix: Matrix4;
}

export interface FoldPose {
  panels: FoldPanel[];
  warnings: string[];
}

export interface FoldedMeshData {
  positions: number[];
  uv: number[];
  indices: number[];
}

/**
 * `error` is set when the sheet cannot be decomposed; `data` then holds the sheet lying flat
 * (or nothing when even that fails), so the view can still show and select it, and `warnings`
 * holds the error text too, so a view that only lists warnings still shows it.
 */
export interface FoldedMesh {
  data: FoldedMeshData;
  warnings: string[];
  error?: string;
}

// ---------------------------------------------------------------------------
// Decomposition

interface Layout {
  pieces: Polygon[];
  hinges: Hinges;
  root: number;
}

/** The plain cut: every piece along every crease line in turn; `cutOf` gives a piece's two sides' parts. */
function cutAlongCreases(
  polygon: Polygon,
  creases: readonly Crease[],
  cutOf: (piece: Polygon, c: Crease) => readonly [Polygon[], Polygon[]] = plainCut,
): Polygon[] {
  let pieces: Polygon[] = [polygon];
  for (const c of creases) {
    const next: Polygon[] = [];
    for (const piece of pieces) {
      const [pos, neg] = cutOf(piece, c);
      for (const p of pos) next.push(p);
      for (const p of neg) next.push(p);
    }
    pieces = next;
    if (pieces.length > MAX_PIECES) throw new Error(TOO_MANY_PIECES);
  }
  return pieces;
}

/** One piece's parts on either side of the crease line. */
function plainCut(piece: Polygon, c: Crease): [Polygon[], Polygon[]] {
  return lineCutOf(piece, c).parts;
}

/**
 * One piece's parts on either side of the crease line, points within reach of the line taken onto
 * it, so that where the sheet lies in its plane does not change its pieces.
 */
function lineCutOf(piece: Polygon, c: Crease): LineCut {
  const whole = pieceOnOneSide(piece, c);
  // A failure of the polygon library is reported with this operation's own message.
  return whole ? { parts: [[whole], []], snapped: false } : cutOnLine(piece, c.a, c.b, TOO_MANY_PIECES);
}

/**
 * What `straightCut` makes of a piece without holes that lies clear on one side of the crease line:
 * the piece alone (its half-plane holds it far inside, the other half-plane misses it), in the
 * normal form that boolean gives its outline. Null when that cannot be shown; the cut then runs.
 */
function pieceOnOneSide(piece: Polygon, c: Crease): Polygon | null {
  const side = clearSide(piece, c);
  if (side === 0) return null;
  const ring = piece[0];
  // The boolean also sees the half-plane's corners: no coordinate of the piece may be near one of theirs.
  const quad = halfPlaneQuad(c.a, c.b, side, piece);
  if (!ringApartFrom(ring, quad)) return null;
  // A plain ring (the pieces the cuts give are) shows its form without the library.
  const lone = shortcutsOn() ? plainRingForm(ring, false) : undefined;
  if (lone) return [lone.ring === ring ? ring.map((p) => [p[0], p[1]] as Point) : lone.ring];
  const form = apartRingForm(ring, 1, false);
  return form ? [form.ring] : null;
}

/** The side of the crease line a piece without holes lies on, every point farther than the clearance; 0 when none. */
function clearSide(piece: Polygon, c: Crease): 0 | 1 | -1 {
  if (piece.length !== 1) return 0;
  const ring = piece[0];
  if (!Array.isArray(ring) || ring.length < 3) return 0;
  const [ax, ay] = c.a;
  const dx = c.b[0] - ax;
  const dy = c.b[1] - ay;
  const len = Math.hypot(dx, dy);
  if (!(len >= 0.01) || !Number.isFinite(len)) return 0;
  let side: 0 | 1 | -1 = 0;
  for (const p of ring) {
    if (!Array.isArray(p) || !Number.isFinite(p[0]) || !Number.isFinite(p[1])) return 0;
    const d = (dx * (p[1] - ay) - dy * (p[0] - ax)) / len;
    if (!(Math.abs(d) > RING_CLEARANCE)) return 0;
    const s = d > 0 ? 1 : -1;
    if (side === 0) side = s;
    else if (s !== side) return 0;
  }
  return side;
}

function straightPieces(sheet: Sheet): Polygon[] {
  if (sheet.polygon.length > 1) {
    const quick = piecesAroundHoles(sheet.polygon, sheet.creases);
    if (quick) return quick;
  }
  return cutAlongCreases(sheet.polygon, sheet.creases);
}

// ---------------------------------------------------------------------------
// Sheets with many holes. The plain cut runs every hole ring through one boolean per crease. A hole
// ring that keeps clear of every crease line, of the outline, of its piece and of the other holes
// meets nothing in those booleans: each only puts it in normal form and lists it among its piece's
// holes in sweep order. So the outline is cut alone (cached) and each hole ring, in the normal form
// those cuts give it, goes to the piece holding it. Anything less clear-cut takes the plain path.
//
// The holes must not change the outline's pieces either. They change when the library meets the
// crossings of a line in another order, and a crossing point computed from a piece of a line
// already split there can differ in the last bit: so every crease line must run along an axis
// (its crossings are then computed from the crossed edge alone) and the outline must not cross
// itself. Nor may two computed coordinates of one boolean be near (the first one seen would win).

/** True when every point of the ring (box `box`) lies on one side of the line a-b, farther than `gap`. */
function clearOfLine(ring: Ring, box: RingBox, a: Point, b: Point, gap: number): boolean {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const len = Math.hypot(dx, dy);
  if (!(len > 0)) return false;
  // The distance is linear: the box corners bound it for every point inside (with room for rounding).
  const room = gap + 1e-9 * (1 + Math.abs(box.minX) + Math.abs(box.minY) + Math.abs(box.maxX) + Math.abs(box.maxY));
  const d0 = (dx * (box.minY - a[1]) - dy * (box.minX - a[0])) / len;
  const d1 = (dx * (box.minY - a[1]) - dy * (box.maxX - a[0])) / len;
  const d2 = (dx * (box.maxY - a[1]) - dy * (box.maxX - a[0])) / len;
  const d3 = (dx * (box.maxY - a[1]) - dy * (box.minX - a[0])) / len;
  if ((d0 > room && d1 > room && d2 > room && d3 > room) || (d0 < -room && d1 < -room && d2 < -room && d3 < -room))
    return true;
  const first = (dx * (ring[0][1] - a[1]) - dy * (ring[0][0] - a[0])) / len;
  if (!(Math.abs(first) > gap)) return false;
  for (const p of ring) {
    const d = (dx * (p[1] - a[1]) - dy * (p[0] - a[0])) / len;
    if (!(Math.abs(d) > gap) || d > 0 !== first > 0) return false;
  }
  return true;
}

/**
 * The plain cut's pieces when every hole ring meets nothing, else null: the outline's pieces, each
 * with the hole rings its outline holds, in their normal form after one cut per crease, ordered
 * by their first points in sweep order.
 */
function piecesAroundHoles(polygon: Polygon, creases: readonly Crease[]): Polygon[] | null {
  const outline = polygon[0];
  const holes = polygon.slice(1);
  for (const ring of holes) {
    if (!Array.isArray(ring) || ring.length < 3) return null;
    for (const p of ring) if (!Array.isArray(p) || !Number.isFinite(p[0]) || !Number.isFinite(p[1])) return null;
  }
  const held = heldOutline(outline, creases);
  if (!held) return null;
  const boxes = holes.map(ringBox);
  const owner: number[] = [];
  for (let h = 0; h < holes.length; h++) {
    const at = held.pieceOf(holes[h], boxes[h]);
    if (at === -1) return null;
    owner.push(at);
  }
  if (!holesApart(holes, boxes, RING_CLEARANCE) || !coordinatesApart(holes, held.values)) return null;

  const pieces = held.pieces;
  const heldRings: { ring: Ring; first: Point }[][] = pieces.map(() => []);
  for (let h = 0; h < holes.length; h++) {
    const form = apartRingForm(holes[h], creases.length);
    if (!form) return null;
    heldRings[owner[h]].push(form);
  }
  return pieces.map((piece, i) => {
    const list = heldRings[i];
    list.sort((p, q) => p.first[0] - q.first[0] || p.first[1] - q.first[1]);
    return [piece[0].map((p) => [p[0], p[1]] as Point), ...list.map((x) => x.ring)];
  });
}

/** An outline cut alone along creases, as hole rings that meet nothing in that cut see it. */
export interface HeldOutline {
  /** The outline's pieces, each a polygon of one ring. */
  readonly pieces: readonly Polygon[];
  /** Every coordinate the cut's booleans see: a hole's coordinates must keep apart from them. */
  readonly values: OwnedValues;
  /**
   * The one piece holding a hole ring (box `box`) that keeps clear of every crease line, of the
   * outline and of that piece's outline; -1 when there is none, or more than one.
   */
  pieceOf(ring: Ring, box: RingBox): number;
}

/**
 * The outline cut alone (cached), when holes may go to its pieces without the booleans seeing
 * them: every crease runs along an axis and the cut computes no near coordinates; else null.
 */
export function heldOutline(outline: Ring, creases: readonly Crease[]): HeldOutline | null {
  if (!Array.isArray(outline) || outline.length < 3) return null;
  for (const c of creases) if (c.a[0] !== c.b[0] && c.a[1] !== c.b[1]) return null;
  const cut = outlineCut(outline, creases);
  if (!cut || !cut.orderFree) return null;
  const pieces = cut.pieces;
  const near = (cut.near ??= nearIndex(outline, pieces));
  const gap = RING_CLEARANCE;
  return {
    pieces,
    values: cut.values,
    pieceOf: (ring, box) => {
      for (const c of creases) if (!clearOfLine(ring, box, c.a, c.b, gap)) return -1;
      if (!near.outline.apart(ring, box)) return -1;
      // The one piece whose box holds the hole's and whose outline holds its first point.
      let at = -1;
      const twice = near.pieces.someNear(box.minX, box.minY, box.maxX, box.maxY, (i) => {
        const pb = near.boxes[i];
        if (box.minX < pb.minX || box.maxX > pb.maxX || box.minY < pb.minY || box.maxY > pb.maxY) return false;
        if (!pointInRing(ring[0], pieces[i][0])) return false;
        if (at !== -1) return true;
        at = i;
        return false;
      });
      if (twice || at === -1) return -1;
      if (!(near.edges[at] ??= new RingEdges(pieces[at][0], gap, near.boxes[at])).apart(ring, box)) return -1;
      return at;
    },
  };
}

/** The outline cut alone, with every coordinate its booleans see besides the holes'. */
interface OutlineCut {
  outline: Float64Array;
  lines: Float64Array;
  pieces: Polygon[];
  values: OwnedValues;
  /** The outline does not cross itself and its cut has no two near, unequal coordinates. */
  orderFree: boolean;
  /** What the hole tests look up, made when holes first come. */
  near?: NearIndex;
}

/** The outline's edges and the pieces' outlines in grids, for testing every hole against them. */
interface NearIndex {
  outline: RingEdges;
  /** The boxes of the pieces' outlines, and a grid of them. */
  boxes: RingBox[];
  pieces: BoxGrid;
  /** Each piece's outline edges, made for the first hole it holds. */
  edges: (RingEdges | undefined)[];
}

function nearIndex(outline: Ring, pieces: Polygon[]): NearIndex {
  const boxes = pieces.map((p) => ringBox(p[0]));
  const flat = new Float64Array(4 * boxes.length);
  boxes.forEach((b, i) => flat.set([b.minX, b.minY, b.maxX, b.maxY], 4 * i));
  // A copy: the cut is found again by value, and the sheet's own ring may be changed in place.
  const own = outline.map((p) => [p[0], p[1]] as Point);
  return { outline: new RingEdges(own, RING_CLEARANCE), boxes, pieces: boxGridOf(flat), edges: [] };
}

/** Recent outline cuts: consecutive replay steps that only add holes cut the same outline. */
const outlineCuts: OutlineCut[] = [];
const MAX_OUTLINE_CUTS = 8;

function lineValues(outline: Ring, creases: readonly Crease[]): { outline: Float64Array; lines: Float64Array } {
  const o = new Float64Array(2 * outline.length);
  outline.forEach((p, i) => {
    o[2 * i] = p[0];
    o[2 * i + 1] = p[1];
  });
  const lines = new Float64Array(4 * creases.length);
  creases.forEach((c, i) => lines.set([c.a[0], c.a[1], c.b[0], c.b[1]], 4 * i));
  return { outline: o, lines };
}

/**
 * True when, per axis, the coordinates one boolean computed (those of its result that none of its
 * input has) are all different and none is near another: the library rounds each onto a near one
 * computed before it, so their order would count.
 */
function computedApart(piece: Polygon, quad: readonly number[], at: number, parts: readonly Polygon[]): boolean {
  let inputs = 4;
  for (const ring of piece) inputs += ring.length;
  let outputs = 0;
  for (const part of parts) for (const ring of part) outputs += ring.length;
  // Scratch values reused from cut to cut (this runs twice per piece and crease of every outline
  // cut), sorted as typed arrays: a sort with a comparator copies its list.
  if (scratch.length < inputs + outputs) scratch = new Float64Array(2 * (inputs + outputs));
  const input = scratch.subarray(0, inputs);
  for (let axis = 0; axis < 2; axis++) {
    let k = 0;
    for (const ring of piece) for (const p of ring) input[k++] = p[axis];
    for (let q = 0; q < 4; q++) input[k++] = quad[at + 2 * q + axis];
    input.sort();
    let m = inputs;
    for (const part of parts)
      for (const ring of part) for (const p of ring) if (!sortedHolds(input, p[axis])) scratch[m++] = p[axis];
    if (!valuesSpread(scratch.subarray(inputs, m))) return false;
  }
  return true;
}

let scratch = new Float64Array(256);

/** True when the ascending values hold v (0 and -0 alike); a NaN is never held. */
function sortedHolds(list: Float64Array, v: number): boolean {
  let lo = 0;
  let hi = list.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid] < v) lo = mid + 1;
    else if (list[mid] > v) hi = mid - 1;
    else return list[mid] === v;
  }
  return false;
}

/** True when both rings hold the same values in the same order (-0 apart from 0). */
function sameRing(u: Ring, v: Ring): boolean {
  if (u.length !== v.length) return false;
  for (let i = 0; i < u.length; i++) if (!Object.is(u[i][0], v[i][0]) || !Object.is(u[i][1], v[i][1])) return false;
  return true;
}

/** One piece cut along one crease line: its parts on either side and the two half-planes. */
interface PieceCut {
  piece: Polygon;
  a: Point;
  b: Point;
  pos: Polygon[];
  neg: Polygon[];
  /**
   * x and y in turn of the rings this cut's booleans see beside its parts: the piece's (unless it
   * came out whole), then the two half-planes' corners (the last 16 values).
   */
  seen: number[];
  /** What `computedApart` found of both sides, once asked. */
  apart?: boolean;
  /** The piece came out whole, as one ring of the same values in the same order. */
  whole: boolean;
  /** What it weighs in the store: the points it holds and a few for itself. */
  weight: number;
}

/**
 * Recent cuts of pieces an outline cut made, by a hash of the piece's and the line's values: an
 * edit that moves a few outline points changes only the pieces holding them, and every other piece
 * comes out of the cut before it with the values it had, so its cuts along the later creases are
 * found here instead of made again. Nothing kept is changed in place. Bounded by the points held,
 * not by count: one outline cut of many pieces makes a thousand piece cuts and more, and the next
 * edit's cut finds them only if they all fit at once.
 */
let wantedPiece: Polygon = [];
let wantedLine: Crease | undefined;
const matchWanted = (k: PieceCut): boolean => cutOfSame(k, wantedPiece, wantedLine!);

class KeptCuts {
  // Two halves in turn, not one store emptied when full: emptied, it would lose the cuts of the
  // outline just cut whenever a new sheet's cut fills it, and the next edit would cut every piece again.
  private young: HashBuckets<PieceCut>;
  private old: HashBuckets<PieceCut>;

  constructor(private readonly half: number) {
    this.young = new HashBuckets<PieceCut>(half);
    this.old = new HashBuckets<PieceCut>(half);
  }

  find(key: number, piece: Polygon, c: Crease): PieceCut | undefined {
    // One matcher for every lookup: a closure made per lookup costs more than the lookup.
    wantedPiece = piece;
    wantedLine = c;
    const hit = this.young.find(key, matchWanted);
    if (hit) return hit;
    const kept = this.old.find(key, matchWanted);
    if (kept) this.add(key, kept);
    return kept;
  }

  add(key: number, cut: PieceCut): void {
    if (!this.young.fits(cut.weight)) {
      this.old = this.young;
      this.young = new HashBuckets<PieceCut>(this.half);
    }
    this.young.add(key, cut, cut.weight);
  }
}

const pieceCuts = new KeptCuts(25_000);

function pointsIn(polygons: readonly Polygon[]): number {
  let n = 0;
  for (const p of polygons) for (const ring of p) n += ring.length;
  return n;
}

function pieceKey(piece: Polygon, c: Crease): number {
  let h = hashOn(hashOn(hashOn(hashOn(piece.length, c.a[0]), c.a[1]), c.b[0]), c.b[1]);
  for (const ring of piece) {
    h = hashOn(h, ring.length);
    for (const p of ring) h = hashOn(hashOn(h, p[0]), p[1]);
  }
  return h;
}

/** True when the kept cut is of a piece and a line with these values, bit for bit. */
function cutOfSame(k: PieceCut, piece: Polygon, c: Crease): boolean {
  if (
    !Object.is(k.a[0], c.a[0]) ||
    !Object.is(k.a[1], c.a[1]) ||
    !Object.is(k.b[0], c.b[0]) ||
    !Object.is(k.b[1], c.b[1]) ||
    k.piece.length !== piece.length
  )
    return false;
  for (let r = 0; r < piece.length; r++) {
    const u = k.piece[r];
    const v = piece[r];
    if (u.length !== v.length) return false;
    for (let i = 0; i < u.length; i++) if (!Object.is(u[i][0], v[i][0]) || !Object.is(u[i][1], v[i][1])) return false;
  }
  return true;
}

/**
 * Rings an outline cut made that `plainRingForm` was shown to give back as they are: a cut of one
 * on one side of a later line gives the ring itself without asking again. Only rings of kept cuts,
 * which nothing changes in place.
 */
const inForm = new WeakSet<Ring>();

/** A piece's cut along the crease line, from a recent outline cut or made now (and kept when `keep`). */
function pieceCut(piece: Polygon, c: Crease, keep: boolean): PieceCut {
  const key = keep ? pieceKey(piece, c) : 0;
  const hit = keep ? pieceCuts.find(key, piece, c) : undefined;
  if (hit) return hit;
  const quads = halfPlaneQuads(c.a, c.b, piece);
  const alone = keep ? pieceAlone(piece, c, quads) : undefined;
  // What the plain cut's straight cut would try first, given the half-planes made here.
  const split =
    keep && !alone && Math.hypot(c.b[0] - c.a[0], c.b[1] - c.a[1]) >= 0.01 ? axisSplit(piece, c.a, c.b, quads) : null;
  const plain = alone || split ? null : lineCutOf(piece, c);
  const [pos, neg] = alone ? [[alone], []] : (split ?? plain!.parts);
  const only = pos.length + neg.length === 1 ? (pos[0] ?? neg[0]) : undefined;
  const whole = piece.length === 1 && only?.length === 1 && sameRing(only[0], piece[0]);
  const seen = seenValues(whole ? [] : piece, quads);
  const weight = 8 + pointsIn([piece]) + pointsIn(pos) + pointsIn(neg);
  const cut: PieceCut = { piece, a: [c.a[0], c.a[1]], b: [c.b[0], c.b[1]], pos, neg, seen, whole, weight };
  // Every value of the piece alone is one the piece had: neither boolean computes any.
  if (alone) cut.apart = true;
  // The booleans saw points moved onto the line: what they computed is not told by the piece's values.
  if (plain?.snapped) cut.apart = false;
  if (keep) pieceCuts.add(key, cut);
  return cut;
}

function seenValues(rings: readonly Ring[], quads: [Ring, Ring]): number[] {
  let n = 8;
  for (let r = 0; r < rings.length; r++) n += rings[r].length;
  const out: number[] = new Array(2 * n);
  let k = 0;
  for (let r = 0; r < rings.length; r++) {
    const ring = rings[r];
    for (let i = 0; i < ring.length; i++) {
      out[k++] = ring[i][0];
      out[k++] = ring[i][1];
    }
  }
  for (let q = 0; q < 2; q++)
    for (let i = 0; i < 4; i++) {
      out[k++] = quads[q][i][0];
      out[k++] = quads[q][i][1];
    }
  return out;
}

/**
 * `pieceOnOneSide` of a piece a kept cut made, when its ring's form is shown without the library
 * (null otherwise, and the plain cut runs): the ring itself once it was shown to be in that form.
 */
function pieceAlone(piece: Polygon, c: Crease, quads: [Ring, Ring]): Polygon | null {
  const side = clearSide(piece, c);
  if (side === 0) return null;
  const ring = piece[0];
  if (!ringApartFrom(ring, quads[side === 1 ? 0 : 1])) return null;
  if (inForm.has(ring)) return [ring];
  const lone = plainRingForm(ring, false);
  if (!lone) return null;
  if (lone.ring !== ring) return [lone.ring];
  const copy = ring.map((p) => [p[0], p[1]] as Point);
  inForm.add(copy);
  return [copy];
}

/** `ringValuesOf` of the rings behind the values (x and y in turn), then of the pieces' outlines. */
function valuesOf(seen: readonly (readonly number[])[], pieces: readonly Polygon[]): OwnedValues {
  let n = 0;
  for (let c = 0; c < seen.length; c++) n += seen[c].length;
  for (let p = 0; p < pieces.length; p++) n += 2 * pieces[p][0].length;
  const xs = new Float64Array(n / 2);
  const ys = new Float64Array(n / 2);
  let k = 0;
  for (let c = 0; c < seen.length; c++) {
    const v = seen[c];
    for (let i = 0; i < v.length; i += 2) {
      xs[k] = v[i];
      ys[k] = v[i + 1];
      k++;
    }
  }
  for (let p = 0; p < pieces.length; p++) {
    const ring = pieces[p][0];
    for (let i = 0; i < ring.length; i++) {
      xs[k] = ring[i][0];
      ys[k] = ring[i][1];
      k++;
    }
  }
  return { xs, ys };
}

function outlineCut(outline: Ring, creases: readonly Crease[]): OutlineCut | null {
  const key = lineValues(outline, creases);
  const at = outlineCuts.findIndex((c) => sameValues(c.outline, key.outline) && sameValues(c.lines, key.lines));
  if (at >= 0) {
    const hit = outlineCuts[at];
    outlineCuts.splice(at, 1);
    outlineCuts.push(hit);
    return hit;
  }
  // Every ring those booleans see: the pieces before each cut, its half-planes, the result.
  const seen: number[][] = [];
  let orderFree = !ringCrossesItself(outline);
  let pieces: Polygon[];
  try {
    const whole: Polygon = [outline];
    // Only pieces the cut made are kept: the outline itself may be changed in place.
    const keep = shortcutsOn();
    pieces = cutAlongCreases(whole, creases, (piece, c) => {
      const cut = pieceCut(piece, c, keep && piece !== whole);
      // A piece that comes out as it went in is seen again after (as the next piece, or the last).
      seen.push(cut.seen);
      if (orderFree) {
        const at = cut.seen.length - 16;
        cut.apart ??= computedApart(piece, cut.seen, at, cut.pos) && computedApart(piece, cut.seen, at + 8, cut.neg);
        orderFree = cut.apart;
      }
      return [cut.pos, cut.neg];
    });
  } catch {
    return null;
  }
  if (pieces.some((p) => p.length !== 1)) return null;
  const cut: OutlineCut = { ...key, pieces, values: valuesOf(seen, pieces), orderFree };
  outlineCuts.push(cut);
  if (outlineCuts.length > MAX_OUTLINE_CUTS) outlineCuts.shift();
  return cut;
}

function rootPiece(pieces: Polygon[], anchor: Point): number {
  // Holes count first: an anchor inside a face that sits in another piece's hole belongs to that face.
  for (let i = 0; i < pieces.length; i++) {
    if (pieces[i][0] && pointInPolygon(anchor, pieces[i])) return i;
  }
  for (let i = 0; i < pieces.length; i++) {
    if (pieces[i][0] && pointInRing(anchor, pieces[i][0])) return i;
  }
  let best = 0;
  let bestArea = -1;
  pieces.forEach((piece, i) => {
    const area = piece[0] ? Math.abs(ringArea(piece[0])) : 0;
    if (area > bestArea) {
      best = i;
      bestArea = area;
    }
  });
  return best;
}

function layoutOf(sheet: Sheet): Layout {
  const imported = hasImported(sheet);
  let pieces: Polygon[];
  if (imported) pieces = faceArrangement(sheet);
  else if (sheet.creases.length === 0) pieces = [sheet.polygon];
  else pieces = straightPieces(sheet);
  const hinges = hingeGraph(pieces, sheet, imported);
  return { pieces, hinges, root: rootPiece(pieces, sheet.anchor) };
}

function graphOf(hinges: Hinges, creases: Crease[]): FoldLink[][] {
  const { start, to, ci, span } = hinges;
  const graph: FoldLink[][] = [];
  for (let i = 0; i + 1 < start.length; i++) {
    const list: FoldLink[] = [];
    for (let k = start[i]; k < start[i + 1]; k++)
      list.push({ to: to[k], c: creases[ci[k]], span: [span[2 * k], span[2 * k + 1]] });
    graph.push(list);
  }
  return graph;
}

/**
 * Divides the sheet into rigid pieces and hinges them. Ordinary sheets are cut along every whole
 * crease line; imported sheets use the face arrangement and hinge only within the crease segment.
 * Throws "折痕过密，请减少折痕数量" past 256 pieces, or the face arrangement's message.
 */
export function foldDecomposition(sheet: Sheet): FoldDecomposition {
  const l = layoutOf(sheet);
  // A drag decomposes each new sheet and then draws it: the posed mesh and points of the same
  // content reuse this layout (a private copy of it) instead of cutting the sheet again. An ordinary
  // sheet without creases is one piece, laid out again for less than its key would cost.
  if (sheet.creases.length > 0 || hasImported(sheet)) rememberLayout(sheet, l);
  return { pieces: l.pieces, graph: graphOf(l.hinges, sheet.creases), root: l.root };
}
/**
 * The pieces of board a decomposition holds: groups of its pieces joined through creases, the
 * root's group first, each in ascending piece order. Pieces that cut lines alone part from the rest
 * form groups of their own.
 */
export function foldComponents(d: FoldDecomposition): number[][] {
  const n = d.pieces.length;
  const near: number[][] = Array.from({ length: n }, () => []);
  d.graph.forEach((links, i) => {
    for (const link of links) {
      near[i].push(link.to);
      near[link.to]?.push(i);
    }
  });
  const group = new Int32Array(n).fill(-1);
  const groups: number[][] = [];
  const starts = n > 0 ? [d.root, ...Array.from({ length: n }, (_, i) => i)] : [];
  for (const s of starts) {
    if (group[s] >= 0) continue;
    const members = [s];
    group[s] = groups.length;
    for (let head = 0; head < members.length; head++) {
      for (const j of near[members[head]]) {
        if (group[j] < 0) {
          group[j] = groups.length;
          members.push(j);
        }
      }
    }
    groups.push(members.sort((p, q) => p - q));
  }
  return groups;
}

// ---------------------------------------------------------------------------
// Pose

/**
 * Which side of the crease line the piece hangs on: +1 for the side where `orient` is positive.
 * Given the shared hinge interval (`span`, mm along the crease from `a`), the side is read from probe
 * points just off its middle, because a face of an imported sheet can reach past the end of a finite
 * crease to the other side of its line. Without a span, or when the probes do not decide, the side
 * of the piece's area centroid counts, which is exact for pieces cut along whole crease lines.
 */
export function hingeSide(
  piece: Polygon,
  crease: { a: Point; b: Point },
  span?: readonly [number, number] | null,
): 1 | -1 {
  if (span) {
    const [ax, ay] = crease.a;
    const dx = crease.b[0] - ax;
    const dy = crease.b[1] - ay;
    const len = Math.hypot(dx, dy);
    const mid = (span[0] + span[1]) / 2;
    if (len > 0 && Number.isFinite(mid)) {
      const ux = dx / len;
      const uy = dy / len;
      // Hinge edges may sit up to ON_LINE / len off the line; probe beyond that.
      const off = Math.max(1e-3, (2 * ON_LINE) / len);
      const mx = ax + ux * mid;
      const my = ay + uy * mid;
      const inPos = pointInPolygon([mx - uy * off, my + ux * off], piece);
      const inNeg = pointInPolygon([mx + uy * off, my - ux * off], piece);
      if (inPos !== inNeg) return inPos ? 1 : -1;
    }
  }
  return orient(crease.a, crease.b, centroid(piece)) >= 0 ? 1 : -1;
}

const tA = new Matrix4();
const tB = new Matrix4();
const rot = new Matrix4();
const axis = new Vector3();

function hingeMatrix(parent: Matrix4, c: Crease, side: 1 | -1, t: number): Matrix4 {
  const angle = signedFoldAngle(c) * t * DEG * -side;
  const [ax, ay] = c.a;
  axis.set(c.b[0] - ax, 0, c.b[1] - ay);
  if (axis.lengthSq() > 0) axis.normalize();
  tA.makeTranslation(ax, 0, ay);
  rot.makeRotationAxis(axis, axis.lengthSq() > 0 ? angle : 0);
  tB.makeTranslation(-ax, 0, -ay);
  return parent.clone().multiply(tA).multiply(rot).multiply(tB);
}

/** How the pose reaches every piece: breadth first from the root, each piece by the first hinge that reaches it. */
export interface FoldTree {
  /** Pieces in the order reached (the root first, without a link), with the hinge from their parent and its side. */
  steps: { piece: number; parent: number; link: FoldLink | null; side: 1 | -1 }[];
  pieces: number;
  warnings: string[];
}

/** The spanning tree the pose follows; the solvers pose from it many times with changing crease angles. */
export function foldTree(d: FoldDecomposition, imported: boolean): FoldTree {
  const n = d.pieces.length;
  const warnings: string[] = [];
  if (n === 0) return { steps: [], pieces: 0, warnings };
  const reached = new Uint8Array(n);
  const root = d.root >= 0 && d.root < n ? d.root : 0;
  const steps: FoldTree["steps"] = [{ piece: root, parent: -1, link: null, side: 1 }];
  reached[root] = 1;
  let links = 0;
  for (let head = 0; head < steps.length; head++) {
    const g = steps[head].piece;
    for (const link of d.graph[g] ?? []) {
      links++;
      const x = link.to;
      if (!(x >= 0 && x < n) || reached[x]) continue;
      reached[x] = 1;
      steps.push({ piece: x, parent: g, link, side: hingeSide(d.pieces[x], link.c, imported ? link.span : null) });
    }
  }
  if (links / 2 > n - 1) warnings.push(LOOP_WARNING);
  if (steps.length < n) warnings.push(DISCONNECTED_WARNING);
  return { steps, pieces: n, warnings };
}

/** The matrix of every piece at fold fraction t, reading the hinges' crease angles as they are now. */
export function treeMatrices(tree: FoldTree, t: number): Matrix4[] {
  const matrices = Array.from({ length: tree.pieces }, () => new Matrix4());
  for (const step of tree.steps) {
    if (step.link) matrices[step.piece] = hingeMatrix(matrices[step.parent], step.link.c, step.side, t);
  }
  return matrices;
}

function poseOf(d: FoldDecomposition, t: number, imported: boolean): FoldPose {
  const tree = foldTree(d, imported);
  const matrices = treeMatrices(tree, t);
  return { panels: d.pieces.map((polygon, i) => ({ polygon, matrix: matrices[i] })), warnings: tree.warnings };
}

/**
 * Poses the pieces at fold fraction t: the root stays, every other piece turns about the hinge it
 * is first reached by (breadth first), valley toward +Y and mountain toward -Y relative to its
 * parent. Loops and unreached pieces only add warnings. Throws only what the decomposition throws
 * when none is given.
 */
export function foldPose(
  sheet: Sheet,
  t: number,
  decomposition: FoldDecomposition = foldDecomposition(sheet),
): FoldPose {
  return poseOf(decomposition, t, hasImported(sheet));
}

/** Translation `position` times the XYZ Euler rotation `rotation` (degrees), unit scale. */
export function sheetMatrix(sheet: Sheet): Matrix4 {
  const [px, py, pz] = sheet.position;
  const [rx, ry, rz] = sheet.rotation;
  const q = new Quaternion().setFromEuler(new Euler(rx * DEG, ry * DEG, rz * DEG, "XYZ"));
  return new Matrix4().compose(new Vector3(px, py, pz), q, new Vector3(1, 1, 1));
}

// ---------------------------------------------------------------------------
// Per-sheet caches for the redraw paths.
//
// A decomposition depends on the polygon, the crease and cut lines, the anchor and the import flag;
// it is shared through a small content-keyed store, so copies of one sheet version (the 3D view
// draws assembled copies) reuse it. Per sheet object a WeakMap entry remembers which decomposition
// applies and the pose at the last fold fraction. Crease angles are compared by value on every
// call, because the fold solvers write them in place.

interface Slot {
  layout: Layout | null;
  error: string | null;
  /** Flat triangulation of every piece (or of the sheet when the decomposition failed). */
  mesh: PanelMesh[] | null;
  /** The pieces' boxes, for finding the piece at a point. */
  boxes: PieceBoxes | null;
  weight: number;
}

interface PanelMesh {
  points: Point[];
  indices: number[];
}

interface PoseCache {
  t: number;
  folds: Float64Array;
  pose: FoldPose;
}

interface Entry {
  polygon: Polygon;
  rings: Ring[];
  ringLengths: number[];
  imported: boolean;
  lines: Float64Array;
  creaseCount: number;
  cutCount: number;
  slot: Slot;
  pose: PoseCache | null;
}

const entries = new WeakMap<Sheet, Entry>();
const slots = new Map<string, Slot>();
let slotWeight = 0;
const MAX_SLOTS = 128;
/** Characters of content keys kept at once (keys grow with the outline). */
const MAX_SLOT_WEIGHT = 8_000_000;

function lineState(sheet: Sheet): Float64Array {
  const creases = sheet.creases;
  const cuts = sheet.cuts ?? [];
  const out = new Float64Array(2 + 4 * creases.length + 4 * cuts.length);
  out[0] = sheet.anchor[0];
  out[1] = sheet.anchor[1];
  let k = 2;
  for (const c of creases) {
    out[k++] = c.a[0];
    out[k++] = c.a[1];
    out[k++] = c.b[0];
    out[k++] = c.b[1];
  }
  for (const c of cuts) {
    out[k++] = c.a[0];
    out[k++] = c.a[1];
    out[k++] = c.b[0];
    out[k++] = c.b[1];
  }
  return out;
}

function sameLines(sheet: Sheet, e: Entry): boolean {
  const creases = sheet.creases;
  const cuts = sheet.cuts ?? [];
  if (creases.length !== e.creaseCount || cuts.length !== e.cutCount) return false;
  const s = e.lines;
  if (sheet.anchor[0] !== s[0] || sheet.anchor[1] !== s[1]) return false;
  let k = 2;
  for (const c of creases) {
    if (c.a[0] !== s[k] || c.a[1] !== s[k + 1] || c.b[0] !== s[k + 2] || c.b[1] !== s[k + 3]) return false;
    k += 4;
  }
  for (const c of cuts) {
    if (c.a[0] !== s[k] || c.a[1] !== s[k + 1] || c.b[0] !== s[k + 2] || c.b[1] !== s[k + 3]) return false;
    k += 4;
  }
  return true;
}

function samePolygon(sheet: Sheet, e: Entry): boolean {
  const polygon = sheet.polygon;
  if (polygon !== e.polygon || polygon.length !== e.rings.length) return false;
  for (let r = 0; r < polygon.length; r++) {
    if (polygon[r] !== e.rings[r] || polygon[r].length !== e.ringLengths[r]) return false;
  }
  return true;
}

function foldState(creases: Crease[]): Float64Array {
  const out = new Float64Array(2 * creases.length);
  creases.forEach((c, i) => {
    out[2 * i] = c.angle;
    out[2 * i + 1] = c.direction === "mountain" ? -1 : 1;
  });
  return out;
}

function sameFolds(creases: Crease[], s: Float64Array): boolean {
  if (s.length !== 2 * creases.length) return false;
  for (let i = 0; i < creases.length; i++) {
    if (creases[i].angle !== s[2 * i] || (creases[i].direction === "mountain" ? -1 : 1) !== s[2 * i + 1]) return false;
  }
  return true;
}

function slotKey(sheet: Sheet, imported: boolean): string {
  return JSON.stringify([
    sheet.polygon,
    sheet.creases.map((c) => [c.a, c.b]),
    (sheet.cuts ?? []).map((c) => [c.a, c.b]),
    sheet.anchor,
    imported,
  ]);
}

function storeSlot(key: string, slot: Slot): void {
  slots.set(key, slot);
  slotWeight += slot.weight;
  for (const [k, s] of slots) {
    if (slots.size <= 1 || (slots.size <= MAX_SLOTS && slotWeight <= MAX_SLOT_WEIGHT)) break;
    slots.delete(k);
    slotWeight -= s.weight;
  }
}

/** Keeps a copy of a layout just made for the posed mesh and points of the same content. */
function rememberLayout(sheet: Sheet, layout: Layout): void {
  const key = slotKey(sheet, hasImported(sheet));
  if (slots.has(key)) return;
  const pieces = layout.pieces.map((piece) => piece.map((ring) => ring.map((p) => [p[0], p[1]] as Point)));
  // The hinge lists are never handed out (the graph copies them), so they are shared.
  storeSlot(key, {
    layout: { pieces, hinges: layout.hinges, root: layout.root },
    error: null,
    mesh: null,
    boxes: null,
    weight: key.length,
  });
}

/**
 * The slot of the last drag preview's content, kept beside the store: a drag draws every frame's
 * sheet once, and storing each would push the project's other sheets out and keep every frame's
 * pieces alive. The sheet committed at release, of that content, takes it into the store.
 */
let previewSlot: { key: string; slot: Slot } | null = null;

function slotFor(sheet: Sheet, imported: boolean, preview: boolean): Slot {
  const key = slotKey(sheet, imported);
  const hit = slots.get(key);
  if (hit) {
    slots.delete(key);
    slots.set(key, hit);
    return hit;
  }
  if (previewSlot?.key === key) {
    const kept = previewSlot.slot;
    if (!preview) {
      previewSlot = null;
      storeSlot(key, kept);
    }
    return kept;
  }
  const slot: Slot = { layout: null, error: null, mesh: null, boxes: null, weight: key.length };
  try {
    slot.layout = layoutOf(sheet);
  } catch (e) {
    slot.error = messageOf(e);
  }
  if (preview) previewSlot = { key, slot };
  else storeSlot(key, slot);
  return slot;
}

function entryFor(sheet: Sheet, preview = false): Entry {
  const imported = hasImported(sheet);
  const old = entries.get(sheet);
  if (old && old.imported === imported && samePolygon(sheet, old) && sameLines(sheet, old)) return old;
  const polygon = sheet.polygon;
  const entry: Entry = {
    polygon,
    rings: polygon.slice(),
    ringLengths: polygon.map((r) => r.length),
    imported,
    lines: lineState(sheet),
    creaseCount: sheet.creases.length,
    cutCount: (sheet.cuts ?? []).length,
    slot: slotFor(sheet, imported, preview),
    pose: null,
  };
  entries.set(sheet, entry);
  return entry;
}

/** The cached pose of the sheet at t, or the decomposition's error. */
function cachedPose(
  sheet: Sheet,
  t: number,
  preview = false,
): { entry: Entry; pose: FoldPose | null; error: string | null } {
  const entry = entryFor(sheet, preview);
  const layout = entry.slot.layout;
  if (!layout) return { entry, pose: null, error: entry.slot.error };
  const p = entry.pose;
  if (p && p.t === t && sameFolds(sheet.creases, p.folds)) return { entry, pose: p.pose, error: null };
  const d: FoldDecomposition = {
    pieces: layout.pieces,
    graph: graphOf(layout.hinges, sheet.creases),
    root: layout.root,
  };
  const pose = poseOf(d, t, entry.imported);
  entry.pose = { t, folds: foldState(sheet.creases), pose };
  return { entry, pose, error: null };
}

/**
 * The pose at fold fraction t from the per-sheet cache (the decomposition is made once per content,
 * the pose once per fold state): the same panels as `foldPose`, shared, so callers must not change
 * them. Throws the decomposition's message.
 */
export function cachedFoldPose(sheet: Sheet, t: number): FoldPose {
  const { pose, error } = cachedPose(sheet, t);
  if (!pose) throw new Error(error ?? TOO_MANY_PIECES);
  return pose;
}

/**
 * World position of the flat point p at fold fraction t: sheet matrix times the matrix of the first
 * panel holding p (else the first whose rings pass within 1e-5 mm, else the first panel).
 * Poses are cached per sheet object for the last t. Never throws for a sheet whose decomposition
 * fails: the point is then placed as on the flat sheet (`foldedMesh` reports the error).
 */
export function foldedPoint(sheet: Sheet, p: Point, t: number): Vector3 {
  return pointPoser(sheet, t)(p);
}

/**
 * `foldedPoint` for many points of one sheet at one fold fraction: the sheet matrix, the pose and the
 * piece boxes are looked up once. Use it at once: it keeps the pose of the sheet as it is now.
 */
export function pointPoser(sheet: Sheet, t: number): (p: Point) => Vector3 {
  const frame = sheetMatrix(sheet);
  const flat = (p: Point): Vector3 => new Vector3(p[0], 0, p[1]).applyMatrix4(frame);
  if (sheet.creases.length === 0 || t === 0) return flat;
  let panels: FoldPanel[];
  let boxes: PieceBoxes;
  try {
    const { entry, pose } = cachedPose(sheet, t);
    if (!pose || pose.panels.length === 0) return flat;
    panels = pose.panels;
    boxes = entry.slot.boxes ??= pieceBoxes(panels.map((x) => x.polygon));
  } catch {
    return flat;
  }
  const b = boxes.boxes;
  return (p: Point): Vector3 => {
    // A point outside a piece's box is neither inside it nor within 1e-5 mm of it (margins cover rounding).
    const near = (i: number, margin: number): boolean =>
      p[0] >= b[4 * i] - margin &&
      p[1] >= b[4 * i + 1] - margin &&
      p[0] <= b[4 * i + 2] + margin &&
      p[1] <= b[4 * i + 3] + margin;
    let k = boxes.grid.first(p, (i) => near(i, 1e-7) && pointInPolygon(p, panels[i].polygon));
    if (k === -1)
      k = boxes.grid.first(
        p,
        (i) =>
          near(i, PIECE_ROOM) &&
          panels[i].polygon.some((ring) => ring.length > 0 && nearestOnRing(p, ring).distance <= 1e-5),
      );
    const panel = panels[k === -1 ? 0 : k];
    return new Vector3(p[0], 0, p[1]).applyMatrix4(panel.matrix).applyMatrix4(frame);
  };
}

/** How far past a piece's box a point within 1e-5 mm of the piece may lie (with room for rounding). */
export const PIECE_ROOM = 2e-5;

/** Per piece the box of all its rings (minX, minY, maxX, maxY), and a grid of those boxes grown by `PIECE_ROOM`. */
export interface PieceBoxes {
  boxes: Float64Array;
  /** `grid.first(p, test)` is the first piece passing a test that fails pieces whose grown box misses p. */
  grid: BoxGrid;
}

export function pieceBoxes(pieces: readonly Polygon[]): PieceBoxes {
  const out = new Float64Array(4 * pieces.length);
  pieces.forEach((piece, i) => {
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    for (const ring of piece) {
      for (const q of ring) {
        if (q[0] < minX) minX = q[0];
        if (q[0] > maxX) maxX = q[0];
        if (q[1] < minY) minY = q[1];
        if (q[1] > maxY) maxY = q[1];
      }
    }
    out.set([minX, minY, maxX, maxY], 4 * i);
  });
  const grown = out.map((v, k) => (k % 4 < 2 ? v - PIECE_ROOM : v + PIECE_ROOM));
  return { boxes: out, grid: boxGridOf(grown) };
}

function triangulate(polygon: Polygon): PanelMesh {
  const points: Point[] = [];
  const starts: number[] = [];
  const rings = polygon.map((ring) => {
    starts.push(points.length);
    for (const q of ring) points.push(q);
    return ring.map((q) => new Vector2(q[0], q[1]));
  });
  if (rings.length === 0 || rings[0].length < 3) return { points, indices: [] };
  const contour = rings[0];
  const holes = rings.slice(1);
  const faces = ShapeUtils.triangulateShape(contour, holes);
  // The triangulator drops a ring's last point when it repeats the first; map its indices back.
  const map: number[] = [];
  rings.forEach((ring, r) => {
    for (let i = 0; i < ring.length; i++) map.push(starts[r] + i);
  });
  const indices: number[] = [];
  for (const f of faces) indices.push(map[f[0]], map[f[2]], map[f[1]]);
  return { points, indices };
}

function meshOf(panels: PanelMesh[], matrices: Matrix4[]): FoldedMeshData {
  const positions: number[] = [];
  const uv: number[] = [];
  const indices: number[] = [];
  let offset = 0;
  const v = new Vector3();
  panels.forEach((panel, i) => {
    const m = matrices[i];
    for (const q of panel.points) {
      v.set(q[0], 0, q[1]).applyMatrix4(m);
      positions.push(v.x, v.y, v.z);
      uv.push(q[0], q[1]);
    }
    for (const k of panel.indices) indices.push(k + offset);
    offset += panel.points.length;
  });
  return { positions, uv, indices };
}

/**
 * The folded sheet at t as triangles in world coordinates: per panel its points (ring 0, then the
 * holes) with flat coordinates as uv, and the earcut triangles wound (first, third, second).
 * Never throws: a failed decomposition gives the flat sheet, with its message as `error` and warning.
 * `preview` marks a drag's frame, drawn once: its decomposition stays out of the shared store (the
 * last one is kept aside for the sheet committed at release).
 */
export function foldedMesh(sheet: Sheet, t: number, preview = false): FoldedMesh {
  const empty = (): FoldedMeshData => ({ positions: [], uv: [], indices: [] });
  try {
    const frame = sheetMatrix(sheet);
    const { entry, pose, error } = cachedPose(sheet, t, preview);
    const slot = entry.slot;
    if (!pose) {
      const text = error ?? TOO_MANY_PIECES;
      slot.mesh ??= [triangulate(sheet.polygon)];
      return { data: meshOf(slot.mesh, [frame]), warnings: [text], error: text };
    }
    slot.mesh ??= pose.panels.map((panel) => triangulate(panel.polygon));
    const matrices = pose.panels.map((panel) => frame.clone().multiply(panel.matrix));
    return { data: meshOf(slot.mesh, matrices), warnings: pose.warnings.slice() };
  } catch (e) {
    const text = messageOf(e);
    return { data: empty(), warnings: [text], error: text };
  }
}
