// Net editor on W(100) (100 sheets, each with 12 creases, 20 cuts, 4 extrusions and 100 holes):
// B4 first paint, a hover frame, a wheel step with lengths and angles shown, label layout;
// B5 a drag of 500 selected holes, plain and with Alt copies.
// Goals: a hover frame and a hole-drag move inside one 60 Hz frame (16.7 ms), a wheel step within two
// frames (33.3 ms), the label layout of 100 sheets within half a frame (8.3 ms).
// Kernel parts run in Node; frames run in headless Chromium (software rendering, paint not counted):
// each figure is the work from the event to a settled layout.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
// @ts-expect-error: the browser-test harness is plain JavaScript.
import { openBrowser, openPage } from "../e2e/harness.mjs";
import { emptySelection } from "../web/model/refs";
import { layoutDimensionLabels, netDimensionItems } from "../web/net/dimensions";
import { hoverEdge } from "../web/net/hitTest";
import { createHoleSession, holeOverlays, type HoleSession } from "../web/net/holeSession";
import type { HoleSessionState } from "../web/workbench/state";
import { testWorkbench } from "../web/workbench/testWorkbench";
import { browserTarget } from "../vite.config";
import { printResults, runCase, type BenchResult } from "./harness";
import { batchOf500, workload } from "./netWorkload";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");

const t0 = performance.now();
const project = workload(100);
console.log(`W(100): ${project.sheets.length} sheets built in ${(performance.now() - t0).toFixed(0)} ms`);

// ---------------------------------------------------------------------------
// Node: label layout, the hover hit test, the session's hole moves.

const items = project.sheets.map((s) => netDimensionItems(project, s, null));
const scale = 0.5;
const node: BenchResult[] = [
  runCase({
    name: "dimension items of 100 sheets",
    run: () => project.sheets.map((s) => netDimensionItems(project, s, null)),
    samples: 5,
  }),
  runCase({
    name: "label layout of 100 sheets, lengths and angles",
    run: () => items.map((list) => layoutDimensionLabels(list, scale, true, true)),
  }),
  runCase({ name: "hover hit test over 100 sheets", run: () => hoverEdge(project, [1250, 700], 8 * scale) }),
];

interface Drag {
  session: HoleSession;
  state: () => HoleSessionState;
  k: number;
}

/** One open session on sheet 0 holding the 500 holes, all selected; each run is one move of a drag. */
function dragCase(copy: boolean) {
  return runCase({
    name: `hole drag of 500 selected holes${copy ? ", Alt copy" : ""}: one move and its overlays`,
    setup: (): Drag => {
      const wb = testWorkbench(project, { selection: emptySelection("face") });
      const session = createHoleSession(wb.ctx());
      const batch = batchOf500(project);
      wb.state = { ...wb.state, holeTarget: { sheetId: project.sheets[0].id, faceId: batch.faceId } };
      session.sync();
      session.changeHoleBatch(batch);
      session.selectHoles(batch.holes.map((h) => h.id));
      const drag: Drag = { session, state: () => wb.state.holeSession, k: 1 };
      // The first move makes the copies and lays the batch out once.
      session.moveHoles([0.1, 0], false, copy);
      overlaysOf(drag);
      return drag;
    },
    run: (x) => {
      const d = x as Drag;
      d.k += 1;
      d.session.moveHoles([d.k * 0.01, 0], false, copy);
      return overlaysOf(d);
    },
  });
}

function overlaysOf(d: Drag) {
  const s = d.state();
  return holeOverlays(s.base, s.batch, s.ids, s.copyDrag?.batch ?? s.dragSnapshot);
}
node.push(dragCase(false), dragCase(true));
printResults("net editor, Node (W(100))", node);

// ---------------------------------------------------------------------------
// Chromium: the view itself on its own page.

const out = mkdtempSync(join(tmpdir(), "pliantora-net-bench-"));
try {
  await build({
    root: join(root, "bench/page"),
    base: "./",
    publicDir: false,
    logLevel: "warn",
    build: {
      outDir: out,
      emptyOutDir: true,
      target: browserTarget,
      rollupOptions: {
        input: join(root, "bench/page/net.html"),
        onwarn(warning, warn) {
          if (warning.code !== "MODULE_LEVEL_DIRECTIVE") warn(warning);
        },
      },
    },
  });
  const browser = await openBrowser(out);
  try {
    const { page, errors } = await openPage(browser.context, `${browser.url}net.html`);
    await page.waitForFunction(() => window.__netBench !== undefined, null, { timeout: 300000 });
    const figures = await page.evaluate(() => {
      const b = window.__netBench as Record<string, (...a: unknown[]) => number[]> & {
        firstPaint: number;
        built: number;
      };
      b.hover(10);
      b.wheel(4);
      return {
        built: b.built,
        firstPaint: b.firstPaint,
        hover: b.hover(60),
        wheel: b.wheel(20),
        drag: b.holeDrag(30, false),
        copy: b.holeDrag(30, true),
      };
    });
    if (errors.length > 0) throw new Error(errors.join("\n"));
    const stats = (name: string, xs: number[]): BenchResult => {
      const s = [...xs].sort((a, b) => a - b);
      const median = s[Math.floor(s.length / 2)];
      return {
        name,
        medianMs: median,
        p95Ms: s[Math.min(s.length - 1, Math.floor(s.length * 0.95))],
        opsPerSec: 1000 / median,
      };
    };
    console.log(
      `\nW(100) built in the page in ${figures.built.toFixed(0)} ms; first paint of the net ${figures.firstPaint.toFixed(1)} ms`,
    );
    printResults("net editor, Chromium (W(100); event to settled layout)", [
      stats("hover frame (the hovered edge changes)", figures.hover),
      stats("wheel step, lengths and angles shown", figures.wheel),
      stats("hole drag move, 500 holes selected", figures.drag.slice(1)),
      stats("hole drag move, 500 holes, Alt copy", figures.copy.slice(1)),
    ]);
  } finally {
    await browser.close();
  }
} finally {
  rmSync(out, { recursive: true, force: true });
}
