// Parameters, distance locks and 3D constraints in the built page, as a new user meets them: every
// change runs through "parameter.worker" (parameters, 3D constraints) or the commit path (locks).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { holdWorkerRequests, openWorkbench, webglArgs } from "./harness.mjs";
import { WAIT_MS } from "./limits.mjs";
import { waitMessage, watchMessages } from "./messages.mjs";

const SHOT = "/tmp/pliantora-parameters.png";
/** Waits until the page has drawn twice since now: what an input changed is on screen. */
const settle = (page) =>
  page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok()))));

describe("parameter, placement and spatial panels", () => {
  let browser;
  let page;
  let errors;
  const workers = [];
  before(async () => {
    ({ browser, page, errors } = await openWorkbench(webglArgs));
    await watchMessages(page);
    page.on("worker", (w) => workers.push(w.url()));
    await page.waitForSelector(".scene-host canvas", { timeout: 20000 });
  });
  after(async () => {
    await page?.screenshot({ path: SHOT }).catch(() => {});
    await browser?.close();
  });

  const parameterPanel = () => page.locator('[data-panel="ParameterPanel-1"]');
  const editor = () => page.locator('[data-panel="ParameterPanel-2"]');
  const placement = () => page.locator('[data-panel="placement"]');
  const spatial = () => page.locator('[data-panel="spatial"]');
  const viewButton = (title) => page.locator(`.view-controls button[title="${title}"]`);
  const button = (scope, name) => scope.getByRole("button", { name, exact: true });
  const waitText = (selector, pattern, timeout = 20000) =>
    page.waitForFunction(
      ([s, p]) => new RegExp(p).test(document.querySelector(s)?.textContent ?? ""),
      [selector, pattern],
      { timeout },
    );
  const loadSample = async (label) => {
    await page.getByRole("button", { name: "示例结构" }).click();
    await page.getByRole("menuitem", { name: label }).click();
    await page.waitForFunction((l) => document.querySelector(".project-title input")?.value === l, label);
  };
  const field = (label) => page.getByLabel(label, { exact: true });
  /** Waits until the element's shown text matches; fails with what it showed. */
  const untilText = async (locator, pattern, timeout = 20000) => {
    const deadline = Date.now() + timeout;
    for (;;) {
      const shown = await locator.innerText();
      if (pattern.test(shown)) return;
      if (Date.now() > deadline) assert.fail(`${JSON.stringify(shown)} does not match ${pattern}`);
      await page.waitForTimeout(50);
    }
  };
  /** Waits until a number field reads within 0.01 of the value. */
  const fieldNear = (label, value) =>
    page.waitForFunction(
      ([l, v]) => {
        const input = [...document.querySelectorAll("input")].find((i) => i.getAttribute("aria-label") === l);
        return input && Math.abs(Number(input.value) - v) < 0.01;
      },
      [label, value],
      { timeout: WAIT_MS },
    );

  /** Clicks the flat point (x, y) of a sheet of the given size lying flat in the top view. */
  const clickFlat = async ([x, y], [w, h]) => {
    const r = await page.locator(".scene-host canvas").boundingBox();
    const R = Math.hypot(w, h);
    const T = (1.25 * R) / Math.min(1, r.width / r.height);
    const k = r.height / T;
    await page.mouse.click(r.x + r.width / 2 + (x - w / 2) * k, r.y + r.height / 2 + (y - h / 2) * k);
    await settle(page);
  };

  test("a user parameter: an unknown name is refused, a valid formula is saved by the parameter worker", async () => {
    await button(page, "ƒ 参数").click();
    assert.equal(await parameterPanel().isHidden(), false);
    await button(page, "＋用户参数").click();
    await editor().getByLabel("尺寸名称").fill("宽");
    await editor().getByLabel("表达式").fill("高 + 5");
    await button(editor(), "应用参数").click();
    await waitText('[data-panel="ParameterPanel-2"] [role=alert]', "未知参数：高");

    await editor().getByLabel("表达式").fill("40 mm");
    await button(editor(), "应用参数").click();
    await waitMessage(page, (t) => t.includes("宽 已保存为用户参数，仅计算数值，不改变几何"), { close: false });
    assert.ok(
      workers.some((u) => /parameter\.worker/.test(u)),
      workers.join(", "),
    );
    assert.match(
      await parameterPanel().locator('[data-parameter-name="宽"]').innerText(),
      /仅计算 · 未绑定几何 · 40\.000 mm/,
    );
    assert.equal(await editor().isHidden(), true);
  });

  test("a parameter bound to an edge drives the sheet, keeping the other lengths and then the whole shape", async () => {
    await button(page, "新建").click();
    await viewButton("俯视").click();
    await page.keyboard.press("3");
    await clickFlat([120, 180], [240, 180]);
    await page.keyboard.press("l");
    assert.equal(await editor().getByLabel("尺寸名称").inputValue(), "A");
    assert.equal(await editor().getByLabel("表达式").inputValue(), "240");
    await editor().getByLabel("表达式").fill("300");
    await button(editor(), "应用参数").click();
    await waitMessage(page, (t) => t.includes("A 已驱动模型更新"), { close: false });
    // Both free ends of the bottom edge move outward while the other three edges keep their lengths.
    await fieldNear("宽度", 300);

    await parameterPanel().locator('[data-parameter-name="A"]').click();
    await editor().getByLabel("尺寸联动方式").selectOption("shape");
    assert.equal(await editor().getByRole("checkbox", { name: "保持直角与平行" }).isChecked(), true);
    await editor().getByLabel("表达式").fill("260");
    await button(editor(), "应用参数").click();
    // The toast of the first apply may still show the same words: wait for the list instead.
    await waitText('[data-parameter-name="A"]', "整体驱动 · .* · 260\\.000 mm");
    await fieldNear("宽度", 260);
  });

  test("a shape-mode formula drives the width of a sheet with 20 holes", async () => {
    await button(page, "新建").click();
    // The holes are drawn in the enlarged net, on the face the face mode picks.
    await button(page, "放大展开图").click();
    await button(page, "展开图适配全部").click();
    await page.keyboard.press("4");
    const sheetPoint = ([x, y]) =>
      page.evaluate(
        ([x, y]) => {
          const g = document.querySelector(".net-svg > g[data-net-sheet]");
          const b = g.getBBox();
          const p = new DOMPoint(b.x + x * b.width, b.y + y * b.height).matrixTransform(g.getScreenCTM());
          return [p.x, p.y];
        },
        [x, y],
      );
    await page.mouse.click(...(await sheetPoint([0.5, 0.5])));
    await button(page, "矩形").click();
    await page.waitForSelector("text=面上绘孔 · 确定后扣除");
    // Five columns of four small rectangles, well inside the outline.
    for (let k = 0; k < 20; k++) {
      const [u, v] = [0.2 + 0.15 * (k % 5), 0.2 + 0.2 * Math.floor(k / 5)];
      await page.mouse.move(...(await sheetPoint([u - 0.02, v - 0.02])));
      await page.mouse.down();
      await page.mouse.move(...(await sheetPoint([u + 0.02, v + 0.02])), { steps: 3 });
      await page.mouse.up();
    }
    assert.equal(await page.locator(".hole-list button").count(), 20);
    await button(page, "应用切孔").click();
    await page.waitForSelector(".hole-groups >> text=孔组 1 · 20 个孔", { timeout: 30000 });
    await button(page, "放大展开图").click();

    await viewButton("俯视").click();
    await page.keyboard.press("3");
    await clickFlat([120, 180], [240, 180]);
    await page.keyboard.press("l");
    assert.equal(await editor().getByLabel("表达式").inputValue(), "240");
    await editor().getByLabel("尺寸联动方式").selectOption("shape");
    await editor().getByLabel("表达式").fill("240 + 60");
    await button(editor(), "应用参数").click();
    await waitText('[data-parameter-name="A"]', "整体驱动 · .* · 300\\.000 mm", 30000);
    await fieldNear("宽度", 300);
    assert.doesNotMatch(
      await page
        .locator(".toast")
        .innerText()
        .catch(() => ""),
      /参数求解超时/,
    );
  });

  test("a distance lock needs a second sheet, and moves the target sheet", async () => {
    await button(page, "新建").click();
    await button(placement(), "新建位置锁定").click();
    assert.match(await placement().locator("[role=alert]").innerText(), /请先在展开图绘制或添加另一个独立图形/);

    await loadSample("外盒与内衬");
    const before = Number(await field("位置 X").inputValue());
    await button(placement(), "新建位置锁定").click();
    await placement().getByLabel("距离 · mm").fill("25");
    await button(placement(), "应用并锁定位置").click();
    await untilText(placement().locator(".lock-row").first(), /位置 1 25\.000 mm · 已锁定/);
    const after = Number(await field("位置 X").inputValue());
    assert.notEqual(after, before);
    // The lock holds: moving the sheet sideways by hand is refused.
    await field("位置 X").fill(String(after + 10));
    await field("位置 X").press("Enter");
    await waitMessage(page, (t) => t.includes("位置被“位置 1”锁定，请修改或解除距离锁定后移动"), { close: false });
  });

  test("a constraint needs a selection; 垂直 between a flap and the base folds the crease to 90°", async () => {
    await loadSample("折叠托盘");
    await button(spatial(), "＋ 添加几何约束").click();
    assert.match(await spatial().locator("[role=alert]").innerText(), /请先选择一条直边、一个面或一个点，再添加约束/);

    // The top flap's crease to 30°.
    await page.locator(".crease-row").first().click();
    await field("折叠角度").fill("30");
    await field("折叠角度").press("Enter");
    await untilText(page.locator(".crease-row").first(), /30°/);

    await page.getByLabel("整体折叠进度").fill("0");
    await viewButton("俯视").click();
    await page.keyboard.press("4");
    await clickFlat([135, 20], [270, 210]);
    await button(spatial(), "＋ 添加几何约束").click();
    await spatial().getByLabel("约束类型").selectOption("perpendicular");
    await spatial().locator("fieldset", { hasText: "参考实体" }).getByRole("button", { name: "拾取面" }).click();
    await clickFlat([135, 105], [270, 210]);
    await button(spatial(), "应用三维约束").click();
    await page.waitForFunction(
      () => /垂直/.test(document.querySelector('[data-panel="spatial"] .lock-row')?.textContent ?? ""),
      null,
      { timeout: 20000 },
    );
    const angle = Number((await page.locator(".crease-row").first().innerText()).match(/([\d.]+)°/)[1]);
    assert.ok(Math.abs(angle - 90) < 1e-3, String(angle));
  });

  test("a spatial answer after another edit, and one after 12 s, commit nothing", async () => {
    await page.keyboard.press("4");
    await clickFlat([135, 20], [270, 210]);
    const name = await page.getByLabel("工程名称").inputValue();
    // The request reaches the worker late: the user renames the project meanwhile.
    let hold = await holdWorkerRequests(page, 1500);
    await button(spatial(), "＋ 添加几何约束").click();
    await spatial().getByLabel("约束类型").selectOption("fixed");
    await button(spatial(), "应用三维约束").click();
    await waitText('[data-panel="spatial"] .solving', "正在求解，视图仍可调整…", WAIT_MS);
    await page.getByLabel("工程名称").fill(`${name}2`);
    await waitText('[data-panel="spatial"] [role=alert]', "工程已变化，请重新应用约束");
    assert.equal(await spatial().locator(".lock-row").count(), 1, "the fixed constraint was not added");

    await hold.restore();
    hold = await holdWorkerRequests(page, 14000);
    await button(spatial(), "应用三维约束").click();
    await waitText('[data-panel="spatial"] [role=alert]', "求解超时，工程未改变", 30000);
    assert.equal(await spatial().locator(".lock-row").count(), 1);
    await hold.restore();
  });

  test("no console errors", () => {
    assert.deepEqual(errors, []);
  });
});
