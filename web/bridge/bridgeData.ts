// The record in which sheets travel to Illustrator: every cut line and crease of the project as
// straight polylines in millimetres, laid out as in the flat net and moved to start at 0,0.
import { creaseClipper } from "../model/creases";
import { polygonBounds } from "../model/geometry";
import type { CreaseDirection, Point, Project, Ring } from "../model/types";
import { netPositionOf } from "../solve/placement";

/** One straight polyline; its name starts with the sheet's name and "/". */
export interface BridgePath {
  name: string;
  closed: boolean;
  /** Anchors only: no Bezier handles. */
  nodes: { point: Point }[];
  role: "cut" | CreaseDirection;
}

export interface BridgeData {
  protocol: 1;
  paths: BridgePath[];
}

/**
 * The project's sheets as bridge data. Per sheet, in project order: its internal cuts
 * ("<name>/CUT/<cut id>"), its rings ("<name>/CUT/<ring index>", closed), then each crease's pieces
 * in material ("<name>/<direction>/<crease id>"). Points move by the sheet's net position and then
 * by the smallest x and y of all outlines so placed. Full precision; no limits of its own (the
 * readers have them). Reads the project only.
 */
export function buildBridgeData(project: Project): BridgeData {
  const offsets = project.sheets.map((sheet) => netPositionOf(sheet));
  const outlines: Ring = [];
  project.sheets.forEach((sheet, i) => {
    const [nx, ny] = offsets[i];
    for (const [x, y] of sheet.polygon[0] ?? []) outlines.push([x + nx, y + ny]);
  });
  const origin = polygonBounds([outlines]);

  const paths: BridgePath[] = [];
  project.sheets.forEach((sheet, i) => {
    const dx = offsets[i][0] - origin.x;
    const dy = offsets[i][1] - origin.y;
    const node = (p: Point) => ({ point: [p[0] + dx, p[1] + dy] as Point });
    const { name } = sheet;
    for (const cut of sheet.cuts ?? []) {
      paths.push({ name: `${name}/CUT/${cut.id}`, closed: false, nodes: [node(cut.a), node(cut.b)], role: "cut" });
    }
    sheet.polygon.forEach((ring, k) => {
      paths.push({ name: `${name}/CUT/${k}`, closed: true, nodes: ring.map(node), role: "cut" });
    });
    const clip = creaseClipper(sheet);
    for (const crease of sheet.creases) {
      for (const [start, end] of clip(crease)) {
        paths.push({
          name: `${name}/${crease.direction}/${crease.id}`,
          closed: false,
          nodes: [node(start), node(end)],
          role: crease.direction,
        });
      }
    }
  });
  return { protocol: 1, paths };
}
