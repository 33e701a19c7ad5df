// A dock panel's stored state, its clamp into the window and where a dragged docked panel starts.
import { describe, expect, it } from "vitest";
import {
  clampDockState,
  defaultDockState,
  draggedTo,
  nextFront,
  parseDockState,
  startDockState,
  undockedAt,
} from "./dockState";

describe("parseDockState", () => {
  it.each([
    ['{"floating":true,"x":10,"y":20,"collapsed":true}', { floating: true, x: 10, y: 20, collapsed: true }],
    ['{"floating":false,"x":10,"y":20}', { floating: false, x: 10, y: 20, collapsed: false }],
    ['{"floating":true,"x":10,"y":20,"collapsed":"yes"}', { floating: true, x: 10, y: 20, collapsed: false }],
    ['{"floating":"true","x":10,"y":20}', undefined],
    ['{"floating":true,"x":"10","y":20}', undefined],
    ['{"floating":true,"x":10}', undefined],
    ["[true,1,2]", undefined],
    ["null", undefined],
    ["{", undefined],
    [null, undefined],
  ])("%j", (text, out) => {
    expect(parseDockState(text)).toEqual(out);
  });
});

describe("clampDockState and startDockState", () => {
  it("opens a panel stored at x 5000 on a 1440 px window at 1112, and a stored y past the bottom at H - 48", () => {
    expect(startDockState('{"floating":true,"x":5000,"y":5000}', 1440, 960)).toEqual({
      floating: true,
      x: 1112,
      y: 912,
      collapsed: false,
    });
    expect(startDockState(null, 1440, 960)).toEqual({ floating: false, x: 700, y: 250, collapsed: false });
    expect(defaultDockState(600).x).toBe(20);
  });

  it("keeps the panel inside narrow and low windows, 8 px from the corner at least", () => {
    const s = { floating: true, x: -50, y: -50, collapsed: false };
    expect(clampDockState(s, 1440, 960)).toMatchObject({ x: 8, y: 8 });
    expect(clampDockState({ ...s, x: 500, y: 500 }, 300, 40)).toMatchObject({ x: 8, y: 8 });
    const inside = { ...s, x: 100, y: 100 };
    expect(clampDockState(inside, 1440, 960)).toBe(inside);
  });
});

describe("undockedAt and nextFront", () => {
  it("starts a dragged docked panel 335 px left of its place, within the window", () => {
    expect(undockedAt(1148, 300, 1440)).toEqual({ x: 813, y: 300 });
    expect(undockedAt(200, 300, 1440)).toEqual({ x: 8, y: 300 });
    expect(undockedAt(5000, 300, 1440)).toEqual({ x: 1112, y: 300 });
  });

  it("floats a docked panel only once the pointer has travelled 4 px; a floating one follows at once", () => {
    const start = { x: 813, y: 300 };
    expect(draggedTo(start, true, 0, 0)).toBeUndefined();
    expect(draggedTo(start, true, 3, -2)).toBeUndefined();
    expect(draggedTo(start, true, -40, 30)).toEqual({ x: 773, y: 330 });
    expect(draggedTo(start, false, 1, 0)).toEqual({ x: 814, y: 300 });
  });

  it("hands out increasing stacking orders above 100", () => {
    const a = nextFront();
    expect(a).toBeGreaterThan(100);
    expect(nextFront()).toBe(a + 1);
  });
});
