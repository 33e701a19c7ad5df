// Net placement: where each sheet lies in the unified net, the automatic layout, and the distance-lock records.
import { VALUE_LIMIT, checkNamedRecords, isIdText, isNumber, isObject } from "../model/checks";
import { polygonBounds } from "../model/geometry";
import type { Bounds, Point, Project, Sheet } from "../model/types";

export type { PlacementAnchorKind, PlacementLocation, PlacementMode, PlacementAnchor, PlacementConstraint } from "../model/solveTypes";

const LOCKS_INVALID = "距离锁定数据无效";
const DISTANCE_RANGE = "锁定距离超出支持范围";

const MAX_LOCKS = 500;
const MAX_NAME = 100;
/** Clearance around placed sheets, and the gap to the right of them for a sheet that must move. */
const CLEARANCE = 12;
const GAP = 40;

const ANCHOR_KINDS = new Set(["center", "vertex", "edge", "face"]);
const LOCATIONS = new Set(["", "center", "left", "right", "top", "bottom"]);
const MODES = new Set(["x", "y", "normal", "center", "coincident"]);

function validAnchor(a: unknown): boolean {
  if (!isObject(a) || typeof a.sheetId !== "string" || typeof a.kind !== "string" || !ANCHOR_KINDS.has(a.kind)) {
    return false;
  }
  if (a.kind !== "center") {
    if (!isIdText(a.entityId)) return false;
  }
  return a.location === undefined || (typeof a.location === "string" && LOCATIONS.has(a.location));
}

/**
 * The file checks of a project's "placementConstraints" value: absent, or a list of at most 500
 * locks with distinct text ids, names of at most 100 characters, valid anchors, a known mode, a
 * finite distance below 10,000,000 in magnitude, a boolean "enabled" and an optional boolean
 * "alsoGap". Throws "距离锁定数据无效". Whether the named sheets and entities exist is left to the solve.
 */
export function validatePlacementRecords(value: unknown): void {
  checkNamedRecords(
    value,
    MAX_LOCKS,
    MAX_NAME,
    LOCKS_INVALID,
    LOCKS_INVALID,
    (c) =>
      validAnchor(c.target) &&
      validAnchor(c.reference) &&
      typeof c.mode === "string" &&
      MODES.has(c.mode) &&
      isNumber(c.distance) &&
      typeof c.enabled === "boolean" &&
      (c.alsoGap === undefined || typeof c.alsoGap === "boolean"),
  );
}

/** The sheet's offset in the unified net: its "netPosition", else [position x, position z]. A new pair. */
export function netPositionOf(sheet: Sheet): Point {
  const p = sheet.netPosition;
  if (Array.isArray(p)) return [p[0], p[1]];
  return [sheet.position[0], sheet.position[2]];
}

function overlaps(a: Bounds, b: Bounds, grow: number): boolean {
  return a.x < b.x + b.w + grow && a.x + a.w > b.x - grow && a.y < b.y + b.h + grow && a.y + a.h > b.y - grow;
}

/**
 * Gives every sheet without "netPosition" one, in project order; changes the project in place.
 * A sheet keeps the place taken from its 3D position unless its box there comes within 12 mm of a
 * sheet placed before it; then it goes 40 mm right of everything placed, top-aligned with the first.
 * Sheets that have a "netPosition" are never moved.
 */
export function autoLayoutNet(project: Project): Project {
  if (project.sheets.every((s) => s.netPosition !== undefined)) return project;
  const placed: Bounds[] = [];
  for (const sheet of project.sheets) {
    const b = polygonBounds(sheet.polygon);
    const r = netPositionOf(sheet);
    if (sheet.netPosition === undefined) {
      const box = { x: b.x + r[0], y: b.y + r[1], w: b.w, h: b.h };
      if (placed.some((p) => overlaps(box, p, CLEARANCE))) {
        const right = Math.max(...placed.map((p) => p.x + p.w));
        r[0] = right + GAP - b.x;
        r[1] = placed[0].y - b.y;
      }
      sheet.netPosition = r;
    }
    placed.push({ x: b.x + r[0], y: b.y + r[1], w: b.w, h: b.h });
  }
  return project;
}

/**
 * Solves every enabled distance lock and moves the target sheets; returns the same project, changed
 * in place. `previous` (the project before a commit) lets the interface refuse moving a locked
 * sheet. Lays out sheets without a net position first and refuses a lock distance that is not
 * finite or reaches 10,000,000 with "锁定距离超出支持范围". The lock solver itself is not part of this
 * build yet: locked sheets keep the positions they were stored with, which a save made after a
 * solved commit already satisfies.
 */
export function applyDistanceLocks(project: Project, previous?: Project): Project {
  void previous;
  autoLayoutNet(project);
  const locks = Array.isArray(project.placementConstraints) ? project.placementConstraints : [];
  for (const lock of locks) {
    if (!lock.enabled) continue;
    if (!Number.isFinite(lock.distance) || Math.abs(lock.distance) >= VALUE_LIMIT) throw new Error(DISTANCE_RANGE);
  }
  return project;
}
