import { describe, expect, it } from "vitest";
import {
  emptySelection,
  sameRef,
  selectedCount,
  snapToGrid,
  type EdgeRef,
  type Selection,
  type VertexRef,
} from "./selection";

describe("emptySelection", () => {
  it("defaults to object mode and carries neither faceId nor objects", () => {
    expect(emptySelection()).toEqual({ mode: "object", points: [], edges: [], face: null });
    const s = emptySelection("edge");
    expect(s.mode).toBe("edge");
    expect("faceId" in s || "objects" in s).toBe(false);
    // fresh lists each time, so one selection's edits never leak into another
    expect(emptySelection().points).not.toBe(emptySelection().points);
  });
});

describe("sameRef", () => {
  const cases: [string, VertexRef | EdgeRef, VertexRef | EdgeRef, boolean][] = [
    [
      "equal ids win over positions",
      { kind: "boundary", ring: 0, index: 1, id: "e" },
      { kind: "boundary", ring: 2, index: 5, id: "e" },
      true,
    ],
    [
      "different ids never match",
      { kind: "boundary", ring: 0, index: 1, id: "e" },
      { kind: "boundary", ring: 0, index: 1, id: "f" },
      false,
    ],
    [
      "one id missing: by position",
      { kind: "boundary", ring: 0, index: 1, id: "e" },
      { kind: "boundary", ring: 0, index: 1 },
      true,
    ],
    ["no ids, other index", { kind: "boundary", ring: 0, index: 1 }, { kind: "boundary", ring: 0, index: 2 }, false],
    ["creases by id", { kind: "crease", id: "c1" }, { kind: "crease", id: "c1" }, true],
    ["two creases are not the same", { kind: "crease", id: "c1" }, { kind: "crease", id: "c2" }, false],
    ["vertex refs by position", { ring: 1, index: 3 }, { ring: 1, index: 3, id: "v" }, true],
    ["vertex and edge at one position differ", { ring: 0, index: 0 }, { kind: "boundary", ring: 0, index: 0 }, false],
  ];
  it.each(cases)("%s", (_name, a, b, same) => {
    expect(sameRef(a, b)).toBe(same);
    expect(sameRef(b, a)).toBe(same);
  });
});

describe("selectedCount", () => {
  const edge: EdgeRef = { kind: "crease", id: "c" };
  const cases: [string, Selection, number][] = [
    [
      "points",
      {
        ...emptySelection("point"),
        points: [
          { ring: 0, index: 0 },
          { ring: 0, index: 1 },
        ],
      },
      2,
    ],
    ["edges", { ...emptySelection("edge"), edges: [edge] }, 1],
    ["a face", { ...emptySelection("face"), face: 0 }, 1],
    ["no face", emptySelection("face"), 0],
    ["objects listed", { ...emptySelection("object"), objects: ["a", "b", "c"] }, 3],
    ["an empty object list", { ...emptySelection("object"), objects: [] }, 0],
    ["no object list: the current sheet", emptySelection("object"), 1],
  ];
  it.each(cases)("%s", (_name, selection, count) => expect(selectedCount(selection)).toBe(count));
});

describe("snapToGrid", () => {
  it.each([
    [[12.4, 7.6], true, 5, [10, 10]],
    [[12.6, -7.4], true, 5, [15, -5]],
    [[0.26, 0.24], true, 0.5, [0.5, 0]],
    [[12.4, 7.6], false, 5, [12.4, 7.6]],
  ] as const)("%j snap %s step %d -> %j", (p, snap, step, out) => {
    expect(snapToGrid([p[0], p[1]], snap, step)).toEqual(out);
  });
});
