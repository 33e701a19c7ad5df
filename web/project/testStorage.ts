/** A storage write: the key and its new text, or null for a removal. */
export type Write = [string, string | null];

/**
 * A storage that refuses a write as local storage does once the texts and keys it holds would pass
 * `limit` characters, and logs the writes it takes.
 */
export function quotaStorage(limit: number, entries: Record<string, string> = {}) {
  const map = new Map(Object.entries(entries));
  const log: Write[] = [];
  /** The writes it refused, in order. */
  const refused: Write[] = [];
  const size = () => [...map].reduce((n, [k, v]) => n + k.length + v.length, 0);
  return {
    map,
    log,
    refused,
    /** Room made elsewhere (or taken): the storage holds up to `to` characters from now on. */
    setLimit: (to: number) => void (limit = to),
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => {
      const old = map.get(k);
      if (size() - (old === undefined ? 0 : k.length + old.length) + k.length + v.length > limit) {
        refused.push([k, v]);
        throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
      }
      map.set(k, v);
      log.push([k, v]);
    },
    removeItem: (k: string) => void (map.delete(k) && log.push([k, null])),
    key: (i: number) => [...map.keys()][i] ?? null,
    get length() {
      return map.size;
    },
  };
}
