// Which pairs of faces each crease separates, and the hinges the creases make: a crease the fold
// decomposition leaves out because an earlier collinear crease already joins its faces (a fold drawn
// in pieces around a notch) folds with that crease as one hinge.
import type { FoldDecomposition } from "./fold";
import { hasImported } from "./geometry";
import type { Crease, Point, Polygon, Sheet } from "./types";

// The decomposition's own tests: an edge lies on the crease line when both its ends have |orient|
// below ON_LINE (not divided by the length); cuts within CUT_ON_LINE of the line interrupt it; a
// shared interval counts when longer than MIN_HINGE.
const ON_LINE = 0.001;
const CUT_ON_LINE = 1e-4;
const MIN_HINGE = 0.001;
/** Two creases are on one line when each end of one lies this close to the other's line (mm). */
const COLLINEAR = 1e-4;

/** A pair of faces i < j that a crease separates, and where (mm along the crease from its `a`), ascending. */
export interface CreaseSeparation {
  i: number;
  j: number;
  spans: [number, number][];
}

function spansWithoutCuts(lo: number, hi: number, cuts: readonly [number, number][]): [number, number][] {
  let parts: [number, number][] = [[lo, hi]];
  for (const [c0, c1] of cuts) {
    const kept: [number, number][] = [];
    for (const [s, e] of parts) {
      if (c1 <= s || c0 >= e) {
        kept.push([s, e]);
        continue;
      }
      if (c0 > s) kept.push([s, c0]);
      if (c1 < e) kept.push([c1, e]);
    }
    parts = kept;
  }
  return parts.filter(([s, e]) => e - s > MIN_HINGE);
}

/**
 * Every pair of pieces the crease separates, by the decomposition's hinge test: edges of both pieces
 * on the crease line overlapping by more than 0.001 mm, within the crease segment on an imported
 * sheet, less the cuts on the line. Pairs ascending (i, then j).
 */
export function creaseSeparations(
  pieces: readonly Polygon[],
  sheet: Pick<Sheet, "cuts" | "imported">,
  crease: Pick<Crease, "a" | "b">,
): CreaseSeparation[] {
  const [ax, ay] = crease.a;
  const dx = crease.b[0] - ax;
  const dy = crease.b[1] - ay;
  const len = Math.hypot(dx, dy);
  if (!(len > 0)) return [];
  const ux = dx / len;
  const uy = dy / len;
  const imported = hasImported(sheet);
  const cross = (x: number, y: number) => dx * (y - ay) - dy * (x - ax);
  const along = (x: number, y: number) => (x - ax) * ux + (y - ay) * uy;
  // Per piece, the intervals of its edges on the line.
  const intervals: [number, number][][] = pieces.map((piece) => {
    const out: [number, number][] = [];
    for (const ring of piece) {
      const m = ring.length;
      for (let k = 0; k < m; k++) {
        const p = ring[k];
        const q = ring[(k + 1) % m];
        if (Math.abs(cross(p[0], p[1])) < ON_LINE && Math.abs(cross(q[0], q[1])) < ON_LINE) {
          const s0 = along(p[0], p[1]);
          const s1 = along(q[0], q[1]);
          out.push([Math.min(s0, s1), Math.max(s0, s1)]);
        }
      }
    }
    return out;
  });
  const cuts: [number, number][] = [];
  for (const cut of sheet.cuts ?? []) {
    if (
      Math.abs(cross(cut.a[0], cut.a[1])) / len < CUT_ON_LINE &&
      Math.abs(cross(cut.b[0], cut.b[1])) / len < CUT_ON_LINE
    ) {
      const s0 = along(cut.a[0], cut.a[1]);
      const s1 = along(cut.b[0], cut.b[1]);
      cuts.push([Math.min(s0, s1), Math.max(s0, s1)]);
    }
  }
  const on = intervals.map((list, i) => (list.length > 0 ? i : -1)).filter((i) => i >= 0);
  const out: CreaseSeparation[] = [];
  for (let x = 0; x < on.length; x++) {
    for (let y = x + 1; y < on.length; y++) {
      const i = on[x];
      const j = on[y];
      const spans: [number, number][] = [];
      for (const [plo, phi] of intervals[i]) {
        for (const [qlo, qhi] of intervals[j]) {
          let from = Math.max(plo, qlo);
          let to = Math.min(phi, qhi);
          if (imported) {
            from = Math.max(from, 0);
            to = Math.min(to, len);
          }
          if (to - from > MIN_HINGE) spans.push(...spansWithoutCuts(from, to, cuts));
        }
      }
      if (spans.length > 0) out.push({ i, j, spans: spans.sort((p, q) => p[0] - q[0] || p[1] - q[1]) });
    }
  }
  return out;
}

/**
 * Whether two creases drawn to a tolerance are on one line: some line has every end within it, so
 * the ends lie in a strip twice as wide, measured across the line through the two ends farthest
 * apart (ends rounded off a long line by a hair tilt a short crease's own line too much to measure
 * by it).
 */
function oneLine(c: Pick<Crease, "a" | "b">, of: Pick<Crease, "a" | "b">, within: number): boolean {
  if (!(within > COLLINEAR)) return false;
  const ends = [c.a, c.b, of.a, of.b];
  let [p, q] = [ends[0], ends[1]];
  for (let i = 0; i < 4; i++)
    for (let j = i + 1; j < 4; j++)
      if (Math.hypot(ends[j][0] - ends[i][0], ends[j][1] - ends[i][1]) > Math.hypot(q[0] - p[0], q[1] - p[1]))
        [p, q] = [ends[i], ends[j]];
  const len = Math.hypot(q[0] - p[0], q[1] - p[1]);
  if (!(len > 0)) return false;
  const off = ends.map((e) => ((q[0] - p[0]) * (e[1] - p[1]) - (q[1] - p[1]) * (e[0] - p[0])) / len);
  return Math.max(...off) - Math.min(...off) <= 2 * within;
}

/**
 * The creases of each hinge put on one line only by a tolerance, moved onto the middle of the
 * strip their ends lie in along the line through the two ends farthest apart (each end by at most
 * the tolerance), so that the hinge folds as one straight line. The moved creases are new objects
 * in place of the old; false when none moved.
 */
export function straightenHinges(creases: Crease[], hinges: readonly number[][]): boolean {
  let moved = false;
  for (const group of hinges) {
    if (group.length < 2 || group.every((ci) => onLineOf(creases[ci], creases[group[0]]))) continue;
    const ends = group.flatMap((ci) => [creases[ci].a, creases[ci].b]);
    let [p, q] = [ends[0], ends[1]];
    for (const e of ends)
      for (const f of ends)
        if (Math.hypot(f[0] - e[0], f[1] - e[1]) > Math.hypot(q[0] - p[0], q[1] - p[1])) [p, q] = [e, f];
    const dx = q[0] - p[0];
    const dy = q[1] - p[1];
    const ll = dx * dx + dy * dy;
    if (!(ll > 0)) continue;
    const len = Math.sqrt(ll);
    const off = ends.map((e) => (dx * (e[1] - p[1]) - dy * (e[0] - p[0])) / len);
    const middle = (Math.max(...off) + Math.min(...off)) / 2;
    const [ox, oy] = [(-dy / len) * middle, (dx / len) * middle];
    const onto = (e: Point): Point => {
      const v = ((e[0] - p[0]) * dx + (e[1] - p[1]) * dy) / ll;
      return [p[0] + v * dx + ox, p[1] + v * dy + oy];
    };
    for (const ci of group) creases[ci] = { ...creases[ci], a: onto(creases[ci].a), b: onto(creases[ci].b) };
    moved = true;
  }
  return moved;
}

/** Whether each end of `c` lies within 1e-4 mm of the line through `of` (and so on one line with it). */
export function onLineOf(c: Pick<Crease, "a" | "b">, of: Pick<Crease, "a" | "b">): boolean {
  const dx = of.b[0] - of.a[0];
  const dy = of.b[1] - of.a[1];
  const len = Math.hypot(dx, dy);
  if (!(len > 0)) return false;
  const off = (p: readonly number[]) => Math.abs(dx * (p[1] - of.a[1]) - dy * (p[0] - of.a[0])) / len;
  return off(c.a) <= COLLINEAR && off(c.b) <= COLLINEAR;
}

/**
 * The hinges of a decomposed sheet. Every crease the decomposition links is a hinge; a crease it
 * leaves out joins the hinge of an earlier collinear crease that links a pair of faces it also
 * separates (merging hinges where it separates several such pairs). `hingeOf` gives each crease its
 * hinge, -1 for a crease that joins nothing (dangling); `hinges` lists each hinge's creases
 * ascending, the hinges ordered by their first crease. A sheet whose creases are all linked has one
 * hinge per crease, in crease order.
 */
export interface CreaseHinges {
  hingeOf: number[];
  hinges: number[][];
}

export function creaseHinges(
  sheet: Pick<Sheet, "creases" | "cuts" | "imported">,
  d: FoldDecomposition,
  within = COLLINEAR,
): CreaseHinges {
  const creases = sheet.creases;
  const index = new Map<Crease, number>(creases.map((c, i) => [c, i]));
  const n = d.pieces.length;
  const linkOf = new Map<number, number>();
  const linked = new Uint8Array(creases.length);
  d.graph.forEach((links, u) => {
    for (const link of links) {
      const ci = index.get(link.c);
      if (ci === undefined) continue;
      linked[ci] = 1;
      if (link.to > u) linkOf.set(u * n + link.to, ci);
    }
  });
  const parent = creases.map((_, i) => i);
  const find = (i: number): number => {
    while (parent[i] !== i) i = parent[i] = parent[parent[i]];
    return i;
  };
  const joined = new Uint8Array(creases.length);
  creases.forEach((c, ci) => {
    if (linked[ci]) return;
    for (const { i, j } of creaseSeparations(d.pieces, sheet, c)) {
      const li = linkOf.get(i * n + j);
      if (li === undefined || !(onLineOf(c, creases[li]) || oneLine(c, creases[li], within))) continue;
      joined[ci] = 1;
      const a = find(ci);
      const b = find(li);
      // The smaller index leads, so a group's root is its first crease.
      if (a !== b) parent[Math.max(a, b)] = Math.min(a, b);
    }
  });
  const hingeOf = new Array<number>(creases.length).fill(-1);
  const hinges: number[][] = [];
  const numberOf = new Map<number, number>();
  creases.forEach((_, ci) => {
    if (!linked[ci] && !joined[ci]) return;
    const root = find(ci);
    let k = numberOf.get(root);
    if (k === undefined) {
      k = hinges.length;
      numberOf.set(root, k);
      hinges.push([]);
    }
    hinges[k].push(ci);
    hingeOf[ci] = k;
  });
  return { hingeOf, hinges };
}

/** Shortest crease piece a split may leave (a crease's ends lie at least this far apart). */
const MIN_PIECE = 0.01;

/**
 * The creases cut where the pair of faces they separate changes, so that each piece separates one
 * pair and folds on its own: the cut falls midway between the spans of neighbouring pairs, and the
 * pieces cover the crease exactly, so the faces stay as they are. The first piece keeps the crease's
 * id, the k-th takes the id and "~k" (made unique within the sheet). Null when no crease changes.
 */
export function splitCreasesAtFaces(
  sheet: Pick<Sheet, "creases" | "cuts" | "imported">,
  d: FoldDecomposition,
): Crease[] | null {
  const n = d.pieces.length;
  const used = new Set(sheet.creases.map((c) => c.id));
  let changed = false;
  const out: Crease[] = [];
  for (const c of sheet.creases) {
    const len = Math.hypot(c.b[0] - c.a[0], c.b[1] - c.a[1]);
    // Spans along the crease with their pair, in order; runs of one pair are joined.
    const spans = creaseSeparations(d.pieces, sheet, c)
      .flatMap(({ i, j, spans }) => spans.map(([lo, hi]) => ({ lo, hi, pair: i * n + j })))
      .filter((s) => s.hi - s.lo >= MIN_PIECE)
      .sort((p, q) => p.lo - q.lo || p.hi - q.hi);
    const runs: { lo: number; hi: number; pair: number }[] = [];
    for (const s of spans) {
      const last = runs[runs.length - 1];
      if (last && last.pair === s.pair) last.hi = Math.max(last.hi, s.hi);
      else runs.push({ ...s });
    }
    const cutsAt = runs.slice(1).map((r, k) => (runs[k].hi + r.lo) / 2);
    const ends = [0, ...cutsAt, len];
    if (cutsAt.length === 0 || ends.some((s, k) => k > 0 && s - ends[k - 1] < MIN_PIECE)) {
      out.push(c);
      continue;
    }
    changed = true;
    const at = (s: number): [number, number] =>
      s <= 0
        ? [c.a[0], c.a[1]]
        : s >= len
          ? [c.b[0], c.b[1]]
          : [c.a[0] + ((c.b[0] - c.a[0]) * s) / len, c.a[1] + ((c.b[1] - c.a[1]) * s) / len];
    for (let k = 1; k < ends.length; k++) {
      let id = c.id;
      if (k > 1) {
        id = `${c.id}~${k}`;
        for (let more = 2; used.has(id); more++) id = `${c.id}~${k}~${more}`;
        used.add(id);
      }
      out.push({ ...c, id, a: at(ends[k - 1]), b: at(ends[k]) });
    }
  }
  return changed ? out : null;
}
