import { describe, expect, it } from "vitest";
import { Cells } from "./cells";

/** A small deterministic random source. */
function seeded(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

describe("Cells.visitBox", () => {
  // Boxes of every size against few items: queries wider than the cells listed take the lists by
  // hash; cells 65,536 apart share a list.
  it.each([
    ["small boxes near the origin", 1, 0, 0, 50],
    ["negative columns and rows", 1, -40, -40, 50],
    ["boxes spanning far more cells than are listed", 0.01, 0, 0, 5],
    ["cells that share a hash", 1e-3, 0, 0, 200],
  ])("visits every item whose box meets the query: %s", (_name, size, x0, y0, spread) => {
    const r = seeded(7);
    const cells = new Cells(size, x0, y0);
    const boxes: number[][] = [];
    for (let k = 0; k < 60; k++) {
      const x = x0 + (r() - 0.3) * spread;
      const y = y0 + (r() - 0.3) * spread;
      const w = r() < 0.1 ? spread * r() : (spread / 40) * r();
      const b = [x, y, x + w, y + w * r()];
      boxes.push(b);
      cells.addBox(k, b[0], b[1], b[2], b[3]);
    }
    for (let q = 0; q < 200; q++) {
      const x = x0 + (r() - 0.4) * spread;
      const y = y0 + (r() - 0.4) * spread;
      const w = (q % 3 === 0 ? spread : spread / 20) * r();
      const h = (q % 5 === 0 ? spread : spread / 20) * r();
      const seen = new Set<number>();
      cells.visitBox(x, y, x + w, y + h, (k) => seen.add(k));
      const meet = boxes
        .map((b, k) => (b[0] <= x + w && x <= b[2] && b[1] <= y + h && y <= b[3] ? k : -1))
        .filter((k) => k >= 0);
      for (const k of meet) expect(seen.has(k), `query ${q} misses item ${k}`).toBe(true);
    }
  });
});
