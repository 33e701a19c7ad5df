import { Quaternion, Vector3 } from "three";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { foldDecomposition, foldPose, foldedMesh, foldedPoint } from "../model/fold";
import { nearestOnRing, pointInPolygon } from "../model/geometry";
import { deepClone } from "../model/json";
import type { Selection } from "../model/refs";
import { sampleProject } from "../model/samples";
import { crease, rect, rectSheet, testSheet } from "../model/testSheets";
import type { Point, Sheet } from "../model/types";
import {
  foldLinkage,
  foldPivot,
  linkageSolver,
  movePoints3D,
  packedStep,
  rotatePoints3D,
  spanningTree,
  type LinkageModel,
  type LinkageStep,
} from "./linkage";
import { foldSessionMesh } from "./sessionMesh";

const tray = (): Sheet => sampleProject("box").sheets[0];
/** The far edge of the tray's first arm (hinged on its first crease). */
const TIP: Point[] = [
  [45, 0],
  [225, 0],
];
const targetsOf = (sheet: Sheet, points: Point[]) => points.map((p) => foldedPoint(sheet, p, 1).toArray());
const withAngle = (sheet: Sheet, k: number, angle: number, direction: "valley" | "mountain"): Sheet => {
  const s = deepClone(sheet);
  s.creases[k].angle = angle;
  s.creases[k].direction = direction;
  return s;
};

// A fit ends at a wall-clock deadline as well as at its iteration cap. The clock stands still here,
// so the cap alone ends it and a loaded machine fits what an idle one does.
beforeEach(() => void vi.spyOn(performance, "now").mockReturnValue(0));
afterEach(() => void vi.restoreAllMocks());

describe("foldLinkage", () => {
  it.each<[string, number, "valley" | "mountain"]>([
    ["opens an arm to a reachable angle", 60, "valley"],
    ["drives a crease through 0 and flips it to a mountain", 30, "mountain"],
  ])("%s, changing only that arm's crease", (_n, angle, direction) => {
    const sheet = tray();
    const solver = foldLinkage(sheet, TIP, 1);
    expect(solver.variables).toEqual([sheet.creases[0].id]);
    const result = solver.fit(targetsOf(withAngle(sheet, 0, angle, direction), TIP));
    expect(result.remaining).toBeLessThan(1e-4);
    expect(result.limited).toBe(false);
    expect(result.sheet.creases[0].direction).toBe(direction);
    expect(result.sheet.creases[0].angle).toBeCloseTo(angle, 3);
    expect(result.sheet.creases.slice(1)).toEqual(sheet.creases.slice(1));
    expect(result.sheet.polygon).toEqual(sheet.polygon);
    expect(result.sheet.position).toEqual(sheet.position);
    expect(sheet.creases[0].angle).toBe(90);
    // The solver's pose and point are those of the kernel's pose of the result.
    const kernel = foldPose(result.sheet, 1).panels;
    solver.pose().forEach((p, i) => expect(p.matrix.equals(kernel[i].matrix)).toBe(true));
    expect(solver.point([135, 10]).distanceTo(foldedPoint(result.sheet, [135, 10], 1))).toBeLessThan(1e-9);
  });

  it("stops at the closest reachable pose and marks it limited, never past 180°", () => {
    const sheet = tray();
    const result = movePoints3D(sheet, TIP, [0, 0, 500], 1);
    expect(result.limited).toBe(true);
    expect(result.remaining).toBeGreaterThan(0.05);
    expect(result.sheet.creases[0].angle).toBeLessThanOrEqual(180);
  });

  it.each<[string, () => unknown, string]>([
    ["below full fold", () => foldLinkage(tray(), TIP, 0.5), "折纸联动前请将底部折叠进度设为 100%"],
    [
      "a sheet without creases",
      () => foldLinkage(rectSheet(), [[1, 1]], 1),
      "这张纸没有折痕；请先加折痕，或切换对象模式移动整张纸",
    ],
    ["no points", () => foldLinkage(tray(), [], 1), "请先选择需要移动的边、点或面"],
    [
      "every crease locked",
      () => {
        const s = tray();
        s.folding = { lockedCreases: s.creases.map((c) => c.id) };
        return foldLinkage(s, TIP, 1);
      },
      "所有折痕角度均已锁定，请先解除需要联动的折痕锁定",
    ],
    [
      "a point on the fixed face",
      () => foldLinkage(tray(), [[135, 105]], 1),
      "选区属于固定面，或连接的折痕已锁定；请更换固定面或解除锁定",
    ],
    [
      "the only path crease locked",
      () => {
        const s = tray();
        s.folding = { lockedCreases: [s.creases[0].id] };
        return foldLinkage(s, TIP, 1);
      },
      "选区属于固定面，或连接的折痕已锁定；请更换固定面或解除锁定",
    ],
    [
      "a point off the paper",
      () =>
        foldLinkage(
          tray(),
          [
            [100, 5],
            [5, 5],
          ],
          1,
        ),
      "选择引用已失效，请重新选边",
    ],
    ["targets of the wrong shape", () => foldLinkage(tray(), TIP, 1).fit([[0, 0, 0]]), "折叠目标无效"],
    [
      "a non-finite target",
      () =>
        foldLinkage(tray(), TIP, 1).fit([
          [0, 0, NaN],
          [0, 0, 0],
        ]),
      "折叠目标无效",
    ],
    [
      "a move along the hinge axis",
      () => movePoints3D(tray(), TIP, [10, 0, 0], 1),
      "该方向已到达纸张可移动范围，或选区属于固定面；请换方向、固定面或解除折痕锁定",
    ],
    ["a non-finite offset", () => movePoints3D(tray(), TIP, [0, Infinity, 0], 1), "位移必须是有效数字"],
    [
      "a non-finite rotation",
      () => rotatePoints3D(tray(), TIP, new Quaternion(NaN, 0, 0, 1), [0, 0, 0], 1),
      "旋转参数无效",
    ],
    [
      "a one-point rotation",
      () => rotatePoints3D(tray(), [[100, 5]], new Quaternion(), [0, 0, 0], 1),
      "请选边或面旋转；单个点没有旋转方向",
    ],
    ["a point() off the paper", () => foldLinkage(tray(), TIP, 1).point([-50, -50]), "选择引用失效"],
  ])("refuses %s", (_n, run, message) => {
    expect(run).toThrow(message);
  });

  it("rotates an arm about its hinge with rotatePoints3D", () => {
    const sheet = tray();
    const pivot = new Vector3(135, 0, 45);
    const q = new Quaternion().setFromAxisAngle(new Vector3(1, 0, 0), (-20 * Math.PI) / 180);
    const result = rotatePoints3D(sheet, TIP, q, pivot, 1);
    expect(result.remaining).toBeLessThan(1e-4);
    expect(Math.abs(result.sheet.creases[0].angle - 90)).toBeCloseTo(20, 3);
  });

  it("keeps a crease loop closed: every unlocked crease is a variable and the loop stays shut", () => {
    // Two whole creases crossing: four pieces linked in a ring.
    const sheet = testSheet(
      [rect(0, 0, 100, 100)],
      [crease("h", [0, 50], [100, 50], "valley"), crease("v", [50, 0], [50, 100], "valley")],
      {
        anchor: [25, 25],
      },
    );
    sheet.creases[0].angle = 60;
    sheet.creases[1].angle = 0;
    const corner: Point[] = [[100, 100]];
    const solver = foldLinkage(sheet, corner, 1);
    expect(solver.variables).toEqual(["h", "v"]);
    const result = solver.move([0, 10, 0]);
    const d = foldDecomposition(result.sheet);
    const tree = spanningTree(d);
    const pose = foldPose(result.sheet, 1, d).panels;
    for (let a = 0; a < d.pieces.length; a++) {
      for (const link of d.graph[a]) {
        if (tree.parent[link.to] === a || tree.parent[a] === link.to) continue;
        for (const e of [link.c.a, link.c.b]) {
          const pa = new Vector3(e[0], 0, e[1]).applyMatrix4(pose[a].matrix);
          const pb = new Vector3(e[0], 0, e[1]).applyMatrix4(pose[link.to].matrix);
          expect(pa.distanceTo(pb)).toBeLessThan(1e-5);
        }
      }
    }
    expect(result.sheet.creases[1].angle).toBeLessThan(1e-3);
  });

  it("refuses an open loop at the start", () => {
    const sheet = testSheet(
      [rect(0, 0, 100, 100)],
      [crease("h", [0, 50], [100, 50], "valley"), crease("v", [50, 0], [50, 100], "valley")],
      {
        anchor: [25, 25],
      },
    );
    expect(() => foldLinkage(sheet, [[100, 100]], 1)).toThrow("当前闭环折痕没有闭合，请先修复连接关系再拖动");
  });

  it("refuses a point on a piece no hinge reaches, and solves the reached part without a loop", () => {
    // The second crease is cut along its whole length: the right piece hangs from nothing.
    const sheet = testSheet(
      [rect(0, 0, 30, 10)],
      [crease("a", [10, 0], [10, 10], "valley"), crease("b", [20, 0], [20, 10], "valley")],
      {
        anchor: [5, 5],
        cuts: [{ id: "cut", a: [20, -1], b: [20, 11] }],
      },
    );
    expect(() => foldLinkage(sheet, [[25, 5]], 1)).toThrow("选择引用已失效，请重新选边");
    expect(foldLinkage(sheet, [[15, 5]], 1).variables).toEqual(["a"]);
  });

  it("puts every dragged point on the piece a scan of every piece finds", () => {
    // A 12 x 12 crease grid (169 pieces), two of its cells holding holes; points inside, on and
    // beside creases and hole edges, and within 1e-5 mm past the outline.
    const lines = Array.from({ length: 12 }, (_, i) => 10 * (i + 1));
    const sheet = testSheet(
      [rect(0, 0, 130, 130), rect(12, 12, 6, 6), rect(62, 33, 6, 4)],
      // Flat, so every loop of the grid is closed.
      [
        ...lines.map((x) => crease(`v${x}`, [x, 0], [x, 130], "valley")),
        ...lines.map((y) => crease(`h${y}`, [0, y], [130, y], "mountain")),
      ].map((c) => ({ ...c, angle: 0 })),
      { anchor: [65, 65] },
    );
    const pieces = foldDecomposition(sheet).pieces;
    const plain = (p: Point): number => {
      const k = pieces.findIndex(
        (x) => pointInPolygon(p, x) || x.some((r) => r.length > 0 && nearestOnRing(p, r).distance <= 1e-5),
      );
      return k;
    };
    const at = [0, 12, 18, 60, 62, 130];
    const points: Point[] = [
      [NaN, 5],
      [1e300, 5],
    ];
    for (const x of at)
      for (const y of at)
        for (const d of [0, 3.3, -0, 5e-6, -5e-6, 2e-5, -2e-5, 9.99999]) points.push([x + d, y], [x, y + d]);
    const held = points.filter((p) => plain(p) >= 0);
    let model: LinkageModel | undefined;
    const watch: LinkageStep = { ...packedStep, jacobian: (m) => ((model = m), packedStep.jacobian(m)) };
    const solver = linkageSolver(sheet, held, 1, watch);
    expect(model?.pointPiece).toEqual(held.map(plain));
    const loose = points.filter((p) => plain(p) === -1);
    expect(loose.length).toBeGreaterThan(10);
    for (const p of loose) expect(() => solver.point(p)).toThrow("选择引用失效");
  });

  it("continues from the last preview (warm start) and previews within the iteration cap", () => {
    const sheet = tray();
    const solver = foldLinkage(sheet, TIP, 1);
    const goal = targetsOf(withAngle(sheet, 0, 10, "valley"), TIP);
    const first = solver.fit(goal, { preview: true });
    const second = solver.fit(goal, { preview: true });
    expect(second.remaining).toBeLessThanOrEqual(first.remaining + 1e-12);
  });
});

describe("foldPivot", () => {
  const sheet = tray();
  const sel = (s: Partial<Selection>): Selection => ({ mode: "edge", points: [], edges: [], face: null, ...s });
  it.each<[string, Selection]>([
    ["the crease of an arm", sel({ edges: [{ kind: "crease", id: sheet.creases[0].id }] })],
    ["the arm's far outline edge", sel({ edges: [{ kind: "boundary", ring: 0, index: 0 }] })],
  ])("finds the arm and its hinge from %s", (_n, selection) => {
    const info = foldPivot(sheet, selection, 1);
    expect(info.creaseId).toBe(sheet.creases[0].id);
    expect(info.activeFace).not.toBe(info.fixedFace);
    expect(info.pivot.distanceTo(foldedPoint(sheet, [135, 45], 1))).toBeLessThan(1e-9);
    expect(info.points.length).toBe(4);
  });

  it.each<[string, Selection, number, string]>([
    ["below full fold", sel({ edges: [{ kind: "crease", id: sheet.creases[0].id }] }), 0.3, "请先将折叠进度设为 100%"],
    [
      "two edges",
      sel({
        edges: [
          { kind: "boundary", ring: 0, index: 0 },
          { kind: "boundary", ring: 0, index: 1 },
        ],
      }),
      1,
      "多轴折叠请选择一条边或一个面；整对象旋转请按 R",
    ],
    [
      "the fixed face",
      sel({ mode: "face", face: foldDecomposition(sheet).root }),
      1,
      "当前选区属于固定面，请选活动面或更换固定面",
    ],
    ["a missing face", sel({ mode: "face", face: 40 }), 1, "这条边没有可折叠的连接面，请先加折痕"],
  ])("refuses %s", (_n, selection, fold, message) => {
    expect(() => foldPivot(sheet, selection, fold)).toThrow(message);
  });
});

describe("foldSessionMesh", () => {
  it("matches the kernel's folded mesh after a fit and rewrites positions in place", () => {
    const sheet = tray();
    const solver = foldLinkage(sheet, TIP, 1);
    const mesh = foldSessionMesh(solver, sheet);
    const position = mesh.geometry.getAttribute("position");
    const array = position.array;
    const result = solver.fit(targetsOf(withAngle(sheet, 0, 45, "valley"), TIP));
    mesh.update();
    expect(mesh.geometry.getAttribute("position").array).toBe(array);
    const kernel = foldedMesh(result.sheet, 1).data;
    expect(Array.from(mesh.geometry.getIndex()!.array)).toEqual(kernel.indices);
    kernel.positions.forEach((x, i) => expect(Math.abs(array[i] - x)).toBeLessThan(1e-3));
  });
});
