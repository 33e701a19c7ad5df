// The second independent judge: points of each face followed through each step against every
// other face, shares nothing with the first but the kinematics.
import type { Point, Polygon, Sheet } from "../model/types";
import {
  inPolygon,
  type Motion,
  type PosedFace,
  Kinematics,
  type JudgeOptions,
  type Finding,
  toLocal,
  flatBox,
  boundaryDistance,
  segmentsMeet,
} from "./testKinematics";
/** Points of a flat face to follow: a grid over its box and points just inside each edge, all inside it. */
export function facePoints(face: Polygon, grid = 10, perEdge = 2): Point[] {
  const [x0, y0, x1, y1] = flatBox(face);
  const size = Math.max(x1 - x0, y1 - y0);
  const out: Point[] = [];
  for (let i = 0; i < grid; i++)
    for (let j = 0; j < grid; j++) {
      const p: Point = [x0 + ((x1 - x0) * (i + 0.5)) / grid, y0 + ((y1 - y0) * (j + 0.5)) / grid];
      if (inPolygon(p, face)) out.push(p);
    }
  // Just inside each edge, on whichever side the face is: the edges lead a face sliding in.
  const off = 1e-4 * size;
  for (const ring of face)
    for (let i = 0; i < ring.length; i++) {
      const a = ring[i];
      const b = ring[(i + 1) % ring.length];
      const l = Math.hypot(b[0] - a[0], b[1] - a[1]);
      if (!(l > 0)) continue;
      const nx = -(b[1] - a[1]) / l;
      const ny = (b[0] - a[0]) / l;
      for (let k = 0; k < perEdge; k++) {
        const f = (k + 0.5) / perEdge;
        const m: Point = [a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f];
        for (const s of [1, -1]) {
          const p: Point = [m[0] + s * nx * off, m[1] + s * ny * off];
          if (inPolygon(p, face)) {
            out.push(p);
            break;
          }
        }
      }
    }
  return out;
}

/** The segment pq (flat) meets an edge of a ring. */
function crossesOutline(p: Point, q: Point, face: Polygon): boolean {
  for (const ring of face)
    for (let i = 0; i < ring.length; i++) if (segmentsMeet(p, q, ring[i], ring[(i + 1) % ring.length])) return true;
  return false;
}

/**
 * Points of each face followed through each step against every other face's paper, from pose to
 * pose. A point seen past the tolerance on one side of another face's plane while over that face,
 * and later past it on the other side, without leaving it in between (the path between poses read
 * as straight), has passed through that face. Over a face is farther than tol inside its outline:
 * nearer, a point crossing the plane only touches the edge, as faces crossing each other less than
 * tol deep only touch. A point of a face lying in another's plane (normals within the angle
 * tolerance) that comes from beside it, within the tolerance of its plane, to over it has come in
 * through its edge, unless its face already lies over the other on a known side: faces that come to
 * lie flat on each other come from one side. Returns one finding per pair and step, `since` where
 * the point was last on the other side or beside. What lies flat before the first step (folded by
 * locked creases) lies in no known order.
 */
export function followPoints(sheet: Sheet, motion: Motion, options: JudgeOptions, samples = 2000): Finding[] {
  const k = new Kinematics(sheet, motion);
  const n = motion.order.length;
  const { tol } = options;
  const points = k.faces.map((face) => facePoints(face));
  const count = k.faces.length;
  // Per ordered pair (a over b) and point of a: the side of b's plane it was last seen on past tol
  // while over b (0: none since it last left b's outline), since when, where it was (its foot on
  // b's plane and its height over it), and whether it was beside b within tol of b's plane. And,
  // to spare reading b's outline at every pose: where the foot was when last read against it,
  // whether it was inside, and how far it was from the outline at least; while the foot stays
  // within that distance of there, nothing of that has changed.
  interface Track {
    side: Int8Array;
    since: Float64Array;
    at: Float64Array;
    beside: Uint8Array;
    read: Float64Array;
    clear: Float64Array;
    within: Uint8Array;
  }
  const tracks = new Map<number, Track>();
  for (let a = 0; a < count; a++)
    for (let b = 0; b < count; b++) {
      if (a === b) continue;
      const m = points[a].length;
      tracks.set(a * count + b, {
        side: new Int8Array(m),
        since: new Float64Array(m),
        at: new Float64Array(3 * m).fill(NaN),
        beside: new Uint8Array(m),
        read: new Float64Array(2 * m),
        clear: new Float64Array(m).fill(-1),
        within: new Uint8Array(m),
      });
    }
  const found: Finding[] = [];
  const seen = new Set<string>();
  const report = (p: number, a: number, b: number, from: number, step: number) => {
    const key = `${Math.min(a, b)}/${Math.max(a, b)}/${step}`;
    if (seen.has(key)) return;
    seen.add(key);
    found.push({ progress: p, a: Math.min(a, b), b: Math.max(a, b), since: from });
  };
  const follow = (faces: PosedFace[], p: number, a: number, b: number, step: number, start: boolean) => {
    const A = faces[a];
    const B = faces[b];
    const t = tracks.get(a * count + b)!;
    // The side a lies on over b, as its points over b were last seen past tol (2: both).
    let order = 0;
    for (const s of t.side) if (s !== 0) order = order === 0 || order === s ? s : 2;
    // a's flat points in b's frame: b's flat coordinates and the height over its plane.
    const r = B.place.r;
    const o = toLocal(B.place, A.place.t);
    const u = toLocal({ r, t: [0, 0, 0] }, [A.place.r[0], A.place.r[3], A.place.r[6]]);
    const v = toLocal({ r, t: [0, 0, 0] }, [A.place.r[2], A.place.r[5], A.place.r[8]]);
    const [x0, y0, x1, y1] = flatBox(B.flat);
    // Over b: farther than tol inside its outline. Nearer b's edge, a point crossing b's plane only
    // touches that edge, as faces crossing each other less than tol deep only touch.
    const margin = tol;
    const over = (q: Point) =>
      q[0] > x0 && q[0] < x1 && q[1] > y0 && q[1] < y1 && inPolygon(q, B.flat) && boundaryDistance(q, B.flat) > margin;
    // a lies in b's plane, read from where it is (not the angle between them): every point of a, over
    // b or not, within tol of that plane. (The check reads only what comes over b, which is more;
    // a face landing on b nearly flat, only part of it that near, does not slide along it.)
    let onePlane: boolean | null = null;
    const inPlane = () => (onePlane ??= points[a].every(([x, y]) => Math.abs(o[1] + u[1] * x + v[1] * y) <= tol));
    points[a].forEach(([x, y], i) => {
      const h = o[1] + u[1] * x + v[1] * y;
      const foot: Point = [o[0] + u[0] * x + v[0] * y, o[2] + u[2] * x + v[2] * y];
      const was: Point = [t.at[3 * i], t.at[3 * i + 1]];
      const before = t.at[3 * i + 2];
      t.at[3 * i] = foot[0];
      t.at[3 * i + 1] = foot[1];
      t.at[3 * i + 2] = h;
      // Against b's outline: read again once the foot has gone as far as the outline may be. The
      // path since the last pose then may have crossed the outline.
      const moved = Math.hypot(foot[0] - t.read[2 * i], foot[1] - t.read[2 * i + 1]);
      let crossed = false;
      if (!(moved < t.clear[i])) {
        const inBox = foot[0] >= x0 && foot[0] <= x1 && foot[1] >= y0 && foot[1] <= y1;
        t.within[i] = inBox && inPolygon(foot, B.flat) ? 1 : 0;
        t.clear[i] = inBox
          ? boundaryDistance(foot, B.flat)
          : Math.hypot(Math.max(0, x0 - foot[0], foot[0] - x1), Math.max(0, y0 - foot[1], foot[1] - y1));
        t.read[2 * i] = foot[0];
        t.read[2 * i + 1] = foot[1];
        crossed = !Number.isNaN(was[0]) && crossesOutline(was, foot, B.flat);
      }
      // Over b: from the bound while it decides, else read afresh.
      const gone = t.clear[i] - (moved < t.clear[i] ? moved : 0);
      const onPaper =
        t.within[i] === 1 && (gone > margin || (gone + 2 * moved > margin && boundaryDistance(foot, B.flat) > margin));
      // From past tol on one side to past it on the other between two poses, crossing b's plane
      // inside its outline on the way.
      if (!start && Math.abs(before) > tol && Math.abs(h) > tol && before * h < 0) {
        const f = before / (before - h);
        if (over([was[0] + (foot[0] - was[0]) * f, was[1] + (foot[1] - was[1]) * f])) report(p, a, b, p, step);
      }
      // Leaving the outline, even between two poses, loses the side.
      if (!onPaper || crossed) {
        t.side[i] = 0;
        t.since[i] = p;
      }
      if (onPaper && Math.abs(h) > tol) {
        const s = h > 0 ? 1 : -1;
        if (t.side[i] === -s && !start) report(p, a, b, t.since[i], step);
        if (t.side[i] !== s) t.since[i] = p;
        t.side[i] = s;
        t.beside[i] = 0;
        return;
      }
      const deep = Math.abs(h) <= tol && onPaper;
      if (deep && t.beside[i] && t.side[i] === 0 && !start && inPlane()) {
        // Come in from beside within tol in b's plane: through b's edge, unless a lies over b on
        // one side, which it slides along.
        if (order === 0) report(p, a, b, t.since[i], step);
        else if (order === 1 || order === -1) t.side[i] = order;
      }
      // Beside: come within tol of b's plane outside b's outline, and kept while it stays within tol
      // and not deep over b; a point only over b's edge band did not come from beside.
      t.beside[i] = !deep && Math.abs(h) <= tol && (t.beside[i] === 1 || t.within[i] === 0) ? 1 : 0;
    });
  };
  const judge = (p: number, moved: boolean[] | null, step: number) => {
    const faces = k.pose(p);
    for (let a = 0; a < count; a++)
      for (let b = 0; b < count; b++)
        if (a !== b && (moved === null || moved[a] !== moved[b])) follow(faces, p, a, b, step, moved === null);
  };
  judge(0, null, 0);
  for (let step = 0; step < n; step++) {
    const i = motion.order[step];
    if (motion.locked?.[i] || motion.angles[i] === 0) continue;
    const moved = k.movedBy(i);
    for (let j = 1; j < samples; j++) judge((step + j / (samples - 1)) / n, moved, step);
  }
  return found;
}
