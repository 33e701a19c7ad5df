// Limits of the waits that browser and desktop tests share.

/**
 * How long a page may take to load and draw the workbench's frame. On a loaded two-core machine a
 * page starting its 3D view in software has answered the first poll only after more than 15 s; the
 * limit is there to end a run that hangs, not to time the page.
 */
export const FIRST_PAINT_MS = 120_000;

/** Waits until the workbench's frame (`selector`) is shown; works with both page clients. */
export function waitForApp(page, selector = "[data-testid=app]") {
  return page.waitForSelector(selector, { timeout: FIRST_PAINT_MS });
}
