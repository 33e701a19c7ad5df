// How a distance lock is drawn in the net: the line from the target to its reference and the label on it.
import type { PlacementConstraint } from "../model/solveTypes";
import type { Point } from "../model/types";

/** The parts of a lock's frame the drawing reads (net coordinates). */
export interface LockFrameLike {
  target: { point: Point };
  reference: { point: Point };
  normal: Point;
}

/** The label of a lock: "居中" (with the gap when it also keeps one), "中心对齐", or the distance; then a blank and the lock sign. */
export function lockLabel(lock: Pick<PlacementConstraint, "mode" | "distance" | "alsoGap">): string {
  const mm = `${Math.abs(lock.distance).toFixed(2)} mm`;
  const text =
    lock.mode === "center" ? (lock.alsoGap ? `居中 · ${mm}` : "居中") : lock.mode === "coincident" ? "中心对齐" : mm;
  return `${text} 🔒`;
}

/** The line of a lock: from the target point to the reference point as the mode measures it. */
export function lockLine(
  lock: Pick<PlacementConstraint, "mode" | "alsoGap">,
  frame: LockFrameLike,
): { t: Point; r: Point } {
  const T = frame.target.point;
  let R = frame.reference.point;
  if (lock.mode === "x") R = [R[0], T[1]];
  else if (lock.mode === "y") R = [T[0], R[1]];
  else if (lock.mode === "normal" || (lock.mode === "center" && lock.alsoGap)) {
    const N = frame.normal;
    const k = (T[0] - R[0]) * N[0] + (T[1] - R[1]) * N[1];
    R = [T[0] - N[0] * k, T[1] - N[1] * k];
  }
  return { t: [T[0], T[1]], r: R };
}
