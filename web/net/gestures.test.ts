// The net's gestures without a page: presses, drags, releases, cancels and keys against sheets laid out in the net.
import { describe, expect, test, vi } from "vitest";
import { emptySelection, type Selection } from "../model/refs";
import { crease, rect, testSheet } from "../model/testSheets";
import type { NetCamera, Point, Project, Sheet } from "../model/types";
import { newProject } from "../model/factories";
import type { HoleOverlay, HoleSketch } from "../workbench/state";
import type { ToolId } from "../workbench/tools";
import {
  NetGestures,
  PEN_TOO_FEW_NODES,
  type GestureCallbacks,
  type GestureProps,
  type NetPointerEvent,
} from "./gestures";
import { OUTLINE_NOT_DELETABLE } from "./lineMode";
import { penSketch } from "./sketch";

/** Two 100 x 50 sheets side by side in the net at 1 mm per pixel; client pixels are net millimetres. */
function sheets(): Sheet[] {
  return [
    testSheet([rect(0, 0, 100, 50)], [crease("k", [50, 0], [50, 50], "valley")], {
      id: "a",
      netPosition: [0, 0],
      cuts: [{ id: "c", a: [10, 10], b: [20, 10] }],
    }),
    testSheet([rect(0, 0, 100, 50)], [], { id: "b", netPosition: [200, 0] }),
  ];
}

function rig(over: Partial<GestureProps> = {}) {
  const list = sheets();
  const project: Project = { ...newProject(), sheets: list };
  const camera: NetCamera = { center: [0, 0], scale: 1, manual: false };
  const props: GestureProps = {
    project,
    current: list[0],
    selection: emptySelection("edge"),
    tool: "select",
    holeTarget: null,
    holeDraft: null,
    holeOverlays: [],
    radius: 12,
    camera,
    ...over,
  };
  const cb = {
    onActive: vi.fn(),
    onCamera: vi.fn(),
    onHover: vi.fn(),
    onPick: vi.fn(),
    onBoxSelect: vi.fn(),
    onObjectDrag: vi.fn(),
    onCreate: vi.fn(),
    onDrawing: vi.fn(),
    onError: vi.fn(),
    onSketch: vi.fn(),
    onSketchFinish: vi.fn(),
    onHolePick: vi.fn(),
    onHoleMove: vi.fn(),
    onHoleNode: vi.fn(),
    onHoleBox: vi.fn(),
    onLineSelection: vi.fn(),
  } satisfies GestureCallbacks;
  const cameras: NetCamera[] = [];
  const rests = { count: 0 };
  const g = new NetGestures({
    props: () => props,
    callbacks: () => cb,
    toNet: (x, y) => [x * props.camera.scale, y * props.camera.scale],
    setCamera: (c) => void cameras.push(c),
    cameraRest: () => void (rests.count += 1),
    focus: () => {},
    changed: () => {},
  });
  const ev = (x: number, y: number, more: Partial<NetPointerEvent> = {}): NetPointerEvent => ({
    clientX: x,
    clientY: y,
    button: 0,
    shiftKey: false,
    altKey: false,
    ctrlKey: false,
    metaKey: false,
    ...more,
  });
  /** Press at `from`, move through `path`, release at the last point. */
  const drag = (from: Point, path: Point[], more: Partial<NetPointerEvent> = {}) => {
    g.press(ev(from[0], from[1], more));
    for (const p of path) g.move(ev(p[0], p[1], more));
    const end = path[path.length - 1] ?? from;
    g.release(ev(end[0], end[1], more));
  };
  return { g, props, cb, ev, drag, cameras, rests };
}

describe("object drags, boxes and clicks", () => {
  test("a press that travels 3 px is a click and picks; 5 px is a drag", () => {
    const r = rig();
    r.drag([25, 25], [[28, 25]]);
    expect(r.cb.onPick).toHaveBeenCalledWith("a", [28, 25], false, 8);
    expect(r.cb.onObjectDrag).not.toHaveBeenCalled();
    r.drag([25, 25], [[30, 25]]);
    expect(r.cb.onObjectDrag).toHaveBeenCalledWith("a", [5, 0], false);
  });

  test("in edge mode a drag from the interior moves the sheet, from within 8 px of an edge draws a box, Shift boxes, Alt copies", () => {
    const r = rig();
    r.drag([25, 25], [[40, 30]]);
    expect(r.cb.onObjectDrag).toHaveBeenLastCalledWith("a", [15, 5], false);
    r.drag([25, 4], [[60, 40]]);
    expect(r.cb.onBoxSelect).toHaveBeenCalledTimes(1);
    r.drag([25, 25], [[60, 40]], { shiftKey: true });
    expect(r.cb.onBoxSelect).toHaveBeenCalledTimes(2);
    r.drag([25, 25], [[40, 25]], { altKey: true, shiftKey: true });
    expect(r.cb.onObjectDrag).toHaveBeenLastCalledWith("a", [15, 0], true);
  });

  test("a box from right to left selects an edge it crosses; left to right only edges wholly inside", () => {
    const r = rig();
    r.drag([56, 20], [[45, 30]]);
    expect(r.cb.onBoxSelect.mock.calls[0][1].edges).toEqual([{ kind: "crease", id: "k" }]);
    r.drag([45, 20], [[56, 30]]);
    expect(r.cb.onBoxSelect.mock.calls[1][1].edges).toEqual([]);
    r.drag([-5, -5], [[210, 60]]);
    expect(r.cb.onBoxSelect.mock.calls[2][1].objects).toEqual(["a"]);
    r.drag([330, 30], [[95, 20]]);
    expect(r.cb.onBoxSelect.mock.calls[3][1].objects).toEqual(["a", "b"]);
  });

  test("in object mode a click on empty net clears the objects (Shift kept)", () => {
    const r = rig({ selection: { ...emptySelection("object"), objects: ["a"] } });
    r.drag([150, 100], [[151, 100]], { shiftKey: true });
    expect(r.cb.onBoxSelect).toHaveBeenCalledWith("a", { objects: [], points: [], edges: [] }, true);
  });

  test("in face mode a press outside any interior starts no box and its release picks; the interior drags the sheet", () => {
    const r = rig({ selection: emptySelection("face") });
    r.drag([50, 2], [[80, 30]]);
    expect(r.cb.onBoxSelect).not.toHaveBeenCalled();
    expect(r.cb.onPick).toHaveBeenCalledWith("a", [80, 30], false, 8);
    r.drag([225, 25], [[240, 25]]);
    expect(r.cb.onObjectDrag).toHaveBeenCalledWith("b", [15, 0], false);
  });

  test("the middle button pans by the pointer's travel at the press scale", () => {
    const r = rig();
    r.g.press(r.ev(10, 10, { button: 1 }));
    r.g.move(r.ev(30, 5, { button: 1 }));
    expect(r.cameras[0]).toEqual({ center: [-20, 5], scale: 1, manual: true });
    r.g.release(r.ev(30, 5, { button: 1 }));
    expect(r.g.busy).toBe(false);
    expect(r.cb.onPick).not.toHaveBeenCalled();
  });

  test.each([
    ["release", (r: ReturnType<typeof rig>) => r.g.release(r.ev(30, 5, { button: 1 }))],
    ["cancel", (r: ReturnType<typeof rig>) => r.g.cancel()],
    ["escape", (r: ReturnType<typeof rig>) => r.g.escape()],
  ])("a pan hands its camera over once, when it ends by %s", (_, end) => {
    const r = rig();
    r.g.press(r.ev(10, 10, { button: 1 }));
    r.g.move(r.ev(20, 5, { button: 1 }));
    r.g.move(r.ev(30, 5, { button: 1 }));
    expect(r.rests.count).toBe(0);
    end(r);
    expect(r.rests.count).toBe(1);
    // Nothing left to hand over: a later end reports nothing.
    r.g.escape();
    expect(r.rests.count).toBe(1);
  });

  test("hover reports the edge within 8 px once per change, and null beyond", () => {
    const r = rig();
    r.g.move(r.ev(50, 30));
    r.g.move(r.ev(51, 30));
    expect(r.cb.onHover.mock.calls).toEqual([[{ sheetId: "a", id: "k", kind: "edge" }]]);
    r.g.move(r.ev(75, 25));
    expect(r.cb.onHover).toHaveBeenLastCalledWith(null);
  });
});

describe("drawing new sheets", () => {
  const pen = { tool: "pen" as ToolId };

  test("the pen closes within 10 px of the first node after 3 nodes and adds a node at 11 px", () => {
    const r = rig(pen);
    for (const p of [
      [300, 300],
      [400, 300],
      [400, 400],
    ] as Point[])
      r.drag(p, []);
    r.drag([311, 300], []);
    expect(r.g.view.localSketch?.profile.nodes).toHaveLength(4);
    expect(r.cb.onCreate).not.toHaveBeenCalled();
    r.drag([309, 300], []);
    expect(r.cb.onCreate).toHaveBeenCalledTimes(1);
    expect(r.g.view.localSketch).toBeNull();
  });

  test("with 2 nodes a click on the first node adds a third; Enter with 2 nodes reports the minimum", () => {
    const r = rig(pen);
    r.drag([0, 0], []);
    r.drag([100, 0], []);
    expect(r.g.sketchKey("Enter")).toBe(true);
    expect(r.cb.onError).toHaveBeenCalledWith(PEN_TOO_FEW_NODES);
    r.drag([1, 0], []);
    expect(r.g.view.localSketch?.profile.nodes).toHaveLength(3);
  });

  test("Backspace drops the last node and the whole sketch with the last one", () => {
    const r = rig(pen);
    r.drag([0, 0], []);
    expect(r.g.sketchKey("Backspace")).toBe(true);
    expect(r.g.view.localSketch).toBeNull();
    expect(r.cb.onDrawing).toHaveBeenLastCalledWith(0);
    expect(r.g.sketchKey("Backspace")).toBe(false);
  });

  test("a circle dragged 20 mm from its centre becomes a 40 x 40 sheet centred on the press", () => {
    const r = rig({ tool: "circle" });
    r.drag([300, 200], [[312, 216]]);
    const sheet = r.cb.onCreate.mock.calls[0][0] as Sheet;
    expect(sheet.name).toBe("椭圆纸样");
    expect(sheet.netPosition).toEqual([300, 200]);
    expect(sheet.position).toEqual([300, 0, 200]);
    const xs = sheet.polygon[0].map((p) => p[0]);
    expect(Math.max(...xs) - Math.min(...xs)).toBeCloseTo(40, 6);
  });

  test("a click without drag with the rectangle reports the hole-size minimum and keeps the sketch; a tool change discards it", () => {
    const r = rig({ tool: "rectangle" });
    r.drag([300, 200], []);
    expect(r.cb.onError).toHaveBeenCalledWith("孔尺寸需大于 0.1 mm");
    expect(r.g.view.localSketch).not.toBeNull();
    r.g.toolChanged("move");
    expect(r.g.view.localSketch).toBeNull();
  });

  test("a pointer cancel during a sketch drag discards the sketch", () => {
    const r = rig({ tool: "rectangle" });
    r.g.press(r.ev(300, 200));
    r.g.move(r.ev(340, 240));
    r.g.cancel();
    expect(r.g.view.localSketch).toBeNull();
    expect(r.cb.onCreate).not.toHaveBeenCalled();
  });
});

describe("hole gestures", () => {
  const target = { sheetId: "a", faceId: "a:face" };
  const square = (id: string, x: number, y: number): HoleOverlay => ({
    id,
    shape: testSheet([rect(x - 5, y - 5, 10, 10)]),
    center: [x, y],
    number: 1,
    selected: false,
    enabled: true,
    error: null,
  });

  test("a press on a hole picks it and a drag beyond 2 px moves it; 1.5 px moves nothing", () => {
    const r = rig({ holeTarget: target, holeOverlays: [square("h1", 20, 20)] });
    r.drag([20, 20], [[21.5, 20]]);
    expect(r.cb.onHolePick).toHaveBeenCalledWith("h1", false);
    expect(r.cb.onHoleMove).not.toHaveBeenCalled();
    r.drag(
      [20, 20],
      [
        [23, 20],
        [26, 24],
      ],
      { altKey: true },
    );
    expect(r.cb.onHoleMove.mock.calls).toEqual([
      [[3, 0], false, true],
      [[6, 4], false, true],
      [[6, 4], true, true],
    ]);
  });

  test("a press beside every hole boxes; a cancel undoes a moved drag; Escape ends a node drag by restoring it", () => {
    const r = rig({ holeTarget: target, holeOverlays: [square("h1", 20, 20)] });
    r.drag([60, 40], [[80, 45]]);
    expect(r.cb.onHoleBox).toHaveBeenCalledWith([60, 40], [80, 45], false);
    r.g.press(r.ev(20, 20));
    r.g.move(r.ev(30, 20));
    r.g.cancel();
    expect(r.cb.onHoleMove).toHaveBeenLastCalledWith([0, 0], true, false, true);
    r.g.press(r.ev(20, 20, { holeNode: { holeId: "h1", index: 0, side: "in" } }));
    r.g.move(r.ev(24, 20));
    expect(r.cb.onHoleNode).toHaveBeenLastCalledWith("h1", 0, "in", [24, 20]);
    r.g.escape();
    expect(r.cb.onHoleMove).toHaveBeenLastCalledWith([0, 0], true, false, true);
    expect(r.g.busy).toBe(false);
  });

  test("a shape tool sketches on the target and finishes on release; the pen closes on its first node", () => {
    const r = rig({ holeTarget: target, tool: "rectangle" });
    r.drag([10, 10], [[30, 20]]);
    const finished = r.cb.onSketchFinish.mock.calls[0][0] as HoleSketch;
    expect(finished).toMatchObject({ sheetId: "a", faceId: "a:face", center: [20, 15], closed: true });
    const draft = penSketch("a", "a:face", [{ point: [0, 0] }, { point: [40, 0] }, { point: [40, 40] }]);
    const p = rig({ holeTarget: target, tool: "pen", holeDraft: draft });
    p.drag([5, 0], []);
    expect(p.cb.onSketchFinish.mock.calls[0][0]).toMatchObject({ closed: true });
  });
});

describe("line-edit mode", () => {
  test("clicks, boxes, Shift and Ctrl; the outline message; the filter keeps earlier creases", () => {
    const r = rig();
    r.g.setLineMode(true);
    r.drag([50, 30], []);
    expect(r.g.view.line.selection).toEqual([{ sheetId: "a", kind: "crease", id: "k" }]);
    r.drag([15, 11], [], { shiftKey: true });
    expect(r.g.view.line.selection.map((l) => l.id)).toEqual(["k", "c"]);
    r.drag([50, 30], [], { shiftKey: true });
    expect(r.g.view.line.selection.map((l) => l.id)).toEqual(["c"]);
    r.drag([0, 30], []);
    expect(r.cb.onError).toHaveBeenCalledWith(OUTLINE_NOT_DELETABLE);
    expect(r.g.view.line.selection).toEqual([]);
    r.drag([60, 20], [[45, 30]]);
    expect(r.g.view.line.selection.map((l) => l.id)).toEqual(["k"]);
    r.drag([5, 5], [[30, 15]], { ctrlKey: true });
    expect(r.g.view.line.selection.map((l) => l.id)).toEqual(["k"]);
    r.drag([0, 0], [[100, 50]], { ctrlKey: true });
    expect(r.g.view.line.selection).toEqual([]);
    r.drag([50, 30], []);
    r.g.setLineFilter("cut");
    r.drag([0, 0], [[100, 50]], { shiftKey: true });
    expect(r.g.view.line.selection.map((l) => l.id)).toEqual(["k", "c"]);
    r.g.lineEscape();
    expect(r.g.view.line.selection).toEqual([]);
    expect(r.cb.onLineSelection).toHaveBeenLastCalledWith([]);
  });

  test("line presses win over every other gesture, also with a drawing tool", () => {
    const r = rig({ tool: "rectangle" as ToolId, selection: emptySelection("object") as Selection });
    r.g.setLineMode(true);
    r.drag([50, 30], []);
    expect(r.cb.onCreate).not.toHaveBeenCalled();
    expect(r.cb.onError).not.toHaveBeenCalled();
    expect(r.g.view.line.selection).toHaveLength(1);
  });
});
