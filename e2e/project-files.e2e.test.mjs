// Project files in a plain browser: save as a download and open it again, refused opens, the
// recovery banner after a reload, and the crash screen's recovery copy (test page of dist-e2e).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openBrowser, openPage, storedSnapshots } from "./harness.mjs";
import { withLongOutlines } from "./longOutlines.mjs";
import { PROJECT_NOT_JSON, PROJECT_NOT_UTF8, binaryBytes, withBytesBeforeName } from "./fixtures/messages.mjs";
import { WAIT_MS, waitForApp } from "./limits.mjs";
import { forgetMessages, recordMessages, waitMessage, watchMessages } from "./messages.mjs";

const SAVE = 'button[title="保存工程 Ctrl+S"]';
const OPEN = 'button[title="打开工程 Ctrl+O"]';
/** Where an earlier version kept its snapshot; still read. */
const RECOVERY_KEY = "pliantora.recovery.v1";

/** A page on an empty local storage, emptied from a style sheet of the same origin where no workbench runs. */
async function freshPage(browser, path = "") {
  // The style sheet page asks for a site icon the static server does not have.
  await browser.context.route("**/favicon.ico", (route) => route.fulfill({ status: 204 }));
  const sheet = readdirSync(join(browser.dir, "assets")).find((f) => f.endsWith(".css"));
  const { page, errors } = await openPage(browser.context, `${browser.url}assets/${sheet}`);
  await page.evaluate(() => localStorage.clear());
  // A reload with unsaved work asks before leaving; the tests always leave.
  // Every status message is recorded as it appears, after each load too.
  await page.addInitScript(recordMessages);
  const dialogs = [];
  page.on("dialog", (d) => {
    dialogs.push(d.type());
    void d.accept();
  });
  await page.goto(browser.url + path, { waitUntil: "load" });
  return { page, errors, dialogs };
}

/** An edit that keeps the project's name: the current sheet's 宽度 set to `value` with Enter. */
async function editWidth(page, value = "244") {
  const field = page.getByLabel("宽度", { exact: true });
  await field.fill(value);
  await field.press("Enter");
}

async function loadSample(page, name) {
  await page.getByRole("button", { name: "示例结构" }).click();
  await page.getByRole("button", { name }).or(page.getByRole("menuitem", { name })).first().click();
}

async function saveDownload(page, button = page.locator(SAVE), timeout = 30000) {
  const [download] = await Promise.all([page.waitForEvent("download", { timeout }), button.click({ timeout })]);
  const text = readFileSync(await download.path(), "utf8");
  return { name: download.suggestedFilename(), text };
}

async function openFile(page, path) {
  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.locator(OPEN).click()]);
  assert.equal(await chooser.element().getAttribute("accept"), ".pliantora");
  await chooser.setFiles(path);
}

/** The file text with its save stamp blanked, for comparing two saves of one project (indented or not). */
const unstamped = (text) => text.replace(/"updated": ?"[^"]*"/, '"updated": ""');

/** The names of the stored recovery snapshots, newest first. */
async function snapshotNames(page) {
  return (await page.evaluate(storedSnapshots)).map(([, text]) => JSON.parse(text).name);
}

/** Waits until the stored recovery snapshots are those named, newest first. */
async function waitSnapshots(page, names, timeout = 30000) {
  const deadline = Date.now() + timeout;
  let now = [];
  while (JSON.stringify((now = await snapshotNames(page))) !== JSON.stringify(names)) {
    if (Date.now() > deadline) assert.fail(`snapshots ${JSON.stringify(now)}, not ${JSON.stringify(names)}`);
    await page.waitForTimeout(100);
  }
}

describe("project files on the built page", () => {
  let browser;
  let dir;
  before(async () => {
    browser = { ...(await openBrowser("dist")), dir: "dist" };
    dir = mkdtempSync(join(tmpdir(), "pliantora-files-"));
  });
  after(async () => {
    await browser?.close();
    rmSync(dir, { recursive: true, force: true });
  });

  test("a saved download opens again unchanged", async () => {
    const { page, errors } = await freshPage(browser);
    await loadSample(page, "插接结构");
    const first = await saveDownload(page);
    await waitMessage(page, "工程已保存");
    assert.equal(first.name, "插接结构.pliantora");
    assert.ok(first.text.startsWith('{\n  "format": "pliantora",\n  "version": '));
    assert.ok(!first.text.endsWith("\n"));
    assert.ok(!first.text.includes('"topology"'));
    const saved = JSON.parse(first.text);
    assert.equal(saved.sheets.length, 2);
    assert.ok(Math.abs(Date.parse(saved.updated) - Date.now()) < 60000);

    await page.locator('button[title="新建工程"]').click();
    const path = join(dir, first.name);
    writeFileSync(path, first.text);
    await openFile(page, path);
    await waitMessage(page, "工程已打开");
    const second = await saveDownload(page);
    assert.equal(unstamped(second.text), unstamped(first.text));
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("a file of 10 sheets with 9,999-point outlines opens, saves within 20 MB and reopens as saved", async () => {
    const { page, errors } = await freshPage(browser);
    // Opening replays every sheet on the page's thread, which then draws 100,000 points: on a loaded
    // machine the page is busy for many seconds, and a status message can come and go while it is.
    const LONG = 90000;
    const opened = async (path) => {
      await forgetMessages(page);
      await openFile(page, path);
      await waitMessage(page, "工程已打开", { timeout: LONG });
    };
    await page.locator('button[title="新建工程"]').click();
    const empty = JSON.parse((await saveDownload(page)).text);
    await waitMessage(page, "工程已保存");
    withLongOutlines(empty);
    const path = join(dir, "long-outlines.pliantora");
    writeFileSync(path, JSON.stringify(empty, null, 2));
    await opened(path);
    const first = await saveDownload(page, page.locator(SAVE), LONG);
    assert.ok(Buffer.byteLength(first.text) <= 20_000_000, `${Buffer.byteLength(first.text)} bytes`);
    assert.equal(JSON.parse(first.text).sheets.length, 10);

    const again = join(dir, "long-outlines-saved.pliantora");
    writeFileSync(again, first.text);
    // The page may still be drawing the 100,000 points when the click comes.
    await page.locator('button[title="新建工程"]').click({ timeout: LONG });
    await opened(again);
    const second = await saveDownload(page, page.locator(SAVE), LONG);
    assert.equal(unstamped(second.text), unstamped(first.text));
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("a file whose project would pass 20 MB opens, says so at once, and saves once sheets are deleted", async () => {
    const { page, errors } = await freshPage(browser);
    const LONG = 120000;
    const shown = (text) => waitMessage(page, (t) => t.startsWith(text), { timeout: LONG });
    await page.locator('button[title="新建工程"]').click();
    const empty = JSON.parse((await saveDownload(page)).text);
    await waitMessage(page, "工程已保存");
    // Fifteen outlines of 9,999 points: about 22 MB once opened.
    const path = join(dir, "past-limit.pliantora");
    writeFileSync(path, JSON.stringify(withLongOutlines(empty, 15)));
    await openFile(page, path);
    await shown("工程已打开，但工程文件将超过 20 MB，减小前无法保存");
    assert.equal(await page.locator(".object-row").count(), 15);
    await page.locator(SAVE).click({ timeout: LONG });
    await shown("保存失败：Error: 工程文件将超过 20 MB，无法保存");
    // Deleting sheets makes it smaller: each deletion commits.
    await page.locator(".viewport").click({ position: { x: 200, y: 120 }, timeout: LONG });
    await page.keyboard.press("3");
    while ((await page.locator(".object-row").count()) > 10) {
      const before = await page.locator(".object-row").count();
      await page.keyboard.press("Delete");
      await page.waitForFunction((n) => document.querySelectorAll(".object-row").length < n, before, {
        timeout: LONG,
      });
    }
    const saved = await saveDownload(page, page.locator(SAVE), LONG);
    assert.ok(Buffer.byteLength(saved.text) <= 20_000_000, `${Buffer.byteLength(saved.text)} bytes`);
    assert.equal(JSON.parse(saved.text).sheets.length, 10);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("a damaged, oversized, foreign, binary or not UTF-8 file is refused with its reason and the project stays", async () => {
    const { page, errors } = await freshPage(browser);
    await loadSample(page, "外盒与内衬");
    const kept = await saveDownload(page);
    await waitMessage(page, "工程已保存");

    const cases = [
      ["damaged.pliantora", kept.text.slice(0, kept.text.length / 2), PROJECT_NOT_JSON],
      ["drawing.pliantora", "<svg xmlns='http://www.w3.org/2000/svg'/>", PROJECT_NOT_JSON],
      ["bytes FF FE.pliantora", withBytesBeforeName(kept.text), PROJECT_NOT_UTF8],
      ["binary.pliantora", binaryBytes(), PROJECT_NOT_UTF8],
      [
        "oversized.pliantora",
        kept.text + " ".repeat(20_000_001 - Buffer.byteLength(kept.text)),
        "打开失败：Error: 工程文件不能超过 20 MB",
      ],
      [
        "foreign.pliantora",
        JSON.stringify({ format: "other-tool", version: 3, sheets: [] }),
        "打开失败：Error: 不支持的工程文件或版本",
      ],
    ];
    for (const [name, text, reason] of cases) {
      const path = join(dir, name);
      writeFileSync(path, text);
      await openFile(page, path);
      await waitMessage(page, reason);
      const after = await saveDownload(page);
      await waitMessage(page, "工程已保存");
      assert.equal(unstamped(after.text), unstamped(kept.text), name);
    }
    assert.deepEqual(errors, []);
    await page.close();
  });

  // How the page ends: left as a user leaves it (the leave-page question answered), or gone at once
  // (the page closed without its leave handlers, as when the browser is killed).
  const endings = {
    left: async (page) => {
      await page.reload({ waitUntil: "load" });
      return page;
    },
    killed: async (page) => {
      await page.close({ runBeforeUnload: false });
      return (await openPage(browser.context, browser.url)).page;
    },
  };

  for (const [ending, end] of Object.entries(endings))
    test(`an offer waits, the work beside it is ${ending}: the next start offers that work, then the older`, async () => {
      const { page: first, errors } = await freshPage(browser);
      await loadSample(first, "插接结构");
      await editWidth(first);
      await waitSnapshots(first, ["插接结构"]);
      let page = await endings.left(first);
      const banner = () => page.locator(".recovery-banner");
      await banner().waitFor();
      assert.match(await banner().textContent(), /发现恢复工程：\s*插接结构/);

      // While the offer waits, the work goes beside the offered snapshot, which stays as it was.
      await loadSample(page, "外盒与内衬");
      await page.getByLabel("工程名称").fill("改名工程");
      await waitSnapshots(page, ["改名工程", "插接结构"]);

      page = await end(page);
      if (page !== first) page.on("dialog", (d) => void d.accept());
      await banner().waitFor();
      assert.match(await banner().textContent(), /发现恢复工程：\s*改名工程/);
      await banner().getByRole("button", { name: "恢复工程" }).click();
      await page.getByText("未保存").first().waitFor();
      assert.equal(await page.getByLabel("工程名称").inputValue(), "改名工程");
      // Then the older offer, which 忽略 drops.
      await banner().getByText("插接结构").waitFor();
      await banner().getByRole("button", { name: "忽略" }).click();
      await banner().waitFor({ state: "detached" });
      // The answered snapshots go once the restored work is stored in their place.
      await waitSnapshots(page, ["改名工程"]);
      assert.deepEqual(errors, []);
      await page.close();
    });

  test("an unanswered offer and the bigger work after it both fit local storage, and are offered newest first", async () => {
    const { page, errors } = await freshPage(browser);
    const LONG = 90000;
    const open = async (record, name) => {
      const path = join(dir, `${name}.pliantora`);
      writeFileSync(path, JSON.stringify(record));
      await forgetMessages(page);
      await openFile(page, path);
      await waitMessage(page, "工程已打开", { timeout: LONG });
      await page.getByLabel("工程名称").fill(name, { timeout: LONG });
    };
    await page.locator('button[title="新建工程"]').click();
    const empty = (await saveDownload(page)).text;
    await waitMessage(page, "工程已保存");
    // About 360 KB and 3.6 MB as snapshots: together they fit a local storage of 5 M characters,
    // a second copy of the big one does not.
    const small = withLongOutlines(JSON.parse(empty), 1);
    small.sheets[0].polygon = [small.sheets[0].polygon[0].filter((_, k) => k % 10 === 0)];
    // Where the snapshots lie is left to the page: any recovery key holding the project will do.
    const stored = (name) =>
      page.waitForFunction(
        (name) =>
          Object.keys(localStorage).some(
            (k) => k.startsWith("pliantora.recovery") && localStorage.getItem(k).includes(`"name":"${name}"`),
          ),
        name,
        { timeout: LONG, polling: 250 },
      );
    await open(small, "小工程");
    await stored("小工程");
    await page.reload({ waitUntil: "load" });
    const banner = page.locator(".recovery-banner");
    await banner.getByText("小工程").waitFor();

    await open(withLongOutlines(JSON.parse(empty), 1), "大工程");
    await stored("大工程");
    await page.reload({ waitUntil: "load" });
    await banner.getByText("大工程").waitFor({ timeout: LONG });
    await banner.getByRole("button", { name: "忽略" }).click();
    await banner.getByText("小工程").waitFor();
    assert.deepEqual(errors, []);
    await page.close();
  });

  /** The names the banner offers in turn, ignoring each, until none is left. */
  async function offersInTurn(page) {
    const banner = page.locator(".recovery-banner");
    const names = [];
    await banner.waitFor({ timeout: 15000 });
    while ((await banner.count()) > 0) {
      const name = (await banner.locator("strong").textContent()).trim();
      names.push(name);
      await banner.getByRole("button", { name: "忽略" }).click();
      // The next offer, or none.
      await page.waitForFunction(
        (name) => document.querySelector(".recovery-banner strong")?.textContent.trim() !== name,
        name,
        { timeout: WAIT_MS },
      );
    }
    return names;
  }

  const replacing = [
    ["新建", (page) => page.locator('button[title="新建工程"]').click(), "未命名纸结构"],
    ["a sample", (page) => loadSample(page, "插接结构"), "插接结构"],
  ];
  for (const [how, replace, replacedBy] of replacing)
    test(`work replaced on screen by ${how} is still offered after a reload; ${how} only once edited`, async () => {
      const { page, errors } = await freshPage(browser);
      // Nothing of the user's on screen: the start's project and 新建 as they came.
      await page.locator('button[title="新建工程"]').click();
      await page.getByLabel("工程名称").fill("工程丙");
      await page.getByLabel("工程名称").press("Enter");
      await waitSnapshots(page, ["工程丙"]);
      await replace(page);
      // Replaced in turn by 新建, edited: work that leaves the screen is stored first, were it
      // stored at all, so the edited work's snapshot comes after it.
      await page.locator('button[title="新建工程"]').click();
      await editWidth(page);
      await waitSnapshots(page, ["未命名纸结构", "工程丙"]);
      await page.reload({ waitUntil: "load" });
      assert.deepEqual(await offersInTurn(page), ["未命名纸结构", "工程丙"]);
      // Edited, it is offered.
      await replace(page);
      await editWidth(page, "250");
      await waitSnapshots(page, [replacedBy]);
      assert.deepEqual(errors, []);
      await page.close();
    });

  test("restored over unsaved work, the restored project keeps a stored copy and is offered after the page is killed", async () => {
    const { page, errors } = await freshPage(browser);
    // The page's timers on a clock the test holds: the snapshots' quiet time passes only when let.
    await page.clock.install();
    await page.reload({ waitUntil: "load" });
    const banner = page.locator(".recovery-banner");
    await page.getByLabel("工程名称").fill("工程甲");
    await page.getByLabel("工程名称").press("Enter");
    await waitSnapshots(page, ["工程甲"]);
    await page.reload({ waitUntil: "load" });
    await banner.getByText("工程甲").waitFor();
    // Unsaved work on screen, its snapshot waiting, then the offer restored; no quiet time passes.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 5000));
    await editWidth(page);
    await banner.getByRole("button", { name: "恢复工程" }).click();
    // The work that left is stored at once, and so is the restored project's copy of its own.
    await waitSnapshots(page, ["工程甲", "未命名纸结构"]);
    // Then the page is gone, as a killed browser.
    const cdp = await browser.context.newCDPSession(page);
    void cdp.send("Page.crash").catch(() => {}); // answers with the page gone, if at all
    await new Promise((gone) => page.once("crash", gone));
    await page.close({ runBeforeUnload: false }).catch(() => {});
    await page.clock.resume();
    const { page: next } = await openPage(browser.context, browser.url);
    next.on("dialog", (d) => void d.accept());
    const offers = await offersInTurn(next);
    assert.ok(offers.includes("工程甲"), `offered ${JSON.stringify(offers)}`);
    assert.deepEqual(errors, []);
    await next.close();
  });

  test("two offers restored one after the other are both offered at the next start", async () => {
    const { page, errors } = await freshPage(browser);
    const banner = page.locator(".recovery-banner");
    for (const name of ["工程甲", "工程乙"]) {
      await page.locator('button[title="新建工程"]').click();
      await page.getByLabel("工程名称").fill(name);
      await page.getByLabel("工程名称").press("Enter");
      await page.waitForFunction(
        (name) => Object.keys(localStorage).some((k) => localStorage.getItem(k).includes(`"name":"${name}"`)),
        name,
        { timeout: 30000, polling: 100 },
      );
      await page.reload({ waitUntil: "load" });
    }
    await banner.getByText("工程乙").waitFor();
    await banner.getByRole("button", { name: "恢复工程" }).click();
    await banner.getByText("工程甲").waitFor();
    await banner.getByRole("button", { name: "恢复工程" }).click();
    await banner.waitFor({ state: "detached" });
    await waitSnapshots(page, ["工程甲", "工程乙"]);
    await page.reload({ waitUntil: "load" });
    assert.deepEqual(await offersInTurn(page), ["工程甲", "工程乙"]);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("a second tab does not offer the work of a tab still running, and offers it once that tab is gone", async () => {
    const { page: first, errors } = await freshPage(browser);
    await first.getByLabel("工程名称").fill("甲页工程");
    await first.getByLabel("工程名称").press("Enter");
    await waitSnapshots(first, ["甲页工程"]);
    // The locks the first tab holds, read while it is the only one.
    const firstLocks = await first.evaluate(async () => {
      const { held } = await navigator.locks.query();
      return held.map((l) => l.name);
    });
    const { page: second } = await openPage(browser.context, browser.url);
    await second.waitForSelector(".app-shell", { timeout: 15000 });
    // The start has read the storage once the workbench shows; the live tab's work is not offered.
    assert.equal(await second.locator(".recovery-banner").count(), 0);
    await first.close({ runBeforeUnload: false });
    // A closed tab's locks go when the lock manager lets them go, not when close() returns.
    await second.evaluate(async (names) => {
      while ((await navigator.locks.query()).held.some((l) => names.includes(l.name)))
        await new Promise((ok) => setTimeout(ok, 10));
    }, firstLocks);
    await second.reload({ waitUntil: "load" });
    assert.deepEqual(await offersInTurn(second), ["甲页工程"]);
    assert.deepEqual(errors, []);
    await second.close();
  });

  /** Fills the page's local storage by hand, to the last character. */
  async function fillStorage(page) {
    await page.evaluate(() => {
      for (let chunk = "x".repeat(1 << 20), i = 0; chunk.length > 0;)
        try {
          localStorage.setItem(`filler.${i++}`, chunk);
        } catch {
          chunk = chunk.slice(0, chunk.length >> 1);
        }
    });
  }

  /** Kills `page` as a killed browser would, its timers and writes cut where they are. */
  async function kill(page) {
    const cdp = await page.context().newCDPSession(page);
    void cdp.send("Page.crash").catch(() => {}); // answers with the page gone, if at all
    await new Promise((gone) => page.once("crash", gone));
    await page.close({ runBeforeUnload: false }).catch(() => {});
  }

  /**
   * Work named `name` left by a closed tab, then offered in two tabs A and B; A's timers run on a
   * held clock (the context's: resume it before the pages that follow).
   */
  async function offeredInTwoTabs(name) {
    const { page, errors } = await freshPage(browser);
    await page.getByLabel("工程名称").fill(name);
    await page.getByLabel("工程名称").press("Enter");
    await waitSnapshots(page, [name]);
    await page.close({ runBeforeUnload: false });
    const [a, b] = [await openPage(browser.context, browser.url), await openPage(browser.context, browser.url)];
    await a.page.clock.install();
    await a.page.reload({ waitUntil: "load" });
    for (const tab of [a, b]) await tab.page.locator(".recovery-banner").getByText(name).waitFor({ timeout: WAIT_MS });
    await a.page.clock.pauseAt(await a.page.evaluate(() => Date.now() + 5000));
    return { a, b, errors };
  }

  test("one offer in two tabs: restored in one, it leaves the other's banner, and is offered after that tab is killed at once", async () => {
    // No quiet time passes in A before the kill.
    const { a, b, errors } = await offeredInTwoTabs("样品改");
    await a.page.locator(".recovery-banner").getByRole("button", { name: "恢复工程" }).click();
    await a.page.waitForFunction(() => document.querySelector('input[aria-label="工程名称"]')?.value === "样品改");
    // B is told: its banner no longer offers what A restored, so its 忽略 cannot drop A's copy.
    await b.page.locator(".recovery-banner").waitFor({ state: "detached", timeout: WAIT_MS });
    await kill(a.page);
    // The held clock is the context's: the pages that follow run on time again.
    await a.page.clock.resume();
    await b.page.close({ runBeforeUnload: false });
    const { page: next } = await openPage(browser.context, browser.url);
    next.on("dialog", (d) => void d.accept());
    assert.deepEqual(await offersInTurn(next), ["样品改"]);
    assert.deepEqual([...errors, ...a.errors, ...b.errors], []);
    await next.close();
  });

  test("one offer restored in two tabs on a full storage: each says so at once, and neither's edit goes over the other's only copy", async () => {
    const NO_SPACE = "恢复快照未能保存：浏览器存储空间不足，请尽快保存工程";
    // A's snapshot is written when the test lets its time pass.
    const { a, b, errors } = await offeredInTwoTabs("满前工程");
    for (const tab of [a, b]) await watchMessages(tab.page);
    await fillStorage(a.page);
    const restore = async (tab) => {
      await tab.page.locator(".recovery-banner").getByRole("button", { name: "恢复工程" }).click();
      await tab.page.waitForFunction(
        () => document.querySelector('input[aria-label="工程名称"]')?.value === "满前工程",
      );
      // Its own copy could not be stored: said at once.
      await waitMessage(tab.page, NO_SPACE, { close: false });
    };
    await restore(a);
    if (process.env.PLIANTORA_SHOTS)
      await a.page.screenshot({ path: join(process.env.PLIANTORA_SHOTS, "restore-full.png") });
    await a.page.getByLabel("工程名称").fill("甲改");
    await a.page.getByLabel("工程名称").press("Enter");
    // B still offers it (nothing was written): restored there too.
    await restore(b);
    // A's snapshot of its edit comes due on its held clock (runFor returns once the timers it
    // fired have run): refused, and never written over what B restored.
    await a.page.clock.runFor(2000);
    const texts = await a.page.evaluate(storedSnapshots);
    assert.deepEqual(
      texts.map(([, text]) => JSON.parse(text).name),
      ["满前工程"],
    );
    await kill(b.page);
    await kill(a.page);
    await a.page.clock.resume();
    const { page: next } = await openPage(browser.context, browser.url);
    next.on("dialog", (d) => void d.accept());
    assert.deepEqual(await offersInTurn(next), ["满前工程"]);
    assert.deepEqual([...errors, ...a.errors, ...b.errors], []);
    await next.evaluate(() => localStorage.clear());
    await next.close();
  });

  // The same steps as the unit tests of the lock stand-in (web/project/testLocks.ts), with the same answers.
  test("the browser's locks answer as the stand-in the recovery tests use", async () => {
    const { page, errors } = await openPage(browser.context, browser.url);
    const answers = await page.evaluate(async () => {
      const name = "stand-in.check";
      const task = () => new Promise((ok) => setTimeout(ok, 0));
      const asked = [];
      let end = () => {};
      /** Asks for `lock` with `options`, held until `end()`; resolves once granted. */
      const hold = (lock, options) =>
        new Promise((held) => {
          void navigator.locks.request(lock, options, () => {
            held();
            return new Promise((ok) => (end = ok));
          });
        });
      await hold(name, { mode: "shared" });
      // Released and asked for again in one turn: still held.
      end();
      await navigator.locks.request(name, { ifAvailable: true }, (lock) => void asked.push(lock ? "got" : null));
      // Once the lock manager let it go (when, the page cannot tell).
      while ((await navigator.locks.query()).held.some((l) => l.name === name)) await task();
      await navigator.locks.request(name, { ifAvailable: true }, (lock) => void asked.push(lock ? "got" : null));
      const order = [];
      const queued = "stand-in.queue";
      await hold(queued, {});
      const shared = [
        navigator.locks.request(queued, { mode: "shared" }, () => void order.push("b shared")),
        navigator.locks.request(queued, { mode: "shared" }, () => void order.push("a shared")),
      ];
      await navigator.locks.request(
        queued,
        { ifAvailable: true, mode: "shared" },
        (lock) => void order.push(`b ${lock ? "got" : "refused"}`),
      );
      const state = await navigator.locks.query();
      const pending = state.pending.filter((l) => l.name === queued).map((l) => l.mode);
      end();
      await Promise.all(shared);
      return { asked, order, pending };
    });
    assert.deepEqual(answers, {
      asked: [null, "got"],
      order: ["b refused", "b shared", "a shared"],
      pending: ["shared", "shared"],
    });
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("a lone tab on a full storage writes its later edits over the offered snapshot it restored; 保存 removes it", async () => {
    const NO_SPACE = "恢复快照未能保存：浏览器存储空间不足，请尽快保存工程";
    const { page: left } = await freshPage(browser);
    await left.getByLabel("工程名称").fill("满前工程");
    await left.getByLabel("工程名称").press("Enter");
    await waitSnapshots(left, ["满前工程"]);
    await left.close({ runBeforeUnload: false });
    const { page, errors } = await openPage(browser.context, browser.url);
    page.on("dialog", (d) => void d.accept());
    await watchMessages(page);
    await page.locator(".recovery-banner").getByText("满前工程").waitFor({ timeout: WAIT_MS });
    await fillStorage(page);
    await page.locator(".recovery-banner").getByRole("button", { name: "恢复工程" }).click();
    await waitMessage(page, NO_SPACE, { close: false });
    // Each later edit goes over the offered snapshot, one of the same length in place.
    for (const name of ["甲改一", "甲改二"]) {
      await page.getByLabel("工程名称").fill(name);
      await page.getByLabel("工程名称").press("Enter");
      await waitSnapshots(page, [name]);
    }
    // Saved: nothing is left to offer.
    await saveDownload(page);
    await waitMessage(page, "工程已保存");
    await waitSnapshots(page, []);
    await kill(page);
    const { page: next } = await openPage(browser.context, browser.url);
    await next.waitForSelector(".app-shell", { timeout: WAIT_MS });
    assert.equal(await next.locator(".recovery-banner").count(), 0);
    assert.deepEqual(errors, []);
    await next.evaluate(() => localStorage.clear());
    await next.close();
  });

  test("on an origin without locks, a second tab neither offers nor removes a running tab's work; once that tab is killed, it is offered", async () => {
    // A made-up host name on this machine: not a secure origin, so the page has no locks.
    const insecure = await openBrowser("dist", ["--host-resolver-rules=MAP pliantora.test 127.0.0.1"]);
    try {
      const site = { ...insecure, url: insecure.url.replace("127.0.0.1", "pliantora.test"), dir: "dist" };
      const { page: a, errors } = await freshPage(site);
      assert.deepEqual(await a.evaluate(() => [window.isSecureContext, "locks" in navigator]), [false, false]);
      await a.getByLabel("工程名称").fill("甲页工程");
      await a.getByLabel("工程名称").press("Enter");
      await waitSnapshots(a, ["甲页工程"]);
      const { page: b } = await openPage(insecure.context, site.url);
      await waitForApp(b, ".app-shell");
      assert.equal(await b.locator(".recovery-banner").count(), 0);
      await kill(a);
      assert.deepEqual(await snapshotNames(b), ["甲页工程"]);
      // A start after the killed tab's lease ran out offers its work.
      await b.clock.install({ time: Date.now() + 10 * 60_000 });
      await b.reload({ waitUntil: "load" });
      b.on("dialog", (d) => void d.accept());
      assert.deepEqual(await offersInTurn(b), ["甲页工程"]);
      assert.deepEqual(errors, []);
    } finally {
      await insecure.close();
    }
  });

  test("undone past a save, the state the file no longer holds is kept and offered after a kill", async () => {
    const { page, errors } = await freshPage(browser);
    await loadSample(page, "插接结构");
    await editWidth(page);
    await waitSnapshots(page, ["插接结构"]);
    await saveDownload(page);
    await waitMessage(page, "工程已保存");
    assert.deepEqual(await snapshotNames(page), []);
    // Back to the sample as it came: no file holds that now.
    await page.getByRole("button", { name: "撤销", exact: true }).click();
    await waitSnapshots(page, ["插接结构"]);
    await kill(page);
    const { page: next } = await openPage(browser.context, browser.url);
    next.on("dialog", (d) => void d.accept());
    assert.deepEqual(await offersInTurn(next), ["插接结构"]);
    assert.deepEqual(errors, []);
    await next.close();
  });

  test("saved work is not offered at the next start, nor an ignored offer", async () => {
    const { page, errors, dialogs } = await freshPage(browser);
    const banner = page.locator(".recovery-banner");
    await loadSample(page, "插接结构");
    await editWidth(page);
    await waitSnapshots(page, ["插接结构"]);
    const saved = await saveDownload(page);
    assert.equal(JSON.parse(saved.text).sheets.length, 2);
    await waitMessage(page, "工程已保存");
    assert.deepEqual(await snapshotNames(page), []);
    // Nothing unsaved: leaving asks nothing, and the next start offers nothing.
    await page.reload({ waitUntil: "load" });
    // The banner comes with the workbench's first frame, or not at all.
    await waitForApp(page, ".app-shell");
    assert.deepEqual([dialogs, await banner.count()], [[], 0]);

    // An offer ignored with nothing unsaved on screen is gone for good.
    await loadSample(page, "插接结构");
    await editWidth(page);
    await waitSnapshots(page, ["插接结构"]);
    await page.reload({ waitUntil: "load" });
    await banner.getByRole("button", { name: "忽略" }).click();
    await banner.waitFor({ state: "detached" });
    await page.reload({ waitUntil: "load" });
    await waitForApp(page, ".app-shell");
    assert.equal(await banner.count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("crash screen (test page)", () => {
  let browser;
  before(async () => {
    browser = { ...(await openBrowser("dist-e2e")), dir: "dist-e2e" };
  });
  after(async () => browser?.close());

  const card = (page) => page.locator(".crash-screen [role=alert]");

  test("before any project: no record to export, then the stored snapshot as it was", async () => {
    const { page } = await freshPage(browser, "crash.html?early");
    await card(page).waitFor();
    await page.getByRole("button", { name: "保存恢复副本" }).click();
    await page.getByText("保存未完成：Error: 没有可导出的工程记录").waitFor();

    const stored = '{"format":"pliantora","name":"快照"}';
    await page.evaluate(([key, text]) => localStorage.setItem(key, text), [RECOVERY_KEY, stored]);
    const copy = await saveDownload(page, page.getByRole("button", { name: "保存恢复副本" }));
    assert.equal(copy.name, "Pliantora_恢复副本.pliantora");
    assert.equal(copy.text, stored);
    await page.close();
  });

  test("the crash screen is one centred card with a primary and an outlined button, at any window size", async () => {
    const { page } = await freshPage(browser, "crash.html?early");
    await card(page).waitFor();
    for (const size of [
      { width: 1440, height: 960 },
      { width: 1000, height: 720 },
    ]) {
      await page.setViewportSize(size);
      const look = await page.evaluate(() => {
        const card = document.querySelector(".crash-screen [role=alert]");
        const box = (el) => el.getBoundingClientRect();
        const style = (el) => getComputedStyle(el);
        const button = (name) => [...card.querySelectorAll("button")].find((b) => b.textContent.trim() === name);
        const looks = (el) => ({
          top: box(el).top,
          height: box(el).height,
          bg: style(el).backgroundColor,
          color: style(el).color,
          border: style(el).borderTopColor,
        });
        const c = box(card);
        return {
          centre: [c.left + c.width / 2 - innerWidth / 2, c.top + c.height / 2 - innerHeight / 2],
          width: c.width,
          radius: parseFloat(style(card).borderTopLeftRadius),
          align: style(card).textAlign,
          cards: document.querySelectorAll(".crash-screen").length,
          primary: looks(button("重新载入")),
          outlined: looks(button("保存恢复副本")),
        };
      });
      assert.equal(look.cards, 1);
      assert.ok(
        Math.abs(look.centre[0]) <= 1 && Math.abs(look.centre[1]) <= 1,
        `card centred at ${size.width} x ${size.height}: ${look.centre}`,
      );
      assert.ok(
        look.width > 300 && look.width < size.width - 40 && look.radius > 0 && look.align === "center",
        JSON.stringify(look),
      );
      const accent = "rgb(47, 111, 228)";
      assert.deepEqual(
        [look.primary.bg, look.primary.color, look.primary.border],
        [accent, "rgb(255, 255, 255)", accent],
      );
      assert.deepEqual([look.outlined.bg, look.outlined.border], ["rgb(255, 255, 255)", accent]);
      assert.notEqual(look.outlined.color, "rgb(255, 255, 255)");
      assert.deepEqual(
        [look.outlined.top, look.outlined.height],
        [look.primary.top, look.primary.height],
        "one row of equal buttons",
      );
    }
    await page.close();
  });

  test("a render failure shows the crash screen; the recovery copy downloads and reload offers the project", async () => {
    const { page } = await freshPage(browser, "crash.html");
    await loadSample(page, "折叠托盘");
    await editWidth(page);
    await waitSnapshots(page, ["折叠托盘"]);
    const [[, before]] = await page.evaluate(storedSnapshots);

    await page.evaluate(() => window.dispatchEvent(new Event("pliantora-test:crash")));
    await card(page).waitFor();
    assert.equal((await card(page).locator("h1").textContent()).trim(), "编辑界面发生异常");
    assert.match(await card(page).locator("details").textContent(), /错误详情[\s\S]*测试用渲染故障/);
    const record = await page.evaluate(() => JSON.parse(localStorage.getItem("pliantora.error.v1")));
    assert.equal(record.version, "0.9.0");
    assert.equal(record.message, "测试用渲染故障");
    assert.ok(record.componentStack.length > 0);

    const copy = await saveDownload(page, page.getByRole("button", { name: "保存恢复副本" }));
    assert.equal(copy.name, "折叠托盘_恢复副本.pliantora");
    assert.equal(JSON.parse(copy.text).name, "折叠托盘_恢复副本");
    await page.getByText("恢复副本已保存。").waitFor();

    await Promise.all([page.waitForEvent("load"), page.getByRole("button", { name: "重新载入" }).click()]);
    await page.locator(".recovery-banner").waitFor();
    assert.match(await page.locator(".recovery-banner").textContent(), /发现恢复工程：\s*折叠托盘/);
    // The state stored before the crash is an ordinary snapshot (the same text when nothing changed since).
    assert.equal(await page.evaluate(() => localStorage.getItem("pliantora.recovery.beforeCrash")), null);
    assert.ok((await page.evaluate(storedSnapshots)).some(([, text]) => text === before));
    await page.close();
  });

  test("with the storage full, 重新载入 says the newest changes could not be kept and stays, so the copy can still be saved", async () => {
    const { page } = await freshPage(browser, "crash.html");
    await loadSample(page, "折叠托盘");
    await editWidth(page);
    await waitSnapshots(page, ["折叠托盘"]);
    // The storage filled up by something else; the next edit cannot be stored.
    await page.evaluate(() => {
      let n = 0;
      for (const size of [1_000_000, 100_000, 10_000, 1_000, 100, 10])
        try {
          for (;;) localStorage.setItem(`filler.${n++}`, "x".repeat(size));
        } catch {
          // full at this size
        }
    });
    await editWidth(page, "250");
    await page.locator(".toast-text", { hasText: "浏览器存储空间不足" }).waitFor();

    await page.evaluate(() => window.dispatchEvent(new Event("pliantora-test:crash")));
    await card(page).waitFor();
    await page.getByRole("button", { name: "重新载入" }).click();
    const notice = card(page).locator(".crash-notice");
    await notice.waitFor();
    assert.match(await notice.textContent(), /最近的修改未能保留.*存储空间不足/);
    assert.equal(await card(page).count(), 1, "the crash screen stays");

    const copy = await saveDownload(page, page.getByRole("button", { name: "保存恢复副本" }));
    assert.equal(JSON.parse(copy.text).name, "折叠托盘_恢复副本");
    await page.getByText("恢复副本已保存。").waitFor();
    // Told once, the next press reloads.
    await Promise.all([page.waitForEvent("load"), page.getByRole("button", { name: "重新载入" }).click()]);
    await page.locator(".recovery-banner").getByText("折叠托盘").waitFor();
    await page.evaluate(() => localStorage.clear());
    await page.close();
  });
});
