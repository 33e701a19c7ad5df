// The parameter job on the interface thread: one fresh "parameter.worker" per job, its revision,
// the caller's outer time limit, the stale check and the commit of the answer.
import { isObject } from "../model/checks";
import { newId } from "../model/ids";
import { WARM_UP } from "../model/workerWarmUp";
import { hasImported } from "../model/geometry";
import type { Project, Ring, Sheet } from "../model/types";
import type { Topology, TopologyEdge, TopologyVertex } from "../model/cadTypes";
import { holeRingHint, spliceRingNames, type HoleRingHint } from "../history/holeResize";
import { sheetWithoutTopology } from "./project";
import { packPolygon, type PackedPolygon } from "./packedPolygon";
import { SpareWorker } from "./spareWorker";

/** What the page knows of a bound hole's ring on a sheet it holds replayed. */
export interface HoleHint extends HoleRingHint {
  sheetId: string;
}

/**
 * One ring of an answer's sheet that comes without polygon and topology: they are the posted
 * sheet's, that ring replaced.
 */
export interface RingSplice {
  sheetId: string;
  /** The place the ring leaves and the one the new ring goes to; the rings between move one place. */
  from: number;
  to: number;
  ring: Ring;
  edges: TopologyEdge[];
  vertices: TopologyVertex[];
}

/** Posted once to a fresh parameter worker. */
export interface ParameterJobRequest {
  /** The caller's mark for this job: a random UUID, or the project's "updated" stamp (spatial panel). */
  revision: string;
  /** The whole project, a copy holding the caller's changes. */
  project: Project;
  /** "spatial": validate, then solve the 3D constraints only; absent: validate, then the whole solve. */
  mode?: "spatial";
  /** The rings of the holes whose sizes parameters bind, as the posted sheets' topologies name them. */
  holes?: HoleHint[];
  /** Polygons posted as numbers (their sheets' "polygon" is null): the worker puts them back first. */
  polygons?: PackedPolygon[];
}

/**
 * Sent to a spare after its warm-up, while it waits: the page's project cut down to the sheets whose
 * hole sizes parameters bind, as a job would post it with its hints. The spare takes the resize
 * shortcut on it with the sizes as they are and answers nothing, so the job that takes the spare
 * finds its code run on sheets of that size and the bound outlines' crease cuts made (found again
 * only by equal values: the brief changes no answer).
 */
export interface ParameterBrief {
  brief: ParameterJobRequest;
}

/** The worker's one answer to a request. */
export type ParameterJobResponse =
  { revision: string; project: Project; rings?: RingSplice[] } | { revision: string; error: string };

/** The four callers of a parameter job. */
export type ParameterJobCaller = "spatial" | "parameters" | "dimension" | "holeBatch";

/** The commit options a job's answer is committed with. */
export interface JobCommitOptions {
  allowDraft?: boolean;
  keepNetPosition?: boolean;
  skipCapture?: boolean;
}

interface CallerRule {
  /** The revision is the project's stamp (else a random UUID). */
  stampRevision: boolean;
  mode?: "spatial";
  /** Outer limit in ms after which the worker is terminated; null: none. */
  timeLimit: number | null;
  timeout: string;
  /** The answer came after the project changed. */
  stale: string;
  options: JobCommitOptions;
  /** The sentence for a worker that failed to load or crashed, from the error event's message. */
  crash(message: string): string;
}

export const PARAMETER_JOB_CALLERS: Readonly<Record<ParameterJobCaller, CallerRule>> = {
  spatial: {
    stampRevision: true,
    mode: "spatial",
    timeLimit: 12000,
    timeout: "求解超时，工程未改变",
    stale: "工程已变化，请重新应用约束",
    options: { keepNetPosition: true, skipCapture: true },
    crash: () => "约束计算失败，工程未改变",
  },
  parameters: {
    stampRevision: false,
    timeLimit: null,
    timeout: "",
    stale: "模型已变化，请重新应用公式",
    options: { skipCapture: true },
    crash: (message) => `求解失败：${message}`,
  },
  dimension: {
    stampRevision: false,
    timeLimit: 15000,
    timeout: "尺寸重算超时，请减少约束后重试",
    stale: "计算期间模型已变化，请重新应用",
    options: { skipCapture: true },
    crash: (message) => message || "尺寸重算失败",
  },
  holeBatch: {
    stampRevision: false,
    timeLimit: null,
    timeout: "",
    stale: "工程已变化，请重新应用",
    options: { allowDraft: true, skipCapture: true },
    crash: (message) => `孔组重建失败：${message}`,
  },
};

/** How a job ended. */
export type ParameterJobOutcome =
  /** The answer was committed (its sheets went into the project as they came). */
  | { status: "committed" }
  /** The commit path refused the answer (it has shown its own message). */
  | { status: "refused" }
  /** The answer's error, the stale answer, the time-out or a worker failure, as the caller's sentence. */
  | { status: "failed"; message: string }
  /** The worker was terminated by a newer job of the same caller or by `end`. */
  | { status: "ended" };

/** What a job needs of the page's worker. */
export interface WorkerLike {
  postMessage(message: unknown): void;
  terminate(): void;
  onmessage: ((event: MessageEvent) => unknown) | null;
  onerror: ((event: ErrorEvent) => unknown) | null;
  onmessageerror?: ((event: MessageEvent) => unknown) | null;
}

/** What a job needs of the workbench. */
export interface ParameterJobHost {
  /** The last committed project: its stamp is read at the start and again when the answer arrives. */
  latestProject(): Project;
  /** The commit path; true when the copy became the project. */
  commitProject(mutator: (project: Project) => void, options: JobCommitOptions): boolean;
}

/** The project of the page (or of the workbench whose jobs ran last): spares are briefed on it. */
let briefSource: (() => Project) | null = null;

/** The ids of the bound sheets each spare was last briefed on (or found nothing to brief on). */
const briefedOn = new WeakMap<object, string>();

/** The ids of the sheets whose hole sizes parameters bind, as one key. */
const boundSheetKey = (project: Project) => JSON.stringify(boundHoleSheets(project).map((s) => s.id));

/** The brief for a spare beside `project`; null when no sheet of it has a hole size bound. */
export function spareBrief(project: Project): ParameterBrief | null {
  const sheets = boundHoleSheets(project).filter((s) => !hasImported(s) && !Array.isArray(s.outlinePath));
  if (sheets.length === 0) return null;
  const brief = jobRequest("", { ...project, sheets });
  return brief.holes ? { brief } : null;
}

/** Posts `w` its brief on the project `briefSource` gives, when that binds a hole size. */
function briefSpare(w: Pick<WorkerLike, "postMessage">): void {
  try {
    const project = briefSource?.();
    if (!project) return;
    briefedOn.set(w, boundSheetKey(project));
    const brief = spareBrief(project);
    if (brief) w.postMessage(brief);
  } catch {
    // A brief that cannot be made or posted only leaves the spare unbriefed (it stays warmed up).
  }
}

/** A spare's start: the warm-up, then the brief on the page's project (or the last job's). */
export function primeSpare(w: Pick<WorkerLike, "postMessage">): void {
  w.postMessage(WARM_UP);
  briefSpare(w);
}

/**
 * Follows the page's project: later spares are briefed on it, and the waiting one now when it was
 * not briefed on sheets of these ids, so the first change after a project opens or gets a hole-size
 * binding finds a briefed spare too. Edits of a bound sheet brief it no more: briefs queue in the
 * spare ahead of the job that takes it, and the next spare is briefed on the project as it is then.
 */
export function followPageProject(latest: () => Project, spares: SpareWorker<WorkerLike> = parameterWorkers): void {
  briefSource = latest;
  const w = spares.waiting();
  if (!w) return;
  const key = boundSheetKey(latest());
  if (key !== "[]" && briefedOn.get(w) !== key) briefSpare(w);
}

/** The parameter worker started ahead of the next job. */
export const parameterWorkers = new SpareWorker<WorkerLike>(
  () => new Worker(new URL("./parameter.worker.ts", import.meta.url), { type: "module", name: "parameter.worker" }),
  { prime: primeSpare },
);

/** A fresh parameter worker (a module worker named "parameter.worker"): the spare when one waits. */
export function startParameterWorker(): WorkerLike {
  return parameterWorkers.take();
}

/** One caller's job: a new job, or `end`, terminates the worker of the one before. */
export class ParameterJobSlot {
  private stop: (() => void) | null = null;

  /** A job is running. */
  get busy(): boolean {
    return this.stop !== null;
  }

  /** Terminates the running worker, if any; its job ends with "ended". */
  end(): void {
    const stop = this.stop;
    this.stop = null;
    stop?.();
  }

  /** @internal Holds the stop of a new job after ending the one before. */
  hold(stop: () => void): void {
    this.end();
    this.stop = stop;
  }

  /** @internal Lets go of a job that ended by itself. */
  release(stop: () => void): void {
    if (this.stop === stop) this.stop = null;
  }
}

/** Sheets of answers that came in a message only the commit holds: it takes them without a copy. */
const handedOver = new WeakSet<object>();

/** Whether `sheet` came in a job's answer that nothing else holds; only the first asker gets true. */
export function claimHandedOver(sheet: object): boolean {
  return handedOver.delete(sheet);
}

/**
 * The mutator that gives the project every key of the answer's project except "view", which stays
 * the current one; keys the answer lacks are removed.
 */
export function takeAnswer(answer: Project): (project: Project) => void {
  return (project) => {
    const target = project as Record<string, unknown>;
    const source = answer as Record<string, unknown>;
    for (const key of Object.keys(target)) if (key !== "view" && !(key in source)) delete target[key];
    for (const key of Object.keys(source)) if (key !== "view") target[key] = source[key];
  };
}

/**
 * The message a job posts. The worker drops every sheet's derived "topology" before it solves, so
 * the sheets go without it: copying it into the worker would be most of the message.
 */
export function jobRequest(revision: string, project: Project, mode?: "spatial"): ParameterJobRequest {
  const polygons: PackedPolygon[] = [];
  const sheets = project.sheets.map((sheet, i) => {
    const bare = sheetWithoutTopology(sheet);
    const packed = packPolygon(sheet.polygon, i);
    if (!packed) return bare;
    polygons.push(packed);
    return { ...bare, polygon: null as unknown as Sheet["polygon"] };
  });
  const request: ParameterJobRequest = { revision, project: { ...project, sheets } };
  if (polygons.length > 0) request.polygons = polygons;
  if (mode) request.mode = mode;
  else {
    const holes = holeHints(project);
    if (holes.length > 0) request.holes = holes;
  }
  return request;
}

/** Each parameter that binds a hole's size, with the sheet it names (when the project holds it). */
function holeBindings(project: Project): { featureId: string; sheet: Sheet | undefined }[] {
  const out: { featureId: string; sheet: Sheet | undefined }[] = [];
  for (const p of project.parameters ?? []) {
    const b = p.binding;
    if (!b || b.featureId === undefined || b.property === undefined || b.extrusionId !== undefined) continue;
    out.push({ featureId: b.featureId, sheet: project.sheets.find((s) => s.id === b.sheetId) });
  }
  return out;
}

/** The sheets a parameter binds a hole size on, once each. */
function boundHoleSheets(project: Project): Sheet[] {
  return [...new Set(holeBindings(project).flatMap((b) => (b.sheet ? [b.sheet] : [])))];
}

/** The hints for every hole a parameter binds the size of, on sheets that carry their topology. */
function holeHints(project: Project): HoleHint[] {
  const out: HoleHint[] = [];
  for (const { featureId, sheet } of holeBindings(project)) {
    const hint = sheet?.topology ? holeRingHint(sheet, featureId) : undefined;
    if (hint && sheet) out.push({ sheetId: sheet.id, ...hint });
  }
  return out;
}

/**
 * The answer's sheets that came without polygon and topology get those of the posted sheet of
 * their id with the answer's ring in place; false when one cannot (the answer is not taken).
 */
function spliceAnswer(answer: Project, rings: readonly RingSplice[] | undefined, posted: Project): boolean {
  if (rings === undefined) return true;
  if (!Array.isArray(rings) || !Array.isArray(answer?.sheets)) return false;
  for (const r of rings) {
    const sheet = answer.sheets.find((s) => s.id === r?.sheetId);
    const source = posted.sheets.find((s) => s.id === r?.sheetId);
    const topology: Topology | undefined = source?.topology;
    if (!sheet?.cad || !source || !topology || sheet.topology || sheet.polygon !== null) return false;
    try {
      const polygon = source.polygon.slice();
      if (!(r.from >= 1 && r.from < polygon.length && r.to >= 1 && r.to < polygon.length)) return false;
      polygon.splice(r.from, 1);
      polygon.splice(r.to, 0, r.ring);
      sheet.polygon = polygon;
      sheet.topology = spliceRingNames(topology, sheet.id, sheet.cad, r);
    } catch {
      return false;
    }
  }
  return true;
}

/**
 * Runs one parameter job for a caller: terminates the caller's previous worker, posts the project to
 * a fresh worker with the caller's revision, ends the worker at the caller's time limit, takes only
 * the answer carrying its revision, drops it when the project's stamp moved since the start, and
 * otherwise commits every key of the answer except "view" with the caller's options. Never rejects.
 */
export function runParameterJob(
  slot: ParameterJobSlot,
  caller: ParameterJobCaller,
  project: Project,
  host: ParameterJobHost,
  start: () => WorkerLike = startParameterWorker,
): Promise<ParameterJobOutcome> {
  const rule = PARAMETER_JOB_CALLERS[caller];
  briefSource = () => host.latestProject();
  const stamp = host.latestProject().updated;
  const revision = rule.stampRevision ? String(stamp ?? "") : newId();
  return new Promise<ParameterJobOutcome>((resolve) => {
    let worker: WorkerLike | null = null;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let done = false;
    /** Ends the worker and the timer; false when the job had ended already. */
    const close = (): boolean => {
      if (done) return false;
      done = true;
      if (timer !== null) clearTimeout(timer);
      if (worker) {
        worker.onmessage = null;
        worker.onerror = null;
        if (worker.onmessageerror !== undefined) worker.onmessageerror = null;
        worker.terminate();
      }
      slot.release(stop);
      return true;
    };
    const finish = (outcome: ParameterJobOutcome) => {
      if (close()) resolve(outcome);
    };
    const stop = () => finish({ status: "ended" });
    slot.hold(stop);
    try {
      worker = start();
    } catch (err) {
      finish({ status: "failed", message: rule.crash(err instanceof Error ? err.message : String(err)) });
      return;
    }
    worker.onmessage = (event: MessageEvent) => {
      const answer = event.data as ParameterJobResponse | null;
      if (!answer || typeof answer !== "object" || answer.revision !== revision) return;
      if ("error" in answer) {
        finish({ status: "failed", message: String(answer.error) });
        return;
      }
      if (host.latestProject().updated !== stamp) {
        finish({ status: "failed", message: rule.stale });
        return;
      }
      // The worker is done with; end it before the commit runs.
      if (!close()) return;
      // The answer is this job's own copy and goes nowhere else: its sheets need no copy on commit.
      // Topologies it left out are the posted ones with one ring renamed; those share the posted
      // records, which no project version changes in place.
      const result = answer.project;
      if (!spliceAnswer(result, answer.rings, project)) {
        resolve({ status: "failed", message: rule.crash("") });
        return;
      }
      if (Array.isArray(result?.sheets)) for (const sheet of result.sheets) if (isObject(sheet)) handedOver.add(sheet);
      resolve(host.commitProject(takeAnswer(result), rule.options) ? { status: "committed" } : { status: "refused" });
    };
    worker.onerror = (event: ErrorEvent) => {
      event.preventDefault?.();
      finish({ status: "failed", message: rule.crash(typeof event.message === "string" ? event.message : "") });
    };
    if (worker.onmessageerror !== undefined) {
      worker.onmessageerror = () => finish({ status: "failed", message: rule.crash("") });
    }
    if (rule.timeLimit !== null)
      timer = setTimeout(() => finish({ status: "failed", message: rule.timeout }), rule.timeLimit);
    worker.postMessage(jobRequest(revision, project, rule.mode));
  });
}
