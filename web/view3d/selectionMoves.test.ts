import { Vector3 } from "three";
import { describe, expect, it } from "vitest";
import { foldedPoint } from "../model/fold";
import type { Selection } from "../model/refs";
import { sampleProject } from "../model/samples";
import { rectSheet } from "../model/testSheets";
import { moveSelection3D, moveSelectionLocal, rotateSelection3D, selectionFrame } from "../workbench/selectionGeometry";

const tray = () => sampleProject("box").sheets[0];
const face = (index: number): Selection => ({ mode: "face", points: [], edges: [], face: index });
const objects: Selection = { mode: "object", points: [], edges: [], face: null };
/** The face of the tray's first arm (y 0..45). */
const armFace = () => {
  const s = tray();
  const i = [0, 1, 2, 3, 4].find((k) => {
    const f = selectionFrame(s, face(k), 1);
    return (
      Math.abs(new Vector3().setFromMatrixPosition(f).z - 45) < 1e-6 && new Vector3().setFromMatrixPosition(f).y > 1
    );
  });
  return i!;
};

describe("selection frame and 3D moves", () => {
  it("frames an upright arm at its posed centre with its normal as local Y", () => {
    const s = tray();
    const k = armFace();
    const f = selectionFrame(s, face(k), 1);
    const origin = new Vector3().setFromMatrixPosition(f);
    expect(origin.distanceTo(foldedPoint(s, [135, 22.5], 1))).toBeLessThan(1e-9);
    const y = new Vector3(0, 1, 0).transformDirection(f);
    expect(Math.abs(y.z)).toBeCloseTo(1, 9);
    const x = new Vector3(1, 0, 0).transformDirection(f);
    expect(x.x).toBeCloseTo(1, 9);
  });

  it("moves an arm along its own normal through its crease, reporting the move in the frame", () => {
    const s = tray();
    const r = moveSelectionLocal(s, face(armFace()), [0, 5, 0], 1);
    expect(r.sheet.creases[0].angle).not.toBe(90);
    expect(r.sheet.creases.slice(1)).toEqual(s.creases.slice(1));
    expect(r.sheet.polygon).toEqual(s.polygon);
    expect(Math.abs(r.actual[1])).toBeGreaterThan(1);
  });

  it("moves and turns whole sheets in object mode", () => {
    const s = rectSheet(100, 50);
    s.position = [10, 0, 0];
    expect(moveSelection3D(s, objects, [1, 2, 3], 1).position).toEqual([11, 2, 3]);
    const r = rotateSelection3D(s, objects, [0, 90, 0], 1, new Vector3(0, 0, 0));
    expect(r.sheet.position[0]).toBeCloseTo(0, 9);
    expect(r.sheet.position[2]).toBeCloseTo(-10, 9);
    expect(r.sheet.rotation[1]).toBeCloseTo(90, 9);
    expect([r.actual, r.remaining, r.limited]).toEqual([[0, 0, 0], 0, false]);
  });

  it.each<[string, () => unknown, string]>([
    ["a non-finite move", () => moveSelection3D(tray(), objects, [0, NaN, 0], 1), "位移必须是有效数字"],
    ["a non-finite turn", () => rotateSelection3D(tray(), objects, [0, Infinity, 0], 1), "旋转角度必须为有效数字"],
  ])("refuses %s", (_n, run, message) => {
    expect(run).toThrow(message);
  });
});
