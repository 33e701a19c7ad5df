// How the editor words a gap: its place, its width and the way out that closes it, and the
// tolerance that joins it, tried once here for every kind of gap.
import type { Point } from "../model/types";
import { MAX_REPAIR_TOLERANCE } from "./draftFile";

/** A width rounded up to the next 0.001 mm (a width drawn as 0.3 and measured a hair above stays 0.3). */
export function gapWidthText(width: number): string {
  return String(Math.max(1, Math.ceil(width * 1000 - 1e-6)) / 1000);
}

const coordinate = (v: number) => String(Math.round(v * 1000) / 1000 || 0);

/**
 * The tolerance that closes a gap of the width, if one does: its 0.001 mm step (a drawn 0.3
 * measured as 0.30000000000000004 is 0.3), else the next one (the repair, measuring between the
 * nodes at the place, may need it), as long as the repair takes it and `joins` says it joins.
 */
export function toleranceTrial(width: number, joins: (tolerance: string) => boolean): string | null {
  const w = gapWidthText(width);
  for (const tried of [w, String((Math.round(Number(w) * 1000) + 1) / 1000)]) {
    if (Number(tried) > MAX_REPAIR_TOLERANCE) break;
    if (joins(tried)) return tried;
  }
  return null;
}

/**
 * The way out of a gap: a repair tolerance that joins it, a line to draw, two open ends to join, or
 * two lines to draw on to the corner where their ways meet.
 */
export type GapWay = { tolerance: string } | "line" | "ends" | "corner";

/**
 * The way a tolerance closes a gap: the tolerance to set, and with the repair off, to switch it on
 * (the repair that closes it does not run otherwise).
 */
export function toleranceWay(tolerance: string, repair = true): string {
  return repair
    ? `将微小间隙容差设为不小于 ${tolerance} mm 后重新识别`
    : `请勾选“识别 / 生成前修复微小间隙”，将微小间隙容差设为不小于 ${tolerance} mm 后重新识别`;
}

/** The issue of one gap: where it is, how wide, and what closes it (`repair`: whether the gap repair runs). */
export function gapMessage(at: Point, width: number, way: GapWay, repair = true): string {
  const text =
    typeof way === "object"
      ? toleranceWay(way.tolerance, repair)
      : way === "line"
        ? "请用“补直线”从端点补到相邻线段后重新识别"
        : way === "corner"
          ? "请用“补直线”将两条线段分别延长到两线相交的拐角后重新识别"
          : "请用“连接端点”连接这两个端点，或用“补直线”补齐后重新识别";
  return `外轮廓在 (${coordinate(at[0])}, ${coordinate(at[1])}) 处未闭合，缺口 ${gapWidthText(width)} mm，${text}`;
}

/** A line stopping short: its end, the width, whether of the board's edge, the repair's tolerance that closes it, whether the repair runs. */
type ShortOf = [at: Point, width: number, edge: boolean, tolerance?: string | null, repair?: boolean];

/** Where a line stops short and by how much, and what closes it: the repair's tolerance, else `drawn` to the edge or line. */
function shortOf([at, width, edge, tolerance = null, repair = true]: ShortOf, drawn: (to: string) => string) {
  const to = edge ? "边缘" : "相邻线段";
  return {
    place: `在 (${coordinate(at[0])}, ${coordinate(at[1])}) 处距${to} ${gapWidthText(width)} mm`,
    way: tolerance ? toleranceWay(tolerance, repair) : drawn(to),
  };
}

/**
 * The issue of a line whose end stops short of the board's edge, or of another line, inside the
 * board: a crease drawn short, or a slit.
 */
export function shortOfEdgeMessage(...short: ShortOf): string {
  const { place, way } = shortOf(short, (to) => `如为折痕，请用“补直线”补到${to}后重新识别；如为内部开缝，请设为开缝`);
  return `线段${place}，未相接：${way}`;
}

/**
 * The issue of a line that runs on past a crossing farther than an overcut: where, by how much, and
 * the cut to make; where the lines are cut there already (`cut`), the run past to ignore.
 */
export function runPastMessage(at: Point, run: number, cut = false): string {
  const way = cut
    ? "请将交点外伸出的线段设为忽略后重新识别"
    : "请用“剪断”在交点剪断相交的线，并将交点外伸出的线段设为忽略后重新识别";
  return `线段在 (${coordinate(at[0])}, ${coordinate(at[1])}) 处越过交线 ${gapWidthText(run)} mm，未与其相接：${way}`;
}

/** What closes a crease that stops short of the board's edge or of another line: where, by how much, and the line to draw. */
export function creaseShortMessage(...short: ShortOf): string {
  const { place, way } = shortOf(short, (to) => `请用“补直线”补到${to}后重新识别`);
  return `${place}，${way}`;
}

/** The line after the first gaps: how many more there are. */
export const moreGaps = (n: number) => `还有 ${n} 处缺口未列出，请先闭合以上缺口后重新识别`;

/** The issue of a line recognition leaves 待指定 with no place named that closes it: where it is, and the roles to give it by hand. */
export function unassignedMessage(at: Point): string {
  return `线段在 (${coordinate(at[0])}, ${coordinate(at[1])}) 处用途未能识别：请按实际用途设为切线、折线、开缝或忽略后重新识别`;
}

/** The line after the first lines named as 待指定: how many more there are. */
export const moreUnassigned = (n: number) => `还有 ${n} 条待指定线段未列出，请先指定以上线段后重新识别`;
