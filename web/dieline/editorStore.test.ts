import { describe, expect, test } from "vitest";
import { draftFromTask, type DraftState } from "../import/draft";
import { dielineJobHandler, type DielineJobRequest, type DielineJobResponse } from "../import/job";
import { rectWithMiddle, task, openLine, closedPath, rectPoints } from "../import/testDielines";
import type { IllustratorTask } from "../import/task";
import { CHANGED_NOTE, DielineEditorStore, WORKER_FAILED, type EditorServices, type JobWorker } from "./editorStore";

class FakeWorker implements JobWorker {
  onmessage: ((e: { data: DielineJobResponse }) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  request: DielineJobRequest | null = null;
  terminated = false;
  postMessage(m: DielineJobRequest) {
    this.request = structuredClone(m);
  }
  terminate() {
    this.terminated = true;
  }
  /** Answers with what the real handler computes (or a given answer). */
  answer(data?: DielineJobResponse) {
    this.onmessage?.({ data: data ?? dielineJobHandler(this.request as DielineJobRequest) });
  }
}

function setup(
  opts: { draft?: boolean; save?: () => Promise<boolean>; confirm?: boolean; task?: IllustratorTask } = {},
) {
  const t = opts.task ?? rectWithMiddle();
  const workers: FakeWorker[] = [];
  const notices: string[] = [];
  const timers: (() => void)[] = [];
  const closed: number[] = [];
  const services: EditorServices = {
    notify: (s) => notices.push(s),
    onClose: () => closed.push(1),
    onImport: () => {},
    saveFileBytes: opts.save ?? (async () => true),
    confirm: async () => opts.confirm ?? true,
    createWorker: () => {
      const w = new FakeWorker();
      workers.push(w);
      return w;
    },
    setTimeout: (f) => timers.push(f),
    clearTimeout: () => {},
  };
  const draft = opts.draft
    ? {
        format: "pliantora-dieline" as const,
        version: 1 as const,
        original: t,
        state: draftFromTask(t),
        history: [],
        future: [],
      }
    : undefined;
  const store = new DielineEditorStore(t, draft, services);
  store.open(800, 400, opts.draft ?? false);
  const flush = () => timers.splice(0).forEach((f) => f());
  return { store, workers, notices, flush, closed };
}

describe("jobs", () => {
  test("opening a bare task recognises at once: one undo step, unsaved", () => {
    const { store, workers } = setup();
    expect(workers[0].request?.mode).toBe("recognize");
    workers[0].answer();
    expect(store.history).toHaveLength(1);
    expect(store.dirty).toBe(true);
    expect(store.statusText).toMatch(/^本地识别 7 条 · 待指定 0 条。对齐 0 个端点/);
    expect(workers[0].terminated).toBe(true);
  });

  test("a bare task beyond what recognition takes is refused: after the repair's try, or from its count without repair", () => {
    const ring = Array.from({ length: 5001 }, (_, i): [number, number] => {
      const a = (2 * Math.PI * i) / 5001;
      return [100 * Math.cos(a), 100 * Math.sin(a)];
    });
    const { store, workers, notices } = setup({ task: task([closedPath("c", ring)]) });
    const message = "Error: 自动识别最多支持 5000 条原始线段，请分批读取";
    // The repair might merge the pieces below the limit, so the job runs and answers the refusal.
    expect(workers).toHaveLength(1);
    workers[0].answer();
    expect(notices).toEqual([message]);
    expect(store.issues).toEqual([{ message, ids: [] }]);
    expect([store.busy, store.history.length, store.state.segments.length]).toEqual([false, 0, 5001]);
    store.setAutoRepair(false);
    store.runDielineJob("recognize");
    expect(workers).toHaveLength(1);
    expect(notices).toEqual([message, message]);
    expect([store.busy, store.history.length]).toEqual([false, 0]);
  });

  test("a draft opens without a job and clean", () => {
    const { store, workers } = setup({ draft: true });
    expect(workers).toHaveLength(0);
    expect(store.dirty).toBe(false);
  });

  test("a second request terminates the first; a stale answer is ignored", () => {
    const { store, workers } = setup({ draft: true });
    store.runDielineJob("generate");
    store.runDielineJob("generate");
    expect(workers[0].terminated).toBe(true);
    workers[0].answer();
    expect(store.busy).toBe(true);
    workers[1].answer();
    expect(store.busy).toBe(false);
    expect(store.issues[0].message).toBe("还有 7 条线待指定");
  });

  test("an edit while a job runs cancels it", () => {
    const { store, workers } = setup({ draft: true });
    store.runDielineJob("repair");
    store.selection = new Set(["m#0"]);
    store.setRole("fold");
    expect([workers[0].terminated, store.busy, store.statusText]).toEqual([true, false, CHANGED_NOTE]);
    workers[0].answer();
    expect(store.history).toHaveLength(1);
  });

  test("tolerance out of range refuses every job", () => {
    const { store, workers, notices } = setup({ draft: true });
    for (const text of ["0.1", "0", ""]) {
      store.setTolerance(text);
      store.setAutoRepair(false);
      store.runDielineJob("generate");
    }
    expect(workers).toHaveLength(0);
    expect(notices).toEqual(Array(3).fill("修复容差需为 0.000001～0.05 mm"));
  });

  test("a repair that changes nothing adds no undo step", () => {
    const { store, workers } = setup({ draft: true });
    store.state = { nodes: store.state.nodes, segments: [store.state.segments[4]] };
    store.runDielineJob("repair");
    workers[0].answer();
    expect([store.history.length, store.dirty, store.statusText]).toEqual([
      0,
      false,
      "对齐 0 个端点 · 连接 0 处接点 · 合并 0 条共线段 · 最大移动 0.000000 mm",
    ]);
  });

  test("a failure answer shows its issue until the draft changes; a dead worker gives the failure issue", () => {
    const { store, workers, notices, flush } = setup({ draft: true });
    store.setTolerance("0.01");
    store.runDielineJob("recognize");
    workers[0].answer({
      revision: store.jobRevision,
      mode: "recognize",
      error: "Error: x",
      issues: [{ message: "Error: x", ids: [] }],
      result: null,
    });
    flush();
    expect([store.issues[0].message, notices.at(-1)]).toEqual(["Error: x", "Error: x"]);
    store.runDielineJob("generate");
    workers[1].onerror?.({});
    expect(store.issues).toEqual([{ message: WORKER_FAILED, ids: [] }]);
  });

  test("selection follows merged and split segments", () => {
    const t = task([
      openLine("a", [0, 0], [1, 0]),
      openLine("b", [1, 0], [2, 0]),
      openLine("c", [0.5, 0.0005], [0.5, 1]),
    ]);
    const { store, workers } = setup({ draft: true });
    (store as unknown as { task: unknown }).task = t;
    store.state = draftFromTask(t);
    for (const s of store.state.segments) s.role = "cut";
    store.selection = new Set(["b#0", "a#0"]);
    store.runDielineJob("repair");
    workers[0].answer();
    expect([...store.selection].sort()).toEqual(
      store.state.segments
        .filter((s) => s.id.startsWith("a#0"))
        .map((s) => s.id)
        .sort(),
    );
  });
});

describe("history and files", () => {
  test("100 undo steps kept; a new edit empties redo", () => {
    const { store } = setup({ draft: true });
    store.selection = new Set(["m#0"]);
    for (let i = 0; i < 101; i++) store.setRole(i % 2 ? "fold" : "cut");
    expect(store.history).toHaveLength(100);
    store.undo();
    expect(store.future).toHaveLength(1);
    store.setRole("slit");
    expect(store.future).toHaveLength(0);
  });

  test("a failed edit changes nothing and is notified", () => {
    const { store, notices } = setup({ draft: true });
    const before: DraftState = store.state;
    expect(
      store.editDraft(() => {
        throw new Error("请在线段内部剪断");
      }),
    ).toBe(false);
    expect([store.state, store.history.length, notices]).toEqual([before, 0, ["Error: 请在线段内部剪断"]]);
  });

  test("saving clears the mark only when nothing changed meanwhile; a bad tolerance writes nothing", async () => {
    let resolve: (v: boolean) => void = () => {};
    const { store, notices } = setup({ draft: true, save: () => new Promise((r) => (resolve = r)) });
    store.selection = new Set(["m#0"]);
    store.setRole("fold");
    const saving = store.saveDraft();
    store.setRole("cut");
    resolve(true);
    await saving;
    expect(store.dirty).toBe(true);
    const again = store.saveDraft();
    resolve(true);
    await again;
    expect(store.dirty).toBe(false);
    store.setTolerance("");
    await store.saveDraft();
    expect(notices.at(-1)).toBe("Error: 草稿修复容差无效");
  });

  test("cancel asks only when unsaved", async () => {
    const clean = setup({ draft: true, confirm: false });
    await clean.store.cancel();
    expect(clean.closed).toHaveLength(1);
    const dirty = setup({ draft: true, confirm: false });
    dirty.store.selection = new Set(["m#0"]);
    dirty.store.setRole("fold");
    await dirty.store.cancel();
    expect(dirty.closed).toHaveLength(0);
  });

  test("the live check runs 180 ms after a change unless a job's issues belong to the draft", () => {
    const { store, flush } = setup({ draft: true });
    store.state = draftFromTask(task([closedPath("r", rectPoints(0, 0, 1, 1)), openLine("z", [5, 5], [5, 5])]));
    store.selection = new Set(["z#0"]);
    store.setRole("cut");
    flush();
    expect(store.issues).toEqual([{ message: "零长度线段", ids: ["z#0"] }]);
  });
});

describe("canvas gestures", () => {
  // 800 px wide view of 100 mm: 0.125 mm per px.
  const at = (_store: DielineEditorStore, x: number, y: number, client: [number, number], extra = {}) => ({
    point: [x, y] as [number, number],
    client,
    button: 0,
    shift: false,
    alt: false,
    ...extra,
  });

  test("3 px is a click, 5 px a box; shift-click on a selected segment removes it", () => {
    const { store } = setup({ draft: true });
    store.view = { x: 0, y: 0, w: 100, h: 50 };
    store.press(at(store, 50, 25, [400, 200]));
    store.release(at(store, 50, 25.3, [400, 203]));
    expect([...store.selection]).toEqual(["m#0"]);
    store.press(at(store, 50, 25, [400, 200], { shift: true }));
    store.release(at(store, 50, 25, [400, 200], { shift: true }));
    expect(store.selection.size).toBe(0);
    store.press(at(store, 60, 10, [480, 80]));
    store.release(at(store, 40, 40, [320, 320]));
    expect([...store.selection]).toEqual(["m#0"]);
    store.press(at(store, 40, 10, [320, 80]));
    store.release(at(store, 60, 40, [480, 320]));
    expect(store.selection.size).toBe(0);
  });

  test("a node drag is one undo step; back to its start leaves none; Escape restores", () => {
    const { store } = setup({ draft: true });
    store.view = { x: 0, y: 0, w: 100, h: 50 };
    store.setTool("node");
    store.press(at(store, 50, 0, [400, 0]));
    store.move(at(store, 52, 3, [416, 24]));
    expect(store.state.nodes["m@0"].point).toEqual([52, 3]);
    store.release(at(store, 52, 3, [416, 24]));
    expect(store.history).toHaveLength(1);
    store.press(at(store, 52, 3, [416, 24]));
    store.move(at(store, 60, 3, [480, 24]));
    store.escape();
    expect(store.state.nodes["m@0"].point).toEqual([52, 3]);
    store.press(at(store, 52, 3, [416, 24]));
    store.move(at(store, 60, 3, [480, 24]));
    store.move(at(store, 52, 3, [416, 24]));
    store.release(at(store, 52, 3, [416, 24]));
    expect(store.history).toHaveLength(1);
  });

  test("role changes and drags reuse untouched records, yet undo gives back every earlier draft exactly", () => {
    const { store } = setup({ draft: true });
    store.view = { x: 0, y: 0, w: 100, h: 50 };
    const texts = [JSON.stringify(store.state)];
    store.setRoleFilter("fold");
    const folds = store.visible.length;
    store.setRoleFilter("*");
    store.selectAll();
    store.setRole("fold");
    texts.push(JSON.stringify(store.state));
    store.setRoleFilter("fold");
    expect(store.visible).toHaveLength(store.state.segments.length);
    expect(folds).toBeLessThan(store.state.segments.length);
    store.setRoleFilter("*");
    store.setTool("node");
    store.press(at(store, 50, 0, [400, 0]));
    store.move(at(store, 52, 3, [416, 24]));
    store.move(at(store, 53, 4, [424, 32]));
    store.release(at(store, 53, 4, [424, 32]));
    texts.push(JSON.stringify(store.state));
    expect(store.state.nodes["m@0"].point).toEqual([53, 4]);
    store.undo();
    expect(JSON.stringify(store.state)).toBe(texts[1]);
    store.undo();
    expect(JSON.stringify(store.state)).toBe(texts[0]);
    store.setRoleFilter("fold");
    expect(store.visible).toHaveLength(folds);
    store.redo();
    store.redo();
    expect(JSON.stringify(store.state)).toBe(texts[2]);
  });

  test("zoom stays within 0.1 .. 10,000,000 mm", () => {
    const { store } = setup({ draft: true });
    for (let i = 0; i < 100; i++) store.zoom(0.5);
    expect(store.view.w).toBeCloseTo(0.1, 9);
    for (let i = 0; i < 100; i++) store.zoom(3);
    expect(store.view.w).toBe(10_000_000);
  });
});

describe("size guards", () => {
  test("an import whose sheets exceed 20 MB is refused with a notice", { timeout: 120_000 }, () => {
    const { store, workers, notices } = setup({ draft: true });
    store.setTolerance("0.001");
    for (const s of store.state.segments) Object.assign(s, { role: s.pathId === "m" ? "fold" : "cut" });
    store.runDielineJob("generate");
    workers[0].answer();
    expect(store.canImport).toBe(true);
    const imported: unknown[] = [];
    (store as unknown as { services: { onImport: (r: unknown) => void } }).services.onImport = (r) => imported.push(r);
    const sheet = store.result!.sheets[0];
    sheet.name = "x".repeat(20_000_001);
    store.confirmImport();
    expect([imported.length, notices.at(-1)]).toEqual([0, "导入的纸样数据超过 20 MB，工程将无法保存，请分批发送"]);
    sheet.name = "ok";
    store.confirmImport();
    expect(imported).toHaveLength(1);
  });

  test("a draft over 20 MB is saved without its history only when the user agrees", { timeout: 120_000 }, async () => {
    const written: Uint8Array[] = [];
    const { store } = setup({ draft: true, save: async () => true });
    (
      store as unknown as { services: { saveFileBytes: (n: string, b: Uint8Array) => Promise<boolean> } }
    ).services.saveFileBytes = async (_n, b) => {
      written.push(b);
      return true;
    };
    const big = structuredClone(store.state);
    big.segments[0].reason = "r".repeat(10_100_000);
    store.history = [big, big];
    await store.saveDraft();
    const file = JSON.parse(new TextDecoder().decode(written[0]));
    expect([file.history, file.future, written[0].byteLength < 20_000_000]).toEqual([[], [], true]);
  });
});

describe("the gaps of an outline left open", () => {
  test("stay listed past the live check until the draft changes; a click shows the place, a change drops the mark", () => {
    // A 100 × 50 rectangle of open lines whose top edge stops 1 mm short of its corner.
    const { store, workers, flush } = setup({
      task: task([
        openLine("top", [0, 0], [99, 0]),
        openLine("right", [100, 0], [100, 50]),
        openLine("bottom", [100, 50], [0, 50]),
        openLine("left", [0, 50], [0, 0]),
      ]),
    });
    workers[0].answer();
    flush();
    const gap = store.issues.find((i) => i.message.startsWith("外轮廓在 (99.5, 0) 处未闭合，缺口 1 mm"));
    expect(gap?.ids).toEqual(["top#0", "right#0"]);
    store.showIssue(gap!);
    expect([...store.selection]).toEqual(["top#0", "right#0"]);
    expect(store.shownPlace).toEqual([99.5, 0]);
    // The view closes in on the place, not on the two lines' whole length.
    expect(store.view.w).toBeLessThan(5);
    expect(store.view.x + store.view.w / 2).toBeCloseTo(99.5, 9);
    store.setRole("cut");
    expect(store.shownPlace).toBeNull();
    flush();
    expect(store.issues.some((i) => i.message.startsWith("外轮廓"))).toBe(false);
  });

  test("a click on a gap wider than the close view takes in the end it is closed from", () => {
    // The top edge stops 2.5 mm short of its corner.
    const { store, workers } = setup({
      task: task([
        openLine("top", [0, 0], [97.5, 0]),
        openLine("right", [100, 0], [100, 50]),
        openLine("bottom", [100, 50], [0, 50]),
        openLine("left", [0, 50], [0, 0]),
      ]),
    });
    workers[0].answer();
    const gap = store.issues.find((i) => i.message.startsWith("外轮廓在 (98.75, 0) 处未闭合，缺口 2.5 mm"));
    store.showIssue(gap!);
    const { x, y, w, h } = store.view;
    for (const [px, py] of [
      [97.5, 0],
      [100, 0],
    ])
      expect(px > x && px < x + w && py > y && py < y + h).toBe(true);
    expect(w).toBeLessThan(10);
  });
});
