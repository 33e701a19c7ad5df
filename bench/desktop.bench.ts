// Desktop host figures: start to first page paint (median of cold starts) and saving a 20 MB
// project through the command channel, each beside the same page in headless Chromium.
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import puppeteer, { type Page } from "puppeteer-core";
import {
  ensureDisplay,
  hostPath,
  launchChromium,
  makeHome,
  servePage,
  startHost,
  stopDisplay,
  waitFor,
} from "../e2e/desktop-harness.mjs";

const COLD_STARTS = 5;
const SAVES = 5;
const PROJECT_BYTES = 20_000_000;

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** Wall-clock time (ms since 1970) of the page's first contentful paint. */
function firstPaintAt(page: Page): Promise<number> {
  return waitFor(
    () =>
      page.evaluate(() => {
        const paint = performance.getEntriesByName("first-contentful-paint")[0];
        return paint ? performance.timeOrigin + paint.startTime : 0;
      }),
    { timeout: 30000, interval: 20, what: "the first paint" },
  );
}

async function hostStartToPaint(): Promise<number> {
  const home = makeHome();
  const t0 = Date.now();
  const host = await startHost({ exe: "pliantora", home });
  try {
    return (await firstPaintAt(host.page)) - t0;
  } finally {
    await host.stop();
    host.cleanup();
  }
}

async function chromiumStartToPaint(url: string): Promise<number> {
  const profile = mkdtempSync(join(tmpdir(), "pliantora-bench-"));
  const t0 = Date.now();
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
    headless: true,
    userDataDir: profile,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  try {
    const page = (await browser.pages())[0] ?? (await browser.newPage());
    await page.goto(url);
    return (await firstPaintAt(page)) - t0;
  } finally {
    await browser.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

/** A project text of exactly `bytes` bytes, built in the page. */
const makeProject = (bytes: number) => {
  const head = '{"format":"pliantora","version":11,"pad":"';
  return head + "x".repeat(bytes - head.length - 2) + '"}';
};

async function hostSaves(): Promise<number[]> {
  const host = await startHost();
  try {
    const target = join(host.home, "files", "big.pliantora");
    host.setDialogs({ save: target });
    await host.invoke("plugin:dialog|save", { options: {} });
    const times: number[] = [];
    for (let i = 0; i < SAVES; i++) {
      const r = await host.page.evaluate(
        async (path: string, bytes: number, make: string) => {
          const contents = (new Function(`return (${make})`)() as (n: number) => string)(bytes);
          const t = performance.now();
          const internals = (
            window as unknown as { __PLIANTORA_INTERNALS__: { invoke(c: string, a: unknown): Promise<unknown> } }
          ).__PLIANTORA_INTERNALS__;
          await internals.invoke("save_project_atomic", { path, contents });
          return performance.now() - t;
        },
        target,
        PROJECT_BYTES,
        makeProject.toString(),
      );
      times.push(r);
    }
    return times;
  } finally {
    await host.stop();
    host.cleanup();
  }
}

/** The browser's way to hand over 20 MB: a Blob and an object address for a download link. */
async function chromiumSaves(url: string): Promise<number[]> {
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    await page.goto(url);
    const times: number[] = [];
    for (let i = 0; i < SAVES; i++) {
      times.push(
        await page.evaluate(
          (bytes: number, make: string) => {
            const contents = (new Function(`return (${make})`)() as (n: number) => string)(bytes);
            const t = performance.now();
            const blob = new Blob([new TextEncoder().encode(contents)], { type: "application/json" });
            URL.revokeObjectURL(URL.createObjectURL(blob));
            return performance.now() - t;
          },
          PROJECT_BYTES,
          makeProject.toString(),
        ),
      );
    }
    return times;
  } finally {
    await browser.close();
  }
}

async function main() {
  if (!existsSync(hostPath("pliantora")) || !existsSync(hostPath("pliantora-test-host"))) {
    console.log("\ndesktop host\n  skipped: the host is not built (make native)");
    return;
  }
  await ensureDisplay();
  const { url, close } = await servePage("dist");
  try {
    const shipped: number[] = [];
    const chromium: number[] = [];
    for (let i = 0; i < COLD_STARTS; i++) {
      shipped.push(await hostStartToPaint());
      chromium.push(await chromiumStartToPaint(url));
    }
    const hostSave = await hostSaves();
    const chromiumSave = await chromiumSaves(url);

    console.log("\ndesktop host (median; all figures in ms)");
    console.log(`  ${"case".padEnd(46)}  ${"desktop host".padStart(12)}  ${"headless Chromium".padStart(18)}`);
    const row = (name: string, a: number[], b: number[]) =>
      console.log(`  ${name.padEnd(46)}  ${median(a).toFixed(1).padStart(12)}  ${median(b).toFixed(1).padStart(18)}`);
    row(`start to first paint (${COLD_STARTS} cold starts)`, shipped, chromium);
    row("save 20 MB project (host: save_project_atomic;", hostSave, chromiumSave);
    console.log("    Chromium: Blob + object address, no disk)");
  } finally {
    await close();
    stopDisplay();
  }
}

await main();
