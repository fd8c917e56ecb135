#pragma once
// The page side of the IPC API: one bridge object per window, published over
// QWebChannel and wrapped by an injected script as window.__BELVARIN_IPC__.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>

class QWebEnginePage;
class QWebEngineProfile;

namespace belvarin::shell {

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

  IpcBridge(QString windowLabel, QWebEnginePage* page, InvokeHandler onInvoke, EmitHandler onEmit,
            QObject* parent = nullptr);

  // Delivers an application event to this window's page.
  void deliverEvent(const QString& event, const QString& payloadJson);

 public slots:
  void invoke(int id, const QString& cmd, const QString& argsJson);
  void emitEvent(const QString& event, const QString& payloadJson);

 signals:
  void answered(int id, bool ok, const QString& json);
  void eventRaised(const QString& event, const QString& payloadJson);

 private:
  bool fromAppOrigin() const;

  QString label_;
  QPointer<QWebEnginePage> page_;
  InvokeHandler onInvoke_;
  EmitHandler onEmit_;
};

// Adds the channel script and the bridge wrapper to every page of the profile.
void install_bridge_scripts(QWebEngineProfile* profile);

}  // namespace belvarin::shell
