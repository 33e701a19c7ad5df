import { describe, expect, test } from "vitest";
import { breachesIn } from "../model/testFuzz";
import { draftFromTask, type DraftState } from "./draft";
import { openPayload, readPayloadBytes, validateDraftFile } from "./draftFile";
import { rectWithMiddle } from "./testDielines";
import { dielineContract, hostileDielineText } from "./testHostileTasks";

const t = rectWithMiddle();
const state = draftFromTask(t);
const file = (extra: Record<string, unknown> = {}) => ({
  format: "pliantora-dieline",
  version: 1,
  original: t,
  state,
  history: [],
  future: [],
  ...extra,
});
const msg = (v: unknown) => {
  try {
    validateDraftFile(v);
    return null;
  } catch (e) {
    return (e as Error).message;
  }
};
const withState = (f: (s: DraftState) => void) => {
  const s = structuredClone(state);
  f(s);
  return s;
};
const manySegments = (n: number) =>
  withState((s) => {
    s.segments = Array.from({ length: n }, (_, i) => ({ ...s.segments[0], id: `s${i}` }));
  });

describe("validateDraftFile", () => {
  test.each<[string, unknown, string | null]>([
    ["a sound file", file(), null],
    ["version 2", file({ version: 2 }), "不支持的刀模草稿版本"],
    ["version text", file({ version: "1" }), "不支持的刀模草稿版本"],
    ["bad original", file({ original: { ...t, id: "a b" } }), "Illustrator 任务格式无效"],
    ["tolerance 0.05", file({ repairTolerance: 0.05 }), null],
    ["tolerance 0.000001", file({ repairTolerance: 0.000001 }), null],
    ["tolerance 0", file({ repairTolerance: 0 }), "草稿修复容差无效"],
    ["tolerance 0.06", file({ repairTolerance: 0.06 }), "草稿修复容差无效"],
    ["autoRepair text", file({ autoRepair: "yes" }), "草稿修复选项无效"],
    ["no state", file({ state: undefined }), "草稿几何无效"],
    ["segments not a list", file({ state: { nodes: {}, segments: {} } }), "草稿几何无效"],
    ["20,000 segments", file({ state: manySegments(20000) }), null],
    ["20,001 segments", file({ state: manySegments(20001) }), "草稿几何无效"],
    ["node under another key", file({ state: withState((s) => (s.nodes["r@0"].id = "x")) }), "节点编号或坐标无效"],
    ["handle of three", file({ state: withState((s) => (s.nodes["r@0"].in = [1, 2, 3] as never)) }), "节点坐标无效"],
    ["coordinate too far", file({ state: withState((s) => (s.nodes["r@0"].point = [2e6, 0])) }), "节点坐标无效"],
    ["role crease", file({ state: withState((s) => (s.segments[0].role = "crease" as never)) }), "草稿线段无效"],
    ["end not a node", file({ state: withState((s) => (s.segments[0].b = "toString")) }), "草稿线段无效"],
    ["repeated id", file({ state: withState((s) => (s.segments[1].id = s.segments[0].id)) }), "草稿线段无效"],
    ["segment not an object", file({ state: withState((s) => (s.segments[1] = 3 as never)) }), "草稿线段无效"],
    ["history not a list", file({ history: {} }), "草稿历史无效"],
    ["100 undo entries", file({ history: Array.from({ length: 100 }, () => state) }), null],
    ["101 undo entries", file({ history: Array.from({ length: 101 }, () => state) }), "草稿历史无效"],
    ["bad state in future", file({ future: [withState((s) => (s.segments[0].layer = 3 as never))] }), "草稿线段无效"],
  ])("%s", (_n, v, expected) => {
    expect(msg(v)).toBe(expected);
  });

  test("returns a deep copy keeping unknown keys", () => {
    const f = file({ extra: { x: 1 } });
    const copy = validateDraftFile(f);
    expect(copy).toEqual(f);
    expect(copy.state).not.toBe(state);
  });

  test("the state check runs before the stack sizes", () => {
    expect(msg(file({ state: undefined, history: Array.from({ length: 101 }, () => state) }))).toBe("草稿几何无效");
  });
});

describe("opening by content", () => {
  test("a draft file, a manualDraft carrier and a bare task", () => {
    expect(openPayload(file()).draft?.state).toEqual(state);
    const carrier = { ...t, manualDraft: file({ original: { ...t, document: "inner" } }) };
    expect(openPayload(carrier).task.document).toBe("inner");
    expect(openPayload(t)).toEqual({ task: t });
    expect(openPayload({ ...t, segmentRoles: { "m#0": "fold" } }).notice).toBe(
      "旧标线来源未确认，将按本地几何规则重新识别，可手动修正。",
    );
  });

  test("unpaired surrogates of texts and keys open as U+FFFD, before ids are compared", () => {
    const odd = structuredClone(t) as unknown as { document: string; paths: Record<string, unknown>[] };
    odd.document = "盒\ud800.ai";
    odd.paths[0].name = "\udc00";
    odd.paths[1].nodes = [{ point: [50, 0], "x\ud83d": "y" }, { point: [50, 50] }];
    const opened = openPayload(odd);
    expect(opened.task.document).toBe("盒\ufffd.ai");
    expect(opened.task.paths[0].name).toBe("\ufffd");
    expect(Object.keys(opened.task.paths[1].nodes[0])).toEqual(["point", "x\ufffd"]);
    odd.paths[0].id = "\ud800";
    odd.paths[1].id = "\udbff";
    expect(() => openPayload(odd)).toThrow("路径编号重复或格式无效");
  });

  test("a task or draft state nested deeper than a project keeps it is refused", () => {
    const deepMember = (levels: number) => JSON.parse("[".repeat(levels) + "]".repeat(levels)) as unknown;
    // The task, its paths, a path and the member's own levels: 121 at the most.
    const task = (levels: number) => ({ ...t, paths: [{ ...t.paths[0], extra: deepMember(levels) }, t.paths[1]] });
    expect(openPayload(task(118)).task.paths).toHaveLength(2);
    expect(() => openPayload(task(119))).toThrow("Illustrator 任务格式无效");
    const deepState = (levels: number) => withState((s) => (s.segments[0].extra = deepMember(levels)));
    expect(openPayload(file({ state: deepState(118) })).draft).toBeDefined();
    expect(() => openPayload(file({ state: deepState(119) }))).toThrow("草稿几何无效");
  });

  test("bytes over 20 MB are refused before decoding", () => {
    expect(() => readPayloadBytes(new Uint8Array(20_000_001))).toThrow("文件超过20MB");
    const bytes = new TextEncoder().encode("\ufeff" + JSON.stringify(t));
    expect(readPayloadBytes(bytes).task.id).toBe("t1");
  });

  test("deep nesting fails with an error, not a hang", () => {
    const deep = "[".repeat(100000) + "]".repeat(100000);
    expect(() =>
      readPayloadBytes(
        new TextEncoder().encode(
          `{"protocol":1,"id":"x","document":"","paths":[{"id":"p","closed":false,"nodes":${deep}}]}`,
        ),
      ),
    ).toThrow();
  });
});

describe("generated dieline files", () => {
  /** A lean range of seeds; the long ranges run by hand (`make fuzz`). */
  test.each([0, 1])(
    "group %i: refused with a sentence, or the editor's jobs answer and the draft saves and opens",
    (g) => {
      expect(breachesIn(1 + g * 40, (g + 1) * 40, (seed) => dielineContract(hostileDielineText(seed)))).toEqual([]);
    },
  );
});
