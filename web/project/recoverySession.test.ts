import { afterEach, describe, expect, it, vi } from "vitest";
import { newProject } from "../model/factories";
import { prepareProject, projectFileBytes } from "../document/project";
import { circleRing, sampleProject } from "../model/samples";
import type { Point, Project, Ring } from "../model/types";
import { memoryStorage, uninstallFakes } from "../host/testHost";
import { quotaStorage, type Write } from "./testStorage";
import {
  attachWork,
  carryWork,
  RecoverySession,
  SNAPSHOT_DAMAGED,
  SNAPSHOT_FROM_NEWER,
  startRecovery,
} from "./recoverySession";
import { MAX_SNAPSHOT_CHARS, SNAPSHOT_NO_SPACE, snapshotWriter } from "./snapshotWriter";
import {
  RECOVERY_KEY,
  RECOVERY_CURRENT_KEY,
  RECOVERY_OLDER_KEY,
  SNAPSHOT_KEY_PREFIX,
  snapshotOrder,
} from "./snapshotKeys";
import { type StorageLike } from "./localStore";
import { type RecoveryLocks } from "./recoveryLocks";
import { parsesIn, unreadable } from "./testSnapshots";

afterEach(() => uninstallFakes());

describe("the start", () => {
  it("offers a snapshot that parses and validates, and nothing otherwise", () => {
    const p = prepareProject(sampleProject("box"));
    const offer = startRecovery(memoryStorage({ [RECOVERY_KEY]: JSON.stringify(p) }));
    expect(offer?.name).toBe(p.name);
    expect(offer?.sheets[0].topology).toBeUndefined();
    for (const text of ["{", '{"format":"pliantora","version":99}', JSON.stringify(unreadable())]) {
      expect(startRecovery(memoryStorage({ [RECOVERY_KEY]: text }))).toBeNull();
    }
  });
});

describe("RecoverySession", () => {
  /** A project named `name`, as the snapshot text holds it. */
  const named = (name: string) => JSON.stringify({ ...prepareProject(newProject()), name });
  /** The names a start offers, answering each in turn (which writes nothing). */
  function offers(s: StorageLike): string[] {
    const recovery = new RecoverySession(s);
    const names: string[] = [];
    for (let p = recovery.start(); p; p = recovery.answer(true)) names.push(p.name);
    return names;
  }
  const key = (order: number) => `${SNAPSHOT_KEY_PREFIX}${order}.k${order}`;

  it("offers every stored snapshot once, newest first, an earlier version's after ours, and writes nothing", () => {
    const three = named("三");
    const s = quotaStorage(Infinity, {
      [RECOVERY_OLDER_KEY]: named("旧三"),
      [key(20)]: named("二十"),
      [RECOVERY_KEY]: named("旧二"),
      [key(3)]: three,
      [RECOVERY_CURRENT_KEY]: named("旧一"),
      // The same text under two keys, an unreadable one and a key of something else.
      [key(7)]: three,
      [key(9)]: "{",
      "pliantora.split": "0.5",
    });
    expect(offers(s)).toEqual(["二十", "三", "旧一", "旧二", "旧三"]);
    expect(s.log).toEqual([]);
    // The work of this run goes under a key newer than all; repeated and unreadable ones go with it.
    const recovery = new RecoverySession(s);
    recovery.start();
    recovery.current = recovery.newWork();
    expect(recovery.put(named("新"))).toBe(true);
    expect(snapshotOrder(recovery.workKey() as string)).toBeGreaterThan(20);
    expect(s.map.has(key(9)) || s.map.has(key(3))).toBe(false);
    expect(offers(s)).toEqual(["新", "二十", "三", "旧一", "旧二", "旧三"]);
  });

  it("keeps every unanswered start, and an offer restored and then kept for the crash screen's reload once", () => {
    const s = quotaStorage(Infinity);
    for (const name of ["一", "二", "三"]) {
      const recovery = new RecoverySession(s);
      recovery.start();
      recovery.current = recovery.newWork();
      recovery.put(named(name));
    }
    expect(offers(s)).toEqual(["三", "二", "一"]);
    // Ignore the newest, restore the next, crash, reload: that work, once.
    const recovery = new RecoverySession(s);
    recovery.start();
    recovery.answer(false);
    const restored = recovery.offer();
    recovery.answer(true);
    void recovery.keepForReload(restored);
    expect(offers(s)).toEqual(["二", "一"]);
    expect(offers(s)).toEqual(["二", "一"]);
  });

  it("drops what is saved, and what is answered with nothing unsaved, never a waiting offer", () => {
    const s = quotaStorage(Infinity, { [key(1)]: named("A"), [key(2)]: "{" });
    const recovery = new RecoverySession(s);
    recovery.start();
    recovery.current = recovery.newWork();
    recovery.put(named("B"));
    recovery.saved();
    expect([...s.map.values()].map((t) => JSON.parse(t).name)).toEqual(["A"]);
    expect(recovery.answer(false)).toBeNull();
    expect(s.map.size).toBe(0);
  });

  describe("snapshots a start cannot read are kept or told of before they go, and never hold the start", () => {
    const big = "x".repeat(MAX_SNAPSHOT_CHARS + 1);
    type Row = [string, Record<string, string>, { notice: string | null; kept: boolean; parsed: boolean }];
    const table: Row[] = [
      [
        "a newer version's snapshot stays untouched",
        { [key(5)]: JSON.stringify({ ...JSON.parse(named("新版")), version: 12 }) },
        { notice: SNAPSHOT_FROM_NEWER, kept: true, parsed: true },
      ],
      [
        "a snapshot cut short goes once told",
        { [key(5)]: named("残").slice(0, 40) },
        { notice: SNAPSHOT_DAMAGED, kept: false, parsed: true },
      ],
      [
        "a text past the snapshot limit goes unparsed once told",
        { [key(5)]: big },
        { notice: SNAPSHOT_DAMAGED, kept: false, parsed: false },
      ],
      [
        "both said at once",
        { [key(5)]: "{", [key(6)]: JSON.stringify({ ...JSON.parse(named("新版")), version: 12 }) },
        { notice: `${SNAPSHOT_FROM_NEWER}；${SNAPSHOT_DAMAGED}`, kept: false, parsed: true },
      ],
    ];
    it.each(table)("%s", (_, entries, { notice, kept, parsed }) => {
      const s = quotaStorage(Infinity, { ...entries, [key(1)]: named("旧") });
      const recovery = new RecoverySession(s);
      const offer = { project: null as Project | null };
      expect(parsesIn(() => void (offer.project = recovery.start())) || !parsed).toBe(true);
      if (!parsed) {
        const parse = vi.spyOn(JSON, "parse");
        new RecoverySession(s).start();
        expect(parse.mock.calls.some(([text]) => text === big)).toBe(false);
        parse.mockRestore();
      }
      expect(offer.project?.name).toBe("旧");
      expect(recovery.startNotice()).toBe(notice);
      expect(s.log).toEqual([]);
      // The run's work is stored, the offer answered, the work saved.
      recovery.current = recovery.newWork();
      recovery.put(named("新"));
      recovery.answer(false);
      recovery.saved();
      expect(Object.keys(entries).every((k) => s.map.get(k) === entries[k])).toBe(kept);
      if (kept) expect([...s.map.keys()]).toEqual(Object.keys(entries));
    });

    it("a key whose number we never write is offered and does not decide the keys of later runs", () => {
      const huge = [`${SNAPSHOT_KEY_PREFIX}9007199254740993.abc`, `${SNAPSHOT_KEY_PREFIX}12345678901234567890.def`];
      const s = quotaStorage(Infinity, { [huge[0]]: named("大一"), [huge[1]]: named("大二"), [key(3)]: named("三") });
      for (const name of ["甲", "乙"]) {
        const recovery = new RecoverySession(s);
        recovery.start();
        recovery.current = recovery.newWork();
        recovery.put(named(name));
        const order = snapshotOrder(recovery.workKey() as string) as number;
        expect(Number.isSafeInteger(order) && order > 3).toBe(true);
      }
      const names = offers(s);
      expect(names.slice(0, 3)).toEqual(["乙", "甲", "三"]);
      expect(names.slice(3).sort()).toEqual(["大一", "大二"]);
    });
  });

  it("where the storage is full, drops answered and superseded snapshots oldest first, never an unanswered one, and says so once", () => {
    const size = named("甲").length + key(1).length;
    // Room for three snapshots.
    const s = quotaStorage(3.8 * size, { [key(1)]: named("甲"), [key(2)]: named("乙"), [key(3)]: named("丙") });
    // An older snapshot of the work 丙 is, a cut left it.
    const superseded = `${SNAPSHOT_KEY_PREFIX}0.k3`;
    s.setItem(superseded, "x".repeat(size / 2));
    const recovery = new RecoverySession(s);
    recovery.start();
    recovery.current = recovery.newWork();
    const write = snapshotWriter();
    const work = (name: string) => ({ ...prepareProject(newProject()), name });
    expect(() => write(work("丁"), recovery)).toThrow(SNAPSHOT_NO_SPACE);
    // The superseded snapshot went; refused again, it is not said again, and no offer went.
    expect(s.map.has(superseded)).toBe(false);
    write(work("戊"), recovery);
    expect(offers(s)).toEqual(["丙", "乙", "甲"]);
    // 丙 restored, 乙 ignored: the ignored one makes room, the restored one goes once its work is stored.
    recovery.current = recovery.restoredWork();
    recovery.answer(true);
    recovery.answer(false);
    write(work("己"), recovery);
    expect(offers(s)).toEqual(["己", "甲"]);
  });

  describe("start, edit, answer, save, crash and kill sequences on a storage with a quota, cut after every write", () => {
    type Step = "edit" | "restore" | "ignore" | "save" | "crash";
    /** What happened, in order: a committed write of a run's work, its save, or the answer for it. */
    type Fact = { run: number; name: string | null; answered?: boolean };

    /** Runs `runs` (steps, and the number of writes the run keeps: all when undefined) on one storage. */
    function play(runs: { steps: Step[]; kept?: number }[], limit: number, seen: { cuts: number }) {
      let state = new Map<string, string>();
      const facts: Fact[] = [];
      runs.forEach(({ steps, kept }, run) => {
        const s = quotaStorage(limit, Object.fromEntries(state));
        const recovery = new RecoverySession(s);
        let offer = recovery.start();
        recovery.current = recovery.newWork();
        expect(s.log, "a start writes nothing").toEqual([]);
        // Facts of this run, each with the number of writes made before it.
        const mine: (Fact & { at: number })[] = [];
        let screen: Project = { ...prepareProject(newProject()), name: `r${run}-0` };
        let unsaved = false;
        let edits = 0;
        /** Notes the work stored since the `from`th write, at the write that stored it. */
        const stored = (project: Project, from: number) => {
          const text = JSON.stringify(project);
          const at = s.log.findIndex(([k, v], i) => i >= from && k === recovery.workKey() && v === text);
          if (at >= 0) mine.push({ run, name: project.name, at });
        };
        const store = (project: Project) => {
          const from = s.log.length;
          recovery.put(JSON.stringify(project));
          stored(project, from);
        };
        for (const step of steps) {
          if (step === "edit") {
            screen = { ...screen, name: `r${run}-${++edits}` };
            unsaved = true;
            store(screen);
          } else if ((step === "restore" || step === "ignore") && offer) {
            const owner = Number(/^r(\d+)-/.exec(offer.name)?.[1]);
            mine.push({ run: owner, name: null, answered: true, at: s.log.length });
            // The restored work is renamed at once, so that each name tells its run.
            if (step === "restore") {
              screen = { ...prepareProject(offer), name: `r${run}-${++edits}` };
              unsaved = true;
            }
            offer = recovery.answer(unsaved);
            if (step === "restore") store(screen);
          } else if (step === "save") {
            mine.push({ run, name: null, at: s.log.length });
            recovery.saved();
            unsaved = false;
          } else if (step === "crash") {
            const from = s.log.length;
            void recovery.keepForReload(screen);
            stored(screen, from);
          }
        }
        // Every cut of this run's writes, then the one the sequence goes on from.
        for (let cut = 0; cut <= s.log.length; cut++) {
          seen.cuts++;
          const after = replay(state, s.log.slice(0, cut));
          check(after, [...facts, ...mine.filter((f) => f.at < cut)]);
        }
        const end = kept ?? s.log.length;
        state = replay(state, s.log.slice(0, end));
        facts.push(...mine.filter((f) => f.at < end));
      });
    }

    function replay(from: Map<string, string>, log: readonly Write[]): Map<string, string> {
      const map = new Map(from);
      for (const [k, v] of log)
        if (v === null) map.delete(k);
        else map.set(k, v);
      return map;
    }

    /** Each start offers every unanswered snapshot's newest work once, newest first. */
    function check(state: Map<string, string>, facts: readonly Fact[]) {
      const open = new Map<number, string | null>();
      const answered = new Set<string>();
      for (const f of facts) {
        if (f.answered) {
          if (open.get(f.run)) answered.add(open.get(f.run) as string);
          open.set(f.run, null);
        } else open.set(f.run, f.name);
      }
      const due = [...open]
        .filter(([, name]) => name !== null)
        .sort(([a], [b]) => b - a)
        .map(([, name]) => name as string);
      const offered = offers(quotaStorage(Infinity, Object.fromEntries(state)));
      const context = JSON.stringify({ due, offered });
      expect(new Set(offered).size, context).toBe(offered.length);
      expect(
        offered.filter((n) => due.includes(n)),
        context,
      ).toEqual(due);
      // Anything else offered is an answered snapshot not removed yet, once.
      for (const name of offered.filter((n) => !due.includes(n))) expect(answered.has(name), context).toBe(true);
    }

    const table: [string, { steps: Step[]; kept?: number }[]][] = [
      [
        "unanswered three times over",
        [{ steps: ["edit"] }, { steps: ["edit", "edit"] }, { steps: ["edit"] }, { steps: [] }],
      ],
      [
        "killed in the middle of later writes",
        [{ steps: ["edit"] }, { steps: ["edit", "edit"], kept: 1 }, { steps: ["edit"] }],
      ],
      [
        "ignore the newer, restore the older, crash and reload",
        [
          { steps: ["edit"] },
          { steps: ["edit"] },
          { steps: ["ignore", "restore", "crash"] },
          { steps: [] },
          { steps: [] },
        ],
      ],
      ["restored, edited, saved", [{ steps: ["edit"] }, { steps: ["restore", "edit", "save", "edit"] }, { steps: [] }]],
      [
        "answered with nothing unsaved",
        [{ steps: ["edit"] }, { steps: ["edit"] }, { steps: ["ignore", "ignore", "edit"] }],
      ],
    ];
    it.each(table)("%s", (_, runs) => {
      const seen = { cuts: 0 };
      for (const limit of [Infinity, 3.5 * named("r0-1").length, 2.2 * named("r0-1").length]) play(runs, limit, seen);
      expect(seen.cuts).toBeGreaterThan(runs.length);
    });
  });
});

describe("the snapshot of a large project, in a store without quota (the desktop host's database)", () => {
  it("a project whose file passes 9 MB is written whole and offered at the next start, not called damaged", () => {
    const p = newProject();
    const one = p.sheets[0];
    delete one.cad;
    const ring = circleRing([100, 100], 100, 9999).map(([x, y]) => [
      Math.round(x * 1000) / 1000,
      Math.round(y * 1000) / 1000,
    ]) as Ring;
    p.sheets = Array.from({ length: 6 }, (_, i) => ({
      ...one,
      id: `long-${i}`,
      name: `长边 ${i}`,
      polygon: [ring],
      creases: [],
      anchor: [100, 100] as Point,
      position: [i * 300, 0, 0] as [number, number, number],
      netPosition: [i * 300, 0] as Point,
    }));
    const project = { ...prepareProject(p), name: "大工程" };
    expect(projectFileBytes(project)).toBeGreaterThan(9_000_000);
    const s = quotaStorage(Infinity);
    const recovery = new RecoverySession(s);
    recovery.start();
    // Edited since it came on screen.
    attachWork(project, Object.assign(recovery.newWork(), { first: p }));
    recovery.store(project, snapshotWriter());
    const [text] = [...s.map.values()];
    // Its topology makes the snapshot more than twice as long as the file.
    expect(text.length).toBeGreaterThan(20_000_000);
    expect(text.length).toBeLessThanOrEqual(MAX_SNAPSHOT_CHARS);
    const next = new RecoverySession(s);
    expect(next.start()?.name).toBe("大工程");
    expect(next.startNotice()).toBeNull();
  }, 60_000);
});

describe("questions only ask", () => {
  /** Locks that note every request. */
  function notingLocks() {
    const asked: string[] = [];
    const locks: RecoveryLocks = {
      held: () => new Set(),
      hold: (name, done) => {
        asked.push(name);
        done(true);
      },
      share: (name) => {
        asked.push(name);
        return { name, end: () => undefined };
      },
      whileFree: (name, run) => {
        asked.push(name);
        run(true);
      },
    };
    return { locks, asked };
  }

  it("what is kept and what is unsaved, of a project no work knows, and a put with no work on screen, change nothing", () => {
    const s = quotaStorage(Infinity);
    const { locks, asked } = notingLocks();
    const recovery = new RecoverySession(s, locks);
    recovery.start();
    const stranger = prepareProject(newProject());
    expect([recovery.keeps(stranger), recovery.unsaved(stranger)]).toEqual([true, false]);
    expect(recovery.put(JSON.stringify(stranger))).toBe(false);
    expect([asked, s.log, recovery.current]).toEqual([[], [], null]);
    // Asked again, the same.
    expect(recovery.keeps(stranger)).toBe(true);
  });

  it("restored work kept for the crash screen's reload twice is offered once", async () => {
    const crashed = { ...prepareProject(sampleProject("insert")), name: "崩溃前" };
    const s = quotaStorage(Infinity, { [`${SNAPSHOT_KEY_PREFIX}5.k5`]: JSON.stringify(crashed) });
    for (let crash = 0; crash < 2; crash++) {
      const recovery = new RecoverySession(s);
      const offer = recovery.start() as Project;
      expect(offer.name).toBe("崩溃前");
      // Restored as the workbench does, and looked at from elsewhere: the same content in another text.
      const restored = prepareProject(structuredClone(offer));
      attachWork(restored, recovery.restoredWork(offer));
      recovery.answer(true);
      const turned = { ...restored, view: { ...restored.view, fold: crash === 0 ? 0.25 : 0.75 } };
      carryWork(turned, restored, recovery);
      expect(await recovery.keepForReload(turned)).toBeNull();
      const names: string[] = [];
      const next = new RecoverySession(s);
      for (let p = next.start(); p; p = next.answer(true)) names.push(p.name);
      expect(names).toEqual(["崩溃前"]);
    }
  });
});
