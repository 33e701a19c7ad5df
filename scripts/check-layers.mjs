#!/usr/bin/env node
// Keeps the page's layers pointing down. Every folder of web/ is one layer; every import (type
// imports, re-exports and dynamic imports included) must reach a folder of the same or a lower
// layer, folders never import each other in a circle, nor do files, and only the user interface
// may reach React. Prints each offence and exits 1 when there is one.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, posix, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");

// Lowest first: each folder of web/ and the layer it is.
export const LAYERS = [
  // Records, file format, limits and the geometry every other part uses.
  ["model", ["web/model"]],
  // Modelling history: appliers, replay, naming, the local-dimension solve replay runs.
  ["history", ["web/history"]],
  // The fold-linkage kernel of drags, forming and the net's angle edits.
  ["linkage", ["web/linkage"]],
  // Kernels over sheets: solves, export, dieline import, forming (with their workers).
  ["kernels", ["web/solve", "web/export", "web/import", "web/forming"]],
  // The project document: reading, normalising, the whole-project solve and its job.
  ["document", ["web/document"]],
  // The page's side of the desktop host: commands, file dialogs, version.
  ["host", ["web/host"]],
  // Services over the document and the host: project files, AI, Illustrator bridge, updates.
  ["services", ["web/project", "web/ai", "web/bridge", "web/update"]],
  // The editor state, its actions and the one commit path; no React.
  ["workbench", ["web/workbench"]],
  // Buttons, fields and docks every view uses.
  ["controls", ["web/controls"]],
  // Views, panels and dialogs.
  ["views", ["web/net", "web/view3d", "web/panels", "web/dieline", "web/dialogs"]],
  // The root component and its frame.
  ["app", ["web/app"]],
  // The page's entry (web/main.tsx).
  ["entry", ["web"]],
];

/** Packages only the user interface may use. */
const UI_PACKAGES = ["react", "react-dom", "lucide-react"];
const FIRST_UI_LAYER = "controls";

const rank = new Map(LAYERS.map(([name], i) => [name, i]));
const folderLayer = new Map(LAYERS.flatMap(([name, folders]) => folders.map((f) => [f, name])));

/** The layer of a file path relative to the root ("web/…/x.ts"): that of its folder, or null. */
export function layerOf(file) {
  return folderLayer.get(posix.dirname(file)) ?? null;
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

/** The tree's source files as a map from path to text. */
export function readTree(dir = "web") {
  const files = new Map();
  const walk = (d) => {
    for (const name of readdirSync(join(root, d))) {
      const rel = `${d}/${name}`;
      if (statSync(join(root, rel)).isDirectory()) walk(rel);
      else if (/\.tsx?$/.test(name) && !name.endsWith(".d.ts")) files.set(rel, readFileSync(join(root, rel), "utf8"));
    }
  };
  walk(dir);
  return files;
}

function resolveLocal(files, fromFile, spec) {
  const base = posix.join(posix.dirname(fromFile), spec);
  for (const ext of ["", ".ts", ".tsx", "/index.ts", "/index.tsx"]) if (files.has(base + ext)) return base + ext;
  return null;
}

/** One circle of a graph given as a map from node to its set of targets, or null. */
export function findCircle(graph) {
  const state = new Map(); // 1: on the path, 2: done
  const path = [];
  const visit = (node) => {
    state.set(node, 1);
    path.push(node);
    for (const next of graph.get(node) ?? []) {
      if (state.get(next) === 1) return [...path.slice(path.indexOf(next)), next];
      if (!state.has(next)) {
        const found = visit(next);
        if (found) return found;
      }
    }
    path.pop();
    state.set(node, 2);
    return null;
  };
  for (const node of [...graph.keys()].sort()) {
    if (state.has(node)) continue;
    const found = visit(node);
    if (found) return found;
  }
  return null;
}

/** The offences of a tree (default: the repository's web/), as readable lines. */
export function checkLayers(files = readTree()) {
  const problems = [];
  const folders = new Map();
  const modules = new Map();
  const edge = (graph, from, to) => {
    if (!graph.has(from)) graph.set(from, new Set());
    graph.get(from).add(to);
  };
  for (const [file, text] of [...files].sort(([a], [b]) => a.localeCompare(b))) {
    const layer = layerOf(file);
    if (layer === null) {
      problems.push(`${file}: its folder is in no layer (add it to scripts/check-layers.mjs)`);
      continue;
    }
    const ui = rank.get(layer) >= rank.get(FIRST_UI_LAYER);
    if (!ui && file.endsWith(".tsx")) problems.push(`${file} (${layer}): components belong to the user interface`);
    for (const spec of specifiersOf(text)) {
      if (spec.startsWith(".")) {
        const target = resolveLocal(files, file, spec);
        if (target === null) continue; // the compiler reports missing modules
        edge(modules, file, target);
        const targetLayer = layerOf(target);
        if (targetLayer === null) continue;
        const from = posix.dirname(file);
        const to = posix.dirname(target);
        if (from !== to) edge(folders, from, to);
        if (rank.get(targetLayer) > rank.get(layer)) {
          problems.push(`${file} (${layer}) imports ${target} (${targetLayer})`);
        }
      } else if (!ui) {
        const pkg = spec.startsWith("@") ? spec.split("/").slice(0, 2).join("/") : spec.split("/")[0];
        if (UI_PACKAGES.includes(pkg))
          problems.push(`${file} (${layer}) imports ${spec}, which only the user interface may use`);
      }
    }
  }
  const folderCircle = findCircle(folders);
  if (folderCircle) problems.push(`folders import each other in a circle: ${folderCircle.join(" -> ")}`);
  const fileCircle = findCircle(modules);
  if (fileCircle) problems.push(`files import each other in a circle: ${fileCircle.join(" -> ")}`);
  return problems;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const problems = checkLayers();
  for (const p of problems) console.error(p);
  if (problems.length > 0) {
    console.error(`check-layers: ${problems.length} problem(s)`);
    process.exit(1);
  }
  console.log("check-layers: every import points down, without circles");
}
