import { afterAll, describe, expect, it } from "vitest";
import { sheetFaces } from "../model/faces";
import { deepClone } from "../model/json";
import { rect, testSheet } from "../model/testSheets";
import type { Sheet } from "../model/types";
import { appendFeature, deleteSheetLines } from "./edits";
import { resizeProfile } from "./holes";
import { holeRingHint, resizedHoleSheet, spliceRingNames } from "./holeResize";
import { editingSequence, rebuiltText, SQUARE_CREASES } from "./testEditing";
import { ensureCad } from "./topology";
import type { CadRecord, Feature } from "./types";

/** The history with hole step `k` resized to `scale` times its width. */
function resized(cad: CadRecord, k: number, scale: number): CadRecord {
  const copy = deepClone(cad);
  const f = copy.features[k];
  if (f.kind !== "hole") throw new Error("not a hole");
  f.profile = resizeProfile(f.profile, "width", f.profile.width * scale);
  return copy;
}

/** The shortcut's sheet as text, with the topology spliced as its holder would; undefined when it declines. */
function shortcutText(sheet: Sheet, featureId: string, history: CadRecord): string | undefined {
  const hint = holeRingHint(sheet, featureId);
  if (!hint) return undefined;
  const r = resizedHoleSheet(sheet, sheet.cad!, hint, history);
  if (!r) return undefined;
  return JSON.stringify({ ...r.sheet, topology: spliceRingNames(sheet.topology!, sheet.id, history, r) });
}

/** Every hole of every few sheets of an editing sequence, resized, against the full replay. */
function differences(seed: number, mix?: Parameters<typeof editingSequence>[3]) {
  const differing: string[] = [];
  let taken = 0;
  let step = 0;
  editingSequence(
    seed,
    24,
    (s) => {
      if (typeof s.after === "string" || step++ % 3 !== 2) return;
      const sheet = s.after;
      sheet.cad!.features.forEach((f, k) => {
        if (f.kind !== "hole") return;
        for (const scale of [0.7, 1.02, 1.6]) {
          const history = resized(sheet.cad!, k, scale);
          const mine = shortcutText(sheet, f.id, deepClone(history));
          if (mine === undefined) continue;
          taken++;
          const full = rebuiltText({ ...sheet, cad: history });
          if (mine !== full)
            differing.push(`step ${step} hole ${k} x${scale}: ${mine.slice(0, 80)} / ${full.slice(0, 80)}`);
        }
      });
    },
    mix,
  );
  return { differing, taken };
}

/** Holes and vertex drags, with a few creases: the histories a hole-size parameter meets most. */
const HOLES_AND_DRAGS = { hole: 8, batch: 3, squareCrease: 1, dragVertex: 3, angle: 1 };

const MIXES = {
  "every kind of edit": undefined,
  "holes among square creases": SQUARE_CREASES,
  "holes and drags": HOLES_AND_DRAGS,
};

// A longer run by hand: HOLE_RESIZE_SEEDS=1-200 npx vitest run web/history/holeResize.test.ts
const [fromSeed, toSeed] = (process.env.HOLE_RESIZE_SEEDS ?? "1-3").split("-").map(Number);
const seeds = Array.from({ length: toSeed - fromSeed + 1 }, (_, i) => fromSeed + i);

describe("a resized hole taken from the replayed sheet against the full replay", () => {
  let taken = 0;
  // The histories made for it must reach the shortcut, or the comparison proves nothing.
  afterAll(() => expect(taken).toBeGreaterThan(10));

  it.each(Object.entries(MIXES).flatMap(([name, mix]) => seeds.map((seed) => [seed, name, mix] as const)))(
    "editing sequence %i, %s: every resize the shortcut takes is the full replay's sheet, bit for bit",
    (seed, _name, mix) => {
      const run = differences(seed, mix);
      expect(run.differing).toEqual([]);
      taken += run.taken;
    },
  );
});

/** A crease across the sheet at x. */
function creaseAt(x: number, id: string): Feature {
  return {
    id,
    kind: "crease",
    a: { uv: [x / 200, 0] },
    b: { uv: [x / 200, 1] },
    crease: { id, a: [x, 0], b: [x, 100], angle: 90, direction: "valley", side: 1 },
  };
}

/** 200 x 100 with a crease at x = 100 and round holes in the left face: a (30, 35), b (30, 65), c (80, 50). */
function threeHoles(): Sheet {
  let sheet = appendFeature(
    ensureCad(testSheet([rect(0, 0, 200, 100)], [], { anchor: [150, 50] })),
    creaseAt(100, "c1"),
  );
  const left = sheetFaces(sheet).find((f) => f.polygon[0].every((p) => p[0] <= 100))!.id;
  const holes = [
    ["a", [0.3, 0.35]],
    ["b", [0.3, 0.65]],
    ["c", [0.8, 0.5]],
  ] as const;
  for (const [id, uv] of holes) {
    const profile = { kind: "circle" as const, width: 10, height: 10, radius: 0 };
    sheet = appendFeature(sheet, { id, kind: "hole", faceId: left, uv: [uv[0], uv[1]], profile });
  }
  return sheet;
}

function resizeOf(sheet: Sheet, id: string, width: number, hintFor = id) {
  const k = sheet.cad!.features.findIndex((f) => f.id === id);
  const history = resized(
    sheet.cad!,
    k,
    width / (sheet.cad!.features[k] as { profile: { width: number } }).profile.width,
  );
  return { hint: holeRingHint(sheet, hintFor), history };
}

describe("a resized hole the shortcut must leave to the full replay", () => {
  it("takes a plain resize, and a hole that passes its neighbour changes place with it", () => {
    const sheet = threeHoles();
    for (const [id, width] of [
      ["a", 12],
      ["b", 12],
    ] as const) {
      const { hint, history } = resizeOf(sheet, id, width);
      const r = resizedHoleSheet(sheet, sheet.cad!, hint!, deepClone(history));
      expect(r).toBeDefined();
      const text = JSON.stringify({ ...r!.sheet, topology: spliceRingNames(sheet.topology!, sheet.id, history, r!) });
      expect(text).toBe(rebuiltText({ ...sheet, cad: history }));
      if (id === "b") expect([r!.from, r!.to]).toEqual([2, 1]);
    }
  });

  const later = (sheet: Sheet, f: Feature) => appendFeature(sheet, f);
  it.each<
    [string, (s: Sheet) => { sheet: Sheet; id: string; width: number; history?: (h: CadRecord) => void; hint?: string }]
  >([
    ["a crease after the hole", (s) => ({ sheet: later(s, creaseAt(150, "c2")), id: "a", width: 12 })],
    [
      "deleted lines",
      (s) => ({ sheet: deleteSheetLines(s, [{ sheetId: s.id, kind: "crease", id: "c1" }]), id: "a", width: 12 }),
    ],
    [
      "a local dimension at the hole's step",
      (s) => ({
        sheet: s,
        id: "a",
        width: 12,
        history: (h) => void (h.localDimensions = [{ parameterId: "p", edgeId: "x", stage: "b", length: 5 }]),
      }),
    ],
    ["a size that reaches the next hole", (s) => ({ sheet: s, id: "a", width: 52 })],
    ["a size that crosses the crease", (s) => ({ sheet: s, id: "c", width: 44 })],
    ["a size that reaches over the outline", (s) => ({ sheet: s, id: "a", width: 72 })],
    [
      "another step changed as well",
      (s) => ({
        sheet: s,
        id: "a",
        width: 12,
        history: (h) => void ((h.features[2] as { uv: number[] }).uv = [0.31, 0.5]),
      }),
    ],
    ["the hint of another hole", (s) => ({ sheet: s, id: "a", width: 12, hint: "b" })],
    [
      "a new shape whose edges take labels",
      (s) => ({
        sheet: s,
        id: "a",
        width: 12,
        history: (h) => {
          const f = h.features.find((x) => x.id === "a") as { profile: object };
          f.profile = { kind: "rounded", width: 12, height: 8, radius: 2 };
        },
      }),
    ],
    [
      "an edit after the hole that moves one of its vertices",
      (s) => {
        const ring = holeRingHint(s, "a")!.vertices;
        const edit: Feature = {
          id: "e1",
          kind: "edit",
          creaseEdits: [],
          moves: [{ id: ring[0].id, delta: [0.5, 0] }],
          handles: [],
          creases: deepClone(s.creases),
        };
        return { sheet: later(s, edit), id: "a", width: 12 };
      },
    ],
  ])("%s", (_name, make) => {
    const c = make(threeHoles());
    const { hint, history } = resizeOf(c.sheet, c.id, c.width, c.hint);
    c.history?.(history);
    expect(hint).toBeDefined();
    const labels = JSON.stringify(history.labels);
    expect(resizedHoleSheet(c.sheet, c.sheet.cad!, hint!, history)).toBeUndefined();
    expect(JSON.stringify(history.labels)).toBe(labels);
  });
});
