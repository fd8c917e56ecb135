// The page's end of the IPC bridge (window.__BELVARIN_IPC__ over the Qt web
// channel), injected at document creation into the application's own pages.
// The shell embeds this file and calls it with its options as JSON
// (ipc_bridge.cpp), so it stays one function expression.
//
// Arguments travel as JSON text so integers stay integers on the native side.
// listen() handlers receive the event's payload.
(/**
 * @param {{ batchPath: string, collectHook: string }} options the path under which
 *   event batches are fetched, and the global name of the engine's collection hook
 */
function (options) {
  /** @typedef {(bridge: QtWebChannelObject) => void} BridgeStep */
  /** @typedef {(payload: unknown) => void} Listener */
  if ((location.protocol !== 'app:' && location.protocol !== 'apps:') || location.host !== 'localhost') return;
  if (window.__BELVARIN_IPC__ || typeof qt === 'undefined' || !qt.webChannelTransport) return;
  /** @type {Map<number, { resolve: (value: unknown) => void, reject: (reason: unknown) => void }>} */
  var pending = new Map();
  /** @type {Map<string, Set<Listener>>} */
  var listeners = new Map();
  var nextId = 1;
  /** @type {QtWebChannelObject | null} */
  var bridge = null;
  /** @type {BridgeStep[]} */
  var queue = [];
  /** @param {BridgeStep} fn */
  function withBridge(fn) { if (bridge) fn(bridge); else queue.push(fn); }
  /** @param {string} text @returns {unknown} */
  function parse(text) { return text === '' ? null : JSON.parse(text); }
  // A device pouring data leaves the page's heap full of dead batches, and V8
  // gives that memory back only after a full collection, which such a burst
  // of short-lived objects never brings about. Once the batches have been
  // quiet for a moment after a large burst, the page asks for one (through
  // the hook the shell's engine flags expose; without it nothing happens).
  var hook = /** @type {Record<string, unknown>} */ (/** @type {unknown} */ (window))[options.collectHook];
  var collectGarbage = typeof hook === 'function' ? /** @type {(options: object) => void} */ (hook) : null;
  var burstChars = 0;
  var burstTimer = 0;
  /** @param {number} chars */
  function afterBurst(chars) {
    if (!collectGarbage) return;
    burstChars += chars;
    if (burstTimer) clearTimeout(burstTimer);
    burstTimer = setTimeout(function () {
      burstTimer = 0;
      if (burstChars < 4 * 1024 * 1024) return;
      burstChars = 0;
      try { /** @type {(options: object) => void} */ (collectGarbage)({ type: 'major', execution: 'async' }); } catch (e) { console.error(e); }
    }, 2000);
  }
  new QWebChannel(qt.webChannelTransport, function (channel) {
    var b = channel.objects.belvarinIpc;
    bridge = b;
    b.answered.connect(function (/** @type {number} */ id, /** @type {boolean} */ ok, /** @type {string} */ json) {
      var p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      var value;
      try { value = parse(json); } catch (e) { p.reject(String(e)); return; }
      if (ok) p.resolve(value); else p.reject(value);
    });
    /** @param {string} name @param {unknown} payload */
    function dispatch(name, payload) {
      var handlers = listeners.get(name);
      if (!handlers || handlers.size === 0) return;
      Array.from(handlers).forEach(function (h) {
        try { h(payload); } catch (e) { console.error(e); }
      });
    }
    b.eventRaised.connect(function (/** @type {string} */ name, /** @type {string} */ json) {
      var handlers = listeners.get(name);
      if (!handlers || handlers.size === 0) return;
      dispatch(name, parse(json));
    });
    // A batch is one body for many events, fetched from the application's
    // own scheme (a small one comes inline with its notice); each listener
    // still gets one payload per event, in order, though the fetches of two
    // batches may finish out of order. Reporting
    // a batch taken lets the next one come, so a page that falls behind
    // slows the sender instead of piling up.
    var batchPath = location.protocol + '//' + location.host + options.batchPath;
    var batchesDone = Promise.resolve();
    // The body is taken as bytes, not text: as text the engine decodes it
    // while it arrives and again into one string at the end, in tasks the
    // page cannot cut short (several milliseconds each for a full batch,
    // during which a command's answer waits). Each line is decoded only when
    // its turn comes, inside the slices below.
    /** @param {string} key @returns {Promise<Uint8Array | null>} */
    function fetchBatch(key) {
      return new Promise(function (resolve) {
        var xhr = new XMLHttpRequest();
        xhr.open('GET', batchPath + key);
        xhr.responseType = 'arraybuffer';
        xhr.onload = function () { resolve(new Uint8Array(/** @type {ArrayBuffer | null} */ (xhr.response) || new ArrayBuffer(0))); };
        xhr.onerror = function () { resolve(null); };
        xhr.send();
      });
    }
    var utf8 = new TextDecoder();
    // The lines of a batch body one at a time, from the fetched bytes or from
    // a notice's inline text. A line end never falls inside a UTF-8 sequence,
    // so the bytes can be cut at each one before they are decoded.
    /** @param {Uint8Array | string} body @returns {() => string | null} */
    function linesOf(body) {
      if (typeof body === 'string') {
        var parts = body.split('\n');
        var next = 0;
        return function () { return next < parts.length ? parts[next++] : null; };
      }
      var at = 0;
      return function () {
        if (at > body.length) return null;
        var end = body.indexOf(10, at);
        if (end < 0) end = body.length;
        var line = utf8.decode(body.subarray(at, end));
        at = end + 1;
        return line;
      };
    }
    // A full batch takes the page tens of milliseconds to parse and hand on,
    // and a command's answer arriving meanwhile would wait all that time. The
    // body comes in lines, each a JSON array of a few dozen kilobytes, so the
    // page can stop between events. It stops after a couple of milliseconds
    // while a command waits for its answer or input waits to be handled, and
    // otherwise only after a longer stretch: each stop also lets the page
    // draw, and a view redrawn on every frame of a flood takes in far fewer
    // events (stopping every 2 ms cut the serial assistant's drain of a
    // burst by some 40 %).
    var kSliceMs = 2;
    var kLongSliceMs = 25;
    var scheduling = /** @type {{ isInputPending?: () => boolean } | undefined} */ (/** @type {any} */ (navigator).scheduling);
    function othersWaiting() {
      return pending.size > 0 || !!(scheduling && scheduling.isInputPending && scheduling.isInputPending());
    }
    var yielder = new MessageChannel();
    /** @type {(() => void)[]} */
    var resumes = [];
    yielder.port1.onmessage = function () { var next = resumes.shift(); if (next) next(); };
    /** @param {() => void} next */
    function afterOthers(next) { resumes.push(next); yielder.port2.postMessage(null); }
    /** @param {Uint8Array | string} body @returns {Promise<void>} */
    function handOn(body) {
      return new Promise(function (resolve) {
        var nextLine = linesOf(body);
        /** @type {unknown[]} */
        var list = [];
        var i = 0;
        function step() {
          var started = performance.now();
          var n = 0;
          try {
            for (;;) {
              if (i < list.length) {
                var entry = /** @type {[unknown, unknown]} */ (list[i++]);
                if (Array.isArray(entry)) dispatch(String(entry[0]), entry[1]);
              } else {
                var text = nextLine();
                if (text === null) {
                  resolve();
                  return;
                }
                if (text === '') continue;
                i = 0;
                list = [];
                // One spoilt line costs its own events only.
                try { list = JSON.parse(text); } catch (e) { console.error(e); }
                if (!Array.isArray(list)) list = [];
              }
              if ((++n & 15) === 0) {
                var spent = performance.now() - started;
                if (spent >= kLongSliceMs || (spent >= kSliceMs && othersWaiting())) { afterOthers(step); return; }
              }
            }
          } catch (e) {
            // The chain behind this batch must go on whatever happened here.
            console.error(e);
            resolve();
          }
        }
        step();
      });
    }
    b.batchReady.connect(function (/** @type {number} */ seq, /** @type {string} */ key, /** @type {string} */ inline) {
      /** @type {Promise<Uint8Array | string | null>} */
      var body = inline ? Promise.resolve(inline) : fetchBatch(key);
      batchesDone = batchesDone.then(function () { return body; }).then(function (got) {
        if (got === null) console.error('events batch ' + key + ' could not be fetched');
        return (got === null ? Promise.resolve() : handOn(got)).then(function () {
          b.eventsTaken(seq);
          afterBurst(got === null ? 0 : got.length);
        });
      }).catch(function (e) {
        // A failed step must not leave the chain rejected: no later batch would be handed on.
        console.error(e);
      });
    });
    // Batches sent before this page was listening are gone: none is outstanding now.
    b.eventsTaken(0);
    queue.splice(0).forEach(function (fn) { fn(b); });
  });
  var ipc = {
    /** @param {string} cmd @param {unknown} [args] */
    invoke: function (cmd, args) {
      return new Promise(function (resolve, reject) {
        var id = nextId++;
        pending.set(id, { resolve: resolve, reject: reject });
        /** @type {string} */
        var text;
        try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { pending.delete(id); reject(String(e)); return; }
        withBridge(function (b) { b.invoke(id, String(cmd), text); });
      });
    },
    /** @param {string} event @param {Listener} handler */
    listen: function (event, handler) {
      var name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      /** @type {Listener} */
      var entry = function (payload) { handler(payload); };
      /** @type {Set<Listener>} */ (listeners.get(name)).add(entry);
      return Promise.resolve(function () { var s = listeners.get(name); if (s) s.delete(entry); });
    },
    /** @param {string} event @param {unknown} [payload] */
    emit: function (event, payload) {
      var text = JSON.stringify(payload === undefined ? null : payload);
      withBridge(function (b) { b.emitEvent(String(event), text); });
      return Promise.resolve();
    }
  };
  Object.defineProperty(window, '__BELVARIN_IPC__', { value: Object.freeze(ipc), configurable: false, writable: false });

  // The opener's link rule: a plain primary click on a web, mail or phone
  // link meant for a new window (target "_blank", or Ctrl or Shift held)
  // goes to the system's handler; every other click navigates as usual.
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var el = /** @type {HTMLAnchorElement | null} */ (e.target);
    while (el && !(el.tagName === 'A' && el.hasAttribute('href'))) el = /** @type {HTMLAnchorElement | null} */ (el.parentElement);
    if (!el || !el.href) return;
    if (!(el.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(el.href); } catch (err) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    ipc.invoke('plugin:opener|open_url', { url: url.href }).catch(function (err) { console.error(err); });
  });
})
