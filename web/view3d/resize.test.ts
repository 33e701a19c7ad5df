import { Matrix4 } from "three";
import { describe, expect, it } from "vitest";
import { extrudeEdge, extrudeFeatureFrom } from "../history/extrude";
import { polygonBounds } from "../model/geometry";
import type { Selection } from "../model/refs";
import { rectSheet } from "../model/testSheets";
import type { Point, Sheet } from "../model/types";
import { resizeDrag, resizeSheetByEdge } from "./resize";
import { ensureCad, resolveEdgeRef } from "../history/topology";
import { appendFeature } from "../history/edits";
import { commitSheetEdits } from "../document/commitSheetEdits";
import { appliedSteps, rebuildSheet } from "../history/replay";
import { editingSequence, withSeededIds } from "../history/testEditing";
import { deepClone } from "../model/json";
import { newProject } from "../model/factories";
import { mapSheetPoints } from "../workbench/selectionGeometry";
import { validateSheetGeometry } from "../model/validity";
import { ringArea } from "../model/geometry";
import { outlineEdgeEnds } from "../linkage/edges";
import { outwardNormal } from "./resize";

const edge = (index: number, kind: "boundary" | "crease" = "boundary"): Selection =>
  kind === "boundary"
    ? { mode: "edge", points: [], edges: [{ kind, ring: 0, index }], face: null }
    : { mode: "edge", points: [], edges: [{ kind, id: "c" }], face: null };
const flat = new Matrix4();
const sheet = (): Sheet => ensureCad(rectSheet(240, 180));

describe("resizeSheetByEdge", () => {
  it.each<[string, boolean]>([
    ["a clockwise outline", false],
    ["a counter-clockwise outline", true],
  ])("moves the top edge outward along its normal on %s, captured as history", (_n, reversed) => {
    const s = rectSheet(240, 180);
    if (reversed) s.polygon[0].reverse();
    const base = ensureCad(s);
    const top = base.polygon[0].findIndex((p, i, r) => p[1] === 0 && r[(i + 1) % r.length][1] === 0);
    const r = resizeSheetByEdge(base, edge(top), [0, 0, -10], flat);
    expect(r.distance).toBeCloseTo(10, 9);
    const b = polygonBounds(r.sheet.polygon);
    expect([b.y, b.h, b.w]).toEqual([-10, 190, 240]);
    expect(r.sheet.cad!.features.length).toBe(base.cad!.features.length + 1);
  });

  it("lengthens an extrusion through its outer edge instead of adding a step", () => {
    const base = sheet();
    const ext = extrudeEdge(base, { kind: "boundary", ring: 0, index: 0 }, 30, 0, undefined, "h");
    const withFlap = appendFeature(base, extrudeFeatureFrom(base, ext));
    const outer = withFlap.topology!.edges.find((e) => e.id.endsWith(":outer"))!;
    const r = resizeSheetByEdge(
      withFlap,
      {
        mode: "edge",
        points: [],
        edges: [{ kind: "boundary", ring: 0, index: outer.index, id: outer.id }],
        face: null,
      },
      [0, 0, -5],
      flat,
    );
    const f = r.sheet.cad!.features.filter((x) => x.kind === "extrude");
    expect(f).toHaveLength(1);
    expect(f[0].kind === "extrude" && f[0].length).toBeCloseTo(35, 9);
    expect(r.sheet.cad!.features.length).toBe(withFlap.cad!.features.length);
  });

  it.each<[string, () => unknown, string]>([
    [
      "two edges",
      () => resizeSheetByEdge(sheet(), { ...edge(0), edges: [...edge(0).edges, ...edge(1).edges] }, [0, 0, 1], flat),
      "改纸面尺寸：请选择一条外轮廓直边",
    ],
    [
      "a crease",
      () => resizeSheetByEdge(sheet(), edge(0, "crease"), [0, 0, 1], flat),
      "改尺寸适用于外轮廓边；内部折痕请按住 Alt 拖动进行折纸联动",
    ],
    [
      "a drag along the Y axis",
      () => resizeSheetByEdge(sheet(), edge(0), [0, 5, 0], flat),
      "该轴与纸面生长方向垂直，请换一根轴拖动",
    ],
    [
      "shortening past the opposite edge",
      () => resizeSheetByEdge(sheet(), edge(0), [0, 0, 300], flat),
      "不能越过纸面的对边，请减小缩短距离",
    ],
    [
      "an extrusion with independent sides",
      () => {
        const base = sheet();
        const ext = extrudeEdge(base, { kind: "boundary", ring: 0, index: 0 }, 30, 0, undefined, "h");
        const f = extrudeFeatureFrom(base, ext);
        f.independentSides = true;
        const s = appendFeature(base, f);
        const outer = s.topology!.edges.find((e) => e.id.endsWith(":outer"))!;
        return resizeSheetByEdge(
          s,
          {
            mode: "edge",
            points: [],
            edges: [{ kind: "boundary", ring: 0, index: outer.index, id: outer.id }],
            face: null,
          },
          [0, 0, -5],
          flat,
        );
      },
      "该纸面两侧已独立调整，请使用展开图中的单边尺寸编辑",
    ],
  ])("refuses %s", (_n, run, message) => {
    expect(run).toThrow(message);
  });
});

/** One step as every drag frame made it before drags kept their work: fresh copies, a capture, then a rebuild. */
function plainStep(sheet: Sheet, index: number, offset: number[]): Sheet {
  const work = deepClone(sheet);
  const edge = resolveEdgeRef(work, { kind: "boundary", ring: 0, index });
  if (edge.curved) throw new Error("curved");
  const [a, b] = outlineEdgeEnds(sheet, 0, index);
  const n = outwardNormal(sheet, a, b);
  const v = offset[0] * n[0] + offset[2] * n[1];
  if (Math.hypot(offset[0], offset[1], offset[2]) > 0.01 && Math.abs(v) < 0.001) throw new Error("perpendicular");
  const extrusion = work.cad!.features.find((f) => f.kind === "extrude" && edge.id === `${f.id}:outer`);
  let out: Sheet;
  if (extrusion && extrusion.kind === "extrude") {
    if (extrusion.independentSides) throw new Error("independent");
    extrusion.length += v / (extrusion.direction[0] * n[0] + extrusion.direction[1] * n[1]);
    out = rebuildSheet(work);
  } else {
    const at = (p: Point): boolean => [a, b].some((q) => Math.hypot(p[0] - q[0], p[1] - q[1]) <= 1e-5);
    const moved = mapSheetPoints(sheet, (p) => [p[0] + v * n[0], p[1] + v * n[1]], at);
    if (Math.sign(ringArea(moved.polygon[0])) !== Math.sign(ringArea(sheet.polygon[0]))) throw new Error("crossed");
    validateSheetGeometry(moved);
    const before = newProject();
    before.sheets = [deepClone(sheet)];
    const after = newProject();
    after.sheets = [moved];
    commitSheetEdits(before, after);
    out = rebuildSheet(after.sheets[0]);
  }
  validateSheetGeometry(out);
  return out;
}

const outcome = (run: () => Sheet): string => {
  try {
    const s = run();
    const features = s.cad!.features;
    return JSON.stringify(s)
      .split(features[features.length - 1].id)
      .join("<new>");
  } catch (err) {
    return `refused: ${(err as Error).message}`;
  }
};

describe("resizeDrag", () => {
  // Sheets with histories of creases, holes, cuts, extrusions and drags; every straight outline edge
  // dragged out, in, and along the other axis, steps of one drag against fresh full rebuilds.
  it.each([2, 7, 11, 19])("gives every step what a fresh capture and full replay give (seed %i)", (seed) => {
    const sheet = editingSequence(seed, 10, () => {});
    const ring = sheet.polygon[0];
    const offsets = [
      [0, 0, 4],
      [0, 0, -3],
      [5, 0, 0],
      [-2.5, 0, 0.5],
    ];
    let compared = 0;
    for (let index = 0; index < Math.min(ring.length, 8); index++) {
      const selection = edge(index);
      let drag: ReturnType<typeof resizeDrag> | null = null;
      const record = deepClone(sheet);
      for (const offset of offsets) {
        const ids = { n: 0, seed };
        const mine = outcome(() =>
          withSeededIds({ ...ids }, () => {
            drag ??= resizeDrag(record, selection, flat);
            return drag.step(offset).sheet;
          }),
        );
        const plain = outcome(() => withSeededIds({ ...ids }, () => plainStep(deepClone(sheet), index, offset)));
        if (mine.startsWith("refused") || plain.startsWith("refused")) {
          // The plain step skips the edge checks; both must refuse, or neither.
          expect(mine.startsWith("refused")).toBe(plain.startsWith("refused"));
          continue;
        }
        // Compared as a flag: a failure would print two whole sheets.
        expect(mine === plain, `edge ${index} by ${offset}`).toBe(true);
        compared++;
      }
      expect(JSON.stringify(record)).toBe(JSON.stringify(sheet));
    }
    expect(compared).toBeGreaterThan(4);
  });

  it("replays only the new edit step per frame, and from the extrusion on for its outer edge", () => {
    const base = sheet();
    const ext = extrudeEdge(base, { kind: "boundary", ring: 0, index: 0 }, 30, 0, undefined, "h");
    let s = appendFeature(base, extrudeFeatureFrom(base, ext));
    const bottom = (x: Sheet) => {
      const ring = x.polygon[0];
      const y = Math.max(...ring.map((p) => p[1]));
      return ring.findIndex((p, i) => p[1] === y && ring[(i + 1) % ring.length][1] === y);
    };
    for (let k = 0; k < 4; k++) s = resizeSheetByEdge(s, edge(bottom(s)), [0, 0, 2], flat).sheet;
    s = rebuildSheet(s);
    const features = s.cad!.features.length;

    const side = resizeDrag(s, edge(bottom(s)), flat);
    for (const z of [1, 2, 3]) {
      const before = appliedSteps();
      side.step([0, 0, z]);
      expect(appliedSteps() - before).toBe(1);
    }

    const outer = s.topology!.edges.find((e) => e.id.endsWith(":outer"))!;
    const lengthen = resizeDrag(
      s,
      {
        mode: "edge",
        points: [],
        edges: [{ kind: "boundary", ring: 0, index: outer.index, id: outer.id }],
        face: null,
      },
      flat,
    );
    for (const z of [-1, -2]) {
      const before = appliedSteps();
      const r = lengthen.step([0, 0, z]);
      expect(appliedSteps() - before).toBe(features);
      expect(r.sheet.cad!.features).toHaveLength(features);
    }
  });
});
