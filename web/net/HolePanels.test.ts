// The hole-size panel's commit: one step that rebuilds the sheet, refused while a parameter drives the size.
import { describe, expect, test } from "vitest";
import { prepareProject } from "../document/project";
import { newProject } from "../model/factories";
import { rect, testSheet } from "../model/testSheets";
import type { Project } from "../model/types";
import { testWorkbench } from "../workbench/testWorkbench";
import { SIZE_BOUND, commitHoleSize } from "./HolePanels";

/** A sheet whose history holds one single-hole feature of 10 mm. */
function withHole(): Project {
  const p = prepareProject({
    ...newProject(),
    sheets: [testSheet([rect(0, 0, 100, 60)], [], { id: "s", anchor: [50, 30] })],
  });
  const sheet = p.sheets[0];
  sheet.cad!.features.push({
    id: "h",
    kind: "hole",
    faceId: "s:face:base",
    uv: [0.5, 0.5],
    profile: { kind: "rectangle", width: 10, height: 10, radius: 0 },
  });
  return prepareProject(p);
}

describe("commitHoleSize", () => {
  test("sets the measure and rebuilds the sheet in one step", () => {
    const wb = testWorkbench(withHole());
    expect(commitHoleSize(wb.ctx(), "s", "h", "width", 24)).toBe(true);
    const s = wb.latest.current.sheets[0];
    const xs = s.polygon[1].map((p) => p[0]);
    expect(Math.max(...xs) - Math.min(...xs)).toBeCloseTo(24, 9);
    expect(wb.state.undoStack).toHaveLength(1);
  });
  test("a size a parameter drives is refused", () => {
    const p = withHole();
    p.parameters = [
      {
        id: "w",
        name: "W",
        expression: "10 mm",
        value: 10,
        unit: "mm",
        binding: { sheetId: "s", featureId: "h", property: "width" },
      },
    ];
    const wb = testWorkbench(p);
    expect(commitHoleSize(wb.ctx(), "s", "h", "width", 24)).toBe(false);
    expect(wb.lastToast()).toBe(SIZE_BOUND);
    expect(wb.latest.current).toBe(p);
  });
});
