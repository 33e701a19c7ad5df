// The net editor in the built page, as a new user tries it: drawing, zoom and fit, new sheets, dimension edits, line deletion, hole edits and loads.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openWorkbench } from "./harness.mjs";

describe("net editor", () => {
  let browser;
  let page;
  let errors;
  before(async () => {
    ({ browser, page, errors } = await openWorkbench());
    // A taller net than the default split, so labels and sheets are large enough to hit.
    await page.evaluate(() => localStorage.setItem("pliantora.split", "0.35"));
    await page.reload();
    await page.waitForSelector(".net-svg");
  });
  after(async () => browser?.close());

  const svg = () => page.locator(".net-svg");
  const scaleNote = () => page.locator(".net-scale").innerText();
  const waitToast = (text) =>
    page.waitForFunction((t) => document.querySelector('[role="status"]')?.textContent?.includes(t), text, {
      timeout: 20000,
    });

  async function loadSample(label) {
    await page.getByRole("button", { name: "示例结构" }).click();
    await page.getByRole("menuitem", { name: label }).click();
    await page.getByRole("button", { name: "展开图适配全部" }).click();
  }

  /** Client point of a net point (mm) through the SVG's screen matrix. */
  const toClient = (x, y) =>
    page.evaluate(
      ([x, y]) => {
        const s = document.querySelector(".net-svg");
        const p = new DOMPoint(x, y).matrixTransform(s.getScreenCTM());
        return [p.x, p.y];
      },
      [x, y],
    );
  const toNet = (x, y) =>
    page.evaluate(
      ([x, y]) => {
        const s = document.querySelector(".net-svg");
        const p = new DOMPoint(x, y).matrixTransform(s.getScreenCTM().inverse());
        return [p.x, p.y];
      },
      [x, y],
    );
  /** Client point of a point local to the current sheet. */
  async function sheetPoint(x, y) {
    const t = await page.locator(".net-svg > g[data-net-sheet]").last().getAttribute("transform");
    const [, tx, ty] = /translate\(([-\d.e]+) ([-\d.e]+)\)/.exec(t);
    return toClient(Number(tx) + x, Number(ty) + y);
  }

  test("the tray is drawn with cuts solid and creases dashed in their colours", async () => {
    await loadSample("折叠托盘");
    const outline = page.locator(".net-svg > g[data-net-sheet] > path").first();
    assert.equal(await outline.getAttribute("stroke"), "#807866");
    assert.equal(await outline.getAttribute("stroke-dasharray"), null);
    const creases = page.locator(".net-svg line[data-net-crease]");
    assert.ok((await creases.count()) >= 4);
    for (let i = 0; i < (await creases.count()); i++) {
      const c = creases.nth(i);
      const stroke = await c.getAttribute("stroke");
      const dash = await c.getAttribute("stroke-dasharray");
      assert.ok(
        (stroke === "#5489d5" && dash === "5 3") || (stroke === "#ad75c4" && dash === "6 2 1 2"),
        `crease ${stroke} ${dash}`,
      );
    }
    assert.match(await scaleNote(), /^1 个图形 · [\d.]+ px\/mm · 滚轮缩放 · 中键平移$/);
  });

  test("wheel zoom keeps the point under the pointer; the fit restores the scale note", async () => {
    const before = await scaleNote();
    const box = await svg().boundingBox();
    const at = [box.x + box.width * 0.3, box.y + box.height * 0.6];
    const under = await toNet(...at);
    const near = (p) => Math.abs(p[0] - under[0]) < 0.5 && Math.abs(p[1] - under[1]) < 0.5;
    await page.mouse.move(...at);
    // Two steps of one gesture, read before it rests: the drawing is moved, not drawn again.
    const during = await page.evaluate(([x, y]) => {
      const s = document.querySelector(".net-svg");
      for (const deltaY of [-240, 120])
        s.dispatchEvent(new WheelEvent("wheel", { deltaY, clientX: x, clientY: y, bubbles: true, cancelable: true }));
      const p = new DOMPoint(x, y).matrixTransform(s.getScreenCTM().inverse());
      return { p: [p.x, p.y], moved: s.parentElement.style.transform !== "" };
    }, at);
    assert.ok(during.moved && near(during.p), JSON.stringify(during));
    await page.waitForFunction((b) => document.querySelector(".net-scale").textContent !== b, before);
    const after = await toNet(...at);
    assert.ok(near(after), `${under} -> ${after}`);
    assert.equal(await svg().evaluate((s) => s.parentElement.style.transform), "", "at rest the drawing is exact");
    assert.notEqual(await scaleNote(), before);
    await page.getByRole("button", { name: "展开图适配全部" }).click();
    assert.equal(await scaleNote(), before);
    // A fit while a gesture is under way wins over the gesture once it rests: both in one turn.
    await page.locator('button[aria-label="展开图适配全部"]').waitFor();
    await page.evaluate(([x, y]) => {
      const s = document.querySelector(".net-svg");
      s.dispatchEvent(
        new WheelEvent("wheel", { deltaY: -240, clientX: x, clientY: y, bubbles: true, cancelable: true }),
      );
      document.querySelector('button[aria-label="展开图适配全部"]').click();
    }, at);
    await page.waitForTimeout(600);
    assert.equal(await scaleNote(), before);
    assert.equal(await svg().evaluate((s) => s.parentElement.style.transform), "");
  });

  test("between the crease tool's two clicks a line runs from the first point to the pointer", async () => {
    await page.locator(".tool-rail").getByRole("button", { name: "折痕", exact: true }).click();
    // Two points across the middle of the sheet, in client pixels.
    const [a, b] = await page.evaluate(() => {
      const r = document.querySelector(".net-svg > g[data-net-sheet] > path").getBoundingClientRect();
      const y = r.top + r.height / 2;
      return [
        [r.left + r.width * 0.4, y],
        [r.left + r.width * 0.6, y + 10],
      ];
    });
    const creases = await page.locator(".net-svg line[data-net-crease]").count();
    const rubber = page.locator(".net-svg line[data-net-draft-pointer]");
    await page.mouse.click(...a);
    await rubber.waitFor({ state: "attached" });
    await page.mouse.move(...b, { steps: 3 });
    const end = await rubber.evaluate((l) => {
      const p = new DOMPoint(Number(l.getAttribute("x2")), Number(l.getAttribute("y2"))).matrixTransform(
        l.getScreenCTM(),
      );
      return { x: p.x, y: p.y, visible: l.getAttribute("visibility") };
    });
    assert.equal(end.visible, "visible");
    assert.ok(Math.hypot(end.x - b[0], end.y - b[1]) < 1, `the line ends at the pointer: ${JSON.stringify(end)}`);
    await page.mouse.click(...b);
    await page.waitForFunction((n) => document.querySelectorAll(".net-svg line[data-net-crease]").length > n, creases);
    assert.equal(await rubber.count(), 0, "no line is left after the second click");
    await page.keyboard.press("Control+z");
    await page.locator(".tool-rail").getByRole("button", { name: "移动", exact: true }).click();
  });

  test("a rectangle click without drag reports the minimum size; a drag adds a sheet", async () => {
    await page.getByRole("button", { name: "矩形", exact: true }).click();
    const box = await svg().boundingBox();
    const x = box.x + box.width - 120;
    const y = box.y + 60;
    await page.mouse.click(x, y);
    await waitToast("孔尺寸需大于 0.1 mm");
    await page.keyboard.press("Escape");
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 40, y + 30, { steps: 4 });
    await page.mouse.up();
    await page.waitForFunction(() => document.querySelector(".net-scale").textContent.startsWith("2 个图形"));
    assert.equal(await page.locator(".net-sheets button").count(), 2);
    await page.keyboard.press("Control+z");
    await page.waitForFunction(() => document.querySelector(".net-scale").textContent.startsWith("1 个图形"));
  });

  test("a fold label set to -30 makes a mountain fold of 30 degrees; 0.05 on an edge is refused", async () => {
    await page.locator(".tool-rail").getByRole("button", { name: "移动", exact: true }).click();
    await page.getByLabel("展开图显示角度").check();
    const fold = page.locator('.net-svg g[data-dimension-kind="fold"]').first();
    const id = await fold.getAttribute("data-dimension-id");
    await fold.dblclick();
    const input = page.getByLabel("展开图尺寸数值");
    await input.fill("-30");
    await page.getByRole("button", { name: "应用尺寸" }).click();
    await page.waitForSelector(".net-dimension-editor", { state: "detached" });
    const line = page.locator(`.net-svg line[data-net-crease="${id}"]`).first();
    assert.equal(await line.getAttribute("stroke-dasharray"), "6 2 1 2");
    assert.equal(
      await page.locator(`.net-svg g[data-dimension-kind="fold"][data-dimension-id="${id}"] text`).textContent(),
      "折角 -30°",
    );

    const edge = page
      .locator('.net-svg g[data-dimension-kind="edge"]:not([data-dimension-id*=":measurement:"])')
      .first();
    await edge.dblclick();
    await input.fill("0.05");
    await input.press("Enter");
    await page.waitForSelector(".net-dimension-editor .validation-error");
    assert.equal(await page.locator(".net-dimension-editor .validation-error").innerText(), "边长至少为 0.1 mm");
    await input.fill("abc");
    await input.press("Enter");
    assert.equal(await page.locator(".net-dimension-editor .validation-error").innerText(), "请输入有效数值");
    await input.press("Escape");
    await page.waitForSelector(".net-dimension-editor", { state: "detached" });
  });

  test("line-edit mode selects crossed creases right to left, deletes them in one step and undoes", async () => {
    await page.getByRole("button", { name: "线条编辑" }).click();
    const before = await page.locator(".net-svg line[data-net-crease]").count();
    const box = await svg().boundingBox();
    await page.mouse.move(box.x + box.width * 0.9, box.y + 6);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.1, box.y + box.height - 30, { steps: 6 });
    await page.mouse.up();
    const selected = await page.locator(".net-svg [data-net-selected-line]").count();
    assert.ok(selected >= 2, `selected ${selected}`);
    const label = await page.getByRole("button", { name: /删除选中线/ }).innerText();
    const n = Number(/\((\d+)\)/.exec(label)[1]);
    await page.keyboard.press("Delete");
    await waitToast(`已删除 ${n} 条线，可撤销`);
    assert.ok((await page.locator(".net-svg line[data-net-crease]").count()) < before);
    await page.keyboard.press("Control+z");
    await page.waitForFunction((b) => document.querySelectorAll(".net-svg line[data-net-crease]").length === b, before);
    await page.getByRole("button", { name: "线条编辑" }).click();
  });

  test("a hole edit opens on a face, refuses saving, flags a zero-size hole and applies two holes as one undo step", async () => {
    await loadSample("折叠托盘");
    // The net alone: the software-rendered 3D view would only slow the session's many redraws.
    await page.getByRole("button", { name: "放大展开图" }).click();
    await page.getByRole("button", { name: "展开图适配全部" }).click();
    await page.keyboard.press("4");
    const [cx, cy] = await page.evaluate(() => {
      const g = document.querySelector(".net-svg > g[data-net-sheet]");
      const b = g.getBBox();
      return [b.x + b.width / 2, b.y + b.height / 2];
    });
    const centre = await sheetPoint(cx, cy);
    await page.mouse.click(...centre);
    await page.getByRole("button", { name: "矩形", exact: true }).click();
    await page.waitForSelector("text=面上绘孔 · 确定后扣除");
    await page.keyboard.press("Control+s");
    await waitToast("请先应用或取消孔位编辑，再保存工程");

    // A click without drag adds a hole of size 0, flagged in the list; removing it enables the apply again.
    await page.mouse.click(...centre);
    await page.waitForSelector(".hole-list button.invalid");
    assert.match(await page.locator(".hole-list button.invalid").innerText(), /孔尺寸需大于 0.1 mm/);
    assert.equal(await page.getByRole("button", { name: "应用切孔" }).isDisabled(), true);
    await page.getByRole("button", { name: "删除孔" }).click();

    for (const dx of [-12, 12]) {
      const [x, y] = await sheetPoint(cx + dx - 4, cy - 4);
      const [x2, y2] = await sheetPoint(cx + dx + 4, cy + 4);
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x2, y2, { steps: 4 });
      await page.mouse.up();
    }
    assert.equal(await page.locator(".hole-list button").count(), 2);
    await page.getByRole("button", { name: "应用切孔" }).click();
    await waitToast("孔组已更新，可从孔组列表再次编辑");
    await page.waitForSelector(".hole-groups >> text=孔组 1 · 2 个孔");
    await page.keyboard.press("Control+z");
    await page.waitForSelector(".hole-groups >> text=孔组 1", { state: "detached" });
    await page.getByRole("button", { name: "放大展开图" }).click();
    assert.deepEqual(errors, []);
  });
  test("keys reach the net's capture, the hole panel, the workbench, line mode and editors in that order", async () => {
    await loadSample("折叠托盘");
    const snap = page.locator(".snap-toggle input");
    const holes = () => page.locator(".hole-list button").count();

    // Editor: keys typed there stay there (no snap toggle, no mode change); Escape closes it.
    await page.getByLabel("展开图显示角度").check();
    await page.locator('.net-svg g[data-dimension-kind="fold"]').first().dblclick();
    const snapped = await snap.isChecked();
    await page.getByLabel("展开图尺寸数值").press("s");
    await page.getByLabel("展开图尺寸数值").press("1");
    assert.equal(await snap.isChecked(), snapped);
    assert.equal(await page.getByRole("button", { name: "对象模式" }).getAttribute("aria-pressed"), "false");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".net-dimension-editor", { state: "detached" });

    // Net capture: Enter finishes the new sheet being drawn before the workbench sees it.
    await page.locator(".tool-rail").getByRole("button", { name: "钢笔", exact: true }).click();
    const box = await svg().boundingBox();
    for (const [dx, dy] of [
      [60, 20],
      [110, 20],
      [90, 60],
    ])
      await page.mouse.click(box.x + box.width - 200 + dx, box.y + dy);
    await page.keyboard.press("Backspace");
    await page.mouse.click(box.x + box.width - 110, box.y + 60);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector(".net-scale").textContent.startsWith("2 个图形"));
    await page.keyboard.press("Control+z");
    await page.waitForFunction(() => document.querySelector(".net-scale").textContent.startsWith("1 个图形"));

    // Line mode: Delete goes to the net's lines first; Escape clears the line selection and goes on.
    await page.locator(".tool-rail").getByRole("button", { name: "选择", exact: true }).click();
    await page.getByRole("button", { name: "线条编辑" }).click();
    await page.mouse.move(box.x + box.width * 0.9, box.y + 6);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.1, box.y + box.height - 30, { steps: 6 });
    await page.mouse.up();
    assert.ok((await page.locator(".net-svg [data-net-selected-line]").count()) > 0);
    await page.keyboard.press("Escape");
    assert.equal(await page.locator(".net-svg [data-net-selected-line]").count(), 0);
    await page.keyboard.press("Delete");
    await waitToast("请先点击或框选折线、内部切线；外轮廓不能直接删除");
    assert.match(await scaleNote(), /^1 个图形/, "the sheet itself was not removed");
    await page.getByRole("button", { name: "线条编辑" }).click();

    // Hole panel: Delete, Ctrl+D and Ctrl+A act on the holes and never reach the workbench; Ctrl+Z steps the session.
    await page.getByRole("button", { name: "放大展开图" }).click();
    await page.getByRole("button", { name: "展开图适配全部" }).click();
    await page.keyboard.press("4");
    const [cx, cy] = await page.evaluate(() => {
      const b = document.querySelector(".net-svg > g[data-net-sheet]").getBBox();
      return [b.x + b.width / 2, b.y + b.height / 2];
    });
    await page.mouse.click(...(await sheetPoint(cx, cy)));
    await page.getByRole("button", { name: "矩形", exact: true }).click();
    const [x, y] = await sheetPoint(cx - 4, cy - 4);
    const [x2, y2] = await sheetPoint(cx + 4, cy + 4);
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x2, y2, { steps: 4 });
    await page.mouse.up();
    assert.equal(await holes(), 1);
    await page.keyboard.press("Control+d");
    assert.equal(await holes(), 2);
    await page.keyboard.press("Control+a");
    assert.equal(await page.locator(".hole-list button.active").count(), 2);
    await page.keyboard.press("Delete");
    assert.equal(await holes(), 0);
    await page.keyboard.press("Control+z");
    assert.equal(await holes(), 2, "Ctrl+Z undid the deletion in the session");
    await page.locator(".hole-list button").first().click();
    await page.getByLabel("孔宽").focus();
    await page.keyboard.press("Control+d");
    assert.equal(await holes(), 2, "Ctrl+D in a field copies nothing");
    await page.getByRole("button", { name: "取消编辑，恢复原模型" }).click();
    await page.waitForSelector(".hole-batch-panel", { state: "detached" });
    await page.getByRole("button", { name: "放大展开图" }).click();
    assert.deepEqual(errors, []);
  });

  const editor = () => page.locator(".net-dimension-editor");
  const editorInput = () => page.getByLabel("展开图尺寸数值");
  const editableEdges = () =>
    page.locator('.net-svg g[data-dimension-kind="edge"]:not([data-dimension-id*=":measurement:"])');

  /** The error the editor shows once it answered, or "" when it closed. */
  async function editorAnswer() {
    await page.waitForFunction(
      () => {
        const form = document.querySelector(".net-dimension-editor");
        return !form || form.querySelector(".validation-error") !== null;
      },
      null,
      { timeout: 20000 },
    );
    const error = page.locator(".net-dimension-editor .validation-error");
    return (await error.count()) === 0 ? "" : error.innerText();
  }

  test("a round hole leaves the sheet's sides editable: the right side's 180 takes 200", async () => {
    await page.locator('button[title="新建工程"]').click();
    await page.getByRole("button", { name: "放大展开图" }).click();
    await page.getByRole("button", { name: "展开图适配全部" }).click();
    await page.keyboard.press("4");
    await page.mouse.click(...(await sheetPoint(120, 90)));
    await page.getByRole("button", { name: "圆形", exact: true }).click();
    await page.waitForSelector("text=面上绘孔 · 确定后扣除");
    const [x, y] = await sheetPoint(100, 70);
    const [x2, y2] = await sheetPoint(140, 110);
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x2, y2, { steps: 4 });
    await page.mouse.up();
    await page.getByRole("button", { name: "应用切孔" }).click();
    await waitToast("孔组已更新，可从孔组列表再次编辑");
    await page.locator(".tool-rail").getByRole("button", { name: "移动", exact: true }).click();

    // The right side: of the two sides labelled 180, the one farther right.
    const sides = editableEdges().filter({ has: page.locator("title", { hasText: " 180 mm" }) });
    assert.equal(await sides.count(), 2);
    const boxes = [await sides.nth(0).boundingBox(), await sides.nth(1).boundingBox()];
    const right = sides.nth(boxes[0].x > boxes[1].x ? 0 : 1);
    const id = await right.getAttribute("data-dimension-id");
    await right.dblclick();
    await editorInput().fill("200");
    await editorInput().press("Enter");
    assert.equal(await editorAnswer(), "", "the edit is applied, not refused");
    await page.waitForFunction(
      (id) =>
        document
          .querySelector(`.net-svg g[data-dimension-kind="edge"][data-dimension-id="${id}"] title`)
          ?.textContent.includes(" 200 mm"),
      id,
    );
    await page.getByRole("button", { name: "放大展开图" }).click();
    assert.deepEqual(errors, []);
  });

  test("a length editor showing an error closes when a project is opened, a sample loads or a new one starts", async () => {
    await loadSample("折叠托盘");
    const dir = mkdtempSync(join(tmpdir(), "pliantora-net-"));
    try {
      const [download] = await Promise.all([
        page.waitForEvent("download", { timeout: 30000 }),
        page.locator('button[title="保存工程 Ctrl+S"]').click(),
      ]);
      await download.saveAs(join(dir, "tray.pliantora"));
      const loads = [
        [
          "open",
          async () => {
            const [chooser] = await Promise.all([
              page.waitForEvent("filechooser"),
              page.locator('button[title="打开工程 Ctrl+O"]').click(),
            ]);
            await chooser.setFiles(join(dir, "tray.pliantora"));
            await waitToast("工程已打开");
          },
        ],
        ["sample", () => loadSample("插接结构")],
        ["new", () => page.locator('button[title="新建工程"]').click()],
      ];
      const placement = page.locator('[data-panel="placement"]');
      const placing = placement.getByRole("button", { name: "应用并锁定位置", exact: true });
      for (const [name, load] of loads) {
        // The sample has two sheets: a distance lock being defined on it goes with it too.
        if (name === "new") {
          await placement.getByRole("button", { name: "新建位置锁定", exact: true }).click();
          await placing.waitFor();
        }
        await editableEdges().first().dblclick();
        await editorInput().fill("0.05");
        await editorInput().press("Enter");
        await page.waitForSelector(".net-dimension-editor .validation-error");
        await load();
        await editor().waitFor({ state: "detached", timeout: 20000 });
        await placing.waitFor({ state: "detached" });
        // A double-click on the new project's net opens a fresh editor.
        await editableEdges().first().dblclick();
        await editor().waitFor();
        assert.equal(await page.locator(".net-dimension-editor .validation-error").count(), 0, name);
        await editorInput().press("Escape");
        await editor().waitFor({ state: "detached" });
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
    assert.deepEqual(errors, []);
  });

  test("a wheel step taken just before a new project opens stays out of it; one at rest is kept", async () => {
    await loadSample("折叠托盘");
    const fitted = await scaleNote();
    const box = await svg().boundingBox();
    const zoomed = async (then) => {
      await page.evaluate((then) => {
        const s = document.querySelector(".net-svg");
        const r = s.getBoundingClientRect();
        const init = { deltaY: -240, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 };
        s.dispatchEvent(new WheelEvent("wheel", { ...init, bubbles: true, cancelable: true }));
        if (then) document.querySelector('button[title="新建工程"]').click();
      }, then);
    };
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    // Clicked in the wheel step's turn, so it is waited for first.
    await page.locator('button[title="新建工程"]').waitFor();
    await zoomed(false);
    await page.waitForFunction((b) => document.querySelector(".net-scale").textContent !== b, fitted);
    const kept = await scaleNote();
    // The wheel rests; a later change of the workbench (a label toggle) keeps the zoom.
    await page.waitForTimeout(500);
    await page.getByLabel("展开图显示边长").click();
    await page.getByLabel("展开图显示边长").click();
    assert.equal(await scaleNote(), kept);

    await zoomed(true);
    await page.waitForFunction(() => document.querySelector(".net-scale").textContent.startsWith("1 个图形"));
    await page.waitForTimeout(500);
    const opened = await scaleNote();
    await page.getByRole("button", { name: "展开图适配全部" }).click();
    assert.equal(opened, await scaleNote(), "the new project shows its own fit");
  });
});
