import { describe, expect, it } from "vitest";
import { pageLocks } from "./recoveryLocks";
import { LockStandIn } from "./testLocks";

const name = "pliantora.recovery.a";

describe("the lock stand-in, as the browser's locks", () => {
  it("releases a lock once its callback's promise settles, not when the callback returns", async () => {
    const hub = new LockStandIn();
    const a = hub.of("a");
    let end = () => {};
    const asked: (string | null)[] = [];
    void a.request(name, { mode: "shared" }, () => new Promise<void>((ok) => (end = ok)));
    await hub.settle();
    // Released and asked for again in one turn, or once the request's promise settled: still held
    // (the browser's lock manager may hear of the release later still).
    end();
    await a.request(name, { ifAvailable: true }, (lock) => void asked.push(lock ? "got" : null));
    void a.request(name, { ifAvailable: true }, (lock) => void asked.push(lock ? "got" : null));
    await hub.settle();
    void a.request(name, { ifAvailable: true }, (lock) => void asked.push(lock ? "got" : null));
    await hub.settle();
    expect(asked).toEqual([null, null, "got"]);
  });

  it("queues in order: shared requests behind a waiting exclusive one wait too, and query() lists them", async () => {
    const hub = new LockStandIn();
    const [a, b] = [hub.of("a"), hub.of("b")];
    const order: string[] = [];
    let end = () => {};
    void a.request(name, {}, () => new Promise<void>((ok) => (end = ok)));
    void b.request(name, { mode: "shared" }, () => void order.push("b shared"));
    void a.request(name, { mode: "shared" }, () => void order.push("a shared"));
    void b.request(
      name,
      { ifAvailable: true, mode: "shared" },
      (lock) => void order.push(`b ${lock ? "got" : "refused"}`),
    );
    await hub.settle();
    const state = await b.query();
    expect([state.held?.map((l) => l.clientId), state.pending?.map((l) => l.clientId)]).toEqual([["a"], ["b", "a"]]);
    end();
    await hub.settle();
    expect(order).toEqual(["b refused", "b shared", "a shared"]);
  });

  it("drops the locks and requests of a page that went", async () => {
    const hub = new LockStandIn();
    const got: boolean[] = [];
    void hub.of("a").request(name, {}, () => new Promise(() => undefined));
    await hub.settle();
    hub.end("a");
    void hub.of("b").request(name, { ifAvailable: true }, (lock) => void got.push(lock !== null));
    await hub.settle();
    expect(got).toEqual([true]);
  });
});

describe("whileFree", () => {
  const locksOf = (hub: LockStandIn, page: string) => pageLocks(hub.of(page), () => new Set());

  it("runs its callback once, also when the callback throws", async () => {
    const hub = new LockStandIn();
    const runs: boolean[] = [];
    locksOf(hub, "a")?.whileFree(name, (free) => {
      runs.push(free);
      throw new Error("a fault of the callback");
    });
    await hub.settle();
    expect(runs).toEqual([true]);
  });

  it("is not free while another page waits for the lock or shares it, but free through the page's own share", async () => {
    const hub = new LockStandIn();
    const [a, b] = [locksOf(hub, "a"), locksOf(hub, "b")];
    const runs: string[] = [];
    const share = a?.share(name);
    await hub.settle();
    b?.whileFree(name, (free) => void runs.push(`b ${free}`));
    await hub.settle();
    a?.whileFree(name, (free) => void runs.push(`a ${free}`), share);
    await hub.settle();
    // A page asking for it after this page got it, before this page looked.
    b?.whileFree("pliantora.recovery.c", (free) => void runs.push(`c ${free}`));
    void hub.of("d").request("pliantora.recovery.c", {}, () => undefined);
    await hub.settle();
    expect(runs).toEqual(["b false", "a true", "c false"]);
  });
});
