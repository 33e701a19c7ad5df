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

/** Sets an own key, so "__proto__" stays a key instead of changing the prototype. */
export function setOwn(o: object, key: string, value: unknown): void {
  Object.defineProperty(o, key, { value, writable: true, enumerable: true, configurable: true });
}

/** A value `levels` deep: objects and arrays in turn around a 0. */
export function nestedValue(levels: number): unknown {
  let v: unknown = 0;
  for (let i = 0; i < levels; i++) v = i % 2 ? [v] : { n: v };
  return v;
}

/** One member of an array or object, and the container it sits in. */
export interface Slot {
  parent: Record<string, unknown> | unknown[];
  key: string | number;
}

/**
 * Every member of every array and object below the root, with its container; of a list longer
 * than `sampled`, about `sampled` members spread evenly (a damage anywhere in a long list tells as
 * much as one at every place).
 */
export function slots(root: unknown, sampled = Infinity): Slot[] {
  const out: Slot[] = [];
  const stack: unknown[] = [root];
  while (stack.length > 0) {
    const v = stack.pop();
    if (typeof v !== "object" || v === null) continue;
    if (Array.isArray(v)) {
      const step = Math.max(1, Math.floor(v.length / sampled));
      for (let i = 0; i < v.length; i += step) {
        out.push({ parent: v, key: i });
        stack.push(v[i]);
      }
    } else {
      for (const k of Object.keys(v)) {
        out.push({ parent: v as Record<string, unknown>, key: k });
        stack.push((v as Record<string, unknown>)[k]);
      }
    }
  }
  return out;
}

export const slotValue = (s: Slot): unknown => (s.parent as Record<string, unknown>)[s.key as string];

export function putSlot(s: Slot, v: unknown): void {
  if (Array.isArray(s.parent)) s.parent[s.key as number] = v;
  else setOwn(s.parent, s.key as string, v);
}

/**
 * One damage of a JSON tree at a random member of `all` (its `slots`): replaced by one of
 * `values`, an odd key of `keys` holding `added` put on an object, removed, repeated at the end of
 * its list, a number scaled, replaced by a copy of another member, or (one time in eight) the
 * caller's own damage `other`.
 */
export function damageJson(
  r: Random,
  all: readonly Slot[],
  values: readonly ((r: Random) => unknown)[],
  keys: readonly string[],
  added: (r: Random) => unknown,
  other: () => void,
): void {
  const s = pickOne(r, all);
  switch (Math.floor(r() * 8)) {
    case 0:
      putSlot(s, pickOne(r, values)(r));
      break;
    case 1: {
      const objects = all
        .map(slotValue)
        .filter((x): x is object => typeof x === "object" && x !== null && !Array.isArray(x));
      if (objects.length > 0) setOwn(pickOne(r, objects), pickOne(r, keys), added(r));
      break;
    }
    case 2:
      if (Array.isArray(s.parent)) s.parent.splice(s.key as number, 1);
      else delete s.parent[s.key as string];
      break;
    case 3:
      if (Array.isArray(s.parent)) s.parent.push(structuredClone(slotValue(s)));
      break;
    case 4: {
      const numbers = all.filter((x) => typeof slotValue(x) === "number");
      if (numbers.length > 0) {
        const n = pickOne(r, numbers);
        putSlot(n, (slotValue(n) as number) * pickOne(r, [0, -1, 1e-3, 1e3, 1e6]) + pickOne(r, [0, 1e-9, 0.5]));
      }
      break;
    }
    case 5:
      putSlot(s, structuredClone(slotValue(pickOne(r, all))));
      break;
    default:
      other();
  }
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

/** The seeds from `first` to `last` that break a contract, each as "seed n: what broke". */
export function breachesIn(first: number, last: number, judge: (seed: number) => unknown): string[] {
  const out: string[] = [];
  for (let seed = first; seed <= last; seed++) {
    try {
      judge(seed);
    } catch (err) {
      out.push(`seed ${seed}: ${String(err)}`);
    }
  }
  return out;
}
