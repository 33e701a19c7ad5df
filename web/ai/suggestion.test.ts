// Saving the AI settings and asking for suggestions, with the dialog and the page services as stand-ins.
import { describe, expect, test, vi } from "vitest";
import type { FormationCandidate, FormationSettings, FormationTarget } from "../forming/records";
import { sampleProject } from "../model/samples";
import type { Sheet } from "../model/types";
import { ENDPOINT_REFUSED } from "./endpoint";
import { SYSTEM_PROMPT, TARGET_NOTE } from "./request";
import {
  AI_ENDPOINT_KEY,
  AI_MODEL_KEY,
  DESKTOP_ONLY,
  KEY_LABEL,
  KEY_LABEL_IN_FILE,
  KEY_NEEDS_DESKTOP,
  NOT_CONFIGURED,
  REQUESTING,
  SETTINGS_SAVED,
  keyFieldLabel,
  requestAiSuggestion,
  saveAiSettings,
  storedAiSettings,
  type AiDialogHooks,
  type AiFields,
  type AiServices,
} from "./suggestion";

const KEY = "sk-page-5f2c";

class MemoryStorage {
  items = new Map<string, string>();
  getItem(k: string) {
    return this.items.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.items.set(k, v);
  }
}

function services(
  desktop: boolean,
  answer: (request: Record<string, unknown>) => Promise<unknown> = async () => ({ ok: true }),
) {
  const storage = new MemoryStorage();
  const calls: Record<string, unknown>[] = [];
  const s: AiServices = {
    isDesktopHost: () => desktop,
    invoke: async (command, args) => {
      expect(command).toBe("ai_service");
      const request = args.request as Record<string, unknown>;
      calls.push(request);
      return answer(request);
    },
    renderSnapshot: async () => "data:image/png;base64,UE5H",
    storage: () => storage,
  };
  return { s, storage, calls };
}

function fields(over: Partial<AiFields> = {}): AiFields {
  return {
    endpoint: " https://api.example.com/v1/chat/completions ",
    model: "vision-1",
    key: "",
    consent: true,
    ...over,
  };
}

/** A forming dialog as far as the AI section sees it. */
class Dialog implements AiDialogHooks {
  sheet: Sheet | null = sampleProject("box").sheets[0];
  target: FormationTarget = {
    kind: "tray",
    base: "p1",
    dimensions: [null, null, null],
    edgePairs: [],
    contacts: [],
    angles: {},
  };
  settings: FormationSettings = { positionTolerance: 0.1, angleTolerance: 0.1, maxDepth: 10, maxEvaluations: 1500 };
  rev = 0;
  busy = false;
  status = "";
  checked: FormationCandidate[][] = [];
  current() {
    return { sheet: this.sheet, target: this.target, settings: this.settings };
  }
  cancel() {
    this.busy = false;
    return ++this.rev;
  }
  revision() {
    return this.rev;
  }
  setBusy(b: boolean) {
    this.busy = b;
  }
  setStatus(t: string) {
    this.status = t;
  }
  checkCandidates(c: FormationCandidate[]) {
    this.checked.push(c);
  }
}

function chatReply(base = "p3") {
  const hinges = [1, 2, 3, 4].map((k) => ({ id: `h${k}`, angle: 90, reason: "侧板立起" }));
  const candidate = {
    name: "敞口托盘",
    kind: "open",
    base,
    confidence: 0.7,
    summary: "四边立起",
    hinges,
    sequence: ["h1", "h2", "h3", "h4"],
    assumptions: [],
  };
  return {
    choices: [
      {
        message: {
          content:
            "```json\n" +
            JSON.stringify({ summary: "s", candidates: [candidate, { ...candidate, name: "第二" }] }) +
            "\n```",
        },
      },
    ],
  };
}

describe("keyFieldLabel", () => {
  test("names the file only where the desktop side says the key goes to one", async () => {
    const cases: [unknown, string][] = [
      [{ store: "secret-service" }, KEY_LABEL],
      [{ store: "file" }, KEY_LABEL_IN_FILE],
      [{}, KEY_LABEL],
      [null, KEY_LABEL],
    ];
    for (const [answer, label] of cases) {
      const { s, calls } = services(true, async () => answer);
      expect(await keyFieldLabel(s)).toBe(label);
      expect(calls).toEqual([{ action: "store" }]);
    }
  });

  test("a host that cannot tell, or a plain browser, keeps the label as it is", async () => {
    const failing = services(true, async () => {
      throw "无法启动 AI 服务";
    });
    expect(await keyFieldLabel(failing.s)).toBe(KEY_LABEL);
    const browser = services(false);
    expect(await keyFieldLabel(browser.s)).toBe(KEY_LABEL);
    expect(browser.calls).toEqual([]);
  });
});

describe("saveAiSettings", () => {
  test("in the desktop host the key goes to the service once, the field empties and only address and model are stored", async () => {
    const { s, storage, calls } = services(true);
    const dialog = new Dialog();
    const update = vi.fn();
    await saveAiSettings(fields({ key: KEY, model: "vision-1 " }), update, dialog, s);
    expect(calls).toEqual([{ action: "save", endpoint: "https://api.example.com/v1", key: KEY }]);
    expect(update.mock.calls).toEqual([[{ key: "" }], [{ endpoint: "https://api.example.com/v1" }]]);
    expect([...storage.items]).toEqual([
      [AI_ENDPOINT_KEY, "https://api.example.com/v1"],
      [AI_MODEL_KEY, "vision-1 "],
    ]);
    expect(dialog.status).toBe(SETTINGS_SAVED);
    expect(dialog.rev).toBe(0); // a save neither cancels nor sets the busy flag
    expect(dialog.busy).toBe(false);
  });

  test("a plain browser stores address and model, but refuses a key and then stores nothing", async () => {
    const { s, storage, calls } = services(false);
    const dialog = new Dialog();
    await saveAiSettings(fields(), vi.fn(), dialog, s);
    expect(storage.items.get(AI_ENDPOINT_KEY)).toBe("https://api.example.com/v1");
    expect(dialog.status).toBe(SETTINGS_SAVED);

    const fresh = services(false);
    const update = vi.fn();
    await saveAiSettings(fields({ key: KEY }), update, dialog, fresh.s);
    expect(dialog.status).toBe(`Error: ${KEY_NEEDS_DESKTOP}`);
    expect(fresh.storage.items.size).toBe(0);
    expect(update).not.toHaveBeenCalled();
    expect(calls.length + fresh.calls.length).toBe(0);
  });

  test("a refused address or a failed save shows its text and keeps the key in its field", async () => {
    const failing = services(true, async () => Promise.reject("请输入有效的 API Key。"));
    const dialog = new Dialog();
    const update = vi.fn();
    await saveAiSettings(fields({ key: KEY }), update, dialog, failing.s);
    expect(dialog.status).toBe("请输入有效的 API Key。");
    await saveAiSettings(fields({ key: KEY, endpoint: "http://api.example.com" }), update, dialog, failing.s);
    expect(dialog.status).toBe(`Error: ${ENDPOINT_REFUSED}`);
    await saveAiSettings(fields({ key: KEY, endpoint: "api.example.com" }), update, dialog, failing.s);
    expect(dialog.status).toMatch(/^TypeError: /);
    expect(update).not.toHaveBeenCalled();
    expect(failing.storage.items.size).toBe(0);
  });

  test("stored settings are read back; unreadable storage reads as empty", () => {
    const { s, storage } = services(false);
    storage.setItem(AI_ENDPOINT_KEY, "https://x.example");
    expect(storedAiSettings(s)).toEqual({ endpoint: "https://x.example", model: "" });
    expect(
      storedAiSettings({
        ...s,
        storage: () => {
          throw new Error("denied");
        },
      }),
    ).toEqual({ endpoint: "", model: "" });
  });
});

describe("requestAiSuggestion", () => {
  test("sends picture, summary and the dialog's target, and hands the candidates on the target's base to the check", async () => {
    const { s, calls } = services(true, async () => chatReply("p3"));
    const dialog = new Dialog();
    const request = requestAiSuggestion(fields(), dialog, s);
    expect(dialog.busy).toBe(true);
    expect(dialog.status).toBe(REQUESTING);
    expect(dialog.rev).toBe(1);
    await request;
    expect(calls).toHaveLength(1);
    const sent = calls[0] as {
      action: string;
      endpoint: string;
      body: { model: string; messages: { content: unknown }[] };
    };
    expect(sent.action).toBe("analyze");
    expect(sent.endpoint).toBe("https://api.example.com/v1");
    expect(Object.keys(sent)).toEqual(["action", "endpoint", "body"]);
    expect(sent.body.model).toBe("vision-1");
    expect(sent.body.messages[0].content).toBe(SYSTEM_PROMPT);
    const parts = sent.body.messages[1].content as { type: string; text?: string; image_url?: { url: string } }[];
    expect(parts.map((p) => p.type)).toEqual(["text", "image_url", "text"]);
    expect(parts[1].image_url).toEqual({ url: "data:image/png;base64,UE5H" });
    expect(JSON.parse(parts[2].text!)).toEqual({ target: dialog.target, settings: dialog.settings, note: TARGET_NOTE });
    expect(dialog.checked).toHaveLength(1);
    expect(dialog.checked[0].map((c) => [c.name, c.base])).toEqual([
      ["敞口托盘", "p1"],
      ["第二", "p1"],
    ]);
    expect(dialog.busy).toBe(true); // the batch check owns it from here
    expect(JSON.stringify(calls)).not.toContain(KEY);
  });

  test("nothing happens without a sheet or without consent", async () => {
    const { s, calls } = services(true);
    const dialog = new Dialog();
    await requestAiSuggestion(fields({ consent: false }), dialog, s);
    dialog.sheet = null;
    await requestAiSuggestion(fields(), dialog, s);
    expect([dialog.rev, dialog.status, calls.length]).toEqual([0, "", 0]);
  });

  test("failures clear the busy flag, show their text and leave the candidates alone", async () => {
    const cases: [Partial<AiFields>, boolean, () => Promise<unknown>, string | RegExp][] = [
      [{}, false, async () => chatReply(), `Error: ${DESKTOP_ONLY}`],
      [{ endpoint: "" }, true, async () => chatReply(), `Error: ${NOT_CONFIGURED}`],
      [{ model: "" }, true, async () => chatReply(), `Error: ${NOT_CONFIGURED}`],
      [{ model: "  " }, true, async () => chatReply(), "Error: 请先在 AI 服务设置中选择模型。"],
      [{ endpoint: "http://api.example.com" }, true, async () => chatReply(), `Error: ${ENDPOINT_REFUSED}`],
      [{}, true, async () => Promise.reject("请先保存此接口的 API Key。"), "请先保存此接口的 API Key。"],
      [{}, true, async () => ({ choices: [] }), "Error: 模型未返回成型方案。"],
      [{}, true, async () => ({ choices: [{ message: { content: "Sorry, I cannot." } }] }), /^SyntaxError: /],
    ];
    for (const [over, desktop, answer, shown] of cases) {
      const dialog = new Dialog();
      await requestAiSuggestion(fields(over), dialog, services(desktop, answer).s);
      expect(dialog.status).toMatch(shown);
      expect(dialog.busy).toBe(false);
      expect(dialog.checked).toEqual([]);
    }
  });

  test("an answer or failure after the revision moved on is dropped silently", async () => {
    for (const answer of [
      async () => chatReply(),
      async () => Promise.reject("认证失败，请检查 API Key 和模型权限。"),
    ]) {
      let release!: () => void;
      const gate = new Promise<void>((r) => (release = r));
      const dialog = new Dialog();
      const request = requestAiSuggestion(fields(), dialog, services(true, async () => (await gate, answer())).s);
      await new Promise((r) => setTimeout(r, 0));
      dialog.cancel();
      dialog.setStatus("已取消计算，工程未改变");
      release();
      await request;
      expect([dialog.status, dialog.busy, dialog.checked.length]).toEqual(["已取消计算，工程未改变", false, 0]);
    }

    // The same after the picture: the request never goes out.
    const dialog = new Dialog();
    const { s, calls } = services(true);
    const request = requestAiSuggestion(fields(), dialog, {
      ...s,
      renderSnapshot: async () => {
        dialog.cancel();
        return "data:,";
      },
    });
    await request;
    expect(calls).toEqual([]);
    expect(dialog.status).toBe(REQUESTING);
  });
});
