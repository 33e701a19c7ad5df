// Faces lying flat on each other keep their order. Faces in one plane are on neither side of each
// other, so no single pose tells a stack that folded together from one that passed through itself:
// which side of its flat neighbour each face lies on is learned when it lands there (the side it
// came from) and carried from step to step, and a face may leave its neighbour only towards the
// side it lies on, never turning through it.
import { type FlatContact, flatContact } from "./pairs";
import { pointInPolygon, pointSegmentDistance } from "../model/geometry";
import {
  area2,
  boxesMeet,
  clipToHalfPlane,
  cross,
  dot,
  firstTriangle,
  type P2,
  partPlane,
  planeFrame,
  type PosedPart,
  sub,
  type V3,
} from "./posedParts";
import { piecesNarrow, WIDTH_SLACK } from "./width";

/**
 * The faces that turn in a step, about the line through o along the unit w, right-handed by `sign`
 * as progress grows (0: the faces do not all turn one way, so no order is learned or kept), by
 * `angle` radians over the whole step.
 */
export interface Turn {
  moving: readonly boolean[];
  o: V3;
  w: V3;
  sign: 1 | -1 | 0;
  angle: number;
}

/** A pair of faces lying flat on each other that a step would part in the wrong direction, or whose order is not known. */
export interface Parting {
  i: number;
  j: number;
  /** The step that brought them to lie flat on each other; -1 when they did so before the first. */
  landed: number;
  /** The face turns through the other; else the order was not known, so the step is not proved. */
  through: boolean;
}

/** Poses read along a whole step to see where a face lying flat comes from or goes. */
const READS = 64;

/** A point turned about the turn's axis by theta radians (right-handed). */
function turned(turn: Turn, p: V3, theta: number): V3 {
  const v = sub(p, turn.o);
  const c = Math.cos(theta);
  const s = Math.sin(theta);
  const wv = cross(turn.w, v);
  const along = dot(turn.w, v) * (1 - c);
  return [0, 1, 2].map((k) => turn.o[k] + v[k] * c + wv[k] * s + turn.w[k] * along) as V3;
}

/**
 * Where one face lying flat on another moves, along the normal n, at the point o + x·u + y·v of the
 * contact as its faces turn: c0 + cx·x + cy·y (a positive factor left out). `back`: the still face
 * as the turning one sees it, turning the other way.
 */
function normalSpeed(turn: Turn, contact: FlatContact, n: V3, back = false): Speed {
  const sign = back ? -turn.sign : turn.sign;
  const at = (p: V3) => sign * dot(n, cross(turn.w, sub(p, turn.o)));
  const c0 = at(contact.o);
  // Speeds below rounding at these coordinates are none: a face turning in its own plane.
  const scale = 1 + Math.max(...turn.o.map(Math.abs), ...contact.o.map(Math.abs));
  return { c: [c0, at(addV(contact.o, contact.u)) - c0, at(addV(contact.o, contact.v)) - c0], still: 1e-12 * scale };
}

/** A speed across a plane, linear over the contact (`normalSpeed`), and the least that counts as one. */
interface Speed {
  c: [number, number, number];
  still: number;
}

const addV = (p: V3, q: V3): V3 => [p[0] + q[0], p[1] + q[1], p[2] + q[2]];

/** The part of the contact where the speed has the sign `sign` holds a region wider than tol. */
function movesWide(contact: FlatContact, speed: Speed, sign: 1 | -1, tol: number): boolean {
  const [c0, cx, cy] = speed.c;
  const l = Math.hypot(cx, cy);
  const pieces: P2[][] = [];
  let area = 0;
  for (const piece of contact.pieces) {
    const part =
      l > 0
        ? clipToHalfPlane(piece, (sign * cx) / l, (sign * cy) / l, (sign * c0 - speed.still) / l)
        : sign * c0 > speed.still
          ? piece
          : [];
    const a = part.length >= 3 ? Math.abs(area2(part)) : 0;
    if (a <= tol * tol * 1e-6) continue;
    area += a;
    pieces.push(part);
  }
  return area > tol * tol && !piecesNarrow(pieces, tol / 2 + WIDTH_SLACK);
}

const normalOf = (part: PosedPart): V3 => partPlane(part)?.n ?? [0, 1, 0];

/** The part of a convex polygon on the side of the plane through a with normal n that n points to. */
function clipToHalfSpace(poly: readonly V3[], n: V3, a: V3): V3[] {
  const out: V3[] = [];
  for (let k = 0; k < poly.length; k++) {
    const p = poly[k];
    const q = poly[(k + 1) % poly.length];
    const dp = dot(n, sub(p, a));
    const dq = dot(n, sub(q, a));
    if (dp >= 0) out.push(p);
    if (dp >= 0 !== dq >= 0) {
      const f = dp / (dp - dq);
      out.push([p[0] + (q[0] - p[0]) * f, p[1] + (q[1] - p[1]) * f, p[2] + (q[2] - p[2]) * f]);
    }
  }
  return out;
}

/**
 * Face m lies in face f's plane where it is over f: some of m is over f (seen along f's normal)
 * and all of that within tol of f's plane, read from where the faces are, not from the angle
 * between them. m's triangles are cut to the prism over each of f's triangles; heights are linear
 * over m, so the corners of what is left bound them.
 */
export function inPlaneOver(M: PosedPart, F: PosedPart, tol: number): boolean {
  const nf = normalOf(F);
  const qf = F.rings[0]?.[0];
  if (!qf) return false;
  const height = (X: V3) => dot(nf, sub(X, qf));
  let over = false;
  for (const tf of F.triangles) {
    const corners = [tf.a, tf.b, tf.c];
    const sides = corners.map((a, k) => {
      const c = corners[(k + 2) % 3];
      const n = cross(nf, sub(corners[(k + 1) % 3], a));
      return { n: dot(n, sub(c, a)) < 0 ? ([-n[0], -n[1], -n[2]] as V3) : n, a };
    });
    if (sides.some(({ n }) => dot(n, n) < 1e-18)) continue;
    for (const tm of M.triangles) {
      let poly: V3[] = [tm.a, tm.b, tm.c];
      for (const { n, a } of sides) {
        poly = clipToHalfSpace(poly, n, a);
        if (poly.length === 0) break;
      }
      if (poly.length < 3) continue;
      over = true;
      if (poly.some((X) => Math.abs(height(X)) > tol)) return false;
    }
  }
  return over;
}

/**
 * The turning face m and the still face f move across each other's planes where they lie flat:
 * the still face, as m sees it, crosses m's plane over a region wider than tol. (A face turning
 * within its own plane slides along it, though faces tilted to it may see it climb.)
 */
function across(parts: readonly PosedPart[], turn: Turn, contact: FlatContact, m: number, tol: number): boolean {
  const speed = normalSpeed(turn, contact, normalOf(parts[m]), true);
  return movesWide(contact, speed, 1, tol) || movesWide(contact, speed, -1, tol);
}

/** +1 when the normals of i and j point the same way, -1 when they face each other. */
const facing = (parts: readonly PosedPart[], i: number, j: number): 1 | -1 =>
  dot(normalOf(parts[i]), normalOf(parts[j])) < 0 ? -1 : 1;

/** A turning face m and a still face f lying flat on each other over their contact, as a step turns m. */
interface Reading {
  parts: readonly PosedPart[];
  turn: Turn;
  contact: FlatContact;
  m: number;
  f: number;
}

/**
 * The side of the still face f's plane (along its normal) that the points of the turning face m in
 * their contact (onward, where none does, the rest of m over or beside f) reach past tol while
 * still over f, read at poses along the turn up to `span` radians onward (`way` 1) or back (`way`
 * -1): that of the point that gets there first (the farthest, where several do at once), null
 * where none does within the span. Read back, it is the side m came from; onward, the side it goes
 * to.
 */
function leavesTo(
  { parts, turn, contact, m, f }: Reading,
  span: number,
  way: 1 | -1,
  tol: number,
  own = false,
): 1 | -1 | null {
  const nf = normalOf(parts[f]);
  const nm = normalOf(parts[m]);
  const qf = parts[f].rings[0][0];
  // f's outline on its own plane: a point past tol off it and beside it has slid off f, not
  // passed through it.
  const tf = firstTriangle(parts[f]);
  if (!tf) return null;
  const { flat } = planeFrame(tf);
  const face = parts[f].rings.map((ring) => ring.map(flat));
  let first = { k: Infinity, h: 0 };
  const reads = Math.max(1, Math.ceil((READS * span) / Math.PI));
  // Points of the contact: each piece's centre and its corners drawn a quarter of the way in, so
  // that a point on the contact's edge does not read as leaving f at once.
  const points = contactPoints(contact);
  // The first pose k at which Y, turned with m, is past tol while over f (breaking off once it is
  // beside f); a point starting beside f counts from where it comes over f within tol, one starting
  // past tol on the side `past` only once past tol on the other.
  const track = (Y: V3, beside: boolean, past: 1 | -1 | 0 = 0) => {
    for (let k = 1; k <= Math.min(reads, first.k); k++) {
      const theta = (way * turn.sign * span * k) / reads;
      const Z = turned(turn, Y, theta);
      let h = dot(nf, sub(Z, qf));
      let foot = Z;
      if (own) {
        // Along m's normal as it has turned: farther off f's plane, over the point of f it points at.
        const n = sub(turned(turn, addV(turn.o, nm), theta), turn.o);
        const c = dot(nf, n);
        if (Math.abs(c) < 1e-9) break;
        foot = sub(Z, n.map((x) => (x * h) / c) as V3);
        h /= Math.abs(c);
      }
      if (!pointInPolygon(flat(foot), face)) {
        if (beside && Math.abs(h) <= tol) continue;
        break;
      }
      beside = false;
      if (Math.abs(h) <= tol || Math.sign(h) === past) continue;
      if (k < first.k || Math.abs(h) > Math.abs(first.h)) first = { k, h };
      break;
    }
  };
  const over = (X: V3) => overAt(parts, m, f, X);
  for (const p of points) track(over(contactPoint(contact, p)), false);
  // Onward, where no point of the contact leaves f, the rest of m decides: its outline within tol
  // of f's plane, which may slide over f later in the turn, and its points over f's outline, where
  // m is farthest from f, whether they start within tol or past it and cross f's plane over f.
  const tm = firstTriangle(parts[m]);
  if (way === 1 && first.k === Infinity && tm) {
    const within = (Y: V3) => Math.abs(dot(nf, sub(Y, qf))) <= tol;
    for (const Y of outlinePoints(parts[m])) if (within(Y)) track(Y, true);
    const flatM = planeFrame(tm).flat;
    const paper = parts[m].rings.map((ring) => ring.map(flatM));
    for (const X of outlinePoints(parts[f])) {
      const Y = over(X);
      if (!pointInPolygon(flatM(Y), paper)) continue;
      const h = dot(nf, sub(Y, qf));
      track(Y, false, Math.abs(h) <= tol ? 0 : h > 0 ? 1 : -1);
    }
  }
  return first.k === Infinity ? null : first.h > 0 ? 1 : -1;
}

/**
 * Whether the turning face m, sliding along the still face f's plane, came onto f through f's edge:
 * a point of their contact farther than tol inside f's outline, read back along the turn up to
 * `span` radians, was beside f within tol of its plane. Faces that come to lie flat on each other
 * come from one side. False where none did (some came from past tol over f); null where every one
 * stayed within tol over f all along.
 */
function slidIn({ parts, turn, contact, m, f }: Reading, span: number, tol: number): boolean | null {
  const tf = firstTriangle(parts[f]);
  if (!tf) return null;
  const nf = normalOf(parts[f]);
  const qf = parts[f].rings[0][0];
  const { flat } = planeFrame(tf);
  const face = parts[f].rings.map((ring) => ring.map(flat));
  const deep = (X: V3) => pointInPolygon(flat(X), face) && !nearOutline(flat(X), face, tol);
  const reads = Math.max(1, Math.ceil((READS * span) / Math.PI));
  let sided = false;
  let stayed = false;
  for (const Y of contactPoints(contact).map((p) => overAt(parts, m, f, contactPoint(contact, p)))) {
    if (!deep(Y)) continue;
    let k = 1;
    for (; k <= reads; k++) {
      const Z = turned(turn, Y, (-turn.sign * span * k) / reads);
      const h = dot(nf, sub(Z, qf));
      if (!pointInPolygon(flat(Z), face)) {
        if (Math.abs(h) <= tol) return true;
        break;
      }
      if (Math.abs(h) > tol) {
        sided = true;
        break;
      }
    }
    if (k > reads) stayed = true;
  }
  // A point that stayed within tol over f tells nothing where another came from a side.
  return stayed && !sided ? null : false;
}

/** The point of the contact's plane at (x, y). */
const contactPoint = (contact: FlatContact, [x, y]: P2): V3 =>
  [0, 1, 2].map((k) => contact.o[k] + contact.u[k] * x + contact.v[k] * y) as V3;

/** The point of m's plane over X, along f's normal. */
function overAt(parts: readonly PosedPart[], m: number, f: number, X: V3): V3 {
  const nf = normalOf(parts[f]);
  const nm = normalOf(parts[m]);
  const qm = parts[m].rings[0][0];
  return addV(X, nf.map((c) => (c * dot(nm, sub(qm, X))) / dot(nm, nf)) as V3);
}

/** A flat point within d of a ring's edge. */
const nearOutline = (p: P2, rings: readonly P2[][], d: number): boolean =>
  rings.some((ring) => ring.some((a, i) => pointSegmentDistance(p, a, ring[(i + 1) % ring.length]) <= d));

/** Each piece's centre and its corners drawn a quarter of the way in, on the contact's plane. */
const contactPoints = (contact: FlatContact): P2[] =>
  contact.pieces.flatMap((piece) => {
    const cx = piece.reduce((sum, p) => sum + p[0], 0) / piece.length;
    const cy = piece.reduce((sum, p) => sum + p[1], 0) / piece.length;
    return [[cx, cy] as P2, ...piece.map(([x, y]): P2 => [x + (cx - x) / 4, y + (cy - y) / 4])];
  });

/** The corners and edge midpoints of a face's outline, drawn in a little towards its centre. */
function outlinePoints(part: PosedPart): V3[] {
  const ring = part.rings[0] ?? [];
  const c = [0, 1, 2].map((k) => ring.reduce((sum, p) => sum + p[k], 0) / ring.length) as V3;
  const towards = (p: V3): V3 => [0, 1, 2].map((k) => p[k] + (c[k] - p[k]) / 64) as V3;
  return ring.flatMap((p, i) => {
    const q = ring[(i + 1) % ring.length];
    return [towards(p), towards([0, 1, 2].map((k) => (p[k] + q[k]) / 2) as V3)];
  });
}

/** The side of the still face f's plane a turning face arrives from: opposite to where it moves, 0 when both ways. */
function arrivedFrom(
  parts: readonly PosedPart[],
  turn: Turn,
  contact: FlatContact,
  f: number,
  tol: number,
): 1 | -1 | 0 {
  const speed = normalSpeed(turn, contact, normalOf(parts[f]));
  const up = movesWide(contact, speed, 1, tol);
  const down = movesWide(contact, speed, -1, tol);
  return up === down ? 0 : down ? 1 : -1;
}

/**
 * The order of the faces lying flat on each other, pair by pair: for i < j, the side of i's plane
 * (+1 along its normal, -1 against it) that j lies on, or 0 when that is not known. Only pairs that
 * may lie flat at all (`allowed`: zero thickness, or a declared contact) are kept: any other pair
 * lying flat collides where it lies.
 */
export class Layers {
  private sides = new Map<number, { i: number; j: number; side: 1 | -1 | 0; step: number }>();
  /** Pairs that lay flat on each other when the step under way began, and that it parts. */
  private parted = new Set<number>();
  /** Of those, the side of the still face's plane the turning one went to, where it went past tol. */
  private departed = new Map<number, 1 | -1>();

  /** The cosine of the angle tolerance: faces whose normals are closer lie in one plane. */
  private parallel: number;

  constructor(
    private count: number,
    private tol: number,
    angTol: number,
    private allowed: (i: number, j: number) => boolean,
    private joined: (i: number, j: number) => boolean,
  ) {
    this.parallel = Math.cos((angTol * Math.PI) / 180);
  }

  private key(i: number, j: number): number {
    return i * this.count + j;
  }

  /** A copy holding the order as it stands, for a step checked again later. */
  copy(): Layers {
    const out = new Layers(this.count, this.tol, 0, this.allowed, this.joined);
    out.parallel = this.parallel;
    for (const [k, v] of this.sides) out.sides.set(k, { ...v });
    for (const k of this.parted) out.parted.add(k);
    for (const [k, v] of this.departed) out.departed.set(k, v);
    return out;
  }

  /** Where i and j lie flat on each other: seen along i's normal, else along j's; false when they do not, null when not decided. */
  private contact(parts: readonly PosedPart[], i: number, j: number): FlatContact | false | null {
    if (!boxesMeet(parts[i].box, parts[j].box, this.tol)) return false;
    const joined = this.joined(i, j);
    const a = flatContact(parts[i], parts[j], this.tol, joined);
    if (a) return a;
    const b = flatContact(parts[j], parts[i], this.tol, joined);
    if (b) return b;
    return a === null || b === null ? null : false;
  }

  /** Faces i and j lie flat on each other in a known order. */
  ordered(i: number, j: number): boolean {
    return (this.sides.get(this.key(Math.min(i, j), Math.max(i, j)))?.side ?? 0) !== 0;
  }

  /** Pairs already lying flat on each other where the check starts (folded by locked creases): their order is not known. */
  start(parts: readonly PosedPart[]): void {
    for (let i = 0; i < parts.length; i++)
      for (let j = i + 1; j < parts.length; j++) {
        if (!this.allowed(i, j)) continue;
        if (this.contact(parts, i, j) !== false) this.sides.set(this.key(i, j), { i, j, side: 0, step: -1 });
      }
  }

  /**
   * The pairs lying flat that the step parts (one face turning, the other not), checked at its
   * start: a face must leave its neighbour towards the side it lies on. Read where the points of
   * their contact go past tol as the step goes on: those that stay within it all along stay flat,
   * kept as they are. Returns the first pair that would turn through the other, else every pair
   * whose order is not known.
   */
  leave(parts: readonly PosedPart[], turn: Turn | null): Parting[] {
    const out: Parting[] = [];
    this.parted.clear();
    this.departed.clear();
    for (const [key, { i, j, side, step }] of this.sides) {
      if (!turn || turn.moving[i] === turn.moving[j]) continue;
      this.parted.add(key);
      const found = turn.sign === 0 ? null : this.contact(parts, i, j);
      const [m, f] = turn.moving[i] ? [i, j] : [j, i];
      // Where the turning face goes is where it lies should it still lie flat on its neighbour at
      // the step's end, lifted a little: its own order unknown or not.
      const goes = found ? leavesTo({ parts, turn, contact: found, m, f }, turn.angle, 1, this.tol) : null;
      if (goes !== null) this.departed.set(key, goes);
      if (!found || side === 0) {
        this.sides.delete(key);
        if (found !== false || side === 0) out.push({ i, j, landed: step, through: false });
        continue;
      }
      // Lying flat is seen along either face's normal, and so is leaving: m may go past tol off
      // f along its own normal where it never does along f's.
      const own = leavesTo({ parts, turn, contact: found, m, f }, turn.angle, 1, this.tol, true);
      if (goes === null && own === null) continue;
      if (goes !== null) this.sides.delete(key);
      // The side of f's plane that m lies on; leaving it on the other is moving through it,
      // unless m only slides along its own plane.
      const lies = m === j ? side : -side * facing(parts, i, j);
      if ((goes ?? lies) !== lies || (own ?? lies) !== lies)
        if (across(parts, turn, found, m, this.tol)) return [{ i, j, landed: step, through: true }];
    }
    return out;
  }

  /**
   * Faces i and j, one turning and the other not, lie flat on each other in the middle of a step
   * in which they did not start so, `back` radians into it and `onward` before its end: the
   * turning face passes through its neighbour when it leaves it on the other side than it came
   * from within the step. Null when that cannot be decided.
   */
  passes(parts: readonly PosedPart[], i: number, j: number, turn: Turn, back: number, onward: number): boolean | null {
    if (this.parted.has(this.key(i, j))) return false;
    const found = this.contact(parts, i, j);
    if (!found) return found;
    if (turn.sign === 0) return null;
    const [m, f] = turn.moving[i] ? [i, j] : [j, i];
    // A face in its neighbour's plane that came onto it from beside, within tol of that plane, came
    // through its edge: it lies on neither side.
    const reading = { parts, turn, contact: found, m, f };
    if (inPlaneOver(parts[m], parts[f], this.tol)) {
      const slid = slidIn(reading, back, this.tol);
      if (slid !== false) return slid;
    }
    if (!across(parts, turn, found, m, this.tol)) return false;
    const from = leavesTo(reading, back, -1, this.tol);
    const to = leavesTo(reading, onward, 1, this.tol);
    return from !== null && to !== null && from !== to;
  }

  /**
   * The pairs that the step brought to lie flat on each other (one face turning, the other not),
   * read at its end: each lies on the side it came from, where the points of their contact were
   * last past tol over the still face, or failing that (they came in beside it) the side opposite
   * to where it was moving as it arrived. When they slide along each other, arrive from both sides,
   * or the pair cannot be decided, its order is not known.
   */
  land(parts: readonly PosedPart[], turn: Turn | null, step: number): void {
    if (!turn) return;
    for (let i = 0; i < parts.length; i++)
      for (let j = i + 1; j < parts.length; j++) {
        const key = this.key(i, j);
        if (turn.moving[i] === turn.moving[j] || !this.allowed(i, j) || this.sides.has(key)) continue;
        const found = this.contact(parts, i, j);
        if (found === false) continue;
        if (found === null || turn.sign === 0) {
          this.sides.set(key, { i, j, side: 0, step });
          continue;
        }
        const [m, f] = turn.moving[i] ? [i, j] : [j, i];
        // The side it came from within the step; else, lying on it as the step began and lifted a
        // little, the side it went to; else, come in beside it, opposite to where it moves.
        const lies = across(parts, turn, found, m, this.tol)
          ? (leavesTo({ parts, turn, contact: found, m, f }, turn.angle, -1, this.tol) ??
            this.departed.get(key) ??
            arrivedFrom(parts, turn, found, f, this.tol))
          : 0;
        const side = m === j ? lies : -lies * facing(parts, i, j);
        this.sides.set(key, { i, j, side: side > 0 ? 1 : side < 0 ? -1 : 0, step });
      }
  }
}
