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
