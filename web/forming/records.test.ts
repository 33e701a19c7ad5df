import { describe, expect, it } from "vitest";
import { sampleProject } from "../model/samples";
import type { Sheet } from "../model/types";
import {
  STALE_MESSAGE,
  candidateBasisKey,
  defaultFormationSettings,
  defaultFormationTarget,
  formationGeometryKey,
  markFormationStale,
  sheetBasisKey,
  validateFormationRecord,
} from "./records";

// eslint-disable-next-line @typescript-eslint/no-explicit-any -- hostile records are built freely here
function record(): Record<string, any> {
  return {
    geometryKey: "[]",
    target: {
      kind: "tray",
      base: "p1",
      dimensions: [null, 45, 120],
      edgePairs: [{ a: "e2", b: "e3" }],
      contacts: [],
      angles: { h1: 90, h12: -180 },
    },
    settings: { positionTolerance: 0.1, angleTolerance: 0.1, maxDepth: 10, maxEvaluations: 1500 },
    report: {
      basis: "[]",
      candidateBasis: "[]",
      status: "satisfied",
      maxPosition: 0,
      maxAngle: 0,
      worstConnection: "",
      collisions: [{ a: "p1", b: "p2", progress: 1 }],
      process: { status: "passed", evaluations: 9, certified: 4, unresolved: 0 },
      messages: ["ok"],
      dimensions: [180, 45, 120],
      surfaceClosed: true,
      iterations: 2.5,
    },
    candidate: {
      name: "托盘",
      kind: "open",
      base: "p1",
      confidence: 0,
      summary: "",
      hinges: [{ id: "h1", angle: -90, reason: "" }],
      sequence: ["h1"],
      assumptions: [],
    },
  };
}

describe("validateFormationRecord", () => {
  it("accepts a stored record", () => {
    expect(() => validateFormationRecord(record())).not.toThrow();
  });

  // eslint-disable-next-line @typescript-eslint/no-explicit-any -- hostile records are built freely here
  it.each<[string, (r: Record<string, any>) => unknown]>([
    ["null record", () => null],
    ["list record", () => []],
    ["missing report", (r) => ({ ...r, report: undefined })],
    ["null candidate", (r) => ({ ...r, candidate: null })],
    ["kind cube", (r) => ((r.target.kind = "cube"), r)],
    ["base p0", (r) => ((r.target.base = "p0"), r)],
    ["base p01", (r) => ((r.target.base = "p01"), r)],
    ["two dimensions", (r) => ((r.target.dimensions = [1, 2]), r)],
    ["zero dimension", (r) => ((r.target.dimensions = [0, null, null]), r)],
    ["edge pair of one edge", (r) => ((r.target.edgePairs = [{ a: "e2", b: "e2" }]), r)],
    ["129 contacts", (r) => ((r.target.contacts = Array.from({ length: 129 }, () => ({ a: "p1", b: "p2" }))), r)],
    ["angles as a list", (r) => ((r.target.angles = [90]), r)],
    ["angle of 181", (r) => ((r.target.angles = { h1: 181 }), r)],
    ["angle on a face id", (r) => ((r.target.angles = { p1: 90 }), r)],
    ["complete as text", (r) => ((r.target.complete = "yes"), r)],
    ["tolerance 0", (r) => ((r.settings.positionTolerance = 0), r)],
    ["maxDepth 2.5", (r) => ((r.settings.maxDepth = 2.5), r)],
    ["maxEvaluations 5001", (r) => ((r.settings.maxEvaluations = 5001), r)],
    ["status done", (r) => ((r.report.status = "done"), r)],
    ["negative residual", (r) => ((r.report.maxAngle = -1), r)],
    ["501 messages", (r) => ((r.report.messages = Array(501).fill("")), r)],
    ["collision progress 1.5", (r) => ((r.report.collisions[0].progress = 1.5), r)],
    ["process without counts", (r) => ((r.report.process = { status: "passed" }), r)],
    ["negative iterations", (r) => ((r.report.iterations = -1), r)],
    ["hinge without reason", (r) => (delete r.candidate.hinges[0].reason, r)],
    ["sequence with p1", (r) => ((r.candidate.sequence = ["p1"]), r)],
    [
      "65 hinges",
      (r) => ((r.candidate.hinges = Array.from({ length: 65 }, () => ({ id: "h1", angle: 0, reason: "" }))), r),
    ],
  ])("refuses %s", (_, change) => {
    expect(() => validateFormationRecord(change(record()))).toThrow("保存的成型目标或报告数据无效");
  });
});

describe("key texts and staleness", () => {
  function fresh(): Sheet {
    const sheet = sampleProject("box").sheets[0];
    const r = record();
    r.report.basis = sheetBasisKey(sheet);
    sheet.formation = r as Sheet["formation"];
    return sheet;
  }

  it("keys do not depend on how a record was assembled", () => {
    const sheet = fresh();
    const reordered = { ...sheet, creases: sheet.creases.map((c) => ({ ...c })) } as Sheet;
    const { id, ...rest } = sheet;
    expect(sheetBasisKey({ id, ...rest } as Sheet)).toBe(sheetBasisKey(reordered));
    const t = defaultFormationTarget("p2");
    expect(JSON.parse(candidateBasisKey(null, t, defaultFormationSettings()))).toEqual([
      null,
      t,
      defaultFormationSettings(),
    ]);
    expect(JSON.parse(formationGeometryKey(sheet))[2][0]).toEqual([sheet.creases[0].id, [45, 45], [225, 45]]);
    expect(sheetBasisKey(sheet)).toContain("null]"); // no locks stored: folding written as null
  });

  it.each<[string, (s: Sheet) => void, boolean]>([
    ["renaming", (s) => void (s.name = "x"), false],
    ["recolouring", (s) => void (s.color = "#000000"), false],
    ["moving in the net", (s) => void (s.netPosition = [5, 5]), false],
    ["changing a crease angle", (s) => void (s.creases[0].angle = 80), true],
    ["moving the sheet in 3D", (s) => void (s.position = [1, 0, 0]), true],
    ["locking a crease", (s) => void (s.folding = { lockedCreases: [s.creases[0].id] }), true],
  ])("%s marks stale: %s", (_, change, stale) => {
    const sheet = fresh();
    change(sheet);
    markFormationStale(sheet);
    expect(sheet.formation!.report.stale === true).toBe(stale);
    expect(sheet.formation!.report.status).toBe(stale ? "pending" : "satisfied");
  });

  it("marks once, keeps the basis, and never makes a record fresh again", () => {
    const sheet = fresh();
    const basis = sheet.formation!.report.basis;
    sheet.creases[0].angle = 80;
    markFormationStale(sheet);
    markFormationStale(sheet);
    const r = sheet.formation!.report;
    expect(r.messages.filter((m) => m === STALE_MESSAGE)).toHaveLength(1);
    expect([r.process.status, r.basis]).toEqual(["unknown", basis]);
    sheet.creases[0].angle = 90;
    markFormationStale(sheet);
    expect(r.stale).toBe(true);
  });
});
