// Stand-ins for the forming services the AI request relies on, until the forming analysis lands in
// web/forming: each keeps the real name and contract. Then import those instead and delete this file.
import { foldDecomposition, type FoldDecomposition } from "../model/fold";
import type { Sheet } from "../model/types";

export const NO_CREASES = "请先导入并确认刀模折痕。";
export const TOO_LARGE_FOR_FORMING = "当前成型分析最多支持 128 个纸面、64 条折痕，请分件分析。";
export const DANGLING_CREASE = "存在悬空或无效折痕，请先修复连接。";
export const DISCONNECTED_PIECES = "纸面存在未连接区域，请先修复刀模连接，再分析成型。";

const MAX_FACES = 128;
const MAX_HINGES = 64;

const cache = new WeakMap<Sheet, { tag: string; value: FoldDecomposition }>();

/**
 * The sheet's fold decomposition checked for forming: faces p1… are its pieces, hinges h1… the
 * sheet's creases in order. Successes are cached per sheet object while its lines stay the same.
 */
export function formationTopology(sheet: Sheet): FoldDecomposition {
  const tag = JSON.stringify([sheet.polygon, sheet.cuts, sheet.creases, sheet.anchor]);
  const hit = cache.get(sheet);
  if (hit && hit.tag === tag) return hit.value;
  if (sheet.creases.length === 0) throw new Error(NO_CREASES);
  const d = foldDecomposition(sheet);
  if (d.pieces.length > MAX_FACES || sheet.creases.length > MAX_HINGES) throw new Error(TOO_LARGE_FOR_FORMING);
  const linked = new Set<string>();
  for (const links of d.graph) for (const link of links) linked.add(link.c.id);
  if (sheet.creases.some((c) => !linked.has(c.id))) throw new Error(DANGLING_CREASE);
  const reached = new Uint8Array(d.pieces.length);
  const queue = [d.root];
  reached[d.root] = 1;
  for (let head = 0; head < queue.length; head++)
    for (const link of d.graph[queue[head]] ?? [])
      if (!reached[link.to]) {
        reached[link.to] = 1;
        queue.push(link.to);
      }
  if (queue.length < d.pieces.length) throw new Error(DISCONNECTED_PIECES);
  cache.set(sheet, { tag, value: d });
  return d;
}

/** The crease's angle signed: positive for a valley, negative for a mountain. */
export function signedCreaseAngle(sheet: Sheet, index: number): number {
  const c = sheet.creases[index];
  return c.direction === "valley" ? c.angle : -c.angle;
}
