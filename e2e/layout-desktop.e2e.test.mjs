// The same layout checks as layout.e2e.test.mjs inside the desktop host (its older web engine),
// started as shipped, with no engine flags, its window resized as a user would: both views usable,
// the net drawn true to scale (the engine once reported an SVG's drawn content as the pane's size),
// overlays and bars clear of each other, panels opened into view, the dieline editor's panel whole.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { hostPath, resizeWindow, startHost, stopDisplay } from "./desktop-harness.mjs";
import { NO_PROBLEMS, workbenchProblems } from "./layout-checks.mjs";

after(() => stopDisplay());

if (!existsSync(hostPath())) {
  console.warn(`desktop layout test skipped: ${hostPath()} is not built (run make native)`);
  process.exit(0);
}

describe("layout in the desktop host", () => {
  let host;
  before(async () => {
    // The test build answers the editor's "discard changes?" question; the page is the shipped one.
    host = await startHost({ dialogs: { message: "Ok" } });
  });
  after(async () => {
    await host?.stop();
    host?.cleanup();
  });

  for (const [width, height] of [
    [1000, 720],
    [1440, 900],
  ]) {
    test(`${width} x ${height}`, async () => {
      const { page } = host;
      await resizeWindow(host, width, height);
      assert.deepEqual(await workbenchProblems(page), NO_PROBLEMS);
    });
  }
});
