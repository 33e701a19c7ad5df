// Which file an export builds, its name and type, and what the user is told.
import { describe, expect, test } from "vitest";
import { DEFAULT_EXPORT_OPTIONS, exportNet, type ExportOptions, type ExportRequest } from "./exportNet";
import { buildSheetSvg } from "./sheetSvg";
import { buildUnifiedSvg } from "./unifiedSvg";
import { projectOf, readPdf, rect, sheetOf } from "./testFixtures";

interface Saved {
  name: string;
  bytes: Uint8Array;
  mime: string;
  ext: string;
}

/** Runs one export against recording stand-ins of the workbench services. */
async function run(
  request: Omit<Partial<ExportRequest>, "options"> & { options?: Partial<ExportOptions> },
  answer: boolean | (() => Promise<boolean>) = true,
) {
  const saved: Saved[] = [];
  const messages: string[] = [];
  let closed = 0;
  await exportNet(
    {
      project: request.project ?? twoSheetProject(),
      currentSheetId: request.currentSheetId ?? null,
      options: { ...DEFAULT_EXPORT_OPTIONS, ...request.options },
      holeEditOpen: request.holeEditOpen ?? false,
    },
    {
      saveFileBytes: async (name, bytes, mime, ext) => {
        saved.push({ name, bytes, mime, ext });
        return typeof answer === "function" ? answer() : answer;
      },
      notify: (text) => messages.push(text),
      closeDialog: () => closed++,
    },
  );
  return { saved, messages, closed };
}

function twoSheetProject() {
  return projectOf("纸盒", [
    sheetOf("s1", "底板", [rect(0, 0, 100, 50)], { netPosition: [0, 0] }),
    sheetOf("s2", "a/b:c", [rect(0, 0, 30, 60)], { netPosition: [150, 0] }),
  ]);
}

const text = (bytes: Uint8Array) => new TextDecoder("utf-8", { ignoreBOM: true }).decode(bytes);

describe("exportNet routing", () => {
  test("defaults: unified SVG of all sheets named after the project, UTF-8 without BOM", async () => {
    const project = twoSheetProject();
    const r = await run({ project });
    expect(r.saved.map(({ name, mime, ext }) => [name, mime, ext])).toEqual([
      ["纸盒_统一展开图.svg", "image/svg+xml", "svg"],
    ]);
    expect(text(r.saved[0].bytes)).toBe(buildUnifiedSvg(project));
    expect(r.saved[0].bytes.subarray(0, 5)).toEqual(new TextEncoder().encode("<?xml"));
    expect(r.messages).toEqual(["统一展开图 SVG 已导出，保留图形位置与毫米间距"]);
    expect(r.closed).toBe(1);
  });

  test("SVG of the current sheet is named after the sheet; a missing current sheet means the first", async () => {
    const project = twoSheetProject();
    const second = await run({ project, currentSheetId: "s2", options: { allSheets: false, withDimensions: true } });
    expect(second.saved.map(({ name, mime, ext }) => [name, mime, ext])).toEqual([
      ["a/b:c.svg", "image/svg+xml", "svg"],
    ]);
    expect(text(second.saved[0].bytes)).toBe(buildSheetSvg(project.sheets[1], true));
    expect(second.messages).toEqual(["SVG 已导出，钢笔曲线保留为贝塞尔路径"]);
    expect(second.closed).toBe(1);
    const fallback = await run({ project, currentSheetId: "gone", options: { allSheets: false } });
    expect(fallback.saved[0].name).toBe("底板.svg");
  });

  test("PDF is named after the project, of all sheets or of the current sheet alone", async () => {
    const all = await run({ options: { format: "pdf" } });
    expect(all.saved.map(({ name, mime, ext }) => [name, mime, ext])).toEqual([["纸盒.pdf", "application/pdf", "pdf"]]);
    expect(readPdf(all.saved[0].bytes).pages).toBe(2);
    expect(all.messages).toEqual(["PDF 已导出"]);
    expect(all.closed).toBe(1);
    const current = await run({
      currentSheetId: "s2",
      options: { format: "pdf", allSheets: false, withDimensions: true },
    });
    expect(current.saved[0].name).toBe("纸盒.pdf");
    const reading = readPdf(current.saved[0].bytes);
    expect(reading.pages).toBe(1);
    expect(reading.text).toEqual(["30 x 60 mm"]);
    expect(reading.info.Title).toBe("纸盒");
  });

  test.each([
    ["PDF closes the dialog", "pdf", true, 1],
    ["unified SVG leaves it open", "svg", true, 0],
    ["sheet SVG leaves it open", "svg", false, 0],
  ] as const)("a cancelled save shows nothing; %s", async (_what, format, allSheets, closed) => {
    const r = await run({ options: { format, allSheets } }, false);
    expect(r.saved).toHaveLength(1);
    expect(r.messages).toEqual([]);
    expect(r.closed).toBe(closed);
  });

  test("refused while a hole edit is open: nothing built or saved, dialog open", async () => {
    const r = await run({ holeEditOpen: true, options: { format: "pdf" } });
    expect(r).toEqual({ saved: [], messages: ["请先应用或取消孔位编辑"], closed: 0 });
  });

  test("failures are shown with the error's display text and leave the dialog open", async () => {
    const huge = projectOf("p", [sheetOf("s", "s", [rect(0, 0, 5001, 10)])]);
    const tooLarge = await run({ project: huge, options: { format: "pdf" } });
    expect(tooLarge).toEqual({
      saved: [],
      messages: ["导出失败：Error: PDF 页面超过 5000 mm，请使用 SVG 导出"],
      closed: 0,
    });
    // A host service's error text passes through unchanged.
    const host = await run({}, () => Promise.reject("Permission denied (os error 13)"));
    expect(host.messages).toEqual(["导出失败：Permission denied (os error 13)"]);
    expect(host.closed).toBe(0);
    const thrown = await run({ options: { format: "pdf" } }, () => Promise.reject(new TypeError("bad bytes")));
    expect(thrown.messages).toEqual(["导出失败：TypeError: bad bytes"]);
    expect(thrown.closed).toBe(0);
  });

  test("nothing of the project changes", async () => {
    const project = twoSheetProject();
    const before = structuredClone(project);
    for (const format of ["svg", "pdf"] as const) {
      for (const allSheets of [true, false])
        await run({ project, options: { format, allSheets, withDimensions: true } });
    }
    expect(project).toEqual(before);
  });
});
