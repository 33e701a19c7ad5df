// The same layout checks as layout.e2e.test.mjs inside the desktop host (its older web engine),
// started as shipped, with no engine flags, its window resized as a user would: both views usable,
// the net drawn true to scale (the engine once reported an SVG's drawn content as the pane's size),
// overlays and bars clear of each other, panels opened into view, a number typed past its range
// noted, a hole edit's confirming control in view, the dieline editor's panel whole; and the web
// link of the guide's update section opening in the desktop's browser while the window stays on
// the workbench. With PLIANTORA_SHOTS set to a folder, pictures of the window go there.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  hostPath,
  resizeWindow,
  sleep,
  startHost,
  stopDisplay,
  waitFor,
  whenBuilt,
  windowToolPath,
} from "./desktop-harness.mjs";
import { NO_PROBLEMS, workbenchProblems } from "./layout-checks.mjs";
import { WAIT_MS, clickWhenReady } from "./limits.mjs";

after(() => stopDisplay());

describe("layout in the desktop host", whenBuilt(hostPath("pliantora-test-host"), windowToolPath), () => {
  let host;
  const shots = process.env.PLIANTORA_SHOTS;
  /** Keeps a picture of the window under `name` when the run asks for pictures. */
  const shoot = async (name) => {
    if (!shots) return;
    mkdirSync(shots, { recursive: true });
    writeFileSync(join(shots, `desktop-${name}.png`), await host.page.screenshot());
  };
  before(async () => {
    // The test build answers the editor's "discard changes?" question; the page is the shipped one.
    host = await startHost({ dialogs: { message: "Ok" } });
  });
  after(async () => {
    await host?.stop();
    host?.cleanup();
  });

  for (const [width, height] of [
    [1000, 720],
    [1440, 900],
  ]) {
    test(`${width} x ${height}`, async () => {
      const { page } = host;
      await resizeWindow(host, width, height);
      const input = {
        click: (x, y) => page.mouseClick({ x, y }),
        type: (text) => page.keyboard.type(text),
        press: (key) => page.keyboard.press(key),
        shot: (name) => shoot(`${width}x${height}-${name}`),
      };
      assert.deepEqual(await workbenchProblems(page, input), NO_PROBLEMS);
    });
  }

  test("the update section's web link opens in the desktop's browser; the window stays on the workbench", async () => {
    const { page } = host;
    await resizeWindow(host, 1000, 720);
    await clickWhenReady(page, 'button[title="操作指南"]');
    const link = await page.waitForSelector('section[aria-label="在线升级"] a', { timeout: WAIT_MS });
    const href = await page.evaluate(() => document.querySelector('section[aria-label="在线升级"] a').href);
    await shoot("1000x720-update-link");
    await link.click();
    const opened = await waitFor(() => host.openedUrls().length > 0 && host.openedUrls(), {
      what: "the link handed to the desktop's browser",
    });
    assert.deepEqual(opened, [href]);
    await sleep(300);
    assert.equal(page.url(), "pliantora://app/");
    assert.equal(await page.evaluate(() => document.querySelector(".help-modal") !== null), true);
    const targets = await (await fetch(`http://127.0.0.1:${host.port}/json/list`)).json();
    assert.deepEqual(
      targets.filter((t) => t.type === "page").map((t) => t.url),
      ["pliantora://app/"],
    );
    await page.keyboard.press("Escape");
  });
});
