#!/usr/bin/env node
// Runs every browser test file in e2e/ one after another (they share one machine's Chromium), or
// those whose names hold one of the words given, less those that hold a word given as --except=.
import { readdirSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const except = args.filter((a) => a.startsWith("--except=")).map((a) => a.slice("--except=".length));
const only = args.filter((a) => !a.startsWith("--except="));
const files = readdirSync(here)
  .filter((f) => f.endsWith(".e2e.test.mjs"))
  .filter((f) => only.length === 0 || only.some((o) => f.includes(o)))
  .filter((f) => !except.some((o) => f.includes(o)))
  .sort()
  .map((f) => join(here, f));
const r = spawnSync(process.execPath, ["--test", "--test-concurrency=1", ...files], { stdio: "inherit" });
process.exit(r.status ?? 1);
