/*
 * Builds the JavaScript that links the page to the host: one closure holding the key, Qt's web
 * channel client and the bridge code. A call from the page gets an id, is noted as pending and
 * goes out through the channel, or into a queue until the channel connects; the reply with that id
 * settles its promise. Events come the other way: the page acknowledges a delivery first and runs
 * its callback once the host answers, unless the host has withdrawn it. Event ids kept from
 * successful listen calls let a later unregister find and drop the callback.
 */
#include "host_scripts.h"

#include <QFile>

#include "channel.h"
#include "lib/json.h"

namespace pliantora::host {
namespace {

// Runs in the page's own world at document creation. Everything but the three globals stays in
// this closure, the key included.
constexpr const char* kChannel = R"JS(
  const doc = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join("");
  const pending = new Map();
  const callbacks = new Map();
  const listeners = new Map();
  const queue = [];
  let host = null;
  let seq = 0;

  function toBase64(bytes) {
    let s = "";
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }
  function replacer(_key, value) {
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    if (ArrayBuffer.isView(value)) return Array.from(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
    if (value instanceof Map) return Object.fromEntries(value);
    return value;
  }
  function headersOf(options) {
    const out = {};
    const h = options && options.headers;
    if (!h) return out;
    if (typeof Headers !== "undefined" && h instanceof Headers) h.forEach((v, k) => { out[k] = v; });
    else if (Array.isArray(h)) for (const [k, v] of h) out[k] = String(v);
    else for (const k of Object.keys(h)) out[k] = String(h[k]);
    return out;
  }
  function send(message) {
    if (!host) { queue.push(message); return; }
    host.call(KEY, message[0], message[1], message[2], message[3], message[4]);
  }
  function invoke(cmd, args = {}, options) {
    return new Promise((resolve, reject) => {
      let payload;
      let bytes = false;
      try {
        if (args instanceof ArrayBuffer) { bytes = true; payload = toBase64(new Uint8Array(args)); }
        else if (ArrayBuffer.isView(args)) { bytes = true; payload = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)); }
        else payload = JSON.stringify(args === undefined ? {} : args, replacer);
      } catch (e) { reject(String(e)); return; }
      const name = String(cmd);
      const body = payload === undefined ? "null" : payload;
      const headers = JSON.stringify(headersOf(options));
      // The host refuses it unread anyway; refused here, it never crosses the channel at all.
      if (name.length + body.length + headers.length > CALL_LIMIT) { reject(CALL_TOO_LARGE); return; }
      const id = doc + ":" + (++seq);
      pending.set(id, { resolve, reject, name, handler: name === "plugin:event|listen" && args ? args.handler : undefined });
      send([id, name, body, bytes, headers]);
    });
  }
  function onReply(id, ok, json) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    let value;
    try { value = JSON.parse(json); } catch (e) { p.reject(String(e)); return; }
    if (ok && p.handler !== undefined) listeners.set(value, p.handler);
    (ok ? p.resolve : p.reject)(value);
  }
  function transformCallback(fn, once = false) {
    let id;
    do { id = crypto.getRandomValues(new Uint32Array(1))[0]; } while (callbacks.has(id));
    callbacks.set(id, { fn, once });
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  function onEvent(handler, name, eventId, payload, delivery) {
    const cb = callbacks.get(handler);
    if (cb && cb.once) callbacks.delete(handler);
    // Taken first, run once the host answers: an event the host withdrew while this page was too
    // busy to take it (a close request it then asked about itself) is left alone.
    host.delivered(KEY, delivery, !!cb, (answer) => {
      if (!cb || answer === WITHDRAWN) return;
      let data = null;
      try { data = JSON.parse(payload); } catch (e) { /* keep null */ }
      try { cb.fn({ event: name, id: eventId, payload: data }); } catch (e) { console.error(e); }
    });
  }
  function connect() {
    if (typeof qt === "undefined" || !qt.webChannelTransport) { setTimeout(connect, 5); return; }
    new QWebChannel(qt.webChannelTransport, (channel) => {
      host = channel.objects.pliantora;
      host.reply.connect(onReply);
      host.event.connect(onEvent);
      for (const m of queue.splice(0)) send(m);
    });
  }
  const fixed = (value) => ({ value, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, "__PLIANTORA_HOST__", fixed(true));
  Object.defineProperty(window, "__PLIANTORA_INTERNALS__", fixed(Object.freeze({
    invoke, transformCallback, unregisterCallback,
    currentWindow: Object.freeze({ label: LABEL }),
  })));
  Object.defineProperty(window, "__PLIANTORA_EVENTS__", fixed(Object.freeze({
    unregisterListener(_event, eventId) {
      const handler = listeners.get(eventId);
      listeners.delete(eventId);
      if (handler !== undefined) unregisterCallback(handler);
    },
  })));
  connect();
)JS";

}  // namespace

// Only assembles text; Host::create_window injects it at document creation, with the plug-ins'
// scripts appended. The key must be the one HostChannel was built with, since the page sends it
// along with calls and acknowledgements. The script runs anew on a page load, so its tables start
// empty and its random id prefix changes: if the old page's first call was "k3f9:1" and the new
// page's is "p07a:1", a late answer to the old one matches nothing pending.
std::string channel_script(const std::string& key, const std::string& window_label) {
  // The ":/" path names a Qt resource built into the program, so no file on disk is needed. Its
  // text goes inside the closure, where the bridge code finds QWebChannel.
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  std::string library;
  if (file.open(QIODevice::ReadOnly)) library = file.readAll().toStdString();
  // The order matters: "use strict" counts only as the function's first statement, and the
  // constants and library must be set before the bridge code, whose last line connects. write_json
  // turns a text into a quoted, escaped literal, so label main becomes const LABEL = "main"; and a
  // quote in a value cannot end it early. The limit goes in as a bare number; the page compares it
  // with name, body and headers together, and 3000 raw bytes count as 4000 Base64 characters
  // there. The closing semicolon keeps an appended script from being parsed as part of this
  // expression.
  return "(function () {\n\"use strict\";\nconst KEY = " + write_json(Json(key)) +
         ";\nconst LABEL = " + write_json(Json(window_label)) +
         ";\nconst CALL_LIMIT = " + std::to_string(kCallSizeLimit) +
         ";\nconst CALL_TOO_LARGE = " + write_json(Json(kCallTooLarge)) +
         ";\nconst WITHDRAWN = " + write_json(Json(kWithdrawn)) + ";\n" + library + "\n" + kChannel + "\n})();\n";
}

}  // namespace pliantora::host
