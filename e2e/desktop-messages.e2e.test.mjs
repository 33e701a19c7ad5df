// What a designer reads in the desktop host where a parser or the system once spoke for itself: one
// table of inputs and the texts they give. The host runs as on a machine without PowerShell, without
// network (the update endpoint and the AI service are closed ports) and with a scratch bridge folder.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, symlinkSync, unlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { freePort, hostPath, makeHome, startHost, stopDisplay, waitFor, whenBuilt } from "./desktop-harness.mjs";
import { setAsideText } from "./fixtures/bridge-task.mjs";
import {
  AI_NO_ANSWER,
  CHOOSER_FILTER,
  NOT_A_DATA_FILE,
  NO_POWERSHELL,
  PROJECT_NOT_JSON,
  PROJECT_NOT_UTF8,
  UPDATE_UNREACHABLE,
  binaryBytes,
} from "./fixtures/messages.mjs";
import { fillField, openTrayAiBlock, pressButton } from "./forming-ai.mjs";
import { WAIT_MS, waitForApp } from "./limits.mjs";
import { messageAfter, watchMessages } from "./messages.mjs";

const MENU = "summary ::-p-text(Illustrator 联动)";
const OPEN = 'button[title="打开工程 Ctrl+O"]';
const SVG = "<svg xmlns='http://www.w3.org/2000/svg'><path d='M0 0H100V50H0Z'/></svg>";

after(() => stopDisplay());

describe("messages in the desktop host", whenBuilt(hostPath("pliantora-test-host")), () => {
  let host;
  let page;
  let files;
  let folder;
  let closed;

  before(async () => {
    const home = makeHome();
    files = join(home, "files");
    const local = join(home, "local app data");
    mkdirSync(local);
    mkdirSync(join(home, "tmp"));
    folder = join(local, "Pliantora/IllustratorBridge");
    closed = await freePort();
    const settings = join(home, "update-settings.json");
    writeFileSync(
      settings,
      JSON.stringify({ endpoint: `https://127.0.0.1:${closed}/latest.json`, checkTimeoutMs: 10000 }),
    );
    const proxies = { http_proxy: "", https_proxy: "", HTTP_PROXY: "", HTTPS_PROXY: "", no_proxy: "*", NO_PROXY: "*" };
    host = await startHost({
      home,
      env: {
        LOCALAPPDATA: local,
        PLIANTORA_HARNESS_SETTINGS: settings,
        TMPDIR: join(home, "tmp"),
        DBUS_SESSION_BUS_ADDRESS: undefined,
        ...proxies,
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

  /** The next status message that appears after `act`. */
  const messageOf = (act) => messageAfter(page, act);
  const file = (name, bytes) => {
    const path = join(files, name);
    writeFileSync(path, bytes);
    return path;
  };
  const press = (text) => pressButton(page, text);
  async function bridgeEntry(entry) {
    await page.click(MENU);
    const button = await page.waitForSelector(`.ai-menu-panel button ::-p-text(${entry})`, { timeout: WAIT_MS });
    await button.click();
  }
  async function openProject(path) {
    host.setDialogs({ open: path });
    return messageOf(() => page.click(OPEN));
  }
  /** The text a status line shows once it has left `from` and any progress text. */
  const statusAfter = (selector, from) =>
    waitFor(
      () =>
        page.evaluate(
          (sel, f) => {
            const t = document.querySelector(sel)?.textContent ?? "";
            return t !== "" && t !== f && !t.startsWith("正在") ? t : null;
          },
          selector,
          from,
        ),
      { timeout: 60000, what: `the status of ${selector}` },
    );

  async function aiRequest() {
    await openTrayAiBlock(page);
    const fill = (label, text) => fillField(page, label, text);
    await fill("成型 AI 接口地址", `http://127.0.0.1:${closed}/v1`);
    await fill("成型 AI 模型", "vision-1");
    await fill("成型 AI 密钥", "sk-messages-e2e");
    await press("保存 AI 设置");
    const status = '.formation-dialog [role="status"]';
    const saved = await statusAfter(status, "");
    await page.click('.formation-ai input[type="checkbox"]');
    await press("请求 AI 成型建议并检查");
    return statusAfter(status, saved);
  }

  async function updateCheck() {
    const section = 'section[aria-label="在线升级"]';
    await waitFor(
      async () => {
        if (await page.$(section)) return true;
        if (!(await page.$(".help-modal"))) await page.keyboard.press("F1");
        return false;
      },
      { timeout: 20000, interval: 1000, what: "the guide's update section" },
    );
    await (await page.waitForSelector(`${section} button::-p-text(检查更新)`)).click();
    const text = await statusAfter(`${section} [role="status"]`, "");
    await page.keyboard.press("Escape");
    return text;
  }

  test("each input gives a sentence that says what happened and what to do", async () => {
    const rejected = join(folder, "rejected");
    const rows = [
      [
        "a dieline file that is not a task",
        async () => {
          host.setDialogs({ open: file("盒子.svg", SVG) });
          return messageOf(() => bridgeEntry("导入联动数据文件"));
        },
        NOT_A_DATA_FILE,
      ],
      [
        "the bridge file chooser's filter",
        async () => {
          const asked = host
            .dialogLog()
            .filter((d) => d.dialog === "open")
            .at(-1);
          return asked.filters.map((f) => `${f.name} (${f.extensions.map((e) => `*.${e}`).join(" ")})`).join(";");
        },
        `${CHOOSER_FILTER} (*.json *.plai *.pldraft)`,
      ],
      ["a project file that is binary", () => openProject(file("图片.pliantora", binaryBytes())), PROJECT_NOT_UTF8],
      ["a project file that is not JSON", () => openProject(file("图纸.pliantora", SVG)), PROJECT_NOT_JSON],
      [
        "a bridge job the inbox sets aside",
        async () => {
          writeFileSync(join(folder, "inbox", "ai-1734000000200-1.json"), "{key}");
          await page.click(MENU);
          const text = await waitFor(
            () => page.evaluate(() => document.querySelector(".ai-menu-alert")?.textContent ?? null),
            { what: "the menu's alert line" },
          );
          await page.click(MENU);
          return text;
        },
        setAsideText("联动任务不是有效的 JSON 文本", "ai-1734000000200-1", rejected),
      ],
      [
        "a bridge job whose read fails with an I/O error",
        async () => {
          // The program's own memory from address 0: every read is an I/O error.
          const job = join(folder, "inbox", "ai-1734000000300-1.json");
          symlinkSync("/proc/self/mem", job);
          await page.click(MENU);
          const text = await waitFor(
            () =>
              page.evaluate(() => {
                const shown = document.querySelector(".ai-menu-alert")?.textContent ?? "";
                return shown.includes("(os error 5)") ? shown : null;
              }),
            { what: "the menu's alert line telling the I/O error" },
          );
          await page.click(MENU);
          unlinkSync(job);
          return text;
        },
        "联动任务文件“ai-1734000000300-1.json”暂时无法读取，稍后自动重试：Input/output error (os error 5)",
      ],
      [
        "reading from Illustrator without PowerShell",
        () => messageOf(() => bridgeEntry("从 Illustrator 读取")),
        NO_POWERSHELL,
      ],
      [
        "sending to Illustrator without PowerShell",
        () => messageOf(() => bridgeEntry("发送到 Illustrator")),
        NO_POWERSHELL,
      ],
      ["setting up the bridge without PowerShell", () => messageOf(() => bridgeEntry("配置联动脚本")), NO_POWERSHELL],
      ["an update check without network", updateCheck, UPDATE_UNREACHABLE],
      ["an AI request that reaches no server", aiRequest, AI_NO_ANSWER],
    ];
    const got = [];
    for (const [what, run] of rows) got.push([what, await run()]);
    assert.deepEqual(
      got,
      rows.map(([what, , text]) => [what, text]),
    );
  });
});
