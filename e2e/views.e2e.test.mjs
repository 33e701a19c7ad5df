// Both views in the built page with software WebGL: maximising one hides the other and keeps its work
// (a length edit still computing, line-edit mode, the 3D camera, the frame rate); the 3D scene is
// rebuilt only when what it shows changes, also during a hole edit, and drawn only when something
// visible changed.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { holdWorkerRequests, openWorkbench, webglArgs } from "./harness.mjs";
import { WAIT_MS } from "./limits.mjs";

/** Counts WebGL buffer creations and draw calls of every context of the page. */
function countWebGL() {
  const counts = { buffers: 0, draws: 0 };
  window.__webgl = counts;
  for (const C of [window.WebGLRenderingContext, window.WebGL2RenderingContext]) {
    if (!C) continue;
    const wrap = (name, key) => {
      const f = C.prototype[name];
      if (!f) return;
      C.prototype[name] = function (...args) {
        counts[key]++;
        return f.apply(this, args);
      };
    };
    wrap("createBuffer", "buffers");
    for (const d of ["drawArrays", "drawElements", "drawArraysInstanced", "drawElementsInstanced"]) wrap(d, "draws");
  }
}

describe("maximised views keep the other's work", () => {
  let browser;
  let page;
  let errors;
  before(async () => {
    ({ browser, page, errors } = await openWorkbench(webglArgs));
    // A taller net than the default split, so its labels are large enough to hit.
    await page.evaluate(() => localStorage.setItem("pliantora.split", "0.35"));
    await page.reload();
    await page.waitForSelector(".scene-host canvas", { timeout: 20000 });
  });
  after(async () => browser?.close());

  const maximise3d = () => page.getByRole("button", { name: "最大化三维视图" }).click();
  const maximiseNet = () => page.getByRole("button", { name: "放大展开图" }).click();
  const loadSample = async (label) => {
    await page.getByRole("button", { name: "示例结构" }).click();
    await page.getByRole("menuitem", { name: label }).click();
    await page.getByRole("button", { name: "展开图适配全部" }).click();
  };

  test("a length edit still computing when the 3D view is maximised commits, and undoes", async () => {
    await page.locator(".tool-rail").getByRole("button", { name: "移动", exact: true }).click();
    const edges = '.net-svg g[data-dimension-kind="edge"]:not([data-dimension-id*=":measurement:"])';
    const labels = () => page.locator(edges).allTextContents();
    const before = await labels();
    assert.ok(!before.some((t) => /\b200 mm/.test(t)));
    // The job's request is held back until the 3D view fills the column.
    const hold = await holdWorkerRequests(page);
    await page.locator(edges).first().dblclick();
    await page.getByLabel("展开图尺寸数值").fill("200");
    await page.getByRole("button", { name: "应用尺寸" }).click();
    await page.getByRole("button", { name: "计算中…" }).waitFor();
    await maximise3d();
    assert.equal(await page.locator(".net-panel").isVisible(), false);
    await hold.release();
    // The edit ends and commits in the hidden net.
    await page.waitForSelector(".net-dimension-editor", { state: "detached", timeout: 20000 });
    await hold.restore();
    await maximise3d();
    assert.equal(await page.locator(".net-panel").isVisible(), true);
    assert.ok(
      (await labels()).some((t) => /\b200 mm/.test(t)),
      "the edge reads 200 mm",
    );
    await page.keyboard.press("Control+z");
    await page.waitForFunction(
      ([sel, b]) => JSON.stringify([...document.querySelectorAll(sel)].map((t) => t.textContent)) === b,
      [edges, JSON.stringify(before)],
    );
  });

  test("line-edit mode keeps its filter and selection across maximising the 3D view", async () => {
    await loadSample("外盒与内衬");
    await page.getByRole("button", { name: "线条编辑" }).click();
    await page.getByLabel("展开图线条类型").selectOption("crease");
    const box = await page.locator(".net-svg").boundingBox();
    await page.mouse.move(box.x + box.width - 4, box.y + 4);
    await page.mouse.down();
    await page.mouse.move(box.x + 4, box.y + box.height - 4, { steps: 6 });
    await page.mouse.up();
    const selected = await page.locator(".net-svg [data-net-selected-line]").count();
    assert.ok(selected > 0, "some creases selected");
    await maximise3d();
    await maximise3d();
    assert.equal(await page.getByRole("button", { name: "线条编辑" }).getAttribute("aria-pressed"), "true");
    assert.equal(await page.getByLabel("展开图线条类型").inputValue(), "crease");
    assert.equal(await page.locator(".net-svg [data-net-selected-line]").count(), selected);
    await page.getByRole("button", { name: "线条编辑" }).click();
  });

  test("the 3D camera keeps its view and the frame rate keeps coming while the net is maximised", async () => {
    await page.locator('.view-controls button[title="俯视"]').click();
    const host = page.locator(".scene-host");
    assert.equal(await host.getAttribute("data-view"), "top");
    await page.evaluate(() => (document.querySelector(".scene-host canvas").__kept = true));
    await maximiseNet();
    assert.equal(await page.locator(".viewport").isVisible(), false);
    // The stats are written about once a second even though nothing is drawn.
    await page.evaluate(() => (document.querySelector(".scene-host").dataset.fps = "none"));
    await page.waitForFunction(() => /^\d+$/.test(document.querySelector(".scene-host").dataset.fps), null, {
      timeout: WAIT_MS,
    });
    await maximiseNet();
    assert.equal(await page.locator(".viewport").isVisible(), true);
    assert.equal(await page.evaluate(() => document.querySelector(".scene-host canvas").__kept === true), true);
    assert.equal(await host.getAttribute("data-view"), "top");
    assert.equal(await host.getAttribute("data-projection"), "orthographic");
    assert.deepEqual(errors, []);
  });
});

describe("the 3D scene is rebuilt and drawn only on change", () => {
  let browser;
  let page;
  let errors;
  before(async () => {
    ({ browser, page, errors } = await openWorkbench(webglArgs));
    await page.addInitScript(countWebGL);
    await page.reload();
    await page.waitForSelector(".scene-host canvas", { timeout: 20000 });
  });
  after(async () => browser?.close());

  const counts = () => page.evaluate(() => ({ ...window.__webgl }));
  const since = async (start) => {
    const now = await counts();
    return { buffers: now.buffers - start.buffers, draws: now.draws - start.draws };
  };
  /** Waits until the view has drawn nothing for half a second (whatever it had to draw is done). */
  const quiet = async () => {
    const end = Date.now() + WAIT_MS;
    for (let last = await counts(); ;) {
      await page.waitForTimeout(500);
      const now = await counts();
      if (now.draws === last.draws && now.buffers === last.buffers) return;
      if (Date.now() > end) assert.fail(`still drawing after ${WAIT_MS} ms`);
      last = now;
    }
  };
  /** A corner of the 3D canvas, away from every sheet (nothing to hover there). */
  const corner = async (dx, dy) => {
    const r = await page.locator(".scene-host canvas").boundingBox();
    return [r.x + 20 + dx, r.y + r.height - 60 + dy];
  };

  test("an idle workbench draws nothing, yet the status bar keeps its frame rate", async () => {
    await quiet();
    const start = await counts();
    await page.waitForTimeout(2000);
    assert.deepEqual(await since(start), { buffers: 0, draws: 0 });
    // Frames are still counted while nothing is drawn; a busy machine may give only a few a second.
    const fps = Number(/(\d+) FPS/.exec(await page.locator(".statusbar").innerText())?.[1]);
    assert.ok(fps > 0, `the frame rate reads as frames per second, not draws: ${fps}`);
  });

  test("a wheel turn on the 3D view draws while the camera moves and then stops", async () => {
    const at = await corner(0, 0);
    await page.mouse.move(...at);
    const start = await counts();
    await page.mouse.wheel(0, -200);
    await page.waitForFunction((n) => window.__webgl.draws > n, start.draws);
    await quiet();
    const settled = await counts();
    await page.waitForTimeout(1000);
    assert.deepEqual(await since(settled), { buffers: 0, draws: 0 });
  });

  test("with a hole edit open the scene is not rebuilt idle or by pointer moves", async () => {
    await page.getByRole("button", { name: /面模式/ }).click();
    const host = await page.locator(".scene-host canvas").boundingBox();
    await page.mouse.click(host.x + host.width / 2, host.y + host.height / 2);
    await page.waitForFunction(() => /已选 1 个元素/.test(document.querySelector(".viewport-heading p").textContent));
    await page.locator(".creation-bar").getByRole("button", { name: "矩形", exact: true }).click();
    await page.waitForFunction(() => document.querySelector(".creation-bar")?.textContent.includes("正在所选面上绘孔"));
    await quiet();
    const start = await counts();
    await page.waitForTimeout(3000);
    assert.deepEqual(await since(start), { buffers: 0, draws: 0 }, "idle");
    for (let i = 0; i < 20; i++) await page.mouse.move(...(await corner(i * 3, -i)));
    await page.waitForTimeout(300);
    assert.equal((await since(start)).buffers, 0, "pointer moves");
    // Ending the session puts the target sheet back: a listed change, so the count does see a rebuild.
    const beforeCancel = await counts();
    await page.getByRole("button", { name: "取消编辑，恢复原模型" }).click();
    await page.waitForFunction((n) => window.__webgl.buffers > n, beforeCancel.buffers, { timeout: WAIT_MS });
    assert.deepEqual(errors, []);
  });
});
