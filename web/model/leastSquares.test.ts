import { describe, expect, it } from "vitest";
import { leastSquaresQR } from "./leastSquares";

function expectClose(actual: number[], expected: number[], tol = 1e-9): void {
  expect(actual.length).toBe(expected.length);
  actual.forEach((v, i) => expect(Math.abs(v - expected[i])).toBeLessThan(tol));
}

describe("leastSquaresQR", () => {
  it("solves a square invertible system exactly, also with a zero or negative pivot", () => {
    expectClose(leastSquaresQR([[2, 1], [1, 3]], [5, 10]), [1, 3]);
    // A[0][0] = 0 takes the alpha = -s branch; no pivoting needed to get it right.
    expectClose(leastSquaresQR([[0, 1, 2], [1, 0, 1], [2, 1, 0]], [8, 4, 4]), [1, 2, 3]);
    expectClose(leastSquaresQR([[-4, 1], [2, -3]], [-2, -4]), [1, 2]);
  });

  it("returns the exact solution of an overdetermined consistent system", () => {
    // y = 2 + 0.5 t at five samples, plus a damping-like row that agrees with it
    const A = [0, 1, 2, 3, 4].map((t) => [1, t]);
    const b = [0, 1, 2, 3, 4].map((t) => 2 + 0.5 * t);
    expectClose(leastSquaresQR([...A, [0, 1e-3]], [...b, 0.5e-3]), [2, 0.5]);
  });

  it("minimises the residual of an inconsistent system (normal equations hold)", () => {
    const A = [[1, 0], [0, 1], [1, 1]];
    const b = [1, 1, 0];
    const x = leastSquaresQR(A, b);
    // A^T (A x - b) = 0
    const r = A.map((row, i) => row[0] * x[0] + row[1] * x[1] - b[i]);
    expect(Math.abs(r[0] + r[2])).toBeLessThan(1e-12);
    expect(Math.abs(r[1] + r[2])).toBeLessThan(1e-12);
    expectClose(x, [1 / 3, 1 / 3]);
  });

  it("gives 0 for a zero column and for a column dependent on an earlier one", () => {
    expectClose(leastSquaresQR([[1, 0], [2, 0], [3, 0]], [1, 2, 3]), [1, 0]);
    // column 1 = 2 × column 0: the earlier variable takes the whole fit
    expectClose(leastSquaresQR([[1, 2], [1, 2], [1, 2]], [3, 3, 3]), [3, 0]);
    expectClose(leastSquaresQR([[0, 0], [0, 0]], [1, 1]), [0, 0]);
  });

  it("handles the empty system and leaves its arguments unchanged", () => {
    expect(leastSquaresQR([], [])).toEqual([]);
    const A = [[3, 1], [1, 2], [0, 1]];
    const b = [9, 8, 1];
    const copyA = JSON.stringify(A);
    const copyB = JSON.stringify(b);
    leastSquaresQR(A, b);
    expect(JSON.stringify(A)).toBe(copyA);
    expect(JSON.stringify(b)).toBe(copyB);
  });

  it("refuses fewer rows than unknowns and mismatched shapes instead of reading past the rows", () => {
    expect(() => leastSquaresQR([[1, 2, 3]], [1])).toThrow(/1 rows for 3 unknowns/);
    expect(() => leastSquaresQR([[1, 2], [3, 4]], [1])).toThrow(/right-hand/);
    expect(() => leastSquaresQR([[1, 2], [3]], [1, 2])).toThrow(/row 1/);
  });
});
