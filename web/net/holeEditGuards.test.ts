// While a hole edit is open every other way of changing the project is refused with its own message and changes nothing.
import { describe, expect, test } from "vitest";
import { prepareProject } from "../document/project";
import { cachedSheetFaces } from "../model/faces";
import { newProject } from "../model/factories";
import { emptySelection } from "../model/refs";
import { crease, rect, testSheet } from "../model/testSheets";
import { loadProject, openProjectAction, saveProjectAction } from "../workbench/projectActions";
import { HOLE_SKETCH_OPEN } from "../workbench/commit";
import { chooseMode, locateBinding, selectSheet } from "../workbench/picking";
import { testWorkbench } from "../workbench/testWorkbench";
import { isHoleEditOpen } from "../workbench/state";
import { ParameterJobSlot } from "../document/parameterJob";
import { createHoleSession } from "./holeSession";
import { editNetDimension } from "./editDimension";
import { boxSelect, dragSheets } from "./netHandlers";

const HOLE_EDIT_OPEN = "请先应用或取消孔位编辑";

/** A workbench with a hole edit open on the first face of the first sheet. */
function held() {
  const project = prepareProject({
    ...newProject(),
    sheets: [
      testSheet([rect(0, 0, 100, 50)], [crease("k", [50, 0], [50, 50], "valley")], { id: "a", anchor: [20, 25] }),
      testSheet([rect(0, 0, 40, 40)], [], { id: "b", anchor: [20, 20], position: [300, 0, 0] }),
    ],
  });
  const wb = testWorkbench(project, { selection: emptySelection("edge"), selectedCrease: "k" });
  const hs = createHoleSession(wb.ctx());
  wb.state = { ...wb.state, holeTarget: { sheetId: "a", faceId: cachedSheetFaces(project.sheets[0])[0].id } };
  hs.sync();
  expect(isHoleEditOpen(wb.state)).toBe(true);
  return { wb, project };
}

type Held = ReturnType<typeof held>;

describe("a hole edit holds the project", () => {
  test.each<[string, (h: Held) => unknown, string]>([
    ["a commit", ({ wb }) => wb.ctx().commitProject((p) => void (p.name = "x")), HOLE_SKETCH_OPEN],
    ["choosing another sheet", ({ wb }) => selectSheet(wb.ctx(), "b"), HOLE_SKETCH_OPEN],
    ["choosing a selection mode", ({ wb }) => chooseMode(wb.ctx(), "point"), HOLE_SKETCH_OPEN],
    [
      "a tool that does not draw or select",
      ({ wb }) => wb.actions().switchTool("crease"),
      "孔位编辑中只能绘图或选择孔，请先应用或取消",
    ],
    ["saving", ({ wb }) => saveProjectAction(wb.ctx()), "请先应用或取消孔位编辑，再保存工程"],
    ["opening a file", ({ wb }) => openProjectAction(wb.ctx()), HOLE_EDIT_OPEN],
    ["loading a sample or a new project", ({ wb }) => loadProject(wb.ctx(), newProject()), HOLE_EDIT_OPEN],
    [
      "deleting lines",
      ({ wb }) => wb.actions().deleteLinesFromProject([{ sheetId: "a", kind: "crease", id: "k" }]),
      HOLE_EDIT_OPEN,
    ],
    ["the Delete key", ({ wb }) => wb.actions().remove(), HOLE_SKETCH_OPEN],
    ["defining an edge dimension", ({ wb }) => wb.actions().defineEdgeDimension(), `Error: ${HOLE_EDIT_OPEN}`],
    [
      "locating a parameter's edge",
      ({ wb }) => locateBinding(wb.ctx(), { sheetId: "a", edgeId: "k" }),
      HOLE_SKETCH_OPEN,
    ],
    ["dragging a sheet in the net", ({ wb }) => dragSheets(wb.ctx(), "b", [10, 0], false), HOLE_SKETCH_OPEN],
  ])("%s is refused", async (_, act, message) => {
    const h = held();
    const before = h.wb.latest.current;
    await act(h);
    expect(h.wb.lastToast()).toBe(message);
    expect(h.wb.latest.current).toBe(before);
    expect(h.wb.state.undoStack).toHaveLength(0);
  });

  test("a net dimension edit is refused in its editor", async () => {
    const { wb } = held();
    const fold = {
      sheetId: "a",
      kind: "fold" as const,
      id: "k",
      a: [0, 0] as [number, number],
      b: [0, 0] as [number, number],
      value: 10,
      label: "折角",
      unit: "°" as const,
    };
    await expect(
      editNetDimension(
        wb.ctx(),
        { slot: new ParameterJobSlot() },
        { ...fold, revision: wb.latest.current.updated },
        10,
      ),
    ).rejects.toThrow(HOLE_EDIT_OPEN);
  });

  test("box selections change nothing; drawing tools, select and move stay choosable", () => {
    const { wb } = held();
    const sel = wb.state.selection;
    boxSelect(wb.ctx(), "a", { objects: ["b"], points: [], edges: [{ kind: "crease", id: "k" }] }, false);
    expect(wb.state.selection).toBe(sel);
    for (const tool of ["rectangle", "pen", "select", "move"] as const) {
      wb.actions().switchTool(tool);
      expect(wb.state.tool).toBe(tool);
    }
    expect(wb.state.holeTarget).not.toBeNull();
  });

  test("with a sketch open no tool can be chosen", () => {
    const { wb } = held();
    wb.state = {
      ...wb.state,
      holeDraft: {
        sheetId: "a",
        faceId: "f",
        center: [10, 10],
        closed: false,
        profile: { kind: "pen", width: 1, height: 1, radius: 0, nodes: [] },
      },
    };
    wb.actions().switchTool("select");
    expect(wb.lastToast()).toBe(HOLE_SKETCH_OPEN);
    expect(wb.state.tool).toBe("move");
  });
});
