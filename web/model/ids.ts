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

function uuidFromBytes(bytes: Uint8Array): string {
  const b = bytes;
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  let hex = "";
  for (let i = 0; i < 16; i++) hex += b[i].toString(16).padStart(2, "0");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
