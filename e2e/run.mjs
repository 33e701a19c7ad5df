#!/usr/bin/env node
// Runs the browser test files in e2e/: every one, or those whose names hold one of the words
// given, less those that hold a word given as --except=. By default one file after another (the
// desktop files share one display and one machine's window manager); --lanes=N runs N files at a
// time, the longest first, for files that share nothing but the processor (each page file opens
// its own browser, profile and server). Each file's output is printed whole when it ends.
import { readdirSync } from "node:fs";
import { spawn } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

// The page files that take longest on a busy two-core machine, longest first: started first so
// that the lanes end together. The other files follow in name order.
const LONGEST = [
  "project-files",
  "view3d",
  "net",
  "shell",
  "parameters",
  "scene-probe",
  "layout",
  "bridge",
  "views",
  "actions",
  "forming",
  "fields",
  "forming-preview",
  "typed-numbers",
  "ai",
  "export",
];

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name) => args.filter((a) => a.startsWith(`--${name}=`)).map((a) => a.slice(name.length + 3));
const except = option("except");
const lanes = Math.max(1, Number(option("lanes").at(-1) ?? 1) || 1);
const only = args.filter((a) => !a.startsWith("--"));
const rank = (f) => {
  const i = LONGEST.indexOf(f.replace(/\.e2e\.test\.mjs$/, ""));
  return i < 0 ? LONGEST.length : i;
};
const files = readdirSync(here)
  .filter((f) => f.endsWith(".e2e.test.mjs"))
  .filter((f) => only.length === 0 || only.some((o) => f.includes(o)))
  .filter((f) => !except.some((o) => f.includes(o)))
  .sort()
  .sort((a, b) => (lanes > 1 ? rank(a) - rank(b) : 0));

if (lanes === 1) {
  // One node --test run, its output as it comes.
  const child = spawn(process.execPath, ["--test", "--test-concurrency=1", ...files.map((f) => join(here, f))], {
    stdio: "inherit",
  });
  child.on("close", (code) => process.exit(code ?? 1));
} else {
  const failed = [];
  const queue = [...files];
  const t0 = Date.now();
  const runFile = (file) =>
    new Promise((done) => {
      const started = Date.now();
      const child = spawn(process.execPath, ["--test", join(here, file)], { stdio: ["ignore", "pipe", "pipe"] });
      const out = [];
      child.stdout.on("data", (d) => out.push(d));
      child.stderr.on("data", (d) => out.push(d));
      child.on("close", (code, signal) => {
        const s = (ms) => (ms / 1000).toFixed(1);
        const how = code === 0 ? "passed" : `FAILED (${signal ?? `exit ${code}`})`;
        process.stdout.write(
          `\n==== ${file}: ${how} in ${s(Date.now() - started)} s (ended at ${s(Date.now() - t0)} s)\n`,
        );
        process.stdout.write(Buffer.concat(out));
        if (code !== 0) failed.push(file);
        done();
      });
    });
  const lane = async () => {
    for (let file = queue.shift(); file !== undefined; file = queue.shift()) await runFile(file);
  };
  await Promise.all(Array.from({ length: Math.min(lanes, files.length) }, lane));
  if (failed.length) console.log(`\nfailed: ${failed.join(", ")}`);
  process.exit(failed.length ? 1 : 0);
}
