// Starts the desktop host under a display with remote debugging on 127.0.0.1 and attaches the
// page client of cdp.mjs to its page. Every process started here is ended on stop() and at exit.
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { serveDir } from "../scripts/serve.mjs";
import { attachPage } from "./cdp.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
export const buildDir = resolve(root, process.env.PLIANTORA_BUILD_DIR ?? "build");
export const hostPath = (name = "pliantora") => join(buildDir, "src/host", name);
export const windowToolPath = join(buildDir, "tests/tools/x11_window");
export const TITLE = "Pliantora · 纸结构工作台";

const reported = new Set();
/**
 * The options of a suite or test that drives built programs: skipped, with the reason, while one
 * is missing. Under CI (CI=true) a failing test says so as well, so that a desktop suite can never
 * pass by not running.
 */
export function whenBuilt(...programs) {
  const missing = programs.filter((p) => !existsSync(p));
  if (missing.length === 0) return {};
  const reason = `not built: ${missing.join(", ")} (run make native-test)`;
  if (process.env.CI === "true" && !reported.has(reason)) {
    reported.add(reason);
    test("the programs these tests drive are built", () => {
      throw new Error(reason);
    });
  }
  return { skip: reason };
}

const groups = new Set();
function killGroup(pid, signal = "SIGKILL") {
  try {
    process.kill(-pid, signal);
  } catch {
    /* already gone */
  }
}
process.on("exit", () => {
  for (const pid of groups) killGroup(pid);
});

/** Debian's Chromium, headless, beside the host (for the same page in a plain browser). */
export function launchChromium() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
  });
}

/** Serves a built folder on 127.0.0.1 (for the same page in a plain browser); gives {url, close}. */
export async function servePage(dir = "dist") {
  const { server, url } = await serveDir(dir, 0);
  return { url, close: () => new Promise((ok) => server.close(ok)) };
}

export const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

export async function waitFor(probe, { timeout = 20000, interval = 100, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      const v = await probe();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
}

export function freePort() {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.once("error", fail);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

/** Starts a private Xvfb with one screen of `size` ("WIDTHxHEIGHT"); gives {name, proc}. */
async function startXvfb(size) {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${size}x24`, "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
    detached: true,
  });
  groups.add(xvfb.pid);
  const name = await new Promise((ok, fail) => {
    let text = "";
    xvfb.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) {
        xvfb.stdio[3].destroy();
        ok(`:${text.trim()}`);
      }
    });
    xvfb.once("exit", () => fail(new Error("Xvfb ended")));
  });
  xvfb.unref();
  return { name, proc: xvfb };
}

function stopXvfb(xvfb) {
  killGroup(xvfb.proc.pid, "SIGTERM");
  groups.delete(xvfb.proc.pid);
}

let display = null;
/** The display to use: $DISPLAY, or a private Xvfb started once for this test process. */
export async function ensureDisplay() {
  if (process.env.DISPLAY) return process.env.DISPLAY;
  if (!display) display = await startXvfb("1920x1080");
  return display.name;
}

export function stopDisplay() {
  if (!display) return;
  stopXvfb(display);
  display = null;
}

/** A private folder set for one host: runtime (lock and socket), data (profile), cache, and a stand-in for the desktop's URL opener. */
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), "pliantora-host-"));
  for (const d of ["run", "data", "cache", "files", "bin"]) mkdirSync(join(home, d));
  chmodSync(join(home, "run"), 0o700);
  // Links the host hands to the desktop's browser are written down here instead of opened.
  writeFileSync(
    join(home, "bin", "xdg-open"),
    `#!/bin/sh\nprintf '%s\\n' "$*" >> '${join(home, "opened-urls.log")}'\n`,
  );
  chmodSync(join(home, "bin", "xdg-open"), 0o755);
  return home;
}

/** The addresses the host with the folder set `home` handed to the desktop's URL opener, in order. */
export function openedUrlsOf(home) {
  const f = join(home, "opened-urls.log");
  return existsSync(f) ? readFileSync(f, "utf8").split("\n").filter(Boolean) : [];
}

export function hostEnv(home, extra = {}) {
  const env = {
    ...process.env,
    XDG_RUNTIME_DIR: join(home, "run"),
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    HOME: home,
    PLIANTORA_TEST_DIALOGS: join(home, "dialogs.json"),
    PLIANTORA_TEST_DIALOG_LOG: join(home, "dialogs.log"),
    // The desktop's URL opener is looked up on PATH: the stand-in comes first.
    PATH: existsSync(join(home, "bin")) ? `${join(home, "bin")}:${process.env.PATH ?? ""}` : process.env.PATH,
    ...extra,
  };
  // The host runs with the engine switches it chooses itself, as shipped.
  if (!("QTWEBENGINE_CHROMIUM_FLAGS" in extra)) delete env.QTWEBENGINE_CHROMIUM_FLAGS;
  if (process.getuid?.() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = "1";
  // An extra variable given as undefined is removed.
  for (const [k, v] of Object.entries(extra)) if (v === undefined) delete env[k];
  return env;
}

/** The dialogs a test host with the folder set `home` logged, one record each, in order. */
export function dialogLogOf(home) {
  const f = join(home, "dialogs.log");
  if (!existsSync(f)) return [];
  return readFileSync(f, "utf8")
    .trim()
    .split("\n")
    .filter(Boolean)
    .map((l) => JSON.parse(l));
}

/** Runs the host to its end (for launches that are expected to end by themselves). */
export function runToEnd(exe, env, timeout = 20000, args = []) {
  const t0 = Date.now();
  const r = spawnSync(exe, args, { env, timeout, encoding: "utf8" });
  return { status: r.status, signal: r.signal, stderr: r.stderr ?? "", stdout: r.stdout ?? "", ms: Date.now() - t0 };
}

function windowTool(host, args, what) {
  const r = spawnSync(windowToolPath, [args[0], String(host.proc.pid), TITLE, ...args.slice(1).map(String)], {
    env: { ...process.env, DISPLAY: host.display },
    encoding: "utf8",
  });
  if (r.status !== 0) throw new Error(`${what} not delivered: ${r.stderr}`);
  return r.stdout;
}

/**
 * Where the X server has the host's shown windows, each with the frame a window manager put
 * around it: {frames: [{x, y, width, height}], screen: {width, height}}.
 */
export function windowFrames(host) {
  const lines = windowTool(host, ["geometry"], "geometry query").trim().split("\n");
  const [width, height] = lines.pop().split(" ").map(Number);
  const frames = lines.map((l) => {
    const [x, y, w, h] = l.split(" ").map(Number);
    return { x, y, width: w, height: h };
  });
  return { frames, screen: { width, height } };
}

/** Sends the window manager's close request to the host's window. */
export function requestClose(host) {
  windowTool(host, ["close"], "close request");
}

/** Resizes the host's window as a user would and waits until the page has the new size. */
export async function resizeWindow(host, width, height) {
  windowTool(host, ["resize", width, height], "resize");
  await waitFor(
    () => host.page.evaluate((w, h) => window.innerWidth === w && window.innerHeight === h, width, height),
    { what: `a ${width}x${height} page` },
  );
}

/**
 * Records the names of the commands the page sends over the channel from now on (until the page
 * reloads), with the "path" argument where there is one; read them with the returned function.
 */
export async function recordCommands(page) {
  await page.evaluate(() => {
    const transport = qt.webChannelTransport;
    const send = transport.send;
    window.__sentCommands = [];
    transport.send = function (message) {
      try {
        const data = JSON.parse(message);
        const [, , cmd, payload, raw] = data.args ?? [];
        if (data.type === 6 && typeof cmd === "string") {
          const path = raw ? undefined : JSON.parse(payload)?.path;
          window.__sentCommands.push(path === undefined ? { cmd } : { cmd, path });
        }
      } catch {
        /* not a call */
      }
      return send.call(this, message);
    };
  });
  return () => page.evaluate(() => window.__sentCommands.splice(0));
}

/**
 * Starts the host and attaches to its page.
 * options: exe (binary name), home (reuse a folder set), env (extra variables), dialogs (answers),
 * args (command-line arguments), screen ("WIDTHxHEIGHT": a display of its own with a screen of
 * that size, ended with the host).
 */
export async function startHost({
  exe = "pliantora-test-host",
  home = makeHome(),
  env = {},
  dialogs = {},
  args = [],
  screen = null,
} = {}) {
  const own = screen ? await startXvfb(screen) : null;
  const DISPLAY = own?.name ?? (await ensureDisplay());
  const port = await freePort();
  writeFileSync(join(home, "dialogs.json"), JSON.stringify(dialogs));
  const proc = spawn(hostPath(exe), args, {
    env: hostEnv(home, { DISPLAY, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`, ...env }),
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  groups.add(proc.pid);
  let output = "";
  proc.stdout.on("data", (d) => (output += d));
  proc.stderr.on("data", (d) => (output += d));
  const exited = new Promise((ok) => proc.once("exit", (code, signal) => ok({ code, signal })));
  let ended = null;
  exited.then((r) => (ended = r));

  const host = {
    proc,
    port,
    home,
    display: DISPLAY,
    exited,
    get output() {
      return output;
    },
    get ended() {
      return ended;
    },
    page: null,
    setDialogs(answers) {
      writeFileSync(join(home, "dialogs.json"), JSON.stringify(answers));
    },
    dialogLog() {
      return dialogLogOf(home);
    },
    /** The addresses handed to the desktop's URL opener. */
    openedUrls() {
      return openedUrlsOf(home);
    },
    /** Calls the host through the page's channel; gives {ok, value} or {ok: false, error}. */
    async invoke(cmd, args, options) {
      return host.page.evaluate(
        (c, a, o) =>
          window.__PLIANTORA_INTERNALS__.invoke(c, a, o).then(
            (value) => ({ ok: true, value }),
            (error) => ({ ok: false, error }),
          ),
        cmd,
        args,
        options,
      );
    },
    async stop() {
      try {
        await host.page?.disconnect();
      } catch {
        /* gone */
      }
      if (!ended) {
        killGroup(proc.pid, "SIGTERM");
        await Promise.race([exited, sleep(5000)]);
        if (!ended) killGroup(proc.pid, "SIGKILL");
        await Promise.race([exited, sleep(2000)]);
      } else {
        killGroup(proc.pid, "SIGKILL"); // helper processes left behind, if any
      }
      groups.delete(proc.pid);
      if (own) stopXvfb(own);
    },
    cleanup() {
      rmSync(home, { recursive: true, force: true });
    },
  };

  try {
    await waitFor(
      async () => {
        if (ended) throw new Error(`host ended (${JSON.stringify(ended)}): ${output}`);
        const r = await fetch(`http://127.0.0.1:${port}/json/list`);
        const targets = await r.json();
        return targets.some((t) => t.type === "page" && t.url.startsWith("pliantora://app/"));
      },
      { timeout: 30000, what: "the host's page" },
    );
    host.page = await attachPage(port, { prefix: "pliantora://app/", protocolTimeout: 20000 });
    await host.page.waitForFunction(() => document.readyState === "complete" && window.__PLIANTORA_INTERNALS__, {
      timeout: 20000,
    });
  } catch (e) {
    await host.stop();
    throw e;
  }
  return host;
}
