// Seeded hostile dieline files and inbox jobs (tasks, draft files, records carrying a draft), and
// the contract they are judged by: what opens goes through the editor's jobs and saves again.
import type { Sheet } from "../model/types";
import {
  Breach,
  damageJson,
  isOurRefusal,
  isOurSentence,
  mustWork,
  nestedValue,
  pickOne,
  randomInt,
  refusal,
  seededRandom,
  slots,
  type Random,
  type Verdict,
} from "../model/testFuzz";
import { draftFromTask, type DraftState } from "./draft";
import { DRAFT_FORMAT, openPayload, readPayloadBytes, validateDraftFile, type DielinePayload } from "./draftFile";
import { dielineJobHandler, type DielineJobMode, type DielineJobResponse } from "./job";
import type { IllustratorPath, IllustratorTask } from "./task";
import { closedPath, openLine, rectPoints, rectWithMiddle, task } from "./testDielines";

type Json = unknown;
type Rec = Record<string, Json>;

/** A carton's dieline with named layers: an outline, folds, a window, a slit and a curved tab. */
function cartonTask(): IllustratorTask {
  return task(
    [
      closedPath("outer", rectPoints(0, 0, 300, 200), { layer: "刀线" }),
      openLine("f1", [100, 0], [100, 200], { layer: "折线" }),
      openLine("f2", [200, 0], [200, 200], { name: "crease" }),
      closedPath("win", rectPoints(130, 80, 40, 40), { layer: "挖孔" }),
      openLine("s1", [20, 20], [60, 20], { name: "slit" }),
      {
        id: "tab",
        closed: false,
        name: "",
        layer: "",
        stroke: "#000",
        nodes: [
          { point: [300, 50], out: [340, 50] },
          { point: [300, 150], in: [340, 150] },
        ],
      },
    ],
    { id: "carton-1", document: "盒.ai", ignored: 2 },
  );
}

/** Unnamed open lines around a grid of cells: every role comes from the geometry. */
function gridTask(n: number): IllustratorTask {
  const paths: IllustratorPath[] = [];
  const size = 20;
  for (let i = 0; i <= n; i++) {
    paths.push(openLine(`h${i}`, [0, i * size], [n * size, i * size]));
    paths.push(openLine(`v${i}`, [i * size, 0], [i * size, n * size]));
  }
  return task(paths, { id: `grid-${n}` });
}

/** One closed path of many anchors on a circle. */
function ringTask(anchors: number): IllustratorTask {
  const points = Array.from({ length: anchors }, (_, i): [number, number] => {
    const a = (2 * Math.PI * i) / anchors;
    return [100 * Math.cos(a), 100 * Math.sin(a)];
  });
  return task([closedPath("ring", points)], { id: "ring" });
}

/** A task to damage: mostly small drawings, now and then one at the limits of paths, anchors and segments. */
function baseTask(r: Random): IllustratorTask {
  const x = r();
  if (x < 0.01) {
    const lines = Array.from({ length: pickOne(r, [5000, 5001]) }, (_, i) => openLine(`p${i}`, [i, 0], [i, 1]));
    return task(lines, { id: "many" });
  }
  if (x < 0.03) return ringTask(pickOne(r, [5000, 5001, 9999, 20000, 20001]));
  if (x < 0.06) return task([], { id: "empty" });
  if (x < 0.2) return gridTask(randomInt(r, 1, 6));
  if (x < 0.3) return ringTask(randomInt(r, 3, 64));
  return r() < 0.5 ? rectWithMiddle() : cartonTask();
}

/** A draft of the task with roles set by hand, and a few earlier states. */
function draftOf(r: Random, t: IllustratorTask): Rec {
  let state: DraftState;
  try {
    state = draftFromTask(t);
  } catch {
    // A task beyond the limits has no draft; it is handed over as it is.
    return structuredClone(t) as Rec;
  }
  const roles = ["cut", "fold", "hole", "slit", "ignore", "unknown"] as const;
  for (const seg of state.segments) {
    if (r() < 0.7) {
      seg.role = pickOne(r, roles);
      seg.assignment = "manual";
      seg.reason = "人工指定";
    }
  }
  const history: DraftState[] = Array.from({ length: randomInt(r, 0, 2) }, () => structuredClone(state));
  const draft: Rec = { format: DRAFT_FORMAT, version: 1, original: t, state, history, future: [] };
  if (r() < 0.5) draft.repairTolerance = pickOne(r, [0.000001, 0.001, 0.05]);
  if (r() < 0.5) draft.autoRepair = r() < 0.5;
  return draft;
}

const HOSTILE_VALUES: ((r: Random) => Json)[] = [
  () => null,
  () => true,
  () => 0,
  () => -1,
  () => 1e6,
  () => 1000000.5,
  () => -1e300,
  () => 1e-9,
  () => "",
  () => "x",
  () => "__proto__",
  () => "盒\ud800",
  () => "a".repeat(101),
  () => [],
  () => ({}),
  () => [0, 0],
  () => [0, 0, 0],
  () => [1e6, -1e6],
  () => ({ point: [0, 0] }),
  () => ({ polluted: true }),
  (r) => nestedValue(randomInt(r, 100, 140)),
  (r) => Array(randomInt(r, 0, 600)).fill(0),
  (r) => pickOne(r, ["cut", "fold", "slit", "ignore", "auto", "hole", "unknown", "Cut"]),
];

const KEYS = ["__proto__", "constructor", "toString", "segmentRoles", "manualDraft", "in", "out", "id", "extra"];

/** Damages aimed at the rules of tasks and drafts. */
function targeted(r: Random, root: Rec): void {
  const t = (root.format === DRAFT_FORMAT ? root.original : root) as Rec;
  const paths = Array.isArray(t?.paths) ? (t.paths as Rec[]) : [];
  const path = paths.length > 0 ? pickOne(r, paths) : undefined;
  switch (randomInt(r, 0, 9)) {
    case 0:
      if (path) path.id = pickOne(r, ["a".repeat(100), "a".repeat(101), "", "x@0", "x#1", paths[0].id as string]);
      break;
    case 1:
      if (path) (path.nodes as Json[]).push(...(path.nodes as Json[]));
      break;
    case 2:
      t.segmentRoles = { [`${String(path?.id)}#${randomInt(r, 0, 3)}`]: pickOne(r, HOSTILE_VALUES)(r) };
      break;
    case 3:
      if (path) (path.nodes as Rec[])[0] = { point: [1e6, -1e6], in: null, out: [1000001, 0] };
      break;
    case 4:
      if (path) path.nodes = (path.nodes as Json[]).slice(0, randomInt(r, 0, 2));
      break;
    case 5:
      if (path) for (const n of path.nodes as Rec[]) n.point = [5, 5];
      break;
    case 6:
      t.id = pickOne(r, ["a".repeat(100), "a".repeat(101), "带空格 id", "ok_id-1"]);
      break;
    case 7: {
      const state = root.state as Rec | undefined;
      const segments = Array.isArray(state?.segments) ? (state.segments as Rec[]) : [];
      if (segments.length > 0) pickOne(r, segments).b = pickOne(r, ["missing", segments[0].a as string]);
      break;
    }
    case 8:
      if (root.format === DRAFT_FORMAT) root.history = Array(pickOne(r, [100, 101])).fill({ nodes: {}, segments: [] });
      break;
    default:
      if (root.format === DRAFT_FORMAT) root.repairTolerance = pickOne(r, [0.0000009, 0.0500001, 0, "0.001"]);
      break;
  }
}

/** None to three damages: those of `damageJson`, the eighth kind aimed at the rules of tasks and drafts. */
function damage(r: Random, root: Rec): void {
  const damages = pickOne(r, [0, 1, 1, 2, 3]);
  for (let d = 0; d < damages; d++) {
    // Long lists are sampled: a damage anywhere in them is as telling as one at every place.
    const all = slots(root, 50);
    if (all.length === 0) return;
    damageJson(
      r,
      all,
      HOSTILE_VALUES,
      KEYS,
      (r) => pickOne(r, HOSTILE_VALUES)(r),
      () => {
        try {
          targeted(r, root);
        } catch {
          // An earlier damage took away what this one works on; the value stays as it is.
        }
      },
    );
  }
}

/**
 * A dieline file of the seed as the import reads it: a task or a draft file, damaged a little, as
 * JSON text (so only what a file can hold).
 */
export function hostileDielineText(seed: number): string {
  const r = seededRandom(seed);
  const t = baseTask(r);
  const root = (r() < 0.35 ? draftOf(r, t) : structuredClone(t)) as Rec;
  damage(r, root);
  return JSON.stringify(root);
}

/**
 * An inbox job of the seed as the bridge hands it over: the export's task, sometimes carrying a
 * draft under "manualDraft" or being a draft file itself, damaged a little.
 */
export function hostileInboxJob(seed: number): Json {
  const r = seededRandom(seed);
  const t = baseTask(r);
  t.id = `job_${seed}`;
  let root: Rec = structuredClone(t) as Rec;
  const kind = randomInt(r, 0, 9);
  if (kind < 2) root = draftOf(r, t);
  else if (kind < 4) root.manualDraft = draftOf(r, t);
  damage(r, root);
  return JSON.parse(JSON.stringify(root)) as Json;
}

/** A job answer that failed must fail with the text form of a sentence of ours, its issues too. */
function checkAnswer(step: string, answer: DielineJobResponse): void {
  const texts = "error" in answer ? [answer.error] : [];
  if ("issues" in answer) texts.push(...answer.issues.map((i) => i.message));
  for (const text of texts) {
    const sentence = text.startsWith("Error: ") ? text.slice(7) : text;
    if (!isOurSentence(sentence)) throw new Breach("crash", `${step}: ${text}`);
  }
}

/** What the editor does with an opened payload, answered by the job handler in place of a worker. */
export interface EditorRun {
  task: IllustratorTask;
  /** The draft after the opening recognition (or the draft file's own). */
  state: DraftState;
  /** The generated sheets when generation found no issue. */
  sheets: Sheet[] | null;
}

/** The editor's steps on a payload: recognition of a bare task, repair, generation, saving the draft. */
export function editorSteps(payload: DielinePayload): EditorRun {
  const task = payload.task;
  let state = payload.draft?.state ?? mustWork("draft", () => draftFromTask(task));
  const tolerance = payload.draft?.repairTolerance ?? 0.001;
  const repair = payload.draft?.autoRepair ?? true;
  const job = (mode: DielineJobMode, on: DraftState) => {
    const answer = dielineJobHandler({ revision: 1, task, state: on, mode, repair, tolerance, lockedLayers: [] });
    checkAnswer(mode, answer);
    return answer;
  };
  if (!payload.draft) {
    const recognized = job("recognize", state);
    if (!("error" in recognized)) state = recognized.state;
  }
  // Generation repairs first unless the draft turned that off; then the repair is asked for by hand.
  if (!repair) job("repair", state);
  const generated = job("generate", state);
  const sheets =
    "result" in generated && generated.result && generated.issues.length === 0 ? generated.result.sheets : null;
  mustWork("save and reopen the draft", () => {
    const record = validateDraftFile({
      format: DRAFT_FORMAT,
      version: 1,
      original: task,
      state,
      history: payload.draft?.history ?? [],
      future: payload.draft?.future ?? [],
      repairTolerance: tolerance,
      autoRepair: repair,
    });
    openPayload(JSON.parse(JSON.stringify(record)));
  });
  return { task, state, sheets };
}

/**
 * The contract of the dieline import on one file's text: it is refused with a sentence of ours (or
 * the JSON parser's error), or it opens, every job of the editor answers or fails with a sentence,
 * the draft saves and opens again, and generated sheets go through `importSheets` (a following step
 * the caller judges). Throws a `Breach` otherwise.
 */
export function dielineContract(text: string, importSheets?: (sheets: Sheet[]) => void): Verdict {
  let payload: DielinePayload;
  try {
    payload = readPayloadBytes(new TextEncoder().encode(text));
  } catch (err) {
    return refusal(err, (e) => e instanceof SyntaxError || isOurRefusal(e));
  }
  const run = editorSteps(payload);
  if (run.sheets && run.sheets.length > 0 && importSheets) {
    const sheets = run.sheets;
    mustWork("import", () => importSheets(sheets));
  }
  return "accepted";
}
