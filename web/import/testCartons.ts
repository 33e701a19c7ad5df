// Cartons drawn with the faults of real drawings, seeded: tuck-top boxes, mailers, slotted
// containers and trays as open lines on one unnamed layer (as a generator exports them), with
// lines running past their junctions, ending short, a hair short and jogging, several at once.
import { seededRandom } from "../model/testFuzz";
import type { Point } from "../model/types";
import type { IllustratorPath, IllustratorTask } from "./task";

type Rnd = () => number;
const between = (rnd: Rnd, lo: number, hi: number) => lo + (hi - lo) * rnd();
/** A length rounded to 0.01 mm, as a drawing gives it. */
const mm = (rnd: Rnd, lo: number, hi: number) => Math.round(between(rnd, lo, hi) * 100) / 100;
const pick = <T>(rnd: Rnd, list: readonly T[]): T => list[Math.floor(rnd() * list.length)];

const rect = (x: number, y: number, w: number, h: number): Point[] => [
  [x, y],
  [x + w, y],
  [x + w, y + h],
  [x, y + h],
];

/** A carton as its faces; faces sharing an edge are joined by a crease there, every other edge is cut. */
export interface Net {
  style: string;
  faces: Point[][];
  /** Creases drawn across a whole panel, over the shoulders of the narrower flap they join. */
  wide: [Point, Point][];
}

/** A flap narrower than its panel by `inset` on each side, its top corners cut off by `chamfer`. */
function flap(x0: number, x1: number, y: number, h: number, inset: number, chamfer: number): Point[] {
  const s = Math.sign(h);
  return [
    [x0 + inset, y],
    [x0 + inset, y + h - s * chamfer],
    [x0 + inset + chamfer, y + h],
    [x1 - inset - chamfer, y + h],
    [x1 - inset, y + h - s * chamfer],
    [x1 - inset, y],
  ];
}

function tuckTop(rnd: Rnd): Net {
  const L = mm(rnd, 40, 120);
  const W = mm(rnd, 25, 70);
  const D = mm(rnd, 50, 160);
  const xs = [0, L, L + W, 2 * L + W, 2 * L + 2 * W];
  const faces: Point[][] = [];
  const wide: [Point, Point][] = [];
  for (let i = 0; i < 4; i++) faces.push(rect(xs[i], 0, xs[i + 1] - xs[i], D));
  faces.push([
    [0, 0],
    [-12, 6],
    [-12, D - 6],
    [0, D],
  ]);
  const tuck = Math.min(15, W * 0.5);
  // The lid and its tuck on the back panel at the top, on the front panel at the bottom.
  for (const [x0, y, s] of [
    [xs[2], 0, -1],
    [xs[0], D, 1],
  ]) {
    const x1 = x0 + L;
    faces.push(rect(x0, s < 0 ? -W : D, L, W));
    faces.push(flap(x0, x1, y + s * W, s * tuck, 1, 2));
  }
  // Dust flaps on the side panels, their creases often drawn across the whole panel.
  const dust = W * 0.6;
  const wideDust = rnd() < 0.5;
  for (const i of [1, 3])
    for (const [y, s] of [
      [0, -1],
      [D, 1],
    ]) {
      faces.push(flap(xs[i], xs[i + 1], y, s * dust, 2, 4));
      if (wideDust)
        wide.push([
          [xs[i], y],
          [xs[i + 1], y],
        ]);
    }
  return { style: "tuck-top", faces, wide };
}

function slotted(rnd: Rnd): Net {
  const L = mm(rnd, 60, 200);
  const W = mm(rnd, 40, 140);
  const D = mm(rnd, 40, 160);
  const slot = pick(rnd, [3, 6, 8]);
  const h = W / 2;
  const xs = [0, L, L + W, 2 * L + W, 2 * L + 2 * W];
  const faces: Point[][] = [];
  for (let i = 0; i < 4; i++) {
    const x0 = xs[i] + (i > 0 ? slot / 2 : 0);
    const x1 = xs[i + 1] - (i < 3 ? slot / 2 : 0);
    faces.push(rect(xs[i], 0, xs[i + 1] - xs[i], D));
    faces.push(rect(x0, -h, x1 - x0, h));
    faces.push(rect(x0, D, x1 - x0, h));
  }
  faces.push([
    [0, 2.5],
    [-15, 10],
    [-15, D - 10],
    [0, D - 2.5],
  ]);
  return { style: "slotted", faces, wide: [] };
}

function tray(rnd: Rnd): Net {
  const L = mm(rnd, 60, 240);
  const W = mm(rnd, 40, 160);
  const D = mm(rnd, 15, 50);
  return trayOf(L, W, D);
}

/** A tray of L × W × D: base, four walls, glue ears on the long walls. */
export function trayOf(L: number, W: number, D: number): Net {
  const faces: Point[][] = [rect(0, 0, L, W), rect(0, -D, L, D), rect(0, W, L, D), rect(-D, 0, D, W), rect(L, 0, D, W)];
  // Glue ears on the long walls, clear of the short walls beside them.
  const ear = D - 3;
  for (const [x, s] of [
    [0, -1],
    [L, 1],
  ])
    for (const [y0, y1] of [
      [-D + 1, -1],
      [W + 1, W + D - 1],
    ])
      faces.push([
        [x, y0],
        [x + s * ear, y0 + 2],
        [x + s * ear, y1 - 2],
        [x, y1],
      ]);
  return { style: "tray", faces, wide: [] };
}

function mailer(rnd: Rnd): Net {
  const L = mm(rnd, 80, 260);
  const W = mm(rnd, 60, 200);
  const D = mm(rnd, 20, 80);
  return mailerOf(L, W, D, rnd() < 0.5);
}

/** A mailer of L × W × D: base, walls, a lid with its tuck flap, side walls with tapered ends and dust ears; its lid's crease drawn across the whole panel when `wideLid`. */
export function mailerOf(L: number, W: number, D: number, wideLid = false): Net {
  const faces: Point[][] = [
    rect(0, 0, L, W),
    rect(0, W, L, D),
    rect(0, -D, L, D),
    rect(0, -D - W, L, W),
    flap(0, L, -D - W, -D * 0.8, 2, 2),
  ];
  // Side walls with tapered ends, and dust ears on the back wall's sides.
  for (const [x, s] of [
    [0, -1],
    [L, 1],
  ]) {
    faces.push([
      [x, 0],
      [x + s * D, D * 0.25],
      [x + s * D, W - D * 0.25],
      [x, W],
    ]);
    faces.push([
      [x, -1],
      [x + s * (D - 3), -3],
      [x + s * (D - 3), -D + 3],
      [x, -D + 1],
    ]);
  }
  const wide: [Point, Point][] = wideLid
    ? [
        [
          [0, -D - W],
          [L, -D - W],
        ],
      ]
    : [];
  return { style: "mailer", faces, wide };
}

/**
 * A reverse tuck end of L × W × D: a tapered glue flap, four panels, a lid W deep with its tuck on
 * the back panel's top and another on the front panel's bottom, tucks with chamfered corners, and
 * dust flaps with slanted sides on the side panels.
 */
export function reverseTuckEnd(L = 60, W = 40, D = 100, glue = 15, tuck = 15, dust = 30): Net {
  const xs = [0, L, L + W, 2 * L + W, 2 * L + 2 * W];
  const faces: Point[][] = [];
  for (let i = 0; i < 4; i++) faces.push(rect(xs[i], 0, xs[i + 1] - xs[i], D));
  faces.push([
    [0, 0],
    [-glue, 5],
    [-glue, D - 5],
    [0, D],
  ]);
  for (const [x0, y, s] of [
    [xs[2], 0, -1],
    [xs[0], D, 1],
  ]) {
    faces.push(rect(x0, s < 0 ? -W : D, L, W));
    faces.push(flap(x0, x0 + L, y + s * W, s * tuck, 0, 5));
  }
  for (const i of [1, 3])
    for (const [y, s] of [
      [0, -1],
      [D, 1],
    ])
      faces.push([
        [xs[i], y],
        [xs[i] + 3, y + s * dust],
        [xs[i + 1] - 8, y + s * dust],
        [xs[i + 1], y],
      ]);
  return { style: "reverse-tuck-end", faces, wide: [] };
}

interface Line {
  a: Point;
  b: Point;
  crease: boolean;
  /** Extra points drawn between a and b (a jog). */
  via?: Point[];
}

const EPS = 1e-9;

const shoelace = (ring: readonly Point[]) =>
  ring.reduce((s, p, k) => s + (p[0] * ring[(k + 1) % ring.length][1] - ring[(k + 1) % ring.length][0] * p[1]), 0) / 2;
const sub = (p: Point, q: Point): Point => [p[0] - q[0], p[1] - q[1]];
const len = (v: Point) => Math.hypot(v[0], v[1]);

/** The parameters along p → q of the part of c → d lying on it, or null. */
function overlap(p: Point, q: Point, c: Point, d: Point): [number, number] | null {
  const u = sub(q, p);
  const l2 = u[0] * u[0] + u[1] * u[1];
  const off = (r: Point) => Math.abs(u[0] * (r[1] - p[1]) - u[1] * (r[0] - p[0])) / Math.sqrt(l2);
  if (off(c) > EPS || off(d) > EPS) return null;
  const t = (r: Point) => (u[0] * (r[0] - p[0]) + u[1] * (r[1] - p[1])) / l2;
  const lo = Math.max(0, Math.min(t(c), t(d)));
  const hi = Math.min(1, Math.max(t(c), t(d)));
  return hi - lo > EPS ? [lo, hi] : null;
}

/** The parts of [0, 1] that none of the spans covers. */
function uncovered(spans: [number, number][]): [number, number][] {
  const out: [number, number][] = [];
  let at = 0;
  for (const [lo, hi] of [...spans].sort((x, y) => x[0] - y[0])) {
    if (lo > at + EPS) out.push([at, lo]);
    at = Math.max(at, hi);
  }
  if (at < 1 - EPS) out.push([at, 1]);
  return out;
}

const lerp = (p: Point, q: Point, t: number): Point => [p[0] + (q[0] - p[0]) * t, p[1] + (q[1] - p[1]) * t];

/** The net's lines: the faces' shared edges as creases, the rest as cut lines, joined where they run on. */
function netLines(net: Net, rnd: Rnd): Line[] {
  const edges: { p: Point; q: Point; face: number }[] = [];
  net.faces.forEach((f, face) => f.forEach((p, k) => edges.push({ p, q: f[(k + 1) % f.length], face })));
  const lines: Line[] = [];
  for (const e of edges) {
    const shared: [number, number][] = [];
    for (const o of edges) {
      if (o.face === e.face) continue;
      const s = overlap(e.p, e.q, o.p, o.q);
      if (!s) continue;
      shared.push(s);
      // Each shared part once, from the face listed first.
      if (e.face < o.face) lines.push({ a: lerp(e.p, e.q, s[0]), b: lerp(e.p, e.q, s[1]), crease: true });
    }
    for (const [lo, hi] of uncovered(shared))
      lines.push({ a: lerp(e.p, e.q, lo), b: lerp(e.p, e.q, hi), crease: false });
  }
  // A crease drawn across the whole panel covers the shoulders beside the flap.
  let out = lines;
  for (const [p, q] of net.wide) {
    const next: Line[] = [];
    for (const l of out) {
      const s = overlap(p, q, l.a, l.b);
      if (!s) {
        next.push(l);
        continue;
      }
      const own = overlap(l.a, l.b, p, q) as [number, number];
      for (const [lo, hi] of uncovered([own])) next.push({ ...l, a: lerp(l.a, l.b, lo), b: lerp(l.a, l.b, hi) });
    }
    next.push({ a: p, b: q, crease: true });
    out = next;
  }
  // Cut lines running straight on from one another are often one line.
  for (let merged = true; merged;) {
    merged = false;
    for (let i = 0; i < out.length && !merged; i++)
      for (let j = 0; j < out.length && !merged; j++) {
        const x = out[i];
        const y = out[j];
        if (i === j || x.crease || y.crease || len(sub(x.b, y.a)) > EPS) continue;
        if (overlap(x.a, x.b, y.a, y.b) !== null || !onLine(x.a, x.b, y.b)) continue;
        if (rnd() < 0.5) continue;
        out[i] = { a: x.a, b: y.b, crease: false };
        out.splice(j, 1);
        merged = true;
      }
  }
  return out;
}

const onLine = (p: Point, q: Point, r: Point) =>
  Math.abs((q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0])) / len(sub(q, p)) < EPS;

/** What a fault does to a line's end: the kinds a real drawing shows. */
export type FaultKind = "over" | "long" | "short" | "tiny" | "jog" | "x";

const KINDS: [FaultKind, number][] = [
  ["over", 4],
  ["x", 2],
  ["short", 4],
  ["tiny", 2],
  ["jog", 1],
  ["long", 1],
];

function kindOf(rnd: Rnd): FaultKind {
  let r = rnd() * KINDS.reduce((s, [, w]) => s + w, 0);
  for (const [k, w] of KINDS) if ((r -= w) < 0) return k;
  return "over";
}

/** Moves the end `end` (0: a, 1: b) of the line by `d` along its way out (negative: back). */
function stretch(l: Line, end: 0 | 1, d: number): void {
  const [e, f] = end === 0 ? [l.a, l.b] : [l.b, l.a];
  const u = sub(e, f);
  const n = len(u);
  const moved: Point = [
    Math.round((e[0] + (u[0] / n) * d) * 1e6) / 1e6,
    Math.round((e[1] + (u[1] / n) * d) * 1e6) / 1e6,
  ];
  if (end === 0) l.a = moved;
  else l.b = moved;
}

const lineLength = (l: Line) => len(sub(l.b, l.a));

const cross = (o: Point, a: Point, b: Point) => (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);

/** Whether the segments pq and cd touch or cross. */
function touch(p: Point, q: Point, c: Point, d: Point): boolean {
  const near = (r: Point, a: Point, b: Point) => {
    const u = sub(b, a);
    const t = Math.max(0, Math.min(1, ((r[0] - a[0]) * u[0] + (r[1] - a[1]) * u[1]) / (u[0] * u[0] + u[1] * u[1])));
    return len(sub(r, lerp(a, b, t))) < 1e-6;
  };
  const apart = (x: number, y: number) => (x < 0 && y > 0) || (x > 0 && y < 0);
  return (
    (apart(cross(p, q, c), cross(p, q, d)) && apart(cross(c, d, p), cross(c, d, q))) ||
    near(p, c, d) ||
    near(q, c, d) ||
    near(c, p, q) ||
    near(d, p, q)
  );
}

/**
 * Whether the line i run on by r at its end would meet another line on the way: a run past a
 * junction runs on into the open (one running along or across another line is another fault).
 */
function metOnTheWay(lines: readonly Line[], i: number, end: 0 | 1, r: number): boolean {
  const l = lines[i];
  const on: Line = { ...l };
  stretch(on, end, r);
  const from: Line = { ...l };
  stretch(from, end, 0.001);
  const [p, q] = end === 0 ? [on.a, from.a] : [from.b, on.b];
  return lines.some((o, k) => k !== i && touch(p, q, o.a, o.b));
}

export interface FaultyCarton {
  style: string;
  task: IllustratorTask;
  /** The faces of the carton drawn. */
  faces: number;
  /** The faults drawn, in words. */
  faults: string[];
  /** Whether no two faults lie within a gap's reach of each other (each a place of its own). */
  apart: boolean;
  /** The area of the carton drawn (mm²), its faces' areas summed. */
  area: number;
}

/** A carton of one of four styles, seeded, with 5-11 faults of the kinds real drawings show. */
export function faultyCarton(seed: number): FaultyCarton {
  const rnd = seededRandom(seed);
  const net = pick(rnd, [tuckTop, slotted, tray, mailer])(rnd);
  const lines = netLines(net, rnd);
  const touched = new Set<string>();
  const faults: string[] = [];
  const places: Point[] = [];
  const count = 5 + Math.floor(rnd() * 7);
  for (let tries = 0; faults.length < count && tries < 200; tries++) {
    const i = Math.floor(rnd() * lines.length);
    const l = lines[i];
    const end = rnd() < 0.5 ? 0 : 1;
    const key = `${i}:${end}`;
    const kind = kindOf(rnd);
    if (touched.has(key) || l.via) continue;
    const L = lineLength(l);
    const at = end === 0 ? l.a : l.b;
    const where = `${l.crease ? "crease" : "edge"} ${i} at (${at[0]}, ${at[1]})`;
    if (kind === "over" || kind === "long") {
      const r = kind === "over" ? mm(rnd, 0.2, 1.1) : mm(rnd, 2.2, 4.8);
      if (metOnTheWay(lines, i, end, r)) continue;
      stretch(l, end, r);
      faults.push(`${where} runs on ${r} mm`);
    } else if (kind === "short" || kind === "tiny") {
      const s = kind === "short" ? mm(rnd, 0.3, 2.5) : Math.round(between(rnd, 0.002, 0.045) * 1000) / 1000;
      if (L < 3 * s + 1) continue;
      stretch(l, end, -s);
      faults.push(`${where} stops ${s} mm short`);
    } else if (kind === "jog") {
      // On an edge: a crease with a step in it is no longer straight.
      if (L < 2 || l.crease) continue;
      // The line starts with a step of 0.1-0.2 mm a quarter millimetre from its end.
      const [e, f] = end === 0 ? [l.a, l.b] : [l.b, l.a];
      const u = sub(f, e);
      const n = len(u);
      const j = mm(rnd, 0.1, 0.2) * (rnd() < 0.5 ? 1 : -1);
      const p: Point = [e[0] + (u[0] / n) * 0.25, e[1] + (u[1] / n) * 0.25];
      const q: Point = [p[0] - (u[1] / n) * j, p[1] + (u[0] / n) * j];
      l.via = end === 0 ? [p, q] : [q, p];
      faults.push(`${where} jogs ${j} mm`);
    } else {
      // An X: this end and the end of the other cut line at its corner both run on.
      if (l.crease) continue;
      const k = lines.findIndex((o, m) => m !== i && !o.crease && (len(sub(o.a, at)) < EPS || len(sub(o.b, at)) < EPS));
      if (k < 0) continue;
      const o = lines[k];
      const oe = len(sub(o.a, at)) < EPS ? 0 : 1;
      if (touched.has(`${k}:${oe}`) || o.via || onLine(l.a, l.b, oe === 0 ? o.b : o.a)) continue;
      const r = mm(rnd, 0.2, 1.1);
      if (metOnTheWay(lines, i, end, r) || metOnTheWay(lines, k, oe, r)) continue;
      stretch(l, end, r);
      stretch(o, oe, r);
      touched.add(`${k}:${oe}`);
      faults.push(`${where} crosses its corner by ${r} mm`);
    }
    touched.add(key);
    places.push(at);
  }
  const apart = places.every((p, i) => places.every((q, j) => j <= i || len(sub(p, q)) > 6));
  const paths = drawnPaths(lines);
  return {
    style: net.style,
    task: { protocol: 1, id: `carton${seed}`, document: `carton${seed}.ai`, paths },
    faces: net.faces.length,
    faults,
    apart,
    area: net.faces.reduce((sum, f) => sum + Math.abs(shoelace(f)), 0),
  };
}

/**
 * The net's lines as a task on one unnamed layer, every cut line running on past both its ends by
 * 0.3-1.8 mm (seeded) where its run meets no other line on the way: corners drawn as an X, creases
 * whole.
 */
export function xCornered(net: Net, seed: number, anyway = false): IllustratorTask {
  const rnd = seededRandom(seed);
  const lines = netLines(net, rnd);
  lines.forEach((l, i) => {
    if (l.crease) return;
    for (const end of [0, 1] as const) {
      const r = mm(rnd, 0.3, 1.8);
      if (anyway || !metOnTheWay(lines, i, end, r)) stretch(l, end, r);
    }
  });
  return { protocol: 1, id: `${net.style}-x${seed}`, document: `${net.style}.ai`, paths: drawnPaths(lines) };
}

/** The lines as open paths on one layer, named path0, path1, … (cuts red, creases green). */
function drawnPaths(lines: readonly Line[]): IllustratorPath[] {
  return lines.map((l, i) => ({
    id: `path${i}`,
    closed: false,
    name: "",
    layer: "图层 1",
    stroke: l.crease ? "RGB(0,166,81)" : "RGB(236,28,36)",
    nodes: [l.a, ...(l.via ?? []), l.b].map((point) => ({ point: [point[0], point[1]] as Point })),
  }));
}

/** How a writer puts a drawing down: turned by `turn` degrees about the origin, moved, its coordinates rounded to `digits` decimals. */
export interface Writing {
  turn?: number;
  shift?: Point;
  digits?: number;
}

/** The task as another writer would have put it down (every anchor and handle alike). */
export function written(task: IllustratorTask, how: Writing): IllustratorTask {
  const a = ((how.turn ?? 0) * Math.PI) / 180;
  const [c, s] = [Math.cos(a), Math.sin(a)];
  const [dx, dy] = how.shift ?? [0, 0];
  const k = how.digits === undefined ? 0 : 10 ** how.digits;
  const put = (p: Point): Point => {
    const x = p[0] * c - p[1] * s + dx;
    const y = p[0] * s + p[1] * c + dy;
    return k ? [Math.round(x * k) / k, Math.round(y * k) / k] : [x, y];
  };
  return movedBy(task, put);
}

/** The task with every anchor and handle put where `put` says. */
export function movedBy(task: IllustratorTask, put: (p: Point) => Point): IllustratorTask {
  return {
    ...task,
    paths: task.paths.map((path) => ({
      ...path,
      nodes: path.nodes.map((n) => ({
        ...n,
        point: put(n.point),
        ...(n.in ? { in: put(n.in) } : {}),
        ...(n.out ? { out: put(n.out) } : {}),
      })),
    })),
  };
}
