import { describe, expect, it } from "vitest";
import { buildSheetSvg } from "../export/sheetSvg";
import { formationHinges, formationTopology } from "../forming/topology";
import { ringArea } from "../model/geometry";
import { sampleProject } from "../model/samples";
import type { PathNode, Sheet } from "../model/types";
import { classifyDraft } from "./classify";
import { draftFromTask, type DraftState } from "./draft";
import { generateFromDraft } from "./generate";
import { dielineJobHandler, type DielineJobResponse } from "./job";
import type { IllustratorPath, IllustratorTask } from "./task";
import { closedPath, openLine, rectPoints, task } from "./testDielines";

/**
 * The paths of an SVG file as the drawing program opens it and the export script sends it back:
 * one path per subpath, closed where it ends in "Z", on the document's one layer, unnamed.
 */
function taskOfSvg(svg: string): IllustratorTask {
  const paths: IllustratorPath[] = [];
  for (const [, d] of svg.matchAll(/<path d="([^"]*)"/g)) {
    for (const sub of d
      .split("M")
      .map((t) => t.trim())
      .filter((t) => t.length > 0)) {
      const closed = sub.endsWith("Z");
      const numbers = sub.replace(/[LZ]/g, " ").trim().split(/\s+/).map(Number);
      const nodes: PathNode[] = [];
      for (let k = 0; k + 1 < numbers.length; k += 2) nodes.push({ point: [numbers[k], numbers[k + 1]] });
      paths.push({ id: `p${paths.length}`, closed, name: "", layer: "图层 1", stroke: "", nodes });
    }
  }
  return { protocol: 1, id: "roundtrip", document: "tray.svg", paths };
}

/** The editor's road: recognition as it opens, then "检查并生成". */
function imported(task: IllustratorTask) {
  const job = (mode: string, state: DraftState) =>
    dielineJobHandler({ revision: 1, task, state, mode, repair: true, tolerance: 0.001 });
  const recognized = job("recognize", draftFromTask(task)) as Extract<DielineJobResponse, { classified: number }>;
  const generated = job("generate", recognized.state) as Extract<
    DielineJobResponse,
    { result: unknown; state: DraftState }
  >;
  return { recognized, generated };
}

const area = (sheet: Sheet) => sheet.polygon.reduce((s, r, i) => s + (i === 0 ? 1 : -1) * Math.abs(ringArea(r)), 0);
const holes = (sheet: Sheet) =>
  sheet.polygon
    .slice(1)
    .map((r) => Math.abs(ringArea(r)))
    .sort((a, b) => a - b);
/** Crease length per line (rounded key "x0,y0 → x1,y1" of the line's direction and offset). */
const creaseLength = (sheet: Sheet) => {
  let total = 0;
  for (const c of sheet.creases) total += Math.hypot(c.b[0] - c.a[0], c.b[1] - c.a[1]);
  return total;
};

describe("a sample exported as SVG and sent back unchanged", () => {
  it("the tray with two slots straddling its crease comes back as the sheet it was", () => {
    const tray = sampleProject("insert").sheets[0];
    const { recognized, generated } = imported(taskOfSvg(buildSheetSvg(tray)));
    expect(recognized.unknown).toBe(0);
    expect(generated.issues).toEqual([]);
    const sheets = generated.result?.sheets ?? [];
    expect(sheets).toHaveLength(1);
    const back = sheets[0];
    expect(area(back)).toBeCloseTo(area(tray), 6);
    expect(holes(back)).toEqual(holes(tray).map((a) => expect.closeTo(a, 6)));
    expect(formationTopology(back).pieces.length).toBe(formationTopology(tray).pieces.length);
    expect(formationHinges(back).hinges.length).toBe(formationHinges(tray).hinges.length);
    // The crease through the slots comes back as its pieces in the board: the same length folds.
    const clippedTray = creaseLength(tray) - 2 * 20;
    expect(creaseLength(back)).toBeCloseTo(clippedTray, 6);
  });
});

describe("a closed ring of cut inside the outline is a hole whatever creases do at it", () => {
  // Two 100 × 30 panels on a crease at y = 30, and a 20 mm wide slot: the outline and the slot are
  // closed paths, the crease open lines.
  const outline = closedPath("o", rectPoints(0, 0, 100, 60));
  const straddling = closedPath("s", rectPoints(40, 28, 20, 4));
  const below = closedPath("s", rectPoints(40, 30, 20, 4));
  const apart = closedPath("s", rectPoints(40, 40, 20, 4));
  const pieces = [openLine("c1", [0, 30], [40, 30]), openLine("c2", [60, 30], [100, 30])];
  const through = [openLine("c1", [0, 30], [100, 30])];

  it.each([
    ["creases ending on its sides", straddling, pieces],
    ["a crease crossing it without ending on it", straddling, through],
    ["creases running on along its edge", below, pieces],
    // Nothing touches it: nested in the panel's face, as it always was.
    ["no crease touching it", apart, through],
  ])("%s", (_, slot, creases) => {
    const t = task([outline, slot, ...creases]);
    const r = classifyDraft(t, draftFromTask(t));
    const roles = new Map(r.state.segments.map((s) => [s.pathId, new Set<string>()]));
    for (const s of r.state.segments) roles.get(s.pathId)?.add(s.role);
    expect(r.unknown).toBe(0);
    expect(roles.get("s")).toEqual(new Set(["hole"]));
    expect(roles.get("o")).toEqual(new Set(["cut"]));
    for (const c of creases) expect(roles.get(c.id)).toEqual(new Set(["fold"]));
    const g = generateFromDraft(t, r.state);
    expect(g.issues).toEqual([]);
    const sheet = g.result!.sheets[0];
    expect(holes(sheet)).toEqual([expect.closeTo(80, 6)]);
    expect(area(sheet)).toBeCloseTo(6000 - 80, 6);
    // Both panels fold on the crease: two faces, one hinge.
    expect(formationTopology(sheet).pieces).toHaveLength(2);
    expect(formationHinges(sheet).hinges).toHaveLength(1);
  });
});

describe("a ring that holds a line given the role fold is no ring of cut", () => {
  it("a tab hinged on a crease the user marked as fold is not taken for a hole", () => {
    // A U of cut hanging from the middle of the crease line: alone, the drawing cannot tell a slot
    // along the crease from a tab hinged on it; the user's fold says which.
    const t = task([
      closedPath("o", rectPoints(0, 0, 100, 60)),
      openLine("c1", [0, 30], [100, 30]),
      openLine("u1", [40, 30], [40, 40]),
      openLine("u2", [40, 40], [60, 40]),
      openLine("u3", [60, 40], [60, 30]),
    ]);
    const uRoles = (state: DraftState) => state.segments.filter((s) => s.pathId.startsWith("u")).map((s) => s.role);
    expect(uRoles(classifyDraft(t, draftFromTask(t)).state)).toEqual(["hole", "hole", "hole"]);
    const marked = draftFromTask(t);
    Object.assign(
      marked.segments.find((s) => s.id === "c1#0")!,
      { role: "fold", assignment: "manual" },
    );
    expect(uRoles(classifyDraft(t, marked).state)).not.toContain("hole");
  });
});
