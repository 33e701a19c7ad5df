// The view settings kept in local storage: the split between the views and the net's label toggles.
import { pageStorage, readStored, type StorageLike } from "./localStore";

export const SPLIT_KEY = "pliantora.split";
export const NET_LENGTHS_KEY = "pliantora.net.lengths";
export const NET_ANGLES_KEY = "pliantora.net.angles";

/** The stored share of the canvas column given to the 3D view: 0.7 when missing, empty, zero or not a number, clamped to [0.2, 0.8]. */
export function readSplit(storage: StorageLike | null = pageStorage()): number {
  const text = readStored(SPLIT_KEY, storage);
  const value = text === null || text.trim() === "" ? NaN : Number(text);
  const split = Number.isFinite(value) && value !== 0 ? value : 0.7;
  return Math.min(0.8, Math.max(0.2, split));
}

/** Net edge lengths are shown unless the stored text is exactly "false". */
export function readShowLengths(storage: StorageLike | null = pageStorage()): boolean {
  return readStored(NET_LENGTHS_KEY, storage) !== "false";
}

/** Net angles are shown only when the stored text is exactly "true". */
export function readShowAngles(storage: StorageLike | null = pageStorage()): boolean {
  return readStored(NET_ANGLES_KEY, storage) === "true";
}
