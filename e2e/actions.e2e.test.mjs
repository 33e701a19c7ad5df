// Keyboard shortcuts, tool switches, sheet actions and dock panels in the built page.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { openWorkbench, waitForApp } from "./harness.mjs";
import { waitMessage, watchMessages } from "./messages.mjs";

describe("actions, shortcuts and panels", () => {
  let browser;
  let page;
  let errors;
  before(async () => {
    ({ browser, page, errors } = await openWorkbench());
    await watchMessages(page);
  });
  after(async () => browser?.close());

  const status = () => page.locator(".statusbar").innerText();
  /** Waits for the status message `text`, shown since the last one waited for. */
  const message = (text) => waitMessage(page, text);
  const modeTag = () => page.locator(".mode-tag").innerText();
  const snap = () => page.getByRole("checkbox", { name: "吸附" }).isChecked();
  const railButton = (label) => page.locator(".tool-rail").getByRole("button", { name: label, exact: true });
  /** Presses a key with the focus on the page itself, not in a field. */
  const press = async (key) => {
    await page.evaluate(() =>
      document.activeElement instanceof HTMLElement ? document.activeElement.blur() : undefined,
    );
    await page.keyboard.press(key);
  };
  const sheetCount = async () => Number((await status()).match(/(\d+) 个对象/)[1]);

  test("tool letters pick their tools; H without a face turns to face mode instead", async () => {
    const tools = [
      ["v", "选择"],
      ["e", "移动"],
      ["r", "旋转"],
      ["t", "缩放"],
      ["d", "拉伸"],
      ["c", "折痕"],
      ["f", "折叠"],
      ["k", "切割"],
      ["p", "钢笔"],
    ];
    for (const [key, label] of tools) {
      await press(key);
      assert.match(await status(), new RegExp(`${label}工具`), key);
      assert.equal(await railButton(label).getAttribute("aria-pressed"), "true", key);
    }
    await press("e");
    await press("h");
    assert.match(await status(), /移动工具/);
    assert.equal(await modeTag(), "面模式");
    await message("先选择一个纸面，再选择图形绘孔");
    await railButton("切割").click();
    assert.match(await status(), /切割工具/);
    assert.equal(await page.locator('[data-panel="App-15"]').isVisible(), true, "the cut panel shows with its tool");
    await press("e");
  });

  test("1 to 4 choose the selection mode", async () => {
    for (const [key, label] of [
      ["1", "对象"],
      ["2", "点"],
      ["3", "边"],
      ["4", "面"],
    ]) {
      await press(key);
      assert.equal(await modeTag(), `${label}模式`);
    }
    await press("3");
  });

  test("S toggles snapping, but not while typing in a field", async () => {
    const before = await snap();
    await press("s");
    assert.equal(await snap(), !before);
    await press("S");
    assert.equal(await snap(), before);
    const name = page.getByLabel("工程名称");
    await name.click();
    await name.press("End");
    await page.keyboard.type("s");
    assert.equal(await snap(), before, "typing s in the project name leaves snapping alone");
    assert.match(await name.inputValue(), /s$/);
    await page.keyboard.press("Backspace");
  });

  test("F1 and ? open the guide, Escape closes it", async () => {
    const guide = page.getByRole("dialog");
    await press("F1");
    assert.match(await guide.innerText(), /像建模一样，制作纸结构/);
    await press("Escape");
    assert.equal(await guide.count(), 0);
    await press("?");
    assert.equal(await guide.count(), 1);
    await press("Escape");
    assert.equal(await guide.count(), 0);
  });

  test("Ctrl+D duplicates, Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y step the history", async () => {
    const start = await sheetCount();
    await press("Control+d");
    assert.equal(await sheetCount(), start + 1);
    assert.match(await page.locator(".object-row.selected").innerText(), /副本/);
    await press("Control+z");
    assert.equal(await sheetCount(), start);
    await press("Control+Shift+z");
    assert.equal(await sheetCount(), start + 1);
    await press("Control+z");
    await press("Control+y");
    assert.equal(await sheetCount(), start + 1);
  });

  test("Delete removes the current sheet in edge mode, refuses the last one; L asks for an edge", async () => {
    await press("3");
    while ((await sheetCount()) > 1) await press("Delete");
    await press("Delete");
    await message("工程至少需要一张纸样");
    assert.equal(await sheetCount(), 1);
    await press("l");
    await message("Error: 请先选中一条直边");
  });

  test("平面 and 按尺寸创建 add numbered sheets beside the current one", async () => {
    await page.locator(".creation-bar").getByRole("button", { name: "平面", exact: true }).click();
    assert.match(await page.locator(".object-row.selected").innerText(), /纸张 01 02/);
    await page.locator(".creation-bar").getByRole("button", { name: "矩形", exact: true }).click();
    const create = page.locator('[data-panel="App-9"]');
    assert.equal(await create.isVisible(), true);
    await create.getByLabel("图形宽度").fill("120");
    await create.getByLabel("图形宽度").press("Enter");
    await create.getByRole("button", { name: "按尺寸创建" }).click();
    assert.match(await page.locator(".object-row.selected").innerText(), /矩形纸样 03/);
    assert.equal(await page.getByLabel("宽度", { exact: true }).inputValue(), "120");
    assert.match(await status(), /移动工具/);
  });

  test("a dragged panel floats, keeps its place over a reload, and 重置面板 docks it", async () => {
    const panel = () => page.locator('[data-panel="App-17"]');
    await panel().scrollIntoViewIfNeeded();
    const bar = panel().locator(".dock-bar .dock-title");
    const box = await bar.boundingBox();
    const left = (await panel().boundingBox()).x;
    await page.mouse.move(box.x + 10, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 10 - 40, box.y + box.height / 2 + 30, { steps: 4 });
    await page.mouse.up();
    assert.equal(await panel().getAttribute("data-floating"), "true");
    const floated = await panel().boundingBox();
    assert.ok(Math.abs(floated.x - (left - 335 - 40)) <= 1, `x ${floated.x} from ${left}`);
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("pliantora.panel.App-17")));
    assert.equal(stored.floating, true);
    assert.equal(Math.round(stored.x), Math.round(floated.x));

    await panel().getByRole("button", { name: "折叠面板" }).click();
    assert.equal(await panel().locator(".dock-body").count(), 0);

    await page.reload({ waitUntil: "load" });
    await waitForApp(page, ".app-shell");
    assert.equal(await panel().getAttribute("data-floating"), "true");
    const again = await panel().boundingBox();
    assert.ok(Math.abs(again.x - floated.x) <= 1 && Math.abs(again.y - floated.y) <= 1);
    assert.equal(await panel().locator(".dock-body").count(), 0, "collapsed survives too");

    await page.getByRole("button", { name: "重置面板" }).click();
    assert.equal(await panel().getAttribute("data-floating"), "false");
    assert.equal(await panel().locator(".dock-body").count(), 1);
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem("pliantora.panel.App-17"))).floating, false);
  });

  test("a click on a docked bar leaves it docked; a double-click floats the panel and another docks it", async () => {
    const panel = page.locator('[data-panel="App-16"]');
    await panel.scrollIntoViewIfNeeded();
    await panel.locator(".dock-title").click();
    assert.equal(await panel.getAttribute("data-floating"), "false");
    await panel.locator(".dock-title").dblclick();
    assert.equal(await panel.getAttribute("data-floating"), "true");
    await panel.locator(".dock-title").dblclick();
    assert.equal(await panel.getAttribute("data-floating"), "false");
    await panel.getByRole("button", { name: "纸样尺寸：浮动" }).click();
    assert.equal(await panel.getAttribute("data-floating"), "true");
    await panel.getByRole("button", { name: "纸样尺寸：停靠" }).click();
    assert.equal(await panel.getAttribute("data-floating"), "false");
  });

  test("a panel stores its place when it is first shown", async () => {
    const key = (id) => `pliantora.panel.${id}`;
    const stored = async (id) => {
      await page.waitForFunction((k) => localStorage.getItem(k) !== null, key(id), { timeout: 15000 });
      return JSON.parse(await page.evaluate((k) => localStorage.getItem(k), key(id)));
    };
    await page.evaluate(() => localStorage.clear());
    await page.reload({ waitUntil: "load" });
    await waitForApp(page, ".app-shell");
    assert.deepEqual(await stored("App-17"), { floating: false, x: 700, y: 250, collapsed: false });
    assert.equal(
      await page.evaluate((k) => localStorage.getItem(k), key("App-12")),
      null,
      "the crease panel is not shown yet",
    );
    await press("c");
    await page.locator('[data-panel="App-12"]').waitFor({ state: "visible" });
    assert.equal((await stored("App-12")).floating, false);
    await press("e");
  });

  test("no errors on the page", () => {
    assert.deepEqual(errors, []);
  });
});
