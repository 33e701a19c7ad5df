// The export dialog's markup and its callbacks.
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, test, vi } from "vitest";
import { elements, type El } from "../controls/testElements";
import { ExportDialog, type ExportDialogProps } from "./ExportDialog";
import { DEFAULT_EXPORT_OPTIONS, type ExportOptions } from "../export/exportNet";

function props(over: Partial<ExportDialogProps> = {}): ExportDialogProps {
  return {
    open: true,
    onClose: vi.fn(),
    options: { ...DEFAULT_EXPORT_OPTIONS },
    onOptionsChange: vi.fn(),
    sheetCount: 3,
    onExport: vi.fn(),
    ...over,
  };
}

function find(p: ExportDialogProps, test: (el: El) => boolean): El {
  const found = elements(ExportDialog(p)).filter(test);
  expect(found).toHaveLength(1);
  return found[0];
}

const byClass = (name: string) => (el: El) => el.props.className === name;
const event = { stopPropagation: vi.fn() };

describe("ExportDialog", () => {
  test("closed: renders nothing", () => {
    expect(renderToStaticMarkup(<ExportDialog {...props({ open: false })} />)).toBe("");
  });

  test("texts, classes and the marked format card", () => {
    const html = renderToStaticMarkup(<ExportDialog {...props()} />);
    for (const part of [
      'class="modal-backdrop"',
      'class="modal-heading"',
      'class="modal-icon"',
      'class="icon-btn" title="关闭"',
      "把结构带到 Illustrator",
      "矢量纸样 · 毫米尺寸 · 保留钢笔贝塞尔曲线",
      'class="export-options"',
      "可编辑路径 · 推荐",
      "矢量页面 · 独立分页",
      "导出全部 3 个对象（SVG 保留统一排布）",
      "附尺寸说明",
      'class="export-note"',
      "切线与山谷折线分组输出。进行开孔、切割或拉伸等布尔运算后，曲线轮廓会转为精细折线。",
      'class="primary-btn full"',
      "导出 SVG",
    ]) {
      expect(html).toContain(part);
    }
    expect(html.match(/class="modal-check"/g)).toHaveLength(2);
    // Only the chosen card is marked and carries the check icon.
    expect(html).toMatch(
      /<button type="button" class="selected" aria-pressed="true"><strong>SVG<\/strong><small>[^<]*<\/small><svg[^>]*lucide-check/,
    );
    expect(html).toMatch(
      /<button type="button" aria-pressed="false"><strong>PDF<\/strong><small>[^<]*<\/small><\/button>/,
    );
    const pdf = renderToStaticMarkup(
      <ExportDialog
        {...props({ options: { format: "pdf", allSheets: false, withDimensions: true }, sheetCount: 1 })}
      />,
    );
    expect(pdf).toContain("导出 PDF");
    expect(pdf).toContain("导出全部 1 个对象（SVG 保留统一排布）");
    expect(pdf).toMatch(/<button type="button" class="selected" aria-pressed="true"><strong>PDF/);
  });

  test("backdrop and close button close; clicks in the panel stop there", () => {
    const p = props();
    (find(p, byClass("modal-backdrop")).props.onClick as () => void)();
    (find(p, (el) => el.props.title === "关闭").props.onClick as () => void)();
    expect(p.onClose).toHaveBeenCalledTimes(2);
    (find(p, byClass("modal export-modal")).props.onClick as (e: typeof event) => void)(event);
    expect(event.stopPropagation).toHaveBeenCalled();
  });

  test("cards and check boxes hand the changed options on; the button exports", () => {
    const options: ExportOptions = { format: "svg", allSheets: true, withDimensions: false };
    const p = props({ options });
    const cards = elements(find(p, byClass("export-options")).props.children).filter((el) => el.type === "button");
    (cards[1].props.onClick as () => void)();
    const boxes = elements(ExportDialog(p)).filter((el) => el.type === "input");
    (boxes[0].props.onChange as (e: unknown) => void)({ target: { checked: false } });
    (boxes[1].props.onChange as (e: unknown) => void)({ target: { checked: true } });
    expect(p.onOptionsChange).toHaveBeenNthCalledWith(1, { format: "pdf", allSheets: true, withDimensions: false });
    expect(p.onOptionsChange).toHaveBeenNthCalledWith(2, { format: "svg", allSheets: false, withDimensions: false });
    expect(p.onOptionsChange).toHaveBeenNthCalledWith(3, { format: "svg", allSheets: true, withDimensions: true });
    expect(options).toEqual({ format: "svg", allSheets: true, withDimensions: false });
    (find(p, byClass("primary-btn full")).props.onClick as () => void)();
    expect(p.onExport).toHaveBeenCalledTimes(1);
  });
});
