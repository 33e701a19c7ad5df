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
