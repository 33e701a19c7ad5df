import { describe, expect, it, vi } from "vitest";
import { polygonBounds } from "../model/geometry";
import { deepClone, sameJson } from "../model/json";
import type { Point, Sheet } from "../model/types";
import { applyLocalDimensions } from "./localDimensions";
import { BATCH_ERROR_KEY, PATTERN_REFS_BROKEN, layoutHoleBatch, validateHoleBatch } from "./holeBatch";
import { HOLE_TOO_SMALL } from "./holes";
import { rebuildSheet } from "./replay";
import { rectSheet } from "../model/testSheets";
import type { BatchHole, Feature, HoleBatchFeature, HolePattern, HoleProfile } from "./types";
import { ensureCad } from "./topology";
import { rebuildBeforeFeature } from "./edits";

vi.mock("./localDimensions", async (original) => ({
  ...(await original<typeof import("./localDimensions")>()),
  applyLocalDimensions: vi.fn((_s: unknown, _d: unknown, edges: unknown) => edges),
}));

const FACE = "s1:face:base";
/** 200 x 100 without creases: one face whose box is the sheet, so uv (u, v) sits at (200 u, 100 v). */
const sheet = (): Sheet => ensureCad(rectSheet(200, 100));
const rect = (w: number, h: number): HoleProfile => ({ kind: "rectangle", width: w, height: h, radius: 0 });
const hole = (
  id: string,
  at: Point,
  profile: HoleProfile = rect(10, 4),
  extra: Partial<BatchHole> = {},
): BatchHole => ({
  id,
  uv: [at[0] / 200, at[1] / 100],
  profile,
  rotation: 0,
  enabled: true,
  ...extra,
});
const batch = (holes: BatchHole[], patterns: HolePattern[] = [], id = "batch-01"): HoleBatchFeature => ({
  id,
  kind: "holeBatch",
  faceId: FACE,
  holes,
  patterns,
});
const row = (members: string[], extra: Partial<HolePattern> = {}): HolePattern => ({
  id: "p",
  sourceId: members[0],
  kind: "horizontal",
  spacing: "gap",
  count: members.length,
  rows: 1,
  columns: 1,
  gapX: 5,
  gapY: 5,
  members,
  ...extra,
});
const centres = (b: HoleBatchFeature) =>
  layoutHoleBatch(sheet(), b).map((it) => [+it.center[0].toFixed(9), +it.center[1].toFixed(9)]);
// Copies start where the editor leaves them: anywhere; the pattern places them.
const copies = (n: number) => Array.from({ length: n }, (_, k) => hole(`m${k + 1}`, [150, 90]));

describe("layoutHoleBatch: patterns", () => {
  it.each([
    [
      "gap",
      [
        [20, 50],
        [35, 50],
        [50, 50],
      ],
    ],
    [
      "center",
      [
        [20, 50],
        [25, 50],
        [30, 50],
      ],
    ],
  ])("steps a %s row of a 10 mm wide source by the outline gap or the pitch", (spacing, expected) => {
    const b = batch(
      [hole("s", [20, 50]), ...copies(2)],
      [row(["s", "m1", "m2"], { spacing: spacing as HolePattern["spacing"] })],
    );
    expect(centres(b)).toEqual(expected);
  });

  it("puts a row member two steps beyond the member before it when a slot between them is empty", () => {
    const b = batch([hole("s", [20, 50]), ...copies(2)], [row(["s", "m1", "m2"], { count: 4, slots: [0, 1, 3] })]);
    expect(centres(b)).toEqual([
      [20, 50],
      [35, 50],
      [65, 50],
    ]);
  });

  it("lays a grid out by slot: slot 4 of 2 x 3 at column 1, row 1, every member with the source's box", () => {
    const members = ["s", "m1", "m2", "m3", "m4"];
    const b = batch(
      [hole("s", [20, 30]), ...copies(4)],
      [row(members, { kind: "grid", rows: 2, columns: 3, count: 1, gapY: 6, slots: [0, 1, 2, 3, 4] })],
    );
    expect(centres(b)[4]).toEqual([35, 40]);
  });

  it("moves only the member with an offset; the next one steps from its place without the offset", () => {
    const b = batch(
      [hole("s", [20, 50]), hole("m1", [0, 0], rect(10, 4), { offset: [3, 7] }), hole("m2", [0, 0])],
      [row(["s", "m1", "m2"])],
    );
    expect(centres(b)).toEqual([
      [20, 50],
      [38, 57],
      [50, 50],
    ]);
  });

  it("gives members the source's profile and rotation unless independent, and steps by each member's own extents", () => {
    const tall = hole("m1", [0, 0], rect(4, 20), { independent: true, rotation: 0 });
    const plain = hole("m2", [0, 0], rect(99, 99), { rotation: 45 });
    const b = batch(
      [hole("s", [50, 20], rect(4, 10), { rotation: 0 }), tall, plain],
      [row(["s", "m1", "m2"], { kind: "vertical", gapY: 2 })],
    );
    const items = layoutHoleBatch(sheet(), b);
    expect(items[1].profile).toEqual(rect(4, 20));
    expect([items[2].profile, items[2].rotation]).toEqual([rect(4, 10), 0]);
    // Source bottom at +5, tall member's top at -10: centre 5 + 10 + 2 below; then 10 + 5 + 2 further.
    expect(items.map((it) => it.center[1])).toEqual([20, 37, 54]);
    expect(items.map((it) => it.center[0])).toEqual([50, 50, 50]);
  });

  it("skips empty slots by the source's extent plus the gap, whatever the members' own sizes", () => {
    const wide = hole("m1", [0, 0], rect(30, 4), { independent: true });
    const b = batch([hole("s", [20, 50]), wide], [row(["s", "m1"], { count: 3, slots: [0, 2] })]);
    // One step from the source (5 + 15 + 5) plus one skipped slot (10 + 5).
    expect(centres(b)[1]).toEqual([60, 50]);
  });

  it("refuses a pattern whose member is missing or whose first member is not its source, also when tolerant", () => {
    const s = sheet();
    expect(() => layoutHoleBatch(s, batch([hole("s", [20, 50])], [row(["s", "gone"])]), true)).toThrow(
      PATTERN_REFS_BROKEN,
    );
    const swapped = batch([hole("s", [20, 50]), hole("m1", [0, 0])], [row(["m1", "s"], { sourceId: "s" })]);
    expect(() => layoutHoleBatch(s, swapped, true)).toThrow(PATTERN_REFS_BROKEN);
  });
});

describe("layoutHoleBatch: holes without a shape", () => {
  it("throws for an enabled hole unless tolerant, and draws a substitute rectangle that carries the message", () => {
    const b = batch([hole("a", [50, 50], rect(0.05, 30))]);
    expect(() => layoutHoleBatch(sheet(), b)).toThrow(HOLE_TOO_SMALL);
    const [item] = layoutHoleBatch(sheet(), b, true);
    expect(item.error).toBe(HOLE_TOO_SMALL);
    expect(polygonBounds(item.shape.polygon)).toEqual({ x: 49.5, y: 35, w: 1, h: 30 });
  });

  it("never throws for a disabled hole, and substitutes 10 mm for sizes that are not numbers", () => {
    const b = batch([
      hole(
        "a",
        [50, 50],
        { kind: "circle", width: Number.NaN, height: -3, radius: 0 },
        { enabled: false, rotation: Number.NaN },
      ),
    ]);
    const [item] = layoutHoleBatch(sheet(), b);
    expect(item.error).toBe(HOLE_TOO_SMALL);
    expect(polygonBounds(item.shape.polygon)).toEqual({ x: 45, y: 48.5, w: 10, h: 3 });
  });
});

describe("validateHoleBatch", () => {
  it("keeps the order in which holes were first flagged, also for ids that look like numbers", () => {
    const b = batch([
      hole("10", [100, 50], rect(0.01, 1)),
      hole("2", [20, 50]),
      hole("1", [30, 50]),
      hole("9", [150, 50], rect(10, 10), { enabled: false }),
    ]);
    const errors = validateHoleBatch(sheet(), b);
    expect([...errors]).toEqual([
      ["10", HOLE_TOO_SMALL],
      ["2", "与孔 3 重叠或接触"],
      ["1", "与孔 2 重叠或接触"],
    ]);
  });

  it("finds holes 0.0009 mm apart touching and 0.0011 mm apart free; a later pair rewrites a hole's message", () => {
    const b = batch([
      hole("a", [50, 50]),
      hole("b", [60.0009, 50]),
      hole("c", [40 - 0.0011, 50]),
      hole("d", [50, 53.5], rect(6, 4)),
    ]);
    expect([...validateHoleBatch(sheet(), b)]).toEqual([
      ["a", "与孔 4 重叠或接触"],
      ["b", "与孔 1 重叠或接触"],
      ["d", "与孔 1 重叠或接触"],
    ]);
  });

  it("reports placement failures by hole and a broken layout as the whole batch", () => {
    const s = sheet();
    expect([...validateHoleBatch(s, batch([hole("a", [20, 50]), hole("b", [198, 50], rect(10, 200))]))]).toEqual([]);
    expect([...validateHoleBatch(s, batch([hole("a", [500, 50])]))]).toEqual([
      ["a", "切孔图形与目标纸面没有有效重叠，请移动图形"],
    ]);
    expect([...validateHoleBatch(s, batch([hole("a", [20, 50])], [row(["a", "gone"])]))]).toEqual([
      [BATCH_ERROR_KEY, PATTERN_REFS_BROKEN],
    ]);
    expect([...validateHoleBatch(s, { ...batch([hole("a", [20, 50])]), faceId: "s1:face:other" })]).toEqual([
      [BATCH_ERROR_KEY, "目标面已变化，请重新选择面"],
    ]);
  });
});

describe("hole batch replay", () => {
  function rebuiltWith(...features: Feature[]): Sheet {
    const s = sheet();
    s.cad!.features.push(...deepClone(features));
    return rebuildSheet(s);
  }

  it("cuts the enabled holes in batch order and names each hole's outline after it", () => {
    const w = rebuiltWith(
      batch([
        hole("a", [20, 50]),
        hole("off", [60, 50], rect(10, 4), { enabled: false }),
        hole("b", [100, 50], rect(6, 6), { rotation: 30 }),
      ]),
    );
    expect(w.polygon).toHaveLength(3);
    const ids = new Set(w.topology!.edges.filter((e) => e.ring > 0).map((e) => e.id.split(":")[0]));
    expect(ids).toEqual(new Set(["a", "b"]));
    expect(Object.keys(w)).toEqual(Object.keys(rebuildSheet(sheet())));
  });

  it("reports every flagged hole of a failing batch after the step prefix", () => {
    const first: Feature = { id: "hole-feature", kind: "hole", faceId: FACE, uv: [0.9, 0.5], profile: rect(4, 4) };
    const bad = batch([hole("a", [20, 50]), hole("b", [60, 50]), hole("c", [25, 50])], [], "abcdefgh-batch");
    expect(() => rebuiltWith(first, bad)).toThrow(
      "步骤 2 [holeBatch / abcdefgh] 无法重建：孔组 abcdefgh：孔 1 与孔 3 重叠或接触；孔 3 与孔 1 重叠或接触",
    );
    const broken = batch([hole("a", [20, 50])], [row(["a", "gone"])], "12345678-x");
    expect(() => rebuiltWith(broken)).toThrow("无法重建：孔组 12345678：孔 0 孔排列引用失效");
  });

  it(
    "refuses a batch whose hole splits the sheet, and one that leaves more rings than a file may hold",
    { timeout: 120_000 },
    () => {
      expect(() => rebuiltWith(batch([hole("a", [20, 50]), hole("cut", [100, 50], rect(4, 120))]))).toThrow(
        "孔组导致纸样分件",
      );
      const grid = (from: number, n: number) =>
        Array.from({ length: n }, (_, k) =>
          hole(`h${from + k}`, [5 + 5 * ((from + k) % 39), 4 + 4 * Math.floor((from + k) / 39)], rect(2, 2)),
        );
      expect(
        rebuiltWith({ ...batch(grid(0, 400)), id: "one" }, { ...batch(grid(400, 111)), id: "two" }).polygon,
      ).toHaveLength(512);
      expect(() => rebuiltWith({ ...batch(grid(0, 400)), id: "one" }, { ...batch(grid(400, 112)), id: "two" })).toThrow(
        "步骤 2 [holeBatch / two] 无法重建：纸样最多保留 511 个孔，请减少孔数",
      );
    },
  );
});

describe("rebuildBeforeFeature", () => {
  it("replays the history up to the feature and keeps only the local dimensions of stages still present", () => {
    const s = sheet();
    const early = batch([hole("a", [20, 50])], [], "early");
    const late = batch([hole("b", [100, 50])], [], "late");
    s.cad!.features.push(early, late);
    s.cad!.localDimensions = ["base", "early", "late"].map((stage) => ({
      parameterId: "p",
      edgeId: "e",
      stage,
      length: 10,
    }));
    const before = deepClone(s);
    const w = rebuildBeforeFeature(s, "late");
    expect(w.polygon).toHaveLength(2);
    expect(w.cad!.features.map((f) => f.id)).toEqual(["early"]);
    expect(w.cad!.localDimensions!.map((d) => d.stage)).toEqual(["base", "early"]);
    expect(sameJson(s, before)).toBe(true);
    expect(vi.mocked(applyLocalDimensions)).toHaveBeenCalled();
    expect(rebuildBeforeFeature(s).polygon).toHaveLength(3);
    expect(() => rebuildBeforeFeature(s, "nope")).toThrow("孔组步骤已失效");
  });
});
