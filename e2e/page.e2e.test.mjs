import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { openBrowser, openPage, waitForApp } from "./harness.mjs";

describe("built page", () => {
  let browser;
  before(async () => {
    browser = await openBrowser("dist");
  });
  after(async () => browser?.close());

  test("renders the workbench without errors", async () => {
    const { page, errors } = await openPage(browser.context, browser.url);
    await waitForApp(page);
    assert.match(await page.title(), /Pliantora/);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
