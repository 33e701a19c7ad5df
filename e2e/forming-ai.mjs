// The forming dialog's AI block in the desktop host, reached as a user reaches it.
import { clickWhenReady } from "./limits.mjs";

/** Clicks the first button whose text is `text`, once it is shown and enabled. */
export const pressButton = (page, text) => clickWhenReady(page, "button", text);

/** Replaces the text of the field labelled `label` (an empty text leaves it empty). */
export async function fillField(page, label, text) {
  await page.click(`[aria-label="${label}"]`, { clickCount: 3 });
  await page.keyboard.press("Backspace");
  if (text) await page.type(`[aria-label="${label}"]`, text);
}

/** Opens the forming dialog on the folding tray sample, aimed at a tray, with its AI block unfolded. */
export async function openTrayAiBlock(page) {
  await pressButton(page, "示例结构");
  await clickWhenReady(page, '[role="menuitem"]', "折叠托盘");
  await pressButton(page, "自动成型");
  await page.waitForSelector(".formation-dialog", { timeout: 20000 });
  await page.select('[aria-label="成型目标盒型"]', "tray");
  await clickWhenReady(page, ".formation-dialog summary", "可选 AI 建议");
}
