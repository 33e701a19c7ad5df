// New sheets and projects made from nothing.
import { newId } from "./ids";
import type { Polygon, Project, Sheet } from "./types";

/** The polygon with the single ring (0, 0), (w, 0), (w, h), (0, h). */
export function rectPolygon(w: number, h: number): Polygon {
  return [
    [
      [0, 0],
      [w, 0],
      [w, h],
      [0, h],
    ],
  ];
}

/** A new w x h rectangular sheet (keys id, name, polygon, creases, thickness, color, position, rotation, anchor). */
export function defaultSheet(w = 240, h = 180, name = "纸张 01"): Sheet {
  return {
    id: newId(),
    name,
    polygon: rectPolygon(w, h),
    creases: [],
    thickness: 0.4,
    color: "#eee5d4",
    position: [0, 0, 0],
    rotation: [0, 0, 0],
    anchor: [w / 2, h / 2],
  };
}

/** A new project at format version 1 with one default sheet; the workbench normalises it before use. */
export function newProject(): Project {
  return {
    format: "pliantora",
    version: 1,
    name: "未命名纸结构",
    sheets: [defaultSheet()],
    attachments: [],
    view: { fold: 1, showNet: true },
    updated: new Date().toISOString(),
  };
}
