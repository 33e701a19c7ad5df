// The hinges between the pieces of a fold decomposition: which pieces share a stretch of which
// crease, found by sweeping boxes along each crease line.
import { BoxGrid, boxGridOf, lineBand } from "./grids";
import type { Point, Polygon, Sheet } from "./types";
import { sortShort } from "./sortShort";

/** |orient| below this puts an edge end on the crease line (cross product, not a distance). */
export const ON_LINE = 0.001;
/** Cuts within this distance of the crease line interrupt the hinge. */
const CUT_ON_LINE = 1e-4;
/** Shortest hinge interval that counts. */
const MIN_HINGE = 0.001;
/**
 * The hinges of every piece in flat lists (a drag frame makes thousands): piece i's run from
 * `start[i]` to `start[i + 1]` by ascending `to`, each with the crease's index in the sheet's crease
 * list and its span at `span[2k]`, `span[2k + 1]`. Never changed once made.
 */
export interface Hinges {
  start: Int32Array;
  to: Int32Array;
  ci: Int32Array;
  span: Float64Array;
}

/** Removes every cut interval from [lo, hi]; returns the longest remainder above MIN_HINGE, else null. */
function hingeRemainder(
  lo: number,
  hi: number,
  cuts: number[],
  best: [number, number] | null,
): [number, number] | null {
  if (cuts.length === 0) {
    const len = hi - lo;
    return len > MIN_HINGE && (best === null || len > best[1] - best[0]) ? [lo, hi] : best;
  }
  let parts: number[] = [lo, hi];
  for (let k = 0; k < cuts.length && parts.length > 0; k += 2) {
    const c0 = cuts[k];
    const c1 = cuts[k + 1];
    const kept: number[] = [];
    for (let i = 0; i < parts.length; i += 2) {
      const s = parts[i];
      const e = parts[i + 1];
      if (c1 <= s || c0 >= e) {
        kept.push(s, e);
        continue;
      }
      if (c0 > s) kept.push(s, c0);
      if (c1 < e) kept.push(c1, e);
    }
    parts = kept;
  }
  for (let i = 0; i < parts.length; i += 2) {
    const len = parts[i + 1] - parts[i];
    if (len > MIN_HINGE && (best === null || len > best[1] - best[0])) best = [parts[i], parts[i + 1]];
  }
  return best;
}

/**
 * The pairs i < j (as i * n + j, ascending) of pieces with intervals on one line that overlap by more
 * than MIN_HINGE: the only pairs a hinge can join. Interval k runs lo[k]..hi[k] on piece owner[k].
 * A sweep along the line replaces testing every pair; intervals holding NaN never overlap anything.
 */
function overlappingPairs(lo: Float64Array, hi: Float64Array, owner: Int32Array, count: number, n: number): number[] {
  if (sweepStarts.length < count) {
    sweepStarts = new Float64Array(2 * count);
    sweepEnds = new Float64Array(2 * count);
    sweepOwners = new Int32Array(2 * count);
  }
  const starts = sweepStarts;
  const ends = sweepEnds;
  const owners = sweepOwners;
  let m = 0;
  let finite = true;
  for (let k = 0; k < count; k++) {
    if (Number.isNaN(lo[k]) || Number.isNaN(hi[k])) continue;
    starts[m] = lo[k];
    ends[m] = hi[k];
    owners[m] = owner[k];
    if (!Number.isFinite(lo[k])) finite = false;
    m++;
  }
  const byStart = (a: number, b: number): number => starts[a] - starts[b];
  const order = sweepOrder;
  order.length = m;
  for (let k = 0; k < m; k++) order[k] = k;
  if (finite) sortShort(order, byStart);
  else order.sort(byStart);
  // The intervals still open at the sweep's position, and the pairs found (i * n + j).
  if (sweepActive.length < m) sweepActive = new Int32Array(2 * m);
  const active = sweepActive;
  let open = 0;
  let found = 0;
  for (const k of order) {
    const s = starts[k];
    let kept = 0;
    for (let x = 0; x < open; x++) if (ends[active[x]] - s > MIN_HINGE) active[kept++] = active[x];
    open = kept;
    for (let x = 0; x < open; x++) {
      const a = active[x];
      if (owners[a] === owners[k] || !(Math.min(ends[a], ends[k]) - Math.max(starts[a], s) > MIN_HINGE)) continue;
      const i = Math.min(owners[a], owners[k]);
      const j = Math.max(owners[a], owners[k]);
      if (found === sweepPairs.length) sweepPairs = grown(sweepPairs);
      sweepPairs[found++] = i * n + j;
    }
    active[open++] = k;
  }
  // Ascending without repeats (whole numbers: the typed array's numeric order).
  const sorted = sweepPairs.subarray(0, found).sort();
  const out: number[] = [];
  for (let k = 0; k < found; k++) if (k === 0 || sorted[k] !== sorted[k - 1]) out.push(sorted[k]);
  return out;
}

// Scratch of the sweep, reused from line to line (one sweep per crease of every decomposition).
let sweepStarts = new Float64Array(64);
let sweepEnds = new Float64Array(64);
let sweepOwners = new Int32Array(64);
const sweepOrder: number[] = [];
let sweepActive = new Int32Array(64);
let sweepPairs: Float64Array = new Float64Array(64);

/** The boxes of the grid that may meet the band, ascending; null without a band (every box may). */
function inBand(grid: BoxGrid, band: Float64Array | null): number[] | null {
  return band && grid.near(band[0], band[1], band[2], band[3]);
}

/**
 * `inBand` into a scratch list (its count returned; -1 without a band): one query per crease of
 * every decomposition.
 */
function ringsInBand(grid: BoxGrid, band: Float64Array | null): number {
  if (!band) return -1;
  let count = 0;
  grid.someNear(band[0], band[1], band[2], band[3], (i) => {
    if (count === bandRings.length) {
      const more = new Int32Array(2 * count);
      more.set(bandRings);
      bandRings = more;
    }
    bandRings[count++] = i;
    return false;
  });
  bandRings.subarray(0, count).sort();
  return count;
}

let bandRings = new Int32Array(256);

/** The boxes of the segments a-b. */
function segmentBoxes(segments: readonly { a: Point; b: Point }[]): Float64Array {
  const out = new Float64Array(4 * segments.length);
  segments.forEach((c, k) =>
    out.set(
      [Math.min(c.a[0], c.b[0]), Math.min(c.a[1], c.b[1]), Math.max(c.a[0], c.b[0]), Math.max(c.a[1], c.b[1])],
      4 * k,
    ),
  );
  return out;
}

export function hingeGraph(pieces: Polygon[], sheet: Sheet, imported: boolean): Hinges {
  const n = pieces.length;
  // Without creases nothing is hinged; the ring boxes below would only be thrown away.
  if (sheet.creases.length === 0) return hingeLists(n, [], []);
  // Each hinge found: its pieces i < j and crease, and its span.
  const found: number[] = [];
  const spans: number[] = [];
  // Every ring's points in flat arrays and its box (minX, minY, maxX, maxY), numbered piece by piece,
  // ring 0 first: every crease reads them, and a drag frame's rings are all new to the cache.
  let rings = 0;
  let total = 0;
  for (const piece of pieces) {
    rings += piece.length;
    for (const ring of piece) total += ring.length;
  }
  const ringPiece = new Int32Array(rings);
  const ringStart = new Int32Array(rings + 1);
  const xs = new Float64Array(total);
  const ys = new Float64Array(total);
  const boxes = new Float64Array(4 * rings);
  for (let i = 0, g = 0, at = 0; i < n; i++) {
    for (const ring of pieces[i]) {
      ringPiece[g] = i;
      ringStart[g] = at;
      let minX = Infinity;
      let minY = Infinity;
      let maxX = -Infinity;
      let maxY = -Infinity;
      for (const p of ring) {
        const x = p[0];
        const y = p[1];
        xs[at] = x;
        ys[at++] = y;
        if (x < minX) minX = x;
        if (x > maxX) maxX = x;
        if (y < minY) minY = y;
        if (y > maxY) maxY = y;
      }
      boxes[4 * g] = minX;
      boxes[4 * g + 1] = minY;
      boxes[4 * g + 2] = maxX;
      boxes[4 * g + 3] = maxY;
      g++;
    }
  }
  ringStart[rings] = total;
  const ringGrid = boxGridOf(boxes);
  // Pairs (i * n + j) already hinged: a few per piece, so a set rather than an n × n table to clear.
  const linked = new Set<number>();
  // Per crease, the intervals of edges on its line (lo, hi, piece), in the order of the rings, so
  // each piece's intervals are consecutive: the member's intervals run from its start to its end.
  let lo: Float64Array = new Float64Array(64);
  let hi: Float64Array = new Float64Array(64);
  let owner = new Int32Array(64);
  const memberStart = new Int32Array(n);
  const memberEnd = new Int32Array(n);
  const cuts = sheet.cuts ?? [];
  let cutGrid: BoxGrid | undefined;
  const creases = sheet.creases;
  for (let ci = 0; ci < creases.length; ci++) {
    const crease = creases[ci];
    const ax = crease.a[0];
    const ay = crease.a[1];
    const dx = crease.b[0] - ax;
    const dy = crease.b[1] - ay;
    const len = Math.hypot(dx, dy);
    if (!(len > 0)) continue;
    const ux = dx / len;
    const uy = dy / len;

    // A ring whose box lies wholly on one side, clear of the band, has no edge on the line (the
    // cross product dx * (y - ay) - dy * (x - ax), as `orient` gives it, is linear).
    const room = ON_LINE + 1e-6 * (1 + Math.abs(dx) + Math.abs(dy));
    const inBandCount = ringsInBand(ringGrid, lineBand(crease.a, dx, dy, room / len));
    const near = inBandCount === -1 ? null : bandRings;
    const visits = near ? inBandCount : rings;
    let count = 0;
    let members = 0;
    let last = -1;
    for (let v = 0; v < visits; v++) {
      const g = near ? near[v] : v;
      const x0 = boxes[4 * g];
      const y0 = boxes[4 * g + 1];
      const x1 = boxes[4 * g + 2];
      const y1 = boxes[4 * g + 3];
      const c0 = dx * (y0 - ay) - dy * (x0 - ax);
      const c1 = dx * (y0 - ay) - dy * (x1 - ax);
      const c2 = dx * (y1 - ay) - dy * (x1 - ax);
      const c3 = dx * (y1 - ay) - dy * (x0 - ax);
      if ((c0 > room && c1 > room && c2 > room && c3 > room) || (c0 < -room && c1 < -room && c2 < -room && c3 < -room))
        continue;
      const i = ringPiece[g];
      const s = ringStart[g];
      const m = ringStart[g + 1] - s;
      if (m === 0) continue;
      // Position intervals of the ring's edges lying on the crease line (both ends within ON_LINE).
      let px = xs[s];
      let py = ys[s];
      const firstOn = Math.abs(dx * (py - ay) - dy * (px - ax)) < ON_LINE;
      let pOn = firstOn;
      for (let k = 0; k < m; k++) {
        const q = k + 1 < m ? s + k + 1 : s;
        const qx = xs[q];
        const qy = ys[q];
        const qOn = k + 1 < m ? Math.abs(dx * (qy - ay) - dy * (qx - ax)) < ON_LINE : firstOn;
        if (pOn && qOn) {
          const s0 = (px - ax) * ux + (py - ay) * uy;
          const s1 = (qx - ax) * ux + (qy - ay) * uy;
          if (count === lo.length) {
            lo = grown(lo);
            hi = grown(hi);
            const o = new Int32Array(2 * count);
            o.set(owner);
            owner = o;
          }
          if (i !== last) {
            if (last !== -1) memberEnd[last] = count;
            memberStart[i] = count;
            last = i;
            members++;
          }
          lo[count] = Math.min(s0, s1);
          hi[count] = Math.max(s0, s1);
          owner[count++] = i;
        }
        px = qx;
        py = qy;
        pOn = qOn;
      }
    }
    if (members < 2) continue;
    memberEnd[last] = count;

    const cutIv: number[] = [];
    const onCut = (k: number): void => {
      const cut = cuts[k];
      const cross = (x: number, y: number): number => dx * (y - ay) - dy * (x - ax);
      if (
        Math.abs(cross(cut.a[0], cut.a[1])) / len < CUT_ON_LINE &&
        Math.abs(cross(cut.b[0], cut.b[1])) / len < CUT_ON_LINE
      ) {
        const s0 = (cut.a[0] - ax) * ux + (cut.a[1] - ay) * uy;
        const s1 = (cut.b[0] - ax) * ux + (cut.b[1] - ay) * uy;
        cutIv.push(Math.min(s0, s1), Math.max(s0, s1));
      }
    };
    const nearCuts = inBand((cutGrid ??= boxGridOf(segmentBoxes(cuts))), lineBand(crease.a, dx, dy, CUT_ON_LINE));
    if (nearCuts) for (const k of nearCuts) onCut(k);
    else for (let k = 0; k < cuts.length; k++) onCut(k);

    for (const pair of overlappingPairs(lo, hi, owner, count, n)) {
      const i = Math.floor(pair / n);
      const j = pair - i * n;
      if (linked.has(pair)) continue;
      let best: [number, number] | null = null;
      for (let p = memberStart[i]; p < memberEnd[i]; p++) {
        for (let q = memberStart[j]; q < memberEnd[j]; q++) {
          let from = Math.max(lo[p], lo[q]);
          let to = Math.min(hi[p], hi[q]);
          if (imported) {
            from = Math.max(from, 0);
            to = Math.min(to, len);
          }
          if (!(to - from > MIN_HINGE)) continue;
          best = hingeRemainder(from, to, cutIv, best);
        }
      }
      if (best) {
        linked.add(pair);
        found.push(i, j, ci);
        spans.push(best[0], best[1]);
      }
    }
  }
  return hingeLists(n, found, spans);
}

/**
 * Every piece's hinges from the hinges found (i, j, crease; span), listed under both pieces. A pair
 * is linked by its first crease; listing by ascending neighbour matches the pairwise order.
 */
function hingeLists(n: number, found: readonly number[], spans: readonly number[]): Hinges {
  const start = new Int32Array(n + 1);
  for (let h = 0; h < found.length; h += 3) {
    start[found[h] + 1]++;
    start[found[h + 1] + 1]++;
  }
  for (let i = 0; i < n; i++) start[i + 1] += start[i];
  const total = start[n];
  const to = new Int32Array(total);
  const ci = new Int32Array(total);
  const span = new Float64Array(2 * total);
  const next = start.slice(0, n);
  const put = (at: number, other: number, c: number, lo: number, hi: number): void => {
    // Each pair is hinged once, so a neighbour is listed once: insert it in ascending place.
    let k = next[at]++;
    while (k > start[at] && to[k - 1] > other) {
      to[k] = to[k - 1];
      ci[k] = ci[k - 1];
      span[2 * k] = span[2 * k - 2];
      span[2 * k + 1] = span[2 * k - 1];
      k--;
    }
    to[k] = other;
    ci[k] = c;
    span[2 * k] = lo;
    span[2 * k + 1] = hi;
  };
  for (let h = 0, s = 0; h < found.length; h += 3, s += 2) {
    put(found[h], found[h + 1], found[h + 2], spans[s], spans[s + 1]);
    put(found[h + 1], found[h], found[h + 2], spans[s], spans[s + 1]);
  }
  return { start, to, ci, span };
}

function grown(values: Float64Array): Float64Array {
  const out = new Float64Array(2 * values.length);
  out.set(values);
  return out;
}
