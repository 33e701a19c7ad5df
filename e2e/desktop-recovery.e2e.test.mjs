// The recovery offer across runs of the desktop host: work done while an offer waits survives a
// close with 是 and a killed program, and comes back first; saved work is not offered again. A
// program the system asks to end keeps what the page stored, and the edit its snapshot timer was
// still waiting to write.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  hostPath,
  makeHome,
  requestClose,
  sleep,
  startHost,
  stopDisplay,
  waitFor,
  whenBuilt,
} from "./desktop-harness.mjs";
import { editWidth, loadSample, NAME, rename } from "./desktop-workbench.mjs";
import { WAIT_MS, clickWhenReady, waitForApp } from "./limits.mjs";
import { withLongOutlines } from "./longOutlines.mjs";
import { waitMessage, watchMessages } from "./messages.mjs";

const BANNER = ".recovery-banner";

after(() => stopDisplay());

async function started(home) {
  const host = await startHost({ home, dialogs: { message: "Yes" } });
  await waitForApp(host.page);
  return host;
}

/** The name the recovery banner offers, or null when none shows within `ms`. */
async function offered(page, ms = WAIT_MS) {
  const banner = await page.waitForSelector(BANNER, { timeout: ms }).catch(() => null);
  if (!banner) return null;
  return page.$eval(`${BANNER} strong`, (el) => el.textContent);
}

/** The texts of the snapshots the page's database holds. */
const storedTexts = (page) =>
  page.evaluate(
    () =>
      new Promise((ok, fail) => {
        const opening = indexedDB.open("pliantora");
        opening.onerror = () => fail(opening.error);
        opening.onsuccess = () => {
          const read = opening.result.transaction("recovery").objectStore("recovery").getAll();
          read.onsuccess = () => {
            opening.result.close();
            ok(read.result);
          };
        };
      }),
  );

/** The names of the projects the page's database holds snapshots of. */
const storedNames = async (page) => (await storedTexts(page)).map((t) => JSON.parse(t).name);

/** Waits until the page's database holds a snapshot of the project named `name`. */
const waitStored = (page, name) =>
  waitFor(async () => (await storedNames(page)).includes(name), { timeout: WAIT_MS, what: `${name} stored` });

async function answer(page, button) {
  await clickWhenReady(page, `${BANNER} button`, button);
}

async function ended(host) {
  assert.deepEqual(await Promise.race([host.exited, sleep(20000).then(() => "still running")]), {
    code: 0,
    signal: null,
  });
  await host.stop();
}

const ends = {
  "close with 是": async (host) => {
    requestClose(host);
    await ended(host);
  },
  kill: async (host) => {
    process.kill(-host.proc.pid, "SIGKILL");
    await host.exited;
    await host.stop();
  },
};

describe("recovery across runs of the desktop host", whenBuilt(hostPath("pliantora-test-host")), () => {
  const table = [
    ...Object.entries(ends).map(([how, end]) => [
      `offer pending → edit → ${how}: the next start offers the edit, then the older`,
      async (home) => {
        // A first run leaves a sample edited, unsaved.
        let host = await started(home);
        await loadSample(host.page, "插接结构");
        await editWidth(host.page);
        await waitStored(host.page, "插接结构");
        await ends["close with 是"](host);

        host = await started(home);
        assert.equal(await offered(host.page), "插接结构");
        await loadSample(host.page, "外盒与内衬");
        await rename(host.page, "改名工程");
        await waitStored(host.page, "改名工程");
        await end(host);

        host = await started(home);
        try {
          assert.equal(await offered(host.page), "改名工程");
          await answer(host.page, "恢复工程");
          await host.page.waitForFunction(
            (sel) => document.querySelector(sel).value === "改名工程",
            { timeout: WAIT_MS },
            NAME,
          );
          await waitFor(async () => (await offered(host.page, 1000)) === "插接结构", { what: "the older offer" });
          await answer(host.page, "忽略");
          await host.page.waitForSelector(BANNER, { hidden: true, timeout: WAIT_MS });
        } finally {
          await host.stop();
        }
      },
    ]),
    [
      "saved and closed → no offer",
      async (home) => {
        let host = await started(home);
        await loadSample(host.page, "插接结构");
        await editWidth(host.page);
        await waitStored(host.page, "插接结构");
        host.setDialogs({ save: join(home, "files", "盒") });
        await host.page.click('button[title="保存工程 Ctrl+S"]');
        await host.page.waitForFunction(
          () => document.querySelector(".project-title small")?.textContent === "本地工作区",
          { timeout: 15000 },
        );
        await waitFor(async () => (await storedNames(host.page)).length === 0, {
          what: "the saved work's snapshot gone",
        });
        requestClose(host);
        await ended(host);
        assert.equal(
          host.dialogLog().some((d) => d.dialog === "message"),
          false,
          "nothing unsaved: closing asks nothing",
        );

        host = await started(home);
        try {
          assert.equal(await offered(host.page, 3000), null);
        } finally {
          await host.stop();
        }
      },
    ],
  ];

  test("asked by the system to end (SIGTERM), the program ends as a closed window does and keeps the page's storage", async () => {
    const home = makeHome();
    try {
      const host = await started(home);
      await host.page.evaluate(() => localStorage.setItem("pliantora.split", "0.45"));
      process.kill(host.proc.pid, "SIGTERM");
      await ended(host);
      const again = await started(home);
      try {
        assert.equal(await again.page.evaluate(() => localStorage.getItem("pliantora.split")), "0.45");
      } finally {
        await again.stop();
      }
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });

  test("asked by the system to end 0, 100 or 300 ms after an edit, the program keeps the edit for the next start", async () => {
    for (const ms of [0, 100, 300]) {
      const home = makeHome();
      try {
        let host = await started(home);
        await loadSample(host.page, "插接结构");
        await rename(host.page, `编辑后${ms}毫秒`);
        await sleep(ms);
        process.kill(host.proc.pid, "SIGTERM");
        await ended(host);
        host = await started(home);
        try {
          assert.equal(await offered(host.page), `编辑后${ms}毫秒`);
        } finally {
          await host.stop();
        }
      } finally {
        rmSync(home, { recursive: true, force: true });
      }
    }
  });

  test("work a new project replaced on screen stays offered after SIGTERM, after the new one", async () => {
    const home = makeHome();
    const newProject = (page) => page.click('button[title="新建工程"]');
    try {
      let host = await started(home);
      await newProject(host.page);
      await rename(host.page, "工程丙");
      await waitFor(async () => (await storedNames(host.page)).includes("工程丙"), { what: "工程丙 stored" });
      await newProject(host.page);
      await host.page.waitForFunction((sel) => document.querySelector(sel).value === "未命名纸结构", {}, NAME);
      // Stored once edited.
      await editWidth(host.page);
      await waitFor(async () => (await storedNames(host.page)).includes("未命名纸结构"), {
        what: "the new project stored",
      });
      process.kill(host.proc.pid, "SIGTERM");
      await ended(host);
      host = await started(home);
      try {
        assert.equal(await offered(host.page), "未命名纸结构");
        await answer(host.page, "忽略");
        await waitFor(async () => (await offered(host.page, 1000)) === "工程丙", { what: "the replaced work offered" });
      } finally {
        await host.stop();
      }
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });

  test("snapshots left in local storage, by an earlier version or by a run without the database, move to the database once and are offered", async () => {
    const home = makeHome();
    const key = "pliantora.recovery.v1";
    const inLocalStorage = (page, key) => page.evaluate((key) => localStorage.getItem(key), key);
    try {
      // An earlier version kept the snapshot in local storage and had no database.
      let host = await started(home);
      await loadSample(host.page, "插接结构");
      await editWidth(host.page);
      await waitStored(host.page, "插接结构");
      const text = (await storedTexts(host.page)).find((t) => JSON.parse(t).name === "插接结构");
      await host.page.evaluate(
        ([key, text]) => localStorage.setItem(key, JSON.stringify({ ...JSON.parse(text), name: "旧版快照" })),
        [key, text],
      );
      await ends["close with 是"](host);
      rmSync(join(home, "data", "com.pliantora.studio", "webview", "IndexedDB"), { recursive: true, force: true });

      host = await started(home);
      assert.equal(await offered(host.page), "旧版快照");
      // Moved: local storage keeps no copy a later start could offer again.
      await waitFor(async () => (await inLocalStorage(host.page, key)) === null, {
        what: "the copy in local storage gone",
      });
      // A run that found the database too slow to open kept its work in local storage.
      const slow = `pliantora.recovery.v1.${Date.now() + 60000}.slow`;
      await host.page.evaluate(
        ([key, text]) => localStorage.setItem(key, JSON.stringify({ ...JSON.parse(text), name: "无库运行" })),
        [slow, text],
      );
      await ends["close with 是"](host);
      host = await started(home);
      try {
        assert.equal(await offered(host.page), "无库运行");
        await waitFor(async () => (await inLocalStorage(host.page, slow)) === null, {
          what: "the copy in local storage gone",
        });
        await answer(host.page, "忽略");
        await waitFor(async () => (await offered(host.page, 1000)) === "旧版快照", { what: "the older offer" });
      } finally {
        await host.stop();
      }
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });

  test("a project too large for a snapshot: replacing it asks first and closing promises no snapshot; with a snapshot neither is asked so", async () => {
    const home = makeHome();
    const REPLACE = "当前工程最近的修改未能存入本地恢复快照，替换后关闭程序将无法恢复。是否继续？";
    const LOST = "当前工程尚未保存，最近的修改未能存入本地恢复快照。是否退出？退出后这些修改将丢失。";
    const KEPT = "当前工程尚未保存。是否退出？本地恢复快照会保留。";
    const NOTHING = "当前工程没有需要保留的修改。是否退出？";
    // The page is busy for seconds with such a project.
    const LONG = 120000;
    const questions = (host) =>
      host
        .dialogLog()
        .filter((d) => d.dialog === "message")
        .map((d) => d.message);
    const newProject = (page) => page.click('button[title="新建工程"]');
    try {
      const host = await startHost({ home, dialogs: { message: "No" } });
      try {
        await waitForApp(host.page);
        await watchMessages(host.page);
        // A new project as it came holds nothing a snapshot would keep, and the question says so.
        await newProject(host.page);
        await host.page.waitForFunction(
          () => document.querySelector(".project-title small")?.textContent === "未保存",
          {
            timeout: WAIT_MS,
          },
        );
        requestClose(host);
        await waitFor(() => questions(host).length > 0, { what: "the close question of a new project" });
        assert.deepEqual(questions(host), [NOTHING]);
        // Kept in a snapshot: 新建 asks nothing, the close question promises the snapshot.
        await rename(host.page, "小工程");
        await waitStored(host.page, "小工程");
        await newProject(host.page);
        await host.page.waitForFunction((sel) => document.querySelector(sel).value === "未命名纸结构", {}, NAME);
        await editWidth(host.page);
        requestClose(host);
        await waitFor(() => questions(host).length > 1, { what: "the close question" });
        assert.deepEqual(questions(host), [NOTHING, KEPT]);

        // A file whose project passes 20 MB once opened: no snapshot of it can be written.
        host.setDialogs({ save: join(home, "files", "空"), message: "No" });
        await host.page.click('button[title="保存工程 Ctrl+S"]');
        await waitMessage(host.page, "工程已保存");
        const big = join(home, "files", "大.pliantora");
        writeFileSync(
          big,
          JSON.stringify(withLongOutlines(JSON.parse(readFileSync(join(home, "files", "空.pliantora"), "utf8")), 15)),
        );
        host.setDialogs({ open: big, message: "No" });
        await host.page.click('button[title="打开工程 Ctrl+O"]');
        await waitMessage(host.page, (t) => t.startsWith("工程已打开"), { timeout: LONG });
        // One keystroke, one commit of the big project.
        await host.page.$eval(NAME, (el) => {
          el.focus();
          el.select();
        });
        await host.page.keyboard.type("改");
        await host.page.$eval(NAME, (el) => el.blur());
        await waitMessage(host.page, (t) => t.includes("20 MB"), { timeout: LONG });
        // 新建 asks first; its No keeps the work on screen.
        await newProject(host.page);
        await waitFor(() => questions(host).length > 2, { what: "the replace question", timeout: LONG });
        requestClose(host);
        await waitFor(() => questions(host).length > 3, { what: "the close question", timeout: LONG });
        assert.deepEqual(questions(host), [NOTHING, KEPT, REPLACE, LOST]);
        assert.equal(await host.page.$eval(NAME, (el) => el.value), "改");
        host.setDialogs({ message: "Yes" });
        requestClose(host);
        await ended(host);
      } finally {
        await host.stop();
      }
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });

  for (const [name, run] of table)
    test(name, async () => {
      const home = makeHome();
      try {
        await run(home);
      } finally {
        rmSync(home, { recursive: true, force: true });
      }
    });
});
