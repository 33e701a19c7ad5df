// Export options and the routing of an export: which file is built, its name, and where it goes.
import { errorDisplayText } from "../model/errors";
import type { Project, Sheet } from "../model/types";
import { NO_SHEETS, buildPdf } from "./pdf";
import { buildSheetSvgBytes } from "./sheetSvg";
import { buildUnifiedSvgBytes } from "./unifiedSvg";

/** The export dialog's choices; held by the workbench for the page's life, never stored. */
export interface ExportOptions {
  format: "svg" | "pdf";
  allSheets: boolean;
  withDimensions: boolean;
}

/** The choices a new page starts with: SVG of all sheets, no dimensions. */
export const DEFAULT_EXPORT_OPTIONS: Readonly<ExportOptions> = {
  format: "svg",
  allSheets: true,
  withDimensions: false,
};

/** What the export tells the user. */
export const EXPORT_MESSAGES = {
  holeEditOpen: "请先应用或取消孔位编辑",
  pdfDone: "PDF 已导出",
  unifiedSvgDone: "统一展开图 SVG 已导出，保留图形位置与毫米间距",
  sheetSvgDone: "SVG 已导出，钢笔曲线保留为贝塞尔路径",
  failedPrefix: "导出失败：",
} as const;

/** What the export reads of the workbench at the moment the button is pressed. */
export interface ExportRequest {
  project: Project;
  /** The sheet the editor names; the first sheet when it names none or a missing one. */
  currentSheetId: string | null | undefined;
  options: ExportOptions;
  /** True while a hole-edit session is open: the export is refused. */
  holeEditOpen: boolean;
}

/** The workbench services an export uses. */
export interface ExportServices {
  /** Saves or downloads the bytes; true when written or handed to the browser, false when cancelled. */
  saveFileBytes: (
    suggestedName: string,
    bytes: Uint8Array<ArrayBuffer>,
    mimeType: string,
    extension: string,
  ) => Promise<boolean>;
  notify: (text: string) => void;
  closeDialog: () => void;
}

function currentSheetOf(project: Project, id: string | null | undefined): Sheet | undefined {
  return project.sheets.find((s) => s.id === id) ?? project.sheets[0];
}

/**
 * Builds the chosen file and saves it. Refused during a hole edit (dialog stays open). A PDF
 * closes the dialog whether saved or cancelled; an SVG closes it only when saved. Success is
 * announced; a failure of building or saving shows "导出失败：" and the error's text and leaves
 * the dialog open. Never rejects, never changes the project.
 */
export async function exportNet(request: ExportRequest, services: ExportServices): Promise<void> {
  const { project, options } = request;
  if (request.holeEditOpen) {
    services.notify(EXPORT_MESSAGES.holeEditOpen);
    return;
  }
  try {
    if (options.format === "pdf") {
      const sheet = currentSheetOf(project, request.currentSheetId);
      const record = options.allSheets ? project : { name: project.name, sheets: sheet ? [sheet] : [] };
      const bytes = buildPdf(record, options.withDimensions);
      const saved = await services.saveFileBytes(`${project.name}.pdf`, bytes, "application/pdf", "pdf");
      if (saved) services.notify(EXPORT_MESSAGES.pdfDone);
      services.closeDialog();
      return;
    }
    let bytes: Uint8Array<ArrayBuffer>;
    let name: string;
    if (options.allSheets) {
      bytes = buildUnifiedSvgBytes(project, options.withDimensions);
      name = `${project.name}_统一展开图.svg`;
    } else {
      const sheet = currentSheetOf(project, request.currentSheetId);
      if (!sheet) throw new Error(NO_SHEETS);
      bytes = buildSheetSvgBytes(sheet, options.withDimensions);
      name = `${sheet.name}.svg`;
    }
    const saved = await services.saveFileBytes(name, bytes, "image/svg+xml", "svg");
    if (!saved) return;
    services.notify(options.allSheets ? EXPORT_MESSAGES.unifiedSvgDone : EXPORT_MESSAGES.sheetSvgDone);
    services.closeDialog();
  } catch (error) {
    services.notify(EXPORT_MESSAGES.failedPrefix + errorDisplayText(error));
  }
}
