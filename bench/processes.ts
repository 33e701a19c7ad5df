// Processor time of a process and everything it started, read from /proc (Linux), for the benchmarks
// that watch a browser or the desktop host sit idle.
import { readdirSync, readFileSync } from "node:fs";

const TICKS_PER_SECOND = 100;

interface Row {
  pid: number;
  ppid: number;
  seconds: number;
  kind: string;
}

function readRow(pid: number): Row | null {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    // The command name may hold spaces and parentheses: the fields start after the last ")".
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    const cmd = readFileSync(`/proc/${pid}/cmdline`, "utf8");
    const type = /--type=([\w-]+)/.exec(cmd)?.[1] ?? "main";
    return {
      pid,
      ppid: Number(fields[1]),
      seconds: (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND,
      kind: type,
    };
  } catch {
    return null; // gone meanwhile
  }
}

/** Every process below `root` (itself included unless `withRoot` is false), with its processor seconds so far. */
export function processTree(root: number, withRoot = true): Row[] {
  const rows = readdirSync("/proc")
    .filter((d) => /^\d+$/.test(d))
    .map((d) => readRow(Number(d)))
    .filter((r): r is Row => r !== null);
  const children = new Map<number, Row[]>();
  for (const r of rows) children.set(r.ppid, [...(children.get(r.ppid) ?? []), r]);
  const out: Row[] = [];
  const self = rows.find((r) => r.pid === root);
  if (self && withRoot) out.push(self);
  const walk = (pid: number) => {
    for (const c of children.get(pid) ?? []) {
      out.push(c);
      walk(c.pid);
    }
  };
  walk(root);
  return out;
}

/** Processor cores used by the tree below `root` over `ms` milliseconds, in total and by process kind. */
export async function coresUsed(
  root: number,
  ms: number,
  withRoot = true,
): Promise<{ total: number; byKind: Record<string, number> }> {
  const before = new Map(processTree(root, withRoot).map((r) => [r.pid, r]));
  const t0 = performance.now();
  await new Promise((ok) => setTimeout(ok, ms));
  const after = processTree(root, withRoot);
  const elapsed = (performance.now() - t0) / 1000;
  const byKind: Record<string, number> = {};
  let total = 0;
  for (const r of after) {
    const used = r.seconds - (before.get(r.pid)?.seconds ?? 0);
    byKind[r.kind] = (byKind[r.kind] ?? 0) + used / elapsed;
    total += used / elapsed;
  }
  return { total, byKind };
}
