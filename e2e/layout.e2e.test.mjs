// The workbench as a new user meets it in Chromium, on a small (1000 x 720) and a larger window
// (1440 x 900): both views usable, nothing over the net's drawing, overlays and bars clear of each
// other, the net drawn true to scale, panels opened into view, the dieline editor's panel whole.
// The desktop host runs the same checks (layout-desktop.e2e.test.mjs).
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { openWorkbench, webglArgs } from "./harness.mjs";
import { NO_PROBLEMS, workbenchProblems } from "./layout-checks.mjs";

describe("layout in Chromium", () => {
  for (const [width, height] of [
    [1000, 720],
    [1440, 900],
  ]) {
    test(`${width} x ${height}`, async () => {
      // Classic scrollbars, which take room as in a desktop window.
      const { browser, page, errors } = await openWorkbench(webglArgs, { scrollbars: true });
      page.on("dialog", (d) => void d.accept());
      try {
        await page.setViewportSize({ width, height });
        assert.deepEqual(await workbenchProblems(page), NO_PROBLEMS);
        assert.deepEqual(errors, []);
      } finally {
        await browser.close();
      }
    });
  }
});
