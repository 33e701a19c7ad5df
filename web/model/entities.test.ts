import { describe, expect, it } from "vitest";
import type { Topology } from "./cadTypes";
import { emptySelection, type Selection } from "./refs";
import {
  boundaryEdgeList,
  groupSelection,
  memberSelection,
  resolveGroupMember,
  selectionMembers,
  uniqueMembers,
  vertexRefs,
} from "./entities";
import { cachedSheetFaces } from "./faces";
import { flattenBezierPath } from "./path";
import type { Crease, GroupMember, PathNode, Point, Project, Ring, Sheet } from "./types";
import { rect } from "./testSheets";

function crease(id: string, a: Point, b: Point): Crease {
  return { id, a, b, angle: 90, direction: "valley", side: 1 };
}

/** Topology of ring 0 (ids e<i>, v<i>) and ring 1 edges (h<i>, no vertex ids), as a replay would name them. */
function topologyOf(polygon: Ring[]): Topology {
  const edges: Topology["edges"] = [];
  const vertices: Topology["vertices"] = [];
  polygon.forEach((ring, r) => {
    ring.forEach((p, i) => {
      if (r > 1) return;
      edges.push({ id: r === 0 ? `e${i}` : `h${i}`, ring: r, index: i, a: p, b: ring[(i + 1) % ring.length] });
      if (r === 0) vertices.push({ id: `v${i}`, ring: 0, index: i, point: p });
    });
  });
  return { edges, vertices };
}

/** 100 × 60 with a crease at x = 40, a hole on the right and one cut. */
function plainSheet(id = "S"): Sheet {
  const polygon = [rect(0, 0, 100, 60), rect(60, 20, 20, 20)];
  return {
    id,
    name: id,
    polygon,
    creases: [crease("c", [40, 0], [40, 60])],
    cuts: [{ id: "k", a: [10, 10], b: [20, 10] }],
    thickness: 0.4,
    color: "#eee5d4",
    position: [0, 0, 0],
    rotation: [0, 0, 0],
    anchor: [20, 30],
    topology: topologyOf(polygon),
  };
}

const K = 0.5522847498307936;
/** A circle of radius 50 about (50, 50) drawn with four handle segments. */
function circlePath(): PathNode[] {
  const c = 50;
  const r = 50;
  return [
    { point: [c + r, c], in: [c + r, c - K * r], out: [c + r, c + K * r] },
    { point: [c, c + r], in: [c + K * r, c + r], out: [c - K * r, c + r] },
    { point: [c - r, c], in: [c - r, c + K * r], out: [c - r, c - K * r] },
    { point: [c, c - r], in: [c - K * r, c - r], out: [c + K * r, c - r] },
  ];
}

function pathSheet(creases: Crease[] = []): Sheet {
  const outlinePath = circlePath();
  return {
    ...plainSheet("P"),
    polygon: [flattenBezierPath(outlinePath)],
    outlinePath,
    creases,
    cuts: [],
    topology: undefined,
  };
}

function projectOf(...sheets: Sheet[]): Project {
  return { format: "pliantora", version: 11, name: "p", sheets, attachments: [], view: { fold: 1, showNet: true } };
}

const m = (kind: GroupMember["kind"], id: string, sheetId = "S"): GroupMember => ({ sheetId, kind, id });

describe("vertexRefs", () => {
  it("lists every ring's vertices with the topology id at the same ring and index, when there is one", () => {
    const entries = vertexRefs(plainSheet());
    expect(entries).toHaveLength(8);
    expect(entries[1]).toEqual({ ref: { ring: 0, index: 1, id: "v1" }, point: [100, 0] });
    expect(entries[5]).toEqual({ ref: { ring: 1, index: 1 }, point: [80, 20] });
  });

  it("lists the path nodes, not the flattened points, on ring 0 of a pen outline", () => {
    const s = pathSheet();
    expect(s.polygon[0].length).toBeGreaterThan(4);
    expect(vertexRefs(s).map((e) => e.point)).toEqual(circlePath().map((n) => n.point));
  });
});

describe("boundaryEdgeList", () => {
  it("splits boundary edges where a crease segment crosses them, then lists the crease pieces", () => {
    const list = boundaryEdgeList(plainSheet());
    // 4 outline edges + 2 pieces from the split top and bottom edges + 4 hole edges + 1 crease piece
    expect(list).toHaveLength(11);
    expect(list.slice(0, 2)).toEqual([
      { ref: { kind: "boundary", ring: 0, index: 0, id: "e0" }, a: [0, 0], b: [40, 0] },
      { ref: { kind: "boundary", ring: 0, index: 0, id: "e0" }, a: [40, 0], b: [100, 0] },
    ]);
    expect(list[6].ref).toEqual({ kind: "boundary", ring: 1, index: 0, id: "h0" });
    expect(list[10]).toEqual({ ref: { kind: "crease", id: "c" }, a: [40, 0], b: [40, 60] });
  });

  it("splits only where the crease segment itself reaches; the crease piece spans the material", () => {
    const s = { ...plainSheet(), creases: [crease("short", [40, 20], [40, 40])] };
    const list = boundaryEdgeList(s);
    expect(list.filter((e) => e.ref.kind === "boundary")).toHaveLength(8);
    expect(list[list.length - 1]).toEqual({ ref: { kind: "crease", id: "short" }, a: [40, 0], b: [40, 60] });
  });

  it("gives 24 pieces per segment of a pen outline, plus one where a crease crosses a piece", () => {
    expect(boundaryEdgeList(pathSheet())).toHaveLength(96);
    const list = boundaryEdgeList(
      pathSheet([crease("r", [50, 50], [50 + 60 * Math.cos(0.3), 50 + 60 * Math.sin(0.3)])]),
    );
    const boundary = list.filter((e) => e.ref.kind === "boundary");
    expect(boundary).toHaveLength(97);
    expect(boundary.every((e, i) => i === 0 || e.a === boundary[i - 1].b || sameP(e.a, boundary[i - 1].b))).toBe(true);
    // the pieces of segment 0 start and end on its nodes
    const seg0 = boundary.filter((e) => e.ref.kind === "boundary" && e.ref.index === 0);
    expect(seg0).toHaveLength(25);
    expect(seg0[0].a).toEqual([100, 50]);
    expect(seg0[24].b).toEqual([50, 100]);
    expect(list.filter((e) => e.ref.kind === "crease")).toHaveLength(1);
  });
});

function sameP(p: Point, q: Point): boolean {
  return Math.hypot(p[0] - q[0], p[1] - q[1]) < 1e-12;
}

describe("selectionMembers", () => {
  const project = projectOf(plainSheet());
  const sel = (patch: Partial<Selection>): Selection => ({ ...emptySelection(), ...patch });

  it("turns points and edges into unique members, filling ids from the entity lists", () => {
    expect(
      selectionMembers(
        project,
        "S",
        sel({
          mode: "point",
          points: [
            { ring: 0, index: 2, id: "v2" },
            { ring: 0, index: 3 },
            { ring: 1, index: 0 },
            { ring: 0, index: 2 },
          ],
        }),
      ),
    ).toEqual([m("point", "v2"), m("point", "v3")]);
    expect(
      selectionMembers(
        project,
        "S",
        sel({
          mode: "edge",
          edges: [
            { kind: "crease", id: "c" },
            { kind: "boundary", ring: 1, index: 2 },
            { kind: "boundary", ring: 0, index: 0, id: "x" },
            { kind: "boundary", ring: 9, index: 0 },
          ],
        }),
      ),
    ).toEqual([m("crease", "c"), m("boundary", "h2"), m("boundary", "x")]);
  });

  it("gives the selected face, by its id or by its index", () => {
    const faces = cachedSheetFaces(plainSheet());
    expect(faces.length).toBe(2);
    expect(selectionMembers(project, "S", sel({ mode: "face", face: 1, faceId: "F" }))).toEqual([m("face", "F")]);
    const second = projectOf(plainSheet());
    expect(selectionMembers(second, "S", sel({ mode: "face", face: 1 }))).toEqual([
      m("face", cachedSheetFaces(second.sheets[0])[1].id),
    ]);
    expect(selectionMembers(project, "S", sel({ mode: "face", face: null }))).toEqual([]);
  });

  it("is empty in object mode and for a sheet that does not exist", () => {
    expect(selectionMembers(project, "S", sel({ mode: "object", objects: ["S"] }))).toEqual([]);
    expect(
      selectionMembers(project, "nope", sel({ mode: "point", points: [{ ring: 0, index: 0, id: "v0" }] })),
    ).toEqual([]);
  });
});

describe("resolveGroupMember", () => {
  const project = projectOf(plainSheet());
  const faceId = cachedSheetFaces(project.sheets[0])[0].id;

  it("turns each kind of member back into geometry", () => {
    expect(resolveGroupMember(project, m("point", "v1"))).toMatchObject({ points: [[100, 0]], segments: [] });
    expect(resolveGroupMember(project, m("boundary", "e0"))?.segments).toEqual([
      [
        [0, 0],
        [40, 0],
      ],
      [
        [40, 0],
        [100, 0],
      ],
    ]);
    expect(resolveGroupMember(project, m("crease", "c"))?.segments).toEqual([
      [
        [40, 0],
        [40, 60],
      ],
    ]);
    expect(resolveGroupMember(project, m("cut", "k"))?.segments).toEqual([
      [
        [10, 10],
        [20, 10],
      ],
    ]);
    const face = resolveGroupMember(project, m("face", faceId));
    expect(face?.face?.[0].length).toBeGreaterThanOrEqual(4);
    expect(face?.segments.length).toBe(face?.face?.[0].length);
    expect(face?.sheet).toBe(project.sheets[0]);
  });

  it.each<[string, GroupMember]>([
    ["a vanished vertex", m("point", "v9")],
    ["a vanished edge", m("boundary", "e9")],
    ["a vanished crease", m("crease", "zz")],
    ["a vanished cut", m("cut", "zz")],
    ["a vanished face", m("face", "S:face:zz")],
    ["a member of a missing sheet", m("point", "v1", "gone")],
    ["an unknown kind", { sheetId: "S", kind: "line" as GroupMember["kind"], id: "v1" }],
  ])("gives null for %s", (_name, member) => {
    expect(resolveGroupMember(project, member)).toBeNull();
  });

  it("gives null instead of throwing on a damaged sheet", () => {
    const broken = projectOf({ ...plainSheet(), polygon: null as unknown as Ring[] });
    expect(resolveGroupMember(broken, m("boundary", "e0"))).toBeNull();
  });
});

describe("member lookups", () => {
  it("find exactly the pieces and vertices the full lists hold for an id, also with a stale topology", () => {
    // entries beyond the polygon and a second entry at a taken position, as after an edit
    const stale = plainSheet("S");
    stale.topology?.edges.push(
      { id: "e1", ring: 0, index: 9, a: [0, 0], b: [1, 1] },
      { id: "e2", ring: 0, index: 1, a: [0, 0], b: [1, 1] },
      { id: "h3", ring: 5, index: 0, a: [0, 0], b: [1, 1] },
    );
    const path = pathSheet([crease("r", [50, 50], [120, 80])]);
    path.topology = {
      edges: circlePath().map((n, i) => ({ id: `p${i % 2}`, ring: 0, index: i, a: n.point, b: n.point })),
      vertices: circlePath().map((n, i) => ({ id: `q${i}`, ring: 0, index: i, point: n.point })),
    };
    for (const sheet of [plainSheet(), stale, path]) {
      const project = projectOf(sheet);
      const edges = boundaryEdgeList(sheet);
      for (const id of ["e0", "e1", "e2", "h3", "p0", "p1"]) {
        const pieces = edges.filter((e) => e.ref.kind === "boundary" && e.ref.id === id).map((e) => [e.a, e.b]);
        expect(resolveGroupMember(project, m("boundary", id, sheet.id))?.segments ?? []).toEqual(pieces);
      }
      for (const id of ["v1", "q2"]) {
        const hit = vertexRefs(sheet).find((v) => v.ref.id === id);
        expect(resolveGroupMember(project, m("point", id, sheet.id))?.points ?? null).toEqual(hit ? [hit.point] : null);
      }
    }
    // the path sheet's "p0" is carried by segments 0 and 2: 48 pieces, plus one split by the crease
    expect(resolveGroupMember(projectOf(path), m("boundary", "p0", "P"))?.segments.length).toBe(49);
  });
});

describe("memberSelection and groupSelection", () => {
  const project = projectOf(plainSheet(), plainSheet("T"));
  const [otherFaceId, faceId] = cachedSheetFaces(project.sheets[0]).map((f) => f.id);

  it("selects one member on its sheet", () => {
    expect(memberSelection(project, m("point", "v2"))).toEqual({
      mode: "point",
      points: [{ ring: 0, index: 2, id: "v2" }],
      edges: [],
      face: null,
      objects: ["S"],
    });
    expect(memberSelection(project, m("face", faceId))).toEqual({
      mode: "face",
      points: [],
      edges: [],
      face: 1,
      faceId,
      objects: ["S"],
    });
    // both pieces of the split top edge share one ref: it is selected once
    expect(memberSelection(project, m("boundary", "e0"))?.edges).toEqual([
      { kind: "boundary", ring: 0, index: 0, id: "e0" },
    ]);
    expect(memberSelection(project, m("crease", "c"))?.edges).toEqual([{ kind: "crease", id: "c" }]);
    expect(memberSelection(project, m("cut", "k"))).toBeNull();
    expect(memberSelection(project, m("point", "v9"))).toBeNull();
  });

  it("joins points of one sheet, and boundary edges with creases", () => {
    const points = groupSelection(project, [m("point", "v0"), m("point", "v2"), m("point", "v0"), m("point", "v3")]);
    expect(points?.mode).toBe("point");
    expect(points?.points.map((r) => r.id)).toEqual(["v0", "v2", "v3"]);
    expect(points?.objects).toEqual(["S"]);
    const edges = groupSelection(project, [m("crease", "c"), m("boundary", "h1"), m("boundary", "gone")]);
    expect(edges?.edges).toEqual([
      { kind: "crease", id: "c" },
      { kind: "boundary", ring: 1, index: 1, id: "h1" },
    ]);
    expect(groupSelection(project, [m("face", faceId), m("face", "gone")])?.face).toBe(1);
  });

  it.each<[string, GroupMember[]]>([
    ["a face with an edge", [m("face", faceId), m("boundary", "e0")]],
    ["two faces", [m("face", faceId), m("face", otherFaceId)]],
    ["points with an edge", [m("point", "v0"), m("crease", "c")]],
    ["members on two sheets", [m("point", "v0"), m("point", "v1", "T")]],
    ["a cut", [m("boundary", "e0"), m("cut", "k")]],
    ["nothing that resolves", [m("point", "v9"), m("boundary", "e0", "gone")]],
    ["no members", []],
  ])("gives no selection for %s", (_name, members) => {
    expect(groupSelection(project, members)).toBeNull();
  });

  it("keeps the first occurrence of each member identity", () => {
    expect(uniqueMembers([m("point", "a"), m("boundary", "a"), m("point", "a"), m("point", "a", "T")])).toEqual([
      m("point", "a"),
      m("boundary", "a"),
      m("point", "a", "T"),
    ]);
  });
});
