// The workbench's own controls as the desktop tests drive them through the host's page.

import { WAIT_MS } from "./limits.mjs";

export const NAME = 'input[aria-label="工程名称"]';

/** Types a new project name into the header, then leaves the field so shortcuts reach the workbench. */
export async function rename(page, name) {
  await page.$eval(NAME, (el) => {
    el.focus();
    el.select();
  });
  await page.keyboard.type(name);
  await page.$eval(NAME, (el) => el.blur());
  await page.waitForFunction(
    (sel, want) => document.querySelector(sel).value === want,
    { timeout: WAIT_MS },
    NAME,
    name,
  );
}

/** Opens a sample from "示例结构" and waits until the header shows its name. */
export async function loadSample(page, label) {
  await page.click(".examples > button");
  const item = await page.waitForSelector(`.examples-menu ::-p-text(${label})`, { timeout: WAIT_MS });
  await item.click();
  await page.waitForFunction(
    (sel, want) => document.querySelector(sel).value === want,
    { timeout: WAIT_MS },
    NAME,
    label,
  );
}

/** An edit that keeps the project's name: the current sheet's 宽度 typed and entered. */
export async function editWidth(page, value = "244") {
  const field = 'input[aria-label="宽度"]';
  await page.$eval(field, (el) => {
    el.focus();
    el.select();
  });
  await page.keyboard.type(value);
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelector(".project-title small")?.textContent === "未保存", {
    timeout: WAIT_MS,
  });
}
