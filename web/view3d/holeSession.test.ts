import { Raycaster, Vector3 } from "three";
import { describe, expect, it } from "vitest";
import { newProject } from "../model/factories";
import { sheetFaces } from "../model/faces";
import { emptySelection } from "../model/refs";
import { rectSheet } from "../model/testSheets";
import type { HoleSketch } from "../workbench/state";
import { HoleSession, type HoleEngine } from "./holeSession";
import type { PointerDrag } from "./sceneEngine";
import type { SceneState } from "./sceneTypes";

/** A pen session on a flat sheet seen from straight above: client pixel (x, y) is ground point (x, y). */
function penSession() {
  const sheet = rectSheet();
  const project = newProject();
  project.sheets = [sheet];
  const sketches: (HoleSketch | null)[] = [];
  const finished: (HoleSketch | undefined)[] = [];
  let drag: PointerDrag | null = null;
  const engine: HoleEngine = {
    props: {
      project,
      selected: sheet.id,
      selection: emptySelection("face"),
      selectedCrease: null,
      tool: "pen",
      holeTarget: { sheetId: sheet.id, faceId: sheetFaces(sheet, 1)[0].id },
      onSketch: (s) => void sketches.push(s),
      onSketchFinish: (s) => void finished.push(s),
    },
    st: { sheets: [sheet] } as unknown as SceneState,
    fold: 1,
    ray: (x, y) => new Raycaster(new Vector3(x, 100, y), new Vector3(0, -1, 0)),
    project: (v) => ({ x: v.x, y: v.z, ok: true }),
    startDrag: (_e, d) => void (drag = d),
  };
  const at = (x: number, y: number) => ({ clientX: x, clientY: y }) as PointerEvent;
  return { session: new HoleSession(engine), sketches, finished, at, drag: () => drag! };
}

describe("HoleSession pen sketch", () => {
  it("Enter while a node's handle is pulled closes the sketch; the pull then changes nothing", () => {
    const { session, sketches, finished, at, drag } = penSession();
    for (const [x, y] of [
      [-40, -40],
      [40, -40],
      [40, 40],
      [-40, 40],
    ])
      session.sketchPress(at(x, y));
    expect(session.closeSketch()).toBe(true);
    expect(finished).toHaveLength(1);
    expect(finished[0]?.closed).toBe(true);
    const sent = sketches.length;
    expect(() => drag().move(at(-20, 60))).not.toThrow();
    expect(sketches).toHaveLength(sent);
  });
});
