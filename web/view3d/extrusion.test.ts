import { describe, expect, it } from "vitest";
import { prepareProject } from "../document/project";
import { extrudeEdge, type ExtrudeResult } from "../history/extrude";
import { newProject } from "../model/factories";
import { testWorkbench } from "../workbench/testWorkbench";
import { commitExtrusion, editLastExtrusion, extrudeSelectedEdge } from "./extrusion";

const topEdge = { kind: "boundary" as const, ring: 0, index: 0 };
const setup = () => {
  const wb = testWorkbench(prepareProject(newProject()), {
    selection: { mode: "edge", points: [], edges: [topEdge], face: null },
    extrudeAngle: 0,
    extrusionLength: 30,
  });
  return wb;
};
const extrudes = (wb: ReturnType<typeof setup>) =>
  (wb.latest.current.sheets[0].cad?.features ?? []).filter((f) => f.kind === "extrude");

describe("extrusion commits", () => {
  it("extrudes the selected edge, selects the new outer edge, and an edit changes that one extrusion", () => {
    const wb = setup();
    expect(extrudeSelectedEdge(wb.ctx(), 40)).toBe(true);
    expect(extrudes(wb)).toHaveLength(1);
    const last = wb.state.lastExtrusion as unknown as ExtrudeResult;
    expect(last.length).toBe(40);
    expect(wb.state.selection.edges).toHaveLength(1);
    expect(wb.state.selection.edges[0].id).toMatch(/:outer$/);
    const undo = wb.state.undoStack.length;

    // Changing the angle right after re-runs the same hinge: still one extrusion, now folded up.
    expect(editLastExtrusion(wb.ctx(), 40, 90)).toBe(true);
    const f = extrudes(wb);
    expect(f).toHaveLength(1);
    expect(f[0].kind === "extrude" && f[0].angle).toBe(90);
    expect(wb.latest.current.view.fold).toBe(1);
    expect(wb.state.undoStack.length).toBe(undo + 1);
    expect(wb.state.extrudeAngle).toBe(90);
  });

  it("without an extrusion just made, an edit only sets the panel values", () => {
    const wb = setup();
    expect(editLastExtrusion(wb.ctx(), 12, -90)).toBe(false);
    expect([wb.state.extrusionLength, wb.state.extrudeAngle]).toEqual([12, -90]);
    expect(extrudes(wb)).toHaveLength(0);
  });

  it.each<[string, (wb: ReturnType<typeof setup>) => unknown, string]>([
    [
      "two selected edges",
      (wb) => {
        wb.state.selection = { ...wb.state.selection, edges: [topEdge, { kind: "boundary", ring: 0, index: 1 }] };
        return extrudeSelectedEdge(wb.ctx());
      },
      "Error: 请一次选择一条外轮廓直边拉伸",
    ],
    ["a length out of range", (wb) => extrudeSelectedEdge(wb.ctx(), 0.01), "Error: 拉伸长度需为 0.1～10000 mm"],
    [
      "a sheet that is gone",
      (wb) => {
        const r = extrudeEdge(wb.latest.current.sheets[0], topEdge, 20, 0);
        return commitExtrusion(wb.ctx(), { ...r, sheet: { ...r.sheet, id: "gone" } });
      },
      "对象不存在",
    ],
  ])("refuses %s and changes nothing", (_n, run, message) => {
    const wb = setup();
    const before = wb.latest.current;
    run(wb);
    expect(wb.lastToast()).toBe(message);
    expect(wb.latest.current).toBe(before);
    expect(wb.state.lastExtrusion).toBeNull();
  });
});
