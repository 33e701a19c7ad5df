// Updating from the guide as a user would: in the desktop test host against the loopback release
// server (its settings file names the server, the test authority, the key and a stand-in
// installer); in a plain browser the guide has no update section.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { openWorkbench, waitForApp } from "./harness.mjs";
import { waitMessage, watchMessages } from "./messages.mjs";
import {
  ensureDisplay,
  hostEnv,
  hostPath,
  runToEnd,
  startHost,
  stopDisplay,
  waitFor,
  whenBuilt,
} from "./desktop-harness.mjs";
import {
  makeInstaller,
  makePki,
  makeSigningKey,
  makeStandIn,
  publish,
  scratch,
  startReleaseServer,
  writeSettings,
} from "./release-fixtures.mjs";

const SECTION = 'section[aria-label="在线升级"]';
const SAVE_FIRST = "请先保存当前工程，再返回指南安装更新。";

after(() => stopDisplay());

/** The section's paragraphs and buttons as the user sees them. */
function sectionText(page) {
  return page.evaluate((sel) => {
    const s = document.querySelector(sel);
    if (!s) return null;
    return {
      lines: [...s.querySelectorAll("p")].map((p) => p.textContent),
      buttons: [...s.querySelectorAll("button")].map((b) => ({ label: b.textContent, disabled: b.disabled })),
      status: s.querySelector('[role="status"]')?.textContent ?? "",
    };
  }, SECTION);
}

async function clickButton(page, label) {
  const button = await page.waitForSelector(`${SECTION} button::-p-text(${label})`, { timeout: 30000 });
  await button.click();
}

/**
 * Clicks a button whose click ends the host (the install). The window may go before the click's
 * last step is answered, so the step's own lost answer is no failure; the host's end is what the
 * caller waits for, and nothing is sent to the window after the click.
 */
async function clickEndingHost(page, label) {
  try {
    await clickButton(page, label);
  } catch (e) {
    if (!/^Input\.dispatchMouseEvent: the page's debugging connection (closed|is closed)/.test(e.message)) throw e;
  }
}

const statusIs = (page, text) =>
  waitFor(async () => (await sectionText(page))?.status === text, { timeout: 30000, what: `the status "${text}"` });

describe("updating in the desktop host", whenBuilt(hostPath("pliantora-test-host")), () => {
  let tmp, pki, server, key, standIn, release;

  before(async () => {
    tmp = scratch();
    pki = makePki(tmp.dir);
    server = await startReleaseServer(pki.localhost);
    key = makeSigningKey();
    standIn = makeStandIn(tmp.dir);
    release = publish(server, { version: "0.9.15", bytes: makeInstaller(3 << 20), key });
  });
  after(async () => {
    await server?.close();
    tmp?.remove();
  });

  /** The test host with the release server's settings and the given installer command. */
  async function startUpdateHost(installerCommand) {
    const settings = writeSettings(tmp.dir, {
      endpoint: `${server.base}/releases/latest/download/latest.json`,
      pubkey: key.pubkey,
      caFile: pki.caFile,
      installerCommand,
    });
    const proxies = { http_proxy: "", https_proxy: "", HTTP_PROXY: "", HTTPS_PROXY: "", no_proxy: "*", NO_PROXY: "*" };
    const host = await startHost({ env: { PLIANTORA_HARNESS_SETTINGS: settings, TMPDIR: tmp.dir, ...proxies } });
    await waitForApp(host.page);
    return host;
  }

  /**
   * Opens the guide with F1. A key pressed while a just-started host is still busy starting can
   * be missed, so F1 is pressed again while no guide is open.
   */
  async function openGuide(page) {
    await waitFor(
      async () => {
        if (await page.$(SECTION)) return true;
        if (!(await page.$(".help-modal"))) await page.keyboard.press("F1");
        return false;
      },
      { timeout: 60000, interval: 1000, what: "the guide's update section" },
    );
  }

  /** Opens the guide, checks and downloads; the offer's button then reads "安装更新". */
  async function downloadOffer(page) {
    await openGuide(page);
    await clickButton(page, "检查更新");
    await waitFor(async () => (await sectionText(page)).status === "", { timeout: 30000, what: "the offer line" });
    await clickButton(page, "下载更新");
    await statusIs(page, "下载和校验完成。");
  }

  test("check, download, refusal with unsaved work, save, install", async (t) => {
    const host = await startUpdateHost(standIn.path);
    t.after(async () => {
      await host.stop();
      host.cleanup();
    });
    const { page } = host;
    // Unsaved work: a sample project.
    await page.click(".examples > button");
    await (await page.waitForSelector(".examples-menu ::-p-text(折叠托盘)", { timeout: 30000 })).click();

    const requestsBefore = server.log.length;
    await openGuide(page);
    assert.deepEqual(await sectionText(page), {
      lines: ["检查更新 · pliantora.example"],
      buttons: [{ label: "检查更新", disabled: false }],
      status: "",
    });
    assert.equal(server.log.length, requestsBefore, "opening the guide calls nothing");

    await clickButton(page, "检查更新");
    await waitFor(async () => (await sectionText(page)).status === "", { timeout: 30000, what: "the offer line" });
    assert.deepEqual(await sectionText(page), {
      lines: [
        "检查更新 · pliantora.example",
        "发现新版本 v0.9.15 · Windows x64 · 3.0 MB。 安装会关闭 Pliantora，请先保存工程。 下载更新",
      ],
      buttons: [
        { label: "检查更新", disabled: false },
        { label: "下载更新", disabled: false },
      ],
      status: "",
    });

    await clickButton(page, "下载更新");
    await statusIs(page, "下载和校验完成。");
    assert.equal((await sectionText(page)).buttons[1].label, "安装更新");

    await clickButton(page, "安装更新");
    await statusIs(page, SAVE_FIRST);
    assert.equal((await sectionText(page)).buttons[1].label, "安装更新");
    assert.equal(standIn.read(), null);

    // Ctrl+S still works with the guide open.
    await watchMessages(page);
    host.setDialogs({ save: join(host.home, "files", "tray.pliantora") });
    await page.keyboard.down("Control");
    await page.keyboard.press("s");
    await page.keyboard.up("Control");
    await waitFor(() => existsSync(join(host.home, "files", "tray.pliantora")), { what: "the saved project" });
    await waitMessage(page, "工程已保存");

    const clicked = clickEndingHost(page, "安装更新");
    const ended = await Promise.race([host.exited, new Promise((ok) => setTimeout(() => ok(null), 60000))]);
    await clicked;
    assert.deepEqual(ended, { code: 0, signal: null });
    const record = await waitFor(() => standIn.read(), { what: "the stand-in's record" });
    assert.equal(record.params, "/P /UPDATE /R /ARGS");
    assert.equal(record.sha256, release.sha256);
    assert.match(record.file, /\/Pliantora-0\.9\.15-updater-[A-Za-z0-9]{6}\/Pliantora-0\.9\.15-installer\.exe$/);
    assert.ok(readdirSync(tmp.dir).some((f) => f.startsWith("Pliantora-0.9.15-updater-")));
  });

  test("an installer that cannot start leaves the program running as the first instance", async (t) => {
    const host = await startUpdateHost("");
    t.after(async () => {
      await host.stop();
      host.cleanup();
    });
    const { page } = host;
    await downloadOffer(page);
    await clickButton(page, "安装更新");
    await statusIs(page, "更新未完成。请重试，或从 Tarvex 下载最新安装包。");
    assert.equal((await sectionText(page)).buttons[1].label, "下载更新");
    assert.equal(host.ended, null);
    // A second launch still hands over to this one.
    const second = runToEnd(
      hostPath("pliantora-test-host"),
      hostEnv(host.home, { DISPLAY: await ensureDisplay() }),
      20000,
    );
    assert.equal(second.status, 0, second.stderr);
    assert.ok(second.ms < 8000, `second launch took ${second.ms} ms`);
    assert.equal(host.ended, null);
  });
});

describe("updating in a plain browser", () => {
  test("the guide has no update section; the status bar shows the version", async () => {
    const { browser, page, errors } = await openWorkbench();
    try {
      await page.keyboard.press("F1");
      await page.waitForSelector(".help-modal");
      assert.equal(await page.locator(SECTION).count(), 0);
      assert.match(await page.locator(".statusbar").innerText(), /Pliantora 0\.9\.14/);
      assert.deepEqual(errors, []);
    } finally {
      await browser.close();
    }
  });
});
