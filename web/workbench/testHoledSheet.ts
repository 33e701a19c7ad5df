// A 240 × 180 sheet with one hole as the hole panel makes it, solved and saved the way the workbench does.
import { jobRequest } from "../document/parameterJob";
import { prepareProject } from "../document/project";
import { answerParameterJob } from "../document/solveProject";
import type { HoleProfile } from "../model/cadTypes";
import { newProject } from "../model/factories";
import { polygonBounds, ringArea } from "../model/geometry";
import type { Project, Ring, Sheet } from "../model/types";
import { projectFileText, readProjectText } from "../project/projectFiles";

/** The hole profiles whose outlines have curves. */
export const CURVED_HOLES: [string, HoleProfile][] = [
  ["round", { kind: "circle", width: 40, height: 40, radius: 0 }],
  ["elliptic", { kind: "ellipse", width: 60, height: 30, radius: 0 }],
  ["rounded-rectangle", { kind: "rounded", width: 60, height: 40, radius: 10 }],
];

/** The project a parameter job answers for `project`; a refusal throws its message. */
export function solvedByJob(project: Project): Project {
  const answer = answerParameterJob(jobRequest("test", project));
  if ("error" in answer) throw new Error(answer.error);
  return answer.project;
}

/** The project saved to a file's text and opened again. */
export function reopened(project: Project): Project {
  return readProjectText(projectFileText(project));
}

/** A new project whose sheet has the hole in its middle, committed through the job as the hole panel does. */
export function holedProject(profile: HoleProfile): Project {
  const p = prepareProject(newProject());
  const sheet = p.sheets[0];
  sheet.cad!.features.push({
    id: "holes",
    kind: "holeBatch",
    faceId: `${sheet.id}:face:base`,
    holes: [{ id: "h", uv: [0.5, 0.5], profile, rotation: 0, enabled: true }],
    patterns: [],
  });
  return solvedByJob(p);
}

/** The id of the sheet's outline edge on x = 240 (the right side). */
export function rightSideId(sheet: Sheet): string {
  const e = (sheet.topology?.edges ?? []).find(
    (x) => x.ring === 0 && Math.abs(x.a[0] - 240) < 1e-6 && Math.abs(x.b[0] - 240) < 1e-6,
  );
  if (!e) throw new Error("no right side");
  return e.id;
}

/** What tells a hole's shape: its ring's area, width and height. */
export function holeShapeOf(sheet: Sheet): { area: number; width: number; height: number } {
  const ring: Ring = sheet.polygon[1];
  const b = polygonBounds([ring]);
  return { area: Math.abs(ringArea(ring)), width: b.w, height: b.h };
}
