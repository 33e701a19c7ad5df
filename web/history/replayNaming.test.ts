import { describe, expect, it } from "vitest";
import { sheetFaces } from "../model/faces";
import type { PathNode, Point, Sheet } from "../model/types";
import { rectSheet, ringSheet } from "../model/testSheets";
import { featurePointOf } from "./featurePoints";
import { rebuildSheet } from "./replay";
import { computeTopology, ensureCad } from "./topology";
import { Namer, type Naming } from "./naming";
import { withoutShortcuts } from "../model/shortcuts";
import type { Feature, FeatureEdge, HoleProfile } from "./types";

/** The rebuilt sheet as text (key order included), or the failure's message. */
function outcome(run: () => Sheet): string {
  try {
    return JSON.stringify(run());
  } catch (err) {
    return `failed: ${(err as Error).message}`;
  }
}

describe("replay of hole histories reusing the naming of the step before", () => {
  let seed = 29;
  const rnd = () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;
  const pick = <T>(list: T[]): T => list[Math.floor(rnd() * list.length)];

  function profile(): HoleProfile {
    const w = 0.5 + rnd() * 12;
    const h = 0.5 + rnd() * 12;
    const kind = pick(["rectangle", "circle", "ellipse", "rounded", "pen"] as const);
    if (kind === "pen") {
      const nodes: PathNode[] = [
        { point: [-w / 2, -h / 2], out: [0, -h] },
        { point: [w / 2, -h / 2] },
        { point: [0, h / 2], in: [w / 2, h / 2] },
      ];
      return { kind, width: w, height: h, radius: 0, nodes };
    }
    return { kind, width: w, height: h, radius: kind === "rounded" ? Math.min(w, h) / 4 : 0 };
  }

  // Mostly well inside, now and then over the outline, on a crease or next to the hole before.
  function uv(last: Point | undefined): Point {
    const r = rnd();
    if (r < 0.08) return [rnd() < 0.5 ? 0 : 1, rnd()];
    if (r < 0.16 && last) return [last[0] + (rnd() - 0.5) * 0.05, last[1] + (rnd() - 0.5) * 0.05];
    return [0.03 + rnd() * 0.94, 0.03 + rnd() * 0.94];
  }

  function feature(sheet: Sheet, k: number, last: Point | undefined): Feature {
    const face = pick(sheetFaces(sheet)).id;
    const r = rnd();
    if (r < 0.05 && k < 3) {
      const x = 40 + rnd() * 160;
      return {
        id: `k${k}`,
        kind: "crease",
        a: featurePointOf(sheet, [x, 0]),
        b: featurePointOf(sheet, [x, 180]),
        crease: { id: `k${k}`, a: [x, 0], b: [x, 180], angle: 90, direction: "valley", side: 1 },
      };
    }
    if (r < 0.1) {
      const edge = pick(sheet.topology!.edges.filter((e) => e.ring === 0 && !e.curved));
      const d: Point = [edge.b[1] - edge.a[1], edge.a[0] - edge.b[0]];
      const len = Math.hypot(d[0], d[1]) || 1;
      return {
        id: `x${k}`,
        kind: "extrude",
        edgeId: edge.id,
        length: 5 + rnd() * 30,
        angle: 90,
        direction: [d[0] / len, d[1] / len],
        hingeId: `x${k}-hinge`,
      };
    }
    if (r < 0.35) {
      const holes = Array.from({ length: 2 + Math.floor(rnd() * 5) }, (_, i) => ({
        id: `b${k}-${i}`,
        uv: uv(last),
        profile: profile(),
        rotation: rnd() < 0.5 ? 0 : rnd() * 360,
        enabled: rnd() > 0.1,
      }));
      return { id: `b${k}`, kind: "holeBatch", faceId: face, holes, patterns: [] };
    }
    return { id: `h${k}`, kind: "hole", faceId: face, uv: uv(last), profile: profile() };
  }

  it("gives the plain replay's sheet, names and labels, or its message, on random histories", () => {
    for (let round = 0; round < 10; round++) {
      const sheet = ensureCad(rectSheet());
      let current = rebuildSheet(sheet);
      let last: Point | undefined;
      for (let k = 0; k < 14; k++) {
        const f = feature(current, k, last);
        sheet.cad!.features.push(f);
        try {
          current = withoutShortcuts(() => rebuildSheet(sheet));
          if (f.kind === "hole") last = f.uv;
        } catch {
          // Keep a failing step now and then: the replay must fail alike.
          if (k < 13 && rnd() < 0.9) sheet.cad!.features.pop();
          else break;
        }
      }
      const plain = outcome(() => withoutShortcuts(() => rebuildSheet(sheet)));
      expect(outcome(() => rebuildSheet(sheet))).toBe(plain);
      // Stopping at a middle feature, where later namings reuse nothing of it.
      const middle = sheet.cad!.features[Math.floor(sheet.cad!.features.length / 2)]?.id;
      if (middle)
        expect(outcome(() => rebuildSheet(sheet, middle))).toBe(
          outcome(() => withoutShortcuts(() => rebuildSheet(sheet, middle))),
        );
    }
  });
});

describe("naming going on from the naming before, on a feature list that grows", () => {
  it("splits and names as computeTopology when new edges reach old ring edges, lie far away, or rings change", () => {
    let seed = 11;
    const rnd = () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;
    const rings: Point[][] = [
      [
        [0, 0],
        [200, 0],
        [200, 100],
        [120, 140],
        [0, 100],
      ],
      [
        [50, 30],
        [80, 30],
        [80, 60],
      ],
      [
        [120, 40],
        [150, 40],
        [150, 70],
        [120, 70],
      ],
    ];
    // A piece along a ring edge, on it, next to it or past its ends; now and then far from all.
    const piece = (k: number): FeatureEdge => {
      if (rnd() < 0.2) {
        const x = 10 + rnd() * 180;
        return { id: `far${k}`, ring: 0, index: 0, a: [x, 90], b: [x + 1, 91], featureId: `g${k}` };
      }
      const src = rings[Math.floor(rnd() * rings.length)];
      const i = Math.floor(rnd() * src.length);
      const m = src[i];
      const y = src[(i + 1) % src.length];
      const nudge = [0, 5e-7, 9e-6, 2e-5][Math.floor(rnd() * 4)] * (rnd() < 0.5 ? -1 : 1);
      const at = (t: number): Point => [
        m[0] + t * (y[0] - m[0]) - (nudge * (y[1] - m[1])) / 100,
        m[1] + t * (y[1] - m[1]) + (nudge * (y[0] - m[0])) / 100,
      ];
      return {
        id: `f${k}`,
        ring: 0,
        index: 0,
        a: at(rnd() * 1.2 - 0.1),
        b: at(rnd() * 1.2 - 0.1),
        curved: rnd() < 0.2,
      };
    };
    for (let round = 0; round < 12; round++) {
      const reused = ringSheet(structuredClone(rings));
      reused.cad = { ...ensureCad(ringSheet(structuredClone(rings))).cad!, labels: {} };
      const namer = new Namer(reused.cad);
      let prior: Naming | undefined;
      const edges: FeatureEdge[] = [];
      for (let step = 0; step < 12; step++) {
        // Now and then a step appends many edges, or a ring is replaced by a moved copy.
        for (let k = Math.floor(rnd() * (step % 6 === 5 ? 90 : 4)); k >= 0; k--) edges.push(piece(edges.length));
        if (rnd() < 0.2) {
          const r = Math.floor(rnd() * reused.polygon.length);
          reused.polygon = reused.polygon.map((ring, i) =>
            i === r ? ring.map((p) => [p[0] + 1e-3, p[1]] as Point) : ring,
          );
        }
        const fresh = ringSheet(structuredClone(reused.polygon));
        fresh.anchor = reused.anchor;
        fresh.cad = structuredClone(reused.cad);
        prior = namer.name(reused, edges, prior, []);
        reused.topology = prior.topology();
        computeTopology(fresh, structuredClone(edges), fresh.cad);
        expect(JSON.stringify(reused)).toBe(JSON.stringify(fresh));
      }
    }
  });
});

/** The rings' own edges as an edit lays them down, ring by ring. */
function chunksOf(rings: Point[][], tag: string): FeatureEdge[][] {
  return rings.map((ring, r) =>
    ring.map((a, i) => ({ id: `${tag}:r${r}:e${i}`, ring: r, index: i, a, b: ring[(i + 1) % ring.length] })),
  );
}

/**
 * Names the sheet's rings as an edit lays them down after `prior`, expects what computeTopology
 * gives a fresh copy, and returns the naming.
 */
function editNamedAsPlain(namer: Namer, sheet: Sheet, prior: Naming | undefined, tag: string): Naming {
  const chunks = chunksOf(sheet.polygon, tag);
  const fresh = ringSheet(structuredClone(sheet.polygon));
  fresh.anchor = sheet.anchor;
  fresh.cad = structuredClone(sheet.cad);
  const naming = namer.name(sheet, chunks.flat(), prior, [], chunks);
  sheet.topology = naming.topology();
  computeTopology(fresh, structuredClone(chunks.flat()), fresh.cad);
  expect(JSON.stringify(sheet)).toBe(JSON.stringify(fresh));
  return naming;
}

/**
 * Names a sheet of a four-point outline and `hole` through three edits of the outline's third
 * point, each step against computeTopology on a fresh copy.
 */
function editsNamedAsPlain(hole: Point[]): void {
  const outline = (x: number): Point[] => [
    [0, 0],
    [200, 0],
    [x, 100],
    [0, 100],
  ];
  const sheet = ringSheet(structuredClone([outline(200), hole]));
  sheet.cad = { ...ensureCad(ringSheet(structuredClone([outline(200), hole]))).cad!, labels: {} };
  const namer = new Namer(sheet.cad);
  let prior: Naming | undefined;
  for (const [k, x] of [200, 201, 200.5].entries()) {
    sheet.polygon = [outline(x), sheet.polygon[1] ?? hole];
    prior = editNamedAsPlain(namer, sheet, prior, `edit${k}`);
  }
}

describe("an edit's new outline against the holes, from on its edge to far away", () => {
  it.each([
    ["on the outline's edge", 0],
    ["within the split tolerance of the outline", 1e-6],
    ["within the clearance of the outline", 1e-4],
    ["within twice the clearance of the outline", 6e-4],
    ["far from the outline", 5],
  ])("a hole corner %s: named as computeTopology names it, before and after the edit", (_, d) => {
    const hole: Point[] = [
      [100, d],
      [110, d + 10],
      [100, d + 20],
      [90, d + 10],
    ];
    editsNamedAsPlain(hole);
  });
});

describe("an edit over a hole that comes near itself", () => {
  it.each([
    ["on its own edge", 5e-7],
    ["within the clearance of its own edge", 4e-5],
    ["within twice the clearance of its own edge", 1e-4],
    ["within four times the clearance of its own edge", 2.5e-4],
    ["far from its own edges", 5],
  ])("a hole vertex %s: named as computeTopology names it, before and after the edit", (_, d) => {
    // Its middle vertex reaches down towards its first edge.
    const hole: Point[] = [
      [90, 10],
      [110, 10],
      [110, 30],
      [101, 30],
      [100, 10 + d],
      [99, 30],
      [90, 30],
    ];
    editsNamedAsPlain(hole);
  });
});

describe("edits between steps that add and remove holes, some touching another", () => {
  it("names every step as computeTopology names it", () => {
    let seed = 7;
    const rnd = () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;
    const square = (x: number, y: number, s = 4): Point[] => [
      [x, y],
      [x + s, y],
      [x + s, y + s],
      [x, y + s],
    ];
    // Pairs: the second's corner on the first's edge, within the clearance of it, or well apart.
    const pool: Point[][] = [];
    for (let k = 0; k < 8; k++) {
      const x = 10 + 20 * k;
      pool.push(square(x, 20));
      const gap = [0, 3e-5, 2][k % 3];
      pool.push(square(x + 2, 24 + gap, 3));
    }
    const outline = (x: number): Point[] => [
      [0, 0],
      [200, 0],
      [x, 100],
      [0, 100],
    ];
    for (let round = 0; round < 4; round++) {
      const on = pool.map(() => rnd() < 0.5);
      const sheet = ringSheet(structuredClone([outline(200)]));
      sheet.cad = { ...ensureCad(ringSheet(structuredClone([outline(200)]))).cad!, labels: {} };
      const namer = new Namer(sheet.cad);
      let prior: Naming | undefined;
      const current = new Map<number, Point[]>();
      for (let step = 0; step < 14; step++) {
        // Most steps edit the outline only; now and then one to three holes come or go first.
        if (step % 3 === 1)
          for (let k = 1 + Math.floor(rnd() * 3); k > 0; k--) {
            const i = Math.floor(rnd() * pool.length);
            on[i] = !on[i];
          }
        // A hole that stays is the ring the step before left (split where a corner touched it).
        const holes = pool.flatMap((ring, i) => (on[i] ? [current.get(i) ?? structuredClone(ring)] : []));
        sheet.polygon = [outline(200 + step / 7), ...holes];
        prior = editNamedAsPlain(namer, sheet, prior, `edit${step}`);
        current.clear();
        pool.forEach((_, i) => on[i] && current.set(i, sheet.polygon[current.size + 1]));
      }
    }
  });
});

describe("edits that put the holes in another order", () => {
  it("names every step as computeTopology names it, holes reordered, repeated, dropped or added", () => {
    const square = (x: number, y: number, s = 4): Point[] => [
      [x, y],
      [x + s, y],
      [x + s, y + s],
      [x, y + s],
    ];
    const outline: Point[] = [
      [0, 0],
      [400, 0],
      [400, 100],
      [0, 100],
    ];
    // Two corners on another square's edge: those two are not clear of each other.
    const holes = Array.from({ length: 40 }, (_, k) => square(5 + 9 * k, 20));
    holes[7] = square(5 + 9 * 6 + 4, 22, 3);
    const moves: [string, (h: Point[][]) => Point[][]][] = [
      ["as they were", (h) => h],
      ["reversed", (h) => [...h].reverse()],
      ["two swapped", (h) => [h[1], h[0], ...h.slice(2)]],
      ["one moved far back", (h) => [...h.slice(1, 35), h[0], ...h.slice(35)]],
      ["one twice", (h) => [...h, h[3]]],
      ["the first dropped, a new one added", (h) => [...h.slice(1), square(5, 60)]],
      ["as at first", (h) => h],
    ];
    const sheet = ringSheet(structuredClone([outline]));
    sheet.cad = { ...ensureCad(ringSheet(structuredClone([outline]))).cad!, labels: {} };
    const namer = new Namer(sheet.cad);
    let prior: Naming | undefined;
    moves.forEach(([, move], step) => {
      // The outline stays the same ring; the holes are the very rings of the step before where kept.
      sheet.polygon = [sheet.polygon[0], ...move(holes)];
      prior = editNamedAsPlain(namer, sheet, prior, `edit${step}`);
    });
  });
});
