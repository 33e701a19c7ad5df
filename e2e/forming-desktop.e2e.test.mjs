// The forming dialog inside the desktop host under the virtual display, started as shipped: its
// 3D preview draws every answer with the one WebGL context it opened with, releases it on close,
// and draws again with a new one when the context is lost for good.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { hostPath, startHost, stopDisplay, waitFor, whenBuilt } from "./desktop-harness.mjs";
import { answered, countWebglCanvases, darkPixels, openSample, watchFormingStatus } from "./layout-checks.mjs";
import { clickWhenReady } from "./limits.mjs";

after(() => stopDisplay());

const hostBuilt = whenBuilt(hostPath("pliantora"));
const DONE = "计算完成。报告只对应当前目标、角度和折叠顺序。";

describe("forming dialog in the desktop host", hostBuilt, () => {
  let host;
  let page;
  before(async () => {
    host = await startHost({ exe: "pliantora" });
    page = host.page;
    await page.waitForSelector(".scene-host canvas", { timeout: 20000 });
    await openSample(page, "折叠托盘");
    await page.evaluate(countWebglCanvases);
  });
  after(async () => {
    await host?.stop();
    host?.cleanup();
  });

  const press = (text) => clickWhenReady(page, "button", text);
  /** Presses the button and waits until the status line shows a new answer. */
  const answer = async (text) => {
    await page.evaluate(watchFormingStatus, DONE);
    await press(text);
    await waitFor(() => page.evaluate(answered, DONE), { timeout: 60000, what: `the answer to ${text}` });
  };
  /** Opens the dialog on the current sheet with the tray as its target. */
  const openOnTray = async () => {
    await press("自动成型");
    await page.waitForSelector(".formation-dialog");
    await page.evaluate(() => {
      const select = document.querySelector('[aria-label="成型目标盒型"]');
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, "tray");
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
  };
  const drawn = async () => {
    let paper = 0;
    await waitFor(
      async () => {
        const clip = await page.evaluate(() => {
          // The dialog scrolls; the preview lies below its fold in a window of the shipped size.
          const view = document.querySelector(".formation-canvas");
          view?.scrollIntoView({ block: "center" });
          const r = view?.getBoundingClientRect();
          return r && { x: r.left, y: r.top, width: r.width, height: r.height };
        });
        if (!clip) return false;
        const png = await page.screenshot({ encoding: "base64", clip });
        paper = await page.evaluate(darkPixels, { png, paper: true });
        return paper > 2000;
      },
      { what: "the candidate drawn in the preview" },
    );
    return paper;
  };
  const contexts = () => page.evaluate(() => window.__glCanvases.length);

  test("draws every answer with one context and releases it on close", async () => {
    const before = await contexts();
    await openOnTray();
    await answer("本地生成成型候选");
    await drawn();
    await answer("检查当前候选");
    await drawn();
    assert.equal((await contexts()) - before, 1);
    await page.evaluate(() => {
      window.__preview = document.querySelector(".formation-canvas canvas").getContext("webgl2");
    });
    await press("关闭预览");
    await waitFor(() => page.evaluate(() => !document.querySelector(".formation-dialog")), { what: "closed" });
    assert.equal(await page.evaluate(() => window.__preview.isContextLost()), true);
  });

  test("draws again with a new renderer when the context stays lost", async () => {
    await openOnTray();
    await answer("本地生成成型候选");
    await drawn();
    const before = await contexts();
    await page.evaluate(() =>
      document
        .querySelector(".formation-canvas canvas")
        .getContext("webgl2")
        .getExtension("WEBGL_lose_context")
        .loseContext(),
    );
    await waitFor(() => page.evaluate((n) => window.__glCanvases.length > n, before), { what: "a new renderer" });
    await drawn();
    assert.equal(await page.evaluate(() => document.querySelectorAll(".formation-canvas [role=alert]").length), 0);
    await press("关闭预览");
  });
});
