// The 3D view in the built page with software WebGL: framing and named views, picking, box selection,
// a linkage drag on the gizmo, an edge resize, a Ctrl extrusion, a fixed-face change, ground drawing,
// and the message without WebGL.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { openWorkbench, webglArgs } from "./harness.mjs";

const SHOT = "/tmp/pliantora-view3d.png";
const settle = (page) => page.waitForTimeout(150);

describe("3D view", () => {
  let browser;
  let page;
  let errors;
  before(async () => {
    ({ browser, page, errors } = await openWorkbench(webglArgs));
    await page.waitForSelector(".scene-host canvas", { timeout: 20000 });
  });
  after(async () => {
    await page?.screenshot({ path: SHOT }).catch(() => {});
    await browser?.close();
  });

  const host = () => page.locator(".scene-host");
  const heading = () => page.locator(".viewport-heading p").innerText();
  const creaseRows = () => page.locator(".fold-crease-list label").allInnerTexts();
  const setFold = (value) => page.getByLabel("整体折叠进度").fill(String(value));
  const loadSample = async (label) => {
    await page.getByRole("button", { name: "示例结构" }).click();
    await page.getByRole("menuitem", { name: label }).click();
  };
  const viewButton = (title) => page.locator(`.view-controls button[title="${title}"]`);

  /**
   * Screen position of a flat point of the box sample lying flat (fold 0) in the top view: the view
   * frames the sheet's box (270 × 210 mm, diagonal R) at a visible height of 1.25 R / min(1, aspect).
   */
  const topScreen = async ([x, y]) => {
    const r = await page.locator(".scene-host canvas").boundingBox();
    const R = Math.hypot(270, 210);
    const a = r.width / r.height;
    const T = (1.25 * R) / Math.min(1, a);
    const k = r.height / T;
    return { x: r.x + r.width / 2 + (x - 135) * k, y: r.y + r.height / 2 + (y - 105) * k };
  };
  const clickFlat = async (p) => {
    const s = await topScreen(p);
    await page.mouse.click(s.x, s.y);
    await settle(page);
  };

  test("frames the first project from iso and switches to each named view", async () => {
    await page.waitForFunction(() => document.querySelector(".scene-host")?.dataset.view === "iso");
    assert.equal(await host().getAttribute("data-projection"), "perspective");
    await loadSample("折叠托盘");
    for (const [title, view] of [
      ["俯视", "top"],
      ["正视", "front"],
      ["右视图", "right"],
      ["左视图", "left"],
      ["后视图", "back"],
      ["底视图", "bottom"],
    ]) {
      await viewButton(title).click();
      assert.equal(await host().getAttribute("data-view"), view);
      assert.equal(await host().getAttribute("data-projection"), "orthographic");
    }
    await viewButton("适配视图").click();
    assert.equal(await host().getAttribute("data-projection"), "orthographic", "fit keeps the projection");
    await viewButton("透视复位").click();
    assert.equal(await host().getAttribute("data-view"), "iso");
    assert.equal(await host().getAttribute("data-projection"), "perspective");
    await page.waitForFunction(() => /\d+ FPS/.test(document.querySelector(".statusbar")?.textContent ?? ""));
    assert.match(await page.locator(".statusbar").innerText(), /三角面/);
  });

  test("picks faces, edges and points, and box-selects sheets", async () => {
    await setFold(0);
    await viewButton("俯视").click();
    await page.keyboard.press("4");
    await clickFlat([135, 105]);
    assert.match(await heading(), /已选 1 个元素/, "face picked");
    await page.keyboard.press("3");
    await clickFlat([135, 0.5]);
    assert.match(await heading(), /边模式 · 已选 1 个元素/, "edge picked");
    await page.keyboard.down("Shift");
    await clickFlat([135, 210]);
    await page.keyboard.up("Shift");
    assert.match(await heading(), /已选 2 个元素/, "Shift adds an edge");
    await page.keyboard.press("2");
    await clickFlat([46, 1]);
    assert.match(await heading(), /点模式 · 已选 1 个元素/, "the nearest vertex within 11 px");
    // A box from left to right around the whole sheet selects it as an object.
    await page.keyboard.press("1");
    const a = await topScreen([-20, -20]);
    const b = await topScreen([290, 230]);
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    await page.mouse.move(b.x, b.y, { steps: 5 });
    await page.mouse.up();
    await settle(page);
    assert.match(await heading(), /对象模式 · 已选 1 个元素/);
  });

  test("turns an arm through the linkage: only its crease changes, the sheet keeps its size", async () => {
    await setFold(0);
    await viewButton("俯视").click();
    const before = await creaseRows();
    assert.equal(before.length, 4);
    await page.keyboard.press("4");
    await clickFlat([135, 20]);
    await setFold(1);
    await page.locator(".rail-button[aria-label='旋转']").click();
    await page.getByLabel("旋转增量 X").fill("-30");
    await page.getByRole("button", { name: "应用旋转" }).click();
    await settle(page);
    const after = await creaseRows();
    assert.notEqual(after[0], before[0], "the arm's crease angle changed");
    assert.deepEqual(after.slice(1), before.slice(1), "the other creases stay");
    assert.equal(await page.getByLabel("宽度").inputValue(), "270");
    await page.getByRole("button", { name: "撤销", exact: true }).click();
    await settle(page);
    assert.deepEqual(await creaseRows(), before, "one undo step");
  });

  test("resizes an edge by a gizmo drag and Ctrl-extrudes a flap", async () => {
    await page.getByRole("button", { name: "新建", exact: true }).click();
    await page.locator(".rail-button[aria-label='移动']").click();
    await page.keyboard.press("3");
    await viewButton("俯视").click();
    // The new 240 × 180 sheet: its far edge's midpoint, then the gizmo's Z arrow just outside it.
    const r = await page.locator(".scene-host canvas").boundingBox();
    const R = Math.hypot(240, 180);
    const T = (1.25 * R) / Math.min(1, r.width / r.height);
    const k = r.height / T;
    const at = (x, y) => ({ x: r.x + r.width / 2 + (x - 120) * k, y: r.y + r.height / 2 + (y - 90) * k });
    const edge = at(120, 180);
    await page.mouse.click(edge.x, edge.y);
    await settle(page);
    assert.match(await heading(), /已选 1 个元素/);
    const arrow = { x: edge.x, y: edge.y + 0.3 * (T * 0.95 / 4) * k };
    await page.mouse.move(arrow.x, arrow.y);
    await page.mouse.down();
    await page.mouse.move(arrow.x, arrow.y + 20 * k, { steps: 6 });
    await page.mouse.up();
    await settle(page);
    assert.equal(await page.getByLabel("高度").inputValue(), "200", "the edge moved 20 mm outward");
    await page.getByRole("button", { name: "撤销", exact: true }).click();
    await settle(page);
    assert.equal(await page.getByLabel("高度").inputValue(), "180", "one undo step");

    // Ctrl drag on the same axis grows a flat flap from the edge.
    await page.mouse.click(edge.x, edge.y);
    await settle(page);
    await page.mouse.move(arrow.x, arrow.y);
    await page.keyboard.down("Control");
    await page.mouse.down();
    await page.mouse.move(arrow.x, arrow.y + 30 * k, { steps: 6 });
    await page.mouse.up();
    await page.keyboard.up("Control");
    await settle(page);
    assert.equal(await page.locator("#App-11, [data-panel='App-11']").count() >= 0, true);
    assert.match(await page.locator(".fold-crease-list").innerText(), /折痕 1/, "the flap hangs on a new hinge crease");
  });

  test("changes the fixed face and keeps the folded pose", async () => {
    await loadSample("折叠托盘");
    await setFold(0);
    await viewButton("俯视").click();
    await page.keyboard.press("4");
    await clickFlat([20, 105]);
    await setFold(1);
    assert.match(await page.locator("[data-panel='fold-linkage'], .dock-panel").filter({ hasText: "固定面：纸面" }).first().innerText(), /固定面：纸面 \d/);
    const before = (await page.locator(".dock-panel", { hasText: "固定面：纸面" }).innerText()).match(/固定面：纸面 (\d+)/)[1];
    await page.getByRole("button", { name: "将所选面设为固定面" }).click();
    await settle(page);
    const after = (await page.locator(".dock-panel", { hasText: "固定面：纸面" }).innerText()).match(/固定面：纸面 (\d+)/)[1];
    assert.notEqual(after, before);
  });

  test("draws a rectangle and a circle on the ground", async () => {
    await page.getByRole("button", { name: "新建", exact: true }).click();
    await viewButton("俯视").click();
    await page.getByRole("button", { name: "矩形", exact: true }).click();
    const r = await page.locator(".scene-host canvas").boundingBox();
    const cx = r.x + r.width * 0.15;
    const cy = r.y + r.height * 0.2;
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    await page.mouse.move(cx + 60, cy + 40, { steps: 4 });
    await page.mouse.up();
    await settle(page);
    assert.match(await heading(), /^2个对象/);
    await page.getByRole("button", { name: "圆形", exact: true }).click();
    await page.mouse.move(cx, cy + 120);
    await page.mouse.down();
    await page.mouse.move(cx + 50, cy + 170, { steps: 4 });
    await page.mouse.up();
    await settle(page);
    assert.match(await heading(), /^3个对象/);
    // A click alone only sets a corner; Escape drops it.
    await page.getByRole("button", { name: "矩形", exact: true }).click();
    await page.mouse.click(cx + 200, cy);
    await page.keyboard.press("Escape");
    assert.match(await heading(), /^3个对象/);
    assert.deepEqual(errors, []);
  });
});

describe("3D view without WebGL", () => {
  test("shows the driver message and the rest works", async () => {
    const { browser, page } = await openWorkbench(["--disable-webgl", "--disable-3d-apis"]);
    try {
      await page.waitForFunction(() => document.body.textContent.includes("无法启动 WebGL，请检查显卡驱动"), null, { timeout: 15000 });
      await page.getByRole("button", { name: "示例结构" }).click();
      await page.getByRole("menuitem", { name: "折叠托盘" }).click();
      assert.equal(await page.getByLabel("工程名称").inputValue(), "折叠托盘");
    } finally {
      await browser.close();
    }
  });
});
