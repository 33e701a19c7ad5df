// The net's dimension labels: number text, crossings, which labels a sheet has, and where they go.
import { describe, expect, test } from "vitest";
import { prepareProject } from "../document/project";
import { extrudeEdge, extrudeFeatureFrom } from "../history/extrude";
import { newProject } from "../model/factories";
import { emptySelection } from "../model/refs";
import { crease, rect, testSheet } from "../model/testSheets";
import type { Point, Project, Sheet } from "../model/types";
import {
  crossingIndex,
  formatDimension,
  labelText,
  layoutDimensionLabels,
  MEASURED_PIECE,
  netDimensionItems,
  splitAtCrossings,
  type NetDimension,
} from "./dimensions";
import { appendFeature } from "../history/edits";

function project(sheet: Sheet): Project {
  return prepareProject({ ...newProject(), sheets: [sheet] });
}

/** A 100 x 50 sheet with a mountain crease across at x = 40. */
const creased = () =>
  project(
    testSheet([rect(0, 0, 100, 50)], [{ ...crease("k", [40, 0], [40, 50], "mountain"), angle: 30 }], {
      anchor: [80, 25],
    }),
  );

describe("formatDimension", () => {
  test.each([
    [12.3456, "12.346"],
    [10.5, "10.5"],
    [7, "7"],
    [-0.0004, "0"],
    [0.1 + 0.2, "0.3"],
    [-3.25, "-3.25"],
  ])("%s reads %s", (x, text) => expect(formatDimension(x)).toBe(text));
});

describe("splitAtCrossings", () => {
  const a: Point = [0, 0];
  const b: Point = [10, 0];
  test.each([
    [
      "a crossing segment",
      [
        [
          [5, -1],
          [5, 1],
        ],
      ],
      [
        [0, 5],
        [5, 10],
      ],
    ],
    [
      "a collinear overlap",
      [
        [
          [2, 0],
          [4, 0],
        ],
      ],
      [
        [0, 2],
        [2, 4],
        [4, 10],
      ],
    ],
    [
      "a touch at an end",
      [
        [
          [10, 0],
          [10, 5],
        ],
      ],
      [[0, 10]],
    ],
    [
      "a segment ending short of it",
      [
        [
          [5, 1],
          [5, 0.5],
        ],
      ],
      [[0, 10]],
    ],
  ] as [string, [Point, Point][], [number, number][]][])("%s", (_, segments, xs) => {
    expect(splitAtCrossings(a, b, segments).map(([p, q]) => [p[0], q[0]])).toEqual(xs);
  });
  test("the grid of crossing segments hands every edge the segments that split it", () => {
    const segments: [Point, Point][] = Array.from({ length: 300 }, (_, k) => {
      const x = (k * 37) % 200;
      const y = (k * 53) % 150;
      return [
        [x, y],
        [x + ((k * 7) % 30) - 15, y + ((k * 11) % 40) - 20],
      ];
    });
    segments.push(
      [
        [0, 75],
        [200, 75],
      ],
      [
        [100, -10],
        [100, 300],
      ],
    );
    const near = crossingIndex(segments);
    for (const [a, b] of segments.slice(0, 80).concat(segments.slice(-2))) {
      expect(splitAtCrossings(a, b, near(a, b))).toEqual(splitAtCrossings(a, b, segments));
    }
  });

  test("a segment shorter than 1e-7 has no pieces", () => {
    expect(splitAtCrossings([0, 0], [0, 5e-8], [])).toEqual([]);
  });
});

describe("netDimensionItems", () => {
  test("edges crossed by a crease become read-only measured pieces; the crease and its fold angle get labels", () => {
    const p = creased();
    const s = p.sheets[0];
    const items = netDimensionItems(p, s, emptySelection("edge"));
    const pieces = items.filter((d) => d.readOnly);
    expect(pieces.map((d) => [d.label, Math.round(d.value)])).toEqual([
      [MEASURED_PIECE, 40],
      [MEASURED_PIECE, 60],
      [MEASURED_PIECE, 60],
      [MEASURED_PIECE, 40],
    ]);
    expect(pieces[0].id).toMatch(/:measurement:0$/);
    expect(pieces[1].id).toMatch(/:measurement:1$/);
    const right = items.find((d) => d.kind === "edge" && !d.readOnly && d.id !== "k")!;
    expect(right).toMatchObject({ value: 50, unit: "mm", labelSide: -1 });
    expect(right.label).toMatch(/^E\d+$/);
    const k = items.find((d) => d.kind === "edge" && d.id === "k")!;
    expect(k.labelSide).toBeUndefined();
    expect(items.find((d) => d.kind === "fold")).toMatchObject({ id: "k", value: -30, label: "折角", unit: "°" });
  });

  test("a bound edge shows its parameter; a selected edge is marked on the current sheet only", () => {
    const p = creased();
    const s = p.sheets[0];
    const right = netDimensionItems(p, s, null).find((d) => d.kind === "edge" && d.value === 50 && !d.readOnly)!;
    p.parameters = [
      {
        id: "p",
        name: "宽",
        expression: "50 mm",
        value: 50,
        unit: "mm",
        binding: { sheetId: s.id, edgeId: right.id, mode: "local" },
      },
    ];
    const sel = { ...emptySelection("edge"), edges: [{ kind: "boundary" as const, ring: 0, index: 1, id: right.id }] };
    const item = netDimensionItems(p, s, sel).find((d) => d.id === right.id)!;
    expect(item).toMatchObject({ label: "宽", parameter: "宽", selected: true });
    expect(netDimensionItems(p, s, null).find((d) => d.id === right.id)?.selected).toBeUndefined();
  });

  test("an extrusion with linked sides shows its length; its side edges say so", () => {
    const base = project(testSheet([rect(0, 0, 100, 50)], [], { anchor: [50, 25] })).sheets[0];
    const r = extrudeEdge(base, { kind: "boundary", ring: 0, index: 0 }, 30, 0);
    const s = appendFeature(base, extrudeFeatureFrom(base, r));
    const p = project(s);
    const items = netDimensionItems(p, p.sheets[0], null);
    expect(items.find((d) => d.kind === "extrusion")).toMatchObject({ value: 30, label: "拉伸长度（两侧共用）" });
    const side = items.find((d) => d.extrusionId !== undefined)!;
    expect(side).toMatchObject({ label: "拉伸侧边（共用长度）", linkedSides: true });
  });
});

describe("layoutDimensionLabels", () => {
  const edge = (over: Partial<NetDimension> = {}): NetDimension => ({
    sheetId: "s",
    kind: "edge",
    id: "e",
    a: [0, 0],
    b: [100, 0],
    value: 100,
    label: "E1",
    unit: "mm",
    ...over,
  });
  test("a 100 mm edge shows at 1 mm/px and is dropped at 4 mm/px unless selected", () => {
    expect(layoutDimensionLabels([edge()], 1, true, false)).toHaveLength(1);
    expect(layoutDimensionLabels([edge()], 4, true, false)).toHaveLength(0);
    expect(layoutDimensionLabels([edge({ selected: true })], 4, true, false)).toHaveLength(1);
  });
  test("toggles hide their unit; text never stands upside down; overlapping labels take the next offset or drop", () => {
    const fold = edge({ kind: "fold", unit: "°", value: -30, label: "折角" });
    expect(labelText(fold)).toBe("折角 -30°");
    expect(labelText(edge({ parameter: "A" }))).toBe("A · 100");
    expect(labelText(edge({ kind: "extrusion" }))).toBe("↗ 100");
    expect(layoutDimensionLabels([fold], 1, true, false)).toHaveLength(0);
    const [l] = layoutDimensionLabels([edge({ a: [100, 0], b: [0, 0], labelSide: -1 })], 1, true, false);
    expect(l.angle).toBe(0);
    expect([l.x, l.y]).toEqual([50, 10]);
    const same = layoutDimensionLabels(
      [edge({ id: "1" }), edge({ id: "2" }), edge({ id: "3" }), edge({ id: "4" })],
      1,
      true,
      false,
    );
    expect(same.map((x) => x.y)).toEqual([10, -14]);
  });
});
