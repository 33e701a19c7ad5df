// Copying and comparing plain JSON-shaped records.

/** A structured deep copy; keeps key order, so sameJson of a copy and its source is true. */
export function deepClone<T>(value: T): T {
  return structuredClone(value);
}

/** True when both values print the same JSON text; key order counts. */
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  // Plain records are compared in place (no texts built); anything else is printed and compared.
  const same = samePlain(a, b, 0);
  if (same !== undefined) return same;
  return JSON.stringify(a) === JSON.stringify(b);
}

/** Nesting beyond which the texts are compared instead (deep or cyclic values throw there as they do in JSON). */
const MAX_DEPTH = 1000;

/** A value printed as nothing: left out of objects, "null" in arrays. */
function skipped(v: unknown): boolean {
  return v === undefined || typeof v === "function" || typeof v === "symbol";
}

/** Only plain arrays and objects, whose printing reads no method (no toJSON, no wrapper, no class). */
function plainObject(v: object): boolean {
  const proto = Object.getPrototypeOf(v);
  const plain = Array.isArray(v) ? proto === Array.prototype : proto === Object.prototype || proto === null;
  return plain && typeof (v as { toJSON?: unknown }).toJSON !== "function";
}

/**
 * Whether a and b print the same JSON text when both are plain data (null, booleans, numbers,
 * strings, plain arrays and objects; values printed as nothing where JSON allows them), else
 * undefined. A number prints as itself when finite (-0 as 0) and as null otherwise.
 */
function samePlain(a: unknown, b: unknown, depth: number): boolean | undefined {
  if (depth > MAX_DEPTH) return undefined;
  const ta = typeof a;
  const tb = typeof b;
  if (ta === "bigint" || tb === "bigint") return undefined;
  if (ta === "number" || tb === "number" || a === null || b === null) {
    if ((ta === "object" && a !== null) || (tb === "object" && b !== null)) {
      // An object against null or a number: their texts differ when the object prints as an object.
      const o = (ta === "object" && a !== null ? a : b) as object;
      return plainObject(o) && plainTree(o, depth + 1) ? false : undefined;
    }
    const na = ta === "number" ? (Number.isFinite(a) ? a : null) : a;
    const nb = tb === "number" ? (Number.isFinite(b) ? b : null) : b;
    return na === nb;
  }
  if (ta === "string" || tb === "string" || ta === "boolean" || tb === "boolean") {
    if (
      (ta === "object" && !plainTree(a as object, depth + 1)) ||
      (tb === "object" && !plainTree(b as object, depth + 1))
    )
      return undefined;
    return a === b;
  }
  if (ta !== "object" || tb !== "object") return undefined;
  const oa = a as object;
  const ob = b as object;
  if (!plainObject(oa) || !plainObject(ob)) return undefined;
  const arrayA = Array.isArray(oa);
  if (arrayA !== Array.isArray(ob)) return plainTree(oa, depth + 1) && plainTree(ob, depth + 1) ? false : undefined;
  if (arrayA) {
    const xa = oa as unknown[];
    const xb = ob as unknown[];
    let result = xa.length === xb.length;
    for (let i = 0; i < Math.max(xa.length, xb.length); i++) {
      const va = i < xa.length ? xa[i] : undefined;
      const vb = i < xb.length ? xb[i] : undefined;
      if (i >= xa.length || i >= xb.length) {
        if (!plainItem(i < xa.length ? va : vb, depth + 1)) return undefined;
        continue;
      }
      const r = sameItem(va, vb, depth + 1);
      if (r === undefined) return undefined;
      if (!r) result = false;
    }
    return result;
  }
  const ka = Object.keys(oa);
  const kb = Object.keys(ob);
  const ra = oa as Record<string, unknown>;
  const rb = ob as Record<string, unknown>;
  let result = true;
  let i = 0;
  let j = 0;
  // Walk both key lists, leaving out what prints as nothing; names and values must pair up in order.
  for (;;) {
    while (i < ka.length && skipped(ra[ka[i]])) i++;
    while (j < kb.length && skipped(rb[kb[j]])) j++;
    if (i >= ka.length || j >= kb.length) break;
    if (ka[i] !== kb[j]) result = false;
    const r = samePlain(ra[ka[i]], rb[kb[j]], depth + 1);
    if (r === undefined) return undefined;
    if (!r) result = false;
    i++;
    j++;
  }
  for (; i < ka.length; i++) {
    if (skipped(ra[ka[i]])) continue;
    result = false;
    if (!plainItem(ra[ka[i]], depth + 1)) return undefined;
  }
  for (; j < kb.length; j++) {
    if (skipped(rb[kb[j]])) continue;
    result = false;
    if (!plainItem(rb[kb[j]], depth + 1)) return undefined;
  }
  return result;
}

/** Array items: a value printed as nothing prints "null" there. */
function sameItem(a: unknown, b: unknown, depth: number): boolean | undefined {
  return samePlain(skipped(a) ? null : a, skipped(b) ? null : b, depth);
}

function plainItem(v: unknown, depth: number): boolean {
  if (skipped(v) || v === null) return true;
  const t = typeof v;
  if (t === "number" || t === "string" || t === "boolean") return true;
  return t === "object" && plainTree(v as object, depth);
}

/** True when everything under the object is plain data (so printing it cannot throw or call anything). */
function plainTree(o: object, depth: number): boolean {
  if (depth > MAX_DEPTH || !plainObject(o)) return false;
  if (Array.isArray(o)) return o.every((v) => plainItem(v, depth + 1));
  const r = o as Record<string, unknown>;
  for (const k of Object.keys(r)) if (!plainItem(r[k], depth + 1)) return false;
  return true;
}

/** Deepest nesting of arrays and objects a project text may hold, the root counted as the first. */
export const MAX_JSON_NESTING = 127;

/** True when the text holds a leading surrogate without its trailing one, or a trailing one without its leading one. */
export function hasLoneSurrogate(s: string): boolean {
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c < 0xd800 || c > 0xdfff) continue;
    if (c > 0xdbff) return true;
    // Past the end charCodeAt gives NaN, which fails the range test.
    const next = s.charCodeAt(i + 1);
    if (!(next >= 0xdc00 && next <= 0xdfff)) return true;
    i++;
  }
  return false;
}

/** The text with every unpaired surrogate replaced by U+FFFD, as text from outside is kept and stored. */
export function wellFormed(s: string): string {
  return hasLoneSurrogate(s)
    ? s.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, "\ufffd")
    : s;
}

/** The containers of a value, depth first, with their levels (the value itself the first). */
function* containers(value: unknown): Generator<[object, number]> {
  if (typeof value !== "object" || value === null) return;
  const stack: object[] = [value];
  const levels: number[] = [1];
  while (stack.length > 0) {
    const v = stack.pop() as object;
    const level = levels.pop() as number;
    yield [v, level];
    const children = Array.isArray(v) ? v : Object.values(v);
    for (let i = 0; i < children.length; i++) {
      const c: unknown = children[i];
      if (typeof c === "object" && c !== null) {
        stack.push(c);
        levels.push(level + 1);
      }
    }
  }
}

/** Whether arrays and objects nest at most `levels` deep, the value itself counted as the first. Iterative. */
export function nestsWithin(value: unknown, levels: number): boolean {
  for (const [, level] of containers(value)) if (level > levels) return false;
  return true;
}

/** Whether some text or key of parsed JSON data holds an unpaired surrogate. Iterative. */
export function holdsLoneSurrogate(value: unknown): boolean {
  if (typeof value === "string") return hasLoneSurrogate(value);
  for (const [v] of containers(value)) {
    const array = Array.isArray(v);
    for (const key of Object.keys(v)) {
      const c: unknown = (v as Record<string, unknown>)[key];
      if ((!array && hasLoneSurrogate(key)) || (typeof c === "string" && hasLoneSurrogate(c))) return true;
    }
  }
  return false;
}

/**
 * A copy of parsed JSON data in which every text and key is `wellFormed`; keys stay own keys
 * ("__proto__" included). Iterative, so data of any nesting is copied.
 */
export function wellFormedCopy(value: unknown): unknown {
  const copyOf = (v: unknown): unknown => {
    if (typeof v === "string") return wellFormed(v);
    if (typeof v !== "object" || v === null) return v;
    return Array.isArray(v) ? [] : {};
  };
  const root = copyOf(value);
  const stack: [object, object][] = typeof root === "object" && root !== null ? [[value as object, root]] : [];
  while (stack.length > 0) {
    const [from, to] = stack.pop() as [object, object];
    if (Array.isArray(from)) {
      for (const c of from as unknown[]) {
        const copy = copyOf(c);
        (to as unknown[]).push(copy);
        if (typeof copy === "object" && copy !== null) stack.push([c as object, copy]);
      }
      continue;
    }
    for (const key of Object.keys(from)) {
      const c: unknown = (from as Record<string, unknown>)[key];
      const copy = copyOf(c);
      const name = wellFormed(key);
      if (name === "__proto__")
        Object.defineProperty(to, name, { value: copy, writable: true, enumerable: true, configurable: true });
      else (to as Record<string, unknown>)[name] = copy;
      if (typeof copy === "object" && copy !== null) stack.push([c as object, copy]);
    }
  }
  return root;
}

/** One key read as absent from each of the given objects, as if they did not hold it. */
export interface LeftOut {
  key: string;
  of: ReadonlySet<object>;
}

/**
 * What one walk over a fresh parse learnt of chosen objects, for the later walks of the same
 * objects within one synchronous step. Listing the keys of an object that holds thousands costs
 * as much as the rest of a walk; the notes spare the later walks that. The step may add, remove or
 * change any of `fields` on those objects, and nothing else: neither other keys nor their values.
 */
export interface KeyNotes {
  /** The objects the first walk notes. */
  of: Set<object>;
  fields: ReadonlySet<string>;
  /** Each noted object's keys, in order. */
  keys: Map<object, readonly string[]>;
  /** Each noted object's members other than `fields`, as the text bound counts them. */
  others: Map<object, OtherMembers>;
}

/** Members of an object other than the noted fields. */
export interface OtherMembers {
  count: number;
  /** Their keys with ": ", and their values that are not containers, at their text's length. */
  size: number;
  /** UTF-8 bytes of the same in the compact text: keys with ":", values that are not containers. */
  bytes: number;
  /** A key or value text holds a lone surrogate. */
  lone: boolean;
  /** A value does not print as itself. */
  refused: boolean;
  /** Their values that are arrays or objects. */
  containers: object[];
}

/** Longest text the page's engine can build (V8 on 64-bit machines). */
export const MAX_TEXT_LENGTH = 2 ** 29 - 24;

/**
 * What keeps a parsed JSON value from being written as text every JSON reader takes back alike:
 * "nesting" when arrays and objects nest deeper than `MAX_JSON_NESTING` levels, "text" when a
 * string or key holds a lone surrogate (JSON can only escape it, and strict readers refuse the
 * escape); undefined when none. Nesting is reported before the other. With `leftOut`, that key of
 * those objects is not looked at.
 */
export function jsonPortabilityProblem(
  root: unknown,
  leftOut?: LeftOut,
  notes?: KeyNotes,
): "nesting" | "text" | undefined {
  if (typeof root === "string") return hasLoneSurrogate(root) ? "text" : undefined;
  if (typeof root !== "object" || root === null) return undefined;
  const stack: object[] = [root];
  const depths: number[] = [1];
  let text = false;
  while (stack.length > 0) {
    const v = stack.pop() as object;
    const d = depths.pop() as number;
    if (d > MAX_JSON_NESTING) return "nesting";
    if (Array.isArray(v)) {
      for (let i = 0; i < v.length; i++) {
        const c: unknown = v[i];
        if (typeof c === "string") {
          if (!text && hasLoneSurrogate(c)) text = true;
        } else if (typeof c === "object" && c !== null) {
          stack.push(c);
          depths.push(d + 1);
        }
      }
    } else {
      const o = v as Record<string, unknown>;
      const skip = leftOut !== undefined && leftOut.of.has(o) ? leftOut.key : undefined;
      const keys = Object.keys(o);
      let others: OtherMembers | undefined;
      if (notes !== undefined && notes.of.has(o)) {
        others = { count: 0, size: 0, bytes: 0, lone: false, refused: false, containers: [] };
        notes.keys.set(o, keys);
        notes.others.set(o, others);
      }
      for (const k of keys) {
        if (k === skip) continue;
        const c = o[k];
        if (others !== undefined && !notes!.fields.has(k)) {
          // Measuring the member reads its key and text, lone surrogates included.
          if (noteMember(others, k, c)) text = true;
          if (typeof c === "object" && c !== null) {
            stack.push(c);
            depths.push(d + 1);
          }
          continue;
        }
        if (!text && hasLoneSurrogate(k)) text = true;
        if (typeof c === "string") {
          if (!text && hasLoneSurrogate(c)) text = true;
        } else if (typeof c === "object" && c !== null) {
          stack.push(c);
          depths.push(d + 1);
        }
      }
    }
  }
  return text ? "text" : undefined;
}

/** Adds a member to the notes; true when its key or text holds a lone surrogate. */
function noteMember(others: OtherMembers, k: string, c: unknown): boolean {
  others.count++;
  let lone = false;
  // Members by the thousand are mostly plain ASCII keys with integers or plain texts: both lengths
  // are then those of their text; the rest is measured character by character.
  if (NOT_ASCII.test(k)) {
    const seen = { lone: false };
    others.size += stringTextLength(k, seen) + 2;
    others.bytes += stringJsonBytes(k) + 1;
    lone = seen.lone;
  } else {
    others.size += k.length + 4;
    others.bytes += k.length + 3;
  }
  if (typeof c === "object" && c !== null) others.containers.push(c);
  else if (typeof c === "number" && Number.isInteger(c) && Math.abs(c) < 1e21 && !Object.is(c, -0)) {
    const n = numberTextBound(c);
    others.size += n;
    others.bytes += n;
  } else if (typeof c === "string" && !NOT_ASCII.test(c)) {
    others.size += c.length + 2;
    others.bytes += c.length + 2;
  } else {
    const seen = { lone: false };
    const n = leafLength(c, seen);
    if (n === REFUSED) others.refused = true;
    else others.size += n;
    others.bytes += leafJsonBytes(c);
    if (seen.lone) lone = true;
  }
  if (lone) others.lone = true;
  return lone;
}

/** Anything a compact JSON text needs more than one byte per UTF-16 unit for, or a quote, or a backslash. */
// eslint-disable-next-line no-control-regex
const NOT_ASCII = /[\u0000-\u001f"\\\u0080-\uffff]/;

/** UTF-8 bytes of the quoted JSON text of `s`, as JSON.stringify escapes it. */
export function stringJsonBytes(s: string): number {
  if (!NOT_ASCII.test(s)) return s.length + 2;
  let n = 2;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c < 0x20) n += c === 0x08 || c === 0x09 || c === 0x0a || c === 0x0c || c === 0x0d ? 2 : 6;
    else if (c === 0x22 || c === 0x5c) n += 2;
    else if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c < 0xd800 || c > 0xdfff) n += 3;
    else if (c <= 0xdbff && i + 1 < s.length && (s.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      // A pair: four bytes for two units.
      n += 4;
      i++;
    } else {
      // A lone surrogate is written as a \u escape.
      n += 6;
    }
  }
  return n;
}

/** UTF-8 bytes of the compact JSON text of a value that is no array or object (parsed data). */
function leafJsonBytes(v: unknown): number {
  switch (typeof v) {
    case "number":
      if (!Number.isFinite(v)) return 4;
      // Integers below 1e21 print as their digits (-0 as 0), which the bound counts exactly.
      return Number.isInteger(v) && Math.abs(v) < 1e21 ? numberTextBound(v) : String(v).length;
    case "string":
      return stringJsonBytes(v);
    case "boolean":
      return v ? 4 : 5;
    default:
      return 4;
  }
}

/** Characters JSON escapes or that may be half of a pair. */
// eslint-disable-next-line no-control-regex
const NOT_PLAIN = /[\u0000-\u001f"\\\ud800-\udfff]/;

/** Length of the JSON text of a string, quotes included; a lone surrogate in it sets `seen.lone`. */
function stringTextLength(s: string, seen: { lone: boolean }): number {
  let n = s.length + 2;
  // Most texts (ids, labels) hold none of them: one pattern test costs less than reading each character.
  if (!NOT_PLAIN.test(s)) return n;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    // Plain characters stand as themselves; quote, backslash and controls are escaped, so are
    // lone surrogates (as six characters), a surrogate pair stays as it is.
    if (c >= 0x20 && c !== 0x22 && c !== 0x5c && (c < 0xd800 || c > 0xdfff)) continue;
    if (c === 0x22 || c === 0x5c || c === 0x08 || c === 0x09 || c === 0x0a || c === 0x0c || c === 0x0d) n += 1;
    else if (c < 0x20) n += 5;
    else if (c <= 0xdbff && i + 1 < s.length && s.charCodeAt(i + 1) >= 0xdc00 && s.charCodeAt(i + 1) <= 0xdfff) i++;
    else {
      n += 5;
      seen.lone = true;
    }
  }
  return n;
}

/** At least the length of the text of a finite number: exact for integers below 1e21. */
function numberTextBound(v: number): number {
  const sign = v < 0 ? 1 : 0;
  const a = Math.abs(v);
  if (Number.isInteger(a) && a < 1e21) {
    let digits = 1;
    for (let p = 10; p <= a; p *= 10) digits++;
    return sign + digits;
  }
  // Seventeen significant digits at the most, a point, then leading zeros down to 1e-6 or an
  // exponent of at most four characters.
  if (a >= 1 && a < 1e21) return sign + 18;
  if (a >= 1e-6) return sign + 24;
  return sign + 23;
}

/**
 * True when JSON.stringify(root, null, 2) certainly gives a text of at most `limit` characters
 * that JSON.parse turns back into a value no reader can tell from `root`: only plain objects and
 * arrays (no other prototype, no toJSON), finite numbers other than -0, strings, booleans and null,
 * no value printed as nothing or as "null" in its place, and nesting within `MAX_JSON_NESTING`.
 * False means only that the text has to be built to know. Array items are read by index; named
 * keys on an array are not looked at. With `leftOut`, the value is judged as if those objects did
 * not hold that key.
 */
export function printsFaithfully(root: unknown, limit: number, leftOut?: LeftOut): boolean {
  return faithfulPrint(root, limit, leftOut).faithful;
}

/**
 * `printsFaithfully`, with what `jsonPortabilityProblem` finds in such a value (judged alike with
 * `leftOut`) when it does: it nests within bounds and its text, which holds all its indentation,
 * fits, so only a lone surrogate can be in the way.
 */
export function faithfulPrint(
  root: unknown,
  limit: number,
  leftOut?: LeftOut,
  notes?: KeyNotes,
): { faithful: boolean; problem: "text" | undefined } {
  const seen = { lone: false };
  const size = textBound(root, limit, leftOut, seen, notes);
  const faithful = size !== undefined && size <= limit;
  return { faithful, problem: faithful && seen.lone ? "text" : undefined };
}

/**
 * For a value `printsFaithfully` accepts, a length at least that of its text indented by two
 * blanks (exact when it holds no number but integers below 1e21); undefined for any other value,
 * or as soon as the length passes `stop`. With `leftOut`, that key of those objects is not counted.
 */
export function jsonTextBound(root: unknown, stop = Infinity, leftOut?: LeftOut): number | undefined {
  return textBound(root, stop, leftOut, { lone: false });
}

function ownFields(o: object, fields: ReadonlySet<string>): string[] {
  const out: string[] = [];
  for (const k of fields) if (Object.prototype.hasOwnProperty.call(o, k)) out.push(k);
  return out;
}

/** `leafLength` of an array or object. */
const CONTAINER = -1;
/** `leafLength` of a value that does not print faithfully. */
const REFUSED = -2;

/**
 * At least the text length of a value printed as a leaf (null, a boolean, a finite number other
 * than -0, a string); `CONTAINER` for an array or object, `REFUSED` for anything else.
 */
function leafLength(v: unknown, seen: { lone: boolean }): number {
  switch (typeof v) {
    case "number":
      return !Number.isFinite(v) || Object.is(v, -0) ? REFUSED : numberTextBound(v);
    case "string":
      return stringTextLength(v, seen);
    case "boolean":
      return v ? 4 : 5;
    case "object":
      return v === null ? 4 : CONTAINER;
    default:
      return REFUSED;
  }
}

function textBound(
  root: unknown,
  stop: number,
  leftOut: LeftOut | undefined,
  seen: { lone: boolean },
  notes?: KeyNotes,
): number | undefined {
  const leaf = leafLength(root, seen);
  if (leaf === REFUSED) return undefined;
  if (leaf !== CONTAINER) return leaf > stop ? undefined : leaf;
  let size = 0;
  // Leaves are counted where they stand; containers wait on the stack with their nesting level,
  // the root's 0.
  const stack: object[] = [root as object];
  const levels: number[] = [0];
  while (stack.length > 0) {
    const v = stack.pop() as object;
    const level = levels.pop() as number;
    if (level >= MAX_JSON_NESTING) return undefined;
    if (typeof (v as { toJSON?: unknown }).toJSON === "function") return undefined;
    let members: number;
    if (Array.isArray(v)) {
      if (Object.getPrototypeOf(v) !== Array.prototype) return undefined;
      members = v.length;
      for (let i = 0; i < members; i++) {
        const c: unknown = v[i];
        // A hole or undefined prints as null.
        const n = leafLength(c, seen);
        if (n === REFUSED) return undefined;
        if (n !== CONTAINER) size += n;
        else {
          // Outlines hold points by the thousand: a pair of numbers is counted where it stands.
          const pair = pairLength(c as object, level + 1);
          if (pair >= 0) size += pair;
          else {
            stack.push(c as object);
            levels.push(level + 1);
          }
        }
      }
    } else {
      if (Object.getPrototypeOf(v) !== Object.prototype) return undefined;
      const o = v as Record<string, unknown>;
      const skip = leftOut !== undefined && leftOut.of.has(o) ? leftOut.key : undefined;
      members = 0;
      // A noted object's other members are counted as noted; the length does not depend on the
      // order of the keys.
      const others = notes?.others.get(o);
      let keys: Iterable<string>;
      if (others !== undefined) {
        if (others.refused) return undefined;
        if (others.lone) seen.lone = true;
        members = others.count;
        size += others.size;
        for (const c of others.containers) {
          stack.push(c);
          levels.push(level + 1);
        }
        keys = ownFields(o, notes!.fields);
      } else keys = Object.keys(o);
      for (const k of keys) {
        if (k === skip) continue;
        members++;
        const c = o[k];
        // Undefined is left out of the text.
        const n = leafLength(c, seen);
        if (n === REFUSED) return undefined;
        // The key and ": ".
        size += stringTextLength(k, seen) + 2;
        if (n !== CONTAINER) size += n;
        else {
          stack.push(c as object);
          levels.push(level + 1);
        }
      }
    }
    size += layoutLength(members, level);
    if (size > stop) return undefined;
  }
  return size;
}

/** Brackets; each member on its own indented line, commas between; the closing bracket on its own line. */
function layoutLength(members: number, level: number): number {
  return members > 0 ? 2 + members * (1 + 2 * (level + 1)) + (members - 1) + 1 + 2 * level : 2;
}

/**
 * The text length of a plain list of two finite numbers other than -0 at that nesting level, as
 * the walk would count it; -1 for anything else, which the walk then judges itself.
 */
function pairLength(v: object, level: number): number {
  if (level >= MAX_JSON_NESTING || !Array.isArray(v) || v.length !== 2) return -1;
  if (Object.getPrototypeOf(v) !== Array.prototype || typeof (v as { toJSON?: unknown }).toJSON === "function")
    return -1;
  const x: unknown = v[0];
  const y: unknown = v[1];
  if (typeof x !== "number" || typeof y !== "number") return -1;
  if (!Number.isFinite(x) || !Number.isFinite(y) || Object.is(x, -0) || Object.is(y, -0)) return -1;
  return numberTextBound(x) + numberTextBound(y) + layoutLength(2, level);
}
