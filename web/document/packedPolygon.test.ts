import { describe, expect, it } from "vitest";
import { sampleProject } from "../model/samples";
import type { Project } from "../model/types";
import { jobRequest, type ParameterJobRequest } from "./parameterJob";
import { unpackPolygons } from "./packedPolygon";
import { prepareProject } from "./project";
import { answerParameterJob } from "./solveProject";

function box(): Project {
  const p = prepareProject(sampleProject("box"));
  p.parameters = [{ id: "a", name: "A", expression: "40", value: 0, unit: "mm" }];
  return p;
}

/** The answer to the request as a message delivers it. */
const answer = (request: unknown) => answerParameterJob(structuredClone(request) as ParameterJobRequest);

describe("polygons packed into a job's request", () => {
  it("come back as the same pairs, keys in place, -0 and odd values kept", () => {
    const p = box();
    p.sheets[0].polygon[0][0] = [-0, 0];
    const posted = structuredClone(jobRequest("r", p));
    expect(posted.polygons).toHaveLength(1);
    expect(posted.project.sheets[0].polygon).toBeNull();
    unpackPolygons(posted);
    expect(posted.polygons).toBeUndefined();
    expect(Object.is(posted.project.sheets[0].polygon[0][0][0], -0)).toBe(true);
    const { topology, ...sent } = p.sheets[0];
    void topology;
    expect(JSON.stringify(posted.project.sheets[0])).toBe(JSON.stringify(sent));
  });

  it.each<[string, (ring: unknown[]) => void]>([
    ["a coordinate that is not finite", (ring) => (ring[1] = [NaN, 3])],
    ["a point of three numbers", (ring) => (ring[1] = [1, 2, 3])],
    ["a coordinate that is text", (ring) => (ring[1] = ["1", 2])],
    ["a ring that is no list", (_ring) => void 0],
  ])("leave the project's check as it was for %s", (name, spoil) => {
    const p = box();
    if (name.startsWith("a ring")) (p.sheets[0].polygon as unknown[])[0] = "ring";
    else spoil(p.sheets[0].polygon[0] as unknown[]);
    const direct = answer({ revision: "r", project: p });
    expect(direct).toMatchObject({ error: expect.any(String) });
    expect(answer(jobRequest("r", p))).toEqual(direct);
  });

  it("fail the check as a missing polygon when they do not fit their sheet", () => {
    const p = box();
    const missing = answer({ revision: "r", project: { ...p, sheets: [{ ...p.sheets[0], polygon: null }] } });
    expect(missing).toMatchObject({ error: expect.any(String) });
    const spoiled: ((r: ParameterJobRequest) => void)[] = [
      (r) => (r.polygons![0].sheet = 1),
      (r) => (r.polygons![0].sheet = -1),
      (r) => (r.polygons![0].lengths = [4] as unknown as Uint32Array),
      (r) => (r.polygons![0].values = r.polygons![0].values.subarray(2)),
      (r) => (r.polygons![0].lengths[0] += 1),
    ];
    for (const spoil of spoiled) {
      const r = structuredClone(jobRequest("r", p));
      spoil(r);
      expect(answer(r)).toEqual(missing);
    }
    // A sheet that came with a polygon keeps it.
    const r = structuredClone(jobRequest("r", p));
    r.project.sheets[0].polygon = [[[0, 0]]];
    expect(answer(r)).toEqual(
      answer({ revision: "r", project: { ...p, sheets: [{ ...p.sheets[0], polygon: [[[0, 0]]] }] } }),
    );
  });
});
