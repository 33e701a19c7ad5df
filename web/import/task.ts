// The dieline as Illustrator hands it over, and the one check every reader runs on it (page and worker alike).
import { MAX_JSON_NESTING, nestsWithin } from "../model/json";
import type { PathNode } from "../model/types";

export type TaskSegmentRole = "auto" | "cut" | "slit" | "fold" | "ignore";

export interface IllustratorPath {
  id: string;
  closed: boolean;
  name: string;
  layer: string;
  /** Carried unchanged; no rule reads it. */
  stroke: string;
  nodes: PathNode[];
  [extra: string]: unknown;
}

export interface IllustratorTask {
  protocol: 1;
  id: string;
  document: string;
  /** Objects the export skipped; only reported as a warning. */
  ignored?: number;
  paths: IllustratorPath[];
  /** Source segment key ("pathId#k") to role; written only for the job's own synthetic tasks. */
  segmentRoles?: Record<string, TaskSegmentRole> | null;
  [extra: string]: unknown;
}

export const TASK_INVALID = "Illustrator 任务格式无效";
export const PATH_INVALID = "Illustrator 路径无效";
export const PATH_ID_INVALID = "路径编号重复或格式无效";
export const COORDINATE_INVALID = "Illustrator 坐标无效";
export const SEGMENT_ROLES_INVALID = "源线段标线数据无效";
export const TOO_MANY_ANCHORS = "路径节点超过 20000，请分批发送";

export const MAX_PATHS = 5000;
export const MAX_ANCHORS = 20000;
const MAX_COORDINATE = 1_000_000;
const TASK_ID = /^[A-Za-z0-9_-]{1,100}$/;
/**
 * Nesting of a task or a draft state: a sheet made from a dieline keeps both six levels below the
 * project's root (sheets, sheet, provenance, source, draft), and a project nests at most 127.
 */
export const MAX_SOURCE_NESTING = MAX_JSON_NESTING - 6;
const SEGMENT_ROLES: ReadonlySet<string> = new Set(["auto", "cut", "slit", "fold", "ignore"]);

/** The key of segment k of a path: its id, "#" and k. */
export function segmentKey(pathId: string, k: number): string {
  return `${pathId}#${k}`;
}

/** Segments of a path of n anchors: n when closed, n - 1 when open. */
export function segmentCount(path: Pick<IllustratorPath, "closed" | "nodes">): number {
  return path.closed ? path.nodes.length : path.nodes.length - 1;
}

export function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/** The own value of a key, never an inherited one (keys come from files: "__proto__", "toString"). */
export function own(o: Record<string, unknown>, key: string): unknown {
  return Object.prototype.hasOwnProperty.call(o, key) ? o[key] : undefined;
}

/** A pair of finite numbers of magnitude at most 1,000,000 mm. */
export function isTaskCoordinate(v: unknown): boolean {
  return (
    Array.isArray(v) &&
    v.length === 2 &&
    typeof v[0] === "number" &&
    typeof v[1] === "number" &&
    Number.isFinite(v[0]) &&
    Number.isFinite(v[1]) &&
    Math.abs(v[0]) <= MAX_COORDINATE &&
    Math.abs(v[1]) <= MAX_COORDINATE
  );
}

function validAnchor(node: unknown): boolean {
  if (!isRecord(node)) return false;
  const point = own(node, "point");
  if (point === undefined || point === null || !isTaskCoordinate(point)) return false;
  for (const key of ["in", "out"]) {
    const handle = own(node, key);
    if (handle !== undefined && handle !== null && !isTaskCoordinate(handle)) return false;
  }
  return true;
}

/**
 * Returns nothing for a sound task, else throws the first failing rule's text: the task head
 * ("Illustrator 任务格式无效"; a task nested deeper than a project can keep it counts as one), then each path in turn ("Illustrator 路径无效", "路径编号重复或格式无效",
 * "Illustrator 坐标无效"), the segment roles ("源线段标线数据无效") and last the anchor total
 * ("路径节点超过 20000，请分批发送"). A path or anchor that is not an object counts as an invalid
 * path or coordinate. The task is not changed.
 */
export function validateTask(task: unknown): asserts task is IllustratorTask {
  if (!isRecord(task)) throw new Error(TASK_INVALID);
  const id = own(task, "id");
  const paths = own(task, "paths");
  if (
    own(task, "protocol") !== 1 ||
    typeof id !== "string" ||
    !TASK_ID.test(id) ||
    typeof own(task, "document") !== "string" ||
    !Array.isArray(paths) ||
    paths.length > MAX_PATHS ||
    !nestsWithin(task, MAX_SOURCE_NESTING)
  ) {
    throw new Error(TASK_INVALID);
  }
  const pathIds = new Set<string>();
  const keys = new Set<string>();
  let anchors = 0;
  for (const path of paths) {
    if (!isRecord(path)) throw new Error(PATH_INVALID);
    const pid = own(path, "id");
    const nodes = own(path, "nodes");
    if (typeof pid !== "string" || !Array.isArray(nodes) || nodes.length < 2) throw new Error(PATH_INVALID);
    const closed = own(path, "closed");
    if (pathIds.has(pid) || pid.length > 100 || typeof closed !== "boolean") throw new Error(PATH_ID_INVALID);
    pathIds.add(pid);
    const count = closed ? nodes.length : nodes.length - 1;
    for (let k = 0; k < count; k++) keys.add(segmentKey(pid, k));
    anchors += nodes.length;
    for (const node of nodes) if (!validAnchor(node)) throw new Error(COORDINATE_INVALID);
  }
  const roles = own(task, "segmentRoles");
  if (roles !== undefined && roles !== null) {
    if (!isRecord(roles)) throw new Error(SEGMENT_ROLES_INVALID);
    for (const [key, value] of Object.entries(roles)) {
      if (!keys.has(key) || typeof value !== "string" || !SEGMENT_ROLES.has(value))
        throw new Error(SEGMENT_ROLES_INVALID);
    }
  }
  if (anchors > MAX_ANCHORS) throw new Error(TOO_MANY_ANCHORS);
}

/** The task's segment roles as a map (own keys only); empty when it has none. */
export function segmentRoleMap(task: IllustratorTask): Map<string, TaskSegmentRole> {
  const roles = task.segmentRoles;
  return new Map(isRecord(roles) ? (Object.entries(roles) as [string, TaskSegmentRole][]) : []);
}

/** A plain record holding the given entries as own keys, whatever their names. */
export function recordOf<T>(entries: Iterable<readonly [string, T]>): Record<string, T> {
  const out: Record<string, T> = {};
  for (const [k, v] of entries)
    Object.defineProperty(out, k, { value: v, enumerable: true, writable: true, configurable: true });
  return out;
}

/** A text field of a path read leniently: anything but a text reads as "". */
export function textOf(v: unknown): string {
  return typeof v === "string" ? v : "";
}

/** The head a synthetic task keeps from the task it is built from. */
export function taskHead(task: IllustratorTask): Pick<IllustratorTask, "protocol" | "id" | "document" | "ignored"> {
  const head: Pick<IllustratorTask, "protocol" | "id" | "document" | "ignored"> = {
    protocol: 1,
    id: task.id,
    document: task.document,
  };
  if (task.ignored !== undefined) head.ignored = task.ignored;
  return head;
}
