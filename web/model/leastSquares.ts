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

  // Column-major copy: the reflections walk down columns, so each column is one contiguous run.
  const R = new Float64Array(m * n);
  for (let r = 0; r < m; r++) {
    const row = A[r];
    for (let c = 0; c < n; c++) R[c * m + r] = row[c];
  }
  const y = Float64Array.from(b);
  const v = new Float64Array(m);

  for (let c = 0; c < n; c++) {
    const col = c * m;
    let ss = 0;
    for (let r = c; r < m; r++) ss += R[col + r] * R[col + r];
    const s = Math.sqrt(ss);
    if (s < 1e-14) continue;
    const alpha = R[col + c] >= 0 ? -s : s;
    let vv = 0;
    for (let r = c; r < m; r++) {
      const e = r === c ? R[col + r] - alpha : R[col + r];
      v[r] = e;
      vv += e * e;
    }
    if (vv < 1e-24) continue;
    for (let k = c; k < n; k++) {
      const ck = k * m;
      let dot = 0;
      for (let r = c; r < m; r++) dot += v[r] * R[ck + r];
      const f = (2 * dot) / vv;
      for (let r = c; r < m; r++) R[ck + r] -= f * v[r];
    }
    let dot = 0;
    for (let r = c; r < m; r++) dot += v[r] * y[r];
    const f = (2 * dot) / vv;
    for (let r = c; r < m; r++) y[r] -= f * v[r];
  }

  const x = new Array<number>(n).fill(0);
  for (let c = n - 1; c >= 0; c--) {
    const d = R[c * m + c];
    if (Math.abs(d) < 1e-12) {
      x[c] = 0;
      continue;
    }
    let sum = y[c];
    for (let k = c + 1; k < n; k++) sum -= R[k * m + c] * x[k];
    x[c] = sum / d;
  }
  return x;
}
