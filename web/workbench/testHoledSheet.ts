// A 240 × 180 sheet with one hole as the hole panel makes it, its right side edited before and after a save and reopen.
import { jobRequest } from "../document/parameterJob";
import { prepareProject } from "../document/project";
import { answerParameterJob } from "../document/solveProject";
import type { HoleProfile } from "../model/cadTypes";
import { newProject } from "../model/factories";
import { polygonBounds, ringArea } from "../model/geometry";
import type { Project, Sheet } from "../model/types";
import { projectFileText, readProjectText } from "../project/projectFiles";
import { edgeLength } from "../history/topology";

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

/** A new project whose sheet has the hole in its middle, committed through the job as the hole panel does. */
function holedProject(profile: HoleProfile): Project {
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
function rightSideId(sheet: Sheet): string {
  const e = (sheet.topology?.edges ?? []).find(
    (x) => x.ring === 0 && Math.abs(x.a[0] - 240) < 1e-6 && Math.abs(x.b[0] - 240) < 1e-6,
  );
  if (!e) throw new Error("no right side");
  return e.id;
}

/** What tells a hole's shape: its ring's area, width and height. */
function holeShapeOf(sheet: Sheet): number[] {
  const ring = sheet.polygon[1];
  const b = polygonBounds([ring]);
  return [Math.abs(ringArea(ring)), b.w, b.h];
}

/** What one edit of the right side left: the side's length, and how far the hole's area, width or height moved. */
export interface SideEdit {
  length: number;
  holeChange: number;
}

/**
 * The right side of a new project's sheet with the hole, set by `edit` to 200 and then, on the
 * project saved and opened again, to 210; `edit` answers the solved project.
 */
export function rightSideEdits(
  profile: HoleProfile,
  edit: (project: Project, sideId: string, value: number) => Project,
): SideEdit[] {
  let p = holedProject(profile);
  const id = rightSideId(p.sheets[0]);
  const shape = holeShapeOf(p.sheets[0]);
  const out: SideEdit[] = [];
  for (const value of [200, 210]) {
    if (value === 210) p = readProjectText(projectFileText(p));
    p = edit(p, id, value);
    const now = holeShapeOf(p.sheets[0]);
    out.push({
      length: edgeLength(p.sheets[0], id),
      holeChange: Math.max(...now.map((v, i) => Math.abs(v - shape[i]))),
    });
  }
  return out;
}
