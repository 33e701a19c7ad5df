// The groups panel: collects points, lines and faces across sheets into named groups, highlights them and turns them back into a selection.
import { useEffect, useMemo, useRef, useState } from "react";
import { uniqueMembers } from "../model/entities";
import type { Group, GroupMember, Project } from "../model/types";
import { resolveGroupMember } from "../model/entities";
import "../../assets/panels.css";
import { ActionButton } from "../controls/ActionButton";
import { RecordList } from "../controls/RecordList";
import type { Selection } from "../workbench/selection";
import {
  MEMBER_KINDS,
  MEMBER_KIND_LABELS,
  editGroup,
  filterMembers,
  groupEntryLabel,
  groupsAfterSave,
  memberLabel,
  memberSheets,
  membersToActivate,
  offeredMembers,
  withoutMember,
  type KindFilter,
} from "./groupsLogic";
import { withoutRecord } from "./panelModel";
import { MAX_GROUP_NAME } from "../model/limits";

export interface GroupsPanelProps {
  project: Project;
  /** The current sheet. */
  sheetId: string;
  selection: Selection;
  /** Crease and cut lines selected in the net's line mode. */
  lineMembers: GroupMember[];
  /** A hole-edit session is open. */
  blocked: boolean;
  /** One commit that sets the project's groups; its result. */
  onChange: (groups: Group[]) => boolean;
  onHighlight: (members: GroupMember[]) => void;
  onFocus: (member: GroupMember) => void;
  onActivate: (members: GroupMember[]) => void;
}

/**
 * The first section of the properties column (not a dock panel). Every change of the groups goes
 * through `onChange`; the current group's members matching the kind filter are highlighted.
 */
export function GroupsPanel({
  project,
  sheetId,
  selection,
  lineMembers,
  blocked,
  onChange,
  onHighlight,
  onFocus,
  onActivate,
}: GroupsPanelProps) {
  const [collecting, setCollecting] = useState(false);
  const [collected, setCollected] = useState<GroupMember[]>([]);
  const [currentId, setCurrentId] = useState<string | null>(null);
  const [filter, setFilter] = useState<KindFilter>("all");
  const [nameText, setNameText] = useState("");
  const [editSheet, setEditSheet] = useState("");

  const groups = useMemo(() => project.groups ?? [], [project.groups]);
  const current = currentId ? (groups.find((g) => g.id === currentId) ?? null) : null;
  const offered = useMemo(
    () => offeredMembers(project, sheetId, selection, lineMembers),
    [project, sheetId, selection, lineMembers],
  );
  const offeredText = JSON.stringify(offered);

  // While collecting, every change of what the selection offers is added to the collection.
  const lastOffered = useRef(offeredText);
  useEffect(() => {
    if (offeredText === lastOffered.current) return;
    lastOffered.current = offeredText;
    if (collecting) setCollected((prev) => uniqueMembers([...prev, ...(JSON.parse(offeredText) as GroupMember[])]));
  }, [offeredText, collecting]);

  const highlight = useRef(onHighlight);
  highlight.current = onHighlight;
  useEffect(() => {
    highlight.current(current ? filterMembers(current.members, filter) : []);
  }, [current, filter, groups, project.sheets]);

  // Undo can take the current group away.
  useEffect(() => {
    if (currentId && !groups.some((g) => g.id === currentId)) {
      setCurrentId(null);
      setNameText("");
    }
  }, [groups, currentId]);

  const change = (next: Group[]): boolean => onChange(next);

  const startCollecting = (fresh: boolean) => {
    if (fresh) {
      setCurrentId(null);
      setNameText("");
    }
    setCollected([]);
    setCollecting(true);
  };

  const save = () => {
    const r = groupsAfterSave(groups, current?.id ?? null, uniqueMembers([...collected, ...offered]), nameText);
    if (!r || !change(r.groups)) return;
    if (!current) setNameText(r.groups.find((g) => g.id === r.currentId)?.name ?? "");
    setCurrentId(r.currentId);
    setCollecting(false);
    setCollected([]);
  };

  const rename = () => {
    const name = nameText.trim();
    if (!current || name === "" || name === current.name) return;
    change(editGroup(groups, current.id, (g) => ({ ...g, name })));
  };

  const chosenSheet =
    editSheet && current && current.members.some((m) => m.sheetId === editSheet) ? editSheet : sheetId;
  const shown = current ? filterMembers(current.members, filter) : [];

  return (
    <section className="groups-panel">
      <h3>群组</h3>
      <p className="groups-note">跨对象保存点、线、面；群组不绑定运动。</p>
      <RecordList
        records={groups}
        listClassName="groups-list"
        hideEmpty
        adder={
          <>
            <div className="groups-actions">
              <ActionButton disabled={blocked} onClick={() => startCollecting(true)}>
                新建群组 / 收集成员
              </ActionButton>
              <ActionButton disabled={blocked || !current} onClick={() => startCollecting(false)}>
                向当前组收集
              </ActionButton>
            </div>
            {collecting && (
              <div className="groups-collect">
                <p>收集中：{collected.length}个成员。可切换对象和点线面模式继续选择。</p>
                <input
                  type="text"
                  aria-label="新群组名称"
                  placeholder="默认自动命名"
                  maxLength={MAX_GROUP_NAME}
                  value={nameText}
                  onChange={(e) => setNameText(e.currentTarget.value)}
                />
                <ActionButton
                  className="primary"
                  disabled={blocked || (collected.length === 0 && offered.length === 0)}
                  onClick={save}
                >
                  确认保存群组成员
                </ActionButton>
                <ActionButton
                  onClick={() => {
                    setCollecting(false);
                    setCollected([]);
                  }}
                >
                  取消收集
                </ActionButton>
              </div>
            )}
          </>
        }
        entry={(g, open) => (
          <ActionButton
            className={open ? "group-entry active" : "group-entry"}
            aria-pressed={open}
            onClick={() => {
              setCurrentId(g.id);
              setNameText(g.name);
              setCollecting(false);
            }}
          >
            {groupEntryLabel(project, g)}
          </ActionButton>
        )}
        editing={current}
        editorClassName="group-detail"
        editor={(group) => (
          <>
            <label className="group-field">
              <span>群组名称</span>
              <input
                type="text"
                aria-label="群组名称"
                maxLength={MAX_GROUP_NAME}
                value={nameText}
                disabled={blocked}
                onChange={(e) => setNameText(e.currentTarget.value)}
                onBlur={rename}
              />
            </label>
            <label className="group-field">
              <span>成员类型</span>
              <select
                aria-label="群组成员类型"
                value={filter}
                onChange={(e) => setFilter(e.currentTarget.value as KindFilter)}
              >
                <option value="all">全部混合成员</option>
                {MEMBER_KINDS.map((k) => (
                  <option key={k} value={k}>
                    {MEMBER_KIND_LABELS[k]} · {group.members.filter((m) => m.kind === k).length}
                  </option>
                ))}
              </select>
            </label>
            <label className="group-field">
              <span>编辑对象</span>
              <select
                aria-label="群组编辑对象"
                value={chosenSheet}
                onChange={(e) => setEditSheet(e.currentTarget.value)}
              >
                {memberSheets(project, group).map((s) => (
                  <option key={s.id} value={s.id}>
                    {s.name}
                  </option>
                ))}
              </select>
            </label>
            <ActionButton
              disabled={blocked}
              onClick={() => onActivate(membersToActivate(project, group, chosenSheet, filter))}
            >
              用筛选成员进入编辑
            </ActionButton>
            <p className="groups-note">混合成员保持高亮；编辑按对象和类型筛选。多个面可从列表指定当前编辑面。</p>
            <ul className="group-members">
              {shown.map((m) => {
                const label = memberLabel(project, m);
                return (
                  <li key={`${m.sheetId}|${m.kind}|${m.id}`}>
                    <ActionButton className="group-member" disabled={blocked || label.lost} onClick={() => onFocus(m)}>
                      {label.text}
                    </ActionButton>
                    <ActionButton
                      className="group-member-remove"
                      aria-label={`移除成员 ${m.id}`}
                      disabled={blocked}
                      onClick={() => change(editGroup(groups, group.id, (g) => withoutMember(g, m)))}
                    >
                      ×
                    </ActionButton>
                  </li>
                );
              })}
            </ul>
            <ActionButton
              disabled={blocked}
              onClick={() =>
                change(
                  editGroup(groups, group.id, (g) => ({
                    ...g,
                    members: g.members.filter((m) => resolveGroupMember(project, m) !== null),
                  })),
                )
              }
            >
              清理失效成员
            </ActionButton>
            <ActionButton
              className="danger"
              disabled={blocked}
              onClick={() => {
                if (change(withoutRecord(groups, group.id))) {
                  setCurrentId(null);
                  setNameText("");
                }
              }}
            >
              删除群组（保留几何）
            </ActionButton>
            <ActionButton onClick={() => setCurrentId(null)}>取消群组高亮</ActionButton>
          </>
        )}
      />
    </section>
  );
}
