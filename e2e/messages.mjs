// How every browser and desktop test waits for a status message (the toast). A message closes by
// itself a few seconds after it appears, which on a busy machine can come before a test's next
// look at the page, so the page records every message as it appears and the tests wait on that
// record: a message that has already gone still counts, and a test never clicks the close button
// of a message that may have closed by itself. Works with both page clients (Playwright's pages
// and the desktop tests' cdp.mjs pages): it only calls page.evaluate with one argument.
import assert from "node:assert/strict";
import { WAIT_MS } from "./limits.mjs";

/**
 * For page.evaluate: from now on every status message is pushed to window.shownMessages as it
 * appears (a message that stays up counts once; the same text shown again after it went counts
 * again). The message up when it starts counts too. Does nothing where the record is kept already.
 * Watches the whole document, so that it can run before the page's body exists (an init script).
 */
export function recordMessages() {
  if (window.shownMessages) return;
  window.shownMessages = [];
  let last = null;
  const look = () => {
    const t = document.querySelector(".toast .toast-text")?.textContent ?? null;
    if (t && t !== last) window.shownMessages.push(t);
    last = t;
  };
  look();
  new MutationObserver(look).observe(document, { childList: true, subtree: true, characterData: true });
}

/** Starts the record of messages in the page (again after each load: a reload forgets it). */
export async function watchMessages(page) {
  await page.evaluate(recordMessages);
}

/** Forgets the messages recorded so far: the next wait sees only those shown after this. */
export async function forgetMessages(page) {
  await page.evaluate(() => {
    if (window.shownMessages) window.shownMessages.length = 0;
  });
}

/** Closes the message on screen, if one is, in one step in the page (it may have gone already). */
export async function closeMessage(page) {
  await page.evaluate(() => document.querySelector(".toast .toast-close")?.click());
}

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

/**
 * Waits until a message matching `expected` (the whole text, trimmed, for a string; a RegExp; or a
 * function of the trimmed text) has been shown since the messages last matched or forgotten, and gives its text. The
 * record keeps the messages shown after it for the next wait; unless `close` is false the message
 * is closed if it is still up, so that the same text shown again counts as new. Starts the record where it is not
 * kept (a message that went before that is not seen). Fails with the messages that were shown.
 */
export async function waitMessage(page, expected, { timeout = WAIT_MS, close = true } = {}) {
  const matches =
    typeof expected === "string"
      ? (t) => t === expected
      : typeof expected === "function"
        ? expected
        : (t) => expected.test(t);
  const deadline = Date.now() + timeout;
  let seen = [];
  for (;;) {
    await watchMessages(page);
    seen = (await page.evaluate(() => window.shownMessages.slice())).map((t) => t.trim());
    const at = seen.findIndex(matches);
    if (at >= 0) {
      await page.evaluate(
        ([n, close]) => {
          const [shown] = window.shownMessages.splice(0, n + 1).slice(-1);
          const up = document.querySelector(".toast .toast-text")?.textContent;
          if (close && up === shown) document.querySelector(".toast .toast-close")?.click();
        },
        [at, close],
      );
      return seen[at];
    }
    if (Date.now() > deadline) break;
    await sleep(50);
  }
  assert.fail(`no status message ${expected} within ${timeout} ms; shown: ${JSON.stringify(seen)}`);
}

/** Runs `act` and gives the first message shown after it started (the record forgotten first). */
export async function messageAfter(page, act, { timeout = WAIT_MS } = {}) {
  await watchMessages(page);
  await closeMessage(page);
  await forgetMessages(page);
  await act();
  return waitMessage(page, /[^]*/, { timeout });
}
