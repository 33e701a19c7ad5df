// Update figures: the installer checks of a 100 MB file beside sha256sum of it; check_update against
// the loopback release server; prepare_update of a 50 MB installer beside curl fetching it, with
// the harness's peak memory.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { buildDir } from "../e2e/desktop-harness.mjs";
import {
  harnessPath,
  makeInstaller,
  makePki,
  makeSigningKey,
  publish,
  scratch,
  startHarness,
  startReleaseServer,
  writeSettings,
} from "../e2e/release-fixtures.mjs";

const toolPath = join(buildDir, "tests/tools/update_verify_bench");
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const MB = 1e6;

/** Peak resident memory of a process in bytes (VmHWM). */
function peakRss(pid: number): number {
  const m = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) * 1024 : 0;
}

function timed(run: () => void): number {
  const t0 = performance.now();
  run();
  return performance.now() - t0;
}

async function main() {
  if (!existsSync(harnessPath) || !existsSync(toolPath)) {
    console.log("\nupdate: skipped (the command harness is not built; run make native)");
    return;
  }
  const tmp = scratch("pliantora-bench-");
  const pki = makePki(tmp.dir);
  const key = makeSigningKey();
  const server = await startReleaseServer(pki.localhost);
  try {
    // 1. SHA-256 and signature of 100 MB, beside sha256sum.
    const big = makeInstaller(100 * MB);
    const file = join(tmp.dir, "installer.exe");
    writeFileSync(file, big);
    writeFileSync(join(tmp.dir, "installer.sig"), key.sign(big));
    const tool = spawnSync(toolPath, [file, key.pubkey, join(tmp.dir, "installer.sig"), "0.9.15", "5"], {
      encoding: "utf8",
    });
    if (tool.status !== 0) throw new Error(tool.stderr);
    const rounds = tool.stdout
      .trim()
      .split("\n")
      .map((l) => l.split(" ").map(Number));
    const hashMs = median(rounds.map((r) => r[0]));
    const checksMs = median(rounds.map((r) => r[0] + r[1]));
    const sumMs = median([0, 1, 2, 3, 4].map(() => timed(() => spawnSync("sha256sum", [file]))));
    console.log("\nupdate: installer checks of 100 MB");
    console.log(`  SHA-256 alone         ${hashMs.toFixed(1)} ms`);
    console.log(`  SHA-256 + signature   ${checksMs.toFixed(1)} ms`);
    console.log(`  sha256sum of the file ${sumMs.toFixed(1)} ms`);
    console.log(`  ratio                 ${(checksMs / sumMs).toFixed(2)} x (goal: within 1.5 x)`);

    // 2. check_update against the loopback server.
    const settings = writeSettings(tmp.dir, {
      endpoint: `${server.base}/releases/latest/download/latest.json`,
      pubkey: key.pubkey,
      caFile: pki.caFile,
    });
    publish(server, { version: "0.9.15", bytes: makeInstaller(4096), key });
    const h = startHarness(settings);
    const checks: number[] = [];
    for (let i = 0; i < 41; i++) {
      const t0 = performance.now();
      const r = await h.call("check_update");
      if (r.kind !== "OK") throw new Error(String(r.value));
      checks.push(performance.now() - t0);
    }
    await h.end();
    console.log("\nupdate: check_update on loopback (41 calls)");
    console.log(`  median ${median(checks.slice(1)).toFixed(1)} ms (goal: under 50 ms, 3 frames of 60 Hz)`);

    // 3. prepare_update of 50 MB beside curl, and the harness's peak memory.
    const size = 50 * MB;
    const release = publish(server, { version: "0.9.15", bytes: makeInstaller(size, 5), key });
    const ours: number[] = [];
    const memory: number[] = [];
    for (let i = 0; i < 3; i++) {
      const p = startHarness(settings);
      await p.call("check_update"); // network and TLS set up once, as in the program
      const baseline = peakRss(p.proc.pid!);
      const t0 = performance.now();
      const r = await p.call("prepare_update", { version: release.version, sha256: release.sha256 });
      ours.push(performance.now() - t0);
      if (r.kind !== "OK") throw new Error(String(r.value));
      memory.push((peakRss(p.proc.pid!) - baseline) / size);
      await p.end();
    }
    // The server runs in this process, so curl must not block it.
    const curl: number[] = [];
    for (let i = 0; i < 3; i++) {
      const t0 = performance.now();
      const code = await new Promise((ok) =>
        spawn("curl", ["-sS", "-o", "/dev/null", "--noproxy", "*", "--cacert", pki.caFile, release.url], {
          stdio: "inherit",
        }).on("exit", ok),
      );
      if (code !== 0) throw new Error(`curl failed with status ${code}`);
      curl.push(performance.now() - t0);
    }
    const oursRate = size / MB / (median(ours) / 1000);
    const curlRate = size / MB / (median(curl) / 1000);
    console.log("\nupdate: prepare_update of 50 MB");
    console.log(
      `  prepare_update ${median(ours).toFixed(0)} ms, ${oursRate.toFixed(0)} MB/s (download, signature, size, SHA-256, store)`,
    );
    console.log(`  curl           ${median(curl).toFixed(0)} ms, ${curlRate.toFixed(0)} MB/s`);
    console.log(`  throughput     ${(oursRate / curlRate).toFixed(2)} of curl's (goal: at least 0.5)`);
    console.log(
      `  peak memory    ${median(memory).toFixed(2)} x the installer above the baseline (goal: within 1.2 x)`,
    );
  } finally {
    await server.close();
    tmp.remove();
  }
}

await main();
