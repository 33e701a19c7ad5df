import { afterEach, describe, expect, it } from "vitest";
import { newProject } from "../model/factories";
import { prepareProject } from "../document/project";
import { sampleProject } from "../model/samples";
import type { NetCamera, Project } from "../model/types";
import { initialWorkbenchState, type WorkbenchPatch, type WorkbenchState } from "./state";
import {
  CLOSE_QUESTION,
  CLOSE_QUESTION_LOST,
  CLOSE_QUESTION_NOTHING,
  REPLACE_QUESTION,
  sampleAction,
  ignoreRecoveryOffer,
  loadProject,
  newProjectAction,
  openProjectAction,
  restoreRecoveryOffer,
  saveProjectAction,
  unsavedCloseGuard,
  type FileActionContext,
} from "./projectActions";
import { PROJECT_NOT_JSON, projectFileText } from "../project/projectFiles";
import { attachWork, carryWork, notePendingSnapshot, recoverySession, startRecovery } from "../project/recoverySession";
import { snapshotWriter } from "../project/snapshotWriter";
import { installHost, installPage, memoryStorage, uninstallFakes, type HostCall } from "../host/testHost";

afterEach(() => uninstallFakes());

/** A context over a plain state record: loads replace the project and set the unsaved mark, as App does. */
function fakeContext(over: Partial<WorkbenchState> = {}, holeEditOpen = false) {
  const state: WorkbenchState = { ...initialWorkbenchState(), ...over };
  const log = { toasts: [] as string[], loads: [] as Project[] };
  const latest = { current: state.project };
  const dirty = { current: state.dirty };
  /** A net camera of a wheel step not yet handed over. */
  const camera = { held: null as NetCamera | null };
  const ctx: FileActionContext = {
    state,
    holeEditOpen,
    latestProject: latest,
    dirtyRef: dirty,
    notify: (t) => void log.toasts.push(t),
    setDirty: (d) => {
      dirty.current = d;
      state.dirty = d;
    },
    installLoadedProject: (p) => {
      log.loads.push(p);
      latest.current = p;
      state.project = p;
      dirty.current = true;
      state.dirty = true;
    },
    update: (patch) =>
      void Object.assign(state, typeof patch === "function" ? patch(state) : (patch as WorkbenchPatch)),
    flushCamera: () => {
      if (camera.held) latest.current = { ...latest.current, view: { ...latest.current.view, netCamera: camera.held } };
      camera.held = null;
    },
  };
  return { ctx, state, log, latest, dirty, camera };
}

/** Validates but fails preparation: the outline crosses itself. */
function crossedProject(): Project {
  const p = newProject();
  p.sheets[0].polygon = [
    [
      [0, 0],
      [100, 100],
      [100, 0],
      [0, 100],
    ],
  ];
  p.sheets[0].anchor = [50, 20];
  return p;
}

describe("loadProject", () => {
  it("prepares a copy and hands it to App's load, leaving the argument alone", () => {
    const { ctx, log } = fakeContext();
    const sample = sampleProject("box");
    const before = JSON.stringify(sample);
    expect(loadProject(ctx, sample)).toBe(true);
    expect(JSON.stringify(sample)).toBe(before);
    expect(log.loads).toHaveLength(1);
    expect(log.loads[0]).not.toBe(sample);
    expect(log.loads[0].sheets[0].topology).toBeDefined();
  });

  it("refuses during a hole edit and throws a preparation failure, loading nothing either way", async () => {
    const held = fakeContext({}, true);
    expect(await newProjectAction(held.ctx)).toBe(false);
    expect(held.log).toEqual({ toasts: ["请先应用或取消孔位编辑"], loads: [] });
    const { ctx, log } = fakeContext();
    expect(() => loadProject(ctx, crossedProject())).toThrow("纸样不能折叠成零面积");
    expect(log.loads).toEqual([]);
  });
});

describe("save", () => {
  it("clears the mark and reports success when the saved project is still current", async () => {
    installPage();
    const { ctx, log, dirty } = fakeContext({ dirty: true });
    await expect(saveProjectAction(ctx)).resolves.toBe(true);
    expect(log.toasts).toEqual(["工程已保存"]);
    expect(dirty.current).toBe(false);
  });

  it("writes the net camera of a wheel step that has not rested yet, and clears the mark", async () => {
    const host = installHost((c) => (c.cmd === "plugin:dialog|save" ? "/d/x.pliantora" : null));
    const { ctx, dirty, camera } = fakeContext({ dirty: true });
    camera.held = { center: [12, -3], scale: 0.5, manual: true };
    await expect(saveProjectAction(ctx)).resolves.toBe(true);
    const saved = JSON.parse((host.calls[1].args as { contents: string }).contents) as Project;
    expect(saved.view.netCamera).toEqual({ center: [12, -3], scale: 0.5, manual: true });
    expect(dirty.current).toBe(false);
  });

  it("keeps the mark when the project changed while the save ran, and writes the project from before", async () => {
    let release: (path: string | null) => void = () => {};
    const host = installHost((c) => (c.cmd === "plugin:dialog|save" ? new Promise((ok) => (release = ok)) : null));
    const { ctx, log, dirty, latest } = fakeContext({ dirty: true });
    const saving = saveProjectAction(ctx);
    const before = latest.current;
    latest.current = { ...before, name: "改过" };
    release("/d/x.pliantora");
    await expect(saving).resolves.toBe(true);
    expect(log.toasts).toEqual(["工程已保存"]);
    expect(dirty.current).toBe(true);
    expect(JSON.parse((host.calls[1].args as { contents: string }).contents).name).toBe(before.name);
  });

  it.each([
    ["a cancelled dialog", () => null, [], true],
    [
      "the command's refusal",
      (c: HostCall) => (c.cmd === "plugin:dialog|save" ? "/d/x.pliantora" : Promise.reject("工程文件超过 20 MB")),
      ["保存失败：工程文件超过 20 MB"],
      true,
    ],
  ])("after %s shows only the refusal and keeps the mark", async (_name, answer, toasts, stillDirty) => {
    installHost(answer);
    const { ctx, log, dirty } = fakeContext({ dirty: true });
    await expect(saveProjectAction(ctx)).resolves.toBe(false);
    expect(log.toasts).toEqual(toasts);
    expect(dirty.current).toBe(stillDirty);
  });

  it("reads a page error as Error: and its message, and is refused during a hole edit", async () => {
    installPage();
    const { ctx, log, latest } = fakeContext();
    latest.current = prepareProject(newProject());
    latest.current.sheets[0].position = [2e7, 0, 0];
    await saveProjectAction(ctx);
    expect(log.toasts).toEqual(["保存失败：Error: 纸样数据无效"]);
    const held = fakeContext({}, true);
    await saveProjectAction(held.ctx);
    expect(held.log.toasts).toEqual(["请先应用或取消孔位编辑，再保存工程"]);
  });
});

describe("open", () => {
  const good = projectFileText(prepareProject(sampleProject("liner")));

  it.each([
    [false, false],
    [true, true],
  ])(
    "loads the file as one step; replacing unsaved work (%s) leaves the mark set (%s)",
    async (wasDirty, dirtyAfter) => {
      installPage(() => new File([good], "x.pliantora"));
      const { ctx, log, dirty } = fakeContext({ dirty: wasDirty });
      await expect(openProjectAction(ctx)).resolves.toBe(true);
      expect(log.loads.map((p) => p.name)).toEqual(["外盒与内衬"]);
      expect(log.toasts).toEqual(["工程已打开"]);
      expect(dirty.current).toBe(dirtyAfter);
    },
  );

  it.each([
    ["damaged JSON", '{"format":', `打开失败：Error: ${PROJECT_NOT_JSON}`],
    ["a foreign file", '{"format":"other"}', /^打开失败：Error: 不支持的工程文件或版本$/],
    ["a file that fails preparation", JSON.stringify(crossedProject()), /^打开失败：Error: 纸样不能折叠成零面积$/],
    ["an oversized file", " ".repeat(20_000_001), /^打开失败：Error: 工程文件不能超过 20 MB$/],
  ])("shows the failure of %s and keeps the project", async (_name, text, message) => {
    installPage(() => new File([text], "x.pliantora"));
    const { ctx, log, state } = fakeContext({ dirty: true });
    const before = state.project;
    await expect(openProjectAction(ctx)).resolves.toBe(false);
    expect(log.toasts).toHaveLength(1);
    expect(log.toasts[0]).toMatch(message);
    expect(log.loads).toEqual([]);
    expect(state.project).toBe(before);
    expect(state.dirty).toBe(true);
  });

  it("does nothing when no file was chosen, and is refused during a hole edit", async () => {
    installPage(() => null);
    const { ctx, log } = fakeContext();
    await expect(openProjectAction(ctx)).resolves.toBe(false);
    expect(log).toEqual({ toasts: [], loads: [] });
    const held = fakeContext({}, true);
    await openProjectAction(held.ctx);
    expect(held.log.toasts).toEqual(["请先应用或取消孔位编辑"]);
  });
});

describe("recovery offer", () => {
  it("restores the offer as a load and then drops it; ignoring only drops it", async () => {
    const offer = sampleProject("insert");
    const { ctx, log, state } = fakeContext({ recoveryOffer: offer });
    expect(await restoreRecoveryOffer(ctx)).toBe(true);
    expect(log.loads.map((p) => p.name)).toEqual(["插接结构"]);
    expect(state.recoveryOffer).toBeNull();
    const other = fakeContext({ recoveryOffer: offer });
    ignoreRecoveryOffer(other.ctx);
    expect(other.state.recoveryOffer).toBeNull();
    expect(other.log.loads).toEqual([]);
  });

  it.each([
    ["a hole edit", sampleProject("insert"), true, "请先应用或取消孔位编辑"],
    ["a snapshot that fails preparation", crossedProject(), false, "打开失败：Error: 纸样不能折叠成零面积"],
  ])("keeps the offer after %s", async (_name, offer, hole, toast) => {
    const { ctx, log, state } = fakeContext({ recoveryOffer: offer }, hole);
    expect(await restoreRecoveryOffer(ctx)).toBe(false);
    expect(state.recoveryOffer).toBe(offer);
    expect(log.toasts).toEqual([toast]);
    expect(log.loads).toEqual([]);
  });
});

describe("replacing unsaved work", () => {
  /** A context whose unsaved project on screen was edited since it came (this page has no storage). */
  function unkept(changed: boolean) {
    const first = prepareProject(newProject());
    attachWork(first, recoverySession().newWork());
    const project = changed ? { ...first, name: "未存" } : first;
    carryWork(project, first);
    return fakeContext({ project, dirty: true });
  }
  const questions = (host: { calls: HostCall[] }) =>
    host.calls.filter((c) => c.cmd === "plugin:dialog|message").map((c) => (c.args as { message: string }).message);

  it.each([
    ["新建", (ctx: FileActionContext) => newProjectAction(ctx)],
    ["a sample", (ctx: FileActionContext) => sampleAction(ctx, "insert")],
  ])("%s asks first where no snapshot holds the changes: Cancel keeps them on screen, OK replaces", async (_, act) => {
    for (const [answer, loads] of [
      ["Cancel", 0],
      ["Ok", 1],
    ] as const) {
      const host = installHost((c) => (c.cmd === "plugin:dialog|message" ? answer : null));
      const { ctx, log } = unkept(true);
      expect(await act(ctx)).toBe(loads === 1);
      expect(questions(host)).toEqual([REPLACE_QUESTION]);
      expect(log.loads).toHaveLength(loads);
    }
  });

  it("asks nothing where the work holds nothing unsaved beside its file", async () => {
    const host = installHost(() => "Cancel");
    const { ctx, log } = unkept(false);
    expect(await newProjectAction(ctx)).toBe(true);
    expect(questions(host)).toEqual([]);
    expect(log.loads).toHaveLength(1);
  });
});

describe("unsavedCloseGuard", () => {
  function fakeWindow() {
    const target = new EventTarget();
    (globalThis as unknown as Record<string, unknown>).window = target;
    return target;
  }

  function leave(target: EventTarget) {
    const event = new Event("beforeunload", { cancelable: true }) as Event & { returnValue?: unknown };
    // A page's leave event lets handlers set its return text.
    Object.defineProperty(event, "returnValue", { value: undefined, writable: true });
    target.dispatchEvent(event);
    return event;
  }

  it("arms the leave-page warning only while there is unsaved work, and removes it on unmount", () => {
    const target = fakeWindow();
    let dirty = false;
    const stop = unsavedCloseGuard(
      () => dirty,
      () => {},
      () => prepareProject(newProject()),
    );
    expect(leave(target).defaultPrevented).toBe(false);
    dirty = true;
    const held = leave(target);
    expect(held.defaultPrevented).toBe(true);
    expect(held.returnValue).toBe("");
    stop();
    expect(leave(target).defaultPrevented).toBe(false);
  });

  /** A project on screen changed since it came, or not. */
  function onScreen(changed: boolean): Project {
    const first = prepareProject(newProject());
    attachWork(first, recoverySession().newWork());
    if (!changed) return first;
    const next = { ...first, name: "改过" };
    carryWork(next, first);
    return next;
  }

  async function closeRequest(dirty: boolean, answer: string, payload: unknown = null, screen = onScreen(false)) {
    fakeWindow();
    const host = installHost((c) =>
      c.cmd === "plugin:event|listen" ? 7 : c.cmd === "plugin:dialog|message" ? answer : null,
    );
    const order: string[] = [];
    let mark = dirty;
    // The snapshot of an edit made just now, still waiting for its quiet time.
    if (dirty) notePendingSnapshot(() => order.push("snapshot"));
    unsavedCloseGuard(
      () => mark,
      () => {
        mark = false;
        order.push("clear");
      },
      () => screen,
    );
    await new Promise((ok) => setTimeout(ok, 0));
    const listen = host.calls.find((c) => c.cmd === "plugin:event|listen");
    expect(listen?.args).toMatchObject({ target: { kind: "Window", label: "main" } });
    await host.callbacks[(listen?.args as { handler: number }).handler]({ payload });
    notePendingSnapshot(null);
    for (const c of host.calls) if (c.cmd === "plugin:window|destroy") order.push("destroy");
    return { host, order, mark };
  }

  it("closes at once without unsaved work", async () => {
    const { host, order } = await closeRequest(false, "Yes");
    expect(host.calls.some((c) => c.cmd === "plugin:dialog|message")).toBe(false);
    expect(order).toEqual(["destroy"]);
  });

  it("asks once with unsaved work: No keeps the window and the mark, Yes writes the waiting snapshot, clears the mark and then closes", async () => {
    startRecovery(memoryStorage());
    const changed = onScreen(true);
    recoverySession().store(changed, snapshotWriter());
    try {
      const no = await closeRequest(true, "No", null, changed);
      const questions = no.host.calls.filter((c) => c.cmd === "plugin:dialog|message");
      expect(questions.map((c) => c.args)).toEqual([
        { message: CLOSE_QUESTION, title: "Pliantora", kind: "warning", buttons: "YesNo" },
      ]);
      // Written before the question, which then says what is kept.
      expect(no.order).toEqual(["snapshot"]);
      expect(no.mark).toBe(true);
      const yes = await closeRequest(true, "Yes", null, changed);
      expect(yes.order).toEqual(["snapshot", "clear", "destroy"]);
    } finally {
      startRecovery(null);
    }
  });

  // Without storage no snapshot of a change can be written; work as it came (a new project, a
  // sample as loaded, redone back to its file) needs none, and is not promised one.
  it.each([
    ["changes no snapshot holds", true, CLOSE_QUESTION_LOST],
    ["nothing a snapshot would keep", false, CLOSE_QUESTION_NOTHING],
  ])("says so where the work on screen has %s", async (_, changed, question) => {
    const { host, order } = await closeRequest(true, "Yes", null, onScreen(changed));
    expect(
      host.calls.filter((c) => c.cmd === "plugin:dialog|message").map((c) => (c.args as { message: string }).message),
    ).toEqual([question]);
    expect(order).toEqual(["snapshot", "clear", "destroy"]);
  });

  it("asked by the system to end, writes the waiting snapshot and closes without asking", async () => {
    const { host, order, mark } = await closeRequest(true, "No", { ending: true });
    expect(host.calls.some((c) => c.cmd === "plugin:dialog|message")).toBe(false);
    expect([order, mark]).toEqual([["snapshot", "destroy"], true]);
  });

  it("stops listening as soon as the host answers when unmounted before", async () => {
    fakeWindow();
    let answerListen: (id: number) => void = () => {};
    const host = installHost((c) =>
      c.cmd === "plugin:event|listen" ? new Promise((ok) => (answerListen = ok)) : null,
    );
    const stop = unsavedCloseGuard(
      () => true,
      () => {},
      () => prepareProject(newProject()),
    );
    stop();
    answerListen(7);
    await new Promise((ok) => setTimeout(ok, 0));
    expect(host.calls.map((c) => c.cmd)).toEqual(["plugin:event|listen", "plugin:event|unlisten"]);
  });
});
