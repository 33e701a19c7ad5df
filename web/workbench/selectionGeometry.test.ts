// Selection points, centre and the flat transform of the selected points.
import { describe, expect, it } from "vitest";
import { basicShapeSheet } from "../history/shapes";
import { rectSheet } from "../model/testSheets";
import type { Sheet } from "../model/types";
import { emptySelection } from "./selection";
import { mapSheetPoints, selectionCenter, selectionPoints, transformSelection2D } from "./selectionGeometry";

const creased = (): Sheet => {
  const s = rectSheet(240, 180);
  s.creases = [{ id: "k", a: [0, 90], b: [240, 90], angle: 0, direction: "valley", side: 1 }];
  return s;
};

describe("selectionPoints and selectionCenter", () => {
  it("reads edge ends, crease ends and all vertices; an empty edge selection falls back to the centroid", () => {
    const s = creased();
    const edges = {
      ...emptySelection("edge"),
      edges: [
        { kind: "boundary" as const, ring: 0, index: 3 },
        { kind: "crease" as const, id: "k" },
        { kind: "crease" as const, id: "gone" },
      ],
    };
    expect(selectionPoints(s, edges)).toEqual([
      [0, 180],
      [0, 0],
      [0, 90],
      [240, 90],
    ]);
    expect(selectionCenter(s, emptySelection("object"))).toEqual([120, 90]);
    expect(selectionPoints(s, emptySelection("edge"))).toEqual([]);
    expect(selectionCenter(s, emptySelection("edge"))).toEqual([120, 90]);
  });
});

describe("transformSelection2D", () => {
  it("moves an edge's ends with the crease ends at them, not the points between", () => {
    const s = creased();
    s.creases.push({ id: "d", a: [0, 0], b: [240, 180], angle: 0, direction: "valley", side: 1 });
    const right = { ...emptySelection("edge"), edges: [{ kind: "boundary" as const, ring: 0, index: 1 }] };
    const out = transformSelection2D(s, right, [60, 0]);
    expect(out.polygon[0]).toEqual([
      [0, 0],
      [300, 0],
      [300, 180],
      [0, 180],
    ]);
    expect(out.creases[1]).toMatchObject({ a: [0, 0], b: [300, 180] });
    expect(out.creases[0]).toMatchObject({ a: [0, 90], b: [240, 90] });
    expect(s.polygon[0][1]).toEqual([240, 0]);
  });

  it("in point mode moves the selected vertex by place only", () => {
    const out = transformSelection2D(
      creased(),
      { ...emptySelection("point"), points: [{ ring: 0, index: 2 }] },
      [10, 20],
    );
    expect(out.polygon[0]).toEqual([
      [0, 0],
      [240, 0],
      [250, 200],
      [0, 180],
    ]);
    expect(out.creases[0].b).toEqual([240, 90]);
  });

  it("throws the sheet check's message for a result that crosses itself", () => {
    const sel = { ...emptySelection("point"), points: [{ ring: 0, index: 2 }] };
    expect(() => transformSelection2D(rectSheet(240, 180), sel, [0, -300])).toThrow("轮廓发生自交，请减少移动距离");
  });
});

describe("mapSheetPoints", () => {
  it("maps path nodes with their handles and flattens ring 0 again", () => {
    const e = basicShapeSheet("ellipse", [0, 0], [100, 60]);
    const out = mapSheetPoints(e, (p) => [p[0] * 2, p[1]]);
    expect(out.outlinePath![0].point).toEqual([200, 30]);
    expect(out.outlinePath![0].in).toEqual([e.outlinePath![0].in![0] * 2, e.outlinePath![0].in![1]]);
    const xs = out.polygon[0].map((p) => p[0]);
    expect(Math.max(...xs)).toBeCloseTo(200, 6);
    expect(Math.min(...xs)).toBeCloseTo(0, 6);
  });
});
