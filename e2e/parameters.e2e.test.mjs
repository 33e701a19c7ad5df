// Parameters, distance locks and 3D constraints in the built page, as a new user meets them.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { openWorkbench } from "./harness.mjs";

const SHOT = "/tmp/pliantora-parameters.png";

describe("parameter, placement and spatial panels", () => {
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

  const toast = () => page.locator(".toast");
  const parameterPanel = () => page.locator('[data-panel="ParameterPanel-1"]');
  const editor = () => page.locator('[data-panel="ParameterPanel-2"]');

  test("a user parameter: an unknown name is refused, a valid formula is saved by the parameter worker", async () => {
    const workers = [];
    page.on("worker", (w) => workers.push(w.url()));
    await page.getByRole("button", { name: "ƒ 参数" }).click();
    assert.equal(await parameterPanel().isHidden(), false);
    await page.getByRole("button", { name: "＋用户参数" }).click();
    await editor().getByLabel("尺寸名称").fill("宽");
    await editor().getByLabel("表达式").fill("高 + 5");
    await editor().getByRole("button", { name: "应用参数" }).click();
    await page.waitForFunction(() => /未知参数：高/.test(document.querySelector('[data-panel="ParameterPanel-2"] [role=alert]')?.textContent ?? ""), null, { timeout: 20000 });

    await editor().getByLabel("表达式").fill("40 mm");
    await editor().getByRole("button", { name: "应用参数" }).click();
    await page.waitForFunction(() => /宽 已保存为用户参数，仅计算数值，不改变几何/.test(document.querySelector(".toast")?.textContent ?? ""), null, { timeout: 20000 });
    assert.ok(workers.some((u) => /parameter\.worker/.test(u)), workers.join(", "));
    const row = parameterPanel().locator('[data-parameter-name="宽"]');
    assert.match(await row.innerText(), /仅计算 · 未绑定几何 · 40\.000 mm/);
    assert.equal(await editor().isHidden(), true);
    void toast;
  });

  test("no console errors", () => {
    assert.deepEqual(errors, []);
  });
});
