// Rings that spatial searches find hard, for tests that hold a grid's answer against a plain scan's.
import type { Point, Ring } from "./types";

/**
 * A tall strip of two sawtooth sides, each edge 100 mm wide and 1 mm tall, the left side the right
 * one moved `offset` mm to the left (0: on it): every edge of a side overlaps the others in x.
 * With `pinch`, the left side's middle vertex is moved that far past the right side's (0: onto it).
 */
export function zigzagStrip(teeth: number, offset = 100.5, pinch?: number): Ring {
  const right: Point[] = [];
  for (let k = 0; k <= teeth; k++) right.push([k % 2 ? 160 : 60, k]);
  const left = right.map(([x, y]) => [x - offset, y] as Point).reverse();
  const mid = Math.floor(teeth / 2);
  if (pinch !== undefined) left[teeth - mid] = [right[mid][0] + pinch, right[mid][1]];
  return [...right, ...left];
}

/**
 * Two combs whose teeth (100 mm long, 0.75 mm wide, 2 mm apart) interleave `apart` mm from each
 * other's: every tooth edge of one lies in the other's box.
 */
export function combs(teeth: number, apart = 0.25): [Ring, Ring] {
  const comb = (x0: number, dir: 1 | -1, y0: number): Ring => {
    const back = x0 - dir * 10;
    const ring: Point[] = [[back, y0 - 1]];
    for (let k = 0; k < teeth; k++) {
      const y = y0 + 2 * k;
      ring.push([x0, y], [x0 + dir * 100, y], [x0 + dir * 100, y + 0.75], [x0, y + 0.75]);
    }
    ring.push([back, y0 + 2 * teeth]);
    return dir === 1 ? ring : ring.reverse();
  };
  return [comb(0, 1, 0), comb(105, -1, 0.75 + apart)];
}

/**
 * A ring of one of several awkward kinds, at a drawn scale and place: a star (simple), points
 * on a small lattice (collinear edges, repeats, touching and crossing edges), a zigzag strip
 * (plain, pinched to touch or cross itself once, or folded onto itself), or a star with a vertex
 * pushed onto another edge.
 * Scales run from 1e-300 to 1e300, places far from the origin, and zeros may be -0.
 */
export function awkwardRing(rnd: () => number): Ring {
  const pick = <T>(xs: readonly T[]): T => xs[Math.floor(rnd() * xs.length)];
  const kind = pick(["star", "lattice", "lattice", "zigzag", "pinched"] as const);
  let ring: Point[];
  if (kind === "star" || kind === "pinched") {
    const n = 3 + Math.floor(rnd() * 60);
    ring = Array.from({ length: n }, (_, k) => {
      const r = 0.5 + rnd();
      const t = (2 * Math.PI * k) / n;
      return [r * Math.cos(t), r * Math.sin(t)];
    });
    if (kind === "pinched" && n > 4) {
      // A vertex moved onto the middle of a far edge: the ring touches itself there.
      const k = Math.floor(rnd() * n);
      const e = (k + 2 + Math.floor(rnd() * (n - 3))) % n;
      const a = ring[e];
      const b = ring[(e + 1) % n];
      ring[k] = [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2];
    }
  } else if (kind === "lattice") {
    const n = 3 + Math.floor(rnd() * 40);
    const size = pick([2, 3, 5, 9]);
    ring = Array.from({ length: n }, () => [Math.floor(rnd() * size), Math.floor(rnd() * size)] as Point);
  } else {
    ring = zigzagStrip(2 + Math.floor(rnd() * 80), pick([100.5, 100, 0]), pick([undefined, 0, 0.5, -0.5]));
  }
  const scale = pick([1, 1e-3, 1e6, 1e-300, 1e300, 3.7]);
  const dx = pick([0, 0, 1e15, -250.5]);
  const dy = pick([0, 1e-9, -1e15]);
  const negZero = rnd() < 0.3;
  return ring.map(([x, y]) => {
    let px = x * scale + dx;
    let py = y * scale + dy;
    if (negZero && px === 0) px = -0;
    if (negZero && py === 0) py = -0;
    return [px, py] as Point;
  });
}
