// The 3D view in the built page with software WebGL: framing and named views, picking, box selection
// both ways, the fold linkage by the precision panel and by an Alt drag on the gizmo, an Alt copy, a
// hole sketched and moved on a face, an edge resize, a Ctrl extrusion, a scale drag, a Bezier handle
// drag, the extend arrow, the crease ring, a fixed-face change, ground drawing, and the message
// without WebGL.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { openWorkbench, webglArgs } from "./harness.mjs";
import { WAIT_MS } from "./limits.mjs";

const SHOT = "/tmp/pliantora-view3d.png";
/** Waits until the page has drawn twice since now: what an input changed is on screen. */
const settle = (page) =>
  page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok()))));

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
  /** Waits until the heading's line reads as expected (picks and commits re-render on their own time). */
  const untilHeading = (re) =>
    page.waitForFunction(
      (src) => new RegExp(src).test(document.querySelector(".viewport-heading p")?.textContent ?? ""),
      re.source,
    );
  /** Waits until the labelled number field shows `value` (rounded to whole millimetres). */
  const untilField = (label, value) =>
    page.waitForFunction(
      ([l, v]) =>
        [...document.querySelectorAll("input")].some(
          (i) => i.getAttribute("aria-label") === l && Math.round(Number(i.value)) === v,
        ),
      [label, value],
    );
  /** Waits until the crease list differs from `before`, and gives it. */
  const untilRowsChange = async (before) => {
    await page.waitForFunction(
      (b) => JSON.stringify([...document.querySelectorAll(".fold-crease-list label")].map((l) => l.innerText)) !== b,
      JSON.stringify(before),
    );
    return creaseRows();
  };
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
    await untilHeading(/已选 1 个元素/);
    await page.keyboard.press("3");
    await clickFlat([135, 0.5]);
    await untilHeading(/边模式 · 已选 1 个元素/);
    await page.keyboard.down("Shift");
    await clickFlat([135, 210]);
    await page.keyboard.up("Shift");
    await untilHeading(/已选 2 个元素/);
    await page.keyboard.press("2");
    await clickFlat([46, 1]);
    await untilHeading(/点模式 · 已选 1 个元素/);
    // A box from left to right around the whole sheet selects it as an object.
    await page.keyboard.press("1");
    const a = await topScreen([-20, -20]);
    const b = await topScreen([290, 230]);
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    await page.mouse.move(b.x, b.y, { steps: 5 });
    await page.mouse.up();
    await settle(page);
    await untilHeading(/对象模式 · 已选 1 个元素/);
  });

  test("a box drawn leftward selects what it crosses, one drawn rightward only what it holds", async () => {
    await setFold(0);
    await viewButton("俯视").click();
    /** Drags a box on empty ground from flat point `from` to `to`. */
    const box = async (from, to) => {
      const a = await topScreen(from);
      const b = await topScreen(to);
      await page.mouse.move(a.x, a.y);
      await page.mouse.down();
      await page.mouse.move(b.x, b.y, { steps: 5 });
      await page.mouse.up();
      await settle(page);
    };
    // Both boxes cover the middle of the near edge (y = 0) and nothing whole.
    await page.keyboard.press("1");
    await box([100, -15], [170, 12]);
    await untilHeading(/对象模式 · 单击选择元素/);
    await box([170, -15], [100, 12]);
    await untilHeading(/对象模式 · 已选 1 个元素/);
    await page.keyboard.press("3");
    await box([100, -15], [170, 12]);
    await untilHeading(/边模式 · 单击选择元素/);
    await box([170, -15], [100, 12]);
    await untilHeading(/边模式 · 已选 [1-9]\d* 个元素/);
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
    const after = await untilRowsChange(before);
    assert.notEqual(after[0], before[0], "the arm's crease angle changed");
    assert.deepEqual(after.slice(1), before.slice(1), "the other creases stay");
    await untilField("宽度", 270);
    await page.getByRole("button", { name: "撤销", exact: true }).click();
    await page.waitForFunction(
      (b) => JSON.stringify([...document.querySelectorAll(".fold-crease-list label")].map((l) => l.innerText)) === b,
      JSON.stringify(before),
    );
  });

  test("drags an arm's edge with Alt on the gizmo: the linkage folds it without stretching", async () => {
    await loadSample("折叠托盘");
    await setFold(0);
    await viewButton("俯视").click();
    await page.keyboard.press("3");
    await clickFlat([135, 209.5]);
    await untilHeading(/已选 1 个元素/);
    const before = await creaseRows();
    await setFold(1);
    await page.locator(".rail-button[aria-label='移动']").click();
    await viewButton("右视图").click();
    // The right view frames the folded tray (x 45..225, y 0..45, z 45..165) with screen right = world −z;
    // the arm's far edge stands at z = 165, y = 45, seen end on. Its Y handle (the paper's normal) runs
    // across the screen; dragging it toward +z tilts the arm outward.
    const r = await page.locator(".scene-host canvas").boundingBox();
    const R = Math.hypot(180, 45, 120);
    const T = (1.25 * R) / Math.min(1, r.width / r.height);
    const k = r.height / T;
    const pivot = { x: r.x + r.width / 2 - (165 - 105) * k, y: r.y + r.height / 2 - (45 - 22.5) * k };
    const arrow = { x: pivot.x - 0.3 * ((T * 0.95) / 4) * k, y: pivot.y };
    await page.mouse.move(arrow.x, arrow.y);
    await page.keyboard.down("Alt");
    await page.mouse.down();
    try {
      await page.mouse.move(arrow.x - 8 * k, arrow.y, { steps: 4 });
      await page.mouse.move(arrow.x - 15 * k, arrow.y, { steps: 4 });
      await page.waitForFunction(() => document.querySelector(".scene-host")?.dataset.foldFrameMs !== undefined);
      assert.equal(await host().getAttribute("data-drag-axis"), "Y");
    } finally {
      await page.mouse.up();
      await page.keyboard.up("Alt");
    }
    const after = await untilRowsChange(before);
    assert.notEqual(after[2], before[2], "the arm's crease turned");
    assert.deepEqual([after[0], after[1], after[3]], [before[0], before[1], before[3]], "the other creases stay");
    await untilField("宽度", 270);
    assert.match(await host().getAttribute("data-fold-preview"), /^\[\[/);
    assert.ok(["true", "false"].includes(await host().getAttribute("data-fold-limited")));
  });

  test("Alt-drags a copy of the sheet in object mode", async () => {
    await setFold(0);
    await viewButton("俯视").click();
    await page.keyboard.press("1");
    const from = await topScreen([135, 105]);
    await page.keyboard.down("Alt");
    try {
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(from.x + 120, from.y, { steps: 5 });
      await page.mouse.up();
    } finally {
      await page.keyboard.up("Alt");
    }
    await settle(page);
    await untilHeading(/^2个对象/);
    await page.getByRole("button", { name: "撤销", exact: true }).click();
    await settle(page);
    await untilHeading(/^1个对象/);
  });

  test("sketches a hole on a face and moves it", async () => {
    await loadSample("折叠托盘");
    await setFold(0);
    await viewButton("俯视").click();
    await page.keyboard.press("4");
    await clickFlat([135, 105]);
    await page.getByRole("button", { name: "矩形", exact: true }).click();
    await page.waitForSelector("text=面上绘孔 · 确定后扣除");
    const a = await topScreen([110, 90]);
    const b = await topScreen([160, 120]);
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    await page.mouse.move(b.x, b.y, { steps: 5 });
    await page.mouse.up();
    await settle(page);
    await untilField("孔宽", 50);
    await untilField("孔中心 X", 135);
    // With the select tool a press on the hole picks it and a drag moves it on the face.
    await page.locator(".rail-button[aria-label='选择']").click();
    const c = await topScreen([135, 105]);
    const d = await topScreen([155, 105]);
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.mouse.move(d.x, d.y, { steps: 5 });
    await page.mouse.up();
    await settle(page);
    await untilField("孔中心 X", 155);
    await page.getByRole("button", { name: "应用切孔" }).click();
    await page.waitForSelector("text=面上绘孔 · 确定后扣除", { state: "detached" });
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
    await untilHeading(/已选 1 个元素/);
    const arrow = { x: edge.x, y: edge.y + 0.3 * ((T * 0.95) / 4) * k };
    await page.mouse.move(arrow.x, arrow.y);
    await page.mouse.down();
    await page.mouse.move(arrow.x, arrow.y + 20 * k, { steps: 6 });
    await page.mouse.up();
    await settle(page);
    await untilField("高度", 200);
    await page.getByRole("button", { name: "撤销", exact: true }).click();
    await settle(page);
    await untilField("高度", 180);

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
    await page.waitForSelector(".fold-crease-list >> text=折痕 1", { timeout: WAIT_MS });
  });

  test("scales a sheet along X by the scale gizmo", async () => {
    await page.getByRole("button", { name: "新建", exact: true }).click();
    await page.locator(".rail-button[aria-label='缩放']").click();
    await page.keyboard.press("1");
    await viewButton("俯视").click();
    await untilField("宽度", 240);
    // The gizmo sits on the 240 × 180 sheet's centre; its X handle is pressed at 0.3 of the gizmo's
    // size and dragged to 0.45: a factor of 1.5 (snapped to 0.05).
    const r = await page.locator(".scene-host canvas").boundingBox();
    const R = Math.hypot(240, 180);
    const T = (1.25 * R) / Math.min(1, r.width / r.height);
    const k = r.height / T;
    const size = (T * 0.95) / 4;
    const handle = { x: r.x + r.width / 2 + 0.3 * size * k, y: r.y + r.height / 2 };
    await page.mouse.move(handle.x, handle.y);
    await page.mouse.down();
    await page.mouse.move(handle.x + 0.075 * size * k, handle.y, { steps: 3 });
    await page.mouse.move(handle.x + 0.15 * size * k, handle.y, { steps: 3 });
    await page.mouse.up();
    await untilField("宽度", 360);
    await untilField("高度", 180);
    await page.getByRole("button", { name: "撤销", exact: true }).click();
    await untilField("宽度", 240);
  });

  test("drags a Bezier handle of a drawn circle", async () => {
    await page.getByRole("button", { name: "新建", exact: true }).click();
    await viewButton("俯视").click();
    await page.getByRole("button", { name: "圆形", exact: true }).click();
    const r = await page.locator(".scene-host canvas").boundingBox();
    const cx = r.x + r.width * 0.15;
    const cy = r.y + r.height * 0.3;
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    await page.mouse.move(cx + 60, cy + 60, { steps: 4 });
    await page.mouse.up();
    await untilHeading(/^2个对象/);
    // With the first sheet gone the top view frames the circle alone, so its nodes and handles sit at
    // known places, its handles well outside the gizmo on the selected node.
    await page.locator(".rail-button[aria-label='移动']").click();
    await page.keyboard.press("1");
    await page.getByText("纸张 01", { exact: true }).first().click();
    await page.keyboard.press("Delete");
    await untilHeading(/^1个对象/);
    await viewButton("俯视").click();
    const width = () => page.getByLabel("宽度", { exact: true }).first().inputValue().then(Number);
    const D = await width();
    const k = r.height / ((1.25 * Math.max(80, Math.SQRT2 * D)) / Math.min(1, r.width / r.height));
    const node = { x: r.x + r.width / 2 + (D / 2) * k, y: r.y + r.height / 2 };
    await page.keyboard.press("2");
    await page.mouse.click(node.x, node.y);
    await untilHeading(/点模式 · 已选 1 个元素/);
    // The right node's upper handle, dragged outward: the outline bulges past the node.
    const handle = { x: node.x, y: node.y - 0.5522847498307936 * (D / 2) * k };
    await page.mouse.move(handle.x, handle.y);
    await page.mouse.down();
    await page.mouse.move(handle.x + 10, handle.y, { steps: 3 });
    await page.mouse.move(handle.x + 30, handle.y, { steps: 3 });
    await page.mouse.up();
    const wider = (d) =>
      page.waitForFunction(
        (v) =>
          [...document.querySelectorAll("input")].some(
            (i) => i.getAttribute("aria-label") === "宽度" && Number(i.value) > v,
          ),
        d,
      );
    await wider(D + 0.5);
    await page.getByRole("button", { name: "撤销", exact: true }).click();
    await untilField("宽度", Math.round(D));
  });

  test("grows a flap by the extend arrow and turns a crease by its ring", async () => {
    await loadSample("折叠托盘");
    await setFold(0);
    await viewButton("俯视").click();
    const before = await creaseRows();
    assert.equal(before.length, 4);
    // The arrow stands on the near edge's midpoint and points away from the sheet (40 mm, its head
    // from 32 mm); a drag to the right grows the flap by half a millimetre per pixel (snapped to 5).
    await page.locator(".rail-button[aria-label='拉伸']").click();
    await page.keyboard.press("3");
    await clickFlat([135, 0.5]);
    await untilHeading(/边模式 · 已选 1 个元素/);
    const head = await topScreen([135, -35]);
    await page.mouse.move(head.x, head.y);
    await page.mouse.down();
    await page.mouse.move(head.x + 30, head.y, { steps: 3 });
    await page.mouse.move(head.x + 60, head.y, { steps: 3 });
    await page.mouse.up();
    const grown = await untilRowsChange(before);
    assert.equal(grown.length, 5);
    assert.deepEqual(grown.slice(0, 4), before);
    await page.getByRole("button", { name: "撤销", exact: true }).click();
    await page.waitForFunction(
      (b) => JSON.stringify([...document.querySelectorAll(".fold-crease-list label")].map((l) => l.innerText)) === b,
      JSON.stringify(before),
    );

    // The first crease (45,45)-(225,45) from the crease list, folded without the linkage: its ring
    // (radius 35 about the crease) is seen edge on across the middle of the crease; dragging it up
    // by 50 px opens the fold by 30°.
    await page.locator(".crease-list .crease-row").first().click();
    await page.getByLabel("多轴联动折叠").uncheck();
    try {
      const ring = await topScreen([135, 20]);
      await page.mouse.move(ring.x, ring.y);
      await page.mouse.down();
      await page.mouse.move(ring.x, ring.y - 25, { steps: 3 });
      await page.mouse.move(ring.x, ring.y - 50, { steps: 3 });
      await page.mouse.up();
      const turned = await untilRowsChange(before);
      assert.match(turned[0], /120\.0°/);
      assert.deepEqual(turned.slice(1), before.slice(1));
    } finally {
      await page.getByLabel("多轴联动折叠").check();
    }
  });

  test("changes the fixed face and keeps the folded pose", async () => {
    await loadSample("折叠托盘");
    await setFold(0);
    await viewButton("俯视").click();
    await page.keyboard.press("4");
    await clickFlat([20, 105]);
    await setFold(1);
    await page.waitForSelector("[data-panel='fold-linkage'] >> text=固定面：纸面");
    const fixed = async () =>
      (await page.locator("[data-panel='fold-linkage']").innerText()).match(/固定面：纸面 (\d+)/)[1];
    const before = await fixed();
    await page.getByRole("button", { name: "将所选面设为固定面" }).click();
    await page.waitForFunction(
      (b) => !document.querySelector("[data-panel='fold-linkage']")?.textContent?.includes(`固定面：纸面 ${b}`),
      before,
    );
    assert.notEqual(await fixed(), before);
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
    await untilHeading(/^2个对象/);
    await page.getByRole("button", { name: "圆形", exact: true }).click();
    await page.mouse.move(cx, cy + 120);
    await page.mouse.down();
    await page.mouse.move(cx + 50, cy + 170, { steps: 4 });
    await page.mouse.up();
    await settle(page);
    await untilHeading(/^3个对象/);
    // A click alone only sets a corner; Escape drops it.
    await page.getByRole("button", { name: "矩形", exact: true }).click();
    await page.mouse.click(cx + 200, cy);
    await page.keyboard.press("Escape");
    await untilHeading(/^3个对象/);
    assert.deepEqual(errors, []);
  });
});

describe("3D view without WebGL", () => {
  test("shows the driver message and the rest works", async () => {
    const { browser, page } = await openWorkbench(["--disable-webgl", "--disable-3d-apis"]);
    try {
      await page.waitForFunction(() => document.body.textContent.includes("无法启动 WebGL，请检查显卡驱动"), null, {
        timeout: 15000,
      });
      await page.getByRole("button", { name: "示例结构" }).click();
      await page.getByRole("menuitem", { name: "折叠托盘" }).click();
      assert.equal(await page.getByLabel("工程名称").inputValue(), "折叠托盘");
    } finally {
      await browser.close();
    }
  });
});
