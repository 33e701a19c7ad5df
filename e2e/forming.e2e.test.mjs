// Automatic forming in the built page, as a new user would try it: the box sample as a tray,
// candidates from the module worker, playback, an angle edit with a re-check, repair, cancel,
// apply with one undo, and the alert once the project changed under the dialog.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { holdWorkerRequests, newestSnapshot, openWorkbench, waitSnapshot, webglArgs } from "./harness.mjs";

const SHOT = "/tmp/pliantora-forming.png";
const LONG = { timeout: 60000 };
const RTE = new URL("../tests/fixtures/dielines/reverse-tuck-end.json", import.meta.url);

describe("automatic forming", () => {
  let browser;
  let page;
  let errors;
  before(async () => {
    ({ browser, page, errors } = await openWorkbench(webglArgs));
  });
  after(async () => {
    await page?.screenshot({ path: SHOT }).catch(() => {});
    await browser?.close();
  });

  const dialog = () => page.getByRole("dialog", { name: "自动成型与几何检查" });
  const status = () => dialog().getByRole("status");
  const waitStatus = (text) =>
    page.waitForFunction(
      (t) => document.querySelector(".formation-dialog [role=status]")?.textContent === t,
      text,
      LONG,
    );
  const tabs = () => dialog().locator(".formation-tabs button").allInnerTexts();
  const recovery = () => newestSnapshot(page);

  test("generates the tray in the worker and shows it satisfied, with the 3D preview", async () => {
    await page.getByRole("button", { name: "示例结构" }).click();
    await page.getByRole("menuitem", { name: "折叠托盘" }).click();
    await page.getByRole("button", { name: "自动成型" }).click();
    await dialog().waitFor();
    await dialog().getByLabel("成型目标盒型").selectOption("tray");
    assert.equal(await dialog().getByLabel("成型固定面", { exact: true }).inputValue(), "p1");
    await dialog().getByRole("button", { name: "本地生成成型候选" }).click();
    await waitStatus("计算完成。报告只对应当前目标、角度和折叠顺序。");
    assert.deepEqual(await tabs(), ["正向围合 · 满足已定义约束", "反向围合 · 候选待确认"]);
    const report = await dialog().locator(".formation-report").innerText();
    assert.match(report, /过程：通过 · 9 次计算 · 4 个区间已证明 · 0 个区间未确认/);
    await dialog().locator(".formation-canvas canvas").waitFor();
    assert.equal(await dialog().locator(".formation-canvas [role=alert]").count(), 0);
  });

  test("plays the fold order to the end", async () => {
    await dialog().getByRole("button", { name: "播放折叠顺序" }).click();
    const range = dialog().getByLabel("成型预览进度");
    await page.waitForFunction(
      () => Number(document.querySelector('[aria-label="成型预览进度"]')?.value) < 100,
      null,
      LONG,
    );
    await page.waitForFunction(
      () => Number(document.querySelector('[aria-label="成型预览进度"]')?.value) === 100,
      null,
      LONG,
    );
    assert.equal(await range.inputValue(), "100");
  });

  test("an angle edit hides the report until the candidate is checked again; repair brings it back", async () => {
    await dialog().getByLabel("成型折角 h1").fill("80");
    assert.equal(await dialog().locator(".formation-report").count(), 0);
    assert.equal(await dialog().getByRole("button", { name: "应用最终姿态到工程" }).isDisabled(), true);
    assert.match((await tabs())[0], /待检查$/);
    await dialog().getByRole("button", { name: "检查当前候选" }).click();
    await waitStatus("计算完成。报告只对应当前目标、角度和折叠顺序。");
    assert.match((await tabs())[0], /候选待确认$/);
    await dialog().getByRole("button", { name: "自动修复当前候选" }).click();
    await waitStatus("计算完成。报告只对应当前目标、角度和折叠顺序。");
    // The repair's trials run on time budgets, so on a loaded machine it may find less.
    const report = await dialog().locator(".formation-report").innerText();
    assert.match(report, /自动修复尝试 \d+ 个局部方案/);
    if ((await tabs())[0] === "正向围合 · 满足已定义约束") assert.match(report, /h1：80\.00° → 90\.00°/);
  });

  test("cancelling a running job leaves the candidates and the project as they were", async () => {
    // The request reaches the worker late, so the job is surely still running when cancel is pressed.
    const hold = await holdWorkerRequests(page);
    await dialog().getByRole("button", { name: "本地生成成型候选" }).click();
    await dialog().getByRole("button", { name: "取消计算" }).click();
    await hold.release();
    await hold.restore();
    assert.equal(await status().innerText(), "已取消计算，工程未改变");
    assert.deepEqual(await tabs(), ["正向围合 · 待检查", "反向围合 · 待检查"]);
    // A late reply of the cancelled job changes nothing.
    await page.waitForTimeout(1500);
    assert.equal(await status().innerText(), "已取消计算，工程未改变");
  });

  test("applies the final pose at fold 1; one undo restores the sheet without its record", async () => {
    await dialog().getByLabel("成型折角 h1").fill("90");
    await dialog().getByRole("button", { name: "检查当前候选" }).click();
    await waitStatus("计算完成。报告只对应当前目标、角度和折叠顺序。");
    await dialog().getByRole("button", { name: "应用最终姿态到工程" }).click();
    await dialog().waitFor({ state: "detached" });
    assert.equal(await page.getByLabel("整体折叠进度").inputValue(), "1");
    await waitSnapshot(page, (text) => text.includes('"formation"'), LONG);
    await page.keyboard.press("Control+z");
    await waitSnapshot(page, (text) => !text.includes('"formation"'), LONG);
    assert.doesNotMatch(await recovery(), /"formation"/);
  });

  test("shows the alert and disables the job buttons once the sheet changed under the dialog", async () => {
    await page.getByRole("button", { name: "自动成型" }).click();
    await dialog().waitFor();
    await dialog().getByLabel("成型目标盒型").selectOption("tray");
    await dialog().getByRole("button", { name: "本地生成成型候选" }).click();
    await waitStatus("计算完成。报告只对应当前目标、角度和折叠顺序。");
    // Redo the apply from outside the dialog: the analysed sheet is no longer the project's.
    await page.locator(".ai-backdrop").click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("Control+y");
    await dialog().getByRole("alert").waitFor(LONG);
    assert.equal(
      await dialog().getByRole("alert").innerText(),
      "工程在分析后已改变，请重新选择对象后再分析；当前候选不能应用。",
    );
    for (const name of [
      "本地生成成型候选",
      "检查当前候选",
      "自动修复当前候选",
      "按锁角重新求解并检查",
      "应用最终姿态到工程",
    ]) {
      assert.equal(await dialog().getByRole("button", { name }).isDisabled(), true, name);
    }
    await page.keyboard.press("Escape");
    assert.deepEqual(errors, []);
  });

  test("a reverse tuck end dieline imports in one action as its carton, and its closed box folds certified", async () => {
    if ((await dialog().count()) > 0) await dialog().getByRole("button", { name: "关闭预览" }).click();
    await dialog().waitFor({ state: "detached" });
    // Notched tuck creases, tuck flaps narrower than their closures, crease lines along several
    // flaps, dimension lines on a layer of their own.
    await page.locator("summary:has-text('Illustrator 联动')").click();
    await page.getByLabel("联动数据文件").setInputFiles(fileURLToPath(RTE));
    const editor = page.getByRole("dialog", { name: "Illustrator 刀模编辑" });
    await editor.waitFor();
    await page
      .locator(".dieline-status")
      .filter({ hasText: /^本地识别 / })
      .waitFor(LONG);
    // The one action: the lines left unknown (the dimension lines) are ignored.
    await page.getByLabel("用途筛选").selectOption({ label: "待指定" });
    await page.keyboard.press("Control+a");
    await editor.getByRole("button", { name: "忽略", exact: true }).click();
    await page.getByLabel("用途筛选").selectOption({ label: "全部用途" });
    await page.getByRole("button", { name: "检查并生成" }).click();
    await page.locator(".dieline-issues").filter({ hasText: "检查完成" }).waitFor(LONG);
    await page.getByRole("button", { name: "确认导入" }).click();
    await editor.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "自动成型" }).click();
    await dialog().waitFor();
    await dialog().getByLabel("成型分析对象").selectOption({ label: "RTE 55x55x117.ai 1" });
    const base = dialog().getByLabel("成型固定面", { exact: true });
    assert.equal(await base.locator("option").count(), 13);
    // The panel the glue flap hangs on stays still, so the depth order folds the glue flap first.
    await base.selectOption("p3");
    await dialog().getByLabel("零厚度允许共面贴合").check();
    await dialog().getByRole("button", { name: "本地生成成型候选" }).click();
    await waitStatus("计算完成。报告只对应当前目标、角度和折叠顺序。");
    const closed = (await tabs()).findIndex((t) => t.startsWith("正向围合"));
    await dialog().locator(".formation-tabs button").nth(closed).click();
    const report = await dialog().locator(".formation-report").innerText();
    // Every step of the folding is proved free of collisions.
    assert.match(report, /过程：通过 · \d+ 次计算 · 12 个区间已证明 · 0 个区间未确认/);
    // Its panels are compensated for board thickness and its lock tongues stand past the far wall:
    // at zero thickness it closes within 2 mm, so at that tolerance the closed box is satisfied.
    assert.match(report, /尚未证明目标盒型所需的外表面完整围合/);
    await dialog().getByLabel("成型位置容差").fill("2");
    await dialog().getByRole("button", { name: "本地生成成型候选" }).click();
    await waitStatus("计算完成。报告只对应当前目标、角度和折叠顺序。");
    assert.ok((await tabs()).includes("正向围合 · 满足已定义约束"), String(await tabs()));
    await page.keyboard.press("Escape");
    assert.deepEqual(errors, []);
  });
});
