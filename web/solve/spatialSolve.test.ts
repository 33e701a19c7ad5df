// The 3D constraint solve on real sheets: folds, moves, write-back into the history, and its refusals.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { rebuildSheet } from "../history/replay";
import { sheetFaces } from "../model/faces";
import { centroid } from "../model/geometry";
import { sampleProject } from "../model/samples";
import type { Project, SpatialConstraint, SpatialEntityRef } from "../model/types";
import { entityWorldPoints, solveSpatialConstraints, validateSpatialConstraint } from "./spatial";
import { ensureCad } from "../history/topology";

/** A sample with its histories (the samples have no features, so the base is the whole history). */
function sample(kind: string): Project {
  const p = sampleProject(kind);
  p.sheets.forEach(ensureCad);
  return p;
}

const box = () => sample("box");

/** The tray's base face and its left flap, and the crease between them. */
function trayParts(p: Project) {
  const tray = p.sheets[0];
  const faces = sheetFaces(tray);
  const base = faces.find((f) => {
    const c = centroid(f.polygon);
    return c[0] > 45 && c[0] < 225 && c[1] > 45 && c[1] < 165;
  })!;
  const left = faces.find((f) => centroid(f.polygon)[0] < 45)!;
  const crease = tray.creases.find((c) => c.a[0] === 45 && c.b[0] === 45)!;
  const face = (id: string): SpatialEntityRef => ({ sheetId: tray.id, kind: "face", entityId: id });
  return { tray, base: face(base.id), left: face(left.id), crease };
}

function constraint(extra: Partial<SpatialConstraint>): SpatialConstraint {
  return {
    id: "c",
    name: "垂直 1",
    kind: "perpendicular",
    a: { sheetId: "", kind: "face", entityId: "" },
    axis: "x",
    value: 0,
    enabled: true,
    ...extra,
  };
}

// The solve ends at a wall-clock budget as well as at its iteration limit. The clock stands still
// here, so the iteration limit alone ends it and a loaded machine solves what an idle one does.
beforeEach(() => void vi.spyOn(Date, "now").mockReturnValue(1_700_000_000_000));
afterEach(() => void vi.restoreAllMocks());

describe("solveSpatialConstraints", () => {
  it("folds the crease between a flap and the base to 90°, into the history too", () => {
    const p = box();
    const { tray, base, left, crease } = trayParts(p);
    crease.angle = 30;
    p.spatialConstraints = [constraint({ a: left, b: base })];
    solveSpatialConstraints(p);
    const solved = p.sheets[0].creases.find((c) => c.id === crease.id)!;
    expect(solved.angle).toBeCloseTo(90, 3);
    expect(solved.direction).toBe("valley");
    expect(rebuildSheet(p.sheets[0]).creases.find((c) => c.id === crease.id)!.angle).toBeCloseTo(90, 3);
    expect(p.sheets[0]).not.toBe(tray);
  });

  it("leaves a project whose constraints already hold untouched", () => {
    const p = box();
    const { tray, base, left } = trayParts(p);
    p.spatialConstraints = [constraint({ a: left, b: base })];
    solveSpatialConstraints(p);
    expect(p.sheets[0]).toBe(tray);
  });

  it("names the constraint a locked crease keeps from holding", () => {
    const p = box();
    const { base, left, crease } = trayParts(p);
    crease.angle = 30;
    p.sheets[0].folding = { lockedCreases: [crease.id] };
    p.spatialConstraints = [constraint({ a: left, b: base })];
    expect(() => solveSpatialConstraints(p)).toThrow(
      "三维约束冲突或当前折痕无法达到：垂直 1；请更换固定面、解除角度锁定或停用冲突约束。已保留原模型",
    );
    expect(p.sheets[0].creases.find((c) => c.id === crease.id)!.angle).toBe(30);
  });

  it("stores a crease solved to a negative angle as a mountain, in the record that makes it as well", () => {
    const p = box();
    const { base, left, crease } = trayParts(p);
    crease.angle = 10;
    crease.direction = "mountain";
    p.spatialConstraints = [constraint({ kind: "angle", value: 150, a: left, b: base })];
    solveSpatialConstraints(p);
    const solved = p.sheets[0].creases.find((c) => c.id === crease.id)!;
    expect(solved.direction).toBe("mountain");
    const again = rebuildSheet(p.sheets[0]).creases.find((c) => c.id === crease.id)!;
    expect([again.angle, again.direction]).toEqual([solved.angle, "mountain"]);
  });

  it("moves only the target sheet's position for a distance between two sheets", () => {
    const p = sample("liner");
    const [tray, liner] = p.sheets;
    const vertex = (sheetId: string, id: string): SpatialEntityRef => ({ sheetId, kind: "vertex", entityId: id });
    const a = vertex(liner.id, liner.topology!.vertices[0].id);
    const b = vertex(tray.id, tray.topology!.vertices[0].id);
    p.spatialConstraints = [constraint({ name: "距离", kind: "distance", value: 30, a, b })];
    solveSpatialConstraints(p);
    expect(p.sheets[0]).toBe(tray);
    expect(p.sheets[1].rotation).toEqual(liner.rotation);
    expect(p.sheets[1].creases).toEqual(liner.creases);
    const pa = entityWorldPoints(p, a)[0];
    const pb = entityWorldPoints(p, b)[0];
    expect(Math.hypot(pa[0] - pb[0], pa[1] - pb[1], pa[2] - pb[2])).toBeCloseTo(30, 4);
  });

  it("places a chain of trays far from the origin by distances while their flaps fold up", () => {
    const p = box();
    p.sheets = [0, 1, 2].map((i) => {
      const tray = sampleProject("box").sheets[0];
      tray.id = `t${i}`;
      tray.position = [2000 + 400 * i, 0, 2000];
      tray.creases.forEach((c, j) => {
        c.id = `t${i}c${j}`;
        c.angle = 60;
      });
      return ensureCad(tray);
    });
    const corner = (i: number): SpatialEntityRef => ({
      sheetId: `t${i}`,
      kind: "vertex",
      entityId: p.sheets[i].topology!.vertices.find((v) => v.point[0] === 45 && v.point[1] === 45)!.id,
    });
    const list: SpatialConstraint[] = [];
    p.sheets.forEach((tray, i) => {
      const faces = sheetFaces(tray);
      const base = faces.find(
        (f) =>
          centroid(f.polygon)[0] > 45 &&
          centroid(f.polygon)[0] < 225 &&
          centroid(f.polygon)[1] > 45 &&
          centroid(f.polygon)[1] < 165,
      )!;
      for (const f of faces) {
        if (f.id === base.id) continue;
        list.push(
          constraint({
            id: `${i}${f.index}`,
            name: `垂直 ${i}${f.index}`,
            a: { sheetId: tray.id, kind: "face", entityId: f.id },
            b: { sheetId: tray.id, kind: "face", entityId: base.id },
          }),
        );
      }
      if (i > 0)
        list.push(
          constraint({ id: `d${i}`, name: `距离 ${i}`, kind: "distance", value: 300, a: corner(i), b: corner(i - 1) }),
        );
    });
    p.spatialConstraints = list;
    solveSpatialConstraints(p);
    for (const tray of p.sheets) for (const c of tray.creases) expect(c.angle).toBeCloseTo(90, 3);
    for (const i of [1, 2]) {
      const [a, b] = [entityWorldPoints(p, corner(i))[0], entityWorldPoints(p, corner(i - 1))[0]];
      expect(Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2])).toBeCloseTo(300, 3);
    }
  });

  it("keeps a fixed face where it was captured, and refuses it once its outline changed", () => {
    const p = box();
    const { base, left, crease } = trayParts(p);
    const fixed = constraint({
      id: "f",
      name: "固定",
      kind: "fixed",
      a: base,
      fixedPoints: entityWorldPoints(p, base),
    });
    crease.angle = 30;
    p.spatialConstraints = [fixed, constraint({ a: left, b: base })];
    solveSpatialConstraints(p);
    expect(entityWorldPoints(p, base)).toEqual(fixed.fixedPoints);
    fixed.fixedPoints = fixed.fixedPoints!.slice(1);
    expect(() => solveSpatialConstraints(p)).toThrow("固定实体的拓扑已变化，请解除并重新固定");
  });

  it.each<[string, (p: Project) => void, string]>([
    [
      "129 enabled constraints",
      (p) => (p.spatialConstraints = Array.from({ length: 129 }, (_, i) => constraint({ id: `c${i}` }))),
      "最多支持 128 个活动三维约束",
    ],
    [
      "a glued sheet",
      (p) => {
        const { base, left } = trayParts(p);
        p.sheets.push({ ...structuredClone(p.sheets[0]), id: "other" });
        p.attachments = [
          { id: "g", kind: "glue", a: p.sheets[0].id, b: "other", pointA: [1, 1], pointB: [1, 1], offset: [0, 0, 0] },
        ];
        p.spatialConstraints = [constraint({ a: left, b: base })];
      },
      "垂直 1：请先解除该对象的旧粘接/插接装配，再使用三维约束",
    ],
    [
      "a deleted sheet",
      (p) => {
        const { left } = trayParts(p);
        p.spatialConstraints = [constraint({ a: left, b: { sheetId: "gone", kind: "face", entityId: "x" } })];
      },
      "垂直 1：引用对象已删除，请先解除约束",
    ],
    [
      "a vanished face",
      (p) => {
        const { left } = trayParts(p);
        p.spatialConstraints = [constraint({ a: left, b: { ...left, entityId: "x" } })];
      },
      "垂直 1：引用面已分裂或消失，请重新拾取",
    ],
  ])("refuses %s", (_, arrange, message) => {
    const p = box();
    arrange(p);
    expect(() => solveSpatialConstraints(p)).toThrow(message);
  });
});

describe("validateSpatialConstraint", () => {
  const f = (id: string): SpatialEntityRef => ({ sheetId: "S", kind: "face", entityId: id });
  const e = (id: string): SpatialEntityRef => ({ sheetId: "S", kind: "edge", entityId: id });
  const v = (id: string): SpatialEntityRef => ({ sheetId: "S", kind: "vertex", entityId: id });
  it.each<[string, Partial<SpatialConstraint>, string | null]>([
    ["fixed with a second entity", { kind: "fixed", a: f("1"), b: f("2") }, "固定和世界轴约束不需要第二个参考实体"],
    ["parallel with a vertex", { kind: "parallel", a: e("1"), b: v("2") }, "点没有方向；请改用重合、居中或距离约束"],
    [
      "axis parallel with a vertex reference is still wrong for a",
      { kind: "axisParallel", a: v("1") },
      "点没有方向；请改用重合、居中或距离约束",
    ],
    ["distance without a reference", { kind: "distance", a: v("1") }, "请选择参考点、边或面"],
    ["the same entity twice", { kind: "coincident", a: v("1"), b: v("1") }, "目标与参考不能是同一实体"],
    [
      "an angle between an edge and a face",
      { kind: "angle", a: e("1"), b: f("2"), value: 30 },
      "夹角请选择两条直边或两个面；线面可使用平行或垂直",
    ],
    ["coplanar edges", { kind: "coplanar", a: e("1"), b: e("2") }, "共面和面间距需要两个面"],
    ["a value of 100,001", { kind: "distance", a: v("1"), b: v("2"), value: 100001 }, "约束数值无效"],
    ["an angle of 181°", { kind: "angle", a: e("1"), b: e("2"), value: 181 }, "夹角范围为 0–180°"],
    ["a negative distance", { kind: "distance", a: v("1"), b: v("2"), value: -1 }, "中心距离不能为负数"],
    ["a valid coincidence", { kind: "coincident", a: v("1"), b: f("2") }, null],
  ])("%s", (_, extra, message) => {
    const run = () => validateSpatialConstraint(constraint(extra));
    if (message === null) expect(run).not.toThrow();
    else expect(run).toThrow(message);
  });
});
