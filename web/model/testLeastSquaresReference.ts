// The plain form of the least-squares solve, row by row over every row: kept only so tests can check
// the packed solve and the solvers built on it against it.

/** min |A x - b| by Householder QR without pivoting, visiting every row of every column. */
export function plainLeastSquaresQR(A: readonly (readonly number[])[], b: readonly number[]): number[] {
  const m = A.length;
  const n = m === 0 ? 0 : A[0].length;
  const R = A.map((row) => row.slice());
  const y = b.slice();
  const v = new Array<number>(m);

  for (let c = 0; c < n; c++) {
    let ss = 0;
    for (let r = c; r < m; r++) ss += R[r][c] * R[r][c];
    const s = Math.sqrt(ss);
    if (s < 1e-14) continue;
    const alpha = R[c][c] >= 0 ? -s : s;
    let vv = 0;
    for (let r = c; r < m; r++) {
      const e = r === c ? R[r][c] - alpha : R[r][c];
      v[r] = e;
      vv += e * e;
    }
    if (vv < 1e-24) continue;
    for (let k = c; k < n; k++) {
      let dot = 0;
      for (let r = c; r < m; r++) dot += v[r] * R[r][k];
      const f = (2 * dot) / vv;
      for (let r = c; r < m; r++) R[r][k] -= f * v[r];
    }
    let dot = 0;
    for (let r = c; r < m; r++) dot += v[r] * y[r];
    const f = (2 * dot) / vv;
    for (let r = c; r < m; r++) y[r] -= f * v[r];
  }

  const x = new Array<number>(n).fill(0);
  for (let c = n - 1; c >= 0; c--) {
    const d = R[c][c];
    if (Math.abs(d) < 1e-12) {
      x[c] = 0;
      continue;
    }
    let sum = y[c];
    for (let k = c + 1; k < n; k++) sum -= R[c][k] * x[k];
    x[c] = sum / d;
  }
  return x;
}
