import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Kinematics, allPairsAndTriples, joints, poseCollision, sampleMotion, type JudgeOptions } from "./testSampler";
import { sampleProject } from "../model/samples";
import type { Sheet } from "../model/types";
import {
  accordionSheet,
  candidateOf,
  cartonSheet,
  combLidSheet,
  crossSheet,
  cutTabSheet,
  earTraySheet,
  faceAt,
  FLAP_OUTLINES,
  flapSheet,
  hookSheet,
  sliverCrossSheet,
  stripSheet,
} from "./testFixtures";
import { checkCandidate, PROCESS_UNKNOWN } from "./check";
import { followPoints } from "./testSampler";
import {
  defaultFormationSettings,
  defaultFormationTarget,
  type FormationCandidate,
  type FormationSettings,
  type FormationTarget,
} from "./records";
import { generateCandidates, solveHinges } from "./solve";
import { regionWiderThan } from "./width";

vi.mock("./width", async (importOriginal) => {
  const m = await importOriginal<typeof import("./width")>();
  return { ...m, regionWiderThan: vi.fn(m.regionWiderThan) };
});

const settings = defaultFormationSettings();
const tray: FormationTarget = { ...defaultFormationTarget(), kind: "tray" };
const other = (patch: Partial<FormationTarget> = {}): FormationTarget => ({
  ...defaultFormationTarget(),
  kind: "other",
  ...patch,
});

// The searches and checks end at wall-clock deadlines as well as at their counted limits. The clock
// stands still here, so the counted limits alone end them and a loaded machine finds what an idle
// one does.
beforeEach(() => void vi.spyOn(performance, "now").mockReturnValue(0));
afterEach(() => void vi.restoreAllMocks());

describe("hinge solve and presets", () => {
  it("keeps the presets of a tree sheet without conditions, and the fixed hinges of any sheet", () => {
    const sheet = crossSheet();
    const free = solveHinges(sheet, candidateOf([90, 45, -30, 10]), other(), settings);
    expect([free.iterations, free.limited, free.candidate.hinges.map((h) => h.angle)]).toEqual([
      0,
      false,
      [90, 45, -30, 10],
    ]);
    sheet.folding = { lockedCreases: ["c1", "c2"] };
    const fixed = solveHinges(
      sheet,
      candidateOf([90, 90, 0, 0]),
      other({ angles: { h3: 45, h4: -45 }, edgePairs: [{ a: "e2", b: "e3" }] }),
      settings,
    );
    expect([fixed.iterations, fixed.limited, fixed.candidate.hinges.map((h) => h.angle)]).toEqual([
      0,
      false,
      [90, 90, 45, -45],
    ]);
  });

  it("closes an edge pair from 60° (corner of the tray) and certifies the result", () => {
    // The top arm's right edge (e2) and the right arm's top edge (e3) meet only when both stand at 90°.
    const target: FormationTarget = { ...tray, edgePairs: [{ a: "e2", b: "e3" }], angles: { h3: 90, h4: 90 } };
    for (const start of [60, 80, 100, 120]) {
      const solved = solveHinges(crossSheet(), candidateOf([start, start, 90, 90]), target, settings);
      // The solve ends a hair off 90°; the walls are set upright so that their corners can be proved.
      expect(solved.candidate.hinges.map((h) => h.angle)).toEqual([90, 90, 90, 90]);
      const report = checkCandidate(crossSheet(), solved.candidate, target, settings, solved.iterations);
      expect(report.status).toBe("satisfied");
    }
  });

  it("steps down from 180 and never leaves [-180, 180]", () => {
    const sheet = crossSheet();
    const solved = solveHinges(
      sheet,
      candidateOf([180, 90, 90, 90]),
      { ...tray, edgePairs: [{ a: "e2", b: "e3" }] },
      settings,
    );
    expect(solved.candidate.hinges.every((h) => Math.abs(h.angle) <= 180)).toBe(true);
    expect(solved.candidate.hinges[0].angle).toBeLessThan(180);
  });

  it("generates the box sample's tray: two candidates, the first satisfied after 9 evaluations", () => {
    const results = generateCandidates(sampleProject("box").sheets[0], tray, settings);
    expect(results.map((r) => [r.candidate.name, r.report.status])).toEqual([
      ["正向围合", "satisfied"],
      ["反向围合", "pending"],
    ]);
    expect(results[0].report.process).toEqual({ status: "passed", evaluations: 9, certified: 4, unresolved: 0 });
    expect(results[0].candidate.hinges.map((h) => h.reason)).toEqual(Array(4).fill("本地几何候选，可手动修正"));
  });

  it("orders each sequence by depth from the base; preset 3 opens the base's creases of a flat sheet", () => {
    const strip = accordionSheet(4);
    const results = generateCandidates(strip, other({ base: "p3" }), settings);
    for (const r of results) expect(r.candidate.sequence.slice(0, 2).sort()).toEqual(["h2", "h3"]);
    const open = results.find((r) => r.candidate.name === "保留当前 / 开口");
    expect(open?.candidate.kind).toBe("open");
    expect(open?.candidate.hinges.map((h) => h.angle)).toEqual([0, 90, 90, 0]);
  });
});

describe("checkCandidate", () => {
  it("fails a flat candidate without checking the process", () => {
    const r = checkCandidate(crossSheet(), candidateOf([0, 0, 0, 0]), tray, settings);
    expect(r.status).toBe("failed");
    expect(r.messages).toEqual(
      expect.arrayContaining(["候选仍接近平面，尚未形成有效立体", "终态检查未通过，未继续过程检查"]),
    );
    expect(r.process).toEqual({ status: "not_checked", evaluations: 0, certified: 0, unresolved: 0 });
  });

  it("keeps an incomplete target pending; a box with its top open is pending, as a tray satisfied", () => {
    const c = candidateOf([90, 90, 90, 90]);
    for (const target of [other(), other({ complete: true })]) {
      const r = checkCandidate(crossSheet(), c, target, settings);
      expect([r.status, r.messages]).toEqual(["pending", ["缺少完整成型目标，只能作为候选"]]);
    }
    const box = checkCandidate(crossSheet(), c, defaultFormationTarget(), settings);
    expect(box.status).toBe("pending");
    expect(box.messages).toContain("尚未证明目标盒型所需的外表面完整围合");
    expect(checkCandidate(crossSheet(), c, tray, settings).status).toBe("satisfied");
  });

  it("finds faces folded flat onto each other unless declared or allowed; zero thickness says so", () => {
    const strip = accordionSheet(2);
    const c = candidateOf([180, -180]);
    const r = checkCandidate(strip, c, other(), settings);
    expect(r.collisions.filter((x) => x.progress === 1)).toEqual([
      { a: "p1", b: "p2", progress: 1 },
      { a: "p1", b: "p3", progress: 1 },
      { a: "p2", b: "p3", progress: 1 },
    ]);
    expect(r.messages).toContain("最终姿态存在纸面穿插或未声明的共面重叠");
    const zero = checkCandidate(strip, c, other(), { ...settings, allowCoplanarContact: true });
    const at = zero.messages.indexOf("零厚度模式：允许共面贴合，仍检查真正穿透；不包含纸厚与制造验证");
    expect(zero.messages.slice(at, at + 2)).toEqual([
      "零厚度模式：允许共面贴合，仍检查真正穿透；不包含纸厚与制造验证",
      "共面贴合：p1/p2、p1/p3、p2/p3",
    ]);
    expect(zero.collisions.filter((x) => x.progress === 1)).toEqual([]);
  });

  it("with one evaluation the step ends are still posed and the report stays pending", () => {
    const r = checkCandidate(crossSheet(), candidateOf([90, 90, 90, 90]), tray, { ...settings, maxEvaluations: 1 });
    expect(r.status).toBe("pending");
    expect(r.process.status).toBe("unknown");
    expect(r.process.evaluations).toBe(5);
    expect(r.messages).toContain("过程检查达到计算或细分上限，未能排除所有碰撞，不能标记为通过");
  });

  // The swing-through with E's crease slanted 5°: R folds onto Q, E lifts 23°, Q turns away from P
  // (a step that takes some 460 evaluations to prove), then X folds flat under P, through R.
  const swing = (more: number[]) => {
    const sheet = stripSheet([35, 30, 30, 100, ...more.map(() => 100)], [5]);
    sheet.anchor = [150, 30];
    const angles = [-23, 180, -152, ...more];
    const target: FormationTarget = {
      ...defaultFormationTarget("p4"),
      kind: "other",
      complete: true,
      angles: Object.fromEntries(angles.map((a, i) => [`h${i + 1}`, a])),
    };
    const order = ["h2", "h1", "h3", ...more.map((_, i) => `h${i + 4}`)];
    return { sheet, angles, order, target, candidate: candidateOf(angles, order, "p4") };
  };

  it("goes on past a step its share of the evaluations leaves unproved and finds a passage after it", () => {
    const { sheet, angles, order, target, candidate } = swing([-180]);
    for (const maxEvaluations of [60, 200, 1500]) {
      const r = checkCandidate(sheet, candidate, target, { ...settings, allowCoplanarContact: true, maxEvaluations });
      expect([r.status, r.process.status]).toEqual(["failed", "failed"]);
      expect(r.collisions.map((c) => [c.a, c.b])).toEqual([["p2", "p5"]]);
    }
    const motion = { angles, order: order.map((id) => Number(id.slice(1)) - 1), base: 3 };
    const found = followPoints(sheet, motion, { tol: 0.1, angTol: 0.1, flatAllowed: true, contacts: [] }, 300);
    expect(found.some((x) => x.a === 1 && x.b === 4)).toBe(true);
  });

  it("names the first step and pair left unproved, and a larger budget only where it is what ran out", () => {
    const { sheet, target, candidate } = swing([]);
    const short = checkCandidate(sheet, candidate, target, {
      ...settings,
      allowCoplanarContact: true,
      maxEvaluations: 60,
    });
    expect([short.status, short.process.status]).toEqual(["pending", "unknown"]);
    expect(short.messages).toContain(PROCESS_UNKNOWN);
    expect(short.messages).toContain(
      "过程检查未能证明第 2 步（h1）无碰撞：计算次数达到上限 60，提高计算上限可继续检查",
    );
    const full = checkCandidate(sheet, candidate, target, { ...settings, allowCoplanarContact: true });
    expect([full.status, full.process.status]).toEqual(["satisfied", "passed"]);
    // Lifted 40° and turned 170°, E's hinge stays within the tolerance of P's edge where it crosses
    // the line Q turns about: no budget proves them apart there.
    const steep = {
      ...candidate,
      hinges: candidate.hinges.map((h) => ({ ...h, angle: [-40, 180, -170][Number(h.id.slice(1)) - 1] })),
    };
    const angles = { h1: -40, h2: 180, h3: -170 };
    const r = checkCandidate(
      sheet,
      steep,
      { ...target, angles },
      { ...settings, allowCoplanarContact: true, maxDepth: 14, maxEvaluations: 5000 },
    );
    expect([r.status, r.process.status]).toEqual(["pending", "unknown"]);
    expect(r.messages).not.toContain(PROCESS_UNKNOWN);
    expect(r.messages.find((m) => m.startsWith("过程检查未能证明"))).toBe(
      "过程检查未能证明第 3 步（h3）中 p1 与 p4 不相碰：两面在此步中相距不超过位置容差 0.1 mm，加大计算上限无助于确认；可调整折叠角度或顺序",
    );
  });

  it("gives up every step left once the deadline has passed, step ends and all", () => {
    const r = checkCandidate(crossSheet(), candidateOf([90, 90, 90, 90]), tray, settings, 0, -1);
    expect(r.process).toEqual({ status: "unknown", evaluations: 0, certified: 0, unresolved: 4 });
    expect(r.status).toBe("pending");
  });

  it("fails a fold order that pushes a face through another during the motion", () => {
    // The top arm (h1) lies flat on the base (a declared contact) under the left arm (h4) at 170°,
    // which lies on it along its crease (zero thickness allows that): fine as a final state, but
    // folding the left arm first makes the top arm pass through it.
    const target = other({ contacts: [{ a: "p1", b: "p5" }] });
    const zero = { ...settings, allowCoplanarContact: true };
    const good = checkCandidate(crossSheet(), candidateOf([180, 0, 0, 170], ["h1", "h4", "h2", "h3"]), target, zero);
    expect(good.collisions).toEqual([]);
    expect(good.process.status).not.toBe("failed");
    const bad = checkCandidate(crossSheet(), candidateOf([180, 0, 0, 170], ["h4", "h1", "h2", "h3"]), target, zero);
    expect(bad.status).toBe("failed");
    expect(bad.process.status).toBe("failed");
    expect(bad.collisions).toHaveLength(1);
    expect(bad.collisions[0]).toMatchObject({ a: "p2", b: "p5" });
    expect(bad.messages).toContain("折叠过程检测失败，请调整折叠顺序或角度");
  });

  it("fails the slivers: a flap passing through a strip of another narrower than the tolerance", () => {
    // The top arm folds flat over the base (a declared contact) after the left arm stands at 170°;
    // along the top arm's hinge the two overlap by less than the position tolerance.
    for (const [overlap, tol] of [
      [0.05, 0.1],
      [1.5, 2],
      [5, 6],
    ]) {
      const r = checkCandidate(
        sliverCrossSheet(overlap),
        candidateOf([180, 0, 0, 170], ["h4", "h1", "h2", "h3"]),
        other({ contacts: [{ a: "p1", b: "p5" }] }),
        { ...settings, positionTolerance: tol },
      );
      expect([r.status, r.process.status]).toEqual(["failed", "failed"]);
      expect(r.collisions).toEqual([{ a: "p2", b: "p5", progress: expect.any(Number) }]);
      // Found while the top arm (h1, second in the order) turns.
      expect(r.collisions[0].progress).toBeGreaterThan(0.25);
      expect(r.collisions[0].progress).toBeLessThan(0.5);
    }
  });

  it.each([
    // angle, tol, zero thickness, collides. A 60 mm panel folded back toward its neighbour ends
    // 60 sin(180° - angle) mm off its plane: 0.52 mm at 179.5°, 0.15 at 179.86°, 0.05 at 179.95°.
    // With board it lies on it wherever that is within tol, whatever the angle; zero thickness
    // allows lying flat, and faces tilted past the angle tolerance only touch there.
    [179.5, 0.1, false, false],
    [179.86, 0.1, false, false],
    [179.95, 0.1, false, true],
    [180, 0.1, false, true],
    [179.5, 2, false, true],
    [179.86, 2, false, true],
    [179.95, 2, false, true],
    [180, 2, false, true],
    ...[179.5, 179.86, 179.95, 180].flatMap((angle) => [
      [angle, 0.1, true, false],
      [angle, 2, true, false],
    ]),
  ] as [number, number, boolean, boolean][])(
    "a panel folded to %s° at tol %s (zero thickness %s) lies flat on its neighbour: %s",
    (angle, tol, zero, collides) => {
      const r = checkCandidate(
        stripSheet([60, 60, 60]),
        candidateOf([angle, 0], undefined, "p2"),
        other({ base: "p2", complete: true, angles: { h1: angle, h2: 0 } }),
        { ...settings, positionTolerance: tol, allowCoplanarContact: zero },
      );
      expect(r.collisions).toEqual(collides ? [{ a: "p1", b: "p2", progress: 1 }] : []);
      // Folded fully flat, the sheet is no solid: that fails on its own.
      expect(r.status).toBe(collides || angle === 180 ? "failed" : "satisfied");
    },
  );

  it("takes a 10 mm flap folded to 179.5°, everywhere within 0.087 mm of its panel, as lying on it at 0.1 mm", () => {
    const r = checkCandidate(
      stripSheet([60, 10]),
      candidateOf([179.5]),
      other({ complete: true, angles: { h1: 179.5 } }),
      settings,
    );
    expect(r.collisions).toEqual([{ a: "p1", b: "p2", progress: 1 }]);
    expect(r.messages).toContain("最终姿态存在纸面穿插或未声明的共面重叠");
  });

  it("names a shallow crossing only when it is shallow: a glue flap swung through the base still asks for another order", () => {
    // The tube closes with its glue flap still flat: it passes 14.7 mm through the base, and folding
    // the flap first avoids that.
    const r = checkCandidate(
      stripSheet([15, 55, 55.3, 55.3, 55.6]),
      candidateOf([90, 90, 90, 90], ["h2", "h3", "h4", "h1"], "p5"),
      other({ base: "p5", complete: true, angles: { h1: 90 } }),
      { ...settings, allowCoplanarContact: true },
    );
    expect(r.collisions).toEqual([{ a: "p1", b: "p5", progress: 0.75 }]);
    expect(r.messages).toContain("折叠过程检测失败，请调整折叠顺序或角度");
  });

  it("certifies a fold whose faces pass within the tolerance of each other's planes, not one passing deeper", () => {
    // The last panel folds flat under the base, its edge sweeping past the hinge of the panel that
    // hangs at 54° below: 0.011 mm through it at the end, contact at 2 mm, a collision at 0.1 mm.
    const fold = (tol: number) =>
      checkCandidate(
        accordionSheet(3),
        candidateOf([0, -126, -180], undefined, "p3"),
        other({ base: "p3", complete: true, angles: { h1: 0, h2: -126, h3: -180 } }),
        { ...settings, positionTolerance: tol, allowCoplanarContact: true },
      );
    expect(fold(2).status).toBe("satisfied");
    const deeper = fold(0.1);
    expect([deeper.status, deeper.process.status]).toEqual(["failed", "failed"]);
  });

  it.each([
    // The ears p4 and p7 lie on each other for a moment late in the last fold; a plane separates
    // them over the whole step, which shows no crossing but not that they stay apart.
    [
      "two ears a plane keeps apart come within 2 mm of lying flat",
      earTraySheet(),
      [-135, 116, 6, 34, 135, 0, 167, 135],
      ["h6", "h3", "h2", "h7", "h5", "h4", "h1", "h8"],
      "p5",
      2,
      [3, 6],
      [0.9787, 0.979, 0.9795],
    ],
  ] as [string, Sheet, number[], string[], string, number, [number, number], number[]][])(
    "does not certify a step in which %s",
    (_what, sheet, angles, order, base, tol, pair, moments) => {
      const c = candidateOf(angles, order, base);
      const s = { ...settings, positionTolerance: tol };
      const intervals: [number, number][] = [];
      const r = checkCandidate(
        sheet,
        c,
        other({ base, complete: true, angles: Object.fromEntries(angles.map((a, i) => [`h${i + 1}`, a])) }),
        s,
        0,
        Infinity,
        (t0, t1) => intervals.push([t0, t1]),
      );
      const kinematics = new Kinematics(sheet, {
        angles,
        order: order.map((id) => Number(id.slice(1)) - 1),
        base: Number(base.slice(1)) - 1,
      });
      const judge: JudgeOptions = {
        tol,
        angTol: s.angleTolerance,
        flatAllowed: false,
        contacts: [],
        joined: kinematics.joined,
      };
      const flat = moments.filter((p) => poseCollision(kinematics.pose(p), judge, [pair], []));
      expect(flat).toEqual(moments);
      expect(intervals.filter(([t0, t1]) => flat.some((p) => t0 <= p && p <= t1))).toEqual([]);
      expect(r.status).not.toBe("satisfied");
      expect(r.collisions.map((x) => `${x.a}/${x.b}`)).toEqual([`p${pair[0] + 1}/p${pair[1] + 1}`]);
    },
  );

  describe("faces lying on each other with board", () => {
    const judgeAt = (sheet: Sheet, c: FormationCandidate, tol: number) => {
      const k = new Kinematics(sheet, {
        angles: c.hinges.map((h) => h.angle),
        order: c.sequence.map((id) => Number(id.slice(1)) - 1),
        base: Number(c.base.slice(1)) - 1,
      });
      const judge: JudgeOptions = {
        tol,
        angTol: settings.angleTolerance,
        flatAllowed: false,
        contacts: [],
        joined: k.joined,
      };
      return (p: number, pair: [number, number]) => poseCollision(k.pose(p), judge, [pair], []) !== null;
    };
    const reversed = (widths: number[]) => {
      const s = stripSheet(widths);
      s.anchor = [widths[0] + widths[1] / 2, 30];
      return s;
    };
    it.each([
      // Parallel within the angle tolerance: the flap lies within 0.087 mm of the whole panel, its
      // far edge past the panel 0.131 mm up, so no triangle of it lies wholly within tol.
      ["a 150 mm flap at 179.95° on a 100 mm panel", stripSheet([100, 150]), 179.95, "p1", 0.1],
      ["a 1300 mm flap at 179.91° on a 300 mm panel", stripSheet([300, 1300]), 179.91, "p1", 2],
      // Within 5.95 mm of the panel everywhere; seen along the flap's normal the panel's corner is
      // 6.16 mm away: flat one way round only, whichever face is numbered first.
      ["a 23 mm flap at 165° on a 39 mm panel", stripSheet([39, 23]), 165, "p1", 6],
      ["the same flap numbered first", reversed([23, 39]), 165, "p2", 6],
      ["the same flap at -165°", stripSheet([39, 23]), -165, "p1", 6],
      ["the same flap at -165° numbered first", reversed([23, 39]), -165, "p2", 6],
    ] as [string, Sheet, number, string, number][])("fails %s", (_what, sheet, angle, base, tol) => {
      const c = candidateOf([angle], undefined, base);
      const r = checkCandidate(sheet, c, other({ base, complete: true, angles: { h1: angle } }), {
        ...settings,
        positionTolerance: tol,
      });
      expect(judgeAt(sheet, c, tol)(1, [0, 1])).toBe(true);
      expect(r.status).toBe("failed");
      expect(r.collisions).toContainEqual({ a: "p1", b: "p2", progress: 1 });
    });

    it.each([
      // The tab's edge, a few hundredths of a millimetre out of the panel's plane as it starts to
      // turn, does not lie on the frame across the cut.
      ...[30, 39].flatMap((panel) =>
        [105, -105].map((tab) => [
          `a tab turned out to ${tab}° of a panel at ${panel}°`,
          cutTabSheet(),
          [panel, tab],
          ["h1", "h2"],
          "p1",
          0.1,
          [1, 2],
          [0.5002, 0.501, 0.6],
          "satisfied",
        ]),
      ),
      // p1 turns through parallel to p5, 3.6 mm off its plane over a strip 5.9 mm wide: narrower
      // than the tolerance, parallel or not, so they only touch there (they do collide later).
      [
        "two panels passing parallel within 6 mm over a strip narrower than that",
        accordionSheet(5),
        [135, 84, 115, 135, -28],
        ["h1", "h3", "h5", "h2", "h4"],
        "p3",
        6,
        [0, 4],
        [0.8384, 0.8385, 0.8386],
        "failed",
      ],
    ] as [string, Sheet, number[], string[], string, number, [number, number], number[], string][])(
      "fails no moment of %s where the faces only touch",
      (_what, sheet, angles, order, base, tol, pair, moments, status) => {
        const c = candidateOf(angles, order, base);
        const fixed = Object.fromEntries(angles.map((a, i) => [`h${i + 1}`, a]));
        const r = checkCandidate(sheet, c, other({ base, complete: true, angles: fixed }), {
          ...settings,
          positionTolerance: tol,
        });
        const collides = judgeAt(sheet, c, tol);
        expect(moments.filter((p) => collides(p, pair))).toEqual([]);
        // Every collision reported is one the judge sees too, none before the faces meet.
        for (const x of r.collisions) {
          expect(collides(x.progress, [Number(x.a.slice(1)) - 1, Number(x.b.slice(1)) - 1])).toBe(true);
          expect(x.progress).toBeGreaterThan(Math.max(...moments));
        }
        expect(r.status).toBe(status);
      },
    );

    // The panel turns up after its tab was folded back: the tab comes to lie 27°-28° off the base,
    // reaching over it past the crease, its sides beside the base. Where it meets the base it is
    // within 6 mm of it on a band some 12 mm wide: it lies on it there, not at 0.1 mm. Folding past
    // 135° over its own panel on its own crease, the tab never lies on the panel.
    it.each([
      [79, 42, 29, [-43, -165]],
      [50, 27, 16, [51, 156]],
    ] as [number, number, number, number[]][])(
      "judges a %s × %s tab hinged %s mm up its panel, folded back over the base",
      (width, height, hinge, angles) => {
        const sheet = cutTabSheet(width, height, hinge);
        const c = candidateOf(angles, ["h2", "h1"]);
        for (const tol of [0.1, 6]) {
          const r = checkCandidate(sheet, c, other({ complete: true, angles: { h1: angles[0], h2: angles[1] } }), {
            ...settings,
            positionTolerance: tol,
          });
          const judge: JudgeOptions = { tol, angTol: settings.angleTolerance, flatAllowed: false, contacts: [] };
          const found = sampleMotion(sheet, { angles, order: [1, 0], base: 0 }, judge, 200);
          if (tol === 6) {
            expect(found).toContainEqual({ progress: 1, a: 0, b: 2 });
            expect(r.status).toBe("failed");
            expect(r.collisions).toContainEqual({ a: "p1", b: "p3", progress: 1 });
          } else {
            expect(found).toEqual([]);
            expect(r.process).toMatchObject({ status: "passed", unresolved: 0 });
            expect(r.status).toBe("satisfied");
          }
        }
      },
    );

    // A tab folded back 26° off its panel lies within 6 mm of it all over; only one wider than
    // that lies flat on it.
    it.each([
      [6, "satisfied"],
      [6.5, "failed"],
    ])("judges a 45 × %s mm tab folded back to 154° on its panel at 6 mm: %s", (height, status) => {
      const sheet = cutTabSheet(45, height, 24);
      const c = candidateOf([66, 154], ["h2", "h1"]);
      const r = checkCandidate(sheet, c, other({ complete: true, angles: { h1: 66, h2: 154 } }), {
        ...settings,
        positionTolerance: 6,
      });
      const judge: JudgeOptions = { tol: 6, angTol: settings.angleTolerance, flatAllowed: false, contacts: [] };
      const found = sampleMotion(sheet, { angles: [66, 154], order: [1, 0], base: 0 }, judge, 200);
      expect(found.length > 0).toBe(status === "failed");
      expect(r.status).toBe(status);
      if (status === "failed") expect(r.collisions).toContainEqual({ a: "p2", b: "p3", progress: 1 });
      else expect(r.process).toMatchObject({ status: "passed", unresolved: 0 });
    });
  });

  it.each([
    // Panels stacked back within a few degrees of flat, with zero thickness: a panel lying on its
    // neighbour reaches on past it, dipping below the next only where it is no longer over it.
    [[97, 34, 45, 74], [174.56353607800023, -180, 172.8256292374924], ["h2", "h3", "h1"], "p2", 2, false],
    // p4, folded under the base first, lies within 6 mm under p2 along the crease p2 | p3; p2 then
    // folds down through it.
    [
      [113, 88, 28, 107],
      [178.11185209923977, -176.94658710479112, -172.2807951282155],
      ["h3", "h2", "h1"],
      "p3",
      6,
      true,
    ],
  ] as [number[], number[], string[], string, number, boolean][])(
    "judges a stack of panels %j near flat with zero thickness as the judge does",
    (widths, angles, order, base, tol, through) => {
      const sheet = stripSheet(widths);
      const c = candidateOf(angles, order, base);
      const fixed = Object.fromEntries(angles.map((a, i) => [`h${i + 1}`, a]));
      const r = checkCandidate(sheet, c, other({ base, complete: true, angles: fixed }), {
        ...settings,
        positionTolerance: tol,
        allowCoplanarContact: true,
      });
      const motion = { angles, order: order.map((id) => Number(id.slice(1)) - 1), base: Number(base.slice(1)) - 1 };
      const judge: JudgeOptions = { tol, angTol: settings.angleTolerance, flatAllowed: true, contacts: [] };
      const found = sampleMotion(sheet, motion, judge, 200);
      expect(found.map((x) => [x.a, x.b])).toEqual(through ? [[1, 3]] : []);
      expect(r.collisions.map((x) => `${x.a}/${x.b}`)).toEqual(through ? ["p2/p4"] : []);
      expect(r.status === "failed").toBe(through);
    },
  );

  describe("a flap lying flat on its panel with zero thickness, judged for the two faces whole", () => {
    // At 179.9° a 100 mm flap's far edge stands 0.175 mm off its panel: more than tol over some
    // triangles, within it over others, however the outline happens to be triangulated.
    const judge: JudgeOptions = { tol: 0.1, angTol: settings.angleTolerance, flatAllowed: true, contacts: [] };
    it.each(Object.keys(FLAP_OUTLINES).flatMap((name) => [179.9, 179.95].map((angle) => [name, angle] as const)))(
      "allows the %s flap at %s°: nothing pierces",
      (name, angle) => {
        const sheet = flapSheet(name);
        expect(sampleMotion(sheet, { angles: [angle], order: [0], base: 0 }, judge, 200)).toEqual([]);
        const r = checkCandidate(sheet, candidateOf([angle]), other({ complete: true, angles: { h1: angle } }), {
          ...settings,
          allowCoplanarContact: true,
        });
        expect(r.collisions).toEqual([]);
        expect(r.process).toMatchObject({ status: "passed", unresolved: 0 });
        expect(r.status).toBe("satisfied");
      },
    );

    it("still fails flaps that pass through each other", () => {
      // Flaps of 100·√2 mm folded 135° over a 175 mm panel: their tips pass each other by 25 mm.
      const sheet = stripSheet([141.4213562, 175, 141.4213562]);
      const r = checkCandidate(sheet, candidateOf([135, 135], undefined, "p2"), other({ base: "p2" }), {
        ...settings,
        allowCoplanarContact: true,
      });
      expect(sampleMotion(sheet, { angles: [135, 135], order: [0, 1], base: 1 }, judge, 200)).not.toEqual([]);
      expect(r.status).toBe("failed");
      expect(r.collisions).toContainEqual({ a: "p1", b: "p3", progress: 1 });
    });
  });

  it("fails flaps that cross each other in the final state, even exactly through their diagonals", () => {
    // Flaps of 100·√2 mm folded 135° over a 175 mm panel: their tips pass each other by 25 mm.
    const r = checkCandidate(
      stripSheet([141.4213562, 175, 141.4213562]),
      candidateOf([135, 135], undefined, "p2"),
      other({ base: "p2" }),
      settings,
    );
    expect(r.status).toBe("failed");
    expect(r.collisions).toEqual([{ a: "p1", b: "p3", progress: 1 }]);
    expect(r.messages).toContain("最终姿态存在纸面穿插或未声明的共面重叠");
  });

  it("passes the tuck-end carton folded at 90° in zero thickness, its lid and flaps resting on each other", () => {
    const r = checkCandidate(cartonSheet(), candidateOf(Array(12).fill(90)), defaultFormationTarget(), {
      ...settings,
      allowCoplanarContact: true,
    });
    expect(r.process).toMatchObject({ status: "passed", unresolved: 0 });
    expect(r.status).toBe("satisfied");
  });

  describe("paper passing through a face along a crease", () => {
    // The hook: h1 stands the strip up, h2 swings its far half and flap about an upright line, and
    // the flap's crease (h3) lies in the base's plane, the half above it and the flap below.
    const hook = (h1: number, h2: number, h3: number, zero: boolean) =>
      checkCandidate(hookSheet(), candidateOf([h1, h2, h3]), other({ complete: true, angles: { h1, h2, h3 } }), {
        ...settings,
        allowCoplanarContact: zero,
      });
    it.each([
      [90, 135, 0],
      [90, 170, 0],
      [-90, -135, 0],
      [90, 135, 30],
    ])("fails h1 %s°, h2 %s°, h3 %s°: the crease comes to rest across the base", (h1, h2, h3) => {
      for (const zero of [false, true]) {
        const r = hook(h1, h2, h3, zero);
        expect(r.status).toBe("failed");
        expect(r.collisions).toEqual([{ a: "p1", b: "p4", progress: 1 }]);
        expect(r.messages).toContain("最终姿态存在纸面穿插或未声明的共面重叠");
      }
    });

    it("passes h2 at 90°, the crease beside the base; fails the crease sweeping across the base on its way", () => {
      for (const zero of [false, true]) expect(hook(90, 90, 0, zero).status).toBe("satisfied");
      // At 180° the half lies on the strip (zero thickness allows it) and the crease along the
      // base's edge, but it crossed the base to get there; the other way round it never does.
      const through = hook(90, 180, 0, true);
      expect([through.status, through.process.status]).toEqual(["failed", "failed"]);
      expect(through.collisions).toEqual([{ a: "p1", b: "p4", progress: expect.any(Number) }]);
      expect(through.collisions[0].progress).toBeGreaterThan(1 / 3);
      expect(through.collisions[0].progress).toBeLessThan(2 / 3);
      expect(through.messages).toContain("折叠过程检测失败，请调整折叠顺序或角度");
      expect(hook(90, -180, 0, true).status).toBe("satisfied");
    });
  });

  // The sweep bounds must be conservative: an interval the check certifies holds no collision
  // anywhere, nor any state it passes. Judged by the independent sampler (its own kinematics, face
  // test and test of paper through a face along a crease), not by the check's own tests.
  it("never certifies an interval that holds a collision", () => {
    let seed = 11;
    const random = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
    const sheets = [crossSheet, () => accordionSheet(4), earTraySheet, cartonSheet, hookSheet, hookSheet];
    // The slivers as they were certified, the hook's crease across the base, then random candidates
    // at three tolerances.
    const trials: [Sheet, FormationCandidate, FormationTarget, FormationSettings][] = (
      [
        [0.05, 0.1],
        [1.5, 2],
        [5, 6],
      ] as const
    ).map(([overlap, tol]) => [
      sliverCrossSheet(overlap),
      candidateOf([180, 0, 0, 170], ["h4", "h1", "h2", "h3"]),
      other({ contacts: [{ a: "p1", b: "p5" }] }),
      { ...settings, positionTolerance: tol },
    ]);
    for (const [h2, tol] of [
      [135, 0.1],
      [170, 2],
      [180, 6],
    ])
      trials.push([hookSheet(), candidateOf([90, h2, 0]), other(), { ...settings, positionTolerance: tol }]);
    for (let trial = 0; trial < 24; trial++) {
      const sheet = sheets[trial % sheets.length]();
      const n = sheet.creases.length;
      const angles = Array.from({ length: n }, () =>
        random() < 0.6 ? 45 * (Math.floor(random() * 9) - 4) : Math.round((random() * 2 - 1) * 179),
      );
      const order = Array.from({ length: n }, (_, i) => `h${i + 1}`).sort(() => random() - 0.5);
      const tolerance = [0.1, 2, 6][trial % 3];
      trials.push([
        sheet,
        candidateOf(angles, order),
        other(),
        { ...settings, positionTolerance: tolerance, allowCoplanarContact: trial % 2 === 0 },
      ]);
    }
    let certified = 0;
    let passed = 0;
    for (const [sheet, c, target, s] of trials) {
      const judge: JudgeOptions = {
        tol: s.positionTolerance,
        angTol: s.angleTolerance,
        flatAllowed: s.allowCoplanarContact === true,
        contacts: (target.contacts ?? []).map((x) => [Number(x.a.slice(1)) - 1, Number(x.b.slice(1)) - 1]),
      };
      const kinematics = new Kinematics(sheet, {
        angles: c.hinges.map((h) => h.angle),
        order: c.sequence.map((id) => Number(id.slice(1)) - 1),
        base: 0,
      });
      judge.joined = kinematics.joined;
      const { pairs, triples } = allPairsAndTriples(kinematics.faces, joints(sheet, kinematics.faces));
      const intervals: [number, number][] = [];
      const report = checkCandidate(
        sheet,
        c,
        target,
        { ...s, maxEvaluations: 200, maxDepth: 6 },
        0,
        Infinity,
        (t0, t1) => intervals.push([t0, t1]),
      );
      if (!report.collisions.some((x) => x.progress === 1) && report.process.status !== "not_checked") {
        passed++;
        expect(poseCollision(kinematics.pose(1), judge, pairs, triples)).toBeNull();
      }
      for (const [t0, t1] of intervals) {
        certified++;
        for (let k = 0; k <= 8; k++) {
          expect(poseCollision(kinematics.pose(t0 + ((t1 - t0) * k) / 8), judge, pairs, triples)).toBeNull();
        }
      }
    }
    expect(certified).toBeGreaterThan(40);
    expect(passed).toBeGreaterThan(10);
  });
});

describe("faces of many points, and proofs that run out", () => {
  // A box closed by two comb lids meeting in one plane, their fingers touching or overlapping their
  // neighbours by a 0.05 mm sliver (narrower than the tolerance: nothing lies flat), with board.
  it.each([4, 8, 20, 40].flatMap((fingers) => [0, 0.05].map((overlap) => [fingers, overlap])))(
    "passes comb lids of %s fingers overlapping by %s mm within the check's budgets",
    (fingers, overlap) => {
      const sheet = combLidSheet(fingers, overlap);
      const base = faceAt(sheet, [50, 40]);
      const r = checkCandidate(
        sheet,
        candidateOf([90, 90, 90, 90, 90, 90], undefined, base),
        defaultFormationTarget(base),
        settings,
      );
      expect(r.collisions).toEqual([]);
      expect([r.status, r.process.status]).toEqual(["satisfied", "passed"]);
    },
  );

  it("says so when whether two faces lie flat could not be decided, and fails nothing for it", () => {
    // A 60 mm flap folded to 179.95°, its far edge 0.05 mm off its panel: lying flat, as the width
    // search would find; here it runs out instead.
    vi.mocked(regionWiderThan).mockReturnValue(null);
    try {
      const r = checkCandidate(
        stripSheet([60, 60, 60]),
        candidateOf([179.95, 90], undefined, "p2"),
        other({ base: "p2", complete: true, angles: { h1: 179.95, h2: 90 } }),
        settings,
      );
      expect(r.collisions).toEqual([]);
      expect(r.status).toBe("pending");
      expect(r.process.status).toBe("unknown");
      expect(r.messages).toContain("最终姿态中有纸面是否贴合超出计算上限，未能确认，不能标记为通过");
    } finally {
      vi.mocked(regionWiderThan).mockReset();
    }
  });
});
