// Small sheet fixtures shared by the history tests.
import type { PathNode, Point, Sheet } from "../model/types";

/** A w x h rectangle sheet at the origin, keys in the order of a new sheet, without history. */
export function rectSheet(w = 240, h = 180, id = "s1"): Sheet {
  return {
    id,
    name: "纸张 01",
    polygon: [
      [
        [0, 0],
        [w, 0],
        [w, h],
        [0, h],
      ],
    ],
    creases: [],
    thickness: 0.4,
    color: "#eee5d4",
    position: [0, 0, 0],
    rotation: [0, 0, 0],
    anchor: [w / 2, h / 2],
  };
}

/** A sheet with the given rings (ring 0 the outline), without history. */
export function ringSheet(rings: Point[][], id = "s1"): Sheet {
  const s = rectSheet(1, 1, id);
  s.polygon = rings.map((r) => r.map((p) => [p[0], p[1]] as Point));
  s.anchor = [rings[0][0][0], rings[0][0][1]];
  return s;
}

/** A sheet whose outline is the given path; `polygon` must be its flattening, supplied by the caller. */
export function pathSheet(nodes: PathNode[], ring0: Point[], id = "s1"): Sheet {
  const s = ringSheet([ring0], id);
  s.outlinePath = nodes;
  return s;
}
