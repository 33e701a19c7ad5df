// Stand-ins for commit steps owned by forming until it lands; each keeps the real name and contract.
import type { Sheet } from "../model/types";

/**
 * The text that ties a forming report to the sheet state it checked. Stand-in: the stored report's
 * own basis (empty without one), so no stored report is ever found stale.
 */
export function sheetBasisKey(sheet: Sheet): string {
  return sheet.formation?.report?.basis ?? "";
}

/** Marks the sheet's stored forming report stale when its basis no longer matches; in place. Stand-in: changes nothing. */
export function markFormationStale(sheet: Sheet): void {
  void sheet;
}

/** The spatial constraint kinds with their labels, in menu order (owned by the spatial panel once it lands). */
export const spatialKindLabels: readonly (readonly [string, string])[] = [
  ["fixed", "固定 / 锁定"],
  ["parallel", "平行"],
  ["perpendicular", "垂直"],
  ["angle", "夹角"],
  ["coincident", "重合 / 共线"],
  ["center", "轴向居中"],
  ["distance", "中心距离"],
  ["axisDistance", "轴向距离"],
  ["axisParallel", "沿世界轴"],
  ["coplanar", "共面 / 面间距"],
];
