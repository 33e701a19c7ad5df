// The properties column's fields in the built page, as a new user meets them: a field shows the
// value the project holds (also after an edit the project refused), a press on the flat net takes
// the keyboard from a field, and a load leaves no note of the previous project under a field.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openWorkbench } from "./harness.mjs";
import { closeMessage, waitMessage, watchMessages } from "./messages.mjs";

const SHOT = "/tmp/pliantora-fields.png";
const NOT_A_NUMBER = "不是有效数字";
const COMMA = "不是有效数字：小数点请用“.”";
const BOUND_OUTLINE = "该纸样由尺寸约束控制，请修改参数或解除约束后调整轮廓";
const HOLE_SKETCH_OPEN = "请先确定或取消当前绘孔草图";
const CREASE_LOCKED = "该折痕角度已锁定，请先在折纸联动面板解除锁定";

describe("fields and the keyboard", () => {
  let browser;
  let page;
  let errors;
  before(async () => {
    ({ browser, page, errors } = await openWorkbench());
    // A taller net than the default split, so its sheets and labels are large enough to hit.
    await page.evaluate(() => localStorage.setItem("pliantora.split", "0.35"));
    await page.reload();
    await page.waitForSelector(".net-svg");
    await watchMessages(page);
  });
  after(async () => {
    await page?.screenshot({ path: SHOT }).catch(() => {});
    await browser?.close();
  });

  const selector = (panel, label) => `[data-panel="${panel}"] input[aria-label="${label}"]`;
  const input = (panel, label) => page.locator(selector(panel, label));

  /** What a field shows: its text, its note (null without one) and whether it has the keyboard. */
  const readField = (panel, label) =>
    page.evaluate(
      (sel) => {
        const f = document.querySelector(sel);
        const note = f?.closest("label")?.querySelector(".number-note");
        return { shown: f?.value ?? null, note: note ? note.textContent : null, focused: document.activeElement === f };
      },
      selector(panel, label),
    );

  /** Waits until the field shows `want` ({shown, note}, unfocused); returns what it last showed. */
  async function settled(panel, label, want) {
    const ok = await page
      .waitForFunction(
        ([sel, w]) => {
          const f = document.querySelector(sel);
          const note = f?.closest("label")?.querySelector(".number-note");
          return (
            f !== null && document.activeElement !== f && f.value === w.shown && (note?.textContent ?? null) === w.note
          );
        },
        [selector(panel, label), want],
        { timeout: 15000, polling: 50 },
      )
      .then(() => true)
      .catch(() => false);
    const got = await readField(panel, label);
    return ok ? want : { shown: got.shown, note: got.note };
  }

  /** Replaces the field's text key by key; leaves it with Enter unless `stay`. */
  async function typeInto(panel, label, text, stay = false) {
    const f = input(panel, label);
    await f.scrollIntoViewIfNeeded();
    await f.click();
    await page.keyboard.press("Control+a");
    await page.keyboard.press("Delete");
    await page.keyboard.type(text);
    if (!stay) await page.keyboard.press("Enter");
  }

  /** Waits until a toast holding `text` has shown since the last one waited for. */
  const waitToast = (text) => waitMessage(page, (t) => t.includes(text), { close: false });
  const closeToast = () => closeMessage(page);
  const newProject = () => page.locator('button[title="新建工程"]').click();
  const loadSample = async (label) => {
    await page.getByRole("button", { name: "示例结构" }).click();
    await page.getByRole("menuitem", { name: label }).click();
  };

  /** Client point of a point local to the current sheet (the last sheet group is the current one). */
  async function sheetPoint(x, y) {
    return page.evaluate(
      ([x, y]) => {
        const svg = document.querySelector(".net-svg");
        const g = [...svg.querySelectorAll(":scope > g[data-net-sheet]")].at(-1);
        const [, tx, ty] = /translate\(([-\d.e]+) ([-\d.e]+)\)/.exec(g.getAttribute("transform"));
        const p = new DOMPoint(Number(tx) + x, Number(ty) + y).matrixTransform(svg.getScreenCTM());
        return [p.x, p.y];
      },
      [x, y],
    );
  }

  test("a field whose edit is refused shows the value the project holds, as it showed it", async () => {
    const failures = [];
    /** Waits for the field to show `want`; a difference is a failure. */
    const expectField = async (row, panel, label, want) => {
      const got = await settled(panel, label, want);
      if (got.shown !== want.shown || got.note !== want.note)
        failures.push(`${row}: ${JSON.stringify(got)}, wanted ${JSON.stringify(want)}`);
    };
    await newProject();
    // A value with more decimals than the field shows: a refused text leaves the field as it was.
    await typeInto("App-16", "宽度", "239.58455659929461");
    await expectField("宽度 ← 239.58455659929461", "App-16", "宽度", { shown: "239.585", note: null });
    await typeInto("App-16", "宽度", "1,5");
    await expectField("宽度 ← 1,5", "App-16", "宽度", { shown: "239.585", note: COMMA });

    // A dimension bound to a parameter holds the sheet: the width typed is refused with a toast.
    await newProject();
    await page.keyboard.press("3");
    await page.getByRole("button", { name: "放大展开图" }).click();
    await page.getByRole("button", { name: "展开图适配全部" }).click();
    const sides = page
      .locator('.net-svg g[data-dimension-kind="edge"]:not([data-dimension-id*=":measurement:"])')
      .filter({ has: page.locator("title", { hasText: " 180 mm" }) });
    await page.waitForFunction(
      () =>
        [...document.querySelectorAll('.net-svg g[data-dimension-kind="edge"] title')].filter((t) =>
          t.textContent.includes(" 180 mm"),
        ).length === 2,
    );
    const boxes = [await sides.nth(0).boundingBox(), await sides.nth(1).boundingBox()];
    await sides.nth(boxes[0].x > boxes[1].x ? 0 : 1).dblclick();
    await page.getByLabel("展开图尺寸数值").fill("200");
    await page.getByLabel("展开图尺寸数值").press("Enter");
    await page.locator(".net-dimension-editor").waitFor({ state: "detached", timeout: 30000 });
    await page.getByRole("button", { name: "放大展开图" }).click();
    await settled("App-16", "高度", { shown: "200", note: null });

    /** Each row: [panel, label, text typed, the toast of the refusal]; the field then shows what it showed before. */
    const refuse = async (rows) => {
      for (const [panel, label, typed, toast] of rows) {
        await closeToast();
        const shown = await input(panel, label).inputValue();
        await typeInto(panel, label, typed);
        await waitToast(toast).catch(() => failures.push(`${label} ← ${typed}: no toast "${toast}"`));
        await expectField(`${label} ← ${typed}`, panel, label, { shown, note: null });
      }
    };
    await refuse([
      ["App-16", "宽度", "211", BOUND_OUTLINE],
      // Past the range: the limit it became is refused too, and no note names a value not held.
      ["App-16", "宽度", "9000", BOUND_OUTLINE],
      ["App-16", "高度", "150", BOUND_OUTLINE],
    ]);

    // An open hole sketch refuses every edit of the project.
    await page.keyboard.press("4");
    await page.mouse.click(...(await sheetPoint(120, 100)));
    await page.getByRole("button", { name: "圆形", exact: true }).click();
    await page.waitForSelector("text=面上绘孔 · 确定后扣除");
    const [x, y] = await sheetPoint(100, 80);
    const [x2, y2] = await sheetPoint(140, 120);
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x2, y2, { steps: 4 });
    await page.mouse.up();
    await refuse([
      ["App-16", "纸张厚度", "0.8", HOLE_SKETCH_OPEN],
      ["App-17", "位置 X", "35", HOLE_SKETCH_OPEN],
      ["App-17", "旋转 Y", "15", HOLE_SKETCH_OPEN],
    ]);
    await page.getByRole("button", { name: "取消编辑", exact: true }).click();
    await page.waitForSelector("text=面上绘孔 · 确定后扣除", { state: "detached" });

    // A locked crease keeps its angle.
    await loadSample("折叠托盘");
    await page.locator('[data-panel="App-18"] .crease-row').first().click();
    await page.getByRole("checkbox", { name: "锁定折痕 1 角度" }).check();
    await refuse([["App-13", "折叠角度", "33", CREASE_LOCKED]]);
    assert.deepEqual(failures, []);
    assert.deepEqual(errors, []);
  });

  test("a press on the flat net takes the keyboard from a field, as leaving it does", async () => {
    await newProject();
    await closeToast();
    const stage = async () => {
      const b = await page.locator(".net-stage").boundingBox();
      return [b.x + 12, b.y + 12];
    };
    const where = { empty: stage, sheet: () => sheetPoint(120, 90) };
    // [panel, label, text typed and not left (null: only a click), where the net is pressed, what the field then shows]
    const cases = [
      ["App-16", "纸张厚度", null, "empty", { shown: await input("App-16", "纸张厚度").inputValue(), note: null }],
      ["App-16", "纸张厚度", "0.6", "sheet", { shown: "0.6", note: null }],
      ["App-17", "位置 X", "abc", "empty", { shown: await input("App-17", "位置 X").inputValue(), note: NOT_A_NUMBER }],
      ["App-19", "吸附间距", "2.5", "empty", { shown: "2.5", note: null }],
    ];
    const failures = [];
    for (const [panel, label, typed, at, want] of cases) {
      const row = `${label} ${typed ?? "(click)"} → ${at}`;
      if (typed === null) await input(panel, label).click();
      else await typeInto(panel, label, typed, true);
      await page.mouse.click(...(await where[at]()));
      // The shortcuts answer at once: 2 picks the point mode, C the crease tool.
      await page.keyboard.press("2");
      await page.keyboard.press("c");
      const answered = await page
        .waitForFunction(
          () =>
            document.querySelector(".mode-tag")?.textContent === "点模式" &&
            document.querySelector(".statusbar")?.textContent.includes("折痕工具"),
          null,
          { timeout: 15000, polling: 50 },
        )
        .then(() => true)
        .catch(() => false);
      if (!answered) failures.push(`${row}: the keys did not reach the shortcuts`);
      const got = await settled(panel, label, want);
      if (got.shown !== want.shown || got.note !== want.note)
        failures.push(`${row}: ${JSON.stringify(got)}, wanted ${JSON.stringify(want)}`);
      await page.keyboard.press("3");
      await page.keyboard.press("e");
      await page.waitForFunction(() => document.querySelector(".statusbar")?.textContent.includes("移动工具"));
    }
    assert.deepEqual(failures, []);
    assert.deepEqual(errors, []);
  });

  test("every load clears the notes of the previous project's fields", async () => {
    const dir = mkdtempSync(join(tmpdir(), "pliantora-fields-"));
    try {
      await newProject();
      const [download] = await Promise.all([
        page.waitForEvent("download", { timeout: 30000 }),
        page.locator('button[title="保存工程 Ctrl+S"]').click(),
      ]);
      await download.saveAs(join(dir, "new.pliantora"));
      const loads = [
        ["new", newProject],
        ["sample", () => loadSample("折叠托盘")],
        [
          "open",
          async () => {
            const [chooser] = await Promise.all([
              page.waitForEvent("filechooser"),
              page.locator('button[title="打开工程 Ctrl+O"]').click(),
            ]);
            await chooser.setFiles(join(dir, "new.pliantora"));
            await waitToast("工程已打开");
          },
        ],
      ];
      // Fields whose value the loads leave as it was, so only the load itself can clear them.
      const fields = [
        ["App-16", "纸张厚度"],
        ["App-17", "旋转 X"],
      ];
      const failures = [];
      for (const [name, load] of loads) {
        for (const [panel, label] of fields) {
          await typeInto(panel, label, "abc");
          const shown = await input(panel, label).inputValue();
          await settled(panel, label, { shown, note: NOT_A_NUMBER });
        }
        await load();
        for (const [panel, label] of fields) {
          const shown = await input(panel, label).inputValue();
          const got = await settled(panel, label, { shown, note: null });
          if (got.note !== null) failures.push(`${name}: ${label} still notes ${JSON.stringify(got.note)}`);
        }
      }
      assert.deepEqual(failures, []);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
    assert.deepEqual(errors, []);
  });
});
