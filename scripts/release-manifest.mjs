#!/usr/bin/env node
// Signs a Windows installer for a release and writes the release manifest (latest.json) for it.
//   node scripts/release-manifest.mjs <installer> <version> <release base> <minisign secret key> [out]
// The trusted comment always names the version ("version:<V>"), so an installer signed for one
// release can never be offered as another. minisign asks for the key's password if it has one.
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [installer, version, base, secretKey, out = "latest.json"] = process.argv.slice(2);
if (!installer || !version || !base || !secretKey) {
  console.error("usage: release-manifest.mjs <installer> <version> <release base> <minisign secret key> [out]");
  process.exit(2);
}
if (
  !/^\d+\.\d+\.\d+(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$/.test(version) ||
  !base.startsWith("https://") ||
  base.endsWith("/")
) {
  console.error("the version must be a semantic version without v, the base an https address without a final /");
  process.exit(2);
}

const name = `Pliantora-v${version}-Windows-x64-setup.exe`;
const bytes = readFileSync(installer);
const work = mkdtempSync(join(tmpdir(), "pliantora-release-"));
try {
  const sig = join(work, `${name}.minisig`);
  const comment = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${name}\tversion:${version}`;
  const r = spawnSync("minisign", ["-S", "-s", secretKey, "-m", installer, "-x", sig, "-t", comment], {
    stdio: "inherit",
  });
  if (r.status !== 0) process.exit(r.status ?? 1);
  const manifest = {
    version,
    notes: null,
    pub_date: new Date().toISOString().replace(/\.\d+Z$/, "Z"),
    platforms: {
      "windows-x86_64": {
        url: `${base}/releases/download/v${version}/${name}`,
        signature: readFileSync(sig).toString("base64"),
        size: bytes.length,
        sha256: createHash("sha256").update(bytes).digest("hex"),
      },
    },
  };
  writeFileSync(out, JSON.stringify(manifest, null, 2) + "\n");
  console.log(`${out}: upload the installer as ${manifest.platforms["windows-x86_64"].url}`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
