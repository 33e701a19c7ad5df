import { describe, expect, it } from "vitest";
import { sheetFaces } from "../model/faces";
import { deepClone } from "../model/json";
import { withoutShortcuts } from "../model/shortcuts";
import { rectSheet } from "../model/testSheets";
import type { PathNode, Point, Sheet } from "../model/types";
import { featurePointOf } from "./featurePoints";
import { forgetKeptStates } from "./keptStates";
import { holeRunsTogether, rebuildSheet } from "./replay";
import { ensureCad } from "./topology";
import type { Feature, HoleFeature, HoleProfile } from "./types";

/** The rebuilt sheet as text (key order included), or the failure's message. */
function outcome(run: () => Sheet): string {
  try {
    return JSON.stringify(run());
  } catch (err) {
    return `failed: ${(err as Error).message}`;
  }
}

const plain = (sheet: Sheet, stop?: string) => outcome(() => withoutShortcuts(() => rebuildSheet(sheet, stop)));
const quick = (sheet: Sheet, stop?: string) => outcome(() => rebuildSheet(sheet, stop));

const square = (w: number): HoleProfile => ({ kind: "rectangle", width: w, height: w, radius: 0 });

function creaseAt(sheet: Sheet, x: number, id: string): Feature {
  const rebuilt = rebuildSheet(sheet);
  return {
    id,
    kind: "crease",
    a: featurePointOf(rebuilt, [x, 0]),
    b: featurePointOf(rebuilt, [x, 180]),
    crease: { id, a: [x, 0], b: [x, 180], angle: 90, direction: "valley", side: 1 },
  };
}

/** A 240 x 180 sheet, with a crease at x = 120 when `creased`, and the features. */
function sheetWith(creased: boolean, holes: (s: Sheet) => Feature[]): Sheet {
  const s = ensureCad(rectSheet());
  if (creased) s.cad!.features.push(creaseAt(s, 120, "k0"));
  for (const f of holes(s)) s.cad!.features.push(f);
  return s;
}

/** n squares of the given size on one face, in rows of 6. */
function grid(faceId: string, n: number, size = 2, from = 0): HoleFeature[] {
  return Array.from({ length: n }, (_, i) => ({
    id: `h${from + i}`,
    kind: "hole",
    faceId,
    uv: [((i % 6) + 0.5) / 6, (Math.floor(i / 6) + 0.5) / 6] as Point,
    profile: square(size),
  }));
}

/** n squares, then one overlapping the first. */
const touching =
  (n: number) =>
  (s: Sheet): Feature[] => [
    ...grid(`${s.id}:face:base`, n),
    { ...grid(`${s.id}:face:base`, 1, 2, n)[0], uv: [0.5 / 6 + 0.001, 0.5 / 6] },
  ];

describe("runs of single holes replayed together", () => {
  it.each<[string, boolean, (s: Sheet) => Feature[], boolean]>([
    ["ten squares on the one face", false, (s) => grid(`${s.id}:face:base`, 10), true],
    ["seven squares: too short a run", false, (s) => grid(`${s.id}:face:base`, 7), false],
    [
      "a square touching one before after nine: the nine go together, the step's message stays",
      false,
      touching(9),
      true,
    ],
    ["a square touching one before after five: too short a run, the step's message stays", false, touching(5), false],
    [
      "a square over the outer edge (it changes the outline, no ring is added)",
      false,
      (s) => [...grid(`${s.id}:face:base`, 9), { ...grid(`${s.id}:face:base`, 1, 2, 9)[0], uv: [1, 0.5] }],
      false,
    ],
    [
      "squares in both faces of a creased sheet",
      true,
      (s) => {
        const faces = sheetFaces(rebuildSheet(s)).map((f) => f.id);
        return [...grid(faces[0], 9), ...grid(faces[1], 9, 2, 9)];
      },
      true,
    ],
  ])("%s: the plain replay's sheet, names and labels", (name, creased, holes, together) => {
    forgetKeptStates();
    const s = sheetWith(creased, holes);
    const before = holeRunsTogether();
    const mine = quick(s);
    expect(holeRunsTogether() > before).toBe(together);
    expect(mine).toBe(plain(s));
    // The overlapping square's own step fails, after the run before it.
    if (name.startsWith("a square touching"))
      expect(mine).toMatch(new RegExp(`^failed: 步骤 ${s.cad!.features.length} \\[hole / h`));
  });

  it.each<[string, boolean, number]>([
    ["the sixth square takes the anchor", false, 5],
    ["the first square takes the anchor", false, 0],
    ["locked creases, a square beside the crease", true, 4],
  ])("keeps the plain replay's creases, locks and anchor along a run: %s", (_, creased, at) => {
    forgetKeptStates();
    const s = sheetWith(creased, (x) => {
      const faceId = creased ? sheetFaces(rebuildSheet(x)).map((f) => f.id)[0] : `${x.id}:face:base`;
      const holes = grid(faceId, 12);
      // On the creased sheet the face is the left half: its right edge is the crease.
      holes[at].uv = creased ? [0.99, 0.5] : [0.5, 0.5];
      return holes;
    });
    s.folding = { ...s.folding, lockedCreases: ["k0", "gone"] };
    const before = holeRunsTogether();
    const mine = quick(s);
    expect(holeRunsTogether()).toBeGreaterThan(before);
    expect(mine).toBe(plain(s));
  });

  it.each<[string, number, boolean]>([
    ["2e-4 mm from the outer edge: within the outer edge's grown box", 2e-4, true],
    ["1e-6 mm from the outer edge: it opens the outline", 1e-6, false],
  ])("a square of a run %s: the plain replay's sheet, names and labels", (_, gap, together) => {
    forgetKeptStates();
    const s = sheetWith(false, () => []);
    const holes = grid(`${s.id}:face:base`, 12);
    holes[5].uv = [(239 - gap) / 240, 0.5];
    for (const f of holes) s.cad!.features.push(f);
    const before = holeRunsTogether();
    const mine = quick(s);
    expect(holeRunsTogether() > before).toBe(together);
    expect(mine).toBe(plain(s));
  });

  it("gives the plain replay after edits inside a run, and when stopping inside one", () => {
    forgetKeptStates();
    const s = sheetWith(false, (x) => grid(`${x.id}:face:base`, 30));
    expect(quick(s)).toBe(plain(s));
    const features = s.cad!.features as HoleFeature[];
    for (const k of [3, 17, 29]) {
      const edited = deepClone(s);
      (edited.cad!.features[k] as HoleFeature).uv = [features[k].uv[0] + 0.01, features[k].uv[1]];
      expect(quick(edited)).toBe(plain(edited));
      expect(quick(edited, features[k - 1].id)).toBe(plain(edited, features[k - 1].id));
    }
  });

  it("gives the plain replay's sheet or message on random runs: one face or several, near, touching, over the edge", () => {
    let seed = 7;
    const rnd = () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;
    const pen = (w: number, h: number): HoleProfile => {
      const nodes: PathNode[] = [
        { point: [-w / 2, -h / 2], out: [0, -h] },
        { point: [w / 2, -h / 2] },
        { point: [0, h / 2], in: [w / 2, h / 2] },
      ];
      return { kind: "pen", width: w, height: h, radius: 0, nodes };
    };
    const profile = (): HoleProfile => {
      const w = 0.5 + rnd() * 6;
      const r = rnd();
      if (r < 0.15) return pen(w, w);
      if (r < 0.3) return { kind: "circle", width: w, height: w, radius: 0 };
      if (r < 0.4) return { kind: "rounded", width: w, height: w * 1.5, radius: w / 4 };
      return square(w);
    };
    let together = 0;
    for (let round = 0; round < 8; round++) {
      forgetKeptStates();
      const s = sheetWith(round % 2 === 1, () => []);
      const faces = sheetFaces(rebuildSheet(s)).map((f) => f.id);
      let last: Point = [0.5, 0.5];
      for (let k = 0; k < 40; k++) {
        const r = rnd();
        // Mostly apart, now and then next to the hole before, over the outline or on another face.
        const uv: Point =
          r < 0.05
            ? [last[0] + 0.01, last[1]]
            : r < 0.1
              ? [rnd() < 0.5 ? 0 : 1, rnd()]
              : [0.05 + rnd() * 0.9, 0.05 + rnd() * 0.9];
        const faceId = round % 4 === 3 ? faces[Math.floor(rnd() * faces.length)] : faces[0];
        s.cad!.features.push({ id: `h${k}`, kind: "hole", faceId, uv, profile: profile() } as HoleFeature);
        last = uv;
      }
      const before = holeRunsTogether();
      const mine = quick(s);
      together += holeRunsTogether() - before;
      expect(mine).toBe(plain(s));
      const middle = s.cad!.features[20].id;
      expect(quick(s, middle)).toBe(plain(s, middle));
    }
    expect(together).toBeGreaterThan(0);
  });
});

describe("a run reaching the ring limit", () => {
  it("keeps the steps before the limit together and fails the next with its own message", () => {
    forgetKeptStates();
    // A base holding 503 holes: the ninth square of the run would make ring 513.
    const holed = rebuildSheet(sheetWith(false, (s) => grid20(`${s.id}:face:base`, 503)));
    delete holed.cad;
    delete holed.topology;
    const s = ensureCad(holed);
    grid(`${s.id}:face:base`, 10, 0.5, 600).forEach((f, i) =>
      s.cad!.features.push({ ...f, uv: [(i + 0.5) / 10, 0.97] }),
    );
    const before = holeRunsTogether();
    const mine = quick(s);
    expect(holeRunsTogether()).toBeGreaterThan(before);
    expect(mine).toMatch(/^failed: 步骤 9 \[hole \/ h608\]/);
    expect(mine).toBe(plain(s));
  });
});

/** n squares of 2 mm on one face, in rows of 24 over the upper nine tenths. */
function grid20(faceId: string, n: number): HoleFeature[] {
  return Array.from({ length: n }, (_, i) => ({
    id: `b${i}`,
    kind: "hole",
    faceId,
    uv: [((i % 24) + 0.5) / 24, ((Math.floor(i / 24) + 0.5) / 22) * 0.9] as Point,
    profile: square(1),
  }));
}
