import { afterEach, describe, expect, it } from "vitest";
import { pageLocks } from "./recoveryLocks";

const real = Object.getOwnPropertyDescriptor(globalThis, "navigator");
afterEach(() => {
  if (real) Object.defineProperty(globalThis, "navigator", real);
  else delete (globalThis as { navigator?: unknown }).navigator;
});

/** The browser's locks: every lock is free; `pending` lists what the query sees waiting. */
function installLocks(pending: string[] = []) {
  const locks = {
    request: (name: string, _options: unknown, callback: (lock: { name: string }) => unknown) =>
      Promise.resolve().then(() => callback({ name })),
    query: () => Promise.resolve({ held: [], pending: pending.map((name) => ({ name })) }),
  };
  Object.defineProperty(globalThis, "navigator", { value: { locks }, configurable: true });
}

const turns = () => new Promise((ok) => setTimeout(ok, 0));

describe("whileFree", () => {
  it("runs its callback once, also when the callback throws", async () => {
    installLocks();
    const runs: boolean[] = [];
    pageLocks()?.whileFree("pliantora.recovery.a", (free) => {
      runs.push(free);
      throw new Error("a fault of the callback");
    });
    await turns();
    expect(runs).toEqual([true]);
  });

  it("is not free while another page waits for the lock", async () => {
    installLocks(["pliantora.recovery.a"]);
    const runs: boolean[] = [];
    pageLocks()?.whileFree("pliantora.recovery.a", (free) => void runs.push(free));
    await turns();
    expect(runs).toEqual([false]);
  });
});
