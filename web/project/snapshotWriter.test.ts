import { afterEach, describe, expect, it, vi } from "vitest";
import { newProject } from "../model/factories";
import { prepareProject } from "../document/project";
import { sampleProject } from "../model/samples";
import type { Project } from "../model/types";
import { memoryStorage, uninstallFakes } from "../host/testHost";
import { passedSaveCheck } from "./projectFiles";
import { startRecovery } from "./recoverySession";
import { SNAPSHOT_NO_SPACE, snapshotWriter, writeRecoverySnapshot } from "./snapshotWriter";
import { RECOVERY_KEY } from "./snapshotKeys";
import { type StorageLike } from "./localStore";
import { openedSample, parsesIn, unreadable } from "./testSnapshots";

afterEach(() => uninstallFakes());

describe("writeRecoverySnapshot", () => {
  it("stores the compact JSON of the project as held, derived keys included", () => {
    const s = memoryStorage();
    const p = prepareProject(sampleProject("insert"));
    writeRecoverySnapshot(p, s);
    expect(s.map.get(RECOVERY_KEY)).toBe(JSON.stringify(p));
    expect(s.map.get(RECOVERY_KEY)).toContain('"topology"');
  });

  it("reports a refused write with the storage message", () => {
    expect(() => writeRecoverySnapshot(prepareProject(newProject()), memoryStorage({}, true))).toThrow(
      "恢复快照未能保存：浏览器存储空间不足，请尽快保存工程",
    );
    expect(() => writeRecoverySnapshot(prepareProject(newProject()), null)).toThrow(SNAPSHOT_NO_SPACE);
  });

  it("never replaces a readable snapshot by one the reader refuses", () => {
    const s = memoryStorage({ [RECOVERY_KEY]: "older" });
    expect(() => writeRecoverySnapshot(unreadable(), s)).toThrow("纸样数据无效");
    expect(s.map.get(RECOVERY_KEY)).toBe("older");
  });

  it("does not read back the text of a project just opened, and checks a project made from it", () => {
    const s = memoryStorage({ [RECOVERY_KEY]: "older" });
    const opened = openedSample("insert");
    expect(parsesIn(() => writeRecoverySnapshot(opened, s))).toBe(false);
    expect(s.map.get(RECOVERY_KEY)).toBe(JSON.stringify(opened));
    const moved = { ...opened, sheets: [{ ...opened.sheets[0], position: [2e7, 0, 0] }, ...opened.sheets.slice(1)] };
    expect(() => writeRecoverySnapshot(moved as Project, s)).toThrow("纸样数据无效");
    expect(s.map.get(RECOVERY_KEY)).toBe(JSON.stringify(opened));
  });
});

describe("snapshotWriter", () => {
  type Change = (p: Project) => Project;
  const camera: Change = (p) => ({
    ...p,
    view: { ...p.view, netCamera: { center: [p.view.fold, 3.5], scale: 0.25, manual: true } },
  });
  const changes: [string, Change][] = [
    ["a camera move", camera],
    ["a second camera move", (p) => camera(camera(p))],
    ["a view toggle", (p) => ({ ...p, view: { ...p.view, showNet: !p.view.showNet } })],
    ["a renamed project", (p) => ({ ...p, name: `${p.name}二` })],
    ["an edited sheet", (p) => ({ ...p, sheets: p.sheets.map((x, k) => (k === 0 ? { ...x, name: "改" } : x)) })],
    ["an added key", (p) => ({ ...p, groups: [] })],
    ["a key left undefined", (p) => ({ ...p, groups: undefined }) as unknown as Project],
  ];

  it.each(changes)("after %s writes the text a whole write would", (_, change) => {
    const s = memoryStorage();
    const write = snapshotWriter();
    let p = prepareProject(sampleProject("insert"));
    write(p, s);
    for (let i = 0; i < 3; i++) {
      p = change(p);
      write(p, s);
      expect(s.map.get(RECOVERY_KEY)).toBe(JSON.stringify(p));
    }
    // And the offer read back is the project with its last change.
    expect(JSON.stringify(startRecovery(s)?.view)).toBe(JSON.stringify(p.view));
  });

  it.each([
    ["a camera of scale 0", { center: [0, 0], scale: 0, manual: true }, "统一展开图视点无效"],
    ["a camera of infinite scale", { center: [0, 0], scale: Infinity, manual: true }, "统一展开图视点无效"],
    ["a camera without its manual flag", { center: [0, 0], scale: 1 }, "统一展开图视点无效"],
  ])("refuses a view change to %s and keeps the snapshot it had", (_, netCamera, message) => {
    const s = memoryStorage();
    const write = snapshotWriter();
    const p = prepareProject(sampleProject("box"));
    write(p, s);
    const before = s.map.get(RECOVERY_KEY);
    const bad = { ...p, view: { ...p.view, netCamera } } as unknown as Project;
    expect(() => write(bad, s)).toThrow(message);
    expect(s.map.get(RECOVERY_KEY)).toBe(before);
    // The next good camera is written again.
    const good = camera(p);
    write(good, s);
    expect(s.map.get(RECOVERY_KEY)).toBe(JSON.stringify(good));
  });

  it("prints only the sheets an edit changed, and notes the project it checked in full", () => {
    const s = memoryStorage();
    const write = snapshotWriter();
    const p = prepareProject(sampleProject("insert"));
    expect(p.sheets.length).toBeGreaterThan(1);
    expect(passedSaveCheck(p)).toBe(false);
    write(p, s);
    expect(passedSaveCheck(p)).toBe(true);
    const edited = { ...p, sheets: p.sheets.map((x, k) => (k === 0 ? { ...x, name: "改" } : x)) };
    const stringify = vi.spyOn(JSON, "stringify");
    write(edited, s);
    const printed = stringify.mock.calls.map((c) => c[0]);
    stringify.mockRestore();
    expect(printed).toContain(edited.sheets[0]);
    for (const unchanged of [edited.sheets, ...p.sheets.slice(1)]) expect(printed).not.toContain(unchanged);
    expect(s.map.get(RECOVERY_KEY)).toBe(JSON.stringify(edited));
    expect(passedSaveCheck(edited)).toBe(true);
  });

  it("warms a slice at a time, at least one sheet each, and then writes without printing a sheet", () => {
    const s = memoryStorage();
    const write = snapshotWriter();
    const p = prepareProject(sampleProject("insert"));
    let slices = 1;
    while (!write.warm(p, 0)) slices++;
    // Each sheet takes a slice of its own at 0 ms.
    expect(slices).toBeGreaterThan(p.sheets.length);
    const stringify = vi.spyOn(JSON, "stringify");
    write(p, s);
    const printed = stringify.mock.calls.map((c) => c[0]);
    stringify.mockRestore();
    for (const value of [...p.sheets, p.view]) expect(printed).not.toContain(value);
    expect(s.map.get(RECOVERY_KEY)).toBe(JSON.stringify(p));
  });

  it("does not hand the storage a text at least as long as one it refused, and tries a shorter one", () => {
    const taken: number[] = [];
    let room = 0;
    const s: StorageLike = {
      getItem: () => null,
      setItem: (_k, v) => {
        taken.push(v.length);
        if (v.length > room) throw new Error("QuotaExceededError");
      },
    };
    const write = snapshotWriter();
    const p = prepareProject(sampleProject("insert"));
    const longer = { ...p, name: `${p.name}，更长的名字` };
    const shorter = { ...p, name: "短" };
    // Said once, until a text is taken again.
    expect(() => write(p, s)).toThrow(SNAPSHOT_NO_SPACE);
    for (const q of [longer, p]) write(q, s);
    expect(taken).toEqual([JSON.stringify(p).length]);
    // Another storage is tried; a shorter text is tried, and once one is taken, any again.
    const other = memoryStorage({}, true);
    write(longer, other);
    expect(other.map.size).toBe(0);
    room = Infinity;
    write(shorter, s);
    write(longer, s);
    expect(taken.slice(1)).toEqual([JSON.stringify(shorter).length, JSON.stringify(longer).length]);
  });

  it.each([
    ["written", (write: ReturnType<typeof snapshotWriter>, p: Project) => write(p, memoryStorage())],
    ["warmed", (write: ReturnType<typeof snapshotWriter>, p: Project) => void write.warm(p, 1000)],
  ])("prints and checks again a sheet %s before and changed in place since", (_, first) => {
    const s = memoryStorage();
    const write = snapshotWriter();
    const p = prepareProject(sampleProject("insert"));
    first(write, p);
    const sheet = p.sheets[1];
    sheet.position[0] += 50;
    sheet.netPosition = [7, 8];
    const edited = { ...p, name: "改" };
    write(edited, s);
    const text = JSON.stringify(edited);
    expect(s.map.get(RECOVERY_KEY)).toBe(text);
    // A change the reader refuses is not written, even where only the view changed besides.
    sheet.position = [2e7, 0, 0];
    expect(() => write(camera(edited), s)).toThrow("纸样数据无效");
    expect(s.map.get(RECOVERY_KEY)).toBe(text);
  });

  it("tests the whole project again after a refused one, not only its view", () => {
    const s = memoryStorage({ [RECOVERY_KEY]: "older" });
    const write = snapshotWriter();
    const bad = unreadable();
    expect(() => write(bad, s)).toThrow("纸样数据无效");
    expect(() => write(camera(bad), s)).toThrow("纸样数据无效");
    expect(s.map.get(RECOVERY_KEY)).toBe("older");
    expect(passedSaveCheck(bad)).toBe(false);
  });
});
