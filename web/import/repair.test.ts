import { describe, expect, test } from "vitest";
import type { Point } from "../model/types";
import { draftFromTask, type DraftRole, type DraftState } from "./draft";
import { isStraightSegment, repairGaps, repairOwnDraft } from "./repair";
import type { IllustratorPath } from "./task";
import { closedPath, openLine, seqIds, task } from "./testDielines";

const draft = (paths: IllustratorPath[], roles: Record<string, DraftRole> = {}, fallback: DraftRole = "cut") => {
  const s = draftFromTask(task(paths));
  for (const seg of s.segments) seg.role = roles[seg.id] ?? fallback;
  return s;
};
const pt = (s: DraftState, id: string) => s.nodes[id].point;

describe("repairGaps", () => {
  test.each([
    [0.05, null],
    [0.000001, null],
    [0.0500001, "修复容差需为 0.000001～0.05 mm"],
    [0, "修复容差需为 0.000001～0.05 mm"],
    [Number.NaN, "修复容差需为 0.000001～0.05 mm"],
  ])("tolerance %s", (t, expected) => {
    let message: string | null = null;
    try {
      repairGaps(draft([openLine("a", [0, 0], [1, 0])]), t);
    } catch (e) {
      message = (e as Error).message;
    }
    expect(message).toBe(expected);
  });

  test.each<[string, number, number, number]>([
    ["0.0008 apart snap", 0.0008, 1, 0.0008],
    ["at the tolerance snap", 0.001, 1, 0.001],
    ["0.0012 apart stay", 0.0012, 0, 0],
  ])("end snapping: %s", (_n, gap, aligned, maxMove) => {
    const s = draft([openLine("a", [0, 0], [10, 0]), openLine("b", [10 + gap, 0], [10 + gap, 10])]);
    const r = repairGaps(s);
    expect(r.summary.aligned).toBe(aligned);
    expect(r.summary.maxMove).toBeCloseTo(maxMove, 9);
    if (aligned) expect(pt(r.state, "b@0")).toEqual([10, 0]);
    expect(pt(s, "b@0")).toEqual([10 + gap, 0]);
  });

  test("a short segment does not collapse; fixed nodes never move", () => {
    const short = repairGaps(draft([openLine("a", [0, 0], [0.0005, 0])]));
    expect(short.summary.aligned).toBe(0);
    const locked = draft([
      { ...openLine("a", [0, 0], [10, 0]), layer: "L" },
      openLine("b", [10.0005, 0], [10.0005, 10]),
    ]);
    const r = repairGaps(locked, 0.001, ["L"]);
    expect(pt(r.state, "a@1")).toEqual([10, 0]);
    expect(pt(r.state, "b@0")).toEqual([10, 0]);
    const ignored = draft([openLine("a", [0, 0], [10, 0]), openLine("b", [10.0005, 0], [10.0005, 10])], {
      "a#0": "ignore",
    });
    expect(pt(repairGaps(ignored).state, "a@1")).toEqual([10, 0]);
  });

  test("T-junction: the end moves onto the foot and the segment splits", () => {
    const s = draft([openLine("a", [0, 0], [10, 0]), openLine("b", [5, 0.0005], [5, 10])]);
    const r = repairGaps(s, 0.001, [], seqIds());
    expect(r.state.segments.map((x) => x.id)).toEqual(["a#0/a", "a#0/b", "b#0"]);
    expect(r.summary).toMatchObject({ aligned: 1, junctions: 1 });
    expect(pt(r.state, "b@0")[1]).toBeCloseTo(0, 9);
    const nearEnd = repairGaps(draft([openLine("a", [0, 0], [10, 0]), openLine("b", [10.0005, 0.0005], [10, 10])]));
    expect(nearEnd.summary.junctions).toBe(0);
  });

  test("no T-junction grows a draft past the 20,000 segments a draft file holds", () => {
    const withFiller = (segments: number) => {
      const s = draft([openLine("a", [0, 0], [10, 0]), openLine("b", [5, 0.0005], [5, 10])]);
      for (let i = 0; s.segments.length < segments; i++) {
        const id = `f${i}`;
        s.nodes[`${id}@0`] = { id: `${id}@0`, point: [100 + i * 3, 50] };
        s.nodes[`${id}@1`] = { id: `${id}@1`, point: [101 + i * 3, 50] };
        s.segments.push({ id: `${id}#0`, pathId: id, layer: "", a: `${id}@0`, b: `${id}@1`, role: "cut" });
      }
      return repairGaps(s);
    };
    const full = withFiller(20000);
    expect([full.summary.junctions, full.state.segments.length, pt(full.state, "b@0")]).toEqual([
      0,
      20000,
      [5, 0.0005],
    ]);
    const room = withFiller(19999);
    expect([room.summary.junctions, room.state.segments.length]).toEqual([1, 20000]);
  });

  test("a node moved nearly the tolerance is not moved again", () => {
    // b@0 snaps 0.0009 onto c@0, then lies 0.0009 from a's middle again: the total would exceed t.
    const s = draft([
      openLine("a", [0, 0], [10, 0]),
      openLine("c", [5, 0.0018], [5, 10]),
      openLine("b", [5.0009, 0.0018], [6, 10]),
    ]);
    const r = repairGaps(s);
    expect(r.summary.junctions).toBe(0);
  });

  test("repairing the repaired draft again changes nothing where creases end at X corners", () => {
    // Two X corners written to 0.01 mm. Moving a corner onto one line of its X turns the creases
    // ending there a hair: an X tail running on along a crease comes within t of it, and the
    // corner within t of the X's other line.
    const s = draft([
      openLine("p11", [243.26, 84.55], [231.04, 124.53]),
      openLine("p12", [230.96, 124.15], [235.59, 118.4]),
      openLine("p40", [231.27, 123.76], [202.04, 219.39]),
      openLine("p41", [173.89, 106.22], [231.27, 123.76]),
      openLine("p44", [231.27, 123.76], [269.53, 135.46]),
      openLine("p16", [268.92, 128.3], [269.55, 135.76]),
      openLine("p17", [269.82, 134.5], [240.05, 231.85]),
    ]);
    const lines = (d: DraftState) => d.segments.map((x) => `${x.id} ${pt(d, x.a).join(",")} ${pt(d, x.b).join(",")}`);
    const once = repairGaps(s, 0.004);
    const twice = repairGaps(once.state, 0.004);
    expect(twice.summary.junctions).toBe(0);
    expect(twice.summary.aligned).toBe(0);
    expect(lines(twice.state)).toEqual(lines(once.state));
  });

  test("the nodes of a corner snap together or stay, whichever path comes first", () => {
    // The corner X of edges a and b; creases end at D, 0.003 mm off, one of them drawn on to X.
    const paths = [
      openLine("d", [0.003, 0], [0.003, 50]),
      openLine("a", [0, 0], [-50, 0]),
      openLine("k", [0.003, 0], [0, 0]),
      openLine("b", [0, 0], [0, -50]),
    ];
    for (const order of [paths, [...paths].reverse()]) {
      const r = repairGaps(draft(order), 0.004);
      expect(pt(r.state, "a@0")).toEqual(pt(r.state, "b@0"));
    }
  });

  // Known to fail, to pass once mended: repaired first at a smaller tolerance, the line the end
  // lies on is cut there, its pieces end at the place and are no line through it to the junction
  // step, which then moves the place 2.8 µm onto the slanted line; repaired once, the line drawn
  // whole is the nearest through it and the place stays on it.
  test.fails("repaired again at a larger tolerance, a crease's end on an edge stays where one repair puts it", () => {
    // Another edge passes 2.8 µm off the end and crosses the first 0.009 mm away, beyond the tolerance.
    const off = 0.0028 / Math.cos(Math.atan(1 / 3));
    const s = draft([
      openLine("bottom", [-1, 0], [60, 0]),
      openLine("crease", [0, 100], [0, 0]),
      openLine("flap", [-15, 5 + off], [0.9, -0.3 + off]),
    ]);
    const once = repairGaps(s, 0.003).state;
    const twice = repairGaps(repairGaps(s, 0.001).state, 0.003).state;
    expect(pt(once, "crease@1")).toEqual([0, 0]);
    expect(pt(twice, "crease@1")).toEqual(pt(once, "crease@1"));
  });

  test("a 2 µm stub written in pieces is cut from the crease it lies on in one repair", () => {
    // The pieces are each shorter than t; merged, the stub is a line drawn over the crease's end.
    const s = draft(
      [
        openLine("s0", [30, 80], [30.0006, 80]),
        openLine("s1", [30.0006, 80], [30.0014, 80]),
        openLine("s2", [30.0014, 80], [30.002, 80]),
        openLine("c", [30, 80], [130, 80]),
        openLine("e", [30, 80], [30, 20]),
        openLine("f", [30.002, 80], [32.5, 82.5]),
      ],
      {},
      "unknown",
    );
    const lines = (d: DraftState) => d.segments.map((x) => `${x.id} ${pt(d, x.a).join(",")} ${pt(d, x.b).join(",")}`);
    const once = repairGaps(s, 0.001);
    expect(lines(repairGaps(once.state, 0.001).state)).toEqual(lines(once.state));
  });

  test("an end a hair from an ignored line's end joins it there and stays, the line below cut at it", () => {
    // Written 5e-13 mm apart: the snapped end stands on the ignored end exactly, so the place is
    // the fixed one and no junction moves it onto the line below; that line, passing within the
    // tolerance, is cut where the place stands (else no tolerance would ever join the two).
    const s = draft(
      [openLine("b", [0, 0], [10, 0]), openLine("a", [5, 0.002 + 5e-13], [5, 10]), openLine("g", [4, 5], [5, 0.002])],
      { "g#0": "ignore" },
    );
    const r = repairGaps(s, 0.004);
    expect(r.summary.junctions).toBe(1);
    expect(pt(r.state, "a@0")).toEqual([5, 0.002]);
    expect(pt(r.state, "a@0")).toEqual(pt(r.state, "g@1"));
    const below = r.state.segments.filter((x) => x.id.startsWith("b#0"));
    expect(below.map((x) => [pt(r.state, x.a), pt(r.state, x.b)])).toEqual([
      [
        [0, 0],
        [5, 0.002],
      ],
      [
        [5, 0.002],
        [10, 0],
      ],
    ]);
  });

  test.each<[string, DraftRole, string, number]>([
    ["same role and layer", "cut", "", 1],
    ["other role", "fold", "", 0],
    ["other layer", "cut", "L2", 0],
  ])("duplicates: %s", (_n, role, layer, merged) => {
    const s = draft([openLine("a", [0, 0], [10, 0]), { ...openLine("b", [10, 0], [0, 0]), layer }], { "b#0": role });
    const r = repairGaps(s);
    expect(r.summary.merged).toBe(merged);
    if (merged) expect(r.state.segments.map((x) => [x.id, x.sourceIds])).toEqual([["a#0", ["a#0", "b#0"]]]);
  });

  test("three collinear pieces merge in two passes onto new nodes", () => {
    const s = draft([openLine("a", [0, 0], [1, 0]), openLine("b", [1, 0], [2, 0]), openLine("c", [2, 0], [3, 0])]);
    s.segments[1].assignment = "manual";
    const r = repairGaps(s, 0.001, [], seqIds("u"));
    expect(r.summary.merged).toBe(2);
    expect(r.state.segments).toHaveLength(1);
    const seg = r.state.segments[0];
    expect([seg.id, seg.reason, seg.assignment, seg.sourceIds]).toEqual([
      "a#0",
      "同用途连续共线段已合并",
      "manual",
      ["a#0", "b#0", "c#0"],
    ]);
    expect([pt(r.state, seg.a), pt(r.state, seg.b)].sort()).toEqual([
      [0, 0],
      [3, 0],
    ]);
  });

  test.each<[string, IllustratorPath[], DraftRole[]]>([
    [
      "a third segment at the joint",
      [openLine("a", [0, 0], [1, 0]), openLine("b", [1, 0], [2, 0]), openLine("c", [1, 0], [1, 1])],
      ["cut", "cut", "cut"],
    ],
    [
      "an ignored segment at the joint",
      [openLine("a", [0, 0], [1, 0]), openLine("b", [1, 0], [2, 0]), openLine("c", [1, 0], [1, 1])],
      ["cut", "cut", "ignore"],
    ],
    ["a turn", [openLine("a", [0, 0], [1, 0]), openLine("b", [1, 0], [2, 0.001])], ["cut", "cut"]],
  ])("no collinear merge: %s", (_n, paths, roles) => {
    const s = draft(paths, Object.fromEntries(roles.map((r, i) => [`${paths[i].id}#0`, r])));
    expect(repairGaps(s).summary.merged).toBe(0);
  });

  test("nothing to repair: the draft comes back equal", () => {
    const s = draft([openLine("a", [0, 0], [10, 0]), openLine("b", [0, 5], [10, 5])]);
    const r = repairGaps(s);
    expect(r.state).toEqual(s);
    expect(r.summary).toEqual({ aligned: 0, junctions: 0, merged: 0, maxMove: 0 });
  });

  test.each<[string, IllustratorPath[]]>([
    // The fuzz run's closed path of 5,001 points all at one place, and 3,000 lines from one point.
    [
      "a path of 5,001 points at one place",
      [
        closedPath(
          "ring",
          Array.from({ length: 5001 }, (): Point => [5, 5]),
        ),
      ],
    ],
    [
      "3,000 lines from one point",
      Array.from({ length: 3000 }, (_, i) => openLine(`s${i}`, [0, 0], [10 * Math.cos(i), 10 * Math.sin(i)])),
    ],
  ])("ends at one place are looked at once, not once per pair: %s", (_n, paths) => {
    // The work is counted as look-ups of nodes: a bounded number per node, however many share the place.
    const s = draftFromTask(task(paths));
    const nodes = Object.keys(s.nodes).length;
    let lookups = 0;
    s.nodes = new Proxy(s.nodes, {
      getOwnPropertyDescriptor: (target, key) => (lookups++, Reflect.getOwnPropertyDescriptor(target, key)),
    });
    const { summary } = repairOwnDraft(s, 0.001);
    expect(summary.junctions).toBe(0);
    expect(lookups / nodes).toBeLessThan(50);
  });

  test("incremental collinear merge equals the restart-after-every-merge sweep on random drafts", () => {
    let seed = 7;
    const rnd = () => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed / 2147483648;
    };
    for (let run = 0; run < 60; run++) {
      const paths: IllustratorPath[] = [];
      const n = 5 + Math.floor(rnd() * 40);
      for (let i = 0; i < n; i++) {
        // Points on a small lattice so that ends meet, chains line up and joints branch.
        const p: Point = [Math.floor(rnd() * 5), Math.floor(rnd() * 3)];
        const dir = [
          [1, 0],
          [0, 1],
          [1, 1],
          [-1, 0],
        ][Math.floor(rnd() * 4)];
        const q: Point = [p[0] + dir[0], p[1] + dir[1]];
        paths.push(rnd() < 0.5 ? openLine(`p${i}`, p, q) : openLine(`p${i}`, q, p));
      }
      const roles: DraftRole[] = ["cut", "cut", "fold", "ignore"];
      const s = draft(
        paths,
        Object.fromEntries(paths.map((p) => [`${p.id}#0`, roles[Math.floor(rnd() * roles.length)]])),
      );
      const locked = rnd() < 0.2 ? ["未分层"] : [];
      const fast = repairGaps(s, 0.001, locked, seqIds("u"));
      const slow = repairGaps(s, 0.001, locked, seqIds("u"), true);
      expect(fast).toEqual(slow);
    }
  });
});

// Two outline lines crossing at 11.3° (an X corner) and a crease ending within t of both, 1.3 t
// from their crossing (the graph at t: the end is a node on both lines, the lines one edge from it
// to the crossing). The end is taken to its foot on the nearer line and the other line bent to it,
// so the lines meet 1.27 t from where they cross, though a place within t of both the end and the
// crossing exists. Recorded as it is until the corner keeps within t of the drawn crossing.
describe("an X corner at a shallow angle with a crease ending near it", () => {
  test.fails("the outline lines meet within t of where they cross", () => {
    const t = 0.009;
    const half = (5.65 * Math.PI) / 180;
    const along = (r: number, sign: number): Point => [r * Math.cos(half), sign * r * Math.sin(half)];
    const end: Point = [-0.011, 0.005];
    const s = draft(
      [
        openLine("a", along(-40, 1), along(1, 1)),
        openLine("b", along(-40, -1), along(1, -1)),
        openLine("c", end, [-0.011, 30]),
      ],
      { "c#0": "fold" },
    );
    const r = repairGaps(s, t, [], seqIds("u"));
    const endsOf = (line: string) =>
      r.state.segments.filter((seg) => seg.id.startsWith(line)).flatMap((seg) => [seg.a, seg.b]);
    const b = new Set(endsOf("b"));
    const meet = endsOf("a").filter(
      (id) => b.has(id) || [...b].some((o) => pt(r.state, o).join() === pt(r.state, id).join()),
    );
    expect(meet.length).toBeGreaterThan(0);
    for (const id of meet) expect(Math.hypot(...pt(r.state, id))).toBeLessThanOrEqual(t);
  });
});

describe("isStraightSegment", () => {
  const seg = (out?: Point, end: Point = [10, 0]) => {
    const s = draftFromTask(
      task([{ ...openLine("p", [0, 0], end), nodes: [{ point: [0, 0], ...(out ? { out } : {}) }, { point: end }] }]),
    );
    return isStraightSegment(s, s.segments[0]);
  };
  test.each<[string, boolean]>([
    ["no handles", seg()],
    ["handle on the chord", seg([5, 0])],
  ])("straight: %s", (_n, v) => expect(v).toBe(true));
  test.each<[string, boolean]>([
    ["ends coincide", seg(undefined, [0, 0])],
    ["handle beyond the end", seg([11, 0])],
    ["handle off the line", seg([5, 1e-7])],
  ])("not straight: %s", (_n, v) => expect(v).toBe(false));
});
