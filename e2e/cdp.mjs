// A small DevTools protocol client for the desktop host's page. The host's web engine (Chromium
// 102) refuses the browser-context calls a full driver makes on attaching, so this one talks to the
// page target alone, over a WebSocket of its own (Node 20 has none without a flag), and offers only
// the page operations the desktop tests and benchmarks use.
import { createHash, randomBytes } from "node:crypto";
import { connect as connectTcp } from "node:net";
import { FIRST_PAINT_MS } from "./limits.mjs";

const WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

/** Opens a ws:// address; gives { send(text), close(), onmessage, onclose }. */
function openSocket(address) {
  const url = new URL(address);
  if (url.protocol !== "ws:") throw new Error(`not a ws:// address: ${address}`);
  return new Promise((ok, fail) => {
    const key = randomBytes(16).toString("base64");
    const socket = connectTcp({ host: url.hostname, port: Number(url.port) });
    socket.setNoDelay(true);
    let chunks = [];
    let buffered = 0;
    let open = false;
    let fragments = [];
    const peer = { onmessage: () => {}, onclose: () => {}, closed: false };

    const frame = (opcode, payload) => {
      const mask = randomBytes(4);
      const n = payload.length;
      const head = n < 126 ? Buffer.alloc(6) : n < 65536 ? Buffer.alloc(8) : Buffer.alloc(14);
      head[0] = 0x80 | opcode;
      if (n < 126) head[1] = 0x80 | n;
      else if (n < 65536) {
        head[1] = 0x80 | 126;
        head.writeUInt16BE(n, 2);
      } else {
        head[1] = 0x80 | 127;
        head.writeBigUInt64BE(BigInt(n), 2);
      }
      mask.copy(head, head.length - 4);
      const body = Buffer.from(payload);
      for (let i = 0; i < body.length; i++) body[i] ^= mask[i & 3];
      socket.write(Buffer.concat([head, body]));
    };
    peer.send = (text) => frame(0x1, Buffer.from(text, "utf8"));
    let ending = false;
    peer.close = () => {
      if (ending) return;
      ending = true;
      if (!peer.closed) frame(0x8, Buffer.alloc(0));
      peer.closed = true;
      socket.end();
    };

    const take = (n) => {
      const all = chunks.length === 1 ? chunks[0] : Buffer.concat(chunks, buffered);
      chunks = all.length > n ? [all.subarray(n)] : [];
      buffered -= n;
      return all.subarray(0, n);
    };
    const peek = (n) => {
      if (chunks[0].length < n) chunks = [Buffer.concat(chunks, buffered)];
      return chunks[0].subarray(0, n);
    };

    const handshake = () => {
      const all = Buffer.concat(chunks, buffered);
      const end = all.indexOf("\r\n\r\n");
      if (end < 0) return false;
      const head = all.subarray(0, end).toString("latin1").split("\r\n");
      const accept = createHash("sha1")
        .update(key + WS_GUID)
        .digest("base64");
      const fields = new Map(
        head.slice(1).map((l) => [l.slice(0, l.indexOf(":")).trim().toLowerCase(), l.slice(l.indexOf(":") + 1).trim()]),
      );
      if (!/^HTTP\/1\.1 101/.test(head[0]) || fields.get("sec-websocket-accept") !== accept) {
        socket.destroy();
        fail(new Error(`WebSocket upgrade refused by ${address}: ${head[0]}`));
        return false;
      }
      chunks = all.length > end + 4 ? [all.subarray(end + 4)] : [];
      buffered = all.length - end - 4;
      open = true;
      ok(peer);
      return true;
    };

    const frames = () => {
      for (;;) {
        if (buffered < 2) return;
        const [b0, b1] = peek(2);
        if (b1 & 0x80) throw new Error("the server masked a frame");
        let length = b1 & 0x7f;
        let offset = 2;
        if (length === 126) {
          if (buffered < 4) return;
          length = peek(4).readUInt16BE(2);
          offset = 4;
        } else if (length === 127) {
          if (buffered < 10) return;
          length = Number(peek(10).readBigUInt64BE(2));
          offset = 10;
        }
        if (buffered < offset + length) return;
        take(offset);
        const payload = Buffer.from(take(length));
        const opcode = b0 & 0x0f;
        if (opcode === 0x8) {
          peer.close();
          return;
        }
        if (opcode === 0x9) frame(0xa, payload);
        else if (opcode === 0x0 || opcode === 0x1 || opcode === 0x2) {
          fragments.push(payload);
          if (b0 & 0x80) {
            const message = Buffer.concat(fragments).toString("utf8");
            fragments = [];
            peer.onmessage(message);
          }
        }
      }
    };

    socket.on("connect", () => {
      socket.write(
        `GET ${url.pathname}${url.search} HTTP/1.1\r\nHost: ${url.host}\r\nUpgrade: websocket\r\n` +
          `Connection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
      );
    });
    socket.on("data", (d) => {
      chunks.push(d);
      buffered += d.length;
      try {
        if (open || handshake()) frames();
      } catch (e) {
        socket.destroy(e);
      }
    });
    socket.on("error", (e) => {
      if (!open) fail(e);
    });
    socket.on("close", () => {
      peer.closed = true;
      if (!open) fail(new Error(`the connection to ${address} closed before the upgrade`));
      else peer.onclose();
    });
  });
}

/** One protocol connection: numbered calls with time limits, and events by name. */
class Connection {
  #socket;
  #next = 1;
  #pending = new Map();
  #listeners = new Map();
  closed = false;

  constructor(socket, protocolTimeout) {
    this.#socket = socket;
    this.protocolTimeout = protocolTimeout;
    socket.onmessage = (text) => {
      const message = JSON.parse(text);
      if (message.id !== undefined) {
        const call = this.#pending.get(message.id);
        if (!call) return;
        this.#pending.delete(message.id);
        clearTimeout(call.timer);
        if (message.error) call.fail(new Error(`${call.method}: ${message.error.message}`));
        else call.ok(message.result);
      } else {
        for (const listener of [...(this.#listeners.get(message.method) ?? [])]) listener(message.params);
      }
    };
    socket.onclose = () => {
      this.closed = true;
      for (const call of this.#pending.values()) {
        clearTimeout(call.timer);
        call.fail(new Error(`${call.method}: the page's debugging connection closed`));
      }
      this.#pending.clear();
    };
  }

  send(method, params = {}, timeout = this.protocolTimeout) {
    if (this.closed || this.#socket.closed) {
      return Promise.reject(new Error(`${method}: the page's debugging connection is closed`));
    }
    const id = this.#next++;
    return new Promise((ok, fail) => {
      const timer = setTimeout(() => {
        this.#pending.delete(id);
        fail(new Error(`${method}: no answer within ${timeout} ms`));
      }, timeout);
      this.#pending.set(id, { method, ok, fail, timer });
      this.#socket.send(JSON.stringify({ id, method, params }));
    });
  }

  on(event, listener) {
    if (!this.#listeners.has(event)) this.#listeners.set(event, new Set());
    this.#listeners.get(event).add(listener);
    return () => this.#listeners.get(event).delete(listener);
  }

  close() {
    this.#socket.close();
  }
}

// Runs in the page: the elements a selector names, in document order. Besides CSS it takes
// "text=T" and "<css>::-p-text(T)": the innermost elements (under the CSS matches) whose text,
// or value for form fields, holds T.
function queryAll(selector) {
  let css = selector;
  let wanted = null;
  const prefixed = /^text[=/]([\s\S]*)$/.exec(selector);
  const pseudo = /^([\s\S]*?)\s*::-p-text\(([\s\S]*)\)$/.exec(selector);
  if (prefixed) [css, wanted] = ["", prefixed[1]];
  else if (pseudo) [css, wanted] = [pseudo[1], pseudo[2].replace(/^(["'])([\s\S]*)\1$/, "$2")];
  if (wanted === null) return [...document.querySelectorAll(selector)];
  const found = [];
  const valued = (node) =>
    node instanceof HTMLSelectElement ||
    node instanceof HTMLTextAreaElement ||
    (node instanceof HTMLInputElement && !["checkbox", "image", "radio"].includes(node.type));
  const usable = (node) => !["SCRIPT", "STYLE"].includes(node.nodeName) && !document.head?.contains(node);
  // Gives the node's text, and whether a match was found inside it.
  const visit = (node) => {
    let text = "";
    let inside = false;
    if (valued(node)) text = node.value;
    else {
      const kids = [...node.childNodes, ...(node.shadowRoot ? [node.shadowRoot] : [])];
      for (const kid of kids) {
        if (kid.nodeType === Node.TEXT_NODE) text += kid.nodeValue ?? "";
        else if ((kid instanceof Element && usable(kid)) || kid instanceof ShadowRoot) {
          const [t, m] = visit(kid);
          text += t;
          inside ||= m;
        }
      }
    }
    if (!inside && node instanceof Element && text.includes(wanted)) {
      found.push(node);
      inside = true;
    }
    return [text, inside];
  };
  for (const root of css ? document.querySelectorAll(css) : [document])
    if (root === document || usable(root)) visit(root);
  return [...new Set(found)].sort((a, b) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
}

// Runs in the page: calls `probe` until it gives a truthy value (then gives that) or time runs out.
async function poll(probe, args, timeout, what) {
  const end = performance.now() + timeout;
  for (;;) {
    const value = await probe(...args);
    if (value) return value;
    if (performance.now() >= end) throw new Error(`waiting for ${what} failed: ${timeout} ms exceeded`);
    await new Promise((ok) => setTimeout(ok, 16));
  }
}

// Runs in the page on an element: scrolls it into view and gives the centre of its first box.
function clickPoint() {
  const first = () => [...this.getClientRects()].find((r) => r.width > 0 && r.height > 0);
  let box = first();
  if (!box) throw new Error("the element has no box to click");
  if (box.bottom < 0 || box.right < 0 || box.top > innerHeight || box.left > innerWidth) {
    this.scrollIntoView({ block: "center", inline: "center", behavior: "instant" });
    box = first();
  }
  const left = Math.max(box.left, 0);
  const top = Math.max(box.top, 0);
  const right = Math.min(box.right, innerWidth);
  const bottom = Math.min(box.bottom, innerHeight);
  return { x: (left + right) / 2, y: (top + bottom) / 2 };
}

function isVisible(el) {
  const style = getComputedStyle(el);
  const box = el.getBoundingClientRect();
  return style.visibility !== "hidden" && style.visibility !== "collapse" && (box.width > 0 || box.height > 0);
}

/** An argument as page source: undefined and the numbers JSON cannot write keep their value. */
function literal(value) {
  if (value === undefined) return "undefined";
  if (typeof value === "bigint") return `${value}n`;
  if (typeof value === "number" && !Number.isFinite(value)) return String(value);
  if (Object.is(value, -0)) return "-0";
  return JSON.stringify(value);
}

const call = (fn, args) => `(${fn})(${args.map(literal).join(", ")})`;

function valueOf(remote) {
  if ("value" in remote) return remote.value;
  const u = remote.unserializableValue;
  if (u === undefined) return undefined;
  if (u.endsWith("n")) return BigInt(u.slice(0, -1));
  return u === "-0" ? -0 : Number(u);
}

function pageError(details) {
  return new Error(details.exception?.description ?? details.text ?? "evaluation failed in the page");
}

const GONE = /Execution context was destroyed|Cannot find (default )?(execution )?context|Inspected target navigated/;

// US key layout of the keys the tests press: key code, code, and the key with Shift.
const NAMED = {
  Backspace: [8, "Backspace"],
  Tab: [9, "Tab"],
  Enter: [13, "Enter", "\r"],
  Escape: [27, "Escape"],
  Delete: [46, "Delete"],
  ArrowLeft: [37, "ArrowLeft"],
  ArrowUp: [38, "ArrowUp"],
  ArrowRight: [39, "ArrowRight"],
  ArrowDown: [40, "ArrowDown"],
  Home: [36, "Home"],
  End: [35, "End"],
};
const MODIFIERS = {
  Alt: [18, "AltLeft", 1],
  Control: [17, "ControlLeft", 2],
  Meta: [91, "MetaLeft", 4],
  Shift: [16, "ShiftLeft", 8],
};
const PUNCTUATION = {
  " ": [32, "Space"],
  "-": [189, "Minus"],
  _: [189, "Minus"],
  ".": [190, "Period"],
  ">": [190, "Period"],
  ",": [188, "Comma"],
  "<": [188, "Comma"],
  "/": [191, "Slash"],
  "?": [191, "Slash"],
  ";": [186, "Semicolon"],
  ":": [186, "Semicolon"],
  "=": [187, "Equal"],
  "+": [187, "Equal"],
};

/** What a key name gives: { keyCode, code, key, text, location }, or null for keys not in the table. */
function describeKey(name) {
  if (MODIFIERS[name])
    return { keyCode: MODIFIERS[name][0], code: MODIFIERS[name][1], key: name, text: "", location: 1 };
  if (name.startsWith("Key") && /^Key[A-Z]$/.test(name)) return describeKey(name.slice(3).toLowerCase());
  if (/^Digit[0-9]$/.test(name)) return describeKey(name.slice(5));
  if (/^F([1-9]|1[0-2])$/.test(name)) return { keyCode: 111 + Number(name.slice(1)), code: name, key: name, text: "" };
  if (NAMED[name]) return { keyCode: NAMED[name][0], code: NAMED[name][1], key: name, text: NAMED[name][2] ?? "" };
  if (/^[a-zA-Z]$/.test(name))
    return { keyCode: name.toUpperCase().charCodeAt(0), code: `Key${name.toUpperCase()}`, key: name, text: name };
  if (/^[0-9]$/.test(name)) return { keyCode: name.charCodeAt(0), code: `Digit${name}`, key: name, text: name };
  if (PUNCTUATION[name]) return { keyCode: PUNCTUATION[name][0], code: PUNCTUATION[name][1], key: name, text: name };
  return null;
}

class Keyboard {
  #page;
  modifiers = 0;

  constructor(page) {
    this.#page = page;
  }

  #describe(key) {
    const d = describeKey(key);
    if (!d) throw new Error(`unknown key: ${key}`);
    // With a modifier other than Shift held, a key types nothing (a shortcut).
    return this.modifiers & ~8 ? { ...d, text: "" } : d;
  }

  async down(key) {
    const d = this.#describe(key);
    this.modifiers |= MODIFIERS[key]?.[2] ?? 0;
    await this.#page.send("Input.dispatchKeyEvent", {
      type: d.text ? "keyDown" : "rawKeyDown",
      modifiers: this.modifiers,
      windowsVirtualKeyCode: d.keyCode,
      code: d.code,
      key: d.key,
      text: d.text,
      unmodifiedText: d.text,
      location: d.location ?? 0,
    });
  }

  async up(key) {
    const d = this.#describe(key);
    this.modifiers &= ~(MODIFIERS[key]?.[2] ?? 0);
    await this.#page.send("Input.dispatchKeyEvent", {
      type: "keyUp",
      modifiers: this.modifiers,
      windowsVirtualKeyCode: d.keyCode,
      code: d.code,
      key: d.key,
      location: d.location ?? 0,
    });
  }

  async press(key) {
    await this.down(key);
    await this.up(key);
  }

  /** Keys for what the layout has, the text itself for the rest (as an input method would). */
  async type(text) {
    for (const ch of text) {
      if (describeKey(ch) && !MODIFIERS[ch]) await this.press(ch);
      else await this.#page.send("Input.insertText", { text: ch });
    }
  }
}

class JSHandle {
  constructor(page, remote) {
    this.page = page;
    this.remote = remote;
  }

  async jsonValue() {
    if (!this.remote.objectId) return valueOf(this.remote);
    const r = await this.page.send("Runtime.callFunctionOn", {
      objectId: this.remote.objectId,
      functionDeclaration: "function () { return this; }",
      returnByValue: true,
    });
    return valueOf(r.result);
  }

  /** Calls `fn` with the object as `this` in the page; gives its value. */
  async call(fn, ...args) {
    const r = await this.page.send("Runtime.callFunctionOn", {
      objectId: this.remote.objectId,
      functionDeclaration: `function () { return (${fn}).apply(this, [${args.map(literal).join(", ")}]); }`,
      returnByValue: true,
      awaitPromise: true,
      userGesture: true,
    });
    if (r.exceptionDetails) throw pageError(r.exceptionDetails);
    return valueOf(r.result);
  }
}

/** How long a click waits for its element to be shown and enabled. */
const CLICK_WAIT_MS = 30000;

// Runs in the page on an element: waits until it is shown and enabled, then gives its click point.
const readyClickPoint = `async function (timeout) {
  const end = performance.now() + timeout;
  for (;;) {
    const shown =
      this.isConnected &&
      [...this.getClientRects()].some((r) => r.width > 0 && r.height > 0) &&
      getComputedStyle(this).visibility !== "hidden";
    if (shown && !this.disabled && this.getAttribute("aria-disabled") !== "true") return (${clickPoint}).call(this);
    if (performance.now() >= end) throw new Error("the element to click was not shown and enabled in " + timeout + " ms");
    await new Promise((ok) => setTimeout(ok, 16));
  }
}`;

class ElementHandle extends JSHandle {
  /** Clicks the element's middle once it is shown and enabled (a fresh load or a resize may not have drawn it yet). */
  async click({ clickCount = 1, timeout = CLICK_WAIT_MS } = {}) {
    const r = await this.page.send(
      "Runtime.callFunctionOn",
      {
        objectId: this.remote.objectId,
        functionDeclaration: readyClickPoint,
        arguments: [{ value: timeout }],
        returnByValue: true,
        awaitPromise: true,
      },
      timeout + 20000,
    );
    if (r.exceptionDetails) throw pageError(r.exceptionDetails);
    await this.page.mouseClick(valueOf(r.result), clickCount);
  }

  async focus() {
    await this.call(function () {
      this.focus();
    });
  }

  boundingBox() {
    return this.call(function () {
      const r = this.getBoundingClientRect();
      return r.width || r.height ? { x: r.x, y: r.y, width: r.width, height: r.height } : null;
    });
  }
}

/** The host's page, driven through one connection. */
export class Page {
  #connection;
  #url;
  #mainFrame;

  constructor(connection, address) {
    this.#connection = connection;
    this.address = address;
    this.keyboard = new Keyboard(this);
    connection.on("Page.frameNavigated", ({ frame }) => {
      if (!frame.parentId) {
        this.#mainFrame = frame.id;
        this.#url = frame.url + (frame.urlFragment ?? "");
      }
    });
    connection.on("Page.navigatedWithinDocument", ({ frameId, url }) => {
      if (frameId === this.#mainFrame) this.#url = url;
    });
  }

  async init() {
    await this.send("Page.enable");
    const { frameTree } = await this.send("Page.getFrameTree");
    this.#mainFrame = frameTree.frame.id;
    this.#url = frameTree.frame.url + (frameTree.frame.urlFragment ?? "");
    return this;
  }

  send(method, params, timeout) {
    return this.#connection.send(method, params, timeout);
  }

  url() {
    return this.#url;
  }

  get closed() {
    return this.#connection.closed;
  }

  async #evaluate(expression, { byValue = true, timeout } = {}) {
    const r = await this.send(
      "Runtime.evaluate",
      { expression, awaitPromise: true, returnByValue: byValue, userGesture: true },
      timeout,
    );
    if (r.exceptionDetails) throw pageError(r.exceptionDetails);
    return r.result;
  }

  /** Runs a function (with arguments given by value) or an expression in the page; gives its value. */
  async evaluate(fn, ...args) {
    return valueOf(await this.#evaluate(typeof fn === "function" ? call(fn, args) : String(fn)));
  }

  async $eval(selector, fn, ...args) {
    const expression = `(() => {
      const element = (${queryAll})(${literal(selector)})[0];
      if (!element) throw new Error(${literal(`no element matches ${selector}`)});
      return (${fn})(element, ${args.map(literal).join(", ")});
    })()`;
    return valueOf(await this.#evaluate(expression));
  }

  async $(selector) {
    const r = await this.#evaluate(`(${queryAll})(${literal(selector)})[0] ?? null`, { byValue: false });
    return r.objectId ? new ElementHandle(this, r) : null;
  }

  /** Polls `probe` in the page until it gives a truthy value, across page loads. */
  async #poll(probe, args, timeout, what) {
    const end = Date.now() + timeout;
    for (;;) {
      const left = Math.max(end - Date.now(), 0);
      try {
        return await this.#evaluate(
          `(${poll})(${probe}, [${args.map(literal).join(", ")}], ${left}, ${literal(what)})`,
          {
            byValue: false,
            timeout: left + this.#connection.protocolTimeout,
          },
        );
      } catch (e) {
        if (!GONE.test(e.message) || Date.now() >= end) throw e;
        await new Promise((ok) => setTimeout(ok, 50));
      }
    }
  }

  async waitForFunction(fn, { timeout = 30000 } = {}, ...args) {
    const probe = typeof fn === "function" ? String(fn) : `() => (${fn})`;
    return new JSHandle(this, await this.#poll(probe, args, timeout, "a condition in the page"));
  }

  /** Waits for an element (or with hidden: for none visible); gives the element, or null when hidden. */
  async waitForSelector(selector, { timeout = 30000, hidden = false, visible = false } = {}) {
    const probe = `(selector, hidden, visible) => {
      const element = (${queryAll})(selector)[0];
      const shown = element && (${isVisible})(element);
      if (hidden) return !shown;
      return (visible ? shown : element) && element;
    }`;
    const r = await this.#poll(probe, [selector, hidden, visible], timeout, `the selector ${selector}`);
    return hidden ? null : new ElementHandle(this, r);
  }

  /** Clicks the first element matching `selector` once one is shown (and then once it is enabled). */
  async click(selector, options = {}) {
    const element = await this.waitForSelector(selector, { visible: true, timeout: options.timeout ?? CLICK_WAIT_MS });
    await element.click(options);
  }

  async type(selector, text) {
    const element = await this.$(selector);
    if (!element) throw new Error(`no element matches ${selector}`);
    await element.focus();
    await this.keyboard.type(text);
  }

  /** Picks the options of a <select> with these values and tells the page, as a user's choice would. */
  async select(selector, ...values) {
    const element = await this.$(selector);
    if (!element) throw new Error(`no element matches ${selector}`);
    return element.call(function (wanted) {
      if (!(this instanceof HTMLSelectElement)) throw new Error("the element is not a <select>");
      // A single choice takes the first option wanted (the browser may select one by itself).
      const first = [...this.options].find((o) => wanted.includes(o.value));
      for (const option of this.options) {
        option.selected = this.multiple ? wanted.includes(option.value) : option === first;
      }
      this.dispatchEvent(new Event("input", { bubbles: true }));
      this.dispatchEvent(new Event("change", { bubbles: true }));
      return [...this.selectedOptions].map((o) => o.value);
    }, values);
  }

  async mouseClick({ x, y }, clickCount = 1) {
    const modifiers = this.keyboard.modifiers;
    await this.send("Input.dispatchMouseEvent", { type: "mouseMoved", x, y, modifiers });
    for (let n = 1; n <= clickCount; n++) {
      const press = { x, y, modifiers, button: "left", clickCount: n };
      await this.send("Input.dispatchMouseEvent", { type: "mousePressed", buttons: 1, ...press });
      await this.send("Input.dispatchMouseEvent", { type: "mouseReleased", buttons: 0, ...press });
    }
  }

  /** Loads an address and waits for its load event. */
  async goto(url, { timeout = FIRST_PAINT_MS } = {}) {
    let stop;
    const loaded = new Promise((ok) => (stop = this.#connection.on("Page.loadEventFired", ok)));
    try {
      const r = await this.send("Page.navigate", { url });
      if (r.errorText) throw new Error(`${r.errorText} at ${url}`);
      if (!r.loaderId) return; // within the same document: nothing loads
      let timer;
      await Promise.race([
        loaded,
        new Promise(
          (_, fail) => (timer = setTimeout(() => fail(new Error(`${url} did not load in ${timeout} ms`)), timeout)),
        ),
      ]).finally(() => clearTimeout(timer));
    } finally {
      stop();
    }
  }

  title() {
    return this.evaluate(() => document.title);
  }

  setBypassCSP(enabled) {
    return this.send("Page.setBypassCSP", { enabled });
  }

  /** A PNG of the view (or of `clip`, in CSS pixels): a Buffer, or Base64 text with encoding "base64". */
  async screenshot({ encoding = "binary", clip } = {}) {
    const { data } = await this.send("Page.captureScreenshot", {
      format: "png",
      ...(clip && { clip: { ...clip, scale: 1 } }),
    });
    return encoding === "base64" ? data : Buffer.from(data, "base64");
  }

  /** A second connection to the page, for raw protocol calls. */
  async createCDPSession() {
    const connection = new Connection(await openSocket(this.address), this.#connection.protocolTimeout);
    return { send: (method, params) => connection.send(method, params), detach: async () => connection.close() };
  }

  async disconnect() {
    this.#connection.close();
  }
}

/**
 * Attaches to the page on the DevTools server at 127.0.0.1:`port` whose address starts with
 * `prefix`. Calls that get no answer within `protocolTimeout` ms fail.
 */
export async function attachPage(port, { prefix = "", protocolTimeout = 20000 } = {}) {
  const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
  const target = targets.find((t) => t.type === "page" && t.url.startsWith(prefix));
  if (!target) throw new Error(`no page on ${prefix || "the debugging server"}`);
  const address = target.webSocketDebuggerUrl;
  const connection = new Connection(await openSocket(address), protocolTimeout);
  try {
    return await new Page(connection, address).init();
  } catch (e) {
    connection.close();
    throw e;
  }
}
