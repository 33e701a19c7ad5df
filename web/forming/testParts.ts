// Posed faces drawn straight in 3D, for the tests of the pair, sweep and closure modules.
import { makeTriangle, type PosedPart, type V3 } from "./posedParts";

export const tri = (a: V3, b: V3, c: V3) => makeTriangle(a, b, c);

/** A flat face from its outline in 3D, fanned into triangles from its first point. */
export function part(points: V3[]): PosedPart {
  const triangles = [];
  for (let k = 1; k + 1 < points.length; k++) triangles.push(tri(points[0], points[k], points[k + 1]));
  const min = [0, 1, 2].map((k) => Math.min(...points.map((p) => p[k]))) as V3;
  const max = [0, 1, 2].map((k) => Math.max(...points.map((p) => p[k]))) as V3;
  return { rings: [points], triangles, box: { min, max } };
}

/** A flat face from points (x, y) of the plane z = 0, of the plane y = 0 (x, z), or turned about x. */
export const inZ = (...pts: [number, number][]): V3[] => pts.map(([x, y]) => [x, y, 0]);
export const inY = (...pts: [number, number][]): V3[] => pts.map(([x, z]) => [x, 0, z]);
export const tilted = (deg: number, ...pts: [number, number][]): V3[] => {
  const a = (deg * Math.PI) / 180;
  return pts.map(([x, v]) => [x, v * Math.cos(a), v * Math.sin(a)]);
};
export const square = (h: number): [number, number][] => [
  [-h, -h],
  [h, -h],
  [h, h],
  [-h, h],
];
/** The same outline starting one corner later: the fan triangulation takes the other diagonal. */
export const rolled = <T>(pts: T[]): T[] => [...pts.slice(1), pts[0]];
