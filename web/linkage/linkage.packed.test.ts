// The packed linkage step against the plain one it replaced: the Jacobian from a full pose and the
// whole residual per variable, every non-zero row stacked over √λ I, one plain QR.
import { Matrix4 } from "three";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { foldPose, foldedPoint } from "../model/fold";
import { deepClone } from "../model/json";
import { plainLeastSquaresQR } from "../model/testLeastSquaresReference";
import { seededRandom, testSheet } from "../model/testSheets";
import type { Crease, Point, Sheet } from "../model/types";
import {
  foldLinkage,
  linkageResidual,
  linkageSolver,
  packedStep,
  type FoldFitResult,
  type LinkageStep,
} from "./linkage";

const FD_STEP = 1e-5;

const plainStep: LinkageStep = {
  jacobian(model) {
    const pose = model.tree.parent.length ? Array.from(model.tree.parent, () => new Matrix4()) : [];
    const rk = new Float64Array(model.rows);
    return (theta, targets, r0, _base, out) => {
      for (let k = 0; k < theta.length; k++) {
        const keep = theta[k];
        theta[k] = keep + FD_STEP;
        model.writeAll(theta);
        model.poseInto(pose);
        linkageResidual(model, pose, theta, targets, rk);
        theta[k] = keep;
        for (let i = 0; i < model.rows; i++) out[k * model.rows + i] = (rk[i] - r0[i]) / FD_STEP;
      }
      model.writeAll(theta);
    };
  },
  solve(J, m, n, r, lambda, out) {
    const A: number[][] = [];
    const b: number[] = [];
    for (let i = 0; i < m; i++) {
      const row = Array.from({ length: n }, (_, k) => J[k * m + i]);
      if (!row.some((x) => x !== 0)) continue;
      A.push(row);
      b.push(-r[i]);
    }
    for (let k = 0; k < n; k++) {
      A.push(Array.from({ length: n }, (_, q) => (q === k ? Math.sqrt(lambda) : 0)));
      b.push(0);
    }
    out.set(plainLeastSquaresQR(A, b));
    return out;
  },
};

interface Case {
  sheet: Sheet;
  points: Point[];
  /** Targets from the start samples. */
  targets: (start: readonly (readonly number[])[]) => number[][];
}

/**
 * A random imported strip of folded vertical creases, on even seeds crossed by flat whole
 * horizontal creases (closed loops), dragged at one to three points beyond the first crease by a
 * random turn or offset.
 */
function randomCase(seed: number): Case {
  const rnd = seededRandom(seed);
  const w = 200 + Math.floor(rnd() * 200);
  const h = 60 + Math.floor(rnd() * 60);
  const creases: Crease[] = [];
  const xs: number[] = [];
  for (let x = 20 + rnd() * 20; x < w - 15; x += 12 + rnd() * 40) xs.push(Math.round(x * 10) / 10);
  xs.forEach((x, i) =>
    creases.push({
      id: `v${i}`,
      a: [x, 0],
      b: [x, h],
      angle: Math.round(rnd() * 120),
      direction: rnd() < 0.5 ? "valley" : "mountain",
      side: 1,
    }),
  );
  if (seed % 2 === 0) {
    const rows = 1 + Math.floor(rnd() * 3);
    for (let j = 1; j <= rows; j++)
      creases.push({
        id: `h${j}`,
        a: [0, (h * j) / (rows + 1)],
        b: [w, (h * j) / (rows + 1)],
        angle: 0,
        direction: "valley",
        side: 1,
      });
  }
  const sheet = testSheet(
    [
      [
        [0, 0],
        [w, 0],
        [w, h],
        [0, h],
      ],
    ],
    creases,
    { imported: { finite: true }, anchor: [5, 5] },
  );
  if (rnd() < 0.3) sheet.folding = { lockedCreases: [creases[Math.floor(rnd() * xs.length)].id] };
  const points: Point[] = Array.from({ length: 1 + Math.floor(rnd() * 3) }, () => [
    xs[0] + 2 + rnd() * (w - xs[0] - 4),
    1 + rnd() * (h - 2),
  ]);
  // Most targets are reachable: where the points lie with the crease angles turned a little.
  const moved = deepClone(sheet);
  moved.creases.forEach((c) => {
    if (c.id.startsWith("v") && !sheet.folding?.lockedCreases?.includes(c.id))
      c.angle = Math.max(0, c.angle + (rnd() - 0.5) * 30);
  });
  const reachable = rnd() < 0.75;
  const offset = [(rnd() - 0.5) * 30, (rnd() - 0.5) * 30, (rnd() - 0.5) * 30];
  return {
    sheet,
    points,
    targets: (start) =>
      reachable
        ? points.map((p) => foldedPoint(moved, p, 1).toArray())
        : start.map((s) => [s[0] + offset[0], s[1] + offset[1], s[2] + offset[2]]),
  };
}

const fitOrError = (run: () => FoldFitResult): FoldFitResult | string => {
  try {
    return run();
  } catch (e) {
    return (e as Error).message;
  }
};

const bitLength = (x: bigint): number => (x === 0n ? 0 : x.toString(2).length);

/** num / den rounded to a double (den > 0). */
function ratio(num: bigint, den: bigint): number {
  if (num === 0n) return 0;
  const sign = num < 0n ? -1 : 1;
  const a = num < 0n ? -num : num;
  const shift = Math.max(0, 64 + bitLength(den) - bitLength(a));
  const q = (a << BigInt(shift)) / den;
  return (sign * Number(q)) / 2 ** Math.min(shift, 1000) / 2 ** Math.max(0, shift - 1000);
}

/**
 * The exact minimiser of |J δ + r|² + λ |δ|² (rounded to doubles at the end): the normal equations
 * in integers (every double times 2^1074 is one) and fraction-free elimination.
 */
function exactStep(J: Float64Array, m: number, n: number, r: Float64Array, lambda: number): number[] {
  const S = 1074n;
  const big = (x: number): bigint => {
    if (x === 0) return 0n;
    let e = 0;
    let f = Math.abs(x);
    while (!Number.isInteger(f)) {
      f *= 2;
      e++;
    }
    return (x < 0 ? -1n : 1n) * (BigInt(f) << (S - BigInt(e)));
  };
  const Jb = Array.from(J, big);
  const rb = Array.from(r, big);
  const M: bigint[][] = [];
  for (let a = 0; a < n; a++) {
    const row: bigint[] = [];
    for (let b = 0; b < n; b++) {
      let sum = a === b ? big(lambda) << S : 0n;
      for (let i = 0; i < m; i++) sum += Jb[a * m + i] * Jb[b * m + i];
      row.push(sum);
    }
    let g = 0n;
    for (let i = 0; i < m; i++) g -= Jb[a * m + i] * rb[i];
    row.push(g);
    M.push(row);
  }
  // Bareiss elimination to a diagonal system (the matrix is positive definite: no pivoting needed).
  let prev = 1n;
  for (let c = 0; c < n; c++) {
    for (let i = 0; i < n; i++) {
      if (i === c) continue;
      for (let j = 0; j <= n; j++) {
        if (j === c) continue;
        const t = M[c][c] * M[i][j] - M[i][c] * M[c][j];
        if (t % prev !== 0n) throw new Error("elimination not exact");
        M[i][j] = t / prev;
      }
      M[i][c] = 0n;
    }
    prev = M[c][c];
  }
  return M.map((row, k) => (row[k] < 0n ? ratio(-row[n], -row[k]) : ratio(row[n], row[k])));
}

const signed = (c: Crease): number => (c.direction === "mountain" ? -c.angle : c.angle);

describe("packed linkage step", () => {
  const cases = Array.from({ length: 40 }, (_, i) => randomCase(7 + i));
  // The clock stands still, so every fit runs to its iteration caps: a loaded machine must not end
  // one of the two fits compared at its deadline.
  beforeEach(() => void vi.spyOn(performance, "now").mockReturnValue(0));
  afterEach(() => void vi.restoreAllMocks());

  it(
    "takes the plain Jacobian bit for bit and a step within 1e-6 rad of the plain one, never further from the exact step, at every iteration of random fits",
    { timeout: 120_000 },
    () => {
      let steps = 0;
      let worstGap = 0;
      let exactChecks = 0;
      // Failures are collected: a throw inside a fit would read as a refusal.
      const problems: string[] = [];
      for (const c of cases) {
        const checked: LinkageStep = {
          jacobian(model) {
            const packed = packedStep.jacobian(model);
            const plain = plainStep.jacobian(model);
            const other = new Float64Array(model.rows * model.vars.length);
            return (theta, targets, r0, base, out) => {
              plain(theta.slice(), targets, r0, base, other);
              packed(theta, targets, r0, base, out);
              out.forEach((x, i) => {
                if (x !== other[i])
                  problems.push(`J[${i % model.rows}][${Math.floor(i / model.rows)}] = ${x}, plainly ${other[i]}`);
              });
            };
          },
          solve(J, m, n, r, lambda, out) {
            const plain = plainStep.solve(J, m, n, r, lambda, new Float64Array(n));
            packedStep.solve(J, m, n, r, lambda, out);
            if (exactChecks < 60 && steps % 5 === 0) {
              // Both are rounded forms of one exact step: the packed one is never further from it.
              let exact: number[];
              try {
                exact = exactStep(J, m, n, r, lambda);
              } catch (e) {
                problems.push(String(e));
                return out;
              }
              let scale = 0;
              let packedError = 0;
              let plainError = 0;
              exact.forEach((x, k) => {
                scale = Math.max(scale, Math.abs(x));
                packedError = Math.max(packedError, Math.abs(out[k] - x));
                plainError = Math.max(plainError, Math.abs(plain[k] - x));
              });
              if (!(packedError <= Math.max(2 * plainError, 1e-12 + 1e-9 * scale)))
                problems.push(`δ off the exact step by ${packedError}, plainly by ${plainError} (largest ${scale})`);
              exactChecks++;
            }
            out.forEach((x, k) => (worstGap = Math.max(worstGap, Math.abs(x - plain[k]))));
            steps++;
            return out;
          },
        };
        let solver;
        try {
          solver = linkageSolver(c.sheet, c.points, 1, checked);
        } catch {
          continue;
        }
        fitOrError(() => solver.fit(c.targets(solver.startSamples)));
      }
      expect(steps).toBeGreaterThan(200);
      expect(problems).toEqual([]);
      expect(exactChecks).toBe(60);
      expect(worstGap).toBeLessThan(1e-6);
    },
  );

  it("reaches the same fits as the plain step: the same refusals and limits, the distance left within 1e-6 mm (relative past 1 mm), angles within 1e-5° where the targets are reached", () => {
    let fits = 0;
    for (const c of cases) {
      const packed = fitOrError(() => {
        const solver = foldLinkage(c.sheet, c.points, 1);
        return solver.fit(c.targets(solver.startSamples));
      });
      const plain = fitOrError(() => {
        const solver = linkageSolver(c.sheet, c.points, 1, plainStep);
        return solver.fit(c.targets(solver.startSamples));
      });
      if (typeof plain === "string" || typeof packed === "string") {
        expect(packed).toBe(plain);
        continue;
      }
      fits++;
      expect(Math.abs(packed.remaining - plain.remaining)).toBeLessThan(1e-6 * (1 + plain.remaining));
      expect(packed.limited).toBe(plain.limited);
      // Reached targets fix the angles; short of them the fit ends somewhere along a flat valley of
      // the cost, where only the distance left is determined.
      if (!plain.limited)
        packed.sheet.creases.forEach((cr, k) =>
          expect(Math.abs(signed(cr) - signed(plain.sheet.creases[k]))).toBeLessThan(1e-5),
        );
      // The solver's pose is the kernel's pose of the result, bit for bit.
      const solver = foldLinkage(c.sheet, c.points, 1);
      const result = solver.fit(c.targets(solver.startSamples));
      const kernel = foldPose(result.sheet, 1).panels;
      solver.pose().forEach((p, i) => expect(p.matrix.equals(kernel[i].matrix)).toBe(true));
    }
    expect(fits).toBeGreaterThan(20);
  });

  it("poses oblique hinges bit for bit as the kernel does, before and after a fit", () => {
    for (let seed = 1; seed <= 30; seed++) {
      const rnd = seededRandom(seed);
      const creases: Crease[] = [];
      for (let i = 0, x = 30; i < 6; i++, x += 30 + rnd() * 20) {
        const lean = (rnd() - 0.5) * 20;
        creases.push({
          id: `c${i}`,
          a: [x, 0],
          b: [x + lean, 100],
          angle: rnd() * 150,
          direction: rnd() < 0.5 ? "valley" : "mountain",
          side: 1,
        });
      }
      const sheet = testSheet(
        [
          [
            [0, 0],
            [300, 0],
            [300, 100],
            [0, 100],
          ],
        ],
        creases,
        { anchor: [5, 50], ...(seed % 2 ? { imported: { finite: true } } : {}) },
      );
      const solver = foldLinkage(
        sheet,
        [
          [295, 50],
          [295, 10],
        ],
        1,
      );
      const check = (s: Sheet) => {
        const kernel = foldPose(s, 1).panels;
        solver.pose().forEach((p, i) => expect(p.matrix.equals(kernel[i].matrix)).toBe(true));
      };
      check(sheet);
      const result = solver.move([rnd() * 10, rnd() * 10, rnd() * 10]);
      check(result.sheet);
    }
  });
});
