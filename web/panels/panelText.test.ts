// Texts of the property panels: the selection line, selected rows and the first edge's measure.
import { describe, expect, it } from "vitest";
import { basicShapeSheet } from "../history/shapes";
import { newProject } from "../model/factories";
import { prepareProject } from "../document/project";
import type { Sheet } from "../model/types";
import { emptySelection, type Selection } from "../workbench/selection";
import { edgeLine, firstEdgeOf, rowSelected, selectionLine, singlePoint } from "./panelText";

describe("selectionLine", () => {
  it.each<[Selection, string]>([
    [emptySelection("object"), "已选 1 个对象"],
    [{ ...emptySelection("object"), objects: ["a", "b"] }, "已选 2 个对象"],
    [{ ...emptySelection("point"), points: [{ ring: 0, index: 1 }] }, "已选 1 个控制点"],
    [emptySelection("edge"), "已选 0 条边"],
    [emptySelection("face"), "未选择纸面"],
    [{ ...emptySelection("face"), face: 2 }, "纸面 3"],
  ])("%j", (sel, text) => {
    expect(selectionLine(sel)).toBe(text);
  });
});

describe("rowSelected", () => {
  it("lists the object selection's sheets, else the current sheet", () => {
    expect(rowSelected({ ...emptySelection("object"), objects: ["a"] }, "a", "b")).toBe(true);
    expect(rowSelected({ ...emptySelection("object"), objects: ["a"] }, "b", "b")).toBe(false);
    expect(rowSelected(emptySelection("object"), "b", "b")).toBe(true);
    expect(rowSelected({ ...emptySelection("edge"), objects: ["a"] }, "a", "b")).toBe(false);
  });
});

describe("first edge and point lookups", () => {
  const project = prepareProject(newProject());
  const sheet = project.sheets[0];
  const edge = (index: number): Selection => ({
    ...emptySelection("edge"),
    edges: [{ kind: "boundary", ring: 0, index }],
  });

  it("measures a straight edge with its label and a curved one as 曲线, without touching the sheet", () => {
    const e = firstEdgeOf(sheet, edge(0))!;
    expect(edgeLine(sheet, e)).toMatch(/^纸张 01 \/ E\d+ \/ 240\.000 mm$/);
    const ellipse = basicShapeSheet("ellipse", [0, 0], [100, 60]);
    const before = JSON.stringify(ellipse);
    const c = firstEdgeOf(ellipse, edge(0))!;
    expect(edgeLine(ellipse as Sheet, c)).toMatch(/ \/ 曲线$/);
    expect(JSON.stringify(ellipse)).toBe(before);
    expect(firstEdgeOf(sheet, edge(99))).toBeUndefined();
    expect(firstEdgeOf(sheet, emptySelection("edge"))).toBeUndefined();
  });

  it("finds the single selected point only", () => {
    const one = { ...emptySelection("point"), points: [{ ring: 0, index: 2 }] };
    expect(singlePoint(sheet, one)).toEqual([240, 180]);
    expect(singlePoint(sheet, { ...one, points: [...one.points, { ring: 0, index: 1 }] })).toBeUndefined();
  });
});
