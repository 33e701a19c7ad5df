// Seeded generator of whole-project editing sequences through the real commit path: carton nets
// placed against each other with distance locks and 3D constraints, flaps bound to parameters, and
// the edits the views and panels make of them (sheet edits, moves, locks, constraints and parameter
// jobs, drags of bound flaps), judged after every step: a refused commit leaves the project it
// started from as it was, the recovery snapshot is the project's own text, and now and then and at
// the end a save, reopened and saved again three times over, gives one text.
import { answerParameterJob } from "../document/solveProject";
import { ParameterJobSlot, runParameterJob, type ParameterJobCaller, type WorkerLike } from "../document/parameterJob";
import { normaliseProject, prepareProject } from "../document/project";
import { cartonSheet, crossSheet, earTraySheet, stripSheet } from "../forming/testFixtures";
import { appendFeature } from "../history/edits";
import { extrudeEdge, extrudeFeatureFrom } from "../history/extrude";
import { rebuildSheet } from "../history/replay";
import { EDITS, withSeededIds } from "../history/testEditing";
import { ensureCad } from "../history/topology";
import type { ExtrudeFeature } from "../history/types";
import { memoryStorage } from "../host/testHost";
import { vertexRefs } from "../model/entities";
import { flatFaces } from "../model/faces";
import { newProject } from "../model/factories";
import { deepClone } from "../model/json";
import { rect, seededRandom, testSheet } from "../model/testSheets";
import type {
  PlacementAnchor,
  PlacementConstraint,
  Project,
  Sheet,
  SpatialConstraint,
  SpatialEntityRef,
} from "../model/types";
import { RECOVERY_KEY } from "../project/snapshotKeys";
import { snapshotWriter } from "../project/snapshotWriter";
import { projectFileText, readProjectText } from "../project/projectFiles";
import { entityWorldPoints } from "../solve/spatial";
import { piecesMutator, runCommit, sheetMutator } from "./commit";
import type { CommitOptions, ProjectMutator } from "./state";

type Random = () => number;

const pick = <T>(r: Random, list: readonly T[]): T => list[Math.floor(r() * list.length)];

/** A length as typed (two decimals), or now and then one no decimal text holds. */
const length = (r: Random, low: number, high: number): number => {
  const v = low + r() * (high - low);
  return r() < 0.7 ? Math.round(v * 100) / 100 : v + 1 / 3;
};

/** The start projects: carton nets side by side locked to each other, or a liner and a sleeve with bound flaps. */
export type ProjectFamily = "locks" | "parameters";

/** A carton net of the kind the workbench holds, under `id`, with its crease ids made its own. */
function net(r: Random, id: string, name: string): Sheet {
  const made = pick(r, [
    crossSheet,
    cartonSheet,
    earTraySheet,
    () => stripSheet([15, 60, 40, 60, 40]),
    () => testSheet([rect(0, 0, 240, 180)], [], { anchor: [120, 90] }),
  ])();
  return {
    ...made,
    id,
    name,
    creases: made.creases.map((c) => ({ ...c, id: `${id}-${c.id}` })),
  };
}

/** The next free id of a list of records. */
const nextId = (prefix: string, list: readonly { id: string }[] | undefined): string => {
  const used = new Set((list ?? []).map((x) => x.id));
  let n = (list ?? []).length + 1;
  while (used.has(`${prefix}${n}`)) n++;
  return `${prefix}${n}`;
};

/** A straight outline edge of the sheet's ring 0 (its index), or undefined. */
function outlineEdge(r: Random, sheet: Sheet): number | undefined {
  const edges = (sheet.topology?.edges ?? []).filter((e) => e.ring === 0 && !e.curved);
  return edges.length > 0 ? pick(r, edges).index : undefined;
}

/** The sheet with a flap grown from one of its outline edges, or the sheet itself when none grows. */
function withFlap(r: Random, sheet: Sheet): Sheet {
  const index = outlineEdge(r, sheet);
  if (index === undefined) return sheet;
  try {
    const result = extrudeEdge(sheet, { kind: "boundary", ring: 0, index }, length(r, 15, 45), 90);
    return appendFeature(sheet, extrudeFeatureFrom(sheet, result));
  } catch {
    return sheet;
  }
}

function startProject(r: Random, family: ProjectFamily): Project {
  const p = newProject();
  p.name = family === "locks" ? "锁定排布" : "参数驱动";
  const count = family === "locks" ? 3 + Math.floor(r() * 2) : 1 + Math.floor(r() * 2);
  p.sheets = Array.from({ length: count }, (_, i) => {
    let sheet = ensureCad(net(r, `s${i + 1}`, `纸样 ${i + 1}`));
    sheet.position = [i * 320 + length(r, 0, 30), 0, length(r, 0, 40)];
    if (family === "parameters") sheet = withFlap(r, withFlap(r, sheet));
    return sheet;
  });
  p.updated = "2030-01-01T00:00:00.000Z";
  return prepareProject(normaliseProject(p));
}

// ---------------------------------------------------------------------------
// What a step asks of the workbench.

/** A commit with its options, or a parameter job of a caller on a changed copy of the project. */
type Step =
  { commit: ProjectMutator; options?: CommitOptions } | { job: ParameterJobCaller; project: Project } | undefined;

type ProjectEdit = (r: Random, p: Project) => Step;

const sheetOf = (r: Random, p: Project): Sheet => pick(r, p.sheets);

/** The sheet's faces as the pickers list them: none where the fold decomposition refuses. */
function facesOf(sheet: Sheet): { id: string }[] {
  try {
    return flatFaces(sheet);
  } catch {
    return [];
  }
}

/** An anchor on the sheet: its box, a vertex, an edge or crease, or a face. */
function anchorOn(r: Random, sheet: Sheet): PlacementAnchor {
  const x = r();
  if (x < 0.2) {
    const v = vertexRefs(sheet).filter((e) => e.ref.id !== undefined);
    if (v.length > 0) return { sheetId: sheet.id, kind: "vertex", entityId: pick(r, v).ref.id as string };
  } else if (x < 0.45) {
    const edges = [...(sheet.topology?.edges ?? []).map((e) => e.id), ...sheet.creases.map((c) => c.id)];
    if (edges.length > 0) return { sheetId: sheet.id, kind: "edge", entityId: pick(r, edges) };
  } else if (x < 0.6) {
    const faces = facesOf(sheet);
    if (faces.length > 0) return { sheetId: sheet.id, kind: "face", entityId: pick(r, faces).id };
  }
  return {
    sheetId: sheet.id,
    kind: "center",
    location: pick(r, ["center", "left", "top", "bottom", "right"] as const),
  };
}

function newLock(r: Random, target: Sheet, reference: Sheet, id: string): PlacementConstraint {
  const mode = pick(r, ["x", "x", "y", "coincident", "normal", "center"] as const);
  const lock: PlacementConstraint = {
    id,
    name: `位置 ${id}`,
    target: anchorOn(r, target),
    reference: anchorOn(r, reference),
    mode,
    distance: length(r, -60, 60),
    enabled: true,
  };
  if (mode === "center" && r() < 0.5) lock.alsoGap = true;
  return lock;
}

/**
 * The sheet edits of the replay's sequences, but for their parameter edit: its local dimensions
 * name no parameter, which only a parameter job writes (here, `parameter` below).
 */
const SHEET_EDITS = EDITS.filter(([name, , weight]) => weight > 0 && name !== "parameter");

const sheetEdit: ProjectEdit = (r, p) => {
  const sheet = sheetOf(r, p);
  const [, edit] = pick(r, SHEET_EDITS);
  let out: Sheet | Sheet[] | undefined;
  try {
    out = edit(r, deepClone(sheet));
  } catch {
    return undefined;
  }
  if (out === undefined) return undefined;
  const pieces = Array.isArray(out) ? out : [out];
  return { commit: piecesMutator(sheet.id, () => pieces) };
};

/** A gizmo move of one sheet, or its net drag. */
const move: ProjectEdit = (r, p) => {
  const sheet = sheetOf(r, p);
  const dx = length(r, -60, 60);
  const dz = length(r, -40, 40);
  return {
    commit: sheetMutator(sheet.id, (s) => {
      if (r() < 0.7) s.position = [s.position[0] + dx, s.position[1], s.position[2] + dz];
      else s.netPosition = [(s.netPosition?.[0] ?? 0) + dx, (s.netPosition?.[1] ?? 0) + dz];
    }),
  };
};

const lock: ProjectEdit = (r, p) => {
  if (p.sheets.length < 2) return undefined;
  const target = sheetOf(r, p);
  const others = p.sheets.filter((s) => s.id !== target.id);
  const l = newLock(r, target, pick(r, others), nextId("L", p.placementConstraints));
  return { commit: (d) => void (d.placementConstraints = [...(d.placementConstraints ?? []), l]) };
};

/** A sheet moved while two locks that cannot both hold go on another: the commit is refused after the lock step. */
const conflict: ProjectEdit = (r, p) => {
  if (p.sheets.length < 2) return undefined;
  const [moved, target] = [sheetOf(r, p), sheetOf(r, p)];
  const reference = pick(
    r,
    p.sheets.filter((s) => s.id !== target.id),
  );
  const a = nextId("L", p.placementConstraints);
  const first: PlacementConstraint = { ...newLock(r, target, reference, a), mode: "x" };
  const second: PlacementConstraint = { ...first, id: `${a}b`, distance: first.distance + 5 };
  return {
    commit: (d) => {
      const s = d.sheets.find((x) => x.id === moved.id) as Sheet;
      s.position = [s.position[0] + 50, s.position[1], s.position[2]];
      d.placementConstraints = [...(d.placementConstraints ?? []), first, second];
    },
  };
};

const lockEdit: ProjectEdit = (r, p) => {
  const locks = p.placementConstraints ?? [];
  if (locks.length === 0) return undefined;
  const at = Math.floor(r() * locks.length);
  const x = r();
  const distance = length(r, -60, 60);
  return {
    commit: (d) => {
      const list = d.placementConstraints as PlacementConstraint[];
      if (x < 0.4) list[at].distance = distance;
      else if (x < 0.7) list[at].enabled = !list[at].enabled;
      else list.splice(at, 1);
    },
  };
};

/** A 3D constraint through the spatial panel's job: a fixed face, a distance between sheets, or two faces at right angles. */
const spatial: ProjectEdit = (r, p) => {
  const list = p.spatialConstraints ?? [];
  if (list.filter((c) => c.enabled).length >= 2) return undefined;
  const sheet = sheetOf(r, p);
  const faces = facesOf(sheet);
  if (faces.length === 0) return undefined;
  const id = nextId("K", list);
  const face = (f = pick(r, faces)): SpatialEntityRef => ({ sheetId: sheet.id, kind: "face", entityId: f.id });
  let c: SpatialConstraint;
  const x = r();
  if (x < 0.35) {
    const a = face();
    let fixedPoints;
    try {
      fixedPoints = entityWorldPoints(p, a);
    } catch {
      return undefined;
    }
    c = { id, name: `固定 ${id}`, kind: "fixed", a, axis: "x", value: 0, enabled: true, fixedPoints };
  } else if (x < 0.7 && p.sheets.length > 1) {
    const other = pick(
      r,
      p.sheets.filter((s) => s.id !== sheet.id),
    );
    const vertex = (s: Sheet): SpatialEntityRef | undefined => {
      const v = vertexRefs(s).filter((e) => e.ref.id !== undefined);
      return v.length > 0 ? { sheetId: s.id, kind: "vertex", entityId: pick(r, v).ref.id as string } : undefined;
    };
    const [a, b] = [vertex(sheet), vertex(other)];
    if (!a || !b) return undefined;
    c = { id, name: `距离 ${id}`, kind: "distance", a, b, axis: "x", value: length(r, 200, 500), enabled: true };
  } else {
    if (faces.length < 2) return undefined;
    const [f, g] = [pick(r, faces), pick(r, faces)];
    if (f.id === g.id) return undefined;
    c = {
      id,
      name: `垂直 ${id}`,
      kind: "perpendicular",
      a: face(f),
      b: face(g),
      axis: "x",
      value: 0,
      enabled: true,
    };
  }
  const project = deepClone(p);
  project.spatialConstraints = [...list, c];
  return { job: "spatial", project };
};

const spatialEdit: ProjectEdit = (r, p) => {
  const list = p.spatialConstraints ?? [];
  if (list.length === 0) return undefined;
  const at = Math.floor(r() * list.length);
  const project = deepClone(p);
  const edited = project.spatialConstraints as SpatialConstraint[];
  if (r() < 0.5) edited[at].enabled = !edited[at].enabled;
  else edited.splice(at, 1);
  if (edited.filter((c) => c.enabled).length > 2) return undefined;
  return { job: "spatial", project };
};

/** The flaps of the project no parameter binds yet, and those one does. */
function flaps(p: Project): { sheet: Sheet; feature: ExtrudeFeature; bound: boolean }[] {
  const bound = new Set((p.parameters ?? []).map((q) => q.binding?.extrusionId));
  return p.sheets.flatMap((sheet) =>
    (sheet.cad?.features ?? [])
      .filter((f): f is ExtrudeFeature => f.kind === "extrude" && f.independentSides !== true)
      .map((feature) => ({ sheet, feature, bound: bound.has(feature.id) })),
  );
}

/** A new parameter bound to a flap's length, or a new value of one, through the parameter panel's job. */
const parameter: ProjectEdit = (r, p) => {
  const project = deepClone(p);
  const list = project.parameters ?? [];
  const free = flaps(p).filter((f) => !f.bound);
  if (free.length > 0 && (list.length === 0 || r() < 0.4)) {
    const { sheet, feature } = pick(r, free);
    const id = nextId("P", list);
    const value = length(r, 15, 50);
    list.push({
      id,
      name: `尺寸${list.length + 1}`,
      expression: String(value),
      value,
      unit: "mm",
      binding: { sheetId: sheet.id, extrusionId: feature.id },
    });
  } else if (list.length > 0) {
    const at = Math.floor(r() * list.length);
    const value = length(r, 15, 50);
    const edited = { ...list[at], expression: r() < 0.3 && at > 0 ? `${list[0].name} * 0.8` : String(value) };
    delete edited.ast;
    list.splice(at, 1);
    list.push(edited);
  } else return undefined;
  project.parameters = list;
  return { job: "parameters", project };
};

/** A bound flap's edge dragged in the 3D view by next to nothing, or past the binding's tolerance. */
const nudge: ProjectEdit = (r, p) => {
  const bound = flaps(p).filter((f) => f.bound);
  if (bound.length === 0) return undefined;
  const { sheet, feature } = pick(r, bound);
  const v = feature.length;
  const to = pick(r, [v + v * Number.EPSILON, v * (1 + 1e-10), v - 0.0004, v + 0.002]);
  return {
    commit: sheetMutator(sheet.id, (s, d) => {
      const copy = deepClone(s);
      const f = copy.cad!.features.find((x) => x.id === feature.id) as ExtrudeFeature;
      f.length = to;
      const at = d.sheets.findIndex((x) => x.id === sheet.id);
      d.sheets[at] = rebuildSheet(copy);
    }),
  };
};

const rename: ProjectEdit = (r) => {
  const name = `纸结构 ${Math.floor(r() * 100)}`;
  return { commit: (d) => void (d.name = name) };
};

const removeSheet: ProjectEdit = (r, p) => {
  const sheet = sheetOf(r, p);
  return { commit: (d) => void (d.sheets = d.sheets.filter((s) => s.id !== sheet.id)) };
};

const FAMILY_EDITS: Record<ProjectFamily, readonly (readonly [string, ProjectEdit, number])[]> = {
  locks: [
    ["sheetEdit", sheetEdit, 3],
    ["move", move, 4],
    ["lock", lock, 4],
    ["conflict", conflict, 1],
    ["lockEdit", lockEdit, 2],
    ["spatial", spatial, 1],
    ["spatialEdit", spatialEdit, 1],
    ["rename", rename, 1],
    ["removeSheet", removeSheet, 1],
  ],
  parameters: [
    ["sheetEdit", sheetEdit, 2],
    ["move", move, 1],
    ["parameter", parameter, 4],
    ["nudge", nudge, 3],
    ["lock", lock, 1],
    ["conflict", conflict, 1],
    ["rename", rename, 1],
  ],
};

function drawEdit(r: Random, family: ProjectFamily): readonly [string, ProjectEdit, number] {
  const edits = FAMILY_EDITS[family];
  let x = r() * edits.reduce((s, e) => s + e[2], 0);
  for (const e of edits) {
    x -= e[2];
    if (x < 0) return e;
  }
  return edits[0];
}

// ---------------------------------------------------------------------------
// The run.

const NOW = Date.parse("2030-01-02T03:04:05.006Z");
const STAMP = new Date(NOW);

/** A worker that answers at once with what the parameter worker computes, through the copies a real one makes. */
class InlineParameterWorker implements WorkerLike {
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: ErrorEvent) => void) | null = null;
  postMessage(m: unknown): void {
    const answer = answerParameterJob(structuredClone(m) as Parameters<typeof answerParameterJob>[0]);
    this.onmessage?.({ data: structuredClone(answer) } as MessageEvent);
  }
  terminate(): void {}
}

/** The texts of a save, then of three rounds of reopening it and saving again; one text when all agree. */
export function saveRounds(project: Project, rounds = 3): string[] {
  const texts = [projectFileText(project, STAMP)];
  for (let k = 0; k < rounds; k++) texts.push(projectFileText(readProjectText(texts[k]), STAMP));
  return texts;
}

/** Where two texts first differ, with a little around it. */
function firstDifference(a: string, b: string): string {
  let i = 0;
  while (i < a.length && a[i] === b[i]) i++;
  return `…${a.slice(Math.max(0, i - 60), i + 40)}… / …${b.slice(Math.max(0, i - 60), i + 40)}…`;
}

/** What a sequence found broken, and how its commits went. */
export interface ProjectSequenceResult {
  findings: string[];
  /** The project the last step left. */
  last: Project;
  committed: number;
  refused: number;
}

/**
 * Runs `steps` edits drawn from the seed on a start project of the family, each through the commit
 * path (or a parameter job and its commit) on the project the step before left. Findings: a refused
 * commit that changed the project it started from, a recovery snapshot other than its project's
 * text, and a save that reads back otherwise through three rounds (checked every 8 steps and at the
 * end). The same seed gives the same draws and identifiers.
 */
export function projectEditingSequence(seed: number, steps: number, family: ProjectFamily): ProjectSequenceResult {
  const r = seededRandom(seed);
  const ids = { n: 0, seed };
  return withSeededIds(ids, () => {
    let current = startProject(r, family);
    const result: ProjectSequenceResult = { findings: [], last: current, committed: 0, refused: 0 };
    const write = snapshotWriter();
    const storage = memoryStorage();
    const slot = new ParameterJobSlot();
    let label = "start";
    const commit = (mutator: ProjectMutator, options: CommitOptions = {}): boolean => {
      const before = JSON.stringify(current);
      const outcome = runCommit(current, mutator, options, { holeEditOpen: false, now: NOW });
      if (outcome.ok) {
        current = outcome.project;
        result.committed++;
      } else {
        result.refused++;
        const after = JSON.stringify(current);
        if (after !== before)
          result.findings.push(`${label}: refused (${outcome.message}) yet changed ${firstDifference(before, after)}`);
      }
      return outcome.ok;
    };
    const host = { latestProject: () => current, commitProject: commit };
    const checkSaves = () => {
      const texts = saveRounds(current);
      const k = texts.findIndex((t) => t !== texts[0]);
      if (k > 0)
        result.findings.push(`${label}: save round ${k} reads otherwise ${firstDifference(texts[0], texts[k])}`);
    };
    const checkSnapshot = () => {
      try {
        write(current, storage);
      } catch (err) {
        result.findings.push(`${label}: snapshot refused: ${(err as Error).message}`);
        return;
      }
      const text = JSON.stringify(current);
      const stored = storage.map.get(RECOVERY_KEY) as string;
      if (stored !== text) result.findings.push(`${label}: snapshot ${firstDifference(stored, text)}`);
    };
    checkSnapshot();
    for (let k = 0; k < steps; k++) {
      const [name, edit] = drawEdit(r, family);
      label = `step ${k} ${name}`;
      const step = edit(r, current);
      if (step && "commit" in step) commit(step.commit, step.options);
      else if (step) void runParameterJob(slot, step.job, step.project, host, () => new InlineParameterWorker());
      checkSnapshot();
      if (k % 8 === 7) checkSaves();
    }
    label = "end";
    checkSaves();
    result.last = current;
    return result;
  });
}
