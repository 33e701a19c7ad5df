// Projects and sheets with histories made the way the workbench makes them, shared by the capture and shell benchmarks.
import { commitSheetEdits } from "../web/document/commitSheetEdits";
import { extrudeEdge, extrudeFeatureFrom } from "../web/history/extrude";
import { addCrease } from "../web/history/lines";
import { deepClone } from "../web/model/json";
import { newProject } from "../web/model/factories";
import { normaliseProject } from "../web/document/project";
import type { Project, Sheet } from "../web/model/types";
import { ensureCad } from "../web/history/topology";
import { appendFeature } from "../web/history/edits";
import { rebuildSheet } from "../web/history/replay";
import { sheetFaces } from "../web/model/faces";
import { rect as rectRing, testSheet } from "../web/model/testSheets";
import type { Point } from "../web/model/types";
import type { BatchHole, Feature, HoleProfile } from "../web/history/types";

/** A normalised new project holding `sheets`. */
export function projectOf(sheets: Sheet[]): Project {
  const p = newProject();
  p.sheets = sheets;
  return normaliseProject(p);
}

/** Moves vertex 2 of ring 0 by (dx, 0) on a copy of the project's first sheet and captures it. */
export function drag(p: Project, dx: number): Project {
  const n = deepClone(p);
  const ring = n.sheets[0].polygon[0];
  ring[2] = [ring[2][0] + dx, ring[2][1]];
  commitSheetEdits(p, n);
  return n;
}

/**
 * A 300 x 200 sheet whose history holds `count` features: every tenth an extrusion of the current
 * first outline edge, every tenth a drawn crease (both stop at the 24-crease limit), the rest
 * captured vertex drags.
 */
export function sheetWithHistory(count: number): Sheet {
  const base: Sheet = {
    ...newProject().sheets[0],
    polygon: [
      [
        [0, 0],
        [300, 0],
        [300, 200],
        [0, 200],
      ],
    ],
    anchor: [150, 100],
  };
  let p = projectOf([ensureCad(base)]);
  let k = 0;
  while (p.sheets[0].cad!.features.length < count) {
    const s = p.sheets[0];
    if (k % 10 === 3 && s.creases.length < 20) {
      const r = extrudeEdge(s, { kind: "boundary", ring: 0, index: 0 }, 10, 30);
      p = projectOf([appendFeature(s, extrudeFeatureFrom(s, r))]);
    } else if (k % 10 === 7 && s.creases.length < 20) {
      const n = deepClone(p);
      addCrease(n.sheets[0], [20 + k, -500], [20 + k, 500]);
      commitSheetEdits(p, n);
      p = n;
    } else {
      p = drag(p, k % 2 === 0 ? 0.5 : -0.25);
    }
    k++;
  }
  return p.sheets[0];
}

const circle: HoleProfile = { kind: "circle", width: 4, height: 4, radius: 0 };

/**
 * A 300 x 200 sheet with n features: vertical creases and a chain of extrusions first (a sheet holds
 * at most 24 creases, hinges included), then hole batches of `perBatch` circles, single holes and edits
 * interleaved. Holes stop at 480 (a polygon holds at most 512 rings); the rest are edits that nudge
 * one flap corner back and forth.
 */
export function replayBenchSheet(n: number, perBatch = 10): Sheet {
  const extrudes = Math.min(12, Math.round(n * 0.2));
  const creases = Math.min(11, Math.round(n * 0.25));

  const sheet = ensureCad(
    testSheet([rectRing(0, 0, 300, 200)], [], { id: "bench-sheet", name: "bench", anchor: [150, 100] }),
  );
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
