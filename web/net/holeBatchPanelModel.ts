// What the hole-batch panel computes without drawing: the list's rows and states, the selection a
// click leaves, the panel's keys, the edits of its check boxes and pen-node fields, the pattern's
// gap list and the reading of its number fields. The batch operations themselves are in holeBatchOps.
import { validateHoleBatch, type HoleLayoutItem } from "../history/holeBatch";
import { patternGaps } from "../history/holeBatchEdit";
import type { HoleBatchFeature, HolePattern, HoleProfile } from "../model/cadTypes";
import { readFieldText } from "../controls/numberText";
import { deepClone } from "../model/json";
import type { Sheet } from "../model/types";
import { HOLE_KIND_NAMES, type AlignSide } from "./holeBatchOps";
import { sessionLayout, type SessionLayout } from "./holeSession";

/** Gaps of a pattern the panel lists at the most. */
const GAP_LINES = 40;

/** The alignment buttons in order: side and label. */
export const ALIGN_BUTTONS: readonly (readonly [AlignSide, string])[] = [
  ["left", "左对齐"],
  ["right", "右对齐"],
  ["top", "上对齐"],
  ["bottom", "下对齐"],
  ["cx", "水平居中"],
  ["cy", "垂直居中"],
];

/** A number field's value as it shows it: rounded to four decimals. */
export const round4 = (v: number): number => Math.round(v * 10000) / 10000;

/** A typed number: a finite plain decimal, else null (the field keeps the text). */
export function numberEntry(text: string): number | null {
  return readFieldText(text) ?? null;
}

/** A pattern's count from its field: a whole number, at least 1. */
export const patternCount = (v: number): number => Math.max(1, Math.round(v));

/** The batch laid out for the list; a batch that cannot be laid out lists nothing but keeps its errors. */
export function panelLayout(base: Sheet, batch: HoleBatchFeature): SessionLayout {
  try {
    return sessionLayout(base, batch);
  } catch {
    return { items: [], errors: validateHoleBatch(base, batch) };
  }
}

/** The holes that are members, not sources, of a pattern of the batch. */
export function patternMembers(batch: HoleBatchFeature): Set<string> {
  const out = new Set<string>();
  for (const p of batch.patterns ?? []) for (const m of p.members ?? []) if (m !== p.sourceId) out.add(m);
  return out;
}

/** The state a row shows: disabled, adjusted on its own, a pattern member, or a plain hole. */
export function holeState(it: HoleLayoutItem, members: ReadonlySet<string>): string {
  if (!it.item.enabled) return "已停用";
  if (it.item.independent) return "独立调整";
  if (members.has(it.item.id)) return "排列成员";
  return "独立孔";
}

/** The row's text after its number: kind and width. */
export function holeRowText(it: HoleLayoutItem): string {
  return `${HOLE_KIND_NAMES[it.profile.kind]} · ${it.profile.width.toFixed(1)} mm`;
}

/** The selection after a click on a row: that hole alone, or with Shift the hole toggled in the selection. */
export function clickedSelection(selected: readonly string[], id: string, shift: boolean): string[] {
  if (!shift) return [id];
  return selected.includes(id) ? selected.filter((x) => x !== id) : [...selected, id];
}

/** What a key does in the panel: Delete or Backspace deletes, Ctrl/Cmd+D copies, Ctrl/Cmd+A selects all. */
export function panelKey(e: { key: string; ctrlKey: boolean; metaKey: boolean }): "del" | "copy" | "all" | null {
  const mod = e.ctrlKey || e.metaKey;
  const k = e.key.toLowerCase();
  if (!mod && (e.key === "Delete" || e.key === "Backspace")) return "del";
  if (mod && k === "d") return "copy";
  if (mod && k === "a") return "all";
  return null;
}

/** The batch with the selected holes switched on or off. */
export function withSelectedEnabled(
  batch: HoleBatchFeature,
  selected: readonly string[],
  on: boolean,
): HoleBatchFeature {
  const out = deepClone(batch);
  for (const h of out.holes) if (selected.includes(h.id)) h.enabled = on;
  return out;
}

/** The batch with the selected holes following their pattern again, at their slot. */
export function withSelectedInheriting(batch: HoleBatchFeature, selected: readonly string[]): HoleBatchFeature {
  const out = deepClone(batch);
  for (const h of out.holes) {
    if (!selected.includes(h.id)) continue;
    delete h.independent;
    h.offset = [0, 0];
  }
  return out;
}

export type PenSide = "point" | "in" | "out";

/** The label of a pen node's point or handle. */
export function penSideLabel(side: PenSide): string {
  return side === "point" ? "锚点" : side === "in" ? "入控制柄" : "出控制柄";
}

/** The field label of one coordinate of a pen node (node numbers from 1, Z for the second axis). */
export function penFieldLabel(index: number, side: PenSide, axis: 0 | 1): string {
  return `节点${index + 1}${side}${axis === 0 ? "X" : "Z"}`;
}

/** The change that sets one coordinate of node `index`'s point or handle (a missing handle starts at the point). */
export function penCoordinateChange(
  index: number,
  side: PenSide,
  axis: 0 | 1,
  value: number,
): (nodes: NonNullable<HoleProfile["nodes"]>) => void {
  return (nodes) => {
    const node = nodes[index];
    const q = [...(node[side] ?? node.point)] as [number, number];
    q[axis] = value;
    node[side] = q;
  };
}

/** A line of the pattern's gap list and whether it differs from the pattern's clear gap. */
export interface GapLine {
  text: string;
  changed: boolean;
}

/** The first gaps between neighbours of the pattern, named by hole numbers. */
export function gapLines(layout: readonly HoleLayoutItem[], pattern: HolePattern): GapLine[] {
  const numberOf = (id: string) => layout.find((it) => it.item.id === id)?.number ?? 0;
  return patternGaps(layout, pattern)
    .slice(0, GAP_LINES)
    .map((g) => ({
      text: `孔 ${numberOf(g.a)} → ${numberOf(g.b)} ${g.axis === 1 ? "纵" : "横"}净距 ${g.gap.toFixed(3)} mm`,
      changed: pattern.spacing === "gap" && Math.abs(g.gap - (g.axis === 0 ? pattern.gapX : pattern.gapY)) > 0.001,
    }));
}
