import { readFileSync } from "node:fs";
import { describe, expect, test } from "vitest";
import { draftFromTask, type DraftState } from "./draft";
import { classifyDraft } from "./classify";
import { dielineJobHandler, refusedFromCount, type DielineJobRequest } from "./job";
import { preclassifyByKeywords } from "./keywords";
import { repairGaps } from "./repair";
import type { IllustratorTask } from "./task";
import { CORPUS_WRITINGS, type CorpusWriting } from "./testWritings";
import type { PathNode } from "../model/types";
import { closedPath, openLine, rectPoints, rectWithMiddle, task } from "./testDielines";

const t = rectWithMiddle();
const base = (extra: Partial<DielineJobRequest> = {}): DielineJobRequest => ({
  revision: 3,
  task: t,
  state: draftFromTask(t),
  ...extra,
});

describe("dielineJobHandler", () => {
  test("recognize: keywords, repair, classification and the counts", () => {
    const a = dielineJobHandler(base({ mode: "recognize", repair: true, tolerance: 0.001 }));
    expect(a).toMatchObject({ revision: 3, mode: "recognize", classified: 7, unknown: 0 });
    expect(Object.keys(a)).toEqual(["revision", "mode", "state", "classified", "unknown", "summary"]);
    expect(dielineJobHandler(base({ mode: "recognize" }))).toMatchObject({ summary: null });
  });

  test("every mode leaves the request's draft as it was; recognition answers what the copying steps give", () => {
    const gapped = () => {
      const state = draftFromTask(t);
      state.nodes["m@0"].point = [50, 0.02];
      return state;
    };
    for (const mode of ["recognize", "repair", "generate"] as const) {
      const request = base({ mode, repair: true, tolerance: 0.05, state: gapped() });
      const before = JSON.stringify(request.state);
      dielineJobHandler(request);
      expect(JSON.stringify(request.state)).toBe(before);
    }
    const repaired = repairGaps(preclassifyByKeywords(t, gapped()), 0.05);
    expect(repaired.summary.junctions).toBe(2);
    const stepwise = classifyDraft(t, repaired.state);
    const answer = dielineJobHandler(base({ mode: "recognize", repair: true, tolerance: 0.05, state: gapped() }));
    const roles = (state: DraftState) =>
      state.segments.map((seg) => [seg.role, seg.assignment, seg.reason, seg.sourceIds]);
    expect(answer).toMatchObject({
      classified: stepwise.classified,
      unknown: stepwise.unknown,
      summary: repaired.summary,
    });
    expect("state" in answer && roles(answer.state)).toEqual(roles(stepwise.state));
  });

  test("repair: the state and the summary (null without repair)", () => {
    const a = dielineJobHandler(base({ mode: "repair", repair: true }));
    expect(Object.keys(a)).toEqual(["revision", "mode", "state", "summary"]);
    expect(dielineJobHandler(base({ mode: "repair" }))).toMatchObject({ summary: null });
  });

  test("generate is the default and any other mode; unknown segments give issues and no result", () => {
    const a = dielineJobHandler(base());
    expect(a).toMatchObject({ mode: "generate", result: null });
    expect(Object.keys(a)).toEqual(["revision", "mode", "state", "summary", "issues", "result"]);
    expect("issues" in a && a.issues[0].message).toBe("还有 5 条线待指定");
    expect(dielineJobHandler(base({ mode: "whatever" }))).toMatchObject({ mode: "whatever", result: null });
  });

  test.each<[string, Partial<DielineJobRequest>, string]>([
    ["a bad tolerance", { mode: "repair", repair: true, tolerance: 0.1 }, "Error: 修复容差需为 0.000001～0.05 mm"],
    ["too many segments", { mode: "recognize" }, "Error: 自动识别最多支持 5000 条原始线段，请分批读取"],
    ["a bad task", { mode: "recognize", task: { ...t, id: "bad id" } }, "Error: Illustrator 任务格式无效"],
  ])("failure answer: %s", (name, extra, error) => {
    const request = base(extra);
    if (name === "too many segments")
      request.state.segments = Array.from({ length: 5001 }, (_, i) => ({ ...request.state.segments[0], id: `x${i}` }));
    const a = dielineJobHandler(request);
    expect(a).toEqual({ revision: 3, mode: extra.mode, error, issues: [{ message: error, ids: [] }], result: null });
  });

  test("a recognition of a 9,999-anchor path is refused: without repair from the count, before a segment is read", () => {
    const ring = Array.from({ length: 9999 }, (_, i): [number, number] => {
      const a = (2 * Math.PI * i) / 9999;
      return [100 * Math.cos(a), 100 * Math.sin(a)];
    });
    const big = task([closedPath("c", ring)]);
    const state = draftFromTask(big);
    let reads = 0;
    state.segments = new Proxy(state.segments, {
      get: (target, key, receiver) => {
        if (typeof key === "string" && /^\d+$/.test(key)) reads++;
        return Reflect.get(target, key, receiver) as unknown;
      },
    });
    const refusal = { error: "Error: 自动识别最多支持 5000 条原始线段，请分批读取", result: null };
    expect(dielineJobHandler({ revision: 1, task: big, state, mode: "recognize" })).toMatchObject(refusal);
    expect(reads).toBe(0);
    // The repair may merge pieces, so it runs first; the ring's pieces do not merge.
    expect(dielineJobHandler({ revision: 1, task: big, state, mode: "recognize", repair: true })).toMatchObject(
      refusal,
    );
    const seg = state.segments[0];
    const counted = (n: number, mode: string, repair = false, ignored = 0, lockedLayers: string[] = []) => {
      const segments = Array.from({ length: n }, (_, i) => ({ ...seg, role: i < ignored ? "ignore" : "unknown" }));
      const s = { nodes: {}, segments } as unknown as DraftState;
      return refusedFromCount({ revision: 1, task: big, state: s, mode, repair, lockedLayers });
    };
    expect([counted(5000, "recognize"), counted(5001, "repair"), counted(20000, "generate")]).toEqual([
      null,
      null,
      null,
    ]);
    expect(counted(5001, "recognize")).toMatchObject({ mode: "recognize", result: null });
    // With the repair: refused at once only where the segments it leaves alone are already too many.
    expect([counted(20000, "recognize", true), counted(20000, "recognize", true, 4999)]).toEqual([null, null]);
    expect(counted(20000, "recognize", true, 5000)).toMatchObject({ mode: "recognize", result: null });
    expect(counted(5001, "recognize", true, 0, [seg.layer])).toMatchObject({ mode: "recognize", result: null });
  });

  test("a recognition the repair merges below 5,000 segments is classified", () => {
    // A rectangle with its middle line drawn in 5 collinear pieces, beside 4,992 dashes the user
    // ignored: 5,001 segments, 4,999 once the pieces are one line and the sides split where it ends.
    const dashes = Array.from({ length: 4992 }, (_, i) => {
      const [x, y] = [200 + (i % 100) * 2, Math.floor(i / 100) * 2];
      return openLine(`d${i}`, [x, y], [x + 1, y]);
    });
    const middle = Array.from({ length: 6 }, (_, k): PathNode => ({ point: [50, 10 * k] }));
    const t = task([
      closedPath("r", rectPoints(0, 0, 100, 50)),
      { ...openLine("m", [50, 0], [50, 50]), nodes: middle },
      ...dashes,
    ]);
    const state = draftFromTask(t);
    for (const seg of state.segments)
      if (seg.pathId.startsWith("d")) Object.assign(seg, { role: "ignore", assignment: "manual" });
    expect(state.segments).toHaveLength(5001);
    const request = { revision: 1, task: t, state, mode: "recognize", tolerance: 0.001 };
    expect(dielineJobHandler(request)).toMatchObject({ error: "Error: 自动识别最多支持 5000 条原始线段，请分批读取" });
    const a = dielineJobHandler({ ...request, repair: true });
    expect(a).toMatchObject({ classified: 7, unknown: 0, summary: { merged: 4, junctions: 2 } });
    expect(
      "state" in a &&
        a.state.segments
          .filter((s) => s.role !== "ignore")
          .map((s) => s.role)
          .sort(),
    ).toEqual([...Array(6).fill("cut"), "fold"]);
  });

  test("a generated task over the path-id limit fails the job", () => {
    const long = task([closedPath("r", rectPoints(0, 0, 10, 10)), openLine("f".repeat(99), [5, 0], [5, 10])]);
    const state = draftFromTask(long);
    for (const s of state.segments) s.role = s.pathId === "r" ? "cut" : "fold";
    const a = dielineJobHandler({ revision: 1, task: long, state });
    expect(a).toMatchObject({ error: "Error: 路径编号重复或格式无效" });
  });
});

// A drawing with X corners where creases end: where a crossing and a crease's end lie a few
// thousandths apart, the cut lines do not close as generation traces them, whatever recognition's
// own board says. Recognition then names the places, so "待指定 0 · 问题 0" leads to a sheet.
describe("recognition and generation decide alike", () => {
  const drawing = JSON.parse(
    readFileSync(new URL("./fixtures/dielines/te-svg-x.json", import.meta.url), "utf8"),
  ) as IllustratorTask;
  test.each(["exact", "turned 17° rounded 0.01"])("X corners where creases end, %s", (name) => {
    const written = (CORPUS_WRITINGS.find((w) => w.name === name) as CorpusWriting).write(drawing);
    const ask = (mode: string, state: DraftState) =>
      dielineJobHandler({ revision: 1, task: written, state, mode, repair: true, tolerance: 0.001 });
    const r = ask("recognize", draftFromTask(written));
    if (!("classified" in r)) throw new Error("recognition failed");
    const g = ask("generate", r.state);
    const refused = "issues" in g && g.issues.length > 0;
    expect(refused).toBe((r.gaps ?? []).length > 0 || r.unknown > 0);
    // Each gap with its place; only the count of those left unlisted has none.
    for (const gap of r.gaps ?? []) if (gap.ids.length > 0) expect(gap.at).toBeDefined();
  });

  // The outline closes as generation traces it, but a cut line runs on past the corner: the board
  // is found, every line has its role, and generation would refuse the line hanging outside.
  test("a cut line running past its corner is named at recognition, not first at generation", () => {
    const cut = (id: string, a: [number, number], b: [number, number]) => openLine(id, a, b, { layer: "切线" });
    const past = task([
      cut("top", [0, 0], [103, 0]),
      cut("right", [100, 0], [100, 60]),
      cut("bottom", [100, 60], [0, 60]),
      cut("left", [0, 60], [0, 0]),
    ]);
    const r = dielineJobHandler({
      revision: 1,
      task: past,
      state: draftFromTask(past),
      mode: "recognize",
      repair: true,
      tolerance: 0.001,
    });
    if (!("classified" in r)) throw new Error("recognition failed");
    expect(r.unknown).toBe(0);
    expect((r.gaps ?? []).map((g) => [g.message, g.at])).toEqual([
      ["线段在 (100, 0) 处越过交线 3 mm，未与其相接：请将交点外伸出的线段设为忽略后重新识别", [100, 0]],
    ]);
  });
});
