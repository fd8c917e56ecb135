/*
 * Carries commands and events between one window's page and the application, and installs the
 * scripts for the page's side in a profile. Calls from the page go to the handlers given at
 * construction; answers and events return as signals. Commands and events pass only while the page
 * is of the application's origin. Batches are counted when sent and counted down when the page
 * reports them taken, and readyForBatch uses that count to hold the sender back.
 */
#include "shell/ipc_bridge.h"

#include <QFile>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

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
  auto read = read_outside_json(text, [&out](const JsonPath& object, const std::string& key) {
    // A repeated argument name counts against that argument itself, a key
    // repeated inside an argument against the argument it belongs to.
    const std::string* argument = object.empty() ? &key : std::get_if<std::string>(&object.front());
    // For {"opts":{"a":1,"a":2}} this records "a" under "opts". try_emplace keeps the first
    // repeated key of each argument.
    out.repeatedKeys.try_emplace(argument ? *argument : key, key);
    return true;
  });
  // Malformed text throws, so callers must be ready to catch; empty text gives empty arguments
  // instead.
  if (!read) throw std::runtime_error(read.error());
  out.args = std::move(read).value();
  return out;
}

void IpcBridge::invoke(int id, const QString& cmd, const QString& argsJson) {
  // The channel transport exists in whatever page the view shows; only pages
  // of the application's own origin may reach the commands.
  if (!fromAppOrigin()) {
    // Answers are JSON text, so the message carries its own quotes.
    emit answered(id, false, QStringLiteral("\"IPC is only available to the application's pages\""));
    return;
  }
  // The answer may come after the bridge is gone; the guarded pointer then drops it.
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
  // eventsTaken reads 0 as a new connection, so no batch may be numbered 0.
  emit batchReady(nextSeq_++, key, body);
}

bool IpcBridge::readyForBatch() {
  // A foreign page counts as ready because deliverBatch drops its batches; waiting for it would
  // stall the sender.
  if (!fromAppOrigin() || inFlight_ < kMaxBatchesInFlight) return true;
  // A page silent for longer than the limit since the last batch has its count cleared, so lost
  // answers cannot block delivery for good.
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
  // The main world lets the page's own code see what the script defines.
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
