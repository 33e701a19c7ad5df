// The hole-edit session over the real commit path: opening, sketching, moves and node drags from one snapshot, its own history, and the apply job.
import { describe, expect, test, vi } from "vitest";
import { prepareProject } from "../document/project";
import { layoutHoleBatch } from "../history/holeBatch";
import { applyHolePattern } from "../history/holeBatchEdit";
import { cachedSheetFaces } from "../model/faces";
import { newProject } from "../model/factories";
import type { HoleBatchFeature, HolePattern } from "../model/cadTypes";
import { deepClone } from "../model/json";
import type { Point, Project } from "../model/types";
import { answerParameterJob } from "../document/solveProject";
import type { ParameterJobRequest, WorkerLike } from "../document/parameterJob";
import { HOLE_SKETCH_OPEN } from "../workbench/commit";
import { testWorkbench, type TestWorkbench } from "../workbench/testWorkbench";
import {
  BATCH_UPDATED,
  CLOSE_SKETCH_FIRST,
  FIX_FLAGGED_HOLES,
  OTHER_SESSION_OPEN,
  createHoleSession,
  holeOfSelection,
  holeOverlays,
  sessionProject,
  type HoleSession,
} from "./holeSession";
import { holeState, patternMembers } from "./holeBatchPanelModel";
import { penSketch, shapeSketch } from "./sketch";

/** A worker that answers like the real one when told to, and records being terminated. */
class JobWorker implements WorkerLike {
  onmessage: ((event: MessageEvent) => unknown) | null = null;
  onerror: ((event: ErrorEvent) => unknown) | null = null;
  request: ParameterJobRequest | null = null;
  terminated = false;
  postMessage(m: unknown): void {
    this.request = m as ParameterJobRequest;
  }
  terminate(): void {
    this.terminated = true;
  }
  solve(): void {
    this.onmessage?.({
      data: answerParameterJob(structuredClone(this.request as ParameterJobRequest)),
    } as MessageEvent);
  }
  crash(message: string): void {
    this.onerror?.({ message } as ErrorEvent);
  }
}

interface Bench {
  wb: TestWorkbench;
  hs: HoleSession;
  workers: JobWorker[];
  deferred: (() => void)[];
  sheetId: string;
  faceId: string;
}

/** A 240 x 180 sheet with a session open on its single face. */
function open(project: Project = prepareProject(newProject())): Bench {
  const wb = testWorkbench(project, { selectedCrease: "k" });
  const workers: JobWorker[] = [];
  const deferred: (() => void)[] = [];
  const hs = createHoleSession(wb.ctx(), {
    startWorker: () => {
      const w = new JobWorker();
      workers.push(w);
      return w;
    },
    defer: (fn) => void deferred.push(fn),
  });
  const sheet = project.sheets[0];
  const faceId = cachedSheetFaces(sheet)[0].id;
  wb.state = { ...wb.state, holeTarget: { sheetId: sheet.id, faceId } };
  hs.sync();
  return { wb, hs, workers, deferred, sheetId: sheet.id, faceId };
}

const rect = (b: Bench, from: Point, to: Point) => shapeSketch(b.sheetId, b.faceId, "rectangle", from, to, 12);
const batchOf = (b: Bench) => b.wb.state.holeSession.batch as HoleBatchFeature;
const uvs = (b: Bench) => batchOf(b).holes.map((h) => h.uv.map((v) => +v.toFixed(9)));

function addTwo(b: Bench): string[] {
  b.hs.addSketchToBatch(rect(b, [20, 20], [40, 40]));
  b.hs.addSketchToBatch(rect(b, [100, 20], [120, 40]));
  return batchOf(b).holes.map((h) => h.id);
}

describe("opening and sketching", () => {
  test("a target starts a new batch on a copy of the sheet; the project is untouched and other commits are refused", () => {
    const b = open();
    const hsState = b.wb.state.holeSession;
    expect(hsState.batch).toMatchObject({ kind: "holeBatch", faceId: b.faceId, holes: [] });
    expect(hsState.base).toEqual(b.wb.latest.current.sheets[0]);
    expect(hsState.base).not.toBe(b.wb.latest.current.sheets[0]);
    expect(b.wb.state.selectedCrease).toBeNull();
    expect(sessionProject(b.wb.latest.current, b.wb.state.holeTarget, b.wb.state.holeSession.base).sheets[0]).toBe(
      hsState.base,
    );
    expect(b.wb.ctx().commitProject((p) => void (p.name = "x"))).toBe(false);
    expect(b.wb.lastToast()).toBe(HOLE_SKETCH_OPEN);
  });

  test("a closed sketch becomes a selected hole; open sketches and busy sessions add nothing", () => {
    const b = open();
    b.wb.state = { ...b.wb.state, holeDraft: rect(b, [20, 20], [40, 40]) };
    b.hs.addSketchToBatch();
    expect(batchOf(b).holes).toHaveLength(1);
    expect(b.wb.state.holeSession.ids).toEqual([batchOf(b).holes[0].id]);
    expect(b.wb.state.holeDraft).toBeNull();
    expect(b.wb.state.holeSession.undoStack).toHaveLength(1);

    b.hs.addSketchToBatch(penSketch(b.sheetId, b.faceId, [{ point: [0, 0] }, { point: [10, 0] }, { point: [10, 10] }]));
    expect(batchOf(b).holes).toHaveLength(1);
  });

  test("a click without drag adds a hole of size 0 that the overlays flag", () => {
    const b = open();
    b.hs.addSketchToBatch(rect(b, [50, 50], [50, 50]));
    const hsState = b.wb.state.holeSession;
    const overlays = holeOverlays(hsState.base, hsState.batch, hsState.ids);
    expect(overlays).toHaveLength(1);
    expect(overlays[0]).toMatchObject({ number: 1, selected: true, enabled: true, error: "孔尺寸需大于 0.1 mm" });
  });

  test("Enter closes an open pen sketch of three nodes and adds it", () => {
    const b = open();
    b.hs.setDraft(penSketch(b.sheetId, b.faceId, [{ point: [20, 20] }, { point: [60, 20] }]));
    expect(b.hs.closePenSketch()).toBe(false);
    b.hs.setDraft(penSketch(b.sheetId, b.faceId, [{ point: [20, 20] }, { point: [60, 20] }, { point: [40, 60] }]));
    expect(b.hs.closePenSketch()).toBe(true);
    expect(batchOf(b).holes[0].profile.kind).toBe("pen");
    expect(b.wb.state.holeDraft).toBeNull();
  });
});

describe("moves, copies and node drags", () => {
  test("moves rebuild from the snapshot with the total offset; the drag is one history step", () => {
    const b = open();
    const [h1, h2] = addTwo(b);
    b.hs.pickHole(h1, false);
    b.hs.pickHole(h2, true);
    const before = uvs(b);
    const steps = b.wb.state.holeSession.undoStack.length;
    b.hs.moveHoles([24, 0], false);
    b.hs.moveHoles([48, 18], false);
    expect(uvs(b)[0]).toEqual([+(before[0][0] + 48 / 240).toFixed(9), +(before[0][1] + 18 / 180).toFixed(9)]);
    b.hs.moveHoles([48, 18], true);
    expect(b.wb.state.holeSession.undoStack).toHaveLength(steps + 1);
    expect(b.wb.state.holeSession.dragSnapshot).toBeNull();
    b.hs.stepHistory(false);
    expect(uvs(b)).toEqual(before);
    b.hs.stepHistory(true);
    expect(uvs(b)[1][0]).toBeCloseTo(before[1][0] + 0.2);
  });

  test("during a drag moved holes are carried along exactly as a fresh layout places them", () => {
    const b = open();
    const [source, free] = addTwo(b);
    const pattern: HolePattern = {
      id: "p",
      sourceId: source,
      kind: "grid",
      spacing: "gap",
      count: 1,
      rows: 2,
      columns: 3,
      gapX: 4,
      gapY: 4,
      members: [],
    };
    b.hs.changeHoleBatch(applyHolePattern(batchOf(b), pattern));
    const member = batchOf(b).patterns[0].members[2];
    const shape = (o: { center: Point; shape: { polygon: Point[][] } }) =>
      [o.center, ...o.shape.polygon[0].slice(0, 3)].map((p) => p.map((v) => +v.toFixed(9)));
    for (const [ids, copy] of [
      [[member], false],
      [[source, free], false],
      [[free], true],
    ] as [string[], boolean][]) {
      b.hs.selectHoles(ids);
      b.hs.moveHoles([7, -3], false, copy);
      b.hs.moveHoles([11, 6], false, copy);
      const hs = b.wb.state.holeSession;
      const during = holeOverlays(hs.base, hs.batch, hs.ids, hs.copyDrag?.batch ?? hs.dragSnapshot);
      const fresh = holeOverlays(hs.base, deepClone(hs.batch), hs.ids);
      expect(during.map(shape)).toEqual(fresh.map(shape));
      b.hs.moveHoles([11, 6], true, copy);
    }
  });

  test("an Alt move copies the selected holes once; a cancel removes the copies and restores the selection", () => {
    const b = open();
    const [h1] = addTwo(b);
    b.hs.pickHole(h1, false);
    b.hs.moveHoles([10, 0], false, true);
    b.hs.moveHoles([30, 0], false, true);
    expect(batchOf(b).holes).toHaveLength(3);
    const copyId = b.wb.state.holeSession.ids[0];
    expect(copyId).not.toBe(h1);
    b.hs.moveHoles([0, 0], true, true, true);
    expect(batchOf(b).holes).toHaveLength(2);
    expect(b.wb.state.holeSession.ids).toEqual([h1]);
    expect(b.wb.state.holeSession.copyDrag).toBeNull();
  });

  test("a pattern member moves alone by its offset; with its source the whole pattern moves once", () => {
    const b = open();
    const [source] = addTwo(b);
    const pattern: HolePattern = {
      id: "p",
      sourceId: source,
      kind: "horizontal",
      spacing: "gap",
      count: 3,
      rows: 1,
      columns: 1,
      gapX: 5,
      gapY: 5,
      members: [],
    };
    b.hs.changeHoleBatch(applyHolePattern(batchOf(b), pattern));
    const member = batchOf(b).patterns[0].members[1];
    b.hs.selectHoles([member]);
    b.hs.moveHoles([0, 12], true);
    expect(batchOf(b).holes.find((h) => h.id === member)?.offset).toEqual([0, 12]);
    const sourceUv = batchOf(b).holes.find((h) => h.id === source)!.uv;
    b.hs.selectHoles([source, member]);
    b.hs.moveHoles([24, 0], true);
    expect(batchOf(b).holes.find((h) => h.id === member)?.offset).toEqual([0, 12]);
    expect(batchOf(b).holes.find((h) => h.id === source)!.uv[0]).toBeCloseTo(sourceUv[0] + 0.1);
  });

  test("a node drag edits one side and marks a free hole independent; the anchor carries its handles; a cancel restores the snapshot without a step", () => {
    const b = open();
    b.hs.addSketchToBatch(
      penSketch(
        b.sheetId,
        b.faceId,
        [{ point: [20, 20], in: [15, 25], out: [25, 15] }, { point: [60, 20] }, { point: [40, 60] }],
        true,
      ),
    );
    const id = batchOf(b).holes[0].id;
    const nodes = () => batchOf(b).holes[0].profile.nodes!;
    const [c] = holeOverlays(b.wb.state.holeSession.base, batchOf(b), []).map((o) => o.center);
    const steps = b.wb.state.holeSession.undoStack.length;
    const anchor0 = nodes()[0].point;

    expect(batchOf(b).holes[0].independent).toBeUndefined();
    b.hs.editHoleNode(id, 0, "in", [c[0] - 30, c[1]], true);
    expect(nodes()[0].in).toEqual([-30, 0]);
    expect(nodes()[0].point).toEqual(anchor0);
    expect(b.wb.state.holeSession.undoStack).toHaveLength(steps + 1);
    const [row] = layoutHoleBatch(b.wb.state.holeSession.base!, batchOf(b), true);
    expect(holeState(row, patternMembers(batchOf(b)))).toBe("独立调整");

    b.hs.editHoleNode(id, 0, "point", [c[0] + anchor0[0] + 2, c[1] + anchor0[1] + 3]);
    expect(nodes()[0].point[0]).toBeCloseTo(anchor0[0] + 2);
    expect(nodes()[0].out![0]).toBeCloseTo(anchor0[0] + 5 + 2);
    expect(nodes()[0].in![1]).toBeCloseTo(3);
    b.hs.moveHoles([0, 0], true, false, true);
    expect(nodes()[0].point).toEqual(anchor0);
    expect(b.wb.state.holeSession.undoStack).toHaveLength(steps + 1);
    expect(b.wb.state.holeSession.dragSnapshot).toBeNull();
  });

  test("picks and boxes: Shift toggles, a click keeps a selected group, a box takes centres inside", () => {
    const b = open();
    const [h1, h2] = addTwo(b);
    b.hs.selectHoles([h1, h2]);
    b.hs.pickHole(h1, false);
    expect(b.wb.state.holeSession.ids).toEqual([h1, h2]);
    b.hs.pickHole(h2, true);
    expect(b.wb.state.holeSession.ids).toEqual([h1]);
    b.hs.boxSelectHoles([90, 0], [130, 50], false);
    expect(b.wb.state.holeSession.ids).toEqual([h2]);
    b.hs.boxSelectHoles([0, 0], [50, 50], true);
    expect(b.wb.state.holeSession.ids).toEqual([h2, h1]);
  });
});

describe("apply", () => {
  test("refuses an open sketch and flagged holes with the panel's messages", () => {
    const b = open();
    b.hs.addSketchToBatch(rect(b, [50, 50], [50, 50]));
    b.hs.applyHoleBatch();
    expect(b.wb.state.holeSession.error).toBe(FIX_FLAGGED_HOLES);
    b.hs.setDraft(rect(b, [10, 10], [20, 20]));
    b.hs.applyHoleBatch();
    expect(b.wb.state.holeSession.error).toBe(CLOSE_SKETCH_FIRST);
    expect(b.workers).toHaveLength(0);
  });

  test("two holes become one holeBatch feature in one undo step; the session ends", async () => {
    const b = open();
    addTwo(b);
    const undo = b.wb.state.undoStack.length;
    b.hs.applyHoleBatch();
    expect(b.wb.state.holeSession.busy).toBe(true);
    b.workers[0].solve();
    await vi.waitFor(() => expect(b.wb.state.holeTarget).toBeNull());
    const sheet = b.wb.latest.current.sheets[0];
    expect(sheet.polygon).toHaveLength(3);
    expect(sheet.cad!.features.map((f) => f.kind)).toEqual(["holeBatch"]);
    expect(b.wb.state.undoStack).toHaveLength(undo + 1);
    expect(b.wb.lastToast()).toBe(BATCH_UPDATED);
    expect(b.wb.state.tool).toBe("move");
    expect(b.wb.state.selection.mode).toBe("edge");
    expect(b.workers[0].terminated).toBe(true);
  });

  test("an existing hole feature is edited in place and comes back as a batch with the same id", async () => {
    const b = open();
    addTwo(b);
    b.hs.applyHoleBatch();
    b.workers[0].solve();
    await vi.waitFor(() => expect(b.wb.state.holeTarget).toBeNull());
    const feature = b.wb.latest.current.sheets[0].cad!.features[0];
    b.wb.state = {
      ...b.wb.state,
      selection: {
        mode: "edge",
        points: [],
        edges: [{ kind: "boundary", ring: 1, index: 0, id: `${(feature as HoleBatchFeature).holes[0].id}:e0` }],
        face: null,
      },
    };
    expect(holeOfSelection(b.wb.latest.current.sheets[0], b.wb.state.selection)?.feature.id).toBe(feature.id);
    b.hs.editSelectedHole();
    expect(b.wb.state.holeSession.editing).toBe(feature.id);
    expect(b.wb.state.holeSession.base!.polygon).toHaveLength(1);
    expect(b.wb.state.tool).toBe("select");
    b.hs.editHoleFeature(feature.id);
    expect(b.wb.lastToast()).toBe(OTHER_SESSION_OPEN);
    b.hs.selectHoles([batchOf(b).holes[0].id]);
    b.hs.moveHoles([0, 30], true);
    b.hs.applyHoleBatch();
    b.workers[1].solve();
    await vi.waitFor(() => expect(b.wb.state.holeTarget).toBeNull());
    const features = b.wb.latest.current.sheets[0].cad!.features;
    expect(features.map((f) => [f.id, f.kind])).toEqual([[feature.id, "holeBatch"]]);
  });

  test("cancel stays usable while the job runs: it ends the worker and nothing reaches the project", async () => {
    const b = open();
    addTwo(b);
    const before = b.wb.latest.current;
    b.hs.applyHoleBatch();
    b.hs.endHoleSession();
    expect(b.workers[0].terminated).toBe(true);
    expect(b.wb.state.holeSession.busy).toBe(false);
    b.workers[0].solve();
    await Promise.resolve();
    expect(b.wb.latest.current).toBe(before);
    expect(b.wb.state.holeTarget).toBeNull();
  });

  test("a project changed during the job, a job error and a worker crash keep the session with their message", async () => {
    const b = open();
    addTwo(b);
    b.hs.applyHoleBatch();
    b.wb.latest.current = { ...b.wb.latest.current, updated: new Date(Date.now() + 60000).toISOString() };
    b.workers[0].solve();
    await vi.waitFor(() => expect(b.wb.state.holeSession.busy).toBe(false));
    expect(b.wb.state.holeSession.error).toBe("工程已变化，请重新应用");
    expect(b.wb.state.holeTarget).not.toBeNull();

    b.hs.applyHoleBatch();
    b.workers[1].crash("boom");
    await vi.waitFor(() => expect(b.wb.state.holeSession.error).toBe("孔组重建失败：boom"));
    expect(b.wb.state.holeSession.busy).toBe(false);
  });

  test("the formula button applies first and opens the parameter panel in the next turn", async () => {
    const b = open();
    const [h1] = addTwo(b);
    const define = vi.fn();
    b.wb.handles.parameter = { define, isPicking: () => false, pickEdge: () => false, cancel: () => {} };
    b.hs.applyForParameter(h1, "width");
    b.workers[0].solve();
    await vi.waitFor(() => expect(b.deferred).toHaveLength(1));
    expect(define).not.toHaveBeenCalled();
    b.deferred[0]();
    const batchId = b.wb.latest.current.sheets[0].cad!.features[0].id;
    expect(define).toHaveBeenCalledWith({
      sheetId: b.sheetId,
      featureId: batchId,
      holeId: h1,
      property: "width",
      stage: batchId,
    });
  });
});
