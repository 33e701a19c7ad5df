// The dieline editor in Chromium (the built test page): the page-thread checks at 20,000 segments,
// a node drag at 5,000 segments, a role button at 20,000, fitting and zooming. Needs dist-e2e.
import { existsSync } from "node:fs";
import { draftFromTask } from "../web/import/draft";
import type { IllustratorPath, IllustratorTask } from "../web/import/task";
import type { Point } from "../web/model/types";
// @ts-expect-error: the browser-test harness is plain JavaScript.
import { openBrowser, openPage } from "../e2e/harness.mjs";

interface Page {
  evaluate<T>(f: (arg: string) => T | Promise<T>, arg?: string): Promise<T>;
  getByRole(role: string, o: { name: string; exact?: boolean }): { click(): Promise<void> };
  locator(s: string): {
    boundingBox(): Promise<{ x: number; y: number; width: number; height: number }>;
    waitFor(o?: object): Promise<void>;
    filter(o: object): { waitFor(o?: object): Promise<void> };
  };
  mouse: { move(x: number, y: number): Promise<void>; down(): Promise<void>; up(): Promise<void> };
  keyboard: { press(k: string): Promise<void> };
}

if (!existsSync("dist-e2e/dieline-editor.html")) {
  console.log("\ndieline editor in Chromium: skipped (run npm run build:e2e first)");
  process.exit(0);
}

/** n closed squares of 4 segments in rows of 100. */
function squares(n: number): IllustratorTask {
  const paths: IllustratorPath[] = [];
  for (let i = 0; i < n; i++) {
    const x = (i % 100) * 3;
    const y = Math.floor(i / 100) * 3;
    const pts: Point[] = [
      [x, y],
      [x + 1, y],
      [x + 1, y + 1],
      [x, y + 1],
    ];
    paths.push({
      id: `q${i}`,
      closed: true,
      name: "",
      layer: "",
      stroke: "none",
      nodes: pts.map((point) => ({ point })),
    });
  }
  return { protocol: 1, id: "bench", document: "bench.ai", paths };
}

function draftFile(n: number, role: string): string {
  const task = squares(n);
  const state = draftFromTask(task);
  for (const s of state.segments) s.role = role as never;
  return JSON.stringify({ format: "pliantora-dieline", version: 1, original: task, state, history: [], future: [] });
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const frame = (page: Page) =>
  page.evaluate(
    () => new Promise<number>((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok(performance.now())))),
  );

const browser = await openBrowser("dist-e2e");
const rows: [string, string][] = [];
try {
  const { page } = (await openPage(browser.context, new URL("dieline-editor.html", browser.url).href)) as {
    page: Page;
  };
  await page.evaluate(() => new Promise((ok) => setTimeout(ok, 200)));

  // Page-thread checks on 20,000 hole segments, each run on a fresh copy.
  const checks = await page.evaluate(
    (text) => {
      const kernel = (
        window as unknown as {
          __dielineChecks: {
            draftSegmentChecks: (s: unknown) => unknown;
            traceRoleRings: (s: unknown, r: string) => unknown;
          };
        }
      ).__dielineChecks;
      const file = JSON.parse(text);
      const times: number[] = [];
      for (let i = 0; i < 5; i++) {
        const state = structuredClone(file.state);
        for (const id of Object.keys(state.nodes)) state.nodes[id].point[0] += (i + 1) * 0.001;
        const t0 = performance.now();
        kernel.draftSegmentChecks(state);
        kernel.traceRoleRings(state, "hole");
        times.push(performance.now() - t0);
      }
      return times.sort((a, b) => a - b)[2];
    },
    draftFile(5000, "hole"),
  );
  rows.push(["draftSegmentChecks + traceRoleRings(hole), 20,000 segments", `${checks.toFixed(1)} ms`]);

  // Open a 20,000-segment draft; a role button click until the next paint.
  await page.evaluate(
    (text) => (window as unknown as { __dieline: { open: (t: string) => void } }).__dieline.open(text),
    draftFile(5000, "cut"),
  );
  await page.locator(".dieline-editor").waitFor();
  await page.keyboard.press("Control+a");
  let t0 = performance.now();
  await page.getByRole("button", { name: "折线" }).click();
  await frame(page);
  rows.push(["role button on 20,000 selected segments, click to paint", `${(performance.now() - t0).toFixed(1)} ms`]);
  t0 = performance.now();
  await page.keyboard.press("Home");
  await frame(page);
  rows.push(["fit all (Home), 20,000 segments, to paint", `${(performance.now() - t0).toFixed(1)} ms`]);
  t0 = performance.now();
  await page.getByRole("button", { name: "放大" }).click();
  await frame(page);
  rows.push(["zoom in, 20,000 segments, to paint", `${(performance.now() - t0).toFixed(1)} ms`]);
  const heap = await page.evaluate(
    () => (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? 0,
  );
  rows.push(["JS heap with a 20,000-segment draft and one undo state", `${(heap / 1e6).toFixed(0)} MB`]);
  await page.evaluate(() => {
    const w = window as unknown as { confirm: () => boolean };
    w.confirm = () => true;
  });
  await page.getByRole("button", { name: "取消导入" }).click();
  await page.locator(".dieline-editor").waitFor({ state: "detached" });

  // A node drag at 5,000 segments: pointer move to paint, over 60 moves.
  await page.evaluate(
    (text) => (window as unknown as { __dieline: { open: (t: string) => void } }).__dieline.open(text),
    draftFile(1250, "cut"),
  );
  await page.locator(".dieline-editor").waitFor();
  await page.getByRole("button", { name: "节点" }).click();
  await frame(page);
  // The first square's corner (0, 0): map it through the fitted view the editor shows.
  const node = await page.evaluate(() => {
    const c = document.querySelector(".dieline-canvas") as HTMLCanvasElement;
    const r = c.getBoundingClientRect();
    const zoom = Number((document.querySelector('[aria-label="缩放比例"]') as HTMLInputElement).value) / 100;
    return [r.x + r.width / 2 - 149 * zoom, r.y + r.height / 2 - 18.5 * zoom];
  });
  await page.mouse.move(node[0], node[1]);
  await page.mouse.down();
  const times: number[] = [];
  for (let i = 1; i <= 60; i++) {
    const t = performance.now();
    await page.mouse.move(node[0] + i, node[1] + (i % 7));
    await frame(page);
    times.push(performance.now() - t);
  }
  await page.mouse.up();
  rows.push(["node drag at 5,000 segments, pointer move to paint (median of 60)", `${median(times).toFixed(1)} ms`]);
} finally {
  await browser.close();
}
console.log("\ndieline editor in Chromium (each figure includes about 1-3 ms of test-driver round trips)");
for (const [name, value] of rows) console.log(`  ${name.padEnd(70)} ${value.padStart(10)}`);
