// The 3D view's engine mounted and unmounted 20 times: every WebGL context is released, no window
// listener stays behind, no canvas is left, and each mount holds the same GPU resources as the first.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { openFixture, openPage, webglArgs } from "./harness.mjs";

describe("3D view mount cycles", () => {
  let browser;
  let page;
  before(async () => {
    browser = await openFixture("scene-probe", webglArgs);
    ({ page } = await openPage(browser.context, new URL("scene-probe.html", browser.url).href));
    await page.waitForFunction(() => document.title === "ready", null, { timeout: 20000 });
  });
  after(async () => browser?.close());

  test("20 mounts leave no context, listener or canvas behind", async () => {
    const r = await page.evaluate(() => window.sceneProbe.cycles(20));
    assert.equal(r.contextsMade, 20);
    assert.equal(r.contextsLost, 20, "each unmount releases its WebGL context");
    assert.equal(r.keydown, 0, "the key listener is removed");
    assert.equal(r.canvases, 0);
    assert.ok(
      r.memory.every((m) => m === r.memory[0]),
      `same resources on every mount: ${r.memory.join(",")}`,
    );
  });
});

describe("3D view gizmo drags", () => {
  let browser;
  let page;
  before(async () => {
    browser = await openFixture("scene-probe", webglArgs);
    ({ page } = await openPage(browser.context, new URL("scene-probe.html", browser.url).href));
    await page.waitForFunction(() => document.title === "ready", null, { timeout: 20000 });
  });
  after(async () => browser?.close());

  test("a move of a glued sheet commits its own record moved, not the placed copy", async () => {
    const r = await page.evaluate(() => window.sceneProbe.gizmoMove(true));
    assert.deepEqual(r.commits, [[510, 0, 0]], "the record's position plus the move");
    assert.equal(r.during[0], r.before[0] + 10, "the preview shows the placed copy moved");
  });

  test("a rebuild that fails shows its error and leaves the gizmo detached", async () => {
    const r = await page.evaluate(() => window.sceneProbe.failedRebuild());
    assert.deepEqual(r.before, { attached: true, enabled: true });
    assert.equal(r.errors.length, 1, r.errors.join("\n"));
    assert.match(r.errors[0], /^\w*Error: /);
    assert.deepEqual(r.after, { attached: false, enabled: false });
  });

  test("a refused commit rebuilds the scene: the preview does not stay", async () => {
    const r = await page.evaluate(() => window.sceneProbe.gizmoMove(false));
    assert.equal(r.commits.length, 1);
    assert.notDeepEqual(r.during, r.before);
    assert.deepEqual(r.after, r.before);
  });
});
