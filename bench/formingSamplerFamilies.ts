// The families of sheets and candidates the forming sampler holds the check against: seeded random
// candidates per family, each a case the independent judges follow through every step.
import { sampleProject } from "../web/model/samples";
import type { Sheet } from "../web/model/types";
import {
  accordionSheet,
  candidateOf,
  cartonSheet,
  combLidSheet,
  cornerSheet,
  crossSheet,
  cutTabSheet,
  earTraySheet,
  faceAt,
  FLAP_OUTLINES,
  flapSheet,
  holedFlapSheet,
  hookSheet,
  stackLayers,
  stackSheet,
  stripSheet,
  walledStripSheet,
} from "../web/forming/testFixtures";
import {
  defaultFormationSettings,
  defaultFormationTarget,
  type FormationCandidate,
  type FormationSettings,
  type FormationTarget,
} from "../web/forming/records";
import { formationTopology } from "../web/forming/topology";

export interface Case {
  name: string;
  sheet: Sheet;
  candidate: FormationCandidate;
  target: FormationTarget;
  settings: FormationSettings;
}

/** Shuffles a list in place (Fisher-Yates, from its end). */
function shuffle<T>(list: T[], random: () => number): void {
  for (let i = list.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [list[i], list[j]] = [list[j], list[i]];
  }
}

export const settings = defaultFormationSettings();
export const other = (patch: Partial<FormationTarget> = {}): FormationTarget => ({
  ...defaultFormationTarget(),
  kind: "other",
  ...patch,
});

/**
 * Flaps folded back to within a few degrees of flat, with board (no zero thickness): a 60 mm panel
 * and a 10 mm flap on either side of a base, from 0.05° to 5° off flat either way.
 */
function nearFlatCases(count: number, seed: number): Omit<Case, "settings">[] {
  const random = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  const out: Omit<Case, "settings">[] = [];
  for (let k = 0; k < count; k++) {
    const sheet = stripSheet([60, 80, 10]);
    const off = () => (random() < 0.5 ? -1 : 1) * 0.05 * Math.pow(100, random());
    const angles = [180 - Math.abs(off()), 180 - Math.abs(off())].map((a) => (random() < 0.5 ? a : -a));
    const order = random() < 0.5 ? ["h1", "h2"] : ["h2", "h1"];
    const fixed = { h1: angles[0], h2: angles[1] };
    out.push({
      name: `near flat ${k + 1}`,
      sheet,
      candidate: candidateOf(angles, order, "p2"),
      target: other({ base: "p2", complete: true, angles: fixed }),
    });
  }
  return out;
}

/**
 * A panel and a flap folded back onto it to within 0.01°-20° of flat either way, the flap from a
 * fifth as long as the panel to half again as long (reaching past it), numbered either way round.
 */
function pastPanelCases(count: number, seed: number): Omit<Case, "settings">[] {
  const random = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  const out: Omit<Case, "settings">[] = [];
  for (let k = 0; k < count; k++) {
    const panel = Math.round(20 + random() * 280);
    const flap = Math.round(panel * (0.2 + random() * 1.3));
    const off = 0.01 * Math.pow(2000, random());
    const angle = (random() < 0.5 ? -1 : 1) * (180 - off);
    const flapFirst = random() < 0.5;
    const sheet = stripSheet(flapFirst ? [flap, panel] : [panel, flap]);
    if (flapFirst) sheet.anchor = [flap + panel / 2, 30];
    const base = flapFirst ? "p2" : "p1";
    out.push({
      name: `past panel ${k + 1} (${panel} | ${flap} mm at ${angle.toFixed(3)}°)`,
      sheet,
      candidate: candidateOf([angle], undefined, base),
      target: other({ base, complete: true, angles: { h1: angle } }),
    });
  }
  return out;
}

/** A panel folded up from its base with a tab of random size cut out of it, folded either way in either order. */
function tabCases(count: number, seed: number): Omit<Case, "settings">[] {
  const random = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  const out: Omit<Case, "settings">[] = [];
  for (let k = 0; k < count; k++) {
    const width = Math.round(10 + random() * 80);
    const height = Math.round(5 + random() * 45);
    const hinge = Math.round(2 + random() * (95 - height - 2));
    const sheet = cutTabSheet(width, height, hinge);
    const angle = () =>
      (random() < 0.5 ? -1 : 1) * (random() < 0.5 ? 45 * Math.ceil(random() * 4) : Math.round(random() * 180));
    const angles = [angle(), angle()];
    const order = random() < 0.5 ? ["h1", "h2"] : ["h2", "h1"];
    out.push({
      name: `tab ${k + 1} (${width} × ${height} at ${hinge} mm)`,
      sheet,
      candidate: candidateOf(angles, order),
      target: other({ complete: true, angles: { h1: angles[0], h2: angles[1] } }),
    });
  }
  return out;
}

/**
 * Four panels 20-120 mm wide stacked back to within 0-10° of flat on each crease, either way, in
 * random orders: a panel lying on its neighbour may reach onto the next.
 */
function stackCases(count: number, seed: number): Omit<Case, "settings">[] {
  const random = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  const out: Omit<Case, "settings">[] = [];
  for (let k = 0; k < count; k++) {
    const sheet = stripSheet([0, 1, 2, 3].map(() => Math.round(20 + random() * 100)));
    const angles = [0, 1, 2].map(() => (random() < 0.5 ? -1 : 1) * (180 - (random() < 0.3 ? 0 : random() * 10)));
    const order = ["h1", "h2", "h3"];
    shuffle(order, random);
    const base = `p${1 + Math.floor(random() * 4)}`;
    out.push({
      name: `stack ${k + 1}`,
      sheet,
      candidate: candidateOf(angles, order, base),
      target: other({ base, complete: true, angles: Object.fromEntries(angles.map((a, i) => [`h${i + 1}`, a])) }),
    });
  }
  return out;
}

/** An angle near flat (0.01°-20° off, either way) or a multiple of 45°, either way. */
function nearFlatOr45(random: () => number): number {
  const sign = random() < 0.5 ? -1 : 1;
  return sign * (random() < 0.6 ? 180 - 0.01 * Math.pow(2000, random()) : 45 * Math.ceil(random() * 4));
}

/**
 * Flaps of odd outlines (rectangle, comb, L, diamond, trapezoid) on a panel, scaled from 30 to 300
 * mm, folded back near flat or by a multiple of 45°: a verdict must not follow the triangulation.
 */
function oddOutlineCases(count: number, seed: number): Omit<Case, "settings">[] {
  const random = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  const names = Object.keys(FLAP_OUTLINES);
  const out: Omit<Case, "settings">[] = [];
  for (let k = 0; k < count; k++) {
    const name = names[Math.floor(random() * names.length)];
    const scale = 0.3 * Math.pow(10, random());
    const angle = nearFlatOr45(random);
    out.push({
      name: `odd outline ${k + 1} (${name} × ${scale.toFixed(2)} at ${angle.toFixed(3)}°)`,
      sheet: flapSheet(name, scale),
      candidate: candidateOf([angle]),
      target: other({ complete: true, angles: { h1: angle } }),
    });
  }
  return out;
}

/**
 * Big sheets: strips of three panels 300-1,300 mm wide, each crease near flat or a multiple of
 * 45°, in random orders on a random base.
 */
function bigSheetCases(count: number, seed: number): Omit<Case, "settings">[] {
  const random = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  const out: Omit<Case, "settings">[] = [];
  for (let k = 0; k < count; k++) {
    const widths = [0, 1, 2].map(() => Math.round(300 + random() * 1000));
    const angles = [nearFlatOr45(random), nearFlatOr45(random)];
    const order = random() < 0.5 ? ["h1", "h2"] : ["h2", "h1"];
    const base = `p${1 + Math.floor(random() * 3)}`;
    out.push({
      name: `big sheet ${k + 1} (${widths.join(" | ")} mm)`,
      sheet: stripSheet(widths),
      candidate: candidateOf(angles, order, base),
      target: other({ base, complete: true, angles: { h1: angles[0], h2: angles[1] } }),
    });
  }
  return out;
}

/** Every pair of the given faces, as contacts. */
const allPairs = (faces: string[]) => faces.flatMap((a, i) => faces.slice(i + 1).map((b) => ({ a, b })));

/** A candidate whose target fixes its own angles, complete, with the given contacts. */
function fixedCase(
  name: string,
  sheet: Sheet,
  angles: number[],
  order: string[],
  base: string,
  contacts: { a: string; b: string }[],
): Omit<Case, "settings"> {
  const fixed = Object.fromEntries(angles.map((a, i) => [`h${i + 1}`, a]));
  return {
    name,
    sheet,
    candidate: candidateOf(angles, order, base),
    target: other({ base, complete: true, angles: fixed, contacts }),
  };
}

/**
 * The taco, the wrap and the tortilla (`stackSheet`), each folded in the order the sheet gives and
 * in the other, flat (180°, 179.99°) or tilted 0.5°-2° back from flat, the wall at 90°. With board
 * the flat ones declare their layers' pairs as contacts (the odd cases run with board).
 */
function stackedCases(count: number, seed: number): Omit<Case, "settings">[] {
  const random = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  const out: Omit<Case, "settings">[] = [];
  for (let k = 0; k < count; k++) {
    const kind = (["taco", "wrap", "tortilla"] as const)[Math.floor(random() * 3)];
    const sheet = stackSheet(kind);
    const base = faceAt(sheet, [50, 30]);
    const tilt = random() < 0.5 ? (random() < 0.5 ? 0 : 0.01) : 0.5 + 1.5 * random();
    const angle = 180 - tilt;
    const order = random() < 0.5 ? ["h1", "h2", "h3"] : ["h2", "h1", "h3"];
    const contacts = k % 2 === 1 && tilt <= 0.01 ? allPairs(stackLayers(sheet, kind)) : [];
    out.push({
      name: `${kind} ${k + 1} (${order.join(" ")} at ${angle.toFixed(2)}°)`,
      sheet,
      candidate: candidateOf([angle, angle, 90], order, base),
      target: other({ base, complete: true, angles: { h1: angle, h2: angle, h3: 90 }, contacts }),
    });
  }
  return out;
}

/**
 * Random stacks: strips of three to five panels 40-120 mm wide with a wall on one (the base), every
 * crease folded flat either way or tilted 0.5°-2° back from flat, in random orders. With board the
 * flat ones declare every pair of panels a contact (the odd cases run with board).
 */
function randomStackCases(count: number, seed: number): Omit<Case, "settings">[] {
  const random = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  const out: Omit<Case, "settings">[] = [];
  for (let k = 0; k < count; k++) {
    const n = 3 + Math.floor(random() * 3);
    const widths = Array.from({ length: n }, () => Math.round(40 + random() * 80));
    const b = Math.floor(random() * n);
    const sheet = walledStripSheet(widths, b);
    const tilted = random() < 0.5;
    const angles = widths.slice(1).map(() => (random() < 0.5 ? -1 : 1) * (180 - (tilted ? 0.5 + 1.5 * random() : 0)));
    angles.push(90);
    const order = Array.from({ length: n }, (_, i) => `h${i + 1}`);
    shuffle(order, random);
    const xs = widths.reduce((acc, w) => [...acc, acc[acc.length - 1] + w], [0]);
    const panels = widths.map((w, i) => faceAt(sheet, [xs[i] + w / 2, 30]));
    const base = panels[b];
    const name = `random stack ${k + 1} (${widths.join(" | ")} mm, base ${b + 1})`;
    out.push(fixedCase(name, sheet, angles, order, base, k % 2 === 1 && !tilted ? allPairs(panels) : []));
  }
  return out;
}

/**
 * Faces of many points: boxes closed by two comb lids (4-40 fingers, touching or overlapping by
 * 0.05 mm or by a tenth to half a finger's width), the lids at 90° or 0.5°-2° off, in random orders; and flaps with a
 * round hole of 128 points and rounded corners, 30-300 mm, folded near flat or by a multiple of 45°.
 */
function manyPointCases(count: number, seed: number): Omit<Case, "settings">[] {
  const random = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  const out: Omit<Case, "settings">[] = [];
  for (let k = 0; k < count; k++) {
    if (random() < 0.5) {
      const scale = 0.3 * Math.pow(10, random());
      const angle = nearFlatOr45(random);
      out.push({
        name: `holed flap ${k + 1} (× ${scale.toFixed(2)} at ${angle.toFixed(3)}°)`,
        sheet: holedFlapSheet(scale),
        candidate: candidateOf([angle]),
        target: other({ complete: true, angles: { h1: angle } }),
      });
      continue;
    }
    const fingers = 4 + Math.floor(random() * 37);
    // Past half a finger's width a lid's own fingers would close up.
    const overlap = [0, 0.05, (0.1 + 0.4 * random()) * (100 / fingers)][Math.floor(random() * 3)];
    const sheet = combLidSheet(fingers, overlap);
    const base = faceAt(sheet, [50, 40]);
    const lid = () => 90 + (random() < 0.5 ? 0 : (random() < 0.5 ? -1 : 1) * (0.5 + 1.5 * random()));
    const angles = [90, 90, 90, 90, lid(), lid()];
    const order = ["h1", "h2", "h3", "h4"].sort(() => random() - 0.5);
    order.push(...(random() < 0.5 ? ["h5", "h6"] : ["h6", "h5"]));
    out.push({
      name: `comb lids ${k + 1} (${fingers} fingers, ${overlap.toFixed(3)} mm over, lids ${angles[4].toFixed(2)}° ${angles[5].toFixed(2)}°)`,
      sheet,
      candidate: candidateOf(angles, order, base),
      target: other({ base, complete: true, angles: Object.fromEntries(angles.map((a, i) => [`h${i + 1}`, a])) }),
    });
  }
  return out;
}

/**
 * Strips folded flat with small tilts between the 180° folds: four or five panels of 10-40 mm, as
 * often all of one width, with a wall on one (the base), in random orders: the first fold flat,
 * each fold between folded flat or tilted 3-44°, the last turned 140-180°, each either way. So a
 * face is carried onto another, lifted a little off it about a line where another crease lies, and
 * swept about that line. With board every pair of panels is a declared contact.
 */
function tiltedStripCases(count: number, seed: number): Omit<Case, "settings">[] {
  const random = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  const out: Omit<Case, "settings">[] = [];
  for (let k = 0; k < count; k++) {
    const n = 4 + Math.floor(random() * 2);
    const one = [10, 20, 30][Math.floor(random() * 3)];
    const widths = Array.from({ length: n }, () =>
      random() < 0.5 ? one : [10, 20, 20, 30, 40][Math.floor(random() * 5)],
    );
    const b = Math.floor(random() * n);
    const sheet = walledStripSheet(widths, b);
    const order = Array.from({ length: n - 1 }, (_, i) => `h${i + 1}`);
    shuffle(order, random);
    const angles: number[] = new Array<number>(n).fill(90);
    order.forEach((id, place) => {
      const a = place === 0 ? 180 : place === n - 2 ? 140 + 40 * random() : random() < 0.5 ? 180 : 3 + 41 * random();
      angles[Number(id.slice(1)) - 1] = ((random() < 0.5 ? -1 : 1) * Math.round(Math.min(180, a) * 100)) / 100;
    });
    // The wall stands up first, out of the way of the strip.
    order.unshift(`h${n}`);
    const xs = widths.reduce((acc, w) => [...acc, acc[acc.length - 1] + w], [0]);
    const panels = widths.map((w, i) => faceAt(sheet, [xs[i] + w / 2, 30]));
    const name = `tilted strip ${k + 1} (${widths.join(" | ")} mm, base ${b + 1})`;
    out.push(fixedCase(name, sheet, angles, order, panels[b], k % 2 === 1 ? allPairs(panels) : []));
  }
  return out;
}

/**
 * Box corners with a flap (`cornerSheet`): the flap 5-50 mm along the side wall's front edge and
 * 5-50 mm deep, the walls at 90° either way or 0.5-2° off, the flap at 90° or 180° either way or
 * a little off, in random orders. With board the flap is a declared contact of both walls.
 */
function cornerCases(count: number, seed: number): Omit<Case, "settings">[] {
  const random = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  const out: Omit<Case, "settings">[] = [];
  for (let k = 0; k < count; k++) {
    const whole = random() < 0.4;
    const width = whole ? 50 : Math.round(5 + random() * 45);
    const depth = whole ? 50 : Math.round(5 + random() * 45);
    const sheet = cornerSheet(width, depth);
    const off = () => (random() < 0.6 ? 0 : (random() < 0.5 ? -1 : 1) * (0.5 + 1.5 * random()));
    const sign = () => (random() < 0.75 ? 1 : -1);
    const angles = [
      sign() * (90 + off()),
      sign() * (90 + off()),
      sign() * ((random() < 0.6 ? 90 : 180) - Math.abs(off())),
    ];
    const order = ["h1", "h2", "h3"];
    shuffle(order, random);
    const [base, wall, side, flap] = (
      [
        [50, 50],
        [50, -25],
        [-25, 50],
        [-47, -3],
      ] as [number, number][]
    ).map((p) => faceAt(sheet, p));
    const contacts = [
      { a: flap, b: wall },
      { a: flap, b: side },
    ];
    out.push(
      fixedCase(
        `corner ${k + 1} (flap ${width} × ${depth} mm)`,
        sheet,
        angles,
        order,
        base,
        k % 2 === 1 ? contacts : [],
      ),
    );
  }
  return out;
}

/**
 * Seeded random candidates per family: angles mostly multiples of 45°, random orders and bases, the
 * target complete with the candidate's own angles, so that a pass is the certificate itself.
 */
export function randomCases(family: () => Sheet, count: number, seed: number): Omit<Case, "settings">[] {
  const random = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  const out: Omit<Case, "settings">[] = [];
  for (let k = 0; k < count; k++) {
    const sheet = family();
    const n = sheet.creases.length;
    const faces = formationTopology(sheet).pieces.length;
    const angles = Array.from({ length: n }, () =>
      random() < 0.7 ? 45 * (Math.floor(random() * 9) - 4) : Math.round(random() * 360 - 180),
    );
    const order = Array.from({ length: n }, (_, i) => `h${i + 1}`);
    shuffle(order, random);
    const base = `p${1 + Math.floor(random() * faces)}`;
    const fixed = Object.fromEntries(angles.map((a, i) => [`h${i + 1}`, a]));
    out.push({
      name: `random ${k + 1}`,
      sheet,
      candidate: candidateOf(angles, order, base),
      target: other({ base, complete: true, angles: fixed }),
    });
  }
  return out;
}

/** A strip E | R | Q | P on P folded R flat onto Q, E lifted off it, then Q turned (the swing-through). */
function swingCase(name: string, sheet: Sheet, random: () => number, k: number): Omit<Case, "settings"> {
  // Mostly E lifted away from P and Q turned away from E (collision-free), else either way.
  const away = random() < 0.75;
  const sign = () => (away ? -1 : random() < 0.5 ? -1 : 1);
  const angles = [sign() * Math.round(10 + 35 * random()), 180, sign() * Math.round(120 + 50 * random())];
  const base = faceAt(sheet, [sheet.polygon[0][2][0] - 10, 30]);
  const panels = [0, 1, 2].map((i) => `p${i + 1}`).filter((p) => p !== base);
  return fixedCase(name, sheet, angles, ["h2", "h1", "h3"], base, k % 2 === 1 ? allPairs([...panels, base]) : []);
}

/**
 * The swing-through with E's crease slanted 5-15° either way: E lies over P on one side of the line
 * Q turns about and over Q on the other, and leans across it as Q turns. Panels 20-40 mm, P 60-120.
 */
function slantedCreaseCases(count: number, seed: number): Omit<Case, "settings">[] {
  const random = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  return Array.from({ length: count }, (_, k) => {
    const widths = [20 + Math.round(20 * random()), 20 + Math.round(20 * random())];
    widths.push(widths[1], 60 + Math.round(60 * random()));
    const slant = (random() < 0.5 ? -1 : 1) * (5 + 10 * random());
    const sheet = stripSheet(widths, [slant]);
    sheet.anchor = [widths[0] + widths[1] + widths[2] + widths[3] / 2, 30];
    return swingCase(`slanted crease ${k + 1} (${widths.join(" | ")} mm, ${slant.toFixed(1)}°)`, sheet, random, k);
  });
}

/** The swing-through with R 1-10 mm wider or narrower than Q: E's crease lands off the line Q turns about. */
function offsetCreaseCases(count: number, seed: number): Omit<Case, "settings">[] {
  const random = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  return Array.from({ length: count }, (_, k) => {
    const q = 20 + Math.round(20 * random());
    const off = (random() < 0.5 ? -1 : 1) * (1 + 9 * random());
    const widths = [20 + Math.round(20 * random()), q + off, q, 60 + Math.round(60 * random())];
    const sheet = stripSheet(widths);
    sheet.anchor = [widths[0] + widths[1] + widths[2] + widths[3] / 2, 30];
    return swingCase(`offset crease ${k + 1} (${widths.map((w) => w.toFixed(1)).join(" | ")} mm)`, sheet, random, k);
  });
}

/**
 * Stacks with one tilted layer: strips of four or five panels 20-60 mm on a wall, every crease
 * folded flat either way but one lifted 10-45°, its crease slanted up to 15° half the time, in
 * random orders. With board every pair of panels is a declared contact.
 */
function oneTiltedLayerCases(count: number, seed: number): Omit<Case, "settings">[] {
  const random = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  const out: Omit<Case, "settings">[] = [];
  for (let k = 0; k < count; k++) {
    const n = 4 + Math.floor(random() * 2);
    const widths = Array.from({ length: n }, () => 20 + Math.round(40 * random()));
    const b = Math.floor(random() * n);
    const sheet = walledStripSheet(widths, b);
    const tilted = Math.floor(random() * (n - 1));
    const slant = random() < 0.5 ? (random() < 0.5 ? -1 : 1) * 15 * random() : 0;
    const lean = Math.tan((slant * Math.PI) / 180) * 30;
    const crease = sheet.creases[tilted];
    crease.a = [crease.a[0] - lean, crease.a[1]];
    crease.b = [crease.b[0] + lean, crease.b[1]];
    const angles = widths.slice(1).map((_, i) => (random() < 0.5 ? -1 : 1) * (i === tilted ? 10 + 35 * random() : 180));
    angles.push(90);
    const order = Array.from({ length: n - 1 }, (_, i) => `h${i + 1}`);
    shuffle(order, random);
    order.unshift(`h${n}`);
    const xs = widths.reduce((acc, w) => [...acc, acc[acc.length - 1] + w], [0]);
    const panels = widths.map((w, i) => faceAt(sheet, [xs[i] + w / 2, 30]));
    const name = `one tilted layer ${k + 1} (${widths.join(" | ")} mm, base ${b + 1}, h${tilted + 1} slanted ${slant.toFixed(1)}°)`;
    out.push(fixedCase(name, sheet, angles, order, panels[b], k % 2 === 1 ? allPairs(panels) : []));
  }
  return out;
}

/** A family: its cases for a count and seed, and its mode when it has one (else half of each). */
export interface Family {
  name: string;
  cases: (count: number, seed: number) => Omit<Case, "settings">[];
  mode?: "board" | "zero";
}

const sheetFamily = (name: string, make: () => Sheet): Family => ({
  name,
  cases: (count, seed) => randomCases(make, count, seed),
});

/** In the order of their seeds: a family's place fixes its candidates. */
export const families: Family[] = [
  sheetFamily("cross", () => crossSheet()),
  sheetFamily("box sample", () => sampleProject("box").sheets[0]),
  sheetFamily("accordion of 4", () => accordionSheet(3)),
  sheetFamily("accordion of 6", () => accordionSheet(5)),
  sheetFamily("strip", () => stripSheet([141.4213562, 175, 141.4213562])),
  sheetFamily("tray with ears", () => earTraySheet()),
  sheetFamily("tuck-end carton", () => cartonSheet()),
  sheetFamily("hook (three faces)", () => hookSheet()),
  { name: "flaps near flat, with board", cases: nearFlatCases, mode: "board" },
  { name: "flaps past their panel, with board", cases: pastPanelCases, mode: "board" },
  { name: "tabs cut out of folded panels", cases: tabCases },
  { name: "stacks near flat, zero thickness", cases: stackCases, mode: "zero" },
  { name: "flaps of odd outlines", cases: oddOutlineCases },
  { name: "big sheets", cases: bigSheetCases },
  { name: "layers lying flat (taco, wrap, tortilla)", cases: stackedCases },
  { name: "random stacks of three to five layers", cases: randomStackCases },
  { name: "faces of many points", cases: manyPointCases },
  { name: "strips folded flat with small tilts between", cases: tiltedStripCases },
  { name: "box corners with flaps", cases: cornerCases },
  { name: "swing-through with a slanted crease", cases: slantedCreaseCases },
  { name: "swing-through with a crease off the turning line", cases: offsetCreaseCases },
  { name: "stacks with one tilted layer", cases: oneTiltedLayerCases },
];
