// The AI block of the forming dialog in Chromium, on a test page holding the box sample: the
// picture, the settings in a plain browser, and a request over a scripted command channel.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { newestSnapshot, openBrowser, openPage, openWorkbench, waitSnapshot } from "./harness.mjs";

const SAVED = "AI 设置已保存，默认仍不联网。";

function chatReply(names) {
  const hinges = [1, 2, 3, 4].map((k) => ({ id: `h${k}`, angle: 90, reason: "侧板立起" }));
  const candidates = names.map((name) => ({
    name,
    kind: "open",
    base: "p3",
    confidence: 0.6,
    summary: "四边立起",
    hinges,
    sequence: ["h1", "h2", "h3", "h4"],
    assumptions: [],
  }));
  return {
    choices: [{ message: { content: "```json\n" + JSON.stringify({ summary: "托盘", candidates }) + "\n```" } }],
  };
}

describe("AI block on a test page", () => {
  let browser;
  before(async () => {
    browser = await openBrowser("dist-e2e");
  });
  after(async () => browser?.close());

  const open = async (query = "") => {
    const opened = await openPage(browser.context, new URL(`ai-section.html${query}`, browser.url).href);
    await opened.page.locator("summary", { hasText: "可选 AI 建议" }).click();
    return opened;
  };
  const status = (page) => page.getByRole("status");

  test("the picture is a 1400 x 1400 PNG with white paper area, clear bands and no object URL left", async () => {
    const { page, errors } = await open();
    const shot = await page.evaluate(async () => {
      const url = await window.__ai.snapshot();
      const img = new Image();
      img.src = url;
      await img.decode();
      const canvas = document.createElement("canvas");
      canvas.width = 1400;
      canvas.height = 1400;
      const g = canvas.getContext("2d");
      g.drawImage(img, 0, 0);
      const px = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data);
      // The box sample is 270 x 210 mm: 18.9 mm margins; the view box is fitted to the width.
      const scale = 1400 / 307.8;
      const band = (1400 - 247.8 * scale) / 2;
      const at = (x, y) => px(Math.round((x + 18.9) * scale), Math.round(band + (y + 18.9) * scale));
      return {
        prefix: url.slice(0, 22),
        size: [img.naturalWidth, img.naturalHeight],
        band: px(700, 5),
        margin: at(-10, -10),
        paper: at(80, 80),
        created: window.__ai.created,
        revoked: window.__ai.revoked,
      };
    });
    assert.equal(shot.prefix, "data:image/png;base64,");
    assert.deepEqual(shot.size, [1400, 1400]);
    assert.equal(shot.band[3], 0);
    assert.deepEqual(shot.margin, [255, 255, 255, 255]);
    assert.deepEqual(shot.paper, [0xf8, 0xf5, 0xeb, 255]);
    assert.ok(shot.created >= 1);
    assert.equal(shot.revoked, shot.created);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("in a plain browser: settings are stored without a key, a key is refused, requests are refused", async () => {
    const { page, errors } = await open();
    await page.evaluate(() => localStorage.clear());
    const endpoint = page.getByLabel("成型 AI 接口地址");
    const model = page.getByLabel("成型 AI 模型");
    const key = page.getByLabel("成型 AI 密钥");
    const consent = page.getByRole("checkbox");
    const request = page.getByRole("button", { name: "请求 AI 成型建议并检查" });

    await endpoint.fill("https://api.example.com/v1/chat/completions");
    await model.fill("vision-1 ");
    await page.getByRole("button", { name: "保存 AI 设置" }).click();
    await assert.doesNotReject(status(page).getByText(SAVED, { exact: true }).waitFor());
    assert.equal(await endpoint.inputValue(), "https://api.example.com/v1");
    assert.deepEqual(
      await page.evaluate(() => [
        localStorage.getItem("pliantora-ai-endpoint"),
        localStorage.getItem("pliantora-ai-model"),
      ]),
      ["https://api.example.com/v1", "vision-1 "],
    );

    await key.fill("sk-e2e-plain");
    await consent.check();
    assert.equal(await request.isDisabled(), true); // a typed key must be saved first
    await endpoint.fill("https://other.example/v1");
    assert.equal(await consent.isChecked(), false); // editing the address unticks consent
    await page.getByRole("button", { name: "保存 AI 设置" }).click();
    await status(page).getByText("Error: 密钥保存需要桌面版", { exact: true }).waitFor();
    assert.equal(await key.inputValue(), "sk-e2e-plain");
    assert.equal(
      await page.evaluate(() => localStorage.getItem("pliantora-ai-endpoint")),
      "https://api.example.com/v1",
    );

    await key.fill("");
    await consent.check();
    await request.click();
    await status(page).getByText("Error: AI 建议需要在桌面版配置服务后使用", { exact: true }).waitFor();

    await page.reload();
    await page.locator("summary", { hasText: "可选 AI 建议" }).click();
    assert.equal(await endpoint.inputValue(), "https://api.example.com/v1");
    assert.equal(await model.inputValue(), "vision-1 ");
    assert.equal(await key.inputValue(), "");
    assert.equal(await consent.isChecked(), false);
    const stored = await page.evaluate(() => JSON.stringify(Object.entries(localStorage)));
    assert.ok(!stored.includes("sk-e2e-plain"), stored);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("over the command channel: the key is saved once, the candidates go to the check, bad answers change nothing", async () => {
    const { page, errors } = await open("?desktop");
    // Opening the block asked the host where it keeps the key; this one has no keyring.
    await page.getByText("密钥（保存在仅本人可读的文件中）").waitFor();
    await page.evaluate(() => localStorage.clear());
    await page.getByLabel("成型 AI 接口地址").fill("http://127.0.0.1:8080/v1/");
    await page.getByLabel("成型 AI 模型").fill("vision-1");
    await page.getByLabel("成型 AI 密钥").fill("sk-e2e-desktop");
    await page.getByRole("button", { name: "保存 AI 设置" }).click();
    await status(page).getByText(SAVED, { exact: true }).waitFor();
    assert.equal(await page.getByLabel("成型 AI 密钥").inputValue(), "");
    assert.deepEqual(await page.evaluate(() => window.__ai.requests), [
      { action: "store" },
      { action: "save", endpoint: "http://127.0.0.1:8080/v1", key: "sk-e2e-desktop" },
    ]);

    await page.evaluate((reply) => window.__ai.answers.push(reply), chatReply(["甲", "乙"]));
    await page.getByRole("checkbox").check();
    await page.getByRole("button", { name: "请求 AI 成型建议并检查" }).click();
    await status(page).getByText("计算完成。报告只对应当前目标、角度和折叠顺序。", { exact: true }).waitFor();
    const sent = await page.evaluate(() => ({ request: window.__ai.requests[2], checked: window.__ai.checked }));
    assert.equal(sent.request.action, "analyze");
    assert.equal(sent.request.endpoint, "http://127.0.0.1:8080/v1");
    const parts = sent.request.body.messages[1].content;
    assert.deepEqual(
      parts.map((p) => p.type),
      ["text", "image_url", "text"],
    );
    assert.ok(parts[1].image_url.url.startsWith("data:image/png;base64,"));
    assert.deepEqual(
      sent.checked.map((list) => list.map((c) => [c.name, c.base])),
      [
        [
          ["甲", "p1"],
          ["乙", "p1"],
        ],
      ],
    );

    for (const [answer, shown] of [
      [{ choices: [{ message: { content: "我无法完成。" } }] }, /^SyntaxError: /],
      ["请先保存此接口的 API Key。", /^请先保存此接口的 API Key。$/],
      [chatReply(["一", "二", "三", "四"]), /^Error: 成型方案格式无效。$/],
    ]) {
      await page.evaluate((a) => window.__ai.answers.push(a), answer);
      await page.getByRole("button", { name: "请求 AI 成型建议并检查" }).click();
      await page.waitForFunction(
        (re) => new RegExp(re).test(document.querySelector('[role="status"]').textContent),
        shown.source,
      );
      assert.equal(await page.evaluate(() => window.__ai.checked.length), 1);
    }
    const stored = await page.evaluate(() => JSON.stringify(Object.entries(localStorage)));
    assert.ok(!stored.includes("sk-e2e-desktop"), stored);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("AI block in the workbench's forming dialog, in a plain browser", () => {
  test("the key and the request are refused with their desktop-only messages, and nothing changes", async () => {
    const { browser, page, errors } = await openWorkbench();
    try {
      await page.getByRole("button", { name: "示例结构" }).click();
      await page.getByRole("menuitem", { name: "折叠托盘" }).click();
      // A sample as loaded holds nothing of the user's and gets no snapshot: edit it first.
      const width = page.getByLabel("宽度", { exact: true });
      await width.fill("244");
      await width.press("Enter");
      await page.getByRole("button", { name: "自动成型" }).click();
      const dialog = page.getByRole("dialog", { name: "自动成型与几何检查" });
      await dialog.locator("summary", { hasText: "可选 AI 建议" }).click();
      const status = dialog.getByRole("status");
      const recovery = () => newestSnapshot(page);
      // The snapshot follows the edit a moment later: take it once it holds the creases.
      await waitSnapshot(page, (text) => text.includes('"creases":[{'));
      const before = await recovery();

      await dialog.getByLabel("成型 AI 接口地址").fill("https://api.example.com/v1");
      await dialog.getByLabel("成型 AI 模型").fill("vision-1");
      await dialog.getByLabel("成型 AI 密钥").fill("sk-e2e-workbench");
      await dialog.getByRole("button", { name: "保存 AI 设置" }).click();
      await status.getByText("Error: 密钥保存需要桌面版", { exact: true }).waitFor();
      assert.equal(await dialog.getByLabel("成型 AI 密钥").inputValue(), "sk-e2e-workbench");

      await dialog.getByLabel("成型 AI 密钥").fill("");
      await dialog.locator(".formation-ai").getByRole("checkbox").check();
      await dialog.getByRole("button", { name: "请求 AI 成型建议并检查" }).click();
      await status.getByText("Error: AI 建议需要在桌面版配置服务后使用", { exact: true }).waitFor();

      assert.equal(await dialog.locator(".formation-tabs").count(), 0);
      assert.equal(await dialog.getByRole("alert").count(), 0);
      assert.equal(await recovery(), before);
      const stored = await page.evaluate(() => JSON.stringify(Object.entries(localStorage)));
      assert.ok(!stored.includes("sk-e2e-workbench"), stored);
      assert.deepEqual(errors, []);
    } finally {
      await browser.close();
    }
  });
});
