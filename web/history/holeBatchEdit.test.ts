import { describe, expect, it } from "vitest";
import { polygonBounds } from "../model/geometry";
import { deepClone, sameJson } from "../model/json";
import { sheetFaces } from "../model/faces";
import type { Point, Project, Sheet } from "../model/types";
import { layoutHoleBatch } from "./holeBatch";
import {
  BATCH_HOLE_LIMIT,
  BATCH_PATTERN_LIMIT,
  NOT_A_BATCH,
  PATTERN_CAPACITY,
  PATTERN_GAP,
  PICK_SOURCE,
  SOURCE_IN_PATTERN,
  applyHolePattern,
  batchHoleFromSketch,
  detachPatternHoles,
  duplicateBatchHoles,
  newHoleBatch,
  patternGaps,
  toHoleBatch,
} from "./holeBatchEdit";
import { FACE_AMBIGUOUS } from "./holes";
import { rectSheet, ringSheet, uRing } from "../model/testSheets";
import type { BatchHole, HoleBatchFeature, HolePattern, HoleProfile } from "./types";
import { ensureCad } from "./topology";

const FACE = "s1:face:base";
const sheet = (): Sheet => ensureCad(rectSheet(200, 100));
const square: HoleProfile = { kind: "rectangle", width: 10, height: 10, radius: 0 };
const hole = (id: string, at: Point, extra: Partial<BatchHole> = {}): BatchHole => ({
  id,
  uv: [at[0] / 200, at[1] / 100],
  profile: deepClone(square),
  rotation: 0,
  enabled: true,
  ...extra,
});
const batch = (holes: BatchHole[], patterns: HolePattern[] = []): HoleBatchFeature => ({
  id: "b",
  kind: "holeBatch",
  faceId: FACE,
  holes,
  patterns,
});
const rowOf = (count: number, extra: Partial<HolePattern> = {}): HolePattern => ({
  id: "p",
  sourceId: "s",
  kind: "horizontal",
  spacing: "gap",
  count,
  rows: 1,
  columns: 1,
  gapX: 5,
  gapY: 5,
  members: [],
  ...extra,
});
/** A batch whose source "s" has a row pattern "p" of the given count, made by the operation itself. */
function withRow(count: number, more: BatchHole[] = []): HoleBatchFeature {
  return applyHolePattern(batch([hole("s", [20, 50]), ...more]), rowOf(count));
}
const centres = (b: HoleBatchFeature) => layoutHoleBatch(sheet(), b).map((it) => it.center.map((v) => +v.toFixed(9)));

describe("newHoleBatch and toHoleBatch", () => {
  it("starts an empty batch on a face with a fresh id", () => {
    const a = newHoleBatch("f");
    expect(a).toEqual({ id: expect.any(String), kind: "holeBatch", faceId: "f", holes: [], patterns: [] });
    expect(newHoleBatch("f").id).not.toBe(a.id);
  });

  it("turns a hole feature into a batch and a single hole that both carry its id, and copies a batch", () => {
    const feature = {
      id: "h",
      kind: "hole" as const,
      faceId: "f",
      uv: [0.2, 0.3] as Point,
      profile: deepClone(square),
    };
    const b = toHoleBatch(feature);
    expect(JSON.stringify(b)).toBe(
      JSON.stringify({
        id: "h",
        kind: "holeBatch",
        faceId: "f",
        patterns: [],
        holes: [{ id: "h", uv: [0.2, 0.3], profile: square, rotation: 0, enabled: true }],
      }),
    );
    expect(b.holes[0].uv).not.toBe(feature.uv);
    const copy = toHoleBatch(b);
    expect(copy).toEqual(b);
    expect(copy.holes).not.toBe(b.holes);
  });

  it("refuses any other feature", () => {
    expect(() => toHoleBatch({ id: "x", kind: "cut", points: [], part: 0 })).toThrow(NOT_A_BATCH);
  });
});

describe("batchHoleFromSketch", () => {
  it("places the sketch centre as fractions of its face's box and copies the profile", () => {
    const s = ensureCad({
      ...rectSheet(100, 100),
      creases: [{ id: "c", a: [40, 0], b: [40, 100], angle: 90, direction: "valley", side: 1 }],
    });
    const right = sheetFaces(s).find((f) => polygonBounds(f.polygon).x === 40)!;
    const profile = { kind: "circle" as const, width: 5, height: 5, radius: 0 };
    const h = batchHoleFromSketch(s, { faceId: right.id, center: [55, 25], closed: true, profile });
    expect(h).toEqual({ id: expect.any(String), uv: [0.25, 0.25], profile, rotation: 0, enabled: true });
    expect(h.profile).not.toBe(profile);
  });

  it("refuses a face whose identifier another face shares", () => {
    const u: Point[] = uRing();
    const s = ensureCad({
      ...ringSheet([u]),
      creases: [{ id: "c", a: [0, 60], b: [100, 60], angle: 90, direction: "valley", side: 1 }],
      anchor: [50, 10],
    });
    const tip = sheetFaces(s).find((f) => polygonBounds(f.polygon).y === 60)!;
    expect(() => batchHoleFromSketch(s, { faceId: tip.id, center: [85, 80], closed: true, profile: square })).toThrow(
      FACE_AMBIGUOUS,
    );
  });
});

describe("applyHolePattern", () => {
  it("creates a row from its source and grows it by copies of the source in the new slots", () => {
    const three = withRow(3);
    expect(three.patterns).toEqual([{ ...rowOf(3), members: three.holes.map((h) => h.id), slots: [0, 1, 2] }]);
    expect(three.holes.slice(1).map((h) => [h.independent, h.offset, h.uv])).toEqual([
      [false, [0, 0], [0.1, 0.5]],
      [false, [0, 0], [0.1, 0.5]],
    ]);
    expect(centres(three)).toEqual([
      [20, 50],
      [35, 50],
      [50, 50],
    ]);

    const five = applyHolePattern(three, { ...three.patterns[0], count: 5 });
    expect(five.holes.slice(0, 3)).toEqual(three.holes);
    expect(five.patterns[0].members.slice(0, 3)).toEqual(three.patterns[0].members);
    expect(five.patterns[0].slots).toEqual([0, 1, 2, 3, 4]);
    expect(centres(five).map((c) => c[0])).toEqual([20, 35, 50, 65, 80]);
  });

  it("moves the pattern to the end of the list and leaves its arguments as they were", () => {
    const b = withRow(2, [hole("t", [20, 80])]);
    const two = applyHolePattern(b, rowOf(2, { id: "q", sourceId: "t" }));
    const before = deepClone(two);
    const grown = applyHolePattern(two, { ...two.patterns[0], count: 3 });
    expect(grown.patterns.map((p) => p.id)).toEqual(["q", "p"]);
    expect(sameJson(two, before)).toBe(true);
  });

  it.each<[string, (h: BatchHole) => void]>([
    ["disabled", (h) => (h.enabled = false)],
    ["independent", (h) => (h.independent = true)],
    ["offset", (h) => (h.offset = [0, 1e-7])],
  ])("removes members beyond a smaller count, but a %s one only when forced", (_name, adjust) => {
    const five = withRow(5);
    const plain = applyHolePattern(five, { ...five.patterns[0], count: 3 });
    expect(plain.holes).toHaveLength(3);
    expect(plain.patterns[0].slots).toEqual([0, 1, 2]);

    adjust(five.holes[4]);
    expect(() => applyHolePattern(five, { ...five.patterns[0], count: 3 })).toThrow(
      "减少排列将移除已调整或被引用的孔：孔 5；请先转为独立孔或解除引用",
    );
    expect(applyHolePattern(five, { ...five.patterns[0], count: 3 }, undefined, true).holes).toHaveLength(3);
  });

  it("counts a member as referenced when a parameter binds it, its batch id, or one of its edges", () => {
    const five = withRow(5);
    const [h4, h5] = [five.holes[3].id, five.holes[4].id];
    const bindings = [{ holeId: "other" }, { edgeId: `${h4}:e2` }, { featureId: h5 }, { edgeId: `${h5}x:e0` }];
    const project = { parameters: bindings.map((binding) => ({ binding })) } as unknown as Pick<Project, "parameters">;
    expect(() => applyHolePattern(five, { ...five.patterns[0], count: 3 }, project)).toThrow("孔 4、孔 5；");
  });

  it.each([
    ["a count of 0", rowOf(0)],
    ["a count of 201", rowOf(201)],
    ["a 15 x 15 grid", rowOf(1, { kind: "grid", rows: 15, columns: 15 })],
    ["a row whose unused rows value is 0", rowOf(3, { rows: 0 })],
    ["a count of 2.5", rowOf(2.5)],
  ])("refuses %s", (_name, pattern) => {
    expect(() => applyHolePattern(batch([hole("s", [20, 50])]), pattern)).toThrow(PATTERN_CAPACITY);
  });

  it("refuses gaps that are not positive, a missing source, and a source held by another pattern", () => {
    const b = batch([hole("s", [20, 50])]);
    expect(() => applyHolePattern(b, rowOf(2, { gapX: 0 }))).toThrow(PATTERN_GAP);
    expect(() => applyHolePattern(b, rowOf(2, { gapY: Number.NaN }))).toThrow(PATTERN_GAP);
    expect(() => applyHolePattern(b, rowOf(2, { sourceId: "none" }))).toThrow(PICK_SOURCE);
    const three = withRow(3);
    expect(() => applyHolePattern(three, rowOf(2, { id: "q", sourceId: three.holes[1].id }))).toThrow(
      SOURCE_IN_PATTERN,
    );
  });

  it("refuses results a project file may not hold: more than 500 holes or 200 patterns", () => {
    const many = batch(Array.from({ length: 400 }, (_, k) => hole(k ? `h${k}` : "s", [20, 50])));
    expect(() => applyHolePattern(many, rowOf(1, { kind: "grid", rows: 10, columns: 20 }))).toThrow(BATCH_HOLE_LIMIT);
    expect(applyHolePattern(many, rowOf(1, { kind: "grid", rows: 10, columns: 10 })).holes).toHaveLength(499);

    const patterns = Array.from({ length: 200 }, (_, k) =>
      rowOf(1, { id: `p${k}`, sourceId: `h${k + 1}`, members: [`h${k + 1}`] }),
    );
    expect(() => applyHolePattern(batch(many.holes, patterns), rowOf(1))).toThrow(BATCH_PATTERN_LIMIT);
  });
});

describe("detachPatternHoles", () => {
  it("frees every member of a pattern whose source is detached, where and as laid out, and drops the pattern", () => {
    const three = withRow(3);
    three.holes[2].profile = { kind: "circle", width: 99, height: 99, radius: 0 };
    three.holes[1].offset = [0, 5];
    const freed = detachPatternHoles(sheet(), three, ["s"]);
    expect(freed.patterns).toEqual([]);
    expect(centres(freed)).toEqual(centres(three));
    expect(freed.holes.every((h) => !("offset" in h) && !("independent" in h) && sameJson(h.profile, square))).toBe(
      true,
    );
  });

  it("leaves an empty slot behind a detached member that later growth does not refill", () => {
    const three = withRow(3);
    const [, m1, m2] = three.holes.map((h) => h.id);
    const gap = detachPatternHoles(sheet(), three, [m1]);
    expect(gap.patterns[0]).toMatchObject({ members: ["s", m2], slots: [0, 2] });
    expect(centres(gap)).toEqual(centres(three));
    const four = applyHolePattern(gap, { ...gap.patterns[0], count: 4 });
    expect(four.patterns[0].slots).toEqual([0, 2, 3]);
  });
});

describe("duplicateBatchHoles", () => {
  it("appends free copies on top of their originals with the profile and rotation in force", () => {
    const three = withRow(3);
    const ids = [three.holes[2].id, "s"];
    const { batch: out, ids: copies } = duplicateBatchHoles(sheet(), three, ids);
    expect(copies).toHaveLength(2);
    expect(out.holes.slice(3).map((h) => h.id)).toEqual(copies);
    const c = centres(out);
    expect([c[3], c[4]]).toEqual([c[0], c[2]]);
    expect(out.holes.slice(3).every((h) => !("offset" in h) && !("independent" in h))).toBe(true);
    expect(out.patterns).toEqual(three.patterns);
  });

  it("refuses to pass 500 holes in a batch", () => {
    const b = batch(Array.from({ length: 495 }, (_, k) => hole(`h${k}`, [20, 50])));
    expect(() =>
      duplicateBatchHoles(
        sheet(),
        b,
        b.holes.slice(0, 10).map((h) => h.id),
      ),
    ).toThrow(BATCH_HOLE_LIMIT);
    expect(
      duplicateBatchHoles(
        sheet(),
        b,
        b.holes.slice(0, 5).map((h) => h.id),
      ).batch.holes,
    ).toHaveLength(500);
  });
});

describe("patternGaps", () => {
  it("measures a row of 10 mm squares at gap 5 as 5, and a grid by its left and upper neighbours", () => {
    const two = withRow(2);
    expect(patternGaps(layoutHoleBatch(sheet(), two), two.patterns[0])).toEqual([
      { a: "s", b: two.holes[1].id, axis: 0, gap: 5 },
    ]);

    const grid = applyHolePattern(
      batch([hole("s", [20, 20])]),
      rowOf(1, { kind: "grid", rows: 2, columns: 2, gapY: 3 }),
    );
    const [, right, below, diagonal] = grid.holes.map((h) => h.id);
    expect(patternGaps(layoutHoleBatch(sheet(), grid), grid.patterns[0]).map((g) => [g.a, g.b, g.axis, g.gap])).toEqual(
      [
        ["s", right, 0, 5],
        ["s", below, 1, 3],
        [below, diagonal, 0, 5],
        [right, diagonal, 1, 3],
      ],
    );
  });
});
