// The groups panel's rules: what a selection offers, saving and naming, labels of lost members, activation filters.
import { describe, expect, it } from "vitest";
import { uniqueMembers } from "../model/entities";
import { defaultSheet, newProject } from "../model/factories";
import { prepareProject } from "../document/project";
import type { Group, GroupMember, Project } from "../model/types";
import { emptySelection } from "../workbench/selection";
import {
  filterMembers,
  groupEntryLabel,
  groupsAfterSave,
  memberLabel,
  membersToActivate,
  offeredMembers,
  withoutMember,
} from "./groupsLogic";

function twoSheets(): Project {
  const p = newProject();
  const b = defaultSheet(100, 100, "乙");
  p.sheets = [defaultSheet(240, 180, "甲"), b];
  p.sheets[0].creases = [{ id: "k1", a: [0, 90], b: [240, 90], angle: 0, direction: "valley", side: 1 }];
  return prepareProject(p);
}

describe("collecting and saving", () => {
  it("collects a crease in edge mode and two vertices in point mode into one group of three members of two kinds", () => {
    const p = twoSheets();
    const s = p.sheets[0];
    const edge = offeredMembers(p, s.id, { ...emptySelection("edge"), edges: [{ kind: "crease", id: "k1" }] }, []);
    const points = offeredMembers(
      p,
      s.id,
      {
        ...emptySelection("point"),
        points: [
          { ring: 0, index: 0 },
          { ring: 0, index: 1 },
        ],
      },
      [],
    );
    const r = groupsAfterSave([], null, uniqueMembers([...edge, ...points]), "  ");
    expect(r!.groups).toHaveLength(1);
    expect(r!.groups[0].members.map((m) => m.kind)).toEqual(["crease", "point", "point"]);
    expect(r!.groups[0].name).toBe("群组 1");
    expect(r!.currentId).toBe(r!.groups[0].id);
  });

  it("names an unnamed third group 群组 3, trims a given name, adds to the current group without repeats, saves nothing empty", () => {
    const m = (id: string): GroupMember => ({ sheetId: "s", kind: "point", id });
    const g = (id: string, members: GroupMember[]): Group => ({ id, name: id, members });
    const two = [g("a", [m("1")]), g("b", [])];
    expect(groupsAfterSave(two, null, [m("2")], "")!.groups[2].name).toBe("群组 3");
    expect(groupsAfterSave(two, null, [m("2")], "  盖板  ")!.groups[2].name).toBe("盖板");
    const into = groupsAfterSave(two, "a", [m("1"), m("3")], "ignored")!;
    expect(into.groups).toHaveLength(2);
    expect(into.groups[0].members).toEqual([m("1"), m("3")]);
    expect(groupsAfterSave(two, null, [], "x")).toBeNull();
  });

  it("adds the net's selected lines after the selection's members", () => {
    const p = twoSheets();
    const line: GroupMember = { sheetId: p.sheets[1].id, kind: "cut", id: "c9" };
    expect(offeredMembers(p, p.sheets[0].id, emptySelection("edge"), [line, line])).toEqual([line]);
  });
});

describe("labels and filters", () => {
  it("shows a member of a deleted sheet as lost and counts it in the group's entry", () => {
    const p = twoSheets();
    const s = p.sheets[0];
    const live: GroupMember = { sheetId: s.id, kind: "crease", id: "k1" };
    const gone: GroupMember = { sheetId: "deleted", kind: "boundary", id: "e-gone" };
    expect(memberLabel(p, gone)).toEqual({ text: "对象已删除 · 轮廓边 · 失效", lost: true });
    expect(memberLabel(p, live)).toEqual({ text: "甲 · 折线 · k1", lost: false });
    const group: Group = { id: "g", name: "盖", members: [live, gone] };
    expect(groupEntryLabel(p, group)).toBe("盖 · 2 · 失效 1");
    expect(groupEntryLabel(p, withoutMember(group, gone))).toBe("盖 · 1");
  });

  it("activates only the resolving members of the edit sheet that match the filter", () => {
    const p = twoSheets();
    const [a, b] = p.sheets;
    const crease: GroupMember = { sheetId: a.id, kind: "crease", id: "k1" };
    const lost: GroupMember = { sheetId: a.id, kind: "crease", id: "nope" };
    const edge: GroupMember = { sheetId: b.id, kind: "boundary", id: b.topology!.edges[0].id };
    const group: Group = { id: "g", name: "g", members: [crease, lost, edge] };
    expect(membersToActivate(p, group, a.id, "all")).toEqual([crease]);
    expect(membersToActivate(p, group, b.id, "crease")).toEqual([]);
    expect(membersToActivate(p, group, b.id, "boundary")).toEqual([edge]);
    expect(filterMembers(group.members, "crease")).toEqual([crease, lost]);
  });
});
