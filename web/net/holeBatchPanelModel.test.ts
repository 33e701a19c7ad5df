// The hole-batch panel's rows, keys, selection, check-box edits and gap list, on a 200 x 100 face.
import { describe, expect, test } from "vitest";
import { applyHolePattern } from "../history/holeBatchEdit";
import { deepClone } from "../model/json";
import { rectSheet } from "../model/testSheets";
import type { BatchHole, HoleBatchFeature, HolePattern, HoleProfile } from "../model/cadTypes";
import type { Point } from "../model/types";
import { ensureCad } from "../history/topology";
import {
  clickedSelection,
  gapLines,
  holeRowText,
  holeState,
  numberEntry,
  panelKey,
  panelLayout,
  patternCount,
  patternMembers,
  penCoordinateChange,
  withSelectedEnabled,
  withSelectedInheriting,
} from "./holeBatchPanelModel";

const base = ensureCad(rectSheet(200, 100));
const square: HoleProfile = { kind: "rectangle", width: 10, height: 10, radius: 0 };
const hole = (id: string, at: Point, extra: Partial<BatchHole> = {}): BatchHole => ({
  id,
  uv: [at[0] / 200, at[1] / 100],
  profile: deepClone(square),
  rotation: 0,
  enabled: true,
  ...extra,
});
const batch = (holes: BatchHole[]): HoleBatchFeature => ({
  id: "b",
  kind: "holeBatch",
  faceId: "s1:face:base",
  holes,
  patterns: [],
});
const row = (count: number, gapX = 5): HolePattern => ({
  id: "p",
  sourceId: "s",
  kind: "horizontal",
  spacing: "gap",
  count,
  rows: 1,
  columns: 1,
  gapX,
  gapY: 5,
  members: [],
});

describe("entries", () => {
  test.each([
    ["2.5", 2.5],
    ["-0", -0],
    [" 7 ", 7],
    ["1e3", 1000],
    ["", null],
    ["  ", null],
    ["abc", null],
    ["Infinity", null],
    ["1,5", null],
    ["0x10", null],
    ["1e400", null],
  ])("reads %j as %j", (text, value) => {
    expect(numberEntry(text)).toBe(value);
  });

  test.each([
    [0.4, 1],
    [-3, 1],
    [2.5, 3],
    [4, 4],
  ])("takes the count %d as %d", (v, n) => {
    expect(patternCount(v)).toBe(n);
  });
});

describe("rows and selection", () => {
  test("states a disabled, an independent, a member and a plain hole, and its kind and width", () => {
    const b = applyHolePattern(batch([hole("s", [20, 20]), hole("x", [150, 80])]), row(3));
    const member = b.patterns[0].members[1];
    b.holes.find((h) => h.id === "x")!.enabled = false;
    const members = patternMembers(b);
    expect([...members]).toEqual(b.patterns[0].members.filter((m) => m !== "s"));
    const { items } = panelLayout(base, b);
    const state = (id: string) =>
      holeState(
        items.find((it) => it.item.id === id)!,
        members,
      );
    expect(state("s")).toBe("独立孔");
    expect(state("x")).toBe("已停用");
    expect(state(member)).toBe("排列成员");
    const moved = deepClone(b);
    moved.holes.find((h) => h.id === member)!.independent = true;
    expect(
      holeState(
        panelLayout(base, moved).items.find((it) => it.item.id === member)!,
        members,
      ),
    ).toBe("独立调整");
    expect(holeRowText(items[0])).toBe("矩形 · 10.0 mm");
  });

  test.each([
    [["a", "b"], "c", false, ["c"]],
    [["a", "b"], "c", true, ["a", "b", "c"]],
    [["a", "b"], "a", true, ["b"]],
    [[], "a", true, ["a"]],
  ])("from %j a click on %s (Shift %s) selects %j", (now, id, shift, next) => {
    expect(clickedSelection(now, id, shift)).toEqual(next);
  });

  test.each([
    [{ key: "Delete", ctrlKey: false, metaKey: false }, "del"],
    [{ key: "Backspace", ctrlKey: false, metaKey: false }, "del"],
    [{ key: "Delete", ctrlKey: true, metaKey: false }, null],
    [{ key: "d", ctrlKey: true, metaKey: false }, "copy"],
    [{ key: "D", ctrlKey: false, metaKey: true }, "copy"],
    [{ key: "a", ctrlKey: true, metaKey: false }, "all"],
    [{ key: "a", ctrlKey: false, metaKey: false }, null],
  ])("the key %j does %s", (e, action) => {
    expect(panelKey(e)).toBe(action);
  });
});

describe("edits", () => {
  test("switch and restore only the selected holes, on a copy", () => {
    const b = batch([
      hole("a", [20, 20], { independent: true, offset: [3, 4] }),
      hole("b", [60, 20], { independent: true, offset: [1, 1] }),
    ]);
    const off = withSelectedEnabled(b, ["a"], false);
    expect(off.holes.map((h) => h.enabled)).toEqual([false, true]);
    const back = withSelectedInheriting(b, ["b"]);
    expect(back.holes[1]).not.toHaveProperty("independent");
    expect(back.holes[1].offset).toEqual([0, 0]);
    expect(back.holes[0]).toMatchObject({ independent: true, offset: [3, 4] });
    expect(b.holes.map((h) => [h.enabled, h.independent])).toEqual([
      [true, true],
      [true, true],
    ]);
  });

  test("sets one coordinate of a pen node, a missing handle starting at the point", () => {
    const nodes: NonNullable<HoleProfile["nodes"]> = [{ point: [1, 2] }, { point: [3, 4], in: [5, 6] }];
    penCoordinateChange(0, "out", 1, 9)(nodes);
    penCoordinateChange(1, "in", 0, -1)(nodes);
    expect(nodes).toEqual([
      { point: [1, 2], out: [1, 9] },
      { point: [3, 4], in: [-1, 6] },
    ]);
  });
});

describe("gapLines", () => {
  test("names neighbours by number and marks a gap that differs from the pattern's", () => {
    const b = applyHolePattern(batch([hole("s", [20, 20])]), row(3));
    const p = b.patterns[0];
    const lines = gapLines(panelLayout(base, b).items, p);
    expect(lines.map((l) => l.text)).toEqual(["孔 1 → 2 横净距 5.000 mm", "孔 2 → 3 横净距 5.000 mm"]);
    expect(lines.some((l) => l.changed)).toBe(false);
    const moved = deepClone(b);
    const last = moved.holes.find((h) => h.id === p.members[2])!;
    last.independent = true;
    last.offset = [2, 0];
    const after = gapLines(panelLayout(base, moved).items, p);
    expect(after.map((l) => l.changed)).toEqual([false, true]);
    expect(after[1].text).toBe("孔 2 → 3 横净距 7.000 mm");
  });
});
