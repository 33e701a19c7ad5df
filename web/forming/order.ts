// A fold order read from the folded state: the faces that close a ring about one axis (a carton's
// tube) fold first, then the rest, each face lying beneath another (nearer the inside) before it.
import type { Sheet } from "../model/types";
import {
  boxesMeet,
  convexOverlapArea,
  materialArea,
  panelGeometry,
  unionBox,
  type P2,
  type PosedPart,
  type V3,
} from "./posedParts";
import { frameNormal, inFrame } from "./sweep";
import type { FormationCandidate } from "./records";
import { closureResidual } from "./residual";
import { spanningTree, type FormationTree } from "./topology";

/** Planes this close to parallel (cosine of about 2°) may lie on each other. */
const PARALLEL = Math.cos((2 * Math.PI) / 180);
/** Crease directions this close (sine of the angle between) run along one axis. */
const SAME_AXIS = 1e-6;

/** Hinge ids in hinge order, stably sorted by the depth below the base of the face each carries. */
export function depthSequence(sheet: Sheet, candidate: FormationCandidate): string[] {
  return depthOrder(spanningTree(sheet, candidate));
}

function depthOrder(tree: FormationTree): string[] {
  const ids = tree.hingeCreases.map((_, i) => `h${i + 1}`);
  const depth = ids.map((_, i) => {
    const f = tree.hinges.indexOf(i);
    return f < 0 ? 999 : tree.depth[f];
  });
  return ids
    .map((id, i) => ({ id, d: depth[i], i }))
    .sort((a, b) => a.d - b.d || a.i - b.i)
    .map((x) => x.id);
}

/** The faces from f up to (not including) their common ancestor with g, then from g up. */
function treePath(tree: FormationTree, f: number, g: number): number[] {
  const up = (x: number): number[] => {
    const out = [x];
    while (x !== tree.root) {
      x = tree.parents[x];
      out.push(x);
    }
    return out;
  };
  const a = up(f);
  const b = up(g);
  const common = a.find((x) => b.includes(x)) ?? tree.root;
  return [...a.slice(0, a.indexOf(common)), ...b.slice(0, b.indexOf(common))];
}

/**
 * Whether face g lies on face f in the pose: their planes parallel, no farther apart than `near`,
 * and g seen along f's normal covering more than tol² of f.
 */
function liesOn(
  parts: readonly PosedPart[],
  frames: readonly ArrayLike<number>[],
  f: number,
  g: number,
  near: number,
  tol: number,
): boolean {
  const nf = frameNormal(frames[f]);
  const ng = frameNormal(frames[g]);
  if (Math.abs(nf[0] * ng[0] + nf[1] * ng[1] + nf[2] * ng[2]) < PARALLEL) return false;
  if (!boxesMeet(parts[f].box, parts[g].box, near)) return false;
  for (const ring of parts[g].rings) for (const p of ring) if (Math.abs(inFrame(frames[f], p)[1]) > near) return false;
  const flat = (t: { a: V3; b: V3; c: V3 }): P2[] =>
    [t.a, t.b, t.c].map((p) => {
      const q = inFrame(frames[f], p);
      return [q[0], q[2]];
    });
  const tf = parts[f].triangles.filter((t) => t.area > 0).map(flat);
  const tg = parts[g].triangles.filter((t) => t.area > 0).map(flat);
  let area = 0;
  for (const a of tf) for (const b of tg) area += convexOverlapArea(a, b);
  return area > Math.max(tol * tol, 1e-6);
}

/**
 * The candidate's hinges in the order its folded state suggests: first the hinges of faces that
 * close a ring (faces lying on a face they are joined to only through creases all along one axis,
 * and every face between), then the others, hinges that carry no face last. Within each, a face
 * beneath another (its plane nearer the middle) folds before it, otherwise by depth below the
 * base. Faces lie on each other when parallel, overlapping and no farther apart than a fifth of
 * the smaller one's size; planes within half the position tolerance are one layer.
 */
export function layeredSequence(sheet: Sheet, candidate: FormationCandidate, tol: number): string[] {
  const tree = spanningTree(sheet, candidate);
  const pose = closureResidual(sheet, candidate, tree, 1);
  const parts = panelGeometry(pose.pose);
  const frames = pose.pose.map((f) => f.matrix.elements);
  const n = parts.length;
  const areas = pose.pose.map((f) => materialArea(f.polygon));
  const box = unionBox(parts);
  const centre: V3 = [0, 1, 2].map((k) => (box.min[k] + box.max[k]) / 2) as V3;
  const direction = (h: number): [number, number] => {
    const c = sheet.creases[tree.hingeCreases[h][0]];
    const d = [c.b[0] - c.a[0], c.b[1] - c.a[1]];
    const l = Math.hypot(d[0], d[1]) || 1;
    return [d[0] / l, d[1] / l];
  };
  const oneAxis = (hs: number[]) =>
    hs.every((h) => {
      const [u, v] = [direction(hs[0]), direction(h)];
      return Math.abs(u[0] * v[1] - u[1] * v[0]) <= SAME_AXIS;
    });

  const ring = new Set<number>();
  const before = new Map<number, Set<number>>();
  for (let f = 0; f < n; f++) {
    for (let g = f + 1; g < n; g++) {
      const near = Math.max(tol, 0.2 * Math.sqrt(Math.min(areas[f], areas[g])));
      if (!liesOn(parts, frames, f, g, near, tol)) continue;
      if (tree.parents[f] !== g && tree.parents[g] !== f) {
        const hs = treePath(tree, f, g).map((x) => tree.hinges[x]);
        if (hs.length >= 2 && oneAxis(hs)) for (const h of hs) ring.add(h);
      }
      if (f === tree.root || g === tree.root) continue;
      // Distance of each plane from the middle of the folded state.
      const depthOf = (x: number) => {
        const q = parts[x].rings[0]?.[0] ?? centre;
        const nx = frameNormal(frames[x]);
        return Math.abs(nx[0] * (q[0] - centre[0]) + nx[1] * (q[1] - centre[1]) + nx[2] * (q[2] - centre[2]));
      };
      const [df, dg] = [depthOf(f), depthOf(g)];
      if (Math.abs(df - dg) <= tol / 2) continue;
      const [inner, outer] = df < dg ? [f, g] : [g, f];
      if (tree.hinges[inner] === tree.hinges[outer]) continue;
      const set = before.get(tree.hinges[outer]) ?? new Set<number>();
      set.add(tree.hinges[inner]);
      before.set(tree.hinges[outer], set);
    }
  }

  const carries = new Set(tree.hinges.filter((h) => h >= 0));
  const group = (h: number) => (ring.has(h) ? 0 : carries.has(h) ? 1 : 2);
  const waiting = depthOrder(tree)
    .map((id) => Number(id.slice(1)) - 1)
    .map((h, k) => ({ h, k }))
    .sort((a, b) => group(a.h) - group(b.h) || a.k - b.k)
    .map((x) => x.h);
  // Stable: the earliest hinge whose faces beneath (in its own group) are all folded; the earliest
  // at all if none is.
  const placed = new Set<number>();
  const out: string[] = [];
  while (waiting.length > 0) {
    const ready = (h: number) => [...(before.get(h) ?? [])].every((x) => placed.has(x) || group(x) !== group(h));
    const k = Math.max(0, waiting.findIndex(ready));
    const [h] = waiting.splice(k, 1);
    placed.add(h);
    out.push(`h${h + 1}`);
  }
  return out;
}
