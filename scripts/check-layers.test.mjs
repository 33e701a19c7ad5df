import { describe, expect, it } from "vitest";
import { LAYERS, checkLayers, findCircle, layerOf, readTree, specifiersOf } from "./check-layers.mjs";

describe("layerOf", () => {
  it.each([
    ["web/model/fold.ts", "model"],
    ["web/model/fold.test.ts", "model"],
    ["web/history/localDimensions.ts", "history"],
    ["web/linkage/linkage.ts", "linkage"],
    ["web/solve/parameters.ts", "kernels"],
    ["web/forming/formation.worker.ts", "kernels"],
    ["web/document/solveProject.ts", "document"],
    ["web/document/parameter.worker.ts", "document"],
    ["web/host/desktop.ts", "host"],
    ["web/project/projectFiles.ts", "services"],
    ["web/workbench/commit.ts", "workbench"],
    ["web/controls/NumberField.tsx", "controls"],
    ["web/dialogs/FormingDialog.tsx", "views"],
    ["web/net/NetView.tsx", "views"],
    ["web/app/App.tsx", "app"],
    ["web/main.tsx", "entry"],
    // A folder is its own layer: a subfolder of a known one is not in any until it is listed.
    ["web/net/extra/x.ts", null],
    ["web/elsewhere/x.ts", null],
  ])("%s is in %s", (file, layer) => {
    expect(layerOf(file)).toBe(layer);
  });

  it("lists every folder of the tree", () => {
    const listed = new Set(LAYERS.flatMap(([, folders]) => folders));
    const folders = new Set([...readTree().keys()].map((f) => f.slice(0, f.lastIndexOf("/"))));
    expect([...folders].filter((f) => !listed.has(f))).toEqual([]);
  });
});

describe("specifiersOf", () => {
  it("finds type imports, re-exports, side-effect and dynamic imports across lines, and skips comments", () => {
    const text = [
      'import type {\n  A,\n  B,\n} from "../a";',
      'import { c } from "./c";',
      'export * from "../d";',
      'export type { E } from "../e";',
      'import "./side.css";',
      'const m = await import("../lazy");',
      '// import { x } from "../commented";',
      '/* import { y } from "../block"; */',
    ].join("\n");
    expect(specifiersOf(text).sort()).toEqual(["../a", "../d", "../e", "../lazy", "./c", "./side.css"]);
  });
});

describe("findCircle", () => {
  it("finds a circle and passes a graph without one", () => {
    const graph = (pairs) => {
      const g = new Map();
      for (const [a, b] of pairs) g.set(a, new Set([...(g.get(a) ?? []), b]));
      return g;
    };
    expect(
      findCircle(
        graph([
          ["a", "b"],
          ["b", "c"],
          ["a", "c"],
        ]),
      ),
    ).toBeNull();
    expect(
      findCircle(
        graph([
          ["a", "b"],
          ["b", "c"],
          ["c", "a"],
        ]),
      ),
    ).toEqual(["a", "b", "c", "a"]);
  });
});

describe("checkLayers", () => {
  const tree = (entries) => new Map(Object.entries(entries));

  it("refuses an upward import, a type import included", () => {
    const files = tree({
      "web/model/types.ts": 'import type { State } from "../workbench/state";\n',
      "web/workbench/state.ts": 'import type { Sheet } from "../model/types";\n',
    });
    expect(checkLayers(files)).toEqual([
      "web/model/types.ts (model) imports web/workbench/state.ts (workbench)",
      "folders import each other in a circle: web/model -> web/workbench -> web/model",
      "files import each other in a circle: web/model/types.ts -> web/workbench/state.ts -> web/model/types.ts",
    ]);
  });

  it("refuses folders of one layer that import each other, and files that do", () => {
    const files = tree({
      "web/net/a.ts": 'import { b } from "../view3d/b";\n',
      "web/net/c.ts": "export const c = 1;\n",
      "web/view3d/b.ts": 'import { c } from "../net/c";\nexport const b = c;\n',
    });
    expect(checkLayers(files)).toEqual(["folders import each other in a circle: web/net -> web/view3d -> web/net"]);
    const loop = tree({
      "web/history/replay.ts": 'import { x } from "./holes";\n',
      "web/history/holes.ts": 'import { rebuild } from "./replay";\n',
    });
    expect(checkLayers(loop)).toEqual([
      "files import each other in a circle: web/history/holes.ts -> web/history/replay.ts -> web/history/holes.ts",
    ]);
  });

  it("keeps React and components in the user interface, and every folder in a layer", () => {
    const files = tree({
      "web/workbench/tools.ts": 'import { Box } from "lucide-react";\n',
      "web/forming/Dialog.tsx": 'import { useState } from "react";\n',
      "web/controls/Button.tsx": 'import { useState } from "react";\n',
      "web/somewhere/x.ts": "export {};\n",
    });
    expect(checkLayers(files)).toEqual([
      "web/forming/Dialog.tsx (kernels): components belong to the user interface",
      "web/forming/Dialog.tsx (kernels) imports react, which only the user interface may use",
      "web/somewhere/x.ts: its folder is in no layer (add it to scripts/check-layers.mjs)",
      "web/workbench/tools.ts (workbench) imports lucide-react, which only the user interface may use",
    ]);
  });
});

describe("the tree", () => {
  it("has no import pointing upward and no circle", () => {
    expect(checkLayers()).toEqual([]);
  });
});
