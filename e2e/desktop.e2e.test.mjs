// The desktop host, driven through its real command channel: the executable runs under a display
// with remote debugging on 127.0.0.1 and the page client of cdp.mjs attaches to its page.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  dialogLogOf,
  ensureDisplay,
  freePort,
  hostEnv,
  hostPath,
  makeHome,
  requestClose,
  runToEnd,
  sleep,
  startHost,
  stopDisplay,
  TITLE,
  waitFor,
  whenBuilt,
  windowFrames,
  windowToolPath,
} from "./desktop-harness.mjs";
import { WAIT_MS, waitForApp } from "./limits.mjs";

const PROJECT = JSON.stringify({ format: "pliantora", version: 11, name: "盒子", sheets: [] }, null, 2);
const CLOSE_EVENT = "pliantora://close-requested";
/** Asked by the host itself when the page cannot answer a close request. */
const HOST_CLOSE_QUESTION = "编辑界面没有响应。是否退出？尚未存入本地恢复快照的修改将丢失。";

after(() => stopDisplay());

// The host is built by `make native` (part of `make test`); without it there is nothing to drive.
const hostBuilt = whenBuilt(hostPath("pliantora"), hostPath("pliantora-test-host"));

/**
 * Takes the close request over from the workbench's own guard: registers a listener that only
 * counts requests (and keeps the window), then removes the listeners registered before it.
 */
/** Makes the page busy for `ms` and waits until it stops answering, so a close request finds it hung. */
async function hang(host, ms) {
  await host.page.evaluate(
    (ms) =>
      setTimeout(() => {
        const end = Date.now() + ms;
        while (Date.now() < end);
      }, 50),
    ms,
  );
  await waitFor(
    async () => (await Promise.race([host.page.evaluate(() => "answers"), sleep(2000).then(() => "hung")])) === "hung",
    { what: "the page to hang" },
  );
}

async function takeOverClose(host) {
  // The workbench registers its own close guard once it has mounted; ours must come after it so
  // that the unlisten loop below removes the workbench's. Event ids count up from 1 and the guard
  // is the page's only listener: ours has an id above the count of our own tries once it is there.
  await waitForApp(host.page);
  let tries = 0;
  const mine = await waitFor(
    async () => {
      const id = await host.page.evaluate(async (event) => {
        const internals = window.__PLIANTORA_INTERNALS__;
        window.closeRequests = 0;
        const handler = internals.transformCallback(() => {
          window.closeRequests++;
        });
        return internals.invoke("plugin:event|listen", { event, target: { kind: "Window", label: "main" }, handler });
      }, CLOSE_EVENT);
      if (id > ++tries) return id;
      await host.invoke("plugin:event|unlisten", { event: CLOSE_EVENT, eventId: id });
      return null;
    },
    { what: "the workbench's close guard" },
  );
  for (let id = 1; id < mine; id++) await host.invoke("plugin:event|unlisten", { event: CLOSE_EVENT, eventId: id });
  return mine;
}

describe("shipped executable", hostBuilt, () => {
  let host;
  before(async () => {
    host = await startHost({ exe: "pliantora" });
  });
  after(async () => {
    await host?.stop();
    host?.cleanup();
  });

  test("opens the window with the embedded page under its policy", async () => {
    const { page } = host;
    assert.equal(await page.title(), TITLE);
    await waitForApp(page);
    assert.equal(await page.evaluate(() => window.__PLIANTORA_HOST__), true);
    assert.equal(page.url(), "pliantora://app/");

    const meta = await page.evaluate(() => {
      const first = document.head.firstElementChild;
      return { http: first.getAttribute("http-equiv"), content: first.getAttribute("content") };
    });
    assert.equal(meta.http, "Content-Security-Policy");
    const directives = meta.content.split("; ");
    assert.deepEqual(
      directives.map((d) => d.split(" ")[0]),
      ["default-src", "img-src", "style-src", "script-src", "worker-src", "connect-src"],
    );
    assert.equal(directives[1], "img-src 'self' pliantora://app blob: data:");
    assert.equal(directives[5], "connect-src pliantora://app 'self'");
    // The head: the main script, the module preloads (interop helpers, 3D library, PDF writer),
    // then the style sheet, all cross-origin.
    const head = await page.evaluate(() =>
      [...document.head.querySelectorAll("script, link[rel=modulepreload], link[rel=stylesheet]")].map((e) => [
        e.tagName === "SCRIPT" ? `script:${e.type}` : e.rel,
        e.hasAttribute("crossorigin"),
        new URL(e.src || e.href).pathname.replace(/-[\w-]{8}\.(js|css)$/, ""),
      ]),
    );
    assert.deepEqual(
      head.map(([kind]) => kind),
      ["script:module", "modulepreload", "modulepreload", "modulepreload", "stylesheet"],
    );
    assert.ok(head.every(([, cross]) => cross));
    assert.deepEqual(
      head
        .slice(1, 4)
        .map(([, , name]) => name)
        .sort(),
      ["/assets/pdf", "/assets/rolldown-runtime", "/assets/three"],
    );
    // The served main script has its hash source (its name carries its content hash, so the file
    // of that name in the page build has the same bytes).
    const main = await page.evaluate(() => new URL(document.querySelector("script[type=module]").src).pathname);
    const built = join("dist", main);
    if (existsSync(built)) {
      const digest = createHash("sha256").update(readFileSync(built)).digest("base64");
      assert.ok(meta.content.includes(`'sha256-${digest}'`), main);
    }
    // The policy holds: no connection to other origins.
    const fetched = await page.evaluate(() =>
      fetch("https://example.test/").then(
        () => "fetched",
        (e) => String(e),
      ),
    );
    assert.match(fetched, /TypeError/);
  });

  test("window is 1440 × 960, centred, titled, at least 1000 × 720", async () => {
    assert.deepEqual((await host.invoke("plugin:window|inner_size", { label: "main" })).value, {
      width: 1440,
      height: 960,
    });
    const screen = (await host.invoke("plugin:window|current_monitor", { label: "main" })).value.size;
    assert.deepEqual((await host.invoke("plugin:window|inner_position", { label: "main" })).value, {
      x: Math.floor((screen.width - 1440) / 2),
      y: Math.floor((screen.height - 960) / 2),
    });
    assert.equal((await host.invoke("plugin:window|title", { label: "main" })).value, TITLE);
    assert.equal((await host.invoke("plugin:window|is_visible", { label: "main" })).value, true);
    const shot = await host.page.screenshot();
    assert.ok(shot.length > 1000);
  });

  test("numbers from the page are range-checked before use", async () => {
    assert.deepEqual(await host.invoke("plugin:window|monitor_from_point", { x: 1e300, y: 0 }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await host.invoke("plugin:window|monitor_from_point", { x: -3e9, y: 10 }), {
      ok: true,
      value: null,
    });
    const inside = await host.invoke("plugin:window|monitor_from_point", { x: 10.7, y: 10 });
    assert.equal(typeof inside.value?.name, "string");
    assert.deepEqual(await host.invoke("plugin:event|unlisten", { event: "x", eventId: 2 ** 40 }), {
      ok: false,
      error: "invalid args `eventId` for command `unlisten`: invalid value: integer `1099511627776`, expected u32",
    });
  });

  test("refuses host services the table does not allow", async () => {
    for (const cmd of [
      "plugin:fs|read",
      "plugin:fs|remove",
      "plugin:window|close",
      "plugin:window|set_title",
      "plugin:updater|check",
    ]) {
      assert.deepEqual(await host.invoke(cmd, {}), { ok: false, error: `Command ${cmd} not allowed by ACL` });
    }
    assert.deepEqual(await host.invoke("plugin:menu|new", {}), {
      ok: false,
      error: "Command plugin:menu|new not implemented",
    });
  });

  test("answers names nothing handles with not found, exactly as sent", async () => {
    for (const cmd of ["Save_project_atomic", " save_project_atomic", "bridge_nexts", "check_updates"]) {
      assert.deepEqual(await host.invoke(cmd), { ok: false, error: `Command ${cmd} not found` });
    }
  });

  test("desktop commands are callable and check their arguments", async () => {
    const r = await host.invoke("save_project_atomic", { path: 5 });
    assert.equal(
      r.error,
      "invalid args `path` for command `save_project_atomic`: invalid type: integer `5`, expected a string",
    );
    const notPicked = join(host.home, "files", "x.pliantora");
    assert.deepEqual(await host.invoke("save_project_atomic", { path: notPicked, contents: PROJECT }), {
      ok: false,
      error: `forbidden path: ${notPicked}`,
    });
    assert.equal(existsSync(notPicked), false);
    // A call beyond the channel's bound is refused before it crosses; the channel still works.
    const oversized = await host.page.evaluate(() =>
      window.__PLIANTORA_INTERNALS__
        .invoke("save_project_atomic", { path: "/x.pliantora", contents: "x".repeat(121_000_000) })
        .then(
          () => "answered",
          (e) => e,
        ),
    );
    assert.equal(oversized, "请求数据过大，未处理");
    assert.equal((await host.invoke("save_project_atomic", { path: 5 })).ok, false);
  });

  test("refuses calls without the channel key, and answers every one of them", async () => {
    await host.page.evaluate(() => {
      const transport = qt.webChannelTransport;
      const previous = transport.onmessage;
      const forged = new Set([999001, 999002, 999003, 999004]);
      const seen = { replies: {}, responses: {}, restore: () => (transport.onmessage = previous) };
      window.__forged = seen;
      transport.onmessage = (message) => {
        const data = JSON.parse(message.data);
        if (data.type === 10 && forged.has(data.id)) {
          seen.responses[data.id] = data.data; // the channel's own answer to our forged messages
          return;
        }
        if (data.type === 1 && data.args && String(data.args[0]).startsWith("forged"))
          seen.replies[data.args[0]] = data.args.slice(1);
        previous(message);
      };
      const send = (id, method, args) =>
        transport.send(JSON.stringify({ type: 6, object: "pliantora", method, id, args }));
      const message = JSON.stringify({ message: "x" });
      // Forged calls straight onto the transport: a guessed key, no key at all; then the page's
      // acknowledgement of an event with a guessed key and without one.
      send(999001, "call", ["00000000000000000000", "forged-1", "plugin:dialog|message", message, false, "{}"]);
      send(999002, "call", ["forged-2", "plugin:dialog|message", message, false, "{}"]);
      send(999003, "delivered", ["00000000000000000000", 1, true]);
      send(999004, "delivered", [1, true]);
    });
    const answered = () =>
      host.page.evaluate(
        () => Object.keys(window.__forged.responses).length >= 4 && Object.keys(window.__forged.replies).length >= 2,
      );
    await waitFor(answered, { timeout: WAIT_MS, interval: 20, what: "the answers to the forged calls" }).catch(
      () => {},
    );
    const seen = await host.page.evaluate(() => {
      window.__forged.restore();
      return { replies: window.__forged.replies, responses: window.__forged.responses };
    });
    const refusal = "invalid channel key";
    assert.deepEqual(seen.replies, {
      "forged-1": [false, JSON.stringify(refusal)],
      "forged-2": [false, JSON.stringify(refusal)],
    });
    assert.deepEqual(seen.responses, { 999001: refusal, 999002: refusal, 999003: refusal, 999004: refusal });
    // The real channel still works afterwards.
    assert.equal((await host.invoke("plugin:window|is_visible", { label: "main" })).value, true);
  });

  test("a second launch hands over, exits 0 and changes nothing", async () => {
    // With a file path among its arguments: the file is not opened.
    const file = join(host.home, "files", "given.pliantora");
    writeFileSync(file, PROJECT);
    const second = runToEnd(hostPath("pliantora"), hostEnv(host.home, { DISPLAY: await ensureDisplay() }), 20000, [
      file,
    ]);
    assert.equal(second.status, 0, second.stderr);
    assert.ok(second.ms < 8000, `second launch took ${second.ms} ms`);
    assert.equal(host.ended, null);
    assert.equal((await host.invoke("plugin:window|is_visible", { label: "main" })).value, true);
    assert.equal((await host.invoke("plugin:window|get_all_windows", { label: "main" })).value.length, 1);
    assert.equal(host.page.url(), "pliantora://app/");
    assert.deepEqual(await host.invoke("plugin:fs|read_text_file", { path: file }), {
      ok: false,
      error: `forbidden path: ${file}`,
    });
  });

  test("keeps the view on the app's own origin", async () => {
    const { page } = host;
    await page.evaluate(() => {
      const a = document.createElement("a");
      a.href = "https://example.test/";
      document.body.append(a);
      a.click();
    });
    await page.evaluate(() => {
      location.href = "file:///etc/passwd";
    });
    await sleep(300);
    assert.equal(page.url(), "pliantora://app/");
    assert.equal(await page.evaluate(() => window.__PLIANTORA_HOST__), true);
  });

  test("dropped files reach the page's drop events but never replace the page", async () => {
    const file = join(host.home, "files", "dropped.pliantora");
    writeFileSync(file, PROJECT);
    const session = await host.page.createCDPSession();
    const drop = async () => {
      const data = { items: [], files: [file], dragOperationsMask: 1 };
      for (const type of ["dragEnter", "dragOver", "drop"])
        await session.send("Input.dispatchDragEvent", { type, x: 300, y: 300, data });
      await sleep(400);
    };
    await drop(); // nobody handles it: a browser would open the file in place of the page
    assert.equal(host.page.url(), "pliantora://app/");
    await host.page.evaluate(() => {
      window.dropped = [];
      document.addEventListener("dragover", (e) => e.preventDefault());
      document.addEventListener("drop", (e) => {
        e.preventDefault();
        window.dropped.push(...[...e.dataTransfer.files].map((f) => f.name));
      });
    });
    await drop();
    await waitFor(() => host.page.evaluate(() => window.dropped.length > 0), { what: "the dropped file in the page" });
    assert.deepEqual(await host.page.evaluate(() => window.dropped), ["dropped.pliantora"]);
    assert.equal(host.page.url(), "pliantora://app/");
    await session.detach();
  });

  // Last in this group: after a pop-up attempt the attached debugger client stops answering, so
  // this one only asks the debugging server which pages exist.
  test("opens no other window", async () => {
    const session = await host.page.createCDPSession();
    await Promise.race([
      session.send("Runtime.evaluate", { expression: "window.open('https://example.test/'); 1", userGesture: true }),
      sleep(2000),
    ]).catch(() => {});
    await sleep(500);
    const targets = await (await fetch(`http://127.0.0.1:${host.port}/json/list`)).json();
    assert.deepEqual(
      targets.filter((t) => t.type === "page").map((t) => t.url),
      ["pliantora://app/"],
    );
    assert.equal(host.ended, null);
  });
});

describe("window on a smaller screen", whenBuilt(hostPath("pliantora"), windowToolPath), () => {
  // Room for the whole height: as high as the screen; for neither side: the minimum, which fits.
  for (const [screen, want] of [
    ["1000x720", { x: 0, y: 0, width: 1000, height: 720 }],
    ["1600x900", { x: 80, y: 0, width: 1440, height: 900 }],
  ]) {
    test(`opens within a ${screen} screen`, async () => {
      const host = await startHost({ exe: "pliantora", screen });
      try {
        const shown = await waitFor(
          () => {
            const at = windowFrames(host);
            return at.frames.length === 1 && at;
          },
          { what: "the shown window" },
        );
        const [frame] = shown.frames;
        const inside =
          frame.x >= 0 &&
          frame.y >= 0 &&
          frame.x + frame.width <= shown.screen.width &&
          frame.y + frame.height <= shown.screen.height;
        assert.ok(inside, `the frame ${JSON.stringify(frame)} runs past the ${screen} screen`);
        assert.deepEqual(frame, want);
        // The page has the window's whole content area.
        await waitFor(
          () =>
            host.page.evaluate((w, h) => window.innerWidth === w && window.innerHeight === h, want.width, want.height),
          { what: `a ${want.width}x${want.height} page` },
        );
      } finally {
        await host.stop();
        host.cleanup();
      }
    });
  }
});

describe("host with test dialogs", hostBuilt, () => {
  let host;
  before(async () => {
    host = await startHost();
  });
  after(async () => {
    await host?.stop();
    host?.cleanup();
  });

  test("saves a project atomically at the path picked in the save dialog", async () => {
    const picked = join(host.home, "files", "盒子"); // the page appends the extension
    host.setDialogs({ save: picked });
    const filters = [{ name: "Pliantora 工程", extensions: ["pliantora"] }];
    const chosen = await host.invoke("plugin:dialog|save", { options: { defaultPath: "盒子.pliantora", filters } });
    assert.deepEqual(chosen, { ok: true, value: picked });
    const logged = host.dialogLog().at(-1);
    assert.deepEqual([logged.dialog, logged.defaultPath, logged.filters], ["save", "盒子.pliantora", filters]);

    const target = `${picked}.pliantora`;
    const contents = `${PROJECT}\r\n`;
    assert.deepEqual(await host.invoke("save_project_atomic", { path: target, contents }), { ok: true, value: null });
    assert.equal(readFileSync(target, "utf8"), contents);
    assert.deepEqual(readdirSync(join(host.home, "files")), ["盒子.pliantora"]);

    // Refusals leave the saved file as it is.
    const refusals = [
      [{ path: target, contents: "{}" }, "不是 Pliantora 工程"],
      [{ path: target, contents: "" }, "EOF while parsing a value at line 1 column 0"],
      [{ path: picked, contents }, "工程扩展名必须为 .pliantora"],
    ];
    for (const [args, error] of refusals)
      assert.deepEqual(await host.invoke("save_project_atomic", args), { ok: false, error });
    assert.equal(readFileSync(target, "utf8"), contents);
  });

  test("a cancelled dialog answers null and grants nothing", async () => {
    host.setDialogs({});
    assert.deepEqual(await host.invoke("plugin:dialog|open", { options: { multiple: false } }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await host.invoke("plugin:dialog|save", { options: {} }), { ok: true, value: null });
  });

  test("reads only files picked in the open dialog, as UTF-8 without its byte-order mark; other bytes are refused", async () => {
    const file = join(host.home, "files", "opened.pliantora");
    writeFileSync(
      file,
      Buffer.concat([
        Buffer.from([0xef, 0xbb, 0xbf]),
        Buffer.from('{"name":"盒'),
        Buffer.from([0xff]),
        Buffer.from('"}'),
      ]),
    );
    assert.deepEqual(await host.invoke("plugin:fs|read_text_file", { path: file }), {
      ok: false,
      error: `forbidden path: ${file}`,
    });
    host.setDialogs({ open: file });
    assert.deepEqual(await host.invoke("plugin:dialog|open", { options: { multiple: false } }), {
      ok: true,
      value: file,
    });
    // Bytes that are not UTF-8 are refused, never replaced; text reads without its byte-order mark.
    assert.deepEqual(await host.invoke("plugin:fs|read_text_file", { path: file }), {
      ok: false,
      error: "stream did not contain valid UTF-8",
    });
    writeFileSync(file, Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('{"name":"盒"}')]));
    assert.deepEqual(await host.invoke("plugin:fs|read_text_file", { path: file }), {
      ok: true,
      value: '{"name":"盒"}',
    });
    // Opening grants reading, not writing.
    const r = await host.invoke("save_project_atomic", { path: file, contents: PROJECT });
    assert.equal(r.error, `forbidden path: ${file}`);
  });

  test("writes raw bytes to a picked path only", async () => {
    const file = join(host.home, "files", "net.svg");
    host.setDialogs({ save: file });
    await host.invoke("plugin:dialog|save", { options: { filters: [{ name: "SVG", extensions: ["svg"] }] } });
    const result = await host.page.evaluate(async (path) => {
      const internals = window.__PLIANTORA_INTERNALS__;
      const bytes = new Uint8Array(70000).map((_, i) => i % 251);
      const write = (p, options = "{}") =>
        internals.invoke("plugin:fs|write_file", bytes, { headers: { path: encodeURIComponent(p), options } }).then(
          (v) => ({ ok: true, v }),
          (e) => ({ ok: false, e }),
        );
      return [await write(path), await write(path + ".other"), await write(path, '{"append":true}')];
    }, file);
    assert.deepEqual(result[0], { ok: true, v: null });
    assert.deepEqual(result[1], { ok: false, e: `forbidden path: ${file}.other` });
    assert.equal(result[2].ok, false);
    const written = readFileSync(file);
    assert.equal(written.length, 70000);
    assert.equal(written[252], 1);
    assert.deepEqual(
      readdirSync(join(host.home, "files")).filter((f) => f.startsWith("net")),
      ["net.svg"],
    );
  });

  test("alert returns at once and confirm answers through a promise", async () => {
    host.setDialogs({ message: "Cancel" });
    const cancelled = await host.page.evaluate(async () => {
      const answer = window.confirm("草稿尚未保存，确认取消本次导入？");
      return [answer instanceof Promise, await answer];
    });
    assert.deepEqual(cancelled, [true, false]);
    host.setDialogs({ message: "Ok" });
    assert.equal(await host.page.evaluate(() => window.confirm("删除 3 条线段？")), true);
    assert.equal(await host.page.evaluate(() => window.alert("已保存")), undefined);
    await waitFor(() => host.dialogLog().some((d) => d.message === "已保存"), { what: "the alert" });
    const log = host.dialogLog().filter((d) => d.dialog === "message");
    assert.deepEqual(
      log.slice(-3).map((d) => [d.message, d.buttons]),
      [
        ["草稿尚未保存，确认取消本次导入？", "OkCancel"],
        ["删除 3 条线段？", "OkCancel"],
        ["已保存", "Ok"],
      ],
    );
  });

  test("ask-style message boxes answer the pressed label", async () => {
    host.setDialogs({ message: "Yes" });
    const r = await host.invoke("plugin:dialog|message", {
      message: "当前工程尚未保存。是否退出？本地恢复快照会保留。",
      title: "Pliantora",
      kind: "warning",
      buttons: "YesNo",
    });
    assert.deepEqual(r, { ok: true, value: "Yes" });
    const bad = await host.invoke("plugin:dialog|message", { message: 1 });
    assert.equal(
      bad.error,
      "invalid args `message` for command `message`: invalid type: integer `1`, expected a string",
    );
  });
});

describe("window close and restart", hostBuilt, () => {
  test("with nothing unsaved the workbench lets the window close at once", async () => {
    const host = await startHost({ exe: "pliantora" });
    try {
      await waitForApp(host.page);
      requestClose(host);
      assert.deepEqual(await Promise.race([host.exited, sleep(20000).then(() => "still running")]), {
        code: 0,
        signal: null,
      });
    } finally {
      await host.stop();
      host.cleanup();
    }
  });

  test("the close request goes to the listening page, which may keep the window", async () => {
    const host = await startHost();
    try {
      const eventId = await takeOverClose(host);
      requestClose(host);
      await waitFor(() => host.page.evaluate(() => window.closeRequests === 1), {
        what: "the close request in the page",
      });
      await sleep(300);
      assert.equal(host.ended, null, "the window must stay while the page decides");
      await host.invoke("plugin:event|unlisten", { event: CLOSE_EVENT, eventId });
      requestClose(host);
      assert.deepEqual(await Promise.race([host.exited, sleep(20000).then(() => "still running")]), {
        code: 0,
        signal: null,
      });
    } finally {
      await host.stop();
      host.cleanup();
    }
  });

  test("a hung page cannot keep the window open: the host asks itself", async () => {
    const host = await startHost({ dialogs: { message: "Yes" } });
    try {
      await takeOverClose(host);
      await hang(host, 30000);
      requestClose(host);
      assert.deepEqual(await Promise.race([host.exited, sleep(15000).then(() => "still running")]), {
        code: 0,
        signal: null,
      });
      const asked = host.dialogLog().find((d) => d.dialog === "message");
      assert.deepEqual([asked.message, asked.buttons, asked.kind], [HOST_CLOSE_QUESTION, "YesNo", "warning"]);
    } finally {
      await host.stop();
      host.cleanup();
    }
  });

  test("a close the host asked about itself for a hung page, answered 否, ends there: the page, once free, does not take it up", async () => {
    const host = await startHost({ dialogs: { message: "No" } });
    try {
      await takeOverClose(host);
      await hang(host, 15000);
      requestClose(host);
      await waitFor(() => host.dialogLog().some((d) => d.dialog === "message"), { what: "the host's question" });
      // Free again, the page is asked to close once more: only that request reaches its handler.
      await waitFor(async () => (await host.page.evaluate(() => "answers")) === "answers", {
        what: "the page to answer again",
        timeout: 30000,
      });
      requestClose(host);
      await waitFor(async () => (await host.page.evaluate(() => window.closeRequests)) > 0, {
        what: "the second close request",
      });
      // A call through the channel comes back after every event reply sent before it.
      await host.page.evaluate(() =>
        window.__PLIANTORA_INTERNALS__.invoke("plugin:window|is_visible", { label: "main" }),
      );
      assert.equal(await host.page.evaluate(() => window.closeRequests), 1);
      assert.equal(host.dialogLog().filter((d) => d.dialog === "message").length, 1);
      assert.equal(host.ended, null, "否 keeps the window");
    } finally {
      await host.stop();
      host.cleanup();
    }
  });

  test("after the page's process dies the host asks before the window closes", async () => {
    const host = await startHost({ dialogs: { message: "No" } });
    try {
      await waitForApp(host.page);
      const session = await host.page.createCDPSession();
      // Answers with the page gone. A close request that comes before the host hears of it finds
      // the page unanswering, which the host asks about all the same.
      await session.send("Page.crash").catch(() => {});
      requestClose(host);
      await waitFor(() => host.dialogLog().some((d) => d.dialog === "message"), { what: "the host's question" });
      const asked = host.dialogLog().find((d) => d.dialog === "message");
      assert.deepEqual(
        [asked.message, asked.title, asked.buttons, asked.kind],
        [HOST_CLOSE_QUESTION, "Pliantora", "YesNo", "warning"],
      );
      await sleep(500);
      assert.equal(host.ended, null, "No keeps the window");
      host.setDialogs({ message: "Yes" });
      requestClose(host);
      assert.deepEqual(await Promise.race([host.exited, sleep(20000).then(() => "still running")]), {
        code: 0,
        signal: null,
      });
    } finally {
      await host.stop();
      host.cleanup();
    }
  });

  test("destroying the window ends the program; local storage survives the restart", async () => {
    const home = makeHome();
    const first = await startHost({ exe: "pliantora", home });
    try {
      await first.page.evaluate(() => localStorage.setItem("pliantora-e2e.persisted", "kept across restarts"));
      await first.invoke("plugin:window|destroy", { label: "main" }).catch(() => {});
      assert.deepEqual(await Promise.race([first.exited, sleep(20000).then(() => "still running")]), {
        code: 0,
        signal: null,
      });
    } finally {
      await first.stop();
    }
    const second = await startHost({ exe: "pliantora", home });
    try {
      assert.equal(
        await second.page.evaluate(() => localStorage.getItem("pliantora-e2e.persisted")),
        "kept across restarts",
      );
    } finally {
      await second.stop();
      second.cleanup();
    }
  });
});

describe("command line", hostBuilt, () => {
  test("the shipped program ignores Qt's and the web engine's options", async () => {
    const asked = await freePort();
    // The web engine reads arguments only while no flags come from the environment (the harness
    // sets none); the switch on the command line would win over the test's own debugging port.
    const host = await startHost({
      exe: "pliantora",
      args: ["-qwindowgeometry", "400x300+10+10", "--webEngineArgs", `--remote-debugging-port=${asked}`],
    });
    try {
      assert.deepEqual((await host.invoke("plugin:window|inner_size", { label: "main" })).value, {
        width: 1440,
        height: 960,
      });
      const open = await fetch(`http://127.0.0.1:${asked}/json/version`).then(
        () => true,
        () => false,
      );
      assert.equal(open, false, "a debugging port was opened from the command line");
    } finally {
      await host.stop();
      host.cleanup();
    }
  });
});

describe("failed start", hostBuilt, () => {
  test("without a usable display the program says so and ends with 101", async () => {
    const home = makeHome();
    const r = runToEnd(hostPath("pliantora"), hostEnv(home, { DISPLAY: ":4999", QT_QPA_PLATFORM: "xcb" }));
    rmSync(home, { recursive: true, force: true });
    assert.equal(r.status, 101);
    assert.match(r.stderr, /^Pliantora 启动失败: /m);
  });

  /** The boxes a failed start of the test host showed (it logs them instead of waiting). */
  const startFailureBoxes = (home) => dialogLogOf(home).filter((d) => d.dialog === "message" && d.kind === "error");

  test("as root without the sandbox switch it refuses to start", { skip: process.getuid?.() !== 0 }, async () => {
    const home = makeHome();
    writeFileSync(join(home, "dialogs.json"), "{}");
    const env = hostEnv(home, { DISPLAY: await ensureDisplay() });
    delete env.QTWEBENGINE_DISABLE_SANDBOX;
    const r = runToEnd(hostPath("pliantora-test-host"), env);
    const boxes = startFailureBoxes(home);
    rmSync(home, { recursive: true, force: true });
    assert.equal(r.status, 101);
    assert.match(r.stderr, /^Pliantora 启动失败: the web view cannot run as root/m);
    // A user who started it from a menu sees no error stream: the same words come in a box.
    assert.equal(boxes.length, 1);
    assert.match(boxes[0].message, /^Pliantora 启动失败: the web view cannot run as root/);
  });

  test("a start that fails once a window can be shown says so in a box too", async () => {
    const home = makeHome();
    writeFileSync(join(home, "dialogs.json"), "{}");
    // No runtime folder will do: the temp folder's name is open to everyone, the cache is a file.
    const tmp = join(home, "tmp");
    const taken = join(tmp, `com.pliantora.studio-${process.getuid?.() ?? 0}`);
    mkdirSync(taken, { recursive: true });
    chmodSync(taken, 0o777);
    writeFileSync(join(home, "no-cache"), "");
    const env = hostEnv(home, {
      DISPLAY: await ensureDisplay(),
      XDG_RUNTIME_DIR: undefined,
      TMPDIR: tmp,
      XDG_CACHE_HOME: join(home, "no-cache"),
    });
    const r = runToEnd(hostPath("pliantora-test-host"), env);
    const boxes = startFailureBoxes(home);
    rmSync(home, { recursive: true, force: true });
    assert.equal(r.status, 101);
    assert.match(r.stderr, /^Pliantora 启动失败: unsafe runtime folder: /m);
    assert.equal(boxes.length, 1);
    assert.equal(boxes[0].message, r.stderr.match(/^Pliantora 启动失败: .*$/m)[0]);
  });
});
