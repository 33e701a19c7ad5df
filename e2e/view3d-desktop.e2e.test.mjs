// The 3D view inside the desktop host under the virtual display, started as shipped with no engine
// flags: WebGL starts on the display's software renderer, every sample is framed and drawn, and
// the render loop reports its frame rate. Where no WebGL can start, the view says so.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { hostPath, startHost, stopDisplay, waitFor } from "./desktop-harness.mjs";
import { canvasDarkPixels, openSample } from "./layout-checks.mjs";

after(() => stopDisplay());

if (!existsSync(hostPath("pliantora"))) {
  console.warn(`desktop 3D view test skipped: ${hostPath("pliantora")} is not built (run make native)`);
  process.exit(0);
}

const shoot = (page) => (clip) => page.screenshot({ encoding: "base64", clip });

describe("3D view in the desktop host", () => {
  let host;
  before(async () => {
    host = await startHost({ exe: "pliantora" });
  });
  after(async () => {
    await host?.stop();
    host?.cleanup();
  });

  test("renders every sample with WebGL and reports frames", async () => {
    const { page } = host;
    await page.waitForSelector(".scene-host canvas", { timeout: 20000 });
    assert.equal(await page.evaluate(() => document.querySelector(".scene-host").dataset.webgl ?? ""), "");
    for (const sample of ["折叠托盘", "插接结构", "外盒与内衬"]) {
      await openSample(page, sample);
      await waitFor(() => page.evaluate(() => document.querySelector(".scene-host")?.dataset.view === "iso"), {
        what: `the framed sample ${sample}`,
      });
      // The paper's outlines are drawn: dark pixels that the clear colour and the grid never give.
      const dark = await canvasDarkPixels(page, shoot(page));
      assert.ok(dark > 200, `${sample}: ${dark} dark pixels in the 3D view`);
    }
    await waitFor(() => page.evaluate(() => /\d+ FPS/.test(document.querySelector(".statusbar")?.textContent ?? "")), {
      what: "frame stats",
    });
    assert.equal(await page.evaluate(() => document.querySelector('[role="status"]')), null, "no toast");
  });
});

describe("3D view in the desktop host without any WebGL", () => {
  test("shows the message and keeps the rest of the workbench", async () => {
    // A GPU switched off by the user leaves the engine no WebGL at all.
    const host = await startHost({ exe: "pliantora", env: { QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu" } });
    try {
      const { page } = host;
      await waitFor(
        () =>
          page.evaluate(() =>
            document.querySelector('[role="status"]')?.textContent?.includes("无法启动 WebGL，请检查显卡驱动"),
          ),
        { what: "the WebGL message" },
      );
      await openSample(page, "外盒与内衬", { scene: false });
      assert.equal(await page.evaluate(() => document.querySelector(".scene-host canvas")), null);
    } finally {
      await host.stop();
      host.cleanup();
    }
  });
});
