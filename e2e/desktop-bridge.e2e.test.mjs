// The Illustrator bridge in the desktop host, tried as a new user would: LOCALAPPDATA on a scratch
// folder and the stand-in for PowerShell and Illustrator (tests/bridge/standin) first on PATH.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { hostPath, startHost, stopDisplay, waitFor, whenBuilt } from "./desktop-harness.mjs";
import { bridgeTask, pageRefusals, setAsideText } from "./fixtures/bridge-task.mjs";
import { WAIT_MS, waitForApp } from "./limits.mjs";
import { forgetMessages, waitMessage, watchMessages } from "./messages.mjs";

const standin = resolve(dirname(fileURLToPath(import.meta.url)), "../tests/bridge/standin");
const MENU = "summary ::-p-text(Illustrator 联动)";
const EDITOR = ".dieline-editor";
const SCRIPTS = [
  "SendToPliantora.jsx",
  "ReceiveFromPliantora.jsx",
  "RunBridge.ps1",
  "InstallMenu.ps1",
  "Configure.ps1",
];

after(() => stopDisplay());

async function clickText(page, selector, text) {
  const handle = await page.waitForSelector(`${selector} ::-p-text(${text})`, { timeout: WAIT_MS });
  await handle.click();
}

async function choose(page, entry) {
  await page.click(MENU);
  await clickText(page, ".ai-menu-panel button", entry);
}

const sheetCount = (page) =>
  page.evaluate(() =>
    Number.parseInt(
      [...document.querySelectorAll(".statusbar span")].map((s) => s.textContent).find((t) => / 个对象$/.test(t)),
      10,
    ),
  );

describe("Illustrator bridge in the desktop host", whenBuilt(hostPath("pliantora-test-host")), () => {
  let host;
  let page;
  let local;
  let folder;
  let inbox;
  let world;

  /** Drops a job into the inbox the way the export script does: written under ".tmp", then renamed. */
  function dropJob(job) {
    writeFileSync(join(inbox, `${job.id}.tmp`), JSON.stringify(job));
    renameSync(join(inbox, `${job.id}.tmp`), join(inbox, `${job.id}.json`));
  }

  before(async () => {
    const { makeHome } = await import("./desktop-harness.mjs");
    const home = makeHome();
    local = join(home, "local app data");
    mkdirSync(local);
    folder = join(local, "Pliantora/IllustratorBridge");
    inbox = join(folder, "inbox");
    world = join(home, "illustrator.json");
    writeFileSync(world, JSON.stringify({ documents: [] }));
    host = await startHost({
      home,
      // Leaving an edited dieline asks first; the user confirms.
      dialogs: { message: "Ok" },
      env: {
        LOCALAPPDATA: local,
        PATH: `${standin}:${process.env.PATH}`,
        PLIANTORA_STANDIN_WORLD: world,
        PLIANTORA_STANDIN_LOG: join(home, "standin.log"),
      },
    });
    page = host.page;
    await waitForApp(page, ".app-shell");
    await watchMessages(page);
  });
  after(async () => {
    await host?.stop();
    host?.cleanup();
  });

  test("the bridge folder and its six files appear when the page starts", async () => {
    await waitFor(() => existsSync(join(folder, "pliantora-path.txt")), { timeout: 20000, what: "the bridge files" });
    assert.deepEqual(readdirSync(folder).sort(), [
      "Configure.ps1",
      "InstallMenu.ps1",
      "ReceiveFromPliantora.jsx",
      "RunBridge.ps1",
      "SendToPliantora.jsx",
      "inbox",
      "pliantora-path.txt",
    ]);
    for (const name of SCRIPTS) assert.equal(readFileSync(join(folder, name))[0] === 0xef, name.endsWith(".ps1"), name);
    assert.equal(readFileSync(join(folder, "pliantora-path.txt"), "utf8"), hostPath("pliantora-test-host"));
  });

  test("a job dropped into the inbox opens in the editor; importing appends its sheets and acknowledges it", async () => {
    const before = await sheetCount(page);
    dropJob(bridgeTask("ai-1734000000001-1"));
    await page.waitForSelector(EDITOR, { timeout: WAIT_MS });
    // The editor recognises the job's lines as it opens; a click before that ends is superseded.
    await page.waitForSelector(".dieline-counts ::-p-text(待指定 0 · 问题 0)", { timeout: 30000 });
    await clickText(page, ".dieline-editor button", "检查并生成");
    await page.waitForSelector(".dieline-issues ::-p-text(检查完成)", { timeout: 30000 });
    await clickText(page, ".dieline-editor button", "确认导入");
    await page.waitForSelector(EDITOR, { hidden: true, timeout: WAIT_MS });
    assert.equal(await sheetCount(page), before + 1);
    assert.equal(readFileSync(join(inbox, "ai-1734000000001-1.ack"), "utf8"), "imported");
  });

  test("closing the editor acknowledges the job as cancelled", async () => {
    dropJob(bridgeTask("ai-1734000000002-2"));
    await page.waitForSelector(EDITOR, { timeout: WAIT_MS });
    await clickText(page, ".dieline-editor button", "取消导入");
    await page.waitForSelector(EDITOR, { hidden: true, timeout: WAIT_MS });
    assert.equal(readFileSync(join(inbox, "ai-1734000000002-2.ack"), "utf8"), "cancelled");
  });

  test("a job the page refuses is set aside with its reason beside it, shown once, and the job behind it opens", async () => {
    await forgetMessages(page);
    const rejected = join(folder, "rejected");
    for (const [k, [what, bad, reason]] of pageRefusals(1734000000100).entries()) {
      const good = bridgeTask(`ai-1734000000100-9${k}`);
      dropJob(bad);
      dropJob(good);
      await page.waitForSelector(EDITOR, { timeout: 30000 });
      assert.deepEqual(
        await page.evaluate(() => window.shownMessages.splice(0)),
        [setAsideText(reason, bad.id, rejected)],
        what,
      );
      assert.equal(readFileSync(join(rejected, `${bad.id}.json`), "utf8"), JSON.stringify(bad), what);
      assert.equal(readFileSync(join(rejected, `${bad.id}.txt`), "utf8"), reason, what);
      assert.ok(!existsSync(join(inbox, `${bad.id}.json`)), what);
      await clickText(page, ".dieline-editor button", "取消导入");
      await page.waitForSelector(EDITOR, { hidden: true, timeout: WAIT_MS });
      assert.equal(readFileSync(join(inbox, `${good.id}.ack`), "utf8"), "cancelled", what);
    }
  });

  test("sending draws a new layer in Illustrator and leaves the data file", async () => {
    await choose(page, "发送到 Illustrator");
    const shown = await waitMessage(page, /^已发送到 Illustrator 新图层：Pliantora \d+$/);
    const layer = shown.split("：")[1];
    const drawn = JSON.parse(readFileSync(world, "utf8")).documents[0];
    assert.equal(drawn.width, 595.28); // no document was open: a new A4 one took the layer
    assert.equal(drawn.layers[0].name, layer);
    assert.ok(drawn.layers[0].items.length >= 2, "a group per sheet");
    const data = readdirSync(folder).filter((f) => /^out-\d+\.json$/.test(f));
    assert.equal(data.length, 1);
    assert.equal(JSON.parse(readFileSync(join(folder, data[0]), "utf8")).protocol, 1);
  });

  test("reading from Illustrator brings its dieline in through the inbox", async () => {
    writeFileSync(
      world,
      JSON.stringify({
        documents: [
          {
            name: "托盘.ai",
            artboards: [[0, 842, 595, 0]],
            layers: [
              {
                name: "刀线",
                items: [
                  {
                    type: "PathItem",
                    closed: true,
                    points: [
                      [10, 800],
                      [210, 800],
                      [210, 700],
                      [10, 700],
                    ],
                  },
                ],
              },
            ],
          },
        ],
      }),
    );
    await choose(page, "从 Illustrator 读取");
    await waitMessage(page, "已读取 Illustrator，正在接收刀模");
    await page.waitForSelector(`${EDITOR} ::-p-text(托盘.ai)`, { timeout: WAIT_MS });
    const log = readFileSync(join(host.home, "standin.log"), "utf8")
      .trim()
      .split("\n")
      .map((l) => JSON.parse(l));
    const pull = log.at(-1);
    assert.ok(pull.args.at(-1).endsWith("/SendToPliantora.jsx"));
    assert.ok(!pull.args.includes("-Data"));
    assert.deepEqual(pull.launches, [hostPath("pliantora-test-host")]); // the export script started the program
    await clickText(page, ".dieline-editor button", "取消导入");
    await page.waitForSelector(EDITOR, { hidden: true, timeout: WAIT_MS });
  });

  test("the set-up shows the bridge folder and the installer's line", async () => {
    await choose(page, "配置联动脚本");
    await waitMessage(
      page,
      `联动已配置，脚本目录：${folder}\n安装完成。重启 Illustrator 后，在 文件 > 脚本 中选择 Send to Pliantora。`,
    );
  });
});
