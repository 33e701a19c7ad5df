// The hint lines follow the selection mode.
import { describe, expect, it } from "vitest";
import { axisNote, selectionNote, toolHint, toolRow } from "./tools";
import type { SelectionMode } from "./selection";

describe("hints by selection mode", () => {
  it("edge mode keeps the lines about edges", () => {
    expect(toolHint("move", "edge")).toBe(toolRow("move")!.hint);
    expect(axisNote("edge")).toBe("边：拖轴改尺寸 · Alt 拖轴折纸联动");
    expect(selectionNote("edge")).toMatch(/^边模式直接拖轴修改纸面尺寸/);
  });

  it.each<SelectionMode>(["object", "point", "face"])("%s mode speaks neither of edges nor of resizing", (mode) => {
    for (const line of [toolHint("move", mode), axisNote(mode), selectionNote(mode)]) {
      expect(line).not.toMatch(/边|改尺寸/);
    }
    expect(toolHint("move", mode)).toMatch(/Esc 取消$/);
  });

  it("other tools keep their own line in every mode", () => {
    for (const mode of ["object", "point", "edge", "face"] as const)
      expect(toolHint("rotate", mode)).toBe(toolRow("rotate")!.hint);
  });
});
