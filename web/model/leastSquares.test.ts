import { describe, expect, it } from "vitest";
import { leastSquaresColumns, leastSquaresQR } from "./leastSquares";
import { plainLeastSquaresQR } from "./testLeastSquaresReference";
import { seededRandom } from "./testSheets";

function expectClose(actual: number[], expected: number[], tol = 1e-9): void {
  expect(actual.length).toBe(expected.length);
  actual.forEach((v, i) => expect(Math.abs(v - expected[i])).toBeLessThan(tol));
}

describe("leastSquaresQR", () => {
  it("solves a square invertible system exactly, also with a zero or negative pivot", () => {
    expectClose(
      leastSquaresQR(
        [
          [2, 1],
          [1, 3],
        ],
        [5, 10],
      ),
      [1, 3],
    );
    // A[0][0] = 0 takes the alpha = -s branch; no pivoting needed to get it right.
    expectClose(
      leastSquaresQR(
        [
          [0, 1, 2],
          [1, 0, 1],
          [2, 1, 0],
        ],
        [8, 4, 4],
      ),
      [1, 2, 3],
    );
    expectClose(
      leastSquaresQR(
        [
          [-4, 1],
          [2, -3],
        ],
        [-2, -4],
      ),
      [1, 2],
    );
  });

  it("returns the exact solution of an overdetermined consistent system", () => {
    // y = 2 + 0.5 t at five samples, plus a damping-like row that agrees with it
    const A = [0, 1, 2, 3, 4].map((t) => [1, t]);
    const b = [0, 1, 2, 3, 4].map((t) => 2 + 0.5 * t);
    expectClose(leastSquaresQR([...A, [0, 1e-3]], [...b, 0.5e-3]), [2, 0.5]);
  });

  it("minimises the residual of an inconsistent system (normal equations hold)", () => {
    const A = [
      [1, 0],
      [0, 1],
      [1, 1],
    ];
    const b = [1, 1, 0];
    const x = leastSquaresQR(A, b);
    // A^T (A x - b) = 0
    const r = A.map((row, i) => row[0] * x[0] + row[1] * x[1] - b[i]);
    expect(Math.abs(r[0] + r[2])).toBeLessThan(1e-12);
    expect(Math.abs(r[1] + r[2])).toBeLessThan(1e-12);
    expectClose(x, [1 / 3, 1 / 3]);
  });

  it("gives 0 for a zero column and for a column dependent on an earlier one", () => {
    expectClose(
      leastSquaresQR(
        [
          [1, 0],
          [2, 0],
          [3, 0],
        ],
        [1, 2, 3],
      ),
      [1, 0],
    );
    // column 1 = 2 × column 0: the earlier variable takes the whole fit
    expectClose(
      leastSquaresQR(
        [
          [1, 2],
          [1, 2],
          [1, 2],
        ],
        [3, 3, 3],
      ),
      [3, 0],
    );
    expectClose(
      leastSquaresQR(
        [
          [0, 0],
          [0, 0],
        ],
        [1, 1],
      ),
      [0, 0],
    );
  });

  it("handles the empty system and leaves its arguments unchanged", () => {
    expect(leastSquaresQR([], [])).toEqual([]);
    const A = [
      [3, 1],
      [1, 2],
      [0, 1],
    ];
    const b = [9, 8, 1];
    const copyA = JSON.stringify(A);
    const copyB = JSON.stringify(b);
    leastSquaresQR(A, b);
    expect(JSON.stringify(A)).toBe(copyA);
    expect(JSON.stringify(b)).toBe(copyB);
  });

  it("refuses fewer rows than unknowns and mismatched shapes instead of reading past the rows", () => {
    expect(() => leastSquaresQR([[1, 2, 3]], [1])).toThrow(/1 rows for 3 unknowns/);
    expect(() =>
      leastSquaresQR(
        [
          [1, 2],
          [3, 4],
        ],
        [1],
      ),
    ).toThrow(/right-hand/);
    expect(() => leastSquaresQR([[1, 2], [3]], [1, 2])).toThrow(/row 1/);
  });
});

/** Equal as numbers: a zero's sign may differ, NaN matches NaN. */
const sameNumber = (a: number, b: number): boolean => a === b || (Number.isNaN(a) && Number.isNaN(b));

describe("leastSquaresQR against the plain row-by-row solve", () => {
  // Random systems: dense, sparse with exact zeros (as Jacobians of loosely coupled hinges are),
  // with damping rows below, with zero, tiny and repeated columns, and with non-finite entries.
  const cases = Array.from({ length: 240 }, (_, i) => {
    const rnd = seededRandom(1000 + i);
    const n = 1 + Math.floor(rnd() * 24);
    const m = n + Math.floor(rnd() * 40);
    const density = [1, 0.5, 0.15, 0.04][i % 4];
    const A = Array.from({ length: m }, () =>
      Array.from({ length: n }, () => (rnd() < density ? (rnd() - 0.5) * 10 ** Math.floor(rnd() * 6 - 2) : 0)),
    );
    if (i % 5 === 0) for (let k = 0; k < n; k++) A[m - n + k].fill(0)[k] = 1e-3 * (1 + rnd());
    if (i % 7 === 0) A.forEach((row) => (row[Math.floor(n / 2)] = 0));
    if (i % 11 === 0 && n > 1) A.forEach((row) => (row[n - 1] = 2 * row[0]));
    if (i % 13 === 0) A.forEach((row) => (row[0] *= 1e-16));
    if (i % 31 === 0) A[Math.floor(rnd() * m)][Math.floor(rnd() * n)] = [NaN, Infinity, -Infinity][i % 3];
    const b = Array.from({ length: m }, () => (rnd() < 0.8 ? rnd() - 0.5 : 0));
    return { A, b };
  });
  // 0 × ∞ in a row the first reflection skips: NaN must spread as in the plain solve.
  cases.push({
    A: [
      [1, 0],
      [0, Infinity],
      [1, 1],
    ],
    b: [1, 2, 3],
  });

  it("gives the same numbers on random dense, sparse, damped, degenerate and non-finite systems", () => {
    for (const { A, b } of cases) {
      const expected = plainLeastSquaresQR(A, b);
      const actual = leastSquaresQR(A, b);
      expect(actual.length).toBe(expected.length);
      actual.forEach((x, k) => {
        if (!sameNumber(x, expected[k]))
          throw new Error(`x[${k}] = ${x}, the plain solve gives ${expected[k]} (${A.length} × ${A[0].length})`);
      });
    }
  });

  it("solves a column-major copy in place to the same numbers", () => {
    for (const { A, b } of cases.slice(0, 40)) {
      const m = A.length;
      const n = A[0].length;
      const a = new Float64Array(m * n);
      A.forEach((row, r) => row.forEach((x, c) => (a[c * m + r] = x)));
      const x = leastSquaresColumns(a, m, n, Float64Array.from(b), new Float64Array(n).fill(7));
      const expected = plainLeastSquaresQR(A, b);
      x.forEach((v, k) => expect(sameNumber(v, expected[k])).toBe(true));
    }
  });
});
