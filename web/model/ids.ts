// Fresh random identifiers for every record the workbench creates.

/**
 * A new random UUID text (version 4, lower case). Uses `crypto.randomUUID` where the context offers
 * it; pages served over plain http have no `randomUUID`, so it falls back to `getRandomValues`.
 */
export function newId(): string {
  const c = globalThis.crypto;
  if (typeof c.randomUUID === "function") return c.randomUUID();
  return uuidFromBytes(c.getRandomValues(new Uint8Array(16)));
}

/** `count` new random UUID texts as `newId` makes them, drawn in bulk (long outlines need thousands). */
export function newIds(count: number): string[] {
  const out: string[] = [];
  // getRandomValues fills at most 65,536 bytes per call: 4,096 ids at a time, written as one text
  // and cut into ids (flat pieces, cheaper to build and to hash than joined ones).
  const bytes = new Uint8Array(16 * Math.min(count, 4096));
  const parts: string[] = [];
  while (out.length < count) {
    const n = Math.min(count - out.length, 4096);
    globalThis.crypto.getRandomValues(bytes);
    parts.length = 0;
    for (let k = 0; k < n; k++) parts.push(uuidFromBytes(bytes, 16 * k));
    const all = parts.join("");
    for (let k = 0; k < n; k++) out.push(all.slice(36 * k, 36 * k + 36));
  }
  return out;
}

const HEX = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, "0"));

function uuidFromBytes(b: Uint8Array, at = 0): string {
  const h = (i: number) => HEX[b[at + i]];
  const version = HEX[(b[at + 6] & 0x0f) | 0x40];
  const variant = HEX[(b[at + 8] & 0x3f) | 0x80];
  return `${h(0)}${h(1)}${h(2)}${h(3)}-${h(4)}${h(5)}-${version}${h(7)}-${variant}${h(9)}-${h(10)}${h(11)}${h(12)}${h(13)}${h(14)}${h(15)}`;
}
