// The draft file (".pldraft"), its check, and how a read file or inbox job is told apart by its content.
import { holdsLoneSurrogate, nestsWithin, wellFormedCopy } from "../model/json";
import { DRAFT_ROLES, type DraftState } from "./draft";
import { isRecord, isTaskCoordinate, MAX_SOURCE_NESTING, own, validateTask, type IllustratorTask } from "./task";

export const DRAFT_FORMAT = "pliantora-dieline";
export const DRAFT_EXTENSION = "pldraft";
export const RAW_TASK_EXTENSION = "plai";
/** Largest data file the import reads, in bytes. */
export const MAX_IMPORT_BYTES = 20_000_000;
export const FILE_TOO_LARGE = "文件超过20MB";
export const LEGACY_ROLES_NOTICE = "旧标线来源未确认，将按本地几何规则重新识别，可手动修正。";

export const DRAFT_VERSION_INVALID = "不支持的刀模草稿版本";
export const DRAFT_TOLERANCE_INVALID = "草稿修复容差无效";

/** The repair tolerance's range, mm. */
export const MIN_REPAIR_TOLERANCE = 0.000001;
export const MAX_REPAIR_TOLERANCE = 0.05;

/** True for a tolerance the repair accepts: a finite number within its range. */
export function isRepairTolerance(t: unknown): t is number {
  return typeof t === "number" && Number.isFinite(t) && t >= MIN_REPAIR_TOLERANCE && t <= MAX_REPAIR_TOLERANCE;
}
export const DRAFT_OPTION_INVALID = "草稿修复选项无效";
export const DRAFT_GEOMETRY_INVALID = "草稿几何无效";
export const NODE_ID_INVALID = "节点编号或坐标无效";
export const NODE_COORDINATE_INVALID = "节点坐标无效";
export const DRAFT_SEGMENT_INVALID = "草稿线段无效";
export const DRAFT_HISTORY_INVALID = "草稿历史无效";

export const MAX_DRAFT_SEGMENTS = 20000;
export const MAX_HISTORY = 100;

export interface DielineDraftFile {
  format: typeof DRAFT_FORMAT;
  version: 1;
  original: IllustratorTask;
  state: DraftState;
  history: DraftState[];
  future: DraftState[];
  repairTolerance?: number;
  autoRepair?: boolean;
  [extra: string]: unknown;
}

const ROLES: ReadonlySet<string> = new Set(DRAFT_ROLES);

/** Throws the state check's first failing message; a state nested deeper than a project can keep it is refused whole. */
export function checkDraftState(state: unknown): void {
  if (!isRecord(state)) throw new Error(DRAFT_GEOMETRY_INVALID);
  const nodes = own(state, "nodes");
  const segments = own(state, "segments");
  if (
    !isRecord(nodes) ||
    !Array.isArray(segments) ||
    segments.length > MAX_DRAFT_SEGMENTS ||
    !nestsWithin(state, MAX_SOURCE_NESTING)
  )
    throw new Error(DRAFT_GEOMETRY_INVALID);
  const keys = new Set<string>();
  for (const [key, node] of Object.entries(nodes)) {
    if (!isRecord(node) || own(node, "id") !== key) throw new Error(NODE_ID_INVALID);
    const point = own(node, "point");
    if (!Array.isArray(point) || point.length !== 2) throw new Error(NODE_ID_INVALID);
    for (const k of ["point", "in", "out"]) {
      const v = own(node, k);
      if (v !== undefined && !isTaskCoordinate(v)) throw new Error(NODE_COORDINATE_INVALID);
    }
    keys.add(key);
  }
  const seen = new Set<string>();
  for (const seg of segments) {
    if (!isRecord(seg)) throw new Error(DRAFT_SEGMENT_INVALID);
    const id = own(seg, "id");
    const a = own(seg, "a");
    const b = own(seg, "b");
    const ok =
      typeof id === "string" &&
      !seen.has(id) &&
      typeof a === "string" &&
      keys.has(a) &&
      typeof b === "string" &&
      keys.has(b) &&
      typeof own(seg, "role") === "string" &&
      ROLES.has(own(seg, "role") as string) &&
      typeof own(seg, "pathId") === "string" &&
      typeof own(seg, "layer") === "string";
    if (!ok) throw new Error(DRAFT_SEGMENT_INVALID);
    seen.add(id);
  }
}

/**
 * Checks a parsed draft record and returns a deep copy of it; throws the first failing rule's
 * message: version, the task, the tolerance, the repair option, the state, the stacks, each
 * stacked state.
 */
export function validateDraftFile(record: unknown): DielineDraftFile {
  if (!isRecord(record) || own(record, "format") !== DRAFT_FORMAT || own(record, "version") !== 1)
    throw new Error(DRAFT_VERSION_INVALID);
  validateTask(own(record, "original"));
  const tolerance = own(record, "repairTolerance");
  if (tolerance !== undefined && !isRepairTolerance(tolerance)) throw new Error(DRAFT_TOLERANCE_INVALID);
  const auto = own(record, "autoRepair");
  if (auto !== undefined && typeof auto !== "boolean") throw new Error(DRAFT_OPTION_INVALID);
  checkDraftState(own(record, "state"));
  const history = own(record, "history");
  const future = own(record, "future");
  if (!Array.isArray(history) || !Array.isArray(future) || history.length > MAX_HISTORY || future.length > MAX_HISTORY)
    throw new Error(DRAFT_HISTORY_INVALID);
  for (const s of history) checkDraftState(s);
  for (const s of future) checkDraftState(s);
  return structuredClone(record) as DielineDraftFile;
}

/** What a file or inbox job opens: the task, its draft when it brings one, and a notice to show. */
export interface DielinePayload {
  task: IllustratorTask;
  draft?: DielineDraftFile;
  notice?: string;
}

/**
 * Tells a parsed file apart by content: a "format" of "pliantora-dieline" is a draft file, a record
 * carrying "manualDraft" brings that draft, anything else is a bare task. The task (the draft's
 * "original" when there is a draft) must pass `validateTask`. Unpaired surrogates of its texts and
 * keys (JSON escapes can hold them) become U+FFFD before any check, as a project keeps only whole
 * characters. Throws the first failing check's message.
 */
export function openPayload(payload: unknown): DielinePayload {
  const value = holdsLoneSurrogate(payload) ? wellFormedCopy(payload) : payload;
  if (isRecord(value) && own(value, "format") === DRAFT_FORMAT) {
    const draft = validateDraftFile(value);
    return { task: draft.original, draft };
  }
  if (isRecord(value) && own(value, "manualDraft") !== undefined) {
    const draft = validateDraftFile(own(value, "manualDraft"));
    return { task: draft.original, draft };
  }
  validateTask(value);
  const task = structuredClone(value);
  const roles = own(task, "segmentRoles");
  return roles !== undefined && roles !== null ? { task, notice: LEGACY_ROLES_NOTICE } : { task };
}

/** Reads file bytes as a payload: refused above 20,000,000 bytes before anything is decoded. */
export function readPayloadBytes(bytes: Uint8Array): DielinePayload {
  if (bytes.byteLength > MAX_IMPORT_BYTES) throw new Error(FILE_TOO_LARGE);
  let text = new TextDecoder().decode(bytes);
  while (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
  return openPayload(JSON.parse(text) as unknown);
}
