// The crease list as drawn: each angle written as a number field writes it.
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { prepareProject } from "../document/project";
import { sampleProject } from "../model/samples";
import { testWorkbench } from "../workbench/testWorkbench";
import { CreaseListPanel } from "./ShellPanels";

describe("CreaseListPanel", () => {
  // The dock panel reads the window's size; nothing is stored.
  beforeEach(() => vi.stubGlobal("window", { innerWidth: 1440, innerHeight: 900 }));
  afterEach(() => vi.unstubAllGlobals());

  test("shows angles rounded to 3 decimals, as after a gizmo fold, and whole angles as they are", () => {
    const project = prepareProject(sampleProject("box"));
    const sheet = project.sheets[0];
    const angles = [84.07021460284905, 90, -0.00004, 12.3455];
    sheet.creases.forEach((c, i) => (c.angle = angles[i % angles.length]));
    const wb = testWorkbench(project);
    const html = renderToStaticMarkup(<CreaseListPanel ctx={wb.ctx()} actions={wb.actions()} />);
    const shown = [...html.matchAll(/<span>([^<]*°)<\/span>/g)].map((m) => m[1]);
    expect(shown.slice(0, 4)).toEqual(["84.07°", "90°", "0°", "12.346°"]);
  });
});
