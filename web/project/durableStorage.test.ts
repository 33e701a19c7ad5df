import { afterEach, describe, expect, it } from "vitest";
import { newProject } from "../model/factories";
import { prepareProject } from "../document/project";
import type { Project } from "../model/types";
import { DurableStorage, type RecoveryDatabase } from "./durableStorage";
import { attachWork, carryWork, RecoverySession, recoverySession, startRecovery } from "./recoverySession";
import { pageLocks } from "./recoveryLocks";
import { LockStandIn } from "./testLocks";
import { SNAPSHOT_NO_SPACE, snapshotWriter } from "./snapshotWriter";
import { SNAPSHOT_KEY_PREFIX } from "./snapshotKeys";

afterEach(() => void startRecovery(null));

/**
 * A stand-in for the desktop host's database: what it holds, and one answer per transaction in
 * order (true takes it, false refuses it, as a full disk aborts a put); it takes every later one.
 */
function standInDatabase(answers: boolean[]) {
  const held = new Map<string, string>();
  const db: RecoveryDatabase = {
    transaction: (() => {
      const changes: [string, string | null][] = [];
      const store = {
        put: (v: string, k: string) => void changes.push([k, v]),
        delete: (k: string) => void changes.push([k, null]),
      };
      const tx = {
        objectStore: () => store,
        oncomplete: null as (() => void) | null,
        onabort: null as (() => void) | null,
        error: null,
      };
      const take = answers.shift() ?? true;
      setTimeout(() => {
        if (!take) return tx.onabort?.();
        for (const [k, v] of changes) {
          if (v === null) held.delete(k);
          else held.set(k, v);
        }
        tx.oncomplete?.();
      }, 0);
      return tx;
    }) as unknown as RecoveryDatabase["transaction"],
  };
  return { db, held };
}

describe("what the desktop host's database took", () => {
  const older = `${SNAPSHOT_KEY_PREFIX}1.older`;
  const named = (name: string) => ({ ...prepareProject(newProject()), name });

  /** Work edited since it came on screen, on a session over `storage`. */
  function edited(): Project {
    const first = named("初始");
    attachWork(first, recoverySession().newWork());
    const project = { ...first, name: "改过" };
    carryWork(project, first);
    return project;
  }

  it("a put it refused, then a removal it took: the work is not kept, and nothing says it is", async () => {
    const { db, held } = standInDatabase([false, true]);
    const storage = new DurableStorage(db, new Map([[older, JSON.stringify(named("旧工程"))]]));
    const refusals: number[] = [];
    storage.onRefused = () => void refusals.push(1);
    expect(startRecovery(storage)?.name).toBe("旧工程");
    const project = edited();
    // The snapshot goes into memory at once and to the database at the end of the turn: refused.
    recoverySession().store(project, snapshotWriter());
    await new Promise((ok) => setTimeout(ok, 5));
    // Then the older offer is ignored: a removal, which the database takes.
    recoverySession().answer(false);
    expect(await storage.settled()).toBe(false);
    expect([...held.keys()]).toEqual([]);
    expect(refusals).toHaveLength(1);
    // So the close question promises no snapshot, and replacing the work asks first.
    expect(recoverySession().keeps(project)).toBe(false);
    expect(await recoverySession().keepForReload(project)).toBe(null);
    // The crash screen's write, taken, is kept.
    expect([...held.values()].map((t) => JSON.parse(t).name)).toEqual(["改过"]);
    expect(recoverySession().keeps(project)).toBe(true);
  });

  it("a restored copy it refused leaves the offered snapshot in place", async () => {
    const { db, held } = standInDatabase([false]);
    const offered = JSON.stringify(named("旧工程"));
    const storage = new DurableStorage(db, new Map([[older, offered]]));
    held.set(older, offered);
    const locks = new LockStandIn();
    const recovery = new RecoverySession(
      storage,
      pageLocks(locks.of("a"), () => new Set()),
    );
    const offer = recovery.start() as Project;
    const restored = prepareProject(structuredClone(offer));
    attachWork(restored, recovery.restoredWork(offer));
    recovery.answer(true);
    await storage.settled();
    await locks.settle();
    expect([...held.values()]).toEqual([offered]);
    // The offered snapshot holds the restored state, offered at the next start: kept.
    expect(recovery.keeps(restored)).toBe(true);
    // A start after the program went (its locks with it).
    const next = new RecoverySession(new DurableStorage(db, new Map(held)));
    expect(next.start()?.name).toBe("旧工程");
    // A change the database takes is the work's own copy; the offered snapshot goes then.
    const edited = { ...restored, name: "改过" };
    carryWork(edited, restored, recovery);
    recovery.store(edited, snapshotWriter());
    await storage.settled();
    await locks.settle();
    await storage.settled();
    expect(recovery.keeps(edited)).toBe(true);
    expect([...held.values()].map((t) => (JSON.parse(t) as Project).name)).toEqual(["改过"]);
  });

  it("a write it takes after one it refused makes that key held again", async () => {
    const { db } = standInDatabase([false]);
    const storage = new DurableStorage(db, new Map());
    startRecovery(storage);
    const project = edited();
    recoverySession().store(project, snapshotWriter());
    expect(await storage.settled()).toBe(false);
    expect(recoverySession().keeps(project)).toBe(false);
    // The next change is written and taken: kept.
    const next = { ...project, name: "再改" };
    carryWork(next, project);
    expect(() => recoverySession().store(next, snapshotWriter())).not.toThrow(SNAPSHOT_NO_SPACE);
    expect(await storage.settled()).toBe(true);
    expect(recoverySession().keeps(next)).toBe(true);
  });
});
