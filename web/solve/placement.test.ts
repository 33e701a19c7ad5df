import { describe, expect, it } from "vitest";
import { rect, testSheet } from "../model/testSheets";
import type { Project, Sheet } from "../model/types";
import { applyDistanceLocks, autoLayoutNet, netPositionOf, validatePlacementRecords } from "./placement";

function sheet(id: string, w: number, h: number, position: [number, number, number], extra: Partial<Sheet> = {}): Sheet {
  return testSheet([rect(0, 0, w, h)], [], { id, name: id, position, anchor: [w / 2, h / 2], ...extra });
}

function project(sheets: Sheet[], extra: Partial<Project> = {}): Project {
  return { format: "pliantora", version: 8, name: "p", sheets, attachments: [], view: { fold: 1, showNet: true }, ...extra };
}

const anchor = { sheetId: "A", kind: "center" };
function lock(extra: Record<string, unknown> = {}): Record<string, unknown> {
  return { id: "l1", name: "锁", target: anchor, reference: { sheetId: "B", kind: "edge", entityId: "e" }, mode: "x", distance: 5, enabled: true, ...extra };
}

describe("validatePlacementRecords", () => {
  const BAD = "距离锁定数据无效";
  it.each<[string, unknown, boolean]>([
    ["absent", undefined, true],
    ["null", null, false],
    ["a valid lock", [lock()], true],
    ["with alsoGap and a location", [lock({ mode: "center", alsoGap: true, target: { ...anchor, location: "left" } })], true],
    ["empty location", [lock({ target: { ...anchor, location: "" } })], true],
    ["501 locks", Array.from({ length: 501 }, (_, i) => lock({ id: `l${i}` })), false],
    ["repeated id", [lock(), lock()], false],
    ["name of 101 characters", [lock({ name: "n".repeat(101) })], false],
    ["unknown mode", [lock({ mode: "z" })], false],
    ["distance 1e7", [lock({ distance: -1e7 })], false],
    ["enabled as text", [lock({ enabled: "yes" })], false],
    ["alsoGap null", [lock({ alsoGap: null })], false],
    ["edge anchor without entity", [lock({ reference: { sheetId: "B", kind: "edge" } })], false],
    ["unknown location", [lock({ target: { ...anchor, location: "middle" } })], false],
    ["unknown anchor kind", [lock({ target: { sheetId: "A", kind: "hole" } })], false],
  ])("%s", (_, value, ok) => {
    const run = () => validatePlacementRecords(value);
    if (ok) expect(run).not.toThrow();
    else expect(run).toThrow(BAD);
  });
});

describe("netPositionOf", () => {
  it("takes the stored net position, else the 3D x and z", () => {
    expect(netPositionOf(sheet("a", 10, 10, [3, 4, 5]))).toEqual([3, 5]);
    expect(netPositionOf(sheet("a", 10, 10, [3, 4, 5], { netPosition: [7, 8] }))).toEqual([7, 8]);
  });
});

describe("autoLayoutNet", () => {
  it("moves an overlapping sheet 40 mm right of all placed sheets, top-aligned with the first", () => {
    const p = project([
      sheet("a", 100, 50, [0, 0, 10]),
      sheet("b", 30, 30, [200, 0, 100], { netPosition: [200, 100] }),
      sheet("c", 20, 20, [50, 0, 0]),
    ]);
    autoLayoutNet(p);
    expect(p.sheets.map((s) => s.netPosition)).toEqual([[0, 10], [200, 100], [270, 10]]);
  });

  it("keeps the 3D place of a sheet that clears every placed box by 12 mm", () => {
    const p = project([sheet("a", 100, 50, [0, 0, 0]), sheet("b", 20, 20, [112, 0, 0]), sheet("c", 20, 20, [0, 0, 61.9])]);
    autoLayoutNet(p);
    expect(p.sheets[1].netPosition).toEqual([112, 0]);
    // c lies 11.9 mm below a, within the clearance: it moves right of both a and b.
    expect(p.sheets[2].netPosition).toEqual([172, 0]);
  });

  it("measures the box of ring 0 from its smallest corner", () => {
    const s = sheet("b", 10, 10, [0, 0, 0]);
    s.polygon = [[[-5, -5], [5, -5], [5, 5], [-5, 5]]];
    const p = project([sheet("a", 100, 50, [0, 0, 0]), s]);
    autoLayoutNet(p);
    expect(p.sheets[1].netPosition).toEqual([145, 5]);
  });
});

describe("applyDistanceLocks", () => {
  it("lays out the net first and refuses an enabled lock distance out of range", () => {
    const p = project([sheet("A", 10, 10, [0, 0, 0])]);
    expect(applyDistanceLocks(p)).toBe(p);
    expect(p.sheets[0].netPosition).toEqual([0, 0]);
    const locked = project([sheet("A", 10, 10, [0, 0, 0])], { placementConstraints: [lock({ distance: Infinity }) as never] });
    expect(() => applyDistanceLocks(locked)).toThrow("锁定距离超出支持范围");
    locked.placementConstraints![0].enabled = false;
    expect(() => applyDistanceLocks(locked)).not.toThrow();
  });
});
