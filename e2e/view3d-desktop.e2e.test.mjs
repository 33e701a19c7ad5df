// The 3D view inside the desktop host under the virtual display: WebGL starts, the sample is framed
// and drawn, and the render loop reports its frame rate.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { hostPath, startHost, stopDisplay, waitFor, whenBuilt } from "./desktop-harness.mjs";

after(() => stopDisplay());

describe("3D view in the desktop host", whenBuilt(hostPath("pliantora")), () => {
  let host;
  before(async () => {
    host = await startHost({ exe: "pliantora" });
  });
  after(async () => {
    await host?.stop();
    host?.cleanup();
  });

  test("renders the sample with WebGL and reports frames", async () => {
    const { page } = host;
    await page.waitForSelector(".scene-host canvas", { timeout: 20000 });
    assert.equal(await page.evaluate(() => document.querySelector(".scene-host").dataset.webgl ?? ""), "");
    await page.click("text=示例结构");
    await page.click("text=折叠托盘");
    await waitFor(() => page.evaluate(() => document.querySelector(".scene-host")?.dataset.view === "iso"), {
      what: "the framed sample",
    });
    await waitFor(() => page.evaluate(() => /\d+ FPS/.test(document.querySelector(".statusbar")?.textContent ?? "")), {
      what: "frame stats",
    });
    const triangles = await page.evaluate(() =>
      Number((document.querySelector(".statusbar")?.textContent ?? "").match(/(\d+) 三角面/)?.[1] ?? 0),
    );
    assert.ok(triangles > 0, "paper triangles are drawn");
    // The window shows more than the canvas's clear colour: the paper and its lines are drawn.
    const box = await (await page.$(".scene-host canvas")).boundingBox();
    const shot = await page.screenshot({ encoding: "base64", clip: box });
    const colours = await page.evaluate(async (data) => {
      const img = new Image();
      img.src = `data:image/png;base64,${data}`;
      await img.decode();
      const c = document.createElement("canvas");
      c.width = 64;
      c.height = 64;
      const g = c.getContext("2d");
      g.drawImage(img, 0, 0, 64, 64);
      const d = g.getImageData(0, 0, 64, 64).data;
      const seen = new Set();
      for (let i = 0; i < d.length; i += 4) seen.add(`${d[i] >> 4},${d[i + 1] >> 4},${d[i + 2] >> 4}`);
      return seen.size;
    }, shot);
    assert.ok(colours > 3, `the canvas holds a drawing (${colours} colour groups)`);
  });
});
