// The forming dialog's "可选 AI 建议" block: service address, model and key, the consent box and the
// suggestion request. The dialog holds the fields through `useAiSection` for the life of the page.
import { useRef, useState } from "react";
import {
  KEY_LABEL,
  keyFieldLabel,
  pageAiServices,
  requestAiSuggestion,
  saveAiSettings,
  storedAiSettings,
  type AiDialogHooks,
  type AiFields,
  type AiServices,
} from "../ai/suggestion";
import "./aiSection.css";

export const CONSENT_LABEL = "允许向已配置服务发送当前刀模的面、折线和切口信息，可能计费";
export const AI_NOTE = "默认不联网。AI 只提供角度和顺序建议，返回后经过同一本地检查。";

export interface AiSectionProps {
  fields: AiFields;
  /** The key field's label: it says where the desktop side keeps the key. */
  keyLabel: string;
  /** A forming job or an AI request runs. */
  busy: boolean;
  /** The dialog can build the face and edge catalogue of its sheet. */
  hasCatalogue: boolean;
  onEndpointChange: (text: string) => void;
  onModelChange: (text: string) => void;
  onKeyChange: (text: string) => void;
  onConsentChange: (ticked: boolean) => void;
  onSave: () => void;
  onRequest: () => void;
  /** The block was opened. */
  onOpen: () => void;
}

function Field(p: { label: string; name: string; value: string; onChange: (text: string) => void; secret?: boolean }) {
  return (
    <label>
      {p.label}
      <input
        type={p.secret ? "password" : "text"}
        aria-label={p.name}
        value={p.value}
        spellCheck={false}
        autoComplete="off"
        onChange={(e) => p.onChange(e.target.value)}
      />
    </label>
  );
}

/** The block itself, collapsed until the user opens it; a plain function of its props. */
export function AiSection(p: AiSectionProps) {
  const { fields, busy } = p;
  const canSave = !busy && fields.endpoint !== "" && fields.model !== "";
  // A typed key must be saved first, so it never rides along with a request.
  const canRequest = !busy && fields.consent && p.hasCatalogue && fields.key === "";
  return (
    <details className="formation-ai" onToggle={(e) => e.currentTarget.open && p.onOpen()}>
      <summary>可选 AI 建议</summary>
      <div className="formation-ai-fields">
        <Field label="接口地址" name="成型 AI 接口地址" value={fields.endpoint} onChange={p.onEndpointChange} />
        <Field label="模型" name="成型 AI 模型" value={fields.model} onChange={p.onModelChange} />
        <Field label={p.keyLabel} name="成型 AI 密钥" value={fields.key} onChange={p.onKeyChange} secret />
        <button type="button" disabled={!canSave} onClick={p.onSave}>
          保存 AI 设置
        </button>
      </div>
      <p className="formation-ai-note">{AI_NOTE}</p>
      <label className="check-row">
        <input
          type="checkbox"
          checked={fields.consent}
          disabled={busy}
          onChange={(e) => p.onConsentChange(e.target.checked)}
        />
        {CONSENT_LABEL}
      </label>
      <button type="button" className="formation-ai-request" disabled={!canRequest} onClick={p.onRequest}>
        请求 AI 成型建议并检查
      </button>
    </details>
  );
}

export interface AiSectionState {
  fields: AiFields;
  /** Unticks the consent box: the dialog calls it whenever it chooses its analysed sheet. */
  resetConsent: () => void;
  /** The props of `AiSection` for the dialog's current busy flag and catalogue. */
  sectionProps: (busy: boolean, hasCatalogue: boolean) => AiSectionProps;
}

/**
 * The AI fields of the forming dialog: address and model start from local storage (read once, when
 * the dialog first mounts), the key and the consent box start empty. Editing the address or the
 * model runs the dialog's cancel step and unticks the consent box; editing the key does neither.
 * The first time the block opens, the desktop side is asked where it keeps the key, for the label.
 */
export function useAiSection(hooks: AiDialogHooks, services: AiServices = pageAiServices): AiSectionState {
  const [fields, setFields] = useState<AiFields>(() => ({ ...storedAiSettings(services), key: "", consent: false }));
  const [keyLabel, setKeyLabel] = useState(KEY_LABEL);
  const asked = useRef(false);
  const hooksRef = useRef(hooks);
  hooksRef.current = hooks;
  const update = (patch: Partial<AiFields>) => setFields((f) => ({ ...f, ...patch }));
  const edit = (patch: Partial<AiFields>) => {
    hooksRef.current.cancel();
    update({ ...patch, consent: false });
  };
  return {
    fields,
    resetConsent: () => update({ consent: false }),
    sectionProps: (busy, hasCatalogue) => ({
      fields,
      keyLabel,
      busy,
      hasCatalogue,
      onEndpointChange: (endpoint) => edit({ endpoint }),
      onModelChange: (model) => edit({ model }),
      onKeyChange: (key) => update({ key }),
      onConsentChange: (consent) => update({ consent }),
      onSave: () => void saveAiSettings(fields, update, hooksRef.current, services),
      onRequest: () => void requestAiSuggestion(fields, hooksRef.current, services),
      onOpen: () => {
        if (asked.current) return;
        asked.current = true;
        void keyFieldLabel(services).then(setKeyLabel);
      },
    }),
  };
}
