import { describe, expect, it } from "vitest";
import { newProject } from "../model/factories";
import { prepareProject } from "../document/project";
import type { Project } from "../model/types";
import { quotaStorage, type Write } from "./testStorage";
import { LEASE_MS, RecoverySession, attachWork, carryWork } from "./recoverySession";
import { SNAPSHOT_NO_SPACE, snapshotWriter, type SnapshotWriter } from "./snapshotWriter";
import { pageLocks, recoveryLocksNow, type RecoveryLocks } from "./recoveryLocks";
import { LockStandIn } from "./testLocks";
import { SNAPSHOT_KEY_PREFIX } from "./snapshotKeys";

type QuotaStorage = ReturnType<typeof quotaStorage>;

function replay(log: readonly Write[], upTo: number): QuotaStorage {
  const s = quotaStorage(Infinity);
  for (const [k, v] of log.slice(0, upTo))
    if (v === null) s.map.delete(k);
    else s.map.set(k, v);
  return s;
}

/** The names a start offers, in order (answering each as restored, which writes nothing). */
function offered(s: QuotaStorage, locks: RecoveryLocks | null, now = () => Number.MAX_SAFE_INTEGER): string[] {
  // By default later than any lease of a page that went.
  const r = new RecoverySession(s, locks, now, true);
  const names: string[] = [];
  for (let p = r.start(); p; p = r.answer(true)) names.push(p.name);
  return names;
}

// What the user has: pieces of work, each with the last state stored for it, in tabs.
type Status = "open" | "saved" | "answered";
interface Piece {
  /** The tab that has it on screen or in its undo history, while that tab runs; -1 after. */
  tab: number;
  /**
   * For work restored from an offer: the piece answered, whose stored state is this piece's copy
   * until this one is stored, so it is offered in its place.
   */
  from?: Piece;
  /**
   * That state was offered in another tab too, and ignored there before the restore was known
   * (only without locks): the user let it go.
   */
  ignoredElsewhere?: boolean;
  /** The storage refused its own copy, and its tab said so at once. */
  told?: boolean;
}
/**
 * A change of what the user has, holding once the storage made `at` changes: what the piece's
 * snapshot holds (the project's name, or null), when that was stored (pieces are offered newest
 * first), and whether it is open, saved or answered.
 */
interface Fact {
  at: number;
  piece: Piece;
  stored?: string | null;
  time?: number;
  status?: Status;
}

type Action =
  | "start"
  | "edit"
  | "touch"
  | "new"
  | "open"
  | "sample"
  | "restore"
  | "ignore"
  | "save"
  | "undo"
  | "crash"
  | "close"
  | "kill"
  | "notice"
  | "answer"
  | "room";

interface Tab {
  id: number;
  session: RecoverySession;
  write: SnapshotWriter;
  offer: Project | null;
  screen: Project;
  undo: Project[];
  unsaved: boolean;
  /** A change waiting for its quiet time. */
  touched: boolean;
  told: boolean;
}

/** What a run of sequences went through. */
interface Counts {
  starts: number;
  cuts: number;
  /** Crash-screen reloads told that the state on screen could not be kept. */
  notKept: number;
}

/** Plays one sequence of actions over tabs on one storage, checking every start and every cut. */
async function play(actions: [Action, number][], limit: number, counts: Counts, locking = true, late = false) {
  const storage = quotaStorage(limit);
  /** The storage has room for everything (from the start, or once room was made). */
  let roomy = limit === Infinity;
  const hub = new LockStandIn(late);
  /** The time the pages see: a kill's start comes later than any lease of the page killed. */
  let clock = 1_000_000;
  const tabs: Tab[] = [];
  const facts: Fact[] = [];
  const pieceOf = new Map<Project, Piece>();
  const restores: Piece[] = [];
  /** Pieces some tab answered with 忽略. */
  const ignored = new Set<Piece>();
  /**
   * The state each piece's file holds (for new work and samples, the one it came in): the piece is
   * untouched while it shows that state. Restored work has none until saved.
   */
  const fileState = new Map<Piece, string>();
  /** Names of states no start may offer: each piece's file state while it is one. */
  const untouched = new Set<string>();
  const isUntouched = (p: Project) => fileState.get(pieceOf.get(p) as Piece) === p.name;
  let names = 0;
  let nextTab = 0;

  /** What the user has once the storage made `at` changes. */
  const piecesAt = (at: number) => {
    const state = new Map<Piece, { stored: string | null; time: number; status: Status }>();
    for (const f of facts) {
      if (f.at > at) continue;
      const s = state.get(f.piece) ?? { stored: null, time: 0, status: "open" as Status };
      if (f.stored !== undefined) s.stored = f.stored;
      if (f.time !== undefined) s.time = f.time;
      if (f.status !== undefined) s.status = f.status;
      state.set(f.piece, s);
    }
    return state;
  };

  /** Each start offers every piece of unsaved work not saved, not answered and not in a running tab, once, newest first. */
  const check = (at: number, running: ReadonlySet<number>, names: string[], between = false) => {
    counts.starts++;
    const state = piecesAt(at);
    const copies: [Piece, { stored: string | null; time: number }][] = [...state].map(([p, s]) => {
      // Restored work not stored yet has the state it was restored from as its copy. Where its own
      // copy could not be stored (it said so at once) and its tab went, another tab's 忽略 of that
      // state may have removed it.
      const lost = p.told && p.tab === -1 && p.from && ignored.has(p.from);
      const from = p.from && !p.ignoredElsewhere && !lost && s.stored === null ? state.get(p.from) : undefined;
      return [p, from && s.status === "open" ? from : s];
    });
    const due = copies
      .filter(([p, s]) => state.get(p)?.status === "open" && s.stored !== null && !running.has(p.tab))
      .sort(([, a], [, b]) => b.time - a.time)
      .map(([, s]) => s.stored as string)
      // Work restored twice holds one state twice until changed.
      .filter((n, i, all) => all.indexOf(n) === i);
    // A restored piece's offer comes again until the restored work is stored (a kill in between).
    const allowed = new Set(
      restores
        .filter((p) => (state.get(p)?.stored ?? null) === null && !running.has(p.tab))
        .map((p) => state.get(p.from as Piece)?.stored)
        .filter((n): n is string => typeof n === "string"),
    );
    // A lock whose answer (which removes the offer restored) never came leaves that offer.
    const answeredLeft = new Set<string>();
    if (late)
      for (const p of restores)
        if (p.from && state.get(p.from)?.stored) answeredLeft.add(state.get(p.from)?.stored as string);
    // An ignored offer whose lock answer never came stays too.
    if (late) for (const p of ignored) if (state.get(p)?.stored) answeredLeft.add(state.get(p)?.stored as string);
    // Cut between the first write of restored work's own copy and the removal of its offer.
    if (between)
      for (const p of restores)
        if (p.from && state.get(p.from)?.stored) answeredLeft.add(state.get(p.from)?.stored as string);
    for (const n of answeredLeft) allowed.add(n);
    const context = JSON.stringify({ at, due, names, actions, locking, late });
    // Work as it came on screen holds nothing of the user's.
    expect(
      names.filter((n) => untouched.has(n) && !due.includes(n) && !answeredLeft.has(n)),
      context,
    ).toEqual([]);
    expect(new Set(names).size, context).toBe(names.length);
    expect(
      names.filter((n) => !allowed.has(n) || due.includes(n)),
      context,
    ).toEqual(due);
  };

  const fact = (f: Omit<Fact, "at">, at = storage.log.length) => facts.push({ ...f, at });

  /** The piece each offer shows, as it was when the offer came on screen. */
  const shownPieces = new WeakMap<Project, Piece | null>();
  /** The piece whose snapshot holds the offer's name, the newest where several do. */
  const pieceStoring = (offer: Project): Piece | null =>
    [...piecesAt(Infinity)]
      .filter(([, s]) => s.stored === offer.name)
      .sort(([, a], [, b]) => Number(b.status === "open") - Number(a.status === "open") || b.time - a.time)[0]?.[0] ??
    null;
  /** The piece an answer answers: the one the offer showed, while its snapshot still holds that state. */
  const offeredPiece = (offer: Project): Piece | null => {
    const piece = shownPieces.get(offer) ?? null;
    return piece && piecesAt(Infinity).get(piece)?.stored === offer.name ? piece : null;
  };

  /** The first change from `from` on after which no stored text holds the state named `name`. */
  const goneAt = (name: string, from: number) => {
    for (let at = from; at <= storage.log.length; at++)
      if (![...replay(storage.log, at).map.values()].some((v) => v.includes(`"name":"${name}"`))) return at;
    return null;
  };

  /**
   * The piece on screen in `tab` is back in the state it came on screen in: nothing of it is
   * written, and the state stored for it goes.
   */
  const untouchedStored = (tab: Tab, from: number) => {
    const piece = pieceOf.get(tab.screen) as Piece;
    const text = JSON.stringify(tab.screen);
    expect(storage.log.slice(from).some(([, v]) => v === text)).toBe(false);
    const stored = piecesAt(storage.log.length).get(piece)?.stored;
    if (stored) {
      const at = goneAt(stored, from);
      expect(at, `the snapshot of work back as it came goes: ${JSON.stringify(actions)}`).not.toBeNull();
      fact({ piece, stored: null }, at as number);
    }
  };

  /** The snapshot timer of a tab fires: its screen is stored, or the full storage is told once. */
  const store = async (tab: Tab) => {
    if (!tab.unsaved) return;
    tab.touched = false;
    const from = storage.log.length;
    const text = JSON.stringify(tab.screen);
    try {
      // As the workbench's snapshot timer does.
      tab.session.store(tab.screen, tab.write);
      tab.told = false;
    } catch (e) {
      expect((e as Error).message).toBe(SNAPSHOT_NO_SPACE);
      expect(tab.told, "a full storage is told once").toBe(false);
      tab.told = true;
    }
    await hub.settle();
    if (isUntouched(tab.screen)) {
      untouchedStored(tab, from);
      return;
    }
    const at = storage.log.findIndex(([, v], i) => i >= from && v === text);
    if (roomy)
      expect(
        at,
        `work that differs is stored: ${JSON.stringify({ actions, limit, locking, late })}`,
      ).toBeGreaterThanOrEqual(0);
    if (at >= 0) {
      const piece = pieceOf.get(tab.screen) as Piece;
      fact({ piece, stored: tab.screen.name, time: at + 1, status: "open" }, at + 1);
    }
  };

  const rename = (p: Project) => ({ ...p, name: `w${++names}` });
  /** The piece each state (by its name) belongs to; a restored state's name is its restored piece's from then on. */
  const pieceNamed = new Map<string, Piece>();
  const cameFirst = (p: Project, piece: Piece) => {
    fileState.set(piece, p.name);
    untouched.add(p.name);
  };

  /** An offer coming on screen in a tab: the piece it shows now. */
  const shown = (offer: Project | null) => {
    if (offer && !shownPieces.has(offer)) shownPieces.set(offer, pieceStoring(offer));
    return offer;
  };

  const startTab = async () => {
    const id = nextTab++;
    const api = hub.of(String(id));
    const held = await recoveryLocksNow(api);
    const locks = locking ? pageLocks(api, () => held) : null;
    const session = new RecoverySession(storage, locks, () => clock, true);
    const from = storage.log.length;
    const offer = shown(session.start());
    expect(storage.log.length, "a start writes nothing").toBe(from);
    const running = new Set(tabs.map((t) => t.id));
    check(
      storage.log.length,
      running,
      offered(storage, locks, () => clock),
    );
    const screen = rename(prepareProject(newProject()));
    const tab: Tab = {
      id,
      session,
      write: snapshotWriter(),
      offer,
      screen,
      undo: [],
      unsaved: false,
      touched: false,
      told: false,
    };
    const piece = { tab: id };
    pieceOf.set(screen, piece);
    cameFirst(screen, piece);
    tabs.push(tab);
  };

  /** Another project on screen as one undoable step, a piece of work of its own. */
  const load = async (tab: Tab, project: Project, piece: Piece, unsaved = true) => {
    if (tab.touched) await store(tab);
    tab.undo.push(tab.screen);
    tab.screen = project;
    pieceOf.set(project, piece);
    tab.unsaved = unsaved || tab.unsaved;
  };

  const end = (tab: Tab) => {
    hub.end(String(tab.id));
    tabs.splice(tabs.indexOf(tab), 1);
    for (const f of facts) if (f.piece.tab === tab.id) f.piece.tab = -1;
    for (const piece of pieceOf.values()) if (piece.tab === tab.id) piece.tab = -1;
  };

  await startTab();
  for (const [action, pick] of actions) {
    if (action === "start") {
      if (tabs.length < 3) await startTab();
      continue;
    }
    const tab = tabs[pick % tabs.length];
    if (!tab) {
      await startTab();
      continue;
    }
    const from = storage.log.length;
    const piece = pieceOf.get(tab.screen) as Piece;
    if (action === "edit" || action === "touch") {
      const next = rename(tab.screen);
      carryWork(next, tab.screen, tab.session);
      pieceOf.set(next, piece);
      pieceNamed.set(next.name, piece);
      tab.undo.push(tab.screen);
      tab.screen = next;
      tab.unsaved = true;
      tab.touched = true;
      if (action === "edit") await store(tab);
    } else if (action === "new" || action === "sample" || action === "open") {
      const project = rename(prepareProject(newProject()));
      attachWork(project, tab.session.newWork());
      const loaded = { tab: tab.id };
      // A file opened in place of work with nothing unsaved has nothing unsaved.
      const unsaved = action !== "open" || tab.unsaved;
      await load(tab, project, loaded, unsaved);
      cameFirst(project, loaded);
      if (unsaved) await store(tab);
      else tab.session.saved(project);
    } else if (action === "restore" && tab.offer) {
      const answered = offeredPiece(tab.offer);
      // Restored work holds what was offered.
      const project = prepareProject(structuredClone(tab.offer));
      // As the workbench does: the restored work goes on screen, stored as offered at once, the
      // offer is answered, then the work that left, if an edit of it waited, is stored.
      const refusedFrom = storage.refused.length;
      const work = tab.session.restoredWork(tab.offer);
      attachWork(project, work);
      const restored: Piece = { tab: tab.id };
      pieceNamed.set(project.name, restored);
      // The tab says at once when the restored work's own copy was refused, and only then.
      const copied = storage.log.some(([, v], i) => i >= from && !!v?.includes(`"name":"${project.name}"`));
      const told = work.key === null;
      expect(told, JSON.stringify(actions)).toBe(!copied);
      restored.told =
        told && storage.refused.slice(refusedFrom).some(([, v]) => !!v?.includes(`"name":"${project.name}"`));
      if (answered) {
        restored.from = answered;
        restores.push(restored);
        fact({ piece: answered, status: "answered" });
        fact({ piece: restored, status: "open" });
      }
      tab.offer = shown(tab.session.answer(true));
      await load(tab, project, restored);
      // Where the offered state is no longer stored as offered (answered in another tab), or another
      // tab restored it first, the restored work is stored as offered at once.
      const at = storage.log.findIndex(([, v], i) => i >= from && v?.includes(`"name":"${project.name}"`));
      if (at >= 0) fact({ piece: restored, stored: project.name, time: at + 1, status: "open" }, at + 1);
      // Stored at its quiet time, by the next change or action.
      tab.touched = true;
    } else if (action === "ignore" && tab.offer) {
      const answered = offeredPiece(tab.offer);
      tab.offer = shown(tab.session.answer(false));
      if (answered) {
        fact({ piece: answered, status: "answered" });
        ignored.add(answered);
      }
      // An ignore never removes what a tab restored while it runs (its lock, or without locks its
      // lease, tells), nor once that tab stored a copy of its own; only where a full storage left
      // it none is the ignore the user's last word.
      for (const p of restores)
        if (p.from === answered && p.tab === -1 && !piecesAt(Infinity).get(p)?.stored) p.ignoredElsewhere = true;
    } else if (action === "save") {
      tab.session.saved(tab.screen);
      tab.unsaved = false;
      tab.touched = false;
      fact({ piece, stored: null, status: "saved" });
      // The file holds this state now, and no longer the one it held.
      untouched.delete(fileState.get(piece) as string);
      fileState.set(piece, tab.screen.name);
      untouched.add(tab.screen.name);
    } else if (action === "undo" && tab.undo.length > 0) {
      if (tab.touched) await store(tab);
      const entry = tab.undo.pop() as Project;
      const back = { ...entry, view: tab.screen.view };
      carryWork(back, entry, tab.session);
      pieceOf.set(back, pieceOf.get(entry) as Piece);
      tab.screen = back;
      tab.unsaved = true;
      await store(tab);
    } else if (action === "crash") {
      const before = piecesAt(storage.log.length).get(piece);
      const text = JSON.stringify(tab.screen);
      const copyText = before?.stored ? JSON.stringify({ ...tab.screen, name: before.stored }) : null;
      const notKept = await tab.session.keepForReload(tab.screen);
      const log = storage.log.slice(from);
      // The crash screen's reload says when the state on screen could not be kept, and only then;
      // the user reloads all the same once told (or after saving a copy, which stores nothing).
      const kept = log.some(([, v]) => v === text);
      if (isUntouched(tab.screen)) {
        expect(notKept).toBeNull();
        untouchedStored(tab, from);
      } else expect(notKept, JSON.stringify(actions)).toBe(kept ? null : SNAPSHOT_NO_SPACE);
      if (notKept) counts.notKept++;
      // The page reloads: its leases go.
      tab.session.endLeases();
      const copied = copyText !== null && before?.stored && log.some(([, v]) => v !== null && v !== text);
      const at = log.findIndex(([, v]) => v === text);
      if (at >= 0) {
        // The state stored before the crash stays a piece of its own, in its place, once the
        // state on screen replaced it.
        if (copied)
          fact({ piece: { tab: -1 }, stored: before.stored, time: before.time, status: "open" }, from + at + 1);
        fact({ piece, stored: tab.screen.name, time: from + at + 1, status: "open" }, from + at + 1);
      }
      end(tab);
      await startTab();
    } else if (action === "close") {
      // Closed with 是: the change still waiting is stored first.
      if (tab.touched) await store(tab);
      tab.session.endLeases();
      end(tab);
    } else if (action === "kill") {
      end(tab);
      // What comes next comes later than its leases; the pages still running renew theirs.
      clock += LEASE_MS + 1;
      for (const t of tabs) t.session.renewLeases();
    }
    // Another tab's storage change reaches the tabs (the storage event): offers answered elsewhere go.
    else if (action === "notice") for (const t of tabs) t.offer = shown(t.session.dropAnsweredOffers());
    // Room is made (the user cleared other data of the site): every later write fits.
    else if (action === "room") {
      storage.setLimit(Infinity);
      roomy = true;
      for (const t of tabs) t.offer = shown(t.session.dropAnsweredOffers());
    }
    // The lock answers held back reach the tabs: a snapshot a refused write left waiting may go in.
    else if (action === "answer") {
      hub.answer();
      await hub.settle();
      storage.log.slice(from).forEach(([, v], i) => {
        const name = v === null ? undefined : (JSON.parse(v) as Project).name;
        const owner = name === undefined ? undefined : pieceNamed.get(name);
        if (owner) fact({ piece: owner, stored: name, time: from + i + 1, status: "open" }, from + i + 1);
      });
    }
    // The lock answers this action asked for come before the next action (unless held back).
    await hub.settle();
    // A cut after every storage change this action made: every page ends, then a start.
    for (let at = from + 1; at <= storage.log.length; at++) {
      counts.cuts++;
      const state = replay(storage.log, at);
      check(at, new Set(), offered(state, null), at < storage.log.length);
    }
  }
}

describe("recovery snapshots of pieces of work in tabs on one storage, with a quota and a cut after every change", () => {
  const size = JSON.stringify({ ...prepareProject(newProject()), name: "w100" }).length + 40;

  /** A piece of work left by a killed tab, then offered in two tabs. */
  const offeredInTwoTabs: [Action, number][] = [
    ["edit", 0],
    ["kill", 0],
    ["start", 0],
    ["start", 0],
  ];
  const table: [string, [Action, number][]][] = [
    // The work replaced on screen stays offered, beside the blank one that replaced it.
    [
      "new after an edit",
      [
        ["edit", 0],
        ["new", 0],
        ["kill", 0],
        ["start", 0],
      ],
    ],
    [
      "a sample after an edit",
      [
        ["edit", 0],
        ["sample", 0],
        ["kill", 0],
        ["start", 0],
      ],
    ],
    [
      "an edit waiting for its quiet time, then new",
      [
        ["edit", 0],
        ["touch", 0],
        ["new", 0],
        ["kill", 0],
        ["start", 0],
      ],
    ],
    // Two offers restored one after the other: both stay offered.
    [
      "two restores in a row",
      [
        ["edit", 0],
        ["kill", 0],
        ["edit", 0],
        ["kill", 0],
        ["start", 0],
        ["restore", 0],
        ["restore", 0],
        ["kill", 0],
        ["start", 0],
      ],
    ],
    [
      "saving the new work keeps the earlier",
      [
        ["edit", 0],
        ["new", 0],
        ["edit", 0],
        ["save", 0],
        ["kill", 0],
        ["start", 0],
      ],
    ],
    [
      "undo back to earlier work goes on with its snapshot",
      [
        ["edit", 0],
        ["new", 0],
        ["undo", 0],
        ["edit", 0],
        ["kill", 0],
        ["start", 0],
      ],
    ],
    [
      "the crash screen's copy is offered",
      [
        ["edit", 0],
        ["touch", 0],
        ["crash", 0],
        ["kill", 0],
        ["start", 0],
      ],
    ],
    // A second tab: the live work of the first is not offered, and an answer never removes it.
    [
      "a second tab leaves the first's work",
      [
        ["edit", 0],
        ["start", 0],
        ["ignore", 1],
        ["edit", 0],
        ["kill", 0],
        ["start", 0],
      ],
    ],
    // Without locks too (each table row also runs so): B is not offered A's work while A runs, so
    // neither its 忽略 nor its restore removes A's only snapshot; A killed right after keeps it.
    ...(["ignore", "restore"] as const).map((answer): [string, [Action, number][]] => [
      `a second tab's ${answer === "ignore" ? "忽略" : "restore"}, then the first tab killed`,
      [
        ["edit", 0],
        ["start", 0],
        [answer, 1],
        ["kill", 0],
        ["start", 0],
      ],
    ]),
    [
      "two tabs restore one offer",
      [
        ...offeredInTwoTabs,
        ["restore", 0],
        ["edit", 0],
        ["restore", 1],
        ["edit", 1],
        ["kill", 0],
        ["kill", 0],
        ["start", 0],
      ],
    ],
    // Restored over unsaved work whose last edit still waits: storing that edit leaves the offered
    // snapshot, which is the restored work's copy until its own is written.
    [
      "restore over an edit still waiting, then a cut or a kill at every point",
      [
        ["edit", 0],
        ["kill", 0],
        ["start", 0],
        ["edit", 0],
        ["touch", 0],
        ["restore", 0],
        ["kill", 0],
        ["start", 0],
      ],
    ],
    [
      "restore over stored work, an edit of the restored work, then a kill",
      [
        ["edit", 0],
        ["new", 0],
        ["edit", 0],
        ["kill", 0],
        ["start", 0],
        ["edit", 0],
        ["restore", 0],
        ["edit", 0],
        ["restore", 0],
        ["kill", 0],
        ["start", 0],
      ],
    ],
    // Work as it came on screen is never offered; undone back to it, its snapshot goes.
    [
      "untouched new, sample and opened file",
      [
        ["new", 0],
        ["sample", 0],
        ["edit", 0],
        ["new", 0],
        ["open", 0],
        ["sample", 0],
        ["kill", 0],
        ["start", 0],
      ],
    ],
    [
      "edits all undone",
      [
        ["sample", 0],
        ["edit", 0],
        ["touch", 0],
        ["undo", 0],
        ["undo", 0],
        ["kill", 0],
        ["start", 0],
      ],
    ],
    // One offer in two tabs: what one restored is kept, whatever the other answers, before or after.
    ...(
      [
        [
          "A restores, B ignores, A killed",
          [
            ["restore", 0],
            ["ignore", 1],
            ["kill", 0],
          ],
        ],
        [
          "A restores and is closed, then B ignores",
          [
            ["restore", 0],
            ["close", 0],
            ["ignore", 1],
          ],
        ],
        [
          "A and B restore, B edits, A closed",
          [
            ["restore", 0],
            ["restore", 1],
            ["edit", 1],
            ["close", 0],
          ],
        ],
        [
          "B ignores, then A restores and is killed",
          [
            ["ignore", 1],
            ["restore", 0],
            ["kill", 0],
          ],
        ],
        [
          "B restores and saves, then A restores and is killed",
          [
            ["restore", 1],
            ["save", 1],
            ["restore", 0],
            ["kill", 0],
          ],
        ],
      ] as [string, [Action, number][]][]
    ).map(([name, middle]): [string, [Action, number][]] => [
      `one offer in two tabs: ${name}`,
      [...offeredInTwoTabs, ...middle, ["kill", 0], ["kill", 0], ["start", 0]],
    ]),
    // The state a file was opened in is unsaved work once the file holds another.
    [
      "undo past a save",
      [
        ["open", 0],
        ["edit", 0],
        ["save", 0],
        ["undo", 0],
        ["kill", 0],
        ["start", 0],
      ],
    ],
    [
      "undo past a save, then the crash screen's reload",
      [
        ["sample", 0],
        ["edit", 0],
        ["save", 0],
        ["undo", 0],
        ["crash", 0],
        ["kill", 0],
        ["start", 0],
      ],
    ],
    // Storage full (two pieces of work stored, the newer offered): neither tab's own copy fits, so
    // each says so at once and the offered snapshot is the copy of both; A's edit never goes over it
    // while B shares it, and B's restore is kept though B goes before it wrote anything.
    [
      "one offer restored in two tabs on a full storage, B killed before its first write",
      [
        ["edit", 0],
        ["new", 0],
        ["edit", 0],
        ["kill", 0],
        ["start", 0],
        ["start", 0],
        ["restore", 0],
        ["touch", 0],
        ["restore", 1],
        ["edit", 0],
        ["answer", 0],
        ["kill", 1],
        ["edit", 0],
        ["kill", 0],
        ["start", 0],
      ],
    ],
    // B missed A's storage events (a page still starting): its banner still shows the offer A
    // restored, edited, stored and left with. Both pieces are offered, A's edit first.
    ...(["close", "kill"] as const).map((leave): [string, [Action, number][]] => [
      `a tab that missed the other's events restores the offer after A edited it and went (${leave})`,
      [
        ...offeredInTwoTabs,
        ["restore", 0],
        ["edit", 0],
        ["answer", 0],
        [leave, 0],
        ["restore", 0],
        ["kill", 0],
        ["start", 0],
        ["start", 0],
      ],
    ]),
    // B's 忽略 holds the work's lock at once but acts on it only later; A restores meanwhile and is
    // killed before its own lock answers (or lives on), on a storage with room and a full one.
    ...(
      [
        ["A killed before the answers", ["kill", "answer"]],
        ["A lives on", ["answer", "edit"]],
      ] as [string, Action[]][]
    ).flatMap(([how, then]) =>
      [false, true].map((full): [string, [Action, number][]] => [
        `B's 忽略 acts late, A restores meanwhile: ${how}${full ? ", on a full storage" : ""}`,
        [
          ["edit", 0],
          ...(full
            ? ([
                ["new", 0],
                ["edit", 0],
              ] as [Action, number][])
            : []),
          ["kill", 0],
          ["start", 0],
          ["start", 0],
          ["ignore", 1],
          ["restore", 0],
          ...then.map((a): [Action, number] => [a, 0]),
          ["answer", 0],
          ["kill", 0],
          ["kill", 0],
          ["start", 0],
        ],
      ]),
    ),
    // A lone tab whose restored copy the full storage refused: its later edits go over the offered
    // snapshot; once room is made, or once saved, the offered snapshot goes and is not offered again.
    ...(
      [
        ["edits at full storage, then with room", ["edit", "edit", "room", "edit"]],
        ["room, then an edit", ["room", "edit"]],
        ["an edit, then 保存", ["edit", "save"]],
        ["保存 at once", ["save"]],
      ] as [string, Action[]][]
    ).map(([how, then]): [string, [Action, number][]] => [
      `a lone tab after a refused restored copy: ${how}`,
      [
        ["edit", 0],
        ["new", 0],
        ["edit", 0],
        ["kill", 0],
        ["start", 0],
        ["restore", 0],
        ...then.map((a): [Action, number] => [a, 0]),
        ["answer", 0],
        ["kill", 0],
        ["start", 0],
      ],
    ]),
    // With a full storage the crash screen's reload says the state on screen was not kept.
    [
      "crash-screen reload over several pieces of work",
      [
        ["edit", 0],
        ["new", 0],
        ["edit", 0],
        ["sample", 0],
        ["edit", 0],
        ["touch", 0],
        ["crash", 0],
        ["kill", 0],
        ["start", 0],
      ],
    ],
  ];
  it.each(table)("%s", async (name, actions) => {
    const counts = { starts: 0, cuts: 0, notKept: 0 };
    for (const limit of [Infinity, 4.5 * size, 2.5 * size])
      for (const [locking, late] of [
        [true, false],
        [true, true],
        [false, false],
      ])
        await play(actions, limit, counts, locking, late);
    expect(counts.cuts).toBeGreaterThan(0);
    if (name.startsWith("crash-screen")) expect(counts.notKept).toBeGreaterThan(0);
  });

  it("generated sequences", async () => {
    let seed = 52;
    const random = () => {
      seed = (seed * 1103515245 + 12345) % 2 ** 31;
      return seed / 2 ** 31;
    };
    const actions: Action[] = [
      "start",
      "edit",
      "edit",
      "touch",
      "new",
      "open",
      "sample",
      "restore",
      "restore",
      "ignore",
      "save",
      "undo",
      "crash",
      "close",
      "kill",
      "notice",
      "answer",
      "room",
    ];
    const counts = { starts: 0, cuts: 0, notKept: 0 };
    for (let n = 0; n < 800; n++) {
      const sequence = Array.from(
        { length: 4 + Math.floor(random() * 14) },
        () => [actions[Math.floor(random() * actions.length)], Math.floor(random() * 3)] as [Action, number],
      );
      // A page without locks (an old browser, an insecure address) one time in four; locks whose
      // answers come late (a busy page) one time in four.
      await play(sequence, [Infinity, 5.5 * size, 3.5 * size][n % 3], counts, n % 4 !== 3, n % 4 === 1);
    }
    expect(counts.cuts).toBeGreaterThan(1000);
    expect(counts.starts).toBeGreaterThan(1000);
    expect(counts.notKept).toBeGreaterThan(0);
  });
});

describe("a lone tab on a full storage", () => {
  it("writes its edits over the offered snapshot it restored, guarding it throughout", async () => {
    const hub = new LockStandIn();
    const key = `${SNAPSHOT_KEY_PREFIX}5.k5`;
    const text = JSON.stringify({ ...prepareProject(newProject()), name: "旧的" });
    const s = quotaStorage(key.length + text.length + 10, { [key]: text });
    const session = new RecoverySession(
      s,
      pageLocks(hub.of("a"), () => new Set()),
    );
    const offer = session.start() as Project;
    const restored = prepareProject(structuredClone(offer));
    const work = session.restoredWork(offer);
    attachWork(restored, work);
    session.answer(true);
    // Its own copy did not fit: told at once, the offered snapshot is its copy.
    expect(work.key).toBeNull();
    await hub.settle();
    const write = snapshotWriter();
    const names: string[] = [];
    let on = restored;
    for (const name of ["改一", "改二"]) {
      const next = { ...on, name };
      carryWork(next, on, session);
      on = next;
      try {
        session.store(next, write);
      } catch (e) {
        expect((e as Error).message).toBe(SNAPSHOT_NO_SPACE);
      }
      await hub.settle();
      expect(session.keeps(next)).toBe(true);
      names.push(...[...s.map.values()].map((v) => (JSON.parse(v) as Project).name));
    }
    expect(names).toEqual(["改一", "改二"]);
    // Another tab while it runs is offered nothing; once it went, its last edit.
    const startIn = async (page: string) => {
      const held = await recoveryLocksNow(hub.of(page));
      return (
        new RecoverySession(
          s,
          pageLocks(hub.of(page), () => held),
        ).start()?.name ?? null
      );
    };
    expect(await startIn("b")).toBeNull();
    hub.end("a");
    expect(await startIn("c")).toBe("改二");
  });
});
