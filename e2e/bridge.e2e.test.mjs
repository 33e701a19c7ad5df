// The Illustrator bridge menu on the built page: its fallbacks and file import in a plain browser,
// and its inbox poll, import and acknowledgements against a scripted desktop host.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openBrowser, openPage, waitForApp } from "./harness.mjs";
import { bridgeTask, pageRefusals } from "./fixtures/bridge-task.mjs";
import { NOT_A_DATA_FILE } from "./fixtures/messages.mjs";
import { WAIT_MS } from "./limits.mjs";
import { forgetMessages, recordMessages, waitMessage } from "./messages.mjs";

const MENU = "summary:has-text('Illustrator 联动')";
const EDITOR = "Illustrator 刀模编辑";

async function choose(page, entry) {
  await page.locator(MENU).click();
  await page.getByRole("button", { name: entry, exact: true }).click();
}

const sheetCount = (page) =>
  page.evaluate(() =>
    Number.parseInt(
      [...document.querySelectorAll(".statusbar span")].map((s) => s.textContent).find((t) => / 个对象$/.test(t)),
      10,
    ),
  );

/** Checks the editor's lines, generates the sheet and imports it. */
async function generateAndImport(page) {
  await page.getByRole("button", { name: "检查并生成" }).click();
  await page.locator(".dieline-issues").filter({ hasText: "检查完成" }).waitFor({ timeout: 30000 });
  await page.getByRole("button", { name: "确认导入" }).click();
}

describe("bridge menu in a plain browser", () => {
  let browser;
  let dir;
  before(async () => {
    browser = await openBrowser("dist");
    await browser.context.addInitScript(recordMessages);
    dir = mkdtempSync(join(tmpdir(), "pliantora-bridge-"));
  });
  after(async () => {
    await browser?.close();
    rmSync(dir, { recursive: true, force: true });
  });

  test("the panel, its fallbacks and importing a data file", async () => {
    const { page, errors } = await openPage(browser.context, browser.url);
    await page.locator(MENU).click();
    const panel = page.locator(".ai-menu-panel");
    assert.deepEqual(await panel.getByRole("button").allInnerTexts(), [
      "从 Illustrator 读取",
      "发送到 Illustrator",
      "配置联动脚本",
      "导入联动数据文件",
    ]);
    const box = await panel.boundingBox();
    const summary = await page.locator(MENU).boundingBox();
    assert.equal(Math.round(box.width), 235);
    assert.ok(
      Math.abs(box.x + box.width - (summary.x + summary.width)) < 1,
      "the panel is aligned to the summary's right edge",
    );
    await page.mouse.click(10, 500); // a press elsewhere closes it
    await panel.waitFor({ state: "hidden" });

    // Reading opens the file chooser here; sending and the set-up say where they work.
    const [chooser] = await Promise.all([page.waitForEvent("filechooser"), choose(page, "从 Illustrator 读取")]);
    assert.equal(await chooser.element().getAttribute("accept"), ".json,.plai,.pldraft");
    await choose(page, "发送到 Illustrator");
    await waitMessage(page, "请在 EXE 中发送到 Illustrator");
    await choose(page, "配置联动脚本");
    await waitMessage(page, "请在 EXE 中配置联动");

    const file = (name, content) => {
      const path = join(dir, name);
      writeFileSync(path, content);
      return path;
    };
    const input = page.getByLabel("联动数据文件");
    await input.setInputFiles(file("big.json", Buffer.alloc(20_000_001, 32)));
    await waitMessage(page, "文件超过20MB");
    // Files that are no JSON: the importer says which files it reads.
    await input.setInputFiles(file("broken.json", "{"));
    await waitMessage(page, NOT_A_DATA_FILE);
    await input.setInputFiles(file("盒子.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"));
    await waitMessage(page, NOT_A_DATA_FILE);
    await input.setInputFiles(file("wrong.json", JSON.stringify(bridgeTask("t", { protocol: 2 }))));
    await waitMessage(page, "Error: Illustrator 任务格式无效");
    await page.locator(MENU).click();
    assert.equal(await page.getByRole("alert").innerText(), "Error: Illustrator 任务格式无效");
    await page.locator(MENU).click();

    // A task with old roles opens with the notice; importing appends its sheet.
    await input.setInputFiles(
      file("old.plai", JSON.stringify(bridgeTask("ai-1-1", { segmentRoles: { "path1#0": "fold" } }))),
    );
    await page.getByRole("dialog", { name: EDITOR }).waitFor();
    await waitMessage(page, "旧标线来源未确认，将按本地几何规则重新识别，可手动修正。");
    await generateAndImport(page);
    await page.getByRole("dialog", { name: EDITOR }).waitFor({ state: "detached" });
    assert.equal(await sheetCount(page), 2);
    await page.locator(MENU).click();
    assert.equal(await page.getByRole("alert").count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

// A desktop host played by the page itself: the globals the host defines, with the bridge commands
// answered from a script the test changes, and every call recorded. As in the host's inbox, the
// first job stays pending until it is acknowledged or set aside.
const FAKE_HOST = () => {
  const calls = [];
  const script = { jobs: [], ackFailure: null };
  window.__bridge = { calls, script };
  window.__PLIANTORA_HOST__ = true;
  const leave = (id) => (script.jobs = script.jobs.filter((j) => j.id !== id));
  window.__PLIANTORA_INTERNALS__ = {
    invoke(cmd, args) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})), at: performance.now() });
      if (cmd === "bridge_next") return Promise.resolve(script.jobs[0] ?? null);
      if (cmd === "bridge_ack") {
        if (script.ackFailure) return Promise.reject(script.ackFailure);
        leave(args.id);
        return Promise.resolve(null);
      }
      if (cmd === "bridge_reject") {
        leave(args.id);
        return Promise.resolve(`${args.reason}。联动任务文件“${args.id}.json”已移到“/b/rejected/${args.id}.json”`);
      }
      if (cmd === "bridge_send") return Promise.resolve("Pliantora 1734000000123");
      if (cmd === "bridge_pull") return Promise.resolve("");
      if (cmd === "bridge_setup")
        return Promise.resolve("C:/Users/李/AppData/Local/Pliantora/IllustratorBridge\n安装完成。");
      if (cmd === "plugin:dialog|message") return Promise.resolve("Ok"); // questions are confirmed
      return Promise.resolve(null);
    },
    transformCallback: () => 1,
    unregisterCallback() {},
    currentWindow: { label: "main" },
  };
};

describe("bridge menu against a scripted desktop host", () => {
  let browser;
  before(async () => {
    browser = await openBrowser("dist");
    await browser.context.addInitScript(FAKE_HOST);
    await browser.context.addInitScript(recordMessages);
  });
  after(async () => browser?.close());

  const calls = (page, cmd) => page.evaluate((c) => window.__bridge.calls.filter((x) => x.cmd === c), cmd);
  const queue = (page, job) => page.evaluate((j) => window.__bridge.script.jobs.push(j), job);

  test("poll, import, acknowledgements; a failed acknowledgement never imports twice", async () => {
    const { page, errors } = await openPage(browser.context, browser.url);
    await waitForApp(page, ".app-shell");
    // Prepared once; then a poll every 1,500 ms. The timer keeps its beat, so a late poll can be followed
    // closely by the next one, but three polls always span at least one whole interval.
    await page.waitForFunction(() => window.__bridge.calls.filter((c) => c.cmd === "bridge_next").length >= 3, null, {
      timeout: 20000,
    });
    assert.equal((await calls(page, "bridge_initialize")).length, 1);
    const polls = await calls(page, "bridge_next");
    assert.ok(polls[2].at - polls[0].at > 1400, "polls keep their interval");

    await queue(page, bridgeTask("ai-1-1"));
    const editor = page.getByRole("dialog", { name: EDITOR });
    await editor.waitFor({ timeout: WAIT_MS });
    const pollsWhileOpen = (await calls(page, "bridge_next")).length;

    // The acknowledgement fails: the sheets are in, the editor stays; a second press only acknowledges.
    await page.evaluate(() => (window.__bridge.script.ackFailure = "Is a directory (os error 21)"));
    await generateAndImport(page);
    await waitMessage(page, "Is a directory (os error 21)");
    assert.equal(await sheetCount(page), 2);
    assert.equal(await editor.count(), 1);
    assert.equal((await calls(page, "bridge_next")).length, pollsWhileOpen, "no poll while the editor is open");
    await page.evaluate(() => (window.__bridge.script.ackFailure = null));
    await page.getByRole("button", { name: "确认导入" }).click();
    await editor.waitFor({ state: "detached" });
    assert.equal(await sheetCount(page), 2);
    assert.deepEqual(
      (await calls(page, "bridge_ack")).map((c) => c.args),
      [
        { id: "ai-1-1", status: "imported" },
        { id: "ai-1-1", status: "imported" },
      ],
    );

    // The next job opens at a later poll; closing it acknowledges "cancelled".
    await queue(page, bridgeTask("ai-2-2"));
    await editor.waitFor({ timeout: WAIT_MS });
    await page.getByRole("button", { name: "取消导入" }).click();
    await editor.waitFor({ state: "detached" });
    assert.deepEqual((await calls(page, "bridge_ack")).at(-1).args, { id: "ai-2-2", status: "cancelled" });

    // The actions answer with their texts; sending carries the project's bridge data.
    await choose(page, "发送到 Illustrator");
    await waitMessage(page, "已发送到 Illustrator 新图层：Pliantora 1734000000123");
    const [send] = await calls(page, "bridge_send");
    assert.equal(send.args.data.protocol, 1);
    assert.deepEqual(send.args.data.paths.map((p) => p.role).sort(), ["cut", "cut", "valley"]);
    await choose(page, "从 Illustrator 读取");
    await waitMessage(page, "已读取 Illustrator，正在接收刀模");
    await choose(page, "配置联动脚本");
    await waitMessage(page, "联动已配置，脚本目录：C:/Users/李/AppData/Local/Pliantora/IllustratorBridge\n安装完成。");
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("a job the page refuses is set aside with its reason, shown once, and the job behind it opens", async () => {
    const { page, errors } = await openPage(browser.context, browser.url);
    await waitForApp(page, ".app-shell");
    await forgetMessages(page);
    const editor = page.getByRole("dialog", { name: EDITOR });
    for (const [what, bad, reason] of pageRefusals(1734000000100)) {
      const good = bridgeTask("ai-1734000000100-9");
      await page.evaluate((jobs) => window.__bridge.script.jobs.push(...jobs), [bad, good]);
      await editor.waitFor({ timeout: 15000 });
      const told = `${reason}。联动任务文件“${bad.id}.json”已移到“/b/rejected/${bad.id}.json”`;
      assert.deepEqual((await calls(page, "bridge_reject")).at(-1).args, { id: bad.id, reason }, what);
      assert.deepEqual(await page.evaluate(() => window.shownMessages.splice(0)), [told], what);
      await page.getByRole("button", { name: "取消导入" }).click();
      await editor.waitFor({ state: "detached" });
      // The editor was the job behind it.
      assert.deepEqual((await calls(page, "bridge_ack")).at(-1).args, { id: good.id, status: "cancelled" }, what);
    }
    assert.equal((await calls(page, "bridge_reject")).length, 5);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
