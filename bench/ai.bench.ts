// AI request figures: the summary and chat body in Node, the picture and whole request in
// Chromium (with its size against the 4,000,000-byte limit), and an ai_service round trip in the
// desktop host against a loopback chat service, the service program's start included.
import { existsSync } from "node:fs";
import { createServer } from "node:http";
import { buildAnalyzeRequest } from "../web/ai/request";
import { deepClone } from "../web/model/json";
import { sampleProject } from "../web/model/samples";
import { crease, rect, testSheet } from "../web/model/testSheets";
import type { Crease, Point, Sheet } from "../web/model/types";
import { hostPath, launchChromium, servePage, startHost, stopDisplay } from "../e2e/desktop-harness.mjs";
import { formationTopology } from "../web/forming/topology";
import { printResults, runCase } from "./harness";

const FRAME_MS = 1000 / 60;
const ROUND_TRIPS = 15;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/**
 * 8 x 16 faces (7 vertical and 15 horizontal creases, the most faces the forming analysis takes)
 * on a 400 x 800 mm sheet whose top edge is a wave of `wave` points, so the outlines weigh.
 */
function gridSheet(wave: number): Sheet {
  const ring: Point[] = [];
  for (let i = 0; i <= wave; i++) ring.push([(400 * i) / wave, -5 * Math.sin(i / 7)]);
  ring.push(...rect(0, 0, 400, 800).slice(2));
  const creases: Crease[] = [];
  for (let k = 1; k < 8; k++) creases.push(crease(`v${k}`, [50 * k, -10], [50 * k, 810], "valley"));
  for (let k = 1; k < 16; k++) creases.push(crease(`h${k}`, [-10, 50 * k], [410, 50 * k], "mountain"));
  return testSheet([ring], creases, { anchor: [25, 400], name: "网格" });
}

function nodeFigures() {
  const cases = [
    ["box sample", sampleProject("box").sheets[0]],
    ["128 faces, plain outline", gridSheet(2)],
    ["128 faces, 9,000-point wave", gridSheet(9000)],
  ] as const;
  printResults(
    "AI request: the forming decomposition alone (part of the figures below)",
    cases.slice(1).map(([name, sheet]) => runCase({ name, run: () => formationTopology(deepClone(sheet)) })),
  );
  printResults(
    `AI request: summary and chat body, decomposition included (goal: under one 60 Hz frame, ${FRAME_MS.toFixed(1)} ms)`,
    cases.map(([name, sheet]) =>
      runCase({
        name,
        run: () => JSON.stringify(buildAnalyzeRequest(deepClone(sheet), "data:image/png;base64,", "vision-1")),
      }),
    ),
  );
}

async function browserFigures() {
  if (!existsSync("dist-e2e/ai-section.html")) {
    console.log("\nAI request in Chromium\n  skipped: the test pages are not built (npm run build:e2e)");
    return;
  }
  const { url, close } = await servePage("dist-e2e");
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    await page.goto(new URL("ai-section.html", url).href);
    await page.waitForFunction(() => "__ai" in window);
    console.log(
      "\nAI request in Chromium: picture, body and request text (median of 5; goal: under 15 frames, 250 ms)",
    );
    console.log(
      `  ${"case".padEnd(30)}  ${"ms".padStart(8)}  ${"request bytes".padStart(14)}  ${"PNG bytes".padStart(10)}  of 4,000,000`,
    );
    for (const [name, sheet] of [
      ["box sample", sampleProject("box").sheets[0]],
      ["128 faces, 9,000-point wave", gridSheet(9000)],
    ] as const) {
      const runs: { ms: number; bytes: number; pictureBytes: number }[] = [];
      for (let i = 0; i < 5; i++) {
        runs.push(
          await page.evaluate(
            (s: unknown) =>
              (
                window as unknown as { __ai: { buildRequest(s: unknown): Promise<(typeof runs)[0]> } }
              ).__ai.buildRequest(s),
            sheet as unknown,
          ),
        );
      }
      const last = runs[runs.length - 1];
      const share = ((100 * last.bytes) / 4_000_000).toFixed(1);
      console.log(
        `  ${name.padEnd(30)}  ${median(runs.map((r) => r.ms))
          .toFixed(1)
          .padStart(8)}  ${String(last.bytes).padStart(14)}  ${String(last.pictureBytes).padStart(10)}  ${share} %`,
      );
    }
  } finally {
    await browser.close();
    await close();
  }
}

async function roundTrips() {
  if (!existsSync(hostPath("pliantora-test-host")) || !existsSync(hostPath("pliantora-ai-service"))) {
    console.log("\nai_service round trip\n  skipped: the host is not built (make native)");
    return;
  }
  const answer = JSON.stringify({ choices: [{ message: { content: "{}" } }] });
  const server = createServer((req, res) => {
    req.resume();
    req.on("end", () => res.writeHead(200, { "Content-Type": "application/json" }).end(answer));
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const base = `http://127.0.0.1:${(server.address() as { port: number }).port}/v1`;
  const host = await startHost();
  try {
    const saved = await host.invoke("ai_service", { request: { action: "save", endpoint: base, key: "sk-bench" } });
    if (!saved.ok) throw new Error(String(saved.error));
    const body = buildAnalyzeRequest(sampleProject("box").sheets[0], "data:image/png;base64,", "vision-1");
    const times: number[] = [];
    for (let i = 0; i < ROUND_TRIPS; i++) {
      const t = await host.page.evaluate(
        async (request) => {
          const internals = (
            window as unknown as { __PLIANTORA_INTERNALS__: { invoke(c: string, a: unknown): Promise<unknown> } }
          ).__PLIANTORA_INTERNALS__;
          const t0 = performance.now();
          await internals.invoke("ai_service", { request });
          return performance.now() - t0;
        },
        { action: "analyze", endpoint: base, body },
      );
      times.push(t);
    }
    console.log(
      `\nai_service round trip in the desktop host (${ROUND_TRIPS} runs; goal: median under 6 frames, 100 ms)`,
    );
    console.log(
      `  page -> command -> runner -> service program -> loopback chat service and back: median ${median(times).toFixed(1)} ms, worst ${Math.max(...times).toFixed(1)} ms`,
    );
  } finally {
    await host.stop();
    host.cleanup();
    server.close();
    stopDisplay();
  }
}

nodeFigures();
await browserFigures();
await roundTrips();
