// Shared drawing routines of the 3D view: fat lines, paper geometry, points, the ground grid, disposal, and the edge and point helpers its parts share.
import {
  BufferAttribute,
  BufferGeometry,
  Color,
  DoubleSide,
  Float32BufferAttribute,
  LineBasicMaterial,
  LineSegments,
  Mesh,
  MeshBasicMaterial,
  Points,
  PointsMaterial,
  ShapeUtils,
  Vector2,
  type Object3D,
  type Vector3,
} from "three";
import { LineMaterial } from "three/examples/jsm/lines/LineMaterial.js";
import { LineSegments2 } from "three/examples/jsm/lines/LineSegments2.js";
import { LineSegmentsGeometry } from "three/examples/jsm/lines/LineSegmentsGeometry.js";
import { foldedMesh, type FoldedMeshData } from "../model/fold";
import type { EdgeRef } from "../model/refs";
import type { Polygon, Sheet, Vec3 } from "../model/types";

export interface FatLineOptions {
  dashed?: boolean;
  dashSize?: number;
  gapSize?: number;
  order?: number;
  opacity?: number;
}

/**
 * A screen-space line of fixed pixel width: two points (x, y, z each) per segment. Never
 * frustum-culled (its bounds are in screen space); writes no depth.
 */
export function makeFatLine(
  positions: number[],
  colour: string | number,
  width: number,
  depthTest = true,
  options: FatLineOptions = {},
): LineSegments2 {
  const material = new LineMaterial({
    color: new Color(colour).getHex(),
    linewidth: width,
    depthTest,
    depthWrite: false,
    dashed: options.dashed === true,
    dashSize: options.dashSize ?? 3,
    gapSize: options.gapSize ?? 2,
    transparent: options.opacity !== undefined || !depthTest,
    opacity: options.opacity ?? 1,
  });
  const ends = new Float32Array(positions.length > 0 ? positions : [0, 0, 0, 0, 0, 0]);
  let line: LineSegments2;
  if (segmentsWrittenOut) {
    line = new LineSegments2(segmentQuads(ends, options.dashed === true) as unknown as LineSegmentsGeometry, material);
  } else {
    const geometry = new LineSegmentsGeometry();
    geometry.setPositions(ends);
    line = new LineSegments2(geometry, material);
    if (options.dashed) line.computeLineDistances();
  }
  line.frustumCulled = false;
  if (options.order !== undefined) line.renderOrder = options.order;
  if (positions.length === 0) line.visible = false;
  return line;
}

/** Whether fat lines write each segment out (`segmentQuads`) rather than instance it. */
let segmentsWrittenOut = false;

/**
 * The browser's own processor renderer (no GPU, or one it will not use), which pays per instance.
 * Mesa's llvmpipe draws both forms of a line alike, so it keeps the cheaper one to build.
 */
const SOFTWARE_RENDERER = /swiftshader/i;

/** Picks how fat lines are drawn for the renderer of that name (its unmasked name where the browser gives it). */
export function fatLinesFor(renderer: string): void {
  segmentsWrittenOut = SOFTWARE_RENDERER.test(renderer);
}

/** One segment's quad (with its round caps) as the fat-line material expects it: corners, uv, triangles. */
let quad: { corners: Float32Array; uv: Float32Array; index: ArrayLike<number> } | undefined;

/**
 * The fat line's geometry with every segment's quad written out instead of instanced: the
 * browser's processor renderer (machines without a GPU) pays per instance, about four times the
 * cost of the same vertices drawn at once, while writing them out costs more at each rebuild, which
 * other renderers do not repay. The material, and so every pixel, is the same. With `dashed`, each
 * segment carries its distance along the line from the first segment's start.
 */
export function segmentQuads(ends: Float32Array, dashed: boolean): BufferGeometry {
  if (!quad) {
    const template = new LineSegmentsGeometry();
    quad = {
      corners: Float32Array.from(template.getAttribute("position").array),
      uv: Float32Array.from(template.getAttribute("uv").array),
      index: Array.from(template.getIndex()!.array),
    };
    template.dispose();
  }
  const { corners, uv, index } = quad;
  const k = corners.length / 3;
  const t = index.length;
  const n = ends.length / 6;
  const position = new Float32Array(n * k * 3);
  const uvs = new Float32Array(n * k * 2);
  const start = new Float32Array(n * k * 3);
  const end = new Float32Array(n * k * 3);
  const indices = n * k > 65535 ? new Uint32Array(n * t) : new Uint16Array(n * t);
  const from = dashed ? new Float32Array(n * k) : null;
  const to = dashed ? new Float32Array(n * k) : null;
  // Distances as the instanced line computes them: each kept in single precision before the next adds on.
  const run = new Float32Array(2);
  for (let i = 0; i < n; i++) {
    const e = i * 6;
    const sx = ends[e];
    const sy = ends[e + 1];
    const sz = ends[e + 2];
    const ex = ends[e + 3];
    const ey = ends[e + 4];
    const ez = ends[e + 5];
    position.set(corners, i * k * 3);
    uvs.set(uv, i * k * 2);
    for (let v = 0, o = i * k * 3; v < k; v++, o += 3) {
      start[o] = sx;
      start[o + 1] = sy;
      start[o + 2] = sz;
      end[o] = ex;
      end[o + 1] = ey;
      end[o + 2] = ez;
    }
    if (from && to) {
      run[0] = i === 0 ? 0 : run[1];
      const dx = sx - ex;
      const dy = sy - ey;
      const dz = sz - ez;
      run[1] = run[0] + Math.sqrt(dx * dx + dy * dy + dz * dz);
      from.fill(run[0], i * k, i * k + k);
      to.fill(run[1], i * k, i * k + k);
    }
    for (let j = 0; j < t; j++) indices[i * t + j] = index[j] + i * k;
  }
  const geometry = new BufferGeometry();
  geometry.setAttribute("position", new BufferAttribute(position, 3));
  geometry.setAttribute("uv", new BufferAttribute(uvs, 2));
  geometry.setAttribute("instanceStart", new BufferAttribute(start, 3));
  geometry.setAttribute("instanceEnd", new BufferAttribute(end, 3));
  if (from && to) {
    geometry.setAttribute("instanceDistanceStart", new BufferAttribute(from, 1));
    geometry.setAttribute("instanceDistanceEnd", new BufferAttribute(to, 1));
  }
  geometry.setIndex(new BufferAttribute(indices, 1));
  return geometry;
}

/** Screen-size points (constant pixel size), drawn without depth test. */
export function makePoints(positions: number[], colour: string, size: number, order = 25): Points {
  const geometry = new BufferGeometry();
  geometry.setAttribute("position", new Float32BufferAttribute(positions, 3));
  const material = new PointsMaterial({
    color: colour,
    size,
    sizeAttenuation: false,
    depthTest: false,
    transparent: true,
  });
  const points = new Points(geometry, material);
  points.renderOrder = order;
  points.frustumCulled = false;
  return points;
}

/** A thin polyline through the points (closed when asked), without depth test. */
export function makeThinLine(positions: number[], colour: string, order = 20, opacity = 0.9): LineSegments {
  const geometry = new BufferGeometry();
  geometry.setAttribute("position", new Float32BufferAttribute(positions, 3));
  const material = new LineBasicMaterial({ color: colour, depthTest: false, transparent: true, opacity });
  const line = new LineSegments(geometry, material);
  line.renderOrder = order;
  line.frustumCulled = false;
  return line;
}

/** Segment pairs of a polyline (flat list of x, y, z), closing it when asked. */
export function polylineSegments(points: readonly number[], closed: boolean): number[] {
  const out: number[] = [];
  const n = points.length / 3;
  const last = closed ? n : n - 1;
  for (let i = 0; i < last; i++) {
    const j = (i + 1) % n;
    out.push(points[3 * i], points[3 * i + 1], points[3 * i + 2], points[3 * j], points[3 * j + 1], points[3 * j + 2]);
  }
  return out;
}

/** A flat polygon (with holes) triangulated into a mesh; `place` turns each flat point into x, y, z. */
export function flatPolygonMesh(
  polygon: Polygon,
  place: (x: number, y: number) => [number, number, number],
  colour: string | number,
  opacity: number,
  order: number,
  depthTest = false,
): Mesh {
  const positions: number[] = [];
  const index: number[] = [];
  const rings = polygon.filter((r) => r.length >= 3);
  if (rings.length > 0) {
    for (const ring of rings) for (const p of ring) positions.push(...place(p[0], p[1]));
    const contour = rings[0].map((p) => new Vector2(p[0], p[1]));
    const holes = rings.slice(1).map((r) => r.map((p) => new Vector2(p[0], p[1])));
    const starts: number[] = [];
    let k = 0;
    for (const ring of rings) {
      starts.push(k);
      k += ring.length;
    }
    const map: number[] = [];
    rings.forEach((ring, r) => {
      for (let i = 0; i < ring.length; i++) map.push(starts[r] + i);
    });
    for (const f of ShapeUtils.triangulateShape(contour, holes)) index.push(map[f[0]], map[f[2]], map[f[1]]);
  }
  const geometry = new BufferGeometry();
  geometry.setAttribute("position", new Float32BufferAttribute(positions, 3));
  geometry.setIndex(index);
  const material = new MeshBasicMaterial({
    color: colour,
    transparent: true,
    opacity,
    side: DoubleSide,
    depthTest,
    depthWrite: false,
  });
  const mesh = new Mesh(geometry, material);
  mesh.renderOrder = order;
  return mesh;
}

/**
 * The folded sheet at fold fraction `fold` as an indexed geometry: posed positions, flat points as uv,
 * normals. `reuse`, a geometry this made before, is refilled in place and returned when its sizes
 * match (a drag frame that keeps the triangle count then needs no new arrays or GPU buffers).
 * `preview`: the sheet is a drag's frame, drawn once (see `foldedMesh`).
 */
export function sheetMeshGeometry(
  sheet: Sheet,
  fold: number,
  reuse?: BufferGeometry,
  preview = false,
): { geometry: BufferGeometry; warnings: string[] } {
  const mesh = foldedMesh(sheet, fold, preview);
  if (reuse && refill(reuse, mesh.data)) return { geometry: reuse, warnings: mesh.warnings };
  const geometry = new BufferGeometry();
  geometry.setAttribute("position", new BufferAttribute(new Float32Array(mesh.data.positions), 3));
  geometry.setAttribute("uv", new BufferAttribute(new Float32Array(mesh.data.uv), 2));
  geometry.setIndex(mesh.data.indices);
  geometry.computeVertexNormals();
  return { geometry, warnings: mesh.warnings };
}

/** Writes a mesh's arrays into a geometry of the same sizes; false (nothing written) when a size differs. */
function refill(geometry: BufferGeometry, data: FoldedMeshData): boolean {
  const position = geometry.getAttribute("position");
  const uv = geometry.getAttribute("uv");
  const index = geometry.getIndex();
  if (!(position instanceof BufferAttribute) || !(uv instanceof BufferAttribute) || !index) return false;
  if (
    position.array.length !== data.positions.length ||
    uv.array.length !== data.uv.length ||
    index.array.length !== data.indices.length ||
    !geometry.getAttribute("normal")
  )
    return false;
  // A fresh geometry takes 32-bit indices from 65535 vertices on; 16-bit ones would wrap.
  if (!(index.array instanceof Uint32Array) && data.positions.length / 3 > 65535) return false;
  (position.array as Float32Array).set(data.positions);
  (uv.array as Float32Array).set(data.uv);
  index.array.set(data.indices);
  position.needsUpdate = true;
  uv.needsUpdate = true;
  index.needsUpdate = true;
  // Bounds are computed lazily from null, as for a new geometry (culling and picking read them).
  geometry.boundingBox = null;
  geometry.boundingSphere = null;
  geometry.computeVertexNormals();
  return true;
}

type Disposable = { dispose(): void };
type WithMaterial = Object3D & {
  geometry?: Disposable;
  material?: (Disposable & { map?: Disposable | null }) | (Disposable & { map?: Disposable | null })[];
};

/** Disposes the geometry, materials and texture maps of everything under the group, then empties it. */
export function disposeObject3D(group: Object3D): void {
  group.traverse((o) => {
    const x = o as WithMaterial;
    x.geometry?.dispose();
    const mats = Array.isArray(x.material) ? x.material : x.material ? [x.material] : [];
    for (const m of mats) {
      m.map?.dispose();
      m.dispose();
    }
  });
  group.clear();
}

/**
 * The ground grid: a square of `size` mm with `divisions` lines each way, every line cut into
 * `segments` pieces keeping its colour (long lines clip badly at grazing angles otherwise).
 */
export function makeGrid(
  size = 4000,
  divisions = 200,
  segments = 40,
  centre = "#aeb9c9",
  other = "#ced5df",
): LineSegments {
  const half = size / 2;
  const step = size / divisions;
  const positions: number[] = [];
  const colours: number[] = [];
  const cc = new Color(centre);
  const oc = new Color(other);
  for (let i = 0; i <= divisions; i++) {
    const k = -half + i * step;
    const c = i === divisions / 2 ? cc : oc;
    for (let s = 0; s < segments; s++) {
      const u0 = -half + (size * s) / segments;
      const u1 = -half + (size * (s + 1)) / segments;
      positions.push(u0, 0, k, u1, 0, k, k, 0, u0, k, 0, u1);
      for (let j = 0; j < 4; j++) colours.push(c.r, c.g, c.b);
    }
  }
  const geometry = new BufferGeometry();
  geometry.setAttribute("position", new Float32BufferAttribute(positions, 3));
  geometry.setAttribute("color", new Float32BufferAttribute(colours, 3));
  const material = new LineBasicMaterial({ vertexColors: true, transparent: true, opacity: 0.55, toneMapped: false });
  const grid = new LineSegments(geometry, material);
  grid.position.y = -0.8;
  return grid;
}

/** A three.js point as a record's coordinate triple. */
export const v3 = (p: Vector3): Vec3 => [p.x, p.y, p.z];

/** Same edge reference: the same id when both carry one, else the same kind, ring and index. */
export function sameEdge(a: EdgeRef, b: EdgeRef): boolean {
  if (a.id !== undefined && b.id !== undefined) return a.id === b.id && a.kind === b.kind;
  if (a.kind !== b.kind) return false;
  if (a.kind === "crease" || b.kind === "crease") return a.id === b.id;
  return a.ring === b.ring && a.index === b.index;
}
