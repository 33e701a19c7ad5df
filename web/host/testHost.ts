// Test stand-ins for the desktop host's globals and for the browser's file input and download link.

export interface HostCall {
  cmd: string;
  args: unknown;
  options: unknown;
}

type Globals = Record<string, unknown>;
const g = globalThis as unknown as Globals;

/** Installs a fake desktop host; `answer` gives each command's result (throw or reject to fail it). */
export function installHost(answer: (call: HostCall) => unknown = () => null): {
  calls: HostCall[];
  callbacks: ((event: unknown) => unknown)[];
} {
  const calls: HostCall[] = [];
  const callbacks: ((event: unknown) => unknown)[] = [];
  g.__PLIANTORA_HOST__ = true;
  g.__PLIANTORA_INTERNALS__ = {
    invoke: async (cmd: string, args: unknown, options: unknown) => {
      const call = { cmd, args, options };
      calls.push(call);
      return answer(call);
    },
    transformCallback: (fn: (event: unknown) => unknown) => callbacks.push(fn) - 1,
    unregisterCallback: () => undefined,
    currentWindow: { label: "main" },
  };
  g.__PLIANTORA_EVENTS__ = { unregisterListener: () => undefined };
  return { calls, callbacks };
}

export interface FakePage {
  /** Links clicked for downloads: name, blob and whether the URL was revoked. */
  downloads: { name: string; blob: Blob; url: string }[];
  revoked: string[];
  /** Inputs created for opening files, with their accept filter. */
  inputs: { accept: string }[];
}

/**
 * A minimal document for the browser paths: anchors record downloads, file inputs answer their
 * click with `pick()` (a file, or null for a dismissed picker).
 */
export function installPage(pick: () => File | null = () => null): FakePage {
  const page: FakePage = { downloads: [], revoked: [], inputs: [] };
  let n = 0;
  const blobs = new Map<string, Blob>();
  g.document = {
    createElement(tag: string) {
      if (tag === "a") {
        return {
          href: "",
          download: "",
          rel: "",
          click() {
            page.downloads.push({ name: this.download, blob: blobs.get(this.href) as Blob, url: this.href });
          },
        };
      }
      const input = Object.assign(new EventTarget(), {
        type: "",
        accept: "",
        files: null as File[] | null,
        click() {
          page.inputs.push({ accept: input.accept });
          queueMicrotask(() => {
            const file = pick();
            if (file) {
              input.files = [file];
              input.dispatchEvent(new Event("change"));
            } else input.dispatchEvent(new Event("cancel"));
          });
        },
      });
      return input;
    },
  };
  const realCreate = URL.createObjectURL;
  const realRevoke = URL.revokeObjectURL;
  URL.createObjectURL = (blob: Blob) => {
    const url = `blob:test/${++n}`;
    blobs.set(url, blob);
    return url;
  };
  URL.revokeObjectURL = (url: string) => {
    page.revoked.push(url);
  };
  restoreUrl = () => {
    URL.createObjectURL = realCreate;
    URL.revokeObjectURL = realRevoke;
  };
  return page;
}

let restoreUrl = () => {};

/** Removes every stand-in installed above. */
export function uninstallFakes(): void {
  delete g.__PLIANTORA_HOST__;
  delete g.__PLIANTORA_INTERNALS__;
  delete g.__PLIANTORA_EVENTS__;
  delete g.document;
  delete g.window;
  restoreUrl();
  restoreUrl = () => {};
}

/** A Map-backed storage; `failWrites` makes every write throw like a full storage. */
export function memoryStorage(entries: Record<string, string> = {}, failWrites = false) {
  const map = new Map(Object.entries(entries));
  return {
    map,
    getItem: (k: string) => (map.has(k) ? (map.get(k) as string) : null),
    setItem: (k: string, v: string) => {
      if (failWrites) throw new Error("QuotaExceededError");
      map.set(k, v);
    },
    removeItem: (k: string) => void map.delete(k),
    key: (i: number) => [...map.keys()][i] ?? null,
    get length() {
      return map.size;
    },
  };
}
