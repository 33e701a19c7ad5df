// The groups panel's rules as plain functions: offered and saved members, names, labels, filters and edits of the group list.
import { resolveGroupMember, selectionMembers, uniqueMembers, memberKey } from "../model/entities";
import { newId } from "../model/ids";
import type { Group, GroupMember, GroupMemberKind, Project } from "../model/types";
import type { Selection } from "../workbench/selection";
import { MAX_GROUP_NAME } from "../model/limits";

/** Display names of the member kinds, in the order the kind filter lists them. */
export const MEMBER_KIND_LABELS: Readonly<Record<GroupMemberKind, string>> = {
  point: "点",
  boundary: "轮廓边",
  crease: "折线",
  cut: "内部切线",
  face: "面",
};

export const MEMBER_KINDS = Object.keys(MEMBER_KIND_LABELS) as GroupMemberKind[];

export type KindFilter = "all" | GroupMemberKind;

/** What the selection of the current sheet and the net's line selection offer, repeats removed. */
export function offeredMembers(
  project: Project,
  sheetId: string,
  selection: Selection,
  lineMembers: readonly GroupMember[],
): GroupMember[] {
  return uniqueMembers([...selectionMembers(project, sheetId, selection), ...lineMembers]);
}

/** The groups after saving `members` (already unique) into the current group, or into a new one named from `nameText`. */
export function groupsAfterSave(
  groups: readonly Group[],
  currentId: string | null,
  members: readonly GroupMember[],
  nameText: string,
): { groups: Group[]; currentId: string } | null {
  if (members.length === 0) return null;
  const current = currentId ? groups.find((g) => g.id === currentId) : undefined;
  if (current) {
    return {
      groups: groups.map((g) => (g === current ? { ...g, members: uniqueMembers([...g.members, ...members]) } : g)),
      currentId: current.id,
    };
  }
  const name = nameText.trim().slice(0, MAX_GROUP_NAME) || `群组 ${groups.length + 1}`;
  const group: Group = { id: newId(), name, members: [...members] };
  return { groups: [...groups, group], currentId: group.id };
}

/** Members that no longer resolve. */
export function lostMembers(project: Project, members: readonly GroupMember[]): GroupMember[] {
  return members.filter((m) => resolveGroupMember(project, m) === null);
}

/** A group's entry in the list: name, " · ", member count and, with lost members, " · 失效 " and their number. */
export function groupEntryLabel(project: Project, group: Group): string {
  const lost = lostMembers(project, group.members).length;
  return `${group.name} · ${group.members.length}${lost > 0 ? ` · 失效 ${lost}` : ""}`;
}

/** A member's row: its sheet's name or "对象已删除", the kind label, and the last 10 characters of its id or "失效". */
export function memberLabel(project: Project, member: GroupMember): { text: string; lost: boolean } {
  const sheet = project.sheets.find((s) => s.id === member.sheetId);
  const lost = resolveGroupMember(project, member) === null;
  const tail = lost ? "失效" : member.id.slice(-10);
  return {
    text: `${sheet ? sheet.name : "对象已删除"} · ${MEMBER_KIND_LABELS[member.kind] ?? member.kind} · ${tail}`,
    lost,
  };
}

/** The group's members of the kind the filter names (all of them for "all"). */
export function filterMembers(members: readonly GroupMember[], filter: KindFilter): GroupMember[] {
  return filter === "all" ? [...members] : members.filter((m) => m.kind === filter);
}

/** The sheets, in project order, that hold members of the group. */
export function memberSheets(project: Project, group: Group): { id: string; name: string }[] {
  const ids = new Set(group.members.map((m) => m.sheetId));
  return project.sheets.filter((s) => ids.has(s.id)).map((s) => ({ id: s.id, name: s.name }));
}

/** What "用筛选成员进入编辑" hands on: members on the edit sheet that match the filter and still resolve. */
export function membersToActivate(
  project: Project,
  group: Group,
  editSheetId: string,
  filter: KindFilter,
): GroupMember[] {
  return filterMembers(group.members, filter).filter(
    (m) => m.sheetId === editSheetId && resolveGroupMember(project, m) !== null,
  );
}

/** The groups with one group changed by `edit`. */
export function editGroup(groups: readonly Group[], id: string, edit: (g: Group) => Group): Group[] {
  return groups.map((g) => (g.id === id ? edit(g) : g));
}

/** The group without the member of that identity. */
export function withoutMember(group: Group, member: GroupMember): Group {
  const key = memberKey(member);
  return { ...group, members: group.members.filter((m) => memberKey(m) !== key) };
}
