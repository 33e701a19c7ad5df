// The editable dieline: nodes and segments with roles, the role tables, and the draft made from a task.
import type { PathNode, Point } from "../model/types";
import { own, segmentCount, segmentKey, textOf, validateTask, type IllustratorTask } from "./task";

export type DraftRole = "unknown" | "cut" | "fold" | "hole" | "slit" | "ignore";
export type RoleAssignment = "manual" | "metadata" | "geometry";

/** A Bezier anchor with its id; its "out" shapes the segments starting here, its "in" those ending here. */
export interface DraftNode extends PathNode {
  id: string;
}

export interface DraftSegment {
  id: string;
  pathId: string;
  layer: string;
  a: string;
  b: string;
  role: DraftRole;
  assignment?: RoleAssignment;
  reason?: string;
  /** The segments merged into this one by the repair, its own first. */
  sourceIds?: string[];
  [extra: string]: unknown;
}

export interface DraftState {
  /** Node id to node, in insertion order; every key equals its node's id. */
  nodes: Record<string, DraftNode>;
  segments: DraftSegment[];
}

export interface RepairSummary {
  aligned: number;
  junctions: number;
  merged: number;
  maxMove: number;
}

export interface DraftIssue {
  message: string;
  ids: string[];
  /** The place the issue is about, when it is a point (a gap): the editor shows it there. */
  at?: Point;
}

/** Role order of the editor's buttons and filters. */
export const DRAFT_ROLES: readonly DraftRole[] = ["unknown", "cut", "fold", "hole", "slit", "ignore"];

export const draftRoleLabels: Readonly<Record<DraftRole, string>> = {
  unknown: "待指定",
  cut: "切线",
  fold: "折线",
  hole: "挖孔",
  slit: "开缝",
  ignore: "忽略",
};

export const draftRoleColors: Readonly<Record<DraftRole, string>> = {
  unknown: "#d64b55",
  cut: "#48576a",
  fold: "#e38a12",
  hole: "#a043bb",
  slit: "#147c87",
  ignore: "#b6bdc7",
};

export const UNLAYERED = "未分层";
export const REPAIR_LAYER = "修复线";

/**
 * How the editor names segments to the user: a line drawn with "补直线" or "连接端点" (its id a
 * random one nobody reads) as "修复线" and its number in the draft's order, a piece of it with its
 * "/a", "/b"; every other segment by its id.
 */
export function segmentNames(state: DraftState): (id: string) => string {
  const numbers = new Map<string, number>();
  for (const seg of state.segments) {
    if (seg.layer !== REPAIR_LAYER) continue;
    const root = seg.id.replace(/(\/[ab])+$/, "");
    if (!numbers.has(root)) numbers.set(root, numbers.size + 1);
  }
  return (id) => {
    const root = id.replace(/(\/[ab])+$/, "");
    const n = numbers.get(root);
    return n === undefined ? id : `${REPAIR_LAYER} ${n}${id.slice(root.length)}`;
  };
}

/** The text with every id of a line drawn by hand in it put as the user sees it (see `segmentNames`). */
export function namedForUser(state: DraftState, text: string): string {
  const name = segmentNames(state);
  let out = text;
  for (const seg of state.segments)
    if (seg.layer === REPAIR_LAYER && out.includes(seg.id)) out = out.split(seg.id).join(name(seg.id));
  return out;
}
export const MANUAL_REASON = "人工指定";
export const KEYWORD_REASON = "根据明确的图层或路径名称预分类";

/** The node of an id, only when the state itself holds it (ids come from files). */
export function nodeOf(state: DraftState, id: string): DraftNode | undefined {
  return own(state.nodes, id) as DraftNode | undefined;
}

/** The node of an id; throws when the state does not hold it. */
export function requireNode(state: DraftState, id: string): DraftNode {
  const node = nodeOf(state, id);
  if (!node) throw new Error(`节点 ${id} 不存在`);
  return node;
}

/** Adds or replaces a node under its own id, whatever the id's text. */
export function putNode(state: DraftState, node: DraftNode): void {
  Object.defineProperty(state.nodes, node.id, { value: node, enumerable: true, writable: true, configurable: true });
}

export function copyPoint(p: Point): Point {
  return [p[0], p[1]];
}

/** A deep copy of JSON-shaped data: arrays and plain objects anew, own keys in order ("__proto__" a plain key). */
function copyData(v: unknown): unknown {
  if (typeof v !== "object" || v === null) return v;
  if (Array.isArray(v)) {
    const out = new Array<unknown>(v.length);
    for (let i = 0; i < v.length; i++) out[i] = copyData(v[i]);
    return out;
  }
  const src = v as Record<string, unknown>;
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(src)) {
    const value = copyData(src[key]);
    if (key === "__proto__")
      Object.defineProperty(out, key, { value, enumerable: true, writable: true, configurable: true });
    else out[key] = value;
  }
  return out;
}

/** A deep copy of a draft (JSON-shaped, key order kept); many times quicker than a structured clone. */
export function cloneDraft(state: DraftState): DraftState {
  return copyData(state) as DraftState;
}

/**
 * The draft of a task: per path, its anchors as nodes "pathId@i" (copies of the anchor's keys,
 * then "id") and its segments "pathId#k" from anchor k to anchor k + 1 (wrapping when closed),
 * layer the path's layer or "未分层", role "unknown". Throws `validateTask`'s message; the task's
 * own segment roles are not read.
 */
export function draftFromTask(task: IllustratorTask): DraftState {
  validateTask(task);
  const state: DraftState = { nodes: {}, segments: [] };
  for (const path of task.paths) {
    const n = path.nodes.length;
    for (let i = 0; i < n; i++) {
      const anchor = structuredClone(path.nodes[i]) as Record<string, unknown>;
      // A null handle means none.
      for (const key of ["in", "out"]) if (own(anchor, key) === null) delete anchor[key];
      putNode(state, { ...(anchor as PathNode), id: `${path.id}@${i}` });
    }
    const layer = textOf(path.layer) || UNLAYERED;
    for (let k = 0; k < segmentCount(path); k++) {
      state.segments.push({
        id: segmentKey(path.id, k),
        pathId: path.id,
        layer,
        a: `${path.id}@${k}`,
        b: `${path.id}@${(k + 1) % n}`,
        role: "unknown",
      });
    }
  }
  return state;
}

/** Whether automatic passes leave the segment alone: a locked layer, a manual role, or a role nobody assigned. */
export function isHeld(seg: DraftSegment, locked: ReadonlySet<string>): boolean {
  return (
    locked.has(seg.layer) || seg.assignment === "manual" || (seg.assignment === undefined && seg.role !== "unknown")
  );
}
