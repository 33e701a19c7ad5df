import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  ask,
  CLOSE_REQUESTED_EVENT,
  confirm,
  getCurrentWindow,
  invoke,
  isDesktopHost,
  messageDialog,
  openDialog,
  readTextFile,
  saveDialog,
  writeFile,
} from "./desktop";

type Call = { cmd: string; args: unknown; options: unknown };

/** A stand-in for the globals the desktop host injects; `answer` decides each call's result. */
function installHost(answer: (call: Call) => unknown = () => null) {
  const calls: Call[] = [];
  const callbacks = new Map<number, (e: unknown) => unknown>();
  const unregistered: unknown[][] = [];
  let next = 1;
  const g = globalThis as unknown as Record<string, unknown>;
  g.__PLIANTORA_HOST__ = true;
  g.__PLIANTORA_INTERNALS__ = {
    invoke: async (cmd: string, args: unknown, options: unknown) => {
      const call = { cmd, args, options };
      calls.push(call);
      return answer(call);
    },
    transformCallback: (fn: (e: unknown) => unknown) => {
      callbacks.set(next, fn);
      return next++;
    },
    unregisterCallback: (id: number) => callbacks.delete(id),
    currentWindow: { label: "main" },
  };
  g.__PLIANTORA_EVENTS__ = { unregisterListener: (...a: unknown[]) => unregistered.push(a) };
  return { calls, callbacks, unregistered };
}

afterEach(() => {
  const g = globalThis as unknown as Record<string, unknown>;
  delete g.__PLIANTORA_HOST__;
  delete g.__PLIANTORA_INTERNALS__;
  delete g.__PLIANTORA_EVENTS__;
  vi.unstubAllGlobals();
});

describe("outside the desktop host", () => {
  it("is not the host and refuses every call at once", async () => {
    expect(isDesktopHost()).toBe(false);
    await expect(invoke("save_project_atomic", { path: "/a.pliantora", contents: "{}" })).rejects.toThrow();
    await expect(openDialog()).rejects.toThrow();
  });

  it("confirms with the browser's own box", async () => {
    const box = vi.fn(() => false);
    vi.stubGlobal("confirm", box);
    expect(await confirm("删除？")).toBe(false);
    expect(box).toHaveBeenCalledWith("删除？");
  });
});

describe("inside the desktop host", () => {
  let host: ReturnType<typeof installHost>;
  let pressed = "Ok";
  beforeEach(() => {
    pressed = "Ok";
    host = installHost((c) =>
      c.cmd === "plugin:dialog|message" ? pressed : c.cmd === "plugin:event|listen" ? 7 : null,
    );
  });

  it("sends an empty object when arguments are omitted", async () => {
    expect(isDesktopHost()).toBe(true);
    await invoke("bridge_next");
    expect(host.calls[0]).toEqual({ cmd: "bridge_next", args: {}, options: undefined });
  });

  it("passes the command's rejection unchanged", async () => {
    installHost(() => Promise.reject("工程文件超过 20 MB"));
    await expect(invoke("save_project_atomic", {})).rejects.toBe("工程文件超过 20 MB");
  });

  it("opens and saves through the dialog service", async () => {
    const filters = [{ name: "Pliantora 工程", extensions: ["pliantora"] }];
    await openDialog({ filters });
    await saveDialog({ defaultPath: "盒子.pliantora", filters });
    expect(host.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["plugin:dialog|open", { options: { filters, multiple: false } }],
      ["plugin:dialog|save", { options: { defaultPath: "盒子.pliantora", filters } }],
    ]);
  });

  it.each([
    [{}, "YesNo", "Yes", true],
    [{}, "YesNo", "No", false],
    [{ okLabel: "退出" }, { ok: "退出", cancel: "No" }, "退出", true],
    [{ cancelLabel: "留下" }, { ok: "Yes", cancel: "留下" }, "留下", false],
    [{ okLabel: "好", cancelLabel: "不" }, { ok: "好", cancel: "不" }, "Yes", false],
  ])("asks with %j as buttons %j; pressing %s gives %s", async (labels, buttons, press, expected) => {
    pressed = press;
    expect(await ask("当前工程尚未保存。是否退出？", { title: "Pliantora", kind: "warning", ...labels })).toBe(
      expected,
    );
    expect(host.calls[0].args).toEqual({
      message: "当前工程尚未保存。是否退出？",
      title: "Pliantora",
      kind: "warning",
      buttons,
    });
  });

  it("confirms asynchronously, true only for Ok", async () => {
    pressed = "Cancel";
    expect(await confirm("草稿尚未保存，确认取消本次导入？")).toBe(false);
    pressed = "Ok";
    expect(await confirm("x")).toBe(true);
    expect(host.calls[0].args).toMatchObject({ buttons: "OkCancel" });
  });

  it("gives the pressed label of a message box", async () => {
    pressed = "Cancel";
    expect(await messageDialog("m", { buttons: "OkCancel" })).toBe("Cancel");
  });

  it("refuses URL objects that are not file URLs before sending anything", async () => {
    await expect(readTextFile(new URL("https://example.test/a.pliantora"))).rejects.toThrow("Must be a file URL.");
    await expect(writeFile(new URL("http://x/y"), new Uint8Array([1]))).rejects.toThrow("Must be a file URL.");
    expect(host.calls).toEqual([]);
    await readTextFile(new URL("file:///home/u/%E7%9B%92.pliantora"));
    expect(host.calls[0]).toMatchObject({ cmd: "plugin:fs|read_text_file", args: { path: "/home/u/盒.pliantora" } });
  });

  it("writes files as a raw body with the path in a header", async () => {
    const bytes = new Uint8Array([0x7b, 0x7d]);
    await writeFile("/home/u/导出 #1.svg", bytes);
    expect(host.calls[0].cmd).toBe("plugin:fs|write_file");
    expect(host.calls[0].args).toBe(bytes);
    expect(host.calls[0].options).toEqual({
      headers: { path: encodeURIComponent("/home/u/导出 #1.svg"), options: "{}" },
    });
  });

  it("destroys the window after a close request unless the handler prevents it", async () => {
    const window = getCurrentWindow();
    expect(window.label).toBe("main");
    let prevent = false;
    const unlisten = await window.onCloseRequested((e) => {
      if (prevent) e.preventDefault();
    });
    const listen = host.calls[0];
    expect(listen.cmd).toBe("plugin:event|listen");
    expect(listen.args).toMatchObject({ event: CLOSE_REQUESTED_EVENT, target: { kind: "Window", label: "main" } });
    const callback = host.callbacks.get((listen.args as { handler: number }).handler)!;

    prevent = true;
    await callback({ event: CLOSE_REQUESTED_EVENT, id: 7, payload: null });
    expect(host.calls.some((c) => c.cmd === "plugin:window|destroy")).toBe(false);

    prevent = false;
    await callback({ event: CLOSE_REQUESTED_EVENT, id: 7, payload: null });
    expect(host.calls.at(-1)).toMatchObject({ cmd: "plugin:window|destroy", args: { label: "main" } });

    unlisten();
    expect(host.unregistered).toEqual([[CLOSE_REQUESTED_EVENT, 7]]);
    expect(host.calls.at(-1)).toMatchObject({
      cmd: "plugin:event|unlisten",
      args: { event: CLOSE_REQUESTED_EVENT, eventId: 7 },
    });
  });

  it("keeps the window when the handler fails", async () => {
    const unlisten = await getCurrentWindow().onCloseRequested(async () => {
      throw new Error("guard failed");
    });
    const callback = host.callbacks.get((host.calls[0].args as { handler: number }).handler)!;
    await expect(callback({})).rejects.toThrow("guard failed");
    expect(host.calls.some((c) => c.cmd === "plugin:window|destroy")).toBe(false);
    unlisten();
  });
});
