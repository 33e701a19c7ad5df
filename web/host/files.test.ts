import { afterEach, describe, expect, it, vi } from "vitest";
import { defaultSheet, newProject } from "../model/factories";
import { normaliseProject } from "../document/project";
import type { Project, Sheet } from "../model/types";
import { installHost, installPage, uninstallFakes } from "./testHost";
import { appendImportedSheets, importSheetsMutator, sanitizeFileName, saveFileBytes } from "./files";

afterEach(() => {
  uninstallFakes();
  vi.useRealTimers();
});

describe("sanitizeFileName", () => {
  const long = "长".repeat(100);
  it.each([
    ["a/b:c", "a_b_c"],
    ["", "Pliantora"],
    ['<>:"/\\|?*', "_________"],
    ["tab\there\u0000\u001f", "tab_here__"],
    ["keep \u007f é 纸盒.pliantora", "keep \u007f é 纸盒.pliantora"],
    [long, "长".repeat(80)],
    ["x".repeat(79) + "😀", "x".repeat(79)],
    ["x".repeat(78) + "😀", "x".repeat(78) + "😀"],
  ])("%j -> %j", (input, expected) => {
    expect(sanitizeFileName(input)).toBe(expected);
  });
});

describe("saveFileBytes", () => {
  const bytes = new TextEncoder().encode("<svg/>");

  it("in the host writes to the chosen path as chosen, with the sanitised name and one upper-case filter", async () => {
    const host = installHost((c) => (c.cmd === "plugin:dialog|save" ? "/out/plain-name" : null));
    await expect(saveFileBytes("a/b.svg", bytes, "image/svg+xml", "svg")).resolves.toBe(true);
    expect(host.calls[0]).toMatchObject({
      cmd: "plugin:dialog|save",
      args: { options: { defaultPath: "a_b.svg", filters: [{ name: "SVG", extensions: ["svg"] }] } },
    });
    expect(host.calls[1].cmd).toBe("plugin:fs|write_file");
    expect(host.calls[1].args).toEqual(bytes);
    expect(host.calls[1].options).toMatchObject({ headers: { path: encodeURIComponent("/out/plain-name") } });
  });

  it("in the host answers false on a cancelled dialog and rejects a failed write with its text", async () => {
    let host = installHost(() => null);
    await expect(saveFileBytes("x.pdf", bytes, "application/pdf", "pdf")).resolves.toBe(false);
    expect(host.calls.map((c) => c.cmd)).toEqual(["plugin:dialog|save"]);
    host = installHost((c) => {
      if (c.cmd === "plugin:dialog|save") return "/x.pdf";
      throw "forbidden path: /x.pdf";
    });
    await expect(saveFileBytes("x.pdf", bytes, "application/pdf", "pdf")).rejects.toBe("forbidden path: /x.pdf");
  });

  it("in a browser downloads at once under the sanitised name and revokes the URL after 3 s", async () => {
    vi.useFakeTimers();
    const page = installPage();
    await expect(saveFileBytes("a:b.svg", bytes, "image/svg+xml", "svg")).resolves.toBe(true);
    expect(page.downloads).toHaveLength(1);
    expect(page.downloads[0].name).toBe("a_b.svg");
    expect(page.downloads[0].blob.type).toBe("image/svg+xml");
    expect(new Uint8Array(await page.downloads[0].blob.arrayBuffer())).toEqual(bytes);
    vi.advanceTimersByTime(2999);
    expect(page.revoked).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(page.revoked).toEqual([page.downloads[0].url]);
  });
});

function sheetAt(x: number, netX: number | undefined, w: number, name: string): Sheet {
  const s = defaultSheet(w, 100, name);
  s.position = [x, 0, 20];
  if (netX !== undefined) s.netPosition = [netX, 0];
  return s;
}

function project(sheets: Sheet[]): Project {
  const p = newProject();
  p.sheets = sheets;
  return normaliseProject(p);
}

describe("importSheetsMutator", () => {
  it("starts the incoming group 40 mm right of the net, in the net and in 3D alike", () => {
    const p = project([sheetAt(0, 0, 200, "a"), sheetAt(0, 300, 200, "b")]); // net x 0..500
    // Net box of the incoming pair starts at x = -50; the second takes its place from 3D x and z.
    const incoming = [sheetAt(7, -50, 100, "i1"), sheetAt(10, undefined, 100, "i2")];
    importSheetsMutator(incoming)(p);
    const [i1, i2] = p.sheets.slice(2);
    expect(i1.netPosition).toEqual([540, 0]);
    expect(i1.position).toEqual([597, 0, 20]);
    expect(i2.netPosition).toEqual([600, 20]);
    expect(i2.position).toEqual([600, 0, 20]);
    expect(p.view.fold).toBe(1);
    expect(p.view.showNet).toBe(true);
  });

  it("never changes the caller's records", () => {
    const p = project([sheetAt(0, 0, 200, "a")]);
    const incoming = [sheetAt(0, 0, 100, "i")];
    const before = JSON.stringify(incoming);
    importSheetsMutator(incoming)(p);
    expect(JSON.stringify(incoming)).toBe(before);
    expect(p.sheets[1]).not.toBe(incoming[0]);
  });

  it.each([
    ["no cuts or groups", (_: Project) => {}, 9],
    ["a sheet with cuts", (p: Project) => (p.sheets[0].cuts = [{ id: "c", a: [10, 10], b: [20, 20] }]), 10],
    ["groups", (p: Project) => (p.groups = [{ id: "g", name: "群组 1", members: [] }]), 11],
  ])("sets version 9, which normalisation settles (%s)", (_name, change, version) => {
    const p = project([sheetAt(0, 0, 200, "a")]);
    p.version = 8;
    change(p);
    importSheetsMutator([sheetAt(0, 0, 100, "i")])(p);
    expect(p.version).toBe(9);
    expect(normaliseProject(p).version).toBe(version);
  });

  it("gives a sheet whose id is taken a fresh id and carries its derived ids along", () => {
    const p = project([sheetAt(0, 0, 200, "a")]);
    p.sheets[0].id = "ai-task-0";
    const again = sheetAt(0, 0, 100, "i");
    again.id = "ai-task-0";
    again.creases = [{ id: "ai-task-0:fold:L1", a: [50, 0], b: [50, 100], angle: 0, direction: "valley", side: 1 }];
    normaliseProject({ ...p, sheets: [again] });
    expect(again.topology).toBeDefined();
    importSheetsMutator([again, again])(p);
    expect(p.sheets.map((s) => s.id)).toEqual(["ai-task-0", "ai-task-0-2", "ai-task-0-3"]);
    const moved = p.sheets[1];
    expect(moved.creases[0].id).toBe("ai-task-0-2:fold:L1");
    expect(JSON.stringify(moved.cad)).not.toContain('"ai-task-0:');
    expect(moved.topology).toBeUndefined();
    expect(again.id).toBe("ai-task-0");
  });
});

describe("appendImportedSheets", () => {
  it.each([true, false])(
    "is one commit whose result (%s) it returns; only a committed one refits the 3D view",
    (ok) => {
      const p = project([sheetAt(0, 0, 200, "a")]);
      const commit = vi.fn((mutator: (p: Project) => void) => {
        mutator(p);
        return ok;
      });
      const fit = vi.fn();
      expect(appendImportedSheets(commit, [sheetAt(0, 0, 100, "i")], fit)).toBe(ok);
      expect(commit).toHaveBeenCalledTimes(1);
      expect(p.sheets).toHaveLength(2);
      expect(fit).toHaveBeenCalledTimes(ok ? 1 : 0);
    },
  );
});
