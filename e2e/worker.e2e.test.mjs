import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { openBrowser, openPage } from "./harness.mjs";
import { SPARE_FAILURES } from "./spare-failures.mjs";

describe("kernel in a module worker", () => {
  let browser;
  before(async () => {
    browser = await openBrowser("dist-e2e");
  });
  after(async () => browser?.close());

  test("loads and answers", async () => {
    const { page, errors } = await openPage(browser.context, browser.url + "worker.html");
    const result = await page.waitForFunction(() => window.__workerResult, null, { timeout: 20000 });
    const value = await result.jsonValue();
    assert.equal(value.error, undefined, value.error);
    assert.ok(value.ok);
    assert.deepEqual(
      value.samples.map((s) => [s.name, s.sheets, s.error]),
      [
        ["折叠托盘", 1, null],
        ["插接结构", 2, null],
        ["外盒与内衬", 2, null],
      ],
    );
    for (const s of value.samples) assert.ok(s.triangles > 0, s.name);
    assert.equal(value.overlap.length, 1);
    // A boolean only the robust overlay builds, in the worker and in the page.
    for (const area of [value.noisyCut, value.pageNoisyCut]) assert.ok(Math.abs(area - 15.16) < 1e-9, String(area));
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("a spare that fails before a job takes it is dropped, and no job waits for it", async () => {
    const { page } = await openPage(browser.context, browser.url + "spare-failure.html");
    const result = await page.waitForFunction(() => window.__spareFailure, null, { timeout: 90000 });
    assert.deepEqual(await result.jsonValue(), SPARE_FAILURES);
    await page.close();
  });
});
