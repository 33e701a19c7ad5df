// The live mesh of a fold-linkage drag: triangulated once, then only its positions are rewritten.
import { BufferAttribute, BufferGeometry, DynamicDrawUsage, ShapeUtils, Vector2, Vector3 } from "three";
import { sheetMatrix } from "../model/fold";
import type { Sheet } from "../model/types";
import type { FoldLinkageSolver } from "./linkage";

export interface FoldSessionMesh {
  geometry: BufferGeometry;
  /** Rewrites every position from the solver's current pose. */
  update(): void;
}

/**
 * One indexed geometry for every piece of the solver's pose: "uv" holds the flat points of every ring
 * of every piece in order, each outline triangulated with its holes and wound (first, third, second).
 * Positions go through the sheet matrix of `sheet` (the sheet as it was at the press).
 */
export function foldSessionMesh(solver: FoldLinkageSolver, sheet: Sheet): FoldSessionMesh {
  const panels = solver.pose();
  const uv: number[] = [];
  const index: number[] = [];
  const counts: number[] = [];
  for (const panel of panels) {
    const start = uv.length / 2;
    const rings = panel.polygon.map((ring) => ring.map((q) => new Vector2(q[0], q[1])));
    const map: number[] = [];
    let count = 0;
    for (const ring of panel.polygon) {
      for (const q of ring) {
        uv.push(q[0], q[1]);
        map.push(start + count++);
      }
    }
    counts.push(count);
    if (rings.length === 0 || rings[0].length < 3) continue;
    for (const f of ShapeUtils.triangulateShape(rings[0], rings.slice(1))) index.push(map[f[0]], map[f[2]], map[f[1]]);
  }
  const geometry = new BufferGeometry();
  const position = new BufferAttribute(new Float32Array(uv.length * 1.5), 3);
  position.setUsage(DynamicDrawUsage);
  geometry.setAttribute("position", position);
  geometry.setAttribute("uv", new BufferAttribute(new Float32Array(uv), 2));
  geometry.setIndex(index);
  const frame = sheetMatrix(sheet);
  const v = new Vector3();
  const update = (): void => {
    const pose = solver.pose();
    const out = position.array as Float32Array;
    let k = 0;
    pose.forEach((panel, i) => {
      const m = frame.clone().multiply(panel.matrix);
      const end = k + counts[i];
      for (; k < end; k++) {
        v.set(uv[2 * k], 0, uv[2 * k + 1]).applyMatrix4(m);
        out[3 * k] = v.x;
        out[3 * k + 1] = v.y;
        out[3 * k + 2] = v.z;
      }
    });
    position.needsUpdate = true;
    geometry.computeVertexNormals();
    geometry.computeBoundingSphere();
  };
  update();
  return { geometry, update };
}
