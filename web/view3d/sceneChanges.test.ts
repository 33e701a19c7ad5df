// What each change of the 3D view's properties asks of it: the scene is rebuilt only on the listed
// changes, never because a render handed out a fresh props object or a new callback.
import { describe, expect, test } from "vitest";
import { prepareProject } from "../document/project";
import { newProject } from "../model/factories";
import { emptySelection } from "../model/refs";
import { sceneChanges, type SceneChanges } from "./sceneChanges";
import type { SceneViewProps } from "./sceneTypes";

const project = prepareProject(newProject());
const base: SceneViewProps = {
  project,
  selected: project.sheets[0].id,
  selection: emptySelection("edge"),
  selectedCrease: null,
  tool: "move",
  linkedFold: true,
  transparent: false,
  displayMode: "edges",
  snap: true,
  snapStep: 5,
  visible: true,
  activeView: "3d",
  hover: null,
  groupMembers: [],
  draft: [],
  holeTarget: null,
  holeDraft: null,
  holeOverlays: [],
  onStats: () => {},
};

const none: SceneChanges = { cancel: false, rebuild: false, hover: false, holes: false, shown: false };
const rebuild = { ...none, rebuild: true };
const cancel = { ...none, cancel: true, rebuild: true };
const sheets = { ...none, rebuild: true, hover: true, holes: true };

describe("sceneChanges", () => {
  test.each<[string, Partial<SceneViewProps>, SceneChanges]>([
    ["a fresh props object with the same records", {}, none],
    ["new callbacks", { onStats: () => {}, onHover: () => {}, onPick: () => {} }, none],
    [
      "the project's view only (the net camera)",
      { project: { ...project, view: { ...project.view, netCamera: { center: [1, 2], scale: 3, manual: true } } } },
      none,
    ],
    ["the active view, the radius, the extrusion angle", { activeView: "net", radius: 3, extrudeAngle: 45 }, none],
    ["the sheets", { project: { ...project, sheets: [...project.sheets] } }, sheets],
    ["the fold fraction", { project: { ...project, view: { ...project.view, fold: 0.5 } } }, sheets],
    ["the attachments", { project: { ...project, attachments: [] } }, sheets],
    ["the stamp", { project: { ...project, updated: "2030-01-01T00:00:00.000Z" } }, { ...none, cancel: true }],
    ["the tool", { tool: "rotate" }, cancel],
    ["the selection", { selection: emptySelection("edge") }, cancel],
    ["the current sheet", { selected: "other" }, cancel],
    ["the linked fold", { linkedFold: false }, cancel],
    ["the selected crease", { selectedCrease: "k" }, rebuild],
    ["see-through paper", { transparent: true }, rebuild],
    ["the display mode", { displayMode: "wire" }, rebuild],
    ["snapping", { snap: false }, rebuild],
    ["the snap step", { snapStep: 10 }, rebuild],
    ["the draft", { draft: [[1, 2]] }, rebuild],
    ["the highlighted group", { groupMembers: [] }, rebuild],
    ["the hover", { hover: { sheetId: "s", id: "e", kind: "edge" } }, { ...none, hover: true }],
    ["the hole overlays", { holeOverlays: [] }, { ...none, holes: true }],
    ["the hole target", { holeTarget: { sheetId: "s", faceId: "f" } }, { ...none, holes: true }],
  ])("%s", (_name, patch, expected) => {
    expect(sceneChanges(base, { ...base, ...patch })).toEqual(expected);
  });

  test("a view shown again after the net was maximised draws once; hiding it asks nothing", () => {
    const hidden = { ...base, visible: false };
    expect(sceneChanges(hidden, { ...base })).toEqual({ ...none, shown: true });
    expect(sceneChanges(base, hidden)).toEqual(none);
  });
});
