// Illustrator bridge figures: the inbox poll over a never-cleaned inbox, and the send path
// (building the data, the channel and the desktop side's canonical write) up to and beyond the
// 20 MB limit. The desktop cases run in the host with a PowerShell stand-in that returns at once.
import { chmodSync, existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { buildBridgeData } from "../web/bridge/bridgeData";
import { crease, projectOf, sheetOf } from "../web/export/testFixtures";
import type { Point, Project, Sheet } from "../web/model/types";
import { attachPage } from "../e2e/cdp.mjs";
import { hostPath, makeHome, startHost, stopDisplay, waitFor, type RunningHost } from "../e2e/desktop-harness.mjs";
import { printResults, runCase } from "./harness";

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** n sheets side by side, each a `points`-gon of radius 100 mm with two creases across it. */
function project(n: number, points: number): Project {
  const sheets: Sheet[] = [];
  for (let s = 0; s < n; s++) {
    const ring: Point[] = [];
    for (let i = 0; i < points; i++) {
      const t = (2 * Math.PI * i) / points;
      ring.push([100 + 100 * Math.cos(t) + Math.random() * 1e-6, 100 + 100 * Math.sin(t)]);
    }
    sheets.push(
      sheetOf(`s${s}`, `纸张 ${s}`, [ring], {
        netPosition: [s * 230, (s % 7) * 13.37],
        creases: [crease(`k${s}a`, [0, 100], [1, 100], "valley"), crease(`k${s}b`, [100, 0], [100, 1], "mountain")],
      }),
    );
  }
  return projectOf("bench", sheets);
}

type Evaluate = (
  cmd: string,
  args: unknown,
) => Promise<{ ms: number; ok: boolean; value: unknown; longestPing: number }>;

// Runs in the page; kept as text, so that the bundler adds no helpers the page lacks. While the call
// runs, a window query answered on the window's thread goes back and forth: its longest round trip
// shows how long the window was held up.
const TIMED_CALL = `async (c, a) => {
  await new Promise((ok) => setTimeout(ok, 0));
  if (typeof a === "string") a = JSON.parse(window[a]);
  const host = window.__PLIANTORA_INTERNALS__;
  let running = true;
  let longestPing = 0;
  const pings = (async () => {
    while (running) {
      const t = performance.now();
      await host.invoke("plugin:window|is_visible", { label: "main" }).catch(() => null);
      longestPing = Math.max(longestPing, performance.now() - t);
    }
  })();
  const t = performance.now();
  const outcome = await host.invoke(c, a).then(
    (value) => ({ ok: true, value }),
    (value) => ({ ok: false, value }),
  );
  const ms = performance.now() - t;
  running = false;
  await pings;
  const value = typeof outcome.value === "string" ? outcome.value.slice(0, 60) : outcome.value === null ? null : "(value)";
  return { ms, ok: outcome.ok, value, longestPing };
}`;

type Timed = Awaited<ReturnType<Evaluate>>;

/** Runs `call` (page code giving a promise of a Timed) and waits for it without a protocol time-out. */
async function timed(host: RunningHost, call: string): Promise<Timed> {
  await host.page.evaluate(`window.__timed = null; (${call}).then((r) => { window.__timed = r; })`);
  const done = await waitFor(() => host.page.evaluate("window.__timed") as Promise<Timed | null>, {
    timeout: 300_000,
    what: "the timed call",
  });
  return done as Timed;
}

/** Times one call in the page, with the longest gap between animation frames while it ran. */
function timer(host: RunningHost): Evaluate {
  return (cmd, args) => timed(host, `(${TIMED_CALL})(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
}

async function inbox(host: RunningHost, local: string) {
  const box = join(local, "Pliantora/IllustratorBridge/inbox");
  mkdirSync(box, { recursive: true });
  for (let i = 0; i < 10_000; i++) {
    const id = `ai-${1_700_000_000_000 + i}-${i}`;
    writeFileSync(join(box, `${id}.json`), `{"protocol":1,"id":"${id}","document":"d","paths":[]}`);
    writeFileSync(join(box, `${id}.ack`), "imported");
  }
  const call = timer(host);
  const listing: number[] = [];
  const listingGaps: number[] = [];
  for (let i = 0; i < 9; i++) {
    const r = await call("bridge_next", {});
    if (!r.ok || r.value !== null) throw new Error(`unexpected answer ${JSON.stringify(r.value)}`);
    listing.push(r.ms);
    listingGaps.push(r.longestPing);
  }
  // One pending job of 15 MB after all of them.
  const id = "ai-1800000000000-1";
  const node =
    '{"point":[123.456789012345,987.654321098765],"in":[123.456789012345,987.654321098765],"out":[123.456789012345,987.654321098765]}';
  const count = Math.floor(15_000_000 / (node.length + 1));
  writeFileSync(
    join(box, `${id}.json`),
    `{"protocol":1,"id":"${id}","document":"d","paths":[{"id":"p","closed":true,"nodes":[${Array(count).fill(node).join(",")}]}]}`,
  );
  // A job file is read once it has stood still for a second: wait for it to arrive.
  for (let answer: unknown = null; answer === null;) {
    const r = await call("bridge_next", {});
    if (!r.ok) throw new Error(`unexpected failure ${JSON.stringify(r.value)}`);
    answer = r.value;
  }
  const pending: number[] = [];
  const pendingGaps: number[] = [];
  for (let i = 0; i < 5; i++) {
    const r = await call("bridge_next", {});
    if (!r.ok) throw new Error(`unexpected failure ${JSON.stringify(r.value)}`);
    pending.push(r.ms);
    pendingGaps.push(r.longestPing);
  }
  console.log("\nbridge inbox in the desktop host (median; ms)");
  console.log(
    `  bridge_next, 10,000 acknowledged jobs (listing and stats)   ${median(listing).toFixed(1).padStart(8)}   longest window ping ${median(listingGaps).toFixed(1)}`,
  );
  console.log(
    `  bridge_next, the same and one 15 MB pending job (read,      ${median(pending).toFixed(1).padStart(8)}   longest window ping ${median(pendingGaps).toFixed(1)}`,
  );
  console.log("    parse, answer through the channel)");
}

/** Puts a long text into the page as window.__bridgeText, in pieces the protocol carries in time. */
async function handOver(host: RunningHost, text: string) {
  await host.page.evaluate("window.__bridgeText = ''");
  for (let i = 0; i < text.length; i += 2_000_000)
    await host.page.evaluate(`window.__bridgeText += ${JSON.stringify(text.slice(i, i + 2_000_000))}`);
}

async function send(host: RunningHost, local: string) {
  const normal = project(100, 2000);
  const build = runCase({
    name: "buildBridgeData, 100 sheets × 2,000 points",
    run: () => buildBridgeData(normal),
    samples: 7,
  });
  const huge = project(100, 9999);
  const buildHuge = runCase({
    name: "buildBridgeData, 100 sheets × 9,999 points",
    run: () => buildBridgeData(huge),
    samples: 3,
  });
  printResults("bridge data on the page side", [build, buildHuge]);

  const text = JSON.stringify({ data: buildBridgeData(normal) });
  const times: number[] = [];
  await handOver(host, text);
  for (let i = 0; i < 5; i++) {
    // The page's own step: the parsed record goes into the channel.
    const r = await timed(host, `(${TIMED_CALL})("bridge_send", "__bridgeText")`);
    if (r.value !== "Pliantora 1") throw new Error(`unexpected answer ${JSON.stringify(r.value)}`);
    times.push(r.ms);
  }
  const folder = join(local, "Pliantora/IllustratorBridge");
  const outs = () => readdirSync(folder).filter((f) => f.startsWith("out-"));
  const before = outs().length;
  const hugeText = JSON.stringify({ data: buildBridgeData(huge) });
  await handOver(host, hugeText);
  const refused = await timed(host, `(${TIMED_CALL})("bridge_send", "__bridgeText")`);
  if (refused.ok || refused.value !== "发送数据超过20MB" || outs().length !== before)
    throw new Error(`the oversized send was not refused: ${JSON.stringify(refused)}`);

  console.log("\nbridge send in the desktop host (median; ms)");
  console.log(
    `  100 × 2,000 points: ${(text.length / 1e6).toFixed(2)} MB; build ${build.medianMs.toFixed(1)} + channel, check, canonical write,`,
  );
  console.log(
    `    data file and a PowerShell stand-in that returns at once ${median(times).toFixed(1)} = ${(build.medianMs + median(times)).toFixed(1)}`,
  );
  console.log(
    `  100 × 9,999 points: ${(hugeText.length / 1e6).toFixed(2)} MB; "发送数据超过20MB" after ${refused.ms.toFixed(1)}, nothing written`,
  );
}

async function main() {
  if (!existsSync(hostPath("pliantora-test-host"))) {
    console.log("\nbridge\n  skipped: the host is not built (make native)");
    return;
  }
  const home = makeHome();
  const local = join(home, "local");
  const bin = join(home, "bin");
  mkdirSync(bin);
  writeFileSync(join(bin, "powershell.exe"), "#!/bin/sh\nprintf 'Pliantora 1'\n");
  chmodSync(join(bin, "powershell.exe"), 0o755);
  const host = await startHost({ home, env: { LOCALAPPDATA: local, PATH: `${bin}:${process.env.PATH}` } });
  // Sending 50 MB through the channel keeps the page busy for longer than the harness waits.
  const patient = await attachPage(host.port, { prefix: "pliantora://app/", protocolTimeout: 600_000 });
  const quick = host.page;
  host.page = patient;
  try {
    await inbox(host, local);
    await send(host, local);
  } finally {
    await patient.disconnect();
    await quick.disconnect();
    await host.stop();
    host.cleanup();
    stopDisplay();
  }
}

await main();
