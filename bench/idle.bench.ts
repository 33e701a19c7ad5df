// Processor use of the idle workbench (the start project, nothing touched) over 10 s: in headless
// Chromium with software WebGL, and in the desktop host under Xvfb without a GPU. Every process of
// the browser or the host counts (page, GPU and compositor, browser). First runs: each figure comes
// from a fresh browser or host, 3 s after the 3D view appeared.
import { existsSync } from "node:fs";
import { ensureDisplay, hostPath, makeHome, sleep, startHost, stopDisplay, waitFor } from "../e2e/desktop-harness.mjs";
// @ts-expect-error -- the browser harness is plain JavaScript
import { openWorkbench, webglArgs } from "../e2e/harness.mjs";
import { coresUsed } from "./processes";

const WINDOW_MS = 10_000;
const SETTLE_MS = 3_000;

type Figure = Awaited<ReturnType<typeof coresUsed>>;

function row(name: string, f: Figure | string): void {
  if (typeof f === "string") {
    console.log(`  ${name.padEnd(52)}  ${f}`);
    return;
  }
  const kinds = Object.entries(f.byKind)
    .filter(([, v]) => v >= 0.005)
    .sort((a, b) => b[1] - a[1])
    .map(([k, v]) => `${k} ${v.toFixed(2)}`)
    .join(", ");
  console.log(`  ${name.padEnd(52)}  ${f.total.toFixed(2).padStart(5)} cores  (${kinds})`);
}

async function chromium(): Promise<Figure> {
  const { browser, page } = await openWorkbench(webglArgs);
  try {
    await page.waitForSelector(".scene-host canvas", { timeout: 30000 });
    await sleep(SETTLE_MS);
    // The browser and everything it started are children of this process.
    return await coresUsed(process.pid, WINDOW_MS, false);
  } finally {
    await browser.close();
  }
}

/** The host as the tests start it (GPU blocklist off: WebGL on software GL) or as shipped; the label tells whether WebGL ran. */
async function host(name: string, env: Record<string, string | undefined>): Promise<void> {
  const h = await startHost({ exe: "pliantora", home: makeHome(), env });
  try {
    await waitFor(() => h.page.$(".app-shell"), { timeout: 30000, what: "the workbench" });
    const webgl = await waitFor(() => h.page.$(".scene-host canvas"), { timeout: 8000, what: "the 3D canvas" }).then(
      () => true,
      () => false,
    );
    await sleep(SETTLE_MS);
    row(`${name}${webgl ? "" : " (no WebGL: 3D view empty)"}`, await coresUsed(h.proc.pid!, WINDOW_MS));
  } finally {
    await h.stop();
    h.cleanup();
  }
}

console.log(`\nidle workbench, start project: processor use over ${WINDOW_MS / 1000} s (1.00 = one core busy)`);
row("headless Chromium, software WebGL", await chromium());
if (!existsSync(hostPath("pliantora"))) {
  row("desktop host", "skipped: the host is not built (make native)");
} else {
  await ensureDisplay();
  try {
    await host("desktop host, GPU blocklist off", { QTWEBENGINE_CHROMIUM_FLAGS: "--ignore-gpu-blocklist" });
    await host("desktop host, as shipped", { QTWEBENGINE_CHROMIUM_FLAGS: undefined });
  } finally {
    stopDisplay();
  }
}
