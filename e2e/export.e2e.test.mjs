// Export in Chromium: the dialog's choices, the downloads' names and contents, read back by a real
// XML parser and by poppler. First on a test page that hosts only the dialog, then in the workbench.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { openBrowser, openFixture, openPage, waitForApp } from "./harness.mjs";
import { recordMessages, waitMessage } from "./messages.mjs";

const PT_TO_MM = 25.4 / 72;

/** Clicks the dialog's export button and returns the download's name and bytes. */
async function exportOnce(page) {
  const [download] = await Promise.all([
    page.waitForEvent("download"),
    page.locator(".modal .primary-btn.full").click(),
  ]);
  const path = await download.path();
  return { name: download.suggestedFilename(), bytes: readFileSync(path), path };
}

async function openDialog(page) {
  await page.getByRole("button", { name: "导出展开图" }).click();
  await page.locator(".modal-backdrop .modal").waitFor();
}

async function expectDialogClosed(page) {
  await page.locator(".modal-backdrop").waitFor({ state: "detached", timeout: 30000 });
}

async function dialogOpen(page) {
  return (await page.locator(".modal-backdrop").count()) > 0;
}

/** Parses SVG text with the browser's XML parser; the root's name, or the parser's complaint. */
async function parseSvg(page, text) {
  return page.evaluate((t) => {
    const doc = new DOMParser().parseFromString(t, "image/svg+xml");
    const error = doc.getElementsByTagName("parsererror")[0];
    if (error) return { error: error.textContent };
    return {
      root: doc.documentElement.namespaceURI + " " + doc.documentElement.localName,
      title: doc.querySelector("title")?.textContent ?? null,
      groups: [...doc.querySelectorAll("g[id]")].map((g) => g.id),
    };
  }, text);
}

function pdfInfo(path) {
  const info = execFileSync("pdfinfo", ["-enc", "UTF-8", path], { encoding: "utf8" });
  const pages = Number(/^Pages:\s+(\d+)/m.exec(info)[1]);
  const title = /^Title:\s+(.*)$/m.exec(info)?.[1];
  const sized = execFileSync("pdfinfo", ["-f", "1", "-l", String(pages), path], { encoding: "utf8" });
  const sizes = [...sized.matchAll(/^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts/gm)].map((m) => [
    Math.round(Number(m[1]) * PT_TO_MM * 10) / 10,
    Math.round(Number(m[2]) * PT_TO_MM * 10) / 10,
  ]);
  const text = execFileSync("pdftotext", ["-enc", "UTF-8", path, "-"], { encoding: "utf8" });
  return {
    pages,
    title,
    sizes,
    text: text
      .split("\f")
      .map((t) => t.trim())
      .slice(0, pages),
  };
}

describe("export dialog on a test page", () => {
  let browser;
  before(async () => {
    browser = await openFixture("export-dialog");
    await browser.context.addInitScript(recordMessages);
  });
  after(async () => browser?.close());

  test("exports unified SVG, sheet SVG and PDF as downloads; hostile names stay well-formed", async () => {
    const { page, errors } = await openPage(browser.context, new URL("export-dialog.html", browser.url).href);

    await openDialog(page);
    assert.equal(await page.locator(".modal-check").first().textContent(), "导出全部 2 个对象（SVG 保留统一排布）");
    // The backdrop closes, a click inside the panel does not.
    await page.locator(".modal h2").click();
    assert.ok(await dialogOpen(page));
    await page.locator(".modal-backdrop").click({ position: { x: 5, y: 5 } });
    await expectDialogClosed(page);

    await openDialog(page);
    const unified = await exportOnce(page);
    assert.equal(unified.name, "测试纸盒_统一展开图.svg");
    const unifiedText = unified.bytes.toString("utf8");
    assert.ok(unifiedText.startsWith('<?xml version="1.0" encoding="UTF-8"?><svg '));
    const parsedUnified = await parseSvg(page, unifiedText);
    assert.equal(parsedUnified.error, undefined, parsedUnified.error);
    assert.equal(parsedUnified.root, "http://www.w3.org/2000/svg svg");
    assert.deepEqual(
      parsedUnified.groups.filter((id) => id.startsWith("OBJECT_")),
      ["OBJECT_s1", "OBJECT_s2"],
    );
    assert.ok(parsedUnified.groups.includes("FOLD_VALLEY_s2"));
    await waitMessage(page, "统一展开图 SVG 已导出，保留图形位置与毫米间距");
    await expectDialogClosed(page);

    // The hostile sheet alone, with dimensions: its name only ever appears escaped.
    await page.getByRole("button", { name: "switch sheet" }).click();
    await openDialog(page);
    await page.getByLabel(/导出全部/).uncheck();
    await page.getByLabel("附尺寸说明").check();
    const single = await exportOnce(page);
    // The whole suggested name is cut to 80 characters, extension included.
    assert.ok(single.name.startsWith("_b_&_x_'_"), single.name);
    const singleText = single.bytes.toString("utf8");
    assert.ok(singleText.startsWith('<?xml version="1.0" encoding="UTF-8"?>\n<svg '));
    const parsedSingle = await parseSvg(page, singleText);
    assert.equal(parsedSingle.error, undefined, parsedSingle.error);
    assert.ok(parsedSingle.title.startsWith(`<b>&"x"'\uFFFD\uFFFD\uFFFD长长`));
    assert.ok(parsedSingle.groups.includes("DIMENSION"));
    await waitMessage(page, "SVG 已导出，钢笔曲线保留为贝塞尔路径");

    // Options are kept between openings; PDF of all sheets with dimensions.
    await page.getByRole("button", { name: "switch sheet" }).click();
    await openDialog(page);
    assert.equal(await page.getByLabel("附尺寸说明").isChecked(), true);
    await page.locator(".export-options button", { hasText: "PDF" }).click();
    assert.equal((await page.locator(".modal .primary-btn.full").textContent()).trim(), "导出 PDF");
    assert.equal(await page.locator(".export-options button.selected strong").textContent(), "PDF");
    await page.getByLabel(/导出全部/).check();
    const pdf = await exportOnce(page);
    assert.equal(pdf.name, "测试纸盒.pdf");
    assert.equal(pdf.bytes.subarray(0, 5).toString("latin1"), "%PDF-");
    assert.deepEqual(pdfInfo(pdf.path), {
      pages: 2,
      title: "测试纸盒",
      sizes: [
        [124, 74],
        [84, 104],
      ],
      text: ["100 x 50 mm", "60 x 80 mm"],
    });
    await waitMessage(page, "PDF 已导出");
    await expectDialogClosed(page);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

// Needs the workbench to host the dialog: the header button, the dialog in App, the toast.
describe("export from the workbench", () => {
  let browser;
  before(async () => {
    browser = await openBrowser("dist");
    await browser.context.addInitScript(recordMessages);
  });
  after(async () => browser?.close());

  test("the header button opens the dialog; SVG (all), SVG (current sheet) and PDF download", async () => {
    const { page, errors } = await openPage(browser.context, browser.url);
    await waitForApp(page);
    const project = await page.getByLabel("工程名称").inputValue();
    assert.equal(project, "未命名纸结构");

    await openDialog(page);
    assert.equal(await page.locator(".modal-check").first().textContent(), "导出全部 1 个对象（SVG 保留统一排布）");
    await page.keyboard.press("Escape");
    await expectDialogClosed(page);

    await openDialog(page);
    const unified = await exportOnce(page);
    assert.equal(unified.name, "未命名纸结构_统一展开图.svg");
    const parsedUnified = await parseSvg(page, unified.bytes.toString("utf8"));
    assert.equal(parsedUnified.error, undefined, parsedUnified.error);
    assert.equal(parsedUnified.title, "未命名纸结构");
    assert.equal(parsedUnified.groups.filter((id) => id.startsWith("OBJECT_")).length, 1);
    await waitMessage(page, "统一展开图 SVG 已导出，保留图形位置与毫米间距");
    await expectDialogClosed(page);

    await openDialog(page);
    await page.getByLabel(/导出全部/).uncheck();
    const single = await exportOnce(page);
    assert.equal(single.name, "纸张 01.svg");
    const singleText = single.bytes.toString("utf8");
    assert.ok(
      singleText.startsWith(
        '<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg" width="240mm" height="180mm" viewBox="0 0 240 180">',
      ),
    );
    assert.equal((await parseSvg(page, singleText)).title, "纸张 01");
    await waitMessage(page, "SVG 已导出，钢笔曲线保留为贝塞尔路径");

    await openDialog(page);
    await page.locator(".export-options button", { hasText: "PDF" }).click();
    await page.getByLabel("附尺寸说明").check();
    const pdf = await exportOnce(page);
    assert.equal(pdf.name, "未命名纸结构.pdf");
    assert.deepEqual(pdfInfo(pdf.path), {
      pages: 1,
      title: "未命名纸结构",
      sizes: [[264, 204]],
      text: ["240 x 180 mm"],
    });
    await waitMessage(page, "PDF 已导出");
    await expectDialogClosed(page);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
