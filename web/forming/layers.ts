// Faces lying flat on each other keep their order. Faces in one plane are on neither side of each
// other, so no single pose tells a stack that folded together from one that passed through itself:
// which side of its flat neighbour each face lies on is learned when it lands there (the side it
// came from) and carried from step to step, and a face may leave its neighbour only towards the
// side it lies on, never turning through it.
import { type FlatContact, flatContact } from "./pairs";
import {
  area2,
  boxesMeet,
  clipToHalfPlane,
  cross,
  dot,
  type P2,
  partPlane,
  type PosedPart,
  sub,
  type V3,
} from "./posedParts";
import { piecesNarrow, WIDTH_SLACK } from "./width";

/**
 * The faces that turn in a step, about the line through o along the unit w, right-handed by `sign`
 * as progress grows (0: the faces do not all turn one way, so no order is learned or kept).
 */
export interface Turn {
  moving: readonly boolean[];
  o: V3;
  w: V3;
  sign: 1 | -1 | 0;
}

/** A pair of faces lying flat on each other that a step would part in the wrong direction, or whose order is not known. */
export interface Parting {
  i: number;
  j: number;
  /** The face turns through the other; else the order was not known, so the step is not proved. */
  through: boolean;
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

/** The part of the contact where the speed (c0 + cx·x + cy·y) has the sign `sign` holds a region wider than tol. */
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

/**
 * The order of the faces lying flat on each other, pair by pair: for i < j, the side of i's plane
 * (+1 along its normal, -1 against it) that j lies on, or 0 when that is not known. Only pairs that
 * may lie flat at all (`allowed`: zero thickness, or a declared contact) are kept: any other pair
 * lying flat collides where it lies.
 */
export class Layers {
  private sides = new Map<number, { i: number; j: number; side: 1 | -1 | 0 }>();
  /** Pairs that lay flat on each other when the step under way began, and that it parts. */
  private parted = new Set<number>();

  constructor(
    private count: number,
    private tol: number,
    private allowed: (i: number, j: number) => boolean,
    private joined: (i: number, j: number) => boolean,
  ) {}

  private key(i: number, j: number): number {
    return i * this.count + j;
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

  /** Pairs already lying flat on each other where the check starts (folded by locked creases): their order is not known. */
  start(parts: readonly PosedPart[]): void {
    for (let i = 0; i < parts.length; i++)
      for (let j = i + 1; j < parts.length; j++) {
        if (!this.allowed(i, j)) continue;
        if (this.contact(parts, i, j) !== false) this.sides.set(this.key(i, j), { i, j, side: 0 });
      }
  }

  /**
   * The pairs lying flat that the step parts (one face turning, the other not), checked at its
   * start and forgotten: a face must leave its neighbour towards the side it lies on. Returns the
   * first pair that would turn through the other, else every pair whose order is not known.
   */
  leave(parts: readonly PosedPart[], turn: Turn | null): Parting[] {
    const out: Parting[] = [];
    this.parted.clear();
    for (const [key, { i, j, side }] of this.sides) {
      if (!turn || turn.moving[i] === turn.moving[j]) continue;
      this.sides.delete(key);
      this.parted.add(key);
      const found = side === 0 || turn.sign === 0 ? null : this.contact(parts, i, j);
      if (!found) {
        if (found === null) out.push({ i, j, through: false });
        continue;
      }
      const [m, f] = turn.moving[i] ? [i, j] : [j, i];
      const nf = normalOf(parts[f]);
      // The side of f's plane that m lies on; moving towards f over a region wider than tol is
      // moving through it.
      const lies = m === j ? side : -side * facing(parts, i, j);
      if (
        movesWide(found, normalSpeed(turn, found, nf), lies > 0 ? -1 : 1, this.tol) &&
        across(parts, turn, found, m, this.tol)
      )
        return [{ i, j, through: true }];
    }
    return out;
  }

  /**
   * Faces i and j, one turning and the other not, lie flat on each other in the middle of a step
   * in which they did not start so: the turning face has passed through its neighbour when it lies
   * in its plane or beyond it in the way it turns, or turns both ways across it (over regions wider
   * than tol); coming down onto it, it has not yet. Null when that cannot be decided.
   */
  passes(parts: readonly PosedPart[], i: number, j: number, turn: Turn): boolean | null {
    if (this.parted.has(this.key(i, j))) return false;
    const found = this.contact(parts, i, j);
    if (!found) return found;
    if (turn.sign === 0) return null;
    const [m, f] = turn.moving[i] ? [i, j] : [j, i];
    const nf = normalOf(parts[f]);
    const speed = normalSpeed(turn, found, nf);
    const up = movesWide(found, speed, 1, this.tol);
    const down = movesWide(found, speed, -1, this.tol);
    if ((!up && !down) || !across(parts, turn, found, m, this.tol)) return false;
    if (up && down) return true;
    // The side of f's plane m lies on over the contact, at its corner farthest from that plane.
    const nm = normalOf(parts[m]);
    const qm = parts[m].rings[0][0];
    const qf = parts[f].rings[0][0];
    let far = 0;
    for (const piece of found.pieces)
      for (const [x, y] of piece) {
        const X: V3 = [0, 1, 2].map((k) => found.o[k] + found.u[k] * x + found.v[k] * y) as V3;
        const h = dot(nf, sub(X, qf)) + dot(nm, sub(qm, X)) / dot(nm, nf);
        if (Math.abs(h) > Math.abs(far)) far = h;
      }
    return Math.abs(far) <= 1e-9 || far > 0 === up;
  }

  /**
   * The pairs that the step brought to lie flat on each other (one face turning, the other not),
   * read at its end: each lies on the side it came from, the opposite of where it was moving. When
   * it came from both sides, or the pair cannot be decided, its order is not known.
   */
  land(parts: readonly PosedPart[], turn: Turn | null): void {
    if (!turn) return;
    for (let i = 0; i < parts.length; i++)
      for (let j = i + 1; j < parts.length; j++) {
        if (turn.moving[i] === turn.moving[j] || !this.allowed(i, j)) continue;
        const found = this.contact(parts, i, j);
        if (found === false) continue;
        const key = this.key(i, j);
        if (found === null || turn.sign === 0) {
          this.sides.set(key, { i, j, side: 0 });
          continue;
        }
        const [m, f] = turn.moving[i] ? [i, j] : [j, i];
        const speed = normalSpeed(turn, found, normalOf(parts[f]));
        const up = movesWide(found, speed, 1, this.tol);
        const down = movesWide(found, speed, -1, this.tol);
        // Coming down onto f, m lies on f's normal side; sliding along each other, on neither.
        const lies = up === down || !across(parts, turn, found, m, this.tol) ? 0 : down ? 1 : -1;
        const side = m === j ? lies : -lies * facing(parts, i, j);
        this.sides.set(key, { i, j, side: side > 0 ? 1 : side < 0 ? -1 : 0 });
      }
  }
}
