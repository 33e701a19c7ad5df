// The AI block's markup, labels and when its buttons may be pressed.
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, test, vi } from "vitest";
import { elements, type El } from "../controls/testElements";
import { AI_NOTE, AiSection, CONSENT_LABEL, useAiSection, type AiSectionProps } from "./AiSection";
import {
  AI_ENDPOINT_KEY,
  AI_MODEL_KEY,
  KEY_LABEL,
  KEY_LABEL_IN_FILE,
  type AiDialogHooks,
  type AiServices,
} from "../ai/suggestion";

function props(over: Partial<AiSectionProps> = {}, fields: Partial<AiSectionProps["fields"]> = {}): AiSectionProps {
  return {
    fields: { endpoint: "https://api.example.com/v1", model: "vision-1", key: "", consent: true, ...fields },
    keyLabel: KEY_LABEL,
    busy: false,
    hasCatalogue: true,
    onEndpointChange: vi.fn(),
    onModelChange: vi.fn(),
    onKeyChange: vi.fn(),
    onConsentChange: vi.fn(),
    onSave: vi.fn(),
    onRequest: vi.fn(),
    onOpen: vi.fn(),
    ...over,
  };
}

function button(p: AiSectionProps, text: string): El {
  const found = elements(AiSection(p)).filter(
    (e) => e.type === "button" && elements(e.props.children).length === 0 && String(e.props.children).includes(text),
  );
  expect(found).toHaveLength(1);
  return found[0];
}

/** What `useAiSection` gives a dialog rendered once with these services. */
function mounted(services: AiServices): ReturnType<typeof useAiSection> {
  let seen: ReturnType<typeof useAiSection> | null = null;
  function Host() {
    seen = useAiSection({} as AiDialogHooks, services);
    return null;
  }
  renderToStaticMarkup(<Host />);
  return seen!;
}

describe("AiSection", () => {
  test("a closed block with the three fields, the note, the consent box and the two buttons, in order", () => {
    const html = renderToStaticMarkup(<AiSection {...props({}, { consent: false })} />);
    const order = [
      "<details",
      "<summary>可选 AI 建议</summary>",
      "接口地址",
      'aria-label="成型 AI 接口地址"',
      "模型",
      'aria-label="成型 AI 模型"',
      "密钥（本机加密保存）",
      'type="password" aria-label="成型 AI 密钥"',
      "保存 AI 设置",
      AI_NOTE,
      'type="checkbox"',
      CONSENT_LABEL,
      "请求 AI 成型建议并检查",
    ];
    let at = -1;
    for (const part of order) {
      const next = html.indexOf(part, at + 1);
      expect(next, part).toBeGreaterThan(at);
      at = next;
    }
    expect(html).not.toContain("<details open");
  });

  test("the key field's label says where the key is kept, and opening the block is reported", () => {
    const html = renderToStaticMarkup(<AiSection {...props({ keyLabel: KEY_LABEL_IN_FILE })} />);
    expect(html).toContain(`${KEY_LABEL_IN_FILE}<input type="password" aria-label="成型 AI 密钥"`);
    expect(html).not.toContain(KEY_LABEL);
    const onOpen = vi.fn();
    const details = elements(AiSection(props({ onOpen }))).find((e) => e.type === "details")!;
    const toggle = details.props.onToggle as (e: { currentTarget: { open: boolean } }) => void;
    toggle({ currentTarget: { open: false } });
    expect(onOpen).not.toHaveBeenCalled();
    toggle({ currentTarget: { open: true } });
    expect(onOpen).toHaveBeenCalledTimes(1);
  });

  test("save needs an address and a model and no running job", () => {
    expect(button(props(), "保存 AI 设置").props.disabled).toBe(false);
    for (const p of [props({ busy: true }), props({}, { endpoint: "" }), props({}, { model: "" })]) {
      expect(button(p, "保存 AI 设置").props.disabled).toBe(true);
    }
  });

  test("the request needs consent, a catalogue, no running job and an empty key field", () => {
    expect(button(props(), "请求 AI 成型建议并检查").props.disabled).toBe(false);
    for (const p of [
      props({ busy: true }),
      props({ hasCatalogue: false }),
      props({}, { consent: false }),
      props({}, { key: "sk-typed" }),
    ]) {
      expect(button(p, "请求 AI 成型建议并检查").props.disabled).toBe(true);
    }
    const box = elements(AiSection(props({ busy: true }))).find((e) => e.props.type === "checkbox")!;
    expect(box.props.disabled).toBe(true);
  });

  test("the fields start from local storage with an empty key and the consent box unticked", () => {
    const storage = new Map([
      [AI_ENDPOINT_KEY, "https://stored.example/v1"],
      [AI_MODEL_KEY, "stored-model"],
    ]);
    const seen = mounted({
      storage: () => ({ getItem: (k: string) => storage.get(k) ?? null, setItem: () => {} }),
    } as unknown as AiServices);
    expect(seen.fields).toEqual({
      endpoint: "https://stored.example/v1",
      model: "stored-model",
      key: "",
      consent: false,
    });
    expect(seen.sectionProps(false, true).keyLabel).toBe(KEY_LABEL);
  });

  test("the desktop side is asked where it keeps the key once, when the block first opens", () => {
    const invoke = vi.fn(async () => ({ store: "file" }));
    const seen = mounted({
      isDesktopHost: () => true,
      invoke,
      storage: () => ({ getItem: () => null, setItem: () => {} }),
    } as unknown as AiServices);
    expect(invoke).not.toHaveBeenCalled();
    seen.sectionProps(false, true).onOpen();
    seen.sectionProps(false, true).onOpen();
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith("ai_service", { request: { action: "store" } });
  });
});
