// The commit path: its steps and their order, refusals, stamps, sheet sharing, history moves and the crease slider.
import { describe, expect, it, vi } from "vitest";
import { addCrease } from "../history/lines";
import { deepClone, sameJson } from "../model/json";
import { defaultSheet, newProject } from "../model/factories";
import { PROJECT_OVER_LIMIT, normaliseProject, prepareProject, validateOwnedProject } from "../document/project";
import { passedSaveCheck, projectFileText, readProjectText } from "../project/projectFiles";
import { circleRing, sampleProject } from "../model/samples";
import {
  claimHandedOver,
  ParameterJobSlot,
  runParameterJob,
  type ParameterJobHost,
  type ParameterJobRequest,
  type WorkerLike,
} from "../document/parameterJob";
import { answerParameterJob } from "../document/solveProject";
import type {
  Parameter,
  PlacementConstraint,
  Project,
  Ring,
  Sheet,
  SpatialConstraint,
  SpatialEntityRef,
} from "../model/types";
import { appendFeature } from "../history/edits";
import { extrudeEdge, extrudeFeatureFrom } from "../history/extrude";
import { rebuildSheet } from "../history/replay";
import { ensureCad } from "../history/topology";
import type { ExtrudeFeature } from "../history/types";
import { flatFaces } from "../model/faces";
import { entityWorldPoints } from "../solve/spatial";
import { memoryStorage } from "../host/testHost";
import { RECOVERY_KEY } from "../project/snapshotKeys";
import { snapshotWriter } from "../project/snapshotWriter";
import {
  BOUND_OUTLINE,
  carrySelection,
  commitSteps,
  finishCreaseProject,
  HOLE_SKETCH_OPEN,
  insertOrReplaceMutator,
  LOCKED_CREASE_GONE,
  makeDraft,
  nextStamp,
  NO_SHEETS,
  NO_SUCH_SHEET,
  piecesMutator,
  previewCreaseProject,
  projectWithView,
  pushUndo,
  redoStep,
  replaceSheetMutator,
  runCommit,
  sameRecord,
  sheetMutator,
  sheetsToCommit,
  TOO_MANY_SHEETS,
  undoStep,
  UNDO_LIMIT,
  type CommitEnv,
  type CommitSteps,
} from "./commit";
import { emptySelection } from "./selection";
import type { CommitOptions, ProjectMutator } from "./state";

// Counting wrappers: the commit normalises and lays out the net once, however many sheets changed.
const counted = vi.hoisted(() => ({ normalise: 0, layout: 0 }));
vi.mock("../document/project", async (original) => {
  const real = await original<typeof import("../document/project")>();
  return { ...real, normaliseProject: (p: Project) => (counted.normalise++, real.normaliseProject(p)) };
});
vi.mock("../solve/placement", async (original) => {
  const real = await original<typeof import("../solve/placement")>();
  return { ...real, autoLayoutNet: (p: Project) => (counted.layout++, real.autoLayoutNet(p)) };
});

const NOW = Date.parse("2030-01-01T00:00:00.000Z");

function env(over: Partial<CommitEnv> = {}): CommitEnv {
  return { holeEditOpen: false, now: NOW, ...over };
}

/** A normalised project of `n` plain 240 x 180 sheets side by side. */
function sheets(n: number): Project {
  const p = newProject();
  p.sheets = Array.from({ length: n }, (_, i) => {
    const s = defaultSheet(240, 180, `纸张 ${i + 1}`);
    s.position = [i * 300, 0, 0];
    return s;
  });
  p.updated = "2029-12-31T00:00:00.000Z";
  return prepareProject(normaliseProject(p));
}

function commit(p: Project, mutator: ProjectMutator, options: CommitOptions = {}, e: CommitEnv = env()) {
  return runCommit(p, mutator, options, e);
}

function ok(p: Project, mutator: ProjectMutator, options: CommitOptions = {}, e?: CommitEnv): Project {
  const r = commit(p, mutator, options, e);
  if (!r.ok) throw new Error(`refused: ${r.message}`);
  return r.project;
}

function moveVertex(sheet: Sheet): void {
  sheet.polygon[0][1] = [sheet.polygon[0][1][0] + 10, sheet.polygon[0][1][1]];
}

/** A parameter bound to the sheet's first outline edge, 240 mm long on the default sheet. */
function bound(sheet: Sheet, name = "A"): Parameter {
  const edgeId = sheet.topology!.edges[0].id;
  return { id: `p-${name}`, name, expression: "240", value: 240, unit: "mm", binding: { sheetId: sheet.id, edgeId } };
}

describe("runCommit: sharing and the private copy", () => {
  it("shares every sheet the edit did not reach and leaves the previous project untouched", () => {
    const p = sheets(3);
    const before = JSON.stringify(p);
    const renamed = ok(p, (d) => {
      d.name = "新名称";
    });
    expect(renamed.name).toBe("新名称");
    renamed.sheets.forEach((s, i) => expect(s).toBe(p.sheets[i]));

    const moved = ok(renamed, sheetMutator(p.sheets[1].id, moveVertex));
    expect(moved.sheets[0]).toBe(p.sheets[0]);
    expect(moved.sheets[2]).toBe(p.sheets[2]);
    expect(moved.sheets[1]).not.toBe(p.sheets[1]);
    // The direct edit became one history feature.
    expect(moved.sheets[1].cad?.features.map((f) => f.kind)).toEqual(["edit"]);
    expect(JSON.stringify(p)).toBe(before);
  });

  it("shares a sheet that was only read, even through its object members", () => {
    const p = sheets(2);
    const next = ok(p, (d) => {
      const s = d.sheets[0];
      d.name = `${s.name} ${s.polygon[0].length}`;
    });
    expect(next.sheets[0]).toBe(p.sheets[0]);
  });

  it("copies sheets put in from outside, so a caller's record never joins the project", () => {
    const p = sheets(1);
    const mine = deepClone(p.sheets[0]);
    mine.name = "外来";
    const next = ok(p, replaceSheetMutator(mine));
    expect(next.sheets[0].name).toBe("外来");
    expect(next.sheets[0]).not.toBe(mine);
    mine.name = "改动";
    expect(next.sheets[0].name).toBe("外来");
  });

  it("keeps the previous sheet for an outside record equal to it, as a job's result project brings", () => {
    const p = sheets(3);
    const result = deepClone(p);
    result.sheets[1].color = "#101010";
    const next = ok(p, (d) => {
      for (const key of Object.keys(result)) if (key !== "view") (d as Record<string, unknown>)[key] = result[key];
    });
    expect(next.sheets[0]).toBe(p.sheets[0]);
    expect(next.sheets[2]).toBe(p.sheets[2]);
    expect(next.sheets[1].color).toBe("#101010");
    expect(next.sheets[1]).not.toBe(result.sheets[1]);
  });

  it("takes a parameter job's answer sheets as they came, once", async () => {
    let latest = prepareProject(sampleProject("box"));
    latest.parameters = [{ id: "a", name: "A", expression: "40", value: 0, unit: "mm" }];
    const host: ParameterJobHost = {
      latestProject: () => latest,
      commitProject: (mutator, options) => {
        const r = runCommit(latest, mutator, options, { holeEditOpen: false, now: 1 });
        if (r.ok) latest = r.project;
        return r.ok;
      },
    };
    let posted: ParameterJobRequest | null = null;
    const worker: WorkerLike = {
      onmessage: null,
      onerror: null,
      postMessage: (m) => void (posted = m as ParameterJobRequest),
      terminate: () => {},
    };
    const job = runParameterJob(new ParameterJobSlot(), "parameters", latest, host, () => worker);
    const answer = answerParameterJob(structuredClone(posted!));
    if (!("project" in answer)) throw new Error(answer.error);
    answer.project.sheets[0].name = "求解后";
    const topology = answer.project.sheets[0].topology;
    expect(topology).toBeDefined();
    worker.onmessage!({ data: answer } as MessageEvent);
    expect(await job).toEqual({ status: "committed" });
    expect(latest.sheets[0]).toBe(answer.project.sheets[0]);
    // The reader's checks saw the sheet without its topology and took nothing from the sheet itself.
    expect(latest.sheets[0].topology).toBe(topology);
    expect(latest.parameters![0].value).toBe(40);
    // The claim is spent: the commit took it, so no later commit takes the object uncopied.
    expect(claimHandedOver(answer.project.sheets[0])).toBe(false);
  });

  it("gives the mutator plain data: structured copies, JSON, spread, added and removed members", () => {
    const p = sheets(1);
    const next = ok(p, (d) => {
      const s = d.sheets[0];
      const clone = structuredClone(s);
      expect(sameJson(clone, p.sheets[0])).toBe(true);
      expect(JSON.parse(JSON.stringify(s)).id).toBe(s.id);
      expect({ ...s }.name).toBe(s.name);
      (s as Record<string, unknown>).note = "extra";
      delete s.netPosition;
      s.color = "#112233";
    });
    const s = next.sheets[0];
    expect(s.note).toBe("extra");
    expect(s.color).toBe("#112233");
    // Normalisation lays the sheet out again where it was.
    expect(s.netPosition).toEqual(p.sheets[0].netPosition);
    expect(p.sheets[0].note).toBeUndefined();
  });

  it("keeps an untouched groups list as the previous object and copies one the edit reached", () => {
    const p = ok(sheets(1), (d) => {
      d.groups = [{ id: "g", name: "群组 1", members: [] }];
    });
    expect(ok(p, (d) => void (d.name = "x")).groups).toBe(p.groups);
    const renamed = ok(p, (d) => void (d.groups![0].name = "新"));
    expect(renamed.groups![0].name).toBe("新");
    expect(p.groups![0].name).toBe("群组 1");
  });

  it("undoes in-place moves of shared sheets by later steps and carries them on a copy", () => {
    const p = sheets(2);
    const steps: CommitSteps = {
      ...commitSteps,
      applyDistanceLocks: (project) => {
        project.sheets[1].position[0] += 5;
        project.sheets[1].netPosition = [1, 2];
      },
    };
    const next = ok(p, (d) => void (d.name = "x"), {}, env({ steps }));
    expect(p.sheets[1].position[0]).toBe(300);
    expect(p.sheets[1].netPosition).not.toEqual([1, 2]);
    expect(next.sheets[1]).not.toBe(p.sheets[1]);
    expect(next.sheets[1].position[0]).toBe(305);
    expect(next.sheets[1].netPosition).toEqual([1, 2]);
    expect(next.sheets[0]).toBe(p.sheets[0]);
  });
});

describe("runCommit: refusals change nothing", () => {
  const cases: [string, (p: Project) => ProjectMutator, string][] = [
    ["last sheet removed", () => (d) => void (d.sheets = []), NO_SHEETS],
    [
      "101 sheets",
      () => (d) => {
        for (let i = 0; i < 100; i++) d.sheets.push(defaultSheet());
      },
      TOO_MANY_SHEETS,
    ],
    [
      "a throwing mutator",
      () => () => {
        throw new Error("坏了");
      },
      "坏了",
    ],
    [
      "a thrown text",
      () => () => {
        throw "文本";
      },
      "文本",
    ],
    [
      "a position the reader refuses",
      (p) => sheetMutator(p.sheets[0].id, (s) => void (s.position = [1e8, 0, 0])),
      "纸样数据无效",
    ],
    ["a project name the reader refuses", () => (d) => void ((d as Record<string, unknown>).name = 5), "工程信息无效"],
    [
      "a lone surrogate in a changed sheet's name",
      (p) => sheetMutator(p.sheets[0].id, (s) => void (s.name = "纸\ud800")),
      "工程文件含有无效的 Unicode 文字（不成对的代理字符）",
    ],
    ["a duplicate sheet id", (p) => (d) => void d.sheets.push({ ...deepClone(p.sheets[0]) }), "纸样数据无效"],
    [
      "an attachment to a missing sheet",
      (p) => (d) =>
        void d.attachments.push({
          id: "a",
          kind: "glue",
          a: p.sheets[0].id,
          b: "nope",
          pointA: [0, 0],
          pointB: [0, 0],
          offset: [0, 1, 0],
        }),
      "装配数据无效",
    ],
    ["replacing a missing sheet", () => replaceSheetMutator(defaultSheet(), "nope"), NO_SUCH_SHEET],
    [
      "a project whose file would pass 20 MB",
      (p) =>
        sheetMutator(p.sheets[0].id, (s) => void ((s as unknown as Record<string, unknown>).notes = "x".repeat(2e7))),
      PROJECT_OVER_LIMIT,
    ],
  ];
  it.each(cases)("%s", (_, make, message) => {
    const p = sheets(1);
    const before = JSON.stringify(p);
    const r = commit(p, make(p));
    expect(r).toEqual({ ok: false, message });
    expect(JSON.stringify(p)).toBe(before);
  });

  it("lets a project past 20 MB (opened so) shrink, and refuses what grows it", () => {
    // As opened: a sheet carrying a member that takes the file past the limit.
    const p = newProject();
    p.sheets = [defaultSheet(240, 180, "纸张 1"), defaultSheet(240, 180, "纸张 2")];
    (p.sheets[0] as unknown as Record<string, unknown>).notes = "x".repeat(2e7);
    prepareProject(normaliseProject(p));
    const note = (text: string) =>
      sheetMutator(p.sheets[0].id, (s) => void ((s as unknown as Record<string, unknown>).notes = text));
    expect(commit(p, note("x".repeat(2e7 + 1)))).toEqual({ ok: false, message: PROJECT_OVER_LIMIT });
    expect(
      commit(
        p,
        sheetMutator(p.sheets[1].id, (s) => void (s.name += "长")),
      ),
    ).toEqual({
      ok: false,
      message: PROJECT_OVER_LIMIT,
    });
    const smaller = ok(p, note("x".repeat(2e7 - 10)));
    expect(ok(smaller, (d) => void d.sheets.splice(0, 1)).sheets).toHaveLength(1);
  });

  it("refuses every edit during a hole-edit session except with allowDraft", () => {
    const p = sheets(1);
    const rename = (d: Project) => void (d.name = "x");
    expect(commit(p, rename, {}, env({ holeEditOpen: true }))).toEqual({ ok: false, message: HOLE_SKETCH_OPEN });
    expect(commit(p, rename, { allowDraft: true }, env({ holeEditOpen: true })).ok).toBe(true);
  });

  it("refuses deleting a locked crease", () => {
    let p = sheets(1);
    const id = p.sheets[0].id;
    p = ok(
      p,
      sheetMutator(id, (s) => void addCrease(s, [0, 90], [240, 90])),
    );
    const creaseId = p.sheets[0].creases[0].id;
    p = ok(
      p,
      sheetMutator(id, (s) => void (s.folding = { lockedCreases: [creaseId] })),
    );
    const r = commit(
      p,
      sheetMutator(id, (s) => void (s.creases = [])),
    );
    expect(r).toEqual({ ok: false, message: LOCKED_CREASE_GONE });
  });

  it("refuses a direct outline edit of a bound sheet, but allows a crease on it", () => {
    const p0 = sheets(1);
    const id = p0.sheets[0].id;
    const p = { ...p0, parameters: [bound(p0.sheets[0])] };
    expect(commit(p, sheetMutator(id, moveVertex))).toEqual({ ok: false, message: BOUND_OUTLINE });
    const withCrease = commit(
      p,
      sheetMutator(id, (s) => void addCrease(s, [0, 90], [240, 90])),
    );
    expect(withCrease.ok).toBe(true);
  });

  it("checks every bound parameter's measure, unless the commit skips capture", () => {
    const p0 = sheets(1);
    const p = { ...p0, parameters: [bound(p0.sheets[0])] };
    const measure = (m: CommitSteps["measureBinding"]) => env({ steps: { ...commitSteps, measureBinding: m } });
    const rename = (d: Project) => void (d.name = "x");
    expect(
      commit(
        p,
        rename,
        {},
        measure(() => 240.0009),
      ).ok,
    ).toBe(true);
    expect(
      commit(
        p,
        rename,
        {},
        measure(() => 240.002),
      ),
    ).toEqual({
      ok: false,
      message: "参数 A 引用冲突，请修改或解除约束：Error: 驱动尺寸被改变",
    });
    const boom = () => {
      throw new Error("拉伸尺寸引用已失效");
    };
    expect(commit(p, rename, {}, measure(boom))).toEqual({
      ok: false,
      message: "参数 A 引用冲突，请修改或解除约束：Error: 拉伸尺寸引用已失效",
    });
    expect(commit(p, rename, { skipCapture: true }, measure(boom)).ok).toBe(true);
    const removed = commit(
      p,
      (d) => void d.sheets.push(defaultSheet()),
      {},
      measure(() => 240),
    );
    expect(removed.ok).toBe(true);
    const gone = commit({ ...p, sheets: [...p.sheets, ...sheets(1).sheets] }, (d) => void d.sheets.shift());
    expect(gone).toEqual({ ok: false, message: "参数 A 的对象将被删除，请先解除约束" });
  });
});

describe("runCommit: a refusal after the lock step moved sheets", () => {
  const xLock = (id: string, target: Sheet, reference: Sheet, distance: number): PlacementConstraint => ({
    id,
    name: id,
    target: { sheetId: target.id, kind: "center" },
    reference: { sheetId: reference.id, kind: "center" },
    mode: "x",
    distance,
    enabled: true,
  });
  /** Three sheets, the second locked 410 mm right of the first. */
  function locked(): Project {
    const p = sheets(3);
    return ok(p, (d) => void (d.placementConstraints = [xLock("L1", p.sheets[1], p.sheets[0], 410)]));
  }
  /** Moves the first sheet 50 mm right, as a gizmo drag commits it. */
  const moveFirst = (d: Project) => {
    const s = d.sheets[0];
    s.position = [s.position[0] + 50, s.position[1], s.position[2]];
  };
  const cases: [string, (p: Project) => Project, (p: Project) => ProjectMutator, string][] = [
    [
      "two contradictory locks on the third sheet",
      (p) => p,
      (p) => (d) => {
        moveFirst(d);
        d.placementConstraints!.push(
          xLock("L2", p.sheets[2], p.sheets[0], 5),
          xLock("L3", p.sheets[2], p.sheets[0], 9),
        );
      },
      "距离锁定冲突：L2、L3；请修改或解除重复定位",
    ],
    [
      "a 3D constraint holding the locked sheet's face",
      (p) => {
        const a: SpatialEntityRef = { sheetId: p.sheets[1].id, kind: "face", entityId: flatFaces(p.sheets[1])[0].id };
        const fixed: SpatialConstraint = {
          ...{ id: "F", name: "固定", kind: "fixed", a, axis: "x", value: 0, enabled: true },
          fixedPoints: entityWorldPoints(p, a),
        };
        return ok(p, (d) => void (d.spatialConstraints = [fixed]));
      },
      () => moveFirst,
      "三维约束冲突或当前折痕无法达到：固定；请更换固定面、解除角度锁定或停用冲突约束。已保留原模型",
    ],
  ];
  it.each(cases)("%s leaves the previous project and its snapshot as they were", (_, prepare, edit, message) => {
    const p = prepare(locked());
    expect(p.sheets[1].netPosition).toEqual([410, 0]);
    const write = snapshotWriter();
    const storage = memoryStorage();
    write(p, storage);
    const before = JSON.stringify(p);
    expect(commit(p, edit(p))).toEqual({ ok: false, message });
    expect(JSON.stringify(p)).toBe(before);
    // The next edit shares the sheets the refused one reached; its snapshot is its own text.
    const renamed = ok(p, (d) => void (d.name = "改名"));
    expect(renamed.sheets[1]).toBe(p.sheets[1]);
    write(renamed, storage);
    expect(storage.map.get(RECOVERY_KEY)).toBe(JSON.stringify(renamed));
  });
});

describe("runCommit: locked sheets reopen where they were saved", () => {
  it("save, reopen and save three times over gives one text after every move of a reference", () => {
    const p = sheets(3);
    const lock = (id: string, t: number, r: number, mode: "x" | "y" | "coincident", distance: number) => ({
      ...{ id, name: id, mode, distance, enabled: true },
      target: { sheetId: p.sheets[t].id, kind: "center" as const },
      reference: { sheetId: p.sheets[r].id, kind: "center" as const },
    });
    let q = ok(p, (d) => void (d.placementConstraints = [lock("L1", 1, 0, "x", 410.3), lock("L2", 2, 1, "y", 1 / 3)]));
    const stamp = new Date(NOW);
    for (let k = 0; k < 12; k++) {
      q = ok(q, (d) => {
        const s = d.sheets[0];
        s.position = [s.position[0] + 0.1 * k + 0.37, s.position[1], s.position[2] + 1 / 3];
      });
      const texts = [projectFileText(q, stamp)];
      for (let round = 0; round < 3; round++) texts.push(projectFileText(readProjectText(texts[round]), stamp));
      expect(new Set(texts).size, `move ${k}`).toBe(1);
    }
  });
});

describe("runCommit: bound extrusions keep what reopening gives", () => {
  /** A liner with a 40 mm flap on its top edge, the flap's length bound to parameter A = 40. */
  function flapped(): Project {
    const p = newProject();
    const liner = ensureCad({ ...defaultSheet(240, 180, "衬板"), id: "liner" });
    const flap = extrudeEdge(liner, { kind: "boundary", ring: 0, index: 0 }, 40, 90);
    const sheet = appendFeature(liner, extrudeFeatureFrom(liner, flap));
    const extrusionId = sheet.cad!.features[0].id;
    p.sheets = [sheet];
    p.parameters = [
      { id: "pa", name: "A", expression: "40", value: 40, unit: "mm", binding: { sheetId: "liner", extrusionId } },
    ];
    p.updated = "2029-12-31T00:00:00.000Z";
    return prepareProject(normaliseProject(p));
  }
  /** The flap dragged to `length`, as the 3D view's extrusion handle commits it. */
  const dragTo = (length: number) =>
    sheetMutator("liner", (s, d) => {
      const copy = deepClone(s);
      (copy.cad!.features[0] as ExtrudeFeature).length = length;
      d.sheets[0] = rebuildSheet(copy);
    });
  const lastBit = 40 + 2 ** -47;
  it.each([
    ["a last bit off", lastBit],
    ["1e-10 relative off", 40 * (1 + 1e-10)],
    ["0.0009 off", 40.0009],
  ])("a flap dragged %s commits the parameter's length and reopens the same", (_, length) => {
    expect(lastBit).not.toBe(40);
    const start = flapped();
    const next = ok(start, dragTo(length));
    const f = next.sheets[0].cad!.features[0] as ExtrudeFeature;
    expect(f.length).toBe(40);
    const saved = projectFileText(next, new Date(NOW));
    expect(saved).toBe(projectFileText(start, new Date(NOW)));
    expect(projectFileText(readProjectText(saved), new Date(NOW))).toBe(saved);
  });

  it("refuses a flap dragged past the binding's tolerance with the binding's message", () => {
    expect(commit(flapped(), dragTo(40.002))).toEqual({
      ok: false,
      message: "参数 A 引用冲突，请修改或解除约束：Error: 驱动尺寸被改变",
    });
  });
});

describe("runCommit: a sheet that keeps all but one ring of the one before", () => {
  // 240 x 180 with holes A (60, 60), B (120, 60), radius 10, and C, a ring round (180, 120) from
  // 25 to 40 open to the right (its gap from -20 to 20 degrees).
  const p = sheets(1);
  const outline = p.sheets[0].polygon[0];
  const [A, B] = [circleRing([60, 60], 10, 24), circleRing([120, 60], 10, 24)];
  const arc = (r: number, from: number, to: number): Ring =>
    Array.from({ length: 33 }, (_, k) => {
      const t = ((from + ((to - from) * k) / 32) * Math.PI) / 180;
      return [180 + r * Math.cos(t), 120 + r * Math.sin(t)];
    });
  const C = [...arc(40, 20, 340), ...arc(25, 340, 20)];
  const plug: Ring = [
    [200, 105],
    [225, 105],
    [225, 135],
    [200, 135],
  ];
  p.sheets[0] = { ...p.sheets[0], polygon: [outline, A, B, C] };
  const near = circleRing([120, 60], 10, 24).map(([x, y]) => [x - 49.99999, y] as [number, number]);
  const cases: [string, Ring[]][] = [
    ["B grown", [outline, A, circleRing([120, 60], 12, 24), C]],
    ["B over A", [outline, A, circleRing([80, 60], 15, 24), C]],
    ["B out of the outline", [outline, A, circleRing([120, 10], 15, 24), C]],
    ["B inside A", [outline, A, circleRing([60, 60], 4, 24), C]],
    ["B around A", [outline, A, circleRing([60, 60], 30, 48), C]],
    ["B within the clearance of A", [outline, A, near, C]],
    ["B as A", [outline, A, A, C]],
    ["B with a doubled point", [outline, A, [...circleRing([120, 60], 12, 24), [132, 60]], C]],
    [
      "B with a point past the range",
      [
        outline,
        A,
        [
          [120, 60],
          [1e9, 60],
          [120, 70],
        ],
        C,
      ],
    ],
    ["A and B both moved", [outline, circleRing([60, 70], 10, 24), circleRing([120, 70], 10, 24), C]],
    ["rings reordered", [outline, C, A, B]],
    ["B closing C round an island", [outline, A, plug, C]],
  ];

  it("gives the verdict, message and project of the whole sheet check", () => {
    const refused: string[] = [];
    for (const [name, polygon] of cases) {
      // The rings of `p` itself, and the same values on a copy that shares none.
      const shared = commit(p, (d) => void (d.sheets[0].polygon = polygon), { skipCapture: true });
      const copy = deepClone(p);
      const whole = commit(copy, (d) => void (d.sheets[0].polygon = deepClone(polygon)), { skipCapture: true });
      expect({ name, ok: shared.ok }).toEqual({ name, ok: whole.ok });
      if (!shared.ok) refused.push(name);
      if (shared.ok && whole.ok) expect(JSON.stringify(shared.project)).toBe(JSON.stringify(whole.project));
      else expect(shared).toEqual(whole);
    }
    // Holes may overlap or nest: the outline's union decides.
    expect(refused).toEqual([
      "B out of the outline",
      "B with a doubled point",
      "B with a point past the range",
      "B closing C round an island",
    ]);
  });

  it("checks only the new ring with the outline when it stands clear", () => {
    const checked: number[] = [];
    const steps: CommitSteps = {
      ...commitSteps,
      validateSheetGeometry: (sheet) => (checked.push(sheet.polygon.length), commitSteps.validateSheetGeometry(sheet)),
    };
    expect(commit(p, (d) => void (d.sheets[0].polygon = cases[0][1]), { skipCapture: true }, env({ steps })).ok).toBe(
      true,
    );
    expect(commit(p, (d) => void (d.sheets[0].polygon = cases[2][1]), { skipCapture: true }, env({ steps })).ok).toBe(
      false,
    );
    expect(checked).toEqual([2, 2, 4]);
  });
});

describe("runCommit: the steps in order", () => {
  it("calls every step once, in the commit's order, on the changed sheet", () => {
    const p = sheets(2);
    const target = p.sheets[1].id;
    const calls: string[] = [];
    const rec =
      <A extends unknown[], R>(name: string, f: (...a: A) => R) =>
      (...a: A): R => {
        calls.push(name);
        return f(...a);
      };
    const steps: CommitSteps = {
      followNetPositions: rec("followNetPositions", commitSteps.followNetPositions),
      commitSheetEdits: rec("commitSheetEdits", commitSteps.commitSheetEdits),
      sheetBasisKey: rec("sheetBasisKey", () => "changed"),
      markFormationStale: rec("markFormationStale", () => {}),
      validateSheetGeometry: rec("validateSheetGeometry", commitSteps.validateSheetGeometry),
      measureBinding: rec("measureBinding", () => 240),
      applyDistanceLocks: rec("applyDistanceLocks", commitSteps.applyDistanceLocks),
      solveSpatialConstraints: rec("solveSpatialConstraints", commitSteps.solveSpatialConstraints),
      validateProject: rec("validateProject", () => undefined),
    };
    const withParam = { ...p, parameters: [bound(p.sheets[1])] };
    const r = commit(
      withParam,
      sheetMutator(target, (s) => {
        s.formation = { report: { basis: "old" } } as unknown as Sheet["formation"];
        s.color = "#123456";
      }),
      {},
      env({ steps }),
    );
    expect(r.ok).toBe(true);
    expect(calls).toEqual([
      "followNetPositions",
      "commitSheetEdits",
      "sheetBasisKey",
      "markFormationStale",
      "validateSheetGeometry",
      "measureBinding",
      "applyDistanceLocks",
      "solveSpatialConstraints",
      "validateProject",
    ]);
  });

  it("normalises the project and lays out the net once per commit", () => {
    const p = sheets(3);
    counted.normalise = counted.layout = 0;
    const r = commit(
      p,
      (d) => {
        for (const s of d.sheets) s.color = "#123456";
        d.sheets.push(defaultSheet());
      },
      {},
      env(),
    );
    expect(r.ok).toBe(true);
    expect(counted).toEqual({ normalise: 1, layout: 1 });
  });

  it("skips following net positions with keepNetPosition and capture with skipCapture", () => {
    const p = sheets(1);
    const calls: string[] = [];
    const steps: CommitSteps = {
      ...commitSteps,
      followNetPositions: () => void calls.push("follow"),
      commitSheetEdits: () => void calls.push("capture"),
    };
    const edit = sheetMutator(p.sheets[0].id, (s) => void (s.color = "#654321"));
    commit(p, edit, { keepNetPosition: true, skipCapture: true }, env({ steps }));
    expect(calls).toEqual([]);
    commit(p, edit, {}, env({ steps }));
    expect(calls).toEqual(["follow", "capture"]);
  });

  it("marks a shared sheet's stale report on a copy, never on the previous project", () => {
    const p = sheets(2);
    const stale = { ...p.sheets[0], formation: { report: { basis: "old" } } } as unknown as Sheet;
    const q = { ...p, sheets: [stale, p.sheets[1]] };
    const steps: CommitSteps = {
      ...commitSteps,
      sheetBasisKey: () => "new",
      markFormationStale: (s) => void ((s.formation!.report as { stale?: boolean }).stale = true),
      validateProject: () => undefined,
    };
    const next = ok(q, (d) => void (d.name = "x"), {}, env({ steps }));
    expect(next.sheets[0]).not.toBe(stale);
    expect(next.sheets[0].formation?.report.stale).toBe(true);
    expect(stale.formation?.report.stale).toBeUndefined();
    expect(next.sheets[1]).toBe(p.sheets[1]);
  });
});

describe("stamps", () => {
  it.each([
    ["later than the previous stamp", "2029-01-01T00:00:00.000Z", NOW, new Date(NOW).toISOString()],
    ["previous stamp in the future", "2031-01-01T00:00:00.000Z", NOW, "2031-01-01T00:00:00.001Z"],
    ["same millisecond", new Date(NOW).toISOString(), NOW, new Date(NOW + 1).toISOString()],
    ["missing", undefined, NOW, new Date(NOW).toISOString()],
    ["unreadable", "gestern", NOW, new Date(NOW).toISOString()],
    ["beyond the calendar", "+275760-09-13T00:00:00.000Z", NOW, new Date(NOW).toISOString()],
  ])("%s", (_, previous, now, expected) => {
    expect(nextStamp(previous, now)).toBe(expected);
  });

  it("gives two commits in one millisecond increasing stamps", () => {
    const p = sheets(1);
    const a = ok(p, (d) => void (d.name = "a"));
    const b = ok(a, (d) => void (d.name = "b"));
    expect(Date.parse(b.updated!) - Date.parse(a.updated!)).toBe(1);
  });
});

describe("wrappers", () => {
  it("replaces a sheet by its pieces at its index", () => {
    const p = sheets(3);
    const id = p.sheets[1].id;
    const next = ok(
      p,
      piecesMutator(id, (s) => {
        const a = { ...deepClone(s), id: "a" };
        const b = { ...deepClone(s), id: "b", cad: undefined, topology: undefined };
        return [a, b];
      }),
    );
    expect(next.sheets.map((s) => s.id)).toEqual([p.sheets[0].id, "a", "b", p.sheets[2].id]);
  });

  it("duplicates keep their source's net place moved by their 3D offset", () => {
    const p = sheets(2);
    const src = p.sheets[0];
    const moved = { ...deepClone(src), position: [src.position[0] + 280, 0, 7] as Sheet["position"] };
    const fresh = (s: Sheet) => ({ ...deepClone(s), id: `${s.id}-copy` });
    const [copy] = sheetsToCommit(p, [moved], true, fresh);
    const from = src.netPosition!;
    expect(copy.netPosition).toEqual([from[0] + 280, from[1] + 7]);
    const [plain] = sheetsToCommit(p, [moved], false, fresh);
    expect(plain).toBe(moved);
    const next = ok(p, insertOrReplaceMutator([copy]));
    expect(next.sheets.map((s) => s.id)).toEqual([p.sheets[0].id, p.sheets[1].id, `${src.id}-copy`]);
  });
});

describe("history", () => {
  it("keeps the last 80 undo entries", () => {
    let stack: Project[] = [];
    const p = sheets(1);
    const versions: Project[] = [];
    for (let i = 0; i < 81; i++) {
      versions.push({ ...p, name: String(i) });
      stack = pushUndo(stack, versions[i]);
    }
    expect(stack).toHaveLength(UNDO_LIMIT);
    expect(stack[0]).toBe(versions[1]);
  });

  it("undo and redo keep the current view and never touch the stamp", () => {
    const p = sheets(1);
    const q = ok(p, sheetMutator(p.sheets[0].id, moveVertex));
    const current = { ...q, view: { ...q.view, fold: 0.25 } };
    const u = undoStep(current, [p], [])!;
    expect(u.project.view).toBe(current.view);
    expect(u.project.updated).toBe(p.updated);
    expect(u.project.sheets).toBe(p.sheets);
    expect(u.undoStack).toEqual([]);
    expect(u.redoStack[0]).toBe(current);
    const r = redoStep(u.project, u.undoStack, u.redoStack)!;
    expect(r.project.sheets).toBe(q.sheets);
    expect(r.project.view).toBe(current.view);
    expect(r.project.updated).toBe(q.updated);
    expect(r.undoStack).toEqual([u.project]);
    expect(undoStep(p, [], [])).toBeNull();
    expect(redoStep(p, [], [])).toBeNull();
  });

  it("carries the reader's verdict of a project through commits, undo, redo and views, and only from one that passed", () => {
    const opened = readProjectText(projectFileText(sheets(2)));
    const edited = ok(opened, sheetMutator(opened.sheets[0].id, moveVertex));
    const undone = undoStep(edited, [opened], [])!.project;
    const redone = redoStep(undone, [], [edited])!.project;
    for (const p of [opened, edited, undone, redone]) {
      expect(passedSaveCheck(p)).toBe(true);
      expect(() => validateOwnedProject(JSON.parse(JSON.stringify(p)))).not.toThrow();
    }
    const viewed = projectWithView(edited, { ...edited.view, fold: 0.5 });
    expect(passedSaveCheck(viewed)).toBe(true);
    const unchecked = sheets(2);
    const stand = commit(opened, sheetMutator(opened.sheets[0].id, moveVertex), {}, env({ steps: { ...commitSteps } }));
    for (const p of [
      unchecked,
      ok(unchecked, sheetMutator(unchecked.sheets[0].id, moveVertex)),
      stand.ok ? stand.project : unchecked,
      undoStep(edited, [unchecked], [])!.project,
      undoStep({ ...edited, view: { ...edited.view, fold: 0.5 } }, [opened], [])!.project,
      projectWithView(unchecked, unchecked.view),
      projectWithView(edited, { ...edited.view, netCamera: { center: [0, 0], scale: 0, manual: true } }),
      redoStep(unchecked, [], [edited])!.project,
    ])
      expect(passedSaveCheck(p)).toBe(false);
  });

  it("keeps the selection object when re-mapping finds it unchanged", () => {
    const p = sheets(1);
    const sel = {
      ...emptySelection("edge"),
      edges: [{ kind: "boundary" as const, ring: 0, index: 0, id: p.sheets[0].topology!.edges[0].id }],
    };
    expect(carrySelection(p, p.sheets[0].id, sel)).toBe(sel);
    const gone = { ...sel, edges: [{ kind: "crease" as const, id: "nope" }] };
    expect(carrySelection(p, p.sheets[0].id, gone).edges).toEqual([]);
  });
});

describe("crease slider", () => {
  it("previews on a new project and captures the whole drag once on release", () => {
    let p = prepareProject(sampleProject("box"));
    const sheet = p.sheets[0];
    const crease = sheet.creases[0];
    const snapshot = JSON.stringify(p);
    const a = previewCreaseProject(p, sheet.id, crease.id, 45, NOW)!;
    const b = previewCreaseProject(a, sheet.id, crease.id, 30, NOW)!;
    expect(JSON.stringify(p)).toBe(snapshot);
    expect(b.sheets[0].creases[0].angle).toBe(30);
    expect(Date.parse(b.updated!)).toBeGreaterThan(Date.parse(p.updated!));
    expect(previewCreaseProject(p, sheet.id, "nope", 30, NOW)).toBeNull();

    const done = finishCreaseProject(p, b, NOW);
    expect(done.sheets[0].creases[0].angle).toBe(30);
    // The history holds the new angle, so a rebuild keeps it.
    expect(JSON.stringify(done.sheets[0].cad)).not.toBe(JSON.stringify(sheet.cad));
    expect(JSON.stringify(p)).toBe(snapshot);
    p = done;
  });
});

describe("drafts", () => {
  it("compares records by content and member order", () => {
    expect(sameRecord({ a: [1, { b: 2 }] }, { a: [1, { b: 2 }] })).toBe(true);
    expect(sameRecord({ a: 1, b: 2 }, { b: 2, a: 1 })).toBe(false);
    expect(sameRecord([1, 2], [1, 2, 3])).toBe(false);
    expect(sameRecord([], {})).toBe(false);
  });

  it("settles a sheet read by id only as the previous object", () => {
    const p = sheets(2);
    const { draft, settle } = makeDraft(p);
    draft.sheets = draft.sheets.filter((s) => s.id !== p.sheets[0].id);
    const next = settle();
    expect(next.sheets).toHaveLength(1);
    expect(next.sheets[0]).toBe(p.sheets[1]);
  });
});
