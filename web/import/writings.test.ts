import { beforeAll, describe, expect, it } from "vitest";
import { formationTopology } from "../forming/topology";
import { ringArea } from "../model/geometry";
import { seededRandom } from "../model/testFuzz";
import type { Point, Sheet } from "../model/types";
import { draftFromTask, requireNode, type DraftState } from "./draft";
import { closestBezierT, splitSegment } from "./draftEdit";
import { dielineJobHandler, type DielineJobRequest, type DielineJobResponse } from "./job";
import type { IllustratorTask } from "./task";
import { faultyCarton, mailerOf, reverseTuckEnd, written, xCornered, type Writing } from "./testCartons";
import { followMessages, type Followed } from "./testFollow";

// A drawing's sheet is a property of the drawing, not of how it was written: rounded to the
// 0.001 or 0.01 mm a writer keeps, turned, moved, or recognised again, it comes out the same.

type Recognized = Extract<DielineJobResponse, { classified: number }>;

const recognize = (task: IllustratorTask, state: DraftState = draftFromTask(task), tolerance = 0.001) =>
  dielineJobHandler({ revision: 1, task, state, mode: "recognize", repair: true, tolerance }) as Recognized;

/** What the road ends in: the sheet's faces, creases, holes and area, or where it stopped. */
function outcome(road: Followed): string {
  if (road.stuck !== null) return "stopped at a message";
  if (road.sheets.length !== 1) return `${road.sheets.length} sheets`;
  const sheet = road.sheets[0];
  return `${formationTopology(sheet).pieces.length} faces, ${sheet.creases.length} creases, ${sheet.polygon.length - 1} holes`;
}

const area = (sheet: Sheet) =>
  sheet.polygon.reduce((s, ring, k) => s + (k === 0 ? 1 : -1) * Math.abs(ringArea(ring)), 0);

/** The segments and roles of a draft, as a user sees them listed. */
const roles = (state: DraftState) => state.segments.map((s) => `${s.id} ${s.role}`);

/**
 * Follows the task's messages, checking at every recognition on the way that recognising its
 * answer again gives the same segments and roles.
 */
function followedTwice(task: IllustratorTask): Followed {
  const changed: string[] = [];
  const road = followMessages(task, 40, undefined, (request: DielineJobRequest, answer: DielineJobResponse) => {
    if (request.mode !== "recognize" || !("state" in answer)) return;
    const again = dielineJobHandler({ ...request, state: answer.state });
    if (!("state" in again) || roles(again.state).join() !== roles(answer.state).join())
      changed.push(`${request.tolerance} mm`);
  });
  expect(changed).toEqual([]);
  return road;
}

const tolerance = /^.*将微小间隙容差设为不小于 [0-9.]+ mm 后重新识别$/;

describe("a reverse tuck end drawn with X corners gives one sheet however it was written", () => {
  // 60 × 40 × 100 mm, glue flap 15, lids 40 with tucks 15 chamfered, dust flaps 30 with slanted
  // sides, drawn as separate straight lines on one unnamed layer; every outline line runs on past
  // both its corners by 0.3-1.8 mm where nothing lies on its way, the creases whole.
  const tuck = xCornered(reverseTuckEnd(60, 40, 100, 15, 15, 30), 1);
  let exact: Followed;
  beforeAll(() => {
    exact = followMessages(tuck);
  });

  it("drawn exactly: no message, 13 faces, 12 creases, and recognising again changes nothing", () => {
    const r = recognize(tuck);
    expect([r.unknown, r.gaps]).toEqual([0, undefined]);
    const road = followedTwice(tuck);
    expect(road.steps).toEqual([]);
    expect(outcome(road)).toBe("13 faces, 12 creases, 0 holes");
  });

  // Turned and rounded, the panel's bottom edge and the glue flap's edge cross 0.016 mm from where
  // a crease ends on the one and 0.005 mm from the other. At 0.005 mm the flap's edge misses that
  // corner by a hair (the tolerance to ask for); at 0.006 mm the crease's end is a junction of both,
  // which turns the flap's edge a hair whether or not it is cut at the corner.
  it.each([
    [0.005, "外轮廓在 (0.001, -0.002) 处未闭合，缺口 0.006 mm，将微小间隙容差设为不小于 0.006 mm 后重新识别"],
    [0.006, undefined],
  ])(
    "a corner's lines cut where they cross, as 剪断 does, give the answer of the lines drawn whole at %s mm",
    (t, first) => {
      const task = written(tuck, { turn: 17, digits: 2 });
      const cut = draftFromTask(task);
      const ends = (id: string) => {
        const seg = cut.segments.find((s) => s.id === id);
        if (!seg) throw new Error(id);
        return [requireNode(cut, seg.a).point, requireNode(cut, seg.b).point];
      };
      const [[p, q], [r, s]] = [ends("path0#0"), ends("path13#0")];
      const d: Point = [q[0] - p[0], q[1] - p[1]];
      const e: Point = [s[0] - r[0], s[1] - r[1]];
      const v = ((r[0] - p[0]) * e[1] - (r[1] - p[1]) * e[0]) / (d[0] * e[1] - d[1] * e[0]);
      const x: Point = [p[0] + v * d[0], p[1] + v * d[1]];
      for (const id of ["path0#0", "path13#0"]) {
        const seg = cut.segments.find((s) => s.id === id);
        if (seg) splitSegment(cut, id, closestBezierT(cut, seg, x));
      }
      expect(cut.segments.length).toBe(draftFromTask(task).segments.length + 2);
      const answer = (state: DraftState) =>
        recognize(task, state, t).gaps?.map((g) => [g.message, g.at?.map(Math.round)]);
      expect(answer(cut)).toEqual(answer(draftFromTask(task)));
      expect(answer(cut)?.[0][0]).toBe(first);
      if (!first) expect(recognize(task, cut, t).unknown).toBe(0);
    },
  );

  const writings: [string, Writing, boolean][] = [
    // name, how, whether only the tolerance is asked for on the way
    ["rounded to 0.001 mm", { digits: 3 }, false],
    ["rounded to 0.01 mm", { digits: 2 }, true],
    ["turned by 17° and rounded to 0.001 mm", { turn: 17, digits: 3 }, false],
    ["turned by 17° and rounded to 0.01 mm", { turn: 17, digits: 2 }, true],
    ["turned by 233.7° and rounded to 0.001 mm", { turn: 233.7, digits: 3 }, false],
    ["moved far off and rounded to 0.001 mm", { shift: [1234.5678, -987.6543], digits: 3 }, false],
  ];
  it.each(writings)("%s: the same sheet, recognising again changes nothing", (_name, how, hairlines) => {
    const road = followedTwice(written(tuck, how));
    // At 0.001 mm the same messages as drawn exactly (none); at 0.01 mm the hairline gaps of the
    // last digit are closed with the tolerance, and nothing else is asked.
    if (hairlines) expect(road.steps.filter((s) => !tolerance.test(s))).toEqual([]);
    else expect(road.steps).toEqual(exact.steps);
    expect(outcome(road)).toBe(outcome(exact));
    expect(area(road.sheets[0])).toBeCloseTo(area(exact.sheets[0]), 0);
  });

  it("a mailer 200 × 150 × 100 rounded to 0.01 mm and turned: following the tolerance asked for never leaves more lines waiting", () => {
    const waiting: number[] = [];
    const road = followMessages(
      written(xCornered(mailerOf(200, 150, 100), 1), { turn: 17, digits: 2 }),
      40,
      undefined,
      (request, answer) => {
        if (request.mode === "recognize" && "unknown" in answer) waiting.push(answer.unknown);
      },
    );
    expect(road.steps.every((s) => tolerance.test(s))).toBe(true);
    expect(waiting.every((n, k) => k === 0 || n <= waiting[k - 1])).toBe(true);
    expect(outcome(road)).toBe("9 faces, 8 creases, 0 holes");
  });
});

// The generated cartons: 5-11 faults each (runs past, X corners, ends short and a hair short,
// jogs), turned by a random angle and rounded, followed message by message.
const range = Number(process.env.WRITING_SEEDS ?? 100);
// Seeds past the range that once parted: run always. In 101, at 0.01 mm, a corner's overcut tail,
// ignored at the first recognition, held the corner from the edge passing 0.0024 mm off it, so the
// tolerance asked for never joined them; 215 parted until a corner's nodes snapped together
// whichever path came first.
const FOUND = [101, 214, 215];
const seeds = [...Array.from({ length: range }, (_, i) => i + 1), ...FOUND.filter((s) => s > range)];
const turnOf = (seed: number) => seededRandom(seed * 7919)() * 360;

// These part at 0.01 mm. 45 for what was generated, not for a tie read off the last digit: a
// jog's node lies 0.0045 mm from another edge's run past, which the exact road sets to 忽略 before
// any tolerance sees them touch. In 214 a panel's edge stops 1.98 mm short of the glue flap's
// corner, 0.52 mm past where a crease meets it, and the glue flap's crease stops 0.042 mm short,
// 0.0376 mm off the flap's edge. Drawn exactly, the 0.038 mm asked for at another corner ties that
// crease to the corner, which then stands as the far corner of a slot's mouth does: the 0.52 mm
// piece reads as a run past, and three lines wait for a role. Rounded to 0.01 mm the tolerance
// asked is 0.037, the crease stays loose and the gap is named. Each is to pass once mended.
const PARTING = new Set([45, 214]);

describe("generated cartons turned at random and rounded end as drawn exactly, recognising again changing nothing", () => {
  const check = (seed: number) => {
    const carton = faultyCarton(seed);
    const exact = outcome(followedTwice(carton.task));
    for (const digits of [3, 2]) {
      const road = followedTwice(written(carton.task, { turn: turnOf(seed), digits }));
      expect([digits, outcome(road)]).toEqual([digits, exact]);
    }
  };
  it.each(seeds.filter((s) => !PARTING.has(s)))("seed %i", check);
  it.fails.each(seeds.filter((s) => PARTING.has(s)))("seed %i (parts at a near tie)", check);
});

describe("a slot side stopping short of its flap's corner beside a run past the other flap's corner", () => {
  // In 59 a flap's edge and the slot side beside it cross 0.46 mm past their corner (an X) and the
  // other slot side stops 1.41 mm short; in 77 the flap's edge runs 0.74 mm past its corner and
  // the other slot side stops 2.16 mm short. The open corner across the slot's mouth is the short
  // side's to close, not the run past's: the slot stays open.
  const writings: [string, Writing][] = [
    ["exact", {}],
    ["turned 17° rounded 0.001", { turn: 17, digits: 3 }],
    ["turned 233.7° rounded 0.01", { turn: 233.7, digits: 2 }],
    ["moved 10000 rounded 0.01", { shift: [10000, 10000], digits: 2 }],
  ];
  it.each([59, 77].flatMap((seed) => writings.map(([name, how]) => [seed, name, how] as const)))(
    "seed %i %s: the carton drawn, 13 faces and 12 creases",
    (seed, _name, how) => {
      const road = followedTwice(written(faultyCarton(seed).task, how));
      expect(outcome(road)).toBe("13 faces, 12 creases, 0 holes");
    },
  );
});
