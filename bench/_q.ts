import { leastSquaresQR } from "../web/model/leastSquares";
const m = 1270,
  n = 128;
const mk = (holey: boolean) =>
  Array.from({ length: m }, (_, i) => {
    const r = holey ? new Array<number>(n).fill(0) : Array.from({ length: n }, () => 0);
    for (let j = 0; j < n; j++) r[j] = Math.sin(i * 7 + j * 3) * (i % 3 === 0 ? 1e-9 : 1);
    return r;
  });
const b = Array.from({ length: m }, (_, i) => Math.cos(i));
for (const holey of [false, true]) {
  const A = mk(holey);
  let best = Infinity;
  for (let k = 0; k < 3; k++) {
    const t = performance.now();
    leastSquaresQR(A, b);
    best = Math.min(best, performance.now() - t);
  }
  console.log("holey", holey, best.toFixed(1));
}
