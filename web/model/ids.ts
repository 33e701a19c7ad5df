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

/** Each byte's two lower-case hex digits as character codes, the first in the low byte. */
const HEX = Uint16Array.from({ length: 256 }, (_, b) => {
  const digits = "0123456789abcdef";
  return digits.charCodeAt(b >> 4) | (digits.charCodeAt(b & 15) << 8);
});
const DASH = 0x2d;
/** Ids drawn per call: getRandomValues fills at most 65,536 bytes at a time. */
const BLOCK = 4096;

/** `count` new random UUID texts as `newId` makes them, drawn in bulk (long outlines need thousands). */
export function newIds(count: number): string[] {
  const out: string[] = [];
  const bytes = new Uint8Array(16 * Math.min(count, BLOCK));
  const c = new Uint8Array(36);
  for (let done = 0; done < count;) {
    const n = Math.min(count - done, BLOCK);
    globalThis.crypto.getRandomValues(bytes);
    for (let k = 0; k < n; k++) {
      const b = 16 * k;
      bytes[b + 6] = (bytes[b + 6] & 0x0f) | 0x40;
      bytes[b + 8] = (bytes[b + 8] & 0x3f) | 0x80;
      let at = 0;
      for (let i = 0; i < 16; i++) {
        if (i === 4 || i === 6 || i === 8 || i === 10) c[at++] = DASH;
        const h = HEX[bytes[b + i]];
        c[at++] = h & 0xff;
        c[at++] = h >> 8;
      }
      // One call with every code gives each id a flat text of its own, several times cheaper to
      // hash and to use as a key than a slice of a shared text.
      // prettier-ignore
      out.push(String.fromCharCode(
        c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11],
        c[12], c[13], c[14], c[15], c[16], c[17], c[18], c[19], c[20], c[21], c[22], c[23],
        c[24], c[25], c[26], c[27], c[28], c[29], c[30], c[31], c[32], c[33], c[34], c[35],
      ));
    }
    done += n;
  }
  return out;
}
