// The three sample projects of the toolbar and the circle ring the hole tool shares.
import { defaultSheet, newProject } from "./factories";
import { newId } from "./ids";
import type { Crease, Point, Project, Ring } from "./types";

/** n points on a circle: point k at centre + radius (cos 2πk/n, sin 2πk/n), starting at angle 0. */
export function circleRing(centre: Point, radius: number, n = 64): Ring {
  const ring: Ring = [];
  for (let k = 0; k < n; k++) {
    const t = (2 * Math.PI * k) / n;
    ring.push([centre[0] + radius * Math.cos(t), centre[1] + radius * Math.sin(t)]);
  }
  return ring;
}

function valley(a: Point, b: Point): Crease {
  return { a, b, side: -1, id: newId(), angle: 90, direction: "valley" };
}

const NAMES: Record<string, string> = { box: "折叠托盘", insert: "插接结构", liner: "外盒与内衬" };

/**
 * A new sample project of the kind "box", "insert" or "liner" (any other kind: "外盒与内衬" with the
 * tray sheet alone), built from `newProject` with fresh identifiers. Sheet 0 is a 270 x 210 cross
 * whose four arms fold up along four 90° valley creases into a 180 x 120 x 45 tray. The workbench
 * loads it through `prepareProject`.
 */
export function sampleProject(kind = "box"): Project {
  const project = newProject();
  project.name = Object.prototype.hasOwnProperty.call(NAMES, kind) ? NAMES[kind] : "外盒与内衬";
  const tray = project.sheets[0];
  tray.name = "托盘纸样";
  tray.polygon = [
    [
      [45, 0],
      [225, 0],
      [225, 45],
      [270, 45],
      [270, 165],
      [225, 165],
      [225, 210],
      [45, 210],
      [45, 165],
      [0, 165],
      [0, 45],
      [45, 45],
    ],
  ];
  tray.anchor = [135, 105];
  tray.creases = [
    valley([45, 45], [225, 45]),
    valley([225, 45], [225, 165]),
    valley([225, 165], [45, 165]),
    valley([45, 165], [45, 45]),
  ];

  if (kind === "insert") {
    tray.name = "带插槽托盘";
    tray.polygon.push(
      [
        [80, 43],
        [100, 43],
        [100, 47],
        [80, 47],
      ],
      [
        [170, 43],
        [190, 43],
        [190, 47],
        [170, 47],
      ],
    );
    const board = defaultSheet(150, 50, "插接挡板");
    board.position = [60, 15, 105];
    board.rotation = [90, 0, 0];
    project.sheets.push(board);
  } else if (kind === "liner") {
    const liner = defaultSheet(170, 110, "内衬");
    liner.position = [50, 8, 50];
    liner.color = "#d5dfd9";
    liner.polygon.push(circleRing([85, 55], 30, 64));
    project.sheets.push(liner);
  }
  return project;
}
