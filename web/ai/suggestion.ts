// The AI section's two actions inside the forming dialog: storing the settings (the key goes to the
// desktop side once and nowhere else) and asking the service for candidates that the forming check
// then judges like local ones.
import type { FormationCandidate, FormationSettings, FormationTarget } from "../forming/records";
import { errorDisplayText } from "../model/errors";
import type { Sheet } from "../model/types";
import { invoke, isDesktopHost } from "../host/desktop";
import { parseAnalyzeAnswer } from "./answer";
import { normaliseAiEndpoint } from "./endpoint";
import { buildAnalyzeRequest, renderFormationSnapshot, targetPart } from "./request";

export const AI_ENDPOINT_KEY = "pliantora-ai-endpoint";
export const AI_MODEL_KEY = "pliantora-ai-model";

export const DESKTOP_ONLY = "AI 建议需要在桌面版配置服务后使用";
export const KEY_NEEDS_DESKTOP = "密钥保存需要桌面版";
export const NOT_CONFIGURED = "请先配置 AI 服务和模型";
export const REQUESTING = "正在请求 AI 建议，返回后仍须本地检查";
export const SETTINGS_SAVED = "AI 设置已保存，默认仍不联网。";
/** The key field's label where the desktop side keeps the key in the system's encrypted keyring. */
export const KEY_LABEL = "密钥（本机加密保存）";
/** Its label where no keyring runs and the key goes to a file only the user can read. */
export const KEY_LABEL_IN_FILE = "密钥（保存在仅本人可读的文件中）";

/** The section's fields; the key lives here only until "save" hands it to the desktop side. */
export interface AiFields {
  endpoint: string;
  model: string;
  key: string;
  consent: boolean;
}

/** What the forming dialog lends the AI section. Every member reads the dialog's state as it is now. */
export interface AiDialogHooks {
  /** The analysed sheet (the dialog's copy), target and settings. */
  current(): { sheet: Sheet | null; target: FormationTarget; settings: FormationSettings };
  /** The dialog's cancel step; gives the revision it leaves. */
  cancel(): number;
  revision(): number;
  setBusy(busy: boolean): void;
  setStatus(text: string): void;
  /** The forming job in mode "batch" with these candidates. */
  checkCandidates(candidates: FormationCandidate[]): void;
}

/** The page services the actions use; tests put their own in place. */
export interface AiServices {
  isDesktopHost(): boolean;
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  renderSnapshot(sheet: Sheet): Promise<string>;
  storage(): Pick<Storage, "getItem" | "setItem">;
}

export const pageAiServices: AiServices = {
  isDesktopHost,
  invoke: (command, args) => invoke(command, args),
  renderSnapshot: renderFormationSnapshot,
  storage: () => globalThis.localStorage,
};

/** The stored endpoint and model, or empty texts when there are none or storage cannot be read. */
export function storedAiSettings(services: AiServices): { endpoint: string; model: string } {
  try {
    const s = services.storage();
    return { endpoint: s.getItem(AI_ENDPOINT_KEY) ?? "", model: s.getItem(AI_MODEL_KEY) ?? "" };
  } catch {
    return { endpoint: "", model: "" };
  }
}

/**
 * The key field's label for the store the desktop side keeps keys in, as its "store" action tells.
 * Outside the desktop host, or when the host cannot tell, the label stays as it is.
 */
export async function keyFieldLabel(services: AiServices = pageAiServices): Promise<string> {
  if (!services.isDesktopHost()) return KEY_LABEL;
  try {
    const answer = await services.invoke("ai_service", { request: { action: "store" } });
    return (answer as { store?: unknown } | null)?.store === "file" ? KEY_LABEL_IN_FILE : KEY_LABEL;
  } catch {
    return KEY_LABEL;
  }
}

/**
 * "保存 AI 设置": a typed key goes to the desktop side's credential store and leaves the field; then
 * the normalised address and the model are stored. The first failure is shown and ends it.
 */
export async function saveAiSettings(
  fields: AiFields,
  update: (patch: Partial<AiFields>) => void,
  hooks: Pick<AiDialogHooks, "setStatus">,
  services: AiServices = pageAiServices,
): Promise<void> {
  try {
    const endpoint = normaliseAiEndpoint(fields.endpoint);
    if (fields.key !== "") {
      if (!services.isDesktopHost()) throw new Error(KEY_NEEDS_DESKTOP);
      await services.invoke("ai_service", { request: { action: "save", endpoint, key: fields.key } });
      update({ key: "" });
    }
    const storage = services.storage();
    storage.setItem(AI_ENDPOINT_KEY, endpoint);
    storage.setItem(AI_MODEL_KEY, fields.model);
    update({ endpoint });
    hooks.setStatus(SETTINGS_SAVED);
  } catch (err) {
    hooks.setStatus(errorDisplayText(err));
  }
}

/**
 * "请求 AI 成型建议并检查": picture, body and the dialog's target go to the service; its candidates,
 * each on the target's base face, go to the batch check. An answer or failure that arrives after the
 * dialog's revision moved on is dropped without a trace.
 */
export async function requestAiSuggestion(
  fields: AiFields,
  hooks: AiDialogHooks,
  services: AiServices = pageAiServices,
): Promise<void> {
  const sheet = hooks.current().sheet;
  if (!sheet || !fields.consent) return;
  const revision = hooks.cancel();
  const stale = () => hooks.revision() !== revision;
  hooks.setBusy(true);
  hooks.setStatus(REQUESTING);
  try {
    if (!services.isDesktopHost()) throw new Error(DESKTOP_ONLY);
    if (fields.endpoint === "" || fields.model === "") throw new Error(NOT_CONFIGURED);
    const picture = await services.renderSnapshot(sheet);
    if (stale()) return;
    const body = buildAnalyzeRequest(sheet, picture, fields.model);
    const { target, settings } = hooks.current();
    body.messages[1].content.push(targetPart(target, settings));
    const endpoint = normaliseAiEndpoint(fields.endpoint);
    const answer = await services.invoke("ai_service", { request: { action: "analyze", endpoint, body } });
    if (stale()) return;
    const base = hooks.current().target.base;
    const candidates = parseAnalyzeAnswer(answer, sheet).map((c) => ({ ...c, base }));
    hooks.checkCandidates(candidates);
  } catch (err) {
    if (stale()) return;
    hooks.setBusy(false);
    hooks.setStatus(errorDisplayText(err));
  }
}
