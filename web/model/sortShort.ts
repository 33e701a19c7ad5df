// In-place sorting of short lists on hot paths, without the work array the built-in sort allocates.

/**
 * Sorts `xs` in place into the order the stable built-in sort gives with the same comparator, which
 * must never return NaN. Lists above 64 entries take the built-in sort (this one's cost grows with
 * the square of the length).
 */
export function sortShort<T>(xs: T[], before: (a: T, b: T) => number): T[] {
  if (xs.length > 64) return xs.sort(before);
  for (let i = 1; i < xs.length; i++) {
    const x = xs[i];
    let j = i - 1;
    while (j >= 0 && before(xs[j], x) > 0) {
      xs[j + 1] = xs[j];
      j--;
    }
    xs[j + 1] = x;
  }
  return xs;
}
