import { Group, Object3D } from "three";
import { describe, expect, it } from "vitest";
import type { ExtrudeResult } from "../history/extrude";
import { newProject } from "../model/factories";
import type { Selection } from "../model/refs";
import { rectSheet } from "../model/testSheets";
import type { Sheet } from "../model/types";
import { GizmoDrags, type GizmoEngine, type GizmoModifiers } from "./gizmoDrag";
import type { SceneState } from "./sceneTypes";

const edgeSelection: Selection = {
  mode: "edge",
  points: [],
  edges: [{ kind: "boundary", ring: 0, index: 0 }],
  face: null,
};
const objectSelection: Selection = { mode: "object", points: [], edges: [], face: null, objects: ["s1"] };
const CTRL: GizmoModifiers = { copy: false, resize: false, extrusion: true };
const PLAIN: GizmoModifiers = { copy: false, resize: false, extrusion: false };

/** Gizmo drags on one 240 × 180 sheet, with the gizmo's pivot at the origin and the callbacks recorded. */
function rig(selection: Selection, axis: string) {
  const sheet = rectSheet();
  const project = newProject();
  project.sheets = [sheet];
  project.view.fold = 1;
  const sent = {
    commits: [] as Sheet[],
    objectCommits: [] as { sheets: Sheet[]; copy: boolean }[],
    extrusions: [] as ExtrudeResult[],
    moves: [] as number[][],
    rebuilds: 0,
  };
  const pivot = new Object3D();
  const st = { transform: { axis }, pivot, orbit: { enabled: false }, meshes: [], sheets: [sheet] };
  const engine: GizmoEngine = {
    host: { dataset: {} } as HTMLElement,
    props: {
      project,
      selected: sheet.id,
      selection,
      selectedCrease: null,
      tool: "move",
      onCommit: (s) => void sent.commits.push(s),
      onObjectsCommit: (sheets, copy) => void sent.objectCommits.push({ sheets, copy }),
      onExtrusion: (r) => void sent.extrusions.push(r),
      onMove: (d) => void sent.moves.push([...d]),
    },
    st: st as unknown as SceneState,
    fold: 1,
    effectiveTool: "move",
    drawnCurrent: () => sheet,
    recordOf: (id) => project.sheets.find((s) => s.id === id),
    previewSheet: () => {},
    dragLayer: () => new Group(),
    showGesture: () => {},
    rebuild: () => void sent.rebuilds++,
  };
  const gizmo = new GizmoDrags(engine);
  /** Puts the pivot `d` mm from the press along the drag's axis and lets the gizmo step. */
  const pull = (d: number) => {
    pivot.position.set(0, 0, 0).setComponent({ X: 0, Y: 1, Z: 2 }[axis] ?? 0, d);
    gizmo.change();
  };
  return { gizmo, sent, pull };
}

describe("GizmoDrags", () => {
  it("commits a Ctrl extrusion once, on release, with the last step's length", () => {
    const { gizmo, sent, pull } = rig(edgeSelection, "Y");
    gizmo.arm(CTRL);
    gizmo.down();
    pull(20);
    pull(30);
    expect(sent.extrusions).toHaveLength(0);
    gizmo.up();
    expect(sent.extrusions.map((r) => [r.length, r.angle])).toEqual([[30, 90]]);
    expect(sent.commits).toHaveLength(0);
    expect(sent.rebuilds).toBe(0);
  });

  it("commits an object move onto the records, as copies when the press held Alt", () => {
    for (const copy of [false, true]) {
      const { gizmo, sent, pull } = rig(objectSelection, "X");
      gizmo.arm({ ...PLAIN, copy });
      gizmo.down();
      pull(10);
      gizmo.up();
      expect(sent.objectCommits.map((c) => [c.sheets.map((s) => s.position), c.copy])).toEqual([[[[10, 0, 0]], copy]]);
    }
  });

  // The first once committed the preview of an earlier step as the release's edit.
  it.each<[string, (r: ReturnType<typeof rig>) => void, number]>([
    ["an extrusion pulled back under 0.1 mm", ({ pull }) => (pull(30), pull(0.05)), 1],
    ["a press and release without a move", () => {}, 1],
    // The engine rebuilds after a cancel; the release that follows has nothing left to do.
    ["a drag cancelled before its release", ({ gizmo, pull }) => (pull(30), gizmo.cancel()), 0],
  ])("%s commits nothing", (_name, between, rebuilds) => {
    const r = rig(edgeSelection, "Y");
    r.gizmo.arm(CTRL);
    r.gizmo.down();
    between(r);
    r.gizmo.up();
    expect([r.sent.extrusions.length, r.sent.commits.length, r.sent.objectCommits.length]).toEqual([0, 0, 0]);
    expect(r.sent.rebuilds).toBe(rebuilds);
  });
});
