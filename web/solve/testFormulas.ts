// Seeded formulas as a user may type them, up to and past the length limit, and the contract they
// are judged by: a formula the entry check takes prints within the limit and reads back the same.
import { MAX_FORMULA_LENGTH } from "../model/limits";
import {
  Breach,
  mustWork,
  pickOne,
  randomInt,
  refusal,
  seededRandom,
  type Random,
  type Verdict,
} from "../model/testFuzz";
import type { FormulaNode, Parameter } from "../model/solveTypes";
import { checkPrintedLength, evaluateParameters, formatFormula, parseFormula } from "./parameters";

/** A formula typed for `own`, which stands last in `parameters`. */
export interface FormulaCase {
  parameters: Parameter[];
  own: Parameter;
}

const param = (id: string, name: string, expression: string, unit: "mm" | "scalar" = "mm"): Parameter => ({
  id,
  name,
  expression,
  value: 0,
  unit,
});

/**
 * 65 parameters of 14-character names and a 66th whose formula adds them all up without blanks:
 * 974 characters that print, every sum in parentheses and blanks around every sign, as 1,230.
 */
export function longSumCase(): FormulaCase {
  const names = Array.from({ length: 65 }, (_, i) => `n${String(i).padStart(13, "0")}`);
  const parameters = names.map((n, i) => param(`p${i}`, n, String(i + 1)));
  const own = param("sum", "合计", names.join("+"));
  return { parameters: [...parameters, own], own };
}

/** Names the tokenizer may read in more than one way: exponents, units, other scripts, long ones. */
function randomName(r: Random, i: number): string {
  switch (randomInt(r, 0, 7)) {
    case 0:
      return String.fromCharCode(65 + (i % 26)) + (i >= 26 ? String(i) : "");
    case 1:
      return `e${i}`;
    case 2:
      return `mm${i}`;
    case 3:
      return `宽度${i}`;
    case 4:
      return `_x٣${i}`;
    case 5:
      return `Ωñ${i}`;
    case 6:
      return `L${i}`.padEnd(randomInt(r, 20, 100), "_");
    default:
      return `E${i}`;
  }
}

const NUMBERS = ["0", "1", "2.5", "1.", ".5", "007", "1e3", "2E-3", "3e+2", "1e-7", "9999999", "0.000001", "12"];

/** What operands a formula draws from: the parameters' names, and whether numbers may carry "mm". */
interface Operands {
  names: readonly string[];
  units: boolean;
}

/** One operand as typed: a name, or a number with or without its unit. */
function operand(r: Random, o: Operands): string {
  if (r() < 0.55) return pickOne(r, o.names);
  const n = pickOne(r, NUMBERS);
  return o.units && r() < 0.3 ? `${n}${pickOne(r, [" mm", "mm", "  mm"])}` : n;
}

const blank = (r: Random): string => pickOne(r, ["", "", " ", "  ", "\t"]);

/** A formula text of about `leaves` operands in a random tree, with random blanks and brackets. */
function formulaText(r: Random, o: Operands, leaves: number): string {
  if (leaves <= 1) {
    const signs = r() < 0.15 ? pickOne(r, ["-", "+", "--", "-+"]) : "";
    return signs + operand(r, o);
  }
  const left = randomInt(r, 1, leaves - 1);
  const op = pickOne(r, ["+", "-", "*", "/"]);
  const wrap = (t: string) => (r() < 0.35 ? `(${blank(r)}${t}${blank(r)})` : t);
  return `${wrap(formulaText(r, o, left))}${blank(r)}${op}${blank(r)}${wrap(formulaText(r, o, leaves - left))}`;
}

/** What a user may also type: wide signs, an "own =" head, a stray character. */
function roughen(r: Random, text: string, own: string): string {
  let t = text;
  if (r() < 0.1) t = t.replace(/-/g, "−").replace(/\*/g, "×").replace(/\(/g, "（").replace(/\)/g, "）");
  if (r() < 0.1) t = `${r() < 0.8 ? own : "其他"} = ${t}`;
  if (r() < 0.1) {
    const at = randomInt(r, 0, t.length);
    t = t.slice(0, at) + pickOne(r, ["(", ")", "#", "=", "mm", " e ", "\u00a0", ".", "1e", "$", "1e999"]) + t.slice(at);
  }
  return t;
}

/**
 * The case of a seed: a few parameters, and a formula for the last one that is short, about as long
 * as the limit, or past it.
 */
export function randomFormula(seed: number): FormulaCase {
  const r = seededRandom(seed);
  const count = randomInt(r, 1, 8);
  const names = Array.from({ length: count }, (_, i) => randomName(r, i));
  // Mostly pure numbers, so that most formulas also evaluate and the apply after them is reached.
  const mixed = r() < 0.3;
  const unit = (): "mm" | "scalar" => (mixed && r() < 0.5 ? "mm" : "scalar");
  const parameters = names.map((n, i) => param(`id-${i}`, n, pickOne(r, ["10", "2", "0.5"]), unit()));
  const ownName = `结果${seed}`;
  const o = { names, units: mixed };
  let text = formulaText(r, o, randomInt(r, 1, 40));
  // Long formulas hug the limit: more terms are added until the text reaches a length near it.
  if (r() < 0.4) {
    const goal = randomInt(r, MAX_FORMULA_LENGTH - 60, MAX_FORMULA_LENGTH + 10);
    text = formulaText(r, o, randomInt(r, 1, 6));
    while (text.length < goal) {
      const term = formulaText(r, o, randomInt(r, 1, 6));
      text = `${r() < 0.2 ? `(${text})` : text}${blank(r)}${pickOne(r, ["+", "-", "*", "/"])}${blank(r)}${term}`;
    }
  }
  const own = param(`id-own`, ownName, roughen(r, text, ownName), unit());
  return { parameters: [...parameters, own], own };
}

/** The sentences of the formula language and its evaluation, some with a name or token after or before them. */
const SENTENCES = [
  /^等号左侧必须是当前参数名称$/,
  /^公式过长$/,
  /^公式含不支持的字符$/,
  /^括号未配对$/,
  /^数值无效$/,
  /^未知参数：/,
  /^公式格式错误$/,
  /^公式嵌套过深$/,
  /^参数名称无效或重复：/,
  /^参数单位无效$/,
  /^循环引用：/,
  /^参数引用已失效$/,
  /^加减两侧单位必须一致$/,
  /^长度不能乘以长度；请使用无单位比例$/,
  /^公式不能除以零$/,
  /^单位不匹配$/,
  / 的单位不匹配$/,
  / 的尺寸需为有效正值$/,
];

const isFormulaSentence = (err: unknown): boolean =>
  err instanceof Error && err.constructor === Error && SENTENCES.some((s) => s.test(err.message));

/**
 * The contract of formula entry on one case: the text is refused with a sentence of the formula
 * language, or its tree prints within the limit, the printed text reads back into the same tree
 * and prints again alike, and the list evaluates or refuses with a sentence. Throws a `Breach`.
 */
export function formulaContract(c: FormulaCase): Verdict {
  let tree: FormulaNode;
  try {
    tree = parseFormula(c.own.expression, c.parameters, c.own.name);
    checkPrintedLength(c.own, c.parameters);
  } catch (err) {
    return refusal(err, isFormulaSentence);
  }
  const printed = formatFormula(tree, c.parameters);
  if (printed.length > MAX_FORMULA_LENGTH) throw new Breach("broken", `printed ${printed.length} characters`);
  const again = mustWork("read back", () => parseFormula(printed, c.parameters, c.own.name));
  if (JSON.stringify(again) !== JSON.stringify(tree)) throw new Breach("broken", `reads back otherwise: ${printed}`);
  if (formatFormula(again, c.parameters) !== printed) throw new Breach("broken", "prints otherwise the second time");
  try {
    evaluateParameters(c.parameters);
  } catch (err) {
    refusal(err, isFormulaSentence);
  }
  return "accepted";
}
