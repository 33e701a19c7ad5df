// Seeded generator of editing sequences: sheets whose histories grow and change the way the
// workbench's edits make them (holes, hole batches, creases, cuts, extrusions, vertex and crease
// drags, angle edits, line deletions and parameter changes), for the replay's differential tests.
import { sheetFaces } from "../model/faces";
import { polygonBounds } from "../model/geometry";
import { deepClone } from "../model/json";
import { flattenBezierPath } from "../model/path";
import { withoutShortcuts } from "../model/shortcuts";
import { boxCross, seededRandom } from "../model/testSheets";
import type { PathNode, Point, Sheet } from "../model/types";
import { validateSheetGeometry } from "../model/validity";
import { appendFeature, captureSheet, cutSheetFeature, deleteSheetLines } from "./edits";
import { extrudeEdge, extrudeFeatureFrom } from "./extrude";
import { applyHolePattern } from "./holeBatchEdit";
import { addCrease } from "./lines";
import { rebuildSheet } from "./replay";
import { ensureCad } from "./topology";
import type { BatchHole, Feature, HoleBatchFeature, HoleProfile, LocalDimension } from "./types";

type Random = () => number;

/** Replaces the random identifiers with a seeded sequence while `run` runs; `state` carries it on between runs. */
export function withSeededIds<T>(state: { n: number; seed: number }, run: () => T): T {
  const c = globalThis.crypto as unknown as Record<string, unknown>;
  const next = (): string => {
    state.n++;
    const h = (Math.imul(state.seed ^ state.n, 2654435761) >>> 0).toString(16).padStart(8, "0");
    return `${h}-${state.n.toString(16).padStart(4, "0")}-4000-8000-${state.seed.toString(16).padStart(12, "0")}`;
  };
  const fill = (bytes: Uint8Array) => {
    for (let i = 0; i < bytes.length; i++) {
      state.n++;
      bytes[i] = Math.imul(state.seed ^ state.n, 2654435761) >>> 24;
    }
    return bytes;
  };
  Object.defineProperty(c, "randomUUID", { value: next, configurable: true, writable: true });
  Object.defineProperty(c, "getRandomValues", { value: fill, configurable: true, writable: true });
  try {
    return run();
  } finally {
    delete c.randomUUID;
    delete c.getRandomValues;
  }
}

const pick = <T>(r: Random, list: readonly T[]): T => list[Math.floor(r() * list.length)];

function startSheet(r: Random): Sheet {
  const base: Sheet = {
    id: "sheet-a",
    name: "纸张 01",
    polygon: [],
    creases: [],
    thickness: 0.4,
    color: "#eee5d4",
    position: [0, 0, 0],
    rotation: [0, 0, 0],
    anchor: [120, 90],
  };
  const shape = Math.floor(r() * 5);
  if (shape === 0) {
    base.polygon = [
      [
        [0, 0],
        [240, 0],
        [240, 180],
        [0, 180],
      ],
    ];
  } else if (shape === 1) {
    // The box sample's cross with its four creases.
    base.polygon = [boxCross()];
    base.anchor = [135, 105];
    base.creases = [
      { id: "c-top", a: [45, 45], b: [225, 45], angle: 90, direction: "valley", side: -1 },
      { id: "c-right", a: [225, 45], b: [225, 165], angle: 90, direction: "valley", side: -1 },
      { id: "c-bottom", a: [45, 165], b: [225, 165], angle: 90, direction: "valley", side: -1 },
      { id: "c-left", a: [45, 45], b: [45, 165], angle: 90, direction: "valley", side: -1 },
    ];
  } else if (shape === 2) {
    // An L with a slanted edge.
    base.polygon = [
      [
        [0, 0],
        [160, 0],
        [160, 70],
        [90, 90],
        [90, 180],
        [0, 180],
      ],
    ];
    base.anchor = [40, 60];
  } else if (shape === 3) {
    // A pen outline with one curved side.
    const nodes: PathNode[] = [
      { point: [0, 0] },
      { point: [200, 0], out: [230, 40] },
      { point: [200, 150] },
      { point: [0, 150] },
    ];
    base.outlinePath = nodes;
    base.polygon = [flattenBezierPath(nodes)];
    base.anchor = [100, 75];
  } else {
    // A rectangle with a hole of its own in the base.
    base.polygon = [
      [
        [0, 0],
        [220, 0],
        [220, 160],
        [0, 160],
      ],
      [
        [150, 100],
        [190, 100],
        [190, 130],
        [150, 130],
      ],
    ];
    base.anchor = [60, 60];
  }
  return ensureCad(base);
}

function profile(r: Random): HoleProfile {
  const w = 2 + r() * 22;
  const h = 2 + r() * 22;
  const kind = pick(r, ["rectangle", "circle", "ellipse", "rounded", "rectangle", "pen"] as const);
  if (kind === "pen") {
    const nodes: PathNode[] = [
      { point: [-w / 2, -h / 2], out: [0, -h] },
      { point: [w / 2, -h / 2] },
      { point: [0, h / 2], in: [w / 2, h / 2] },
    ];
    return { kind, width: w, height: h, radius: 0, nodes };
  }
  return { kind, width: w, height: h, radius: kind === "rounded" ? Math.min(w, h) / 4 : 0 };
}

function uv(r: Random): Point {
  const x = r();
  // Now and then over the outline or near a face's border.
  if (x < 0.06) return [r() < 0.5 ? 0 : 1, r()];
  return [0.06 + r() * 0.88, 0.06 + r() * 0.88];
}

function faceIdOf(r: Random, sheet: Sheet): string | undefined {
  const faces = sheetFaces(sheet);
  return faces.length > 0 ? pick(r, faces).id : undefined;
}

/** One editing operation on the sheet: its result, or undefined when the edit is refused or does not apply. */
type Edit = (r: Random, sheet: Sheet) => Sheet | Sheet[] | undefined;

const hole: Edit = (r, sheet) => {
  const faceId = faceIdOf(r, sheet);
  if (!faceId) return undefined;
  const f: Feature = { id: crypto.randomUUID(), kind: "hole", faceId, uv: uv(r), profile: profile(r) };
  return appendFeature(sheet, f);
};

const batch: Edit = (r, sheet) => {
  const faceId = faceIdOf(r, sheet);
  if (!faceId) return undefined;
  const holes: BatchHole[] = Array.from({ length: 1 + Math.floor(r() * 5) }, () => ({
    id: crypto.randomUUID(),
    uv: uv(r),
    profile: profile(r),
    rotation: r() < 0.6 ? 0 : Math.round(r() * 360),
    enabled: r() > 0.1,
  }));
  let f: HoleBatchFeature = { id: crypto.randomUUID(), kind: "holeBatch", faceId, holes, patterns: [] };
  if (r() < 0.4) {
    const grid = r() < 0.3;
    f = applyHolePattern(f, {
      id: crypto.randomUUID(),
      sourceId: holes[0].id,
      kind: grid ? "grid" : pick(r, ["horizontal", "vertical"] as const),
      spacing: pick(r, ["gap", "center"] as const),
      count: 2 + Math.floor(r() * 3),
      rows: 2,
      columns: 2,
      gapX: 2 + r() * 10,
      gapY: 2 + r() * 10,
      members: [holes[0].id],
    });
  }
  return appendFeature(sheet, f);
};

/** A crease across the sheet, slanted one time in four unless `square`. */
const creaseAcross =
  (square: boolean): Edit =>
  (r, sheet) => {
    const l = deepClone(sheet);
    const b = polygonBounds(l.polygon);
    const vertical = r() < 0.5;
    const t = 0.15 + r() * 0.7;
    const slanted = r() < 0.25 && !square;
    const slant = slanted ? (r() - 0.5) * 0.3 : 0;
    const a: Point = vertical ? [b.x + t * b.w, b.y - 10] : [b.x - 10, b.y + t * b.h];
    const c: Point = vertical ? [b.x + (t + slant) * b.w, b.y + b.h + 10] : [b.x + b.w + 10, b.y + (t + slant) * b.h];
    const made = addCrease(l, a, c);
    made.angle = Math.round(r() * 180);
    if (r() < 0.5) made.direction = "mountain";
    captureSheet(sheet, l);
    return l;
  };

const crease = creaseAcross(false);

const cut: Edit = (r, sheet) => {
  const b = polygonBounds(sheet.polygon);
  const t = 0.2 + r() * 0.6;
  const points: Point[] =
    r() < 0.5
      ? [
          [b.x + t * b.w, b.y - 5],
          [b.x + (t + (r() - 0.5) * 0.2) * b.w, b.y + b.h + 5],
        ]
      : [
          [b.x - 5, b.y + t * b.h],
          [b.x + b.w + 5, b.y + (t + (r() - 0.5) * 0.2) * b.h],
        ];
  return cutSheetFeature(sheet, points);
};

const extrude: Edit = (r, sheet) => {
  const edges = (sheet.topology?.edges ?? []).filter((e) => e.ring === 0 && !e.curved);
  if (edges.length === 0) return undefined;
  const e = pick(r, edges);
  const result = extrudeEdge(
    sheet,
    { kind: "boundary", ring: 0, index: e.index },
    5 + r() * 40,
    Math.round(r() * 180 - 90),
  );
  return appendFeature(sheet, extrudeFeatureFrom(sheet, result));
};

/** A coordinate as typed: two decimals. */
const typed = (v: number): number => Math.round(v * 100) / 100;

const dragVertex: Edit = (r, sheet) => {
  const l = deepClone(sheet);
  const d: Point = [(r() - 0.5) * 8, (r() - 0.5) * 8];
  if (Array.isArray(l.outlinePath) && l.outlinePath.length > 0) {
    const node = pick(r, l.outlinePath);
    node.point = [node.point[0] + d[0], node.point[1] + d[1]];
    if (node.in) node.in = [node.in[0] + d[0], node.in[1] + d[1]];
    if (node.out) node.out = [node.out[0] + d[0], node.out[1] + d[1]];
    l.polygon[0] = flattenBezierPath(l.outlinePath);
  } else {
    const ring = l.polygon[r() < 0.85 ? 0 : Math.floor(r() * l.polygon.length)];
    const i = Math.floor(r() * ring.length);
    const old = ring[i];
    ring[i] = [typed(old[0] + d[0]), typed(old[1] + d[1])];
    // Crease ends on the moved corner go with it, as the net editor moves them.
    for (const c of l.creases) {
      for (const k of ["a", "b"] as const) {
        if (Math.hypot(c[k][0] - old[0], c[k][1] - old[1]) < 1e-6) c[k] = [ring[i][0], ring[i][1]];
      }
    }
  }
  validateSheetGeometry(l);
  captureSheet(sheet, l);
  return l;
};

const dragCreaseEnd: Edit = (r, sheet) => {
  if (sheet.creases.length === 0) return undefined;
  const l = deepClone(sheet);
  const c = pick(r, l.creases);
  const k = r() < 0.5 ? "a" : "b";
  const dx = c.b[0] - c.a[0];
  const dy = c.b[1] - c.a[1];
  const s = (r() - 0.5) * 0.2;
  c[k] = [typed(c[k][0] + s * dx), typed(c[k][1] + s * dy)];
  captureSheet(sheet, l);
  return l;
};

const angle: Edit = (r, sheet) => {
  if (sheet.creases.length === 0) return undefined;
  const l = deepClone(sheet);
  const c = pick(r, l.creases);
  c.angle = Math.round(r() * 180);
  if (r() < 0.3) c.direction = c.direction === "valley" ? "mountain" : "valley";
  if (r() < 0.2) l.anchor = [l.anchor[0] + (r() - 0.5), l.anchor[1] + (r() - 0.5)];
  captureSheet(sheet, l);
  return l;
};

const deletion: Edit = (r, sheet) => {
  const lines = [
    ...sheet.creases.map((c) => ({ sheetId: sheet.id, kind: "crease" as const, id: c.id })),
    ...(sheet.cuts ?? []).map((c) => ({ sheetId: sheet.id, kind: "cut" as const, id: c.id })),
  ];
  if (lines.length === 0) return undefined;
  return deleteSheetLines(sheet, [pick(r, lines)]);
};

/** A parameter's new value reaching the history: an extrusion length, a hole size, or a local dimension. */
const parameter: Edit = (r, sheet) => {
  const copy = deepClone(sheet);
  const cad = copy.cad!;
  const features = cad.features;
  const x = r();
  if (x < 0.6 && features.length > 0) {
    const f = pick(r, features);
    const scale = 0.8 + r() * 0.4;
    if (f.kind === "extrude") f.length = Math.max(1, f.length * scale);
    else if (f.kind === "hole") f.profile = { ...f.profile, width: f.profile.width * scale };
    else if (f.kind === "holeBatch" && f.holes.length > 0) {
      const h = pick(r, f.holes);
      h.profile = { ...h.profile, width: h.profile.width * scale };
    } else return undefined;
  } else {
    const stage = features.length > 0 && r() < 0.7 ? pick(r, features).id : "base";
    const at = rebuildSheet(copy, stage);
    const edges = (at.topology?.edges ?? []).filter((e) => e.ring === 0 && !e.curved);
    if (edges.length === 0) return undefined;
    const e = pick(r, edges);
    const now = Math.hypot(e.b[0] - e.a[0], e.b[1] - e.a[1]);
    const dim: LocalDimension = {
      // Replays make throwaway shape records with fresh ids, a full replay more than one that goes on
      // from a kept state: this id is drawn from the edit's own sequence.
      parameterId: `p-${Math.floor(r() * 1e9)}`,
      edgeId: e.id,
      stage,
      length: Math.max(1, now + (r() - 0.5) * 6),
    };
    cad.localDimensions = [...(cad.localDimensions ?? []), dim];
  }
  return rebuildSheet(copy);
};

/** Edits other than by the history: colour and name travel through a replay unread. */
const retouch: Edit = (r, sheet) => {
  const copy = deepClone(sheet);
  if (r() < 0.5) copy.color = pick(r, ["#eee5d4", "#d5dfd9", "#AABBCC"]);
  else copy.name = `纸张 ${Math.floor(r() * 100)}`;
  return rebuildSheet(copy);
};

/** The edits and how often each is drawn (unless a sequence is given a mix of its own). */
export const EDITS: readonly (readonly [string, Edit, number])[] = [
  ["squareCrease", creaseAcross(true), 0],
  ["hole", hole, 6],
  ["batch", batch, 4],
  ["crease", crease, 2],
  ["cut", cut, 1],
  ["extrude", extrude, 2],
  ["dragVertex", dragVertex, 2],
  ["dragCreaseEnd", dragCreaseEnd, 1],
  ["angle", angle, 1],
  ["deletion", deletion, 1],
  ["parameter", parameter, 3],
  ["retouch", retouch, 1],
];

/** How often each edit is drawn, by name; edits not named are not drawn. */
export type EditMix = Readonly<Record<string, number>>;

const DEFAULT_MIX: EditMix = Object.fromEntries(EDITS.map(([name, , weight]) => [name, weight]));

function drawEdit(r: Random, mix: EditMix): (typeof EDITS)[number] {
  const drawn = EDITS.filter(([name]) => (mix[name] ?? 0) > 0);
  let x = r() * drawn.reduce((s, [name]) => s + mix[name], 0);
  for (const e of drawn) {
    x -= mix[e[0]];
    if (x < 0) return e;
  }
  return drawn[0];
}

/** Holes among creases along the axes, whose faces the hole steps take from the outline cut alone. */
export const SQUARE_CREASES: EditMix = {
  hole: 6,
  batch: 3,
  squareCrease: 2,
  dragCreaseEnd: 1,
  angle: 1,
  parameter: 2,
  deletion: 1,
  dragVertex: 1,
  extrude: 1,
};

/** One step of a sequence: the edit's name, the sheet it started from and what it gave (or its refusal). */
export interface EditingStep {
  edit: string;
  before: Sheet;
  /** Runs the edit again on a copy of `before` with the same random draws and identifiers. */
  again: () => Sheet | string;
  after: Sheet | string;
}

/**
 * The text of an edit's outcome, for comparing two runs of it. A cut's further parts take fresh
 * ids after the replay of the part before, which draws throwaway ids of its own: the part's id is
 * written as "<part>" so that runs whose replays drew differently compare alike.
 */
export function outcomeText(step: Pick<EditingStep, "before">, outcome: Sheet | string): string {
  if (typeof outcome === "string") return outcome;
  const text = JSON.stringify(outcome);
  return outcome.id === step.before.id ? text : text.split(outcome.id).join("<part>");
}

/**
 * Runs `steps` edits drawn from the seed on a fresh start sheet, each on the sheet the edit before
 * left (a cut keeps one of its parts); `visit` sees every step. The same seed gives the same draws
 * and identifiers.
 */
export function editingSequence(
  seed: number,
  steps: number,
  visit: (step: EditingStep) => void,
  mix: EditMix = DEFAULT_MIX,
): Sheet {
  const r = seededRandom(seed);
  const ids = { n: 0, seed };
  let sheet = withSeededIds(ids, () => startSheet(r));
  for (let k = 0; k < steps; k++) {
    const [name, edit] = drawEdit(r, mix);
    const drawSeed = Math.floor(r() * 2 ** 31);
    const idsAt = { ...ids };
    const before = sheet;
    const run = (state: { n: number; seed: number }): Sheet | string => {
      const rr = seededRandom(drawSeed);
      try {
        const out = withSeededIds(state, () => edit(rr, deepClone(before)));
        if (out === undefined) return "not applicable";
        return Array.isArray(out) ? out[Math.floor(rr() * out.length)] : out;
      } catch (err) {
        return `refused: ${(err as Error).message}`;
      }
    };
    const after = run(ids);
    visit({ edit: name, before, again: () => run({ ...idsAt }), after });
    if (typeof after !== "string") sheet = after;
  }
  return sheet;
}

/** The rebuild as text, or its refusal. */
export function rebuiltText(sheet: Sheet, stop?: string): string {
  try {
    return JSON.stringify(rebuildSheet(deepClone(sheet), stop));
  } catch (err) {
    return `refused: ${(err as Error).message}`;
  }
}

/** Rebuilds that go on from kept states in other ways than an edit does, each beside the full replay. */
function variations(sheet: Sheet): [string, Sheet, string?][] {
  const features = sheet.cad!.features;
  const out: [string, Sheet, string?][] = [["again", sheet]];
  const unlabelled = deepClone(sheet);
  unlabelled.cad!.labels = {};
  out.push(["without labels", unlabelled]);
  if (features.length > 0) {
    out.push(["stop at the base", sheet, "base"]);
    out.push(["stop in the middle", sheet, features[Math.floor(features.length / 2)].id]);
    const dropped = deepClone(sheet);
    dropped.cad!.features.splice(Math.floor(features.length / 2), 1);
    out.push(["middle step removed", dropped]);
  }
  const moved = deepClone(sheet);
  moved.netPosition = [10, 20];
  out.push(["a record key added", moved]);
  return out;
}

/**
 * Runs an editing sequence and compares every edit, and a few rebuilds of the last sheet, with the
 * full replay (every shortcut off), bit for bit: the edits and rebuilds that differ, and how many
 * edits applied.
 */
export function replayDifferences(
  seed: number,
  steps: number,
  mix?: EditMix,
): { differing: string[]; applied: number } {
  const differing: string[] = [];
  let applied = 0;
  const last = editingSequence(
    seed,
    steps,
    (step) => {
      if (typeof step.after !== "string") applied++;
      const full = outcomeText(step, withoutShortcuts(step.again));
      const mine = outcomeText(step, step.after);
      if (full !== mine) differing.push(`${step.edit}: ${mine.slice(0, 120)} / ${full.slice(0, 120)}`);
    },
    mix,
  );
  for (const [name, sheet, stop] of variations(last)) {
    const full = withoutShortcuts(() => rebuiltText(sheet, stop));
    if (rebuiltText(sheet, stop) !== full) differing.push(name);
  }
  return { differing, applied };
}
