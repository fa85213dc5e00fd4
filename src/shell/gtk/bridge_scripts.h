// The page side of the bridge. Two scripts, both injected at document start into the top frame of
// app pages only:
//  - kPageScript runs in the page's own world and defines window.__BRIMVALE_IPC__. It talks to the
//    relay through DOM events on its own document, which no other frame can reach (outside pages
//    are cross-origin, and app pages cannot be shown inside them).
//  - kRelayScript runs in an isolated script world that the page's scripts and every frame's
//    scripts cannot see, and alone holds the native message handler.
// Requests cross as the JSON text {"id":n,"cmd":...,"args":{...}}; answers as "<id>:<1|0>:<text>"
// (1: the JSON result, 0: the rejection text); events as "<handler>:<message JSON>".
#pragma once

namespace brimvale::shell::gtk::scripts {

// %LABEL% is replaced by the window's label as a JSON string.
inline constexpr const char* kPageScript = R"js((function () {
  'use strict';
  if (window.__BRIMVALE_IPC__) return;
  const label = %LABEL%;
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  const parse = JSON.parse, stringify = JSON.stringify;
  const callbacks = new Map();
  const pending = new Map();
  let nextCallback = 1;
  let nextCall = 1;
  doc.addEventListener('brimvale-ipc-answer', (e) => {
    const d = e.detail;
    if (typeof d !== 'string') return;
    const a = d.indexOf(':');
    const id = +d.slice(0, a);
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    const text = d.slice(a + 3);
    if (d.charAt(a + 1) !== '1') { call.reject(text); return; }
    let value;
    try { value = parse(text); } catch (err) { call.reject(String(err)); return; }
    call.resolve(value);
  });
  doc.addEventListener('brimvale-ipc-event', (e) => {
    const d = e.detail;
    if (typeof d !== 'string') return;
    const a = d.indexOf(':');
    const fn = callbacks.get(+d.slice(0, a));
    if (fn) fn(parse(d.slice(a + 1)));
  });
  const ipc = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = nextCall++;
        let text;
        try {
          text = stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args });
        } catch (err) {
          reject(String(err));
          return;
        }
        pending.set(id, { resolve, reject });
        dispatch.call(doc, new Custom('brimvale-ipc-request', { detail: text }));
      });
    },
    transformCallback(fn, once) {
      const id = nextCallback++;
      callbacks.set(id, once ? (message) => { callbacks.delete(id); fn(message); } : fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    metadata: Object.freeze({
      currentWindow: Object.freeze({ label }),
      currentWebview: Object.freeze({ label }),
    }),
  };
  Object.defineProperty(window, '__BRIMVALE_IPC__', { value: Object.freeze(ipc), writable: false, configurable: false });
})();
)js";

inline constexpr const char* kRelayScript = R"js((function () {
  'use strict';
  if (window.top !== window) return;
  const handler = window.webkit.messageHandlers.brimvale;
  const doc = document;
  const answer = (id, ok, text) =>
    doc.dispatchEvent(new CustomEvent('brimvale-ipc-answer', { detail: id + ':' + ok + ':' + text }));
  doc.addEventListener('brimvale-ipc-request', (e) => {
    const text = e.detail;
    if (typeof text !== 'string') return;
    const m = /^\{"id":(\d+),/.exec(text);
    if (!m) return;
    const id = m[1];
    handler.postMessage(text).then(
      (value) => answer(id, '1', value),
      (err) => answer(id, '0', err && typeof err.message === 'string' ? err.message : String(err)));
  });
  // Links that ask for a new window (target "_blank") to the web or mail open in the desktop's
  // default handler instead, unless the page handled the click itself.
  doc.addEventListener('click', (e) => {
    if (e.defaultPrevented || !(e.target instanceof Element)) return;
    const a = e.target.closest('a');
    if (!a || a.target !== '_blank' || !/^(https?:\/\/|mailto:|tel:)/i.test(a.href)) return;
    e.preventDefault();
    handler.postMessage(JSON.stringify({ id: 0, cmd: 'plugin:shell|open', args: { path: a.href } })).catch(() => {});
  });
})();
)js";

// Runs in the relay's world with the arguments h (handler number) and m (message JSON text).
inline constexpr const char* kDeliverEvent =
    "document.dispatchEvent(new CustomEvent('brimvale-ipc-event', { detail: h + ':' + m }));";

}  // namespace brimvale::shell::gtk::scripts
