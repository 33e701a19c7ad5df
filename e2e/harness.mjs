// Shared set-up for browser tests: a static server for a built folder and Debian's Chromium.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { build } from "vite";
import { serveDir } from "../scripts/serve.mjs";
import { FIRST_PAINT_MS, waitForApp } from "./limits.mjs";

export { FIRST_PAINT_MS, waitForApp };

export const chromiumPath = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";

// Without the background-networking flags Chromium keeps dialling hosts this network does not have.
export const chromiumArgs = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--disable-dev-shm-usage",
];

const fixtures = join(dirname(fileURLToPath(import.meta.url)), "fixtures");

/**
 * Builds one test page of e2e/fixtures (`name`.html and what it loads) into a fresh folder and
 * serves it in a fresh browser; close() removes both.
 */
export async function openFixture(name, extraArgs = []) {
  const outDir = mkdtempSync(join(tmpdir(), `pliantora-${name}-`));
  await build({
    configFile: false,
    root: fixtures,
    base: "./",
    publicDir: false,
    logLevel: "error",
    build: {
      outDir,
      emptyOutDir: true,
      target: ["chrome102", "edge102", "firefox102", "safari15.4"],
      rollupOptions: { input: { [name]: join(fixtures, `${name}.html`) } },
    },
  });
  const browser = await openBrowser(outDir, extraArgs);
  return {
    ...browser,
    close: async () => {
      await browser.close();
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}

/** Headless WebGL through the software renderer (the GPU stays off). */
export const webglArgs = ["--use-gl=angle", "--use-angle=swiftshader", "--enable-unsafe-swiftshader"];

/**
 * Serves `dir` on 127.0.0.1 and opens a fresh browser; call close() when done. `extraArgs` go to
 * Chromium; `scrollbars` keeps the classic scrollbars that take room, as a desktop window has them
 * (headless hides them by default).
 */
export async function openBrowser(dir = "dist", extraArgs = [], { scrollbars = false } = {}) {
  const { server, url } = await serveDir(dir, 0);
  const profile = mkdtempSync(join(tmpdir(), "pliantora-e2e-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: [...chromiumArgs, ...extraArgs],
    ...(scrollbars ? { ignoreDefaultArgs: ["--hide-scrollbars"] } : {}),
    acceptDownloads: true,
    viewport: { width: 1440, height: 960 },
    locale: "zh-CN",
  });
  // Every load and reload of the context's pages: as long as a first paint may take.
  context.setDefaultNavigationTimeout(FIRST_PAINT_MS);
  const close = async () => {
    await context.close().catch(() => {});
    await new Promise((ok) => server.close(ok));
    rmSync(profile, { recursive: true, force: true });
  };
  return { context, url, close };
}

/** Opens a page and collects console errors and uncaught exceptions. */
export async function openPage(context, url) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  await page.goto(url, { waitUntil: "load", timeout: FIRST_PAINT_MS });
  return { page, errors };
}

/** The built workbench ("dist") open in a fresh browser, its frame drawn; close the browser when done. */
export async function openWorkbench(extraArgs = [], options = {}) {
  const browser = await openBrowser("dist", extraArgs, options);
  try {
    const { page, errors } = await openPage(browser.context, browser.url);
    await waitForApp(page, ".app-shell");
    return { browser, page, errors };
  } catch (e) {
    // A page that never came up leaves no browser or server behind to hold the test file open.
    await browser.close();
    throw e;
  }
}

/**
 * Holds every request the page posts to a worker: each for `ms` after it is posted, or until
 * `release()` when `ms` is null.
 * Jobs take workers the page started ahead, so holding a worker's script no longer delays a job.
 */
export async function holdWorkerRequests(page, ms = null) {
  await page.evaluate((ms) => {
    const w = window;
    w.__workerPost ??= Worker.prototype.postMessage;
    const post = w.__workerPost;
    let release = () => {};
    const held = new Promise((ok) => (release = ok));
    w.__releaseWorkers = () => release();
    Worker.prototype.postMessage = function (...args) {
      // Each request waits `ms` from when it is posted, or for the release.
      const wait = ms === null ? held : new Promise((ok) => setTimeout(ok, ms));
      void wait.then(() => post.apply(this, args));
    };
  }, ms);
  return {
    release: () => page.evaluate(() => window.__releaseWorkers()),
    restore: () =>
      page.evaluate(() => {
        Worker.prototype.postMessage = window.__workerPost;
      }),
  };
}

/**
 * In the page: the recovery snapshots in local storage, newest first, as [key, text] pairs (a
 * snapshot's key holds its place among the others). Self-contained, for page.evaluate.
 */
export function storedSnapshots() {
  const order = (key) => Number(/^pliantora\.recovery\.v1\.(\d+)\./.exec(key)?.[1] ?? -1);
  return Object.keys(localStorage)
    .filter((key) => order(key) >= 0)
    .sort((a, b) => order(b) - order(a))
    .map((key) => [key, localStorage.getItem(key)]);
}

/** The text of the newest recovery snapshot the page stored, or "". */
export async function newestSnapshot(page) {
  return (await page.evaluate(storedSnapshots))[0]?.[1] ?? "";
}

/** Waits until the newest recovery snapshot's text passes `test` (a function of the text, run here). */
export async function waitSnapshot(page, test, { timeout = 30000 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (test(await newestSnapshot(page))) return;
    if (Date.now() > deadline) throw new Error(`the recovery snapshot did not arrive within ${timeout} ms`);
    await page.waitForTimeout(100);
  }
}
