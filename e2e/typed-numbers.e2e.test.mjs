// Numbers typed key by key into the page's fields, as the browser hands them over: a live 3D
// offset, a length in the properties column, a parameter's formula and a dialog's own fields either
// take the text as typed or keep their value and say why under the field.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { openWorkbench } from "./harness.mjs";
import { WAIT_MS } from "./limits.mjs";

const SHOT = "/tmp/pliantora-typed-numbers.png";
const NOT_A_NUMBER = "不是有效数字";
const COMMA = "不是有效数字：小数点请用“.”";

describe("typed numbers", () => {
  let browser;
  let page;
  let errors;
  before(async () => {
    ({ browser, page, errors } = await openWorkbench());
  });
  after(async () => {
    await page?.screenshot({ path: SHOT }).catch(() => {});
    await browser?.close();
  });

  /** A field by its label in a dock panel (its id) or in a dialog (a class selector). */
  const input = (panel, label) =>
    page.locator(`${panel.startsWith(".") ? panel : `[data-panel="${panel}"]`} input[aria-label="${label}"]`);
  /**
   * The field's text and its note (null without one), once they hold `want` (polled); unless
   * `typing`, only once the field has been left, so a state seen before leaving never passes.
   */
  const settled = async (panel, label, want, typing = false) => {
    const read = () =>
      page.evaluate(
        ([p, l]) => {
          const f = document.querySelector(`${p.startsWith(".") ? p : `[data-panel="${p}"]`} input[aria-label="${l}"]`);
          const note = f?.closest("label")?.querySelector(".number-note");
          return { shown: f?.value ?? null, note: note ? note.textContent : null, left: document.activeElement !== f };
        },
        [panel, label],
      );
    const done = (g) => g.shown === want.shown && g.note === want.note && g.left !== typing;
    const deadline = Date.now() + WAIT_MS;
    let got = await read();
    while (Date.now() < deadline && !done(got)) {
      await page.waitForTimeout(30);
      got = await read();
    }
    return { shown: got.shown, note: got.note };
  };
  /** Replaces the field's text key by key and leaves it with Enter. */
  const typeInto = async (panel, label, text) => {
    const f = input(panel, label);
    await f.scrollIntoViewIfNeeded();
    await f.click();
    await page.keyboard.press("Control+a");
    await page.keyboard.press("Delete");
    await page.keyboard.type(text);
    await page.keyboard.press("Enter");
  };

  /**
   * Each row's text typed into each field ([scope, label, text restoring it]); a row holds the text,
   * then per field what it shows after leaving and its note. Returns the differences.
   */
  const tableFailures = async (fields, cases) => {
    const failures = [];
    for (const [typed, ...wants] of cases) {
      for (const [k, [scope, label, reset]] of fields.entries()) {
        const want = wants[k];
        await typeInto(scope, label, typed);
        const got = await settled(scope, label, want);
        if (got.shown !== want.shown || got.note !== want.note)
          failures.push(`${label} ← ${JSON.stringify(typed)}: ${JSON.stringify(got)}, wanted ${JSON.stringify(want)}`);
        if (got.shown !== reset) {
          await typeInto(scope, label, reset);
          await settled(scope, label, { shown: reset, note: null });
        }
      }
    }
    return failures;
  };

  test("a live offset and a sheet length keep their value and say why for every text they do not take", async () => {
    const width = await input("App-16", "宽度").inputValue();
    // [typed, live offset (starts at 0), sheet width (1 to 5000)]: the text shown after leaving and the note.
    const cases = [
      ["1,5", { shown: "0", note: COMMA }, { shown: width, note: COMMA }],
      ["1e400", { shown: "0", note: NOT_A_NUMBER }, { shown: width, note: NOT_A_NUMBER }],
      ["Infinity", { shown: "0", note: NOT_A_NUMBER }, { shown: width, note: NOT_A_NUMBER }],
      ["NaN", { shown: "0", note: NOT_A_NUMBER }, { shown: width, note: NOT_A_NUMBER }],
      ["0x10", { shown: "0", note: NOT_A_NUMBER }, { shown: width, note: NOT_A_NUMBER }],
      ["abc", { shown: "0", note: NOT_A_NUMBER }, { shown: width, note: NOT_A_NUMBER }],
      ["12.5", { shown: "12.5", note: null }, { shown: "12.5", note: null }],
      [
        "20000",
        { shown: "10000", note: "超出范围 -10000～10000 mm，已改为 10000 mm" },
        { shown: "5000", note: "超出范围 1～5000 mm，已改为 5000 mm" },
      ],
    ];
    assert.deepEqual(
      await tableFailures(
        [
          ["App-3", "位移 X", "0"],
          ["App-16", "宽度", width],
        ],
        cases,
      ),
      [],
    );
    assert.deepEqual(errors, []);
  });

  test("a live offset goes back to its value from before the typing once the text stops being a number", async () => {
    await typeInto("App-3", "位移 Y", "7");
    await settled("App-3", "位移 Y", { shown: "7", note: null });
    const f = input("App-3", "位移 Y");
    await f.click();
    await page.keyboard.press("Control+a");
    // "1e40" is past the range and commits the limit; the next key makes it no number at all.
    await page.keyboard.type("1e400");
    const typing = { shown: "1e400", note: NOT_A_NUMBER };
    assert.deepEqual(await settled("App-3", "位移 Y", typing, true), typing);
    await page.keyboard.press("Enter");
    const left = { shown: "7", note: NOT_A_NUMBER };
    assert.deepEqual(await settled("App-3", "位移 Y", left), left);
  });

  test("a parameter's formula names what it cannot read and saves nothing", async () => {
    await page.getByRole("button", { name: "ƒ 参数", exact: true }).click();
    await page.getByRole("button", { name: "＋用户参数", exact: true }).click();
    const editor = page.locator('[data-panel="ParameterPanel-2"]');
    await editor.getByLabel("尺寸名称").fill("宽");
    const cases = [
      ["1,5", "公式含不支持的字符"],
      ["1e400", "数值无效"],
      ["Infinity", "未知参数：Infinity"],
      ["NaN", "未知参数：NaN"],
    ];
    const failures = [];
    for (const [typed, message] of cases) {
      const f = editor.getByLabel("表达式");
      await f.click();
      await page.keyboard.press("Control+a");
      await page.keyboard.type(typed);
      await editor.getByRole("button", { name: "应用参数", exact: true }).click();
      const shown = await page
        .waitForFunction(
          (m) => document.querySelector('[data-panel="ParameterPanel-2"] [role=alert]')?.textContent === m,
          message,
          { timeout: WAIT_MS },
        )
        .then(() => message)
        .catch(() =>
          page
            .locator('[data-panel="ParameterPanel-2"] [role=alert]')
            .textContent()
            .catch(() => null),
        );
      if (shown !== message) failures.push(`${JSON.stringify(typed)}: ${JSON.stringify(shown)}, wanted ${message}`);
    }
    assert.deepEqual(failures, []);
    assert.equal(await page.locator('[data-panel="ParameterPanel-1"] [data-parameter-name="宽"]').count(), 0);
  });

  test("a dialog's own number fields keep their value and say why", async () => {
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "示例结构" }).click();
    await page.getByRole("menuitem", { name: "折叠托盘" }).click();
    await page.getByRole("button", { name: "自动成型" }).click();
    const dialog = ".formation-dialog";
    await page.locator(dialog).waitFor();
    const tolerance = await input(dialog, "成型位置容差").inputValue();
    // [typed, position tolerance, target width (empty: none)]
    const cases = [
      ["1,5", { shown: tolerance, note: COMMA }, { shown: "", note: COMMA }],
      ["1e400", { shown: tolerance, note: NOT_A_NUMBER }, { shown: "", note: NOT_A_NUMBER }],
      ["Infinity", { shown: tolerance, note: NOT_A_NUMBER }, { shown: "", note: NOT_A_NUMBER }],
      ["0x10", { shown: tolerance, note: NOT_A_NUMBER }, { shown: "", note: NOT_A_NUMBER }],
      ["2.5", { shown: "2.5", note: null }, { shown: "2.5", note: null }],
    ];
    assert.deepEqual(
      await tableFailures(
        [
          [dialog, "成型位置容差", tolerance],
          [dialog, "目标宽 X", ""],
        ],
        cases,
      ),
      [],
    );
    assert.deepEqual(errors, []);
  });
});
