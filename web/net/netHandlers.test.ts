// App's answers to the net: picks by tool and mode, box selection in every mode, and sheet drags with Alt copies.
import { describe, expect, test } from "vitest";
import { prepareProject } from "../document/project";
import { newProject } from "../model/factories";
import { emptySelection } from "../model/refs";
import { crease, rect, testSheet } from "../model/testSheets";
import type { Project } from "../model/types";
import { testWorkbench } from "../workbench/testWorkbench";
import type { ToolId } from "../workbench/tools";
import type { SelectionMode } from "../model/refs";
import type { PickEvent } from "../workbench/selection";
import { boxSelect, dragSheets, pickInNet } from "./netHandlers";

function twoSheets(): Project {
  return prepareProject({
    ...newProject(),
    sheets: [
      testSheet([rect(0, 0, 100, 50)], [crease("k", [50, 0], [50, 50], "valley")], {
        id: "a",
        anchor: [20, 25],
        netPosition: [0, 0],
      }),
      testSheet([rect(0, 0, 100, 50)], [], { id: "b", anchor: [50, 25], netPosition: [200, 0], position: [200, 0, 0] }),
    ],
  });
}

describe("pickInNet", () => {
  test.each([
    ["point", "select", [1, 1], "vertex"],
    ["edge", "select", [50, 20], "edge"],
    ["face", "select", [50, 20], "edge"],
    ["edge", "crease", [50, 20], "face"],
    ["object", "fold", [50, 20], "edge"],
    ["point", "extend", [30, 2], "edge"],
    ["object", "select", [30, 20], "face"],
    ["face", "cut", [75, 20], "face"],
  ] as [SelectionMode, ToolId, [number, number], string][])(
    "%s mode, tool %s, at %j picks a %s",
    (mode, tool, k, kind) => {
      const wb = testWorkbench(twoSheets(), { selection: emptySelection(mode), tool });
      const events: PickEvent[] = [];
      // The spatial panel's hook sees every pick first; taking it shows what the net sent.
      wb.handles.spatial = {
        start: () => {},
        pick: (e) => events.push(e) > 0,
        isPicking: () => false,
        cancel: () => {},
        close: () => {},
      };
      pickInNet(wb.ctx(), "a", k, false, 8);
      expect(events).toHaveLength(1);
      expect(
        events[0].vertex ? "vertex" : events[0].edge ? "edge" : events[0].face !== undefined ? "face" : "none",
      ).toBe(kind);
    },
  );

  test("the face is the piece under the point; a point off the paper picks nothing", () => {
    const wb = testWorkbench(twoSheets(), { selection: emptySelection("face") });
    pickInNet(wb.ctx(), "a", [75, 20], false, 8);
    expect(wb.state.selection.face).toBe(1);
    const before = wb.state.selection;
    pickInNet(wb.ctx(), "a", [150, 20], false, 8);
    expect(wb.state.selection).toBe(before);
  });
});

describe("boxSelect", () => {
  test("object mode: Shift adds boxed sheets after the current list, the first becomes current; without Shift only the boxed", () => {
    const wb = testWorkbench(twoSheets(), {
      selection: { ...emptySelection("object"), objects: ["a"] },
      selectedCrease: "k",
    });
    boxSelect(wb.ctx(), "a", { objects: ["b", "a"], points: [], edges: [] }, true);
    expect(wb.state.selection.objects).toEqual(["a", "b"]);
    expect(wb.state.selectedCrease).toBeNull();
    boxSelect(wb.ctx(), "a", { objects: ["b"], points: [], edges: [] }, false);
    expect(wb.state.selection.objects).toEqual(["b"]);
    expect(wb.state.currentSheetId).toBe("b");
    boxSelect(wb.ctx(), "b", { objects: [], points: [], edges: [] }, false);
    expect(wb.state.selection).toMatchObject({ mode: "object", objects: [] });
  });

  test("edge mode keeps the boxed edges once each, only on the current sheet; nothing during a hole edit", () => {
    const e1 = { kind: "crease" as const, id: "k" };
    const wb = testWorkbench(twoSheets(), {
      selection: { ...emptySelection("edge"), edges: [{ kind: "boundary", ring: 0, index: 0 }] },
    });
    boxSelect(wb.ctx(), "a", { objects: [], points: [{ ring: 0, index: 1 }], edges: [e1, e1] }, true);
    expect(wb.state.selection.edges).toEqual([{ kind: "boundary", ring: 0, index: 0 }, e1]);
    expect(wb.state.selection.points).toEqual([]);
    boxSelect(wb.ctx(), "b", { objects: [], points: [], edges: [] }, false);
    expect(wb.state.selection.edges).toHaveLength(2);
    const held = testWorkbench(twoSheets(), {
      holeTarget: { sheetId: "a", faceId: "f" },
      selection: emptySelection("edge"),
    });
    boxSelect(held.ctx(), "a", { objects: [], points: [], edges: [e1] }, false);
    expect(held.state.selection.edges).toEqual([]);
  });
});

describe("dragSheets", () => {
  test("moves the selected objects in the net and in 3D by the same offset, as one step", () => {
    const wb = testWorkbench(twoSheets(), { selection: { ...emptySelection("object"), objects: ["a", "b"] } });
    expect(dragSheets(wb.ctx(), "b", [10, -5], false)).toBe(true);
    const [a, b] = wb.latest.current.sheets;
    expect(a.netPosition).toEqual([10, -5]);
    expect(b.netPosition).toEqual([210, -5]);
    expect(b.position).toEqual([210, 0, -5]);
    expect(wb.state.undoStack).toHaveLength(1);
  });

  test("a sheet outside the selection moves alone; Alt copies it and selects the copy", () => {
    const wb = testWorkbench(twoSheets(), { selection: { ...emptySelection("object"), objects: ["a"] } });
    dragSheets(wb.ctx(), "b", [0, 80], true);
    const sheets = wb.latest.current.sheets;
    expect(sheets).toHaveLength(3);
    expect(sheets[1].netPosition).toEqual([200, 0]);
    expect(sheets[2].netPosition).toEqual([200, 80]);
    expect(sheets[2].name).toMatch(/ 副本$/);
    expect(wb.state.selection.objects).toEqual([sheets[2].id]);
  });
});
