import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { Point } from "../model/types";
import { outOfRange } from "./generate";
import type { IllustratorTask } from "./task";
import { written } from "./testCartons";
import { openLine, task } from "./testDielines";
import { followMessages, type Followed } from "./testFollow";

// A drawing's answer does not depend on where it lies, and one past the sheets' range is told so
// with the place.

const corpus = (name: string) =>
  JSON.parse(readFileSync(new URL(`./fixtures/dielines/${name}.json`, import.meta.url), "utf8")) as IllustratorTask;

/** What the user has at the end: the messages followed, the lines and roles, the sheets. */
const seen = (road: Followed) => ({
  stuck: road.stuck,
  steps: road.steps.length,
  // Lines drawn on by the user take fresh ids.
  lines: road.state.segments.map(
    (s) => `${s.id.replace(/[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}/g, "new")} ${s.role}`,
  ),
  sheets: road.sheets.map((s) => ({
    creases: s.creases.map((c) => Math.hypot(c.b[0] - c.a[0], c.b[1] - c.a[1]).toFixed(6)),
    rings: s.polygon.map((r) => r.length),
  })),
});

describe("a drawing at every size and place", () => {
  it.each(["te-x", "H2-hole-two-arcs", "J1-glue-foot"])(
    "%s moved 1 m and 10 m off: the same road and sheets",
    (name) => {
      const [near, far] = [1000, 10000].map((d) =>
        seen(followMessages(written(corpus(name), { shift: [d, d] }), 40, undefined, undefined, true)),
      );
      expect(far).toEqual(near);
    },
  );

  it("a board reaching past the range is named with its place farthest out, not as crossing itself", () => {
    const corners: Point[] = [
      [99800, 0],
      [100050, 0],
      [100100, 60],
      [99800, 60],
    ];
    const paths = corners.map((a, k) => openLine(`o${k}`, a, corners[(k + 1) % 4]));
    const road = followMessages(
      task([...paths, openLine("c", [99900, 0], [99900, 60])]),
      40,
      undefined,
      undefined,
      true,
    );
    expect(road.sheets).toEqual([]);
    expect(road.issues[0]).toMatchObject({ message: `切线轮廓${outOfRange([100100, 60])}`, at: [100100, 60] });
  });

  it("a carton moved 100,000 mm is named at its corner farthest out", () => {
    const tuck = corpus("te-x");
    const right = Math.max(...tuck.paths.flatMap((p) => p.nodes.map((n) => n.point[0])));
    const road = followMessages(written(tuck, { shift: [100000, 0] }), 40, undefined, undefined, true);
    const [issue] = road.issues;
    expect(road.sheets).toEqual([]);
    expect(issue.message).toBe(`切线轮廓${outOfRange(issue.at as Point)}`);
    // The outline's corner, short of the tails that run on past it.
    expect(Math.abs((issue.at as Point)[0] - 100000 - right)).toBeLessThan(2);
  });
});
