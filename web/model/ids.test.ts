import { afterEach, describe, expect, it, vi } from "vitest";
import { newId, newIds } from "./ids";

const V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe("newId", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("gives distinct version-4 UUID texts", () => {
    const ids = new Set(Array.from({ length: 200 }, newId));
    expect(ids.size).toBe(200);
    for (const id of ids) expect(id).toMatch(V4);
  });

  it("falls back to getRandomValues where randomUUID is missing (plain http pages)", () => {
    const real = globalThis.crypto;
    vi.stubGlobal("crypto", { getRandomValues: (a: Uint8Array) => real.getRandomValues(a) });
    const ids = new Set(Array.from({ length: 200 }, newId));
    expect(ids.size).toBe(200);
    for (const id of ids) expect(id).toMatch(V4);
  });
});

describe("newIds", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("writes each id from its 16 drawn bytes, version and variant bits set, across block ends", () => {
    const real = globalThis.crypto;
    let draw = 0;
    const drawn: number[] = [];
    vi.stubGlobal("crypto", {
      getRandomValues: (a: Uint8Array) => {
        // Every byte value turns up, at every place of an id.
        for (let i = 0; i < a.length; i++) a[i] = (draw * 7 + i * 13 + (i >> 8)) & 0xff;
        draw++;
        drawn.push(...a);
        return a;
      },
      randomUUID: () => real.randomUUID(),
    });
    const ids = newIds(4100);
    const bytesOf = (k: number) => {
      const block = Math.floor(k / 4096);
      const at = 4096 * 16 * block + 16 * (k % 4096);
      const b = drawn.slice(at, at + 16);
      b[6] = (b[6] & 0x0f) | 0x40;
      b[8] = (b[8] & 0x3f) | 0x80;
      return b;
    };
    const plain = (b: number[]) => {
      const hex = b.map((x) => x.toString(16).padStart(2, "0")).join("");
      return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
    };
    expect(ids).toEqual(Array.from({ length: 4100 }, (_, k) => plain(bytesOf(k))));
  });

  it.each([0, 1, 4096, 4097, 9000])("gives %i distinct version-4 UUID texts", (count) => {
    const ids = newIds(count);
    expect(ids).toHaveLength(count);
    expect(new Set(ids).size).toBe(count);
    for (const id of ids) expect(id).toMatch(V4);
  });
});
