import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { foldDecomposition } from "../model/fold";
import type { Point } from "../model/types";
import { draftFromTask } from "./draft";
import { dielineJobHandler, type DielineJobResponse } from "./job";
import type { IllustratorTask } from "./task";
import { written, type Writing } from "./testCartons";
import { draftWithRoles, openLine, rectLines, task } from "./testDielines";
import { followMessages } from "./testFollow";
import { splitStraight } from "./testWritings";

// Drawings whose topology a hair decides, written the way that used to break them: each reaches
// its sheet by following the messages, as drawn and as written.

const fixture = (name: string) =>
  JSON.parse(readFileSync(new URL(`./fixtures/dielines/${name}.json`, import.meta.url), "utf8")) as IllustratorTask;

type Recognized = Extract<DielineJobResponse, { classified: number }>;

/** The task opened in the editor and recognised, the repair on at 0.001 mm. */
const recognized = (task: IllustratorTask) =>
  dielineJobHandler({
    revision: 1,
    task,
    state: draftFromTask(task),
    mode: "recognize",
    repair: true,
    tolerance: 0.001,
  }) as Recognized;

describe("the drawing's topology is decided on its graph", () => {
  it.each<[string, string, Writing, string]>([
    // A 2 µm cut on the crease's line joins each rounded flap corner to the crease's end.
    ["a flap corner with a 2 µm cut", "R1-flap-corner-curves-2um-stubs", {}, "2 faces, 1 creases, 0 holes"],
    // Turned, the two creases on either side of the hole are on one line only to the tolerance.
    [
      "creases ending on a hole's edge, turned 17°",
      "H1-crease-ends-on-hole-edge",
      { turn: 17, digits: 3 },
      "2 faces, 2 creases, 1 holes",
    ],
    // Rounded to 0.01 mm the stubs are of no length: each is part of its corner.
    [
      "a flap corner whose 2 µm cuts round to nothing",
      "R1-flap-corner-curves-2um-stubs",
      { digits: 2 },
      "2 faces, 1 creases, 0 holes",
    ],
    // Rounded to 0.01 mm, the creases' ends lie off one line by more than the tolerance asked for.
    [
      "creases ending on a hole's edge, turned 17° and rounded to 0.01 mm",
      "H1-crease-ends-on-hole-edge",
      { turn: 17, digits: 2 },
      "2 faces, 2 creases, 1 holes",
    ],
    // An X corner where two creases end: one outline line runs past it along a crease.
    ["an X corner where two creases end", "corner-23-a0-d3", {}, "13 faces, 12 creases, 0 holes"],
    // Rounded, the X's slanted line misses the corner by 2 µm: three nodes a hair apart, which the
    // tolerance named at the corner makes one; turned too, a crease ends a hair from the corner.
    ["an X corner rounded to 0.01 mm", "corner-23-a0-d3", { digits: 2 }, "13 faces, 12 creases, 0 holes"],
    [
      "an X corner turned 17° and rounded to 0.01 mm",
      "corner-23-a0-d3",
      { turn: 17, digits: 2 },
      "13 faces, 12 creases, 0 holes",
    ],
    // The polyline's vertices are one line, not hatching: the 0.003 mm gap at its end is named.
    ["a rounded corner written as chords", "F1-rounded-corner-flattened", {}, "1 faces, 0 creases, 0 holes"],
    ["a stadium hole drawn twice", "D1-stadium-hole-drawn-twice", {}, "1 faces, 0 creases, 1 holes"],
  ])("%s", (_what, name, how, end) => {
    const road = followMessages(written(fixture(name), how));
    expect(road.stuck).toBeNull();
    expect(road.sheets).toHaveLength(1);
    const sheet = road.sheets[0];
    const faces = sheet.creases.length > 0 ? foldDecomposition(sheet).pieces.length : 1;
    expect(`${faces} faces, ${sheet.creases.length} creases, ${sheet.polygon.length - 1} holes`).toBe(end);
  });

  it("names the place and the tolerance where an X corner's nodes stand a hair apart", () => {
    for (const how of [{ digits: 2 }, { turn: 17, digits: 2 }, { turn: 233.7, digits: 2 }]) {
      const road = followMessages(written(fixture("corner-23-a0-d3"), how));
      expect(road.steps).toHaveLength(1);
      expect(road.steps[0]).toMatch(/在 \(-?[0-9.]+, -?[0-9.]+\) 处.*将微小间隙容差设为不小于 0\.0[0-9]+ mm/);
    }
  });

  it("cuts an X's run past along a crease when both are drawn in collinear pieces", () => {
    const road = followMessages(splitStraight(fixture("corner-23-a0-d3")));
    expect(road.stuck).toBeNull();
    expect(road.steps).toEqual([]);
    expect(foldDecomposition(road.sheets[0]).pieces.length).toBe(13);
  });

  it("names where a crease dangles when no tolerance ties it", () => {
    const t = task([...rectLines("e", 0, 0, 100, 100), openLine("crease", [50, 0], [50, 90])]);
    const state = draftWithRoles(t, { "crease#0": "fold" }, "cut");
    const g = dielineJobHandler({ revision: 1, task: t, state, mode: "generate", repair: true, tolerance: 0.001 });
    const issues = "issues" in g ? g.issues : [];
    expect(issues.map((i) => [i.message, i.at])).toEqual([
      ["折痕 ai-t1-0:fold:crease#0:0 悬空，未分隔相邻纸面", [50, 90]],
    ]);
  });

  // A corner arc passes a hair from where a chamfer crosses a crease: its chords as drawn for the
  // lines miss that node, the curve itself does not. The outline closes and the crease folds; what
  // is left is the role of the curves inside the board, asked on them, with no gap named.
  it.each<[string, Writing]>([
    ["as drawn", {}],
    ["turned 17° and rounded to 0.001 mm", { turn: 17, digits: 3 }],
    ["turned 233.7° and rounded to 0.001 mm", { turn: 233.7, digits: 3 }],
  ])("asks the roles of the curves inside the board where a corner arc meets a crossing, %s", (_how, how) => {
    const task = written(fixture("C1-relief-short-of-chamfer"), how);
    const r = recognized(task);
    const role = (prefix: string) => r.state.segments.filter((s) => s.id.startsWith(prefix)).map((s) => s.role);
    expect(new Set(role("outline"))).toEqual(new Set(["cut"]));
    expect(role("crease")).toContain("fold");
    const gaps = r.gaps ?? [];
    expect(gaps.length).toBeGreaterThan(0);
    expect(gaps.every((g) => g.message.includes("用途未能识别"))).toBe(true);
    expect(gaps[0].ids).toEqual(["cornerArc#0"]);
  });

  it("merges a curve drawn twice, in either direction, into one line", () => {
    const task = fixture("D1-stadium-hole-drawn-twice");
    const r = recognized(task);
    const curved = r.state.segments.filter((s) => {
      const [a, b] = [r.state.nodes[s.a], r.state.nodes[s.b]];
      const off = (h: Point | undefined, p: Point) => h !== undefined && Math.hypot(h[0] - p[0], h[1] - p[1]) > 1e-6;
      return off(a.out, a.point) || off(b.in, b.point);
    });
    // Two half circles of two cubics each, every one with the copy it absorbed.
    expect(curved.length).toBe(4);
    expect(curved.every((s) => (s.sourceIds ?? []).length === 2)).toBe(true);
  });
});
