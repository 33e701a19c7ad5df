// A wheel step in the net with W(100) (the net benchmark's 100-sheet project, 13.8 MB) open in the whole
// workbench, from the event to the frame painted after the net changed, in headless Chromium with
// software WebGL (the 3D view above the net is mounted, and draws only when its scene changes). The anchor: a static copy of the same SVG, with
// its style sheet, zoomed by rewriting its view box. Goal: at most 1.5 × the anchor.
// The workbench shows a step under way as a transform of the drawing and draws it again (view box,
// labels for the new scale) once the wheel rests; a step here is the frame that shows it, and the
// labels' figure the exact drawing after the rest.
// First runs: every step zooms further in, so no step finds its labels laid out already.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
// @ts-expect-error -- the browser harness is plain JavaScript
import { openWorkbench, webglArgs } from "../e2e/harness.mjs";
import { serializeProject } from "../web/project/projectFiles";
import { workload } from "./netWorkload";

const STEPS = 12;
/** One notch of a mouse wheel, towards the user (zooms in). */
const NOTCH = -100;

/**
 * Arms the page: the next wheel event's time stamp to the second frame after the SVG's view box or
 * the transform of the element holding it changed (the first frame holds the change; the second
 * starts once that one was handed to the compositor), and to the second frame after the labels
 * changed for the new scale (NaN when none changed within 3 s). Page code as text, so the bundler
 * adds no helpers to it.
 */
const ARM = `(selector) => {
  const svg = document.querySelector(selector);
  let t0 = -1;
  const onWheel = (e) => {
    if (t0 < 0) t0 = e.timeStamp;
  };
  window.addEventListener("wheel", onWheel, { capture: true, passive: true });
  const painted = (done) => requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
  window.__step = new Promise((done) => {
    const watch = new MutationObserver(() => {
      watch.disconnect();
      window.removeEventListener("wheel", onWheel, { capture: true });
      painted(done);
    });
    watch.observe(svg, { attributes: true, attributeFilter: ["viewBox"] });
    watch.observe(svg.parentElement, { attributes: true, attributeFilter: ["style"] });
  });
  // The labels placed for the new scale, painted (the workbench only; the static copy has none to place).
  const labels = svg.querySelectorAll(".net-dimensions");
  window.__marks = labels.length === 0
    ? Promise.resolve(null)
    : new Promise((done) => {
        const watch = new MutationObserver(() => {
          watch.disconnect();
          painted(done);
        });
        for (const l of labels) watch.observe(l, { attributes: true, attributeFilter: ["transform"], childList: true, subtree: true });
        setTimeout(() => {
          watch.disconnect();
          done(NaN);
        }, 3000);
      });
}`;

/**
 * Waits until the page is quiet: 1.5 s of frames each within 100 ms of the last. What an open, a
 * hover or a camera change set off (a 3D drawing of W(100) in software, the recovery snapshot) ends
 * first, so a step times the wheel's own work.
 */
const QUIET = `new Promise((done) => {
  let last = performance.now();
  let since = last;
  const tick = (t) => {
    if (t - last > 100) since = t;
    last = t;
    if (t - since >= 1500) done();
    else requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
})`;

/** Each step's time to its painted frame, and (in the workbench) to its labels placed and painted. */
async function steps(page: Page, selector: string): Promise<{ frame: number[]; marks: number[] }> {
  const box = (await page.locator(selector).boundingBox())!;
  // The pointer's hover is drawn in the 3D view as well; that drawing is not the wheel's.
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.evaluate(QUIET);
  const frame: number[] = [];
  const marks: number[] = [];
  for (let i = 0; i < STEPS; i++) {
    await page.evaluate(`(${ARM})(${JSON.stringify(selector)})`);
    await page.mouse.wheel(0, NOTCH);
    frame.push(await page.evaluate<number>("window.__step"));
    // The next step starts once this one's labels are placed, so each step is timed on its own.
    const m = await page.evaluate<number | null>("window.__marks");
    // A step at the zoom limit moves no label.
    if (m !== null && !Number.isNaN(m)) marks.push(m);
  }
  return { frame, marks };
}

/**
 * The page's longest task in the 4 s after one more wheel step (the step itself included), and
 * their sum: what the step set off later (the recovery snapshot 800 ms on) blocks the page too.
 */
async function blockedAfterStep(page: Page, selector: string): Promise<{ longest: number; total: number }> {
  const box = (await page.locator(selector).boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.evaluate(QUIET);
  await page.evaluate(`(() => {
    window.__tasks = [];
    window.__taskWatch = new PerformanceObserver((l) => window.__tasks.push(...l.getEntries().map((e) => e.duration)));
    window.__taskWatch.observe({ type: "longtask" });
  })()`);
  await page.mouse.wheel(0, NOTCH);
  await page.waitForTimeout(4000);
  const tasks = await page.evaluate<number[]>("(window.__taskWatch.disconnect(), window.__tasks)");
  return { longest: Math.max(0, ...tasks), total: tasks.reduce((a, b) => a + b, 0) };
}

/** The static copy: the SVG as the workbench drew it, its style sheets, and a wheel that rewrites the view box. */
function anchorPage(a: { svg: string; css: string; w: number; h: number }): string {
  return `<!doctype html><html><head><meta charset="utf-8"><style>${a.css}</style></head><body style="margin:0">
<div style="position:absolute;left:0;top:0;width:${a.w}px;height:${a.h}px;display:flex">${a.svg}</div>
<script>
const svg = document.querySelector("svg");
svg.style.width = "${a.w}px";
svg.style.height = "${a.h}px";
svg.addEventListener("wheel", (e) => {
  e.preventDefault();
  const [x, y, w, h] = svg.getAttribute("viewBox").split(" ").map(Number);
  const r = svg.getBoundingClientRect();
  const k = Math.exp(e.deltaY * 0.0015);
  const u = (e.clientX - r.left) / r.width;
  const v = (e.clientY - r.top) / r.height;
  svg.setAttribute("viewBox", [x + u * w * (1 - k), y + v * h * (1 - k), w * k, h * k].join(" "));
}, { passive: false });
</script></body></html>`;
}

const stats = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return { first: xs[0], median: s[Math.floor(s.length / 2)], max: s[s.length - 1] };
};

const dir = mkdtempSync(join(tmpdir(), "pliantora-wheel-"));
const { browser, page, errors } = await openWorkbench(webglArgs);
try {
  const t0 = performance.now();
  const file = join(dir, "w100.pliantora");
  writeFileSync(file, serializeProject(workload(100)));
  console.log(`\nW(100) built and written in ${((performance.now() - t0) / 1000).toFixed(1)} s`);

  await page.waitForSelector(".scene-host canvas", { timeout: 30000 });
  await page.getByLabel("展开图显示边长").check();
  await page.getByLabel("展开图显示角度").check();
  const t1 = performance.now();
  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.getByTitle("打开工程 Ctrl+O").click()]);
  await chooser.setFiles(file);
  await page.waitForFunction(() => document.querySelector(".net-scale")?.textContent?.startsWith("100 个图形"), null, {
    timeout: 900_000,
    polling: 500,
  });
  console.log(`opened in the workbench in ${((performance.now() - t1) / 1000).toFixed(1)} s`);
  await page.getByRole("button", { name: "展开图适配全部" }).click();
  await page.evaluate(QUIET);

  const copy = await page.evaluate(() => {
    const svg = document.querySelector(".net-svg")!;
    const r = svg.getBoundingClientRect();
    const css = [...document.styleSheets].map((s) => [...s.cssRules].map((x) => x.cssText).join("\n")).join("\n");
    return { svg: svg.outerHTML, css, w: r.width, h: r.height };
  });
  const inWorkbench = await steps(page, ".net-svg");
  const workbench = stats(inWorkbench.frame);
  const labelled = stats(inWorkbench.marks);
  const blocked = await blockedAfterStep(page, ".net-svg");

  const anchor = await page.context().newPage();
  await anchor.setContent(anchorPage(copy));
  await anchor.evaluate(QUIET);
  const still = stats((await steps(anchor, "svg")).frame);
  await anchor.close();

  if (errors.length > 0) throw new Error(errors.join("\n"));
  const ms = (x: number) => x.toFixed(1).padStart(9);
  console.log(
    `\nnet wheel step, W(100), event to painted frame (${STEPS} steps, ${Math.round(copy.w)} × ${Math.round(copy.h)} px net, lengths and angles shown)`,
  );
  console.log(`  ${"".padEnd(40)}  ${"first ms".padStart(9)}  ${"median ms".padStart(9)}  ${"max ms".padStart(9)}`);
  console.log(
    `  ${"whole workbench".padEnd(40)}  ${ms(workbench.first)}  ${ms(workbench.median)}  ${ms(workbench.max)}`,
  );
  console.log(
    `  ${`… at rest, labels placed (${inWorkbench.marks.length} steps)`.padEnd(40)}  ${ms(labelled.first)}  ${ms(labelled.median)}  ${ms(labelled.max)}`,
  );
  console.log(
    `  ${"static SVG zoomed by its view box".padEnd(40)}  ${ms(still.first)}  ${ms(still.median)}  ${ms(still.max)}`,
  );
  console.log(
    `  page blocked in the 4 s after a step in the workbench: longest task ${blocked.longest.toFixed(0)} ms, all long tasks ${blocked.total.toFixed(0)} ms`,
  );
  console.log(`  median ratio ${(workbench.median / still.median).toFixed(2)} × the anchor (goal ≤ 1.5)`);
} finally {
  await browser.close();
  rmSync(dir, { recursive: true, force: true });
}
