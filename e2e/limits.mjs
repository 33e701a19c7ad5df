// Limits of the waits that browser and desktop tests share.

/**
 * How long a page may take to load and draw the workbench's frame. On a loaded two-core machine a
 * page starting its 3D view in software has answered the first poll only after more than 15 s; the
 * limit is there to end a run that hangs, not to time the page.
 */
export const FIRST_PAINT_MS = 120_000;

/**
 * How long a test waits for what a step it took brings about (a message, a dialog, a field's new
 * text, a panel shown or hidden). A test waits for the condition, which on a quiet machine comes in
 * well under a second; the limit only ends a run that hangs, so it leaves room for a busy two-core
 * machine.
 */
export const WAIT_MS = 60_000;

/** Waits until the workbench's frame (`selector`) is shown; works with both page clients. */
export function waitForApp(page, selector = "[data-testid=app]") {
  return page.waitForSelector(selector, { timeout: FIRST_PAINT_MS });
}

/**
 * In the page: clicks the first element matching `selector` (whose text, label or title is `text`,
 * when given) that is shown and enabled; false while there is none.
 */
function clickIfReady([selector, text]) {
  const el = [...document.querySelectorAll(selector)].find((e) => {
    if (text !== null && e.textContent.trim() !== text && e.getAttribute("aria-label") !== text && e.title !== text)
      return false;
    const box = e.getBoundingClientRect();
    return (
      (box.width > 0 || box.height > 0) &&
      getComputedStyle(e).visibility !== "hidden" &&
      !e.disabled &&
      e.getAttribute("aria-disabled") !== "true"
    );
  });
  el?.click();
  return !!el;
}

/**
 * Waits until the page shows an enabled element matching `selector` (with the text, label or title
 * `text`, when given), then clicks it in the page; works with both page clients.
 */
export async function clickWhenReady(page, selector, text = null, timeout = WAIT_MS) {
  const end = Date.now() + timeout;
  while (!(await page.evaluate(clickIfReady, [selector, text]))) {
    if (Date.now() > end) throw new Error(`no ${text === null ? selector : `"${text}" in ${selector}`} to click`);
    await new Promise((ok) => setTimeout(ok, 50));
  }
}
