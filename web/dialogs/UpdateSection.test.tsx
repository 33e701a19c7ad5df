// The update section's markup in each state.
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, test } from "vitest";
import { GuideDialog } from "./GuideDialog";
import { UpdateSection, UpdateSectionView } from "./UpdateSection";
import { initialUpdateView, UPDATE_TEXT, type UpdateView } from "../update/updateFlow";

const OFFER = { version: "0.9.15", size: 73400320, sha256: "ab".repeat(32) };
const html = (view: Partial<UpdateView>) =>
  renderToStaticMarkup(<UpdateSectionView view={{ ...initialUpdateView, ...view }} onPress={() => {}} />);

describe("UpdateSection", () => {
  test("at first: the check button and the link, nothing else", () => {
    expect(renderToStaticMarkup(<UpdateSection hasUnsavedWork={() => true} />)).toBe(
      '<section aria-label="在线升级"><p><button type="button">检查更新</button> · ' +
        '<a href="https://pliantora.example/software/pliantora/" target="_blank" rel="noreferrer">pliantora.example</a></p></section>',
    );
  });

  test("the offer line, its button and the status line", () => {
    const offer = html({ offer: OFFER });
    expect(offer).toContain(
      '<p>发现新版本 v0.9.15 · Windows x64 · 70.0 MB。 安装会关闭 Pliantora，请先保存工程。 <button type="button">下载更新</button></p>',
    );
    expect(offer).not.toContain('role="status"');
    expect(html({ offer: OFFER, prepared: true })).toContain(">安装更新</button>");
    expect(html({ status: UPDATE_TEXT.upToDate })).toContain('<p role="status">当前已是最新版本。</p>');

    // While busy both buttons are disabled, the link is not.
    const busy = html({ offer: OFFER, busy: true, status: UPDATE_TEXT.downloading });
    expect(busy.match(/<button type="button" disabled="">/g)).toHaveLength(2);
    expect(busy).toContain('<a href="https://pliantora.example/software/pliantora/"');
  });

  test("sits between the tips and the shortcut grid of the guide", () => {
    const guide = renderToStaticMarkup(
      <GuideDialog open onClose={() => {}} updateSection={<UpdateSection hasUnsavedWork={() => false} />} />,
    );
    const steps = guide.indexOf('class="help-steps"');
    const section = guide.indexOf('aria-label="在线升级"');
    const keys = guide.indexOf('class="help-keys"');
    expect(steps).toBeGreaterThan(0);
    expect(section).toBeGreaterThan(steps);
    expect(keys).toBeGreaterThan(section);
  });
});
