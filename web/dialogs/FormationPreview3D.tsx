// The forming dialog's own small 3D scene: one candidate folded at the dialog's progress, framed
// once on its final pose. Between rebuilds only the vertex positions move.
import { useEffect, useRef, useState } from "react";
import {
  BufferAttribute,
  BufferGeometry,
  Color,
  DirectionalLight,
  DoubleSide,
  GridHelper,
  HemisphereLight,
  LineBasicMaterial,
  LineSegments,
  Mesh,
  MeshStandardMaterial,
  PerspectiveCamera,
  Scene,
  ShapeUtils,
  Vector2,
  Vector3,
  WebGLRenderer,
  type Matrix4,
} from "three";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import { foldDecomposition, foldPose, type FoldDecomposition } from "../model/fold";
import type { Crease, Sheet } from "../model/types";

export const PREVIEW_UNAVAILABLE = "三维预览不可用，请检查图形加速设置。";
const DEFAULT_VIEW: [number, number, number] = [1.3, 1, 1.5];

export interface FormationPreview3DProps {
  sheet: Sheet;
  finalSheet: Sheet;
  viewDirection?: [number, number, number];
}

/** Every ring point placed by its piece's matrix, written into the mesh and the edge segments. */
function poseInto(d: FoldDecomposition, sheet: Sheet, positions: Float32Array, edges: Float32Array): void {
  const byId = new Map<string, Crease>(sheet.creases.map((c) => [c.id, c]));
  const graph = d.graph.map((links) => links.map((l) => ({ ...l, c: byId.get(l.c.id) ?? l.c })));
  const pose = foldPose(sheet, 1, { pieces: d.pieces, graph, root: d.root });
  let v = 0;
  let e = 0;
  const p = new Vector3();
  const q = new Vector3();
  pose.panels.forEach(({ polygon, matrix }: { polygon: Sheet["polygon"]; matrix: Matrix4 }) => {
    for (const ring of polygon) {
      for (let k = 0; k < ring.length; k++) {
        p.set(ring[k][0], 0, ring[k][1]).applyMatrix4(matrix);
        positions[v++] = p.x;
        positions[v++] = p.y;
        positions[v++] = p.z;
        const n = ring[(k + 1) % ring.length];
        q.set(n[0], 0, n[1]).applyMatrix4(matrix);
        edges.set([p.x, p.y, p.z, q.x, q.y, q.z], e);
        e += 6;
      }
    }
  });
}

/** The candidate in 3D, or the alert when no WebGL renderer can start. */
export function FormationPreview3D({ sheet, finalSheet, viewDirection = DEFAULT_VIEW }: FormationPreview3DProps) {
  const host = useRef<HTMLDivElement>(null);
  const current = useRef(sheet);
  current.current = sheet;
  const [failed, setFailed] = useState(false);
  const [dx, dy, dz] = viewDirection;

  useEffect(() => {
    const element = host.current;
    if (!element) return;
    let renderer: WebGLRenderer;
    try {
      renderer = new WebGLRenderer({ antialias: true });
    } catch {
      setFailed(true);
      return;
    }
    setFailed(false);
    renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
    element.appendChild(renderer.domElement);
    const scene = new Scene();
    scene.background = new Color("#edf2f8");
    scene.add(new HemisphereLight(0xffffff, 0x65728a, 2));
    const sun = new DirectionalLight(0xffffff, 2.5);
    sun.position.set(150, 300, 250);
    scene.add(sun);

    const d = foldDecomposition(finalSheet);
    let count = 0;
    const index: number[] = [];
    for (const piece of d.pieces) {
      const rings = piece.map((r) => r.map(([x, y]) => new Vector2(x, y)));
      const tris =
        rings.length > 0 && rings[0].length >= 3 ? ShapeUtils.triangulateShape(rings[0], rings.slice(1)) : [];
      for (const [a, b, c] of tris) index.push(count + c, count + b, count + a);
      count += piece.reduce((s, r) => s + r.length, 0);
    }
    const positions = new Float32Array(count * 3);
    const edgePositions = new Float32Array(count * 6);
    const geometry = new BufferGeometry();
    geometry.setAttribute("position", new BufferAttribute(positions, 3));
    geometry.setIndex(index);
    const material = new MeshStandardMaterial({ color: "#e8dcbf", roughness: 0.8, side: DoubleSide });
    scene.add(new Mesh(geometry, material));
    const edgeGeometry = new BufferGeometry();
    edgeGeometry.setAttribute("position", new BufferAttribute(edgePositions, 3));
    const edgeMaterial = new LineBasicMaterial({ color: "#596579" });
    scene.add(new LineSegments(edgeGeometry, edgeMaterial));

    const pose = (s: Sheet) => {
      poseInto(d, s, positions, edgePositions);
      (geometry.getAttribute("position") as BufferAttribute).needsUpdate = true;
      (edgeGeometry.getAttribute("position") as BufferAttribute).needsUpdate = true;
      geometry.computeVertexNormals();
      geometry.computeBoundingBox();
      geometry.computeBoundingSphere();
      edgeGeometry.computeBoundingSphere();
    };

    // Framed once, on the final pose.
    pose(finalSheet);
    const box = geometry.boundingBox!;
    const c = box.getCenter(new Vector3());
    const ext = box.getSize(new Vector3());
    const size = Math.max(ext.x, ext.y, ext.z, 10);
    const camera = new PerspectiveCamera(36, 1, Math.max(0.05, size / 1000), size * 200);
    const dir = new Vector3(dx, dy, dz).normalize();
    camera.position.copy(c).addScaledVector(dir, size * 3);
    camera.lookAt(c);
    const grid = new GridHelper(size * 4, 20, 0xb8c5d6, 0xdce4ee);
    grid.position.set(c.x, box.min.y - 0.5, c.z);
    scene.add(grid);
    const controls = new OrbitControls(camera, renderer.domElement);
    controls.enableDamping = true;
    controls.target.copy(c);
    controls.update();

    let posed: Sheet | null = finalSheet;
    // Drawn only when the pose, the camera or the size changed: a software compositor reads every drawing back.
    let dirty = true;
    controls.addEventListener("change", () => (dirty = true));
    const resize = () => {
      const w = element.clientWidth;
      const h = element.clientHeight;
      renderer.setSize(w, h, false);
      camera.aspect = w / Math.max(h, 1);
      camera.updateProjectionMatrix();
      dirty = true;
    };
    resize();
    const observer = new ResizeObserver(resize);
    observer.observe(element);
    let frame = 0;
    const tick = () => {
      if (current.current !== posed) {
        posed = current.current;
        pose(posed);
        dirty = true;
      }
      if (controls.update()) dirty = true;
      if (dirty) {
        dirty = false;
        renderer.render(scene, camera);
      }
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => {
      cancelAnimationFrame(frame);
      observer.disconnect();
      controls.dispose();
      geometry.dispose();
      edgeGeometry.dispose();
      material.dispose();
      edgeMaterial.dispose();
      grid.geometry.dispose();
      (grid.material as LineBasicMaterial).dispose();
      renderer.dispose();
      renderer.forceContextLoss();
      renderer.domElement.remove();
    };
  }, [finalSheet, dx, dy, dz]);

  return (
    <div ref={host} className="formation-canvas" aria-label="AI 成品三维预览">
      {failed && <p role="alert">{PREVIEW_UNAVAILABLE}</p>}
    </div>
  );
}
