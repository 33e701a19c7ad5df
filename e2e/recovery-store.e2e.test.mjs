// The recovery snapshot of a large project through the store the desktop host keeps snapshots in
// (the engine's indexed database, read whole at start), driven in a plain page of dist-e2e: every
// project size up to the largest file the program opens is written whole and offered at the next
// start, never called damaged.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { openBrowser, openPage } from "./harness.mjs";

const MAX_PROJECT_BYTES = 20_000_000;
/** The longest snapshot the start read before it was measured as the writer measures it. */
const OLD_READ_LIMIT = 20_000_000;

describe("large projects' snapshots in the desktop host's store", () => {
  let browser;
  let page;
  before(async () => {
    browser = await openBrowser("dist-e2e");
    ({ page } = await openPage(browser.context, `${browser.url}recovery-store.html`));
    await page.waitForFunction(() => "recoveryStore" in window, null, { timeout: 60000 });
  });
  after(async () => {
    await browser?.close();
  });

  // Sheets of 9,999-point outlines, and one of fewer points to come near the file limit.
  const table = [
    ["about 1.6 MB", 1, 0, [1_000_000, 2_000_000]],
    ["about 9.5 MB", 6, 0, [9_000_000, 10_000_000]],
    ["about 15.8 MB", 10, 0, [15_000_000, 16_500_000]],
    ["just under 20 MB", 12, 6000, [19_500_000, MAX_PROJECT_BYTES]],
  ];
  for (const [label, sheets, extra, [low, high]] of table)
    test(`a file of ${label}: its snapshot is written whole and offered at the next start`, async () => {
      const r = await page.evaluate(([s, e]) => window.recoveryStore.roundTrip(s, e), [sheets, extra]);
      assert.ok(r.fileBytes >= low && r.fileBytes <= high, `file of ${r.fileBytes} bytes`);
      assert.deepEqual(
        { told: r.told, kept: r.kept, offered: r.offered, notice: r.notice },
        { told: null, kept: true, offered: "大工程", notice: null },
      );
      if (r.fileBytes > 9_000_000) assert.ok(r.snapshotChars > OLD_READ_LIMIT, `${r.snapshotChars} characters`);
      console.log(
        `${label}: file ${r.fileBytes} B, snapshot ${r.snapshotChars} chars, store opened in ${Math.round(r.openMs)} ms`,
      );
    });
});
