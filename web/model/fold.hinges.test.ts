// The hinge graph against a plain all-pairs reference: the indexed search must link the same pieces,
// by the same creases, over the same spans, in the same order.
import { describe, expect, it } from "vitest";
import { foldDecomposition } from "./fold";
import { hasImported } from "./geometry";
import { boxCross, seededRandom, testSheet } from "./testSheets";
import type { Crease, CutSegment, Point, Polygon, Sheet } from "./types";

const ON_LINE = 0.001;
const CUT_ON_LINE = 1e-4;
const MIN_HINGE = 0.001;

function remainder(lo: number, hi: number, cuts: number[], best: [number, number] | null): [number, number] | null {
  let parts = [lo, hi];
  for (let k = 0; k < cuts.length && parts.length > 0; k += 2) {
    const kept: number[] = [];
    for (let i = 0; i < parts.length; i += 2) {
      const s = parts[i];
      const e = parts[i + 1];
      if (cuts[k + 1] <= s || cuts[k] >= e) {
        kept.push(s, e);
        continue;
      }
      if (cuts[k] > s) kept.push(s, cuts[k]);
      if (cuts[k + 1] < e) kept.push(cuts[k + 1], e);
    }
    parts = kept;
  }
  for (let i = 0; i < parts.length; i += 2) {
    const len = parts[i + 1] - parts[i];
    if (len > MIN_HINGE && (best === null || len > best[1] - best[0])) best = [parts[i], parts[i + 1]];
  }
  return best;
}

/** Every crease against every edge of every piece, every pair of pieces on its line. */
function reference(pieces: Polygon[], sheet: Sheet): { to: number; c: string; span: [number, number] }[][] {
  const n = pieces.length;
  const imported = hasImported(sheet);
  const out: { to: number; c: string; span: [number, number] }[][] = pieces.map(() => []);
  const linked = new Set<number>();
  for (const c of sheet.creases) {
    const [ax, ay] = c.a;
    const dx = c.b[0] - ax;
    const dy = c.b[1] - ay;
    const len = Math.hypot(dx, dy);
    if (!(len > 0)) continue;
    const cross = (x: number, y: number) => dx * (y - ay) - dy * (x - ax);
    const ux = dx / len;
    const uy = dy / len;
    const along = (x: number, y: number) => (x - ax) * ux + (y - ay) * uy;
    const onLine: (number[] | null)[] = pieces.map((piece) => {
      let list: number[] | null = null;
      for (const ring of piece) {
        for (let k = 0; k < ring.length; k++) {
          const p = ring[k];
          const q = ring[(k + 1) % ring.length];
          if (Math.abs(cross(p[0], p[1])) < ON_LINE && Math.abs(cross(q[0], q[1])) < ON_LINE) {
            const s0 = along(p[0], p[1]);
            const s1 = along(q[0], q[1]);
            (list ??= []).push(Math.min(s0, s1), Math.max(s0, s1));
          }
        }
      }
      return list;
    });
    const cuts: number[] = [];
    for (const cut of sheet.cuts ?? []) {
      if (
        Math.abs(cross(cut.a[0], cut.a[1])) / len < CUT_ON_LINE &&
        Math.abs(cross(cut.b[0], cut.b[1])) / len < CUT_ON_LINE
      ) {
        const s0 = along(cut.a[0], cut.a[1]);
        const s1 = along(cut.b[0], cut.b[1]);
        cuts.push(Math.min(s0, s1), Math.max(s0, s1));
      }
    }
    for (let i = 0; i < n; i++) {
      for (let j = i + 1; j < n; j++) {
        const a = onLine[i];
        const b = onLine[j];
        if (!a || !b || linked.has(i * n + j)) continue;
        let best: [number, number] | null = null;
        for (let p = 0; p < a.length; p += 2) {
          for (let q = 0; q < b.length; q += 2) {
            let lo = Math.max(a[p], b[q]);
            let hi = Math.min(a[p + 1], b[q + 1]);
            if (imported) {
              lo = Math.max(lo, 0);
              hi = Math.min(hi, len);
            }
            if (!(hi - lo > MIN_HINGE)) continue;
            best = remainder(lo, hi, cuts, best);
          }
        }
        if (best) {
          linked.add(i * n + j);
          out[i].push({ to: j, c: c.id, span: best });
          out[j].push({ to: i, c: c.id, span: [best[0], best[1]] });
        }
      }
    }
  }
  for (const list of out) list.sort((p, q) => p.to - q.to);
  return out;
}

const crease = (id: string, a: Point, b: Point): Crease => ({ id, a, b, angle: 90, direction: "valley", side: 1 });

function gridSheet(rnd: () => number, imported: boolean): Sheet {
  const size = 200 + Math.floor(rnd() * 200);
  const v = 1 + Math.floor(rnd() * 7);
  const h = 1 + Math.floor(rnd() * 7);
  const creases: Crease[] = [];
  for (let i = 1; i <= v; i++) {
    const x = (size * i) / (v + 1) + rnd() * 3;
    if (imported && rnd() < 0.5) {
      const m = size * (0.3 + 0.4 * rnd());
      creases.push(crease(`v${i}a`, [x, 0], [x, m]), crease(`v${i}b`, [x, m], [x, size]));
    } else creases.push(crease(`v${i}`, [x, 0], [x, size]));
  }
  for (let j = 1; j <= h; j++) {
    const y = (size * j) / (h + 1) + rnd() * 3;
    creases.push(crease(`h${j}`, [0, y], [imported ? size * (0.5 + 0.5 * rnd()) : size, y]));
  }
  const cuts: CutSegment[] = [];
  for (let k = 0; k < 3; k++) {
    const c = creases[Math.floor(rnd() * creases.length)];
    const t0 = rnd() * 0.5;
    const t1 = t0 + rnd() * 0.3;
    const at = (t: number): Point => [c.a[0] + t * (c.b[0] - c.a[0]), c.a[1] + t * (c.b[1] - c.a[1])];
    cuts.push({ id: `k${k}`, a: at(t0), b: at(t1) });
  }
  const polygon: Polygon = [
    [
      [0, 0],
      [size, 0],
      [size, size],
      [0, size],
    ],
  ];
  if (rnd() < 0.5)
    polygon.push([
      [size * 0.1 + 1, size * 0.1 + 1],
      [size * 0.1 + 9, size * 0.1 + 1],
      [size * 0.1 + 9, size * 0.1 + 7],
      [size * 0.1 + 1, size * 0.1 + 7],
    ]);
  return testSheet(polygon, creases, {
    cuts,
    anchor: [size / 2 + 0.5, size / 2 + 0.5],
    ...(imported ? { imported: { finite: true } } : {}),
  });
}

describe("hinge graph", () => {
  it.each([false, true])("links the same pieces as the all-pairs search (imported %s)", (imported) => {
    const rnd = seededRandom(imported ? 7 : 3);
    for (let k = 0; k < 25; k++) {
      const sheet = gridSheet(rnd, imported);
      const d = foldDecomposition(sheet);
      const got = d.graph.map((list) => list.map((l) => ({ to: l.to, c: l.c.id, span: l.span })));
      expect(got).toEqual(reference(d.pieces, sheet));
    }
  });

  it("links along hole edges a hair from a crease line, on either side, wherever the grid's cells fall", () => {
    const rnd = seededRandom(19);
    const pick = <T>(xs: readonly T[]): T => xs[Math.floor(rnd() * xs.length)];
    for (let k = 0; k < 30; k++) {
      const size = 300 + rnd() * 200;
      const x = Math.round(size * (0.2 + 0.6 * rnd())) + pick([0, 1 / 3, 0.1]);
      // A crease as long as the sheet or far shorter (its line is as wide as 0.001 / its length).
      const len = pick([size, 1, 0.02]);
      // Slots with a long side on the line, off it by fractions of that width.
      const holes: Point[][] = Array.from({ length: 30 }, (_, h) => {
        const off = (pick([0, 0.5, 0.99, 1.01, 2, 10]) * pick([1, -1]) * 0.001) / len;
        const y0 = 5 + 9 * h;
        const [x0, x1] =
          rnd() < 0.5 ? [x + off - pick([0.5, 3, 40]), x + off] : [x + off, x + off + pick([0.5, 3, 40])];
        return [
          [x0, y0],
          [x1, y0],
          [x1, y0 + 4],
          [x0, y0 + 4],
        ];
      });
      const outline: Point[] = [
        [0, 0],
        [size, 0],
        [size, size],
        [0, size],
      ];
      const sheet = testSheet(
        [outline, ...holes],
        [crease("v", [x, 10], [x, 10 + len]), crease("h", [0, size - 20], [size, size - 20])],
        {
          anchor: [1, 1],
        },
      );
      const d = foldDecomposition(sheet);
      const got = d.graph.map((list) => list.map((l) => ({ to: l.to, c: l.c.id, span: l.span })));
      expect(got).toEqual(reference(d.pieces, sheet));
    }
  });

  it("matches on the box sample and a crease network with a loop", () => {
    const box = testSheet(
      [boxCross()],
      [
        crease("a", [45, 45], [225, 45]),
        crease("b", [225, 45], [225, 165]),
        crease("c", [225, 165], [45, 165]),
        crease("d", [45, 165], [45, 45]),
      ],
      { anchor: [135, 105] },
    );
    for (const sheet of [
      box,
      testSheet(
        [
          [
            [0, 0],
            [100, 0],
            [100, 100],
            [0, 100],
          ],
        ],
        [crease("h", [0, 50], [100, 50]), crease("v", [50, 0], [50, 100])],
      ),
    ]) {
      const d = foldDecomposition(sheet);
      expect(d.graph.map((list) => list.map((l) => ({ to: l.to, c: l.c.id, span: l.span })))).toEqual(
        reference(d.pieces, sheet),
      );
    }
  });
});
