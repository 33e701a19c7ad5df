// New sheets of a basic shape (rectangle, ellipse, rounded rectangle) or from a closed pen outline.
import { flattenBezierPath } from "../model/path";
import { defaultSheet } from "../model/factories";
import { deepClone } from "../model/json";
import type { PathNode, Point, Sheet } from "../model/types";
import { MAX_RING_POINTS, MAX_OUTLINE_NODES } from "../model/limits";

/** Handle length of a quarter circle as a fraction of its radius. */
export const KAPPA = 0.5522847498307936;

export const OUTLINE_TOO_FEW_NODES = "闭合轮廓至少需要三个节点";
/** The reader's texts: an outline it would refuse is refused here already. */
const OUTLINE_NODES_INVALID = "钢笔轮廓节点无效";
const SHEET_INVALID = "纸样数据无效";

/** The name of a sheet made from a pen outline. */
export const PEN_SHAPE_NAME = "钢笔轮廓";

export type BasicShapeKind = "ellipse" | "rounded" | "rectangle" | string;

const finitePoint = (p: unknown): p is Point =>
  Array.isArray(p) && p.length === 2 && Number.isFinite(p[0]) && Number.isFinite(p[1]);

/**
 * The flattening at 0.04 mm of the closed Bezier path of the nodes, after the checks of
 * `sheetFromOutline` (same texts, same order).
 */
export function outlineRing(nodes: readonly PathNode[]): Point[] {
  if (!Array.isArray(nodes) || nodes.length < 3) throw new Error(OUTLINE_TOO_FEW_NODES);
  if (nodes.length > MAX_OUTLINE_NODES) throw new Error(OUTLINE_NODES_INVALID);
  for (const n of nodes) {
    if (
      !n ||
      !finitePoint(n.point) ||
      (n.in !== undefined && !finitePoint(n.in)) ||
      (n.out !== undefined && !finitePoint(n.out))
    ) {
      throw new Error(OUTLINE_NODES_INVALID);
    }
  }
  // Extreme handles flatten into millions of points; stop as soon as the ring cannot be stored.
  const ring = flattenBezierPath(nodes, 0.04, true, MAX_RING_POINTS);
  if (ring.length > MAX_RING_POINTS) throw new Error(SHEET_INVALID);
  return ring;
}

/**
 * A new sheet (defaults of a new sheet, fresh id) whose outline is the closed Bezier path of the
 * nodes: "outlinePath" a copy of them, ring 0 their flattening at 0.04 mm, anchor the centre of that
 * ring's bounding box. Throws "闭合轮廓至少需要三个节点" below 3 nodes, and the project reader's texts
 * for an outline it would refuse (more than 512 or malformed nodes, more than 9,999 points).
 */
export function sheetFromOutline(nodes: readonly PathNode[], name = PEN_SHAPE_NAME): Sheet {
  const ring = outlineRing(nodes);

  const sheet = defaultSheet();
  sheet.name = name;
  sheet.polygon = [ring];
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const p of ring) {
    minX = Math.min(minX, p[0]);
    minY = Math.min(minY, p[1]);
    maxX = Math.max(maxX, p[0]);
    maxY = Math.max(maxY, p[1]);
  }
  sheet.anchor = [(minX + maxX) / 2, (minY + maxY) / 2];
  sheet.outlinePath = nodes.map(copyNode);
  return sheet;
}

/** A deep copy of a checked node; plain nodes are copied by hand (a structured clone costs far more). */
function copyNode(n: PathNode): PathNode {
  for (const k of Object.keys(n)) if (k !== "point" && k !== "in" && k !== "out") return deepClone(n);
  const out: PathNode = { ...n, point: [n.point[0], n.point[1]] };
  if (n.in) out.in = [n.in[0], n.in[1]];
  if (n.out) out.out = [n.out[0], n.out[1]];
  return out;
}

function node(point: Point, handles?: { in?: Point; out?: Point }): PathNode {
  const n: PathNode = { point };
  if (handles?.in) n.in = handles.in;
  if (handles?.out) n.out = handles.out;
  return n;
}

/**
 * A new sheet of kind "ellipse", "rounded" (corner radius clamped to 0.1..half the shorter side) or,
 * for any other kind, a rectangle spanning the corners p and q, its outline running clockwise on
 * screen. Throws "图形宽高至少为 <minimum> mm" when the box is narrower or lower than `minimum`
 * (1 for sheets, 0.1 for hole shapes).
 */
export function basicShapeSheet(kind: BasicShapeKind, p: Point, q: Point, radius = 12, minimum = 1): Sheet {
  const { nodes, name } = basicShapeNodes(kind, p, q, radius, minimum);
  return sheetFromOutline(nodes, name);
}

/** The outline nodes (new objects) and the sheet name of `basicShapeSheet`; throws as it does. */
export function basicShapeNodes(
  kind: BasicShapeKind,
  p: Point,
  q: Point,
  radius = 12,
  minimum = 1,
): { nodes: PathNode[]; name: string } {
  const name = kind === "ellipse" ? "椭圆纸样" : kind === "rounded" ? "圆角矩形" : "矩形纸样";
  if (kind !== "ellipse" && kind !== "rounded") return { nodes: rectangleNodes(p[0], p[1], q[0], q[1], minimum), name };
  const x0 = Math.min(p[0], q[0]);
  const y0 = Math.min(p[1], q[1]);
  const w = Math.abs(p[0] - q[0]);
  const h = Math.abs(p[1] - q[1]);
  checkSpan(x0, y0, w, h, minimum);

  let nodes: PathNode[];
  if (kind === "ellipse") {
    const rx = w / 2;
    const ry = h / 2;
    const cx = x0 + rx;
    const cy = y0 + ry;
    nodes = [
      node([cx + rx, cy], { in: [cx + rx, cy - KAPPA * ry], out: [cx + rx, cy + KAPPA * ry] }),
      node([cx, cy + ry], { in: [cx + KAPPA * rx, cy + ry], out: [cx - KAPPA * rx, cy + ry] }),
      node([cx - rx, cy], { in: [cx - rx, cy + KAPPA * ry], out: [cx - rx, cy - KAPPA * ry] }),
      node([cx, cy - ry], { in: [cx - KAPPA * rx, cy - ry], out: [cx + KAPPA * rx, cy - ry] }),
    ];
  } else {
    const r = Math.max(0.1, Math.min(Number.isNaN(radius) ? 0.1 : radius, w / 2, h / 2));
    const k = KAPPA * r;
    nodes = [
      node([x0 + r, y0], { in: [x0 + r - k, y0] }),
      node([x0 + w - r, y0], { out: [x0 + w - r + k, y0] }),
      node([x0 + w, y0 + r], { in: [x0 + w, y0 + r - k] }),
      node([x0 + w, y0 + h - r], { out: [x0 + w, y0 + h - r + k] }),
      node([x0 + w - r, y0 + h], { in: [x0 + w - r + k, y0 + h] }),
      node([x0 + r, y0 + h], { out: [x0 + r - k, y0 + h] }),
      node([x0, y0 + h - r], { in: [x0, y0 + h - r + k] }),
      node([x0, y0 + r], { out: [x0, y0 + r - k] }),
    ];
  }

  // A radius of half a side makes neighbouring nodes meet; the dropped node hands on its "out".
  const merged: PathNode[] = [];
  for (const n of nodes) {
    const last = merged[merged.length - 1];
    // The distance is at least either offset: far apart on one axis needs no square root.
    if (last && nodesMeet(n.point, last.point)) {
      if (n.out) last.out = n.out;
      continue;
    }
    merged.push(n);
  }

  return { nodes: merged, name };
}

/**
 * The nodes of `basicShapeNodes`' rectangle with corners (px, py) and (qx, qy), a corner meeting
 * the one before left out as there; throws as it does.
 */
export function rectangleNodes(px: number, py: number, qx: number, qy: number, minimum = 1): PathNode[] {
  const x0 = Math.min(px, qx);
  const y0 = Math.min(py, qy);
  const w = Math.abs(px - qx);
  const h = Math.abs(py - qy);
  checkSpan(x0, y0, w, h, minimum);
  const nodes: PathNode[] = [{ point: [x0, y0] }];
  addApart(nodes, [x0 + w, y0]);
  addApart(nodes, [x0 + w, y0 + h]);
  addApart(nodes, [x0, y0 + h]);
  return nodes;
}

function addApart(nodes: PathNode[], point: Point): void {
  if (!nodesMeet(point, nodes[nodes.length - 1].point)) nodes.push({ point });
}

function checkSpan(x0: number, y0: number, w: number, h: number, minimum: number): void {
  // Written so that NaN and infinite sizes fail too.
  if (!(w >= minimum && h >= minimum) || !Number.isFinite(x0 + y0 + w + h)) {
    throw new Error(`图形宽高至少为 ${String(minimum)} mm`);
  }
}

function nodesMeet(p: Point, q: Point): boolean {
  const dx = p[0] - q[0];
  const dy = p[1] - q[1];
  return Math.abs(dx) < 1e-10 && Math.abs(dy) < 1e-10 && Math.hypot(dx, dy) < 1e-10;
}
