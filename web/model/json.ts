// Copying and comparing plain JSON-shaped records.

/** A structured deep copy; keeps key order, so sameJson of a copy and its source is true. */
export function deepClone<T>(value: T): T {
  return structuredClone(value);
}

/** True when both values print the same JSON text; key order counts. */
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  return JSON.stringify(a) === JSON.stringify(b);
}
