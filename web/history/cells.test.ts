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

describe("Cells.at and Cells.removeBox", () => {
  it("give each cell's items once, ascending, and forget removed items", () => {
    const r = seeded(11);
    // Small cells: many lists, so the table of hashes and the entries grow several times.
    const cells = new Cells(0.5, 0, 0);
    const boxes: number[][] = [];
    for (let k = 0; k < 400; k++) {
      const x = r() * 60;
      const y = r() * 60;
      const b = [x, y, x + r() * 2, y + r() * 2];
      boxes.push(b);
      cells.addBox(k, b[0], b[1], b[2], b[3]);
    }
    const removed = new Set<number>();
    for (let k = 0; k < 400; k += 3) {
      cells.removeBox(k, boxes[k][0], boxes[k][1], boxes[k][2], boxes[k][3]);
      removed.add(k);
    }
    for (let q = 0; q < 300; q++) {
      const x = r() * 62;
      const y = r() * 62;
      const listed = cells.at(x, y) ?? [];
      expect(
        [...listed].sort((a, b) => a - b),
        `point ${q}`,
      ).toEqual(listed);
      expect(new Set(listed).size).toBe(listed.length);
      const holding = boxes.map((b, k) => (b[0] <= x && x <= b[2] && b[1] <= y && y <= b[3] ? k : -1));
      for (const k of holding) if (k >= 0 && !removed.has(k)) expect(listed).toContain(k);
      for (const k of listed) expect(removed.has(k)).toBe(false);
      const seen: number[] = [];
      cells.visitBox(x, y, x, y, (k) => seen.push(k));
      expect(seen).toEqual(listed);
    }
  });
});
