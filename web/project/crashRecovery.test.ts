import { afterEach, describe, expect, it } from "vitest";
import { newProject } from "../model/factories";
import { prepareProject } from "../document/project";
import { sampleProject } from "../model/samples";
import type { Project } from "../model/types";
import { installHost, memoryStorage, uninstallFakes } from "../host/testHost";
import { attachWork, RecoverySession } from "./recoverySession";
import { BEFORE_CRASH_KEY, RECOVERY_KEY } from "./snapshotKeys";
import { CRASH_KEY, crashRecord, keepSnapshotForReload, saveRecoveryCopy, storeCrashRecord } from "./crashRecovery";
import { type StorageLike } from "./localStore";
import { brokenStorage as broken, openedSample, parsesIn, unreadable } from "./testSnapshots";

afterEach(() => uninstallFakes());

describe("crash data", () => {
  it("records the error with the fixed version and the component stack", () => {
    const error = new Error("boom");
    const record = crashRecord(error, "\n    at Panel", new Date("2024-01-02T03:04:05.006Z"));
    expect(record).toEqual({
      version: "0.9.0",
      time: "2024-01-02T03:04:05.006Z",
      message: "boom",
      stack: error.stack,
      componentStack: "\n    at Panel",
    });
    const s = memoryStorage();
    storeCrashRecord(record, s);
    expect(JSON.parse(s.map.get(CRASH_KEY) as string)).toEqual(record);
    expect(() => storeCrashRecord(record, broken)).not.toThrow();
  });

  /** A session whose work, `project`'s, edited since it came on screen, is stored as `text`, when given. */
  function working(s: StorageLike, project: Project, text?: string): RecoverySession {
    const recovery = new RecoverySession(s);
    recovery.start();
    attachWork(project, Object.assign(recovery.newWork(), { first: prepareProject(newProject()) }));
    recovery.current = recovery.workOf(project);
    if (text !== undefined) recovery.put(text);
    return recovery;
  }

  it("before a reload stores the project on screen as its work's newest snapshot and keeps the text stored before as another, offered next", () => {
    const p = prepareProject(sampleProject("box"));
    const before = JSON.stringify({ ...p, name: "崩溃前" });
    const s = memoryStorage();
    const recovery = working(s, p, before);
    void keepSnapshotForReload(p, recovery);
    expect(s.map.has(BEFORE_CRASH_KEY)).toBe(false);
    expect(s.map.get(recovery.workKey() as string)).toBe(JSON.stringify(p));
    const next = new RecoverySession(s);
    expect(next.start()?.name).toBe(p.name);
    expect(next.answer(true)?.name).toBe("崩溃前");
    expect(next.answer(true)).toBeNull();

    const empty = memoryStorage();
    const fresh = working(empty, p);
    void keepSnapshotForReload(p, fresh);
    expect([...empty.map.values()]).toEqual([JSON.stringify(p)]);
    void keepSnapshotForReload(null, fresh);
    expect(empty.map.get(fresh.workKey() as string)).toBe(JSON.stringify(p));
  });

  it("keeps the older snapshot when the project on screen is unreadable", () => {
    const s = memoryStorage();
    const screen = unreadable();
    const recovery = working(s, screen, "stored before");
    void keepSnapshotForReload(screen, recovery);
    expect([...s.map.values()]).toEqual(["stored before"]);
  });

  it("does not read back the text of a project that passed the reader's checks", () => {
    const s = memoryStorage();
    const opened = openedSample("box");
    const recovery = working(s, opened);
    expect(parsesIn(() => void keepSnapshotForReload(opened, recovery))).toBe(false);
    expect(s.map.get(recovery.workKey() as string)).toBe(JSON.stringify(opened));
  });
});

describe("saveRecoveryCopy", () => {
  it("saves the project on screen renamed with _恢复副本 through the project save", async () => {
    const host = installHost((c) => (c.cmd === "plugin:dialog|save" ? "/d/copy.pliantora" : null));
    const p = prepareProject(sampleProject("box"));
    await expect(saveRecoveryCopy(p, memoryStorage())).resolves.toBe("恢复副本已保存。");
    expect((host.calls[0].args as { options: { defaultPath: string } }).options.defaultPath).toBe(
      `${p.name}_恢复副本.pliantora`,
    );
    expect(JSON.parse((host.calls[1].args as { contents: string }).contents).name).toBe(`${p.name}_恢复副本`);
    expect(p.name).toBe("折叠托盘");
  });

  it("without a project writes the stored snapshot unchanged, or fails with no record", async () => {
    const host = installHost((c) => (c.cmd === "plugin:dialog|save" ? "/d/r.pliantora" : null));
    await expect(saveRecoveryCopy(null, memoryStorage({ [RECOVERY_KEY]: '{"snap":1}' }))).resolves.toBe("");
    expect((host.calls[0].args as { options: unknown }).options).toEqual({
      defaultPath: "Pliantora_恢复副本.pliantora",
      filters: [{ name: "PLIANTORA", extensions: ["pliantora"] }],
    });
    expect(new TextDecoder().decode(host.calls[1].args as Uint8Array)).toBe('{"snap":1}');
    const failure = await saveRecoveryCopy(null, memoryStorage()).catch((e: unknown) => e);
    expect(String(failure)).toBe("Error: 没有可导出的工程记录");
  });

  it("answers an empty notice when the save dialog was cancelled", async () => {
    installHost(() => null);
    await expect(saveRecoveryCopy(prepareProject(newProject()), memoryStorage())).resolves.toBe("");
  });
});
