// The one dense least-squares step behind every numeric solver: Householder QR without pivoting.

/**
 * Solves min |A x - b| for A of m rows by n columns (n = length of row 0, 0 without rows), m >= n.
 * No pivoting and no rank report: a column that is (numerically) dependent on earlier ones gives 0
 * for its variable; callers add one damping row per variable so the step stays bounded.
 * The arguments are not changed. Throws a developer error when m < n or the shapes disagree.
 */
export function leastSquaresQR(A: readonly (readonly number[])[], b: readonly number[]): number[] {
  const m = A.length;
  const n = m === 0 ? 0 : A[0].length;
  // Fewer rows than unknowns would make the reflections read past the last row.
  if (m < n) throw new Error(`leastSquaresQR: ${m} rows for ${n} unknowns (add one damping row per variable)`);
  if (b.length !== m) throw new Error(`leastSquaresQR: ${m} rows but ${b.length} right-hand values`);
  for (let r = 0; r < m; r++) {
    if (A[r].length !== n) throw new Error(`leastSquaresQR: row ${r} has ${A[r].length} entries, expected ${n}`);
  }
  const a = new Float64Array(m * n);
  for (let r = 0; r < m; r++) {
    const row = A[r];
    for (let c = 0; c < n; c++) a[c * m + r] = row[c];
  }
  return Array.from(leastSquaresColumns(a, m, n, Float64Array.from(b)));
}

/**
 * The same solve on a column-major matrix (entry (r, c) at a[c * m + r]), in place: `a` and `b` are
 * overwritten. Returns the n unknowns, written into `x` when given.
 *
 * Each reflection only visits the rows where its vector is not zero. Skipped terms are exact zeros,
 * so sums and updates take the same values in the same order as the dense loop (the sign of a zero
 * aside); sparse systems such as Jacobians of loosely coupled hinges cost a fraction of the dense
 * work. A non-finite entry switches the skipping off, so NaN and infinities spread as before.
 */
export function leastSquaresColumns(
  a: Float64Array,
  m: number,
  n: number,
  b: Float64Array,
  x: Float64Array = new Float64Array(n),
): Float64Array {
  if (m < n) throw new Error(`leastSquaresQR: ${m} rows for ${n} unknowns (add one damping row per variable)`);
  if (a.length < m * n || b.length < m || x.length < n)
    throw new Error(`leastSquaresQR: buffers too small for ${m} × ${n}`);
  let dense = false;
  for (let i = 0; i < m * n && !dense; i++) if (!Number.isFinite(a[i])) dense = true;
  for (let r = 0; r < m && !dense; r++) if (!Number.isFinite(b[r])) dense = true;

  const v = new Float64Array(m);
  const rows = new Int32Array(m);
  for (let c = 0; c < n; c++) {
    const col = c * m;
    let ss = 0;
    for (let r = c; r < m; r++) ss += a[col + r] * a[col + r];
    const s = Math.sqrt(ss);
    if (s < 1e-14) continue;
    const alpha = a[col + c] >= 0 ? -s : s;
    let vv = 0;
    let count = 0;
    for (let r = c; r < m; r++) {
      const e = r === c ? a[col + r] - alpha : a[col + r];
      v[r] = e;
      vv += e * e;
      if (e !== 0 || dense) rows[count++] = r;
    }
    if (vv < 1e-24) continue;
    if (count === m - c) {
      // Every row takes part: plain contiguous loops.
      for (let k = c; k < n; k++) {
        const kc = k * m;
        let dot = 0;
        for (let r = c; r < m; r++) dot += v[r] * a[kc + r];
        const f = (2 * dot) / vv;
        for (let r = c; r < m; r++) a[kc + r] -= f * v[r];
      }
    } else {
      for (let k = c; k < n; k++) {
        const kc = k * m;
        let dot = 0;
        for (let j = 0; j < count; j++) {
          const r = rows[j];
          dot += v[r] * a[kc + r];
        }
        const f = (2 * dot) / vv;
        for (let j = 0; j < count; j++) {
          const r = rows[j];
          a[kc + r] -= f * v[r];
        }
      }
    }
    let dot = 0;
    for (let j = 0; j < count; j++) {
      const r = rows[j];
      dot += v[r] * b[r];
    }
    const f = (2 * dot) / vv;
    for (let j = 0; j < count; j++) {
      const r = rows[j];
      b[r] -= f * v[r];
    }
  }

  for (let c = n - 1; c >= 0; c--) {
    const d = a[c * m + c];
    if (Math.abs(d) < 1e-12) {
      x[c] = 0;
      continue;
    }
    let sum = b[c];
    for (let k = c + 1; k < n; k++) sum -= a[k * m + c] * x[k];
    x[c] = sum / d;
  }
  return x;
}
