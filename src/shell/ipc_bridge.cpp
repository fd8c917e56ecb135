#include "shell/ipc_bridge.h"

#include <QFile>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <set>
#include <stdexcept>
#include <vector>

#include "shell/app_scheme.h"

namespace belvarin::shell {
namespace {

// Arguments travel as JSON text so integers stay integers on the native side.
// listen() handlers receive the event's payload.
constexpr const char* kBridgeScript = R"JS(
(function () {
  if ((location.protocol !== 'app:' && location.protocol !== 'apps:') || location.host !== 'localhost') return;
  if (window.__BELVARIN_IPC__ || typeof qt === 'undefined' || !qt.webChannelTransport) return;
  var pending = new Map();
  var listeners = new Map();
  var nextId = 1;
  var bridge = null;
  var queue = [];
  function withBridge(fn) { if (bridge) fn(bridge); else queue.push(fn); }
  function parse(text) { return text === '' ? null : JSON.parse(text); }
  // A device pouring data leaves the page's heap full of dead batches, and V8
  // gives that memory back only after a full collection, which such a burst
  // of short-lived objects never brings about. Once the batches have been
  // quiet for a moment after a large burst, the page asks for one (through
  // the hook the shell's engine flags expose; without it nothing happens).
  var collectGarbage = typeof __COLLECT_HOOK__ === 'function' ? __COLLECT_HOOK__ : null;
  var burstChars = 0;
  var burstTimer = 0;
  function afterBurst(chars) {
    if (!collectGarbage) return;
    burstChars += chars;
    if (burstTimer) clearTimeout(burstTimer);
    burstTimer = setTimeout(function () {
      burstTimer = 0;
      if (burstChars < 4 * 1024 * 1024) return;
      burstChars = 0;
      try { collectGarbage({ type: 'major', execution: 'async' }); } catch (e) { console.error(e); }
    }, 2000);
  }
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.belvarinIpc;
    bridge.answered.connect(function (id, ok, json) {
      var p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      var value;
      try { value = parse(json); } catch (e) { p.reject(String(e)); return; }
      if (ok) p.resolve(value); else p.reject(value);
    });
    function dispatch(name, payload) {
      var handlers = listeners.get(name);
      if (!handlers || handlers.size === 0) return;
      Array.from(handlers).forEach(function (h) {
        try { h(payload); } catch (e) { console.error(e); }
      });
    }
    bridge.eventRaised.connect(function (name, json) {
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
    var batchPath = location.protocol + '//' + location.host + '__BATCH_PATH__';
    var batchesDone = Promise.resolve();
    function fetchBatch(key) {
      return new Promise(function (resolve) {
        var xhr = new XMLHttpRequest();
        xhr.open('GET', batchPath + key);
        xhr.onload = function () { resolve(xhr.responseText); };
        xhr.onerror = function () { resolve(null); };
        xhr.send();
      });
    }
    bridge.batchReady.connect(function (seq, key, inline) {
      var body = inline ? Promise.resolve(inline) : fetchBatch(key);
      batchesDone = batchesDone.then(function () { return body; }).then(function (text) {
        var list = [];
        if (text === null) console.error('events batch ' + key + ' could not be fetched');
        else try { list = JSON.parse(text); } catch (e) { console.error(e); }
        for (var i = 0; i < list.length; i++) dispatch(String(list[i][0]), list[i][1]);
        bridge.eventsTaken(seq);
        afterBurst(text === null ? 0 : text.length);
      }).catch(function (e) {
        // A failed step must not leave the chain rejected: no later batch would be handed on.
        console.error(e);
      });
    });
    // Batches sent before this page was listening are gone: none is outstanding now.
    bridge.eventsTaken(0);
    queue.splice(0).forEach(function (fn) { fn(bridge); });
  });
  var ipc = {
    invoke: function (cmd, args) {
      return new Promise(function (resolve, reject) {
        var id = nextId++;
        pending.set(id, { resolve: resolve, reject: reject });
        var text;
        try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { pending.delete(id); reject(String(e)); return; }
        withBridge(function (b) { b.invoke(id, String(cmd), text); });
      });
    },
    listen: function (event, handler) {
      var name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      var entry = function (payload) { handler(payload); };
      listeners.get(name).add(entry);
      return Promise.resolve(function () { var s = listeners.get(name); if (s) s.delete(entry); });
    },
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
    var el = e.target;
    while (el && !(el.tagName === 'A' && el.hasAttribute('href'))) el = el.parentElement;
    if (!el || !el.href) return;
    if (!(el.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(el.href); } catch (err) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    ipc.invoke('plugin:opener|open_url', { url: url.href }).catch(function (err) { console.error(err); });
  });
})();
)JS";

QString readQtChannelScript() {
  QFile f(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

}  // namespace

IpcBridge::IpcBridge(QString windowLabel, QWebEnginePage* page, InvokeHandler onInvoke, EmitHandler onEmit,
                     TakenHandler onTaken, QObject* parent)
    : QObject(parent), label_(std::move(windowLabel)), page_(page), onInvoke_(std::move(onInvoke)),
      onEmit_(std::move(onEmit)), onTaken_(std::move(onTaken)) {
  // A new document never answers for the batches of the old one.
  if (page_) {
    QObject::connect(page_, &QWebEnginePage::loadStarted, this, [this]() {
      inFlight_ = 0;
      if (onTaken_) onTaken_();
    });
  }
}

bool IpcBridge::fromAppOrigin() const { return page_ && is_app_origin(page_->url()); }

IpcArgs parse_ipc_args(const std::string& text) {
  IpcArgs out;
  if (text.empty()) return out;
  if (!json_depth_within(text)) throw std::runtime_error(json_too_deep_text());
  struct Frame {
    std::set<std::string> keys;
    std::string argument;  // the top-level argument this object belongs to; empty for the top level itself
  };
  std::vector<Frame> objects;
  std::vector<std::string> containers;  // per open container: the argument it belongs to
  std::string lastKey;
  auto note = [&](int, Json::parse_event_t event, Json& parsed) {
    // The argument a container opening here belongs to: the key just read at
    // the top level, or the argument of the container around it.
    const auto owner = [&]() {
      if (containers.empty()) return std::string();
      return containers.size() == 1 && !objects.empty() && objects.back().argument.empty() ? lastKey
                                                                                            : containers.back();
    };
    switch (event) {
      case Json::parse_event_t::object_start: {
        std::string argument = owner();
        objects.push_back({{}, argument});
        containers.push_back(std::move(argument));
        break;
      }
      case Json::parse_event_t::array_start: containers.push_back(owner()); break;
      case Json::parse_event_t::object_end:
        objects.pop_back();
        containers.pop_back();
        break;
      case Json::parse_event_t::array_end: containers.pop_back(); break;
      case Json::parse_event_t::key: {
        lastKey = parsed.get<std::string>();
        Frame& f = objects.back();
        if (!f.keys.insert(lastKey).second) {
          // A repeated argument name counts against that argument itself.
          const std::string& argument = f.argument.empty() ? lastKey : f.argument;
          if (!out.repeatedKeys.contains(argument)) out.repeatedKeys[argument] = lastKey;
        }
        break;
      }
      default: break;
    }
    return true;
  };
  out.args = Json::parse(text, note);
  return out;
}

void IpcBridge::invoke(int id, const QString& cmd, const QString& argsJson) {
  // The channel transport exists in whatever page the view shows; only pages
  // of the application's own origin may reach the commands.
  if (!fromAppOrigin()) {
    emit answered(id, false, QStringLiteral("\"IPC is only available to the application's pages\""));
    return;
  }
  QPointer<IpcBridge> self(this);
  onInvoke_(label_, page_->url(), cmd, argsJson, [self, id](bool ok, const QString& json) {
    if (self) emit self->answered(id, ok, json);
  });
}

void IpcBridge::emitEvent(const QString& event, const QString& payloadJson) {
  if (!fromAppOrigin()) return;
  onEmit_(event, payloadJson);
}

void IpcBridge::deliverEvent(const QString& event, const QString& payloadJson) {
  if (fromAppOrigin()) emit eventRaised(event, payloadJson);
}

void IpcBridge::deliverBatch(const QString& key, const QString& body) {
  if (!fromAppOrigin()) return;
  ++inFlight_;
  lastSent_ = std::chrono::steady_clock::now();
  emit batchReady(nextSeq_++, key, body);
}

bool IpcBridge::readyForBatch() {
  if (!fromAppOrigin() || inFlight_ < kMaxBatchesInFlight) return true;
  if (std::chrono::steady_clock::now() - lastSent_ > kBatchAnswerLimit) inFlight_ = 0;
  return inFlight_ < kMaxBatchesInFlight;
}

void IpcBridge::eventsTaken(int seq) {
  if (seq == 0) {
    inFlight_ = 0;  // the page has just connected
  } else if (inFlight_ > 0) {
    --inFlight_;
  }
  if (onTaken_) onTaken_();
}

void install_bridge_scripts(QWebEngineProfile* profile) {
  QWebEngineScript channel;
  channel.setName(QStringLiteral("belvarin-qwebchannel"));
  channel.setInjectionPoint(QWebEngineScript::DocumentCreation);
  channel.setWorldId(QWebEngineScript::MainWorld);
  channel.setRunsOnSubFrames(false);
  channel.setSourceCode(readQtChannelScript());
  profile->scripts()->insert(channel);

  QWebEngineScript bridge;
  bridge.setName(QStringLiteral("belvarin-ipc"));
  bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
  bridge.setWorldId(QWebEngineScript::MainWorld);
  bridge.setRunsOnSubFrames(false);
  bridge.setSourceCode(QString::fromUtf8(kBridgeScript)
                           .replace(QStringLiteral("__COLLECT_HOOK__"), QString::fromLatin1(kCollectGarbageHook))
                           .replace(QStringLiteral("__BATCH_PATH__"), QString::fromLatin1(kBatchPath)));
  profile->scripts()->insert(bridge);
}

}  // namespace belvarin::shell
