// History replay and topology naming on large histories and many hole rings.
import { sheetFaces } from "../web/model/faces";
import { flattenBezierPath } from "../web/model/path";
import { rect as rectRing, testSheet } from "../web/model/testSheets";
import type { PathNode, Point, Sheet } from "../web/model/types";
import { rebuildSheet } from "../web/history/replay";
import { baseFeatureEdges, computeTopology, outlineFeatureEdges, ensureCad } from "../web/history/topology";
import type { BatchHole, Feature, FeatureEdge, HoleProfile } from "../web/history/types";
import { printResults, runCase, type BenchResult } from "./harness";

const KAPPA = 0.5522847498307936;

function rect(w: number, h: number): Sheet {
  return testSheet([rectRing(0, 0, w, h)], [], { id: "bench-sheet", name: "bench", anchor: [w / 2, h / 2] });
}

const circle: HoleProfile = { kind: "circle", width: 4, height: 4, radius: 0 };

/**
 * A 300 x 200 sheet with n features: vertical creases and a chain of extrusions first (a sheet holds
 * at most 24 creases, hinges included), then hole batches of `perBatch` circles, single holes and edits
 * interleaved. Holes stop at 480 (a polygon holds at most 512 rings); the rest are edits that nudge
 * one flap corner back and forth.
 */
function history(n: number, perBatch = 10): Sheet {
  const extrudes = Math.min(12, Math.round(n * 0.2));
  const creases = Math.min(11, Math.round(n * 0.25));

  const sheet = ensureCad(rect(300, 200));
  const cad = sheet.cad!;
  const features: Feature[] = [];
  for (let i = 0; i < creases; i++) {
    const x = 25 * (i + 1);
    features.push({
      id: `crease-${i}`,
      kind: "crease",
      a: { uv: [x / 300, 0] },
      b: { uv: [x / 300, 1] },
      crease: { id: `crease-${i}`, a: [x, 0], b: [x, 200], angle: 90, direction: "valley", side: 1 },
    });
  }
  let edge = cad.baseEdgeIds[0][0];
  for (let i = 0; i < extrudes; i++) {
    const id = `extrude-${i}`;
    features.push({
      id,
      kind: "extrude",
      edgeId: edge,
      length: 8,
      angle: 30,
      direction: [0, -1],
      hingeId: `hinge-${i}`,
    });
    edge = `${id}:outer`;
  }
  cad.features = features;

  // Faces and the flap corner as they stand after the creases and extrusions.
  const prefix = rebuildSheet(sheet);
  const strips = sheetFaces(prefix)
    .filter((f) => f.polygon[0].every((p) => p[1] >= -1e-6))
    .map((f) => {
      const xs = f.polygon[0].map((p) => p[0]);
      return { id: f.id, x0: Math.min(...xs), x1: Math.max(...xs) };
    })
    .sort((a, b) => a.x0 - b.x0);
  const corner =
    prefix.topology!.vertices.find((v) => v.ring === 0 && Math.abs(v.point[0]) < 1e-9 && v.point[1] < -1) ??
    prefix.topology!.vertices[0];

  // Hole slots: 3 columns per strip, rows 14 mm apart.
  const slots: { face: string; uv: Point }[] = [];
  for (let row = 0; row < 13; row++) {
    for (const s of strips) {
      for (let c = 0; c < 3; c++) {
        const w = s.x1 - s.x0;
        const x = w / 6 + (c * w) / 3;
        slots.push({ face: s.id, uv: [x / w, (10 + row * 14) / 200] });
      }
    }
  }
  // Holes stop at 480 and at the slots there are; a batch takes its slots from one strip.
  const perStrip = slots.length / strips.length;
  const batches = Math.min(
    Math.round(n * 0.2),
    strips.length * Math.floor(perStrip / perBatch),
    Math.floor(480 / perBatch),
  );
  const singles = Math.min(Math.round(n * 0.1), slots.length - batches * perBatch, 480 - batches * perBatch);
  const edits = Math.max(0, n - extrudes - creases - singles - batches);
  // Regroup the slots per strip.
  const byFace = new Map<string, Point[]>();
  for (const s of slots) {
    const list = byFace.get(s.face) ?? [];
    list.push(s.uv);
    byFace.set(s.face, list);
  }
  const pool = [...byFace.entries()];
  let stripIndex = 0;
  const take = (count: number): { face: string; uvs: Point[] } => {
    for (let tries = 0; tries < pool.length; tries++) {
      const [face, uvs] = pool[stripIndex % pool.length];
      stripIndex++;
      if (uvs.length >= count) return { face, uvs: uvs.splice(0, count) };
    }
    throw new Error("no room for holes");
  };
  // Batches first so that whole strips remain for them; singles use what is left.
  const batchSlots = Array.from({ length: batches }, () => take(perBatch));
  const takeSingle = (): { face: string; uvs: Point[] } => {
    for (const [face, uvs] of pool) {
      if (uvs.length > 0) return { face, uvs: uvs.splice(0, 1) };
    }
    throw new Error("no room for holes");
  };

  let b = 0;
  let h = 0;
  let e = 0;
  for (let k = 0; b < batches || h < singles || e < edits; k++) {
    if (b < batches && k % 3 === 0) {
      const { face, uvs } = batchSlots[b];
      const holes: BatchHole[] = uvs.map((uv, j) => ({
        id: `batch-${b}-hole-${j}`,
        uv,
        profile: circle,
        rotation: 0,
        enabled: true,
      }));
      features.push({ id: `batch-${b}`, kind: "holeBatch", faceId: face, holes, patterns: [] });
      b++;
    } else if (h < singles && k % 3 === 1) {
      const { face, uvs } = takeSingle();
      features.push({ id: `hole-${h}`, kind: "hole", faceId: face, uv: uvs[0], profile: circle });
      h++;
    } else if (e < edits) {
      const dx = e % 2 === 0 ? 0.01 : -0.01;
      features.push({
        id: `edit-${e}`,
        kind: "edit",
        creaseEdits: [],
        moves: [{ id: corner.id, delta: [dx, 0] }],
        handles: [],
        creases: [],
      });
      e++;
    }
  }
  cad.features = features;
  return sheet;
}

// HISTORY_BENCH_SIZES=20,1000 picks the history sizes (default 20, 50, 200; 1000 takes minutes).
const sizes = (process.env.HISTORY_BENCH_SIZES ?? "20,50,200")
  .split(",")
  .map(Number)
  .filter((n) => n > 0);
const results: BenchResult[] = [];
const cases: [number, number][] = sizes.map((n) => [n, 10]);
// A lighter sheet of 20 steps: batches of 2 holes.
if (sizes.includes(20)) cases.unshift([20, 2]);
for (const [n, perBatch] of cases) {
  const sheet = history(n, perBatch);
  const t0 = performance.now();
  const check = rebuildSheet(sheet);
  const once = performance.now() - t0;
  const label = `rebuildSheet, ${n} features (${check.polygon.length - 1} holes, ${check.creases.length} creases)`;
  // Long replays are timed a few times only; a single run already takes seconds.
  results.push(
    runCase({ name: label, samples: once > 2000 ? 1 : once > 200 ? 3 : 15, run: () => rebuildSheet(sheet) }),
  );
  console.log(`  ${label}: first run ${once.toFixed(1)} ms`);
}

// The same replays on new coordinates each time (the base moved by a quarter millimetre per copy),
// so no boolean result of an earlier replay is reused: what a history replayed for the first time costs.
function moved(sheet: Sheet, d: number): Sheet {
  const s = structuredClone(sheet);
  const base = s.cad!.base;
  const shift = (p: Point) => {
    p[0] += d;
    p[1] += d;
  };
  base.polygon.forEach((ring) => ring.forEach(shift));
  base.creases.forEach((c) => {
    shift(c.a);
    shift(c.b);
  });
  shift(base.anchor);
  return s;
}
for (const [n, perBatch] of cases) {
  if (n > 50) continue;
  const sheet = history(n, perBatch);
  const label = `rebuildSheet, ${n} features, ${perBatch} holes per batch, first replay of new coordinates`;
  let next = 0;
  const copies = Array.from({ length: 12 }, (_, k) => moved(sheet, 0.25 * (k + 1)));
  results.push(runCase({ name: label, samples: 5, run: () => rebuildSheet(copies[next++ % copies.length]) }));
}

// computeTopology right after a batch replay: 500 circular hole rings and their outline pieces.
function holeSheet(): { sheet: Sheet; edges: FeatureEdge[] } {
  const sheet = ensureCad(rect(600, 600));
  const edges = baseFeatureEdges(sheet, sheet.cad!);
  for (let i = 0; i < 500; i++) {
    const cx = 15 + (i % 25) * 23.5;
    const cy = 15 + Math.floor(i / 25) * 29;
    const r = 8;
    const k = KAPPA * r;
    const nodes: PathNode[] = [
      { point: [cx + r, cy], in: [cx + r, cy - k], out: [cx + r, cy + k] },
      { point: [cx, cy + r], in: [cx + k, cy + r], out: [cx - k, cy + r] },
      { point: [cx - r, cy], in: [cx - r, cy + k], out: [cx - r, cy - k] },
      { point: [cx, cy - r], in: [cx - k, cy - r], out: [cx + k, cy - r] },
    ];
    const ring = flattenBezierPath(nodes);
    sheet.polygon.push(ring);
    for (const fe of outlineFeatureEdges({ polygon: [ring], outlinePath: nodes }, `hole-${i}`)) edges.push(fe);
  }
  return { sheet, edges };
}
const holes = holeSheet();
const points = holes.sheet.polygon.slice(1).reduce((s, r) => s + r.length, 0);
results.push(
  runCase({
    name: `computeTopology, 500 hole rings (${points} hole points, ${holes.edges.length} feature edges)`,
    samples: 5,
    run: () => computeTopology(holes.sheet, holes.edges),
  }),
);

printResults("modelling history", results);
