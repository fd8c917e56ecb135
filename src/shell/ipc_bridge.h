#pragma once
// The page side of the IPC API: one bridge object per window, published over
// QWebChannel and wrapped by an injected script as window.__BELVARIN_IPC__.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "core/json.h"

class QWebEnginePage;
class QWebEngineProfile;

namespace belvarin::shell {

// The name under which the web engine exposes V8's full collection to our
// pages (see the engine flags at start-up); the bridge calls it after a burst.
inline constexpr const char* kCollectGarbageHook = "__belvarinCollectGarbage";

class IpcBridge : public QObject {
  Q_OBJECT
 public:
  // Answers exactly once, on the event-loop thread.
  using Answer = std::function<void(bool ok, const QString& json)>;
  // `page` is the calling page's address: the access policy grants service
  // commands to the application's own pages only.
  using InvokeHandler = std::function<void(const QString& windowLabel, const QUrl& page, const QString& cmd,
                                           const QString& argsJson, Answer answer)>;
  using EmitHandler = std::function<void(const QString& event, const QString& payloadJson)>;

  // Called on the loop when the page has taken a batch (room for the next one).
  using TakenHandler = std::function<void()>;

  // Batches the page has not yet reported as taken; more wait on the native side.
  static constexpr int kMaxBatchesInFlight = 2;
  // A batch not reported within this time no longer holds the others back
  // (a page that reloads or hangs must not stop delivery to the other windows).
  static constexpr std::chrono::milliseconds kBatchAnswerLimit{2000};

  IpcBridge(QString windowLabel, QWebEnginePage* page, InvokeHandler onInvoke, EmitHandler onEmit,
            TakenHandler onTaken = {}, QObject* parent = nullptr);

  // Delivers an application event to this window's page.
  void deliverEvent(const QString& event, const QString& payloadJson);
  // Tells the page of a batch waiting under kBatchPath + `key`: lines, each
  // a JSON array of [event, payload] pairs, which the page fetches and hands
  // to its listeners one pair at a time, in order, a few lines at a time. A
  // small batch comes as `body` instead, in the notice itself, and the page
  // fetches nothing.
  void deliverBatch(const QString& key, const QString& body = QString());
  // Whether this window's page is one that fetches batches (an application page).
  bool takesBatches() const { return fromAppOrigin(); }
  // True while the page has room for another batch (or is not an application page).
  bool readyForBatch();

 public slots:
  void invoke(int id, const QString& cmd, const QString& argsJson);
  void emitEvent(const QString& event, const QString& payloadJson);
  // The page has handed batch `seq` to its listeners; 0 when it has just
  // connected (whatever was sent before it listened is not coming back).
  void eventsTaken(int seq);

 signals:
  void answered(int id, bool ok, const QString& json);
  void eventRaised(const QString& event, const QString& payloadJson);
  void batchReady(int seq, const QString& key, const QString& body);

 private:
  bool fromAppOrigin() const;

  QString label_;
  QPointer<QWebEnginePage> page_;
  InvokeHandler onInvoke_;
  EmitHandler onEmit_;
  TakenHandler onTaken_;
  int nextSeq_ = 1;
  int inFlight_ = 0;
  std::chrono::steady_clock::time_point lastSent_{};
};

// The arguments of one call as the page sent them. A JSON parse keeps only
// the last of repeated keys, so repeats are noted on the way (argument ->
// first key repeated, at any depth inside it; a repeated argument name notes
// itself): such a call is then refused rather than read merged.
struct IpcArgs {
  Json args = Json::object();
  std::map<std::string, std::string> repeatedKeys;
};
// Throws on text that is not JSON or is nested too deeply; "" is no arguments.
IpcArgs parse_ipc_args(const std::string& text);

// Adds the channel script and the bridge wrapper to every page of the profile.
void install_bridge_scripts(QWebEngineProfile* profile);

}  // namespace belvarin::shell
