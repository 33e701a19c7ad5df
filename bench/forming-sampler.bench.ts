// The forming check held against an independent judge (web/forming/testSampler.ts: its own fold
// kinematics, face-to-face test, test of paper passing through a face along a crease, and the order
// of faces lying flat on each other learned pose by pose; 2,000 poses per fold step): named cases,
// then seeded random candidates per family of sheets, each at the position tolerances 0.1, 2 and
// 6 mm, with board and in zero-thickness mode. A case is "missed" when the check certified an
// interval (or passed a state) where the judge finds a collision, or all of the stretch in which
// faces lying flat passed through each other, or certifies a candidate the judge finds colliding;
// "over-cautious" when the judge finds no collision but the check reports one or leaves steps
// unproved. Goal: 0 missed everywhere, at most 2 % of the collision-free candidates over-cautious
// and none of them failed at each tolerance and mode, the carton passed.
import { sampleProject } from "../web/model/samples";
import { STILL_FLAT, checkCandidate } from "../web/forming/check";
import { checkSurfaceClosure } from "../web/forming/closure";
import type { PosedPart, V3 } from "../web/forming/posedParts";
import {
  accordionSheet,
  candidateOf,
  cartonSheet,
  cornerSheet,
  crossSheet,
  earTraySheet,
  hookSheet,
  sliverCrossSheet,
  stripSheet,
} from "../web/forming/testFixtures";
import { defaultFormationTarget, type FormationReport } from "../web/forming/records";
import { closureResidual } from "../web/forming/residual";
import { spanningTree } from "../web/forming/topology";
import { followPoints, Kinematics, sampleMotion, type Finding, type Motion } from "../web/forming/testSampler";
import { type Case, families, type Family, other, settings } from "./formingSamplerFamilies";

type Verdict = "agreed" | "missed" | "over-cautious";

interface Outcome {
  verdict: Verdict;
  report: FormationReport;
  findings: Finding[];
  /** The judge found a collision and the report did not fail. */
  unfailed: boolean;
  /** The final state lies flat: nothing to judge. */
  flat: boolean;
}

const hingeIndex = (id: string) => Number(id.slice(1)) - 1;

function motionOf(c: Case): Motion {
  const locked = new Set(c.sheet.folding?.lockedCreases ?? []);
  const angles = c.sheet.creases.map(() => 0);
  for (const h of c.candidate.hinges) angles[hingeIndex(h.id)] = h.angle;
  return {
    angles,
    order: c.candidate.sequence.map(hingeIndex),
    base: Number(c.candidate.base.slice(1)) - 1,
    locked: c.sheet.creases.map((k) => locked.has(k.id)),
  };
}

/** The largest distance (mm) between a ring point as the sampler poses it and as the check does. */
function kinematicGap(c: Case): number {
  const mine = new Kinematics(c.sheet, motionOf(c));
  const tree = spanningTree(c.sheet, c.candidate);
  let gap = 0;
  for (const p of [0.1, 0.37, 0.5, 0.81, 1]) {
    const ours = closureResidual(c.sheet, c.candidate, tree, p).pose;
    mine.pose(p).forEach((face, f) => {
      const e = ours[f].matrix.elements;
      face.flat.forEach((ring, r) =>
        ring.forEach(([x, y], k) => {
          const q = [e[0] * x + e[8] * y + e[12], e[1] * x + e[9] * y + e[13], e[2] * x + e[10] * y + e[14]];
          const m = face.rings[r][k];
          gap = Math.max(gap, Math.hypot(q[0] - m[0], q[1] - m[1], q[2] - m[2]));
        }),
      );
    });
  }
  return gap;
}

function judge(c: Case): Outcome {
  const certified: [number, number][] = [];
  const unproved: [number, number][] = [];
  const report = checkCandidate(
    c.sheet,
    c.candidate,
    c.target,
    c.settings,
    0,
    Infinity,
    (t0, t1) => certified.push([t0, t1]),
    (t0, t1) => unproved.push([t0, t1]),
  );
  const options = {
    tol: c.settings.positionTolerance,
    angTol: c.settings.angleTolerance,
    flatAllowed: c.settings.allowCoplanarContact === true,
    contacts: (c.target.contacts ?? []).map((x): [number, number] => [
      Number(x.a.slice(1)) - 1,
      Number(x.b.slice(1)) - 1,
    ]),
  };
  // Both judges: faces and stacks pose by pose, and points of each face followed through each step.
  const findings = [
    ...sampleMotion(c.sheet, motionOf(c), options),
    ...followPoints(c.sheet, motionOf(c), options, 1000),
  ];
  const collides = findings.length > 0;
  // A pose found colliding, or the whole stretch in which faces lying flat passed through each
  // other (the judge sees that only as they part), inside what the check certified, with nothing
  // in it left unproved (a step's start where the check could not tell their order).
  const covered = (from: number, to: number) => {
    if (unproved.some(([t0, t1]) => t0 <= to && t1 >= from)) return false;
    let at = from;
    let held = false;
    for (const [t0, t1] of [...certified].sort((x, y) => x[0] - y[0])) {
      if (t0 > at || t1 < at) continue;
      at = Math.max(at, t1);
      held = true;
    }
    return held && at >= to;
  };
  const inCertified = findings.some((f) => covered(f.since ?? f.progress, f.progress));
  const passedFinal = !report.collisions.some((x) => x.progress === 1) && report.process.status !== "not_checked";
  const missed =
    inCertified ||
    (collides && (report.process.status === "passed" || report.status === "satisfied")) ||
    (findings.some((f) => f.progress === 1 && f.since === undefined) && passedFinal);
  const flagged = report.collisions.length > 0 || report.process.status === "unknown";
  const verdict: Verdict = missed ? "missed" : !collides && flagged ? "over-cautious" : "agreed";
  const flat = report.messages.includes(STILL_FLAT);
  return { verdict, report, findings, unfailed: collides && report.status !== "failed", flat };
}

const named: Case[] = [
  ...(
    [
      [0.05, 0.1],
      [1.5, 2],
      [5, 6],
    ] as const
  ).map(([w, tol]) => ({
    name: `sliver ${w} mm at tolerance ${tol}`,
    sheet: sliverCrossSheet(w),
    candidate: candidateOf([180, 0, 0, 170], ["h4", "h1", "h2", "h3"]),
    target: other({ contacts: [{ a: "p1", b: "p5" }] }),
    settings: { ...settings, positionTolerance: tol },
  })),
  {
    name: "box sample as a tray, 90°",
    sheet: sampleProject("box").sheets[0],
    candidate: candidateOf([90, 90, 90, 90]),
    target: { ...defaultFormationTarget(), kind: "tray" },
    settings,
  },
  {
    name: "cross, top arm under the left arm",
    sheet: crossSheet(),
    candidate: candidateOf([180, 0, 0, 170], ["h1", "h4", "h2", "h3"]),
    target: other({ contacts: [{ a: "p1", b: "p5" }] }),
    settings,
  },
  {
    name: "strip, 141.42 mm flaps at 135°",
    sheet: stripSheet([141.4213562, 175, 141.4213562]),
    candidate: candidateOf([135, 135], undefined, "p2"),
    target: other({ base: "p2" }),
    settings,
  },
  {
    name: "cross, top arm folded flat onto the base last, zero thickness",
    sheet: crossSheet(),
    candidate: candidateOf([180, 90, 90, 90], ["h2", "h3", "h4", "h1"]),
    target: other(),
    settings: { ...settings, allowCoplanarContact: true },
  },
  {
    name: "tray with ears folded in, zero thickness",
    sheet: earTraySheet(),
    candidate: candidateOf([90, 90, 90, 90, -90, 90, 90, -90], ["h1", "h2", "h3", "h5", "h6", "h7", "h8", "h4"], "p5"),
    target: { ...defaultFormationTarget("p5"), kind: "tray" },
    settings: { ...settings, allowCoplanarContact: true },
  },
  ...[135, 170, -135, 90].map((h2) => ({
    name: `hook, h2 at ${h2}°`,
    sheet: hookSheet(),
    candidate: candidateOf([h2 < 0 ? -90 : 90, h2, 0]),
    target: other({ complete: true, angles: { h1: h2 < 0 ? -90 : 90, h2, h3: 0 } }),
    settings,
  })),
  ...[152, -152].map((q) => {
    const sheet = stripSheet([35, 30, 30, 100]);
    sheet.anchor = [150, 30];
    return {
      name: `swing-through, E lifted 23°, Q at ${q}°, zero thickness`,
      sheet,
      candidate: candidateOf([-23, 180, q], ["h2", "h1", "h3"], "p4"),
      target: other({ base: "p4", complete: true, angles: { h1: -23, h2: 180, h3: q } }),
      settings: { ...settings, allowCoplanarContact: true },
    };
  }),
  {
    name: "accordion, p1 tilted -11° off p4 before p4 folds, zero thickness",
    sheet: accordionSheet(3),
    candidate: candidateOf([-11, 180, 180], ["h2", "h1", "h3"], "p3"),
    target: other({ base: "p3", complete: true, angles: { h1: -11, h2: 180, h3: 180 } }),
    settings: { ...settings, allowCoplanarContact: true },
  },
  ...(
    [
      ["box corner, flap stood beside the wall, then the side wall up", ["h1", "h3", "h2"], 90],
      ["box corner, side wall up, flap onto its inside, then the wall up", ["h2", "h3", "h1"], 180],
    ] as [string, string[], number][]
  ).map(([name, order, flap]) => ({
    name: `${name}, zero thickness`,
    sheet: cornerSheet(),
    candidate: candidateOf([90, 90, flap], order, "p3"),
    target: other({ base: "p3", complete: true, angles: { h1: 90, h2: 90, h3: flap } }),
    settings: { ...settings, allowCoplanarContact: true },
  })),
  {
    name: "tuck-end carton, all 90°, zero thickness",
    sheet: cartonSheet(),
    candidate: candidateOf(Array(12).fill(90)),
    target: defaultFormationTarget(),
    settings: { ...settings, allowCoplanarContact: true },
  },
];

console.log("\nForming check against the independent sampler (2,000 poses per fold step)");
let cartonPassed = false;
let namedMissed = 0;
let kinematics = 0;
for (const c of named) {
  const t0 = performance.now();
  const o = judge(c);
  const ms = performance.now() - t0;
  const p = o.report.process;
  const first = o.findings[0];
  const seen = first ? `collision p${first.a + 1}/p${first.b + 1} at ${first.progress.toFixed(4)}` : "no collision";
  console.log(
    `  ${c.name}: ${o.report.status}, process ${p.status} (${p.evaluations} evaluations, ${p.certified} certified, ${p.unresolved} unresolved); sampler: ${seen}; ${o.verdict} (${ms.toFixed(0)} ms)`,
  );
  if (c.name.startsWith("tuck-end carton")) cartonPassed = p.status === "passed";
  if (o.verdict === "missed") namedMissed++;
  kinematics = Math.max(kinematics, kinematicGap(c));
}
console.log(`  the sampler's poses differ from the check's by at most ${kinematics.toExponential(1)} mm`);

// FORMING_SAMPLER_TOL (mm), FORMING_SAMPLER_FAMILY (parts of names, comma-separated) and FORMING_SAMPLER_MODE
// ("board" or "zero") narrow a run to one slice; FORMING_SAMPLER_COUNT takes fewer candidates.
const PER_FAMILY = Math.min(125, Number(process.env.FORMING_SAMPLER_COUNT ?? 125));
const TOLERANCES = [0.1, 2, 6].filter(
  (t) => !process.env.FORMING_SAMPLER_TOL || t === Number(process.env.FORMING_SAMPLER_TOL),
);
const MODES = (["board", "zero"] as const).filter(
  (m) => !process.env.FORMING_SAMPLER_MODE || m === process.env.FORMING_SAMPLER_MODE,
);
/** A family's mode per candidate: its own, or board and zero thickness in turn. */
const modeOf = (family: Family, k: number): "board" | "zero" => family.mode ?? (k % 2 === 0 ? "zero" : "board");
console.log(
  `\n  ${PER_FAMILY} random candidates per family at each tolerance (half of them in zero-thickness mode, but for the families named by their mode)`,
);
let failedGoal = false;
let randomMissed = 0;
const t0 = performance.now();
for (const tol of TOLERANCES) {
  type Totals = { agreed: number; missed: number; "over-cautious": number; failed: number; free: number };
  const totals: Record<string, Totals> = {};
  for (const m of MODES) totals[m] = { agreed: 0, missed: 0, "over-cautious": 0, failed: 0, free: 0 };
  for (const [f, entry] of families.entries()) {
    const family = entry.name;
    const only = (process.env.FORMING_SAMPLER_FAMILY ?? "").split(",");
    if (!only.some((part) => family.includes(part))) continue;
    const counts: Record<Verdict, number> = { agreed: 0, missed: 0, "over-cautious": 0 };
    let colliding = 0;
    let unfailed = 0;
    let flat = 0;
    let judged = 0;
    const notes: string[] = [];
    const seed = 20240611 + 7919 * f;
    const cases = entry.cases(PER_FAMILY, seed);
    cases.forEach((base, k) => {
      const mode = modeOf(entry, k);
      if (!MODES.includes(mode)) return;
      judged++;
      const c: Case = {
        ...base,
        settings: { ...settings, positionTolerance: tol, allowCoplanarContact: mode === "zero" },
      };
      const o = judge(c);
      if (o.flat && o.findings.length === 0) {
        flat++;
        return;
      }
      const total = totals[mode];
      counts[o.verdict]++;
      total[o.verdict]++;
      if (o.findings.length > 0) colliding++;
      else total.free++;
      if (o.verdict === "over-cautious" && o.report.status === "failed") total.failed++;
      if (o.unfailed) unfailed++;
      if (o.verdict !== "agreed") {
        const p = o.report.process;
        const first = o.findings[0];
        notes.push(
          `      ${c.name} (${c.candidate.hinges.map((h) => h.angle).join(" ")} | ${c.candidate.sequence.join(" ")} | ${c.candidate.base}${c.settings.allowCoplanarContact ? " | zero thickness" : ""}): ${o.verdict}, ${o.report.status}, process ${p.status} ${p.unresolved} unresolved, collisions ${o.report.collisions.map((x) => `${x.a}/${x.b}@${x.progress.toFixed(3)}`).join(" ") || "none"}; judge ${first ? `p${first.a + 1}/p${first.b + 1}${first.through === undefined ? "" : ` through h${first.through + 1}`} at ${first.progress.toFixed(4)}` : "no collision"}`,
        );
      }
    });
    if (judged === 0) continue;
    console.log(
      `    tol ${tol} mm, ${family}: ${counts.agreed} agreed, ${counts.missed} missed, ${counts["over-cautious"]} over-cautious; ${colliding} collide (${unfailed} not failed), ${flat} flat left out`,
    );
    for (const line of notes) console.log(line);
  }
  for (const m of MODES) {
    const total = totals[m];
    const share = total.free > 0 ? (100 * total["over-cautious"]) / total.free : 0;
    console.log(
      `  tol ${tol} mm, ${m === "zero" ? "zero thickness" : "board"}: ${total.agreed} agreed, ${total.missed} missed, ${total["over-cautious"]} unproved or failed (${share.toFixed(1)} % of ${total.free} collision-free; ${total.failed} failed)`,
    );
    randomMissed += total.missed;
    if (share > 2 || total.failed > 0) failedGoal = true;
  }
}
console.log(`  (${((performance.now() - t0) / 1000).toFixed(1)} s)`);

// Box lids against what they leave open, measured from how they are drawn: a 100 × 60 × 80 box
// whose lid (100 × 80) stops short of its edges, has a notch, slots or holes. A side is closed
// when all it leaves open is at most max(tol², 1e-6 × area), or when every open region either lies
// within tol of the side's edges or holds no disk wider than tol, and what lies farther than tol
// from the edges is within that area.
type Rect = [number, number, number, number];
interface Lid {
  kind: string;
  faces: Rect[];
  closed: boolean;
}
const LID_W = 100;
const LID_D = 80;

function lidCases(tol: number, count: number, seed: number): Lid[] {
  const random = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  const bound = Math.max(tol * tol, 1e-6 * LID_W * LID_D);
  const out: Lid[] = [];
  for (let k = 0; k < count; k++) {
    const kind = ["frame gap", "edge gap and notch", "slots from an edge", "holes"][k % 4];
    if (kind === "frame gap") {
      const g = tol * (0.2 + 1.6 * random());
      const open = 2 * g * (LID_W + LID_D) - 4 * g * g;
      out.push({ kind, faces: [[g, g, LID_W - g, LID_D - g]], closed: open <= bound || g <= tol });
    } else if (kind === "edge gap and notch") {
      // A gap g along the edge at z = D and a notch n wide and deep below it, at x = 40.
      const g = tol * 1.5 * random();
      const n = tol * (0.2 + 3 * random());
      const top = LID_D - g;
      const faces: Rect[] = [
        [0, 0, LID_W, top - n],
        [0, top - n, 40, top],
        [40 + n, top - n, LID_W, top],
      ];
      const open = g * LID_W + n * n;
      const inside = g + n > tol ? n * (g + n - tol) + Math.max(0, g - tol) * (LID_W - n) : 0;
      // Where the notch meets the gap a disk reaches into both.
      const junction = g > 0 ? 2 * Math.min(g, (n * n) / (8 * g) + g / 2, (g + n) / 2) : 0;
      const widest = Math.max(n, g, junction);
      const closed = open <= bound || (inside <= bound && (g + n <= tol || widest <= tol));
      out.push({ kind, faces, closed });
    } else if (kind === "slots from an edge") {
      // m slots s wide and 30 mm long cut into the lid from the edge at z = D.
      const s = tol * (0.5 + 0.9 * random());
      const m = 1 + Math.floor(random() * 12);
      const pitch = LID_W / m;
      const faces: Rect[] = [[0, 0, LID_W, LID_D - 30]];
      for (let i = 0; i < m; i++) faces.push([i * pitch, LID_D - 30, (i + 1) * pitch - s, LID_D]);
      const open = m * s * 30;
      // The last slot runs along the side's edge at x = W.
      const inside = (m - 1) * s * (30 - tol);
      const closed = open <= bound || (s <= tol && inside <= bound);
      out.push({ kind, faces, closed });
    } else {
      // m × m square holes q wide well inside the lid.
      const q = tol * (0.3 + 1.5 * random());
      const m = 1 + Math.floor(random() * 6);
      const faces: Rect[] = [];
      const xs = Array.from({ length: m }, (_, i) => 20 + i * 10);
      // The lid in strips around the holes: rows between and beside them.
      const cutsZ = [0, ...xs.flatMap((z) => [z, z + q]), LID_D];
      for (let r = 0; r + 1 < cutsZ.length; r++) {
        const [z0, z1] = [cutsZ[r], cutsZ[r + 1]];
        if (r % 2 === 0) faces.push([0, z0, LID_W, z1]);
        else {
          const cutsX = [0, ...xs.flatMap((x) => [x, x + q]), LID_W];
          for (let c = 0; c + 1 < cutsX.length; c += 2) faces.push([cutsX[c], z0, cutsX[c + 1], z1]);
        }
      }
      const open = m * m * q * q;
      out.push({ kind, faces, closed: open <= bound });
    }
  }
  return out;
}

function lidClosed(lid: Lid, tol: number): boolean {
  const H = 60;
  const wall = (pts: V3[]): PosedPart => {
    const min = [0, 1, 2].map((k) => Math.min(...pts.map((p) => p[k]))) as V3;
    const max = [0, 1, 2].map((k) => Math.max(...pts.map((p) => p[k]))) as V3;
    return { rings: [pts], triangles: [], box: { min, max } };
  };
  const [W, D] = [LID_W, LID_D];
  const parts = [
    wall([
      [0, 0, 0],
      [0, H, 0],
      [0, H, D],
      [0, 0, D],
    ]),
    wall([
      [W, 0, 0],
      [W, H, 0],
      [W, H, D],
      [W, 0, D],
    ]),
    wall([
      [0, 0, 0],
      [W, 0, 0],
      [W, 0, D],
      [0, 0, D],
    ]),
    wall([
      [0, 0, 0],
      [W, 0, 0],
      [W, H, 0],
      [0, H, 0],
    ]),
    wall([
      [0, 0, D],
      [W, 0, D],
      [W, H, D],
      [0, H, D],
    ]),
    ...lid.faces
      .filter(([x0, z0, x1, z1]) => x1 > x0 && z1 > z0)
      .map(([x0, z0, x1, z1]) =>
        wall([
          [x0, H, z0],
          [x1, H, z0],
          [x1, H, z1],
          [x0, H, z1],
        ]),
      ),
  ];
  return checkSurfaceClosure(parts, defaultFormationTarget(), tol);
}

console.log("\n  Box lids against what they leave open (120 per tolerance)");
const lidStart = performance.now();
for (const tol of TOLERANCES) {
  const counts: Record<string, [number, number, number, number]> = {};
  let missed = 0;
  let cautious = 0;
  let closedCount = 0;
  for (const lid of lidCases(tol, 120, 1979 + Math.round(tol * 10))) {
    const said = lidClosed(lid, tol);
    const c = (counts[lid.kind] ??= [0, 0, 0, 0]);
    c[0]++;
    if (lid.closed) {
      closedCount++;
      c[3]++;
    }
    if (said && !lid.closed) {
      missed++;
      c[1]++;
    } else if (!said && lid.closed) {
      cautious++;
      c[2]++;
    }
  }
  const share = closedCount > 0 ? (100 * cautious) / closedCount : 0;
  console.log(
    `  tol ${tol} mm: ${missed} missed (closed where open), ${cautious} over-cautious (${share.toFixed(1)} % of ${closedCount} closed); ${Object.entries(
      counts,
    )
      .map(([kind, [n, m, o, cl]]) => `${kind} ${n} (${cl} closed, ${m} missed, ${o} over-cautious)`)
      .join(", ")}`,
  );
  randomMissed += missed;
  if (share > 2) failedGoal = true;
}
console.log(`  (${((performance.now() - lidStart) / 1000).toFixed(1)} s)`);
console.log(
  "  goal: 0 missed, at most 2 % of the collision-free candidates unproved and none failed at each tolerance and mode, the tuck-end carton passed",
);
// The counts do not depend on the machine (no deadline, fixed seeds): a soundness slip fails the run.
if (namedMissed + randomMissed > 0 || failedGoal || !cartonPassed) process.exitCode = 1;
