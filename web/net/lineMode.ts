// Line-edit mode of the net: the crease pieces and internal cuts of every sheet, picked by click or box and deleted together.
import { nearestOnRing, pointSegmentDistance } from "../model/geometry";
import type { NetLineRef } from "../model/refs";
import type { Point, Project } from "../model/types";
import { DRAG_PX, toNet, toSheet } from "./hitTest";
import { creasePiecesOf } from "./sheetCache";
import { segmentInBox } from "./sketch";

export type LineFilter = "all" | "crease" | "cut";

export const OUTLINE_NOT_DELETABLE = "外轮廓不能直接删除，请使用轮廓编辑、切割或开孔";
export const NOTHING_TO_DELETE = "请先点击或框选折线、内部切线；外轮廓不能直接删除";

/** The mode's view state: on or off, the filter, the selected lines, the press and the marquee (net points). */
export interface LineState {
  on: boolean;
  filter: LineFilter;
  selection: NetLineRef[];
  press: { start: Point; client: [number, number]; shift: boolean; subtract: boolean } | null;
  marquee: { a: Point; b: Point } | null;
}

/** One line of the net, in net coordinates. */
export interface NetLineSegment {
  ref: NetLineRef;
  a: Point;
  b: Point;
}

/** Two line references are equal when sheet, kind and id are. */
export function sameLine(a: NetLineRef, b: NetLineRef): boolean {
  return a.sheetId === b.sheetId && a.kind === b.kind && a.id === b.id;
}

/** Per sheet in project order: every clipped crease piece, then every internal cut; net coordinates. */
export function netLineSegments(project: Project): NetLineSegment[] {
  const out: NetLineSegment[] = [];
  for (const s of project.sheets) {
    const pieces = creasePiecesOf(s);
    for (const c of s.creases) {
      for (const [a, b] of pieces.get(c.id) ?? [])
        out.push({ ref: { sheetId: s.id, kind: "crease", id: c.id }, a: toNet(s, a), b: toNet(s, b) });
    }
    for (const c of s.cuts ?? [])
      out.push({ ref: { sheetId: s.id, kind: "cut", id: c.id }, a: toNet(s, c.a), b: toNet(s, c.b) });
  }
  return out;
}

function visible(filter: LineFilter, line: NetLineSegment): boolean {
  return filter === "all" || line.ref.kind === filter;
}

/**
 * The line selection after a release at net point P: a click (under 4 px of travel) takes the nearest
 * visible line within the tolerance, or reports the outline message near an outline; a box takes the
 * visible lines inside it (left to right) or touching it (right to left). Shift or Ctrl keep the old
 * selection; Ctrl removes the listed lines, Shift on a click toggles a selected one.
 */
export function lineRelease(
  project: Project,
  state: Pick<LineState, "filter" | "selection">,
  press: NonNullable<LineState["press"]>,
  P: Point,
  client: [number, number],
  tolerance: number,
): { selection: NetLineRef[]; error?: string } {
  const lines = netLineSegments(project).filter((l) => visible(state.filter, l));
  const click = Math.hypot(client[0] - press.client[0], client[1] - press.client[1]) < DRAG_PX;
  let listed: NetLineRef[] = [];
  let error: string | undefined;
  if (click) {
    let best: NetLineSegment | null = null;
    let bestD = Infinity;
    for (const l of lines) {
      const d = pointSegmentDistance(P, l.a, l.b);
      if (d < bestD) {
        bestD = d;
        best = l;
      }
    }
    if (best && bestD < tolerance) listed = [best.ref];
    else if (
      project.sheets.some(
        (s) => s.polygon.length > 0 && nearestOnRing(toSheet(s, P), s.polygon[0]).distance < tolerance,
      )
    ) {
      error = OUTLINE_NOT_DELETABLE;
    }
  } else {
    const a = press.start;
    listed = lines.filter((l) => segmentInBox(l.a, l.b, a, P)).map((l) => l.ref);
  }
  const selection = press.shift || press.subtract ? [...state.selection] : [];
  for (const ref of listed) {
    const at = selection.findIndex((x) => sameLine(x, ref));
    if (press.subtract || (click && press.shift && at >= 0)) {
      if (at >= 0) selection.splice(at, 1);
    } else if (at < 0) {
      selection.push(ref);
    }
  }
  return error ? { selection, error } : { selection };
}

/** The selection without lines that no longer exist. */
export function pruneLines(project: Project, selection: readonly NetLineRef[]): NetLineRef[] {
  const exists = (r: NetLineRef) => {
    const s = project.sheets.find((x) => x.id === r.sheetId);
    if (!s) return false;
    return r.kind === "crease" ? s.creases.some((c) => c.id === r.id) : (s.cuts ?? []).some((c) => c.id === r.id);
  };
  return selection.filter(exists);
}
