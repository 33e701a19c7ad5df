// The page's side of the desktop host: the command channel and the host services the page uses.
// Every feature asks isDesktopHost() first and uses its browser fallback outside the host.

/** Globals the host defines before any page script runs. */
interface HostInternals {
  invoke(cmd: string, args?: unknown, options?: InvokeOptions): Promise<unknown>;
  transformCallback(fn: (event: HostEvent) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  currentWindow: { label: string };
}
interface HostEventInternals {
  unregisterListener(event: string, eventId: number): void;
}
interface HostEvent {
  event: string;
  id: number;
  payload: unknown;
}

const HOST_FLAG = "__PLIANTORA_HOST__";
const INTERNALS = "__PLIANTORA_INTERNALS__";
const EVENT_INTERNALS = "__PLIANTORA_EVENTS__";
/** The host's name of the window close request event. */
export const CLOSE_REQUESTED_EVENT = "pliantora://close-requested";

function global(name: string): unknown {
  return (globalThis as unknown as Record<string, unknown>)[name];
}

function internals(): HostInternals | undefined {
  return global(INTERNALS) as HostInternals | undefined;
}

export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;
export interface InvokeOptions {
  headers?: Record<string, string>;
}

/** True inside the desktop host, false in a plain browser; never changes while the page lives. */
export function isDesktopHost(): boolean {
  return Boolean(global(HOST_FLAG));
}

/**
 * Calls a command of the desktop half. Resolves with its JSON answer (null for none) or rejects
 * with its error value: the command's error text, or the host's text when it refuses the call.
 */
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}, options?: InvokeOptions): Promise<T> {
  const host = internals();
  if (!host) return Promise.reject(new Error("the desktop host is not available"));
  return host.invoke(cmd, args, options) as Promise<T>;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The picked file's path, or null when cancelled. The path becomes readable for this run. */
export function openDialog(options: OpenDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|open", { options: { ...options, multiple: false } });
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The chosen path, or null when cancelled. The path becomes writable for this run. */
export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|save", { options });
}

export type MessageKind = "info" | "warning" | "error";
export type MessageButtons = "Ok" | "OkCancel" | "YesNo" | "YesNoCancel" | { ok: string; cancel: string };

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
  buttons?: MessageButtons;
}

/** The label of the pressed button: "Ok", "Cancel", "Yes", "No" or a custom label. */
export function messageDialog(message: string, options: MessageOptions = {}): Promise<string> {
  return invoke<string>("plugin:dialog|message", {
    message,
    title: options.title,
    kind: options.kind,
    buttons: options.buttons,
  });
}

export interface AskOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
  cancelLabel?: string;
}

/** A yes-or-no question: true when the OK button ("Yes" unless labelled otherwise) was pressed. */
export async function ask(message: string, options: AskOptions = {}): Promise<boolean> {
  const custom = options.okLabel !== undefined || options.cancelLabel !== undefined;
  const okLabel = options.okLabel ?? "Yes";
  const buttons: MessageButtons = custom ? { ok: okLabel, cancel: options.cancelLabel ?? "No" } : "YesNo";
  const pressed = await messageDialog(message, { title: options.title, kind: options.kind, buttons });
  return pressed === okLabel;
}

/**
 * The page's confirmation question, awaited in both environments: in the desktop host the box
 * answers through a promise (a bare `if (confirm(…))` would always act there), in a browser the
 * browser's own box answers. Act only on true.
 */
export async function confirm(message: string): Promise<boolean> {
  if (isDesktopHost()) return (await messageDialog(message, { buttons: "OkCancel" })) === "Ok";
  return Boolean(globalThis.confirm(message));
}

function toPath(path: string | URL): string {
  if (path instanceof URL) {
    if (path.protocol !== "file:") throw new TypeError("Must be a file URL.");
    return decodeURIComponent(path.pathname);
  }
  return path;
}

/** The file's bytes decoded as UTF-8 (a leading byte-order mark dropped); picked paths only. */
export async function readTextFile(path: string | URL, options: Record<string, unknown> = {}): Promise<string> {
  return invoke<string>("plugin:fs|read_text_file", { path: toPath(path), options });
}

/** Creates or replaces the file with `data`; picked paths only. */
export async function writeFile(path: string | URL, data: Uint8Array): Promise<void> {
  const target = toPath(path);
  await invoke<null>("plugin:fs|write_file", data, {
    headers: { path: encodeURIComponent(target), options: JSON.stringify({}) },
  });
}

export interface CloseRequestedEvent {
  /** The system asks the program to end (logout, shutdown): the window closes whatever is answered. */
  readonly ending: boolean;
  preventDefault(): void;
  isPreventDefault(): boolean;
}

export interface DesktopWindow {
  readonly label: string;
  /**
   * Handles the user's request to close the window. Unless the handler calls preventDefault(),
   * the window is destroyed once it has finished. Resolves to a function that stops listening.
   */
  onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<() => void>;
  /** Destroys the window, which ends the program. */
  destroy(): Promise<void>;
}

/** The window the page runs in ("main"). */
export function getCurrentWindow(): DesktopWindow {
  const label = internals()?.currentWindow.label ?? "main";
  const destroy = async () => {
    await invoke<null>("plugin:window|destroy", { label });
  };
  return {
    label,
    destroy,
    async onCloseRequested(handler) {
      const host = internals();
      if (!host) throw new Error("the desktop host is not available");
      const callback = host.transformCallback(async (hostEvent) => {
        let prevented = false;
        const payload = hostEvent.payload as { ending?: unknown } | null;
        const event: CloseRequestedEvent = {
          ending: payload?.ending === true,
          preventDefault: () => {
            prevented = true;
          },
          isPreventDefault: () => prevented,
        };
        await handler(event);
        if (!prevented) await destroy();
      });
      const eventId = await invoke<number>("plugin:event|listen", {
        event: CLOSE_REQUESTED_EVENT,
        target: { kind: "Window", label },
        handler: callback,
      });
      return () => {
        (global(EVENT_INTERNALS) as HostEventInternals | undefined)?.unregisterListener(CLOSE_REQUESTED_EVENT, eventId);
        void invoke("plugin:event|unlisten", { event: CLOSE_REQUESTED_EVENT, eventId }).catch(() => undefined);
      };
    },
  };
}
