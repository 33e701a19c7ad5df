// Placing sheets against each other in 3D by the project's glue and insert attachments, for display.
import { foldedPoint } from "./fold";
import { pointInPolygon } from "./geometry";
import { deepClone } from "./json";
import type { Attachment, Project, Sheet, Vec3 } from "./types";

export const ATTACHMENT_BROKEN = "装配引用已失效，请删除或重新连接";
export const ATTACHMENT_DUPLICATE = "同一部件有多个定位约束，使用第一个定位";
export const ATTACHMENT_LOOP = "装配存在循环约束";

export interface AssembledSheets {
  /** Deep copies of the project's sheets, attached ones moved. */
  sheets: Sheet[];
  warnings: string[];
}

function isTriple(v: unknown): v is Vec3 {
  return Array.isArray(v) && v.length === 3 && v.every((x) => typeof x === "number");
}

/** The kernel's own failure texts are shown; a runtime fault (TypeError and the like) is not. */
function errorText(e: unknown): string {
  return e instanceof Error && e.constructor === Error && typeof e.message === "string" && e.message !== ""
    ? e.message
    : ATTACHMENT_BROKEN;
}

/**
 * Places every attached sheet at the project's fold fraction: sheet `b` is moved so that its posed
 * `pointB` lies at the posed `pointA` of sheet `a` plus `offset`, following chains in dependency order.
 * Broken references, second placements of one sheet and loops are reported as warnings (a loop
 * places nothing). A sheet whose pose cannot be computed makes its attachment broken, with the
 * pose's own message. Never throws and never changes the project: this runs on every 3D redraw.
 */
export function assembleAttachments(project: Project): AssembledSheets {
  const originals: Sheet[] = Array.isArray(project.sheets) ? project.sheets : [];
  const attachments: Attachment[] = Array.isArray(project.attachments) ? project.attachments : [];
  const sheets = originals.map((s) => deepClone(s));
  const warnings: string[] = [];

  const byId = new Map<string, number>();
  originals.forEach((s, i) => {
    if (!byId.has(s.id)) byId.set(s.id, i);
  });
  const firstPlacing = new Map<string, Attachment>();
  for (const att of attachments) {
    if (!firstPlacing.has(att.b)) firstPlacing.set(att.b, att);
  }

  // Pass 1: warnings and the attachments that take part.
  const broken = attachments.map(() => false);
  const takesPart = attachments.map(() => false);
  const placed = new Set<string>();
  attachments.forEach((att, i) => {
    let valid = false;
    try {
      const ia = byId.get(att.a);
      const ib = byId.get(att.b);
      valid =
        ia !== undefined &&
        ib !== undefined &&
        pointInPolygon(att.pointA, originals[ia].polygon) &&
        pointInPolygon(att.pointB, originals[ib].polygon);
    } catch {
      valid = false;
    }
    if (!valid) {
      warnings.push(ATTACHMENT_BROKEN);
      broken[i] = true;
      return;
    }
    if (placed.has(att.b)) {
      warnings.push(ATTACHMENT_DUPLICATE);
      return;
    }
    takesPart[i] = true;
    placed.add(att.b);
    // Walk up the chain; the seen set bounds the walk even on hostile data.
    const seen = new Set<string>([att.b]);
    let current: string | undefined = att.a;
    while (current !== undefined) {
      if (seen.has(current)) {
        warnings.push(ATTACHMENT_LOOP);
        break;
      }
      seen.add(current);
      current = firstPlacing.get(current)?.a;
    }
  });

  if (warnings.includes(ATTACHMENT_LOOP)) return { sheets, warnings };

  // Pass 2. Poses are taken from the project's own sheet objects, whose pose caches survive
  // between redraws, and shifted by the displacement already given to each sheet: a move only
  // changes the translation of the sheet matrix.
  const fold = typeof project.view?.fold === "number" ? project.view.fold : 0;
  const shift = new Map<string, Vec3>();
  const shiftOf = (id: string): Vec3 => shift.get(id) ?? [0, 0, 0];
  const applied = attachments.map(() => false);
  // Per sheet: attachments placing it that are broken or not applied yet; its dependants wait.
  const blockers = new Map<string, number>();
  attachments.forEach((x, j) => {
    if (broken[j] || takesPart[j]) blockers.set(x.b, (blockers.get(x.b) ?? 0) + 1);
  });
  const waitsOn = (sheetId: string): boolean => (blockers.get(sheetId) ?? 0) > 0;

  for (let round = 0; round < sheets.length; round++) {
    let progress = false;
    attachments.forEach((att, i) => {
      if (!takesPart[i] || applied[i] || broken[i] || waitsOn(att.a)) return;
      const ia = byId.get(att.a) as number;
      const ib = byId.get(att.b) as number;
      const fail = (text: string): void => {
        // The sheet stays where it is, and so does everything hanging from it.
        warnings.push(text);
        broken[i] = true;
        progress = true;
      };
      let pa: { x: number; y: number; z: number };
      let pb: { x: number; y: number; z: number };
      try {
        pa = foldedPoint(originals[ia], att.pointA, fold);
        pb = foldedPoint(originals[ib], att.pointB, fold);
      } catch (e) {
        fail(errorText(e));
        return;
      }
      const sa = shiftOf(att.a);
      const sb = shiftOf(att.b);
      const off = isTriple(att.offset) ? att.offset : null;
      const pos = isTriple(sheets[ib].position) ? sheets[ib].position : null;
      const v: Vec3 | null = off && [
        pa.x + sa[0] + off[0] - (pb.x + sb[0]),
        pa.y + sa[1] + off[1] - (pb.y + sb[1]),
        pa.z + sa[2] + off[2] - (pb.z + sb[2]),
      ];
      if (!v || !pos || !v.every(Number.isFinite)) {
        fail(ATTACHMENT_BROKEN);
        return;
      }
      shift.set(att.b, [sb[0] + v[0], sb[1] + v[1], sb[2] + v[2]]);
      sheets[ib].position = [pos[0] + v[0], pos[1] + v[1], pos[2] + v[2]];
      applied[i] = true;
      blockers.set(att.b, (blockers.get(att.b) ?? 0) - 1);
      progress = true;
    });
    if (!progress) break;
  }
  return { sheets, warnings };
}
