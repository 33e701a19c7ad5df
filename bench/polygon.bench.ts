// Polygon booleans on large rings (the library alone; the kernel adapter adds its own cases).
import polygonClipping from "polygon-clipping";
import { printResults, runCase } from "./harness";

function circle(cx: number, cy: number, r: number, n: number): [number, number][] {
  return Array.from({ length: n }, (_, k) => [cx + r * Math.cos((2 * Math.PI * k) / n), cy + r * Math.sin((2 * Math.PI * k) / n)]);
}

const results = [1000, 9999].map((n) =>
  runCase({
    name: `polygon-clipping intersection, two ${n}-point circles`,
    samples: n > 5000 ? 5 : 15,
    setup: () => [[circle(0, 0, 100, n)], [circle(50, 0, 100, n)]],
    run: (s) => {
      const [a, b] = s as [[number, number][][], [number, number][][]];
      return polygonClipping.intersection(a, b);
    },
  }),
);
printResults("polygon library", results);
