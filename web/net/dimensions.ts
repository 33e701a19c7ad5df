// The net's dimension labels: which exist on a sheet, how their numbers read, and where they go on screen.
import type { Segment } from "../model/geometry";
import { ringArea } from "../model/geometry";
import type { Selection } from "../model/refs";
import type { Point, Project, Sheet, Vec3 } from "../model/types";
import type { ExtrudeFeature } from "../model/cadTypes";
import { foldedPoint } from "../model/fold";
import { edgeById } from "../history/topology";
import { bindToExtrusion, extrusionOfSide } from "../solve/localDimensions";
import { selectionCenter } from "../shell/selectionGeometry";
import { creasePiecesOf } from "./sheetCache";

export type DimensionKind = "edge" | "extrusion" | "fold" | "position" | "rotation";

/** One label of one sheet (sheet-local mm). */
export interface NetDimension {
  sheetId: string;
  kind: DimensionKind;
  /** Edge or crease id, extrude feature id, "<edge id>:measurement:<n>", or the axis "0" to "2". */
  id: string;
  a: Point;
  b: Point;
  value: number;
  label: string;
  parameter?: string;
  extrusionId?: string;
  linkedSides?: boolean;
  labelSide?: -1 | 1;
  unit: "mm" | "°";
  selected?: boolean;
  readOnly?: boolean;
}

/** A placed label: its centre (sheet-local mm), angle (degrees) and text. */
export interface DimensionLabel {
  dimension: NetDimension;
  x: number;
  y: number;
  angle: number;
  text: string;
}

export const MEASURED_PIECE = "分段长度（测量）";

/** x rounded to 3 decimals without trailing zeros (−0.0004 reads "0"). */
export function formatDimension(x: number): string {
  const r = Math.round(x * 1000) / 1000;
  if (Object.is(r, -0) || r === 0) return "0";
  return String(r);
}

function boxOf(p: Point, q: Point): [number, number, number, number] {
  return [Math.min(p[0], q[0]), Math.min(p[1], q[1]), Math.max(p[0], q[0]), Math.max(p[1], q[1])];
}

/**
 * The pieces of the segment ab between its crossings with the segments (collinear overlaps split at
 * their ends); empty for a segment shorter than 1e-7 mm.
 */
export function splitAtCrossings(a: Point, b: Point, segments: readonly Segment[]): Segment[] {
  const d: Point = [b[0] - a[0], b[1] - a[1]];
  const L = Math.hypot(d[0], d[1]);
  if (L < 1e-7) return [];
  const eps = 1e-6 / L;
  const ts = [0, 1];
  const add = (t: number) => {
    if (t > eps && t < 1 - eps && !ts.some((x) => Math.abs(x - t) <= eps)) ts.push(t);
  };
  const [x0, y0, x1, y1] = boxOf(a, b);
  for (const [p, q] of segments) {
    // Segments whose box misses this one's (with room for the tolerances) cannot cross it.
    const [u0, v0, u1, v1] = boxOf(p, q);
    if (u0 > x1 + 1e-5 || u1 < x0 - 1e-5 || v0 > y1 + 1e-5 || v1 < y0 - 1e-5) continue;
    const e: Point = [q[0] - p[0], q[1] - p[1]];
    const D = Math.hypot(e[0], e[1]);
    if (D < 1e-7) continue;
    const w: Point = [p[0] - a[0], p[1] - a[1]];
    const cross = d[0] * e[1] - d[1] * e[0];
    if (Math.abs(cross) > 1e-10 * L * D) {
      const t = (w[0] * e[1] - w[1] * e[0]) / cross;
      const u = (w[0] * d[1] - w[1] * d[0]) / cross;
      if (u >= -1e-6 / D && u <= 1 + 1e-6 / D) add(t);
    } else if (Math.abs(w[0] * d[1] - w[1] * d[0]) / L <= 1e-6) {
      add((w[0] * d[0] + w[1] * d[1]) / (L * L));
      add(((q[0] - a[0]) * d[0] + (q[1] - a[1]) * d[1]) / (L * L));
    }
  }
  ts.sort((x, y) => x - y);
  const at = (t: number): Point => [a[0] + d[0] * t, a[1] + d[1] * t];
  const out: Segment[] = [];
  for (let k = 0; k + 1 < ts.length; k++) out.push([at(ts[k]), at(ts[k + 1])]);
  return out;
}

const length = (p: Point, q: Point) => Math.hypot(q[0] - p[0], q[1] - p[1]);

function linkedSidesOf(f: ExtrudeFeature): boolean {
  return f.independentSides !== true;
}

/**
 * The labels of a sheet: every straight topology edge and crease (split into read-only measured
 * pieces where other lines cross it), the length of every extrusion with linked sides, and the
 * angle of every crease. `selection` is given for the current sheet only.
 */
export function netDimensionItems(project: Project, sheet: Sheet, selection: Selection | null): NetDimension[] {
  const topology = sheet.topology?.edges ?? [];
  const creasePieces = creasePiecesOf(sheet);
  const crossing: Segment[] = topology.map((e) => [e.a, e.b] as Segment);
  for (const pieces of creasePieces.values()) crossing.push(...pieces);
  for (const c of sheet.cuts ?? []) crossing.push([c.a, c.b]);

  const parameters = Array.isArray(project.parameters) ? project.parameters : [];
  const labels = sheet.cad?.labels ?? {};
  const creaseIds = new Set(sheet.creases.map((c) => c.id));
  const ring0Area = sheet.polygon[0] ? ringArea(sheet.polygon[0]) : 0;
  const selectedIds = new Set(selection?.mode === "edge" ? selection.edges.map((e) => e.id).filter((x): x is string => x !== undefined) : []);

  const ids = [...new Set([...topology.map((e) => e.id), ...sheet.creases.map((c) => c.id)])];

  const out: NetDimension[] = [];
  const done = new Set<string>();
  for (const id of ids) {
    try {
      const e = edgeById(sheet, id);
      if (e.curved || done.has(id)) continue;
      done.add(id);
      const isCrease = e.ring === -1 && creaseIds.has(id);
      const side = isCrease ? undefined : extrusionOfSide(sheet, id);
      const parameter = parameters.find((p) => {
        const b = p.binding;
        if (!b || b.sheetId !== sheet.id) return false;
        if (b.edgeId === id) return true;
        return side !== undefined && linkedSidesOf(side) && bindToExtrusion(sheet, b).extrusionId === side.id;
      });
      const pieces = (isCrease ? (creasePieces.get(id) ?? []) : [[e.a, e.b] as Segment]).flatMap(([p, q]) => splitAtCrossings(p, q, crossing));
      const value = length(e.a, e.b);
      const item: NetDimension = {
        sheetId: sheet.id,
        kind: "edge",
        id,
        a: e.a,
        b: e.b,
        value,
        label: parameter?.name ?? (side ? (linkedSidesOf(side) ? "拉伸侧边（共用长度）" : "拉伸侧边（独立）") : (labels[id] ?? "直边")),
        unit: "mm",
      };
      if (parameter) item.parameter = parameter.name;
      if (side) {
        item.extrusionId = side.id;
        item.linkedSides = linkedSidesOf(side);
      }
      if (!isCrease) item.labelSide = ring0Area >= 0 ? -1 : 1;
      if (selectedIds.has(id)) item.selected = true;
      if (pieces.length === 1 && Math.abs(length(pieces[0][0], pieces[0][1]) - value) <= 1e-6) {
        out.push(item);
        continue;
      }
      pieces.forEach(([p, q], k) => {
        const piece: NetDimension = { ...item, id: `${id}:measurement:${k}`, a: p, b: q, value: length(p, q), label: MEASURED_PIECE, readOnly: true };
        delete piece.parameter;
        delete piece.extrusionId;
        delete piece.linkedSides;
        out.push(piece);
      });
    } catch {
      // An id that no longer resolves gets no label.
    }
  }

  for (const f of sheet.cad?.features ?? []) {
    if (f.kind !== "extrude" || !linkedSidesOf(f)) continue;
    const hinge = sheet.creases.find((c) => c.id === f.hingeId);
    if (!hinge) continue;
    const a: Point = [(hinge.a[0] + hinge.b[0]) / 2, (hinge.a[1] + hinge.b[1]) / 2];
    out.push({
      sheetId: sheet.id,
      kind: "extrusion",
      id: f.id,
      a,
      b: [a[0] + f.direction[0] * f.length, a[1] + f.direction[1] * f.length],
      value: f.length,
      label: "拉伸长度（两侧共用）",
      unit: "mm",
    });
  }

  for (const c of sheet.creases) {
    out.push({ sheetId: sheet.id, kind: "fold", id: c.id, value: c.direction === "valley" ? c.angle : -c.angle, label: "折角", unit: "°", a: c.a, b: c.b });
  }
  return out;
}

/** The text of a label: the parameter's name and " · ", or "↗ " for an extrusion and "折角 " for a fold, then the number. */
export function labelText(item: NetDimension): string {
  const prefix = item.parameter !== undefined ? `${item.parameter} · ` : item.kind === "extrusion" ? "↗ " : item.kind === "fold" ? "折角 " : "";
  return `${prefix}${formatDimension(item.value)}${item.unit === "°" ? "°" : ""}`;
}

/** The width in px a label text takes on screen. */
export function labelWidth(text: string): number {
  return 6 * [...text].length + 8;
}

/**
 * Places the labels of one sheet greedily at scale s (mm per px): selected first, then extrusions;
 * labels of a hidden unit and labels longer than their segment on screen (unless selected) are
 * skipped; each takes the first of three offsets along the segment's left normal where its box,
 * grown by 4 px, overlaps no box placed so far, and is dropped when none fits.
 */
export function layoutDimensionLabels(items: readonly NetDimension[], scale: number, showLengths: boolean, showAngles: boolean): DimensionLabel[] {
  const rank = (d: NetDimension) => (d.selected ? 0 : d.kind === "extrusion" ? 1 : 2);
  const ordered = items.map((d, i) => ({ d, i })).sort((x, y) => rank(x.d) - rank(y.d) || x.i - y.i);
  const placed: [number, number, number, number][] = [];
  const out: DimensionLabel[] = [];
  for (const { d } of ordered) {
    if (d.unit === "°" ? !showAngles : !showLengths) continue;
    const text = labelText(d);
    const g = labelWidth(text);
    const dx = d.b[0] - d.a[0];
    const dy = d.b[1] - d.a[1];
    const L = Math.hypot(dx, dy);
    if (L / scale < g + 12 && !d.selected) continue;
    if (!(L > 0)) continue;
    let angle = (Math.atan2(dy, dx) * 180) / Math.PI;
    if (angle > 90) angle -= 180;
    else if (angle < -90) angle += 180;
    const rad = (angle * Math.PI) / 180;
    const bw = Math.abs(Math.cos(rad)) * g + Math.abs(Math.sin(rad)) * 12;
    const bh = Math.abs(Math.sin(rad)) * g + Math.abs(Math.cos(rad)) * 12;
    const mx = (d.a[0] + d.b[0]) / 2;
    const my = (d.a[1] + d.b[1]) / 2;
    const offsets = d.labelSide !== undefined ? [10, 24, 38].map((o) => o * (d.labelSide as number)) : [10, -14, 24];
    for (const o of offsets) {
      const x = mx - (dy / L) * o * scale;
      const y = my + (dx / L) * o * scale;
      const cx = x / scale;
      const cy = y / scale;
      const box: [number, number, number, number] = [cx - bw / 2 - 4, cy - bh / 2 - 4, cx + bw / 2 + 4, cy + bh / 2 + 4];
      if (placed.some((p) => box[0] < p[2] && box[2] > p[0] && box[1] < p[3] && box[3] > p[1])) continue;
      placed.push([cx - bw / 2, cy - bh / 2, cx + bw / 2, cy + bh / 2]);
      out.push({ dimension: d, x, y, angle, text });
      break;
    }
  }
  return out;
}

/** The world position a selection's strip shows: the sheet's position in object mode, else the folded centre of the selection. */
export function selectionPosition(sheet: Sheet, selection: Selection, fold: number): Vec3 {
  if (selection.mode === "object") return [sheet.position[0], sheet.position[1], sheet.position[2]];
  const p = foldedPoint(sheet, selectionCenter(sheet, selection), fold);
  return [p.x, p.y, p.z];
}
