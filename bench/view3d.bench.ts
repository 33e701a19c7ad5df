// The 3D view's kernels: fold-linkage preview frames over a scripted drag with the final fit at release,
// the live mesh update of a linkage drag, decomposition plus mesh of a sheet with new coordinates, and
// the edge-resize drag step as the gizmo runs it on sheets with a history.
import { Matrix4, Quaternion, Vector3, type BufferGeometry } from "three";
import { foldDecomposition, foldedMesh, foldedPoint } from "../web/model/fold";
import { sampleProject } from "../web/model/samples";
import { testSheet } from "../web/model/testSheets";
import type { Crease, Point, Sheet } from "../web/model/types";
import { foldLinkage } from "../web/linkage/linkage";
import { foldSessionMesh } from "../web/linkage/sessionMesh";
import { printResults, runCase } from "./harness";
import { sheetWithHistory } from "./histories";
import { resizeDrag } from "../web/view3d/resize";
import { sheetMeshGeometry } from "../web/view3d/sceneParts";
import { deepClone } from "../web/model/json";
import type { Selection } from "../web/model/refs";

const crease = (id: string, a: Point, b: Point, angle = 30): Crease => ({
  id,
  a,
  b,
  angle,
  direction: "valley",
  side: 1,
});

/** 22 parallel creases along a strip, then a crease and a half crease that make one loop of three faces at its end. */
function oneLoopSheet(): Sheet {
  const creases = Array.from({ length: 22 }, (_, i) => crease(`p${i}`, [20 * (i + 1), 0], [20 * (i + 1), 100], 8));
  creases.push(crease("x", [470, 0], [470, 100], 10), crease("y", [470, 50], [500, 50], 0));
  return testSheet(
    [
      [
        [0, 0],
        [500, 0],
        [500, 100],
        [0, 100],
      ],
    ],
    creases,
    { imported: { finite: true }, anchor: [5, 50] },
  );
}

/**
 * A synthetic imported sheet of 128 creases and about 300 faces: a 14 × 12 grid of whole creases
 * (195 faces, many loops) and a strip of 102 parallel creases beside it.
 */
function gridAndStripSheet(): Sheet {
  const creases: Crease[] = [];
  for (let i = 1; i <= 14; i++) creases.push(crease(`v${i}`, [20 * i, 0], [20 * i, 260], 0));
  for (let j = 1; j <= 12; j++) creases.push(crease(`h${j}`, [0, 20 * j], [300, 20 * j], 0));
  for (let k = 1; k <= 102; k++) creases.push(crease(`s${k}`, [300 + 10 * k, 0], [300 + 10 * k, 260], 2));
  return testSheet(
    [
      [
        [0, 0],
        [1330, 0],
        [1330, 260],
        [0, 260],
      ],
    ],
    creases,
    { imported: { finite: true }, anchor: [5, 5] },
  );
}

/** The same 128 creases as one long strip (a tree: no loops). */
function stripSheet(): Sheet {
  const creases = Array.from({ length: 128 }, (_, k) => crease(`s${k}`, [10 * (k + 1), 0], [10 * (k + 1), 100], 1));
  return testSheet(
    [
      [
        [0, 0],
        [1290, 0],
        [1290, 100],
        [0, 100],
      ],
    ],
    creases,
    { imported: { finite: true }, anchor: [5, 50] },
  );
}

const percentile = (xs: number[], q: number): number => {
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(s.length * q))];
};

/** Process CPU time in ms (user + system): the machine is shared, so wall times alone mostly measure the load. */
const cpuMs = (): number => {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1000;
};

/**
 * 120 preview fits of a drag that turns the dragged points further about `axis` through `pivot`
 * each frame (up to `degrees`), then the final fit at release; times in ms. The drag runs three
 * times with a fresh solver; the run with the lowest wall p95 is printed, wall and CPU per frame.
 */
function scriptedDrag(
  name: string,
  sheet: Sheet,
  points: Point[],
  pivot: Vector3,
  axis: Vector3,
  degrees: number,
): void {
  let best: {
    build: number;
    frames: number[];
    cpu: number[];
    limited: number;
    finalMs: number;
    remaining: number;
    variables: number;
  } | null = null;
  for (let run = 0; run < 3; run++) {
    const buildStart = performance.now();
    const solver = foldLinkage(sheet, points, 1);
    const build = performance.now() - buildStart;
    const frames: number[] = [];
    const cpu: number[] = [];
    let limited = 0;
    for (let f = 1; f <= 120; f++) {
      const q = new Quaternion().setFromAxisAngle(axis, ((degrees * f) / 120) * (Math.PI / 180));
      const c0 = cpuMs();
      const t0 = performance.now();
      try {
        const r = solver.rotate(q, pivot, { preview: true });
        if (r.limited) limited++;
      } catch {
        // A frame that cannot move still counts its time.
      }
      frames.push(performance.now() - t0);
      cpu.push(cpuMs() - c0);
    }
    const q = new Quaternion().setFromAxisAngle(axis, degrees * (Math.PI / 180));
    const t0 = performance.now();
    const final = solver.rotate(q, pivot, { preview: false });
    const finalMs = performance.now() - t0;
    const result = {
      build,
      frames,
      cpu,
      limited,
      finalMs,
      remaining: final.remaining,
      variables: solver.variables.length,
    };
    if (!best || percentile(frames, 0.95) < percentile(best.frames, 0.95)) best = result;
  }
  const { build, frames, cpu, limited, finalMs, remaining, variables } = best!;
  const f2 = (x: number) => x.toFixed(2).padStart(7);
  console.log(
    `  ${name.padEnd(44)} variables ${String(variables).padStart(3)}  build ${build.toFixed(1).padStart(7)} ms  frame p50 ${f2(percentile(frames, 0.5))} p95 ${f2(percentile(frames, 0.95))} max ${f2(Math.max(...frames))} ms  cpu p50 ${f2(percentile(cpu, 0.5))} p95 ${f2(percentile(cpu, 0.95))} ms  limited ${String(limited).padStart(3)}/120  final ${finalMs.toFixed(1).padStart(7)} ms (remaining ${remaining.toFixed(3)} mm)`,
  );
}

console.log(
  "\nfold-linkage preview per frame (120-frame scripted drag, 8 ms / 12 iterations per start), final fit at release",
);
{
  const tray = sampleProject("box").sheets[0];
  const tip: Point[] = [
    [45, 0],
    [225, 0],
  ];
  scriptedDrag("box sample (4 creases)", tray, tip, foldedPoint(tray, [135, 45], 1), new Vector3(1, 0, 0), -60);
  const loop = oneLoopSheet();
  scriptedDrag(
    "24 creases, one loop (imported strip)",
    loop,
    [
      [250, 0],
      [250, 100],
    ],
    foldedPoint(loop, [240, 50], 1),
    new Vector3(0, 0, 1),
    40,
  );
  const grid = gridAndStripSheet();
  const gd = foldDecomposition(grid);
  console.log(`  (grid and strip: ${gd.pieces.length} faces, ${grid.creases.length} creases)`);
  scriptedDrag(
    `128 creases, ${gd.pieces.length} faces (grid loops + strip)`,
    grid,
    [
      [1325, 0],
      [1325, 260],
    ],
    foldedPoint(grid, [1000, 130], 1),
    new Vector3(0, 0, 1),
    30,
  );
  const strip = stripSheet();
  scriptedDrag(
    "128 creases, 129 faces (strip, no loop)",
    strip,
    [
      [1285, 0],
      [1285, 100],
    ],
    foldedPoint(strip, [640, 50], 1),
    new Vector3(0, 0, 1),
    30,
  );
}

/**
 * A 512-face sheet for the live mesh: 511 parallel creases would pass the kernel's limits, so a 16 × 32
 * imported grid, moved by d; `right` moves its right edge and the crease ends on it (an edge resize).
 */
function grid512(d = 0, right = 0): Sheet {
  const creases: Crease[] = [];
  for (let i = 1; i <= 15; i++)
    creases.push(crease(`v${i}`, [d + 1000 * (i / 16), d], [d + 1000 * (i / 16), d + 1000], 0));
  for (let j = 1; j <= 31; j++) {
    const y = d + 1000 * (j / 32);
    const k = j <= 20 ? 4 : 3;
    for (let s = 0; s < k; s++)
      creases.push(
        crease(`h${j}-${s}`, [d + (1000 * s) / k, y], [d + (1000 * (s + 1)) / k + (s === k - 1 ? right : 0), y], 0),
      );
  }
  return testSheet(
    [
      [
        [d, d],
        [d + 1000 + right, d],
        [d + 1000 + right, d + 1000],
        [d, d + 1000],
      ],
    ],
    creases,
    { imported: { finite: true }, anchor: [d + 1, d + 1] },
  );
}

{
  const s = grid512();
  const solver = foldLinkage(s, [[999, 999]], 1);
  const mesh = foldSessionMesh(solver, s);
  const faces = (mesh.geometry.getIndex()?.count ?? 0) / 3;
  printResults(
    `foldSessionMesh.update (${foldDecomposition(s).pieces.length} pieces, ${faces} triangles, ${s.creases.length} creases)`,
    [runCase({ name: "update()", run: () => mesh.update(), samples: 25 })],
  );
}

{
  let k = 0;
  let shown = sheetMeshGeometry(grid512(), 1).geometry;
  const base = grid512();
  console.log(
    `\ndecomposition and mesh of a sheet with new coordinates (${base.creases.length} creases, ${foldDecomposition(base).pieces.length} faces; a new moved copy per call)`,
  );
  // Every call decomposes a sheet no call before it drew (code warm, data new). The view's preview of a
  // resize or extrusion frame is the second case: the decomposition, triangulation and geometry of
  // the new sheet, drawn as a drag's frame (kept beside the content store, not in it); the first also
  // copies the layout into the content store, as a decomposition does.
  printResults("a drag frame's decomposition and mesh on new coordinates (512 faces)", [
    runCase({
      name: "foldDecomposition + foldedMesh",
      samples: 9,
      run: () => {
        const s = grid512(0.25 * ++k);
        foldDecomposition(s);
        return foldedMesh(s, 1);
      },
    }),
    runCase({
      name: "preview mesh (sheetMeshGeometry)",
      samples: 9,
      run: () => sheetMeshGeometry(grid512(0.25 * ++k), 1, undefined, true).geometry.dispose(),
    }),
    // As the view previews a frame: the paper mesh's geometry is refilled in place (same sizes).
    runCase({
      name: "preview mesh, geometry refilled in place",
      samples: 9,
      run: () => {
        shown = sheetMeshGeometry(grid512(0.25 * ++k), 1, shown, true).geometry;
      },
    }),
  ]);
  // The same frame 40 times, each on a sheet no frame before it drew, with processor time beside the
  // wall time: the machine is shared, and nine samples above say little about the spread.
  const wall: number[] = [];
  const cpu: number[] = [];
  for (let f = 0; f < 40; f++) {
    const s = grid512(0.25 * ++k);
    const c0 = cpuMs();
    const t0 = performance.now();
    shown = sheetMeshGeometry(s, 1, shown, true).geometry;
    wall.push(performance.now() - t0);
    cpu.push(cpuMs() - c0);
  }
  console.log(
    `  preview mesh refilled in place, 40 new sheets: wall p50 ${percentile(wall, 0.5).toFixed(1)} p95 ${percentile(wall, 0.95).toFixed(1)} ms, cpu p50 ${percentile(cpu, 0.5).toFixed(1)} p95 ${percentile(cpu, 0.95).toFixed(1)} ms`,
  );
  // One edge-resize drag: only the faces along the moved edge change, and the booleans of the others
  // come from the memo the frame before filled (warm, as in the app during a drag). The geometry is
  // refilled in place as the view does.
  const frames: number[] = [];
  for (let f = 1; f <= 48; f++) {
    const moved = grid512(0, 0.37 * f);
    const t0 = performance.now();
    shown = sheetMeshGeometry(moved, 1, shown, true).geometry;
    frames.push(performance.now() - t0);
  }
  shown.dispose();
  const later = frames.slice(8);
  console.log(
    `  right edge dragged, preview mesh per frame: first ${frames[0].toFixed(1)} ms (the unmoved grid was drawn above); frames 9-48 (warm: untouched faces' booleans remembered) p50 ${percentile(later, 0.5).toFixed(1)} p95 ${percentile(later, 0.95).toFixed(1)} ms`,
  );
}

/**
 * Edge-resize drags as the gizmo runs them: the press's record, then one step per frame (capture of
 * the moved edge as an edit step, its replay, the sheet check) and the preview mesh of the result.
 * Every frame moves the edge to a distance no frame before it used, so each replay step, outline
 * and decomposition is new to the process. The replay goes on from the state the sheet's own replay
 * kept before the drag's edit step (as after opening the file): that state is what the app has.
 */
function resizeDrags(features: number, drags: number, frames: number): void {
  const sheet = sheetWithHistory(features);
  const ring = sheet.polygon[0];
  const bottom = Math.max(...ring.map((p) => p[1]));
  const index = ring.findIndex((p, i) => p[1] === bottom && ring[(i + 1) % ring.length][1] === bottom);
  const outer = sheet.topology!.edges.find((e) => e.id.endsWith(":outer"));
  const cases: [string, Selection][] = [
    [
      "outline edge (an edit step)",
      { mode: "edge", points: [], edges: [{ kind: "boundary", ring: 0, index }], face: null },
    ],
  ];
  if (outer)
    cases.push([
      "outer edge of the last extrusion (its length)",
      {
        mode: "edge",
        points: [],
        edges: [{ kind: "boundary", ring: 0, index: outer.index, id: outer.id }],
        face: null,
      },
    ]);
  for (const [name, selection] of cases) {
    const first: number[] = [];
    const steps: number[] = [];
    const meshes: number[] = [];
    let distance = 0;
    // The paper mesh the view refills in place while a drag keeps its sizes.
    let shown: BufferGeometry | undefined;
    for (let k = 0; k < drags; k++) {
      const record = deepClone(sheet);
      let drag: ReturnType<typeof resizeDrag> | null = null;
      for (let f = 0; f < frames; f++) {
        // Offsets along the sheet's Z map onto the bottom edge's outward normal; a new distance every frame.
        distance += 0.173;
        const offset = [0, 0, (f % 2 === 0 ? 1 : -1) * (1 + (distance % 7))];
        const t0 = performance.now();
        drag ??= resizeDrag(record, selection, new Matrix4());
        const moved = drag.step(offset).sheet;
        const t1 = performance.now();
        shown = sheetMeshGeometry(moved, 1, shown, true).geometry;
        const t2 = performance.now();
        (f === 0 ? first : steps).push(t2 - t0);
        if (f > 0) meshes.push(t2 - t1);
      }
    }
    shown?.dispose();
    const f2 = (x: number) => x.toFixed(1).padStart(7);
    console.log(
      `  ${String(features).padStart(3)} features, ${name.padEnd(46)} first frame (press) p50 ${f2(percentile(first, 0.5))} ms  frame p50 ${f2(percentile(steps, 0.5))} p95 ${f2(percentile(steps, 0.95))} ms  (of which preview mesh p50 ${f2(percentile(meshes, 0.5))} ms)`,
    );
  }
}

console.log(
  "\nedge-resize drag frame on a sheet with a history (step + preview mesh; first runs, every frame a new distance)",
);
resizeDrags(20, 5, 12);
resizeDrags(200, 3, 8);
