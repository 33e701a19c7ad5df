import { describe, expect, it } from "vitest";
import { flattenBezierPath } from "../model/path";
import { pathSheet } from "../model/testSheets";
import type { PathNode } from "../model/types";
import { checkCandidate } from "./check";
import { defaultFormationSettings, defaultFormationTarget } from "./records";
import { candidateOf, fold } from "./testFixtures";
import { faceEdgeCatalogue } from "./topology";

describe("edge pairs on a curved outline", () => {
  it("locates the samples of a curved segment on the flattened faces", () => {
    const nodes: PathNode[] = [
      { point: [0, 0] },
      { point: [100, 0], out: [130, 20] },
      { point: [100, 100], in: [130, 80] },
      { point: [0, 100] },
    ];
    const sheet = pathSheet(nodes, flattenBezierPath(nodes));
    sheet.creases = [fold("m", [50, 0], [50, 100])];
    sheet.anchor = [25, 50];
    const edges = faceEdgeCatalogue(sheet).edges;
    const curved = edges.filter((e) => e.a[0] > 100.5 || e.b[0] > 100.5);
    expect(curved.length).toBeGreaterThan(10);
    const target = {
      ...defaultFormationTarget(),
      kind: "other" as const,
      edgePairs: [{ a: curved[3].id, b: curved[4].id }],
    };
    const report = checkCandidate(sheet, candidateOf([90]), target, defaultFormationSettings());
    expect(report.messages).toContain("目标尺寸、配对边或接触面残差超限");
  });
});
