// The workbench frame in the built page: new project, the three samples, renaming a sheet, undo and redo by buttons and keys.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { openWorkbench } from "./harness.mjs";
import { closeMessage, waitMessage, watchMessages } from "./messages.mjs";

const SHOT = "/tmp/pliantora-shell.png";

describe("workbench frame", () => {
  let browser;
  let page;
  let errors;
  before(async () => {
    ({ browser, page, errors } = await openWorkbench());
  });
  after(async () => browser?.close());

  const projectName = () => page.getByLabel("工程名称").inputValue();
  const sheetName = () => page.getByLabel("对象名称").inputValue();
  const undoButton = () => page.getByRole("button", { name: "撤销", exact: true });
  const redoButton = () => page.getByRole("button", { name: "重做", exact: true });
  const statusText = () => page.locator(".statusbar").innerText();

  test("starts with a new project and an empty history", async () => {
    assert.equal(await projectName(), "未命名纸结构");
    assert.match(await page.locator(".project-title").innerText(), /本地工作区/);
    assert.equal(await undoButton().isDisabled(), true);
    assert.equal(await redoButton().isDisabled(), true);
    assert.match(await statusText(), /移动工具/);
    assert.match(await statusText(), /1 个对象/);
    assert.match(await statusText(), /Pliantora \d+\.\d+\.\d+/);
  });

  test("loads each sample from the toolbar, and a new project after them", async () => {
    for (const label of ["折叠托盘", "插接结构", "外盒与内衬"]) {
      await page.getByRole("button", { name: "示例结构" }).click();
      await page.getByRole("menuitem", { name: label }).click();
      assert.equal(await projectName(), label);
      assert.equal(await page.getByRole("menu").count(), 0, "the sample list closes on load");
      assert.match(await page.locator(".project-title").innerText(), /未保存/);
    }
    assert.equal(await undoButton().isDisabled(), false);
    await page.getByRole("button", { name: "新建", exact: true }).click();
    assert.equal(await projectName(), "未命名纸结构");
    await undoButton().click();
    assert.equal(await projectName(), "外盒与内衬", "a load can be undone");
  });

  test("renames a sheet, then undoes and redoes by buttons and keys", async () => {
    const before = await sheetName();
    const field = page.getByLabel("对象名称");
    await field.click();
    await field.press("End");
    await page.keyboard.type("AB");
    assert.equal(await sheetName(), `${before}AB`);
    assert.match(await page.locator(".object-row.selected").innerText(), new RegExp(`${before}AB`));

    // Every keystroke is one step.
    await undoButton().click();
    assert.equal(await sheetName(), `${before}A`);
    await redoButton().click();
    assert.equal(await sheetName(), `${before}AB`);
    assert.equal(await redoButton().isDisabled(), true);

    // Keys typed into a field stay there; the shortcuts act once the field is left.
    await page.locator(".viewport").click({ position: { x: 200, y: 120 } });
    await page.keyboard.press("Control+z");
    await page.keyboard.press("Control+z");
    assert.equal(await sheetName(), before);
    await page.keyboard.press("Control+Shift+z");
    assert.equal(await sheetName(), `${before}A`);
    await page.keyboard.press("Control+y");
    assert.equal(await sheetName(), `${before}AB`);
  });

  test("opens the guide and the export dialog, and Escape closes them", async () => {
    await page.keyboard.press("F1");
    await page.waitForSelector(".help-modal");
    assert.match(await page.locator(".help-modal").innerText(), /像建模一样，制作纸结构/);
    await page.keyboard.press("Escape");
    assert.equal(await page.locator(".help-modal").count(), 0);
    const exportButton = page.getByRole("button", { name: "导出展开图" });
    const look = await exportButton.evaluate((b) => {
      const icon = b.querySelector("svg");
      return {
        cls: b.className,
        icon: icon?.getAttribute("class"),
        size: [icon?.getAttribute("width"), icon?.getAttribute("height")],
        bg: getComputedStyle(b).backgroundColor,
      };
    });
    assert.deepEqual(look, {
      cls: "primary-btn",
      icon: "lucide lucide-download",
      size: ["16", "16"],
      bg: "rgb(47, 111, 228)",
    });
    await exportButton.click();
    await page.waitForSelector(".export-modal");
    assert.match(await page.locator(".export-modal").innerText(), /把结构带到 Illustrator/);
    await page.keyboard.press("Escape");
    assert.equal(await page.locator(".export-modal").count(), 0);
  });

  test("shows a refusal as a status message and clears it with its close button", async () => {
    // Removing the only sheet of a new project is refused by the commit path.
    await page.getByRole("button", { name: "新建", exact: true }).click();
    await page.locator(".viewport").click({ position: { x: 200, y: 120 } });
    // The close button, pressed while the message is up: on a busy machine the message may go by
    // itself first, and then the refusal is asked for again.
    await watchMessages(page);
    let how = "gone";
    for (let tries = 0; tries < 5 && how === "gone"; tries++) {
      await page.keyboard.press("Delete");
      await waitMessage(page, "工程至少需要一张纸样", { close: false });
      how = await page.evaluate(async () => {
        const close = document.querySelector(".toast .toast-close");
        if (!close) return "gone";
        close.click();
        await new Promise((ok) => requestAnimationFrame(ok));
        return document.querySelector(".toast") ? "still up" : "closed";
      });
    }
    assert.equal(how, "closed");
    assert.equal(await page.getByRole("status").count(), 0);
  });

  test("a status message that went before the test looked is still seen, and each showing once", async () => {
    // The only sheet again: its removal is refused with a message, closed at once in the page.
    await page.getByRole("button", { name: "新建", exact: true }).click();
    await page.locator(".viewport").click({ position: { x: 200, y: 120 } });
    await watchMessages(page);
    for (let showing = 0; showing < 2; showing++) {
      await page.keyboard.press("Delete");
      await closeMessage(page);
      assert.equal(await page.getByRole("status").count(), 0);
      assert.equal(await waitMessage(page, "工程至少需要一张纸样"), "工程至少需要一张纸样");
    }
    // Both showings were taken: none is left for a third wait.
    await assert.rejects(waitMessage(page, "工程至少需要一张纸样", { timeout: 500 }), /no status message/);
  });

  test("renders the frame without page errors", async () => {
    await page.getByRole("button", { name: "示例结构" }).click();
    await page.getByRole("menuitem", { name: "折叠托盘" }).click();
    await page.screenshot({ path: SHOT });
    const box = await page.locator(".properties").boundingBox();
    assert.equal(Math.round(box.width), 292);
    assert.equal(Math.round((await page.locator(".tool-rail").boundingBox()).width), 76);
    assert.equal(Math.round((await page.locator(".app-header").boundingBox()).height), 72);
    assert.deepEqual(errors, []);
  });
});

// The properties column at 1000 x 720 is 264 px wide; a desktop window's scrollbar takes 15 px more.
describe("properties column on a small window", () => {
  for (const scrollbars of [false, true]) {
    test(`the crease orientation shows its whole text and both collect buttons keep one row${scrollbars ? ", beside a scrollbar" : ""}`, async () => {
      const { browser, page, errors } = await openWorkbench([], { scrollbars });
      try {
        await page.setViewportSize({ width: 1000, height: 720 });
        await page.getByRole("button", { name: "折痕", exact: true }).click();
        await page.getByLabel("折痕方向").waitFor();
        const m = await page.evaluate(() => {
          const box = (el) => el.getBoundingClientRect();
          const select = document.querySelector('select[aria-label="折痕方向"]');
          // A select of automatic width is as wide as its longest choice.
          const probe = select.cloneNode(true);
          Object.assign(probe.style, {
            position: "absolute",
            visibility: "hidden",
            width: "auto",
            minWidth: "0",
            maxWidth: "none",
          });
          select.parentElement.appendChild(probe);
          const needed = box(probe).width;
          probe.remove();
          const field = select.closest(".select-field");
          const groups = document.querySelector(".groups-actions");
          const lines = (el) => {
            const range = document.createRange();
            range.selectNodeContents(el);
            return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
          };
          const buttons = [...groups.querySelectorAll("button")].map((b) => ({
            text: b.textContent.trim(),
            top: box(b).top,
            right: box(b).right,
            lines: lines(b),
          }));
          const scroll = document.querySelector(".properties-scroll");
          return {
            select: { width: box(select).width, needed, right: box(select).right, fieldRight: box(field).right },
            buttons,
            groupsRight: box(groups).right,
            scrollbar: scroll.offsetWidth - scroll.clientWidth,
            overflows: scroll.scrollHeight > scroll.clientHeight,
          };
        });
        if (scrollbars) assert.ok(m.scrollbar > 0 && m.overflows, `the column shows a scrollbar: ${JSON.stringify(m)}`);
        else assert.equal(m.scrollbar, 0);
        assert.ok(
          m.select.width >= m.select.needed - 0.5,
          `select ${m.select.width} px holds its text (${m.select.needed} px)`,
        );
        assert.ok(m.select.right <= m.select.fieldRight + 0.5, "the select stays inside its panel");
        const [collectNew, collectMore] = m.buttons;
        assert.deepEqual([collectNew.text, collectMore.text], ["新建群组 / 收集成员", "向当前组收集"]);
        assert.equal(collectMore.top, collectNew.top, "向当前组收集 stays beside the first button");
        assert.equal(collectMore.lines, 1, "向当前组收集 reads on one line");
        assert.ok(collectMore.right <= m.groupsRight + 0.5, "the buttons fit the panel");
        assert.deepEqual(errors, []);
      } finally {
        await browser.close();
      }
    });
  }
});

// The window cannot be narrower than 1000 px: the header still holds every item on one line, side by side.
describe("header on a small window", () => {
  for (const width of [1000, 1440]) {
    test(`brand, project name, status and actions neither wrap nor overlap at ${width} px`, async () => {
      const { browser, page, errors } = await openWorkbench();
      try {
        await page.setViewportSize({ width, height: 720 });
        await page.getByLabel("工程名称").fill("一个相当长的纸盒工程名称用于检查");
        const m = await page.evaluate(() => {
          const header = document.querySelector(".app-header").getBoundingClientRect();
          // Lines of text only: icons sit at their own heights.
          const lines = (el) => {
            const tops = new Set();
            const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
            for (let n = walk.nextNode(); n; n = walk.nextNode()) {
              if (!n.textContent.trim()) continue;
              const range = document.createRange();
              range.selectNodeContents(n);
              for (const r of range.getClientRects()) tops.add(Math.round(r.top));
            }
            return Math.max(tops.size, 1);
          };
          const item = (el) => {
            const r = el.getBoundingClientRect();
            return {
              text: el.textContent.trim() || el.getAttribute("aria-label"),
              left: r.left,
              right: r.right,
              lines: el.tagName === "INPUT" ? 1 : lines(el),
              shown: r.width > 0,
            };
          };
          const sub = document.querySelector(".brand-sub");
          return {
            header: { left: header.left, right: header.right },
            subShown: sub.getBoundingClientRect().width > 0,
            items: [
              item(document.querySelector(".brand-name")),
              ...(sub.getBoundingClientRect().width > 0 ? [item(sub)] : []),
              item(document.querySelector(".project-title input")),
              item(document.querySelector(".project-title small")),
              ...[...document.querySelectorAll(".header-actions > *")]
                .map((el) => (el.matches("button") ? el : el.querySelector("summary, button")))
                .filter((el) => el && el.getBoundingClientRect().width > 0)
                .map(item),
            ],
          };
        });
        assert.equal(m.subShown, width > 1200, "the subtitle shows on wide windows only");
        assert.deepEqual(m.items.map((i) => i.text).slice(-4), ["新建", "打开工程", "保存", "导出展开图"]);
        for (const [i, it] of m.items.entries()) {
          assert.equal(it.lines, 1, `${it.text} reads on one line`);
          assert.ok(it.left >= m.header.left && it.right <= m.header.right + 0.5, `${it.text} lies inside the header`);
          if (i > 0) assert.ok(it.left >= m.items[i - 1].right - 0.5, `${it.text} starts after ${m.items[i - 1].text}`);
        }
        assert.ok(
          m.items.some((i) => i.text === "未保存"),
          "the unsaved mark shows",
        );
        assert.deepEqual(errors, []);
      } finally {
        await browser.close();
      }
    });
  }
});
