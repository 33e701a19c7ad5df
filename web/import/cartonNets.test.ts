import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { defaultFormationSettings, defaultFormationTarget } from "../forming/records";
import { generateCandidates } from "../forming/solve";
import { ringArea } from "../model/geometry";
import { formationHinges, formationTopology } from "../forming/topology";
import { creaseSeparations, onLineOf } from "../model/hinges";
import type { Sheet } from "../model/types";
import { classifyDraft } from "./classify";
import { draftFromTask } from "./draft";
import { dielineJobHandler, type DielineJobResponse } from "./job";
import type { IllustratorTask } from "./task";
import { followMessages } from "./testFollow";

// Dielines as the export script records them: the three small tasks of the known faults, and whole
// nets drawn the way dieline generators draw them (CUT and CREASE layers, dimension lines on a layer
// of their own, rounded corners as Bezier handles, every anchor with both handles).
const folder = new URL("../../tests/fixtures/dielines/", import.meta.url);
const fixture = (name: string) => JSON.parse(readFileSync(new URL(`${name}.json`, folder), "utf8")) as IllustratorTask;

/**
 * The editor's road: recognition on opening, the dimension lines ignored in one action, then
 * "检查并生成"; with the gap repair on or off for both jobs.
 */
function imported(task: IllustratorTask, repair: boolean) {
  const job = (extra: object) =>
    dielineJobHandler({ revision: 1, task, state: draftFromTask(task), tolerance: 0.001, repair, ...extra });
  const recognized = job({ mode: "recognize" }) as Extract<DielineJobResponse, { classified: number }>;
  const state = recognized.state;
  const unknownLayers = new Set(state.segments.filter((s) => s.role === "unknown").map((s) => s.layer));
  for (const seg of state.segments) {
    if (seg.layer === "DIMENSIONS") Object.assign(seg, { role: "ignore", assignment: "manual", reason: "人工指定" });
  }
  const generated = job({ mode: "generate", state }) as Extract<DielineJobResponse, { issues: unknown }>;
  return { unknownLayers: [...unknownLayers], issues: generated.issues, sheets: generated.result?.sheets ?? [] };
}

/** Per hinge of the analysis, the pairs of faces its creases join ("p1-p3"). */
function hingePairs(sheet: Sheet): string[][] {
  const d = formationTopology(sheet);
  return formationHinges(sheet).hinges.map((members) => {
    const pairs = new Set<string>();
    for (const i of members)
      for (const s of creaseSeparations(d.pieces, sheet, sheet.creases[i])) pairs.add(`p${s.i + 1}-p${s.j + 1}`);
    return [...pairs];
  });
}

const suffix = (sheet: Sheet) => sheet.creases.map((c) => c.id.slice(c.id.indexOf(":fold:") + 6));

describe("the three small tasks of the known faults", () => {
  it.each([true, false])("import as the carton parts they draw (repair %s)", (repair) => {
    // A crease interrupted by a notch: two creases, one hinge.
    const notched = imported(fixture("interrupted-fold"), repair);
    expect(notched.issues).toEqual([]);
    expect(suffix(notched.sheets[0])).toEqual(["path1#0:0", "path2#0:0"]);
    expect(formationHinges(notched.sheets[0]).hinges).toEqual([[0, 1]]);
    expect(hingePairs(notched.sheets[0])).toEqual([["p1-p2"]]);

    // A crease whose ends run along the shoulders of a narrower flap: its middle folds.
    const shoulder = imported(fixture("crease-over-shoulder"), repair);
    expect(shoulder.issues).toEqual([]);
    expect(shoulder.sheets[0].creases).toHaveLength(1);
    expect(hingePairs(shoulder.sheets[0])).toEqual([["p1-p2"]]);

    // One crease line along three flaps: a crease and a hinge for each.
    const flaps = imported(fixture("one-crease-three-flaps"), repair);
    expect(flaps.issues).toEqual([]);
    const sheet = flaps.sheets[0];
    expect(sheet.creases.map((c) => [c.a, c.b])).toEqual([
      [
        [0, 50],
        [30, 50],
      ],
      [
        [30, 50],
        [70, 50],
      ],
      [
        [70, 50],
        [100, 50],
      ],
    ]);
    expect(hingePairs(sheet)).toEqual([["p1-p4"], ["p1-p3"], ["p1-p2"]]);
    // The pieces' ids come from the crease's own and stay the same on every generation.
    expect(suffix(sheet)).toEqual(["path3#0:0", "path3#0:0~2", "path3#0:0~3"]);
    expect(suffix(imported(fixture("one-crease-three-flaps"), repair).sheets[0])).toEqual(suffix(sheet));
  });

  it("the fold pieces around the notch are folds by geometry too, when their layer names no role", () => {
    const task = fixture("interrupted-fold");
    for (const path of task.paths) if (path.layer === "fold") path.layer = "";
    const r = classifyDraft(task, draftFromTask(task));
    expect(r.state.segments.filter((s) => s.pathId !== "path0" && s.pathId !== "path3").map((s) => s.role)).toEqual([
      "fold",
      "fold",
    ]);
    expect(r.unknown).toBe(0);
  });
});

describe("whole carton nets", () => {
  it.each([
    // name, faces, creases, hinges; a reverse tuck end with lock notches in both tuck creases and
    // tuck flaps 0.8 mm narrower than their closures, a straight tuck end, a tray liner whose ear
    // creases run on one line with its short walls' creases.
    ["reverse-tuck-end", 13, 14, 12],
    ["straight-tuck-end", 13, 12, 12],
    ["tray-liner", 9, 8, 8],
  ] as const)(
    "%s imports after its dimension lines are ignored (repair on and off)",
    (name, faces, creases, hinges) => {
      for (const repair of [true, false]) {
        const r = imported(fixture(name), repair);
        // Only the dimension lines are left for the user.
        expect(r.unknownLayers).toEqual(["DIMENSIONS"]);
        expect(r.issues).toEqual([]);
        expect(r.sheets).toHaveLength(1);
        const sheet = r.sheets[0];
        expect([formationTopology(sheet).pieces.length, sheet.creases.length]).toEqual([faces, creases]);
        // One hinge per pair of faces: every hinge joins one pair along one line, no pair twice.
        const pairs = hingePairs(sheet);
        expect(pairs).toHaveLength(hinges);
        expect(pairs.every((p) => p.length === 1)).toBe(true);
        expect(new Set(pairs.flat()).size).toBe(hinges);
        for (const members of formationHinges(sheet).hinges)
          for (const i of members) expect(onLineOf(sheet.creases[i], sheet.creases[members[0]])).toBe(true);
      }
    },
  );

  it.each([
    // tol, status: its panels are board-compensated (55 / 55.3 / 55.3 / 55.6 mm) and its lock
    // tongues stand 1.5 mm past the far wall, so at zero thickness it closes within 2 mm, not 0.1.
    [0.1, "pending"],
    [2, "satisfied"],
  ] as const)("the reverse tuck end folds into a closed box at tol %s: its folding is certified, %s", (tol, status) => {
    const sheet = imported(fixture("reverse-tuck-end"), true).sheets[0];
    const settings = { ...defaultFormationSettings(), allowCoplanarContact: true, positionTolerance: tol };
    const results = generateCandidates(sheet, defaultFormationTarget("p3"), settings);
    const closed = results.find((r) => r.candidate.name === "正向围合");
    expect(closed?.candidate.hinges.every((h) => Math.abs(h.angle - 90) < 1e-6)).toBe(true);
    expect(closed?.report.process).toMatchObject({ status: "passed", certified: 12, unresolved: 0 });
    expect(closed?.report.collisions).toEqual([]);
    expect(closed?.report.maxPosition).toBeLessThan(1e-9);
    expect(closed?.report.status).toBe(status);
    expect(closed?.report.messages.includes("尚未证明目标盒型所需的外表面完整围合")).toBe(status === "pending");
  });

  it.each([
    // carton, the first collision of its closed candidate at the default 0.1 mm. The reverse tuck
    // end's panels are compensated for board (55 / 55.3 / 55.3 / 55.6 mm): its glue flap passes
    // 0.3 mm through the last panel as folded; folded in the reverse order, a dust flap standing in
    // the end's plane swings into the standing tuck flap as the wall turns (p2 into p4), which no
    // tolerance mends, so no shallow crossing is named.
    ["reverse-tuck-end", ["p11", "p13"]],
    ["straight-tuck-end", null],
  ] as const)("%s at the dialog's first base and 0.1 mm in zero thickness names no tolerance: %j", (name, pair) => {
    const sheet = imported(fixture(name), true).sheets[0];
    // The dialog's first base: the largest face.
    const areas = formationTopology(sheet).pieces.map((piece) => Math.abs(ringArea(piece[0])));
    const base = `p${areas.indexOf(Math.max(...areas)) + 1}`;
    const settings = { ...defaultFormationSettings(), allowCoplanarContact: true };
    const closed = generateCandidates(sheet, defaultFormationTarget(base), settings).find(
      (r) => r.candidate.name === "正向围合",
    );
    const messages = closed?.report.messages ?? [];
    expect(messages.filter((m) => m.includes("相互穿过"))).toEqual([]);
    if (pair) {
      expect(closed?.report.collisions.map((c) => [c.a, c.b])).toEqual([pair]);
      expect(messages).toContain("折叠过程检测失败，请调整折叠顺序或角度");
    }
  });
});

describe("cartons drawn with lines that cross, jogs and creases drawn short", () => {
  const tuckAt = (at: string) =>
    `线段在 (${at}) 处距边缘 2.5 mm，未相接：如为折痕，请用“补直线”补到边缘后重新识别；如为内部开缝，请设为开缝`;
  it.each([
    // fixture, the messages followed in order, faces and creases of the sheet. A tuck-top box
    // whose dust flaps cross their creases by 1.1 mm; a mailer with every outer corner drawn as an
    // X running on 0.27 mm; a slotted container whose glue flap's foot stops 2.5 mm above the bottom
    // flaps, where the first flap's edge starts with a 0.14 mm jog, and whose panel creases stop
    // 2.5 mm short of the bottom slots; the same drawn for thin board, its creases running 0.3 mm
    // into the slots.
    ["tuck-top-box", [], 13, 12],
    ["x-corner-mailer", [], 9, 8],
    [
      "slotted-container",
      [
        "外轮廓在 (0, 108.75) 处未闭合，缺口 2.5 mm，请用“补直线”从端点补到相邻线段后重新识别",
        tuckAt("100, 108.75"),
        tuckAt("160, 108.75"),
        tuckAt("260, 108.75"),
      ],
      13,
      12,
    ],
    [
      "slotted-container-thin",
      ["外轮廓在 (0, 108.75) 处未闭合，缺口 2.5 mm，请用“补直线”从端点补到相邻线段后重新识别"],
      13,
      12,
    ],
  ] as const)("%s imports after its messages are followed one at a time", (name, says, faces, creases) => {
    const road = followMessages(fixture(name));
    expect(road.steps).toEqual(says);
    expect(road.stuck).toBeNull();
    expect(road.state.segments.filter((s) => s.role === "unknown")).toEqual([]);
    expect(road.sheets).toHaveLength(1);
    const sheet = road.sheets[0];
    expect([formationTopology(sheet).pieces.length, sheet.creases.length]).toEqual([faces, creases]);
    // Every crease is a hinge between two faces of its own.
    const pairs = hingePairs(sheet);
    expect(pairs).toHaveLength(creases);
    expect(pairs.every((p) => p.length === 1)).toBe(true);
  });
});
