// Click to answer of the two kinds of background job in the whole workbench (headless Chromium,
// the built page): the box sample's forming analysis ("本地生成成型候选" to the report on screen) and
// the parameter job of a net length edit on the same sample ("应用尺寸" to the editor closed with the new label).
// Goal: 150 ms each. Each kind runs three jobs: the session's first (its code and the dialog's 3D
// preview are new to the page), one on the worker the page started ahead, and one at once after,
// before the next spare is up, on a worker of its own (its modules come from the browser's cache).
// @ts-expect-error -- the browser harness is plain JavaScript
import { openWorkbench, webglArgs } from "../e2e/harness.mjs";
import type { Page } from "playwright-core";

const DONE = "计算完成。报告只对应当前目标、角度和折叠顺序。";

/**
 * Clicks the button and waits until a change of the page makes `done` hold (a status that read
 * "done" before the click does not count), then for the frame that shows it; the time, in ms.
 */
async function clickToAnswer(page: Page, button: string, done: string): Promise<number> {
  // A text, not a function: the page must not see the names the TypeScript runner adds.
  return await page.evaluate(`(async () => {
    const target = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === ${JSON.stringify(button)});
    if (!target) throw new Error("no button ${button}");
    const t0 = performance.now();
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        observer.disconnect();
        reject(new Error("no answer in 30 s to ${button}"));
      }, 30000);
      const observer = new MutationObserver(() => {
        if (!(${done})) return;
        observer.disconnect();
        clearTimeout(timer);
        requestAnimationFrame(() => resolve());
      });
      observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      target.click();
    });
    return performance.now() - t0;
  })()`);
}

const { browser, page } = await openWorkbench(webglArgs);
try {
  // The page starts its job workers 2 s after it settles.
  await page.waitForTimeout(4000);

  await page.getByRole("button", { name: "示例结构" }).click();
  await page.getByRole("menuitem", { name: "折叠托盘" }).click();
  await page.getByRole("button", { name: "自动成型" }).click();
  const dialog = page.getByRole("dialog", { name: "自动成型与几何检查" });
  await dialog.waitFor();
  await dialog.getByLabel("成型目标盒型").selectOption("tray");
  const formed = `document.querySelector(".formation-dialog [role=status]")?.textContent === ${JSON.stringify(DONE)}`;
  const formFirst = await clickToAnswer(page, "本地生成成型候选", formed);
  await page.waitForTimeout(3000);
  const formSpare = await clickToAnswer(page, "本地生成成型候选", formed);
  const formFresh = await clickToAnswer(page, "本地生成成型候选", formed);
  await dialog.getByRole("button", { name: "关闭预览" }).click();
  await dialog.waitFor({ state: "detached" });

  const edited = `!document.querySelector(".net-dimension-editor")`;
  const labels = '.net-svg g[data-dimension-kind="edge"]:not([data-dimension-id*=":measurement:"])';
  let id = "";
  const edit = async (value: string) => {
    if (!id) id = (await page.locator(labels).nth(1).getAttribute("data-dimension-id")) ?? "";
    await page.locator(`.net-svg g[data-dimension-kind="edge"][data-dimension-id="${id}"]`).dblclick();
    await page.getByLabel("展开图尺寸数值").fill(value);
    return await clickToAnswer(page, "应用尺寸", edited);
  };
  const lengths = page.getByLabel("展开图显示边长");
  if (!(await lengths.isChecked())) await lengths.check();
  await page.locator(".tool-rail").getByRole("button", { name: "移动", exact: true }).click();
  await page.waitForTimeout(2000);
  const editFirst = await edit("200");
  // Undone each time, so the same label can be edited again.
  await page.keyboard.press("Control+z");
  await page.waitForTimeout(3000);
  const editSpare = await edit("200");
  await page.keyboard.press("Control+z");
  const editFresh = await edit("200");

  console.log("\nJobs in the workbench, click to answer on screen (headless Chromium; goal 150 ms)");
  const line = (what: string, first: number, spare: number, fresh: number) =>
    console.log(
      `  ${what}: ${spare.toFixed(0)} ms on the worker started ahead; ${fresh.toFixed(0)} ms on a new worker ` +
        `(modules from the browser's cache); the session's first job ${first.toFixed(0)} ms`,
    );
  line("box sample, forming generate", formFirst, formSpare, formFresh);
  line("net length edit, parameter job", editFirst, editSpare, editFresh);
} finally {
  await browser.close();
}
