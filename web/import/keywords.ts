// Roles that a layer or path name states plainly, applied before any geometric reasoning.
import { KEYWORD_REASON, cloneDraft, isHeld, type DraftSegment, type DraftState } from "./draft";
import { textOf, type IllustratorTask } from "./task";

export type KeywordRole = "hole" | "fold" | "slit" | "cut";

// Separators around English words: JS white space (\s: tab, line breaks, U+2028/2029, U+FEFF and
// every space separator, not U+0085), "_", "-" and "/".
const edge = String.raw`(?:^|[\s_\-/])`;
const tail = String.raw`(?=$|[\s_\-/])`;

const RULES: readonly { role: KeywordRole; chinese: readonly string[]; english: RegExp }[] = [
  { role: "hole", chinese: ["挖孔", "开孔", "孔洞"], english: new RegExp(`${edge}(?:hole|window)${tail}`) },
  { role: "fold", chinese: ["折线", "折痕", "压痕"], english: new RegExp(`${edge}(?:fold|crease|score)${tail}`) },
  { role: "slit", chinese: ["开缝", "切口"], english: new RegExp(`${edge}slit${tail}`) },
  { role: "cut", chinese: ["切线", "刀线", "外轮廓"], english: new RegExp(`${edge}(?:cut|cutline|dieline)${tail}`) },
];

/** The path of each id (first wins, as ids are unique in a valid task). */
export function pathsById(task: IllustratorTask): Map<string, IllustratorTask["paths"][number]> {
  const map = new Map<string, IllustratorTask["paths"][number]>();
  for (const p of task.paths) if (!map.has(p.id)) map.set(p.id, p);
  return map;
}

/**
 * The role the names state: the segment's layer, a space and its task path's name, lower-cased,
 * tested for holes, folds, slits, then cuts; Chinese words anywhere, English words whole. None: null.
 */
export function keywordRole(task: IllustratorTask, seg: DraftSegment, paths = pathsById(task)): KeywordRole | null {
  return namedRole(`${textOf(seg.layer)} ${textOf(paths.get(seg.pathId)?.name)}`);
}

/** The role a name states (a layer's, or a layer's and a path's joined by a space), or null. */
export function namedRole(name: string): KeywordRole | null {
  const text = name.toLowerCase();
  for (const rule of RULES) {
    if (rule.chinese.some((w) => text.includes(w)) || rule.english.test(text)) return rule.role;
  }
  return null;
}

/**
 * A copy of the state in which every segment no one holds (locked layer, manual role, or a role
 * without an assignment) whose names state a role gets it, with "metadata" and the keyword reason.
 */
export function preclassifyByKeywords(
  task: IllustratorTask,
  state: DraftState,
  lockedLayers: readonly string[] = [],
): DraftState {
  const copy = cloneDraft(state);
  const locked = new Set(lockedLayers);
  const paths = pathsById(task);
  for (const seg of copy.segments) {
    if (isHeld(seg, locked)) continue;
    const role = keywordRole(task, seg, paths);
    if (!role) continue;
    seg.role = role;
    seg.assignment = "metadata";
    seg.reason = KEYWORD_REASON;
  }
  return copy;
}
