// The guide dialog's update section (desktop host only): check for a newer release, download and
// verify its installer, install it. Its state lives as long as the dialog is open.
import { useEffect, useRef, useState } from "react";
import { invoke } from "../host/desktop";
import { makerAddress } from "../host/version";
import {
  initialUpdateView,
  offerSizeText,
  pressUpdate,
  type UpdateButton,
  type UpdateView,
} from "../update/updateFlow";

export interface UpdateSectionProps {
  /** True while the project holds unsaved changes; asked only when the install is pressed. */
  hasUnsavedWork(): boolean;
}

export const makerPage = `https://${makerAddress}/software/pliantora/`;

/** The section's markup for a given state. */
export function UpdateSectionView({ view, onPress }: { view: UpdateView; onPress(button: UpdateButton): void }) {
  const { offer, status, busy, prepared } = view;
  return (
    <section aria-label="在线升级">
      <p>
        <button type="button" disabled={busy} onClick={() => onPress("check")}>
          检查更新
        </button>
        {" · "}
        <a href={makerPage} target="_blank" rel="noreferrer">
          {makerAddress}
        </a>
      </p>
      {offer && (
        <p>
          {`发现新版本 v${offer.version} · Windows x64 · ${offerSizeText(offer.size)} MB。 安装会关闭 Pliantora，请先保存工程。`}{" "}
          <button type="button" disabled={busy} onClick={() => onPress("offer")}>
            {prepared ? "安装更新" : "下载更新"}
          </button>
        </p>
      )}
      {status !== "" && <p role="status">{status}</p>}
    </section>
  );
}

/** The update section; makes no call until a button is pressed. */
export function UpdateSection({ hasUnsavedWork }: UpdateSectionProps) {
  const [view, setView] = useState<UpdateView>(initialUpdateView);
  const guard = useRef(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const press = (button: UpdateButton) =>
    void pressUpdate(button, view, {
      guard,
      hasUnsavedWork,
      invoke: (cmd, args) => invoke(cmd, args),
      // An answer that arrives after the dialog closed changes nothing.
      apply: (patch) => {
        if (mounted.current) setView((v) => ({ ...v, ...patch }));
      },
    });

  return <UpdateSectionView view={view} onPress={press} />;
}
