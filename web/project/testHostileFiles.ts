// Seeded generator of hostile project files: valid projects with a few random, targeted damages.
import { newProject } from "../model/factories";
import { damageJson, nestedValue, seededRandom, setOwn, slots } from "../model/testFuzz";
import { sampleProject } from "../model/samples";
import type { Project } from "../model/types";
import { projectFileText, readProjectText } from "./projectFiles";

type Json = unknown;
type Rec = Record<string, Json>;

export { seededRandom };

const STAMP = new Date("2026-01-02T03:04:05.006Z");

/**
 * A project whose first sheet holds one feature of most kinds (a hole, a hole batch with a pattern,
 * an extrusion, a crease), so that damage reaches every part of the history.
 */
export function featureProject(): Project {
  const p = readProjectText(projectFileText(newProject(), STAMP));
  const sheet = p.sheets[0];
  const face = `${sheet.id}:face:base`;
  const crease = { id: "k1", a: [60, -40], b: [60, 180], angle: 90, direction: "valley", side: 1 };
  (sheet.cad!.features as unknown[]) = [
    {
      id: "h1",
      kind: "hole",
      faceId: face,
      uv: [0.3, 0.5],
      profile: { kind: "rectangle", width: 20, height: 10, radius: 0 },
    },
    {
      id: "b1",
      kind: "holeBatch",
      faceId: face,
      holes: [
        {
          id: "bh1",
          uv: [0.7, 0.3],
          profile: { kind: "circle", width: 8, height: 8, radius: 0 },
          rotation: 0,
          enabled: true,
        },
      ],
      patterns: [
        {
          id: "pt1",
          sourceId: "bh1",
          kind: "horizontal",
          spacing: "gap",
          count: 3,
          rows: 1,
          columns: 1,
          gapX: 4,
          gapY: 4,
          members: ["bh1"],
        },
      ],
    },
    {
      id: "x1",
      kind: "extrude",
      edgeId: sheet.cad!.baseEdgeIds[0][0],
      length: 40,
      angle: 90,
      direction: [0, -1],
      hingeId: "x1-hinge",
    },
    { id: "k1", kind: "crease", a: { uv: [0.25, 0] }, b: { uv: [0.25, 1] }, crease },
  ];
  p.groups = [{ id: "g1", name: "组", members: [{ sheetId: sheet.id, kind: "crease", id: "k1" }] }];
  return readProjectText(projectFileText(p, STAMP));
}

/** The saved texts the generator damages: the three samples and `featureProject`. */
export function hostileBases(): string[] {
  const samples = ["box", "insert", "liner"].map((k) => readProjectText(projectFileText(sampleProject(k), STAMP)));
  return [...samples, featureProject()].map((p) => projectFileText(p, STAMP));
}

/** Sets an own key, so "__proto__" stays a key instead of changing the prototype. */
export const setKey = setOwn;

const HOSTILE_VALUES: ((r: () => number) => Json)[] = [
  () => null,
  () => true,
  () => 0,
  () => -1,
  () => 0.009,
  () => 180.5,
  () => 9999999,
  () => 1e7,
  () => -1e300,
  () => 1e-9,
  () => "",
  () => "x",
  () => "mountain",
  () => "__proto__",
  () => "盒\ud800",
  () => [],
  () => ({}),
  () => [0, 0],
  () => [0, 0, 0],
  () => [1e6, -1e6],
  () => [
    [0, 0],
    [1, 0],
    [1, 1],
  ],
  () => ({ polluted: true }),
  (r) => nestedValue(120 + Math.floor(r() * 12)),
  (r) => Array(Math.floor(r() * 600)).fill(0),
];

const KEYS = [
  "__proto__",
  "constructor",
  "prototype",
  "toString",
  "valueOf",
  "hasOwnProperty",
  "topology",
  "extra",
  "cad",
  "imported",
  "folding",
  "id",
  "kind",
];

const pick = <T>(r: () => number, list: readonly T[]): T => list[Math.floor(r() * list.length)];

const crease = (id: string, a: number[], b: number[]) => ({ id, a, b, angle: 90, direction: "valley", side: 1 });

/** Damages aimed at the histories: the places where a file's history and its sheets disagree. */
const HISTORY_DAMAGE: ((cad: Rec, r: () => number) => void)[] = [
  (cad) => {
    const base = cad.base as Rec;
    const list = base.creases as Json[];
    list.push(list.length > 0 ? structuredClone(list[0]) : crease("d", [1, 0], [1, 10]));
    if (list.length === 1) list.push(crease("d", [2, 0], [2, 10]));
  },
  (cad) => ((cad.base as Rec).creases = [crease("short", [5, 5], [5, 5.005])]),
  (cad) => ((cad.base as Rec).creases = Array.from({ length: 25 }, (_, i) => crease(`c${i}`, [i + 1, 0], [i + 1, 10]))),
  (cad, r) => {
    const far = (r() < 0.5 ? -1 : 1) * 10 ** (2 + Math.floor(r() * 5));
    (cad.features as Json[]).push({
      id: "far",
      kind: "crease",
      a: { uv: [far, 0] },
      b: { uv: [0.5, 1] },
      crease: crease("far", [0, 0], [0, 1]),
    });
  },
  (cad) => {
    const f = cad.features as Json[];
    if (f.length > 1) f.push(f[0], f.splice(1, 1)[0]);
  },
  (cad) => {
    const f = cad.features as Json[];
    if (f.length > 0) f.push(structuredClone(f[f.length - 1]));
  },
  (cad) => (cad.deletedLines = { creases: ["k1", "x1-hinge"], cuts: [] }),
  (cad, r) => {
    for (let i = 0; i < 26; i++)
      (cad.features as Json[]).push({
        id: `n${i}`,
        kind: "crease",
        a: { uv: [r(), 0] },
        b: { uv: [r(), 1] },
        crease: crease(`n${i}`, [0, 0], [0, 1]),
      });
  },
];

/**
 * The text of a hostile project file for the seed: one of `bases` with one to three damages (a
 * member replaced by a hostile value, an odd key added, a member removed, a list entry repeated
 * or dropped, a number scaled, a member replaced by a copy of another, or a damage aimed at a
 * history). Always well-formed JSON; the same seed and bases give the same text.
 */
export function hostileProjectText(seed: number, bases: readonly string[]): string {
  const r = seededRandom(seed);
  const root = JSON.parse(pick(r, bases)) as Rec;
  const damages = 1 + Math.floor(r() * 3);
  // Damages aimed at a history: the places where a file's history and its sheets disagree.
  const history = () => {
    const sheets = (Array.isArray(root.sheets) ? root.sheets : []).filter(
      (x): x is Rec =>
        typeof x === "object" && x !== null && typeof (x as Rec).cad === "object" && (x as Rec).cad !== null,
    );
    const cad = sheets.length > 0 ? (pick(r, sheets).cad as Rec) : undefined;
    if (
      cad &&
      typeof cad.base === "object" &&
      cad.base !== null &&
      Array.isArray((cad.base as Rec).creases) &&
      Array.isArray(cad.features)
    ) {
      pick(r, HISTORY_DAMAGE)(cad, r);
    }
  };
  const added = () => (r() < 0.5 ? { polluted: true } : pick(r, HOSTILE_VALUES)(r));
  for (let d = 0; d < damages; d++) damageJson(r, slots(root), HOSTILE_VALUES, KEYS, added, history);
  return JSON.stringify(root, null, r() < 0.5 ? 2 : undefined);
}
