// The workbench actions through the real commit path: tools, sheet operations, removal, dimensions, files and groups.
import { describe, expect, it, vi } from "vitest";
import { basicShapeSheet } from "../history/shapes";
import { resolveEdgeRef } from "../history/topology";
import { cachedSheetFaces } from "../model/faces";
import { defaultSheet, newProject } from "../model/factories";
import { prepareProject } from "../document/project";
import type { Project, Sheet } from "../model/types";
import { emptySelection } from "./selection";
import type { ParameterPanelHandle, WorkbenchPatch } from "./state";
import { testWorkbench } from "./testWorkbench";

function projectOf(...sheets: Sheet[]): Project {
  const p = newProject();
  p.sheets = sheets;
  return prepareProject(p);
}

const rect = (w: number, h: number, x = 0) => {
  const s = defaultSheet(w, h, `纸 ${w}`);
  s.position = [x, 0, 0];
  return s;
};

const edgeSel = (ring = 0, index = 0) => ({
  ...emptySelection("edge"),
  edges: [{ kind: "boundary" as const, ring, index }],
});

describe("switchTool", () => {
  it("sets the tool, empties the draft and the node count, cancels the 3D view's work", () => {
    const wb = testWorkbench(undefined, { draft: [[1, 2]], drawingCount: 3 });
    const cancel = vi.fn();
    wb.handles.scene = { isDragging: () => false, fit: () => {}, cancel, finishDrawing: () => {} };
    wb.actions().switchTool("rotate");
    expect(wb.state).toMatchObject({ tool: "rotate", draft: [], drawingCount: 0, holeTarget: null });
    expect(cancel).toHaveBeenCalledOnce();
  });

  it("switches the selection to edge mode for the extend tool, keeping its references", () => {
    const wb = testWorkbench(undefined, { selection: { ...emptySelection("point"), points: [{ ring: 0, index: 1 }] } });
    wb.actions().switchTool("extend");
    expect(wb.state.selection).toEqual({ ...emptySelection("edge"), points: [{ ring: 0, index: 1 }] });
  });

  it("answers H without a face by switching to face mode, leaving the tool as it was", () => {
    const wb = testWorkbench(undefined, { tool: "select" });
    wb.actions().switchTool("hole");
    expect(wb.state.tool).toBe("select");
    expect(wb.state.selection.mode).toBe("face");
    expect(wb.lastToast()).toBe("先选择一个纸面，再选择图形绘孔");
  });

  it("opens a hole edit on the selected face with the circle tool once the hole-edit session is there", () => {
    const wb = testWorkbench(undefined, { selection: { ...emptySelection("face"), face: 0 } });
    wb.actions().switchTool("hole");
    // Without the session the tool changes but no target locks the workbench.
    expect(wb.state).toMatchObject({ tool: "circle", holeTarget: null });
    wb.handles.holeSession = { undo: () => {}, redo: () => {} };
    wb.actions().switchTool("hole");
    const sheet = wb.state.project.sheets[0];
    expect(wb.state.holeTarget).toEqual({ sheetId: sheet.id, faceId: cachedSheetFaces(sheet)[0].id });
  });

  it("during a hole edit allows only drawing, select and move; while a sketch is drawn refuses everything", () => {
    const target = { sheetId: "s", faceId: "f" };
    const wb = testWorkbench(undefined, { holeTarget: target, tool: "circle" });
    wb.actions().switchTool("rotate");
    expect(wb.state.tool).toBe("circle");
    expect(wb.lastToast()).toBe("孔位编辑中只能绘图或选择孔，请先应用或取消");
    wb.actions().switchTool("select");
    expect(wb.state).toMatchObject({ tool: "select", holeTarget: target });

    const sketch = {
      sheetId: "s",
      faceId: "f",
      center: [0, 0],
      closed: false,
      profile: { kind: "circle", width: 1, height: 1, radius: 0 },
    };
    const drawing = testWorkbench(undefined, {
      holeTarget: target,
      holeDraft: sketch as WorkbenchPatch["holeDraft"],
      tool: "pen",
    });
    drawing.actions().switchTool("move");
    expect(drawing.state.tool).toBe("pen");
    expect(drawing.lastToast()).toBe("请先确定或取消当前绘孔草图");
  });
});

describe("addPlane, createShapeBySize and addSheet", () => {
  it("adds the second sheet of a new project as 纸张 01 02, 50 mm right of the current one, and makes it current", () => {
    const wb = testWorkbench(undefined, {
      tool: "rotate",
      selection: { ...emptySelection("face"), face: 0 },
      selectedCrease: "x",
    });
    wb.actions().addPlane();
    const sheets = wb.state.project.sheets;
    expect(sheets.map((s) => s.name)).toEqual(["纸张 01", "纸张 01 02"]);
    expect(sheets[1].position).toEqual([290, 0, 0]);
    expect(wb.state).toMatchObject({
      currentSheetId: sheets[1].id,
      tool: "move",
      selectedCrease: null,
      drawingCount: 0,
    });
    expect(wb.state.selection).toEqual(emptySelection("edge"));
    expect(wb.fits).toBe(1);
    expect(wb.state.undoStack).toHaveLength(1);
  });

  it("creates a circle of the width on both sides and ignores tools that are not shapes", () => {
    const wb = testWorkbench(undefined, { tool: "circle", shapeWidth: 80, shapeHeight: 30 });
    wb.actions().createShapeBySize();
    const made = wb.state.project.sheets[1];
    const box = (s: Sheet) => {
      const xs = s.polygon[0].map((p) => p[0]);
      const ys = s.polygon[0].map((p) => p[1]);
      return [Math.max(...xs) - Math.min(...xs), Math.max(...ys) - Math.min(...ys)];
    };
    box(made).forEach((v) => expect(v).toBeCloseTo(80, 1));
    expect(made.name).toBe("椭圆纸样 02");

    const other = testWorkbench(undefined, { tool: "move" });
    other.actions().createShapeBySize();
    expect(other.state.project.sheets).toHaveLength(1);
  });

  it("does not keep the caller's sheet object, and a refused add changes nothing", () => {
    const wb = testWorkbench();
    const given = basicShapeSheet("rectangle", [0, 0], [10, 10]);
    expect(wb.actions().addSheet(given)).toBe(true);
    expect(wb.state.project.sheets[1]).not.toBe(given);
    expect(given.name).toBe("矩形纸样");

    const full = testWorkbench(projectOf(...Array.from({ length: 100 }, () => rect(10, 10))));
    expect(full.actions().addSheet(rect(10, 10))).toBe(false);
    expect(full.lastToast()).toBe("每个工程最多 100 个对象");
    expect(full.state.project.sheets).toHaveLength(100);
  });
});

describe("duplicate", () => {
  it("moves every copy by the current sheet's width plus 40 mm and selects the copies as objects", () => {
    const p = projectOf(rect(100, 50), rect(300, 50, 500), rect(240, 180, 1000));
    const [a, b, c] = p.sheets;
    const wb = testWorkbench(p, {
      currentSheetId: c.id,
      selection: { ...emptySelection("object"), objects: [b.id, a.id] },
    });
    wb.actions().duplicate();
    const sheets = wb.state.project.sheets;
    expect(sheets).toHaveLength(5);
    const copies = sheets.slice(3);
    expect(copies.map((s) => s.name)).toEqual(["纸 100 副本", "纸 300 副本"]);
    expect(copies.map((s) => s.position[0])).toEqual([280, 780]);
    expect(copies.every((s) => !p.sheets.some((o) => o.id === s.id))).toBe(true);
    expect(wb.state.selection).toEqual({ ...emptySelection("object"), objects: copies.map((s) => s.id) });
  });

  it("copies the current sheet outside object mode", () => {
    const wb = testWorkbench();
    wb.actions().duplicate();
    expect(wb.state.project.sheets.map((s) => s.name)).toEqual(["纸张 01", "纸张 01 副本"]);
  });
});

describe("remove", () => {
  it("removes the current sheet and its attachments when nothing is selected in edge mode", () => {
    const p = projectOf(rect(100, 100), rect(100, 100, 200), rect(100, 100, 400));
    const [a, b, c] = p.sheets;
    p.attachments = [
      { id: "t1", kind: "glue", a: a.id, b: b.id, pointA: [50, 50], pointB: [50, 50], offset: [0, 1, 0] },
      { id: "t2", kind: "glue", a: a.id, b: c.id, pointA: [50, 50], pointB: [50, 50], offset: [0, 1, 0] },
    ];
    const wb = testWorkbench(p, { currentSheetId: b.id });
    wb.actions().remove();
    expect(wb.state.project.sheets.map((s) => s.id)).toEqual([a.id, c.id]);
    expect(wb.state.project.attachments.map((t) => t.id)).toEqual(["t2"]);
  });

  it("removes the listed objects in object mode", () => {
    const p = projectOf(rect(100, 100), rect(100, 100, 200), rect(100, 100, 400));
    const [a, b, c] = p.sheets;
    const wb = testWorkbench(p, { selection: { ...emptySelection("object"), objects: [a.id, c.id] } });
    wb.actions().remove();
    expect(wb.state.project.sheets.map((s) => s.id)).toEqual([b.id]);
  });

  it("refuses parts of the paper, and the last sheet", () => {
    const two = testWorkbench(projectOf(rect(100, 100), rect(100, 100, 200)), { selection: edgeSel() });
    two.actions().remove();
    expect(two.lastToast()).toBe("组件删除会破坏纸面；请用切割或开孔改变轮廓");
    expect(two.state.project.sheets).toHaveLength(2);

    const one = testWorkbench();
    one.actions().remove();
    expect(one.lastToast()).toBe("工程至少需要一张纸样");
    expect(one.state.undoStack).toHaveLength(0);
  });

  it("deletes the selected crease as one undoable line deletion", () => {
    const wb = testWorkbench(undefined, { selection: edgeSel() });
    wb.actions().creaseFromSelection();
    const id = wb.state.selectedCrease!;
    expect(wb.state.project.sheets[0].creases.map((c) => c.id)).toEqual([id]);
    wb.actions().remove();
    expect(wb.state.project.sheets[0].creases).toEqual([]);
    expect(wb.state).toMatchObject({ selectedCrease: null, selection: emptySelection("edge") });
    expect(wb.lastToast()).toBe("已删除 1 条线，可撤销");
  });

  it("leaves Delete to the net's line mode when the net is active and takes it", () => {
    const wb = testWorkbench(projectOf(rect(100, 100), rect(100, 100, 200)), { activeView: "net" });
    wb.handles.net = {
      fit: () => {},
      focus: () => {},
      selectLines: () => {},
      deleteLines: () => true,
      finishDrawing: () => {},
      closeEditor: () => {},
    };
    wb.actions().remove();
    expect(wb.state.project.sheets).toHaveLength(2);
  });
});

describe("creaseFromSelection", () => {
  it("makes a crease 30 mm inside the selected outline edge, selects it and picks the fold tool", () => {
    const wb = testWorkbench(undefined, { selection: edgeSel(0, 0), draft: [[1, 1]] });
    wb.actions().creaseFromSelection();
    const crease = wb.state.project.sheets[0].creases[0];
    expect([crease.a, crease.b]).toEqual([
      [0, 30],
      [240, 30],
    ]);
    expect(wb.state).toMatchObject({
      selectedCrease: crease.id,
      tool: "fold",
      draft: [],
      selection: { ...emptySelection("edge"), edges: [{ kind: "crease", id: crease.id }] },
    });
  });

  it("crosses the selection centre vertically, and shows the kernel's refusal", () => {
    const wb = testWorkbench(undefined, { selection: emptySelection("object"), creaseOrientation: "vertical" });
    wb.actions().creaseFromSelection();
    const crease = wb.state.project.sheets[0].creases[0];
    expect([crease.a, crease.b]).toEqual([
      [120, 0],
      [120, 180],
    ]);
    wb.actions().creaseFromSelection();
    expect(wb.lastToast()).toBe("该位置已有折痕");
    expect(wb.state.project.sheets[0].creases).toHaveLength(1);
  });
});

describe("defineEdgeDimension", () => {
  function withPanel(patch: WorkbenchPatch) {
    const wb = testWorkbench(undefined, patch);
    const define = vi.fn();
    const panel: ParameterPanelHandle = { define, isPicking: () => false, pickEdge: () => false, cancel: () => {} };
    wb.handles.parameter = panel;
    return { wb, define };
  }

  it("asks the parameter panel for the resolved straight edge at the base stage and picks the move tool", () => {
    const { wb, define } = withPanel({ selection: edgeSel(0, 1), tool: "rotate" });
    wb.actions().defineEdgeDimension();
    const sheet = wb.state.project.sheets[0];
    const edge = resolveEdgeRef(structuredClone(sheet), { kind: "boundary", ring: 0, index: 1 });
    expect(define).toHaveBeenCalledWith({ sheetId: sheet.id, edgeId: edge.id, stage: "base" });
    expect(wb.state.tool).toBe("move");
  });

  it.each([
    ["no edge", { selection: emptySelection("edge") }, "Error: 请先选中一条直边"],
    [
      "a hole edit",
      { selection: edgeSel(), holeTarget: { sheetId: "s", faceId: "f" } },
      "Error: 请先应用或取消孔位编辑",
    ],
    [
      "a crease that is gone",
      { selection: { ...emptySelection("edge"), edges: [{ kind: "crease" as const, id: "gone" }] } },
      "Error: 折痕引用失效",
    ],
  ])("refuses %s with the error's text form", (_name, patch, message) => {
    const { wb, define } = withPanel(patch as WorkbenchPatch);
    wb.actions().defineEdgeDimension();
    expect(wb.lastToast()).toBe(message);
    expect(define).not.toHaveBeenCalled();
  });

  it("refuses a curved edge", () => {
    const p = projectOf(basicShapeSheet("ellipse", [0, 0], [100, 60]));
    const wb = testWorkbench(p, { selection: edgeSel(0, 0) });
    wb.actions().defineEdgeDimension();
    expect(wb.lastToast()).toBe("Error: 曲线请使用孔直径或宽高参数");
  });
});

describe("keys to the file actions", () => {
  it("sends Ctrl+S and Ctrl+O to the project-file save and open with the context", async () => {
    const wb = testWorkbench();
    const saveProject = vi.fn(async () => true);
    const openProject = vi.fn(async () => true);
    const actions = wb.actions({ saveProject, openProject });
    const key = (k: string) =>
      actions.onKey({ key: k, ctrlKey: true, metaKey: false, shiftKey: false, preventDefault: () => {} });
    expect(key("s")).toBe("save");
    expect(key("o")).toBe("open");
    await Promise.resolve();
    expect(saveProject).toHaveBeenCalledOnce();
    expect(openProject).toHaveBeenCalledOnce();
    expect(saveProject.mock.calls[0]).toHaveLength(1);
  });
});

describe("escape", () => {
  it("clears sketches, drafts, menus and dialogs and cancels the panels' picking", () => {
    const wb = testWorkbench(undefined, {
      draft: [[1, 1]],
      assemblySource: { id: "s", point: [0, 0] },
      contextMenu: { x: 1, y: 1, net: false },
      exportOpen: true,
      helpOpen: true,
      lastExtrusion: {},
    });
    const cancels = [vi.fn(), vi.fn(), vi.fn()];
    wb.handles.parameter = { define: () => {}, isPicking: () => false, pickEdge: () => false, cancel: cancels[0] };
    const close = () => {};
    wb.handles.placement = { start: () => {}, pick: () => false, isPicking: () => false, cancel: cancels[1], close };
    wb.handles.spatial = { start: () => {}, pick: () => false, isPicking: () => false, cancel: cancels[2], close };
    wb.actions().onKey({ key: "Escape", ctrlKey: false, metaKey: false, shiftKey: false, preventDefault: () => {} });
    expect(wb.state).toMatchObject({
      draft: [],
      assemblySource: null,
      contextMenu: null,
      exportOpen: false,
      helpOpen: false,
      lastExtrusion: null,
      holeDraft: null,
    });
    cancels.forEach((c) => expect(c).toHaveBeenCalledOnce());
  });
});

describe("panel edits", () => {
  it("moves a single control point to the typed coordinate", () => {
    const wb = testWorkbench(undefined, { selection: { ...emptySelection("point"), points: [{ ring: 0, index: 2 }] } });
    wb.actions().moveControlPoint(0, 260);
    expect(wb.state.project.sheets[0].polygon[0][2]).toEqual([260, 180]);
    expect(wb.state.project.sheets[0].polygon[0][1]).toEqual([240, 0]);
  });

  it("refuses a direction change of a locked crease", () => {
    const wb = testWorkbench(undefined, { selection: edgeSel() });
    wb.actions().creaseFromSelection();
    const id = wb.state.selectedCrease!;
    wb.actions().setCreaseDirection("mountain");
    expect(wb.state.project.sheets[0].creases[0].direction).toBe("mountain");
    const locked = wb.state.project;
    locked.sheets[0].folding = { lockedCreases: [id] };
    wb.actions().setCreaseDirection("valley");
    expect(wb.lastToast()).toBe("该折痕角度已锁定，请先在折纸联动面板解除锁定");
    expect(wb.state.project.sheets[0].creases[0].direction).toBe("mountain");
  });

  it("sets the datum only on a base vertex", () => {
    const wb = testWorkbench(undefined, {
      selection: { ...emptySelection("point"), points: [{ ring: 0, index: 0, id: "made-later" }] },
    });
    wb.actions().setFixedVertex();
    expect(wb.lastToast()).toBe("请选择基础轮廓顶点作为尺寸基准");
    expect(wb.state.undoStack).toHaveLength(0);
  });
});

describe("group activation", () => {
  it("refuses members on two sheets and opens the net's line mode for cuts only", () => {
    const p = projectOf(rect(100, 100), rect(100, 100, 200));
    const [a, b] = p.sheets;
    p.sheets[0].cuts = [{ id: "cut-1", a: [10, 10], b: [20, 20] }];
    const wb = testWorkbench(p, { currentSheetId: b.id });
    const selectLines = vi.fn();
    wb.handles.net = {
      fit: () => {},
      focus: () => {},
      selectLines,
      deleteLines: () => false,
      finishDrawing: () => {},
      closeEditor: () => {},
    };
    const boundary = (s: Sheet) => ({ sheetId: s.id, kind: "boundary" as const, id: s.topology!.edges[0].id });

    wb.actions().activateGroupMembers([boundary(a), boundary(b)]);
    expect(wb.lastToast()).toBe("请先筛选一个编辑对象");

    wb.actions().activateGroupMembers([{ sheetId: a.id, kind: "cut", id: "cut-1" }]);
    expect(wb.state).toMatchObject({ currentSheetId: a.id, activeView: "net" });
    expect(wb.latest.current.view.showNet).toBe(true);
    expect(selectLines).toHaveBeenCalledWith([{ sheetId: a.id, kind: "cut", id: "cut-1" }]);

    wb.actions().activateGroupMembers([{ sheetId: a.id, kind: "point", id: "gone" }]);
    expect(wb.lastToast()).toBe("没有有效成员可供编辑");
  });
});
