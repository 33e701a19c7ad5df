// Module workers inside the desktop host: the page's origin must be the app's own, or no worker
// can start from the page's files. One host serves every test here; each worker of the program
// gets a test of its own below.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { hostPath, startHost, stopDisplay, TITLE, whenBuilt } from "./desktop-harness.mjs";
import { SPARE_FAILURES } from "./spare-failures.mjs";
import { waitForApp } from "./limits.mjs";

// A 1 × 1 PNG.
const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

after(() => stopDisplay());

describe("module workers in the desktop host", whenBuilt(hostPath("pliantora-test-host")), () => {
  let host;
  before(async () => {
    host = await startHost();
  });
  after(async () => {
    await host?.stop();
    host?.cleanup();
  });

  test("the page runs on the app's own origin", async () => {
    assert.deepEqual(await host.page.evaluate(() => [self.origin, location.origin]), [
      "pliantora://app",
      "pliantora://app",
    ]);
  });

  test("the page starts at a nested path that names no file", async () => {
    await host.page.goto("pliantora://app/a/b/c");
    await waitForApp(host.page);
    assert.equal(await host.page.title(), TITLE);
  });

  test("a module worker starts from the app's files and answers", async () => {
    // The test host also serves the browser tests' pages under e2e/: this one starts the kernel in
    // a module worker and publishes the worker's answer.
    await host.page.goto("pliantora://app/e2e/worker.html");
    const answer = await host.page.waitForFunction(() => window.__workerResult, { timeout: 30000 });
    const value = await answer.jsonValue();
    assert.equal(value.error, undefined, value.error);
    assert.deepEqual(
      value.samples.map((s) => [s.name, s.sheets, s.error]),
      [
        ["折叠托盘", 1, null],
        ["插接结构", 2, null],
        ["外盒与内衬", 2, null],
      ],
    );
    assert.equal(value.overlap.length, 1);
  });

  test("the dieline job's worker runs the opening recognition of the editor", async () => {
    await host.page.goto("pliantora://app/e2e/dieline-editor.html");
    await host.page.waitForFunction(() => window.__dieline?.open, { timeout: 20000 });
    const rect = [
      [0, 0],
      [100, 0],
      [100, 50],
      [0, 50],
    ];
    const task = {
      protocol: 1,
      id: "ai-1-1",
      document: "box.ai",
      paths: [
        { id: "path0", closed: true, name: "", layer: "", stroke: "none", nodes: rect.map((p) => ({ point: p })) },
        {
          id: "path1",
          closed: false,
          name: "",
          layer: "",
          stroke: "none",
          nodes: [{ point: [50, 0] }, { point: [50, 50] }],
        },
      ],
    };
    await host.page.evaluate((text) => window.__dieline.open(text), JSON.stringify(task));
    const status = await host.page.waitForFunction(
      () => {
        const s = document.querySelector(".dieline-status")?.textContent ?? "";
        return /^本地识别 /.test(s) ? s : null;
      },
      { timeout: 30000 },
    );
    assert.match(await status.jsonValue(), /^本地识别 7 条 · 待指定 0 条。/);
    const issues = await host.page.evaluate(() => document.querySelector(".dieline-issues")?.textContent);
    assert.doesNotMatch(issues, /处理失败/);
  });

  test("the parameter job's worker solves a shape-mode parameter and commits the answer", async () => {
    await host.page.goto("pliantora://app/e2e/parameter-job.html");
    const outcome = await host.page.waitForFunction(() => window.__parameterJob, { timeout: 30000 });
    const value = await outcome.jsonValue();
    assert.equal(value.message, null, value.message);
    assert.equal(value.status, "committed");
    assert.deepEqual(value.values, [
      ["W", 200],
      ["H", 100],
    ]);
    assert.ok(Math.abs(value.edge - 200) < 1e-3, String(value.edge));
  });

  test("the forming job's worker analyses the box sample", async () => {
    await host.page.goto("pliantora://app/e2e/forming-probe.html");
    await host.page.waitForFunction(() => document.title === "ready", { timeout: 20000 });
    const run = await host.page.evaluate(() => window.__forming.run());
    assert.equal(run.reply.error, undefined, run.reply.error);
    assert.deepEqual(
      run.reply.results.map((r) => [r.candidate.name, r.report.status, r.report.process.evaluations]),
      [
        ["正向围合", "satisfied", 9],
        ["反向围合", "pending", 9],
      ],
    );
  });

  test("a spare that fails before a job takes it is dropped, and no job waits for it", async () => {
    await host.page.goto("pliantora://app/e2e/spare-failure.html");
    const result = await host.page.waitForFunction(() => window.__spareFailure, { timeout: 90000 });
    assert.deepEqual(await result.jsonValue(), SPARE_FAILURES);
  });

  // Last: it turns the page's policy off to show that the scheme itself keeps file URLs closed.
  test("file URLs stay unreachable even without the page's policy", async () => {
    const text = join(host.home, "files", "secret.txt");
    const image = join(host.home, "files", "dot.png");
    writeFileSync(text, "secret");
    writeFileSync(image, Buffer.from(PNG, "base64"));
    await host.page.setBypassCSP(true);
    await host.page.goto("pliantora://app/");
    await host.page.waitForFunction(() => window.__PLIANTORA_INTERNALS__, { timeout: 20000 });
    const reached = await host.page.evaluate(
      async (textUrl, imageUrl) => {
        const xhr = await new Promise((ok) => {
          const x = new XMLHttpRequest();
          x.open("GET", textUrl);
          x.onload = () => ok("read");
          x.onerror = () => ok("refused");
          x.send();
        });
        const image = await new Promise((ok) => {
          const i = new Image();
          i.onload = () => ok("read");
          i.onerror = () => ok("refused");
          i.src = imageUrl;
        });
        return [self.origin, xhr, image];
      },
      pathToFileURL(text).href,
      pathToFileURL(image).href,
    );
    assert.deepEqual(reached, ["pliantora://app", "refused", "refused"]);
  });
});
