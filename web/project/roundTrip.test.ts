import { describe, expect, it } from "vitest";
import { captureSheet } from "../history/edits";
import { editingSequence } from "../history/testEditing";
import { ensureCad } from "../history/topology";
import { newProject } from "../model/factories";
import { deepClone } from "../model/json";
import type { Project, Sheet } from "../model/types";
import { normaliseProject } from "../document/project";
import { projectFileText, readProjectText } from "./projectFiles";
import { hostileBases, hostileProjectText } from "./testHostileFiles";

const NOW = new Date("2026-03-04T05:06:07.008Z");

function projectOf(sheet: Sheet): Project {
  const p = newProject();
  p.sheets = [sheet];
  return normaliseProject(p);
}

/** The first saved text, and the text saved after opening it again. */
function twoRounds(project: Project): [string, string] {
  const first = projectFileText(readProjectText(projectFileText(project, NOW)), NOW);
  return [first, projectFileText(readProjectText(first), NOW)];
}

describe("open, save, reopen and save again", () => {
  it.each([11, 12, 13, 40])("editing sequence %i: the file saved after opening is the one saved before", (seed) => {
    const project = projectOf(editingSequence(seed, 20, () => {}));
    const saved = projectFileText(project, NOW);
    const [first, second] = twoRounds(project);
    expect(first).toBe(saved);
    expect(second).toBe(first);
  });

  it("commits a dragged crease end as the replay gives it, and reopens it so", () => {
    const start = projectOf(ensureCad({ ...newProject().sheets[0], id: "s" }));
    // A crease drawn at x 110.57, then dragged to 15.41: the edit keeps the step, and
    // 110.57 + (15.41 - 110.57) is 15.409999999999997.
    const drawn = deepClone(start.sheets[0]);
    drawn.creases = [{ id: "k", a: [110.57, 10], b: [110.57, 170], angle: 90, direction: "valley", side: 1 }];
    captureSheet(start.sheets[0], drawn);
    const moved = deepClone(drawn);
    moved.creases[0].a = [15.41, 10];
    moved.creases[0].b = [15.41, 170];
    captureSheet(drawn, moved);
    expect(moved.creases[0].a[0]).toBe(110.57 + (15.41 - 110.57));
    const saved = projectFileText(projectOf(moved), NOW);
    expect(projectFileText(readProjectText(saved), NOW)).toBe(saved);
  });

  it("gives no label on reopening that the first opening did not (files that showed it)", () => {
    const bases = hostileBases();
    for (const seed of [699, 783, 1623, 2067, 2527, 4003, 4211, 4511, 5651]) {
      const first = projectFileText(readProjectText(hostileProjectText(seed, bases)), NOW);
      expect(projectFileText(readProjectText(first), NOW), `seed ${seed}`).toBe(first);
    }
  });
});
