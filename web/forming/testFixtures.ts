// Sheets the forming tests and benchmarks share: the box sample's cross (and one with a sliver of
// overlap), strips, a loop of four faces, a tray with ears, a tuck-end carton, a hook of four faces
// and a regular slotted container.
import { boxCross, testSheet } from "../model/testSheets";
import type { Crease, Point, Sheet } from "../model/types";
import type { FormationCandidate } from "./records";
import { formationTopology } from "./topology";
import { pointInPolygon } from "../model/geometry";

export function fold(id: string, a: Point, b: Point, angle = 90, direction: "mountain" | "valley" = "valley"): Crease {
  return { id, a, b, angle, direction, side: 1 };
}

/** The box sample's tray: a 270 × 210 cross, 180 × 120 base (p1), four 90° valley creases. */
export function crossSheet(): Sheet {
  return testSheet(
    [boxCross()],
    [
      fold("c1", [45, 45], [225, 45]),
      fold("c2", [225, 45], [225, 165]),
      fold("c3", [225, 165], [45, 165]),
      fold("c4", [45, 165], [45, 45]),
    ],
    { anchor: [135, 105] },
  );
}

/**
 * The cross with the top arm's left edge moved right, so that folded at 180° over the base it
 * reaches `overlap` mm along the hinge under the tip of the left arm folded at 170°.
 */
export function sliverCrossSheet(overlap: number): Sheet {
  const x0 = 45 + 45 * Math.cos((10 * Math.PI) / 180) - overlap;
  const ring = boxCross();
  ring[0] = [x0, 0];
  ring[ring.length - 1] = [x0, 45];
  return testSheet(
    [ring],
    [
      fold("c1", [x0, 45], [225, 45]),
      fold("c2", [225, 45], [225, 165]),
      fold("c3", [225, 165], [45, 165]),
      fold("c4", [45, 165], [45, 45]),
    ],
    { anchor: [135, 105] },
  );
}

/** A strip of 60 mm high panels of the given widths, side by side from x = 0, flat creases between. */
/** A 60 mm high strip of panels; `slants` (degrees) tilt each crease about its middle. */
export function stripSheet(widths: number[], slants: number[] = []): Sheet {
  const xs = widths.reduce((acc, w) => [...acc, acc[acc.length - 1] + w], [0]);
  const w = xs[xs.length - 1];
  const lean = (k: number) => Math.tan(((slants[k] ?? 0) * Math.PI) / 180) * 30;
  return testSheet(
    [
      [
        [0, 0],
        [w, 0],
        [w, 60],
        [0, 60],
      ],
    ],
    xs.slice(1, -1).map((x, k) => fold(`s${k + 1}`, [x - lean(k), 0], [x + lean(k), 60], 0)),
    { anchor: [xs[1] / 2, 30] },
  );
}

/**
 * An open tray, 100 × 80 × 30 mm: base, four walls, and on the walls at y = 0 and y = 140 two ears
 * each (27 × 29.5 mm, hinged on the wall's ends) that fold against the side walls.
 */
export function earTraySheet(): Sheet {
  const ring: Point[] = [
    [3, 0],
    [157, 0],
    [157, 29.5],
    [130, 29.5],
    [130, 30],
    [160, 30],
    [160, 110],
    [130, 110],
    [130, 110.5],
    [157, 110.5],
    [157, 140],
    [3, 140],
    [3, 110.5],
    [30, 110.5],
    [30, 110],
    [0, 110],
    [0, 30],
    [30, 30],
    [30, 29.5],
    [3, 29.5],
  ];
  return testSheet(
    [ring],
    [
      fold("w1", [30, 30], [130, 30]),
      fold("w2", [130, 30], [130, 110]),
      fold("w3", [130, 110], [30, 110]),
      fold("w4", [30, 110], [30, 30]),
      fold("e1", [30, 0], [30, 29.5]),
      fold("e2", [130, 0], [130, 29.5]),
      fold("e3", [30, 110.5], [30, 140]),
      fold("e4", [130, 110.5], [130, 140]),
    ],
    { anchor: [80, 70], imported: { finite: true } },
  );
}

/** A strip of n + 1 panels 10 mm wide and 50 mm high, creases at x = 10, 20, … */
export function accordionSheet(n: number): Sheet {
  const w = 10 * (n + 1);
  return testSheet(
    [
      [
        [0, 0],
        [w, 0],
        [w, 50],
        [0, 50],
      ],
    ],
    Array.from({ length: n }, (_, k) => fold(`a${k + 1}`, [10 * (k + 1), 0], [10 * (k + 1), 50], 0)),
    { anchor: [5, 25] },
  );
}

/** A 100 mm square with crossing creases: four faces around one loop. */
export function loopSheet(): Sheet {
  return testSheet(
    [
      [
        [0, 0],
        [100, 0],
        [100, 100],
        [0, 100],
      ],
    ],
    [fold("v", [50, 0], [50, 100], 0), fold("h", [0, 50], [100, 50], 0)],
    {
      anchor: [25, 25],
    },
  );
}

/**
 * A tuck-end carton, 60 × 40 × 100 mm: glue flap, front, side, back, side in a row, lid and its tuck
 * on the back, base and its tuck on the front, four dust flaps. Stored as an imported dieline so
 * that collinear creases hinge only along their own segments.
 */
export function cartonSheet(): Sheet {
  const ring: Point[] = [
    [0, 40],
    [15, 40],
    [75, 40],
    [77, 40],
    [77, 22],
    [113, 22],
    [113, 40],
    [115, 40],
    [115, 0],
    [117, 0],
    [117, -15],
    [173, -15],
    [173, 0],
    [175, 0],
    [175, 40],
    [177, 40],
    [177, 22],
    [213, 22],
    [213, 40],
    [215, 40],
    [215, 140],
    [213, 140],
    [213, 158],
    [177, 158],
    [177, 140],
    [175, 140],
    [115, 140],
    [113, 140],
    [113, 158],
    [77, 158],
    [77, 140],
    [75, 140],
    [75, 180],
    [73, 180],
    [73, 195],
    [17, 195],
    [17, 180],
    [15, 180],
    [15, 140],
    [0, 140],
  ];
  const creases = [
    fold("k1", [15, 40], [15, 140]),
    fold("k2", [75, 40], [75, 140]),
    fold("k3", [115, 40], [115, 140]),
    fold("k4", [175, 40], [175, 140]),
    fold("k5", [115, 40], [175, 40]),
    fold("k6", [117, 0], [173, 0]),
    fold("k7", [77, 40], [113, 40]),
    fold("k8", [177, 40], [213, 40]),
    fold("k9", [15, 140], [75, 140]),
    fold("k10", [17, 180], [73, 180]),
    fold("k11", [77, 140], [113, 140]),
    fold("k12", [177, 140], [213, 140]),
  ];
  return testSheet([ring], creases, { anchor: [45, 90], imported: { finite: true } });
}

/**
 * Four faces in a hook, stored as an imported dieline: the base (0..60 × 0..100), a strip below it
 * hinged on y = 0 (h1), the strip's far half hinged on x = 80 (h2), and a flap on that half hinged on
 * y = 0 (h3), beside the base across a 20 mm notch. With h1 at 90° the strip stands up and h2 swings
 * the half and its flap about an upright line, h3's crease lying in the base's plane: beyond 90° it
 * sweeps across the base with the half above and the flap below.
 */
export function hookSheet(): Sheet {
  return testSheet(
    [
      [
        [0, 100],
        [0, -50],
        [160, -50],
        [160, 40],
        [80, 40],
        [80, 0],
        [60, 0],
        [60, 100],
      ],
    ],
    [fold("h1", [0, 0], [60, 0]), fold("h2", [80, -50], [80, 0]), fold("h3", [80, 0], [160, 0])],
    { anchor: [30, 50], imported: { finite: true } },
  );
}

/**
 * A regular slotted container for a box 120 × 80 × 100 mm: a glue flap (30 mm, tapered) on a row of
 * short, long, short and long body panels (80, 120, 80, 120 mm wide, 100 mm deep), each with a top
 * and a bottom flap 40 mm deep, 8 mm slots between flaps. As board needs, the long panels' flap
 * creases lie 4 mm farther out than the short panels', so that the long flaps close over the short
 * ones. Stored as an imported dieline.
 */
export function slottedContainerSheet(): Sheet {
  return slottedContainer({ length: 120, width: 80, depth: 100, caliper: 4, flap: 40, slot: 8, glue: 30 });
}

export interface SlottedContainerSize {
  /** Inside length, width and depth of the box, mm. */
  length: number;
  width: number;
  depth: number;
  /** The board's caliper: the long panels' flap creases lie this much farther out. */
  caliper: number;
  /** Flap depth (half the width unless given), slot width and glue flap width. */
  flap?: number;
  slot?: number;
  glue?: number;
  /** Radius of the flaps' free corners, drawn as arcs of 24 points (0: square corners). */
  corner?: number;
}

/** A quarter arc of 24 pieces about c from angle a0 to a1 (radians, y downward), ends included. */
function arc(c: Point, r: number, a0: number, a1: number): Point[] {
  return Array.from({ length: 25 }, (_, k): Point => {
    const a = a0 + ((a1 - a0) * k) / 24;
    return [c[0] + r * Math.cos(a), c[1] + r * Math.sin(a)];
  });
}

/**
 * A regular slotted container of any size: glue flap, short, long, short and long body panels, a top
 * and a bottom flap on each, the long panels' flap creases staggered out by the caliper so that their
 * flaps close over the short ones. Stored as an imported dieline.
 */
export function slottedContainer(size: SlottedContainerSize): Sheet {
  const { length, width, depth, caliper } = size;
  const widths = [width, length, width, length];
  const flap = size.flap ?? width / 2;
  const slot = size.slot ?? 2 * caliper;
  const glue = size.glue ?? Math.min(40, Math.max(25, depth / 4));
  const taper = Math.min(glue / 3, depth / 10);
  const stagger = caliper;
  const corner = size.corner ?? 0;
  const xs = widths.reduce((acc, w) => [...acc, acc[acc.length - 1] + w], [0]);
  // The top crease line of each panel; the bottom ones mirror it about the middle.
  const crease = (k: number) => (k % 2 === 1 ? -stagger : 0);
  const top: Point[] = [
    [0, 0],
    [0, crease(0)],
  ];
  for (let k = 0; k < 4; k++) {
    const [a, b, y] = [xs[k] + slot / 2, xs[k + 1] - slot / 2, crease(k)];
    const r = Math.min(corner, (b - a) / 2, flap / 2);
    if (r > 0)
      top.push(
        [a, y],
        ...arc([a + r, y - flap + r], r, Math.PI, 1.5 * Math.PI),
        ...arc([b - r, y - flap + r], r, 1.5 * Math.PI, 2 * Math.PI),
        [b, y],
        [xs[k + 1], y],
      );
    else top.push([a, y], [a, y - flap], [b, y - flap], [b, y], [xs[k + 1], y]);
    if (k < 3) top.push([xs[k + 1], crease(k + 1)]);
  }
  const bottom = top.map(([x, y]): Point => [x, depth - y]).reverse();
  const ring: Point[] = [[-glue, taper], ...top, ...bottom, [-glue, depth - taper]];
  const creases = [fold("glue", [0, 0], [0, depth], 0)];
  for (let k = 1; k < 4; k++) creases.push(fold(`body${k}`, [xs[k], 0], [xs[k], depth], 0));
  for (let k = 0; k < 4; k++) {
    const [a, b, y] = [xs[k] + slot / 2, xs[k + 1] - slot / 2, crease(k)];
    creases.push(fold(`top${k + 1}`, [a, y], [b, y], 0), fold(`bottom${k + 1}`, [a, depth - y], [b, depth - y], 0));
  }
  return testSheet([ring], creases, { anchor: [width / 2, depth / 2], imported: { finite: true } });
}

/** A candidate with the given signed angles, in crease order unless a sequence is given. */
export function candidateOf(angles: number[], sequence?: string[], base = "p1"): FormationCandidate {
  return {
    name: "测试",
    kind: "closed",
    base,
    confidence: 0,
    summary: "",
    hinges: angles.map((angle, i) => ({ id: `h${i + 1}`, angle, reason: "" })),
    sequence: sequence ?? angles.map((_, i) => `h${i + 1}`),
    assumptions: [],
  };
}

/**
 * A 100 × 100 panel (p2) on a 100 × 60 base (p1), with a tab (p3, 50 × 20 unless given) cut out of
 * the panel on three sides, centred across it and hinged `hinge` mm above the base's crease: the
 * creases end where the paper does.
 */
export function cutTabSheet(width = 50, height = 20, hinge = 40): Sheet {
  const x0 = 50 - width / 2;
  const x1 = 50 + width / 2;
  const y0 = 60 + hinge;
  const y1 = y0 + height;
  return testSheet(
    [
      [
        [0, 0],
        [100, 0],
        [100, 160],
        [0, 160],
      ],
    ],
    [fold("c1", [0, 60], [100, 60]), fold("c2", [x0, y0], [x1, y0])],
    {
      anchor: [50, 30],
      imported: { finite: true },
      cuts: [
        { id: "k1", a: [x0, y0], b: [x0, y1] },
        { id: "k2", a: [x0, y1], b: [x1, y1] },
        { id: "k3", a: [x1, y1], b: [x1, y0] },
      ],
    },
  );
}

/** Outlines of a flap hinged on the far edge (y = 100) of a 100 × 100 panel, past that edge. */
export const FLAP_OUTLINES: Record<string, Point[]> = {
  rectangle: [
    [100, 200],
    [0, 200],
  ],
  comb: [
    [100, 200],
    [90, 200],
    [90, 120],
    [70, 120],
    [70, 200],
    [50, 200],
    [50, 120],
    [30, 120],
    [30, 200],
    [10, 200],
    [10, 120],
    [0, 120],
  ],
  L: [
    [100, 130],
    [30, 130],
    [30, 200],
    [0, 200],
  ],
  diamond: [
    [100, 150],
    [50, 200],
    [0, 150],
  ],
  trapezoid: [
    [80, 200],
    [20, 200],
  ],
};

/**
 * A 100 mm panel (p1) and a flap (p2) of one of the `FLAP_OUTLINES` hinged on its far edge, the
 * whole scaled by `scale`; the crease runs the panel's width, ending where the paper does.
 */
export function flapSheet(outline: string, scale = 1): Sheet {
  const ring: Point[] = [[0, 0], [100, 0], [100, 100], ...FLAP_OUTLINES[outline], [0, 100]];
  return testSheet(
    [ring.map(([x, y]): Point => [x * scale, y * scale])],
    [fold("c1", [0, 100 * scale], [100 * scale, 100 * scale], 0)],
    { anchor: [50 * scale, 50 * scale], imported: { finite: true } },
  );
}

/** The face (p1, p2, …) whose flat outline holds the point. */
export function faceAt(sheet: Sheet, point: Point): string {
  const i = formationTopology(sheet).pieces.findIndex((piece) => pointInPolygon(point, piece));
  return `p${i + 1}`;
}

/** A 50 mm wall on the base's edge y = 0 (x from 0 to 100), so that a stack folded on the base is not still flat. */
const WALL: Point[] = [
  [0, 0],
  [0, -50],
  [100, -50],
  [100, 0],
];

/** A point on each of a stack sheet's three layers (`stackSheet`), taco B, P, A; wrap P, A, D; tortilla P, A, C. */
const STACK_LAYERS: Record<"taco" | "wrap" | "tortilla", Point[]> = {
  taco: [
    [-60, 30],
    [50, 30],
    [150, 30],
  ],
  wrap: [
    [50, 30],
    [140, 30],
    [220, 30],
  ],
  tortilla: [
    [50, 30],
    [150, 30],
    [100, 85],
  ],
};

/** The faces (p1, p2, …) of a stack sheet's three layers, in the order `STACK_LAYERS` names them. */
export function stackLayers(sheet: Sheet, kind: "taco" | "wrap" | "tortilla"): string[] {
  return STACK_LAYERS[kind].map((p) => faceAt(sheet, p));
}

/**
 * Three panels 60 mm high lying flat on each other once folded, each sheet with a 50 mm wall on its
 * base P (x 0..100): the taco B | P | A (120 | 100 | 100 mm; B folded over P reaches 20 mm past the
 * crease P | A), the wrap P | A | D (100 | 80 | 80 mm; A folded over P carries D past P's far edge), and
 * the tortilla: a tab C (40 × 50 mm) hinged on P's edge y = 60 and cut from A there, which folded
 * over lies across the crease P | A. Creases in the order the sheet's natural fold sequence takes:
 * the taco's B then A, the wrap's A then D, the tortilla's A then C; the wall's last.
 */
export function stackSheet(kind: "taco" | "wrap" | "tortilla"): Sheet {
  const wall = fold("w", [0, 0], [100, 0]);
  if (kind === "taco")
    return testSheet(
      [[[-120, 0], ...WALL, [200, 0], [200, 60], [-120, 60]]],
      [fold("b", [0, 0], [0, 60]), fold("a", [100, 0], [100, 60]), wall],
      { anchor: [50, 30], imported: { finite: true } },
    );
  if (kind === "wrap")
    return testSheet(
      [[...WALL, [260, 0], [260, 60], [0, 60]]],
      [fold("a", [100, 0], [100, 60]), fold("d", [180, 0], [180, 60]), wall],
      { anchor: [50, 30], imported: { finite: true } },
    );
  return testSheet(
    [[...WALL, [200, 0], [200, 60], [120, 60], [120, 110], [80, 110], [80, 60], [0, 60]]],
    [fold("a", [100, 0], [100, 60]), fold("c", [80, 60], [100, 60]), wall],
    { anchor: [50, 30], imported: { finite: true }, cuts: [{ id: "k", a: [100, 60], b: [120, 60] }] },
  );
}

/**
 * A 100 × 80 × 40 mm box whose two lids, hinged on the top edges of its long walls, close into one
 * plane as combs: `fingers` fingers across the 100 mm width, taken in turn by the one lid and the
 * other, each reaching the other lid's 10 mm spine; neighbouring fingers overlap by `overlap` mm.
 * Creases: the walls' (north, south, west, east), then the north lid's and the south lid's.
 */
export function combLidSheet(fingers: number, overlap = 0): Sheet {
  const w = 100 / fingers;
  const sides = (k: number): [number, number] => [
    k * w - (k > 0 ? overlap / 2 : 0),
    (k + 1) * w + (k + 1 < fingers ? overlap / 2 : 0),
  ];
  // The far side of a lid from x = 0 to 100, its spine's edge at `spine`, its fingers' tips at `tip`.
  const comb = (own: number, spine: number, tip: number): Point[] => {
    const out: Point[] = [];
    for (let k = own; k < fingers; k += 2) {
      const [a, b] = sides(k);
      out.push([a, spine], [a, tip], [b, tip], [b, spine]);
    }
    return out;
  };
  const north = comb(0, -50, -110);
  const south = comb(1, 130, 190).reverse();
  const ring: Point[] = [
    [0, 0],
    [0, -50],
    ...north.filter((p) => !(p[0] === 0 && p[1] === -50)),
    [100, -50],
    [100, 0],
    [140, 0],
    [140, 80],
    [100, 80],
    [100, 130],
    ...south.filter((p) => !(p[0] === 100 && p[1] === 130)),
    [0, 130],
    [0, 80],
    [-40, 80],
    [-40, 0],
  ];
  const unique = ring.filter((p, i) => i === 0 || p[0] !== ring[i - 1][0] || p[1] !== ring[i - 1][1]);
  return testSheet(
    [unique],
    [
      fold("wn", [0, 0], [100, 0]),
      fold("ws", [0, 80], [100, 80]),
      fold("ww", [0, 0], [0, 80]),
      fold("we", [100, 0], [100, 80]),
      fold("ln", [0, -40], [100, -40]),
      fold("ls", [0, 120], [100, 120]),
    ],
    { anchor: [50, 40], imported: { finite: true } },
  );
}

/**
 * A strip of panels 60 mm high (widths from x = 0) with a 50 mm wall on the edge y = 0 of panel
 * `base`, so that the strip folded flat is not still flat. Creases: between the panels in order,
 * then the wall's.
 */
export function walledStripSheet(widths: number[], base: number): Sheet {
  const xs = widths.reduce((acc, w) => [...acc, acc[acc.length - 1] + w], [0]);
  const [x0, x1] = [xs[base], xs[base + 1]];
  const end = xs[xs.length - 1];
  return testSheet(
    [
      [
        [0, 0],
        [x0, 0],
        [x0, -50],
        [x1, -50],
        [x1, 0],
        [end, 0],
        [end, 60],
        [0, 60],
      ],
    ],
    [...xs.slice(1, -1).map((x, k) => fold(`s${k + 1}`, [x, 0], [x, 60], 0)), fold("w", [x0, 0], [x1, 0], 0)],
    { anchor: [(x0 + x1) / 2, 30], imported: { finite: true } },
  );
}

/**
 * A 100 × 100 panel (p1 side) and a flap of the same size hinged on its far edge, the flap with a
 * round hole of radius 25 drawn with 128 points and its free corners rounded (radius 10, 24
 * points each), the whole scaled by `scale`.
 */
export function holedFlapSheet(scale = 1): Sheet {
  const ring: Point[] = [
    [0, 0],
    [100, 0],
    [100, 100],
    ...arc([90, 190], 10, 0, Math.PI / 2),
    ...arc([10, 190], 10, Math.PI / 2, Math.PI),
    [0, 100],
  ];
  const hole = Array.from({ length: 128 }, (_, k): Point => {
    const a = (-2 * Math.PI * k) / 128;
    return [50 + 25 * Math.cos(a), 150 + 25 * Math.sin(a)];
  });
  const s = (p: Point): Point => [p[0] * scale, p[1] * scale];
  return testSheet([ring.map(s), hole.map(s)], [fold("c1", s([0, 100]), s([100, 100]), 0)], {
    anchor: s([50, 50]),
    imported: { finite: true },
  });
}

/**
 * A box corner, stored as an imported dieline: a 100 mm square base (x, y from 0 to 100), a front wall
 * (y from -50 to 0) and a side wall (x from -50 to 0) on two of its edges, and a flap hinged on the
 * side wall's front edge (y = 0), beside the front wall. The flap runs `width` mm along that edge
 * from the side wall's outer end and `depth` mm out; the whole 50 × 50 corner, cut from the front
 * wall along x = 0, unless given. Creases: the front wall's, the side wall's, the flap's. Stood up,
 * the flap lies in the front wall's plane beside it; the side wall turning up then swings it there.
 */
export function cornerSheet(width = 50, depth = 50): Sheet {
  const creases = [fold("w", [0, 0], [100, 0]), fold("s", [0, 0], [0, 100]), fold("f", [-50, 0], [width - 50, 0])];
  const extra = { anchor: [50, 50] as Point, imported: { finite: true } };
  if (width >= 50 && depth >= 50)
    return testSheet(
      [
        [
          [-50, -50],
          [100, -50],
          [100, 100],
          [-50, 100],
        ],
      ],
      creases,
      { ...extra, cuts: [{ id: "k", a: [0, -50], b: [0, 0] }] },
    );
  return testSheet(
    [
      [
        [width - 50, 0],
        [width - 50, -depth],
        [-50, -depth],
        [-50, 100],
        [100, 100],
        [100, -50],
        [0, -50],
        [0, 0],
      ],
    ],
    creases,
    extra,
  );
}
