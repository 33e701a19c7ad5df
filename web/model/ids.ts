// Fresh random identifiers for every record the workbench creates.

/**
 * A new random UUID text (version 4, lower case). Uses `crypto.randomUUID` where the context offers
 * it; pages served over plain http have no `randomUUID`, so it falls back to `getRandomValues`.
 */
export function newId(): string {
  const c = globalThis.crypto;
  if (typeof c.randomUUID === "function") return c.randomUUID();
  return newIds(1)[0];
}

/** Lower-case hex digits as character codes. */
const DIGITS = Array.from("0123456789abcdef", (c) => c.charCodeAt(0));
const DASH = 0x2d;
/** Ids drawn per call: getRandomValues fills at most 65,536 bytes at a time. */
const BLOCK = 4096;
/** Character codes passed per call of String.fromCharCode (well under any engine's argument limit). */
const CHUNK = 8192;

/** `count` new random UUID texts as `newId` makes them, drawn in bulk (long outlines need thousands). */
export function newIds(count: number): string[] {
  const out: string[] = [];
  const block = Math.min(count, BLOCK);
  const bytes = new Uint8Array(16 * block);
  // A block of ids is written as one text and cut into ids: flat texts, cheap to build and to hash.
  const chars = new Uint8Array(36 * block);
  while (out.length < count) {
    const n = Math.min(count - out.length, BLOCK);
    globalThis.crypto.getRandomValues(bytes);
    for (let k = 0; k < n; k++) {
      const b = 16 * k;
      bytes[b + 6] = (bytes[b + 6] & 0x0f) | 0x40;
      bytes[b + 8] = (bytes[b + 8] & 0x3f) | 0x80;
      let c = 36 * k;
      for (let i = 0; i < 16; i++) {
        if (i === 4 || i === 6 || i === 8 || i === 10) chars[c++] = DASH;
        chars[c++] = DIGITS[bytes[b + i] >> 4];
        chars[c++] = DIGITS[bytes[b + i] & 15];
      }
    }
    let text = "";
    for (let at = 0; at < 36 * n; at += CHUNK) {
      const codes = chars.subarray(at, Math.min(at + CHUNK, 36 * n));
      text += String.fromCharCode.apply(null, codes as unknown as number[]);
    }
    for (let k = 0; k < n; k++) out.push(text.slice(36 * k, 36 * k + 36));
  }
  return out;
}
