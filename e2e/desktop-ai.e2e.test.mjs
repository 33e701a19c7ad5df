// The AI block of the forming dialog in the desktop host's workbench, tried as a new user would: the
// key goes to the credential file and nowhere else, a request reaches a loopback chat service of the
// test's own through ai_service, its candidates come back checked, and a bad answer changes nothing.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { hostPath, makeHome, startHost, stopDisplay, whenBuilt } from "./desktop-harness.mjs";
import { fillField, openTrayAiBlock, pressButton } from "./forming-ai.mjs";
import { FIRST_PAINT_MS } from "./limits.mjs";

const KEY = "sk-desktop-e2e-4b1d9c";
const DONE = "计算完成。报告只对应当前目标、角度和折叠顺序。";

after(() => stopDisplay());

function chatReply(names) {
  const hinges = [1, 2, 3, 4].map((k) => ({ id: `h${k}`, angle: 90, reason: "侧板立起" }));
  const candidates = names.map((name) => ({
    name,
    kind: "open",
    base: "p4",
    confidence: 0.6,
    summary: "四边立起",
    hinges,
    sequence: ["h4", "h3", "h2", "h1"],
    assumptions: [],
  }));
  return JSON.stringify({
    id: "c1",
    choices: [{ message: { role: "assistant", content: JSON.stringify({ summary: "托盘", candidates }) } }],
  });
}

/** A chat service on 127.0.0.1: answers from `next`, records what it was sent. */
async function fakeChatService() {
  const seen = [];
  const service = { seen, next: () => ({ status: 200, body: chatReply(["甲"]) }) };
  const server = createServer((req, res) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      seen.push({
        method: req.method,
        url: req.url,
        authorization: req.headers.authorization,
        type: req.headers["content-type"],
        body,
      });
      const { status, body: answer } = service.next();
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(answer);
    });
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  service.base = `http://127.0.0.1:${server.address().port}`;
  service.close = () => new Promise((ok) => server.close(ok));
  return service;
}

/** Every file under `dir` whose bytes hold `needle`. */
function filesHolding(dir, needle) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    const st = statSync(path, { throwIfNoEntry: false });
    if (!st) continue;
    if (st.isDirectory()) out.push(...filesHolding(path, needle));
    else if (st.isFile() && readFileSync(path).includes(needle)) out.push(path);
  }
  return out;
}

describe("AI block in the desktop host", whenBuilt(hostPath("pliantora-test-host")), () => {
  let host;
  let service;
  let tmp;
  before(async () => {
    service = await fakeChatService();
    const home = makeHome();
    tmp = join(home, "tmp");
    mkdirSync(tmp);
    // No session bus, so no keyring: the key goes to the credential file, as the label then says.
    host = await startHost({ home, env: { TMPDIR: tmp, DBUS_SESSION_BUS_ADDRESS: undefined } });
    const { page } = host;
    await page.goto("pliantora://app/");
    await page.waitForFunction(() => window.__PLIANTORA_INTERNALS__ && document.querySelector(".app-shell"), {
      timeout: FIRST_PAINT_MS,
    });
    await openTrayAiBlock(page);
  });
  after(async () => {
    await host?.stop();
    host?.cleanup();
    await service?.close();
  });

  const statusIs = (text) =>
    host.page.waitForFunction(
      (t) => document.querySelector('.formation-dialog [role="status"]').textContent === t,
      { timeout: 60000 },
      text,
    );
  const tabs = () =>
    host.page.evaluate(() => [...document.querySelectorAll(".formation-tabs button")].map((b) => b.textContent));
  const consent = () => host.page.click('.formation-ai input[type="checkbox"]');
  const fill = (label, text) => fillField(host.page, label, text);
  const press = (text) => pressButton(host.page, text);

  test("without a keyring the key field says the key goes to a file only the user can read", async () => {
    await host.page.waitForFunction(
      () =>
        [...document.querySelectorAll(".formation-ai label")].some((l) =>
          l.textContent.startsWith("密钥（保存在仅本人可读的文件中）"),
        ),
      { timeout: 20000 },
    );
  });

  test("saving keeps the key in the credential file only and empties its field", async () => {
    await fill("成型 AI 接口地址", `${service.base}/v1/chat/completions`);
    await fill("成型 AI 模型", "vision-1");
    await fill("成型 AI 密钥", KEY);
    await press("保存 AI 设置");
    await statusIs("AI 设置已保存，默认仍不联网。");
    assert.equal(await host.page.$eval('[aria-label="成型 AI 密钥"]', (e) => e.value), "");
    assert.equal(await host.page.$eval('[aria-label="成型 AI 接口地址"]', (e) => e.value), `${service.base}/v1`);
    assert.deepEqual(
      await host.page.evaluate(() => [
        localStorage.getItem("pliantora-ai-endpoint"),
        localStorage.getItem("pliantora-ai-model"),
      ]),
      [`${service.base}/v1`, "vision-1"],
    );
    const credential = join(host.home, "data", "com.pliantora.studio", "AI", "credential.json");
    assert.equal(statSync(credential).mode & 0o777, 0o600);
    assert.deepEqual(JSON.parse(readFileSync(credential, "utf8")), { endpoint: `${service.base}/v1`, key: KEY });
    assert.equal(service.seen.length, 0);
  });

  test("a request sends picture and summary with the stored key and hands the candidates to the check", async () => {
    service.next = () => ({ status: 200, body: chatReply(["甲", "乙"]) });
    assert.deepEqual(await tabs(), []);
    await consent();
    await press("请求 AI 成型建议并检查");
    await statusIs(DONE);
    assert.equal(service.seen.length, 1);
    const sent = service.seen[0];
    assert.deepEqual(
      [sent.method, sent.url, sent.authorization, sent.type],
      ["POST", "/v1/chat/completions", `Bearer ${KEY}`, "application/json; charset=utf-8"],
    );
    const body = JSON.parse(sent.body);
    assert.deepEqual(Object.keys(body), ["model", "messages"]);
    assert.equal(body.model, "vision-1");
    const parts = body.messages[1].content;
    assert.deepEqual(
      parts.map((p) => p.type),
      ["text", "image_url", "text"],
    );
    assert.ok(parts[1].image_url.url.startsWith("data:image/png;base64,"));
    assert.ok(!sent.body.includes(KEY));
    // The suggestions stand on the dialog's fixed face and are judged like local candidates.
    assert.deepEqual(await tabs(), ["甲 · 满足已定义约束", "乙 · 满足已定义约束"]);
    assert.match(await host.page.$eval(".formation-report", (e) => e.textContent), /过程：通过 · \d+ 次计算/);
  });

  test("bad answers and refusals show their text and change nothing", async () => {
    const cases = [
      [{ status: 200, body: "I cannot help with that." }, "服务返回的不是有效 JSON"],
      [{ status: 401, body: "{}" }, "认证失败，请检查 API Key 和模型权限。"],
      [{ status: 200, body: chatReply(["一", "二", "三", "四"]) }, "Error: 成型方案格式无效。"],
    ];
    const shown = await tabs();
    const stored = () =>
      host.page.evaluate(() => [
        localStorage.getItem("pliantora-ai-endpoint"),
        localStorage.getItem("pliantora-ai-model"),
      ]);
    const settings = await stored();
    for (const [answer, text] of cases) {
      service.next = () => answer;
      await press("请求 AI 成型建议并检查");
      await statusIs(text);
      assert.deepEqual(await tabs(), shown, text);
    }
    assert.deepEqual(await stored(), settings);
    assert.equal(await host.page.$(".formation-dialog [role=alert]"), null);

    // A key saved for this service is not sent anywhere else.
    const before = service.seen.length;
    await fill("成型 AI 接口地址", "https://elsewhere.example/v1");
    await consent();
    await press("请求 AI 成型建议并检查");
    await statusIs("接口已更改，请为新接口重新保存密钥。");
    assert.equal(service.seen.length, before);
  });

  test("no file but the credential file holds the key, and no exchange file is left", async () => {
    assert.deepEqual(filesHolding(host.home, KEY), [
      join(host.home, "data", "com.pliantora.studio", "AI", "credential.json"),
    ]);
    assert.deepEqual(readdirSync(join(tmp, "Pliantora-AI")), []);
    const stored = await host.page.evaluate(() => JSON.stringify(Object.entries(localStorage)));
    assert.ok(!stored.includes(KEY));
  });
});
