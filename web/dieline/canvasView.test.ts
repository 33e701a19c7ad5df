import { describe, expect, test } from "vitest";
import { draftFromTask } from "../import/draft";
import { closedPath, openLine, task } from "../import/testDielines";
import {
  boxSelect,
  expandScope,
  fitView,
  hitSegments,
  resizeView,
  segmentsBounds,
  selectSegments,
  snapToNode,
  wheelFactor,
  zoomView,
} from "./canvasView";

const s = draftFromTask(
  task([
    openLine("a", [0, 0], [100, 0]),
    openLine("b", [0, 10], [100, 10]),
    closedPath("c", [
      [200, 0],
      [210, 0],
      [210, 10],
    ]),
  ]),
);

describe("view", () => {
  test("fit: exact boxes × 1.15, proportioned like the canvas, centred; empty gives 0, 0, 100, 100", () => {
    const v = fitView(segmentsBounds(s, s.segments.slice(0, 2)), 200, 100);
    [v.x, v.y, v.w, v.h].forEach((got, i) => expect(got).toBeCloseTo([-7.5, -23.75, 115, 57.5][i], 9));
    expect(segmentsBounds(s, [])).toEqual({ x: 0, y: 0, w: 100, h: 100 });
    expect(segmentsBounds(s, [s.segments[0]]).h).toBe(1);
  });

  test("zoom keeps the centre point and the width bounds; resize keeps x, w and the vertical centre", () => {
    const v = { x: 0, y: 0, w: 100, h: 50 };
    expect(zoomView(v, 0.5, [100, 50])).toEqual({ x: 50, y: 25, w: 50, h: 25 });
    expect(zoomView(v, 1e-9).w).toBe(0.1);
    expect(zoomView(v, 1e9).w).toBe(10_000_000);
    expect(resizeView(v, 100, 100)).toEqual({ x: 0, y: -25, w: 100, h: 100 });
    expect([wheelFactor(1000), wheelFactor(-1000), wheelFactor(100)]).toEqual([Math.E, 1 / Math.E, Math.exp(0.15)]);
  });
});

describe("picking", () => {
  test.each<[string, [number, number], number, string[]]>([
    ["near a", [50, 0.5], 1, ["a#0"]],
    ["between", [50, 5], 1, []],
    ["both within reach", [50, 5], 6, ["a#0", "b#0"]],
  ])("hitSegments %s", (_n, p, reach, ids) => expect(hitSegments(s, s.segments, p, reach)).toEqual(ids));

  test("snapToNode: the nearest node within reach, as a copy; leaves out the given node", () => {
    const p = snapToNode(s, [0.5, 0.2], 1);
    expect(p).toEqual([0, 0]);
    expect(p).not.toBe(s.nodes["a@0"].point);
    expect(snapToNode(s, [0.5, 0.2], 1, "a@0")).toEqual([0.5, 0.2]);
    expect(snapToNode(s, [5, 5], 1)).toEqual([5, 5]);
  });

  test("box: left to right contains, right to left crosses", () => {
    expect(boxSelect(s, s.segments, [40, -5], [60, 5], false)).toEqual([]);
    expect(boxSelect(s, s.segments, [40, -5], [60, 5], true)).toEqual(["a#0"]);
    expect(boxSelect(s, s.segments, [-1, -1], [101, 1], false)).toEqual(["a#0"]);
    expect(boxSelect(s, s.segments, [200, 0], [210, 10], false)).toEqual(["c#0", "c#1", "c#2"]);
  });

  test("scope and selection rules", () => {
    expect(expandScope(["c#1"], "path", s.segments, s.segments)).toEqual(["c#0", "c#1", "c#2"]);
    expect(expandScope(["c#1"], "segment", s.segments, s.segments)).toEqual(["c#1"]);
    const cur = new Set(["a#0"]);
    expect([...selectSegments(cur, ["b#0"], false, false)]).toEqual(["b#0"]);
    expect([...selectSegments(cur, ["b#0"], true, false)]).toEqual(["a#0", "b#0"]);
    expect([...selectSegments(cur, ["a#0"], true, true)]).toEqual([]);
  });
});
