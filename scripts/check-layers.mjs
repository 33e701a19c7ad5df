#!/usr/bin/env node
// Keeps the page's layers pointing down: every import in web/ (type imports, re-exports and dynamic
// imports included) must reach a file of the same or a lower layer, and no kernel file may reach
// React. Prints each offending import and exits 1 when there is one.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, posix, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");

// Lowest first. A file belongs to the layer of the longest prefix that matches its path (without
// extension); React components (.tsx) belong to "ui" wherever they live, worker entries to "worker".
export const LAYERS = [
  ["model", ["web/model"]],
  // Replay runs the local-dimension solve after every stage, so that solve sits below history.
  ["local solve", ["web/solve/localDimensions"]],
  ["history", ["web/history"]],
  ["kernels", ["web/solve", "web/export", "web/import", "web/view3d/kernel"]],
  ["forming", ["web/forming"]],
  ["document", ["web/document"]],
  // The parameter job: the whole solve works on the project document; its page side starts the worker.
  ["job", ["web/solve/solveProject", "web/solve/parameterJob"]],
  ["worker", []],
  ["ui", ["web/shell", "web/net", "web/view3d", "web/project", "web/bridge", "web/ai", "web/update"]],
  ["entry", ["web/main"]],
];

/** Packages only the user interface may use. */
const UI_PACKAGES = ["react", "react-dom", "lucide-react"];

const rank = new Map(LAYERS.map(([name], i) => [name, i]));

/** The layer name of a file path relative to the root ("web/…/x.ts"). */
export function layerOf(file) {
  if (/\.worker\.ts$/.test(file)) return "worker";
  if (file.endsWith(".tsx")) return file.startsWith("web/main") ? "entry" : "ui";
  const stem = file.replace(/\.(test\.)?tsx?$/, "");
  let best = null;
  let bestLength = -1;
  for (const [name, prefixes] of LAYERS) {
    for (const p of prefixes) {
      if ((stem === p || stem.startsWith(p + "/") || stem.startsWith(p + ".")) && p.length > bestLength) {
        best = name;
        bestLength = p.length;
      }
    }
  }
  return best;
}

/** Every module specifier a source text names: static, type-only, re-export and dynamic imports. */
export function specifiersOf(text) {
  const out = [];
  const code = text.replace(/\/\*[\s\S]*?\*\//g, "").replace(/(^|[^:"'`\\])\/\/.*$/gm, "$1");
  const patterns = [
    /\bimport\s+(?:type\s+)?[^'"`;]*?\bfrom\s*["']([^"']+)["']/g,
    /\bexport\s+(?:type\s+)?(?:\*|\{[^}]*\})(?:\s+as\s+\w+)?\s*from\s*["']([^"']+)["']/g,
    /\bimport\s*["']([^"']+)["']/g,
    /\bimport\s*\(\s*["']([^"']+)["']\s*\)/g,
  ];
  for (const re of patterns) for (const m of code.matchAll(re)) out.push(m[1]);
  return out;
}

function resolveLocal(fromFile, spec) {
  const base = posix.join(posix.dirname(fromFile), spec);
  for (const ext of ["", ".ts", ".tsx", "/index.ts", "/index.tsx"]) {
    const candidate = base + ext;
    try {
      if (statSync(join(root, candidate)).isFile()) return candidate;
    } catch {
      // try the next form
    }
  }
  return null;
}

function walk(dir, files = []) {
  for (const name of readdirSync(join(root, dir))) {
    const rel = `${dir}/${name}`;
    if (statSync(join(root, rel)).isDirectory()) walk(rel, files);
    else if (/\.tsx?$/.test(name) && !name.endsWith(".d.ts")) files.push(rel);
  }
  return files;
}

/** The offending imports of the tree, as readable lines. */
export function checkLayers() {
  const problems = [];
  for (const file of walk("web")) {
    const layer = layerOf(file);
    if (layer === null) {
      problems.push(`${file}: not in any layer (add its folder to scripts/check-layers.mjs)`);
      continue;
    }
    const text = readFileSync(join(root, file), "utf8");
    for (const spec of specifiersOf(text)) {
      if (spec.startsWith(".")) {
        const target = resolveLocal(file, spec);
        if (target === null) continue; // the compiler reports missing modules
        const targetLayer = layerOf(target);
        if (targetLayer === null) continue;
        if (rank.get(targetLayer) > rank.get(layer)) {
          problems.push(`${file} (${layer}) imports ${target} (${targetLayer})`);
        }
      } else if (rank.get(layer) < rank.get("ui")) {
        const pkg = spec.startsWith("@") ? spec.split("/").slice(0, 2).join("/") : spec.split("/")[0];
        if (UI_PACKAGES.includes(pkg))
          problems.push(`${file} (${layer}) imports ${spec}, which only the user interface may use`);
      }
    }
  }
  return problems;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const problems = checkLayers();
  for (const p of problems) console.error(p);
  if (problems.length > 0) {
    console.error(`check-layers: ${problems.length} import(s) point upward`);
    process.exit(1);
  }
  console.log("check-layers: every import points down");
}
