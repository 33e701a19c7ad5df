#!/usr/bin/env node
// Writes the compile commands clang-tidy reads: those of a build's own sources (src/ and tests/,
// not generated files), each distinct command once, without the precompiled header. Every check
// walks the whole syntax tree of a file, headers included, so a precompiled header (Qt,
// nlohmann/json, GoogleTest) gives the files that do not include all of it much more to walk than
// it saves in parsing; without it, clang-tidy needs no build either, only the configured tree.
// Usage: node scripts/tidy-commands.mjs <build dir> <output dir>
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

const [buildDir, outDir] = process.argv.slice(2);
if (!buildDir || !outDir) {
  console.error("usage: node scripts/tidy-commands.mjs <build dir> <output dir>");
  process.exit(2);
}
const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const ours = [join(root, "src") + sep, join(root, "tests") + sep];
const entries = JSON.parse(readFileSync(join(buildDir, "compile_commands.json"), "utf8"));

// GCC's form (-include <pch header>) and clang's (-Xclang -include-pch -Xclang <pch> -Xclang
// -include -Xclang <pch header>).
const PCH =
  /\s-Winvalid-pch|\s-include\s+(?:"[^"]*cmake_pch\.hxx"|\S*cmake_pch\.hxx)|\s-Xclang\s+-include(?:-pch)?\s+-Xclang\s+(?:"[^"]*cmake_pch\.hxx(?:\.pch)?"|\S*cmake_pch\.hxx(?:\.pch)?)/g;
const OUTPUT = /\s-o\s+(?:"[^"]*"|\S+)/;
const seen = new Set();
const kept = [];
for (const entry of entries) {
  const file = resolve(entry.directory, entry.file);
  if (!ours.some((dir) => file.startsWith(dir))) continue;
  const command = entry.command.replace(PCH, "");
  const key = `${file}\n${command.replace(OUTPUT, "")}`;
  if (seen.has(key)) continue;
  seen.add(key);
  kept.push({ ...entry, command });
}
mkdirSync(outDir, { recursive: true });
writeFileSync(join(outDir, "compile_commands.json"), JSON.stringify(kept, null, 2));
console.log(`${kept.length} of ${entries.length} compile commands for clang-tidy in ${outDir}`);
