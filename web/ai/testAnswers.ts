// Seeded hostile answers of the chat service, and the contract they are judged by: an answer the
// check accepts gives candidates that the forming check takes and that apply and save.
import { checkCandidate } from "../forming/check";
import { appliedSheet } from "../forming/apply";
import { defaultFormationSettings, defaultFormationTarget, type FormationTarget } from "../forming/records";
import { accordionSheet } from "../forming/testFixtures";
import { formationTopology } from "../forming/topology";
import { validateProject } from "../document/project";
import { newProject } from "../model/factories";
import { signedFoldAngle } from "../model/foldAngle";
import { deepClone } from "../model/json";
import { sampleProject } from "../model/samples";
import {
  isOurRefusal,
  mustWork,
  nestedValue,
  pickOne,
  randomInt,
  refusal,
  seededRandom,
  setOwn,
  type Random,
  type Verdict,
} from "../model/testFuzz";
import type { Project, Sheet } from "../model/types";
import { projectFileText, readProjectText } from "../project/projectFiles";
import { parseAnalyzeAnswer } from "./answer";

const STAMP = new Date("2026-01-02T03:04:05.006Z");

/** A saved and reopened project, as the workbench holds one. */
function opened(project: Project): Project {
  return readProjectText(projectFileText(project, STAMP));
}

let bases: Project[] | undefined;

/** The projects an answer is about: the box sample's tray and accordion strips; each is analysed on its first sheet. */
export function answerProjects(): Project[] {
  if (!bases) {
    const strips = [1, 3, 6].map((n) => {
      const p = newProject();
      p.sheets = [accordionSheet(n)];
      return opened(p);
    });
    bases = [opened(sampleProject("box")), ...strips];
  }
  return bases;
}

/** One generated case: the project and its analysed sheet, the dialog's target, the service's reply. */
export interface AnswerCase {
  project: Project;
  sheet: Sheet;
  target: FormationTarget;
  reply: unknown;
}

type Loose = Record<string, unknown>;

const EMOJI = "\u{1F600}";
/** The cut lengths of the four texts of a candidate. */
const TEXT_LIMITS: Record<string, number> = { name: 100, summary: 2000, assumption: 500, reason: 500 };

/** Texts around the places where a check or a cut can go wrong. */
function hostileText(r: Random, limit: number): string {
  const fill = pickOne(r, ["a", "名", EMOJI]);
  switch (randomInt(r, 0, 7)) {
    case 0:
      return "a".repeat(limit - 1) + EMOJI;
    case 1:
      return "名".repeat(randomInt(r, limit - 2, limit)) + EMOJI + "尾";
    case 2:
      return pickOne(r, ["\ud800", "\udc00", "a\ud83d", "\ude00b"]) + "文字";
    case 3:
      return fill.repeat(randomInt(r, limit - 3, limit + 3));
    case 4:
      return '\u0000\u2028\ufeff\u001f\\"';
    case 5:
      return "";
    case 6:
      return fill.repeat(randomInt(r, 1, limit * 3));
    default:
      return "</script><b>x</b>";
  }
}

/** Values a member may be replaced by, or an added member may hold. */
const HOSTILE_VALUES: ((r: Random) => unknown)[] = [
  () => null,
  () => true,
  () => -0,
  () => 1e308,
  () => 5e-324,
  () => "",
  () => "\ud800",
  () => [],
  () => ({}),
  () => ({ polluted: true }),
  (r) => nestedValue(randomInt(r, 100, 140)),
  (r) => Array(randomInt(r, 0, 3000)).fill(1),
  (r) => String(randomInt(r, 0, 9)),
  (r) => r() * 400 - 200,
];

const ODD_KEYS = ["__proto__", "constructor", "toString", "note", "extra", "\udfff", "", "formation", "hinges"];

function shuffled<T>(r: Random, list: readonly T[]): T[] {
  const out = [...list];
  for (let i = out.length - 1; i > 0; i--) {
    const j = randomInt(r, 0, i);
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

/** A candidate the check accepts for the sheet: every hinge once, locks kept, something folded. */
function soundCandidate(r: Random, sheet: Sheet, faces: number): Loose {
  const locked = new Set(sheet.folding?.lockedCreases ?? []);
  const ids = sheet.creases.map((_, k) => `h${k + 1}`);
  const hinges = shuffled(r, ids).map((id) => {
    const crease = sheet.creases[Number(id.slice(1)) - 1];
    const angle = locked.has(crease.id) ? signedFoldAngle(crease) : pickOne(r, [90, -90, 180, -180, r() * 360 - 180]);
    return { id, angle, reason: "依据" };
  });
  if (!hinges.some((h) => Math.abs(h.angle) > 1)) hinges[0].angle = 90;
  return {
    name: "闭合候选",
    kind: pickOne(r, ["closed", "open"]),
    base: `p${randomInt(r, 1, faces)}`,
    confidence: r(),
    summary: "结构解释",
    hinges,
    sequence: shuffled(r, ids),
    assumptions: Array.from({ length: randomInt(r, 0, 3) }, () => "待核对事项"),
  };
}

/** One damage to a candidate: texts at the cut, odd members, edge values, broken hinge lists. */
function damage(r: Random, c: Loose, sheet: Sheet, faces: number): void {
  const hinges = c.hinges as Loose[];
  const n = sheet.creases.length;
  const h = pickOne(r, hinges);
  switch (pickOne(r, [0, 0, 0, 1, 1, 1, 2, 3, 4, 4, 5, 6, 6, 7, 8, 9, 10, 11, 11])) {
    case 0: {
      const field = pickOne(r, ["name", "summary", "assumption", "reason"]);
      const text = hostileText(r, TEXT_LIMITS[field]);
      if (field === "assumption") (c.assumptions as unknown[]).push(text);
      else if (field === "reason") h.reason = text;
      else c[field] = text;
      break;
    }
    case 1:
      setOwn(r() < 0.5 ? c : h, pickOne(r, ODD_KEYS), pickOne(r, HOSTILE_VALUES)(r));
      break;
    case 2:
      setOwn(c, pickOne(r, Object.keys(c)), pickOne(r, HOSTILE_VALUES)(r));
      break;
    case 3:
      setOwn(h, pickOne(r, ["id", "angle", "reason"]), pickOne(r, HOSTILE_VALUES)(r));
      break;
    case 4:
      h.angle = pickOne(r, [180, -180, 180.000001, -0, 1, -1, 1.0000001, 1e-320, h.angle as number]);
      break;
    case 5:
      c.base = pickOne(r, ["p0", "p01", `p${faces}`, `p${faces + 1}`, `p${"9".repeat(30)}`, "P1", "p1 "]);
      break;
    case 6:
      c.confidence = pickOne(r, [0, 1, -0, 1 + 1e-15, -1e-300, 0.5]);
      break;
    case 7: {
      const seq = c.sequence as string[];
      if (r() < 0.5) seq.push(pickOne(r, seq) ?? "h1");
      else seq[randomInt(r, 0, Math.max(0, seq.length - 1))] = pickOne(r, ["h0", `h${n + 1}`, "H1", "h01"]);
      break;
    }
    case 8:
      if (r() < 0.5) hinges.push(deepClone(h));
      else h.id = pickOne(r, ["h0", `h${n + 1}`, "h01", hinges[0].id as string]);
      break;
    case 9:
      for (const x of hinges) x.angle = pickOne(r, [0, 1, -1, 0.5]);
      break;
    case 10:
      (c.assumptions as unknown[]).push(...Array(randomInt(r, 15, 25)).fill("x"));
      break;
    default: {
      const crease = sheet.creases[Number(String(h.id).slice(1)) - 1];
      if (crease) h.angle = signedFoldAngle(crease) + pickOne(r, [5e-7, -9e-7, 2e-6, 1]);
      break;
    }
  }
}

/** The reply around an answer: the answer as the model writes it, sometimes with fences or broken. */
function wrapped(r: Random, answer: unknown): unknown {
  let content: unknown = JSON.stringify(answer);
  switch (randomInt(r, 0, 19)) {
    case 0:
      content = `\`\`\`json\n${content as string}\n\`\`\``;
      break;
    case 1:
      content = `\ufeff \`\`\`${content as string}\`\`\` \n`;
      break;
    case 2:
      content = (content as string).slice(0, randomInt(r, 0, (content as string).length));
      break;
    case 3:
      content = pickOne(r, HOSTILE_VALUES)(r);
      break;
    default:
      break;
  }
  const reply: Loose = { id: "chatcmpl-1", choices: [{ index: 0, message: { role: "assistant", content } }] };
  if (r() < 0.01) return pickOne(r, [null, {}, { choices: {} }, { choices: [null] }, "text"]);
  return reply;
}

/** The case of a seed: always the same project, target and reply for the same seed. */
export function hostileAnswer(seed: number): AnswerCase {
  const r = seededRandom(seed);
  const project = deepClone(pickOne(r, answerProjects()));
  const sheet = project.sheets[0];
  if (r() < 0.3) {
    const locked = sheet.creases.filter(() => r() < 0.4).map((c) => c.id);
    if (locked.length < sheet.creases.length) sheet.folding = { lockedCreases: locked };
  }
  const faces = formationTopology(sheet).pieces.length;
  const count = r() < 0.05 ? pickOne(r, [0, 4]) : pickOne(r, [1, 1, 1, 2, 2, 3]);
  const candidates = Array.from({ length: count }, () => soundCandidate(r, sheet, faces));
  for (const c of candidates) {
    const damages = pickOne(r, [0, 0, 1, 1, 1, 2, 3]);
    for (let d = 0; d < damages; d++) {
      try {
        damage(r, c, sheet, faces);
      } catch {
        // An earlier damage took away what this one works on; the case stays as it is.
      }
    }
  }
  const answer: Loose = { summary: r() < 0.97 ? "中文总述" : pickOne(r, HOSTILE_VALUES)(r), candidates };
  if (r() < 0.2) setOwn(answer, pickOne(r, ODD_KEYS), pickOne(r, HOSTILE_VALUES)(r));
  const target = defaultFormationTarget(`p${randomInt(r, 1, faces)}`);
  return { project, sheet, target, reply: wrapped(r, answer) };
}

/** Puts the applied sheet into the project and shows it keeps: the commit's file check, then save and reopen. */
export function saveWithSheet(project: Project, sheet: Sheet): void {
  const next = deepClone(project);
  next.sheets[0] = sheet;
  validateProject(next);
  readProjectText(projectFileText(next, STAMP));
}

/**
 * The contract of the answer check on one case: it refuses with a sentence of ours (or the JSON
 * parser's error, which the flow shows as such), or every candidate it gives, on the dialog's base
 * face, passes the forming check and applies through `apply` (by default the commit's file check
 * and a save that reopens). Throws a `Breach` otherwise.
 */
export function answerContract(c: AnswerCase, apply = saveWithSheet): Verdict {
  let candidates;
  try {
    candidates = parseAnalyzeAnswer(c.reply, c.sheet);
  } catch (err) {
    return refusal(err, (e) => e instanceof SyntaxError || isOurRefusal(e));
  }
  const settings = defaultFormationSettings();
  for (const found of candidates) {
    const candidate = { ...found, base: c.target.base };
    const report = mustWork("forming check", () => checkCandidate(c.sheet, candidate, c.target, settings));
    const sheet = mustWork("apply", () => appliedSheet(c.sheet, candidate, c.target, settings, report));
    mustWork("commit and save", () => apply(c.project, sheet));
  }
  return "accepted";
}
