// The dieline editor in Chromium on a test page, as a new user meets it: open a task file, let the
// opening recognition run in the real module worker, check and generate, import; save a draft and
// reopen it with its history; tools, keys and refusals.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openBrowser, openPage } from "./harness.mjs";
import { WAIT_MS } from "./limits.mjs";

const rect = [
  [0, 0],
  [100, 0],
  [100, 50],
  [0, 50],
];
const taskJson = {
  protocol: 1,
  id: "ai-1734567890123-42",
  document: "盒子.ai",
  ignored: 0,
  paths: [
    {
      id: "path0",
      closed: true,
      name: "",
      layer: "图层 1",
      stroke: "RGB(0,0,0)",
      nodes: rect.map((p) => ({ point: p, in: p, out: p })),
    },
    {
      id: "path1",
      closed: false,
      name: "",
      layer: "图层 1",
      stroke: "RGB(0,0,0)",
      nodes: [
        { point: [50, 0], in: [50, 0], out: [50, 0] },
        { point: [50, 50], in: [50, 50], out: [50, 50] },
      ],
    },
  ],
};

/** A straight open line drawn in black. */
const line = (id, a, b, layer = "图层 1") => ({
  id,
  closed: false,
  name: "",
  layer,
  stroke: "RGB(0,0,0)",
  nodes: [{ point: a }, { point: b }],
});

describe("dieline editor", () => {
  let browser;
  let dir;
  before(async () => {
    browser = await openBrowser("dist-e2e");
    dir = mkdtempSync(join(tmpdir(), "pliantora-dieline-"));
  });
  after(async () => {
    await browser?.close();
    rmSync(dir, { recursive: true, force: true });
  });

  async function openFile(page, name, content) {
    const path = join(dir, name);
    writeFileSync(path, content);
    await page.getByLabel("打开刀模文件").setInputFiles(path);
  }

  const counts = (page) => page.locator(".dieline-counts");
  /** How many segments have the role: filter by it, select all, read the count, reset. */
  async function withRole(page, label) {
    await page.getByLabel("用途筛选").selectOption({ label });
    await page.keyboard.press("Control+a");
    const text = await page.locator(".dieline-side > div").first().innerText();
    await page.getByLabel("用途筛选").selectOption({ label: "全部用途" });
    return Number(/已选 (\d+) 条线/.exec(text)[1]);
  }

  test("task file → recognition → generation → import; draft saved and reopened with its history", async () => {
    const { page, errors } = await openPage(browser.context, new URL("dieline-editor.html", browser.url).href);
    await openFile(page, "box.json", JSON.stringify(taskJson));
    const dialog = page.getByRole("dialog", { name: "Illustrator 刀模编辑" });
    await dialog.waitFor();
    // The opening recognition runs in the worker: sides cut, the middle line fold.
    await page
      .locator(".dieline-status")
      .filter({ hasText: /^本地识别 / })
      .waitFor({ timeout: 30000 });
    assert.match(
      await page.locator(".dieline-status").innerText(),
      /^本地识别 7 条 · 待指定 0 条。对齐 0 个端点 · 连接 2 处接点/,
    );
    assert.equal(await withRole(page, "折线"), 1);
    assert.equal(await withRole(page, "切线"), 6);
    assert.match(await counts(page).innerText(), /待指定 0 · 问题 0/);
    assert.equal(await page.getByRole("button", { name: "确认导入" }).isDisabled(), true);

    await page.getByRole("button", { name: "检查并生成" }).click();
    await page.locator(".dieline-issues").filter({ hasText: "检查完成" }).waitFor({ timeout: 30000 });
    assert.match(await counts(page).innerText(), /1 张纸样/);

    // Ctrl+S saves the draft (a download outside the desktop host), not the project.
    const [download] = await Promise.all([page.waitForEvent("download"), page.keyboard.press("Control+s")]);
    assert.equal(download.suggestedFilename(), "盒子.ai.pldraft");
    const saved = readFileSync(await download.path(), "utf8");
    const record = JSON.parse(saved);
    assert.equal(record.format, "pliantora-dieline");
    assert.equal(record.history.length, 1);
    assert.ok(!saved.includes("\n"));
    await page.getByRole("button", { name: "保存草稿", exact: true }).waitFor();

    await page.getByRole("button", { name: "确认导入" }).click();
    await dialog.waitFor({ state: "detached" });
    const project = await page.evaluate(() => window.__dieline.project);
    assert.equal(project.sheets.length, 1);
    assert.deepEqual(
      project.sheets[0].creases.map((c) => [c.direction, c.angle, c.a, c.b]),
      [["valley", 0, [50, 0], [50, 50]]],
    );

    // The draft reopens as saved: its undo step is there, no job runs, nothing unsaved.
    await openFile(page, "again.pldraft", saved);
    await dialog.waitFor();
    assert.equal(await page.getByRole("button", { name: "撤销" }).isDisabled(), false);
    assert.equal(await page.getByRole("button", { name: "保存草稿", exact: true }).count(), 1);
    await page.keyboard.press("Control+z");
    await page.locator(".dieline-counts").filter({ hasText: "待指定 5" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "保存草稿 *" }).count(), 1);
    await page.keyboard.press("Control+Shift+z");
    await page.locator(".dieline-counts").filter({ hasText: "待指定 0" }).waitFor();

    // Escape never closes; the workbench sees none of the editor's keys.
    await page.keyboard.press("Escape");
    assert.equal(await dialog.count(), 1);
    assert.deepEqual(await page.evaluate(() => window.__dieline.editorKeys), []);

    // Closing an unsaved draft asks first.
    page.once("dialog", (d) => d.dismiss());
    await page.getByRole("button", { name: "取消导入" }).click();
    assert.equal(await dialog.count(), 1);

    // The same dieline imported again: its sheet gets a fresh id, and the ids derived from it follow.
    await page.getByRole("button", { name: "检查并生成" }).click();
    await page.locator(".dieline-issues").filter({ hasText: "检查完成" }).waitFor({ timeout: 30000 });
    await page.getByRole("button", { name: "确认导入" }).click();
    await dialog.waitFor({ state: "detached" });
    const twice = await page.evaluate(() => window.__dieline.project);
    assert.deepEqual(
      twice.sheets.map((s) => s.id),
      ["ai-ai-1734567890123-42-0", "ai-ai-1734567890123-42-0-2"],
    );
    assert.ok(twice.sheets[1].creases[0].id.startsWith("ai-ai-1734567890123-42-0-2:fold:"));
    assert.ok(twice.sheets[1].netPosition[0] > twice.sheets[0].netPosition[0] + 100);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("an outline left open: the gap is listed where it is, a click shows it, joining its ends makes the crease a fold", async () => {
    // Two 50 × 100 panels on a crease, the right panel's top edge stopping 1 mm short of its corner.
    const open = {
      ...taskJson,
      paths: [
        line("top", [0, 0], [50, 0]),
        line("topR", [50, 0], [99, 0]),
        line("right", [100, 0], [100, 100]),
        line("bottom", [100, 100], [0, 100]),
        line("left", [0, 100], [0, 0]),
        line("crease", [50, 0], [50, 100]),
      ],
    };
    const { page, errors } = await openPage(browser.context, new URL("dieline-editor.html", browser.url).href);
    await openFile(page, "open.json", JSON.stringify(open));
    const gap = page.locator(".dieline-issues button").filter({
      hasText: "外轮廓在 (99.5, 0) 处未闭合，缺口 1 mm，请用“连接端点”连接这两个端点，或用“补直线”补齐后重新识别",
    });
    await gap.waitFor({ timeout: 30000 });
    assert.match(await gap.innerText(), /topR#0、right#0/);
    // The recognition closed the left panel through the crease: it reads as cut until the gap closes.
    assert.equal(await withRole(page, "折线"), 0);
    const zoom = async () => Number(await page.getByLabel("缩放比例").inputValue());
    const before = await zoom();
    await gap.click();
    await page.locator(".dieline-side").getByText("已选 2 条线").waitFor();
    // The view closes in on the gap's place (about 2 mm across instead of the whole drawing).
    assert.ok((await zoom()) > 20 * before, `zoom ${await zoom()} after ${before}`);
    // The place is marked on the canvas: a ring 12 px around the middle of the view.
    const box = await page.locator(".dieline-canvas").boundingBox();
    await page.waitForFunction(
      () => {
        const canvas = document.querySelector(".dieline-canvas");
        const ctx = canvas.getContext("2d");
        const dpr = canvas.width / canvas.clientWidth;
        const y = Math.round(canvas.height / 2);
        // Somewhere on the row through the middle, 10-14 px right of it, the ring's colour shows.
        for (let dx = 10; dx <= 14; dx++) {
          const [r, g, b] = ctx.getImageData(Math.round(canvas.width / 2 + dx * dpr), y, 1, 1).data;
          if (r > 200 && g < 100 && b > 60 && b < 140) return true;
        }
        return false;
      },
      null,
      { timeout: WAIT_MS },
    );

    // "连接端点": the two open ends, then the button; the next recognition makes the crease a fold.
    // The view takes in 0.75 mm about the place, half again the way to the nearer open end.
    const aspect = box.width / box.height;
    const w = 1.15 * 1.5 * Math.max(1, aspect);
    const at = (x, y) => [
      box.x + box.width / 2 + ((x - 99.5) * box.width) / w,
      box.y + box.height / 2 + (y * box.width) / w,
    ];
    await page.getByRole("button", { name: "连接端点", exact: true }).click();
    await page.mouse.click(...at(99, 0));
    await page.keyboard.down("Shift");
    await page.mouse.click(...at(100, 0));
    await page.keyboard.up("Shift");
    await page.locator(".dieline-node").getByText("已选 2 个节点").waitFor();
    await page.getByRole("button", { name: "连接 / 闭合两个开放端点" }).click();
    // The three lines of the open panel and the new one wait for the next recognition.
    await page.locator(".dieline-counts").filter({ hasText: "待指定 4" }).waitFor();
    await page.getByRole("button", { name: "自动识别线条" }).click();
    await page
      .locator(".dieline-status")
      .filter({ hasText: /^本地识别 .* · 待指定 0 条。/ })
      .waitFor({ timeout: 30000 });
    assert.equal(await withRole(page, "折线"), 1);
    assert.equal(await page.locator(".dieline-issues button").filter({ hasText: "外轮廓" }).count(), 0);
    await page.getByRole("button", { name: "检查并生成" }).click();
    await page.locator(".dieline-issues").filter({ hasText: "检查完成" }).waitFor({ timeout: 30000 });
    assert.equal(await page.getByRole("button", { name: "确认导入" }).isDisabled(), false);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("a click on a run past takes in the run; a line drawn by hand is listed as 修复线, not by its id", async () => {
    // A 100 × 100 board whose top-right corner is drawn as an X running on 7 mm, both runs past
    // drawn as lines of their own (cut at the corner already).
    const crossed = {
      ...taskJson,
      paths: [
        line("top", [0, 0], [100, 0]),
        line("runTop", [100, 0], [107, 0]),
        line("runRight", [100, -7], [100, 0]),
        line("right", [100, 0], [100, 100]),
        line("bottom", [100, 100], [0, 100]),
        line("left", [0, 100], [0, 0]),
      ],
    };
    const { page, errors } = await openPage(browser.context, new URL("dieline-editor.html", browser.url).href);
    await openFile(page, "crossed.json", JSON.stringify(crossed));
    const run = page
      .locator(".dieline-issues button")
      .filter({ hasText: "处越过交线 7 mm，未与其相接：请将交点外伸出" });
    await run.first().waitFor({ timeout: 30000 });
    await run.first().click();
    await page.locator(".dieline-side").getByText("已选 2 条线").waitFor();
    // The view takes in the 7 mm run, not a millimetre about the crossing.
    const box = await page.locator(".dieline-canvas").boundingBox();
    const zoom = Number(await page.getByLabel("缩放比例").inputValue());
    const width = (100 * box.width) / zoom;
    assert.ok(width > 14 && width < 60, `the view is ${width} mm wide`);
    await page.screenshot({ path: "/tmp/pliantora-dieline-run-past.png" });
    page.once("dialog", (d) => d.accept());
    await page.getByRole("button", { name: "取消导入" }).click();
    await page.getByRole("dialog").waitFor({ state: "detached" });

    // A draft: two panels, the crease drawn on by hand with a line that still stops 2.5 mm short.
    const panels = {
      ...taskJson,
      paths: [
        line("top", [0, 0], [100, 0]),
        line("right", [100, 0], [100, 100]),
        line("bottom", [100, 100], [0, 100]),
        line("left", [0, 100], [0, 0]),
        line("crease", [50, 0], [50, 95]),
      ],
    };
    const drawn = "3f0c8e1a-0b6e-4c1e-9a51-2d3c5e7f9b11";
    const nodes = {};
    const segments = panels.paths.map((p) => {
      nodes[`${p.id}@0`] = { ...p.nodes[0], id: `${p.id}@0` };
      nodes[`${p.id}@1`] = { ...p.nodes[1], id: `${p.id}@1` };
      return { id: `${p.id}#0`, pathId: p.id, layer: "图层 1", a: `${p.id}@0`, b: `${p.id}@1`, role: "unknown" };
    });
    nodes[`${drawn}@1`] = { id: `${drawn}@1`, point: [50, 97.5] };
    segments.push({ id: drawn, pathId: drawn, layer: "修复线", a: "crease@1", b: `${drawn}@1`, role: "unknown" });
    const draft = {
      format: "pliantora-dieline",
      version: 1,
      original: panels,
      state: { nodes, segments },
      history: [],
      future: [],
    };
    await openFile(page, "panels.pldraft", JSON.stringify(draft));
    await page.getByRole("dialog", { name: "Illustrator 刀模编辑" }).waitFor();
    await page.getByRole("button", { name: "自动识别线条" }).click();
    const short = page.locator(".dieline-issues button").filter({ hasText: "线段在 (50, 98.75) 处距边缘 2.5 mm" });
    await short.waitFor({ timeout: 30000 });
    const named = await short.locator("small").innerText();
    assert.match(named, /修复线 1/);
    assert.doesNotMatch(named, new RegExp(drawn));
    await page.screenshot({ path: "/tmp/pliantora-dieline-drawn-line.png" });
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("the issue list shows each issue whole at both window sizes, with 6 and 30 issues, and scrolls", async () => {
    // A tray of open lines, its side flap's corner 1 mm open (one gap, three lines of text), and
    // curved lines on a fold layer far below it (one short issue each).
    const line = (id, a, b, layer) => ({
      id,
      closed: false,
      name: "",
      layer,
      stroke: "none",
      nodes: [{ point: a }, { point: b }],
    });
    const tray = [
      ["o1", [0, 0], [80, 0]],
      ["o2", [80, 0], [80, 30]],
      ["o3", [80, 30], [130, 30]],
      ["o4", [130, 30], [130, 89]],
      ["o5", [130, 90], [0, 90]],
      ["o6", [0, 90], [0, 0]],
      ["c1", [0, 30], [80, 30]],
      ["c2", [100, 30], [100, 90]],
    ].map(([id, a, b]) => line(id, a, b, id.startsWith("c") ? "图层 2" : "图层 1"));
    const curved = (i) => ({
      id: `curve${i}`,
      closed: false,
      name: "",
      layer: "FOLD",
      stroke: "none",
      nodes: [
        { point: [20 * (i % 8), 200 + 20 * Math.floor(i / 8)], out: [20 * (i % 8) + 4, 194 + 20 * Math.floor(i / 8)] },
        {
          point: [20 * (i % 8) + 10, 200 + 20 * Math.floor(i / 8)],
          in: [20 * (i % 8) + 6, 194 + 20 * Math.floor(i / 8)],
        },
      ],
    });
    // In the workbench itself, whose buttons carry their own heights.
    const app = await openBrowser("dist");
    for (const [width, height] of [
      [1000, 720],
      [1440, 960],
    ]) {
      for (const count of [6, 30]) {
        const { page, errors } = await openPage(app.context, app.url);
        await page.setViewportSize({ width, height });
        const paths = [...tray, ...Array.from({ length: count - 1 }, (_, i) => curved(i))];
        const path = join(dir, `issues-${count}.json`);
        writeFileSync(path, JSON.stringify({ ...taskJson, paths }));
        await page.getByLabel("联动数据文件").setInputFiles(path);
        await page
          .locator(".dieline-side h4")
          .filter({ hasText: `检查问题 · ${count}` })
          .waitFor({ timeout: 30000 });
        await page.locator(".dieline-issues button").filter({ hasText: "缺口 1 mm" }).waitFor();
        const boxes = await page.locator(".dieline-issues").evaluate((list) => ({
          scrolls: getComputedStyle(list).overflowY === "auto",
          listHeight: list.clientHeight,
          contentHeight: list.scrollHeight,
          buttons: [...list.querySelectorAll("button")].map((b) => {
            const box = b.getBoundingClientRect();
            const parts = [...b.children].map((c) => c.getBoundingClientRect());
            return {
              text: b.innerText,
              cut: b.scrollHeight - b.clientHeight,
              overflow: Math.max(0, ...parts.map((r) => r.bottom - box.bottom)),
            };
          }),
        }));
        assert.equal(boxes.buttons.length, count);
        for (const b of boxes.buttons) {
          assert.ok(
            b.cut <= 1 && b.overflow <= 1,
            `${width}×${height}, ${count} issues: "${b.text}" cut by ${b.cut}/${b.overflow} px`,
          );
        }
        assert.ok(boxes.scrolls);
        if (count === 30) {
          // More than the list's height: it scrolls to its last issue, shown whole.
          assert.ok(boxes.contentHeight > boxes.listHeight);
          const last = page.locator(".dieline-issues button").last();
          await last.scrollIntoViewIfNeeded();
          const [lb, list] = await Promise.all([last.boundingBox(), page.locator(".dieline-issues").boundingBox()]);
          assert.ok(lb.y >= list.y - 1 && lb.y + lb.height <= list.y + list.height + 1);
        }
        assert.deepEqual(errors, []);
        await page.close();
      }
    }
    await app.close();
  });

  test("tools: a repair line by two clicks, split, undo; refused files", async () => {
    const { page, errors } = await openPage(browser.context, new URL("dieline-editor.html", browser.url).href);
    await openFile(page, "box.plai", JSON.stringify(taskJson));
    await page
      .locator(".dieline-status")
      .filter({ hasText: /^本地识别 / })
      .waitFor({ timeout: 30000 });
    const box = await page.locator(".dieline-canvas").boundingBox();
    await page.getByRole("button", { name: "补直线" }).click();
    await page.mouse.click(box.x + box.width * 0.3, box.y + box.height * 0.5);
    await page.mouse.click(box.x + box.width * 0.4, box.y + box.height * 0.5);
    await page.locator(".dieline-counts").filter({ hasText: "待指定 1" }).waitFor();
    assert.match(await page.locator(".dieline-status").innerText(), /已修改，请重新检查并生成/);
    await page.getByRole("button", { name: "剪断" }).click();
    await page.mouse.click(box.x + box.width * 0.35, box.y + box.height * 0.5);
    await page.locator(".dieline-counts").filter({ hasText: "待指定 2" }).waitFor();
    await page.keyboard.press("Control+z");
    await page.keyboard.press("Control+z");
    await page.locator(".dieline-counts").filter({ hasText: "待指定 0" }).waitFor();
    // Select all, role button, live check.
    await page.getByRole("button", { name: "选择" }).click();
    await page.keyboard.press("Control+a");
    await page.locator(".dieline-side").getByText("已选 7 条线").waitFor();
    await page.getByRole("button", { name: "忽略" }).click();
    assert.match(await page.locator(".dieline-side").innerText(), /当前用途：忽略/);

    page.once("dialog", (d) => d.accept());
    await page.getByRole("button", { name: "取消导入" }).click();
    await page.getByRole("dialog").waitFor({ state: "detached" });

    await openFile(page, "big.json", Buffer.alloc(20_000_001, 32));
    await page.locator(".probe-status").filter({ hasText: "文件超过20MB" }).waitFor();
    await openFile(
      page,
      "bad.json",
      JSON.stringify({
        ...taskJson,
        paths: [{ ...taskJson.paths[0], nodes: [{ point: [null, 0] }, { point: [1, 1] }] }],
      }),
    );
    await page.locator(".probe-status").filter({ hasText: "Error: Illustrator 坐标无效" }).waitFor();
    assert.equal(await page.getByRole("dialog").count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
