// Number rounding shared by the path text and the file exporters.

/**
 * The value rounded to 6 decimals, ties away from zero judged on the exact double
 * (toFixed works on the exact binary value, so 1.0000005 rounds by what it really holds).
 * Printed with String() it gives the shortest form: 1.5, 2, -0.25, 1.234568. Never -0.
 * Non-finite values come back unchanged.
 */
export function round6(value: number): number {
  if (!Number.isFinite(value)) return value;
  const r = Number(value.toFixed(6));
  return r === 0 ? 0 : r;
}
