import { describe, expect, it } from "vitest";
import { checkCandidate, ORDER_UNKNOWN, PROCESS_UNKNOWN } from "./check";
import { defaultFormationSettings, defaultFormationTarget, type FormationTarget } from "./records";
import { generateCandidates } from "./solve";
import type { Sheet } from "../model/types";
import {
  accordionSheet,
  candidateOf,
  cornerSheet,
  earTraySheet,
  faceAt,
  stackLayers,
  stackSheet,
  stripSheet,
} from "./testFixtures";
import { followPoints, sampleMotion } from "./testSampler";

// Three sheets whose folds lie flat on each other: the taco (B | P | A, B over P reaching past the
// crease P | A), the wrap (P | A | D, A carrying D over P) and the tortilla (a tab C cut from A and
// hinged on P, lying across the crease P | A), each with a wall standing on P. Creases in the
// sheet's own order: the taco's B then A, the wrap's A then D, the tortilla's A then C, the wall last.
describe("faces lying flat on each other keep their order", () => {
  it.each([
    // sheet, fold order, passes through: the taco's A lifts through B's tip, the wrap's D turns
    // down through P, the tortilla's A lifts through C's half over it; the other orders fold.
    ["taco", ["h1", "h2", "h3"], true],
    ["taco", ["h2", "h1", "h3"], false],
    ["wrap", ["h1", "h2", "h3"], true],
    ["wrap", ["h2", "h1", "h3"], false],
    ["tortilla", ["h2", "h1", "h3"], true],
    ["tortilla", ["h1", "h2", "h3"], false],
  ] as ["taco" | "wrap" | "tortilla", string[], boolean][])(
    "%s folded %j passes paper through paper: %s (zero thickness, and board with the layers declared)",
    (kind, order, through) => {
      const sheet = stackSheet(kind);
      const base = faceAt(sheet, [50, 30]);
      const faces = stackLayers(sheet, kind);
      const contacts = faces.flatMap((a, i) => faces.slice(i + 1).map((b) => ({ a, b })));
      for (const tol of [0.1, 2, 6])
        for (const angle of [180, 179.99])
          for (const zero of [true, false]) {
            const target: FormationTarget = {
              ...defaultFormationTarget(base),
              kind: "other",
              complete: true,
              angles: { h1: angle, h2: angle, h3: 90 },
              contacts: zero ? [] : contacts,
            };
            const settings = { ...defaultFormationSettings(), positionTolerance: tol, allowCoplanarContact: zero };
            const r = checkCandidate(sheet, candidateOf([angle, angle, 90], order, base), target, settings);
            if (through) {
              expect([r.status, r.process.status]).toEqual(["failed", "failed"]);
              // Found as the second fold starts to part the layers.
              expect(r.collisions).toHaveLength(1);
              expect(r.collisions[0].progress).toBeCloseTo(1 / 3, 12);
            } else {
              expect(r.collisions).toEqual([]);
              expect([r.status, r.process.status]).toEqual(["satisfied", "passed"]);
            }
          }
      // The independent judge, learning the order pose by pose, sees the same.
      const motion = {
        angles: [180, 180, 90],
        order: order.map((id) => Number(id.slice(1)) - 1),
        base: Number(base.slice(1)) - 1,
      };
      const found = sampleMotion(sheet, motion, { tol: 0.1, angTol: 0.1, flatAllowed: true, contacts: [] }, 200);
      expect(found.length > 0).toBe(through);
    },
  );

  it.each([
    ["taco", true],
    ["taco", false],
    ["wrap", true],
    ["wrap", false],
  ] as ["taco" | "wrap", boolean][])(
    "has the generate job fold the %s in the order its layers allow (zero thickness: %s, else board with the layers declared)",
    (kind, zero) => {
      const sheet = stackSheet(kind);
      const base = faceAt(sheet, [50, 30]);
      const faces = stackLayers(sheet, kind);
      const target: FormationTarget = {
        ...defaultFormationTarget(base),
        kind: "other",
        complete: true,
        angles: { h1: 180, h2: 180, h3: 90 },
        contacts: zero ? [] : faces.flatMap((a, i) => faces.slice(i + 1).map((b) => ({ a, b }))),
      };
      for (const tol of [0.1, 2]) {
        const settings = { ...defaultFormationSettings(), positionTolerance: tol, allowCoplanarContact: zero };
        const results = generateCandidates(sheet, target, settings);
        // By depth the sheet's crease order comes first, and fails; the fold the other layer lies
        // beneath, first, passes.
        expect(results[0].candidate.sequence).toEqual(["h2", "h1", "h3"]);
        expect([results[0].report.status, results[0].report.process.status]).toEqual(["satisfied", "passed"]);
        for (const { candidate, report } of results)
          if (candidate.sequence.indexOf("h1") < candidate.sequence.indexOf("h2"))
            expect([report.status, report.process.status]).toEqual(["failed", "failed"]);
      }
    },
  );

  it.each([
    // An accordion of four 10 mm panels on its last (p4): p1 to p3 hang down from p4's edge, p2 and
    // p1 fold back up onto p3, then p1 turns over about p4's edge and lies on p4 halfway, at 90°,
    // before going on down through it to p2.
    ["accordion", "p4", [180, 180, -90], 0.1, [0, 3], 5 / 6, accordionSheet(3), ["h3", "h2", "h1"]],
    // The same on p3 at 6 mm: p4 hangs at -45°, then p2 and p1 fold under p3. p1 comes within 6 mm
    // of p4 some 40° before the end and goes on through it, its far edge, beside p4 when they met,
    // ending 7 mm past p4's plane over it.
    ["accordion", "p3", [180, -180, -45], 6, [0, 3], 5 / 8, accordionSheet(3), ["h3", "h2", "h1"]],
    // A strip of 61 | 96 | 105 | 92 mm on p3 at 6 mm: p4 folds back over p3 to 176°, its tip 6.4 mm
    // up; then p2 folds over to 178.4°, down onto p4 and on through its tip, 6.2 mm under it there.
    ["strip", "p3", [-175, 178.4, 176], 6, [1, 3], 85 / 128, stripSheet([61, 96, 105, 92]), ["h3", "h2", "h1"]],
    // A strip of 108 | 74 | 110 | 23 mm on p2 at 6 mm: p1 folds back over p2 to -176°, reaching 34 mm
    // over p3, its tip 7.5 mm up, within 6 mm of p3 for the first 12 mm; p4 folds away; then p3 turns
    // up to -171° through p1's tip, which lay flat on it as the step began.
    ["strip", "p2", [-176, -171, 176], 6, [0, 2], 2 / 3, stripSheet([108, 74, 110, 23]), ["h1", "h3", "h2"]],
    // A strip of 107 | 101 | 111 | 85 mm on p4 at 6 mm: p1 to p3 fold onto p4, p1 folds back over p2
    // and reaches 6 mm over p3, then p2 turns over onto p3 and p1's tip down through p3. Along p3's
    // normal the tip never gets 6 mm off it; along p1's own it does.
    [
      "strip",
      "p4",
      [179.2944769697704, 176.80624268334648, 180],
      6,
      [0, 2],
      2 / 3,
      stripSheet([107, 101, 111, 85]),
      ["h3", "h1", "h2"],
    ],
  ] as [string, string, number[], number, [number, number], number, Sheet, string[]][])(
    "fails a face turning through another it has come to lie flat on: %s on %s, angles %j at %s mm",
    (_kind, base, angles, tol, [a, b], progress, sheet, order) => {
      const certified: [number, number][] = [];
      const r = checkCandidate(
        sheet,
        candidateOf(angles, order, base),
        {
          ...defaultFormationTarget(base),
          kind: "other",
          complete: true,
          angles: Object.fromEntries(angles.map((x, i) => [`h${i + 1}`, x])),
        },
        { ...defaultFormationSettings(), positionTolerance: tol, allowCoplanarContact: true },
        0,
        Infinity,
        (t0, t1) => certified.push([t0, t1]),
      );
      expect(r.collisions).toEqual([{ a: `p${a + 1}`, b: `p${b + 1}`, progress: expect.closeTo(progress, 12) }]);
      expect([r.status, r.process.status]).toEqual(["failed", "failed"]);
      const motion = {
        angles,
        order: order.map((id) => Number(id.slice(1)) - 1),
        base: Number(base.slice(1)) - 1,
      };
      const found = sampleMotion(sheet, motion, { tol, angTol: 0.1, flatAllowed: true, contacts: [] }, 200);
      // Found between where the judge sees the face land and where it has passed through, which
      // is not certified.
      expect([found[0].a, found[0].b]).toEqual([a, b]);
      expect(found.filter((x) => ![a, b].includes(x.a) || ![a, b].includes(x.b))).toEqual([]);
      const { since, progress: through } = found[0];
      expect(since! <= progress && progress <= through).toBe(true);
      expect(certified.filter(([t0, t1]) => t0 <= through && through <= t1)).toEqual([]);
    },
  );

  it("passes a face that lands across its neighbour within the tolerance and swings out within it", () => {
    // An accordion of six 10 mm panels on p6 at 6 mm: p1 swings in over p6's edge and lands across
    // it at 44°, its tip 1 mm over p6 and the rest under it, all within 6 mm; then it swings back
    // out, never past 6 mm off p6 on the other side while over it: they only touch.
    const angles = [0, 90, 138, -90, -92];
    const order = ["h3", "h5", "h2", "h1", "h4"];
    const r = checkCandidate(
      accordionSheet(5),
      candidateOf(angles, order, "p6"),
      {
        ...defaultFormationTarget("p6"),
        kind: "other",
        complete: true,
        angles: Object.fromEntries(angles.map((x, i) => [`h${i + 1}`, x])),
      },
      { ...defaultFormationSettings(), positionTolerance: 6, allowCoplanarContact: true },
    );
    expect([r.status, r.process.status, r.collisions]).toEqual(["satisfied", "passed", []]);
    const motion = { angles, order: [2, 4, 1, 0, 3], base: 5 };
    const options = { tol: 6, angTol: 0.1, flatAllowed: true, contacts: [] };
    expect(sampleMotion(accordionSheet(5), motion, options, 500)).toEqual([]);
    expect(followPoints(accordionSheet(5), motion, options, 500)).toEqual([]);
  });

  it("passes a face turning in its own plane past one lying within the tolerance of that plane", () => {
    // The tray with ears: last, a wall turns to 177° about a line square to the side wall p9
    // turning with it, so p9 slides in its own plane past an ear standing 2° off that plane.
    const sheet = earTraySheet();
    const angles = [135, 90, -90, 90, -92, -180, 180, 177];
    const order = ["h8", "h2", "h4", "h3", "h7", "h5", "h6", "h1"];
    const r = checkCandidate(
      sheet,
      candidateOf(angles, order, "p3"),
      {
        ...defaultFormationTarget("p3"),
        kind: "other",
        complete: true,
        angles: Object.fromEntries(angles.map((a, i) => [`h${i + 1}`, a])),
      },
      { ...defaultFormationSettings(), allowCoplanarContact: true },
    );
    expect([r.status, r.process.status]).toEqual(["satisfied", "passed"]);
    const motion = { angles, order: order.map((id) => Number(id.slice(1)) - 1), base: 2 };
    expect(sampleMotion(sheet, motion, { tol: 0.1, angTol: 0.1, flatAllowed: true, contacts: [] }, 200)).toEqual([]);
  });
});

/** Checks a candidate whose target fixes its own angles ("other", complete), with the given contacts. */
function checkFixed(
  sheet: Sheet,
  angles: number[],
  order: string[],
  base: string,
  tol: number,
  zero: boolean,
  contacts: { a: string; b: string }[] = [],
) {
  const target: FormationTarget = {
    ...defaultFormationTarget(base),
    kind: "other",
    complete: true,
    contacts,
    angles: Object.fromEntries(angles.map((a, i) => [`h${i + 1}`, a])),
  };
  const settings = { ...defaultFormationSettings(), positionTolerance: tol, allowCoplanarContact: zero };
  return checkCandidate(sheet, candidateOf(angles, order, base), target, settings);
}

describe("a face's side of its flat neighbour is learned from where it goes", () => {
  // The swing-through: a strip E | R | Q | P of 35 | 30 | 30 | 100 mm on P. R folds over onto Q and
  // carries E onto P; E lifts about its crease, which lies on the line of P's edge; then Q turns
  // 152° about that line, carrying E on through P, or turned the other way, away from it.
  it.each([10, 23, 40, 46].flatMap((lift) => [[lift, 152, true] as const, [lift, -152, false] as const]))(
    "E lifted %s° off P, Q turned %s°: passes E through P: %s (zero thickness at 0.1, 2 and 6 mm)",
    (lift, q, through) => {
      const sheet = stripSheet([35, 30, 30, 100]);
      sheet.anchor = [150, 30];
      for (const tol of [0.1, 2, 6]) {
        const r = checkFixed(sheet, [-lift, 180, q], ["h2", "h1", "h3"], "p4", tol, true);
        if (through) {
          expect([r.status, r.process.status]).toEqual(["failed", "failed"]);
          expect(r.collisions.map((c) => [c.a, c.b])).toEqual([["p1", "p4"]]);
        } else expect([r.status, r.process.status, r.collisions]).toEqual(["satisfied", "passed", []]);
      }
      // The judge following points of each face sees the same.
      const motion = { angles: [-lift, 180, q], order: [1, 0, 2], base: 3 };
      const found = followPoints(sheet, motion, { tol: 0.1, angTol: 0.1, flatAllowed: true, contacts: [] }, 200);
      expect(found.map((x) => [x.a, x.b])).toEqual(through ? [[0, 3]] : []);
    },
  );

  // E's crease slanted: it crosses the line Q turns about, so E reaches over P on one side of the
  // crossing and over Q on the other, and leans across the axis as Q turns.
  it.each([5, 15].flatMap((slant) => [[slant, -152, false] as const, [slant, 152, true] as const]))(
    "E's crease slanted %s°, Q turned %s°: passes E through P: %s (zero thickness at 0.1, 2 and 6 mm)",
    (slant, q, through) => {
      const sheet = stripSheet([35, 30, 30, 100], [slant]);
      sheet.anchor = [150, 30];
      for (const tol of [0.1, 2, 6]) {
        const r = checkFixed(sheet, [-23, 180, q], ["h2", "h1", "h3"], "p4", tol, true);
        if (through) expect(r.status).toBe("failed");
        else expect([r.status, r.process.status, r.collisions]).toEqual(["satisfied", "passed", []]);
      }
      const motion = { angles: [-23, 180, q], order: [1, 0, 2], base: 3 };
      const found = followPoints(sheet, motion, { tol: 0.1, angTol: 0.1, flatAllowed: true, contacts: [] }, 200);
      expect(found.length > 0).toBe(through);
    },
  );

  // Four 10 mm panels on p3: p2 folds over onto p3 and carries p1 onto p4; p1 tilts up off p4 about
  // its crease, on the line of p4's edge; then p4 folds up over p3, sweeping through p1.
  it.each([-5, -11, -30, -60, -90])(
    "fails p4 sweeping through p1 tilted %s° off it (zero thickness, 0.1 mm)",
    (tilt) => {
      const r = checkFixed(accordionSheet(3), [tilt, 180, 180], ["h2", "h1", "h3"], "p3", 0.1, true);
      expect([r.status, r.process.status]).toEqual(["failed", "failed"]);
      expect(r.collisions.map((c) => [c.a, c.b])).toEqual([["p1", "p4"]]);
      const motion = { angles: [tilt, 180, 180], order: [1, 0, 2], base: 2 };
      const options = { tol: 0.1, angTol: 0.1, flatAllowed: true, contacts: [] };
      expect(followPoints(accordionSheet(3), motion, options, 200).map((x) => [x.a, x.b])).toEqual([[0, 3]]);
    },
  );
});

describe("a face sliding into another in its own plane passes through that face's edge", () => {
  // A box corner: base P, front wall W, side wall S and the flap F on S's front edge. Stood up, F
  // lies in W's plane beside it; S turning up then swings F in that plane into W's area.
  const sheet = cornerSheet();
  const [P, W, S, F] = [
    [50, 50],
    [50, -25],
    [-25, 50],
    [-25, -25],
  ].map((p) => faceAt(sheet, p as [number, number]));
  it.each([
    // what, fold order (h1 W, h2 S, h3 F), angles, collides
    ["W, F and S up: F slides into W", ["h1", "h3", "h2"], [90, 90, 90], true],
    ["F, W and S up: F slides into W", ["h3", "h1", "h2"], [90, 90, 90], true],
    ["W, S up, then F turned onto W from the front", ["h1", "h2", "h3"], [90, 90, 90], false],
    ["W, F up, S turned down: F slides away from W", ["h1", "h3", "h2"], [90, -90, 90], false],
  ] as [string, string[], number[], boolean][])("%s", (_what, order, angles, collides) => {
    for (const tol of [0.1, 2, 6])
      for (const zero of [true, false]) {
        const r = checkFixed(sheet, angles, order, P, tol, zero, zero ? [] : [{ a: F, b: W }]);
        if (collides) {
          expect([r.status, r.process.status]).toEqual(["failed", "failed"]);
          expect(r.collisions.map((c) => [c.a, c.b].sort())).toEqual([[F, W].sort()]);
        } else expect([r.status, r.process.status, r.collisions]).toEqual(["satisfied", "passed", []]);
      }
    // The judge following points of each face sees the flap come in through the wall's edge.
    const motion = { angles, order: order.map((id) => Number(id.slice(1)) - 1), base: Number(P.slice(1)) - 1 };
    const found = followPoints(sheet, motion, { tol: 0.1, angTol: 0.1, flatAllowed: true, contacts: [] }, 200);
    const pair = [F, W].map((x) => Number(x.slice(1)) - 1).sort();
    expect(found.map((x) => [x.a, x.b])).toEqual(collides ? [pair] : []);
  });

  // Stood a little off upright, the flap leans off the wall's plane by its depth (50 mm) times the
  // sine of that: it lies in the wall's plane where all of it over the wall is within the tolerance
  // of that plane, whatever the angle between them, and sliding in there it passes the wall's edge.
  it.each([0, 0.09, 0.11, 1, 5].flatMap((off) => [0.1, 2, 6].map((tol) => [off, tol] as const)))(
    "flap stood %s° off upright at %s mm: in the wall's plane exactly where its lean is within the tolerance",
    (off, tol) => {
      const inPlane = 50 * Math.sin((off * Math.PI) / 180) <= tol;
      const angles = [90, 90, 90 + off];
      const r = checkFixed(sheet, angles, ["h1", "h3", "h2"], P, tol, true);
      if (inPlane) {
        expect([r.status, r.process.status]).toEqual(["failed", "failed"]);
        expect(r.collisions.map((c) => [c.a, c.b].sort())).toEqual([[F, W].sort()]);
      } else expect([r.status, r.process.status, r.collisions]).toEqual(["satisfied", "passed", []]);
      const motion = { angles, order: [0, 2, 1], base: Number(P.slice(1)) - 1 };
      const found = followPoints(sheet, motion, { tol, angTol: 0.1, flatAllowed: true, contacts: [] }, 200);
      expect(found.length > 0).toBe(inPlane);
    },
  );

  it("sees a small flap that slides into the wall only late in the step", () => {
    // A 5 × 10 mm flap at the side wall's outer end comes into the front wall's area in the last
    // eighth of the side wall's turn.
    const small = cornerSheet(5, 10);
    const flap = faceAt(small, [-47, -5]);
    const wall = faceAt(small, [50, -25]);
    const r = checkFixed(small, [90, 90, 90], ["h1", "h3", "h2"], faceAt(small, [50, 50]), 0.1, true);
    expect([r.status, r.process.status]).toEqual(["failed", "failed"]);
    expect(r.collisions.map((c) => [c.a, c.b].sort())).toEqual([[flap, wall].sort()]);
  });

  it("fails a flap swung onto the side wall's inside through the wall already standing", () => {
    // Half way, the flap lies in the wall's plane over it, come from the front and going on behind;
    // its hinge, the side wall leaning 0.72° past upright, lies a little inside the wall's area.
    const small = cornerSheet(16, 40);
    const [wall, flap] = [faceAt(small, [50, -25]), faceAt(small, [-47, -3])];
    for (const tol of [0.1, 2, 6]) {
      const r = checkFixed(small, [90, 90.72, 180], ["h2", "h1", "h3"], faceAt(small, [50, 50]), tol, true);
      expect([r.status, r.process.status]).toEqual(["failed", "failed"]);
      expect(r.collisions.map((c) => [c.a, c.b].sort())).toEqual([[flap, wall].sort()]);
    }
  });

  it("proves the corner folded S up, F onto S's inside, then W up", () => {
    for (const tol of [0.1, 2, 6])
      for (const zero of [true, false]) {
        const r = checkFixed(sheet, [90, 90, 180], ["h2", "h3", "h1"], P, tol, zero, zero ? [] : [{ a: F, b: S }]);
        expect([r.status, r.process.status, r.collisions]).toEqual(["satisfied", "passed", []]);
      }
  });
});

describe("faces lying flat before the first step", () => {
  it.each([true, false])(
    "say that their order is not known (zero thickness: %s, else board with them declared)",
    (zero) => {
      // The taco with B folded over by a locked crease: B lies on P and reaches onto A before any
      // step, in no known order; whichever step folds A parts them.
      const sheet = stackSheet("taco");
      sheet.creases[0].angle = 180;
      sheet.folding = { lockedCreases: [sheet.creases[0].id] };
      const base = faceAt(sheet, [50, 30]);
      const [B, , A] = stackLayers(sheet, "taco");
      const faces = stackLayers(sheet, "taco");
      const contacts = zero ? [] : faces.flatMap((a, i) => faces.slice(i + 1).map((b) => ({ a, b })));
      for (const order of [
        ["h1", "h2", "h3"],
        ["h3", "h2", "h1"],
      ]) {
        const r = checkFixed(sheet, [180, 180, 90], order, base, 0.1, zero, contacts);
        expect([r.status, r.process.status, r.process.unresolved]).toEqual(["pending", "unknown", 1]);
        expect(r.messages).toContain(ORDER_UNKNOWN + [A, B].sort().join("/"));
        expect(r.messages).not.toContain(PROCESS_UNKNOWN);
      }
    },
  );
});

describe("the verdicts on faces lying flat do not follow how the sheet is drawn", () => {
  it("holds them for the swing-through and the box corner turned, moved and rounded", () => {
    let seed = 71;
    const random = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
    // Turns whose cosine and sine are short decimals and shifts on the grid, so that a sheet turned,
    // moved and rounded to 0.001 or 0.01 mm is still the sheet it was, its creases on its edges.
    const turns: [number, number][] = [
      [0.6, 0.8],
      [-0.8, 0.6],
      [5 / 13, -12 / 13],
      [-0.28, -0.96],
    ];
    const drawn = (sheet: Sheet, [c, s]: [number, number], dx: number, dy: number, grid: number) => {
      const at = ([x, y]: [number, number]): [number, number] => [
        Math.round((x * c - y * s + dx) / grid) * grid,
        Math.round((x * s + y * c + dy) / grid) * grid,
      ];
      const moved: Sheet = {
        ...sheet,
        polygon: sheet.polygon.map((ring) => ring.map(at)),
        creases: sheet.creases.map((k) => ({ ...k, a: at(k.a), b: at(k.b) })),
        cuts: sheet.cuts?.map((k) => ({ ...k, a: at(k.a), b: at(k.b) })),
        anchor: at(sheet.anchor),
      };
      return { moved, at };
    };
    const swing = stripSheet([35, 30, 30, 100]);
    swing.anchor = [150, 30];
    const cases: [Sheet, number[], string[], [number, number], string][] = [
      [swing, [-23, 180, 152], ["h2", "h1", "h3"], [150, 30], "failed"],
      [swing, [-23, 180, -152], ["h2", "h1", "h3"], [150, 30], "satisfied"],
      [cornerSheet(), [90, 90, 90], ["h1", "h3", "h2"], [50, 50], "failed"],
      [cornerSheet(), [90, 90, 90], ["h1", "h2", "h3"], [50, 50], "satisfied"],
      [cornerSheet(), [90, 90, 180], ["h2", "h3", "h1"], [50, 50], "satisfied"],
    ];
    for (const [sheet, angles, order, inBase, status] of cases)
      turns.forEach((turn, k) => {
        const grid = [0.001, 0.01][k % 2];
        const shift = () => Math.round((1000 * random() - 500) / grid) * grid;
        const { moved, at } = drawn(sheet, turn, shift(), shift(), grid);
        expect(checkFixed(moved, angles, order, faceAt(moved, at(inBase)), 0.1, true).status).toBe(status);
      });
  });
});
