// Replay of a sheet's modelling history into its geometry: base, local-dimension stages, features by kind, deleted lines.
import { messageOf } from "../model/errors";
import { deepClone } from "../model/json";
import { flattenBezierPath } from "../model/path";
import { pointInRing } from "../model/geometry";
import type { Ring, Sheet } from "../model/types";
import { applyLocalDimensions } from "./localDimensions";
import { applierOf } from "./appliers";
import { CARRIED_KEYS, hasKeptStates, ReplayRecord, replayKeys, resumedEdges } from "./keptStates";
import { shortcutsOn } from "../model/shortcuts";
import { Namer, TopologyOf, type Naming } from "./naming";
import { baseFeatureEdges, linesWithoutDeleted, ensureCad } from "./topology";
import { applyHoleThroughLayer } from "./holes";
import type { CadRecord, Feature, FeatureEdge, HoleFeature, ReplayContext, ReplayStepResult } from "./types";

let stepsApplied = 0;
let runsTogether = 0;

/** How many feature steps replays have applied so far (tests and benchmarks read the difference). */
export function appliedSteps(): number {
  return stepsApplied;
}

/** How many runs of hole steps replays have applied together so far (tests read the difference). */
export function holeRunsTogether(): number {
  return runsTogether;
}

/** Message of a feature whose kind no applier knows (only unchecked in-memory histories get here). */
const UNKNOWN_KIND = "建模历史数据无效";

/** "步骤 <n> [<kind> / <first 8 characters of the id>] 无法重建：<message>". */
export function stepFailure(step: number, feature: { id?: unknown; kind?: unknown }, message: string): string {
  return `步骤 ${step} [${String(feature?.kind)} / ${String(feature?.id).slice(0, 8)}] 无法重建：${message}`;
}

/** Runs the applier of the feature's kind. */
function applyFeature(sheet: Sheet, feature: Feature, edges: FeatureEdge[], context: ReplayContext): ReplayStepResult {
  const applier = applierOf(feature);
  if (!applier) throw new Error(UNKNOWN_KIND);
  return applier(sheet, feature, edges, context);
}

function reflatten(w: Sheet): void {
  if (Array.isArray(w.outlinePath) && w.outlinePath.length > 0) w.polygon[0] = flattenBezierPath(w.outlinePath);
}

/** Solves the local dimensions of one stage (none: nothing happens) and renames the topology. */
function stage(
  w: Sheet,
  history: CadRecord,
  name: string,
  edges: FeatureEdge[],
  namer: Namer,
  naming: Naming,
  labelled: string[],
): [FeatureEdge[], Naming] {
  const dims = (history.localDimensions ?? []).filter((d) => d.stage === name);
  if (dims.length === 0) return [edges, naming];
  const next = applyLocalDimensions(w, dims, edges);
  reflatten(w);
  const after = namer.name(w, next, naming, labelled);
  w.topology = new TopologyOf(after);
  return [next, after];
}

/**
 * The working sheet of a kept state, for a replay that goes on from it: containers the steps may
 * change are copied, and the keys a replay carries unread come from the sheet being replayed.
 */
function resumedSheet(state: Sheet, rings: Ring[], sheet: Sheet): Sheet {
  const w: Sheet = { ...state };
  w.polygon = rings;
  w.creases = state.creases.slice();
  if (Array.isArray(state.outlinePath)) w.outlinePath = state.outlinePath.map((n) => ({ ...n }));
  for (const key of Object.keys(w)) if (CARRIED_KEYS.has(key)) w[key] = deepClone(sheet[key]);
  return w;
}

/**
 * The rebuilt sheet with records of its own where kept states share them: a rebuilt sheet may be
 * changed in place (solved crease angles, say), kept states never are. Rings and the topology are
 * shared; nothing changes them in place.
 */
function ownedRecords(w: Sheet): Sheet {
  w.creases = deepClone(w.creases);
  w.anchor = [w.anchor[0], w.anchor[1]];
  if (Array.isArray(w.cuts)) w.cuts = deepClone(w.cuts);
  if (Array.isArray(w.outlinePath)) w.outlinePath = deepClone(w.outlinePath);
  if (w.folding) w.folding = deepClone(w.folding);
  return w;
}

/**
 * The sheet's history, which a sheet without one receives (with its topology, as `ensureCad`
 * gives it). A sheet that has a history is not named first: the replay names what it builds, and
 * naming the sheet as it stands only gave labels to edges the replay may never show (a label born
 * on every first reopen of a saved file).
 */
function withHistory(sheet: Sheet): CadRecord {
  if (!sheet.cad) ensureCad(sheet);
  return sheet.cad!;
}

/**
 * The sheet rebuilt from its history: base, base-stage dimensions, then every feature with its stage
 * dimensions, then the deleted lines. `stop` "base" returns the base stage; a feature id stops after
 * that feature (no deleted lines then). Returns a new sheet; a given sheet without history receives
 * `ensureCad`, any other is not changed.
 * A failing feature throws "步骤 <n> [<kind> / <id8>] 无法重建：<message>"; nothing is kept of the rebuild.
 */
export function rebuildSheet(sheet: Sheet, stop?: string): Sheet {
  return replayHistory(sheet, deepClone(withHistory(sheet)), stop);
}

/**
 * `rebuildSheet` of a sheet whose history is a private copy the caller gives up: the rebuild works on
 * it (it becomes the result's history) instead of copying it again.
 */
export function rebuildSheetOwningHistory(sheet: Sheet, stop?: string): Sheet {
  return replayHistory(sheet, withHistory(sheet), stop);
}

/**
 * `rebuildSheetOwningHistory` of a sheet whose history `ensureHistory` has just made: the
 * replay names the base as `ensureCad` would have (same edges, same labels), so the sheet itself is
 * not named first.
 */
export function rebuildSheetWithNewHistory(sheet: Sheet, own = false, keep = true): Sheet {
  return replayHistory(sheet, sheet.cad!, undefined, own, true, undefined, keep);
}

/**
 * `rebuildSheet` of a sheet the caller gives up, history included: the rebuild works on its history
 * (as `rebuildSheetOwningHistory`), and keys of no sheet record are left where they are: when the
 * rebuilt record keys keep their places among them, the given object itself is turned into the
 * rebuilt sheet (same keys, values and order as `rebuildSheet` gives), instead of copying every
 * key into a new one. `keep` as `replayHistory`'s.
 */
export function rebuildOwnedSheet(sheet: Sheet, noted?: readonly string[], keep = true): Sheet {
  return replayHistory(sheet, withHistory(sheet), undefined, true, false, noted, keep);
}

/**
 * `noted`: the sheet's keys as the walk over its file listed them (`KeyNotes`), when known; they
 * give the key order unless the sheet has gained a record key since. Between reading a file and
 * replaying its sheets no record key is removed and put back, other than the topology, which the
 * replay passes over. `keep` false: the states passed through are not kept (a caller that knows
 * later replays will push them out before anyone reads them).
 */
function replayHistory(
  sheet: Sheet,
  history: CadRecord,
  stop: string | undefined,
  own = false,
  fresh = false,
  noted?: readonly string[],
  keep = true,
): Sheet {
  const base = history.base;
  // An empty list in the base holds no cuts: the sheet keeps its own.
  const baseCuts = Array.isArray(base.cuts) && base.cuts.length > 0 ? base.cuts : undefined;

  // Copy the sheet without the keys the base replaces, so big polygons are not copied twice. Keys
  // of no sheet record stay out of the working sheet (appliers copy it per step) and are put back
  // once at the end.
  const replaced = new Set(["polygon", "creases", "anchor", "outlinePath", "cad", "topology"]);
  if (baseCuts) replaced.add("cuts");
  // Only the record keys' order is kept: a sheet may carry very many others.
  const shell: Record<string, unknown> = {};
  const recordKeys: string[] = [];
  let extras = false;
  for (const key of noted !== undefined && noRecordKeyAdded(sheet, noted) ? noted : Object.keys(sheet)) {
    if (key === "topology") continue;
    if (!SHEET_KEYS.has(key)) extras = true;
    else {
      recordKeys.push(key);
      shell[key] = replaced.has(key) ? null : sheet[key];
    }
  }
  const features = history.features;
  let limit = features.length;
  if (stop === "base") limit = 0;
  else if (stop !== undefined) {
    const at = features.findIndex((f) => f?.id === stop);
    if (at >= 0) limit = at + 1;
  }
  // States a later replay could read are kept; a sheet that keeps none may still resume from its own.
  const record =
    shortcutsOn() && (keep || hasKeptStates(sheet.id))
      ? new ReplayRecord(sheet.id, history, replayKeys(sheet, history, recordKeys, !baseCuts))
      : undefined;
  const resumed = record?.resume(limit);

  const namer = new Namer(history);
  let w: Sheet;
  let edges: FeatureEdge[];
  let naming: Naming;
  let start: number;
  if (resumed) {
    const kept = resumed.state;
    w = resumedSheet(kept.sheet, kept.rings.toArray(), sheet);
    w.cad = history;
    // A list no later state appended to is taken on as it is (later namings reuse what it knows).
    ({ edges, naming } = resumedEdges(kept));
    w.topology = new TopologyOf(naming);
    start = resumed.applied;
  } else {
    w = deepClone(shell) as Sheet;
    // A given-up sheet whose history was just made holds the base's outline already: it is taken
    // instead of a second copy of the base.
    w.polygon = own && fresh ? sheet.polygon : deepClone(base.polygon);
    w.creases = deepClone(base.creases);
    w.anchor = [base.anchor[0], base.anchor[1]];
    if (baseCuts) w.cuts = deepClone(baseCuts);
    if (base.outlinePath) w.outlinePath = deepClone(base.outlinePath);
    else delete w.outlinePath;
    w.cad = history;
    reflatten(w);

    const labelled: string[] = [];
    edges = baseFeatureEdges(w, history);
    naming = namer.name(w, edges, undefined, labelled);
    w.topology = new TopologyOf(naming);
    [edges, naming] = stage(w, history, "base", edges, namer, naming, labelled);
    record?.keep(0, w, edges, naming, labelled, false);
    start = 0;
  }

  // Steps a run replayed together could not take go step by step, without trying again.
  let steppedTo = start;
  const staged = shortcutsOn() ? stagesOf(history) : undefined;
  for (let k = start; k < limit; k++) {
    const run = staged && k >= steppedTo ? holeRun(features, staged, k, limit) : 0;
    if (run > 0) {
      const done = replayHoleRun(w, edges, naming, namer, history, k, k + run, record);
      if (done) {
        ({ w, naming } = done);
        k = done.end - 1;
        continue;
      }
      steppedTo = k + run;
    }
    stepsApplied++;
    const feature = features[k];
    const labelled: string[] = [];
    const context: ReplayContext = { history, step: k + 1, naming };
    try {
      const result = applyFeature(w, feature, edges, context);
      w = result.sheet;
      edges = result.edges;
      w.cad = history;
      naming = namer.name(w, edges, naming, labelled, result.chunks);
      w.topology = new TopologyOf(naming);
      [edges, naming] = stage(w, history, feature.id, edges, namer, naming, labelled);
    } catch (err) {
      record?.finish();
      throw new Error(stepFailure(k + 1, feature, messageOf(err)));
    }
    record?.keep(k + 1, w, edges, naming, labelled, context.readDeletedLines === true);
  }
  record?.finish();
  if (stop === "base") return ownedRecords(w);

  w.id = sheet.id;
  w.name = sheet.name;
  w.position = deepClone(sheet.position);
  if (pointInRing(base.anchor, w.polygon[0])) w.anchor = [base.anchor[0], base.anchor[1]];
  w.rotation = deepClone(sheet.rotation);
  if (sheet.netPosition !== undefined) w.netPosition = deepClone(sheet.netPosition);
  else delete w.netPosition;
  w.cad = history;

  if (stop === undefined && history.deletedLines) {
    const lines = linesWithoutDeleted(w, history);
    if (lines) {
      w.creases = lines.creases;
      if (Array.isArray(w.cuts)) w.cuts = lines.cuts;
    }
    naming = namer.name(w, edges, naming, []);
  }
  // The sheet handed out holds a plain topology.
  w.topology = naming.topology();
  w = ownedRecords(w);
  if (!extras) return w;
  return (own && intoGivenSheet(w, sheet, recordKeys)) || withExtraKeys(w, sheet);
}

/** Runs of single holes shorter than this are replayed step by step (the run's saving is small). */
const MIN_HOLE_RUN = 8;
/** The longest run replayed together: an edit inside a run replays from the run's start. */
const MAX_HOLE_RUN = 64;

/**
 * The identifiers of the stages local dimensions go to, or undefined when an entry is not a record
 * (a step reading it fails there, with that step's message: no run is replayed together then).
 */
function stagesOf(history: CadRecord): Set<unknown> | undefined {
  const dims: unknown = history.localDimensions;
  if (dims === undefined || dims === null) return new Set();
  if (!Array.isArray(dims) || !dims.every((d) => d && typeof d === "object")) return undefined;
  return new Set(dims.map((d: { stage?: unknown }) => d.stage));
}

/** The length of the run of single holes without stage dimensions from feature k (before `limit`), or 0 when too short. */
function holeRun(features: readonly Feature[], staged: Set<unknown>, k: number, limit: number): number {
  let end = k;
  while (end < limit && end - k < MAX_HOLE_RUN) {
    const f = features[end];
    if (!f || f.kind !== "hole" || staged.has(f.id)) break;
    end++;
  }
  return end - k >= MIN_HOLE_RUN ? end - k : 0;
}

/**
 * Replays the holes k..end-1 (or the first of them the sheet's kept layer takes, at least
 * `MIN_HOLE_RUN`, up to a failing one) with one naming at the end, when that naming shows it gives
 * what naming after every step gives (`Namer.nameHoleRun`); the state after each of them is not
 * kept. Undefined when it cannot: the feature-edge list is cut back and nothing else the
 * step-by-step replay reads has changed.
 */
function replayHoleRun(
  w0: Sheet,
  edges: FeatureEdge[],
  prior: Naming,
  namer: Namer,
  history: CadRecord,
  k: number,
  end: number,
  record: ReplayRecord | undefined,
): { w: Sheet; naming: Naming; end: number } | undefined {
  const count = edges.length;
  const ends: number[] = [];
  let w = w0;
  // The sheets between the run's steps are dropped: its cuts add their rings to one list.
  const run = {};
  try {
    for (let i = k; i < end; i++) {
      const context: ReplayContext = { history, step: i + 1 };
      const result = applyHoleThroughLayer(w, history.features[i] as HoleFeature, edges, context, run);
      if (!result) break;
      w = result.sheet;
      w.cad = history;
      ends.push(edges.length);
    }
  } catch {
    // The failing hole fails again step by step, with its step's message.
    edges.length = ends.length > 0 ? ends[ends.length - 1] : count;
  }
  const labelled: string[] = [];
  const naming = ends.length >= MIN_HOLE_RUN ? namer.nameHoleRun(w, edges, prior, ends, labelled) : undefined;
  if (!naming) {
    edges.length = count;
    namer.forgetIndex();
    return undefined;
  }
  w.topology = new TopologyOf(naming);
  const last = k + ends.length;
  stepsApplied += ends.length;
  runsTogether++;
  if (record) {
    for (let i = k + 1; i < last; i++) record.pass(i);
    record.keep(last, w, edges, naming, labelled, false);
  }
  return { w, naming, end: last };
}

/** True when every record key the sheet holds, its topology aside, is in `noted`. */
function noRecordKeyAdded(sheet: Sheet, noted: readonly string[]): boolean {
  const own = (k: string) => k !== "topology" && Object.prototype.hasOwnProperty.call(sheet, k);
  let listed = 0;
  for (const k of noted) if (SHEET_KEYS.has(k) && own(k)) listed++;
  let held = 0;
  for (const k of SHEET_KEYS) if (own(k)) held++;
  return listed === held;
}

/** The keys a sheet record has; any other key of a sheet is carried along unread. */
export const SHEET_KEYS: ReadonlySet<string> = new Set([
  "id",
  "name",
  "polygon",
  "creases",
  "thickness",
  "color",
  "position",
  "rotation",
  "anchor",
  "cuts",
  "outlinePath",
  "netPosition",
  "imported",
  "folding",
  "formation",
  "cad",
  "topology",
]);

/** Extra keys of the sheet by the record key they follow ("" for those before any). */
function extrasByAnchor(w: Sheet, sheet: Sheet): Map<string, string[]> {
  const after = new Map<string, string[]>();
  let anchor = "";
  for (const key of Object.keys(sheet)) {
    if (SHEET_KEYS.has(key)) {
      if (key !== "topology" && Object.prototype.hasOwnProperty.call(w, key)) anchor = key;
      continue;
    }
    const list = after.get(anchor) ?? [];
    list.push(key);
    after.set(anchor, list);
  }
  return after;
}

/**
 * The given sheet turned into the rebuilt one in place, when that gives the key order of
 * `withExtraKeys`; else undefined and the sheet is unchanged. Its other keys keep their values.
 *
 * In place, the other keys stay where they are, the record keys the rebuilt sheet lacks go, those
 * both hold keep their places and the rest (with the new topology) come last. Each other key then
 * still follows the record key it followed, so the order is the copy's exactly when the rebuilt
 * keys are those the sheet keeps, in its order, then the new ones: a check over record keys only.
 */
function intoGivenSheet(w: Sheet, sheet: Sheet, recordKeys: string[]): Sheet | undefined {
  const own = (o: object, k: string) => Object.prototype.hasOwnProperty.call(o, k);
  const rebuilt = Object.keys(w);
  const wanted = recordKeys.filter((k) => own(w, k));
  for (const k of rebuilt) if (k === "topology" || !own(sheet, k)) wanted.push(k);
  if (wanted.length !== rebuilt.length || rebuilt.some((k, i) => k !== wanted[i] || !SHEET_KEYS.has(k)))
    return undefined;
  delete sheet.topology;
  for (const k of recordKeys) if (!own(w, k)) delete sheet[k];
  for (const k of rebuilt) sheet[k] = w[k];
  return sheet;
}

/**
 * The rebuilt sheet with the given sheet's other keys copied back, each right after the record key
 * it followed there (those before any record key first), the record keys in the rebuilt order.
 */
function withExtraKeys(w: Sheet, sheet: Sheet): Sheet {
  const after = extrasByAnchor(w, sheet);
  const out: Record<string, unknown> = {};
  const put = (anchorKey: string) => {
    // Defined, not assigned: a key named "__proto__" stays a key.
    for (const key of after.get(anchorKey) ?? []) {
      Object.defineProperty(out, key, {
        value: copyValue(sheet[key]),
        writable: true,
        enumerable: true,
        configurable: true,
      });
    }
  };
  put("");
  for (const key of Object.keys(w)) {
    out[key] = w[key];
    put(key);
  }
  return out as Sheet;
}

/** A deep copy of a value; numbers, texts, booleans and null are their own copy (one clone per key costs much on sheets with very many). */
function copyValue(v: unknown): unknown {
  const t = typeof v;
  return v === null || v === undefined || t === "number" || t === "string" || t === "boolean" ? v : deepClone(v);
}
