// What the property tests and the long fuzz runs of every reader of outside input share: a seeded
// random source, small pickers, and the judgement of how a reader ended on one input.

/** A small, fast pseudo-random source: the same seed gives the same sequence everywhere. */
export function seededRandom(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export type Random = () => number;

/** A whole number from `low` to `high`, both included. */
export function randomInt(r: Random, low: number, high: number): number {
  return low + Math.floor(r() * (high - low + 1));
}

export function pickOne<T>(r: Random, list: readonly T[]): T {
  return list[Math.floor(r() * list.length)];
}

/** Texts of the engine, not of ours: they must never reach the user. */
export const RUNTIME_TEXT =
  /TypeError|RangeError|ReferenceError|Cannot |is not a function|is not iterable|is not defined|Invalid array length|Maximum call stack|Unexpected token|\(reading /;

/** A sentence of ours: it holds Chinese and none of the engine's own phrases. */
export function isOurSentence(text: string): boolean {
  return /[\u4e00-\u9fff]/.test(text) && !RUNTIME_TEXT.test(text);
}

/** A refusal of ours: a plain error whose message is one of our sentences. */
export function isOurRefusal(err: unknown): boolean {
  return err instanceof Error && err.constructor === Error && isOurSentence(err.message);
}

/**
 * How a reader broke its contract on one input: "crash" when it failed with the engine's text
 * instead of a sentence of ours, "broken" when it accepted the input and a following step
 * (apply, save and reopen, the next job) then failed.
 */
export class Breach extends Error {
  constructor(
    readonly kind: "crash" | "broken",
    detail: string,
  ) {
    super(`${kind}: ${detail}`);
  }
}

/** Whether a reader took the input or refused it with a sentence of ours. */
export type Verdict = "accepted" | "refused";

/** Runs a step that follows an accepted input; any failure is a broken contract. */
export function mustWork<T>(step: string, work: () => T): T {
  try {
    return work();
  } catch (err) {
    throw new Breach("broken", `${step}: ${String(err)}`);
  }
}

/** The verdict of a refusal: ours when `ours` says so, else a crash. */
export function refusal(err: unknown, ours: (err: unknown) => boolean = isOurRefusal): Verdict {
  if (err instanceof Breach) throw err;
  if (ours(err)) return "refused";
  throw new Breach("crash", err instanceof Error ? `${err.name}: ${err.message}` : String(err));
}
