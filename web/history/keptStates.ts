// The states a replay passed through, kept per sheet so that the next replay of the same sheet
// starts after the longest run of steps it shares with one already made: an edit of step k replays
// k..n, a parameter replays from the first step it drives. Each state is keyed by everything its
// steps read; states of one sheet share what their steps left unchanged (rings, feature edges).
import type { Ring, Sheet } from "../model/types";
import { Rope } from "./rope";
import type { Naming } from "./naming";
import type { CadRecord, ExtrudeFeature, FeatureEdge, LocalDimension } from "./types";

/** The working sheet and feature edges after one step of a replay (base: step 0). */
export interface KeptState {
  /** The working sheet without its history, topology and rings; its containers are not changed by later steps. */
  sheet: Sheet;
  /** The working sheet's rings. */
  rings: Rope<Ring>;
  /**
   * The feature edges: the first `count` of this list, which later steps only append to; or, after
   * an edit, which made the list from its rings' chunks, those chunks (shared by later edits) and
   * what later steps appended (`tail`), so that each edit's state does not hold a list of every edge.
   */
  edges: FeatureEdge[] | undefined;
  chunks?: readonly (readonly FeatureEdge[])[];
  tail?: readonly FeatureEdge[];
  count: number;
  /** The names of the rings, from which the topology is made again (over no list for a state kept in chunks). */
  naming: Naming;
  /** The identifiers this step gave labels, in order, and those labelled when its replay began. */
  labelled: readonly string[];
  labelsBefore: readonly string[];
  /** What the step read: its key, and the deleted lines' text when its face lookup read them. */
  key: string;
  deleted?: string;
  /** Rough size in points and edges, for the memory bound. */
  weight: number;
  /**
   * A step inside a run of steps replayed together: it holds its key only (its other fields are the
   * state before the run's), and no replay starts from it.
   */
  passed?: true;
}

/** The states of one replay in step order. */
interface Lineage {
  states: KeptState[];
  used: number;
}

interface SheetStates {
  lineages: Lineage[];
  used: number;
  weight: number;
}

/** Record keys a replay carries through unread and unchanged: a resumed replay takes them from the sheet given. */
export const CARRIED_KEYS: ReadonlySet<string> = new Set([
  "name",
  "thickness",
  "color",
  "position",
  "rotation",
  "netPosition",
  "formation",
]);

/** Lineages kept per sheet: the current history and a few variants (a solve's trial values). */
const LINEAGES_PER_SHEET = 3;
/** Sheets whose states are kept, the most recently replayed. */
const MAX_SHEETS = 24;
/** Upper bound on the points and edges held by all kept states together. */
const MAX_WEIGHT = 4_000_000;

const kept = new Map<string, SheetStates>();
let clock = 0;
let totalWeight = 0;

function json(v: unknown): string {
  return JSON.stringify(v) ?? "undefined";
}

function stageDimensions(history: CadRecord, stage: string): LocalDimension[] {
  const list = Array.isArray(history.localDimensions) ? history.localDimensions : [];
  return list.filter((d) => d && d.stage === stage);
}

/** What a stage's local dimensions read: the entries, and with kept lengths the extrusions' linked sides. */
function stageText(history: CadRecord, stage: string): string {
  const dims = stageDimensions(history, stage);
  if (dims.length === 0) return "";
  if (!dims.some((d) => d.preservedLengths !== undefined)) return json(dims);
  const extrusions = (history.features as ExtrudeFeature[])
    .filter((f) => f && f.kind === "extrude")
    .map((f) => [f.id, f.length, f.independentSides === true]);
  return json([dims, extrusions]);
}

/**
 * The keys of a replay: what the base stage reads (the sheet's identity and record keys, the
 * values the steps read or change, the base and its identifier tables, the datum, the base-stage
 * dimensions), then per feature the feature and its stage's dimensions.
 */
export function replayKeys(
  sheet: Sheet,
  history: CadRecord,
  recordKeys: readonly string[],
  ownCuts: boolean,
): { base: string; steps: string[] } {
  const read = recordKeys.filter((k) => !CARRIED_KEYS.has(k));
  const values = read.map((k) =>
    k === "polygon" || k === "creases" || k === "anchor" || k === "outlinePath" || k === "cad"
      ? null
      : k === "cuts" && !ownCuts
        ? null
        : sheet[k],
  );
  const base = json([
    recordKeys,
    values,
    history.base,
    history.baseEdgeIds,
    history.baseVertexIds,
    history.fixed,
    history.fixedVertex,
    stageText(history, "base"),
  ]);
  const steps = history.features.map((f) => `${json(f)}\n${stageText(history, f?.id)}`);
  return { base, steps };
}

/**
 * The deepest state, up to `depth`, whose replay found labelled, or labelled itself, only
 * identifiers the labels hold (a full replay would give a missing one a label again); -1 when not
 * even the base stage qualifies.
 */
function labelledDepth(labels: unknown, states: readonly KeptState[], depth: number): number {
  const object = labels && typeof labels === "object" && !Array.isArray(labels) ? labels : {};
  const has = (id: string) => Object.prototype.hasOwnProperty.call(object, id);
  const checked = new Set<readonly string[]>();
  for (let k = 0; k <= depth; k++) {
    const before = states[k].labelsBefore;
    if (!checked.has(before)) {
      checked.add(before);
      for (const id of before) if (!has(id)) return k - 1;
    }
    for (const id of states[k].labelled) if (!has(id)) return k - 1;
  }
  return depth;
}

/** Where a replay of this sheet can start: the deepest kept state (0 = after the base stage) its keys reach. */
export interface Resumption {
  state: KeptState;
  /** Features already applied in that state. */
  applied: number;
}

/**
 * The replay of one sheet: finds where it may start, and keeps the states it passes through.
 * `keys` from `replayKeys`; `limit`: the most features the replay will apply.
 */
export class ReplayRecord {
  private readonly states: KeptState[] = [];
  private readonly labelsBefore: readonly string[];
  private readonly deletedText: string;

  constructor(
    private readonly sheetId: string,
    private readonly history: CadRecord,
    private readonly keys: { base: string; steps: string[] },
  ) {
    const labels = history.labels;
    this.labelsBefore = labels && typeof labels === "object" && !Array.isArray(labels) ? Object.keys(labels) : [];
    this.deletedText = json(history.deletedLines ?? null);
  }

  /** The deepest kept state this replay may start from, applying at most `limit` features before it. */
  resume(limit: number): Resumption | undefined {
    const group = kept.get(this.sheetId);
    if (!group) return undefined;
    let best: { lineage: Lineage; depth: number } | undefined;
    for (const lineage of group.lineages) {
      const s = lineage.states;
      if (s.length === 0 || s[0].key !== this.keys.base) continue;
      let depth = 0;
      while (
        depth + 1 < s.length &&
        depth < limit &&
        s[depth + 1].key === this.keys.steps[depth] &&
        (s[depth + 1].deleted === undefined || s[depth + 1].deleted === this.deletedText)
      )
        depth++;
      while (depth > 0 && s[depth].passed) depth--;
      if (!best || depth > best.depth) best = { lineage, depth };
    }
    if (!best) return undefined;
    // Labels the kept steps gave that this history lacks would be given again by a full replay.
    let depth = labelledDepth(this.history.labels, best.lineage.states, best.depth);
    while (depth > 0 && best.lineage.states[depth].passed) depth--;
    if (depth < 0) return undefined;
    best.lineage.used = group.used = ++clock;
    for (let k = 0; k <= depth; k++) this.states.push(best.lineage.states[k]);
    return { state: best.lineage.states[depth], applied: depth };
  }

  /** Keeps the state after `applied` features (0: the base stage). */
  keep(
    applied: number,
    sheet: Sheet,
    edges: FeatureEdge[],
    naming: Naming,
    labelled: readonly string[],
    readDeleted: boolean,
  ): void {
    this.states.length = applied;
    const snapshot = snapshotOf(sheet);
    const before = applied > 0 ? this.states[applied - 1]?.rings : undefined;
    const rings = before ? before.follow(sheet.polygon) : Rope.of(sheet.polygon);
    const chunks = naming.chunks;
    let held = 0;
    if (chunks && naming.list === edges) for (const c of chunks) held += c.length;
    const inChunks = chunks !== undefined && held > 0 && held <= edges.length;
    const state: KeptState = {
      sheet: snapshot,
      rings,
      edges: inChunks ? undefined : edges,
      count: edges.length,
      naming: inChunks ? naming.over(NO_EDGES) : naming,
      labelled,
      labelsBefore: this.labelsBefore,
      key: applied === 0 ? this.keys.base : this.keys.steps[applied - 1],
      weight: weightOf(rings) + labelled.length,
    };
    if (inChunks) {
      state.chunks = chunks;
      state.tail = edges.slice(held);
    }
    if (readDeleted) state.deleted = this.deletedText;
    this.states.push(state);
  }

  /** Notes the step after which `applied` features stand as one inside a run replayed together: no state is kept for it. */
  pass(applied: number): void {
    this.states.length = applied;
    const before = this.states[applied - 1];
    if (!before) return;
    const key = this.keys.steps[applied - 1];
    // Written out, not spread: a run passes most steps of a sheet of holes.
    const state: KeptState = {
      sheet: before.sheet,
      rings: before.rings,
      edges: before.edges,
      count: before.count,
      naming: before.naming,
      labelled: NO_IDS,
      labelsBefore: before.labelsBefore,
      key,
      weight: 0,
      passed: true,
    };
    if (before.chunks) {
      state.chunks = before.chunks;
      state.tail = before.tail;
    }
    this.states.push(state);
  }

  /** Stores the states kept, as a lineage of this sheet. */
  finish(): void {
    if (this.states.length === 0) return;
    let group = kept.get(this.sheetId);
    if (!group) {
      group = { lineages: [], used: 0, weight: 0 };
      kept.set(this.sheetId, group);
    }
    group.used = ++clock;
    // A lineage the new one continues adds nothing; one that continues the new one holds it already.
    const longer = group.lineages.find((l) => isPrefix(this.states, l.states));
    if (longer) {
      longer.used = clock;
      return;
    }
    group.lineages = group.lineages.filter((l) => !isPrefix(l.states, this.states));
    group.lineages.push({ states: this.states.slice(), used: clock });
    while (group.lineages.length > LINEAGES_PER_SHEET) {
      let oldest = 0;
      for (let i = 1; i < group.lineages.length; i++)
        if (group.lineages[i].used < group.lineages[oldest].used) oldest = i;
      group.lineages.splice(oldest, 1);
    }
    totalWeight -= group.weight;
    group.weight = groupWeight(group);
    totalWeight += group.weight;
    trim();
  }
}

function isPrefix(a: readonly KeptState[], b: readonly KeptState[]): boolean {
  if (a.length > b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** The weight of the distinct states of a sheet's lineages (lineages share their first states). */
function groupWeight(group: SheetStates): number {
  const held = new Set<KeptState>();
  let weight = 0;
  for (const l of group.lineages)
    for (const s of l.states)
      if (!held.has(s)) {
        held.add(s);
        weight += s.weight;
      }
  return weight;
}

/** Drops the least recently used sheets' states while the bounds are passed, keeping the last sheet replayed. */
function trim(): void {
  while (kept.size > 1 && (kept.size > MAX_SHEETS || totalWeight > MAX_WEIGHT)) {
    let oldest: string | undefined;
    let at = Infinity;
    for (const [id, g] of kept)
      if (g.used < at) {
        at = g.used;
        oldest = id;
      }
    totalWeight -= kept.get(oldest as string)!.weight;
    kept.delete(oldest as string);
  }
}

/** Points of the rings a state holds that the state before did not, and its lists' length. */
function weightOf(rings: Rope<Ring>): number {
  let w = rings.length / 32;
  for (const chunk of rings.made) for (const ring of chunk) w += ring.length;
  return w;
}

/**
 * A copy of the working sheet that later steps cannot change: its containers are copied (rings,
 * points, crease and cut records are never changed in place by a step, and are shared).
 */
function snapshotOf(sheet: Sheet): Sheet {
  // The keys stay where they are: a replay going on from here puts its history and topology back there.
  const out = { ...sheet, cad: undefined, topology: undefined };
  // The rings are kept as a rope beside it.
  out.polygon = NO_RINGS;
  out.creases = sheet.creases.slice();
  if (Array.isArray(sheet.outlinePath)) out.outlinePath = sheet.outlinePath.map(copyNode);
  return out;
}

const NO_RINGS: Ring[] = [];

function copyNode<T extends { point: unknown; in?: unknown; out?: unknown }>(n: T): T {
  return { ...n };
}

const NO_EDGES: readonly FeatureEdge[] = [];
const NO_IDS: readonly string[] = [];

/**
 * The feature edges of a kept state and its naming over them: a list of its own when the state
 * holds its edges in chunks or later states appended to its list.
 */
export function resumedEdges(state: KeptState): { edges: FeatureEdge[]; naming: Naming } {
  if (state.edges) {
    if (state.edges.length === state.count) return { edges: state.edges, naming: state.naming };
    const edges = state.edges.slice(0, state.count);
    return { edges, naming: state.naming.over(edges) };
  }
  const edges: FeatureEdge[] = [];
  for (const c of state.chunks!) for (const e of c) edges.push(e);
  for (const e of state.tail!) edges.push(e);
  return { edges, naming: state.naming.over(edges) };
}

/** True when states of the sheet are kept. */
export function hasKeptStates(sheetId: string): boolean {
  return kept.has(sheetId);
}

/**
 * The sheets, of those replayed in this order, whose states stay kept after the last (the last few
 * distinct ones): a replay of any other keeps states that later ones push out before they are read.
 */
export function sheetsKeptAfter(sheetIds: readonly string[]): Set<string> {
  const out = new Set<string>();
  for (let i = sheetIds.length - 1; i >= 0 && out.size < MAX_SHEETS; i--) out.add(sheetIds[i]);
  return out;
}

/** Forgets every kept state (tests and benchmarks that time first replays). */
export function forgetKeptStates(): void {
  kept.clear();
  totalWeight = 0;
}

/** The number of kept states and their weight (points and edges), for tests and benchmarks. */
export function keptStatesSize(): { sheets: number; states: number; weight: number } {
  let states = 0;
  for (const g of kept.values()) {
    const held = new Set<KeptState>();
    for (const l of g.lineages) for (const s of l.states) held.add(s);
    states += held.size;
  }
  return { sheets: kept.size, states, weight: totalWeight };
}
