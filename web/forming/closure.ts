// Whether the sides of a box or tray are covered by the faces lying on them.
import { booleanFailed, difference, intersection, type MultiPolygon, union } from "../model/clip";
import type { Polygon, Ring } from "../model/types";
import type { FormationTarget } from "./records";
import { evenValues } from "./evenValues";
import { multiArea, type PosedPart, unionBox } from "./posedParts";
import { NOT_CLOSED, shrinksAway } from "./width";

/** Every box side (tray: all but the top) covered by the faces lying on it. */
export function checkSurfaceClosure(parts: readonly PosedPart[], target: FormationTarget, tol: number): boolean {
  if (target.kind !== "box" && target.kind !== "tray") return false;
  const B = unionBox(parts);
  for (let k = 0; k < 3; k++) if (!(B.max[k] - B.min[k] >= tol)) return false;
  const sides: [number, number][] = [];
  for (let k = 0; k < 3; k++) {
    sides.push([k, B.min[k]]);
    if (!(target.kind === "tray" && k === 1)) sides.push([k, B.max[k]]);
  }
  for (const [k, c] of sides) {
    const u = k === 0 ? 1 : 0;
    const v = k === 2 ? 1 : 2;
    const flat: Polygon[] = [];
    for (const part of parts) {
      if (!part.rings.every((ring) => ring.every((p) => Math.abs(p[k] - c) <= tol))) continue;
      flat.push(part.rings.map((ring) => ring.map((p): [number, number] => [p[u], p[v]])));
    }
    const rect: Ring = [
      [B.min[u], B.min[v]],
      [B.max[u], B.min[v]],
      [B.max[u], B.max[v]],
      [B.min[u], B.max[v]],
    ];
    const rectArea = (B.max[u] - B.min[u]) * (B.max[v] - B.min[v]);
    if (flat.length === 0) return false;
    evenValues(
      [rect as [number, number][], ...flat.flat()],
      1e-9 * (1 + Math.max(...B.min.map(Math.abs), ...B.max.map(Math.abs))),
    );
    let gaps: MultiPolygon;
    try {
      // A side whose outlines the boolean operations cannot take counts as uncovered.
      gaps = difference([rect], union(flat, NOT_CLOSED), NOT_CLOSED);
    } catch (err) {
      if (booleanFailed(err)) return false;
      throw err;
    }
    const bound = Math.max(tol * tol, 1e-6 * rectArea);
    if (multiArea(gaps) <= bound) continue;
    // Faces placed within tol of the side's edges leave strips there no wider than tol, however
    // long: a board-compensated carton closes at zero thickness with its panels a fraction of a
    // millimetre short. Anything else open counts in full, so many narrow slots never add up to an
    // open side, and every region must be no wider than tol at its widest part.
    const inner: Ring = [
      [B.min[u] + tol, B.min[v] + tol],
      [B.max[u] - tol, B.min[v] + tol],
      [B.max[u] - tol, B.max[v] - tol],
      [B.min[u] + tol, B.max[v] - tol],
    ];
    const wide = B.max[u] - B.min[u] > 2 * tol && B.max[v] - B.min[v] > 2 * tol;
    let interior = 0;
    try {
      for (const g of gaps) {
        const inside = wide ? multiArea(intersection([g], [inner], NOT_CLOSED)) : 0;
        interior += inside;
        if (interior > bound) return false;
        // A region within tol of the side's edges is a strip along them, not a hole.
        if (inside > 1e-6 * tol * tol && !shrinksAway(g, tol / 2)) return false;
      }
    } catch (err) {
      if (booleanFailed(err)) return false;
      throw err;
    }
  }
  return true;
}
