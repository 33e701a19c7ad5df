import { describe, expect, it, vi } from "vitest";
import { ATTACHMENT_BROKEN, ATTACHMENT_DUPLICATE, ATTACHMENT_LOOP, assembleAttachments } from "./attachments";
import { foldedPoint } from "./fold";
import { rect, testSheet } from "./testSheets";
import type { Attachment, Crease, Point, Project, Sheet, Vec3 } from "./types";

const foldState = vi.hoisted(() => ({ failFor: "" }));
vi.mock("./fold", async (importOriginal) => {
  const real = await importOriginal<typeof import("./fold")>();
  return {
    ...real,
    foldedPoint: (...args: Parameters<typeof real.foldedPoint>) => {
      if (foldState.failFor !== "" && args[0].id === foldState.failFor) throw new Error("折痕过密，请减少折痕数量");
      return real.foldedPoint(...args);
    },
  };
});

function sheet(id: string, position: Vec3, extra: Partial<Sheet> = {}): Sheet {
  return testSheet([rect(0, 0, 100, 60)], [], { id, name: id, position, anchor: [50, 30], ...extra });
}

function link(
  id: string,
  a: string,
  b: string,
  pointA: Point = [10, 10],
  pointB: Point = [90, 50],
  offset: Vec3 = [0, 1, 0],
): Attachment {
  return { id, kind: "glue", a, b, pointA, pointB, offset };
}

function project(sheets: Sheet[], attachments: Attachment[], fold = 1): Project {
  return { format: "pliantora", version: 8, name: "p", sheets, attachments, view: { fold, showNet: true } };
}

function positions(sheets: Sheet[]): Record<string, Vec3> {
  return Object.fromEntries(sheets.map((s) => [s.id, s.position]));
}

/** The posed pointB of each applied attachment sits at the posed pointA plus the offset. */
function expectJoined(sheets: Sheet[], att: Attachment, fold: number): void {
  const a = sheets.find((s) => s.id === att.a) as Sheet;
  const b = sheets.find((s) => s.id === att.b) as Sheet;
  const pa = foldedPoint(a, att.pointA, fold);
  const pb = foldedPoint(b, att.pointB, fold);
  expect(pb.x).toBeCloseTo(pa.x + att.offset[0], 9);
  expect(pb.y).toBeCloseTo(pa.y + att.offset[1], 9);
  expect(pb.z).toBeCloseTo(pa.z + att.offset[2], 9);
}

describe("assembleAttachments", () => {
  it("places sheet b so its point meets sheet a's point plus the offset, on copies", () => {
    const p = project([sheet("A", [5, 0, 7]), sheet("B", [300, 0, 0])], [link("1", "A", "B")]);
    const before = JSON.stringify(p);
    const r = assembleAttachments(p);
    expect(r.warnings).toEqual([]);
    // (10,10) on A at (15, 0, 17); plus (0,1,0); (90,50) of B must land there
    expect(r.sheets[1].position).toEqual([15 - 90, 1, 17 - 50]);
    expect(r.sheets[0].position).toEqual([5, 0, 7]);
    expect(JSON.stringify(p)).toBe(before);
    expect(r.sheets[0]).not.toBe(p.sheets[0]);
    expect(r.sheets[0].polygon).not.toBe(p.sheets[0].polygon);
  });

  it("follows folded and rotated sheets at the project's fold fraction", () => {
    const crease: Crease = { id: "c", a: [50, 0], b: [50, 60], angle: 90, direction: "valley", side: 1 };
    const a = sheet("A", [0, 0, 0], { creases: [crease], anchor: [20, 30], rotation: [0, 30, 0] });
    const b = sheet("B", [0, 0, 0], { creases: [{ ...crease, id: "d", direction: "mountain" }], anchor: [80, 30] });
    const att = link("1", "A", "B", [90, 20], [10, 40], [1, 2, 3]);
    for (const fold of [0, 0.5, 1]) {
      const r = assembleAttachments(project([a, b], [att], fold));
      expect(r.warnings).toEqual([]);
      expectJoined(r.sheets, att, fold);
    }
  });

  it("uses the first of two attachments that place one sheet", () => {
    const p = project(
      [sheet("A", [0, 0, 0]), sheet("B", [300, 0, 0]), sheet("C", [0, 0, 500])],
      [link("1", "A", "B"), link("2", "C", "B")],
    );
    const r = assembleAttachments(p);
    expect(r.warnings).toEqual([ATTACHMENT_DUPLICATE]);
    expectJoined(r.sheets, p.attachments[0], 1);
  });

  it("places nothing when the attachments form a loop, with one warning per walk that meets it", () => {
    const sheets = [sheet("A", [0, 0, 0]), sheet("B", [300, 0, 0]), sheet("C", [0, 0, 500])];
    const two = assembleAttachments(project(sheets, [link("1", "A", "B"), link("2", "B", "A")]));
    expect(two.warnings).toEqual([ATTACHMENT_LOOP, ATTACHMENT_LOOP]);
    expect(positions(two.sheets)).toEqual(positions(sheets));

    const three = assembleAttachments(project(sheets, [link("1", "A", "B"), link("2", "B", "C"), link("3", "C", "A")]));
    expect(three.warnings).toEqual([ATTACHMENT_LOOP, ATTACHMENT_LOOP, ATTACHMENT_LOOP]);
    expect(positions(three.sheets)).toEqual(positions(sheets));

    // a loop elsewhere also stops an unrelated, valid chain
    const mixed = assembleAttachments(
      project([...sheets, sheet("D", [9, 9, 9])], [link("1", "A", "B"), link("2", "B", "A"), link("3", "C", "D")]),
    );
    expect(mixed.sheets[3].position).toEqual([9, 9, 9]);
  });

  it("places a chain in dependency order whatever the list order", () => {
    const sheets = [sheet("A", [0, 0, 0]), sheet("B", [300, 0, 0]), sheet("C", [0, 0, 500]), sheet("D", [7, 7, 7])];
    const atts = [link("cd", "C", "D"), link("bc", "B", "C"), link("ab", "A", "B")];
    const r = assembleAttachments(project(sheets, atts, 0.5));
    expect(r.warnings).toEqual([]);
    for (const att of atts) expectJoined(r.sheets, att, 0.5);
  });

  it("leaves a sheet and everything hanging from it in place when its reference is broken", () => {
    const withHole = sheet("B", [300, 0, 0], { polygon: [rect(0, 0, 100, 60), rect(80, 40, 15, 15)] });
    const sheets = [sheet("A", [0, 0, 0]), withHole, sheet("C", [0, 0, 500])];
    // pointB (90, 50) lies in B's hole
    const r = assembleAttachments(project(sheets, [link("1", "A", "B"), link("2", "B", "C")]));
    expect(r.warnings).toEqual([ATTACHMENT_BROKEN]);
    expect(positions(r.sheets)).toEqual(positions(sheets));
  });

  it.each<[string, Attachment]>([
    ["a missing sheet a", link("1", "X", "B")],
    ["a missing sheet b", link("1", "A", "X")],
    ["pointA outside sheet a", link("1", "A", "B", [150, 10])],
    ["a malformed point", link("1", "A", "B", null as unknown as Point)],
    ["a malformed offset", { ...link("1", "A", "B"), offset: null as unknown as Vec3 }],
  ])("reports %s as a broken reference", (_name, att) => {
    const sheets = [sheet("A", [0, 0, 0]), sheet("B", [300, 0, 0])];
    const r = assembleAttachments(project(sheets, [att]));
    expect(r.warnings).toEqual([ATTACHMENT_BROKEN]);
    expect(positions(r.sheets)).toEqual(positions(sheets));
  });

  it("never throws when a pose fails: the attachment is broken with the pose's message", () => {
    const sheets = [
      sheet("A", [0, 0, 0]),
      sheet("B", [300, 0, 0]),
      sheet("C", [0, 0, 500]),
      sheet("D", [1, 2, 3]),
      sheet("E", [4, 5, 6]),
    ];
    const atts = [link("1", "A", "B"), link("2", "B", "C"), link("3", "D", "E")];
    foldState.failFor = "B";
    try {
      const r = assembleAttachments(project(sheets, atts));
      expect(r.warnings).toEqual(["折痕过密，请减少折痕数量"]);
      // B could not be posed: B and C stay; the unrelated D-E link still applies
      expect(r.sheets[1].position).toEqual([300, 0, 0]);
      expect(r.sheets[2].position).toEqual([0, 0, 500]);
      expectJoined(r.sheets, atts[2], 1);
    } finally {
      foldState.failFor = "";
    }
  });

  it("gives no warnings and unmoved copies without attachments", () => {
    const sheets = [sheet("A", [1, 2, 3])];
    const r = assembleAttachments(project(sheets, []));
    expect(r).toEqual({ sheets, warnings: [] });
  });
});
