import { Matrix4 } from "three";
import { describe, expect, it } from "vitest";
import { extrudeEdge, extrudeFeatureFrom } from "../history/extrude";
import { polygonBounds } from "../model/geometry";
import type { Selection } from "../model/refs";
import { rectSheet } from "../model/testSheets";
import type { Sheet } from "../model/types";
import { resizeSheetByEdge } from "./resize";
import { ensureCad } from "../history/topology";
import { appendFeature } from "../history/edits";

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
