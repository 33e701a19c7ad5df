// A list kept in chunks that the lists of later steps share: a replay step that inserts, removes or
// replaces a few rings makes a list that holds new chunks only around its changes, so the lists of
// every kept step take memory in proportion to what changed, not to the sheet.

/** Items per chunk made anew. */
const CHUNK = 32;

export class Rope<T> {
  private constructor(
    private readonly chunks: readonly (readonly T[])[],
    readonly length: number,
    /** The chunks this rope made (those it does not share with the rope it followed). */
    readonly made: readonly (readonly T[])[] = chunks,
  ) {}

  static of<T>(items: readonly T[]): Rope<T> {
    const chunks: T[][] = [];
    for (let i = 0; i < items.length; i += CHUNK) chunks.push(items.slice(i, i + CHUNK));
    return new Rope(chunks, items.length);
  }

  *[Symbol.iterator](): Iterator<T> {
    for (const c of this.chunks) yield* c;
  }

  toArray(): T[] {
    const out: T[] = new Array(this.length);
    let k = 0;
    for (const c of this.chunks) for (const x of c) out[k++] = x;
    return out;
  }

  /**
   * A rope holding `next`, sharing this rope's chunks that lie wholly before or after the stretch
   * where the two lists differ.
   */
  follow(next: readonly T[]): Rope<T> {
    const chunks = this.chunks;
    // Whole chunks equal to the start of `next`.
    let head = 0;
    let at = 0;
    while (head < chunks.length && sameAt(chunks[head], next, at)) at += chunks[head++].length;
    if (head === chunks.length && at === next.length) return new Rope(chunks, this.length, []);
    // Whole chunks equal to the end of `next`, not overlapping the head.
    let tail = chunks.length;
    let end = next.length;
    while (
      tail > head &&
      end - chunks[tail - 1].length >= at &&
      sameAt(chunks[tail - 1], next, end - chunks[tail - 1].length)
    )
      end -= chunks[--tail].length;
    const out: (readonly T[])[] = chunks.slice(0, head);
    const made: (readonly T[])[] = [];
    for (let i = at; i < end; i += CHUNK) {
      const c = next.slice(i, Math.min(end, i + CHUNK));
      out.push(c);
      made.push(c);
    }
    for (let c = tail; c < chunks.length; c++) out.push(chunks[c]);
    return new Rope(out, next.length, made);
  }
}

function sameAt<T>(chunk: readonly T[], list: readonly T[], at: number): boolean {
  if (at + chunk.length > list.length) return false;
  for (let i = 0; i < chunk.length; i++) if (chunk[i] !== list[at + i]) return false;
  return true;
}
