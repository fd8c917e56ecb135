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
#include "shell/page_scripts.h"

namespace belvarin::shell {
namespace {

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
  bridge.setSourceCode(call_with_json(page_script_source("ipc_bridge.js"),
                                      Json{{"batchPath", kBatchPath}, {"collectHook", kCollectGarbageHook}}));
  profile->scripts()->insert(bridge);
}

}  // namespace belvarin::shell
