// The workbench's own save, open and close guard inside the desktop host: the header buttons and
// Ctrl+S reach the host's dialogs (answered by the test build) and its atomic project write.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { withLongOutlines } from "./longOutlines.mjs";
import { PROJECT_NOT_JSON, PROJECT_NOT_UTF8, binaryBytes, withBytesBeforeName } from "./fixtures/messages.mjs";
import {
  hostPath,
  recordCommands,
  requestClose,
  sleep,
  startHost,
  stopDisplay,
  waitFor,
  whenBuilt,
} from "./desktop-harness.mjs";
import { loadSample, NAME, rename } from "./desktop-workbench.mjs";
import { WAIT_MS, waitForApp } from "./limits.mjs";
import { forgetMessages, waitMessage, watchMessages } from "./messages.mjs";

const SAVE = 'button[title="保存工程 Ctrl+S"]';
const OPEN = 'button[title="打开工程 Ctrl+O"]';
const NEW = 'button[title="新建工程"]';
const FILTERS = [{ name: "Pliantora 工程", extensions: ["pliantora"] }];
const CLOSE_QUESTION = "当前工程尚未保存。是否退出？本地恢复快照会保留。";

after(() => stopDisplay());

/** What the header and status bar show of the current project. */
function shown(page) {
  return page.evaluate((sel) => {
    const count = [...document.querySelectorAll(".statusbar span")]
      .map((s) => s.textContent)
      .find((t) => / 个对象$/.test(t));
    return {
      name: document.querySelector(sel).value,
      mark: document.querySelector(".project-title small").textContent,
      sheets: Number.parseInt(count, 10),
    };
  }, NAME);
}

async function pressCtrl(page, key) {
  await page.keyboard.down("Control");
  await page.keyboard.press(key);
  await page.keyboard.up("Control");
}

/** Dialog requests logged since `from`. */
const dialogsSince = (host, from) => host.dialogLog().slice(from);

describe("project files through the desktop host", whenBuilt(hostPath("pliantora-test-host")), () => {
  let host;
  let page;
  let files;
  let sent;
  /** The saved sample, for the open tests that follow. */
  const saved = {};

  before(async () => {
    host = await startHost();
    page = host.page;
    files = join(host.home, "files");
    await waitForApp(page);
    await watchMessages(page);
    const all = await recordCommands(page);
    // Only the file services: other features may talk to the host meanwhile.
    sent = async () => (await all()).filter((c) => /^(plugin:dialog\||plugin:fs\||save_project_atomic$)/.test(c.cmd));
  });
  after(async () => {
    await host?.stop();
    host?.cleanup();
  });

  test("the header button and Ctrl+S save through the save dialog and the atomic project write", async () => {
    // Button: a name with characters no file name may hold, and a picked path without the extension.
    await rename(page, "纸盒/样品?");
    assert.equal((await shown(page)).mark, "未保存");
    const picked = join(files, "第一份");
    host.setDialogs({ save: picked });
    let logFrom = host.dialogLog().length;
    await sent();
    const t0 = Date.now();
    await page.click(SAVE);
    await waitMessage(page, "工程已保存");
    const t1 = Date.now();
    const [asked] = dialogsSince(host, logFrom);
    assert.deepEqual([asked.dialog, asked.defaultPath, asked.filters], ["save", "纸盒_样品_.pliantora", FILTERS]);
    assert.deepEqual(await sent(), [
      { cmd: "plugin:dialog|save" },
      { cmd: "save_project_atomic", path: `${picked}.pliantora` },
    ]);
    assert.equal((await shown(page)).mark, "本地工作区");

    const text = readFileSync(`${picked}.pliantora`, "utf8");
    assert.ok(text.startsWith('{\n  "format": "pliantora",\n'), text.slice(0, 40));
    assert.ok(!text.endsWith("\n"));
    assert.ok(!text.includes('"topology"'));
    const first = JSON.parse(text);
    assert.equal(first.name, "纸盒/样品?");
    assert.ok(first.version >= 8);
    const stamp = Date.parse(first.updated);
    assert.ok(stamp >= t0 - 1 && stamp <= t1, `"updated" ${first.updated} is the time of the save`);

    // Ctrl+S: a sample of two sheets, a picked path that already ends in the extension.
    await loadSample(page, "插接结构");
    assert.equal((await shown(page)).mark, "未保存");
    const target = join(files, "插接.pliantora");
    host.setDialogs({ save: target });
    logFrom = host.dialogLog().length;
    await sent();
    await pressCtrl(page, "KeyS");
    await waitMessage(page, "工程已保存");
    const [again] = dialogsSince(host, logFrom);
    assert.deepEqual([again.dialog, again.defaultPath, again.filters], ["save", "插接结构.pliantora", FILTERS]);
    assert.deepEqual(await sent(), [{ cmd: "plugin:dialog|save" }, { cmd: "save_project_atomic", path: target }]);
    assert.equal((await shown(page)).mark, "本地工作区");
    const second = JSON.parse(readFileSync(target, "utf8"));
    assert.equal(second.format, "pliantora");
    assert.equal(second.name, "插接结构");
    assert.equal(second.sheets.length, 2);
    assert.ok(second.sheets.every((s) => !("topology" in s)));
    saved.sample = { path: target, name: "插接结构", sheets: 2 };

    // Only the two project files: no temporary file is left and nothing was written elsewhere.
    assert.deepEqual(readdirSync(files).sort(), ["插接.pliantora", "第一份.pliantora"].sort());
  });

  test("the header's open button opens a saved file in place of a changed project", async () => {
    assert.ok(saved.sample, "needs the saved sample");
    await page.click(NEW);
    await rename(page, "改过的工程");
    assert.notEqual((await shown(page)).sheets, saved.sample.sheets);

    host.setDialogs({ open: saved.sample.path });
    const logFrom = host.dialogLog().length;
    await sent();
    await page.click(OPEN);
    await waitMessage(page, "工程已打开");
    const [asked] = dialogsSince(host, logFrom);
    assert.deepEqual([asked.dialog, asked.multiple, asked.filters], ["open", false, FILTERS]);
    assert.deepEqual(await sent(), [
      { cmd: "plugin:dialog|open" },
      { cmd: "plugin:fs|read_text_file", path: saved.sample.path },
    ]);
    const now = await shown(page);
    assert.deepEqual([now.name, now.sheets], [saved.sample.name, saved.sample.sheets]);

    // The open was one undoable step: undo brings the changed project back.
    await page.click('button[aria-label="撤销"]');
    await page.waitForFunction((sel) => document.querySelector(sel).value === "改过的工程", { timeout: WAIT_MS }, NAME);
    await page.click('button[aria-label="重做"]');
    await page.waitForFunction(
      (sel, want) => document.querySelector(sel).value === want,
      { timeout: WAIT_MS },
      NAME,
      saved.sample.name,
    );
  });

  test("a damaged, foreign, binary or not UTF-8 file from the open dialog is refused and the project stays as it was", async () => {
    assert.ok(saved.sample, "needs the saved sample");
    const full = readFileSync(saved.sample.path, "utf8");
    await rename(page, "打开前");
    const before = await shown(page);
    const cases = [
      ["损坏.pliantora", full.slice(0, Math.floor(full.length / 2)), PROJECT_NOT_JSON],
      ["图纸.pliantora", "<svg xmlns='http://www.w3.org/2000/svg'/>", PROJECT_NOT_JSON],
      // Where the host once replaced them and the file opened with "工程已打开".
      ["插入 FF FE.pliantora", withBytesBeforeName(full), PROJECT_NOT_UTF8],
      ["二进制.pliantora", binaryBytes(), PROJECT_NOT_UTF8],
    ];
    for (const [name, bytes, reason] of cases) {
      const path = join(files, name);
      writeFileSync(path, bytes);
      host.setDialogs({ open: path });
      await sent();
      await page.click(OPEN);
      await waitMessage(page, reason);
      assert.deepEqual(await sent(), [{ cmd: "plugin:dialog|open" }, { cmd: "plugin:fs|read_text_file", path }], name);
      assert.deepEqual(await shown(page), before, name);
    }
  });

  test("a file of 10 sheets with 9,999-point outlines opens, saves within 20 MB and reopens as saved", async () => {
    // The first test's new project, its sheet replaced by the ten long outlines.
    const record = withLongOutlines(JSON.parse(readFileSync(join(files, "第一份.pliantora"), "utf8")));
    const long = join(files, "长轮廓.pliantora");
    writeFileSync(long, JSON.stringify(record, null, 2));

    // The page is busy for seconds after opening such a file.
    const LONG = 120000;
    const openAndSave = async (path, target) => {
      await forgetMessages(page);
      host.setDialogs({ open: path });
      await page.click(OPEN);
      await waitMessage(page, "工程已打开", { timeout: LONG });
      host.setDialogs({ save: target });
      await page.click(SAVE);
      await waitMessage(page, "工程已保存", { timeout: LONG });
      return readFileSync(target, "utf8");
    };
    const first = await openAndSave(long, join(files, "长轮廓-存.pliantora"));
    assert.ok(Buffer.byteLength(first) <= 20_000_000, `${Buffer.byteLength(first)} bytes`);
    assert.equal(JSON.parse(first).sheets.length, 10);
    const second = await openAndSave(join(files, "长轮廓-存.pliantora"), join(files, "长轮廓-再存.pliantora"));
    const unstamped = (text) => text.replace(/"updated": ?"[^"]*"/, '"updated": ""');
    assert.equal(unstamped(second), unstamped(first));
  });

  test("closing the window with unsaved work asks first; No keeps it, Yes closes it", async () => {
    await rename(page, "未保存的工程");
    assert.equal((await shown(page)).mark, "未保存");

    host.setDialogs({ message: "No" });
    const logFrom = host.dialogLog().length;
    requestClose(host);
    const asked = await waitFor(() => dialogsSince(host, logFrom).find((d) => d.dialog === "message"), {
      what: "the close question",
    });
    assert.deepEqual(
      [asked.message, asked.title, asked.kind, asked.buttons],
      [CLOSE_QUESTION, "Pliantora", "warning", "YesNo"],
    );
    // Give a wrongly accepted close the chance to happen before looking.
    await sleep(500);
    assert.equal(host.ended, null, "No must keep the window");
    const kept = await shown(page);
    assert.deepEqual([kept.name, kept.mark], ["未保存的工程", "未保存"]);
    assert.equal(dialogsSince(host, logFrom).length, 1, "asked once");

    host.setDialogs({ message: "Yes" });
    requestClose(host);
    assert.deepEqual(await Promise.race([host.exited, sleep(20000).then(() => "still running")]), {
      code: 0,
      signal: null,
    });
  });
});
