import { describe, expect, it } from "vitest";
import { checkLayers, layerOf, specifiersOf } from "./check-layers.mjs";

describe("layerOf", () => {
  it.each([
    ["web/model/fold.ts", "model"],
    ["web/model/fold.test.ts", "model"],
    ["web/solve/localDimensions.ts", "local solve"],
    ["web/solve/localDimensions.test.ts", "local solve"],
    ["web/solve/parameters.ts", "kernels"],
    ["web/view3d/kernel/foldLinkage.ts", "kernels"],
    ["web/view3d/SceneView.tsx", "ui"],
    ["web/forming/FormingDialog.tsx", "ui"],
    ["web/forming/formation.worker.ts", "worker"],
    ["web/document/project.ts", "document"],
    ["web/solve/solveProject.ts", "job"],
    ["web/solve/parameterJob.ts", "job"],
    ["web/solve/parameter.worker.ts", "worker"],
    ["web/main.tsx", "entry"],
    ["web/elsewhere/x.ts", null],
  ])("%s is in %s", (file, layer) => {
    expect(layerOf(file)).toBe(layer);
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

describe("the tree", () => {
  it("has no import pointing upward", () => {
    expect(checkLayers()).toEqual([]);
  });
});
