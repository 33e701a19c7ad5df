// Sheet copies with fresh ids, crease lines from a selection, side swap, resizing and the datum vertex.
import { describe, expect, it } from "vitest";
import { extrudeEdge, extrudeFeatureFrom } from "../history/extrude";
import { rebuildSheet } from "../history/replay";
import { rectSheet } from "../model/testSheets";
import { cachedSheetFaces, sheetFaces } from "../model/faces";
import { polygonBounds } from "../model/geometry";
import { newId } from "../model/ids";
import { newHoleBatch } from "../history/holeBatchEdit";
import { deepClone } from "../model/json";
import { prepareProject, validateProject } from "../document/project";
import { newProject } from "../model/factories";
import type { Point, Sheet } from "../model/types";
import { validateFormationRecord } from "../forming/records";
import { emptySelection } from "./selection";
import {
  creaseLineFromSelection,
  duplicateSheet,
  numberedSheetName,
  offsetCopies,
  resizeSheet,
  setFixedVertexOn,
  swapCreaseSide,
} from "./sheetOps";
import { ensureCad } from "../history/topology";
import { appendFeature, rebuildBeforeFeature } from "../history/edits";

const UUID = /[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/gi;
const uuids = (v: unknown) => new Set((JSON.stringify(v).match(UUID) ?? []).map((s) => s.toLowerCase()));

/** A sheet with a history step (an extrusion with its hinge crease), labels and a frozen-able local dimension. */
function extrudedSheet(): Sheet {
  const s = ensureCad(rectSheet(240, 180, "7a1c0c4e-3b1a-4c55-9d1e-2f0a6b1c9e01"));
  const r = extrudeEdge(s, { kind: "boundary", ring: 0, index: 0 }, 40, 0);
  const out = appendFeature(s, extrudeFeatureFrom(s, r));
  const edgeId = out.topology!.edges[0].id;
  out.cad!.localDimensions = [
    { parameterId: "p-1", edgeId, stage: "base", length: 240, preservedLengths: { [edgeId]: 240 } },
  ];
  return out;
}

const formation = (sheetId: string) => ({
  geometryKey: JSON.stringify([sheetId]),
  target: { kind: "box", base: "p1", dimensions: [null, null, null], edgePairs: [], contacts: [], angles: { h1: 90 } },
  settings: { positionTolerance: 0.5, angleTolerance: 1, maxDepth: 6, maxEvaluations: 100 },
  report: {
    basis: JSON.stringify([sheetId, "x"]),
    candidateBasis: "c",
    status: "satisfied",
    maxPosition: 0,
    maxAngle: 0,
    worstConnection: "",
    collisions: [],
    process: { status: "passed", evaluations: 1, certified: 1, unresolved: 0 },
    messages: [],
    dimensions: [1, 1, 1],
    surfaceClosed: true,
    iterations: 1,
  },
  candidate: {
    name: "c",
    kind: "closed",
    base: "p1",
    confidence: 1,
    summary: "",
    hinges: [{ id: "h1", angle: 90, reason: "" }],
    sequence: ["h1"],
    assumptions: [],
  },
});

describe("duplicateSheet", () => {
  it("renames every id consistently so the copy's history replays to the same shape", () => {
    const s = extrudedSheet();
    const before = JSON.stringify(s);
    const c = duplicateSheet(s);

    expect(JSON.stringify(s)).toBe(before);
    expect(c.name).toBe("纸张 01 副本");
    // No id of the source survives anywhere, keys of labels and preserved lengths included.
    for (const id of uuids(c)) expect(uuids(s).has(id)).toBe(false);
    const labelled = (x: Sheet) => x.topology!.edges.map((e) => x.cad!.labels![e.id]);
    expect(labelled(c)).toEqual(labelled(s));
    expect(labelled(s).every((l) => /^E\d+$/.test(l))).toBe(true);
    // Same shape apart from the ids: ids always map one to one.
    const oldIds = [...uuids(s)];
    const newIds = [...uuids(c)];
    expect(newIds.length).toBe(oldIds.length);
    // The hinge crease keeps matching the extrusion's hingeId, and the base and current creases agree.
    const hinge = c.cad!.features[0] as { hingeId: string };
    expect(c.creases.map((k) => k.id)).toContain(hinge.hingeId);
    // The local-dimension solve is not part of this build; replay the features alone.
    const plain = deepClone({ ...c, topology: undefined });
    delete plain.cad!.localDimensions;
    const rebuilt = rebuildSheet(plain);
    expect(rebuilt.polygon).toEqual(c.polygon);
    expect(rebuilt.creases).toEqual(c.creases);
    expect(rebuilt.topology!.edges.map((e) => e.id)).toEqual(c.topology!.edges.map((e) => e.id));
    // Face ids are built from the sheet id.
    expect(cachedSheetFaces(c).every((f) => f.id.startsWith(`${c.id}:face:`))).toBe(true);
    expect(c.cad!.localDimensions![0].frozen).toBe(true);
    expect(s.cad!.localDimensions![0].frozen).toBeUndefined();
  });

  it("keeps hole features on their face when the face's id is built from several renamed creases", () => {
    const creases = [0, 1, 2, 3].map((k) => ({
      id: newId(),
      a: [60 + 10 * k, 0] as Point,
      b: [60 + 10 * k, 100] as Point,
      angle: 90,
      direction: "valley" as const,
      side: 1 as const,
    }));
    const base = ensureCad({ ...rectSheet(100, 100, newId()), creases });
    const face = sheetFaces(base).find((f) => polygonBounds(f.polygon).w >= 60)!;
    const batch = {
      ...newHoleBatch(face.id),
      holes: [
        {
          id: newId(),
          uv: [0.5, 0.5] as Point,
          profile: { kind: "circle" as const, width: 8, height: 8, radius: 0 },
          rotation: 0,
          enabled: true,
        },
      ],
    };
    const s = appendFeature(base, batch);
    const c = duplicateSheet(s);
    const rebuilt = rebuildSheet(deepClone(c));
    expect(rebuilt.polygon).toHaveLength(2);
    expect((c.cad!.features[0] as { faceId: string }).faceId).toBe(
      sheetFaces(rebuildBeforeFeature(c, c.cad!.features[0].id))[face.index].id,
    );
  });

  it("passes the project reader next to its source", () => {
    const p = prepareProject(newProject());
    p.sheets.push(duplicateSheet(p.sheets[0]));
    expect(() => validateProject(JSON.parse(JSON.stringify(p)))).not.toThrow();
    expect(new Set(p.sheets.map((s) => s.id)).size).toBe(2);
  });

  it("rewrites ids that are not UUIDs where they stand whole, lead a composite id or sit between separators", () => {
    const s = rectSheet(100, 100, "sheet-1");
    s.creases = [
      { id: "c1", a: [0, 50], b: [100, 50], angle: 0, direction: "valley", side: 1 },
      { id: "sheet-1:fold:c1", a: [50, 0], b: [50, 100], angle: 0, direction: "valley", side: 1 },
    ];
    s.notes = ["sheet-1:face:c1", "x|c1:y", "a:c1:b", "c10", "c1x", "pre:c1", "sheet-10"];
    const c = duplicateSheet(s);
    const id = (old: string) => {
      const m = new Map([
        ["sheet-1", c.id],
        ["c1", c.creases[0].id],
        ["sheet-1:fold:c1", c.creases[1].id],
      ]);
      return m.get(old)!;
    };
    expect(c.id).toMatch(UUID);
    expect(new Set([c.id, c.creases[0].id, c.creases[1].id]).size).toBe(3);
    expect(c.notes).toEqual([
      `${id("sheet-1")}:face:c1`,
      `x|${id("c1")}:y`,
      `a:${id("c1")}:b`,
      "c10",
      "c1x",
      "pre:c1",
      "sheet-10",
    ]);
  });

  it("maps a UUID met only in a text, in any case, to one new UUID", () => {
    const s = rectSheet(100, 100, "d3b07384-d9a0-4c9b-8c1e-3f0b1c2d4e5f");
    const other = "0f1e2d3c-4b5a-4968-8776-655443322110";
    s.notes = [`${other}:x`, other.toUpperCase(), `ref|${s.id.toUpperCase()}:face:1`];
    const c = duplicateSheet(s);
    const notes = c.notes as string[];
    const fresh = notes[0].split(":")[0];
    expect(fresh).not.toBe(other);
    expect(notes[1]).toBe(fresh);
    expect(notes[2]).toBe(`ref|${c.id}:face:1`);
  });

  it("keeps the forming record's positional hinge numbers, so the reader still accepts it", () => {
    const s = extrudedSheet();
    s.formation = formation(s.id) as unknown as Sheet["formation"];
    const c = duplicateSheet(s);
    expect(c.formation!.candidate.hinges[0].id).toBe("h1");
    expect(c.formation!.candidate.sequence).toEqual(["h1"]);
    expect(Object.keys(c.formation!.target.angles)).toEqual(["h1"]);
    expect(c.formation!.report.basis).toBe(JSON.stringify([c.id, "x"]));
    expect(() => validateFormationRecord(c.formation)).not.toThrow();
  });
});

describe("numberedSheetName and offsetCopies", () => {
  it("numbers with two digits and offsets every copy by the current sheet's width plus 40", () => {
    expect(numberedSheetName("纸张 01", 2)).toBe("纸张 01 02");
    expect(numberedSheetName("a", 100)).toBe("a 100");
    const narrow = rectSheet(100, 50, "a");
    const wide = rectSheet(300, 50, "b");
    const current = rectSheet(240, 180, "c");
    expect(offsetCopies([narrow, wide], current).map((s) => s.position[0])).toEqual([280, 280]);
    expect(narrow.position[0]).toBe(0);
  });
});

describe("creaseLineFromSelection", () => {
  const sheet = rectSheet(240, 180);
  const reversed = rectSheet(240, 180);
  reversed.polygon = [[...sheet.polygon[0]].reverse()];

  it.each([
    [
      "clockwise outline",
      sheet,
      { kind: "boundary" as const, ring: 0, index: 0 },
      [
        [0, 30],
        [240, 30],
      ],
    ],
    [
      "counter-clockwise outline",
      reversed,
      { kind: "boundary" as const, ring: 0, index: 2 },
      [
        [240, 30],
        [0, 30],
      ],
    ],
  ])("offsets an outline edge inward (%s)", (_name, s, edge, line) => {
    const sel = { ...emptySelection("edge"), edges: [edge] };
    const out = creaseLineFromSelection(s, sel, 30, "horizontal");
    out.forEach((p, i) => p.forEach((v, k) => expect(v).toBeCloseTo(line[i][k], 9)));
  });

  it("runs through the selection centre across the box otherwise", () => {
    const obj = emptySelection("object");
    expect(creaseLineFromSelection(sheet, obj, 30, "horizontal")).toEqual([
      [0, 90],
      [240, 90],
    ]);
    const pts = {
      ...emptySelection("point"),
      points: [
        { ring: 0, index: 1 },
        { ring: 0, index: 2 },
      ],
    };
    expect(creaseLineFromSelection(sheet, pts, 30, "vertical")).toEqual([
      [240, 0],
      [240, 180],
    ]);
  });
});

describe("swapCreaseSide", () => {
  it("turns the side over twice back, moving the anchor only onto paper", () => {
    const s = rectSheet(240, 180);
    s.creases = [{ id: "k", a: [0, 90], b: [240, 90], angle: 0, direction: "valley", side: 1 }];
    swapCreaseSide(s, "k");
    expect(s.creases[0].side).toBe(-1);
    expect(s.anchor).toEqual([120, 95]);
    swapCreaseSide(s, "k");
    expect(s.creases[0].side).toBe(1);
    expect(s.anchor).toEqual([120, 85]);

    const edge = rectSheet(240, 180);
    edge.creases = [{ id: "k", a: [0, 0], b: [240, 0], angle: 0, direction: "valley", side: -1 }];
    swapCreaseSide(edge, "k");
    expect(edge.anchor).toEqual([120, 90]);
  });
});

describe("resizeSheet", () => {
  it("stretches every x by 1.25 about the left side for width 300 of a 240-wide sheet", () => {
    const s = rectSheet(240, 180);
    s.creases = [{ id: "k", a: [40, 0], b: [40, 180], angle: 0, direction: "valley", side: 1 }];
    const r = resizeSheet(s, 0, 300);
    expect(r.polygon[0]).toEqual([
      [0, 0],
      [300, 0],
      [300, 180],
      [0, 180],
    ]);
    expect(r.creases[0].a).toEqual([50, 0]);
    expect(r.anchor).toEqual([150, 90]);
    expect(s.polygon[0][1]).toEqual([240, 0]);
  });
});

describe("setFixedVertexOn", () => {
  it("takes a base vertex and refuses anything else", () => {
    const s = ensureCad(rectSheet(240, 180));
    const id = s.cad!.baseVertexIds[0][2];
    setFixedVertexOn(s, id);
    expect(s.cad!.fixedVertex).toBe(2);
    expect(s.cad!.fixed).toEqual([240, 180]);
    expect(() => setFixedVertexOn(s, "not-a-base-vertex")).toThrow("请选择基础轮廓顶点作为尺寸基准");
    expect(() => setFixedVertexOn(s, undefined)).toThrow("请选择基础轮廓顶点作为尺寸基准");
  });
});
